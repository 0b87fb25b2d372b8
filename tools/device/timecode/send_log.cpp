/*
 * Appends one line per time-coded picture to the file named by VELANTI_TIME_CODE_SEND_LOG. The
 * line holds the capture and hand-off moments, both on the NowMs() wall clock. The capture moment
 * is the send moment minus the wait measured on the pipeline clock.
 */
#include "send_log.h"

#include "time_code.h"

#include <cstdlib>

namespace velanti::device {

std::unique_ptr<TimeCodeSendLog> TimeCodeSendLog::FromEnvironment() {
    const char* path = std::getenv("VELANTI_TIME_CODE_SEND_LOG");
    if (path == nullptr || *path == '\0')
        return nullptr;
    std::FILE* file = std::fopen(path, "a");
    if (file == nullptr) {
        std::fprintf(stderr, "VELANTI_TIME_CODE_SEND_LOG: cannot open %s; nothing is logged\n",
                     path);
        return nullptr;
    }
    return std::unique_ptr<TimeCodeSendLog>(new TimeCodeSendLog(file));
}

TimeCodeSendLog::~TimeCodeSendLog() {
    std::fclose(file_);
}

void TimeCodeSendLog::Sent(GstElement* pipeline, GstClockTime captureRunningTime) {
    GstClock* clock = gst_element_get_clock(pipeline);
    if (clock == nullptr || !GST_CLOCK_TIME_IS_VALID(captureRunningTime)) {
        if (clock != nullptr)
            gst_object_unref(clock);
        return;
    }
    // The pipeline's running time: clock time minus base time, the same scale as
    // captureRunningTime.
    const GstClockTime now = gst_clock_get_time(clock) - gst_element_get_base_time(pipeline);
    gst_object_unref(clock);
    // The pipeline clock gives the wait; the wall clock, shared with the readers, places it.
    const uint32_t sent = timecode::NowMs();
    // Example: captured at 2.000 s, now 2.035 s, so waited is 35; a clock at or behind the capture
    // gives 0.
    const auto waited = now > captureRunningTime
                            ? static_cast<uint32_t>((now - captureRunningTime) / GST_MSECOND)
                            : 0u;
    // The subtraction wraps modulo 2^32 like the time code itself; fflush makes each line visible
    // to a reader at once.
    std::fprintf(file_, "%u %u\n", sent - waited, sent);
    std::fflush(file_);
}

} // namespace velanti::device
