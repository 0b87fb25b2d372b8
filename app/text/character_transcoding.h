/*
 * Character transcoding between GB2312 and UTF-8, exported by name from the Velanti-P2P
 * executable so that other modules loaded into the process can use the same converters.
 *
 * Texts are zero-terminated byte strings; lengths are byte counts without the terminator. No
 * function keeps state: each conversion opens and closes its own iconv descriptor, so every
 * function may be called on any thread. A NULL text is treated as an empty one.
 */
#ifndef VELANTI_APP_CHARACTER_TRANSCODING_H
#define VELANTI_APP_CHARACTER_TRANSCODING_H

#include <stdint.h>

#ifdef __cplusplus
#define VELANTI_TRANSCODING_NOEXCEPT noexcept
extern "C" {
#else
#include <stdbool.h>
#define VELANTI_TRANSCODING_NOEXCEPT
#endif

#define VELANTI_TRANSCODING_API __attribute__((visibility("default")))

/*
 * True when the text is well-formed as far as UTF-8 lead and continuation bytes go: every lead
 * byte (0xC0..0xFF) is followed by as many 10xxxxxx bytes as it announces (0xC0..0xDF one,
 * 0xE0..0xEF two, 0xF0..0xF7 three, 0xF8..0xFB/0xFE/0xFF four, 0xFC/0xFD five), and no
 * continuation byte stands alone. Overlong forms, surrogates and values above U+10FFFF are not
 * examined. An empty text passes.
 */
VELANTI_TRANSCODING_API bool
libCharacterTranscoding_IsUTF8(const char* text) VELANTI_TRANSCODING_NOEXCEPT;

/*
 * True only for plain 7-bit text (every byte below 0x80), which reads the same in GB2312 and
 * UTF-8. A text holding a well-formed two-byte GBK character (lead 0x81..0xFE, trail
 * 0x40..0xFE) gives false, as does a malformed one. An empty text passes.
 */
VELANTI_TRANSCODING_API bool
libCharacterTranscoding_IsGBK(const char* text) VELANTI_TRANSCODING_NOEXCEPT;

/*
 * Converts UTF-8 to GB2312.
 *   out      OUT: receives the converted bytes. No terminator is appended after a conversion,
 *            so pass a zero-filled buffer.
 *   outSize  bytes available at out.
 *   in       the UTF-8 text; only its first inLength bytes (fewer if a terminator comes first)
 *            are read.
 *   inLength the length of in.
 * Plain 7-bit text is copied as it stands: when it fits with its terminator the whole text and
 * the terminator are written and its length is returned; otherwise the first outSize - 1 bytes
 * are written (out[outSize - 1] is left alone) and outSize - 1 is returned.
 * Returns the number of bytes written; 0 when out or in is NULL or in is empty (nothing is
 * written); -1 when iconv cannot convert between the two encodings, when the input holds an
 * invalid or incomplete sequence or a character GB2312 lacks, when out is too small (out may then
 * hold a partial conversion), and when outSize or inLength is negative or outSize is 0.
 */
VELANTI_TRANSCODING_API int32_t libCharacterTranscoding_UTF8ToGB2312(
    char* out, int32_t outSize, const char* in, int32_t inLength) VELANTI_TRANSCODING_NOEXCEPT;

/*
 * Converts GB2312 to UTF-8, exactly as libCharacterTranscoding_UTF8ToGB2312 does the other way,
 * except that text passing the UTF-8 test above is copied unchanged (a GB2312 text that happens
 * to be valid UTF-8 is taken as UTF-8).
 */
VELANTI_TRANSCODING_API int32_t libCharacterTranscoding_GB2312ToUTF8(
    char* out, int32_t outSize, const char* in, int32_t inLength) VELANTI_TRANSCODING_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
