#include "window_fixture.h"

#include "common/control_ids.h"

#include <QAbstractButton>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTextEdit>
#include <QThread>

namespace velanti::app::testing {

void WindowFixture::WriteSettings(const QString& dir, int port, const std::string& deviceId,
                                  const std::string& sourceUrl) {
    QFile file(dir + "/Velanti-P2P.xml");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
                             "<XmlConfig>\n"
                             "    <ServerIP>127.0.0.1</ServerIP>\n"
                             "    <ServerPort>" +
                             std::to_string(port) +
                             "</ServerPort>\n"
                             "    <SSL>0</SSL>\n"
                             "    <DeviceID>" +
                             deviceId +
                             "</DeviceID>\n"
                             "    <SourceURL>" +
                             sourceUrl +
                             "</SourceURL>\n"
                             "</XmlConfig>\n";
    file.write(text.data(), static_cast<qint64>(text.size()));
}

void WindowFixture::SetUp() {
    ASSERT_TRUE(workDir_.isValid());
    previousDir_ = QDir::currentPath();
    QDir::setCurrent(workDir_.path());
}

void WindowFixture::MakeWindow() {
    window_ = std::make_unique<CVelantiDeviceWinDlg>(nullptr, false);
    window_->SetMessageBoxHandler(
        [](void* context, const QString& text) {
            static_cast<WindowFixture*>(context)->messageBoxes_.push_back(text);
        },
        this);
    window_->resize(1366, 720);
    window_->show();
    QApplication::processEvents();
}

void WindowFixture::TearDown() {
    if (window_) {
        window_->close();
        window_.reset();
    }
    QDir::setCurrent(previousDir_);
}

bool WindowFixture::WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

QString WindowFixture::LogText() const {
    return static_cast<QTextEdit*>(window_->Control(IDC_LOG))->toPlainText();
}

QString WindowFixture::Caption(int id) const {
    QWidget* w = window_->Control(id);
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        return b->text();
    }
    if (auto* l = qobject_cast<QLabel*>(w)) {
        return l->text();
    }
    if (auto* g = qobject_cast<QGroupBox*>(w)) {
        return g->title();
    }
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
        return e->text();
    }
    return {};
}

} // namespace velanti::app::testing
