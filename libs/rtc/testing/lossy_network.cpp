#include "lossy_network.h"

#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace velanti::rtc::testing {

bool EnterLossyNetwork(int percent) {
    if (unshare(CLONE_NEWNET) != 0) {
        std::perror("unshare(CLONE_NEWNET) (needs root)");
        return false;
    }
    const std::string rule =
        "ip link set lo up && nft add table inet bench && "
        "nft add chain inet bench input '{ type filter hook input priority 0; }' && "
        "nft add rule inet bench input meta l4proto udp numgen random mod 100 '<' " +
        std::to_string(percent) + " drop";
    if (std::system(rule.c_str()) != 0) {
        std::fprintf(stderr, "could not install the loss rule (ip, nft)\n");
        return false;
    }
    return true;
}

} // namespace velanti::rtc::testing
