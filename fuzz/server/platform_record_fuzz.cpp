// Decodes arbitrary payloads the way the platform reads every frame a connection sends. A payload
// that is accepted must describe itself exactly: building the decoded record again gives a
// payload that decodes to the same record, and an SDP record rebuilds byte for byte.
#include "record.h"

#include <cstdlib>
#include <span>
#include <variant>
#include <vector>

using namespace velanti::platform;

namespace {

void Require(bool condition) {
    if (!condition)
        std::abort();
}

Bytes Rebuild(const InboundRecord& record) {
    if (const auto* login = std::get_if<LoginRecord>(&record))
        return BuildLogin(login->id);
    if (const auto* call = std::get_if<CallRecord>(&record))
        return BuildCall(call->target);
    if (std::holds_alternative<DeviceListQuery>(record))
        return BuildDeviceListQuery();
    const auto& sdp = std::get<SdpRecord>(record);
    return BuildSdpRecord(sdp.isOffer ? SIG_OFFER : SIG_ANSWER, sdp.peer, sdp.sdp);
}

bool SameRecord(const InboundRecord& a, const InboundRecord& b) {
    if (a.index() != b.index())
        return false;
    if (const auto* login = std::get_if<LoginRecord>(&a))
        return login->id == std::get<LoginRecord>(b).id;
    if (const auto* call = std::get_if<CallRecord>(&a))
        return call->target == std::get<CallRecord>(b).target;
    if (std::holds_alternative<DeviceListQuery>(a))
        return true;
    const auto& x = std::get<SdpRecord>(a);
    const auto& y = std::get<SdpRecord>(b);
    return x.isOffer == y.isOffer && x.peer == y.peer && x.sdp == y.sdp;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> payload(data, data + size);
    // Most inputs would stop at the length check; setting the field lets the fuzzer reach the
    // type readers. Inputs of odd size keep their own field, so the check is explored too.
    if (payload.size() >= 4 && (payload.size() & 1) == 0) {
        const auto n = static_cast<uint32_t>(payload.size());
        for (size_t i = 0; i < 4; ++i)
            payload[i] = static_cast<uint8_t>(n >> (8 * i));
    }
    const DecodeResult decoded = Decode(std::span<const uint8_t>(payload));
    Require(decoded.record.has_value() != (decoded.rejected != nullptr));
    if (!decoded.record)
        return 0;
    Require(payload.size() <= kMaxRecordSize);

    const Bytes rebuilt = Rebuild(*decoded.record);
    const DecodeResult again = Decode(std::span<const uint8_t>(rebuilt));
    Require(again.record.has_value());
    Require(SameRecord(*decoded.record, *again.record));
    // SDP records have no reserved bytes: what was accepted is exactly what the platform forwards.
    if (std::holds_alternative<SdpRecord>(*decoded.record))
        Require(rebuilt == payload);
    return 0;
}
