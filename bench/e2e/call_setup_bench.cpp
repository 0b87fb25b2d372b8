// Call set-up of the SDK against the core library's own pair and the bare engine's, rounds
// interleaved in one run:
//  - engine pair: two bare webrtcbin elements with the engine's own settings (engine_pair.h),
//    create-offer -> both connected;
//  - core pair: two connections of the core library, offer and answer handed over directly
//    (create-offer -> both connected, as bench/rtc/rtc_bench measures it), without and with
//    the data channel the SDK's calls carry;
//  - platform: a caller instance calls a device instance through the reference platform (a
//    child process), from creating the caller until both report PEER_CONNECTED;
//  - LAN: a LAN client instance calls a LAN service instance, from creating the client.
// Every kind prints the median time of each of its steps, so a stall shows where it sits.
// ICE on 127.0.0.1. Scenario program, not a test.
//   call_setup_bench [rounds=20] [loss-percent=0]
// With a loss percentage (root only) everything runs in a private network namespace dropping
// that share of the UDP packets each way (the platform's TCP is spared): set-up under loss.
#include "call_party.h"
#include "core_pair.h"
#include "engine_pair.h"
#include "lossy_network.h"
#include "setup_timeline.h"

#include <velanti_open.h>

#include <gst/gst.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace velanti::bench {
namespace {

const char* const kDeviceId = "11223344-5566-7788-99AA-BBCCDDEEFF00";
const char* const kLanClientId = "00000000-0000-0000-0000-000000000000";
// Lets the previous call's teardown finish before the next set-up is timed.
constexpr std::chrono::milliseconds kSettle{200};

const char* const kEnginePair = "engine pair";
const char* const kCorePair = "core pair";
const char* const kCorePairChannel = "core pair + data channel";
const char* const kPlatform = "platform";
const char* const kLan = "LAN";

int FreePort() {
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool found = bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    close(probe);
    return found ? ntohs(address.sin_port) : -1;
}

// The far end that stays for the whole run (the device or the LAN service) and how a caller
// reaches it.
struct Callee {
    const char* kind;
    Party party;
    VelantiDevice handle = nullptr;
    const char* callerRole;
    int port;
};

// One call from a fresh caller (platform) or LAN client to `callee`; false when it did not
// connect.
bool TimeCall(Callee& callee, TimelineTable& table, int round) {
    Party caller(callee.callerRole, false);
    const int before = ConnectedCount(callee.party);
    const Clock::time_point start = Clock::now();
    SetupTimeline timeline(start);
    SetTimeline(callee.party, &timeline);
    SetTimeline(caller, &timeline);
    VelantiDevice handle = nullptr;
    if (callee.kind == kPlatform) {
        Velanti_Device_Create(&handle, "127.0.0.1", callee.port, 0, nullptr, OnPartyEvent, &caller);
        Velanti_Caller_Connect(handle, kDeviceId);
    } else {
        Velanti_Device_Lan_CreateConnect(&handle, "127.0.0.1", callee.port, kLanClientId,
                                         OnPartyEvent, &caller);
    }
    const bool ok = WaitFor(caller, [&] { return caller.connected > 0; }) &&
                    WaitFor(callee.party, [&] { return callee.party.connected > before; });
    const double total = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    SetTimeline(callee.party, nullptr);
    SetTimeline(caller, nullptr);
    Velanti_Device_Release(&handle);
    std::printf("round %2d %-24s %s %.1f ms\n", round, callee.kind, ok ? "connected" : "FAILED",
                total);
    if (!ok)
        return false;
    table.Add(callee.kind, timeline);
    table.AddFigure(callee.kind, std::string(callee.callerRole) + " created -> both connected",
                    total);
    // From here on the SDK does what the core pair does, plus making the connections and
    // carrying the descriptions.
    const std::string calleeSide = std::string(callee.party.role) + " ";
    if (const auto request = timeline.At(calleeSide + "call request"))
        table.AddFigure(callee.kind, "call request -> both connected", total - *request);
    return true;
}

bool TimeCorePair(const char* kind, TimelineTable& table, int round) {
    SetupTimeline timeline(Clock::now());
    const bool ok = ConnectCorePair(timeline, kind == kCorePairChannel);
    const auto made = timeline.At("core connections made");
    const auto offerer = timeline.At("core offerer connected");
    const auto answerer = timeline.At("core answerer connected");
    const bool complete = ok && made && offerer && answerer;
    const double total = complete ? std::max(*offerer, *answerer) - *made : 0;
    std::printf("round %2d %-24s %s %.1f ms\n", round, kind, complete ? "connected" : "FAILED",
                total);
    if (!complete)
        return false;
    table.Add(kind, timeline);
    table.AddFigure(kind, "create-offer -> both connected", total);
    table.AddFigure(kind, "connections made + connected", std::max(*offerer, *answerer));
    return true;
}

bool TimeEnginePair(TimelineTable& table, int round) {
    SetupTimeline timeline(Clock::now());
    const bool ok = ConnectEnginePair(timeline);
    const auto made = timeline.At("engine pipelines made");
    const auto offerer = timeline.At("engine offerer connected");
    const auto answerer = timeline.At("engine answerer connected");
    const bool complete = ok && made && offerer && answerer;
    const double total = complete ? std::max(*offerer, *answerer) - *made : 0;
    std::printf("round %2d %-24s %s %.1f ms\n", round, kEnginePair,
                complete ? "connected" : "FAILED", total);
    if (!complete)
        return false;
    table.Add(kEnginePair, timeline);
    table.AddFigure(kEnginePair, "create-offer -> both connected", total);
    return true;
}

int Run(int rounds) {
    setenv("VELANTI_RTC_LOCAL_ADDRESSES", "127.0.0.1", 1);
    setenv("VELANTI_LAN_BIND_ADDRESS", "127.0.0.1", 1);
    const int platformPort = FreePort();
    const int lanPort = FreePort();
    if (platformPort < 0 || lanPort < 0)
        return 1;
    const pid_t platform = fork();
    if (platform == 0) {
        const std::string portText = std::to_string(platformPort);
        execl(VELANTI_PLATFORM_PROGRAM, VELANTI_PLATFORM_PROGRAM, "--port", portText.c_str(),
              "--log-level", "error", static_cast<char*>(nullptr));
        _exit(127);
    }
    if (Velanti_Device_Init() != 0)
        return 1;

    Callee device{kPlatform, Party("device", true), nullptr, "caller", platformPort};
    Callee service{kLan, Party("service", true), nullptr, "client", lanPort};
    // The platform may still be starting: the device's link tries again every few seconds.
    Velanti_Device_Create(&device.handle, "127.0.0.1", platformPort, 0, kDeviceId, OnPartyEvent,
                          &device.party);
    Velanti_Device_Lan_CreateService(&service.handle, lanPort, OnPartyEvent, &service.party);
    for (Callee* callee : {&device, &service})
        Velanti_Device_SetChannelInfo(callee->handle, VELANTI_CODEC_H264, VELANTI_CODEC_PCMU);
    if (!WaitFor(device.party, [&] { return device.party.linkUp; }))
        std::fprintf(stderr, "the device's link did not come up\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // login answered

    TimelineTable table;
    int failures = 0;
    for (int round = 1; round <= rounds; ++round) {
        // The order turns every round, so that no kind always follows the same one.
        for (int k = 0; k < 5; ++k) {
            switch ((round + k) % 5) {
            case 4:
                failures += TimeEnginePair(table, round) ? 0 : 1;
                break;
            case 0:
                failures += TimeCorePair(kCorePair, table, round) ? 0 : 1;
                break;
            case 1:
                failures += TimeCorePair(kCorePairChannel, table, round) ? 0 : 1;
                break;
            case 2:
                failures += TimeCall(device, table, round) ? 0 : 1;
                break;
            default:
                failures += TimeCall(service, table, round) ? 0 : 1;
                break;
            }
            std::this_thread::sleep_for(kSettle);
        }
    }
    Velanti_Device_Release(&device.handle);
    Velanti_Device_Release(&service.handle);
    Velanti_Device_Deinit();
    kill(platform, SIGTERM);
    waitpid(platform, nullptr, 0);

    std::printf("\n");
    for (const char* kind : {kEnginePair, kCorePair, kCorePairChannel, kPlatform, kLan})
        table.Print(kind);
    const double engine = table.Median(kEnginePair, "create-offer -> both connected");
    const double core = table.Median(kCorePair, "create-offer -> both connected");
    const double platformSetup = table.Median(kPlatform, "caller created -> both connected");
    const double lanSetup = table.Median(kLan, "client created -> both connected");
    const double platformRequest = table.Median(kPlatform, "call request -> both connected");
    const double lanRequest = table.Median(kLan, "call request -> both connected");
    std::printf("\nmedians over %d rounds: core pair %.1f ms, platform %.1f ms (%.2fx), LAN "
                "%.1f ms (%.2fx); from the call request: platform %.1f ms (%.2fx), LAN %.1f ms "
                "(%.2fx); %d failed\n",
                rounds, core, platformSetup, platformSetup / core, lanSetup, lanSetup / core,
                platformRequest, platformRequest / core, lanRequest, lanRequest / core, failures);
    std::printf("against the engine pair's %.1f ms: core pair %.2fx, platform %.2fx, LAN %.2fx\n",
                engine, core / engine, platformSetup / engine, lanSetup / engine);
    return failures == 0 ? 0 : 1;
}

} // namespace
} // namespace velanti::bench

int main(int argc, char** argv) {
    // call_setup_bench [rounds] [loss-percent]: 20 rounds of each kind on a clean path unless
    // told otherwise.
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
    const int lossPercent = argc > 2 ? std::atoi(argv[2]) : 0;
    if (rounds < 1 || lossPercent < 0 || lossPercent >= 100) {
        std::fprintf(stderr, "usage: call_setup_bench [rounds > 0] [loss-percent 0..99]\n");
        return 2;
    }
    if (lossPercent > 0) {
        if (!velanti::rtc::testing::EnterLossyNetwork(lossPercent))
            return 1;
        std::printf("%d %% of UDP packets dropped each way\n", lossPercent);
    }
    gst_init(nullptr, nullptr);
    return velanti::bench::Run(rounds);
}
