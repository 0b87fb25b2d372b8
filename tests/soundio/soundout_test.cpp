// SoundOut: the exported calls with whatever audio output the machine has, and the player's
// ordering and copying seen through an app sink.
#include "pcm_player.h"
#include "soundout.h"

#include <gst/app/gstappsink.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(SoundOut, PlaysOnAnyMachineAndRejectsWhatItCannotPlay) {
    EXPECT_EQ(libSoundOut_Write("\0\0", 2), -1) << "nothing open";
    EXPECT_EQ(libSoundOut_Play(), -1) << "nothing open";
    EXPECT_EQ(libSoundOut_Open(8000, 8, 1), -1);
    EXPECT_EQ(libSoundOut_Open(8000, 16, 0), -1);

    // With or without a sound card: the null sink stands in when there is none.
    ASSERT_EQ(libSoundOut_Open(8000, 16, 1), 0);
    std::vector<int16_t> block(160, 0);
    EXPECT_EQ(libSoundOut_Write(block.data(), 320), -1) << "not playing yet";
    ASSERT_EQ(libSoundOut_Play(), 0);
    // Ten seconds of audio written at once: the queue bound drops the oldest, Write never waits.
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(libSoundOut_Write(block.data(), 320), 0);
    EXPECT_EQ(libSoundOut_Write(block.data(), 3), -1) << "half a sample";
    EXPECT_EQ(libSoundOut_Write(nullptr, 320), -1);
    EXPECT_EQ(libSoundOut_Stop(), 0);
    EXPECT_EQ(libSoundOut_Write(block.data(), 320), -1) << "stopped";
    // Play again after Stop on the same open output.
    ASSERT_EQ(libSoundOut_Play(), 0);
    EXPECT_EQ(libSoundOut_Write(block.data(), 320), 0);
    EXPECT_EQ(libSoundOut_Stop(), 0);
    EXPECT_EQ(libSoundOut_Close(), 0);
    EXPECT_EQ(libSoundOut_Close(), 0) << "second close is harmless";
}

TEST(PcmPlayer, SinkThatCannotOpenItsDeviceIsReplacedByANullSink) {
    gst_init(nullptr, nullptr);
    GstElement* sink = gst_element_factory_make("pulsesink", nullptr);
    if (!sink)
        GTEST_SKIP() << "no pulsesink to make fail";
    g_object_set(sink, "server", "unix:/nonexistent/velanti-no-sound-server", nullptr);
    soundio::PcmPlayer player;
    ASSERT_EQ(player.Open(8000, 16, 1, sink), 0);
    EXPECT_TRUE(player.UsingFallbackSink());
    ASSERT_EQ(player.Play(), 0);
    std::vector<int16_t> block(160, 0);
    EXPECT_EQ(player.Write(block.data(), 320), 0);
    player.Close();
}

TEST(PcmPlayer, PlaysCopiedBlocksInOrder) {
    gst_init(nullptr, nullptr);
    soundio::PcmPlayer player;
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    g_object_set(sink, "sync", FALSE, nullptr);
    gst_object_ref(sink); // keep our own reference to pull from
    ASSERT_EQ(player.Open(8000, 16, 1, sink), 0);
    ASSERT_EQ(player.Play(), 0);

    constexpr int kBlocks = 20;
    std::vector<int16_t> block(160);
    for (int i = 0; i < kBlocks; ++i) {
        std::fill(block.begin(), block.end(), static_cast<int16_t>(i + 1));
        ASSERT_EQ(player.Write(block.data(), 320), 0);
        std::fill(block.begin(), block.end(), int16_t{-1}); // the caller reuses its buffer
    }
    std::vector<int16_t> played;
    while (played.size() < kBlocks * 160u) {
        GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 5 * GST_SECOND);
        ASSERT_NE(sample, nullptr) << "after " << played.size() << " samples";
        GstMapInfo map;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        ASSERT_TRUE(gst_buffer_map(buffer, &map, GST_MAP_READ));
        const auto* s = reinterpret_cast<const int16_t*>(map.data);
        played.insert(played.end(), s, s + map.size / 2);
        gst_buffer_unmap(buffer, &map);
        gst_sample_unref(sample);
    }
    for (size_t i = 0; i < played.size(); ++i)
        ASSERT_EQ(played[i], static_cast<int16_t>(i / 160 + 1)) << "sample " << i;
    player.Close();
    gst_object_unref(sink);
}

} // namespace
