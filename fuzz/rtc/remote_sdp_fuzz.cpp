// Parses arbitrary text as a peer's offer the way the core library does before applying it: fmtp
// names are lowered and each transceiver's codec looks for its payload type in the media lines.
// Lowering twice changes nothing more, and every payload type found is one its media line lists.
#include "codec.h"
#include "sdp_payloads.h"

#include <velanti/core_rtc.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace velanti::rtc;

namespace {

void Require(bool condition) {
    if (!condition)
        std::abort();
}

std::string Text(const GstSDPMessage* message) {
    gchar* text = gst_sdp_message_as_text(message);
    std::string out = text != nullptr ? text : "";
    g_free(text);
    return out;
}

// Some rtpmap line of a media line of that kind names the payload type (written in decimal,
// possibly with leading zeros).
bool MediaListsFormat(const GstSDPMessage* offer, const char* kind, int payloadType) {
    for (guint m = 0; m < gst_sdp_message_medias_len(offer); ++m) {
        const GstSDPMedia* media = gst_sdp_message_get_media(offer, m);
        if (gst_sdp_media_get_media(media) == nullptr ||
            std::strcmp(gst_sdp_media_get_media(media), kind) != 0)
            continue;
        for (guint a = 0; a < gst_sdp_media_attributes_len(media); ++a) {
            const GstSDPAttribute* attribute = gst_sdp_media_get_attribute(media, a);
            if (attribute->key == nullptr || attribute->value == nullptr ||
                std::strcmp(attribute->key, "rtpmap") != 0)
                continue;
            char* end = nullptr;
            if (std::strtol(attribute->value, &end, 10) == payloadType && end != attribute->value &&
                *end == ' ')
                return true;
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The SDK hands the core library a NUL-terminated copy of the record's text.
    const std::string sdp(reinterpret_cast<const char*>(data), size);
    GstSDPMessage* offer = nullptr;
    // As the core library parses a description: an empty text is refused first, and a message
    // is freed whether or not it parsed.
    if (sdp.empty() || sdp[0] == '\0')
        return 0;
    if (gst_sdp_message_new_from_text(sdp.c_str(), &offer) != GST_SDP_OK ||
        gst_sdp_message_medias_len(offer) == 0) {
        gst_sdp_message_free(offer);
        return 0;
    }
    NormalizeFmtpCase(offer);
    const std::string once = Text(offer);
    NormalizeFmtpCase(offer);
    Require(Text(offer) == once);

    std::vector<const CodecInfo*> wanted;
    for (int codec : {RTC_CODEC_H264, RTC_CODEC_H265, RTC_CODEC_VP8, RTC_CODEC_OPUS, RTC_CODEC_PCMU,
                      RTC_CODEC_PCMA, RTC_CODEC_H264, RTC_CODEC_PCMU}) {
        const CodecInfo* info = FindCodec(codec);
        Require(info != nullptr);
        wanted.push_back(info);
    }
    const std::vector<int> types = OfferedPayloadTypes(offer, wanted);
    Require(types.size() == wanted.size());
    for (size_t i = 0; i < types.size(); ++i) {
        Require(types[i] >= -1 && types[i] <= 127);
        if (types[i] >= 0)
            Require(MediaListsFormat(offer, wanted[i]->media, types[i]));
    }
    gst_sdp_message_free(offer);
    return 0;
}
