#include "transport_cc.h"

#include "connection.h"
#include "transceiver.h"

#include <gst/rtp/gstrtphdrext.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace velanti::rtc {

namespace {

constexpr int kMaxOneByteId = 14;

std::string ExtmapField(int id) {
    return "extmap-" + std::to_string(id);
}

// RFC 8285 §5: "a=extmap:<value>["/"<direction>] <URI> <extensionattributes>".
int ExtmapIdFor(const char* value, const char* uri) {
    char* end = nullptr;
    const long id = std::strtol(value, &end, 10);
    if (end == value || id < 1 || id > kMaxOneByteId)
        return 0;
    if (*end == '/')
        end = std::strchr(end, ' ');
    if (end == nullptr || *end != ' ')
        return 0;
    const size_t length = std::strlen(uri);
    return std::strncmp(end + 1, uri, length) == 0 &&
                   (end[1 + length] == '\0' || end[1 + length] == ' ')
               ? int(id)
               : 0;
}

// "a=rtcp-fb:<pt>|* transport-cc".
bool AsksForFeedback(const char* value) {
    const char* space = std::strchr(value, ' ');
    return space != nullptr && std::strcmp(space + 1, "transport-cc") == 0;
}

} // namespace

void SetTransportCcFields(GstCaps* caps, int extensionId) {
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        GstStructure* s = gst_caps_get_structure(caps, i);
        for (int id = 1; id <= kMaxOneByteId; ++id) {
            const std::string field = ExtmapField(id);
            const gchar* uri = gst_structure_get_string(s, field.c_str());
            if (uri && std::strcmp(uri, kTransportCcUri) == 0)
                gst_structure_remove_field(s, field.c_str());
        }
        gst_structure_remove_field(s, "rtcp-fb-transport-cc");
        if (extensionId < 1 || extensionId > kMaxOneByteId)
            continue;
        gst_structure_set(s, ExtmapField(extensionId).c_str(), G_TYPE_STRING, kTransportCcUri,
                          "rtcp-fb-transport-cc", G_TYPE_BOOLEAN, TRUE, nullptr);
    }
}

int OfferedTransportCcId(const GstSDPMessage* offer, const char* kind) {
    const GstSDPMedia* media = nullptr;
    for (guint i = 0; i < gst_sdp_message_medias_len(offer) && !media; ++i) {
        const GstSDPMedia* candidate = gst_sdp_message_get_media(offer, i);
        if (candidate->media && std::strcmp(candidate->media, kind) == 0)
            media = candidate;
    }
    if (!media)
        return 0;
    int id = 0;
    bool feedback = false;
    auto scan = [&](guint count, auto attributeAt) {
        for (guint i = 0; i < count; ++i) {
            const GstSDPAttribute* a = attributeAt(i);
            if (!a->key || !a->value)
                continue;
            if (std::strcmp(a->key, "extmap") == 0 && id == 0)
                id = ExtmapIdFor(a->value, kTransportCcUri);
            else if (std::strcmp(a->key, "rtcp-fb") == 0 && AsksForFeedback(a->value))
                feedback = true;
        }
    };
    scan(gst_sdp_media_attributes_len(media),
         [&](guint i) { return gst_sdp_media_get_attribute(media, i); });
    // RFC 8285 §5 allows the mapping at session level too.
    if (id == 0)
        scan(gst_sdp_message_attributes_len(offer),
             [&](guint i) { return gst_sdp_message_get_attribute(offer, i); });
    return feedback ? id : 0;
}

// The payloader writes the extension into every packet (rtpbin then numbers it across the
// transport). Added by hand: the payloader's automatic choice from its caps misses it where a
// caps setter follows the payloader (H.264).
void Transceiver::AttachTransportCcExtension() {
    g_signal_emit_by_name(payloader_, "clear-extensions");
    if (transportCcId_ == 0)
        return;
    GstRTPHeaderExtension* extension = gst_rtp_header_extension_create_from_uri(kTransportCcUri);
    if (!extension)
        return; // the plugin is missing: media flows, without feedback
    gst_rtp_header_extension_set_id(extension, guint(transportCcId_));
    g_signal_emit_by_name(payloader_, "add-extension", extension);
    gst_object_unref(extension);
}

void Transceiver::SetTransportCcId(int extensionId) {
    if (extensionId == transportCcId_)
        return;
    transportCcId_ = extensionId;
    AttachTransportCcExtension();
    GstCaps* caps = RtpCaps();
    g_object_set(rtpFilter_, "caps", caps, nullptr);
    g_object_set(rtp_, "codec-preferences", caps, nullptr);
    gst_caps_unref(caps);
}

} // namespace velanti::rtc

namespace velanti::rtc {

// Before set-remote-description, as for payload types: webrtcbin matches the offer against our
// codec preferences, and an extension id that differs, or one the offer lacks, must not be in
// them (an answer may not add an extension, RFC 8285 §6).
void Connection::AdoptOfferTransportCc(const GstSDPMessage* offer) {
    std::vector<std::shared_ptr<Transceiver>> transceivers;
    {
        std::lock_guard lock(mutex_);
        transceivers = transceivers_;
    }
    for (auto& transceiver : transceivers)
        transceiver->SetTransportCcId(OfferedTransportCcId(offer, transceiver->Codec().media));
}

} // namespace velanti::rtc
