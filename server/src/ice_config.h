// The STUN and TURN servers handed to devices and callers in SIG_CONNECT_REQUEST and
// SIG_OFFER_ICE, laid out so that the device-side reading rules rebuild them exactly.
#pragma once

#include "peer_uuid.h"
#include "record.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace velanti::platform {

struct IceSettings {
    std::vector<std::string> stun; // host:port
    std::vector<std::string> turn; // host:port
    std::string turnUser;
    std::string turnCredential;
    // When set, TURN credentials are minted per record instead of turnUser/turnCredential.
    std::string turnSecret;
    std::chrono::seconds turnTtl{86400};
};

class IceConfig {
public:
    // Checks what devices can hold: at most eight entries in all, every text within its field.
    // On failure `error` says what is wrong.
    static std::optional<IceConfig> Make(IceSettings settings, std::string& error);

    bool empty() const { return settings_.stun.empty() && settings_.turn.empty(); }
    bool UsesSecret() const { return !settings_.turnSecret.empty(); }

    // Entries for one record: STUN servers first; then, if there are TURN servers, the user name
    // once and each TURN server followed by the credential. Devices keep one shared user name and
    // credential and count a TURN server as complete when its credential arrives, so this order
    // gives every URL its own slot. `recipient` names time-limited credentials when no fixed
    // TURN user is set; `now` dates them.
    std::vector<IceEntry> EntriesFor(const PeerUuid& recipient,
                                     std::chrono::system_clock::time_point now) const;

    static std::size_t EntryCount(std::size_t stun, std::size_t turn) {
        return stun + (turn == 0 ? 0 : 1 + 2 * turn);
    }

private:
    explicit IceConfig(IceSettings s) : settings_(std::move(s)) {}
    IceSettings settings_;
};

// Time-limited TURN credentials: user "expiry:name", credential base64(HMAC-SHA1(secret, user)).
struct TurnCredentials {
    std::string user;
    std::string credential;
};
TurnCredentials MakeRestCredentials(const std::string& secret, const std::string& name,
                                    std::chrono::system_clock::time_point expiry);

} // namespace velanti::platform
