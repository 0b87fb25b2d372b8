// A device provider living in the test process: one camera and one microphone backed by test
// sources, so the device paths of the libraries run for real on machines without hardware.
#pragma once

namespace pullway::testing {

inline constexpr const char* kTestCamera = "Velanti Test Camera";
inline constexpr const char* kTestMicrophone = "Velanti Test Microphone";
// Same size and rate, but every picture is noise: the encoder's worst case, for benchmarks.
inline constexpr const char* kTestNoiseCamera = "Velanti Test Noise Camera";

// Initialises GStreamer and registers the provider once per process. The camera delivers
// 640x480 at 30 frames per second; the microphone a 440 Hz tone at 48000 Hz stereo.
void RegisterTestDevices();

} // namespace pullway::testing
