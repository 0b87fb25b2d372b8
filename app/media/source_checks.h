// The checks the window makes before it opens the local source, as pure functions. Each returns
// null when the input passes, or the message box text to show (UTF-8) when it does not.
#pragma once

#include <cstddef>

namespace velanti::app {

// Arrays, not pointers to literals: each has one address in the whole program, so a result can
// be compared with them.
inline constexpr char kMsgInvalidStreamUrl[] = "请输入有效的流地址";
inline constexpr char kMsgNoCaptureDevice[] = "没有找到视频或音频采集设备";
inline constexpr char kMsgSelectCaptureDevice[] = "请选择视频和音频采集设备";

// A stream address must hold at least 16 bytes (the shortest useful "rtsp://h/x" forms).
constexpr size_t kMinStreamUrlBytes = 16;

const char* ValidateStreamUrl(const char* url);
inline bool IsUsableStreamUrl(const char* url) {
    return ValidateStreamUrl(url) == nullptr;
}

// Both device combos need entries, then both need a selection (index >= 0).
const char* ValidateCaptureSelection(int videoCount, int audioCount, int videoIndex,
                                     int audioIndex);

inline constexpr char kCameraUrlPrefix[] = "video=";
// Room for the camera name after the prefix in the 1024-byte URL buffer, terminator included.
constexpr size_t kCameraNameRoom = 1018;

// Writes "video=" + name into url (urlSize bytes, always terminated). When the name with its
// terminator does not fit the room after the prefix, the URL is just "video=". Returns whether
// the name went in. A buffer too small for the prefix gets an empty text.
bool BuildCameraUrl(const char* name, char* url, size_t urlSize);

} // namespace velanti::app
