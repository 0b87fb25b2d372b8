// The main window offscreen: start-up state, the mode tabs, the layout, the log pane and the
// checks the commands make before they start anything.
#include "window_fixture.h"

#include "common/control_ids.h"
#include "common/window_message.h"
#include "core/device_event_bridge.h"
#include "key_filter.h"
#include "video_pane.h"

#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTabWidget>

#include "velanti_open.h"

#include <clocale>
#include <thread>
#include <vector>

namespace velanti::app::testing {
namespace {

class MainWindowTest : public WindowFixture {};

TEST_F(MainWindowTest, StartsInP2pModeWithDefaultsAndNothingRunning) {
    // Each test builds its own window in the fixture's fresh working directory, so this run is a
    // first run with no settings file.
    MakeWindow();
    EXPECT_TRUE(QRegularExpression("^Velanti-P2P v1\\.1\\.\\d+\\.\\d{4}$")
                    .match(window_->windowTitle())
                    .hasMatch())
        << window_->windowTitle().toStdString();
    // First run: the settings file was written and its values fill the edits.
    EXPECT_TRUE(QFile::exists(workDir_.path() + "/Velanti-P2P.xml"));
    EXPECT_EQ(Caption(IDC_PLATFORM_HOST), "127.0.0.1");
    EXPECT_EQ(Caption(IDC_PLATFORM_PORT), "19000");
    // The default device ID is 36 characters long, the same length the start command accepts in
    // CommandsRefuseBadInputWithTheirMessage.
    EXPECT_EQ(Caption(IDC_DEVICE_ID).size(), 36);
    EXPECT_EQ(Caption(IDC_SOURCE_URL), "rtsp://");

    struct CaptionCase {
        int id;
        const char* caption;
    };
    // Captions are compared after QString::fromUtf8. "&&" is how a button or group caption shows a
    // literal ampersand.
    const CaptionCase captions[] = {
        {IDC_START, "接入"},
        {IDC_PREVIEW, "开启本地预览"},
        {IDC_SEND, "发送"},
        {IDC_HANGUP, "挂断"},
        {IDC_REMOTE_GROUP, "对端"},
        {IDC_LOCAL_GROUP, "本地"},
        {IDC_LOG_GROUP, "日志&&消息"},
        {IDC_DEVICE_GROUP, "设备列表"},
        {IDC_LAN_CALL, "呼叫"},
        {IDC_LOCAL_PORT, "19005"},
        {IDC_PEER_PORT, "19005"},
        {IDC_WHIP_PUSH, "推送"},
        {IDC_LAN_SERVICE, "开启本地监听"},
        {IDC_LABEL_ROW1, "平台IP"},
        {IDC_LABEL_ROW2, "平台Port"},
    };
    for (const CaptionCase& c : captions) {
        EXPECT_EQ(Caption(c.id), QString::fromUtf8(c.caption)) << c.id;
    }
    // The push URL must be https on port 10010 and end in at least eight digits followed by
    // "_01.whip".
    EXPECT_TRUE(QRegularExpression("^https://.*:10010/live/\\d{8,}_01\\.whip$")
                    .match(Caption(IDC_WHIP_URL))
                    .hasMatch())
        << Caption(IDC_WHIP_URL).toStdString();
    // The chat field, send and hang-up stay disabled until a peer is connected.
    for (int id : {IDC_MESSAGE, IDC_SEND, IDC_HANGUP}) {
        EXPECT_FALSE(window_->Control(id)->isEnabled()) << id;
    }
    // No camera on a test machine: the source starts on the network stream.
    EXPECT_EQ(static_cast<QComboBox*>(window_->Control(IDC_SOURCE_KIND))->currentIndex(), 1);
    EXPECT_TRUE(window_->Control(IDC_SOURCE_URL)->isVisible());
    // The status caption is checked only after waiting up to two seconds, because it may be filled
    // in later from the event loop.
    ASSERT_TRUE(
        WaitUntil([&] { return Caption(IDC_STATUS).contains(QString::fromUtf8("未接入")); }, 2000));
    EXPECT_EQ(Caption(IDC_STATUS), QString::fromUtf8("当前接入状态: 未接入"));
    // These three controls exist but are hidden in every mode that starts up.
    for (int id : {IDC_STATUS, IDC_REFRESH, IDC_SSL}) {
        EXPECT_FALSE(window_->Control(id)->isVisible()) << id;
    }
}

TEST_F(MainWindowTest, EachTabShowsItsOwnSettings) {
    MakeWindow();
    auto* tabs = static_cast<QTabWidget*>(window_->Control(IDC_MODE_TAB));
    // Tab indexes double as connection modes: ConnectionMode() is expected to equal the current
    // tab index.
    ASSERT_EQ(tabs->count(), 3);
    EXPECT_EQ(tabs->tabText(0), QString::fromUtf8("P2P模式"));
    EXPECT_EQ(tabs->tabText(1), QString::fromUtf8("直连模式"));
    EXPECT_EQ(tabs->tabText(2), QString::fromUtf8("WHIP推流"));

    struct ModeCase {
        int tab;
        std::vector<int> shown;
        std::vector<int> hidden;
        const char* row1;
    };
    // Tab 0 comes last. Switching back to it after the other two tabs have hidden its controls
    // proves that it shows them again.
    const ModeCase cases[] = {
        {1,
         {IDC_PEER_HOST, IDC_PEER_PORT, IDC_LABEL_LOCAL_PORT, IDC_LOCAL_PORT, IDC_LAN_SERVICE,
          IDC_LAN_CALL, IDC_LABEL_ROW2},
         {IDC_PLATFORM_HOST, IDC_PLATFORM_PORT, IDC_LABEL_DEVICE_ID, IDC_DEVICE_ID, IDC_DEVICE_LIST,
          IDC_DEVICE_GROUP, IDC_START, IDC_WHIP_URL, IDC_WHIP_PUSH},
         "对端IP"},
        {2,
         {IDC_LABEL_ROW1, IDC_WHIP_URL, IDC_WHIP_PUSH},
         {IDC_LABEL_ROW2, IDC_PLATFORM_HOST, IDC_PLATFORM_PORT, IDC_PEER_HOST, IDC_PEER_PORT,
          IDC_LABEL_DEVICE_ID, IDC_DEVICE_ID, IDC_START, IDC_LAN_CALL, IDC_LAN_SERVICE,
          IDC_LOCAL_PORT, IDC_LABEL_LOCAL_PORT, IDC_DEVICE_LIST},
         "推流地址"},
        {0,
         {IDC_PLATFORM_HOST, IDC_PLATFORM_PORT, IDC_DEVICE_ID, IDC_START, IDC_DEVICE_LIST,
          IDC_LABEL_DEVICE_ID},
         {IDC_PEER_HOST, IDC_LAN_SERVICE, IDC_LAN_CALL, IDC_WHIP_URL, IDC_WHIP_PUSH},
         "平台IP"},
    };
    for (const ModeCase& c : cases) {
        tabs->setCurrentIndex(c.tab);
        EXPECT_EQ(window_->ConnectionMode(), c.tab);
        for (int id : c.shown) {
            EXPECT_TRUE(window_->Control(id)->isVisible()) << "tab " << c.tab << " id " << id;
        }
        for (int id : c.hidden) {
            EXPECT_FALSE(window_->Control(id)->isVisible()) << "tab " << c.tab << " id " << id;
        }
        // Row 1's label is shared by the modes, and each mode renames it.
        EXPECT_EQ(Caption(IDC_LABEL_ROW1), QString::fromUtf8(c.row1));
        // Common to every mode: the log, the panes' groups, the peer controls, preview.
        for (int id : {IDC_LOG, IDC_REMOTE_GROUP, IDC_LOCAL_GROUP, IDC_MESSAGE, IDC_PREVIEW}) {
            EXPECT_TRUE(window_->Control(id)->isVisible()) << "tab " << c.tab << " id " << id;
        }
    }
}

TEST_F(MainWindowTest, SourceKindSwitchesBetweenDeviceCombosAndUrl) {
    MakeWindow();
    auto* kind = static_cast<QComboBox*>(window_->Control(IDC_SOURCE_KIND));
    // Index 1 is the network stream and index 0 the capture devices. Going back to 0 must hide the
    // URL edit again.
    kind->setCurrentIndex(1);
    EXPECT_FALSE(window_->Control(IDC_VIDEO_DEVICE)->isVisible());
    EXPECT_FALSE(window_->Control(IDC_AUDIO_DEVICE)->isVisible());
    EXPECT_TRUE(window_->Control(IDC_SOURCE_URL)->isVisible());
    kind->setCurrentIndex(0);
    EXPECT_TRUE(window_->Control(IDC_VIDEO_DEVICE)->isVisible());
    EXPECT_FALSE(window_->Control(IDC_SOURCE_URL)->isVisible());
}

TEST_F(MainWindowTest, LayoutFollowsTheClientSize) {
    MakeWindow();
    // processEvents delivers the resize, so the layout has run before the geometries are read.
    window_->resize(1000, 600);
    QApplication::processEvents();
    const QRect remote = window_->Control(IDC_REMOTE_GROUP)->geometry();
    EXPECT_EQ(remote, QRect(2, 8, 340, 360));
    // The local group starts at 346 = 2 + 340 + 4, a 4-pixel gap after the remote group.
    EXPECT_EQ(window_->Control(IDC_LOCAL_GROUP)->geometry(), QRect(346, 8, 338, 360));
    EXPECT_EQ(window_->RemotePane()->geometry(), QRect(6, 28, 332, 300));
}

TEST_F(MainWindowTest, LogLinesFromOtherThreadsAppearInOrderWithTheirTimeStamp) {
    MakeWindow();
    constexpr int kThreads = 3;
    constexpr int kLines = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread posts its own numbered lines without waiting. PostLog is called off the GUI
        // thread, and the window appends the lines in its own loop.
        threads.emplace_back([this, t] {
            for (int i = 0; i < kLines; ++i) {
                PostLog(window_.get(), QByteArray("thread ") + QByteArray::number(t) + " line " +
                                           QByteArray::number(i) + "\n");
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    // Waits for all 150 lines (3 threads × 50). Other log lines may arrive too, so only "thread "
    // lines are counted.
    ASSERT_TRUE(WaitUntil([&] { return LogText().count("thread ") == kThreads * kLines; }, 5000));
    const QStringList lines = LogText().split('\n', Qt::SkipEmptyParts);
    const QRegularExpression stamped(
        "^\\[\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\] thread (\\d) line (\\d+)$");
    // One expected index per thread. Threads may interleave with each other, but each thread's
    // lines must arrive as 0, 1, …, 49.
    int next[kThreads] = {};
    for (const QString& line : lines) {
        // Lines the window logs itself, such as status changes, are skipped.
        if (!line.contains("thread ")) {
            continue;
        }
        const auto match = stamped.match(line);
        ASSERT_TRUE(match.hasMatch()) << line.toStdString();
        const int t = match.captured(1).toInt();
        // The stamp pattern requires every posted line to start with a date and time in brackets.
        EXPECT_EQ(match.captured(2).toInt(), next[t]++) << line.toStdString();
    }
}

TEST_F(MainWindowTest, CommandsRefuseBadInputWithTheirMessage) {
    MakeWindow();
    auto set = [&](int id, const char* text) {
        static_cast<QLineEdit*>(window_->Control(id))->setText(QString::fromUtf8(text));
    };
    struct Case {
        std::function<void()> prepare;
        std::function<void()> command;
        const char* message;
    };
    // The start command refuses device IDs of 35 and 37 characters, one either side of the 36 the
    // default has.
    const std::string id35(35, 'a');
    const std::string id37(37, 'a');
    // Cases run in order on one window, and each prepare step changes only the field it tests. The
    // LAN call case needs no preparation, because local listening was never started.
    const Case cases[] = {
        {[&] { set(IDC_DEVICE_ID, id35.c_str()); }, [&] { window_->OnStartButton(); },
         "请输入有效的平台和设备信息"},
        {[&] { set(IDC_DEVICE_ID, id37.c_str()); }, [&] { window_->OnStartButton(); },
         "请输入有效的平台和设备信息"},
        {[&] {
             set(IDC_DEVICE_ID, "92092eea-be8d-4ec4-8ac5-000000000001");
             set(IDC_PLATFORM_HOST, "");
         },
         [&] { window_->OnStartButton(); }, "请输入有效的平台和设备信息"},
        {[&] { set(IDC_LOCAL_PORT, "0"); }, [&] { window_->OnLanServiceButton(); },
         "请输入有效的端口"},
        {[&] { set(IDC_LOCAL_PORT, "65536"); }, [&] { window_->OnLanServiceButton(); },
         "请输入有效的端口"},
        {[&] { set(IDC_LOCAL_PORT, "abc"); }, [&] { window_->OnLanServiceButton(); },
         "请输入有效的端口"},
        {[] {}, [&] { window_->OnLanCallButton(); }, "请先开启本地监听."},
        {[&] { set(IDC_WHIP_URL, ""); }, [&] { window_->OnWhipPushButton(); },
         "请输入有效的推流地址"},
        {[&] {
             // Index 1 selects the network stream, so preview checks the URL edit instead of the
             // device lists.
             static_cast<QComboBox*>(window_->Control(IDC_SOURCE_KIND))->setCurrentIndex(1);
             set(IDC_SOURCE_URL, "rtsp://1.2.3.4/"); // 15 bytes
         },
         [&] { window_->OnPreviewButton(); }, "请输入有效的流地址"},
    };
    for (const Case& c : cases) {
        // Cleared per case so that each command is shown to raise exactly one box.
        messageBoxes_.clear();
        c.prepare();
        c.command();
        // ASSERT stops here if no box was raised, before front() reads an empty list.
        ASSERT_EQ(messageBoxes_.size(), 1) << c.message;
        EXPECT_EQ(messageBoxes_.front(), QString::fromUtf8(c.message));
    }
    // Nothing started: the tab stays enabled and the start button keeps its caption.
    EXPECT_TRUE(window_->Control(IDC_MODE_TAB)->isEnabled());
    EXPECT_EQ(Caption(IDC_START), QString::fromUtf8("接入"));
}

TEST_F(MainWindowTest, EnterAndEscapeNeverCloseTheWindow) {
    MakeWindow();
    EnterEscapeFilter filter;
    // Installed on the application, as the program does, so the filter sees keys sent to any
    // widget.
    QApplication::instance()->installEventFilter(&filter);
    auto* edit = static_cast<QLineEdit*>(window_->Control(IDC_MESSAGE));
    for (QWidget* target : {static_cast<QWidget*>(window_.get()), static_cast<QWidget*>(edit)}) {
        for (int key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            // sendEvent delivers straight to the target. WindowInputTest covers delivery through
            // the window system.
            QApplication::sendEvent(target, &press);
            QApplication::processEvents();
            EXPECT_TRUE(window_->isVisible()) << key;
        }
    }
    // Other keys still reach the controls.
    edit->setEnabled(true);
    // The event carries the text "a"; the line edit inserts the event's text, not the key code.
    QKeyEvent letter(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    QApplication::sendEvent(edit, &letter);
    EXPECT_EQ(edit->text(), "a");
    // The filter is a local object, so it is taken off the application before the test returns.
    QApplication::instance()->removeEventFilter(&filter);
}

TEST_F(MainWindowTest, PeerLinkTypeNamesThePath) {
    MakeWindow();
    // The type travels in the last parameter. Type 1 names the direct path; 2 and 7 both name the
    // relay; 0 restores the plain caption.
    const std::pair<int, const char*> cases[] = {
        {1, "对端[P2P直连]"}, {2, "对端[Relay中转]"}, {7, "对端[Relay中转]"}, {0, "对端"}};
    for (const auto& [type, caption] : cases) {
        // The message is posted, not sent, so processEvents must run before the caption changes.
        PostMessage(window_.get(), WM_PEER_LINK_TYPE, 0, type);
        QApplication::processEvents();
        EXPECT_EQ(Caption(IDC_REMOTE_GROUP), QString::fromUtf8(caption)) << type;
    }
}

} // namespace
} // namespace velanti::app::testing

int main(int argc, char** argv) {
    // RunWindowTests sets up the environment, the QApplication and the SDK before any test runs.
    return velanti::app::testing::RunWindowTests(argc, argv);
}
