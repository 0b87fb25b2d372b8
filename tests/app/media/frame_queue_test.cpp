// FrameQueue: the bound of 30 with the oldest dropped, copies that outlive the producer's buffer,
// frames without bytes refused, clear.
#include "media/frame_queue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace velanti::app;

namespace {

StreamFrameInfo InfoOf(uint32_t length, int frameType = 0) {
    StreamFrameInfo info{};
    info.length = length;
    info.frameType = frameType;
    return info;
}

// Stores the number as the frame's four payload bytes, so each popped frame can be matched to its
// push. NumberOf reads the number back.
bool PushNumber(FrameQueue& queue, uint32_t number) {
    return queue.Push(&number, InfoOf(sizeof number), 0);
}

uint32_t NumberOf(const QueuedFrame& frame) {
    uint32_t number = 0;
    std::memcpy(&number, frame.payload.get(), sizeof number);
    return number;
}

// kCapacity is 30. The 31st push succeeds but drops frame 1, so the pops yield 2 through 31 in
// order and then fail.
TEST(FrameQueue, ThirtyFirstPushDropsTheFirst) {
    FrameQueue queue;
    for (uint32_t n = 1; n <= 31; ++n) {
        ASSERT_TRUE(PushNumber(queue, n));
    }
    EXPECT_EQ(queue.Size(), FrameQueue::kCapacity);
    QueuedFrame frame;
    for (uint32_t n = 2; n <= 31; ++n) {
        ASSERT_TRUE(queue.Pop(frame));
        EXPECT_EQ(NumberOf(frame), n);
    }
    EXPECT_FALSE(queue.Pop(frame));
}

TEST(FrameQueue, EntryOwnsACopyOfPayloadAndDescriptor) {
    FrameQueue queue;
    std::vector<uint8_t> bytes{1, 2, 3, 4, 5};
    StreamFrameInfo info = InfoOf(5, 1);
    info.width = 320;
    info.codec = PULLWAY_CODEC_H264;
    ASSERT_TRUE(queue.Push(bytes.data(), info, 1));
    // Zeroing the source buffer after Push proves the popped payload is the queue's own copy.
    bytes.assign(5, 0); // the producer reuses its buffer at once
    QueuedFrame frame;
    ASSERT_TRUE(queue.Pop(frame));
    // The raw argument given to Push, here 1, comes back unchanged in the entry.
    EXPECT_EQ(frame.raw, 1);
    EXPECT_EQ(frame.info.frameType, 1);
    EXPECT_EQ(frame.info.width, 320);
    EXPECT_EQ(frame.info.codec, PULLWAY_CODEC_H264);
    ASSERT_EQ(frame.info.length, 5u);
    EXPECT_EQ(std::memcmp(frame.payload.get(), "\1\2\3\4\5", 5), 0);
}

TEST(FrameQueue, FrameWithoutBytesIsRefused) {
    FrameQueue queue;
    const uint8_t byte = 7;
    // A null payload and a zero length are both refused, and neither leaves an entry behind.
    EXPECT_FALSE(queue.Push(nullptr, InfoOf(1), 0));
    EXPECT_FALSE(queue.Push(&byte, InfoOf(0), 0));
    EXPECT_EQ(queue.Size(), 0u);
}

TEST(FrameQueue, ClearEmptiesAndTheQueueKeepsWorking) {
    FrameQueue queue;
    // Forty pushes overfill the queue, dropping the ten oldest. ClearQueue must still empty it
    // completely.
    for (uint32_t n = 1; n <= 40; ++n) {
        PushNumber(queue, n);
    }
    ClearQueue(queue);
    EXPECT_EQ(queue.Size(), 0u);
    const uint8_t byte = 1;
    ASSERT_TRUE(PushFrame(queue, &byte, InfoOf(1), 0));
    EXPECT_EQ(queue.Size(), 1u);
}

} // namespace
