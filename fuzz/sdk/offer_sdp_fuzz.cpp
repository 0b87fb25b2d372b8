// Hands a peer's SDP text and ICE entries to the dispatcher the way they arrive in a call: a
// connection request with the entries, then an offer with ICE carrying the SDP, then an answer
// with the same SDP. The core library is a fake that accepts everything, so the subscriber build
// reads the SDP's media lines and codecs and the ICE servers reach the connection settings.
//
// Input: byte 0 the entry count (signed, as on the wire), bytes 1-8 the entry kinds, then one
// NUL-terminated text per entry, then the SDP text.
#include "fake_core_rtc.h"
#include "platform_side_records.h"
#include "runtime/device_instance.h"
#include "signalling/dispatcher.h"
#include "signalling/instance_lifecycle.h"
#include "signalling/instance_lock.h"
#include "signalling/signal_records.h"
#include "velanti_open.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

using namespace velanti;
using velanti::testing::BuildOfferIce;

namespace {

void Require(bool condition) {
    if (!condition)
        std::abort();
}

int Accept(void*, const char*, int, uint32_t, int, const void*, int, int, uint64_t) {
    return 1;
}

bool Terminated(const uint8_t* field, size_t size) {
    return std::memchr(field, 0, size) != nullptr;
}

bool TerminatedText(const char* field, size_t size) {
    return std::memchr(field, 0, size) != nullptr;
}

// Whatever a peer sends, the settings handed to the core library hold terminated texts, and
// every URL is a STUN or TURN URL.
void CheckConfig(const std::vector<uint8_t>& config) {
    for (int i = 0; i < VELANTI_RTC_CONFIG_ENTRY_COUNT; ++i) {
        const uint8_t* entry =
            config.data() + VELANTI_RTC_CONFIG_ENTRIES + i * VELANTI_RTC_CONFIG_ENTRY_SIZE;
        Require(Terminated(entry + VELANTI_RTC_ENTRY_URL, VELANTI_RTC_ENTRY_URL_SIZE));
        Require(Terminated(entry + VELANTI_RTC_ENTRY_USER, VELANTI_RTC_ENTRY_USER_SIZE));
        Require(
            Terminated(entry + VELANTI_RTC_ENTRY_CREDENTIAL, VELANTI_RTC_ENTRY_CREDENTIAL_SIZE));
        const auto* url = reinterpret_cast<const char*>(entry + VELANTI_RTC_ENTRY_URL);
        Require(url[0] == '\0' || std::strncmp(url, "stun:", 5) == 0 ||
                std::strncmp(url, "turn:", 5) == 0);
    }
}

void CheckIceServers(const IceServerSet& set) {
    Require(set.stunCount >= 0 && set.stunCount <= IceServerSet::kSlots);
    Require(set.turnCount >= 0 && set.turnCount <= IceServerSet::kSlots);
    for (int i = 0; i < IceServerSet::kSlots; ++i) {
        Require(TerminatedText(set.stunUrls[i], IceServerSet::kTextSize));
        Require(TerminatedText(set.turnUrls[i], IceServerSet::kTextSize));
    }
    Require(TerminatedText(set.turnUser, IceServerSet::kTextSize));
    Require(TerminatedText(set.turnCredential, IceServerSet::kTextSize));
}

// A transceiver only for a media line the offer has, of a codec of its kind.
void CheckTransceivers(const testing::FakeConnection& connection, std::string_view sdp) {
    for (const testing::FakeTransceiver* t : connection.transceivers) {
        if (t->kind == RTC_TRACK_KIND_VIDEO) {
            Require(sdp.find("m=video ") != std::string_view::npos);
            Require(t->codec == VELANTI_CODEC_H264 || t->codec == VELANTI_CODEC_H265 ||
                    t->codec == VELANTI_CODEC_VP8);
        } else {
            Require(t->kind == RTC_TRACK_KIND_AUDIO);
            Require(sdp.find("m=audio ") != std::string_view::npos);
            Require(t->codec == VELANTI_CODEC_PCMA || t->codec == VELANTI_CODEC_PCMU ||
                    t->codec == VELANTI_CODEC_OPUS);
        }
    }
}

void Dispatch(DeviceInstance* instance, std::vector<uint8_t> record) {
    if (record.empty())
        return;
    WebsocketDataHandler(instance, record.data(), static_cast<int>(record.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 + record::kMaxIceEntries)
        return 0;
    const auto count = static_cast<int8_t>(data[0]);
    IceEntry entries[record::kMaxIceEntries];
    int used = 0;
    size_t at = 1 + record::kMaxIceEntries;
    for (int k = 0; k < count && k < static_cast<int>(record::kMaxIceEntries); ++k) {
        const auto* text = reinterpret_cast<const char*>(data + at);
        const void* end = std::memchr(text, 0, size - at);
        if (end == nullptr)
            break;
        const size_t n = static_cast<const char*>(end) - text;
        entries[used++] = IceEntry{data[1 + static_cast<size_t>(k)], std::string_view(text, n)};
        at += n + 1;
    }
    const std::string_view sdp(reinterpret_cast<const char*>(data + at), size - at);
    // A record carries at most 65535 bytes.
    if (sdp.size() > 60000)
        return 0;

    testing::FakeCoreRtc fake;
    fake.Install();
    DeviceInstance* instance = CreateInstance(nullptr, 0, 0);
    instance->callback = Accept;
    instance->videoCodec = VELANTI_CODEC_H264;
    instance->audioCodec = VELANTI_CODEC_PCMA;
    const PeerUuid peer{{0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00}};

    Dispatch(instance, BuildConnectRequest(peer, entries, used));
    CheckIceServers(instance->iceServers);
    Dispatch(instance, BuildOfferIce(peer, entries, used, sdp));
    CheckIceServers(instance->iceServers);
    Dispatch(instance, BuildDescription(SIG_ANSWER, peer, sdp));

    // The SDP the subscriber was built from is the offer's text up to its first NUL.
    const std::string_view offered = sdp.substr(0, sdp.find('\0'));
    for (const auto& connection : fake.connections) {
        CheckConfig(connection->config);
        if (!connection->acceptedOffer.empty()) {
            Require(connection->acceptedOffer == offered);
            CheckTransceivers(*connection, offered);
        }
    }
    DestroyInstance(instance);
    return 0;
}
