#include "base64.h"

namespace velanti::rtc {

bool Base64Encode(const uint8_t* input, size_t length, char* out, size_t capacity) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (capacity < Base64Length(length) + 1)
        return false;
    size_t o = 0;
    for (size_t i = 0; i < length; i += 3) {
        const size_t n = length - i < 3 ? length - i : 3;
        const uint32_t group = uint32_t(input[i]) << 16 |
                               (n > 1 ? uint32_t(input[i + 1]) << 8 : 0) |
                               (n > 2 ? uint32_t(input[i + 2]) : 0);
        out[o++] = kAlphabet[(group >> 18) & 63];
        out[o++] = kAlphabet[(group >> 12) & 63];
        out[o++] = n > 1 ? kAlphabet[(group >> 6) & 63] : '=';
        out[o++] = n > 2 ? kAlphabet[group & 63] : '=';
    }
    out[o] = '\0';
    return true;
}

} // namespace velanti::rtc
