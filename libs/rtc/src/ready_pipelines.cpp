#include "ready_pipelines.h"

#include "library.h"
#include "status.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace velanti::rtc {

size_t ReadyPipelinesFromText(const char* text) {
    if (!text || *text == '\0')
        return kDefaultReadyPipelines;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0')
        return kDefaultReadyPipelines;
    return size_t(std::clamp<long>(value, 0, long(kMostReadyPipelines)));
}

void ReadyPipelines::Start(size_t size, std::vector<std::string> localAddresses) {
    {
        std::lock_guard lock(mutex_);
        size_ = size;
        localAddresses_ = std::move(localAddresses);
        running_ = size > 0;
    }
    AskRefill();
}

void ReadyPipelines::Stop() {
    std::deque<Engine> released;
    {
        std::lock_guard lock(mutex_);
        running_ = false;
        released.swap(ready_);
    }
    for (Engine& engine : released)
        ReleaseEngine(engine);
}

bool ReadyPipelines::Take(const std::vector<std::string>& localAddresses, Engine& out) {
    std::deque<Engine> stale;
    bool taken = false;
    {
        std::lock_guard lock(mutex_);
        if (!running_)
            return false;
        if (localAddresses != localAddresses_) {
            // The process changed where ICE may gather from: what was made ahead no longer fits.
            localAddresses_ = localAddresses;
            stale.swap(ready_);
        } else if (!ready_.empty()) {
            out = std::move(ready_.front());
            ready_.pop_front();
            taken = true;
        }
    }
    for (Engine& engine : stale)
        ReleaseEngine(engine);
    AskRefill();
    return taken;
}

size_t ReadyPipelines::Ready() {
    std::lock_guard lock(mutex_);
    return ready_.size();
}

size_t ReadyPipelines::Made() {
    std::lock_guard lock(mutex_);
    return made_;
}

bool ReadyPipelines::WaitReady(size_t count, std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return ready_.size() >= count; });
}

void ReadyPipelines::AskRefill() {
    {
        std::lock_guard lock(mutex_);
        if (!running_ || refilling_ || ready_.size() >= size_)
            return;
        refilling_ = true;
    }
    Library::Instance().Loop().Post([this] { Refill(); });
}

void ReadyPipelines::Refill() {
    for (;;) {
        std::vector<std::string> addresses;
        {
            std::lock_guard lock(mutex_);
            if (!running_ || ready_.size() >= size_) {
                refilling_ = false;
                return;
            }
            addresses = localAddresses_;
        }
        Engine engine;
        if (MakeEngine(addresses, engine) != kOk) {
            std::lock_guard lock(mutex_);
            refilling_ = false; // the next take tries again
            return;
        }
        std::unique_lock lock(mutex_);
        if (running_ && addresses == localAddresses_ && ready_.size() < size_) {
            ready_.push_back(std::move(engine));
            ++made_;
            changed_.notify_all();
            continue;
        }
        lock.unlock();
        ReleaseEngine(engine);
    }
}

} // namespace velanti::rtc
