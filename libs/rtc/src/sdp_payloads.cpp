#include "sdp_payloads.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace velanti::rtc {

namespace {

// RFC 8866 §6.6: "a=rtpmap:<payload type> <encoding name>/<clock rate>[/<parameters>]".
bool RtpmapNames(const char* value, const CodecInfo& codec, int* payloadType) {
    char* end = nullptr;
    const long pt = std::strtol(value, &end, 10);
    if (end == value || *end != ' ' || pt < 0 || pt > 127)
        return false;
    const char* name = end + 1;
    const char* slash = std::strchr(name, '/');
    if (slash == nullptr || !IsEncodingName(codec, std::string_view(name, size_t(slash - name))))
        return false;
    *payloadType = int(pt);
    return true;
}

std::string FmtpFor(const GstSDPMedia* media, int payloadType) {
    const std::string prefix = std::to_string(payloadType) + " ";
    for (guint i = 0; i < gst_sdp_media_attributes_len(media); ++i) {
        const GstSDPAttribute* attribute = gst_sdp_media_get_attribute(media, i);
        if (attribute->key && attribute->value && std::strcmp(attribute->key, "fmtp") == 0 &&
            std::strncmp(attribute->value, prefix.c_str(), prefix.size()) == 0)
            return attribute->value + prefix.size();
    }
    return {};
}

// Higher is better; 0 = acceptable. Parameter names and the hexadecimal profile-level-id are
// case-insensitive (RFC 6184 §8.1).
int H264Score(std::string_view fmtp) {
    int score = 0;
    if (FindIgnoringCase(fmtp, "packetization-mode=1") != std::string_view::npos)
        score += 2;
    if (FindIgnoringCase(fmtp, "profile-level-id=42e0") != std::string_view::npos)
        score += 1;
    return score;
}

int PayloadTypeIn(const GstSDPMedia* media, const CodecInfo& codec) {
    int best = -1, bestScore = -1;
    for (guint i = 0; i < gst_sdp_media_attributes_len(media); ++i) {
        const GstSDPAttribute* attribute = gst_sdp_media_get_attribute(media, i);
        int pt = -1;
        if (!attribute->key || !attribute->value || std::strcmp(attribute->key, "rtpmap") != 0 ||
            !RtpmapNames(attribute->value, codec, &pt))
            continue;
        const int score = codec.codec == 1 ? H264Score(FmtpFor(media, pt)) : 0;
        if (score > bestScore) {
            best = pt;
            bestScore = score;
        }
    }
    return best;
}

std::string Lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = g_ascii_tolower(c);
    return out;
}

// "<pt> name=value;name=value" with names lower-cased, and the profile-level-id value too.
std::string NormalizedFmtp(std::string_view value) {
    const size_t space = value.find(' ');
    if (space == std::string_view::npos)
        return std::string(value);
    std::string out(value.substr(0, space + 1));
    std::string_view rest = value.substr(space + 1);
    while (!rest.empty()) {
        const size_t end = std::min(rest.find(';'), rest.size());
        const std::string_view parameter = rest.substr(0, end);
        const size_t equals = parameter.find('=');
        const std::string name = Lowered(parameter.substr(0, equals));
        out += name;
        if (equals != std::string_view::npos) {
            const std::string_view parameterValue = parameter.substr(equals);
            out +=
                name == "profile-level-id" ? Lowered(parameterValue) : std::string(parameterValue);
        }
        if (end < rest.size())
            out += ';';
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return out;
}

} // namespace

void NormalizeFmtpCase(GstSDPMessage* offer) {
    for (guint m = 0; m < gst_sdp_message_medias_len(offer); ++m) {
        auto* media = const_cast<GstSDPMedia*>(gst_sdp_message_get_media(offer, m));
        for (guint i = 0; i < gst_sdp_media_attributes_len(media); ++i) {
            const GstSDPAttribute* attribute = gst_sdp_media_get_attribute(media, i);
            if (!attribute->key || !attribute->value || std::strcmp(attribute->key, "fmtp") != 0)
                continue;
            const std::string value = NormalizedFmtp(attribute->value);
            if (value == attribute->value)
                continue;
            GstSDPAttribute replacement;
            gst_sdp_attribute_set(&replacement, "fmtp", value.c_str());
            gst_sdp_media_replace_attribute(media, i, &replacement);
        }
    }
}

std::vector<int> OfferedPayloadTypes(const GstSDPMessage* offer,
                                     const std::vector<const CodecInfo*>& wanted) {
    std::vector<int> result(wanted.size(), -1);
    std::vector<bool> claimed(gst_sdp_message_medias_len(offer), false);
    for (size_t w = 0; w < wanted.size(); ++w) {
        for (guint m = 0; m < claimed.size(); ++m) {
            const GstSDPMedia* media = gst_sdp_message_get_media(offer, m);
            if (claimed[m] || !gst_sdp_media_get_media(media) ||
                std::strcmp(gst_sdp_media_get_media(media), wanted[w]->media) != 0)
                continue;
            const int pt = PayloadTypeIn(media, *wanted[w]);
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
