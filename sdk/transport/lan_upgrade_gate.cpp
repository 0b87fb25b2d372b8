/*
 * Decides whether a complete request head may become a WebSocket connection, and which refusal
 * head to send back when it may not. JudgeLanUpgrade runs its checks in a fixed order: the upgrade
 * key first, then the Origin field, then, when a LAN key is set, the bearer proof. It stops at the
 * first check that fails. LanUpgradeRefusal maps the resulting verdict and proofGiven flag to one
 * of the constant answer heads. An accepted decision's key is a view into head, so head must
 * outlive it.
 */
#include "lan_upgrade_gate.h"

#include "http_fields.h"
#include "lan_key_proof.h"
#include "websocket_handshake.h"

#include <optional>

namespace velanti {
namespace {

constexpr std::string_view kForbiddenAnswer = "HTTP/1.1 403 Forbidden\r\n\r\n";
constexpr std::string_view kUnauthorizedAnswer =
    "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Bearer realm=\"velanti\"\r\n\r\n";
constexpr std::string_view kInvalidTokenAnswer =
    "HTTP/1.1 401 Unauthorized\r\n"
    "WWW-Authenticate: Bearer realm=\"velanti\", error=\"invalid_token\"\r\n\r\n";

// Builds a refusal with an empty key; proofGiven later chooses the invalid_token form of the 401
// answer.
LanUpgradeDecision Refused(LanUpgradeVerdict verdict, const char* reason, bool proofGiven = false) {
    LanUpgradeDecision decision;
    decision.verdict = verdict;
    decision.reason = reason;
    decision.proofGiven = proofGiven;
    return decision;
}

} // namespace

LanUpgradeDecision JudgeLanUpgrade(std::string_view head, std::string_view lanKey,
                                   int64_t nowSeconds) {
    const std::optional<std::string_view> key = ExtractUpgradeKey(head);
    if (!key)
        return Refused(LanUpgradeVerdict::BadRequest, "not a WebSocket upgrade request");
    // Origin is checked before any proof, so a browser page gets 403 even when it carries a valid
    // proof.
    if (FindHeaderField(head, "Origin"))
        return Refused(LanUpgradeVerdict::Forbidden, "request from a browser page (Origin)");
    if (!lanKey.empty()) {
        const std::optional<std::string_view> credentials = FindHeaderField(head, "Authorization");
        if (!credentials)
            return Refused(LanUpgradeVerdict::Unauthorized, "no key proof");
        const std::optional<std::string_view> proof = BearerToken(*credentials);
        // An Authorization field that holds no bearer token still counts as given, so the answer
        // adds error="invalid_token".
        if (!proof)
            return Refused(LanUpgradeVerdict::Unauthorized, "no bearer key proof", true);
        const LanProofCheck check = CheckLanKeyProof(*proof, lanKey, nowSeconds);
        if (check != LanProofCheck::Valid)
            return Refused(LanUpgradeVerdict::Unauthorized, DescribeLanProofCheck(check), true);
    }
    LanUpgradeDecision accepted;
    accepted.verdict = LanUpgradeVerdict::Accept;
    accepted.key = *key;
    return accepted;
}

std::string_view LanUpgradeRefusal(const LanUpgradeDecision& decision) {
    switch (decision.verdict) {
    case LanUpgradeVerdict::Forbidden:
        return kForbiddenAnswer;
    case LanUpgradeVerdict::Unauthorized:
        return decision.proofGiven ? kInvalidTokenAnswer : kUnauthorizedAnswer;
    case LanUpgradeVerdict::Accept:
    case LanUpgradeVerdict::BadRequest:
        break;
    }
    // Accept has no refusal head of its own and falls through to the same 400 head as BadRequest.
    return kBadRequestAnswer;
}

} // namespace velanti
