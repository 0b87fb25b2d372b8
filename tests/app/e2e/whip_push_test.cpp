// The desktop program's WHIP push (window offscreen, in this process) against the test endpoint
// as ingest servers behave: the settings file's Bearer token on every request, a 307 redirect of
// the offer, one session per "201 Created" ended by DELETE when the push stops or the window
// closes, a refused offer logged with its status and never applied, and the token in no log.
#include "window_fixture.h"

#include "child_process.h"
#include "common/control_ids.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QTabWidget>

#include <cstdlib>

using namespace velanti::testing;
using namespace std::chrono_literals;

namespace velanti::app::testing {
namespace {

// The token written to the settings file. ExpectNoToken searches the log pane, the captured stdout
// and the endpoint's output for this exact text, so any echo of it fails a test.
constexpr char kToken[] = "desk-T0ken-never-shown";
// This environment is given to the endpoint child. It limits the RTC local addresses to the
// loopback address and turns off AddressSanitizer's leak detection in that child.
const std::vector<std::string> kChildEnvironment = {"VELANTI_RTC_LOCAL_ADDRESSES=127.0.0.1",
                                                    "ASAN_OPTIONS=detect_leaks=0"};

// A 20-second clip (H.264 + AAC) made once; the window sends it as its network stream.
std::string ClipPath() {
    // The static lambda runs once per process, so every test in the binary shares one clip. The
    // pid in the name keeps parallel test processes from writing the same file. There are 600
    // video buffers at 30 fps, which is 20 s, and 940 audio buffers of 1024 samples at 48000 Hz,
    // which is about 20.05 s.
    static const std::string kPath = [] {
        const std::string file = "/tmp/velanti-whip-push-clip-" + std::to_string(getpid()) + ".mp4";
        const std::string command =
            "gst-launch-1.0 -q videotestsrc num-buffers=600 pattern=ball ! "
            "video/x-raw,width=320,height=240,framerate=30/1 ! "
            "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=30 bitrate=300 ! "
            "video/x-h264,profile=constrained-baseline ! h264parse ! queue ! mux. "
            "audiotestsrc num-buffers=940 samplesperbuffer=1024 ! "
            "audio/x-raw,rate=48000,channels=1 ! audioconvert ! avenc_aac ! aacparse ! queue ! "
            "mux. mp4mux name=mux ! filesink location=" +
            file;
        // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros only work in functions
        // returning void. On failure the path is still returned, and the test goes on without a
        // usable clip.
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return file;
    }();
    return kPath;
}

class WhipPushTest : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        // The settings file must exist before AddTokenToSettings can edit it. Both happen before
        // MakeWindow, so the window is built over a file that already carries the token.
        WriteSettings(workDir_.path(), FreeTcpPort(), "92092eea-be8d-4ec4-8ac5-000000000043",
                      "file://" + ClipPath());
        AddTokenToSettings(kToken);
        MakeWindow();
        static_cast<QComboBox*>(window_->Control(IDC_SOURCE_KIND))->setCurrentIndex(1);
        static_cast<QTabWidget*>(window_->Control(IDC_MODE_TAB))->setCurrentIndex(2);
    }
    // The fixture is torn down first and the endpoint is stopped only afterwards. Anything the
    // window sends while it goes away can therefore still reach a running endpoint.
    void TearDown() override {
        WindowFixture::TearDown();
        if (endpoint_ != nullptr) {
            endpoint_->Stop();
        }
    }

    // Inserts a WhipToken element just before the closing XmlConfig tag. If that tag is missing,
    // replace changes nothing and no token is added. The file is reopened with Truncate so the
    // edited text replaces the old contents entirely.
    void AddTokenToSettings(const std::string& token) {
        QFile file(workDir_.path() + "/Velanti-P2P.xml");
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QByteArray text = file.readAll();
        file.close();
        text.replace("</XmlConfig>",
                     ("    <WhipToken>" + token + "</WhipToken>\n</XmlConfig>").c_str());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

    void StartEndpoint(const std::string& token) {
        // Each start takes a fresh free port. The "--redirect" flag makes the endpoint redirect
        // the offer, so every push also exercises following a 307.
        endpointPort_ = FreeTcpPort();
        endpoint_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{BinaryPath("tests/e2e/velanti-whip-endpoint"),
                                     std::to_string(endpointPort_), "--token", token, "--redirect"},
            kChildEnvironment);
        // The URL field is filled only after the endpoint reports "listening". A push pressed
        // right after StartEndpoint therefore cannot race the server's startup.
        ASSERT_TRUE(endpoint_->WaitForOutput("listening", 10s)) << endpoint_->Output();
        static_cast<QLineEdit*>(window_->Control(IDC_WHIP_URL))
            ->setText(QString::fromStdString("http://127.0.0.1:" + std::to_string(endpointPort_) +
                                             "/whip"));
    }
    // Polls the log pane until the text appears, by default for up to 20 s; returns false on
    // timeout.
    bool LogHas(const char* text, int timeoutMs = 20000) {
        return WaitUntil([&] { return LogText().contains(QString::fromUtf8(text)); }, timeoutMs);
    }
    void ExpectNoToken(const std::string& diagnostics) {
        EXPECT_FALSE(LogText().contains(kToken)) << "the token reached the log pane";
        EXPECT_EQ(diagnostics.find(kToken), std::string::npos) << "the token was printed";
        EXPECT_EQ(endpoint_->Output().find(kToken), std::string::npos);
    }

    int endpointPort_ = 0;
    std::unique_ptr<ChildProcess> endpoint_;
};

// Full cycle with the right token: the first press starts the push, and the log must show the
// answer and the connected message. The endpoint must report the connection.
TEST_F(WhipPushTest, PushWithTokenThroughARedirectAndStopLeavesNoSession) {
    StartEndpoint(kToken);
    ::testing::internal::CaptureStdout();
    Press(&CVelantiDeviceWinDlg::OnWhipPushButton);
    EXPECT_TRUE(LogHas("Answer=============")) << LogText().toStdString();
    EXPECT_TRUE(LogHas("连接成功")) << LogText().toStdString();
    EXPECT_TRUE(endpoint_->WaitForOutput("whip-endpoint: connected", 10s)) << endpoint_->Output();

    // The same button toggles, so this second press stops the push and must send exactly one
    // DELETE. The endpoint's "sessions=0 deletes=1" line confirms that no session is left open.
    Press(&CVelantiDeviceWinDlg::OnWhipPushButton); // stop
    EXPECT_TRUE(LogHas("WHIP会话已结束.")) << LogText().toStdString();
    EXPECT_TRUE(endpoint_->WaitForOutput("sessions=0 deletes=1", 10s)) << endpoint_->Output();
    const std::string diagnostics = ::testing::internal::GetCapturedStdout();
    // Exactly one redirect: the offer was redirected once, and the DELETE was not.
    EXPECT_EQ(CountOccurrences(endpoint_->Output(), "whip-endpoint: redirected"), 1);
    EXPECT_EQ(CountOccurrences(endpoint_->Output(), "refused"), 0) << endpoint_->Output();
    ExpectNoToken(diagnostics);
}

TEST_F(WhipPushTest, ClosingTheWindowWhilePushingDeletesTheSession) {
    StartEndpoint(kToken);
    // Shown so that isVisible can later turn false; a window never shown would pass the wait below
    // at once.
    window_->show();
    Press(&CVelantiDeviceWinDlg::OnWhipPushButton);
    ASSERT_TRUE(WaitUntil(
        [&] { return endpoint_->Output().find("whip-endpoint: connected") != std::string::npos; },
        20000))
        << endpoint_->Output();
    // The close does not wait inside: the window goes once the DELETE's reply came.
    window_->close();
    // The window hides only after the DELETE's reply, so by then the log already holds the
    // session-ended line.
    EXPECT_TRUE(WaitUntil([&] { return !window_->isVisible(); }, 10000));
    EXPECT_TRUE(LogText().contains(QString::fromUtf8("WHIP会话已结束.")))
        << LogText().toStdString();
    // Destroying the window before the final wait shows the session was deleted by closing it, not
    // by anything that happens later.
    window_.reset();
    EXPECT_TRUE(endpoint_->WaitForOutput("sessions=0 deletes=1", 10s)) << endpoint_->Output();
}

TEST_F(WhipPushTest, ARefusedOfferIsLoggedWithItsStatusAndNeverApplied) {
    // The endpoint expects a different token, so it refuses the POST with 401.
    StartEndpoint("the-endpoint-wants-another-token");
    ::testing::internal::CaptureStdout();
    Press(&CVelantiDeviceWinDlg::OnWhipPushButton);
    EXPECT_TRUE(LogHas("WHIP推流被拒绝 (HTTP 401)")) << LogText().toStdString();
    EXPECT_TRUE(endpoint_->WaitForOutput("refused POST 401", 5s)) << endpoint_->Output();
    // The condition never holds, so this just turns the event loop for one second. Any late effect
    // of the refused reply would land in the log now.
    WaitUntil([] { return false; }, 1000); // anything the reply could still cause comes now
    EXPECT_FALSE(LogText().contains("Answer=============")) << LogText().toStdString();
    EXPECT_FALSE(LogText().contains(QString::fromUtf8("连接成功")));
    // The endpoint never reported an open session.
    EXPECT_EQ(endpoint_->Output().find("sessions open"), std::string::npos);
    // The push button still toggles after the refusal. No DELETE may follow, because no session
    // was ever created.
    Press(&CVelantiDeviceWinDlg::OnWhipPushButton); // stop: there is no session to delete
    ExpectNoToken(::testing::internal::GetCapturedStdout());
    EXPECT_EQ(CountOccurrences(endpoint_->Output(), "DELETE"), 0);
}

} // namespace
} // namespace velanti::app::testing

// RunWindowTests owns the process setup and runs the GoogleTest cases.
int main(int argc, char** argv) {
    return velanti::app::testing::RunWindowTests(argc, argv);
}
