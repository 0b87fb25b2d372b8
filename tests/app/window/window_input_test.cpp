// The main window's keyboard, log pane and source checks offscreen: Enter and Escape through the
// program's key filter, delivered by the window system to whichever widget has the focus; the
// log pane's bound; the refusals of the local source.
#include "window_fixture.h"

#include "common/control_ids.h"
#include "core/device_event_bridge.h"
#include "core/mode_view.h"
#include "key_filter.h"
#include "log_pane.h"
#include "media/source_checks.h"

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <functional>

namespace velanti::app::testing {
namespace {

// The application-wide key filter is installed before the window is built, and the window must be
// active before any test runs.
class WindowInputTest : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        // Installed before MakeWindow, as in the program, so the window never exists without the
        // filter.
        QApplication::instance()->installEventFilter(&keyFilter_); // as the program does
        MakeWindow();
        window_->activateWindow();
        // Keys go to the active window's focus widget; without activation, keyClick would reach no
        // widget.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    }
    void TearDown() override {
        WindowFixture::TearDown();
        // Removed after the base TearDown has closed the window, so the filter is still present
        // while the window closes.
        QApplication::instance()->removeEventFilter(&keyFilter_);
    }

    // A key pressed and released on the keyboard: the window system hands it to `window`'s focus
    // widget.
    static void PressKey(QWidget* window, Qt::Key key) {
        // Sending to the window handle lets Qt route the key to the focus widget, as a real
        // keyboard would. sendEvent to one widget would skip that routing.
        QTest::keyClick(window->windowHandle(), key);
        QApplication::processEvents();
    }

    EnterEscapeFilter keyFilter_;
};

TEST_F(WindowInputTest, EnterAndEscapeWorkEverywhereButCloseNothingOfTheMainWindow) {
    auto* chat = static_cast<QLineEdit*>(window_->Control(IDC_MESSAGE));
    auto* kind = static_cast<QComboBox*>(window_->Control(IDC_SOURCE_KIND));
    auto* url = static_cast<QLineEdit*>(window_->Control(IDC_SOURCE_URL));
    struct Case {
        const char* what;
        // Prepares the widgets and returns the window whose focus widget gets the key.
        std::function<QWidget*()> prepare;
        Qt::Key key;
        std::function<void()> check;
    };
    // Cases share one window and run in order. The Escape case expects index 1 because the Enter
    // case before it chose entry 1.
    const Case cases[] = {
        {"Enter in the chat field sends its text",
         [&] {
             chat->setEnabled(true);
             chat->setText("hello by Enter");
             chat->setFocus();
             // The chat field lives in the main window, so that window receives the key.
             return window_.get();
         },
         Qt::Key_Return,
         [&] {
             EXPECT_TRUE(LogText().contains(QString::fromUtf8("[发送]: hello by Enter")))
                 << LogText().toStdString();
             // A sent message clears the field.
             EXPECT_TRUE(chat->text().isEmpty());
         }},
        {"Enter in an open combo box list takes the highlighted entry and closes the list",
         [&] {
             kind->setFocus();
             kind->setCurrentIndex(0);
             kind->showPopup();
             // Entry 1 is highlighted while entry 0 stays current. Only Enter should move the
             // current index to 1.
             kind->view()->setCurrentIndex(kind->model()->index(1, 0));
             // The open list is a separate top-level window, and it gets the key instead of the
             // main window.
             return kind->view()->window();
         },
         Qt::Key_Return,
         [&] {
             EXPECT_FALSE(kind->view()->isVisible());
             EXPECT_EQ(kind->currentIndex(), 1);
         }},
        {"Escape in an open combo box list closes it and keeps the choice",
         [&] {
             kind->setFocus();
             kind->showPopup();
             kind->view()->setCurrentIndex(kind->model()->index(0, 0));
             return kind->view()->window();
         },
         Qt::Key_Escape,
         [&] {
             EXPECT_FALSE(kind->view()->isVisible());
             EXPECT_EQ(kind->currentIndex(), 1);
         }},
        {"Escape in the chat field", [&] { return chat->setFocus(), window_.get(); },
         Qt::Key_Escape, [] {}},
        {"Enter in another edit box", [&] { return url->setFocus(), window_.get(); },
         Qt::Key_Return, [] {}},
        {"Escape on the window itself", [&] { return window_->setFocus(), window_.get(); },
         Qt::Key_Escape, [] {}},
        {"Enter on the window itself", [&] { return window_->setFocus(), window_.get(); },
         Qt::Key_Enter, [] {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget* target = c.prepare();
        // A popup must be on screen before it can receive a key.
        if (target != window_.get()) {
            ASSERT_TRUE(QTest::qWaitForWindowExposed(target));
        }
        PressKey(target, c.key);
        c.check();
        EXPECT_TRUE(window_->isVisible());
    }
}

// The program's own modal boxes, each running its loop inside the command that opened it: a key
// that should close the box must do so.
TEST_F(WindowInputTest, KeysCloseTheProgramsModalBoxes) {
    // Without a handler the window shows real modal boxes, and the timers below act on them.
    window_->SetMessageBoxHandler(nullptr, nullptr);
    // A short network URL makes preview refuse with a box.
    static_cast<QComboBox*>(window_->Control(IDC_SOURCE_KIND))->setCurrentIndex(kSourceNetwork);
    static_cast<QLineEdit*>(window_->Control(IDC_SOURCE_URL))->setText("rtsp://short/");
    QAction* about = window_->findChild<QAction*>(ControlName(IDM_ABOUTBOX));
    ASSERT_NE(about, nullptr);
    struct Case {
        const char* what;
        std::function<void()> open;
        QString title; // of the box the command opens
        Qt::Key key;
    };
    const QString aboutTitle = QString::fromUtf8("关于 Velanti-P2P");
    // A refusal box has the main window's title, so the About box is told apart by its own title.
    const Case cases[] = {
        {"Enter confirms a refusal", [&] { window_->OnPreviewButton(); }, window_->windowTitle(),
         Qt::Key_Return},
        {"keypad Enter confirms a refusal", [&] { window_->OnPreviewButton(); },
         window_->windowTitle(), Qt::Key_Enter},
        {"Escape confirms a refusal", [&] { window_->OnPreviewButton(); }, window_->windowTitle(),
         Qt::Key_Escape},
        {"Escape closes the About box", [&] { about->trigger(); }, aboutTitle, Qt::Key_Escape},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool shown = false;
        bool stuck = false;
        // These timers act from within the box's loop.
        QTimer press;
        press.setInterval(20);
        QObject::connect(&press, &QTimer::timeout, [&] {
            QWidget* box = QApplication::activeModalWidget();
            // `shown` keeps the key to one press per case. Waiting for isActiveWindow makes sure
            // the box can receive it.
            if (box != nullptr && !shown && box->isActiveWindow()) {
                shown = true;
                EXPECT_EQ(box->windowTitle(), c.title);
                QTest::keyClick(box->windowHandle(), c.key);
            }
        });
        QTimer giveUp;
        giveUp.setSingleShot(true);
        QObject::connect(&giveUp, &QTimer::timeout, [&] {
            // After ten seconds a box still open is closed by force, so a failing case records
            // `stuck` instead of hanging the test.
            if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                stuck = true;
                box->done(QDialog::Accepted);
            }
        });
        press.start();
        giveUp.start(10000);
        // open() blocks inside the box's loop until the box closes; only then are the checks read.
        c.open();
        EXPECT_TRUE(shown) << "no box was shown";
        EXPECT_FALSE(stuck) << "the box stayed up";
        EXPECT_TRUE(window_->isVisible());
    }
}

TEST_F(WindowInputTest, LogPaneKeepsTheNewestLines) {
    // Lines travel in batches (a posted text may hold several lines) to keep the test short.
    constexpr int kBatch = 50;
    constexpr int kLines = kLogPaneLines + 3 * kBatch;
    for (int first = 0; first < kLines; first += kBatch) {
        QByteArray text;
        for (int i = first; i < first + kBatch; ++i) {
            text += "line " + QByteArray::number(i) + "\n";
        }
        // Each batch is posted as one text, and only its first line gets a time stamp.
        PostLog(window_.get(), text);
    }
    const QString last = "line " + QString::number(kLines - 1);
    ASSERT_TRUE(WaitUntil([&] { return LogText().endsWith(last + "\n"); }, 30000));
    QStringList lines = LogText().split('\n');
    // The text ends in a line end, so split gives one empty part after the last kept line.
    ASSERT_EQ(lines.size(), kLogPaneLines + 1); // the newest lines and the empty one after them
    EXPECT_TRUE(lines.front().endsWith("] line " + QString::number(3 * kBatch)))
        << lines.front().toStdString();
    EXPECT_EQ(lines[kLogPaneLines - 1], last);

    PostLog(window_.get(), "one more\n");
    ASSERT_TRUE(WaitUntil([&] { return LogText().endsWith("] one more\n"); }, 5000));
    lines = LogText().split('\n');
    EXPECT_EQ(lines.size(), kLogPaneLines + 1);
    EXPECT_EQ(lines.front(), "line " + QString::number(3 * kBatch + 1));
}

// The window refuses a capture source with the texts of ValidateCaptureSelection.
TEST_F(WindowInputTest, CaptureSelectionRefusals) {
    auto* video = static_cast<QComboBox*>(window_->Control(IDC_VIDEO_DEVICE));
    auto* audio = static_cast<QComboBox*>(window_->Control(IDC_AUDIO_DEVICE));
    static_cast<QComboBox*>(window_->Control(IDC_SOURCE_KIND))->setCurrentIndex(kSourceCapture);
    struct Case {
        int videoEntries, audioEntries, videoIndex, audioIndex;
        const char* message;
    };
    // An empty list gives the no-device text. A list with entries but no selection (index −1)
    // gives the select text.
    const Case cases[] = {
        {0, 1, -1, 0, kMsgNoCaptureDevice},
        {1, 0, 0, -1, kMsgNoCaptureDevice},
        {2, 2, -1, 0, kMsgSelectCaptureDevice},
        {2, 2, 1, -1, kMsgSelectCaptureDevice},
    };
    for (const Case& c : cases) {
        video->clear();
        audio->clear();
        for (int i = 0; i < c.videoEntries; ++i) {
            video->addItem(QString("camera %1").arg(i));
        }
        for (int i = 0; i < c.audioEntries; ++i) {
            audio->addItem(QString("microphone %1").arg(i));
        }
        // Index −1 leaves the combo box with no current entry.
        video->setCurrentIndex(c.videoIndex);
        audio->setCurrentIndex(c.audioIndex);
        messageBoxes_.clear();
        window_->OnPreviewButton();
        ASSERT_EQ(messageBoxes_.size(), 1) << c.message;
        EXPECT_EQ(messageBoxes_.front(), QString::fromUtf8(c.message));
        // A refused preview leaves the preview button's caption unchanged.
        EXPECT_EQ(Caption(IDC_PREVIEW), QString::fromUtf8("开启本地预览"));
    }
}

} // namespace
} // namespace velanti::app::testing

int main(int argc, char** argv) {
    // The same entry point as the other window test program.
    return velanti::app::testing::RunWindowTests(argc, argv);
}
