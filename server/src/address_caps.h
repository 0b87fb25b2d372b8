// How many connections each remote address holds at once, so that one host cannot take every
// connection the node allows. A slot is taken at accept and given back when the last owner of
// it (the session) is gone; slots may outlive the caps object. Used on the I/O thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

namespace velanti::platform {

class AddressCaps {
public:
    // 0: no cap.
    explicit AddressCaps(std::size_t perAddress)
        : perAddress_(perAddress), counts_(std::make_shared<Counts>()) {}

    // The slot to hold while the connection lives; nullptr when `address` is at its cap (or
    // a slot without counting when there is no cap).
    std::shared_ptr<void> Take(const std::string& address) {
        if (perAddress_ == 0)
            return std::make_shared<int>(0);
        auto& n = (*counts_)[address];
        if (n >= perAddress_)
            return nullptr;
        ++n;
        return std::make_shared<Slot>(counts_, address);
    }

    std::size_t PerAddress() const { return perAddress_; }

private:
    using Counts = std::unordered_map<std::string, std::size_t>;
    // Gives its address's place back when the last owner lets go.
    struct Slot {
        Slot(std::shared_ptr<Counts> c, std::string a)
            : counts(std::move(c)), address(std::move(a)) {}
        ~Slot() {
            const auto it = counts->find(address);
            if (it != counts->end() && --it->second == 0)
                counts->erase(it);
        }
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        std::shared_ptr<Counts> counts;
        std::string address;
    };
    std::size_t perAddress_;
    std::shared_ptr<Counts> counts_;
};

} // namespace velanti::platform
