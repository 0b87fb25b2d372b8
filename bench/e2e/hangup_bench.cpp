// Hang-up through the reference platform: a caller calls the device, both exchange audio, then
// the caller hangs up (Velanti_Device_Hangup; every second round Velanti_Device_Release, which
// first waits for its link thread, up to a second). Measured on the device: hang-up -> the peer
// reported gone (PEER_CLOSED / PEER_DISCONNECTED / PEER_FAILED) and hang-up -> its entry removed by
// the sweep (the sweep's own PEER_CLOSED). Two SDK instances in this process, the platform as a
// child process, ICE on 127.0.0.1.
//   hangup_bench [rounds=5]
#include <velanti_open.h>

#include <algorithm>
#include <atomic>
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
// Identity the device registers with and the caller dials in every round.
const char* kDeviceId = "11223344-5566-7788-99AA-BBCCDDEEFF00";

// Event record of one SDK instance, shared between the SDK callback thread and main; all fields
// are accessed under mutex, and changed wakes WaitFor.
struct Side {
    std::mutex mutex;
    std::condition_variable changed;
    // Count of PEER_CONNECTED events; main compares it with a snapshot taken before each round to
    // detect that round's new peer.
    int connected = 0;
    bool linkUp = false;
    std::string peer;                    // the text of the last connected peer
    std::vector<Clock::time_point> ends; // PEER_CLOSED / PEER_DISCONNECTED / PEER_FAILED
};

// Serves both device and caller. It answers 1 to CALL_REQUEST and 0 to everything else, and
// notifies after every event, whatever its type.
int OnEvent(void* user, const char* peer, int type, uint32_t, int, const void*, int, int,
            uint64_t) {
    auto* side = static_cast<Side*>(user);
    std::lock_guard lock(side->mutex);
    if (type == DEVICE_EVENT_PEER_CONNECTED) {
        ++side->connected;
        // A null peer text is stored as empty, so a later Hangup would be given an empty string.
        side->peer = peer ? peer : "";
    }
    if (type == DEVICE_EVENT_LINK_UP)
        side->linkUp = true;
    if (type == DEVICE_EVENT_PEER_CLOSED || type == DEVICE_EVENT_PEER_DISCONNECTED ||
        type == DEVICE_EVENT_PEER_FAILED)
        side->ends.push_back(Clock::now());
    side->changed.notify_all();
    return type == DEVICE_EVENT_CALL_REQUEST ? 1 : 0;
}

// False when the predicate is still unmet after limit; several callers below ignore the result.
template <typename Predicate> bool WaitFor(Side& side, Predicate done, std::chrono::seconds limit) {
    std::unique_lock lock(side.mutex);
    return side.changed.wait_for(lock, limit, done);
}

// G.711 µ-law every 20 ms, so both sides have media flowing before the hang-up.
void SendAudio(VelantiDevice device, const std::atomic<bool>& stop) {
    // 160 bytes is 20 ms at the 8 kHz µ-law rate, with 0xFF used as silence. The timestamp
    // advances 20 per frame, and stop is checked before each frame, so the thread ends within
    // about one period.
    const std::vector<unsigned char> silence(160, 0xFF);
    for (uint64_t ms = 0; !stop; ms += 20) {
        Velanti_Device_SendAudioFrame(device, silence.data(), int(silence.size()), ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Works on a copy; for even counts it picks the upper middle, e.g. {3,5,7,9} gives 7; -1 when
// empty.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for non-numeric text, in which case no round runs and the program exits with 1.
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    // Overwrite is 1, so loopback is forced even when the variable is already set.
    setenv("VELANTI_RTC_LOCAL_ADDRESSES", "127.0.0.1", 1);
    // Spreads concurrent runs over ports 19000 to 23999; e.g. pid 12345 gives 12345 % 5000 = 2345,
    // port 21345.
    const int port = 19000 + static_cast<int>(getpid() % 5000);
    // The child replaces itself with the platform; _exit(127) ends it if exec fails, without
    // running the parent's exit handlers.
    const pid_t platform = fork();
    if (platform == 0) {
        const std::string portText = std::to_string(port);
        execl(VELANTI_PLATFORM_PROGRAM, VELANTI_PLATFORM_PROGRAM, "--port", portText.c_str(),
              "--log-level", "error", static_cast<char*>(nullptr));
        _exit(127);
    }
    // Fixed pause for the platform to start listening; nothing confirms that it did.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (Velanti_Device_Init() != 0)
        return 1;

    Side device;
    VelantiDevice deviceHandle = nullptr;
    // The device registers under kDeviceId; each round's caller is created with a null id.
    Velanti_Device_Create(&deviceHandle, "127.0.0.1", port, 0, kDeviceId, OnEvent, &device);
    Velanti_Device_SetChannelInfo(deviceHandle, VELANTI_CODEC_H264, VELANTI_CODEC_PCMU);
    WaitFor(
        device, [&] { return device.linkUp; }, std::chrono::seconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // login answered

    std::vector<double> reported[2], removed[2]; // [0] hang-up, [1] release
    for (int round = 0; round < rounds; ++round) {
        Side caller;
        // Snapshots of the device counters, so this round's events are told apart from earlier
        // rounds'.
        size_t endsBefore;
        int connectedBefore;
        {
            std::lock_guard lock(device.mutex);
            endsBefore = device.ends.size();
            connectedBefore = device.connected;
        }
        VelantiDevice callerHandle = nullptr;
        Velanti_Device_Create(&callerHandle, "127.0.0.1", port, 0, nullptr, OnEvent, &caller);
        Velanti_Device_SetChannelInfo(callerHandle, VELANTI_CODEC_H264, VELANTI_CODEC_PCMU);
        Velanti_Caller_Connect(callerHandle, kDeviceId);
        // The caller's connection is awaited first, then the device's new peer, each for up to 20
        // s.
        const bool up =
            WaitFor(
                caller, [&] { return caller.connected > 0; }, std::chrono::seconds(20)) &&
            WaitFor(
                device, [&] { return device.connected > connectedBefore; },
                std::chrono::seconds(20));
        if (!up) {
            std::printf("round %d: not connected\n", round + 1);
            // A round that never connected is counted nowhere and gets no audio or timing.
            Velanti_Device_Release(&callerHandle);
            continue;
        }
        std::atomic<bool> stop{false};
        std::thread deviceAudio([&] { SendAudio(deviceHandle, stop); });
        std::thread callerAudio([&] { SendAudio(callerHandle, stop); });
        // One second of audio both ways before the hang-up.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        stop = true;
        // Only the caller's sender is joined before the hang-up; the device's has also been told
        // to stop and is joined after the wait.
        callerAudio.join();
        // Even round indexes hang up and odd ones release, e.g. index 0 is a hang-up and index 1 a
        // release; how also selects the result vectors.
        const int how = round % 2;
        std::string peer;
        {
            std::lock_guard lock(caller.mutex);
            // Copied under the caller's lock, since its callback thread may still be writing the
            // field.
            peer = caller.peer;
        }
        // Taken just before the call, so each measured delay includes the time spent inside Hangup
        // or Release.
        const auto hungUp = Clock::now();
        if (how == 0)
            Velanti_Device_Hangup(callerHandle, peer.c_str());
        else
            Velanti_Device_Release(&callerHandle);
        // The entry ends with the sweep's PEER_CLOSED (after the connection's own report).
        WaitFor(
            device, [&] { return device.ends.size() >= endsBefore + 2; }, std::chrono::seconds(45));
        deviceAudio.join();
        // In hang-up rounds the caller instance still exists and is released here.
        if (callerHandle != nullptr)
            Velanti_Device_Release(&callerHandle);
        // The lock is held for the rest of the iteration, covering the reads of ends below.
        std::lock_guard lock(device.mutex);
        const size_t seen = device.ends.size() - endsBefore;
        // -1 marks an event not seen in time; e.g. endsBefore 2 and four entries give the report
        // at index 2 and the removal at index 3.
        const double first = seen > 0 ? Ms(device.ends[endsBefore] - hungUp) : -1;
        const double gone = seen > 1 ? Ms(device.ends[endsBefore + 1] - hungUp) : -1;
        std::printf(
            "round %d (%s): peer reported gone after %.0f ms, entry removed after %.0f ms\n",
            round + 1, how == 0 ? "hang-up" : "release", first, gone);
        // Only measured rounds enter the medians, so the printed counts can be below the number of
        // rounds.
        if (first >= 0)
            reported[how].push_back(first);
        if (gone >= 0)
            removed[how].push_back(gone);
    }
    Velanti_Device_Release(&deviceHandle);
    Velanti_Device_Deinit();
    // The platform child is stopped and reaped so no process is left behind.
    kill(platform, SIGTERM);
    waitpid(platform, nullptr, 0);

    for (int how = 0; how < 2; ++how)
        std::printf("caller %s -> device reports the peer gone: median %.0f ms (%zu rounds); "
                    "-> its entry removed: median %.0f ms (%zu rounds)\n",
                    how == 0 ? "hangs up" : "released", Median(reported[how]), reported[how].size(),
                    Median(removed[how]), removed[how].size());
    // Exit status 1 only when no round in either mode saw the peer reported gone.
    return reported[0].empty() && reported[1].empty() ? 1 : 0;
}
