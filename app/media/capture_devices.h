// The machine's capture devices: cameras through GStreamer's device monitor, microphones through
// SoundIn. Everything here runs on the window thread (start-up and window initialisation).
#pragma once

#include <set>
#include <string>
#include <vector>

namespace velanti::app {

// Longest camera name kept, in bytes of the locale's code set; a longer one is listed as "".
constexpr size_t kMaxCameraNameBytes = 127;

// Camera names in byte-wise ascending order, each once. Names are narrow text in the locale's code
// set, exactly as libPullway expects after "video=".
using VideoDeviceList = std::set<std::string>;

// The list entry for a device's display name (UTF-8): the name in the locale's code set, or ""
// when that is longer than kMaxCameraNameBytes.
std::string CameraListName(const char* displayNameUtf8);

// Adds the display name of every video capture device ("Video/Source") to the set. A machine
// without cameras, or without a working GStreamer, adds nothing and reports nothing.
void EnumerateCaptureDevices(VideoDeviceList& set);

// The process-wide list, filled once at start-up by EnumerateCaptureDevices and read by the window
// afterwards; cameras plugged in later appear after a restart.
VideoDeviceList& ProcessVideoDeviceList();

// The process-wide list's names in set order (what the camera combo shows).
std::vector<std::string> VideoDeviceNames();

// Initialises SoundIn (once; again is harmless) and returns the microphone names in the order of
// its device list: position i is the index libSoundIn_OpenAudioCaptureDevice accepts. Empty when
// there is none or the library cannot start.
std::vector<std::string> MicrophoneNames();

} // namespace velanti::app
