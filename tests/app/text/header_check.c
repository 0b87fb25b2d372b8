/* The converters' header stands alone in C: a C module of the process can call them. */
#include "character_transcoding.h"

int AppTextHeaderCheckC(void);

int AppTextHeaderCheckC(void) {
    char out[8] = {0};
    bool plain = libCharacterTranscoding_IsUTF8("abc") && libCharacterTranscoding_IsGBK("abc");
    return plain ? libCharacterTranscoding_UTF8ToGB2312(out, (int32_t)sizeof out, "abc", 3) +
                       libCharacterTranscoding_GB2312ToUTF8(out, (int32_t)sizeof out, "abc", 3)
                 : -1;
}
