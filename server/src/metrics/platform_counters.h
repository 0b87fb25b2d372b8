// Logins and calls answered by this node, by the status of the answer: what /metrics reports
// as set up or refused, and why. Counted and read on the I/O thread.
#pragma once

#include "record.h"

#include <array>
#include <cstdint>

namespace velanti::platform {

struct PlatformCounters {
    static constexpr std::size_t kStatuses = 6; // Status::Ok .. Status::TooManyCalls

    std::array<std::uint64_t, kStatuses> logins{};
    std::array<std::uint64_t, kStatuses> calls{};

    void Login(Status s) { Count(logins, s); }
    void Call(Status s) { Count(calls, s); }

private:
    static void Count(std::array<std::uint64_t, kStatuses>& by, Status s) {
        const auto i = static_cast<std::size_t>(s);
        if (i < kStatuses)
            ++by[i];
    }
};

} // namespace velanti::platform
