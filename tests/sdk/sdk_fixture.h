// A device instance wired to a fake core RTC table and to one end of a socket pair standing in
// for its link, so the records it sends can be read byte for byte.
#pragma once

#include "event_recorder.h"
#include "fake_core_rtc.h"
#include "runtime/device_instance.h"
#include "signalling/dispatcher.h"
#include "signalling/instance_lifecycle.h"
#include "signalling/instance_lock.h"
#include "transport/frame_reader.h"
#include "transport/signal_link.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace velanti::testing {

class SdkFixture : public ::testing::Test {
protected:
    void SetUp() override {
        fake_.Install();
        ASSERT_EQ(Velanti_Device_Init(), 0);
    }
    void TearDown() override {
        for (DeviceInstance* instance : instances_) {
            if (instance->link != nullptr) {
                close(instance->link->linkSocket);
                delete instance->link;
                instance->link = nullptr;
            }
            DestroyInstance(instance);
        }
        for (int fd : farEnds_)
            close(fd);
        Velanti_Device_Deinit();
    }

    // An instance with a link whose socket is a socket pair (no link thread).
    DeviceInstance* MakeInstance(const char* deviceId, int maskFrames = 1) {
        DeviceInstance* instance = CreateInstance("127.0.0.1", 0, 0);
        instance->callback = EventRecorder::Callback;
        instance->userData = &events_;
        instance->maskFrames = maskFrames;
        if (deviceId != nullptr)
            std::snprintf(instance->deviceIdText, sizeof instance->deviceIdText, "%s", deviceId);
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        auto* link = new SignalLink;
        link->linkSocket = fds[0];
        link->owner = instance;
        instance->link = link;
        instances_.push_back(instance);
        farEnds_.push_back(fds[1]);
        farEnd_ = fds[1];
        return instance;
    }

    void Deliver(DeviceInstance* instance, std::vector<uint8_t> record) {
        WebsocketDataHandler(instance, record.data(), static_cast<int>(record.size()));
    }

    // Reads every frame sent so far to the far end and returns the unmasked payloads.
    std::vector<std::vector<uint8_t>> SentRecords() {
        std::vector<std::vector<uint8_t>> records;
        pollfd waiter{farEnd_, POLLIN, 0};
        while (poll(&waiter, 1, 0) > 0) {
            ssize_t n = read(farEnd_, buffer_.data() + held_, buffer_.size() - held_);
            if (n <= 0)
                break;
            held_ += static_cast<size_t>(n);
        }
        FrameReader(
            buffer_.data(), held_, -1, false,
            [](void* argument, uint8_t* payload, int length) {
                static_cast<std::vector<std::vector<uint8_t>>*>(argument)->emplace_back(
                    payload, payload + length);
                return 0;
            },
            &records);
        return records;
    }

    FakeCoreRtc fake_;
    EventRecorder events_;
    int farEnd_ = -1;

private:
    std::vector<DeviceInstance*> instances_;
    std::vector<int> farEnds_;
    std::vector<uint8_t> buffer_ = std::vector<uint8_t>(kReceiveBufferSize);
    size_t held_ = 0;
};

} // namespace velanti::testing
