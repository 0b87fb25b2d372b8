// A map whose entries leave after a maximum age, or oldest first beyond a maximum size, so that
// routes learnt from other nodes cannot pile up whatever those nodes send.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <unordered_map>
#include <utility>

namespace velanti::platform {

template <class Key, class Value, class Hash> class BoundedMap {
public:
    using Clock = std::chrono::steady_clock;

    BoundedMap(std::size_t capacity, std::chrono::seconds maxAge)
        : capacity_(capacity), maxAge_(maxAge) {}

    void Put(const Key& key, Value value, Clock::time_point now = Clock::now()) {
        entries_[key] = Entry{std::move(value), now};
        order_.emplace_back(now, key);
        Prune(now);
    }
    const Value* Find(const Key& key) const {
        const auto it = entries_.find(key);
        return it == entries_.end() ? nullptr : &it->second.value;
    }
    void Erase(const Key& key) { entries_.erase(key); }
    std::size_t size() const { return entries_.size(); }

    // Drops entries older than the maximum age, then the oldest beyond the capacity.
    void Prune(Clock::time_point now = Clock::now()) {
        while (!order_.empty() && (now - order_.front().first > maxAge_ ||
                                   order_.size() > capacity_ * 2 || entries_.size() > capacity_)) {
            const auto& [at, key] = order_.front();
            const auto it = entries_.find(key);
            // A key put again later has a newer entry in the queue; keep it.
            const bool current = it != entries_.end() && it->second.at == at;
            const bool expired = now - at > maxAge_ || entries_.size() > capacity_;
            if (current && expired)
                entries_.erase(it);
            else if (current)
                break;
            order_.pop_front();
        }
    }

private:
    struct Entry {
        Value value;
        Clock::time_point at;
    };
    std::size_t capacity_;
    std::chrono::seconds maxAge_;
    std::unordered_map<Key, Entry, Hash> entries_;
    std::deque<std::pair<Clock::time_point, Key>> order_;
};

} // namespace velanti::platform
