// Hands arbitrary records to the dispatcher of an instance whose core library accepts nothing,
// so every reader, the ICE list and the peer table run on hostile input.
#include "runtime/core_rtc_binding.h"
#include "runtime/device_instance.h"
#include "signalling/dispatcher.h"
#include "signalling/instance_lifecycle.h"
#include "signalling/instance_lock.h"

#include <vector>

using namespace velanti;

namespace {

int Refuse() {
    return -1;
}
int RefuseCreate(RtcHandle*, const void*, RtcStateCallback, void*) {
    return -1;
}
int Accept(void*, const char*, int, uint32_t, int, const void*, int, int, uint64_t) {
    return 1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CoreRtcTable table = [] {
        CoreRtcTable t{};
        t.rtcInitialize = Refuse;
        t.rtcShutdown = Refuse;
        t.rtcCreatePeerConnection = RefuseCreate;
        return t;
    }();
    BindCoreRtcTableForTesting(&table);
    DeviceInstance* instance = CreateInstance(nullptr, 0, 0);
    instance->callback = Accept;
    std::vector<uint8_t> record(data, data + size);
    // Most inputs would stop at the length check; setting the field lets the fuzzer reach the
    // readers (the check itself is covered by the frames with odd bits left in place).
    if (record.size() >= 4 && (record.size() & 1) == 0) {
        const auto n = static_cast<uint32_t>(record.size());
        for (int i = 0; i < 4; ++i)
            record[static_cast<size_t>(i)] = static_cast<uint8_t>(n >> (8 * i));
    }
    WebsocketDataHandler(instance, record.data(), static_cast<int>(record.size()));
    DestroyInstance(instance);
    return 0;
}
