// Building and parsing one signalling record of each kind.
#include "platform_side_records.h"
#include "signalling/signal_records.h"

#include <benchmark/benchmark.h>

#include <string>

using namespace velanti;
using velanti::testing::BuildDeviceList;

namespace {

// Builds each kind of signalling record and reads it back with its matching reader, once per
// benchmark iteration, always for the fixed peer kPeer. DoNotOptimize keeps the readers' results
// from being discarded.
const PeerUuid kPeer{{0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00}};

void BM_LoginRoundTrip(benchmark::State& state) {
    for (auto _ : state) {
        auto record = BuildLogin(kPeer);
        uint32_t type = 0;
        // ReadRecordType writes the type into `type`; its result and ReadPeer's result are both
        // kept alive.
        benchmark::DoNotOptimize(ReadRecordType(record.data(), record.size(), type));
        benchmark::DoNotOptimize(ReadPeer(record.data()));
    }
}

void BM_ConnectRequestWithIceRoundTrip(benchmark::State& state) {
    // Four entries, and the count 4 is passed to BuildConnectRequest explicitly.
    const IceEntry ice[] = {{ICE_STUN, "127.0.0.1:3478"},
                            {ICE_TURN, "127.0.0.1:3478"},
                            {ICE_TURN_USER, "user"},
                            {ICE_TURN_CREDENTIAL, "credential"}};
    for (auto _ : state) {
        auto record = BuildConnectRequest(kPeer, ice, 4);
        PeerUuid peer;
        IceList list;
        benchmark::DoNotOptimize(ReadConnectRequest(record.data(), record.size(), peer, list));
    }
}

void BM_OfferRoundTrip(benchmark::State& state) {
    // The SDP body has range(0) characters, 1500 or 4000 as registered below.
    const std::string sdp(static_cast<size_t>(state.range(0)), 's');
    for (auto _ : state) {
        auto record = BuildDescription(SIG_OFFER, kPeer, sdp);
        PeerUuid peer;
        std::string_view text;
        benchmark::DoNotOptimize(ReadOffer(record.data(), record.size(), peer, text));
    }
}

void BM_DeviceListRoundTrip(benchmark::State& state) {
    // range(0) copies of the same peer, 100 as registered below.
    std::vector<PeerUuid> devices(static_cast<size_t>(state.range(0)), kPeer);
    for (auto _ : state) {
        auto record = BuildDeviceList(devices);
        benchmark::DoNotOptimize(ReadDeviceList(record.data(), record.size()));
    }
}

void BM_PeerUuidText(benchmark::State& state) {
    // 37 bytes fit the usual 36-character UUID text plus a terminator.
    char text[37];
    for (auto _ : state) {
        FormatPeerUuid(kPeer, text);
        PeerUuid back;
        benchmark::DoNotOptimize(ParsePeerUuid(text, back));
    }
}

} // namespace

BENCHMARK(BM_LoginRoundTrip);
BENCHMARK(BM_ConnectRequestWithIceRoundTrip);
BENCHMARK(BM_OfferRoundTrip)->Arg(1500)->Arg(4000);
BENCHMARK(BM_DeviceListRoundTrip)->Arg(100);
BENCHMARK(BM_PeerUuidText);
