// A LAN service with a key and its clients over the real core RTC library on 127.0.0.1: a client
// with another key is refused before it can ask for a call, the client with the key calls with
// real media, and strangers that connect without upgrading or with upgrades the service refuses
// never interrupt that call.
#include "child_process.h"
#include "event_recorder.h"
#include "sdk_core_fixture.h"

#include <velanti_open.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <jwt.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace velanti::testing;
using namespace std::chrono_literals;

namespace {

constexpr const char* kLanClientId = "00000000-0000-0000-0000-000000000000";
constexpr const char* kLanKey = "keyed LAN pair: 32 random bytes!";

VelantiDeviceOptions LanOptions(int kind, int port, const char* key) {
    VelantiDeviceOptions options{};
    options.size = sizeof options;
    options.kind = kind;
    options.host = "127.0.0.1";
    options.port = port;
    options.deviceId = kind == VELANTI_INSTANCE_LAN_CLIENT ? kLanClientId : nullptr;
    options.lanKey = key;
    return options;
}

// A proof of `key` as a LAN client makes one (HS256, iat and exp), made here with libjwt itself.
std::string Proof(const char* key) {
    jwt_t* token = nullptr;
    if (jwt_new(&token) != 0)
        return {};
    const long now = static_cast<long>(std::time(nullptr));
    jwt_set_alg(token, JWT_ALG_HS256, reinterpret_cast<const unsigned char*>(key),
                static_cast<int>(std::strlen(key)));
    jwt_add_grant_int(token, "iat", now);
    jwt_add_grant_int(token, "exp", now + 60);
    char* encoded = jwt_encode_str(token);
    std::string text = encoded != nullptr ? encoded : "";
    std::free(encoded);
    jwt_free(token);
    return text;
}

int ConnectTo(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const timeval patience{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends an upgrade request with `extraLines` and returns the status line of the answer.
std::string StatusOfUpgrade(int port, const std::string& extraLines) {
    const int fd = ConnectTo(port);
    if (fd < 0)
        return "no connection";
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\n"
                                "Upgrade: websocket\r\nSec-WebSocket-Key: "
                                "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
                                extraLines + "\r\n";
    std::string answer;
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
        char buffer[512];
        while (answer.find("\r\n") == std::string::npos) {
            const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            answer.append(buffer, static_cast<size_t>(got));
        }
    }
    close(fd);
    return answer.substr(0, answer.find("\r\n"));
}

// True once the service at `port` accepts connections (its link thread binds after the create
// call returns); a bare connect does not disturb a keyed service.
bool WaitUntilListening(int port) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = ConnectTo(port);
        if (fd >= 0) {
            close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

int CountOf(const EventRecorder& events, std::initializer_list<int> types) {
    int n = 0;
    for (int type : types)
        n += events.Count(type);
    return n;
}

class KeyedLan : public SdkWithCoreLibrary {
protected:
    void TearDown() override {
        for (VelantiDevice* handle : {&client_, &stranger_, &service_}) {
            if (*handle != nullptr)
                Velanti_Device_Release(handle);
        }
        SdkWithCoreLibrary::TearDown();
    }

    VelantiDevice service_ = nullptr;
    VelantiDevice client_ = nullptr;
    VelantiDevice stranger_ = nullptr;
    EventRecorder serviceEvents_;
    EventRecorder clientEvents_;
    EventRecorder strangerEvents_;
};

} // namespace

TEST_F(KeyedLan, OnlyTheKeysClientCallsAndStrangersNeverInterruptItsCall) {
    const int port = FreeTcpPort();
    const VelantiDeviceOptions serviceOptions =
        LanOptions(VELANTI_INSTANCE_LAN_SERVICE, port, kLanKey);
    ASSERT_EQ(Velanti_Device_CreateWithOptions(&service_, &serviceOptions, EventRecorder::Callback,
                                               &serviceEvents_),
              0);
    ASSERT_EQ(Velanti_Device_SetChannelInfo(service_, VELANTI_CODEC_H264, VELANTI_CODEC_PCMU), 0);
    ASSERT_TRUE(WaitUntilListening(port));

    // A client with another key learns that its key was refused; the service hears nothing.
    const VelantiDeviceOptions strangerOptions =
        LanOptions(VELANTI_INSTANCE_LAN_CLIENT, port, "another key");
    ASSERT_EQ(Velanti_Device_CreateWithOptions(&stranger_, &strangerOptions,
                                               EventRecorder::Callback, &strangerEvents_),
              0);
    ASSERT_TRUE(strangerEvents_.WaitFor(DEVICE_EVENT_LINK_LOST, 1, 10s));
    EXPECT_EQ(strangerEvents_.Types(),
              (std::vector<int>{DEVICE_EVENT_LINK_CONNECTING, DEVICE_EVENT_ACCESS_DENIED,
                                DEVICE_EVENT_LINK_LOST}));
    EXPECT_EQ(strangerEvents_.Events()[1].info, 401u);
    ASSERT_EQ(Velanti_Device_Release(&stranger_), 0);
    EXPECT_TRUE(serviceEvents_.Types().empty());

    // The client with the key calls.
    const VelantiDeviceOptions clientOptions =
        LanOptions(VELANTI_INSTANCE_LAN_CLIENT, port, kLanKey);
    ASSERT_EQ(Velanti_Device_CreateWithOptions(&client_, &clientOptions, EventRecorder::Callback,
                                               &clientEvents_),
              0);
    ASSERT_TRUE(serviceEvents_.WaitFor(DEVICE_EVENT_PEER_CONNECTED, 1, 15s));
    ASSERT_TRUE(clientEvents_.WaitFor(DEVICE_EVENT_PEER_CONNECTED, 1, 15s));

    // Media both ways for 8 s; meanwhile 100 bare connects and 100 refused upgrades.
    std::thread fromService([&] { SendMedia(service_, 240); });
    std::thread fromClient([&] { SendMedia(client_, 240); });
    ASSERT_TRUE(clientEvents_.WaitFor(DEVICE_EVENT_VIDEO_FRAME, 10, 10s));
    const int serviceFramesBefore = serviceEvents_.Count(DEVICE_EVENT_VIDEO_FRAME);
    const int clientFramesBefore = clientEvents_.Count(DEVICE_EVENT_VIDEO_FRAME);
    for (int i = 0; i < 100; ++i) {
        const int fd = ConnectTo(port);
        EXPECT_GE(fd, 0);
        if (fd >= 0)
            close(fd);
        std::this_thread::sleep_for(5ms);
    }
    const std::string wrongProof = Proof("another key");
    const std::string rightProof = Proof(kLanKey);
    struct Knock {
        std::string lines;
        const char* status;
    };
    const Knock knocks[] = {
        {"", "HTTP/1.1 401 Unauthorized"},
        {"Authorization: Bearer " + wrongProof + "\r\n", "HTTP/1.1 401 Unauthorized"},
        {"Origin: http://page.test\r\nAuthorization: Bearer " + rightProof + "\r\n",
         "HTTP/1.1 403 Forbidden"},
    };
    for (int i = 0; i < 100; ++i) {
        const Knock& knock = knocks[i % 3];
        EXPECT_EQ(StatusOfUpgrade(port, knock.lines), knock.status) << i;
        std::this_thread::sleep_for(5ms);
    }
    const int serviceFramesDuring = serviceEvents_.Count(DEVICE_EVENT_VIDEO_FRAME);
    const int clientFramesDuring = clientEvents_.Count(DEVICE_EVENT_VIDEO_FRAME);
    fromService.join();
    fromClient.join();

    // Frames kept flowing both ways through the knocking and after it.
    EXPECT_GE(serviceFramesDuring - serviceFramesBefore, 20);
    EXPECT_GE(clientFramesDuring - clientFramesBefore, 20);
    EXPECT_GE(serviceEvents_.Count(DEVICE_EVENT_VIDEO_FRAME) - serviceFramesDuring, 20);
    EXPECT_GE(clientEvents_.Count(DEVICE_EVENT_VIDEO_FRAME) - clientFramesDuring, 20);
    // The call was never torn down or set up again, and the client's link never dropped.
    EXPECT_EQ(CountOf(serviceEvents_,
                      {DEVICE_EVENT_VIDEO_STOP, DEVICE_EVENT_AUDIO_STOP, DEVICE_EVENT_PEER_CLOSED,
                       DEVICE_EVENT_PEER_DISCONNECTED, DEVICE_EVENT_PEER_FAILED}),
              0);
    EXPECT_EQ(serviceEvents_.Count(DEVICE_EVENT_CALL_REQUEST), 1);
    EXPECT_EQ(CountOf(clientEvents_, {DEVICE_EVENT_LINK_LOST, DEVICE_EVENT_PEER_CLOSED,
                                      DEVICE_EVENT_PEER_DISCONNECTED, DEVICE_EVENT_PEER_FAILED}),
              0);
    EXPECT_EQ(clientEvents_.Count(DEVICE_EVENT_LINK_UP), 1);
}
