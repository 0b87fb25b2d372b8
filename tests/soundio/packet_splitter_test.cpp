// Capture buffers come in any size; packets leave at exactly one size, bytes in order.
#include "packet_splitter.h"

#include <gtest/gtest.h>

namespace {

TEST(PacketSplitter, EmitsWholePacketsInOrderWhateverThePieceSizes) {
    struct Case {
        std::vector<size_t> pieces;
        size_t packets;
    };
    // Pieces of {100, 100, 100, 20} give one packet at 300 bytes and a second at 320. {1000} gives
    // 6 packets with 40 bytes held back. An empty piece emits nothing.
    const Case cases[] = {
        {{160}, 1}, {{159}, 0}, {{159, 1}, 1}, {{1000}, 6}, {{100, 100, 100, 20}, 2}, {{0, 320}, 2},
    };
    for (const Case& c : cases) {
        soundio::PacketSplitter splitter(160);
        std::vector<uint8_t> out;
        size_t packets = 0;
        // The byte values run on across pieces and wrap at 256, so out[i] == i checks order over
        // piece boundaries.
        uint8_t next = 0;
        for (size_t size : c.pieces) {
            std::vector<uint8_t> piece(size);
            for (auto& b : piece)
                b = next++;
            splitter.Feed(piece.data(), piece.size(), [&](const uint8_t* d, size_t n) {
                // Every packet must be exactly the splitter's size.
                EXPECT_EQ(n, 160u);
                out.insert(out.end(), d, d + n);
                ++packets;
            });
        }
        EXPECT_EQ(packets, c.packets) << "first piece " << c.pieces.front();
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], static_cast<uint8_t>(i));
    }
}

} // namespace
