// C entry points of SoundOut over the library's one player.
#include "gst_setup.h"
#include "pcm_player.h"
#include "soundout.h"

namespace {

soundio::PcmPlayer g_player; // the library's one instance

} // namespace

extern "C" {

SOUNDOUT_API int libSoundOut_Open(int sampleRate, int bits, int channels) {
    if (!soundio::ensureGstreamer())
        return -2;
    try {
        return g_player.open(sampleRate, bits, channels);
    } catch (...) {
        return -2;
    }
}

SOUNDOUT_API int libSoundOut_Play(void) {
    try {
        return g_player.play();
    } catch (...) {
        return -1;
    }
}

SOUNDOUT_API int libSoundOut_Write(const void* data, int length) {
    try {
        return g_player.write(data, length);
    } catch (...) {
        return -1;
    }
}

SOUNDOUT_API int libSoundOut_Stop(void) {
    try {
        return g_player.stop();
    } catch (...) {
        return -1;
    }
}

SOUNDOUT_API int libSoundOut_Close(void) {
    try {
        g_player.close();
    } catch (...) {
    }
    return 0;
}

} // extern "C"
