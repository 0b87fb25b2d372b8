// C entry points; no exception leaves them.
#include "decoder.h"
#include "scaler.h"

#include <new>

using recast::Decoder;
using recast::Scaler;

extern "C" {

MEDIARECAST_API int Recast_Create(RecastConverter** handle) {
    if (!handle)
        return -1;
    *handle = new (std::nothrow) Decoder();
    return *handle ? 0 : -1;
}

MEDIARECAST_API int Recast_Init(RecastConverter* decoder, int codec, int inPixFmt, int outWidth,
                                int outHeight, int outPixFmt, int threads, int reserved, int fpsNum,
                                int fpsDen, int maxAccessUnit) {
    auto* d = dynamic_cast<Decoder*>(decoder);
    if (!d)
        return -1;
    recast::DecoderSettings settings;
    settings.codec = codec;
    settings.outWidth = outWidth;
    settings.outHeight = outHeight;
    settings.outFormat = recast::ToAvPixelFormat(outPixFmt);
    settings.threads = threads;
    settings.maxAccessUnit = maxAccessUnit > 0 ? maxAccessUnit : 0x100000;
    try {
        return d->Init(settings);
    } catch (...) {
        return -1;
    }
}

MEDIARECAST_API int Recast_RecastVideo(RecastConverter* decoder, const uint8_t* data, int length,
                                       int* width, int* height, uint8_t** picture,
                                       int* pictureLength, int* keyFrame, int, int, int, int, int,
                                       int) {
    auto* d = dynamic_cast<Decoder*>(decoder);
    if (!d || !d->Initialised() || !data || length <= 0 || !width || !height || !picture ||
        !pictureLength)
        return -1;
    try {
        recast::DecodedPicture out;
        const int result = d->Decode(data, length, out);
        if (result != 0)
            return result;
        *width = out.width;
        *height = out.height;
        *picture = out.data;
        *pictureLength = out.size;
        if (keyFrame)
            *keyFrame = out.key ? 1 : 0;
        return 0;
    } catch (...) {
        return -2;
    }
}

MEDIARECAST_API int Recast_CreateSws(RecastConverter** handle, int srcWidth, int srcHeight,
                                     int srcPixFmt, int dstWidth, int dstHeight, int dstPixFmt) {
    if (!handle)
        return -1;
    *handle = nullptr;
    try {
        auto* scaler = new Scaler();
        const int result =
            scaler->Init(srcWidth, srcHeight, srcPixFmt, dstWidth, dstHeight, dstPixFmt);
        if (result != 0) {
            delete scaler;
            return result;
        }
        *handle = scaler;
        return 0;
    } catch (...) {
        return -2;
    }
}

MEDIARECAST_API int Recast_SwsScale(RecastConverter* scaler, const uint8_t* src, uint8_t** picture,
                                    int* pictureLength) {
    auto* s = dynamic_cast<Scaler*>(scaler);
    if (!s)
        return -1;
    try {
        return s->Scale(src, picture, pictureLength) ? 0 : -1;
    } catch (...) {
        return -1;
    }
}

MEDIARECAST_API void Recast_Release(RecastConverter** handle) {
    if (!handle || !*handle)
        return;
    delete *handle;
    *handle = nullptr;
}

} // extern "C"
