// The main window's layout arithmetic for several client sizes.
#include "core/layout.h"

#include "common/control_ids.h"

#include <gtest/gtest.h>

namespace velanti::app {
namespace {

// One expected rectangle for one control id at one client size. Rectangles are given as left, top,
// right, bottom.
struct LayoutCase {
    int width;
    int height;
    int id;
    LayoutRect expected;
};

// Expected rectangles worked out by hand from the layout rules: c = W*0.3, e = H*0.6,
// d = (W - c - 4)/2 - 2.
const LayoutCase kCases[] = {
    // 1000 x 600: c 300, e 360, d 346
    {1000, 600, IDC_REMOTE_GROUP, {2, 8, 342, 368}},
    {1000, 600, kRemotePane, {6, 28, 338, 328}},
    {1000, 600, IDC_HANGUP, {206, 334, 336, 364}},
    {1000, 600, IDC_SEND, {74, 334, 204, 364}},
    {1000, 600, IDC_MESSAGE, {8, 334, 72, 364}},
    {1000, 600, IDC_LOCAL_GROUP, {346, 8, 684, 368}},
    {1000, 600, kLocalPane, {350, 28, 680, 328}},
    {1000, 600, IDC_MODE_TAB, {686, 8, 996, 596}},
    {1000, 600, IDC_LABEL_ROW1, {690, 44, 768, 74}},
    {1000, 600, IDC_PLATFORM_HOST, {770, 44, 996, 74}},
    {1000, 600, IDC_WHIP_URL, {770, 44, 996, 74}},
    {1000, 600, IDC_LABEL_ROW2, {690, 78, 768, 108}},
    {1000, 600, IDC_PEER_PORT, {770, 78, 996, 108}},
    {1000, 600, IDC_LABEL_DEVICE_ID, {690, 112, 768, 144}},
    {1000, 600, IDC_DEVICE_ID, {770, 112, 996, 144}},
    {1000, 600, IDC_START, {770, 156, 916, 206}},
    {1000, 600, IDC_LABEL_LOCAL_PORT, {690, 260, 768, 292}},
    {1000, 600, IDC_LOCAL_PORT, {770, 260, 996, 292}},
    {1000, 600, IDC_LAN_SERVICE, {770, 296, 916, 346}},
    {1000, 600, IDC_DEVICE_GROUP, {690, 222, 998, 598}},
    {1000, 600, IDC_DEVICE_LIST, {692, 246, 996, 598}},
    {1000, 600, IDC_SOURCE_KIND, {356, 332, 466, 432}},
    {1000, 600, IDC_VIDEO_DEVICE, {470, 332, 512, 432}},
    {1000, 600, IDC_AUDIO_DEVICE, {516, 332, 548, 432}},
    {1000, 600, IDC_SOURCE_URL, {470, 332, 548, 362}},
    {1000, 600, IDC_PREVIEW, {552, 332, 678, 362}},
    {1000, 600, IDC_LOG_GROUP, {2, 374, 678, 596}},
    {1000, 600, IDC_LOG, {8, 398, 672, 594}},
    // 1366 x 720: c 409, e 432, d 474
    {1366, 720, IDC_REMOTE_GROUP, {2, 8, 470, 440}},
    {1366, 720, IDC_LOCAL_GROUP, {474, 8, 940, 440}},
    {1366, 720, IDC_MODE_TAB, {942, 8, 1362, 716}},
    {1366, 720, IDC_LOG, {8, 470, 928, 714}},
    {1366, 720, IDC_VIDEO_DEVICE, {598, 404, 704, 504}},
    // 800 x 500: c 240, e 300, d 276
    {800, 500, IDC_REMOTE_GROUP, {2, 8, 272, 308}},
    {800, 500, IDC_LOCAL_GROUP, {276, 8, 544, 308}},
    {800, 500, IDC_DEVICE_LIST, {552, 246, 796, 498}},
};

// Example at 1000 x 600: c = 300, e = 360 and d = (1000 - 300 - 4) / 2 - 2 = 346. The local group
// starts at left d and the remote group ends at bottom e + 8 = 368. At 1366 the same rule gives d
// = 474, with the fraction dropped.
TEST(MainLayout, PlacesEveryControlByTheRules) {
    for (const LayoutCase& c : kCases) {
        // The client rectangle starts at the origin, so every expected coordinate is measured from
        // the client's top-left corner.
        const auto placed = ComputeMainLayout({0, 0, c.width, c.height});
        // Each case builds the whole layout again and looks up one id, so the cases share no
        // state.
        const LayoutRect r = FindPlaced(placed, c.id);
        EXPECT_EQ(r, c.expected) << c.width << "x" << c.height << " id " << c.id << " got ("
                                 << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom
                                 << ")";
    }
}

// A zero width or a zero height gives an empty list instead of rectangles with negative sizes.
TEST(MainLayout, EmptyClientPlacesNothing) {
    EXPECT_TRUE(ComputeMainLayout({0, 0, 0, 600}).empty());
    EXPECT_TRUE(ComputeMainLayout({0, 0, 1000, 0}).empty());
}

} // namespace
} // namespace velanti::app
