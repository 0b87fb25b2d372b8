// C entry points of SoundIn over the library's one instance.
#include "capture_session.h"
#include "device_list.h"
#include "gst_setup.h"

#include <cstring>
#include <memory>

namespace {

// State behind the C entry points. Init sets ready and Deinit clears it; list holds the last
// probe's snapshot, opened the chosen device, and session the running capture, if any.
struct SoundInLibrary {
    bool ready = false;
    soundio::DeviceList list;
    GstDevice* opened = nullptr; // own reference
    std::unique_ptr<soundio::CaptureSession> session;
};

SoundInLibrary gSoundIn; // the library's one instance, used from the controlling thread

// Converts to the locale's code set when it can, and otherwise uses the raw UTF-8 bytes. The copy
// is cut to SOUNDIN_NAME_SIZE - 1 bytes and always terminated.
void CopyName(const std::string& utf8, char (&out)[SOUNDIN_NAME_SIZE]) {
    // Names reach the application in the locale's code set; GStreamer reports UTF-8.
    gchar* local = g_locale_from_utf8(utf8.c_str(), -1, nullptr, nullptr, nullptr);
    const char* text = local ? local : utf8.c_str();
    std::strncpy(out, text, SOUNDIN_NAME_SIZE - 1);
    out[SOUNDIN_NAME_SIZE - 1] = '\0';
    g_free(local);
}

} // namespace

extern "C" {

SOUNDIN_API int libSoundIn_Init(void) {
    if (gSoundIn.ready)
        return 0;
    if (!soundio::EnsureGstreamer())
        return -1;
    gSoundIn.ready = true;
    return 0;
}

// Each call probes again and replaces the snapshot, so indices passed to OpenAudioCaptureDevice
// refer to the latest list. Returns the device count, or -1 when anything throws.
SOUNDIN_API int libSoundIn_GetAudioCaptureDeviceList(std::map<int32_t, SoundInDevice>* devices) {
    if (!devices)
        return -1;
    if (!gSoundIn.ready)
        return -100;
    try {
        devices->clear();
        gSoundIn.list.Probe("Audio/Source");
        int32_t number = 0;
        for (const auto& listed : gSoundIn.list.Devices()) {
            SoundInDevice record{};
            CopyName(listed.name, record.name);
            (*devices)[number++] = record;
        }
        return number;
    } catch (...) {
        return -1;
    }
}

SOUNDIN_API int libSoundIn_OpenAudioCaptureDevice(int index) {
    if (!gSoundIn.ready)
        return -100;
    // Any previous capture and device are released first, so an out-of-range index also leaves no
    // device open.
    libSoundIn_CloseAudioCaptureDevice();
    const auto& devices = gSoundIn.list.Devices();
    if (index < 0 || static_cast<size_t>(index) >= devices.size())
        return -1;
    // The library takes its own reference, so the device stays valid after a later probe clears
    // the snapshot.
    gSoundIn.opened = GST_DEVICE(gst_object_ref(devices[static_cast<size_t>(index)].device));
    return 0;
}

SOUNDIN_API int libSoundIn_StartAudioCapture(int bufferCount, int pcmBlockBytes, int sampleRate,
                                             int bitsPerSample, int channels,
                                             libSoundIn_PacketCallback callback, void* user) {
    if (!gSoundIn.opened || !callback || sampleRate < 1000 || sampleRate > 192000 || channels < 1 ||
        channels > 8 ||
        (bitsPerSample != 8 && bitsPerSample != 16 && bitsPerSample != 24 && bitsPerSample != 32))
        return -1;
    soundio::CaptureFormat format;
    format.bufferCount = bufferCount;
    format.sampleRate = sampleRate;
    format.channels = channels;
    // One µ-law byte per sample. For example, 320 PCM bytes at 16 bits give 160; with no block
    // size, 8000 Hz mono gives 160, which is 20 ms.
    format.packetBytes =
        pcmBlockBytes > 0 ? pcmBlockBytes * 8 / bitsPerSample : sampleRate * channels / 50; // 20 ms
    if (format.packetBytes < 1)
        return -1;
    // The old session stops before the new one is built, so if the start fails, no capture runs
    // afterwards.
    libSoundIn_StopAudioCapture();
    try {
        auto session = std::make_unique<soundio::CaptureSession>(callback, user, format);
        if (!session->Start(gSoundIn.opened))
            return -2;
        gSoundIn.session = std::move(session);
        return 0;
    } catch (...) {
        return -2;
    }
}

SOUNDIN_API int libSoundIn_StopAudioCapture(void) {
    // Destroying the session stops it, and no callback arrives after that.
    gSoundIn.session.reset();
    return 0;
}

SOUNDIN_API int libSoundIn_CloseAudioCaptureDevice(void) {
    libSoundIn_StopAudioCapture();
    if (gSoundIn.opened)
        gst_clear_object(&gSoundIn.opened);
    return 0;
}

SOUNDIN_API int libSoundIn_Deinit(void) {
    libSoundIn_CloseAudioCaptureDevice();
    gSoundIn.list.Clear();
    gSoundIn.ready = false;
    return 0;
}

} // extern "C"
