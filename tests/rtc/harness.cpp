#include "harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>

namespace rtctest {

namespace {

void putU32(std::vector<uint8_t>& record, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        record[offset + i] = uint8_t(value >> (8 * i));
}

void putU64(std::vector<uint8_t>& record, size_t offset, uint64_t value) {
    for (int i = 0; i < 8; ++i)
        record[offset + i] = uint8_t(value >> (8 * i));
}

void putText(std::vector<uint8_t>& record, size_t offset, size_t size, const std::string& text) {
    ASSERT_LT(text.size(), size);
    std::memcpy(record.data() + offset, text.data(), text.size());
}

uint32_t getU32(const uint8_t* record, size_t offset) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= uint32_t(record[offset + i]) << (8 * i);
    return value;
}

uint64_t getU64(const uint8_t* record, size_t offset) {
    return uint64_t(getU32(record, offset)) | uint64_t(getU32(record, offset + 4)) << 32;
}

class RtcEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // No test traffic may leave the loopback range.
        setenv("VELANTI_RTC_LOCAL_ADDRESSES", "127.0.0.1", 1);
        ASSERT_EQ(rtc().rtcInitialize(), 0);
    }
    void TearDown() override { rtc().rtcShutdown(); }
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new RtcEnvironment);

} // namespace

const CoreRtcTable& rtc() {
    return *VelantiRtc_GetOperationTable();
}

std::vector<uint8_t> makeConfig(int32_t policy, const std::vector<IceEntry>& entries) {
    std::vector<uint8_t> record(VELANTI_RTC_CONFIG_SIZE, 0);
    putU32(record, VELANTI_RTC_CONFIG_POLICY, uint32_t(policy));
    for (size_t i = 0; i < entries.size(); ++i) {
        const size_t base = VELANTI_RTC_CONFIG_ENTRIES + i * VELANTI_RTC_CONFIG_ENTRY_SIZE;
        putText(record, base + VELANTI_RTC_ENTRY_URL, VELANTI_RTC_ENTRY_URL_SIZE, entries[i].url);
        putText(record, base + VELANTI_RTC_ENTRY_USER, VELANTI_RTC_ENTRY_USER_SIZE,
                entries[i].user);
        putText(record, base + VELANTI_RTC_ENTRY_CREDENTIAL, VELANTI_RTC_ENTRY_CREDENTIAL_SIZE,
                entries[i].credential);
    }
    return record;
}

std::vector<uint8_t> makeTrack(int codec) {
    std::vector<uint8_t> record(VELANTI_RTC_TRACK_SIZE, 0);
    const bool video = codec == RTC_CODEC_H264 || codec == RTC_CODEC_H265 || codec == RTC_CODEC_VP8;
    putU32(record, VELANTI_RTC_TRACK_CODEC, uint32_t(codec));
    putText(record, VELANTI_RTC_TRACK_LABEL, VELANTI_RTC_TRACK_LABEL_SIZE, video ? "0" : "1");
    putText(record, VELANTI_RTC_TRACK_STREAM_LABEL, VELANTI_RTC_TRACK_LABEL_SIZE, "0");
    putU32(record, VELANTI_RTC_TRACK_KIND, video ? RTC_TRACK_KIND_VIDEO : RTC_TRACK_KIND_AUDIO);
    return record;
}

std::vector<uint8_t> makeFrame(const std::vector<uint8_t>& data, bool key, int64_t pts) {
    std::vector<uint8_t> record(VELANTI_RTC_FRAME_SIZE, 0);
    putU32(record, VELANTI_RTC_FRAME_FLAGS, key ? VELANTI_RTC_FRAME_FLAG_KEY : 0);
    putU64(record, VELANTI_RTC_FRAME_PTS, uint64_t(pts));
    putU32(record, VELANTI_RTC_FRAME_DATA_SIZE, uint32_t(data.size()));
    const void* pointer = data.data();
    std::memcpy(record.data() + VELANTI_RTC_FRAME_DATA, &pointer, sizeof pointer);
    return record;
}

int Side::onState(void* custom, int state) {
    auto& side = *static_cast<Side*>(custom);
    if (side.pcFreed)
        ++side.late;
    {
        std::lock_guard lock(side.mutex);
        side.states.push_back(state);
    }
    if (side.inCallback)
        side.inCallback(side, "state");
    side.changed.notify_all();
    return 0;
}

int Side::onFrame(void* custom, int kind, int codec, void* frame) {
    auto& side = *static_cast<Side*>(custom);
    if (side.pcFreed || side.transceiverFreed)
        ++side.late;
    if (kind == RTC_FRAME_KEY_REQUEST) {
        {
            std::lock_guard lock(side.mutex);
            side.keyRequests.push_back(std::chrono::steady_clock::now());
        }
        side.changed.notify_all();
        return 0;
    }
    const auto* record = static_cast<const uint8_t*>(frame);
    ReceivedFrame received{kind,
                           codec,
                           (getU32(record, VELANTI_RTC_FRAME_FLAGS) & 1) != 0,
                           int64_t(getU64(record, VELANTI_RTC_FRAME_PTS)),
                           {}};
    const uint32_t size = getU32(record, VELANTI_RTC_FRAME_DATA_SIZE);
    const uint8_t* data = nullptr;
    std::memcpy(&data, record + VELANTI_RTC_FRAME_DATA, sizeof data);
    received.data.assign(data, data + size);
    {
        std::lock_guard lock(side.mutex);
        side.frames.push_back(std::move(received));
    }
    if (side.inCallback)
        side.inCallback(side, "frame");
    side.changed.notify_all();
    return 0;
}

int Side::onData(void* custom, int kind, int flag, char* data, int size) {
    auto& side = *static_cast<Side*>(custom);
    if (side.pcFreed || side.channelFreed)
        ++side.late;
    {
        std::lock_guard lock(side.mutex);
        if (kind == RTC_DATA_USABLE)
            ++side.usable;
        else
            side.messages.push_back({flag, std::string(data, size_t(size))});
    }
    if (side.inCallback)
        side.inCallback(side, "data");
    side.changed.notify_all();
    return 0;
}

int Side::onDescription(void* custom, int, char* sdp) {
    auto& side = *static_cast<Side*>(custom);
    if (side.pcFreed)
        ++side.late;
    {
        std::lock_guard lock(side.mutex);
        side.description = sdp ? sdp : "";
    }
    side.changed.notify_all();
    return 0;
}

Pair::Pair(const std::vector<uint8_t>& configA, const std::vector<uint8_t>& configB) {
    EXPECT_EQ(rtc().rtcCreatePeerConnection(&a.pc, configA.data(), Side::onState, &a), 0);
    EXPECT_EQ(rtc().rtcCreatePeerConnection(&b.pc, configB.data(), Side::onState, &b), 0);
}

Pair::~Pair() {
    freeAll(a);
    freeAll(b);
}

void Pair::freeAll(Side& side) {
    if (side.channel) {
        EXPECT_EQ(rtc().rtcFreeDataChannel(&side.channel), 0);
        side.channelFreed = true;
    }
    if (side.transceiver) {
        EXPECT_EQ(rtc().rtcFreeTransceiver(&side.transceiver), 0);
        side.transceiverFreed = true;
    }
    if (side.pc) {
        EXPECT_EQ(rtc().rtcFreePeerConnection(&side.pc), 0);
        side.pcFreed = true;
    }
}

void Pair::addTransceivers(int codec) {
    const auto track = makeTrack(codec);
    const uint32_t direction = RTC_DIRECTION_SENDRECV;
    for (Side* side : {&a, &b})
        EXPECT_EQ(rtc().rtcAddTransceiver(&side->transceiver, side->pc, track.data(), &direction,
                                          Side::onFrame, side),
                  0);
}

void Pair::addChannel(const char* label) {
    EXPECT_EQ(rtc().rtcCreateDataChannel(&a.channel, a.pc, label, Side::onData, &a), 0);
}

void Pair::adopt(Side& side) {
    EXPECT_EQ(rtc().rtcCreateDataChannel(&side.channel, side.pc, nullptr, Side::onData, &side), 0);
}

bool Pair::negotiate() {
    if (rtc().rtcCreateOffer(a.pc, Side::onDescription, &a) != 0 ||
        !a.waitFor([&] { return !a.description.empty(); }, 5s))
        return false;
    std::string offer;
    {
        std::lock_guard lock(a.mutex);
        offer = a.description;
    }
    if (rtc().rtcAcceptOffer(b.pc, offer.c_str(), Side::onDescription, &b) != 0 ||
        !b.waitFor([&] { return !b.description.empty(); }, 5s))
        return false;
    std::string answer;
    {
        std::lock_guard lock(b.mutex);
        answer = b.description;
    }
    return rtc().rtcSetRemoteAnswer(a.pc, answer.c_str()) == 0;
}

bool Pair::waitConnected(std::chrono::milliseconds timeout) {
    return a.waitFor([&] { return a.has(RTC_STATE_CONNECTED); }, timeout) &&
           b.waitFor([&] { return b.has(RTC_STATE_CONNECTED); }, timeout);
}

} // namespace rtctest
