// A per-link budget of requests: `burst` at once, then one more per `refill` (calls make the
// called device build a peer connection, device lists can be long). Used on the I/O thread.
#pragma once

#include <algorithm>
#include <chrono>

namespace velanti::platform {

struct RequestBudget {
    double burst = 8;
    std::chrono::milliseconds refill{1000};
};

class TokenBucket {
public:
    // Takes one request's token; false when the budget is spent for now.
    bool Take(const RequestBudget& budget, std::chrono::steady_clock::time_point now) {
        if (tokens_ < 0) {
            tokens_ = budget.burst;
        } else {
            const double earned = std::chrono::duration<double>(now - at_) /
                                  std::chrono::duration<double>(budget.refill);
            tokens_ = std::min(budget.burst, tokens_ + earned);
        }
        at_ = now;
        if (tokens_ < 1)
            return false;
        tokens_ -= 1;
        return true;
    }

private:
    double tokens_ = -1; // negative: not started
    std::chrono::steady_clock::time_point at_{};
};

} // namespace velanti::platform
