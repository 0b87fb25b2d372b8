// The instance lock and the core library's waiting operations, with the real core RTC library on
// 127.0.0.1. The SDK is bound to a table that forwards every operation to the library's own and
// lets the test hold one waiting call (applying an offer or an answer) until another thread has
// sent on the instance: a sender that had to wait for the lock would only get through once the
// call gave up, so the order of the two tells whether the lock was held across the call.
#include "child_process.h"
#include "encoded_frames.h"
#include "event_recorder.h"
#include "whip_answerer.h"

#include "runtime/core_rtc_binding.h"
#include "runtime/monotonic_clock.h"
#include "signalling/instance_lifecycle.h"
#include "signalling/instance_lock.h"
#include "signalling/peer_table.h"

#include <velanti/core_rtc.h>
#include <velanti_open.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using namespace velanti::testing;
using namespace std::chrono_literals;

namespace {

constexpr const char* kLanClientId = "00000000-0000-0000-0000-000000000000";

enum class Waiting { None, AcceptOffer, SetRemoteAnswer };

// Holds the first call of one waiting operation until the test's sender is done (or a bound has
// passed), and records the order of "sent" and "returned".
class HeldCall {
public:
    void Arm(Waiting operation) {
        std::lock_guard lock(mutex_);
        armed_ = operation;
    }
    void Reset() {
        std::lock_guard lock(mutex_);
        armed_ = Waiting::None;
        entered_ = sent_ = false;
        order_.clear();
        status_ = 1;
    }
    // True when this call is the held one; returns once the sender is done or the bound passed.
    bool Enter(Waiting operation) {
        std::unique_lock lock(mutex_);
        if (armed_ != operation || entered_)
            return false;
        entered_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, 15s, [&] { return sent_; });
        return true;
    }
    void Returned(int status) {
        std::lock_guard lock(mutex_);
        order_.push_back("returned");
        status_ = status;
        changed_.notify_all();
    }
    bool WaitUntilEntered(std::chrono::seconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return entered_; });
    }
    void Sent() {
        std::lock_guard lock(mutex_);
        order_.push_back("sent");
        sent_ = true;
        changed_.notify_all();
    }
    bool WaitForOrder(size_t entries, std::chrono::seconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return order_.size() >= entries; });
    }
    std::vector<std::string> Order() {
        std::lock_guard lock(mutex_);
        return order_;
    }
    int Status() {
        std::lock_guard lock(mutex_);
        return status_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    Waiting armed_ = Waiting::None;
    bool entered_ = false;
    bool sent_ = false;
    std::vector<std::string> order_;
    int status_ = 1;
};

HeldCall heldCall;

const CoreRtcTable& Library() {
    return *VelantiRtc_GetOperationTable();
}

int AcceptOfferHeld(RtcHandle connection, const char* offer, RtcDescriptionCallback onDescription,
                    void* custom) {
    const bool held = heldCall.Enter(Waiting::AcceptOffer);
    const int status = Library().rtcAcceptOffer(connection, offer, onDescription, custom);
    if (held)
        heldCall.Returned(status);
    return status;
}

int SetRemoteAnswerHeld(RtcHandle connection, const char* answer) {
    const bool held = heldCall.Enter(Waiting::SetRemoteAnswer);
    const int status = Library().rtcSetRemoteAnswer(connection, answer);
    if (held)
        heldCall.Returned(status);
    return status;
}

const CoreRtcTable kForwardingTable = [] {
    CoreRtcTable table = Library();
    table.rtcAcceptOffer = AcceptOfferHeld;
    table.rtcSetRemoteAnswer = SetRemoteAnswerHeld;
    return table;
}();

// Peer ages are read from this clock; a test moves it forward to make a peer expire at once.
std::atomic<int64_t> clockAdvance{0};
int64_t AdvancedClock() {
    return velanti::MonotonicSeconds() + clockAdvance.load();
}

class InstanceLockScope : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("VELANTI_RTC_LOCAL_ADDRESSES", "127.0.0.1", 1);
        setenv("VELANTI_LAN_BIND_ADDRESS", "127.0.0.1", 1);
    }
    void SetUp() override {
        heldCall.Reset();
        clockAdvance = 0;
        velanti::BindCoreRtcTableForTesting(&kForwardingTable);
        velanti::SetPeerTableClockForTesting(AdvancedClock);
        ASSERT_EQ(Velanti_Device_Init(), 0);
    }
    void TearDown() override {
        serviceEvents_.SetOnEvent(nullptr);
        clientEvents_.SetOnEvent(nullptr);
        for (VelantiDevice* handle : {&client_, &service_, &publisher_}) {
            if (*handle != nullptr)
                Velanti_Device_Release(handle);
        }
        Velanti_Device_Deinit();
        velanti::SetPeerTableClockForTesting(nullptr);
        velanti::BindCoreRtcTableForTesting(nullptr);
    }

    // A LAN service and its client; the service calls the client once the client asks.
    void CreateLanPair() {
        const int port = FreeTcpPort();
        ASSERT_EQ(Velanti_Device_Lan_CreateService(&service_, port, EventRecorder::Callback,
                                                   &serviceEvents_),
                  0);
        ASSERT_EQ(Velanti_Device_SetChannelInfo(service_, VELANTI_CODEC_H264, VELANTI_CODEC_PCMU),
                  0);
        ASSERT_EQ(Velanti_Device_Lan_CreateConnect(&client_, "127.0.0.1", port, kLanClientId,
                                                   EventRecorder::Callback, &clientEvents_),
                  0);
    }

    void WaitUntilConnected() {
        ASSERT_TRUE(serviceEvents_.WaitFor(DEVICE_EVENT_PEER_CONNECTED, 1, 20s));
        ASSERT_TRUE(clientEvents_.WaitFor(DEVICE_EVENT_PEER_CONNECTED, 1, 20s));
    }

    // Once the held call is under way: sends media and data on every given instance and asks it
    // to hang up a peer it does not have; each of these takes the instance lock.
    static std::thread SenderDuringTheHeldCall(std::vector<VelantiDevice> devices) {
        return std::thread([devices = std::move(devices)] {
            if (!heldCall.WaitUntilEntered(30s))
                return;
            const auto& video =
                velanti::rtc::testing::EncodedFrames(RTC_CODEC_H264, 1).front().data;
            const auto& audio =
                velanti::rtc::testing::EncodedFrames(RTC_CODEC_PCMU, 1).front().data;
            const char message[] = "while the call waits";
            for (VelantiDevice device : devices) {
                Velanti_Device_SendVideoFrame(device, video.data(), static_cast<int>(video.size()),
                                              1, 0);
                Velanti_Device_SendAudioFrame(device, audio.data(), static_cast<int>(audio.size()),
                                              0);
                Velanti_Device_SendCustomData(device, nullptr, 0, message, sizeof message - 1);
                Velanti_Device_Hangup(device, "nobody");
            }
            heldCall.Sent();
        });
    }

    VelantiDevice service_ = nullptr;
    VelantiDevice client_ = nullptr;
    VelantiDevice publisher_ = nullptr;
    EventRecorder serviceEvents_;
    EventRecorder clientEvents_;
    EventRecorder publisherEvents_;
};

struct HeldCase {
    const char* name;
    Waiting operation; // the call held until the sender is done
};

// The LAN client applies the service's offer, the service the client's answer; both on their
// link threads.
const HeldCase kLanCases[] = {
    {"ClientAppliesTheOffer", Waiting::AcceptOffer},
    {"ServiceAppliesTheAnswer", Waiting::SetRemoteAnswer},
};

void PrintTo(const HeldCase& held, std::ostream* out) {
    *out << held.name;
}

class SendersDuringAWaitingCall : public InstanceLockScope,
                                  public ::testing::WithParamInterface<HeldCase> {};

} // namespace

TEST_P(SendersDuringAWaitingCall, AreNotHeldUp) {
    heldCall.Arm(GetParam().operation);
    CreateLanPair();
    std::thread sender = SenderDuringTheHeldCall({service_, client_});
    const bool finished = heldCall.WaitForOrder(2, 60s);
    sender.join();
    ASSERT_TRUE(finished) << "the held call never came";
    EXPECT_EQ(heldCall.Order(), (std::vector<std::string>{"sent", "returned"}))
        << "a sender waited for the call to end";
    EXPECT_EQ(heldCall.Status(), 0);
    WaitUntilConnected();
}

INSTANTIATE_TEST_SUITE_P(LanCall, SendersDuringAWaitingCall, ::testing::ValuesIn(kLanCases),
                         [](const ::testing::TestParamInfo<HeldCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(InstanceLockScope, SendersAreNotHeldUpWhileAWhipAnswerIsApplied) {
    heldCall.Arm(Waiting::SetRemoteAnswer);
    ASSERT_EQ(Velanti_Device_Whip_Create(&publisher_, EventRecorder::Callback, &publisherEvents_,
                                         VELANTI_CODEC_H264, VELANTI_CODEC_PCMU),
              0);
    ASSERT_TRUE(publisherEvents_.WaitFor(DEVICE_EVENT_SDP_OFFER, 1, 10s));
    std::string offer;
    for (const RecordedEvent& e : publisherEvents_.Events()) {
        if (e.type == DEVICE_EVENT_SDP_OFFER)
            offer = e.data;
    }
    WhipAnswerer endpoint;
    const std::string answer = endpoint.Answer(offer);
    ASSERT_FALSE(answer.empty());

    std::thread sender = SenderDuringTheHeldCall({publisher_});
    EXPECT_EQ(Velanti_Device_Whip_SetRemoteDescription(publisher_, answer.c_str()), 0);
    sender.join();
    EXPECT_EQ(heldCall.Order(), (std::vector<std::string>{"sent", "returned"}))
        << "a sender waited for the answer to be applied";
    EXPECT_TRUE(publisherEvents_.WaitFor(DEVICE_EVENT_PEER_CONNECTED, 1, 20s));
}

// The client's connection reports the loss of its peer on a core-library thread, and the
// application, inside that event, sends on the instance. Meanwhile the expiry sweep removes the
// same peer and the application hangs it up from inside the sweep's event. Releasing the
// connection waits for the state report still running, and that report needs the instance lock:
// neither the sweep's event nor the release may hold it.
TEST_F(InstanceLockScope, HangingUpFromInsideASweepEventWhileACallbackWaitsForTheLock) {
    // Shared with the hook, which may still run on a library thread after the test's end.
    struct Scenario {
        std::mutex mutex;
        std::condition_variable changed;
        VelantiDevice client = nullptr; // set when armed
        bool reportHeld = false;
        bool sweepRan = false;
        bool reportDone = false;
        std::thread::id linkThread;
        int sendResult = 1;
        int hangUpResult = 1;
    };
    auto scenario = std::make_shared<Scenario>();
    clientEvents_.SetOnEvent([scenario](const RecordedEvent& e) {
        Scenario& s = *scenario;
        std::unique_lock lock(s.mutex);
        if (e.type == DEVICE_EVENT_LINK_UP)
            s.linkThread = std::this_thread::get_id();
        const bool onLinkThread = s.linkThread == std::this_thread::get_id();
        if (s.client == nullptr)
            return;
        if (e.type == DEVICE_EVENT_VIDEO_STOP && onLinkThread && !s.sweepRan) {
            // The sweep's first event.
            s.sweepRan = true;
            s.changed.notify_all();
            lock.unlock();
            const int result = Velanti_Device_Hangup(s.client, e.peer.c_str());
            lock.lock();
            s.hangUpResult = result;
            s.changed.notify_all();
        } else if ((e.type == DEVICE_EVENT_VIDEO_STOP || e.type == DEVICE_EVENT_PEER_FAILED) &&
                   !onLinkThread && !s.reportHeld) {
            // The connection's own report, on a core-library thread: held until the sweep runs,
            // then it sends, which takes the instance lock.
            s.reportHeld = true;
            s.changed.notify_all();
            s.changed.wait_for(lock, 30s, [&] { return s.sweepRan; });
            lock.unlock();
            const char message[] = "from the state report";
            const int result =
                Velanti_Device_SendCustomData(s.client, nullptr, 0, message, sizeof message - 1);
            lock.lock();
            s.sendResult = result;
            s.reportDone = true;
            s.changed.notify_all();
        }
    });
    setenv("VELANTI_RTC_INBOUND_TIMEOUT_MS", "1000", 1); // the client notices a silent peer soon
    CreateLanPair();
    unsetenv("VELANTI_RTC_INBOUND_TIMEOUT_MS");
    WaitUntilConnected();
    // Silence counts only once media has flowed.
    const auto& video = velanti::rtc::testing::EncodedFrames(RTC_CODEC_H264, 20);
    for (size_t i = 0; i < video.size(); ++i) {
        Velanti_Device_SendVideoFrame(service_, video[i].data.data(),
                                      static_cast<int>(video[i].data.size()), video[i].key ? 1 : 0,
                                      int64_t(i) * 33);
        std::this_thread::sleep_for(33ms);
    }
    ASSERT_TRUE(clientEvents_.WaitFor(DEVICE_EVENT_VIDEO_FRAME, 1, 15s));
    {
        std::lock_guard lock(scenario->mutex);
        scenario->client = client_;
    }

    // The service lets go of the client: the client's connection falls silent.
    ASSERT_EQ(Velanti_Device_Hangup(service_, kLanClientId), 0);
    std::unique_lock lock(scenario->mutex);
    ASSERT_TRUE(scenario->changed.wait_for(lock, 20s, [&] { return scenario->reportHeld; }))
        << "the client never reported the loss of its peer";
    clockAdvance = 60; // the peer is old enough for the next sweep
    // The hang-up returns once the report it waits for is done.
    if (!scenario->changed.wait_for(
            lock, 60s, [&] { return scenario->reportDone && scenario->hangUpResult != 1; })) {
        // The link thread and the core library's thread wait for each other: nothing can be
        // released any more, not even by the test's own teardown.
        std::fprintf(stderr,
                     "deadlock: the state report never got the instance lock, or the hang-up "
                     "never returned (the sweep ran: %d)\n",
                     scenario->sweepRan ? 1 : 0);
        std::abort();
    }
    EXPECT_TRUE(scenario->sweepRan);
    EXPECT_EQ(scenario->hangUpResult, 0);
    EXPECT_EQ(scenario->sendResult, 0);
    lock.unlock();
    EXPECT_TRUE(clientEvents_.WaitFor(DEVICE_EVENT_PEER_CLOSED, 1, 10s));
    EXPECT_EQ(Velanti_Device_Hangup(client_, kLanClientId), -2);
}

namespace {

// An event the SDK used to raise with the instance lock held, and what makes it come.
struct SlowEventCase {
    const char* name;
    int event;         // the service's callback takes 2 s over it
    bool clientLeaves; // raised when the LAN client goes (else while the call is set up)
};

const SlowEventCase kSlowEventCases[] = {
    {"VideoStartOfAnAcceptedCall", DEVICE_EVENT_VIDEO_START, false},
    {"PeerClosedOfADepartedClient", DEVICE_EVENT_PEER_CLOSED, true},
};

void PrintTo(const SlowEventCase& slow, std::ostream* out) {
    *out << slow.name;
}

class ASlowCallback : public InstanceLockScope,
                      public ::testing::WithParamInterface<SlowEventCase> {};

} // namespace

// The application's callback takes 2 s over an event on the service's link thread, and calls
// the SDK for the same instance from inside it; meanwhile another thread sends on the instance.
// The send must not wait for the callback, and the callback must not deadlock.
TEST_P(ASlowCallback, HoldsUpNoOtherSender) {
    struct Slow {
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false;
        int sendInside = 1;
    };
    auto slow = std::make_shared<Slow>();
    const int event = GetParam().event;
    VelantiDevice* service = &service_; // set before the service can raise anything
    serviceEvents_.SetOnEvent([slow, event, service](const RecordedEvent& e) {
        {
            std::lock_guard lock(slow->mutex);
            if (e.type != event || slow->entered)
                return;
        }
        const char message[] = "from inside the event";
        const int result =
            Velanti_Device_SendCustomData(*service, nullptr, 0, message, sizeof message - 1);
        {
            std::lock_guard lock(slow->mutex);
            slow->sendInside = result;
            slow->entered = true;
        }
        slow->changed.notify_all();
        std::this_thread::sleep_for(2s);
    });
    CreateLanPair();
    if (GetParam().clientLeaves) {
        WaitUntilConnected();
        Velanti_Device_Release(&client_);
    }
    {
        std::unique_lock lock(slow->mutex);
        ASSERT_TRUE(slow->changed.wait_for(lock, 30s, [&] { return slow->entered; }))
            << "the event never came (or its callback deadlocked)";
        EXPECT_EQ(slow->sendInside, 0);
    }
    const char message[] = "while the callback takes its time";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Velanti_Device_SendCustomData(service_, nullptr, 0, message, sizeof message - 1), 0);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, 500ms) << "the send waited "
                           << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                           << " ms for a callback on another thread";
    if (!GetParam().clientLeaves)
        WaitUntilConnected();
}

INSTANTIATE_TEST_SUITE_P(OnTheLinkThread, ASlowCallback, ::testing::ValuesIn(kSlowEventCases),
                         [](const ::testing::TestParamInfo<SlowEventCase>& info) {
                             return std::string(info.param.name);
                         });
