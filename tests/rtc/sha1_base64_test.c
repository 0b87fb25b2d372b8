/* SHA-1 (FIPS 180-4) and Base64 (RFC 4648) through the table, compiled as C against the public
 * header alone. */
#include <velanti/core_rtc.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Counts every wrong text and every unexpected return code; the checks go on after a failure, and
   main's exit status reports the total. */
static int failures = 0;

/* Exact comparison of NUL-terminated strings; a mismatch prints both values under the label
   `what`, counts one failure and returns. */
static void expectText(const char* what, const char* got, const char* want) {
    if (strcmp(got, want) != 0) {
        fprintf(stderr, "%s: got \"%s\", want \"%s\"\n", what, got, want);
        ++failures;
    }
}

/* Writes the 20-byte digest as 40 lowercase hex digits, two per byte (0x0a gives "0a"); sprintf
   adds a NUL after the last pair, so `out` needs 41 chars. */
static void hex(const uint8_t* digest, char* out) {
    for (int i = 0; i < 20; ++i)
        sprintf(out + 2 * i, "%02x", digest[i]);
}

int main(void) {
    const CoreRtcTable* rtc = VelantiRtc_GetOperationTable();
    struct {
        const char* input;
        size_t repeat;
        const char* digest;
    } sha1Cases[] = {
        {"", 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        /* 448 bits: the padding needs a second block */
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        /* exactly one block of input */
        {"0123456701234567012345670123456701234567012345670123456701234567", 1,
         "e0c094e867ef46c350ef54a7f59dd60bed92ae83"},
    };
    /* Each case's text is repeated `repeat` times into one heap buffer, so the "a" case hashes
       1,000,000 bytes without a literal that size. */
    for (size_t i = 0; i < sizeof sha1Cases / sizeof sha1Cases[0]; ++i) {
        const size_t unit = strlen(sha1Cases[i].input);
        const size_t length = unit * sha1Cases[i].repeat;
        char* input = malloc(length + 1);
        for (size_t r = 0; r < sha1Cases[i].repeat; ++r)
            memcpy(input + r * unit, sha1Cases[i].input, unit);
        uint8_t digest[20];
        char text[41];
        /* rtcSha1 takes the byte count explicitly, so the buffer needs no terminator; zero means
           success. */
        if (rtc->rtcSha1(input, (int64_t)length, digest) != 0)
            ++failures;
        hex(digest, text);
        expectText("sha1", text, sha1Cases[i].digest);
        free(input);
    }

    struct {
        const char* input;
        const char* encoded;
    } base64Cases[] = {{"", ""},
                       {"f", "Zg=="},
                       {"fo", "Zm8="},
                       {"foo", "Zm9v"},
                       {"foob", "Zm9vYg=="},
                       {"fooba", "Zm9vYmE="},
                       {"foobar", "Zm9vYmFy"}};
    /* `out` holds the longest expected text (8 chars) plus its NUL; length starts at -1 so a call
       that never sets it fails the check below. */
    for (size_t i = 0; i < sizeof base64Cases / sizeof base64Cases[0]; ++i) {
        char out[32];
        int64_t length = -1;
        const size_t n = strlen(base64Cases[i].input);
        if (rtc->rtcBase64Encode(out, sizeof out, &length, base64Cases[i].input, n) != 0)
            ++failures;
        expectText("base64", out, base64Cases[i].encoded);
        /* The reported length counts encoded characters without the terminator, e.g. 4 for "foo"
           -> "Zm9v". */
        if (length != (int64_t)strlen(base64Cases[i].encoded))
            ++failures;
    }

    /* RFC 6455 §1.3: the accept value of the example key, as the SDK computes it (32-byte
     * buffer, 20-byte digest). */
    const char* key = "dGhlIHNhbXBsZSBub25jZQ==258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    uint8_t digest[20];
    char accept[32];
    int64_t length = 0;
    /* The accept value is SHA-1 over key plus GUID, then Base64 of the 20 raw digest bytes: 7
       groups of 4 characters, 28 in all with one '=' of padding. */
    if (rtc->rtcSha1(key, (int64_t)strlen(key), digest) != 0 ||
        rtc->rtcBase64Encode(accept, sizeof accept, &length, digest, sizeof digest) != 0)
        ++failures;
    expectText("accept", accept, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");

    /* Too small a buffer (28 characters + NUL needed) and missing pointers: refused. */
    if (rtc->rtcBase64Encode(accept, 28, &length, digest, sizeof digest) == 0)
        ++failures;
    /* A null input, a null digest and a negative length must each give a non-zero return. */
    if (rtc->rtcSha1(NULL, 3, digest) == 0 || rtc->rtcSha1("abc", 3, NULL) == 0 ||
        rtc->rtcSha1("abc", -1, digest) == 0)
        ++failures;

    if (failures)
        fprintf(stderr, "%d failure(s)\n", failures);
    /* Exit status 1 when any check failed, 0 otherwise. */
    return failures ? 1 : 0;
}
