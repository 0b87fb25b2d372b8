// Status codes returned through the operation table (0 = success).
#pragma once

namespace velanti::rtc {

inline constexpr int kOk = 0;
inline constexpr int kInvalidArgument = -1; // missing pointer or handle, value out of range
inline constexpr int kNotInitialized = -2;  // rtcInitialize has not run (or rtcShutdown has)
inline constexpr int kBadRecord =
    -3; // malformed PeerConnectionConfig / TrackDescription / MediaFrame
inline constexpr int kBadDescription = -4; // SDP that cannot be parsed or is refused by the engine
inline constexpr int kWrongState =
    -5; // operation not possible now (channel not open, no selected pair)
inline constexpr int kEngineFailure =
    -6;                             // GStreamer refused: missing element, failed link or request
inline constexpr int kTimeout = -7; // the engine did not answer in time
inline constexpr int kUnsupported = -8; // codec or option the library does not offer
inline constexpr int kInternal = -9;    // unexpected exception or allocation failure

} // namespace velanti::rtc
