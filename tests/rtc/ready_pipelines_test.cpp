// Engines made ahead: the next connection takes one and the pool makes another; a pool of 0 makes
// none; shutting the library down releases every ready engine with its descriptors and threads.
// Runs the library's own objects in this process (not the shared library) so the pool can be seen.
#include "library.h"
#include "process_counts.h"

#include <velanti/core_rtc.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using velanti::rtc::Library;

namespace {

using velanti::testing::OpenDescriptors;
using velanti::testing::SettleTo;
using velanti::testing::ThreadCount;

// Descriptors another library may open lazily; threads GLib's shared pool parks for reuse.
constexpr size_t kDescriptorSlack = 2;
constexpr size_t kThreadSlack = 4;

const CoreRtcTable& Rtc() {
    return *VelantiRtc_GetOperationTable();
}

std::vector<uint8_t> Config() {
    std::vector<uint8_t> record(VELANTI_RTC_CONFIG_SIZE, 0);
    record[VELANTI_RTC_CONFIG_POLICY] = 2; // every candidate type
    return record;
}

int OnState(void*, int) {
    return 0;
}

class ReadyPipelinesTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("VELANTI_RTC_LOCAL_ADDRESSES", "127.0.0.1", 1); }
    void TearDown() override {
        Rtc().rtcShutdown();
        unsetenv("VELANTI_RTC_READY_PIPELINES");
    }

    void Initialize(const char* poolSize) {
        setenv("VELANTI_RTC_READY_PIPELINES", poolSize, 1);
        ASSERT_EQ(Rtc().rtcInitialize(), 0);
    }
};

TEST_F(ReadyPipelinesTest, NextConnectionTakesOneAndThePoolMakesAnother) {
    Initialize("2");
    auto& pool = Library::Instance().Pipelines();
    ASSERT_TRUE(pool.WaitReady(2, 10s));
    const size_t made = pool.Made();

    const auto config = Config();
    RtcHandle connection = nullptr;
    ASSERT_EQ(Rtc().rtcCreatePeerConnection(&connection, config.data(), OnState, nullptr), 0);
    // Taken: one fewer ready, until the refill has made its replacement.
    ASSERT_TRUE(pool.WaitReady(2, 10s));
    EXPECT_EQ(pool.Made(), made + 1);

    RtcHandle second = nullptr;
    ASSERT_EQ(Rtc().rtcCreatePeerConnection(&second, config.data(), OnState, nullptr), 0);
    ASSERT_TRUE(pool.WaitReady(2, 10s));
    EXPECT_EQ(pool.Made(), made + 2);
    EXPECT_EQ(Rtc().rtcFreePeerConnection(&second), 0);
    EXPECT_EQ(Rtc().rtcFreePeerConnection(&connection), 0);
}

TEST_F(ReadyPipelinesTest, SizeZeroMakesNone) {
    Initialize("0");
    auto& pool = Library::Instance().Pipelines();
    const size_t made = pool.Made();
    const auto config = Config();
    RtcHandle connection = nullptr;
    ASSERT_EQ(Rtc().rtcCreatePeerConnection(&connection, config.data(), OnState, nullptr), 0);
    EXPECT_EQ(Rtc().rtcFreePeerConnection(&connection), 0);
    EXPECT_FALSE(pool.WaitReady(1, 300ms));
    EXPECT_EQ(pool.Made(), made);
}

TEST_F(ReadyPipelinesTest, ShutdownReleasesEveryReadyEngine) {
    // A first run without a pool loads the plugins and makes the certificate, which stay.
    Initialize("0");
    Rtc().rtcShutdown();
    const size_t descriptors = OpenDescriptors();
    const size_t threads = ThreadCount();

    Initialize("4");
    ASSERT_TRUE(Library::Instance().Pipelines().WaitReady(4, 20s));
    // The ready engines hold something, or the check below would prove nothing.
    EXPECT_GT(OpenDescriptors() + ThreadCount(), descriptors + threads);
    std::printf("4 ready engines: %zu descriptors, %zu threads more than none\n",
                OpenDescriptors() - descriptors, ThreadCount() - threads);

    Rtc().rtcShutdown();
    EXPECT_EQ(Library::Instance().Pipelines().Ready(), 0u);
    EXPECT_LE(SettleTo(OpenDescriptors, descriptors + kDescriptorSlack),
              descriptors + kDescriptorSlack);
    EXPECT_LE(SettleTo(ThreadCount, threads + kThreadSlack), threads + kThreadSlack);
}

} // namespace
