// The desktop program's window (offscreen, in this process) against the real platform and
// velanti-device processes on 127.0.0.1: platform calls both ways, LAN calls both ways, a WHIP
// push, text messages, hang-up, closing the window in the middle of a call, and a platform that
// requires access tokens with the window's token and LAN key from its settings file.
#include "window_fixture.h"

#include "child_process.h"
#include "common/control_ids.h"
#include "common/window_message.h"
#include "controls/button_list_ctrl.h"
#include "media/media_pipeline.h"
#include "platform_token.h"
#include "video_pane.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTabWidget>

#include "soundout.h"

#include "velanti_open.h"
#include <atomic>
#include <thread>

#include <clocale>
#include <cstdlib>

using namespace velanti::testing;
using namespace std::chrono_literals;

namespace velanti::app::testing {
namespace {

// The id the serving device registers under and the window lists and calls.
constexpr char kDeviceId[] = "11223344-5566-7788-99AA-BBCCDDEEFF00";
// The window's own id. WriteSettings puts it in the settings file, and "call" devices dial it.
constexpr char kWindowId[] = "92092eea-be8d-4ec4-8ac5-000000000042";
// The child programs keep their GStreamer pipelines until exit, so their leak checking is off;
// this process's own is on.
const std::vector<std::string> kChildEnvironment = {"VELANTI_RTC_LOCAL_ADDRESSES=127.0.0.1",
                                                    "VELANTI_LAN_BIND_ADDRESS=127.0.0.1",
                                                    "ASAN_OPTIONS=detect_leaks=0"};

// Remote audio the player was given, counted on the way to SoundOut.
std::atomic<long long> gAudioBytesPlayed{0};
// Installed as the media audio writer. It adds each chunk's length to the counter, then hands the
// chunk to libSoundOut_Write and returns that call's result unchanged.
int CountingAudioWriter(const void* data, int length) {
    gAudioBytesPlayed += length;
    return libSoundOut_Write(data, length);
}

// A 30-second clip (H.264 320x240 + AAC) made once for all tests; the window sends it.
std::string ClipPath() {
    // A function-local static runs the lambda on the first call only, so gst-launch encodes one
    // clip per process. The pid in the file name keeps parallel test processes from sharing a
    // file. 900 frames at 30 fps give 30 s of video. 1420 audio buffers of 1024 samples at 48000
    // Hz give about 30.3 s of audio.
    static const std::string kPath = [] {
        const std::string file = "/tmp/velanti-p2p-test-clip-" + std::to_string(getpid()) + ".mp4";
        const std::string command =
            "gst-launch-1.0 -q videotestsrc num-buffers=900 pattern=ball ! "
            "video/x-raw,width=320,height=240,framerate=30/1 ! "
            "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=30 bitrate=300 ! "
            "video/x-h264,profile=constrained-baseline ! h264parse ! queue ! mux. "
            "audiotestsrc num-buffers=1420 wave=ticks samplesperbuffer=1024 ! "
            "audio/x-raw,rate=48000,channels=1 ! audioconvert ! avenc_aac ! aacparse ! queue ! "
            "mux. "
            "mp4mux name=mux ! filesink location=" +
            file;
        // EXPECT, not ASSERT, because gtest's ASSERT needs a void function. A failed encode still
        // returns the path, and later steps fail on the missing media.
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return file;
    }();
    return kPath;
}

// Builds argv as the resolved binary path followed by `args`, and starts every child with
// kChildEnvironment.
std::unique_ptr<ChildProcess> StartProgram(const std::string& relative,
                                           std::vector<std::string> args) {
    std::vector<std::string> argv = {BinaryPath(relative)};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<ChildProcess>(argv, kChildEnvironment);
}

class ProgramCallsTest : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        // The plain tests use a platform with no extra options and the settings file exactly as
        // WriteSettings wrote it.
        StartPlatformAndWindow({}, "");
    }

    // The platform with `platformOptions`, and the window with `settings` (elements) added to its
    // settings file.
    void StartPlatformAndWindow(const std::vector<std::string>& platformOptions,
                                const std::string& settings) {
        // A fresh free port for each start, passed both to the platform's --port and to the
        // window's settings.
        platformPort_ = FreeTcpPort();
        std::vector<std::string> args = {"--listen", "127.0.0.1", "--port",
                                         std::to_string(platformPort_)};
        args.insert(args.end(), platformOptions.begin(), platformOptions.end());
        platform_ = StartProgram("server/velanti-platform", args);
        ASSERT_TRUE(platform_->WaitForOutput("listening", 10s)) << platform_->Output();
        // WriteSettings is expected to leave a file ending in </XmlConfig>. The settings elements
        // are spliced in just before that tag. If the tag is absent, replace changes nothing and
        // the extra settings are silently left out.
        WriteSettings(workDir_.path(), platformPort_, kWindowId, "file://" + ClipPath());
        if (!settings.empty()) {
            QFile file(workDir_.path() + "/Velanti-P2P.xml");
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            QByteArray text = file.readAll();
            file.close();
            // For example, "<AccessToken>t</AccessToken><LanKey></LanKey>" becomes
            // "…<AccessToken>t</AccessToken><LanKey></LanKey></XmlConfig>".
            text.replace("</XmlConfig>", (settings + "</XmlConfig>").c_str());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(text);
        }
        // The settings file is complete before the window is made.
        MakeWindow();
        // Set before any call starts, so every remote audio byte passes through
        // CountingAudioWriter and gAudioBytesPlayed.
        window_->Media().SetAudioWriter(&CountingAudioWriter);
        // The window sends the clip as a network stream.
        static_cast<QComboBox*>(window_->Control(IDC_SOURCE_KIND))->setCurrentIndex(1);
    }

    // The fixture's own teardown runs first. Then the single device and the platform are stopped,
    // skipping whichever was never started. Children a test holds in locals are not covered here.
    void TearDown() override {
        WindowFixture::TearDown();
        for (auto* child : {device_.get(), platform_.get()}) {
            if (child != nullptr) {
                child->Stop();
            }
        }
    }

    CButtonListCtrl* List() const {
        return static_cast<CButtonListCtrl*>(window_->Control(IDC_DEVICE_LIST));
    }
    // Linear search by row id. It returns -1 when the id is not listed, so callers test with >= 0.
    // The lookup is repeated after any refresh because rows can move.
    int RowOf(const char* id) const {
        for (int row = 0; row < List()->RowCount(); ++row) {
            if (List()->RowId(row) == QString::fromUtf8(id)) {
                return row;
            }
        }
        return -1;
    }
    void SetText(int id, const std::string& text) {
        static_cast<QLineEdit*>(window_->Control(id))->setText(QString::fromStdString(text));
    }
    // Polls the log until `text` appears or `timeoutMs` (20 s by default) passes, and reports
    // which happened.
    bool LogHas(const char* text, int timeoutMs = 20000) {
        return WaitUntil([&] { return LogText().contains(QString::fromUtf8(text)); }, timeoutMs);
    }
    // The remote pane drew at least `count` more pictures and the player got audio.
    void ExpectRemoteMediaFlows() {
        // Takes both baselines first, so media from before the call does not count. The waits then
        // need 20 more painted pictures and more than 8000 further audio bytes, each within 20 s.
        const auto startPictures = window_->RemotePane()->PaintedPictures();
        const auto startAudio = gAudioBytesPlayed.load();
        EXPECT_TRUE(WaitUntil(
            [&] { return window_->RemotePane()->PaintedPictures() >= startPictures + 20; }, 20000))
            << "pictures drawn: " << window_->RemotePane()->PaintedPictures();
        EXPECT_TRUE(WaitUntil([&] { return gAudioBytesPlayed.load() > startAudio + 8000; }, 20000))
            << "audio bytes: " << gAudioBytesPlayed.load();
    }

    int platformPort_ = 0;
    std::unique_ptr<ChildProcess> platform_;
    std::unique_ptr<ChildProcess> device_;
};

// A host name the SDK cannot hold is refused with a message, never cut to what fits.
TEST_F(ProgramCallsTest, AHostTheSdkRefusesIsReportedAndStartsNothing) {
    // 64 'h' plus ".example" is a 72-character host. The test expects it to be refused with error
    // -1 rather than shortened.
    static_cast<QLineEdit*>(window_->Control(IDC_PLATFORM_HOST))
        ->setText(QString::fromStdString(std::string(64, 'h') + ".example"));
    // Drops any boxes shown during setup, so the size check counts only those from this press.
    messageBoxes_.clear();
    Press(&CVelantiDeviceWinDlg::OnStartButton);
    // Exactly one message box. The join shows them all if the count is wrong.
    ASSERT_EQ(messageBoxes_.size(), 1) << messageBoxes_.join("|").toStdString();
    EXPECT_EQ(messageBoxes_.front(),
              QString::fromUtf8("无法创建设备实例 (错误 -1), 请检查地址和设置"));
    // A refused start leaves the mode tab enabled and the button reading "接入".
    EXPECT_TRUE(window_->Control(IDC_MODE_TAB)->isEnabled());
    EXPECT_EQ(Caption(IDC_START), QString::fromUtf8("接入"));
}

TEST_F(ProgramCallsTest, CallsAListedDeviceTalksAndHangsUp) {
    // "serve" registers the device with the platform under kDeviceId. "--text" gives it a message
    // to send once connected, checked later in the log.
    device_ =
        StartProgram("tools/device/velanti-device", {"serve", "--id", kDeviceId, "--platform",
                                                     "127.0.0.1:" + std::to_string(platformPort_),
                                                     "--text", "hello from the device"});
    ASSERT_TRUE(device_->WaitForOutput("link up", 10s)) << device_->Output();

    Press(&CVelantiDeviceWinDlg::OnStartButton);
    // "断开" on the start button shows the start went through. Any message boxes are printed to
    // explain a failure.
    ASSERT_EQ(Caption(IDC_START), QString::fromUtf8("断开"))
        << messageBoxes_.join("|").toStdString();
    EXPECT_FALSE(window_->Control(IDC_MODE_TAB)->isEnabled());
    ASSERT_TRUE(LogHas("连接平台成功.")) << LogText().toStdString() << platform_->Output();
    ASSERT_TRUE(WaitUntil([&] { return RowOf(kDeviceId) >= 0; }, 15000));

    // The row button calls the device.
    WindowMessageEvent press(WM_CALL_DEVICE, RowOf(kDeviceId), reinterpret_cast<intptr_t>(List()),
                             kDeviceId);
    // sendEvent delivers the message synchronously, carrying the row, the list and the device id
    // as a row button press would.
    QCoreApplication::sendEvent(window_.get(), &press);
    EXPECT_TRUE(LogHas("呼叫设备[11223344-5566-7788-99AA-BBCCDDEEFF00]..."));
    ASSERT_TRUE(LogHas("连接成功 (P2P直连)")) << LogText().toStdString();
    EXPECT_EQ(Caption(IDC_REMOTE_GROUP), QString::fromUtf8("对端[P2P直连]"));
    // The send button turns on only once the peer is connected.
    EXPECT_TRUE(window_->Control(IDC_SEND)->isEnabled());
    ExpectRemoteMediaFlows();
    EXPECT_TRUE(LogHas("[接收]: hello from the device"));

    SetText(IDC_MESSAGE, "hello from the window");
    window_->OnSendButton();
    EXPECT_TRUE(LogHas("[发送]: hello from the window"));
    // The window's text must reach the device, which prints it.
    EXPECT_TRUE(device_->WaitForOutput("hello from the window", 10s)) << device_->Output();

    // The list is rebuilt every five seconds and keeps "挂断" on the called row.
    ASSERT_TRUE(WaitUntil(
        [&] {
            // RowOf is called again on each poll, because a rebuild may change the row while the
            // wait runs.
            return RowOf(kDeviceId) >= 0 &&
                   List()->RowCaption(RowOf(kDeviceId)) == QString::fromUtf8("挂断");
        },
        12000));

    window_->OnHangupButton();
    EXPECT_TRUE(LogHas("已挂断."));
    EXPECT_FALSE(window_->Control(IDC_HANGUP)->isEnabled());
    // Hanging up must release the SDK's caller handle, not just update the log.
    EXPECT_FALSE(window_->Media().HasHandle(SdkHandle::Caller));

    // The same button now stops. Stopping must log the disconnect, unlock the mode tab and empty
    // the device list.
    Press(&CVelantiDeviceWinDlg::OnStartButton); // stop
    EXPECT_TRUE(LogHas("已断开与平台的链接."));
    EXPECT_EQ(Caption(IDC_START), QString::fromUtf8("接入"));
    EXPECT_TRUE(window_->Control(IDC_MODE_TAB)->isEnabled());
    EXPECT_EQ(List()->RowCount(), 0);
}

// The remote pane's statistics box is off at first; turned on during a call it shows the call's
// figures, refreshed from the SDK, and turned off it goes.
TEST_F(ProgramCallsTest, StatisticsBoxShowsTheCallsFiguresWhenAskedFor) {
    device_ =
        StartProgram("tools/device/velanti-device", {"serve", "--id", kDeviceId, "--platform",
                                                     "127.0.0.1:" + std::to_string(platformPort_)});
    ASSERT_TRUE(device_->WaitForOutput("link up", 10s)) << device_->Output();
    Press(&CVelantiDeviceWinDlg::OnStartButton);
    ASSERT_TRUE(LogHas("连接平台成功.")) << LogText().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return RowOf(kDeviceId) >= 0; }, 15000));
    WindowMessageEvent press(WM_CALL_DEVICE, RowOf(kDeviceId), reinterpret_cast<intptr_t>(List()),
                             kDeviceId);
    QCoreApplication::sendEvent(window_.get(), &press);
    ASSERT_TRUE(LogHas("连接成功 (P2P直连)")) << LogText().toStdString();
    CDlgVideo* pane = window_->RemotePane();
    ASSERT_TRUE(WaitUntil([&] { return pane->PaintedPictures() >= 10; }, 20000));

    // Whether the painted pane has the box where it goes (just inside its top left corner).
    const auto boxShown = [&] {
        // Reads one pixel just inside the box's top-left corner: 3 px left of and 2 px above
        // kStatsBoxOrigin on a fresh render of the pane. It compares that pixel with the box
        // colour.
        const QPoint inside = CDlgVideo::kStatsBoxOrigin - QPoint(3, 2);
        return QColor(pane->grab().toImage().pixel(inside)) == QColor(CDlgVideo::kStatsBoxColor);
    };
    EXPECT_TRUE(pane->StatsText().isEmpty());
    EXPECT_FALSE(boxShown());

    // The first trigger turns the box on. Figures arrive asynchronously, hence the wait below.
    window_->PeerStatsToggle()->trigger();
    const QRegularExpression received(QString::fromUtf8("接收: ([0-9]+) kbit/s"));
    EXPECT_TRUE(WaitUntil(
        [&] {
            const auto match = received.match(pane->StatsText());
            // Group 1 is the receive rate: "接收: 312 kbit/s" captures "312", which passes the 50
            // kbit/s floor.
            return match.hasMatch() && match.captured(1).toInt() >= 50;
        },
        10000))
        << pane->StatsText().toStdString();
    // Besides the receive rate, the text must carry round trip, loss, jitter, send and target
    // labels.
    for (const char* label : {"往返: ", "丢包: ", "抖动: ", "发送: ", "目标: "})
        EXPECT_TRUE(pane->StatsText().contains(QString::fromUtf8(label))) << label;
    EXPECT_TRUE(boxShown());

    // The second trigger turns it off. Text and box must be gone at once, without a wait.
    window_->PeerStatsToggle()->trigger();
    EXPECT_TRUE(pane->StatsText().isEmpty());
    EXPECT_FALSE(boxShown());
    window_->OnHangupButton();
}

TEST_F(ProgramCallsTest, AnswersACallFromADevice) {
    // The window logs in first, so the device's call to kWindowId has a registered peer to reach.
    Press(&CVelantiDeviceWinDlg::OnStartButton);
    ASSERT_TRUE(LogHas("连接平台成功.")) << LogText().toStdString();
    device_ =
        StartProgram("tools/device/velanti-device",
                     {"call", kWindowId, "--platform", "127.0.0.1:" + std::to_string(platformPort_),
                      "--text", "hello from the caller"});
    // The window logs that it answered the incoming call before the connection succeeds.
    ASSERT_TRUE(LogHas("呼叫, 已成功响应.")) << LogText().toStdString();
    ASSERT_TRUE(LogHas("连接成功")) << LogText().toStdString();
    ExpectRemoteMediaFlows();
    EXPECT_TRUE(LogHas("[接收]: hello from the caller"));
    EXPECT_TRUE(device_->WaitForOutput("connected", 10s));

    // The hang-up button ends the incoming call on the platform device.
    window_->OnHangupButton();
    EXPECT_TRUE(LogHas("已挂断."));
    // After hanging up an incoming call, the send button is off again.
    EXPECT_FALSE(window_->Control(IDC_SEND)->isEnabled());
}

TEST_F(ProgramCallsTest, LanServiceAndLanCall) {
    // Tab index 1 is the LAN page. Its port field and buttons are used below.
    static_cast<QTabWidget*>(window_->Control(IDC_MODE_TAB))->setCurrentIndex(1);
    const int windowPort = FreeTcpPort();
    SetText(IDC_LOCAL_PORT, std::to_string(windowPort));
    Press(&CVelantiDeviceWinDlg::OnLanServiceButton);
    // The service button's caption flips to "关闭本地监听" while it listens.
    EXPECT_EQ(Caption(IDC_LAN_SERVICE), QString::fromUtf8("关闭本地监听"));

    // A LAN client calls the window's service.
    device_ = StartProgram(
        "tools/device/velanti-device",
        {"lan-call", "127.0.0.1:" + std::to_string(windowPort), "--text", "hello over the LAN"});
    ASSERT_TRUE(LogHas("连接成功")) << LogText().toStdString();
    ExpectRemoteMediaFlows();
    EXPECT_TRUE(LogHas("[接收]: hello over the LAN"));
    window_->OnHangupButton();
    EXPECT_TRUE(LogHas("已挂断."));
    // Stopped before device_ is reassigned, so the first LAN client has exited when the second
    // part starts.
    device_->Stop();

    // The window calls a LAN service.
    const int servicePort = FreeTcpPort();
    // The window now plays client to a "lan-serve" device on a new port.
    device_ =
        StartProgram("tools/device/velanti-device", {"lan-serve", std::to_string(servicePort)});
    // The LAN client retries until the service accepts, so no wait is needed here.
    SetText(IDC_PEER_HOST, "127.0.0.1");
    SetText(IDC_PEER_PORT, std::to_string(servicePort));
    // The log already holds "连接成功" from the first call. Only a higher count proves the window's
    // own LAN call connected.
    const int connectedBefore = LogText().count(QString::fromUtf8("连接成功"));
    window_->OnLanCallButton();
    ASSERT_TRUE(WaitUntil(
        [&] { return LogText().count(QString::fromUtf8("连接成功")) > connectedBefore; }, 20000))
        << LogText().toStdString();
    ExpectRemoteMediaFlows();

    // One press closes the service and also ends the LAN client. The client handle must be
    // released and the tab unlocked.
    Press(&CVelantiDeviceWinDlg::OnLanServiceButton); // close: ends the service and the client
    EXPECT_EQ(Caption(IDC_LAN_SERVICE), QString::fromUtf8("开启本地监听"));
    EXPECT_TRUE(window_->Control(IDC_MODE_TAB)->isEnabled());
    EXPECT_FALSE(window_->Media().HasHandle(SdkHandle::LanClient));
}

TEST_F(ProgramCallsTest, WhipPushLogsOfferAnswerAndConnection) {
    const int port = FreeTcpPort();
    // A test WHIP endpoint listening on a free port. "listening" in its output shows it is ready.
    device_ = StartProgram("tests/e2e/velanti-whip-endpoint", {std::to_string(port)});
    ASSERT_TRUE(device_->WaitForOutput("listening", 10s)) << device_->Output();
    // Tab index 2 is the WHIP page.
    static_cast<QTabWidget*>(window_->Control(IDC_MODE_TAB))->setCurrentIndex(2);
    SetText(IDC_WHIP_URL, "http://127.0.0.1:" + std::to_string(port) + "/whip");
    Press(&CVelantiDeviceWinDlg::OnWhipPushButton);
    EXPECT_EQ(Caption(IDC_WHIP_PUSH), QString::fromUtf8("断开"));
    // The window logs the SDP offer and answer under banners before reporting the connection.
    ASSERT_TRUE(LogHas("Offer=============")) << LogText().toStdString();
    ASSERT_TRUE(LogHas("Answer=============")) << LogText().toStdString();
    ASSERT_TRUE(LogHas("连接成功")) << LogText().toStdString();
    EXPECT_TRUE(device_->WaitForOutput("whip-endpoint: connected", 10s)) << device_->Output();

    // A second press closes the push and restores the "推送" caption.
    Press(&CVelantiDeviceWinDlg::OnWhipPushButton);
    EXPECT_TRUE(LogHas("已关闭."));
    EXPECT_EQ(Caption(IDC_WHIP_PUSH), QString::fromUtf8("推送"));
    EXPECT_TRUE(window_->Control(IDC_MODE_TAB)->isEnabled());
}

TEST_F(ProgramCallsTest, ClosingTheWindowDuringACallReleasesEverything) {
    device_ =
        StartProgram("tools/device/velanti-device", {"serve", "--id", kDeviceId, "--platform",
                                                     "127.0.0.1:" + std::to_string(platformPort_)});
    ASSERT_TRUE(device_->WaitForOutput("link up", 10s)) << device_->Output();
    Press(&CVelantiDeviceWinDlg::OnStartButton);
    ASSERT_TRUE(WaitUntil([&] { return RowOf(kDeviceId) >= 0; }, 15000));
    WindowMessageEvent press(WM_CALL_DEVICE, RowOf(kDeviceId), reinterpret_cast<intptr_t>(List()),
                             kDeviceId);
    QCoreApplication::sendEvent(window_.get(), &press);
    ASSERT_TRUE(LogHas("连接成功")) << LogText().toStdString();
    // Closes and then destroys the window in this process while the call is up.
    window_->close();
    window_.reset(); // every instance released, workers stopped, no callback afterwards
    // The device sees its peer go: disconnected, failed or closed, whichever comes first.
    EXPECT_TRUE(WaitUntil(
        [&] {
            // Any of the three peer events counts, since which one the device reports first
            // depends on timing.
            const std::string out = device_->Output();
            return out.find("PEER_DISCONNECTED") != std::string::npos ||
                   out.find("PEER_FAILED") != std::string::npos ||
                   out.find("PEER_CLOSED") != std::string::npos;
        },
        30000))
        << device_->Output();
}

// A device that calls the window; `extra` are more options of velanti-device.
std::unique_ptr<ChildProcess> StartCaller(int platformPort, std::vector<std::string> extra = {}) {
    // Arguments for "call kWindowId" through this test's platform, with `extra` appended.
    std::vector<std::string> args = {"call", kWindowId, "--platform",
                                     "127.0.0.1:" + std::to_string(platformPort)};
    args.insert(args.end(), extra.begin(), extra.end());
    return StartProgram("tools/device/velanti-device", args);
}

TEST_F(ProgramCallsTest, TwoCallersInARowTheSecondRefusedWhileTheFirstIsOn) {
    Press(&CVelantiDeviceWinDlg::OnStartButton);
    ASSERT_TRUE(LogHas("连接平台成功.")) << LogText().toStdString();
    // The first caller's text tries to forge a log line and to colour the terminal.
    device_ = StartCaller(platformPort_, {"--text", "first\n[00:00:00] forged\x1b[31m"});
    ASSERT_TRUE(LogHas("连接成功")) << LogText().toStdString();
    ExpectRemoteMediaFlows();
    // In C++ source, "\\n" and "\\x1b" are literal backslash sequences. The log must show the
    // control characters escaped, as text.
    EXPECT_TRUE(LogHas("[接收]: first\\n[00:00:00] forged\\x1b[31m")) << LogText().toStdString();
    // No real newline may come before the forged line, so the text cannot start a line of its own
    // in the log.
    EXPECT_FALSE(LogText().contains(QString::fromUtf8("\n[00:00:00] forged")));

    // A second caller while the first call is on must be refused with the logged reason.
    auto second = StartCaller(platformPort_, {"--duration", "8"});
    EXPECT_TRUE(LogHas("当前已呼叫其他设备, 此处不允许被呼叫.")) << LogText().toStdString();
    // Each round is a 100 ms pause, repeated until the refused caller exits by itself.
    while (second->Running()) {
        WaitUntil([] { return false; }, 100);
    }
    // The refused caller's summary shows no connection path and zero received video frames.
    EXPECT_NE(second->Output().find("summary path=none"), std::string::npos) << second->Output();
    EXPECT_NE(second->Output().find("video_received_frames=0 "), std::string::npos)
        << second->Output();
    ExpectRemoteMediaFlows(); // the first call goes on undisturbed

    // The hang-up ends the first caller's call, and nothing of it is left in the pane.
    window_->OnHangupButton();
    EXPECT_TRUE(LogHas("已挂断."));
    EXPECT_TRUE(device_->WaitForOutput("PEER_CLOSED", 10s)) << device_->Output();
    // After hang-up the pane holds no picture and the remote video worker has stopped.
    EXPECT_TRUE(window_->RemotePane()->PictureSize().isEmpty());
    EXPECT_FALSE(window_->Media().IsRemoteVideoWorkerRunning());

    // A third caller is taken now.
    auto third = StartCaller(platformPort_);
    // Baseline count, so only a new "连接成功" after the first call ended counts for the third caller.
    const int connected = LogText().count(QString::fromUtf8("连接成功"));
    EXPECT_TRUE(WaitUntil(
        [&] { return LogText().count(QString::fromUtf8("连接成功")) > connected; }, 20000))
        << LogText().toStdString();
    ExpectRemoteMediaFlows();
    // TearDown stops only device_ and platform_, so this local child is stopped here.
    third->Stop();
}

TEST_F(ProgramCallsTest, TheFarEndsHangUpErasesThePane) {
    Press(&CVelantiDeviceWinDlg::OnStartButton);
    ASSERT_TRUE(LogHas("连接平台成功.")) << LogText().toStdString();
    device_ = StartCaller(platformPort_, {"--duration", "6"});
    ASSERT_TRUE(LogHas("连接成功")) << LogText().toStdString();
    ExpectRemoteMediaFlows();
    ASSERT_FALSE(window_->RemotePane()->PictureSize().isEmpty());
    // The caller leaves on its own: the pane goes back to its background, the controls off.
    EXPECT_TRUE(WaitUntil([&] { return window_->RemotePane()->PictureSize().isEmpty(); }, 20000));
    EXPECT_FALSE(window_->Media().IsRemoteVideoWorkerRunning());
    EXPECT_FALSE(window_->Control(IDC_SEND)->isEnabled());
    EXPECT_FALSE(window_->Control(IDC_HANGUP)->isEnabled());
    EXPECT_EQ(Caption(IDC_REMOTE_GROUP), QString::fromUtf8("对端"));
}

TEST_F(ProgramCallsTest, StopDuringACallResetsThePeerControlsAndCaptions) {
    Press(&CVelantiDeviceWinDlg::OnStartButton);
    ASSERT_TRUE(LogHas("连接平台成功.")) << LogText().toStdString();
    device_ = StartCaller(platformPort_);
    ASSERT_TRUE(LogHas("连接成功 (P2P直连)")) << LogText().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return window_->Control(IDC_SEND)->isEnabled(); }, 10000));

    // Stopping the platform session during an incoming call must reset the peer controls and the
    // "对端" caption as a hang-up would.
    Press(&CVelantiDeviceWinDlg::OnStartButton); // 断开
    EXPECT_EQ(Caption(IDC_START), QString::fromUtf8("接入"));
    EXPECT_FALSE(window_->Control(IDC_SEND)->isEnabled());
    EXPECT_FALSE(window_->Control(IDC_HANGUP)->isEnabled());
    EXPECT_FALSE(window_->Control(IDC_MESSAGE)->isEnabled());
    EXPECT_EQ(Caption(IDC_REMOTE_GROUP), QString::fromUtf8("对端"));
    SetText(IDC_MESSAGE, "to nobody");
    window_->OnSendButton();
    // With the call gone, sending logs nothing.
    EXPECT_FALSE(LogText().contains(QString::fromUtf8("[发送]: to nobody")));
    // Whatever the call still posted while Stop released it changes none of that.
    WaitUntil([] { return false; }, 1500);
    EXPECT_FALSE(window_->Control(IDC_SEND)->isEnabled());
    EXPECT_EQ(Caption(IDC_REMOTE_GROUP), QString::fromUtf8("对端"));
    EXPECT_TRUE(window_->RemotePane()->PictureSize().isEmpty());
}

TEST_F(ProgramCallsTest, DeviceRowsPostedWhileStopWaitsAreDropped) {
    device_ =
        StartProgram("tools/device/velanti-device", {"serve", "--id", kDeviceId, "--platform",
                                                     "127.0.0.1:" + std::to_string(platformPort_)});
    ASSERT_TRUE(device_->WaitForOutput("link up", 10s)) << device_->Output();
    Press(&CVelantiDeviceWinDlg::OnStartButton);
    ASSERT_TRUE(WaitUntil([&] { return RowOf(kDeviceId) >= 0; }, 15000));
    // The platform's answer to a list request arrives while the window thread is busy (here: not
    // running its loop), so its rows are still on their way when Stop runs.
    Velanti_GetOnlineDevices(window_->Media().Handle(SdkHandle::Platform));
    std::this_thread::sleep_for(1s);
    Press(&CVelantiDeviceWinDlg::OnStartButton); // 断开
    // Stop must empty the list at once. After a 1 s pause it must still be empty, so rows queued
    // from the stopped session are dropped.
    EXPECT_EQ(List()->RowCount(), 0);
    WaitUntil([] { return false; }, 1000);
    EXPECT_EQ(List()->RowCount(), 0) << "a row of the stopped session came back";
}

TEST_F(ProgramCallsTest, TheCodecWaitKeepsTheWindowRunningButTakesNoCommands) {
    // A stream nobody serves: its codecs never become known, so the start waits its ten seconds
    // and then goes on without them.
    SetText(IDC_SOURCE_URL, "rtsp://127.0.0.1:" + std::to_string(FreeTcpPort()) + "/none");
    // Shown, so the grab below actually paints the window.
    window_->show();
    window_->OnStartButton();
    // The command returned at once: the window waits in its own loop, not in a nested one.
    ASSERT_TRUE(window_->WaitingForCodecs()) << LogText().toStdString();
    EXPECT_TRUE(LogText().contains(QString::fromUtf8("正在等待本地音视频编码信息...")));
    // These controls stay disabled for as long as the wait lasts.
    for (int id : {IDC_MODE_TAB, IDC_PREVIEW, IDC_START, IDC_SOURCE_KIND, IDC_DEVICE_LIST}) {
        EXPECT_FALSE(window_->Control(id)->isEnabled()) << id;
    }
    EXPECT_FALSE(window_->grab().isNull()); // still painted
    // Both commands are refused during the wait. The captions and handles checked after the wait
    // show they had no effect.
    window_->OnLanServiceButton();          // commands are refused meanwhile
    window_->OnWhipPushButton();
    // A progress line showing "2s" is expected within 8 s.
    EXPECT_TRUE(LogHas("正在等待本地音视频编码信息... 2s", 8000)); // progress in the log
    // Up to 15 s, to cover the ten-second wait and then the start going on.
    ASSERT_TRUE(WaitUntil([&] { return !window_->WaitingForCodecs(); }, 15000));
    EXPECT_TRUE(LogText().contains(QString::fromUtf8("等待本地音视频编码信息超时, 继续.")));
    EXPECT_EQ(Caption(IDC_START), QString::fromUtf8("断开"));
    EXPECT_EQ(Caption(IDC_LAN_SERVICE), QString::fromUtf8("开启本地监听"));
    EXPECT_FALSE(window_->Media().HasHandle(SdkHandle::LanService));
    EXPECT_FALSE(window_->Media().HasHandle(SdkHandle::Whip));
    // The mode tab stays locked because the start completed, while preview is usable again.
    EXPECT_FALSE(window_->Control(IDC_MODE_TAB)->isEnabled()); // locked by the running start
    EXPECT_TRUE(window_->Control(IDC_PREVIEW)->isEnabled());
    EXPECT_TRUE(LogHas("连接平台成功.")) << LogText().toStdString();
}

// The window against a platform that requires access tokens, signed with the test's secret; the
// window's token comes from its settings file.
class ProgramAccessTest : public ProgramCallsTest {
protected:
    // Calls WindowFixture::SetUp directly, skipping ProgramCallsTest::SetUp, so no platform or
    // window exists until Begin supplies the access options.
    void SetUp() override {
        WindowFixture::SetUp();
        // The platform's signing secret. The tokens below are issued with it, and the platform
        // reads it through --auth-secret-file.
        secretFile_ = WriteFile("auth.secret", "window-test-secret-0123456789abcdef\n");
    }

    // The platform, and the window with `token` and `lanKey` in its settings file.
    void Begin(const std::string& token, const std::string& lanKey = "") {
        // Kept so the tests can check that the token never shows up in any output.
        windowToken_ = token;
        // The platform verifies tokens with the secret file, and the window's settings get
        // <AccessToken> and <LanKey> elements.
        StartPlatformAndWindow({"--auth-secret-file", secretFile_}, "<AccessToken>" + token +
                                                                        "</AccessToken><LanKey>" +
                                                                        lanKey + "</LanKey>");
    }
    // Writes `content` into the work directory and returns the full path. EXPECT, because the
    // function returns a value. The file is closed when `file` goes out of scope.
    std::string WriteFile(const std::string& name, const std::string& content) {
        const QString path = workDir_.path() + "/" + QString::fromStdString(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content.c_str());
        return path.toStdString();
    }
    // A token from the platform's own tool, signed with the secret in `secretFile`.
    static std::string Token(const std::string& secretFile,
                             const std::vector<std::string>& claims) {
        std::string failure;
        // IssuePlatformToken fills `failure` when it cannot sign. An empty token fails the test
        // and prints that reason.
        std::string token = IssuePlatformToken(secretFile, claims, failure);
        EXPECT_FALSE(token.empty()) << failure;
        return token;
    }
    // Each device gets its own token whose --sub is its id, written to "<id>.token" and passed
    // with --access-token-file.
    std::unique_ptr<ChildProcess> StartDevice(const char* id) {
        const std::string tokenFile =
            WriteFile(std::string(id) + ".token", Token(secretFile_, {"--sub", id}));
        return StartProgram("tools/device/velanti-device",
                            {"serve", "--id", id, "--platform",
                             "127.0.0.1:" + std::to_string(platformPort_), "--access-token-file",
                             tokenFile});
    }

    std::string secretFile_;
    std::string windowToken_;
};

TEST_F(ProgramAccessTest, TheTokenListsAndCallsOnlyItsDeviceAndIsNeverShown) {
    constexpr char kOtherId[] = "99999999-5566-7788-99AA-BBCCDDEEFF00";
    // The window's token names the window as subject and allows calls to kDeviceId only, so
    // kOtherId, though online, must not be listed.
    Begin(Token(secretFile_, {"--sub", kWindowId, "--calls", kDeviceId}));
    device_ = StartDevice(kDeviceId);
    auto other = StartDevice(kOtherId);
    ASSERT_TRUE(device_->WaitForOutput("link up", 10s)) << device_->Output();
    ASSERT_TRUE(other->WaitForOutput("link up", 10s)) << other->Output();
    ::testing::internal::CaptureStdout();
    Press(&CVelantiDeviceWinDlg::OnStartButton);
    EXPECT_TRUE(LogHas("连接平台成功.")) << LogText().toStdString() << platform_->Output();
    EXPECT_TRUE(WaitUntil([&] { return RowOf(kDeviceId) >= 0; }, 15000));
    EXPECT_EQ(List()->RowCount(), 1) << "the list holds only what the token may call";

    // Guarded because the EXPECT above does not stop the test, and the row may be missing.
    if (RowOf(kDeviceId) >= 0) {
        WindowMessageEvent press(WM_CALL_DEVICE, RowOf(kDeviceId),
                                 reinterpret_cast<intptr_t>(List()), kDeviceId);
        QCoreApplication::sendEvent(window_.get(), &press);
        EXPECT_TRUE(LogHas("连接成功 (P2P直连)")) << LogText().toStdString();
        ExpectRemoteMediaFlows();
    }
    Press(&CVelantiDeviceWinDlg::OnStartButton); // stop
    // Ends the capture and returns everything printed since CaptureStdout.
    const std::string diagnostics = ::testing::internal::GetCapturedStdout();
    other->Stop();
    // The token must appear in none of three places: the window log, this process's stdout, and
    // the platform's output.
    EXPECT_FALSE(LogText().contains(QString::fromStdString(windowToken_)));
    EXPECT_EQ(diagnostics.find(windowToken_), std::string::npos);
    EXPECT_EQ(platform_->Output().find(windowToken_), std::string::npos);
}

TEST_F(ProgramAccessTest, ATokenFromAnotherSignerIsRefusedInTheLog) {
    // A second secret the platform does not know, so a token signed with it must fail
    // verification.
    const std::string otherSecret = WriteFile("other.secret", "another-secret-0123456789abcdef");
    Begin(Token(otherSecret, {"--sub", kWindowId}));
    Press(&CVelantiDeviceWinDlg::OnStartButton);
    // The refusal is logged with the status code, and no success or token text appears.
    EXPECT_TRUE(LogHas("平台拒绝了访问令牌(401)")) << LogText().toStdString();
    EXPECT_FALSE(LogText().contains(QString::fromUtf8("连接平台成功.")));
    EXPECT_FALSE(LogText().contains(QString::fromStdString(windowToken_)));
}

TEST_F(ProgramAccessTest, TheLanServiceTakesOnlyAClientWithItsKey) {
    const std::string key = "lan-key-of-the-window-0123456789";
    Begin(Token(secretFile_, {"--sub", kWindowId}), key);
    static_cast<QTabWidget*>(window_->Control(IDC_MODE_TAB))->setCurrentIndex(1);
    const int windowPort = FreeTcpPort();
    SetText(IDC_LOCAL_PORT, std::to_string(windowPort));
    Press(&CVelantiDeviceWinDlg::OnLanServiceButton);
    const std::string address = "127.0.0.1:" + std::to_string(windowPort);

    // A client with a wrong key file runs for its limited duration. The loop waits in 100 ms
    // pauses until it has exited.
    auto intruder = StartProgram("tools/device/velanti-device",
                                 {"lan-call", address, "--lan-key-file",
                                  WriteFile("wrong.key", "not-the-key"), "--duration", "4"});
    while (intruder->Running())
        WaitUntil([] { return false; }, 100);
    // The client reports 401, and the window logs no connection from it.
    EXPECT_NE(intruder->Output().find("access denied (401)"), std::string::npos)
        << intruder->Output();
    EXPECT_FALSE(LogText().contains(QString::fromUtf8("连接成功"))) << LogText().toStdString();

    // The same kind of client with the window's key must connect.
    device_ = StartProgram("tools/device/velanti-device",
                           {"lan-call", address, "--lan-key-file", WriteFile("lan.key", key)});
    EXPECT_TRUE(LogHas("连接成功")) << LogText().toStdString();
    // The LAN key must not appear in the window log.
    EXPECT_FALSE(LogText().contains(QString::fromStdString(key)));
}

} // namespace
} // namespace velanti::app::testing

// Hands argc and argv to RunWindowTests and returns its exit code.
int main(int argc, char** argv) {
    return velanti::app::testing::RunWindowTests(argc, argv);
}
