#include "library.h"

#include "dtls_timer.h"
#include "ice_config.h"
#include "status.h"

#include <gst/gst.h>

#include <cstdlib>

namespace velanti::rtc {

namespace {

// Elements a connection needs; a missing plugin is reported at initialise, not mid-call.
constexpr const char* kRequiredElements[] = {
    "webrtcbin", "nicesrc",    "nicesink",   "dtlsdec",    "srtpenc",
    "sctpenc",   "appsrc",     "appsink",    "rtph264pay", "rtph264depay",
    "h264parse", "rtpopuspay", "rtppcmupay", "capssetter"};

// dtlsdec generates its self-signed certificate once per process (kept by the DTLS plugin and
// shared by every later connection). Creating one element here moves that cost, and the
// loading of the plugins a call uses, out of the first connection.
bool WarmUp() {
    for (const char* name : kRequiredElements) {
        GstElement* element = gst_element_factory_make(name, nullptr);
        if (!element)
            return false;
        gst_object_unref(element);
    }
    return true;
}

} // namespace

Library& Library::Instance() {
    // Never destroyed: a process that exits without rtcShutdown must not join (or terminate on)
    // the library thread during static destruction, and late callbacks still find the registry.
    static Library* library = new Library;
    return *library;
}

int Library::Initialize() {
    std::lock_guard lock(mutex_);
    if (initialized_)
        return kOk;
    if (!gstreamerReady_) {
        GError* error = nullptr;
        if (!gst_init_check(nullptr, nullptr, &error)) {
            g_clear_error(&error);
            return kEngineFailure;
        }
        // Before the warm-up's DTLS element: every DTLS connection made from here on gets the
        // shorter handshake timer; without it the handshake still works on OpenSSL's.
        InstallDtlsTimer();
        if (!WarmUp())
            return kEngineFailure;
        gstreamerReady_ = true; // GStreamer cannot be deinitialised and restarted.
    }
    loop_.Start();
    pipelines_.Start(ReadyPipelinesFromText(std::getenv("VELANTI_RTC_READY_PIPELINES")),
                     ParseAddressList(std::getenv("VELANTI_RTC_LOCAL_ADDRESSES")));
    initialized_ = true;
    return kOk;
}

int Library::Shutdown() {
    std::lock_guard lock(mutex_);
    if (!initialized_)
        return kOk;
    initialized_ = false;
    pipelines_.Stop();
    loop_.Stop();
    return kOk;
}

} // namespace velanti::rtc
