// Recovery of a send chain whose streaming thread stopped on a frame the payloader refused.
#include "library.h"
#include "transceiver.h"

#include <velanti/core_rtc.h>

namespace velanti::rtc {

namespace {

// The source's streaming thread, as it stops.
GstPadProbeReturn OnDownstreamEvent(GstPad*, GstPadProbeInfo* info, gpointer data) {
    if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) != GST_EVENT_EOS)
        return GST_PAD_PROBE_OK;
    // Nothing here ends a stream on purpose: end-of-stream means the chain failed. Passed on, it
    // would end the RTP stream at webrtcbin.
    auto weak = *static_cast<std::weak_ptr<Transceiver>*>(data);
    Library::Instance().Loop().Post([weak] {
        if (auto transceiver = weak.lock())
            transceiver->RestartSending();
    });
    return GST_PAD_PROBE_DROP;
}

void DeleteWeak(gpointer data) {
    delete static_cast<std::weak_ptr<Transceiver>*>(data);
}

RateLimitedLog& RestartLog() {
    static RateLimitedLog log;
    return log;
}

} // namespace

void Transceiver::WatchSendingStops() {
    GstPad* pad = gst_element_get_static_pad(appsrc_, "src");
    if (!pad)
        return;
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, OnDownstreamEvent,
                      new std::weak_ptr<Transceiver>(weak_from_this()), DeleteWeak);
    gst_object_unref(pad);
}

// Library thread.
void Transceiver::RestartSending() {
    if (guard_.IsClosed())
        return;
    {
        std::lock_guard lock(writeMutex_);
        // Back to READY stops the stopped task and drops what is queued; the parent's state
        // starts it again.
        gst_element_set_state(appsrc_, GST_STATE_READY);
        gst_element_sync_state_with_parent(appsrc_);
        needKeyFrame_ = true;
        firstPts_ = -1;
    }
    RestartLog().Write("%s sending restarted after a frame the payloader refused",
                       codec_.encodingName);
    RequestKeyFrame();
}

} // namespace velanti::rtc
