#include "sdp_payloads.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

namespace velanti::rtc {

namespace {

// RFC 8866 §6.6: "a=rtpmap:<payload type> <encoding name>/<clock rate>[/<parameters>]".
bool rtpmapNames(const char* value, const CodecInfo& codec, int* payloadType) {
    char* end = nullptr;
    const long pt = std::strtol(value, &end, 10);
    if (end == value || *end != ' ' || pt < 0 || pt > 127)
        return false;
    const char* name = end + 1;
    const size_t length = std::strlen(codec.encodingName);
    if (strncasecmp(name, codec.encodingName, length) != 0 || name[length] != '/')
        return false;
    *payloadType = int(pt);
    return true;
}

std::string fmtpFor(const GstSDPMedia* media, int payloadType) {
    const std::string prefix = std::to_string(payloadType) + " ";
    for (guint i = 0; i < gst_sdp_media_attributes_len(media); ++i) {
        const GstSDPAttribute* attribute = gst_sdp_media_get_attribute(media, i);
        if (attribute->key && attribute->value && std::strcmp(attribute->key, "fmtp") == 0 &&
            std::strncmp(attribute->value, prefix.c_str(), prefix.size()) == 0)
            return attribute->value + prefix.size();
    }
    return {};
}

// Higher is better; 0 = acceptable.
int h264Score(const std::string& fmtp) {
    int score = 0;
    if (fmtp.find("packetization-mode=1") != std::string::npos)
        score += 2;
    if (fmtp.find("profile-level-id=42e0") != std::string::npos ||
        fmtp.find("profile-level-id=42E0") != std::string::npos)
        score += 1;
    return score;
}

int payloadTypeIn(const GstSDPMedia* media, const CodecInfo& codec) {
    int best = -1, bestScore = -1;
    for (guint i = 0; i < gst_sdp_media_attributes_len(media); ++i) {
        const GstSDPAttribute* attribute = gst_sdp_media_get_attribute(media, i);
        int pt = -1;
        if (!attribute->key || !attribute->value || std::strcmp(attribute->key, "rtpmap") != 0 ||
            !rtpmapNames(attribute->value, codec, &pt))
            continue;
        const int score = codec.codec == 1 ? h264Score(fmtpFor(media, pt)) : 0;
        if (score > bestScore) {
            best = pt;
            bestScore = score;
        }
    }
    return best;
}

} // namespace

std::vector<int> offeredPayloadTypes(const GstSDPMessage* offer,
                                     const std::vector<const CodecInfo*>& wanted) {
    std::vector<int> result(wanted.size(), -1);
    std::vector<bool> claimed(gst_sdp_message_medias_len(offer), false);
    for (size_t w = 0; w < wanted.size(); ++w) {
        for (guint m = 0; m < claimed.size(); ++m) {
            const GstSDPMedia* media = gst_sdp_message_get_media(offer, m);
            if (claimed[m] || !gst_sdp_media_get_media(media) ||
                std::strcmp(gst_sdp_media_get_media(media), wanted[w]->media) != 0)
                continue;
            const int pt = payloadTypeIn(media, *wanted[w]);
            if (pt >= 0) {
                result[w] = pt;
                claimed[m] = true;
                break;
            }
        }
    }
    return result;
}

} // namespace velanti::rtc
