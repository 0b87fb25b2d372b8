// Status codes returned through the operation table (0 = success).
#pragma once

namespace velanti::rtc {

enum Status : int {
    kOk = 0,
    kInvalidArgument = -1, // missing pointer or handle, value out of range
    kNotInitialized = -2,  // rtcInitialize has not run (or rtcShutdown has)
    kBadRecord = -3,       // malformed PeerConnectionConfig / TrackDescription / MediaFrame
    kBadDescription = -4,  // SDP that cannot be parsed or is refused by the engine
    kWrongState = -5,      // operation not possible now (channel not open, no selected pair)
    kEngineFailure = -6,   // GStreamer refused: missing element, failed link or request
    kTimeout = -7,         // the engine did not answer in time
    kUnsupported = -8,     // codec or option the library does not offer
    kInternal = -9         // unexpected exception or allocation failure
};

} // namespace velanti::rtc
