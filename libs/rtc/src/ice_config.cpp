#include "ice_config.h"

#include "bytes.h"
#include "status.h"

#include <velanti/core_rtc.h>

#include <glib.h>

#include <string_view>

namespace velanti::rtc {

namespace {

constexpr int32_t kPolicyRelayOnly = 1;
constexpr int32_t kPolicyAll = 2;

std::string Escaped(const char* text) {
    // webrtcbin splits the user info at the first ':' and unescapes both halves afterwards.
    char* escapedText = g_uri_escape_string(text, nullptr, FALSE);
    std::string result(escapedText);
    g_free(escapedText);
    return result;
}

// "stun:host:port" -> "stun://host:port"; turn and turns carry "user:pass@" in front of the host.
bool ConvertEntry(std::string_view url, const char* user, const char* credential,
                  IceSettings& settings) {
    for (std::string_view scheme : {"stun:", "turn:", "turns:"}) {
        if (url.substr(0, scheme.size()) != scheme)
            continue;
        std::string_view rest = url.substr(scheme.size());
        if (rest.substr(0, 2) == "//")
            rest.remove_prefix(2);
        if (rest.empty())
            return false;
        std::string name(scheme.substr(0, scheme.size() - 1));
        if (name == "stun") {
            if (settings.stunServer.empty())
                settings.stunServer = "stun://" + std::string(rest);
        } else {
            settings.turnServers.push_back(name + "://" + Escaped(user) + ":" +
                                           Escaped(credential) + "@" + std::string(rest));
        }
        return true;
    }
    return false;
}

} // namespace

int ParsePeerConnectionConfig(const uint8_t* record, IceSettings& settings) {
    const int32_t policy = ReadI32(record, VELANTI_RTC_CONFIG_POLICY);
    if (policy != kPolicyAll && policy != kPolicyRelayOnly)
        return kBadRecord;
    settings.relayOnly = policy == kPolicyRelayOnly;
    for (size_t i = 0; i < VELANTI_RTC_CONFIG_ENTRY_COUNT; ++i) {
        const size_t entry = VELANTI_RTC_CONFIG_ENTRIES + i * VELANTI_RTC_CONFIG_ENTRY_SIZE;
        const char *url, *user, *credential;
        if (!ReadTextField(record, entry + VELANTI_RTC_ENTRY_URL, VELANTI_RTC_ENTRY_URL_SIZE,
                           &url) ||
            !ReadTextField(record, entry + VELANTI_RTC_ENTRY_USER, VELANTI_RTC_ENTRY_USER_SIZE,
                           &user) ||
            !ReadTextField(record, entry + VELANTI_RTC_ENTRY_CREDENTIAL,
                           VELANTI_RTC_ENTRY_CREDENTIAL_SIZE, &credential))
            return kBadRecord;
        if (*url == '\0')
            continue; // unused entries are all zero; used ones need not be contiguous
        if (!ConvertEntry(url, user, credential, settings))
            return kBadRecord;
    }
    return kOk;
}

std::vector<std::string> ParseAddressList(const char* text) {
    std::vector<std::string> result;
    if (!text)
        return result;
    std::string_view rest(text);
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        while (!item.empty() && item.front() == ' ')
            item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ')
            item.remove_suffix(1);
        if (!item.empty())
            result.emplace_back(item);
    }
    return result;
}

} // namespace velanti::rtc
