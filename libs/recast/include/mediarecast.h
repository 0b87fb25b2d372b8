/** @file
 * mediarecast: video decoding (H.264 / H.265 access units to packed YUYV 4:2:2) and pixel-format
 * conversion (planar I420 to packed YUYV 4:2:2), over FFmpeg; used by the desktop program to show
 * received and previewed video.
 *
 * A converter handle is either a decoder (Recast_Create + Recast_Init) or a scaler
 * (Recast_CreateSws); Recast_Release frees either kind. A handle of the wrong kind is refused
 * with -1. One handle is used by one thread at a time; different handles are independent and
 * may run on different threads at once. The library starts no thread of its own beyond the
 * decoder's slice threads and calls back nothing.
 *
 * Pixel formats use fixed numbers: 0 planar YUV 4:2:0 (I420), 1 packed YUYV 4:2:2 ("YUY2").
 * Codec numbers use the stream library's fixed numbers: 28 H.264, 174 H.265, 0 "find from stream".
 *
 * @par Result codes
 * 0 success; 1 (Recast_RecastVideo) no picture yet; -1 a bad argument, a handle of the wrong
 * kind or no memory; -2 FFmpeg could not open the codec, build the conversion or decode the
 * data.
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
#define MEDIARECAST_API /**< marks the library's exports (visible while it is built) */
#endif

#define RECAST_PIXFMT_I420 0  /**< planar YUV 4:2:0, tightly packed planes */
#define RECAST_PIXFMT_YUYV 1  /**< packed YUYV 4:2:2 ("YUY2"), 2 bytes per pixel */
#define RECAST_CODEC_AUTO 0   /**< find the codec from the stream's parameter sets */
#define RECAST_CODEC_H264 28  /**< H.264, Annex B */
#define RECAST_CODEC_H265 174 /**< H.265, Annex B */

/** Opaque decoder or scaler; made by Recast_Create or Recast_CreateSws, freed by Recast_Release. */
typedef struct RecastConverter RecastConverter;

/**
 * Creates a decoder that is not yet initialised (Recast_Init sets it up).
 * @param handle (OUT) the new decoder, or NULL on failure
 * @return 0 on success, -1 when handle is NULL or memory ran out.
 */
MEDIARECAST_API int Recast_Create(RecastConverter** handle);

/**
 * Sets the decoder up, or again with new settings (the previous codec state is dropped). The
 * application passes 0, -1, 0, 0, 1, 0, -1, 25, 25, 0x100000. The decoder shows each picture as
 * soon as it is complete (low delay) and decodes with slice threads.
 * @param decoder from Recast_Create
 * @param codec 28 H.264, 174 H.265, or 0: find the codec from the stream's parameter sets (and
 * switch when the stream changes codec)
 * @param inPixFmt pixel format the stream decodes to; not read (-1: whatever the stream carries)
 * @param outWidth width of the output picture; 0 or less = the decoded picture's width
 * @param outHeight height of the output picture; 0 or less = the decoded picture's height
 * @param outPixFmt output layout: 1 YUYV 4:2:2 or 0 I420
 * @param threads decoder threads; 0 or less = chosen by the decoder
 * @param reserved not read (-1)
 * @param fpsNum nominal frame rate numerator; not read (25)
 * @param fpsDen nominal frame rate denominator; not read (25)
 * @param maxAccessUnit largest access unit accepted, in bytes; 0 or less = 0x100000. Bigger
 * units are refused by Recast_RecastVideo with -2.
 * @return 0 on success; -1 for a handle that is not a decoder, a codec other than 0, 28 and 174,
 * an output layout other than 0 and 1,
 * or no memory; -2 when the codec cannot be opened.
 */
MEDIARECAST_API int Recast_Init(RecastConverter* decoder, int codec, int inPixFmt, int outWidth,
                                int outHeight, int outPixFmt, int threads, int reserved, int fpsNum,
                                int fpsDen, int maxAccessUnit);

/**
 * Decodes one Annex-B access unit (start-code delimited NAL units). When the unit yields several
 * pictures only the newest is kept. The OUT values are written only when 0 is returned.
 * @param decoder an initialised decoder
 * @param data the access unit; read during the call only
 * @param length its size in bytes, at least 1
 * @param width (OUT) picture width in pixels
 * @param height (OUT) picture height in pixels
 * @param picture (OUT) the converted picture; owned by the decoder, valid until the next call
 * on this handle or its release
 * @param pictureLength (OUT) picture size in bytes
 * @param keyFrame (OUT, may be NULL) 1 when the picture is a key frame, else 0
 * @param r0 reserved; pass 0
 * @param r1 reserved; pass 0
 * @param r2 reserved; pass 0
 * @param r3 reserved; pass 0
 * @param r4 reserved; pass 0
 * @param convert 1: convert to the output layout set by Recast_Init (the application passes 1);
 * 0: same behaviour (the picture is always converted)
 * @return 0 when a picture came out, 1 when the unit was taken but no picture is ready yet (the
 * decoder waits for a key frame or reorders), -1 for bad arguments or an uninitialised decoder, -2
 * when the data cannot be decoded (corrupt data, a unit above maxAccessUnit, or with codec 0 no
 * parameter set seen yet); the decoder stays usable.
 */
MEDIARECAST_API int Recast_RecastVideo(RecastConverter* decoder, const uint8_t* data, int length,
                                       int* width, int* height, uint8_t** picture,
                                       int* pictureLength, int* keyFrame, int r0, int r1, int r2,
                                       int r3, int r4, int convert);

/**
 * Creates a scaler between two pixel formats and sizes; the conversion is built and tried once
 * here, so a size it cannot handle fails now rather than at the first picture.
 * @param handle (OUT) the new scaler, or NULL on failure
 * @param srcWidth source width, 2 .. 16384 (even for I420)
 * @param srcHeight source height, 2 .. 16384 (even for I420)
 * @param srcPixFmt 0 I420 or 1 YUYV
 * @param dstWidth target width, 2 .. 16384
 * @param dstHeight target height, 2 .. 16384
 * @param dstPixFmt 0 I420 or 1 YUYV
 * @return 0 on success, -1 for bad arguments, -2 when the scaler cannot be built.
 */
MEDIARECAST_API int Recast_CreateSws(RecastConverter** handle, int srcWidth, int srcHeight,
                                     int srcPixFmt, int dstWidth, int dstHeight, int dstPixFmt);

/**
 * Converts one tightly packed picture of the scaler's source format and size.
 * @param scaler from Recast_CreateSws
 * @param src the picture (srcWidth * srcHeight * 3 / 2 bytes for I420, * 2 for YUYV); read
 * during the call only
 * @param picture (OUT) the converted picture; owned by the scaler, valid until the next call on
 * this handle or its release
 * @param pictureLength (OUT) its size in bytes
 * @return 0 on success, -1 for bad arguments or a handle that is not a scaler.
 */
MEDIARECAST_API int Recast_SwsScale(RecastConverter* scaler, const uint8_t* src, uint8_t** picture,
                                    int* pictureLength);

/**
 * Frees a decoder or scaler and sets *handle to NULL; pictures it returned are freed with it.
 * @param handle the address of the handle; NULL or *handle NULL: a harmless no-op
 */
MEDIARECAST_API void Recast_Release(RecastConverter** handle);

#ifdef __cplusplus
}
#endif

#endif
