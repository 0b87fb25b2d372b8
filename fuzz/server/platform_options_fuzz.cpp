// Parses arbitrary command lines (one argument per line of the input) as the platform's options.
// When they name ICE servers the platform accepts, the records it builds from them must give a
// device exactly those servers: the SDK's own readers take the connection request and the offer
// with ICE apart again.
#include "options.h"
#include "record.h"
#include "signalling/ice_server_entries.h"
#include "signalling/signal_records.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace platform = velanti::platform;

namespace {

void Require(bool condition) {
    if (!condition)
        std::abort();
}

std::vector<std::string> SplitLines(const uint8_t* data, size_t size) {
    std::vector<std::string> lines{"velanti-platform"};
    std::string_view text(reinterpret_cast<const char*>(data), size);
    while (!text.empty()) {
        const size_t end = std::min(text.find('\n'), text.size());
        lines.emplace_back(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return lines;
}

// What a device holds after reading `ice` must be the configured servers, in order, with one
// shared user name and credential.
void RequireServers(const velanti::IceList& ice, const platform::IceSettings& settings,
                    const std::vector<platform::IceEntry>& entries) {
    velanti::IceServerSet set;
    velanti::FillIceServerSet(set, ice);
    Require(set.stunCount == static_cast<int>(settings.stun.size()));
    for (size_t i = 0; i < settings.stun.size(); ++i)
        Require(set.stunUrls[i] == "stun:" + settings.stun[i]);
    Require(set.turnCount == static_cast<int>(settings.turn.size()));
    for (size_t i = 0; i < settings.turn.size(); ++i)
        Require(set.turnUrls[i] == "turn:" + settings.turn[i]);
    if (settings.turn.empty())
        return;
    for (const auto& entry : entries) {
        if (entry.kind == platform::ice_kind::kTurnUser)
            Require(set.turnUser == entry.text);
        if (entry.kind == platform::ice_kind::kTurnCredential)
            Require(set.turnCredential == entry.text);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> lines = SplitLines(data, size);
    std::vector<const char*> argv;
    for (const auto& line : lines)
        argv.push_back(line.c_str());
    const auto parsed = platform::ParseOptions(static_cast<int>(argv.size()), argv.data());
    const auto* options = std::get_if<platform::Options>(&parsed);
    if (options == nullptr) {
        Require(!std::get<platform::OptionsError>(parsed).message.empty());
        return 0;
    }
    std::string error;
    const auto config = platform::IceConfig::Make(options->ice, error);
    if (!config) {
        Require(!error.empty());
        return 0;
    }

    platform::PeerUuid recipient;
    recipient.words = {0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00};
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
    const std::vector<platform::IceEntry> entries = config->EntriesFor(recipient, now);
    Require(entries.size() ==
            platform::IceConfig::EntryCount(options->ice.stun.size(), options->ice.turn.size()));
    Require(entries.size() <= platform::kMaxIceEntries);
    for (const auto& entry : entries)
        Require(entry.text.size() <= platform::kMaxIceText);

    const platform::Bytes request = platform::BuildConnectRequest(recipient, entries);
    velanti::PeerUuid peer;
    velanti::IceList ice;
    Require(velanti::ReadConnectRequest(request.data(), request.size(), peer, ice));
    Require(ice.count == static_cast<int>(entries.size()));
    RequireServers(ice, options->ice, entries);

    const platform::Bytes offer = platform::BuildOfferIce(recipient, entries, "v=0\r\n");
    Require(!offer.empty());
    std::string_view sdp;
    Require(velanti::ReadOfferIce(offer.data(), offer.size(), peer, ice, sdp));
    Require(sdp == "v=0\r\n");
    RequireServers(ice, options->ice, entries);
    return 0;
}
