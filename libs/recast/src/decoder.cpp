#include "decoder.h"

#include "codec_probe.h"

#include <cstring>

namespace recast {

Decoder::~Decoder() {
    Close();
    av_packet_free(&packet_);
    av_frame_free(&frame_);
}

int Decoder::Init(const DecoderSettings& settings) {
    if (settings.codec != 0 && settings.codec != RECAST_CODEC_H264 &&
        settings.codec != RECAST_CODEC_H265)
        return -1;
    if (settings.outFormat == AV_PIX_FMT_NONE)
        return -1;
    Close();
    settings_ = settings;
    if (!packet_)
        packet_ = av_packet_alloc();
    if (!frame_)
        frame_ = av_frame_alloc();
    if (!packet_ || !frame_)
        return -1;
    if (settings_.codec != 0 && !Open(settings_.codec))
        return -2;
    initialised_ = true;
    return 0;
}

bool Decoder::Open(int codec) {
    Close();
    const AVCodec* decoder =
        avcodec_find_decoder(codec == RECAST_CODEC_H265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    if (!decoder)
        return false;
    context_ = avcodec_alloc_context3(decoder);
    if (!context_)
        return false;
    // Live video: show each picture as soon as it is complete rather than after frame reordering.
    context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    context_->thread_count = settings_.threads > 0 ? settings_.threads : 0;
    context_->thread_type = FF_THREAD_SLICE;
    if (avcodec_open2(context_, decoder, nullptr) < 0) {
        avcodec_free_context(&context_);
        return false;
    }
    openCodec_ = codec;
    return true;
}

void Decoder::Close() {
    avcodec_free_context(&context_);
    openCodec_ = 0;
}

int Decoder::Decode(const uint8_t* data, int length, DecodedPicture& out) {
    if (length > settings_.maxAccessUnit)
        return -2;
    if (settings_.codec == 0) {
        const int found = ProbeCodec(data, static_cast<size_t>(length));
        if (found != 0 && found != openCodec_ && !Open(found))
            return -2;
    }
    if (!context_)
        return -2; // no parameter set seen yet: nothing to decode against

    padded_.assign(static_cast<size_t>(length) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    std::memcpy(padded_.data(), data, static_cast<size_t>(length));
    packet_->data = padded_.data();
    packet_->size = length;
    int sent = avcodec_send_packet(context_, packet_);
    packet_->data = nullptr;
    packet_->size = 0;
    if (sent < 0 && sent != AVERROR(EAGAIN))
        return -2;

    // Keep only the newest picture the unit produced; a live display has no use for older ones.
    bool got = false;
    for (;;) {
        AVFrame* next = got ? av_frame_alloc() : frame_;
        if (!next)
            break;
        int received = avcodec_receive_frame(context_, next);
        if (received < 0) {
            if (next != frame_)
                av_frame_free(&next);
            break;
        }
        if (next != frame_) {
            av_frame_unref(frame_);
            av_frame_move_ref(frame_, next);
            av_frame_free(&next);
        }
        got = true;
    }
    if (!got)
        return 1;

    const int w = settings_.outWidth > 0 ? settings_.outWidth : frame_->width;
    const int h = settings_.outHeight > 0 ? settings_.outHeight : frame_->height;
    const bool ok =
        converter_.Convert(frame_->data, frame_->linesize, frame_->width, frame_->height,
                           static_cast<AVPixelFormat>(frame_->format), w, h, settings_.outFormat);
    const bool key = frame_->key_frame != 0 || frame_->pict_type == AV_PICTURE_TYPE_I;
    av_frame_unref(frame_);
    if (!ok)
        return -2;
    out.width = w;
    out.height = h;
    out.data = converter_.data();
    out.size = converter_.size();
    out.key = key;
    return 0;
}

} // namespace recast
