// Key-frame requests of the send side: from the receiver's picture-loss reports (RTCP PLI/FIR,
// which rtpbin turns into a force-key-unit event travelling upstream from webrtcbin's sink pad),
// from the connection coming up, and from delta frames dropped while a key frame is awaited.
#include "connection.h"
#include "library.h"
#include "transceiver.h"

#include <velanti/core_rtc.h>

namespace velanti::rtc {

namespace {

// The event's structure name (GstVideo's force-key-unit event, read without linking it).
constexpr const char* kForceKeyUnit = "GstForceKeyUnit";

bool IsForceKeyUnit(GstEvent* event) {
    const GstStructure* s = event ? gst_event_get_structure(event) : nullptr;
    return GST_EVENT_TYPE(event) == GST_EVENT_CUSTOM_UPSTREAM && s &&
           gst_structure_has_name(s, kForceKeyUnit);
}

// Streaming (RTCP) thread of the connection.
GstPadProbeReturn OnUpstreamEvent(GstPad*, GstPadProbeInfo* info, gpointer data) {
    if (IsForceKeyUnit(GST_PAD_PROBE_INFO_EVENT(info))) {
        if (auto transceiver = static_cast<std::weak_ptr<Transceiver>*>(data)->lock())
            transceiver->RequestKeyFrame();
    }
    return GST_PAD_PROBE_OK;
}

void DeleteWeak(gpointer data) {
    delete static_cast<std::weak_ptr<Transceiver>*>(data);
}

} // namespace

void Transceiver::WatchKeyFrameEvents() {
    // At the source's pad the event has passed payloader and parser, which only take note of it
    // (the parser to repeat parameter sets, the payloader to send them again).
    GstPad* pad = gst_element_get_static_pad(appsrc_, "src");
    if (!pad)
        return;
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, OnUpstreamEvent,
                      new std::weak_ptr<Transceiver>(weak_from_this()), DeleteWeak);
    gst_object_unref(pad);
}

void Transceiver::RequestKeyFrame() {
    if (codec_.frameKind != RTC_FRAME_VIDEO || guard_.IsClosed())
        return;
    const KeyFrameLimiter::Decision decision = keyFrames_.Ask(KeyFrameLimiter::Clock::now());
    if (decision.action == KeyFrameLimiter::Action::Covered)
        return;
    MainLoop& loop = Library::Instance().Loop();
    if (decision.action == KeyFrameLimiter::Action::SendNow) {
        loop.Post([weak = weak_from_this()] {
            if (auto self = weak.lock())
                self->DeliverKeyFrameRequest();
        });
        return;
    }
    loop.After(unsigned(decision.delay.count()), [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->keyFrames_.DeliveredLater(KeyFrameLimiter::Clock::now());
            self->DeliverKeyFrameRequest();
        }
    });
}

// Library thread.
void Transceiver::DeliverKeyFrameRequest() {
    uint8_t frame[VELANTI_RTC_FRAME_SIZE] = {};
    if (CallbackScope scope(guard_); scope && onFrame_)
        onFrame_(custom_, RTC_FRAME_KEY_REQUEST, codec_.codec, frame);
}

// Called once "connected" has been reported: the receiver can show nothing before a key frame.
void Connection::AskForKeyFrames() {
    std::vector<std::shared_ptr<Transceiver>> transceivers;
    {
        std::lock_guard lock(mutex_);
        transceivers = transceivers_;
    }
    for (auto& transceiver : transceivers)
        transceiver->RequestKeyFrame();
}

} // namespace velanti::rtc
