// Call set-up through the reference platform over wss against ws, in one run: from creating the
// caller instance until both sides report PEER_CONNECTED. One platform serves both listeners;
// one device is linked over each; rounds alternate between the two so that both see the same
// machine load. Certificates come from the openssl program (a throw-away authority the SDK is
// told to trust through VELANTI_CA_FILE).
//   wss_call_setup_bench [rounds per transport=20]
#include <velanti_open.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Shared by the SDK's event callback and the waiting main thread; both fields are read and written
// only under mutex, and changed is signalled after every event.
struct Side {
    std::mutex mutex;
    std::condition_variable changed;
    int connected = 0;
    bool linkUp = false;
};

// PEER_CONNECTED events are counted rather than flagged, so the long-lived device side can tell
// this round's connection from earlier rounds'. Call requests get 1 and every other event gets 0.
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

// The predicate form checks under the lock before sleeping and after each wake-up, so an event
// that came before the wait still counts. It returns false only if the limit passes while the
// predicate is still false.
template <typename Predicate> bool WaitFor(Side& side, Predicate done, std::chrono::seconds limit) {
    std::unique_lock lock(side.mutex);
    return side.changed.wait_for(lock, limit, done);
}

// A test authority and a certificate for localhost / 127.0.0.1 in `dir`.
bool MakeCertificates(const std::string& dir) {
    const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
    const std::string script =
        "cd '" + dir + "' && printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > ext && " +
        "openssl req -x509 " + key + " -days 1 -subj /CN=bench-ca -keyout ca.key -out ca.pem && " +
        "openssl req " + key + " -subj /CN=localhost -keyout server.key -out server.csr && " +
        "openssl x509 -req -days 1 -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial " +
        "-extfile ext -out server.pem";
    // Success means every command in the && chain exited 0; all output is discarded.
    return std::system((script + " >/dev/null 2>&1").c_str()) == 0;
}

struct Transport {
    const char* name;
    int secure;
    int port;
    const char* deviceId;
    Side device;
    VelantiDevice handle = nullptr;
    // Holds only rounds that connected, so failed rounds stay out of the median, min and max.
    std::vector<double> setupMs;
};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    // A zero or negative count runs no rounds, leaves both lists empty and ends with status 1.
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
    char dirPattern[] = "/tmp/velanti-wss-bench-XXXXXX";
    if (mkdtemp(dirPattern) == nullptr || !MakeCertificates(dirPattern)) {
        std::fprintf(stderr, "could not make certificates with the openssl program\n");
        return 1;
    }
    const std::string dir = dirPattern;
    setenv("VELANTI_RTC_LOCAL_ADDRESSES", "127.0.0.1", 1);
    setenv("VELANTI_CA_FILE", (dir + "/ca.pem").c_str(), 1);

    // The ports are derived from the process id so concurrent runs rarely collide: pid 12345 gives
    // 19000 + 2345 = 21345 for ws and 26345 for wss.
    const int plainPort = 19000 + static_cast<int>(getpid() % 5000);
    const int securePort = plainPort + 5000;
    const pid_t platform = fork();
    if (platform == 0) {
        const std::string plain = std::to_string(plainPort);
        const std::string secure = std::to_string(securePort);
        const std::string cert = dir + "/server.pem";
        const std::string key = dir + "/server.key";
        execl(VELANTI_PLATFORM_PROGRAM, VELANTI_PLATFORM_PROGRAM, "--port", plain.c_str(),
              "--tls-port", secure.c_str(), "--tls-cert", cert.c_str(), "--tls-key", key.c_str(),
              "--log-level", "error", static_cast<char*>(nullptr));
        // Reached only if execl fails; _exit skips the exit handlers and stdio buffers the child
        // copied from the parent.
        _exit(127);
    }
    // A fixed pause to give the platform time to open its listeners before any device connects.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (Velanti_Device_Init() != 0)
        return 1;

    Transport transports[] = {
        {"ws", 0, plainPort, "11223344-5566-7788-99AA-BBCCDDEEFF00", {}, nullptr, {}},
        {"wss", 1, securePort, "11223344-5566-7788-99AA-BBCCDDEEFF01", {}, nullptr, {}},
    };
    for (Transport& t : transports) {
        Velanti_Device_Create(&t.handle, "localhost", t.port, t.secure, t.deviceId, OnEvent,
                              &t.device);
        Velanti_Device_SetChannelInfo(t.handle, VELANTI_CODEC_H264, VELANTI_CODEC_PCMU);
        if (!WaitFor(
                t.device, [&] { return t.device.linkUp; }, std::chrono::seconds(10)))
            std::fprintf(stderr, "%s: the device's link did not come up\n", t.name);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // logins answered

    for (int round = 0; round < rounds; ++round) {
        for (Transport& t : transports) {
            Side caller;
            // A snapshot of the device's connect count, so only a rise during this round counts as
            // this call's connection.
            const int before = [&] {
                std::lock_guard lock(t.device.mutex);
                return t.device.connected;
            }();
            // Timing starts before the caller instance exists, matching the "caller created" span
            // in the summary.
            const auto start = Clock::now();
            VelantiDevice callerHandle = nullptr;
            Velanti_Device_Create(&callerHandle, "localhost", t.port, t.secure, nullptr, OnEvent,
                                  &caller);
            Velanti_Caller_Connect(callerHandle, t.deviceId);
            // The caller must connect first, then the device, each within its own 20 s; && skips
            // the device wait if the caller timed out.
            const bool ok =
                WaitFor(
                    caller, [&] { return caller.connected > 0; }, std::chrono::seconds(20)) &&
                WaitFor(
                    t.device, [&] { return t.device.connected > before; },
                    std::chrono::seconds(20));
            const double ms =
                std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            if (ok)
                t.setupMs.push_back(ms);
            std::printf("round %2d %-3s: %s %.1f ms\n", round + 1, t.name,
                        ok ? "connected" : "FAILED", ms);
            // The caller is released every round, so each round measures a fresh instance.
            Velanti_Device_Release(&callerHandle);
        }
    }
    for (Transport& t : transports)
        Velanti_Device_Release(&t.handle);
    Velanti_Device_Deinit();
    // SIGTERM ends the platform and waitpid reaps it before the certificate folder is removed.
    kill(platform, SIGTERM);
    waitpid(platform, nullptr, 0);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);

    // The summary needs at least one success on each transport; otherwise the run ends with status
    // 1.
    if (transports[0].setupMs.empty() || transports[1].setupMs.empty())
        return 1;
    for (const Transport& t : transports) {
        const auto [low, high] = std::minmax_element(t.setupMs.begin(), t.setupMs.end());
        std::printf("%-3s call set-up, caller created -> both connected: median %.1f ms, min %.1f "
                    "ms, max %.1f ms (%zu of %d rounds)\n",
                    t.name, Median(t.setupMs), *low, *high, t.setupMs.size(), rounds);
    }
    // Above 1 means set-up over wss is slower: medians of 60 and 50 ms print 1.20.
    std::printf("wss / ws median ratio: %.2f\n",
                Median(transports[1].setupMs) / Median(transports[0].setupMs));
    return 0;
}
