/*
 * Scripts a HostileServer plays to stall a client link or feed it slowly. Each script first runs
 * Handshake and ReadRequest, and the ones that stall after the upgrade then send an upgrade answer
 * with no padding. They pass their bytes through Wire before SendRaw, so half of Wire's result is
 * half a TLS record over TLS. The stalling scripts then Idle for kStall, or until `stop` is set,
 * and Drop the connection.
 */
#include "stall_scenarios.h"

#include <string>

namespace velanti::test {
namespace {

using std::chrono::milliseconds;

// Long enough that neither trickle finishes within the link's 10 s for an upgrade answer.
constexpr size_t kSlowAnswerSize = 200;

// An unmasked binary frame of a short payload.
std::string ServerFrame(const std::string& payload) {
    // The second byte is the 7-bit length with the mask bit clear, so the payload must stay under
    // 126 bytes; the ones used here are 10 to 33 bytes.
    return std::string{static_cast<char>(0x82), static_cast<char>(payload.size())} + payload;
}

// Stops at the first step that fails, so a script whose upgrade fails returns at once without
// stalling the link.
bool Upgrade(HostileServer& server) {
    return server.Handshake() && server.ReadRequest() &&
           server.SendRaw(server.Wire(PaddedUpgradeAnswer(0)));
}

} // namespace

void HalfRecordThenSilence(HostileServer& server, const std::atomic<bool>& stop) {
    if (!Upgrade(server))
        return;
    const std::string record = server.Wire(ServerFrame("stalled in the middle of a record"));
    // The link now holds part of a record it cannot finish and has to wait for the rest.
    server.SendRaw(std::string_view(record).substr(0, record.size() / 2));
    HostileServer::Idle(kStall, stop);
    server.Drop();
}

// Each byte comes 100 ms apart, so the 200 bytes of padding alone take 20 s, beyond the link's 10
// s wait for an answer.
void AnswerByteEvery100Ms(HostileServer& server, const std::atomic<bool>& stop) {
    if (server.Handshake() && server.ReadRequest())
        server.Trickle(server.Wire(PaddedUpgradeAnswer(kSlowAnswerSize)), milliseconds(100), stop);
}

void FrameHeaderThenSilence(HostileServer& server, const std::atomic<bool>& stop) {
    if (!Upgrade(server))
        return;
    // The two header bytes announce a 10-byte payload ("never sent") that never follows.
    server.SendRaw(server.Wire(ServerFrame("never sent").substr(0, 2)));
    HostileServer::Idle(kStall, stop);
    server.Drop();
}

// At one byte a second the answer takes more than 200 s, longer than the link waits.
void ByteEverySecond(HostileServer& server, const std::atomic<bool>& stop) {
    if (server.Handshake() && server.ReadRequest())
        server.Trickle(server.Wire(PaddedUpgradeAnswer(kSlowAnswerSize)), milliseconds(1000), stop);
}

// Sends nothing at all and only holds the connection open, for 60 s or until `stop`.
void AcceptAndNeverAnswer(HostileServer&, const std::atomic<bool>& stop) {
    HostileServer::Idle(milliseconds(60000), stop);
}

void CloseInMidRecord(HostileServer& server, const std::atomic<bool>& stop) {
    if (!Upgrade(server))
        return;
    const std::string wire = server.Wire(ServerFrame("cut off in the middle"));
    server.SendRaw(std::string_view(wire).substr(0, wire.size() / 2));
    // A short pause between the partial bytes and the close, then Drop.
    HostileServer::Idle(milliseconds(200), stop);
    server.Drop();
}

} // namespace velanti::test
