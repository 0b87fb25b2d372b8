// Encoded media and the core library's records, for its tests and benchmarks (never installed):
// clips made by GStreamer encoders, and the MediaFrame record built at its documented offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace velanti::rtc::testing {

struct EncodedFrame {
    std::vector<uint8_t> data;
    bool key;
};

// Runs `pipeline` (gst-launch syntax, its appsink named "out") to its end and keeps every buffer
// the appsink receives; a buffer without the delta flag is a key frame. Throws
// std::runtime_error when the pipeline cannot be built or does not start.
std::vector<EncodedFrame> EncodeClip(const std::string& pipeline);

// Little-endian stores at a record's offsets.
void PutU32(std::span<uint8_t> record, size_t offset, uint32_t value);
void PutU64(std::span<uint8_t> record, size_t offset, uint64_t value);

// MediaFrame record for `data`; `data` must outlive the write call only.
std::vector<uint8_t> MakeFrame(const std::vector<uint8_t>& data, bool key, int64_t pts);

} // namespace velanti::rtc::testing
