#include "capture_devices.h"

#include "soundin.h"

#include <gst/gst.h>

#include <cstring>
#include <map>

namespace velanti::app {
namespace {

// GStreamer names are UTF-8; the program and libPullway speak the locale's code set. A name that
// does not convert is kept as it is, which is also what libPullway falls back to.
std::string ToLocaleText(const char* utf8) {
    gchar* local = g_locale_from_utf8(utf8, -1, nullptr, nullptr, nullptr);
    std::string text = local != nullptr ? local : utf8;
    g_free(local);
    return text;
}

} // namespace

std::string CameraListName(const char* displayNameUtf8) {
    std::string text = ToLocaleText(displayNameUtf8);
    if (text.size() > kMaxCameraNameBytes) {
        text.clear();
    }
    return text;
}

void EnumerateCaptureDevices(VideoDeviceList& set) {
    if (!gst_is_initialized() && !gst_init_check(nullptr, nullptr, nullptr)) {
        return;
    }
    GstDeviceMonitor* monitor = gst_device_monitor_new();
    if (monitor == nullptr) {
        return;
    }
    gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
    GList* devices = gst_device_monitor_get_devices(monitor);
    for (GList* item = devices; item != nullptr; item = item->next) {
        gchar* name = gst_device_get_display_name(GST_DEVICE(item->data));
        if (name == nullptr) {
            continue; // a device without a name cannot be opened by name
        }
        set.insert(CameraListName(name)); // an equal name already present wins
        g_free(name);
    }
    g_list_free_full(devices, gst_object_unref);
    gst_object_unref(monitor);
}

VideoDeviceList& ProcessVideoDeviceList() {
    static VideoDeviceList list;
    return list;
}

std::vector<std::string> VideoDeviceNames() {
    const VideoDeviceList& list = ProcessVideoDeviceList();
    return {list.begin(), list.end()};
}

std::vector<std::string> MicrophoneNames() {
    std::vector<std::string> names;
    if (libSoundIn_Init() != 0) {
        return names;
    }
    std::map<int32_t, SoundInDevice> devices;
    if (libSoundIn_GetAudioCaptureDeviceList(&devices) < 0) {
        return names;
    }
    for (const auto& [number, device] : devices) {
        names.emplace_back(device.name, strnlen(device.name, sizeof device.name));
    }
    return names;
}

} // namespace velanti::app
