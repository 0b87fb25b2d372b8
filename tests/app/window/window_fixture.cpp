/*
 * Provides the shared setup for the window test programs. UseTestEnvironment fills in unset
 * environment variables, and RunWindowTests calls it before building the QApplication and starting
 * the SDK. Each test's SetUp moves into a fresh temporary directory, where the window reads or
 * writes Velanti-P2P.xml; MakeWindow then builds and shows the window, routing its message boxes
 * into messageBoxes_. TearDown closes the window and restores the previous directory. WaitUntil,
 * LogText and Caption let tests poll the event loop and read control texts.
 */
#include "window_fixture.h"

#include "common/control_ids.h"

#include <QAbstractButton>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTextEdit>
#include <QThread>

#include "velanti_open.h"

#include <clocale>
#include <cstdlib>
#include <utility>

namespace velanti::app::testing {

void UseTestEnvironment() {
    const std::pair<const char*, const char*> defaults[] = {
        {"QT_QPA_PLATFORM", "offscreen"},
        {"LC_ALL", "C.UTF-8"},
        {"XDG_RUNTIME_DIR", "/tmp"},
        {"VELANTI_RTC_LOCAL_ADDRESSES", "127.0.0.1"},
        {"VELANTI_LAN_BIND_ADDRESS", "127.0.0.1"},
    };
    for (const auto& [name, value] : defaults) {
        // The last argument 0 keeps any value the caller already set, so an outer run can pick
        // another platform or address.
        setenv(name, value, 0);
    }
}

void WindowFixture::WriteSettings(const QString& dir, int port, const std::string& deviceId,
                                  const std::string& sourceUrl) {
    QFile file(dir + "/Velanti-P2P.xml");
    // An ASSERT in a void function returns from it, so no file is written after a failed open.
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
    // Changing the current directory makes the window read and write its settings in the temporary
    // directory, which is removed with the fixture.
    QDir::setCurrent(workDir_.path());
}

void WindowFixture::MakeWindow() {
    window_ = std::make_unique<CVelantiDeviceWinDlg>(nullptr, false);
    // The context pointer is the fixture itself, cast back in the handler. The handler records the
    // text instead of showing a box.
    window_->SetMessageBoxHandler(
        [](void* context, const QString& text) {
            static_cast<WindowFixture*>(context)->messageBoxes_.push_back(text);
        },
        this);
    // A fixed size first, so layout checks start from known geometry before a test resizes.
    window_->resize(1366, 720);
    window_->show();
    QApplication::processEvents();
}

void WindowFixture::TearDown() {
    if (window_) {
        // The window is closed before it is destroyed, so its close handling runs while the
        // fixture still exists.
        window_->close();
        window_.reset();
    }
    QDir::setCurrent(previousDir_);
}

void WindowFixture::Press(void (CVelantiDeviceWinDlg::*command)()) {
    (window_.get()->*command)();
    EXPECT_TRUE(WaitUntil([this] { return !window_->WaitingForCodecs(); }, 15000));
}

bool WindowFixture::WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    // `done` is checked before the clock, so a condition already true returns at once, even with a
    // zero timeout.
    while (!done()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        // Events run for up to 20 ms, then a 5 ms sleep, so worker threads get time between polls.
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
    // Buttons, labels, group boxes and line edits each keep their text in a different property.
    // Any other widget, such as a combo box or the log, gives an empty string.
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

int RunWindowTests(int argc, char** argv) {
    // Must come before QApplication, which reads QT_QPA_PLATFORM when it is constructed.
    UseTestEnvironment(); // also when ctest lists the tests
    // An empty locale name takes it from the environment, here LC_ALL, which is C.UTF-8 unless the
    // caller set another.
    std::setlocale(LC_ALL, "");
    QApplication application(argc, argv);
    Velanti_Device_Init();
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // Deinit runs after every test has finished and before the QApplication is destroyed at the
    // end of this scope.
    Velanti_Device_Deinit();
    return result;
}

} // namespace velanti::app::testing

#ifdef VELANTI_APP_LSAN_SUPPRESSIONS
// GLib allocates at load time and never frees; every run of a test program, listing included,
// needs the system-library suppressions. Visible, so the sanitizer runtime finds it.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_options() {
    // The macro must expand to a string literal, which joins the surrounding literals into one
    // option string.
    return "suppressions=" VELANTI_APP_LSAN_SUPPRESSIONS ":print_suppressions=0";
}
#endif

#ifdef VELANTI_APP_TSAN_SUPPRESSIONS
// GLib's and Qt's locks are invisible to the thread checker from the first thread GLib starts;
// the listing of the tests needs the suppressions too.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_options() {
    // ignore_noninstrumented_modules is added to the suppressions for the same libraries.
    return "suppressions=" VELANTI_APP_TSAN_SUPPRESSIONS ":ignore_noninstrumented_modules=1";
}
#endif
