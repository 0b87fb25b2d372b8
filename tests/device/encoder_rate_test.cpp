// velanti-device's encoder follows the bandwidth target: a LAN service sends its test pattern at
// 1500 kbit/s to a client through a 400 kbit/s cap (tbf on the loopback of a private network
// namespace); the service hears the targets and turns its encoder down below the cap. Needs
// root for the namespace and the queueing discipline; skipped without.
#include "child_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>

using namespace velanti::testing;
using namespace std::chrono_literals;

namespace {

bool CanMakeNamespaces() {
    return geteuid() == 0 && std::system("unshare --net -- true >/dev/null 2>&1") == 0 &&
           std::system("unshare --net -- sh -c 'ip link set lo up && tc qdisc add dev lo root "
                       "tbf rate 1mbit burst 32kbit latency 100ms' >/dev/null 2>&1") == 0;
}

// The lowest rate the service set its encoder to, from its "video encoder at N kbit/s" lines.
long LowestEncoderRate(const std::string& output) {
    const std::regex line("video encoder at ([0-9]+) kbit/s");
    long lowest = -1;
    for (auto it = std::sregex_iterator(output.begin(), output.end(), line);
         it != std::sregex_iterator(); ++it) {
        const long kbps = std::stol((*it)[1]);
        lowest = lowest < 0 ? kbps : std::min(lowest, kbps);
    }
    return lowest;
}

TEST(DeviceEncoderRate, FollowsTheTargetUnderABandwidthCap) {
    if (!CanMakeNamespaces())
        GTEST_SKIP() << "needs root and network namespaces with tbf";
    const std::string device = BinaryPath("tools/device/velanti-device");
    const std::string port = std::to_string(FreeTcpPort());
    // Both devices in one namespace whose only interface is a capped loopback; the client sends
    // nothing, so the cap is the service's alone.
    const std::string script =
        "ip link set lo up && tc qdisc add dev lo root tbf rate 400kbit burst 32kbit latency "
        "200ms && (" +
        device + " lan-serve " + port +
        " --stats --video-bitrate 1500 --audio none --duration 14 &) && sleep 1 && " + device +
        " lan-call 127.0.0.1:" + port + " --source none --quiet --duration 12; wait";
    char outputPath[] = "/tmp/velanti-rate-XXXXXX";
    const int fd = mkstemp(outputPath);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::string command = "VELANTI_RTC_LOCAL_ADDRESSES=127.0.0.1 "
                                "VELANTI_LAN_BIND_ADDRESS=127.0.0.1 unshare --net -- sh -c '" +
                                script + "' >" + outputPath + " 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(outputPath);
    std::stringstream text;
    text << in.rdbuf();
    unlink(outputPath);
    const std::string output = text.str();
    EXPECT_EQ(status, 0) << output;
    const long lowest = LowestEncoderRate(output);
    EXPECT_GE(lowest, 50);
    EXPECT_LT(lowest, 400) << output;
    EXPECT_GE(CountOccurrences(output, "video encoder at "), 1);
    // The statistics line names the peer and carries the target the encoder follows.
    const std::string stats = LastLineStartingWith(output, "peer_stats ");
    EXPECT_GT(FieldValue(stats, "target_kbps"), 0) << stats;
    EXPECT_LT(FieldValue(stats, "target_kbps"), 400) << stats;
    EXPECT_GE(FieldValue(stats, "rtt_ms"), 0) << stats;
}

} // namespace
