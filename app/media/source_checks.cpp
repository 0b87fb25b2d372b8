/*
 * Checks the window makes before it opens the local source. Each validator returns null when its
 * input passes, or one of the header's message arrays. BuildCameraUrl writes "video=" plus a
 * device name into a caller's buffer.
 */
#include "source_checks.h"

#include <algorithm>
#include <cstring>

namespace velanti::app {

const char* ValidateStreamUrl(const char* url) {
    if (url == nullptr || std::strlen(url) < kMinStreamUrlBytes) {
        return kMsgInvalidStreamUrl;
    }
    return nullptr;
}

const char* ValidateCaptureSelection(int videoCount, int audioCount, int videoIndex,
                                     int audioIndex) {
    // Counts are checked before indexes, so an empty combo reports kMsgNoCaptureDevice even when
    // the indexes are -1.
    if (videoCount <= 0 || audioCount <= 0) {
        return kMsgNoCaptureDevice;
    }
    if (videoIndex < 0 || audioIndex < 0) {
        return kMsgSelectCaptureDevice;
    }
    return nullptr;
}

bool BuildCameraUrl(const char* name, char* url, size_t urlSize) {
    const size_t prefix = std::strlen(kCameraUrlPrefix);
    if (url == nullptr || urlSize == 0) {
        return false;
    }
    url[0] = '\0';
    if (urlSize <= prefix) {
        return false;
    }
    std::memcpy(url, kCameraUrlPrefix, prefix + 1);
    // The name must fit with its terminator. For example, with urlSize 10 the room is 4, so "cam1"
    // (length 4) is refused and url stays "video=".
    const size_t room = std::min(kCameraNameRoom, urlSize - prefix);
    const size_t length = name != nullptr ? strnlen(name, room) : 0;
    if (name == nullptr || length >= room) {
        return false;
    }
    std::memcpy(url + prefix, name, length + 1);
    return true;
}

} // namespace velanti::app
