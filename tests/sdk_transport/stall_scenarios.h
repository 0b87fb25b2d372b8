// Slow and hostile far ends for a client link, as scripts a HostileServer plays on its first
// connection: the tests check the link's states, timing and CPU time against each, and the
// link stall benchmark measures the CPU time the link spends while each one stalls it.
#pragma once

#include "hostile_server.h"

#include <atomic>
#include <chrono>

namespace velanti::test {

// Plays one connection (accepted by the caller) until the script is done with it or `stop` is
// set. The scripts that leave the link up stall it for kStall and then drop the connection.
using StallScript = void (*)(HostileServer& server, const std::atomic<bool>& stop);

inline constexpr std::chrono::milliseconds kStall{4000};

struct StallScenario {
    const char* name;
    bool tls;
    StallScript script;
};

// After the upgrade: half of the TLS record of a frame, then silence.
void HalfRecordThenSilence(HostileServer& server, const std::atomic<bool>& stop);
// The upgrade answer one byte every 100 ms (over TLS: the bytes of its record).
void AnswerByteEvery100Ms(HostileServer& server, const std::atomic<bool>& stop);
// After the upgrade: the first two bytes of a frame, then silence.
void FrameHeaderThenSilence(HostileServer& server, const std::atomic<bool>& stop);
// The upgrade answer one byte a second, for as long as the link listens.
void ByteEverySecond(HostileServer& server, const std::atomic<bool>& stop);
// Accepts the connection and never says anything (over TLS: no handshake either).
void AcceptAndNeverAnswer(HostileServer& server, const std::atomic<bool>& stop);
// After the upgrade: half of a frame's bytes on the wire (half a TLS record), then a close.
void CloseInMidRecord(HostileServer& server, const std::atomic<bool>& stop);

// Every script, plain and over TLS (half a TLS record only over TLS).
inline constexpr StallScenario kStallScenarios[] = {
    {"half a TLS record then silence", true, HalfRecordThenSilence},
    {"upgrade answer a byte per 100 ms, plain", false, AnswerByteEvery100Ms},
    {"upgrade answer a byte per 100 ms, TLS", true, AnswerByteEvery100Ms},
    {"frame header then silence, plain", false, FrameHeaderThenSilence},
    {"frame header then silence, TLS", true, FrameHeaderThenSilence},
    {"a byte per second forever, plain", false, ByteEverySecond},
    {"a byte per second forever, TLS", true, ByteEverySecond},
    {"accept and never answer, plain", false, AcceptAndNeverAnswer},
    {"accept and never answer, TLS", true, AcceptAndNeverAnswer},
    {"close in the middle of a record, plain", false, CloseInMidRecord},
    {"close in the middle of a record, TLS", true, CloseInMidRecord},
};

} // namespace velanti::test
