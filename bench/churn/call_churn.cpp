// Call churn and soak: set-up and hang-up of many calls through the reference platform between
// two SDK instances in this process (the real core library, ICE on 127.0.0.1), while G.711 audio
// flows both ways during each call (held 300 ms once up). Every 100 calls it prints the process's
// resident memory, open descriptors and threads and the median and 95th percentile of set-up time
// (caller created -> both sides PEER_CONNECTED). A call that does not come up, or any late
// callback, is a failure.
//
//   call_churn [calls=1000] [minutes=15]
//
// Odd calls are ended by the device first (Velanti_Device_Hangup, then the caller released),
// even calls by the caller first; so both ends see their peer vanish in turn.
#include "event_ledger.h"
#include "platform_process.h"
#include "process_figures.h"

#include <velanti_open.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kDeviceId = "11223344-5566-7788-99AA-BBCCDDEEFF00";
constexpr int kReportEvery = 100;
constexpr auto kSetupLimit = 20s;
constexpr auto kHold = 300ms;

// The figures go to the original standard output; the SDK's own diagnostic lines there are
// dropped (see main).
FILE* gReport = stdout;

__attribute__((format(printf, 1, 2))) void Report(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(gReport, format, args);
    va_end(args);
    std::fflush(gReport);
}

double Percentile(std::vector<double> values, double fraction) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

// 20 ms of µ-law every 20 ms to the device and to the current caller: any byte is a valid code.
class AudioPump {
public:
    AudioPump(VelantiDevice device) : device_(device), thread_([this] { Run(); }) {}
    ~AudioPump() {
        running_ = false;
        thread_.join();
    }
    // The caller handle is swapped and released under the pump's lock, as the desktop program's
    // sendLock does, so no frame is handed to a released handle.
    void SetCaller(VelantiDevice caller) {
        std::lock_guard lock(mutex_);
        caller_ = caller;
    }
    void ReleaseCaller(VelantiDevice* caller) {
        std::lock_guard lock(mutex_);
        caller_ = nullptr;
        Velanti_Device_Release(caller);
    }

private:
    void Run() {
        uint8_t frame[160];
        for (size_t i = 0; i < sizeof frame; ++i)
            frame[i] = static_cast<uint8_t>(0xFF - (i % 16));
        int64_t ms = 0;
        while (running_) {
            Velanti_Device_SendAudioFrame(device_, frame, sizeof frame, ms);
            {
                std::lock_guard lock(mutex_);
                if (caller_ != nullptr)
                    Velanti_Device_SendAudioFrame(caller_, frame, sizeof frame, ms);
            }
            ms += 20;
            std::this_thread::sleep_for(20ms);
        }
    }

    VelantiDevice device_;
    std::mutex mutex_;
    VelantiDevice caller_ = nullptr;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

void PrintFigures(const char* label, const velanti::bench::ProcessFigures& f) {
    Report("%-14s rss %7.1f MB  fds %4d  threads %4d\n", label, f.rssMb, f.descriptors, f.threads);
}

} // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::atoi(argv[1]) : 1000;
    const double minutes = argc > 2 ? std::atof(argv[2]) : 15.0;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(minutes * 60.0));
    setenv("VELANTI_RTC_LOCAL_ADDRESSES", "127.0.0.1", 1);
    if (FILE* report = fdopen(dup(STDOUT_FILENO), "w")) {
        gReport = report;
        if (std::freopen("/dev/null", "w", stdout) == nullptr)
            gReport = stdout;
    }

    PrintFigures("start", velanti::bench::ReadProcessFigures());
    velanti::bench::PlatformProcess platform;
    if (!platform.Start(VELANTI_PLATFORM_PROGRAM)) {
        std::fprintf(stderr, "call_churn: velanti-platform did not start\n");
        return 2;
    }
    if (Velanti_Device_Init() != 0) {
        std::fprintf(stderr, "call_churn: Velanti_Device_Init failed\n");
        return 2;
    }

    velanti::bench::EventLedger device("device");
    VelantiDevice deviceHandle = nullptr;
    Velanti_Device_Create(&deviceHandle, "127.0.0.1", platform.Port(), 0, kDeviceId,
                          velanti::bench::EventLedger::OnEvent, &device);
    Velanti_Device_SetChannelInfo(deviceHandle, 0, VELANTI_CODEC_PCMU);
    if (!device.WaitLinkUp(10s)) {
        std::fprintf(stderr, "call_churn: the device's link did not come up\n");
        return 2;
    }
    std::this_thread::sleep_for(300ms); // the login is answered
    PrintFigures("device ready", velanti::bench::ReadProcessFigures());
    Report("%-11s %8s %5s %7s %10s %10s %8s %5s\n", "calls", "rss MB", "fds", "threads",
           "median ms", "p95 ms", "failed", "late");

    // Callers' ledgers stay alive to the end: an event after release must find one to report to.
    std::vector<std::unique_ptr<velanti::bench::EventLedger>> callers;
    std::vector<double> setupMs;
    int failed = 0;
    int done = 0;
    {
        AudioPump pump(deviceHandle);
        for (int call = 1; call <= calls && Clock::now() < deadline; ++call) {
            callers.push_back(
                std::make_unique<velanti::bench::EventLedger>("caller " + std::to_string(call)));
            velanti::bench::EventLedger& caller = *callers.back();
            const int before = device.Connections();
            const auto start = Clock::now();
            VelantiDevice callerHandle = nullptr;
            Velanti_Device_Create(&callerHandle, "127.0.0.1", platform.Port(), 0, nullptr,
                                  velanti::bench::EventLedger::OnEvent, &caller);
            Velanti_Device_SetChannelInfo(callerHandle, 0, VELANTI_CODEC_PCMU);
            Velanti_Caller_Connect(callerHandle, kDeviceId);
            pump.SetCaller(callerHandle);
            const bool callerUp = !caller.WaitConnected(0, kSetupLimit).empty();
            std::string peer = device.WaitConnected(before, callerUp ? kSetupLimit : 1s);
            if (callerUp && !peer.empty()) {
                setupMs.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            } else {
                ++failed;
                Report("call %d did not come up (caller %s, device %s)\n", call,
                       callerUp ? "connected" : "not connected",
                       peer.empty() ? "not connected" : "connected");
            }
            if (peer.empty())
                peer = device.LastRequested();
            else
                std::this_thread::sleep_for(kHold); // audio flows both ways meanwhile

            auto hangUpDevice = [&] {
                if (!peer.empty()) {
                    Velanti_Device_Hangup(deviceHandle, peer.c_str());
                    device.MarkHungUp(peer);
                }
            };
            if (call % 2 == 1)
                hangUpDevice();
            pump.ReleaseCaller(&callerHandle);
            caller.MarkReleased();
            if (call % 2 == 0)
                hangUpDevice();
            done = call;

            if (call % kReportEvery == 0) {
                const auto last = std::vector<double>(
                    setupMs.end() - std::min<ptrdiff_t>(kReportEvery, setupMs.size()),
                    setupMs.end());
                int late = device.LateCount();
                for (auto& c : callers)
                    late += c->LateCount();
                const velanti::bench::ProcessFigures f = velanti::bench::ReadProcessFigures();
                Report("%4d-%-6d %8.1f %5d %7d %10.1f %10.1f %8d %5d\n", call - kReportEvery + 1,
                       call, f.rssMb, f.descriptors, f.threads, Percentile(last, 0.5),
                       Percentile(last, 0.95), failed, late);
            }
        }
    }
    // Events may still be on their way for the last call; they would be late all the same.
    std::this_thread::sleep_for(2s);
    PrintFigures("calls done", velanti::bench::ReadProcessFigures());
    Velanti_Device_Release(&deviceHandle);
    device.MarkReleased();
    Velanti_Device_Deinit();
    platform.Stop();
    PrintFigures("released", velanti::bench::ReadProcessFigures());

    int late = device.LateCount();
    int repeatedCloses = device.RepeatedCloses();
    int callerFrames = 0;
    std::vector<std::string> lateEvents = device.LateEvents();
    for (auto& c : callers) {
        late += c->LateCount();
        repeatedCloses += c->RepeatedCloses();
        callerFrames += c->AudioFrames();
        for (auto& e : c->LateEvents())
            if (lateEvents.size() < 20)
                lateEvents.push_back(e);
    }
    Report("%d calls in all: %zu connected, %d failed, %d late callbacks; set-up median "
           "%.1f ms, p95 %.1f ms\n",
           done, setupMs.size(), failed, late, Percentile(setupMs, 0.5), Percentile(setupMs, 0.95));
    Report("audio frames received: device %d, callers %d; stop/close events repeated by the "
           "sweep after PEER_CLOSED: %d\n",
           device.AudioFrames(), callerFrames, repeatedCloses);
    for (const auto& e : lateEvents)
        Report("late: %s\n", e.c_str());
    return failed == 0 && late == 0 ? 0 : 1;
}
