// C entry points of SoundOut over the library's one player.
#include "gst_setup.h"
#include "pcm_player.h"
#include "soundout.h"

namespace {

// One player is shared by all entry points, and Open replaces whatever it held before.
soundio::PcmPlayer gPlayer; // the library's one instance

} // namespace

extern "C" {

// GStreamer is set up on every Open; a failure there reports -2, the same as a pipeline that
// cannot be built.
SOUNDOUT_API int libSoundOut_Open(int sampleRate, int bits, int channels) {
    if (!soundio::EnsureGstreamer())
        return -2;
    try {
        return gPlayer.Open(sampleRate, bits, channels);
    } catch (...) {
        return -2;
    }
}

// An exception maps to -1, the same code as other failures.
SOUNDOUT_API int libSoundOut_Play(void) {
    try {
        return gPlayer.Play();
    } catch (...) {
        return -1;
    }
}

SOUNDOUT_API int libSoundOut_Write(const void* data, int length) {
    try {
        return gPlayer.Write(data, length);
    } catch (...) {
        return -1;
    }
}

SOUNDOUT_API int libSoundOut_Stop(void) {
    try {
        return gPlayer.Stop();
    } catch (...) {
        return -1;
    }
}

// Always reports 0, and an exception from Close is swallowed.
SOUNDOUT_API int libSoundOut_Close(void) {
    try {
        gPlayer.Close();
    } catch (...) {
    }
    return 0;
}

} // extern "C"
