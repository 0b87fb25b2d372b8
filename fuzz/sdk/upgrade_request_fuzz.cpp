// Feeds arbitrary bytes, in arbitrary pieces, to the LAN service's reading of a client's upgrade
// request, as its loop does: the head end is searched in each new piece, the complete head is
// checked, and an accepted key gets an accept value through the core library's SHA-1 and Base64.
// The answer the service builds must be one its own client accepts. The head is also judged the
// way a LAN service with and without a key does: Origin, bearer credentials and key proofs
// (libjwt) are parsed from outside input there.
#include "runtime/core_rtc_binding.h"
#include "transport/http_fields.h"
#include "transport/lan_key_proof.h"
#include "transport/lan_upgrade_gate.h"
#include "transport/websocket_handshake.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

using namespace velanti;

namespace {

void Require(bool condition) {
    if (!condition)
        std::abort();
}

constexpr const char* kLanKey = "fuzzing LAN key of 32 bytes.....";
constexpr int64_t kNow = 1800000000;

void JudgeAsLanService(std::string_view head, const std::optional<std::string_view>& key) {
    const LanUpgradeDecision open = JudgeLanUpgrade(head, {}, kNow);
    const LanUpgradeDecision keyed = JudgeLanUpgrade(head, kLanKey, kNow);
    // Without a key, only the handshake and the Origin field decide.
    Require((open.verdict == LanUpgradeVerdict::Accept) ==
            (key.has_value() && !FindHeaderField(head, "Origin")));
    Require(open.verdict != LanUpgradeVerdict::Unauthorized);
    // A key only ever refuses more.
    if (keyed.verdict == LanUpgradeVerdict::Accept) {
        Require(open.verdict == LanUpgradeVerdict::Accept);
        Require(keyed.key == *key);
        const std::optional<std::string_view> credentials = FindHeaderField(head, "Authorization");
        Require(credentials.has_value());
        const std::optional<std::string_view> proof = BearerToken(*credentials);
        Require(proof.has_value() &&
                CheckLanKeyProof(*proof, kLanKey, kNow) == LanProofCheck::Valid);
    } else if (keyed.verdict != LanUpgradeVerdict::Unauthorized) {
        Require(keyed.verdict == open.verdict);
    }
    // Every refusal answers with a whole head.
    for (const LanUpgradeDecision* decision : {&open, &keyed}) {
        if (decision->verdict == LanUpgradeVerdict::Accept)
            continue;
        const std::string_view answer = LanUpgradeRefusal(*decision);
        Require(FindHeadEnd(reinterpret_cast<const uint8_t*>(answer.data()), answer.size()) ==
                answer.size());
    }
}

void CheckHead(std::string_view head) {
    const std::optional<std::string_view> key = ExtractUpgradeKey(head);
    JudgeAsLanService(head, key);
    if (!key)
        return;
    // The key is a piece of the head that ends at a line end and fits the key limit.
    Require(key->data() >= head.data() && key->data() + key->size() <= head.data() + head.size());
    Require(key->size() <= kMaxUpgradeKey);
    Require(key->find("\r\n") == std::string_view::npos);
    Require(std::string_view(key->data() + key->size(), 2) == "\r\n");

    char accept[kAcceptValueSize];
    Require(ComputeAcceptValue(*key, accept));
    Require(std::strlen(accept) == 28);
    char answer[1024];
    const int length = FormatUpgradeAnswer(answer, sizeof answer, accept);
    Require(length > 0);
    const std::string_view answerText(answer, static_cast<size_t>(length));
    const std::optional<size_t> answerEnd =
        FindHeadEnd(reinterpret_cast<const uint8_t*>(answer), answerText.size());
    Require(answerEnd == answerText.size());
    Require(IsUpgradeAnswerAccepted(answerText));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool bound = BindCoreRtc();
    Require(bound);
    if (size == 0 || size - 1 > kMaxHandshakeHead)
        return 0;
    // The first byte chooses the piece size, so a head end split across reads is explored too.
    const size_t piece = 1 + data[0] % 32;
    const uint8_t* text = data + 1;
    const size_t length = size - 1;
    const std::optional<size_t> whole = FindHeadEnd(text, length);
    size_t held = 0;
    std::optional<size_t> found;
    while (held < length && !found) {
        const size_t searched = held;
        held = std::min(held + piece, length);
        found = FindHeadEnd(text, held, searched);
    }
    // Searching piece by piece finds the same end as searching everything at once.
    Require(found == whole);
    if (found)
        CheckHead(std::string_view(reinterpret_cast<const char*>(text), *found));
    return 0;
}
