// Audio arrives in pieces of any size; it must leave as 20 ms packets with their own times.
#include "audio_packetizer.h"

#include <gtest/gtest.h>

#include <numeric>

using pullway::AudioPacketizer;

namespace {

struct Packet {
    std::vector<uint8_t> bytes;
    GstClockTime time;
};

std::vector<Packet> Packetize(const std::vector<std::pair<size_t, GstClockTime>>& pieces) {
    AudioPacketizer packetizer(8000, 1, 20);
    std::vector<Packet> out;
    uint8_t next = 0;
    for (const auto& [size, time] : pieces) {
        std::vector<uint8_t> piece(size);
        for (auto& b : piece)
            b = next++;
        packetizer.Feed(piece.data(), piece.size(), time,
                        [&](const uint8_t* d, size_t n, GstClockTime t) {
                            out.push_back({{d, d + n}, t});
                        });
    }
    return out;
}

TEST(AudioPacketizer, CutsPiecesOfAnySizeIntoTimedPackets) {
    const GstClockTime ms = GST_MSECOND;
    struct Case {
        const char* name;
        std::vector<std::pair<size_t, GstClockTime>> pieces;
        std::vector<GstClockTime> times; // of the packets that come out
    };
    const Case cases[] = {
        {"exact packets", {{160, 0}, {160, 20 * ms}}, {0, 20 * ms}},
        {"small pieces",
         {{100, 1000 * ms}, {100, GST_CLOCK_TIME_NONE}, {120, GST_CLOCK_TIME_NONE}},
         {1000 * ms, 1020 * ms}},
        {"one large piece", {{400, 0}}, {0, 20 * ms}},
        // The new piece's time wins over the running count: 80 bytes pending are 10 ms before it.
        {"time jump", {{240, 0}, {80, 500 * ms}}, {0, 490 * ms}},
        {"too little", {{159, 0}}, {}},
        // Arrival jitter of a few milliseconds does not bend the 20 ms steps.
        {"jitter", {{160, 0}, {160, 23 * ms}, {160, 37 * ms}}, {0, 20 * ms, 40 * ms}},
    };
    for (const Case& c : cases) {
        const auto packets = Packetize(c.pieces);
        ASSERT_EQ(packets.size(), c.times.size()) << c.name;
        uint8_t expected = 0;
        for (size_t i = 0; i < packets.size(); ++i) {
            EXPECT_EQ(packets[i].bytes.size(), 160u) << c.name;
            EXPECT_EQ(packets[i].time, c.times[i]) << c.name << " packet " << i;
            for (uint8_t b : packets[i].bytes)
                ASSERT_EQ(b, expected++) << c.name << ": bytes in order, none lost";
        }
    }
}

} // namespace
