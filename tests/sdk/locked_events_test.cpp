// Events raised under the instance lock reach the application only once the lock is free, on the
// thread that raised them, in the order they were raised, with copies of what they carry.
#include "sdk_fixture.h"

#include "signalling/device_events.h"
#include "signalling/instance_lock.h"
#include "signalling/peer_table.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace velanti::testing {
namespace {

using namespace std::chrono_literals;

class LockedEvents : public SdkFixture {};

// True when another thread can take the instance's lock right now.
bool LockIsFree(DeviceInstance* instance) {
    return std::async(std::launch::async,
                      [instance] {
                          if (!instance->lock->try_lock())
                              return false;
                          instance->lock->unlock();
                          return true;
                      })
        .get();
}

TEST_F(LockedEvents, RunOnceTheLockIsFreeOnTheRaisingThreadInOrder) {
    DeviceInstance* device = MakeInstance(nullptr);
    std::vector<bool> lockFree;
    std::vector<std::thread::id> threads;
    events_.SetOnEvent([&](const RecordedEvent& e) {
        lockFree.push_back(LockIsFree(device));
        threads.push_back(std::this_thread::get_id());
        if (e.type == DEVICE_EVENT_VIDEO_START) {
            // Raised from inside an event, under the lock again: queued behind the events the
            // outer holder still has to raise, not slipped in before them.
            InstanceLock inner(device);
            RaiseEvent(device, "p", DEVICE_EVENT_PEER_CLOSED);
        }
    });
    {
        InstanceLock outer(device);
        {
            InstanceLock nested(device); // letting go of a nested hold raises nothing yet
            RaiseEvent(device, "p", DEVICE_EVENT_VIDEO_START);
        }
        EXPECT_TRUE(events_.Types().empty()) << "an event ran under the instance lock";
        RaiseEvent(device, "p", DEVICE_EVENT_AUDIO_START);
    }
    EXPECT_EQ(events_.Types(), (std::vector<int>{DEVICE_EVENT_VIDEO_START, DEVICE_EVENT_AUDIO_START,
                                                 DEVICE_EVENT_PEER_CLOSED}));
    EXPECT_EQ(lockFree, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(threads, (std::vector<std::thread::id>(3, std::this_thread::get_id())));
    events_.SetOnEvent(nullptr);
}

TEST_F(LockedEvents, CarryCopiesOfTheirPeerTextAndData) {
    DeviceInstance* device = MakeInstance(nullptr);
    {
        InstanceLock guard(device);
        char peer[] = "peer-1";
        char data[] = "payload";
        CallbackData(device, peer, DEVICE_EVENT_CUSTOM_DATA, 7, 1, data, 7, 3, 99);
        CallbackData(device, nullptr, DEVICE_EVENT_LINK_UP, 0, 0, nullptr, 0, 0, 0);
        std::memset(peer, 'x', sizeof peer - 1); // the raising code's buffers are gone by then
        std::memset(data, 'y', sizeof data - 1);
    }
    const std::vector<RecordedEvent> events = events_.Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].peer, "peer-1");
    EXPECT_EQ(events[0].data, "payload");
    EXPECT_EQ(events[0].info, 7u);
    EXPECT_EQ(events[0].flag, 1);
    EXPECT_EQ(events[0].frameFlags, 3);
    EXPECT_EQ(events[0].timestamp, 99u);
    EXPECT_EQ(events[1].peer, "<null>");
    EXPECT_EQ(events[1].type, DEVICE_EVENT_LINK_UP);
}

TEST_F(LockedEvents, ThoseOfAPeerHungUpFromAnEarlierOneAreDropped) {
    DeviceInstance* device = MakeInstance(nullptr);
    {
        InstanceLock guard(device);
        ASSERT_NE(AddPeerEntry(device, "gone"), nullptr);
        ASSERT_NE(AddPeerEntry(device, "kept"), nullptr);
    }
    events_.SetOnEvent([&](const RecordedEvent& e) {
        if (e.type == DEVICE_EVENT_VIDEO_START && e.peer == "gone") {
            EXPECT_EQ(Velanti_Device_Hangup(device, "gone"), 0);
        }
    });
    {
        InstanceLock guard(device);
        RaiseEvent(device, "gone", DEVICE_EVENT_VIDEO_START);
        RaiseEvent(device, "kept", DEVICE_EVENT_VIDEO_START);
        RaiseEvent(device, "gone", DEVICE_EVENT_AUDIO_START);
        RaiseEvent(device, "kept", DEVICE_EVENT_AUDIO_START);
    }
    events_.SetOnEvent(nullptr);
    std::vector<std::string> seen;
    for (const RecordedEvent& e : events_.Events())
        seen.push_back(e.peer + " " + std::to_string(e.type));
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "gone " + std::to_string(DEVICE_EVENT_VIDEO_START),
                        "kept " + std::to_string(DEVICE_EVENT_VIDEO_START),
                        "kept " + std::to_string(DEVICE_EVENT_AUDIO_START),
                    }));
}

} // namespace
} // namespace velanti::testing
