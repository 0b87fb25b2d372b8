// Snapshot of the machine's devices of one class ("Audio/Source", "Video/Source"), sorted by name.
#pragma once

#include <gst/gst.h>

#include <string>
#include <vector>

namespace soundio {

struct ListedDevice {
    std::string name;            // display name as GStreamer reports it (UTF-8)
    GstDevice* device = nullptr; // one reference held by the owning list
};

class DeviceList {
public:
    DeviceList() = default;
    ~DeviceList() { Clear(); }
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;

    // Probes the device providers for devices of the class; replaces the previous snapshot.
    void Probe(const char* deviceClass);
    void Clear();
    const std::vector<ListedDevice>& Devices() const { return devices_; }

private:
    std::vector<ListedDevice> devices_;
};

} // namespace soundio
