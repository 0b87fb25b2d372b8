/*
 * mediarecast: video decoding (H.264 / H.265 access units to packed YUYV 4:2:2) and pixel-format
 * conversion (planar I420 to packed YUYV 4:2:2).
 *
 * A converter handle is either a decoder (Recast_Create + Recast_Init) or a scaler
 * (Recast_CreateSws); Recast_Release frees either kind. One handle is used by one thread at a time;
 * different handles are independent.
 *
 * Pixel formats use fixed numbers: 0 planar YUV 4:2:0 (I420), 1 packed YUYV 4:2:2 ("YUY2").
 * Codec numbers use the stream library's fixed numbers: 28 H.264, 174 H.265, 0 "find from stream".
 */
#ifndef VELANTI_MEDIARECAST_H
#define VELANTI_MEDIARECAST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(MEDIARECAST_BUILDING)
#define MEDIARECAST_API __attribute__((visibility("default")))
#else
#define MEDIARECAST_API
#endif

#define RECAST_PIXFMT_I420 0
#define RECAST_PIXFMT_YUYV 1
#define RECAST_CODEC_AUTO 0
#define RECAST_CODEC_H264 28
#define RECAST_CODEC_H265 174

/* Opaque decoder or scaler. */
typedef struct RecastConverter RecastConverter;

/*
 * Creates a decoder that is not yet initialised.
 *   handle  OUT: the new decoder, or NULL on failure.
 * Returns 0 on success, -1 when handle is NULL or memory ran out.
 */
MEDIARECAST_API int Recast_Create(RecastConverter** handle);

/*
 * Sets the decoder up. The application passes 0, -1, 0, 0, 1, 0, -1, 25, 25, 0x100000.
 *   decoder      from Recast_Create.
 *   codec        28 H.264, 174 H.265, or 0: find the codec from the stream's parameter sets (and
 *                switch when the stream changes codec).
 *   inPixFmt     pixel format the stream decodes to; -1 = whatever the stream carries.
 *   outWidth     width of the output picture; 0 or less = the decoded picture's width.
 *   outHeight    height of the output picture; 0 or less = the decoded picture's height.
 *   outPixFmt    output layout: 1 YUYV 4:2:2 or 0 I420.
 *   threads      decoder threads; 0 or less = chosen by the decoder.
 *   reserved     ignored (-1).
 *   fpsNum, fpsDen  nominal frame rate hint (25, 25 means one unit per frame); ignored when 0.
 *   maxAccessUnit  largest access unit accepted, in bytes (0x100000); bigger ones are rejected.
 * Returns 0 on success, -1 for a bad handle or argument, -2 when the codec cannot be opened.
 */
MEDIARECAST_API int Recast_Init(RecastConverter* decoder, int codec, int inPixFmt, int outWidth,
                                int outHeight, int outPixFmt, int threads, int reserved, int fpsNum,
                                int fpsDen, int maxAccessUnit);

/*
 * Decodes one Annex-B access unit (start-code delimited NAL units).
 *   data, length   the access unit; read during the call only.
 *   width, height  OUT: picture size in pixels.
 *   picture        OUT: the converted picture; owned by the decoder, valid until the next call on
 *                  this handle or its release.
 *   pictureLength  OUT: picture size in bytes.
 *   keyFrame       OUT (may be NULL): 1 when the picture is a key frame, else 0.
 *   r0..r4         reserved; pass 0.
 *   convert        1: convert to the output layout set by Recast_Init (the application passes 1);
 *                  0: same behaviour (the picture is always converted).
 * Returns 0 when a picture came out, 1 when the unit was taken but no picture is ready yet (the
 * decoder waits for a key frame or reorders), -1 for bad arguments or an uninitialised decoder, -2
 * when the data cannot be decoded (corrupt data, unknown codec); the decoder stays usable.
 */
MEDIARECAST_API int Recast_RecastVideo(RecastConverter* decoder, const uint8_t* data, int length,
                                       int* width, int* height, uint8_t** picture,
                                       int* pictureLength, int* keyFrame, int r0, int r1, int r2,
                                       int r3, int r4, int convert);

/*
 * Creates a scaler between two pixel formats and sizes.
 *   handle              OUT: the new scaler, or NULL on failure.
 *   srcWidth, srcHeight source size (both at least 2 and even for I420).
 *   srcPixFmt           0 I420 or 1 YUYV.
 *   dstWidth, dstHeight target size.
 *   dstPixFmt           0 I420 or 1 YUYV.
 * Returns 0 on success, -1 for bad arguments, -2 when the scaler cannot be built.
 */
MEDIARECAST_API int Recast_CreateSws(RecastConverter** handle, int srcWidth, int srcHeight,
                                     int srcPixFmt, int dstWidth, int dstHeight, int dstPixFmt);

/*
 * Converts one tightly packed picture of the scaler's source format and size.
 *   src            the picture (srcWidth * srcHeight * 3 / 2 bytes for I420, * 2 for YUYV).
 *   picture        OUT: the converted picture; owned by the scaler, valid until the next call.
 *   pictureLength  OUT: its size in bytes.
 * Returns 0 on success, -1 for bad arguments or a handle that is not a scaler.
 */
MEDIARECAST_API int Recast_SwsScale(RecastConverter* scaler, const uint8_t* src, uint8_t** picture,
                                    int* pictureLength);

/*
 * Frees a decoder or scaler and sets *handle to NULL. NULL or *handle NULL: a harmless no-op.
 */
MEDIARECAST_API void Recast_Release(RecastConverter** handle);

#ifdef __cplusplus
}
#endif

#endif
