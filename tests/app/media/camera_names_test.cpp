// Camera names as the camera combo lists them.
#include "media/capture_devices.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Names of 127 bytes or fewer come back unchanged. From 128 bytes up, CameraListName returns an
// empty string, as the 128-byte and 300-byte cases show.
TEST(CameraNames, NamesOverTheLimitAreListedEmpty) {
    struct Case {
        size_t bytes;
        bool kept;
    };
    for (const Case& c : {Case{1, true}, Case{127, true}, Case{128, false}, Case{300, false}}) {
        const std::string name(c.bytes, 'n');
        EXPECT_EQ(velanti::app::CameraListName(name.c_str()), c.kept ? name : "") << c.bytes;
    }
}

} // namespace
