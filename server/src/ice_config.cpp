/*
 * Checks STUN and TURN settings against what devices can store, and builds each record's ICE entry
 * list, including time-limited TURN credentials. Make rejects text that is empty, holds a NUL, or
 * exceeds kMaxIceText once the five-character URL prefix is added. It also caps the entry count
 * and checks the credential options, and only settings that pass become an IceConfig. EntriesFor
 * then lays the entries out in device order, minting credentials through MakeRestCredentials when
 * a secret is set.
 */
#include "ice_config.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace velanti::platform {

namespace {

constexpr std::size_t kUrlPrefix = 5; // devices store "stun:" / "turn:" in front of the text

// The text must be non-empty, hold no NUL, and fit within kMaxIceText together with the prefix.
bool Fits(const std::string& text, std::size_t prefix) {
    return !text.empty() && text.size() + prefix <= kMaxIceText &&
           text.find('\0') == std::string::npos;
}

} // namespace

std::optional<IceConfig> IceConfig::Make(IceSettings s, std::string& error) {
    for (const auto& t : s.stun)
        if (!Fits(t, kUrlPrefix)) {
            error = "STUN entry empty or longer than 250 characters: " + t;
            return std::nullopt;
        }
    for (const auto& t : s.turn)
        if (!Fits(t, kUrlPrefix)) {
            error = "TURN entry empty or longer than 250 characters: " + t;
            return std::nullopt;
        }
    // Example: two STUN and two TURN servers count 2 + 1 + 2·2 = 7 entries.
    if (EntryCount(s.stun.size(), s.turn.size()) > kMaxIceEntries) {
        error = "too many ICE servers: devices read 8 entries; each STUN server takes one, "
                "TURN takes one for the user plus two per server";
        return std::nullopt;
    }
    if (!s.turn.empty()) {
        if (s.turnSecret.empty()) {
            // Fixed credentials need both a user and a credential, each checked with no prefix.
            if (!Fits(s.turnUser, 0) || !Fits(s.turnCredential, 0)) {
                error = "TURN servers need --turn-user and --turn-credential (at most 255 "
                        "characters each) or --turn-secret";
                return std::nullopt;
            }
        } else {
            // "expiry:" takes up to 21 characters; a fixed name or a 36-character identity.
            if (s.turnUser.size() > kMaxIceText - 21) {
                error = "--turn-user too long for time-limited credentials";
                return std::nullopt;
            }
            // A zero or negative ttl would date credentials at or before the moment they are
            // issued.
            if (s.turnTtl.count() <= 0) {
                error = "--turn-ttl must be positive";
                return std::nullopt;
            }
        }
    } else if (!s.turnSecret.empty() || !s.turnUser.empty() || !s.turnCredential.empty()) {
        // Credentials without TURN servers would go unused, so they are refused rather than
        // ignored.
        error = "TURN user, credential or secret given without --turn servers";
        return std::nullopt;
    }
    return IceConfig(std::move(s));
}

std::vector<IceEntry> IceConfig::EntriesFor(const PeerUuid& recipient,
                                            std::chrono::system_clock::time_point now) const {
    std::vector<IceEntry> out;
    // The same formula Make checked, so the reservation is exact.
    out.reserve(EntryCount(settings_.stun.size(), settings_.turn.size()));
    for (const auto& t : settings_.stun)
        out.push_back({ice_kind::kStun, t});
    if (settings_.turn.empty())
        return out;
    TurnCredentials cred{settings_.turnUser, settings_.turnCredential};
    if (UsesSecret()) {
        // A fixed user names every credential when one is set; otherwise the recipient's identity
        // text does, so each recipient gets its own.
        const std::string name = settings_.turnUser.empty() ? recipient.Text() : settings_.turnUser;
        // Minted on each call, so each record carries credentials that last until now + turnTtl.
        cred = MakeRestCredentials(settings_.turnSecret, name, now + settings_.turnTtl);
    }
    // The user comes once, then each URL followed by the credential. One STUN and two TURN servers
    // give stun, user, turn1, credential, turn2, credential.
    out.push_back({ice_kind::kTurnUser, cred.user});
    for (const auto& t : settings_.turn) {
        out.push_back({ice_kind::kTurn, t});
        out.push_back({ice_kind::kTurnCredential, cred.credential});
    }
    return out;
}

// draft-uberti-behave-turn-rest-00, section 2.2: the user name is the expiry time (seconds
// since the epoch) and a user id joined by ':'; the password is
// base64(HMAC-SHA1(shared secret, user name)). TURN servers configured with the same secret
// verify it without any per-user state.
TurnCredentials MakeRestCredentials(const std::string& secret, const std::string& name,
                                    std::chrono::system_clock::time_point expiry) {
    // Whole seconds; duration_cast drops any fraction.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(expiry.time_since_epoch()).count();
    TurnCredentials c;
    // Example: an expiry 90 s after the epoch with name "dev" gives "90:dev".
    c.user = std::to_string(seconds) + ":" + name;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLen = 0;
    HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(c.user.data()), c.user.size(), digest, &digestLen);
    // Base64 takes 4 characters per 3 bytes, rounded up, plus the NUL that EVP_EncodeBlock writes.
    // SHA-1's 20-byte digest becomes 28 characters.
    unsigned char text[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    const int textLen = EVP_EncodeBlock(text, digest, static_cast<int>(digestLen));
    // textLen does not count the NUL, so the credential holds only the base64 text.
    c.credential.assign(reinterpret_cast<const char*>(text), static_cast<std::size_t>(textLen));
    return c;
}

} // namespace velanti::platform
