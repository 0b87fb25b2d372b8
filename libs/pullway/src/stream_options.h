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
    // Longest time between two key frames of a camera stream. Nothing public changes it; tests
    // lengthen it to see requested key frames apart from the regular ones.
    int keyFrameIntervalMs = 2000;
    // The camera encoder's rate to start with (Pullway_SetVideoBitrate), kbit/s.
    int videoBitrateKbps = 1500;
};

} // namespace pullway
