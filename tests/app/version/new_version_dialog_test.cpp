// The new-version notice: its controls, and that closing it closes the window it belongs to.
#include "version/new_version_dialog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPushButton>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Polls in 50 ms slices for up to 20 seconds and returns done() once more, so the caller can
// assert on it.
bool ProcessEventsUntil(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return done();
}

// The controls are found by the object names "1035" and "1036". The OK button exists but must stay
// hidden.
TEST(NewVersionDialog, ShowsTheNoticeReadOnly) {
    const std::string notice = "请下载使用最新版本.\n\n最新版本: Velanti-P2P v1.1.99.1231\n";
    CDlgNewVersion dialog(notice);
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("有新版本"));
    auto* text = dialog.findChild<QTextEdit*>("1035");
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->isReadOnly());
    EXPECT_EQ(text->toPlainText(), QString::fromStdString(notice));
    auto* ok = dialog.findChild<QPushButton*>("1036");
    ASSERT_NE(ok, nullptr);
    EXPECT_FALSE(ok->isVisible());
}

// 2047 characters are shown whole. With one more, the text box stays empty instead of being cut.
TEST(NewVersionDialog, TooLongANoticeShowsNothing) {
    CDlgNewVersion fits(std::string(2047, 'a'));
    EXPECT_EQ(fits.findChild<QTextEdit*>("1035")->toPlainText().size(), 2047);
    CDlgNewVersion tooLong(std::string(2048, 'a'));
    EXPECT_TRUE(tooLong.findChild<QTextEdit*>("1035")->toPlainText().isEmpty());
}

TEST(NewVersionDialog, EnterAndEscapeDoNotClose) {
    QWidget window;
    window.show();
    CDlgNewVersion dialog("notice", &window);
    dialog.show();
    // The keys are sent straight to the dialog; neither it nor its parent window may close.
    for (int key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(&dialog, &press);
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(window.isVisible());
}

TEST(NewVersionDialog, ClosingItClosesItsWindow) {
    QWidget window;
    window.show();
    // Heap-allocated with `window` as parent, so the window deletes it.
    auto* dialog = new CDlgNewVersion("notice", &window);
    dialog->show();
    ASSERT_TRUE(dialog->close()); // as the close box does
    EXPECT_FALSE(dialog->isVisible());
    // The parent window may close only after queued events run, so the loop is polled until it is
    // hidden.
    EXPECT_TRUE(ProcessEventsUntil([&] { return !window.isVisible(); }));

    // With no parent, close only hides the dialog and reports success.
    CDlgNewVersion orphan("notice"); // no window to close: just closes
    orphan.show();
    EXPECT_TRUE(orphan.close());
}

} // namespace

// The QApplication has to exist before any dialog is built.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
