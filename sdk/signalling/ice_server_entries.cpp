/*
 * Turns ICE server descriptions into the fixed text slots of an IceServerSet. It either rebuilds
 * the whole set from a received record's entries or adds single servers that the application
 * gives. Every text goes through StorePrefixed, which keeps it within a 256-byte field. STUN URLs
 * fill their own slots, while all TURN URLs share one user and credential pair.
 */
#include "ice_server_entries.h"

#include "runtime/diagnostics.h"
#include "signal_records.h"

#include <cstring>
#include <string>
#include <string_view>

namespace velanti {
namespace {

// Texts from the network that do not fit their field are cut, never overrun.
void StorePrefixed(char (&field)[IceServerSet::kTextSize], const char* prefix,
                   std::string_view text) {
    // Prefix and text are joined before the bounded copy, so the prefix counts against the 255
    // characters the field can hold.
    std::string value(prefix);
    value.append(text);
    FormatBounded(field, sizeof field, "%s", value.c_str());
}

} // namespace

void FillIceServerSet(IceServerSet& set, const IceList& ice) {
    // Clearing first drops every server from an earlier record, so the set reflects only this one.
    std::memset(&set, 0, sizeof set);
    for (int k = 0; k < ice.count; ++k) {
        const IceEntry& entry = ice.entries[k];
        switch (entry.kind) {
        case ICE_STUN:
            if (set.stunCount < IceServerSet::kSlots)
                StorePrefixed(set.stunUrls[set.stunCount++], "stun:", entry.text);
            break;
        // The URL is written into the slot at turnCount without advancing it; only a credential
        // advances it. For example, TURN a, TURN b, user u, credential c leaves turnUrls[0] =
        // "turn:b" and turnCount = 1.
        case ICE_TURN:
        case ICE_TURN_ALT:
            // A second URL before a credential replaces the first.
            if (set.turnCount < IceServerSet::kSlots)
                StorePrefixed(set.turnUrls[set.turnCount], "turn:", entry.text);
            break;
        // There is one user field for every TURN URL, so a later user overwrites an earlier one.
        case ICE_TURN_USER:
            StorePrefixed(set.turnUser, "", entry.text);
            break;
        case ICE_TURN_CREDENTIAL:
            StorePrefixed(set.turnCredential, "", entry.text);
            if (set.turnCount < IceServerSet::kSlots)
                ++set.turnCount;
            break;
        default:
            break;
        }
    }
}

bool AddIceServer(IceServerSet& set, const char* url, const char* user, const char* credential) {
    if (url == nullptr)
        return false;
    const std::string_view text(url);
    const auto fits = [](const char* value) {
        return value == nullptr || std::strlen(value) < IceServerSet::kTextSize;
    };
    // Lengths are checked before anything is stored, so a rejected call changes nothing and the
    // stores below never cut.
    if (text.size() >= IceServerSet::kTextSize || !fits(user) || !fits(credential))
        return false;
    // A bare "stun:" with nothing after it is rejected. An accepted URL is stored as given, since
    // it already carries its scheme.
    if (text.substr(0, 5) == "stun:" && text.size() > 5) {
        if (set.stunCount >= IceServerSet::kSlots)
            return false;
        StorePrefixed(set.stunUrls[set.stunCount++], "", text);
        return true;
    }
    if (!((text.substr(0, 5) == "turn:" && text.size() > 5) ||
          (text.substr(0, 6) == "turns:" && text.size() > 6)))
        return false;
    const std::string_view newUser(user != nullptr ? user : "");
    const std::string_view newCredential(credential != nullptr ? credential : "");
    // With turnCount 0 the given pair is taken as is. After that, each further URL must bring the
    // same pair, compared as exact text.
    if (set.turnCount >= IceServerSet::kSlots ||
        (set.turnCount > 0 && (newUser != set.turnUser || newCredential != set.turnCredential)))
        return false;
    StorePrefixed(set.turnUrls[set.turnCount++], "", text);
    StorePrefixed(set.turnUser, "", newUser);
    StorePrefixed(set.turnCredential, "", newCredential);
    return true;
}

} // namespace velanti
