// H.264 / H.265 decoder handle: access units in, converted pictures out.
#pragma once

#include "converter.h"
#include "frame_converter.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <vector>

namespace recast {

struct DecoderSettings {
    int codec = 0; // 28, 174, or 0 to find it from the stream
    int outWidth = 0;
    int outHeight = 0;
    AVPixelFormat outFormat = AV_PIX_FMT_YUYV422;
    int threads = 0;
    int maxAccessUnit = 0x100000;
};

struct DecodedPicture {
    int width = 0;
    int height = 0;
    uint8_t* data = nullptr;
    int size = 0;
    bool key = false;
};

class Decoder final : public RecastConverter {
public:
    Decoder() = default;
    ~Decoder() override;

    // Returns 0, -1 (bad settings) or -2 (codec not available).
    int Init(const DecoderSettings& settings);
    bool Initialised() const { return initialised_; }
    // Returns 0 picture out, 1 no picture yet, -2 undecodable input.
    int Decode(const uint8_t* data, int length, DecodedPicture& out);

private:
    bool Open(int codec);
    void Close();

    DecoderSettings settings_;
    bool initialised_ = false;
    int openCodec_ = 0;
    AVCodecContext* context_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    std::vector<uint8_t>
        padded_; // input copy with the zero padding FFmpeg's bitstream reader needs
    FrameConverter converter_;
};

} // namespace recast
