// The device-event handlers: what each event posts to the window and hands to the media
// pipeline, from SDK threads, without waiting for the window.
#include "core/device_event_bridge.h"

#include "common/window_message.h"

#include <QCoreApplication>

#include "velanti_open.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace velanti::app {
namespace {

// One window message as the Recorder received it. The text is kept in a QByteArray so a case can
// compare it after the event has been delivered and destroyed.
struct Posted {
    int message;
    intptr_t wParam;
    intptr_t lParam;
    QByteArray text;
};

// Stands in for the window. It appends every WindowMessageEvent delivered to it, in delivery
// order, and returns true to consume it. Any other event goes to QObject's own handling.
class Recorder : public QObject {
public:
    std::vector<Posted> posted;
    // When this is set, each message's Generation() is appended as well, so a test can tell which
    // instance a message came from.
    std::vector<uint32_t>* keepGenerations = nullptr;

protected:
    bool event(QEvent* e) override {
        if (auto* m = dynamic_cast<WindowMessageEvent*>(e)) {
            posted.push_back({m->Message(), m->WParam(), m->LParam(), m->Text()});
            if (keepGenerations != nullptr) {
                keepGenerations->push_back(m->Generation());
            }
            return true;
        }
        return QObject::event(e);
    }
};

// Records what the handlers pass to the media pipeline instead of decoding or encoding anything.
// IsRemoteVideoWorkerRunning reports the flag that StartRemoteWorkers sets.
class FakeMedia : public RemoteMediaSink {
public:
    void RemoteVideoFrame(const void*, int size, int flags, uint64_t) override {
        videoBytes += size;
        lastFlags = flags;
    }
    void RemoteAudioFrame(const void*, int size) override { audioBytes += size; }
    void StartRemoteWorkers() override { workersStarted = true; }
    bool IsRemoteVideoWorkerRunning() const override { return workersStarted; }
    void RequestKeyFrame() override { ++keyFrameRequests; }
    void FollowTarget(const char* peer, uint32_t bps) override {
        targets.push_back(std::string(peer) + "=" + std::to_string(bps));
    }
    void ForgetTarget(const char* peer) override { targets.push_back(std::string(peer) + " gone"); }

    std::vector<std::string> targets; // what reached the encoder's rate follower, in order
    // Byte counts add up across calls, so a test can check both that accepted frames arrived and
    // that a refused peer's frames did not.
    int videoBytes = 0;
    int audioBytes = 0;
    int lastFlags = 0;
    bool workersStarted = false;
    int keyFrameRequests = 0;
};

// Each test gets a fresh ShellShared wired to the recorder and the fake media. platform_ is the
// context the platform handler receives, so its events reach that same shared state.
class DeviceEventBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        shared_.window = &window_;
        shared_.media = &media_;
    }
    // Delivers what the handlers posted.
    std::vector<Posted> Drain() {
        // Posted events wait in the test thread's queue. sendPostedEvents delivers the ones aimed
        // at the recorder right away without running an event loop, and the exchange empties the
        // list for the next Drain.
        QCoreApplication::sendPostedEvents(&window_);
        return std::exchange(window_.posted, {});
    }
    int Raise(EventContext& context, int event, const char* peer = "PEER", uint32_t info = 0,
              const void* data = nullptr, int size = 0, int frameFlags = 0) {
        // Fields these tests do not vary are passed as zero. The return value is the handler's
        // answer, which the call tests read as 1 to accept and 0 to refuse.
        return PlatformEventHandler(&context, peer, event, info, 0, data, size, frameFlags, 0);
    }

    Recorder window_;
    FakeMedia media_;
    ShellShared shared_;
    EventContext platform_{&shared_, SdkHandle::Platform};
};

TEST_F(DeviceEventBridgeTest, LinkEventsLogAndSetStatus) {
    struct Case {
        int event;
        const char* log;
        const char* status;
    };
    const Case cases[] = {
        {DEVICE_EVENT_LINK_RESOLVE_FAILED, "DNS解析失败...\n", "DNS解析失败"},
        {DEVICE_EVENT_LINK_CONNECTING, "正在连接平台...\n", "正在连接平台..."},
        {DEVICE_EVENT_LINK_UP, "连接平台成功.\n", "接入平台成功."},
        {DEVICE_EVENT_LINK_CONNECT_FAILED, "连接平台失败...\n", "连接平台失败..."},
        {DEVICE_EVENT_LINK_LOST, "平台链接已断开...\n", "平台链接已断开..."},
    };
    for (const Case& c : cases) {
        Raise(platform_, c.event, nullptr);
        const auto posted = Drain();
        // Asserting at least two messages stops this case before the indexing below could read
        // past the vector.
        ASSERT_GE(posted.size(), 2u) << c.event;
        EXPECT_EQ(posted[0].message, WM_APPEND_LOG);
        EXPECT_EQ(posted[0].text, QByteArray(c.log));
        EXPECT_EQ(posted[1].message, WM_SHOW_STATUS);
        EXPECT_EQ(posted[1].text, QByteArray(c.status));
        // Only a link that came up asks for the device list.
        EXPECT_EQ(posted.size() == 3 && posted[2].message == WM_REFRESH_DEVICE_LIST,
                  c.event == DEVICE_EVENT_LINK_UP);
    }
}

TEST_F(DeviceEventBridgeTest, RefusalsSayWhatWasRefusedAndWhereToChangeIt) {
    EventContext lanClient{&shared_, SdkHandle::LanClient};
    struct Case {
        const char* what;
        bool lan;
        const char* peer;
        uint32_t info;
        const char* log;
        const char* status; // nullptr: no status line
    };
    // The same 401 reads differently depending on the context that received it. Through the
    // platform it names the access token, and through the LAN client it names the LAN key. A 403
    // with a peer names that peer and posts no status line.
    const Case cases[] = {
        {"token refused at the upgrade", false, nullptr, 401,
         "平台拒绝了访问令牌(401), 令牌缺失、已过期或签名无效, "
         "请在Velanti-P2P.xml的AccessToken中换上新的令牌.\n",
         "平台拒绝了访问令牌"},
        {"LAN key proof refused", true, nullptr, 401,
         "对端拒绝了局域网访问密钥(401), 请检查Velanti-P2P.xml中的LanKey.\n",
         "局域网访问密钥被拒绝"},
        {"login refused", false, nullptr, 403,
         "平台拒绝了登录(403): 访问令牌不允许以本设备ID登录.\n", "平台拒绝了登录"},
        {"call refused", false, "B", 403, "平台拒绝了呼叫(403): 访问令牌不允许呼叫设备[B].\n",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.lan) {
            // LanEventHandler is called directly because Raise always goes through the platform
            // context.
            LanEventHandler(&lanClient, c.peer, DEVICE_EVENT_ACCESS_DENIED, c.info, 0, nullptr, 0,
                            0, 0);
        } else {
            Raise(platform_, DEVICE_EVENT_ACCESS_DENIED, c.peer, c.info);
        }
        const auto posted = Drain();
        ASSERT_EQ(posted.size(), c.status != nullptr ? 2u : 1u);
        EXPECT_EQ(posted[0].message, WM_APPEND_LOG);
        EXPECT_EQ(posted[0].text, QByteArray(c.log));
        if (c.status != nullptr) {
            EXPECT_EQ(posted[1].message, WM_SHOW_STATUS);
            EXPECT_EQ(posted[1].text, QByteArray(c.status));
        }
    }
}

// The call goes to whoever asks first. A's request returns 1 and holds the call, so B's request
// returns 0, and every later event from B is dropped before it reaches the window or the media
// sink.
TEST_F(DeviceEventBridgeTest, ASecondCallIsRefusedAndNeverMixesWithTheFirst) {
    const uint8_t frame[10] = {};
    EXPECT_EQ(Raise(platform_, DEVICE_EVENT_CALL_REQUEST, "A"), 1);
    EXPECT_EQ(Drain().at(0).text, QByteArray("对端[A]呼叫, 已成功响应.\n"));
    Raise(platform_, DEVICE_EVENT_PEER_CONNECTED, "A", 1);
    Drain();

    // B calls while A's call is on: refused (the SDK's refusal result), whatever its media does.
    EXPECT_EQ(Raise(platform_, DEVICE_EVENT_CALL_REQUEST, "B"), 0);
    EXPECT_EQ(Drain().at(0).text,
              QByteArray("对端[B]呼叫, 当前已呼叫其他设备, 此处不允许被呼叫.\n"));
    // Nothing of B reaches A's call: no frames, no peer state, no hang-up of A.
    Raise(platform_, DEVICE_EVENT_PEER_CONNECTED, "B", 1);
    Raise(platform_, DEVICE_EVENT_VIDEO_FRAME, "B", 0, frame, sizeof frame, 1);
    Raise(platform_, DEVICE_EVENT_AUDIO_FRAME, "B", 0, frame, sizeof frame);
    Raise(platform_, DEVICE_EVENT_PEER_CLOSED, "B");
    EXPECT_TRUE(Drain().empty());
    EXPECT_EQ(media_.videoBytes + media_.audioBytes, 0);
    EXPECT_EQ(shared_.peers.HangupPeer(), "A");

    // The peer name matches A even in lower case, so this frame is counted as A's and adds its 10
    // bytes.
    Raise(platform_, DEVICE_EVENT_VIDEO_FRAME, "a", 0, frame, sizeof frame, 1); // any case
    EXPECT_EQ(media_.videoBytes, 10);

    // A hangs up: its call ends (the peer named for the window), and the next caller is taken.
    Raise(platform_, DEVICE_EVENT_PEER_CLOSED, "A");
    bool ended = false;
    // A close posts several messages, so the loop searches all of them for a WM_PEER_CLOSED that
    // carries A's name.
    for (const Posted& p : Drain()) {
        ended |= p.message == WM_PEER_CLOSED && p.text == "A";
    }
    EXPECT_TRUE(ended);
    // Once A's call has ended the call is free again, so C's request is accepted with 1.
    EXPECT_EQ(Raise(platform_, DEVICE_EVENT_CALL_REQUEST, "C"), 1);
    Drain();
    // A's late second PEER_CLOSED (its entry's removal) does not end C's call.
    Raise(platform_, DEVICE_EVENT_PEER_CLOSED, "A");
    EXPECT_TRUE(Drain().empty());
    EXPECT_EQ(shared_.peers.CallPeer(), "C");
}

TEST_F(DeviceEventBridgeTest, AnOutgoingCallHoldsTheCallFromThePress) {
    // ClaimCall holds the call before any event arrives, so an incoming request is refused until
    // ClearCall releases it.
    shared_.peers.ClaimCall("DEVICE"); // as the window does when a row is pressed
    EXPECT_EQ(Raise(platform_, DEVICE_EVENT_CALL_REQUEST, "OTHER"), 0);
    Drain();
    shared_.peers.ClearCall(); // hang-up
    EXPECT_EQ(Raise(platform_, DEVICE_EVENT_CALL_REQUEST, "OTHER"), 1);
}

// The two ONLINE_DEVICE events, raised before and after the increment, carry generations 1 and 2,
// one apart. The event posted directly to the window carries 0.
TEST_F(DeviceEventBridgeTest, MessagesCarryTheInstancesGeneration) {
    Raise(platform_, DEVICE_EVENT_ONLINE_DEVICE, "D");
    shared_.generation.fetch_add(1); // as Stop does once every instance is released
    Raise(platform_, DEVICE_EVENT_ONLINE_DEVICE, "D");
    QCoreApplication::postEvent(&window_, new WindowMessageEvent(WM_APPEND_LOG));
    std::vector<uint32_t> generations;
    // keepGenerations is set only now, but Drain delivers all three queued events after this
    // point, so every one of them is recorded.
    window_.keepGenerations = &generations;
    Drain();
    EXPECT_EQ(generations, (std::vector<uint32_t>{1, 2, 0})); // 0: not from an instance
}

TEST_F(DeviceEventBridgeTest, PeerConnectedStartsMediaNamesThePathAndEnablesControls) {
    // workersStarted is reset on each pass to show that each connect starts the workers. Info 1
    // and info 2 each give the matching lParam and log line, and each connect requests one key
    // frame, so the count is 2 after both passes.
    for (uint32_t info : {1u, 2u}) {
        media_.workersStarted = false;
        Raise(platform_, DEVICE_EVENT_PEER_CONNECTED, "P", info);
        EXPECT_TRUE(media_.workersStarted);
        const auto posted = Drain();
        ASSERT_EQ(posted.size(), 3u);
        EXPECT_EQ(posted[0].message, WM_PEER_LINK_TYPE);
        EXPECT_EQ(posted[0].lParam, info == 1 ? 1 : 2);
        EXPECT_EQ(posted[1].text, QByteArray(info == 1 ? "对端[P]连接成功 (P2P直连)...\n"
                                                       : "对端[P]连接成功 (Relay中转)...\n"));
        EXPECT_EQ(posted[2].message, WM_PEER_STATE);
        EXPECT_EQ(posted[2].wParam, 1);
    }
    EXPECT_EQ(shared_.peers.HangupPeer(), "P");
    EXPECT_EQ(shared_.peers.CalledPeer(), "P");
    EXPECT_EQ(media_.keyFrameRequests, 2);
}

TEST_F(DeviceEventBridgeTest, KeyFrameRequestReachesTheEncoderWithoutWindowWork) {
    // The request goes straight to the media sink on the calling thread, and nothing is posted to
    // the window.
    Raise(platform_, DEVICE_EVENT_KEY_FRAME_REQUEST, "P", 1);
    EXPECT_EQ(media_.keyFrameRequests, 1);
    EXPECT_TRUE(Drain().empty());
}

// Any peer's target counts, the call's or another's: the camera's one encoder serves them all, and
// a peer that ends (whether or not it held the call) stops holding the rate down.
TEST_F(DeviceEventBridgeTest, TargetsReachTheCameraRateWithoutWindowWork) {
    // Both peers' targets reach FollowTarget. Each peer's end event, whether a close or a failure,
    // then produces ForgetTarget for that peer, all in event order.
    Raise(platform_, DEVICE_EVENT_TARGET_BITRATE, "A", 400000);
    Raise(platform_, DEVICE_EVENT_TARGET_BITRATE, "B", 900000);
    EXPECT_TRUE(Drain().empty());
    Raise(platform_, DEVICE_EVENT_PEER_CLOSED, "A");
    Raise(platform_, DEVICE_EVENT_PEER_FAILED, "B");
    Drain();
    EXPECT_EQ(media_.targets,
              (std::vector<std::string>{"A=400000", "B=900000", "A gone", "B gone"}));
}

TEST_F(DeviceEventBridgeTest, PeerEndEventsDisableControlsAndResetRows) {
    for (int event :
         {DEVICE_EVENT_PEER_FAILED, DEVICE_EVENT_PEER_DISCONNECTED, DEVICE_EVENT_PEER_CLOSED}) {
        // Each end event must post a WM_PEER_STATE with wParam 0 and lParam 1, plus a
        // WM_PEER_LINK_TYPE with lParam 0. The search below allows other messages in between.
        Raise(platform_, event);
        const auto posted = Drain();
        bool disabled = false;
        bool linkNone = false;
        for (const Posted& p : posted) {
            disabled |= p.message == WM_PEER_STATE && p.wParam == 0 && p.lParam == 1;
            linkNone |= p.message == WM_PEER_LINK_TYPE && p.lParam == 0;
        }
        EXPECT_TRUE(disabled && linkNone) << event;
    }
}

TEST_F(DeviceEventBridgeTest, FramesGoToTheMediaPipeline) {
    const uint8_t frame[100] = {};
    Raise(platform_, DEVICE_EVENT_VIDEO_FRAME, "P", 0, frame, sizeof(frame), 1);
    Raise(platform_, DEVICE_EVENT_AUDIO_FRAME, "P", 0, frame, 40);
    // A video event with null data and size 0 adds nothing to videoBytes, so the total stays at
    // 100 and lastFlags still shows the earlier frame's 1.
    Raise(platform_, DEVICE_EVENT_VIDEO_FRAME, "P", 0, nullptr, 0, 1); // nothing to queue
    EXPECT_EQ(media_.videoBytes, 100);
    EXPECT_EQ(media_.lastFlags, 1);
    EXPECT_EQ(media_.audioBytes, 40);
    // Frame events never post anything to the window.
    EXPECT_TRUE(Drain().empty());
}

TEST_F(DeviceEventBridgeTest, ReceivedTextIsOwnedByItsMessage) {
    // Two messages back to back: the first is not overwritten by the second before it is shown.
    std::string first = "hello";
    // The caller's buffer is overwritten right after the event. The first message still shows
    // hello, so the handler must keep its own copy of the bytes.
    Raise(platform_, DEVICE_EVENT_CUSTOM_DATA, "P", 0, first.data(),
          static_cast<int>(first.size()));
    first.assign("XXXXX");
    const std::string longText(5000, 'x'); // long messages are shown whole
    Raise(platform_, DEVICE_EVENT_CUSTOM_DATA, "P", 0, longText.data(),
          static_cast<int>(longText.size()));
    const auto posted = Drain();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].text, QByteArray("[接收]: hello\n"));
    // The expected length is the prefix bytes, plus 5000 characters, plus one newline, so nothing
    // of the long text is cut.
    EXPECT_EQ(posted[1].text.size(), static_cast<int>(QByteArray("[接收]: ").size() + 5000 + 1));
}

TEST_F(DeviceEventBridgeTest, APeersTextIsShownAsTextOnItsOwnLine) {
    struct Case {
        const char* what;
        std::string sent;
        const char* shown;
    };
    const Case cases[] = {
        {"plain and Chinese", "hi 你好", "hi 你好"},
        {"line ends forge no log line", "a\n[接收]: forged\r\n", "a\\n[接收]: forged\\r\\n"},
        {"NUL cuts nothing", std::string("before\0after", 12), "before\\x00after"},
        {"terminal escape", "\x1b[2J\x7f\t", "\\x1b[2J\\x7f\\t"},
        {"backslash stays readable", "C:\\x", "C:\\\\x"},
        {"C1 control", "\xc2\x9b", "\\u009b"},
        {"broken UTF-8", "\xff\xe4\xbd", "\\xff\\xe4\\xbd"},
    };
    for (const Case& c : cases) {
        Raise(platform_, DEVICE_EVENT_CUSTOM_DATA, "P", 0, c.sent.data(),
              static_cast<int>(c.sent.size()));
        const auto posted = Drain();
        ASSERT_EQ(posted.size(), 1u) << c.what;
        EXPECT_EQ(posted[0].text, QByteArray("[接收]: ") + c.shown + "\n") << c.what;
    }
}

TEST_F(DeviceEventBridgeTest, MediaThreadsNeverWriteToAStdoutNobodyReads) {
    // Standard output becomes a pipe nobody reads. Old per-frame diagnostics filled its 64 KiB
    // within a few thousand frames and then blocked the SDK's media threads for good.
    ASSERT_EQ(unsetenv("VELANTI_LOG"), 0);
    // Flushing before the redirect keeps bytes buffered earlier in this process from landing in
    // the pipe and failing the check.
    std::fflush(stdout);
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const int savedStdout = dup(STDOUT_FILENO);
    // File descriptor 1 now refers to the pipe's write end. savedStdout keeps the original so it
    // can be restored afterwards.
    ASSERT_EQ(dup2(pipeEnds[1], STDOUT_FILENO), STDOUT_FILENO);
    const uint8_t frame[16] = {};
    // The loop sends 20000 frames of each kind plus start events every 1000 iterations. If each
    // wrote even a few bytes, the pipe would fill and this loop would block.
    for (int i = 0; i < 20000; ++i) {
        Raise(platform_, DEVICE_EVENT_VIDEO_FRAME, "P", 0, frame, sizeof frame, 0);
        Raise(platform_, DEVICE_EVENT_AUDIO_FRAME, "P", 0, frame, sizeof frame);
        if (i % 1000 == 0) {
            Raise(platform_, DEVICE_EVENT_VIDEO_START, "P");
            Raise(platform_, DEVICE_EVENT_AUDIO_START, "P");
        }
    }
    std::fflush(stdout);
    dup2(savedStdout, STDOUT_FILENO);
    close(savedStdout);
    // With fd 1 restored and this last write end closed, read returns 0 at end of file when
    // nothing was written, instead of blocking.
    close(pipeEnds[1]);
    char buffer[256];
    const ssize_t written = read(pipeEnds[0], buffer, sizeof buffer);
    close(pipeEnds[0]);
    EXPECT_EQ(written, 0) << "diagnostics were written without VELANTI_LOG";
    EXPECT_EQ(media_.videoBytes, 20000 * 16);
    Drain();
}

TEST_F(DeviceEventBridgeTest, OnlineDeviceAndSdpTextsAreCopied) {
    Raise(platform_, DEVICE_EVENT_ONLINE_DEVICE, "11223344-5566-7788-99AA-BBCCDDEEFF00");
    const char offer[] = "v=0\r\n";
    // The 5 bytes passed are the offer text without its terminating NUL. The offer arrives with
    // wParam 1 and the answer with wParam 0.
    Raise(platform_, DEVICE_EVENT_SDP_OFFER, "P", 0, offer, 5);
    Raise(platform_, DEVICE_EVENT_SDP_ANSWER, "P", 0, offer, 5);
    const auto posted = Drain();
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_EQ(posted[0].message, WM_ADD_DEVICE_ROW);
    EXPECT_EQ(posted[0].text, QByteArray("11223344-5566-7788-99AA-BBCCDDEEFF00"));
    EXPECT_EQ(posted[1].message, WM_WHIP_SDP);
    EXPECT_EQ(posted[1].wParam, 1);
    EXPECT_EQ(posted[1].text, QByteArray("v=0\r\n"));
    EXPECT_EQ(posted[2].wParam, 0);
}

TEST_F(DeviceEventBridgeTest, UnknownEventsAndMissingContextAreIgnored) {
    // An event the handler does not act on, an unknown code and a null context each return 0 and
    // post nothing.
    EXPECT_EQ(Raise(platform_, DEVICE_EVENT_OFFER_RECEIVED), 0);
    EXPECT_EQ(Raise(platform_, 9999), 0);
    EXPECT_EQ(PlatformEventHandler(nullptr, "P", DEVICE_EVENT_CALL_REQUEST, 0, 0, nullptr, 0, 0, 0),
              0);
    EXPECT_TRUE(Drain().empty());
}

TEST_F(DeviceEventBridgeTest, HandlersOnManyThreadsNeverWaitForTheWindow) {
    // Nobody drains while the threads post: they must all finish on their own.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this] {
            for (int i = 0; i < 200; ++i) {
                Raise(platform_, DEVICE_EVENT_VIDEO_START, "P");
                Raise(platform_, DEVICE_EVENT_PEER_CONNECTED, "P", 1);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    // The expected count assumes four messages per iteration: the three that PEER_CONNECTED posts,
    // as shown earlier, and one from VIDEO_START. That gives 4 threads times 200 iterations times
    // 4.
    EXPECT_EQ(Drain().size(), 4u * 200u * 4u);
}

} // namespace
} // namespace velanti::app

int main(int argc, char** argv) {
    // The application object has to exist before the tests post events, because postEvent and
    // sendPostedEvents use its event queues.
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
