// Call set-up through the reference platform: from creating the caller instance until both
// sides report PEER_CONNECTED. Two SDK instances in this process, the platform as a child
// process, ICE on 127.0.0.1.
//   call_setup_bench [rounds=20]
#include <velanti_open.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
const char* kDeviceId = "11223344-5566-7788-99AA-BBCCDDEEFF00";

struct Side {
    std::mutex mutex;
    std::condition_variable changed;
    int connected = 0;
    bool linkUp = false;
};

int OnEvent(void* user, const char*, int type, uint32_t, int, const void*, int, int, uint64_t) {
    auto* side = static_cast<Side*>(user);
    std::lock_guard lock(side->mutex);
    if (type == DEVICE_EVENT_PEER_CONNECTED)
        ++side->connected;
    if (type == DEVICE_EVENT_LINK_UP)
        side->linkUp = true;
    side->changed.notify_all();
    return type == DEVICE_EVENT_CALL_REQUEST ? 1 : 0;
}

template <typename Predicate> bool WaitFor(Side& side, Predicate done, std::chrono::seconds limit) {
    std::unique_lock lock(side.mutex);
    return side.changed.wait_for(lock, limit, done);
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
    setenv("VELANTI_RTC_LOCAL_ADDRESSES", "127.0.0.1", 1);
    const int port = 19000 + static_cast<int>(getpid() % 5000);
    const pid_t platform = fork();
    if (platform == 0) {
        const std::string portText = std::to_string(port);
        execl(VELANTI_PLATFORM_PROGRAM, VELANTI_PLATFORM_PROGRAM, "--port", portText.c_str(),
              "--log-level", "error", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (Velanti_Device_Init() != 0)
        return 1;

    Side device;
    VelantiDevice deviceHandle = nullptr;
    Velanti_Device_Create(&deviceHandle, "127.0.0.1", port, 0, kDeviceId, OnEvent, &device);
    Velanti_Device_SetChannelInfo(deviceHandle, VELANTI_CODEC_H264, VELANTI_CODEC_PCMU);
    WaitFor(
        device, [&] { return device.linkUp; }, std::chrono::seconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // login answered

    std::vector<double> setupMs;
    for (int round = 0; round < rounds; ++round) {
        Side caller;
        const int before = [&] {
            std::lock_guard lock(device.mutex);
            return device.connected;
        }();
        const auto start = Clock::now();
        VelantiDevice callerHandle = nullptr;
        Velanti_Device_Create(&callerHandle, "127.0.0.1", port, 0, nullptr, OnEvent, &caller);
        Velanti_Caller_Connect(callerHandle, kDeviceId);
        const bool ok =
            WaitFor(
                caller, [&] { return caller.connected > 0; }, std::chrono::seconds(20)) &&
            WaitFor(
                device, [&] { return device.connected > before; }, std::chrono::seconds(20));
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (ok)
            setupMs.push_back(ms);
        std::printf("round %2d: %s %.1f ms\n", round + 1, ok ? "connected" : "FAILED", ms);
        Velanti_Device_Release(&callerHandle);
    }
    Velanti_Device_Release(&deviceHandle);
    Velanti_Device_Deinit();
    kill(platform, SIGTERM);
    waitpid(platform, nullptr, 0);

    if (setupMs.empty())
        return 1;
    std::vector<double> sorted = setupMs;
    std::sort(sorted.begin(), sorted.end());
    std::printf("call set-up, caller created -> both connected: first %.1f ms, median %.1f ms, "
                "min %.1f ms, max %.1f ms (%zu of %d rounds)\n",
                setupMs.front(), sorted[sorted.size() / 2], sorted.front(), sorted.back(),
                setupMs.size(), rounds);
    return 0;
}
