// What the caller configured for one stream, fixed once the stream opens.
#pragma once

#include "pullway.h"

#include <string>

namespace pullway {

struct StreamOptions {
    std::string url;
    bool audio = false;
    int audioCodec = PULLWAY_CODEC_PCM_MULAW;
    int audioRate = 8000;
    int audioChannels = 1;
    bool rtspOverTcp = true;
    int retryDelayMs = 1000;
    int audioPacketMs = 20;
    bool rawPictures = true;
};

} // namespace pullway
