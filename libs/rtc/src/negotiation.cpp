// Offer and answer without trickle: the description goes out once gathering is complete, or
// once the gathering bound has passed (an unreachable STUN/TURN server adds seconds otherwise).
#include "connection.h"

#include "codec.h"
#include "ice_pacing.h"
#include "library.h"
#include "peer_certificate.h"
#include "promise.h"
#include "sdp_payloads.h"
#include "status.h"
#include "transceiver.h"

#include <algorithm>
#include <functional>

namespace velanti::rtc {

namespace {

constexpr std::chrono::milliseconds kRemoteDescriptionTimeout{5000};

int ParseDescription(const char* sdp, GstSDPMessage** message) {
    if (!sdp)
        return kInvalidArgument;
    // The parser refuses an empty text only through a critical warning.
    if (sdp[0] == '\0')
        return kBadDescription;
    if (gst_sdp_message_new_from_text(sdp, message) != GST_SDP_OK) {
        // A failed parse leaves the message it made to the caller.
        if (*message != nullptr) {
            gst_sdp_message_free(*message);
            *message = nullptr;
        }
        return kBadDescription;
    }
    // The parser accepts almost any text; a description without media is not one.
    if (gst_sdp_message_medias_len(*message) == 0) {
        gst_sdp_message_free(*message);
        *message = nullptr;
        return kBadDescription;
    }
    return kOk;
}

// Promise for create-offer / create-answer; its reply continues on webrtcbin's thread.
GstPromise* DescriptionPromise(std::weak_ptr<Connection> weak, int kind) {
    return MakePromise(
        [weak = std::move(weak), kind](GstPromiseResult result, const GstStructure* reply) {
            auto connection = weak.lock();
            if (!connection || result != GST_PROMISE_RESULT_REPLIED || !reply)
                return;
            connection->MarkEngineThread();
            GstWebRTCSessionDescription* description = nullptr;
            gst_structure_get(reply, kind == RTC_DESCRIPTION_OFFER ? "offer" : "answer",
                              GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr);
            if (description) {
                connection->OnDescriptionCreated(description, kind);
                gst_webrtc_session_description_free(description);
            }
        });
}

// UDP candidates of the first component (RTP; bundled and muxed, the only one checked).
unsigned UdpCandidateCount(const GstSDPMessage* message) {
    unsigned count = 0;
    for (guint m = 0; m < gst_sdp_message_medias_len(message); ++m) {
        const GstSDPMedia* media = gst_sdp_message_get_media(message, m);
        for (guint a = 0; a < gst_sdp_media_attributes_len(media); ++a) {
            const GstSDPAttribute* attribute = gst_sdp_media_get_attribute(media, a);
            // "<foundation> <component> <transport> ..."
            if (g_strcmp0(attribute->key, "candidate") != 0 || !attribute->value)
                continue;
            gchar** fields = g_strsplit(attribute->value, " ", 4);
            if (g_strv_length(fields) >= 3 && g_strcmp0(fields[1], "1") == 0 &&
                g_ascii_strcasecmp(fields[2], "udp") == 0)
                ++count;
            g_strfreev(fields);
        }
    }
    return count;
}

} // namespace

// The pairs are known once both sides' candidates are: ours in the local description (an
// answerer has none yet: one per local address it may gather from) and the remote's.
void Connection::PaceChecks(const GstSDPMessage* remote) {
    unsigned local = unsigned(localAddressCount_);
    GstWebRTCSessionDescription* description = nullptr;
    g_object_get(webrtc_, "local-description", &description, nullptr);
    if (description) {
        local = UdpCandidateCount(description->sdp);
        gst_webrtc_session_description_free(description);
    }
    const unsigned pairs = std::max(local, 1u) * std::max(UdpCandidateCount(remote), 1u);
    ApplyIcePacing(niceAgent_, ChooseIcePacing(pacingFloorMs_, pairs));
}

int Connection::CreateOffer(RtcDescriptionCallback onDescription, void* custom) {
    {
        std::lock_guard lock(mutex_);
        onDescription_ = onDescription;
        descriptionCustom_ = custom;
    }
    GstPromise* promise = DescriptionPromise(weak_from_this(), RTC_DESCRIPTION_OFFER);
    g_signal_emit_by_name(webrtc_, "create-offer", nullptr, promise);
    gst_promise_unref(promise);
    return kOk;
}

int Connection::AcceptOffer(const char* sdp, RtcDescriptionCallback onDescription, void* custom) {
    GstSDPMessage* offer = nullptr;
    if (const int status = ParseDescription(sdp, &offer); status != kOk)
        return status;
    {
        std::lock_guard lock(mutex_);
        onDescription_ = onDescription;
        descriptionCustom_ = custom;
    }
    NormalizeFmtpCase(offer);
    AdoptOfferPayloadTypes(offer);
    AdoptOfferTransportCc(offer);
    // webrtcbin runs its operations in the order they were asked for, so the answer is asked
    // for right behind the offer: its creation starts on webrtcbin's thread the moment the
    // offer is applied, not after this thread has woken up to the reply. Should the offer be
    // refused, the answer's request fails too and no description is delivered.
    return ApplyRemote(GST_WEBRTC_SDP_TYPE_OFFER, offer, [this] {
        GstPromise* promise = DescriptionPromise(weak_from_this(), RTC_DESCRIPTION_ANSWER);
        g_signal_emit_by_name(webrtc_, "create-answer", nullptr, promise);
        gst_promise_unref(promise);
    });
}

int Connection::SetRemoteAnswer(const char* sdp) {
    GstSDPMessage* answer = nullptr;
    if (const int status = ParseDescription(sdp, &answer); status != kOk)
        return status;
    return ApplyRemote(GST_WEBRTC_SDP_TYPE_ANSWER, answer);
}

// Takes ownership of `message`.
int Connection::ApplyRemote(GstWebRTCSDPType type, GstSDPMessage* message,
                            const std::function<void()>& then) {
    PaceChecks(message);
    GstWebRTCSessionDescription* description = gst_webrtc_session_description_new(type, message);
    auto emit = [&](GstPromise* promise) {
        g_signal_emit_by_name(webrtc_, "set-remote-description", description, promise);
        if (then)
            then();
    };
    int status = kOk;
    if (OnEngineThread()) {
        // Called from one of this connection's callbacks: waiting would block the very thread
        // that answers. The description is applied in order all the same.
        emit(nullptr);
    } else {
        GstPromiseResult result = GST_PROMISE_RESULT_PENDING;
        GstStructure* reply = nullptr;
        if (!WaitForReply(emit, kRemoteDescriptionTimeout, &result, &reply))
            status = kTimeout;
        else if (result != GST_PROMISE_RESULT_REPLIED ||
                 (reply && gst_structure_has_field(reply, "error")))
            status = kBadDescription;
        if (reply)
            gst_structure_free(reply);
    }
    gst_webrtc_session_description_free(description);
    return status;
}

// Payload types must match the offer before set-remote-description: webrtcbin 1.22 otherwise
// leaves our transceiver out of the answer and makes a receive-only one in its place.
void Connection::AdoptOfferPayloadTypes(const GstSDPMessage* offer) {
    std::vector<std::shared_ptr<Transceiver>> transceivers;
    {
        std::lock_guard lock(mutex_);
        transceivers = transceivers_;
    }
    std::vector<const CodecInfo*> wanted;
    for (auto& t : transceivers)
        wanted.push_back(&t->Codec());
    const std::vector<int> payloadTypes = OfferedPayloadTypes(offer, wanted);
    for (size_t i = 0; i < transceivers.size(); ++i)
        transceivers[i]->SetPayloadType(payloadTypes[i]);
}

// webrtcbin's thread.
void Connection::OnDescriptionCreated(GstWebRTCSessionDescription* description, int kind) {
    awaitingDescription_ = kind;
    g_signal_emit_by_name(webrtc_, "set-local-description", description, nullptr);
    Library::Instance().Loop().After(gatheringBoundMs_, [weak = weak_from_this(), kind] {
        if (auto connection = weak.lock())
            connection->DeliverDescription(kind);
    });
}

// webrtcbin's thread.
void Connection::OnGatheringStateChanged() {
    GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
    g_object_get(webrtc_, "ice-gathering-state", &state, nullptr);
    if (state == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE)
        DeliverDescription(awaitingDescription_.load());
}

// webrtcbin's thread (gathering complete) or the library thread (bound reached): the first wins.
void Connection::DeliverDescription(int kind) {
    int expected = kind;
    if (kind == 0 || guard_.IsClosed() ||
        !awaitingDescription_.compare_exchange_strong(expected, 0))
        return;
    GstWebRTCSessionDescription* description = nullptr;
    g_object_get(webrtc_, "local-description", &description, nullptr);
    if (!description)
        return;
    // webrtcbin 1.22 has put the gathered candidates into the local description already.
    gchar* text = gst_sdp_message_as_text(description->sdp);
    gst_webrtc_session_description_free(description);
    RtcDescriptionCallback callback;
    void* custom;
    {
        std::lock_guard lock(mutex_);
        callback = onDescription_;
        custom = descriptionCustom_;
    }
    if (CallbackScope scope(guard_); scope && callback)
        callback(custom, kind, text);
    g_free(text);
}

// webrtcbin's thread. With max-bundle every m-line shares one DTLS transport; a description with
// only a data channel reaches it through the SCTP transport.
bool Connection::PeerCertificateMatches() {
    GstWebRTCDTLSTransport* transport = nullptr;
    GstWebRTCRTPTransceiver* first = nullptr;
    g_signal_emit_by_name(webrtc_, "get-transceiver", 0, &first);
    if (first) {
        GObject* sender = nullptr;
        g_object_get(first, "sender", &sender, nullptr);
        if (sender) {
            g_object_get(sender, "transport", &transport, nullptr);
            g_object_unref(sender);
        }
        gst_object_unref(first);
    }
    if (!transport) {
        GObject* sctp = nullptr;
        g_object_get(webrtc_, "sctp-transport", &sctp, nullptr);
        if (sctp) {
            g_object_get(sctp, "transport", &transport, nullptr);
            g_object_unref(sctp);
        }
    }
    gchar* pem = nullptr;
    if (transport) {
        g_object_get(transport, "remote-certificate", &pem, nullptr);
        gst_object_unref(transport);
    }
    GstWebRTCSessionDescription* remote = nullptr;
    g_object_get(webrtc_, "remote-description", &remote, nullptr);
    const bool matches = remote && CertificateMatches(pem, DescriptionFingerprints(remote->sdp));
    if (remote)
        gst_webrtc_session_description_free(remote);
    g_free(pem);
    return matches;
}

} // namespace velanti::rtc
