// FrameReader throughput on a buffer of many small binary frames.
#include "transport/frame_reader.h"
#include "transport/websocket_writer.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using namespace velanti;

namespace {

// Benchmarks FrameReader on a buffer packed with same-size binary frames, masked or not.
// CountFrame is FrameReader's per-frame callback and increments the int64 counter passed as its
// argument.
int CountFrame(void* argument, uint8_t*, int) {
    ++*static_cast<int64_t*>(argument);
    return 0;
}

void BM_FrameReaderSmallFrames(benchmark::State& state) {
    const size_t payloadSize = static_cast<size_t>(state.range(0));
    const bool masked = state.range(1) != 0;
    const uint8_t key[4] = {1, 2, 3, 4};
    std::vector<uint8_t> stream;
    std::vector<uint8_t> payload(payloadSize, 0x5A);
    // Stops before a worst-case header plus payload could reach kReceiveBufferSize-1, so the
    // stream fits the buffer.
    while (stream.size() + payloadSize + kMaxFrameHeader < kReceiveBufferSize - 1) {
        uint8_t header[kMaxFrameHeader];
        const int n = BuildFrameHeader(header, OPCODE_BINARY, masked, payloadSize, key);
        stream.insert(stream.end(), header, header + n);
        stream.insert(stream.end(), payload.begin(), payload.end());
    }
    std::vector<uint8_t> buffer(kReceiveBufferSize);
    int64_t frames = 0;
    for (auto _ : state) {
        // The stream is restored every iteration so each pass parses identical bytes; the copy is
        // part of the timed work.
        std::memcpy(buffer.data(), stream.data(), stream.size());
        size_t held = stream.size();
        FrameReader(buffer.data(), held, -1, false, CountFrame, &frames);
        benchmark::DoNotOptimize(held);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
    // frames accumulates over all iterations, and kIsRate divides it by the elapsed time.
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_FrameReaderSmallFrames)->Args({64, 0})->Args({64, 1})->Args({512, 0})->Args({512, 1});
