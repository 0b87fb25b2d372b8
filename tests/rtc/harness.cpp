/*
 * Test harness that drives two peer connections in one process through the library's operation
 * table and records what their callbacks report. A global environment sets the allowed local
 * addresses and initializes the library before any test, and shuts it down after all of them. The
 * config and track helpers fill fixed-size zeroed records at the header's offsets. Each callback
 * takes the `Side` passed as its custom pointer, stores what it saw under the side's mutex and
 * wakes waiters on `changed`; `Pair` creates both connections, carries the offer and answer
 * between them, and frees each side's handles.
 */
#include "harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>

namespace velanti::rtc::testing {

namespace {

// Requires the text to be strictly shorter than its field, so at least one byte of the zeroed
// record stays after it as a terminator.
void PutText(std::vector<uint8_t>& record, size_t offset, size_t size, const std::string& text) {
    ASSERT_LT(text.size(), size);
    std::memcpy(record.data() + offset, text.data(), text.size());
}

// Reads four bytes least significant first: bytes 01 02 00 00 give 0x0201, or 513.
uint32_t GetU32(const uint8_t* record, size_t offset) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= uint32_t(record[offset + i]) << (8 * i);
    return value;
}

// The low word comes first, then the high word shifted up by 32 bits.
uint64_t GetU64(const uint8_t* record, size_t offset) {
    return uint64_t(GetU32(record, offset)) | uint64_t(GetU32(record, offset + 4)) << 32;
}

class RtcEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // No test traffic may leave the loopback range.
        setenv("VELANTI_RTC_LOCAL_ADDRESSES", "127.0.0.1", 1);
        ASSERT_EQ(Rtc().rtcInitialize(), 0);
    }
    void TearDown() override { Rtc().rtcShutdown(); }
};

// Registered during static initialization, so gtest runs this environment's SetUp before the first
// test and its TearDown after the last.
[[maybe_unused]] auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new RtcEnvironment);

} // namespace

const CoreRtcTable& Rtc() {
    return *VelantiRtc_GetOperationTable();
}

std::vector<uint8_t> MakeConfig(int32_t policy, const std::vector<IceEntry>& entries) {
    std::vector<uint8_t> record(VELANTI_RTC_CONFIG_SIZE, 0);
    PutU32(record, VELANTI_RTC_CONFIG_POLICY, uint32_t(policy));
    for (size_t i = 0; i < entries.size(); ++i) {
        const size_t base = VELANTI_RTC_CONFIG_ENTRIES + i * VELANTI_RTC_CONFIG_ENTRY_SIZE;
        PutText(record, base + VELANTI_RTC_ENTRY_URL, VELANTI_RTC_ENTRY_URL_SIZE, entries[i].url);
        PutText(record, base + VELANTI_RTC_ENTRY_USER, VELANTI_RTC_ENTRY_USER_SIZE,
                entries[i].user);
        PutText(record, base + VELANTI_RTC_ENTRY_CREDENTIAL, VELANTI_RTC_ENTRY_CREDENTIAL_SIZE,
                entries[i].credential);
    }
    return record;
}

std::vector<uint8_t> MakeTrack(int codec) {
    std::vector<uint8_t> record(VELANTI_RTC_TRACK_SIZE, 0);
    // Only the three video codecs listed here count as video; every other codec gets label "1" and
    // the audio kind.
    const bool video = codec == RTC_CODEC_H264 || codec == RTC_CODEC_H265 || codec == RTC_CODEC_VP8;
    PutU32(record, VELANTI_RTC_TRACK_CODEC, uint32_t(codec));
    PutText(record, VELANTI_RTC_TRACK_LABEL, VELANTI_RTC_TRACK_LABEL_SIZE, video ? "0" : "1");
    PutText(record, VELANTI_RTC_TRACK_STREAM_LABEL, VELANTI_RTC_TRACK_LABEL_SIZE, "0");
    PutU32(record, VELANTI_RTC_TRACK_KIND, video ? RTC_TRACK_KIND_VIDEO : RTC_TRACK_KIND_AUDIO);
    return record;
}

int Side::OnState(void* custom, int state) {
    auto& side = *static_cast<Side*>(custom);
    // A state report after the peer connection was freed is still recorded, but it is also counted
    // in `late`.
    if (side.pcFreed)
        ++side.late;
    {
        std::lock_guard lock(side.mutex);
        side.states.push_back(state);
    }
    // Runs after the lock is released, so the action may take the side's mutex or wait without
    // deadlocking on the non-recursive mutex.
    if (side.inCallback)
        side.inCallback(side, "state");
    side.changed.notify_all();
    return 0;
}

int Side::OnFrame(void* custom, int kind, int codec, void* frame) {
    auto& side = *static_cast<Side*>(custom);
    if (side.pcFreed || side.transceiverFreed)
        ++side.late;
    // A key request returns before the record is read, so this path never dereferences `frame`.
    if (kind == RTC_FRAME_KEY_REQUEST) {
        {
            std::lock_guard lock(side.mutex);
            side.keyRequests.push_back(std::chrono::steady_clock::now());
        }
        side.changed.notify_all();
        return 0;
    }
    const auto* record = static_cast<const uint8_t*>(frame);
    if (kind == RTC_FRAME_TARGET_BITRATE) {
        {
            std::lock_guard lock(side.mutex);
            side.targets.push_back(GetU32(record, VELANTI_RTC_FRAME_TARGET_BPS));
        }
        side.changed.notify_all();
        return 0;
    }
    // Bit 0 of the flags word marks a key frame; the presentation time is read as a signed 64-bit
    // value.
    ReceivedFrame received{kind,
                           codec,
                           (GetU32(record, VELANTI_RTC_FRAME_FLAGS) & 1) != 0,
                           int64_t(GetU64(record, VELANTI_RTC_FRAME_PTS)),
                           {}};
    const uint32_t size = GetU32(record, VELANTI_RTC_FRAME_DATA_SIZE);
    const uint8_t* data = nullptr;
    // The record holds a raw pointer to the payload; memcpy reads it without depending on the
    // pointer being aligned inside the byte buffer.
    std::memcpy(&data, record + VELANTI_RTC_FRAME_DATA, sizeof data);
    // Copies the payload so the stored frame keeps its bytes after the callback returns.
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

int Side::OnData(void* custom, int kind, int flag, char* data, int size) {
    auto& side = *static_cast<Side*>(custom);
    if (side.pcFreed || side.channelFreed)
        ++side.late;
    {
        std::lock_guard lock(side.mutex);
        // A usable notice only bumps the counter; every other kind is stored as a message with its
        // flag.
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

int Side::OnDescription(void* custom, int, char* sdp) {
    auto& side = *static_cast<Side*>(custom);
    if (side.pcFreed)
        ++side.late;
    {
        std::lock_guard lock(side.mutex);
        // A null description is stored as empty, which Negotiate's wait treats as not yet arrived.
        side.description = sdp ? sdp : "";
    }
    side.changed.notify_all();
    return 0;
}

Pair::Pair(const std::vector<uint8_t>& configA, const std::vector<uint8_t>& configB) {
    // Each side's own address is the custom pointer, so callbacks are valid only while this Pair
    // lives.
    EXPECT_EQ(Rtc().rtcCreatePeerConnection(&a.pc, configA.data(), Side::OnState, &a), 0);
    EXPECT_EQ(Rtc().rtcCreatePeerConnection(&b.pc, configB.data(), Side::OnState, &b), 0);
}

Pair::~Pair() {
    FreeAll(a);
    FreeAll(b);
}

// Frees the channel and transceiver before the peer connection, and sets each flag only after its
// free returns, so a callback made during the free call itself is not counted as late.
void Pair::FreeAll(Side& side) {
    if (side.channel) {
        EXPECT_EQ(Rtc().rtcFreeDataChannel(&side.channel), 0);
        side.channelFreed = true;
    }
    if (side.transceiver) {
        EXPECT_EQ(Rtc().rtcFreeTransceiver(&side.transceiver), 0);
        side.transceiverFreed = true;
    }
    if (side.pc) {
        EXPECT_EQ(Rtc().rtcFreePeerConnection(&side.pc), 0);
        side.pcFreed = true;
    }
}

void Pair::AddTransceivers(int codec) {
    const auto track = MakeTrack(codec);
    const uint32_t direction = RTC_DIRECTION_SENDRECV;
    for (Side* side : {&a, &b})
        EXPECT_EQ(Rtc().rtcAddTransceiver(&side->transceiver, side->pc, track.data(), &direction,
                                          Side::OnFrame, side),
                  0);
}

// Only the offerer creates a labelled channel; the answerer is set up through Adopt.
void Pair::AddChannel(const char* label) {
    EXPECT_EQ(Rtc().rtcCreateDataChannel(&a.channel, a.pc, label, Side::OnData, &a), 0);
}

void Pair::Adopt(Side& side) {
    // A null label, unlike AddChannel's, is what the answering side passes here.
    EXPECT_EQ(Rtc().rtcCreateDataChannel(&side.channel, side.pc, nullptr, Side::OnData, &side), 0);
}

// Order is fixed: a's offer must arrive before b can accept it, and b's answer before it is
// applied to a; any failed call or 5 s timeout returns false at once.
bool Pair::Negotiate() {
    if (Rtc().rtcCreateOffer(a.pc, Side::OnDescription, &a) != 0 ||
        !a.WaitFor([&] { return !a.description.empty(); }, 5s))
        return false;
    std::string offer;
    {
        std::lock_guard lock(a.mutex);
        // Copied under the lock because OnDescription may still write the string from another
        // thread.
        offer = a.description;
    }
    if (Rtc().rtcAcceptOffer(b.pc, offer.c_str(), Side::OnDescription, &b) != 0 ||
        !b.WaitFor([&] { return !b.description.empty(); }, 5s))
        return false;
    std::string answer;
    {
        std::lock_guard lock(b.mutex);
        answer = b.description;
    }
    return Rtc().rtcSetRemoteAnswer(a.pc, answer.c_str()) == 0;
}

bool Pair::WaitConnected(std::chrono::milliseconds timeout) {
    // Each side gets the full timeout in turn, so the total wait can reach twice `timeout`.
    return a.WaitFor([&] { return a.Has(RTC_STATE_CONNECTED); }, timeout) &&
           b.WaitFor([&] { return b.Has(RTC_STATE_CONNECTED); }, timeout);
}

} // namespace velanti::rtc::testing
