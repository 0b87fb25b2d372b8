// The sending half of the glass-to-glass measurement: when VELANTI_TIME_CODE_SEND_LOG names a
// file, velanti-device appends "<captured> <sent>" (milliseconds of CLOCK_REALTIME modulo 2^32,
// like the time code) for every time-coded picture it hands to the SDK, so a benchmark can tell
// the time a picture spends in the device (drawing, encoding, waiting) from the rest of its way.
#pragma once

#include <gst/gst.h>

#include <cstdio>
#include <memory>

namespace velanti::device {

class TimeCodeSendLog {
public:
    // A log appending to the file the variable names, or none (no variable, or a file that
    // cannot be opened, which is reported once on stderr).
    static std::unique_ptr<TimeCodeSendLog> FromEnvironment();
    ~TimeCodeSendLog();
    TimeCodeSendLog(const TimeCodeSendLog&) = delete;
    TimeCodeSendLog& operator=(const TimeCodeSendLog&) = delete;

    // A picture captured at `captureRunningTime` of `pipeline` (its time stamp, set from the clock
    // when it was made) was just handed on. The source's video thread only.
    void Sent(GstElement* pipeline, GstClockTime captureRunningTime);

private:
    explicit TimeCodeSendLog(std::FILE* file) : file_(file) {}
    std::FILE* file_;
};

} // namespace velanti::device
