#include "test_devices.h"

#include <gst/gst.h>

#include <mutex>

namespace {

// --- device: makes its element from a launch description ---------------------------------------

struct TestDevice {
    GstDevice parent;
    gchar* launch;
};
struct TestDeviceClass {
    GstDeviceClass parentClass;
};

G_DEFINE_TYPE(TestDevice, test_device, GST_TYPE_DEVICE)

GstElement* TestDeviceCreateElement(GstDevice* device, const gchar* name) {
    auto* self = reinterpret_cast<TestDevice*>(device);
    GstElement* bin = gst_parse_bin_from_description(self->launch, TRUE, nullptr);
    if (bin && name)
        gst_object_set_name(GST_OBJECT(bin), name);
    return bin;
}

void TestDeviceFinalize(GObject* object) {
    g_free(reinterpret_cast<TestDevice*>(object)->launch);
    G_OBJECT_CLASS(test_device_parent_class)->finalize(object);
}

void test_device_class_init(TestDeviceClass* klass) {
    GST_DEVICE_CLASS(klass)->create_element = TestDeviceCreateElement;
    G_OBJECT_CLASS(klass)->finalize = TestDeviceFinalize;
}

void test_device_init(TestDevice*) {}

GstDevice* MakeDevice(const char* name, const char* deviceClass, const char* caps,
                      const char* launch) {
    GstCaps* c = gst_caps_from_string(caps);
    auto* device =
        static_cast<TestDevice*>(g_object_new(test_device_get_type(), "display-name", name,
                                              "device-class", deviceClass, "caps", c, nullptr));
    gst_caps_unref(c);
    device->launch = g_strdup(launch);
    return GST_DEVICE(device);
}

// --- provider: lists the two devices -----------------------------------------------------------

struct TestProvider {
    GstDeviceProvider parent;
};
struct TestProviderClass {
    GstDeviceProviderClass parentClass;
};

G_DEFINE_TYPE(TestProvider, test_provider, GST_TYPE_DEVICE_PROVIDER)

GList* TestProviderProbe(GstDeviceProvider*) {
    GList* list = nullptr;
    list = g_list_append(list, gst_object_ref_sink(MakeDevice(
                                   pullway::testing::kTestCamera, "Video/Source",
                                   "video/x-raw,width=640,height=480,framerate=30/1",
                                   "videotestsrc is-live=true pattern=ball ! capsfilter caps="
                                   "video/x-raw,width=640,height=480,framerate=30/1")));
    list = g_list_append(list, gst_object_ref_sink(MakeDevice(
                                   pullway::testing::kTestNoiseCamera, "Video/Source",
                                   "video/x-raw,width=640,height=480,framerate=30/1",
                                   "videotestsrc is-live=true pattern=snow ! capsfilter caps="
                                   "video/x-raw,width=640,height=480,framerate=30/1")));
    list = g_list_append(
        list, gst_object_ref_sink(MakeDevice(pullway::testing::kTestMicrophone, "Audio/Source",
                                             "audio/x-raw,rate=48000,channels=2",
                                             "audiotestsrc is-live=true freq=440 ! capsfilter "
                                             "caps=audio/x-raw,rate=48000,channels=2")));
    return list;
}

void test_provider_class_init(TestProviderClass* klass) {
    GST_DEVICE_PROVIDER_CLASS(klass)->probe = TestProviderProbe;
    gst_device_provider_class_set_static_metadata(GST_DEVICE_PROVIDER_CLASS(klass),
                                                  "Velanti test devices", "Source/Audio/Video",
                                                  "Test camera and microphone", "Velanti");
}

void test_provider_init(TestProvider*) {}

} // namespace

namespace pullway::testing {

void RegisterTestDevices() {
    static std::once_flag once;
    std::call_once(once, [] {
        gst_init(nullptr, nullptr);
        gst_device_provider_register(nullptr, "velantitestdevices", GST_RANK_PRIMARY,
                                     test_provider_get_type());
    });
}

} // namespace pullway::testing
