#include "device_list.h"

#include <algorithm>

namespace soundio {

void DeviceList::Clear() {
    for (ListedDevice& d : devices_)
        gst_object_unref(d.device);
    devices_.clear();
}

void DeviceList::Probe(const char* deviceClass) {
    Clear();
    GstDeviceMonitor* monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, deviceClass, nullptr);
    // Without start() the monitor probes every matching provider once, which is all a list needs.
    GList* found = gst_device_monitor_get_devices(monitor);
    for (GList* item = found; item; item = item->next) {
        auto* device = GST_DEVICE(item->data);
        gchar* name = gst_device_get_display_name(device);
        devices_.push_back({name ? name : "", GST_DEVICE(gst_object_ref(device))});
        g_free(name);
    }
    g_list_free_full(found, gst_object_unref);
    gst_object_unref(monitor);
    // Providers answer in no fixed order; sorting keeps an index meaning the same device.
    std::stable_sort(devices_.begin(), devices_.end(),
                     [](const ListedDevice& a, const ListedDevice& b) { return a.name < b.name; });
}

} // namespace soundio
