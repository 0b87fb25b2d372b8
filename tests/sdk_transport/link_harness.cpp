/*
 * Starts a real client or LAN-service worker on a link and records every hook call from the worker
 * thread, so tests can wait on those calls and inspect them. Start builds a DeviceInstance and a
 * SignalLink, points the instance's userData back at the LinkUnderTest, fills in the link fields
 * and hooks, and only then starts the worker thread. Each hook routes through HookAccess::Record,
 * which changes the shared LinkRecord under the mutex and wakes any WaitFor. Snapshot copies the
 * record under the same lock. Stop destroys the instance, and the OpenSSL-backed core table
 * supplies SHA-1 and Base64 to the code under test.
 */
#include "link_harness.h"

#include "runtime/core_rtc_binding.h"
#include "signalling/instance_lifecycle.h"
#include "transport/lan_service.h"
#include "transport/link_client.h"

#include <cstring>
#include <ctime>
#include <openssl/evp.h>
#include <pthread.h>

namespace velanti::test {

// The hooks find their LinkUnderTest through the instance's userData.
struct HookAccess {
    static LinkUnderTest& Of(DeviceInstance* owner) {
        return *static_cast<LinkUnderTest*>(owner->userData);
    }

    // The record changes under the lock. notify_all runs after the lock is released, so a woken
    // WaitFor can take the mutex at once.
    template <typename Change> static void Record(DeviceInstance* owner, Change change) {
        LinkUnderTest& test = Of(owner);
        {
            std::lock_guard lock(test.mutex_);
            change(test.record_);
        }
        test.changed_.notify_all();
    }

    static int State(DeviceInstance* owner, int state) {
        Record(owner, [state](LinkRecord& r) {
            r.states.push_back(state);
            r.stateTimes.push_back(Clock::now());
        });
        return 0;
    }

    // Pushes 7 into states beside the HTTP status, so the order of a denial among the state
    // changes stays visible.
    static int AccessDenied(DeviceInstance* owner, int status) {
        Record(owner, [status](LinkRecord& r) {
            r.states.push_back(7);
            r.stateTimes.push_back(Clock::now());
            r.deniedStatuses.push_back(status);
        });
        return 0;
    }

    // With registerOnTick set, the first tick marks the link registered. The link tests then
    // expect no second tick from that link.
    static int Tick(DeviceInstance* owner) {
        if (Of(owner).registerOnTick.load())
            owner->link->registered.store(1);
        Record(owner, [](LinkRecord& r) { r.ticks.push_back(Clock::now()); });
        return 0;
    }

    static int Idle(DeviceInstance* owner) {
        Record(owner, [](LinkRecord& r) { ++r.idles; });
        return 0;
    }

    static int ClientGone(DeviceInstance* owner) {
        Record(owner, [](LinkRecord& r) { ++r.clientsGone; });
        return 0;
    }

    // The payload is copied before recording because it is only borrowed for the call. The
    // returned messageAnswer decides the link's reaction, and the tests set it to 1 to make a
    // message drop the connection.
    static int Message(DeviceInstance* owner, uint8_t* payload, int length) {
        std::string text(reinterpret_cast<const char*>(payload), static_cast<size_t>(length));
        Record(owner, [&text](LinkRecord& r) { r.messages.push_back(std::move(text)); });
        return Of(owner).messageAnswer.load();
    }

    // Every field and hook is set before StartWorkerThread, so the worker never sees a half-built
    // link. The worker handle is stored in the slot that matches the mode.
    static std::unique_ptr<LinkUnderTest> Start(const char* host, int port, int secure,
                                                bool service, const char* accessToken,
                                                const char* lanKey) {
        std::unique_ptr<LinkUnderTest> test(new LinkUnderTest);
        DeviceInstance* instance = CreateInstance(nullptr, port, secure);
        instance->userData = test.get();
        instance->accessToken.Set(accessToken);
        instance->lanKey.Set(lanKey);
        auto* link = new SignalLink;
        // Straight into the link, which holds longer names than an instance takes.
        if (host != nullptr)
            std::strncpy(link->hostText, host, sizeof link->hostText - 1);
        link->port = port;
        link->secure = secure;
        // A service gets the client-gone hook and unmasked frames, since a WebSocket server does
        // not mask what it sends. A client gets the state, tick, access-denied and access-token
        // hooks instead.
        if (service) {
            link->linkSocket = 0;
            link->clientGoneHook = ClientGone;
            instance->maskFrames = 0;
        } else {
            link->stateHook = State;
            link->tickHook = Tick;
            link->accessDeniedHook = AccessDenied;
            link->accessToken = &instance->accessToken;
        }
        link->lanKey = &instance->lanKey;
        link->idleHook = Idle;
        link->messageHook = Message;
        link->owner = instance;
        instance->link = link;
        test->instance_ = instance;
        test->link_ = link;
        WorkerThread* worker =
            StartWorkerThread(service ? LanServiceThread : LinkClientThread, link);
        (service ? link->serviceWorker : link->clientWorker) = worker;
        return test;
    }
};

std::unique_ptr<LinkUnderTest> LinkUnderTest::Client(const char* host, int port, int secure,
                                                     const char* accessToken, const char* lanKey) {
    return HookAccess::Start(host, port, secure, false, accessToken, lanKey);
}

std::unique_ptr<LinkUnderTest> LinkUnderTest::Service(int port, const char* lanKey) {
    return HookAccess::Start(nullptr, port, 0, true, nullptr, lanKey);
}

// Stop depends on DestroyInstance to end the worker; StopIsPrompt times this call. Clearing link_
// afterwards makes LoopCpuSeconds return -1.
void LinkUnderTest::Stop() {
    DestroyInstance(instance_);
    instance_ = nullptr;
    link_ = nullptr;
}

// The condition is tested under the mutex before any wait and again on each wakeup. The call
// returns false if it still fails when the timeout runs out.
bool LinkUnderTest::WaitFor(const std::function<bool(const LinkRecord&)>& condition,
                            std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return condition(record_); });
}

LinkRecord LinkUnderTest::Snapshot() {
    std::lock_guard lock(mutex_);
    return record_;
}

// Reads the CPU time used so far by the client worker thread alone. It returns -1 for a service
// link, after Stop, or if either clock call fails.
double LinkUnderTest::LoopCpuSeconds() {
    WorkerThread* worker = link_ != nullptr ? link_->clientWorker : nullptr;
    clockid_t clock{};
    timespec used{};
    if (worker == nullptr || pthread_getcpuclockid(worker->handle.native_handle(), &clock) != 0 ||
        clock_gettime(clock, &used) != 0)
        return -1;
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

namespace {

// Returns 0 on success and -1 on failure, matching the core table's int convention.
int Sha1(const void* input, int64_t length, uint8_t* out) {
    unsigned int size = 0;
    return EVP_Digest(input, static_cast<size_t>(length), out, &size, EVP_sha1(), nullptr) == 1
               ? 0
               : -1;
}

// EVP_EncodeBlock writes 4 characters for each started group of 3 bytes, plus a NUL. For 16 bytes
// that is 4*6+1 = 25 bytes of capacity and 24 characters in outLength, which is the length of a
// Sec-WebSocket-Key.
int Base64Encode(char* out, size_t capacity, int64_t* outLength, const void* input, size_t length) {
    if (capacity < 4 * ((length + 2) / 3) + 1)
        return -1;
    *outLength =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out),
                        static_cast<const unsigned char*>(input), static_cast<int>(length));
    return 0;
}

} // namespace

// The table is static because binding keeps its address after this call returns. Each call
// overwrites it with base and then swaps in the OpenSSL SHA-1 and Base64 functions.
void BindOpenSslCoreTable(const CoreRtcTable& base) {
    // Stays bound after the call; tests run one after another.
    static CoreRtcTable table;
    table = base;
    table.rtcSha1 = Sha1;
    table.rtcBase64Encode = Base64Encode;
    BindCoreRtcTableForTesting(&table);
}

} // namespace velanti::test
