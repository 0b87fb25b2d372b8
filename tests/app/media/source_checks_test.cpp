// The window's checks before opening the source, and the camera URL.
#include "media/source_checks.h"

#include <gtest/gtest.h>

#include <string>

using namespace velanti::app;

namespace {

// The cases bracket the length rule. A 16-byte URL passes, and ValidateStreamUrl returns null for
// it. The same URL one byte shorter fails, and null and empty input get the same invalid-URL
// message. EXPECT_EQ on two const char pointers compares addresses, so a pass means the function
// returned the very constant, not merely equal text.
TEST(SourceChecks, StreamUrlNeedsSixteenBytes) {
    struct Case {
        const char* url;
        const char* message;
    };
    for (const Case& c : {Case{nullptr, kMsgInvalidStreamUrl}, Case{"", kMsgInvalidStreamUrl},
                          Case{"rtsp://1.2.3.4/a", nullptr},                // 16 bytes
                          Case{"rtsp://1.2.3.4/", kMsgInvalidStreamUrl}}) { // 15 bytes
        // A null url is printed as "(null)" because streaming a null char pointer into the failure
        // message would be undefined behaviour.
        EXPECT_EQ(ValidateStreamUrl(c.url), c.message) << (c.url ? c.url : "(null)");
    }
    EXPECT_STREQ(kMsgInvalidStreamUrl, "请输入有效的流地址");
}

TEST(SourceChecks, CaptureDevicesNeedEntriesThenSelections) {
    struct Case {
        int videoCount, audioCount, videoIndex, audioIndex;
        const char* message;
    };
    // The checks run in order. An empty video or audio list gives the no-device message even when
    // the other index is valid. A -1 index gives the select message only when both lists have
    // entries.
    for (const Case& c :
         {Case{0, 1, -1, 0, kMsgNoCaptureDevice}, Case{1, 0, 0, -1, kMsgNoCaptureDevice},
          Case{2, 1, -1, 0, kMsgSelectCaptureDevice}, Case{2, 2, 1, -1, kMsgSelectCaptureDevice},
          Case{1, 1, 0, 0, nullptr}}) {
        EXPECT_EQ(ValidateCaptureSelection(c.videoCount, c.audioCount, c.videoIndex, c.audioIndex),
                  c.message)
            << c.videoCount << c.audioCount << c.videoIndex << c.audioIndex;
    }
    EXPECT_STREQ(kMsgNoCaptureDevice, "没有找到视频或音频采集设备");
    EXPECT_STREQ(kMsgSelectCaptureDevice, "请选择视频和音频采集设备");
}

TEST(SourceChecks, CameraUrlTakesNamesThatFitTheRoomAfterThePrefix) {
    struct Case {
        size_t nameBytes;
        bool fits;
    };
    // The boundary comes from the 1024-byte buffer. "video=" takes 6 bytes and the terminator
    // takes 1, which leaves 1017 for the name, so a name of 1018 bytes is refused.
    for (const Case& c : {Case{0, true}, Case{19, true}, Case{1017, true}, Case{1018, false}}) {
        const std::string name(c.nameBytes, 'c');
        char url[1024];
        EXPECT_EQ(BuildCameraUrl(name.c_str(), url, sizeof url), c.fits) << c.nameBytes;
        // On failure the buffer still holds just the prefix, so a caller gets a terminated string
        // whether or not the name fit.
        EXPECT_EQ(std::string(url), c.fits ? "video=" + name : "video=") << c.nameBytes;
    }
}

TEST(SourceChecks, CameraUrlNeverOverrunsASmallBuffer) {
    char url[10];
    EXPECT_FALSE(BuildCameraUrl("Long Camera Name", url, sizeof url));
    EXPECT_STREQ(url, "video=");
    EXPECT_TRUE(BuildCameraUrl("cam", url, sizeof url));
    EXPECT_STREQ(url, "video=cam");
    char tiny[4];
    // A 4-byte buffer cannot hold even the 6-byte prefix, so it is left as an empty string. A null
    // buffer of size zero is refused without being written.
    EXPECT_FALSE(BuildCameraUrl("cam", tiny, sizeof tiny));
    EXPECT_STREQ(tiny, "");
    EXPECT_FALSE(BuildCameraUrl("cam", nullptr, 0));
}

} // namespace
