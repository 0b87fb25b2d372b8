// Version texts, SDK life, handle rules, worker threads, diagnostics and random bytes.
#include "fake_core_rtc.h"
#include "runtime/build_date.h"
#include "runtime/device_instance.h"
#include "runtime/diagnostics.h"
#include "runtime/random_bytes.h"
#include "runtime/worker_thread.h"

#include <velanti_open.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

using namespace velanti;
using velanti::testing::FakeCoreRtc;

// Each row parses a compiler-style date text and checks both version texts. The third number is
// the two-digit year and the fourth is month then day, so "Jun  5 2026" gives 26.0605. The year
// 2000 gives 0, with no padding. The unknown month name "Xyz" still yields month 01.
TEST(BuildDate, VersionTextsFollowTheBuildDate) {
    struct Row {
        const char* date;
        const char* library;
        const char* device;
    } rows[] = {
        {"Jun  5 2026", "Velanti_Open v1.0.26.0605", "VelantiDevice v1.0.26.0605"},
        {"Dec 31 2030", "Velanti_Open v1.0.30.1231", "VelantiDevice v1.0.30.1231"},
        {"Jan 10 2000", "Velanti_Open v1.0.0.0110", "VelantiDevice v1.0.0.0110"},
        {"Xyz 17 2027", "Velanti_Open v1.0.27.0117", "VelantiDevice v1.0.27.0117"},
    };
    for (const Row& row : rows) {
        // The 32-byte buffers fit the longest expected text: "VelantiDevice v1.0.30.1231" is 26
        // characters plus its terminator.
        char library[32];
        char device[32];
        FormatLibraryVersion(ParseBuildDate(row.date), library);
        FormatDeviceVersion(ParseBuildDate(row.date), device);
        // The date text is streamed into each failure message, so a failing row can be identified.
        EXPECT_STREQ(library, row.library) << row.date;
        EXPECT_STREQ(device, row.device) << row.date;
    }
}

// Installs the fake core RTC table before each test and deinitialises after it. Each test
// therefore starts uninitialised, even after a failed assertion ended the previous one early.
class SdkLife : public ::testing::Test {
protected:
    void SetUp() override { fake_.Install(); }
    // Runs whether or not the test initialised the SDK; the first test shows Deinit without Init
    // returns 0 and leaves the core shutdown uncalled.
    void TearDown() override { Velanti_Device_Deinit(); }
    FakeCoreRtc fake_;
};

TEST_F(SdkLife, EveryExportButInitDeinitAndVersionNeedsInit) {
    // The made-up handle value 0x1 is only ever passed to calls expected to be turned away with
    // -100 by the init check.
    VelantiDevice handle = reinterpret_cast<VelantiDevice>(0x1);
    VelantiDevice out = nullptr;
    uint8_t byte = 0;
    EXPECT_EQ(Velanti_Device_Create(&out, "127.0.0.1", 1, 0, nullptr, nullptr, nullptr), -100);
    EXPECT_EQ(Velanti_Device_Lan_CreateConnect(&out, "127.0.0.1", 1, nullptr, nullptr, nullptr),
              -100);
    EXPECT_EQ(Velanti_Device_Lan_CreateService(&out, 1, nullptr, nullptr), -100);
    EXPECT_EQ(Velanti_Device_Whip_Create(&out, nullptr, nullptr, 1, 4), -100);
    EXPECT_EQ(Velanti_Device_Release(&handle), -100);
    EXPECT_EQ(Velanti_Stop(handle), -100);
    EXPECT_EQ(Velanti_Device_SetChannelInfo(handle, 1, 4), -100);
    EXPECT_EQ(Velanti_Device_aecm_process(nullptr), -100);
    EXPECT_EQ(Velanti_Caller_Connect(handle, nullptr), -100);
    EXPECT_EQ(Velanti_Lan_Connect(handle, "h", 1), -100);
    EXPECT_EQ(Velanti_GetOnlineDevices(handle), -100);
    EXPECT_EQ(Velanti_Device_Hangup(handle, "x"), -100);
    EXPECT_EQ(Velanti_Device_SendVideoFrame(handle, &byte, 1, 1, 0), -100);
    EXPECT_EQ(Velanti_Device_SendAudioFrame(handle, &byte, 1, 0), -100);
    EXPECT_EQ(Velanti_Device_SendCustomData(handle, nullptr, 0, &byte, 1), -100);
    // None of the refused create calls may write to the out pointer.
    EXPECT_EQ(out, nullptr);
    char version[32];
    EXPECT_EQ(Velanti_Device_GetVersion(version), 0);
    // rfind at position 0 checks only that the text starts with this prefix.
    EXPECT_EQ(std::string(version).rfind("VelantiDevice v1.0.", 0), 0u);
    // A null buffer is refused with -1 even before Init.
    EXPECT_EQ(Velanti_Device_GetVersion(nullptr), -1);
    EXPECT_EQ(Velanti_Device_Deinit(), 0);
    // A Deinit that follows no successful Init must not reach the core library's shutdown.
    EXPECT_EQ(fake_.shutdownCalls, 0);
}

TEST_F(SdkLife, InitStartsTheCoreLibraryOnceAndPrintsVersionsEveryTime) {
    ::testing::internal::CaptureStdout();
    // Both Init calls return 0, but the core library is initialised only once, as initializeCalls
    // shows below.
    EXPECT_EQ(Velanti_Device_Init(), 0);
    EXPECT_EQ(Velanti_Device_Init(), 0);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(fake_.initializeCalls, 1);
    size_t lines = 0;
    // Each match moves the search one character past the previous hit. Two Init calls must print
    // the library version text twice.
    for (size_t at = 0; (at = printed.find("Velanti_Open v1.0.", at)) != std::string::npos; ++at)
        ++lines;
    EXPECT_EQ(lines, 2u);
    // The device version starts its own line, after the library line.
    EXPECT_NE(printed.find("\nVelantiDevice v1.0."), std::string::npos);
    // After Init the same null call returns -1 instead of -100: the init check passed and the
    // argument check refused it.
    EXPECT_EQ(Velanti_Device_aecm_process(nullptr), -1);
    EXPECT_EQ(Velanti_Device_Deinit(), 0);
    EXPECT_EQ(fake_.shutdownCalls, 1);
    // A second Deinit returns 0 and does not shut the core down again.
    EXPECT_EQ(Velanti_Device_Deinit(), 0);
    EXPECT_EQ(fake_.shutdownCalls, 1);
}

TEST_F(SdkLife, FailedCoreStartLeavesTheSdkUninitialised) {
    // A nonzero result from the fake core initialise makes Init return -1. Create still answers
    // -100, so the SDK stayed uninitialised.
    fake_.initializeResult = 5;
    EXPECT_EQ(Velanti_Device_Init(), -1);
    VelantiDevice out = nullptr;
    EXPECT_EQ(Velanti_Device_Create(&out, "h", 0, 0, nullptr, nullptr, nullptr), -100);
}

TEST_F(SdkLife, ReleaseRules) {
    ASSERT_EQ(Velanti_Device_Init(), 0);
    VelantiDevice device = nullptr;
    // Both a null pointer-to-handle and a pointer to a null handle are refused with -1.
    EXPECT_EQ(Velanti_Device_Release(nullptr), -1);
    EXPECT_EQ(Velanti_Device_Release(&device), -1);
    // Port 0: an instance without a link.
    ASSERT_EQ(Velanti_Device_Create(&device, std::string(63, 'h').c_str(), 0, 0, nullptr, nullptr,
                                    nullptr),
              0);
    ASSERT_NE(device, nullptr);
    // A 63-character host is stored whole in hostText.
    EXPECT_EQ(std::strlen(static_cast<DeviceInstance*>(device)->hostText), 63u);
    // Port 0 creates no link, yet Stop and SetChannelInfo both succeed on such an instance.
    EXPECT_EQ(static_cast<DeviceInstance*>(device)->link, nullptr);
    EXPECT_EQ(Velanti_Stop(device), 0);
    EXPECT_EQ(Velanti_Device_SetChannelInfo(device, 1, 4), 0);
    EXPECT_EQ(Velanti_Device_Release(&device), 0);
    // Release nulls the caller's handle, so a second Release sees null and returns -1.
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(Velanti_Device_Release(&device), -1);
    EXPECT_EQ(Velanti_Stop(nullptr), -1);
    EXPECT_EQ(Velanti_Device_SetChannelInfo(nullptr, 1, 4), -1);
}

// A host name is taken whole or refused: a shortened one would be another host, and the name
// TLS verifies would be that other one.
TEST_F(SdkLife, HostNamesAreTakenWholeOrRefused) {
    ASSERT_EQ(Velanti_Device_Init(), 0);
    // longest is exactly VELANTI_MAX_HOST characters (VELANTI_MAX_HOST - 4 plus ".lan"), and
    // tooLong is one more. Every create path must keep the first verbatim and refuse the second.
    const std::string longest = std::string(VELANTI_MAX_HOST - 4, 'h') + ".lan";
    const std::string tooLong = "h" + longest;
    using Create = int (*)(VelantiDevice*, const char*);
    // Captureless lambdas convert to the plain function pointer Create. One table can therefore
    // drive three different creation entry points with the same host argument.
    const struct {
        const char* name;
        Create create;
    } kCreates[] = {
        {"Create",
         [](VelantiDevice* out, const char* host) {
             return Velanti_Device_Create(out, host, 0, 1, nullptr, nullptr, nullptr);
         }},
        {"Lan_CreateConnect",
         [](VelantiDevice* out, const char* host) {
             return Velanti_Device_Lan_CreateConnect(out, host, 0, nullptr, nullptr, nullptr);
         }},
        {"CreateWithOptions",
         [](VelantiDevice* out, const char* host) {
             // Value-initialisation zeroes every option field that is not set below.
             VelantiDeviceOptions options{};
             options.size = sizeof options;
             options.kind = VELANTI_INSTANCE_PLATFORM;
             options.host = host;
             options.secure = 1;
             return Velanti_Device_CreateWithOptions(out, &options, nullptr, nullptr);
         }},
    };
    for (const auto& row : kCreates) {
        SCOPED_TRACE(row.name);
        VelantiDevice device = nullptr;
        // A refused host gives VELANTI_ERR_ARGUMENT and leaves the out handle null.
        EXPECT_EQ(row.create(&device, tooLong.c_str()), VELANTI_ERR_ARGUMENT);
        EXPECT_EQ(device, nullptr);
        ASSERT_EQ(row.create(&device, longest.c_str()), 0);
        ASSERT_NE(device, nullptr);
        // The whole stored string is compared, so any shortening fails the check.
        EXPECT_EQ(std::string(static_cast<DeviceInstance*>(device)->hostText), longest);
        EXPECT_EQ(Velanti_Device_Release(&device), 0);
    }
}

// ---- Worker threads ----

namespace {

// Marks itself running, then bumps the counter passed as param every 5 ms until a stop is
// requested. The counter shows whether the body still ran after StopWorkerThread returned.
int LoopUntilStopped(WorkerThread* worker) {
    worker->SetRunning();
    auto* iterations = static_cast<std::atomic<int>*>(worker->param);
    while (!worker->StopRequested()) {
        ++*iterations;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    worker->SetFinished();
    return 0;
}

// Finishes at once, so the body races StartWorkerThread's look at the thread state.
int EndAtOnce(WorkerThread* worker) {
    worker->SetRunning();
    worker->SetFinished();
    return 0;
}

// Waits on nothing but its stop descriptor, far longer than the test runs: only the stop can end
// the wait in a passing run. Records whether the stop did.
int WaitOnTheStopDescriptor(WorkerThread* worker) {
    worker->SetRunning();
    auto* wokenByStop = static_cast<std::atomic<int>*>(worker->param);
    pollfd waiter{worker->stopFd, POLLIN, 0};
    // The wait is 60000 ms, so only the stop descriptor becoming readable ends it within the
    // test's time.
    const int ready = poll(&waiter, 1, 60000);
    // Stores 1 only when poll reports one ready descriptor and a stop is also requested. A timeout
    // or poll error stores 0; the test's initial -1 shows that the body never ran.
    wokenByStop->store(ready == 1 && worker->StopRequested() ? 1 : 0);
    worker->SetFinished();
    return 0;
}

} // namespace

TEST(WorkerThread, StartRunsTheBodyAndStopWaitsForIt) {
    std::atomic<int> iterations{0};
    WorkerThread* worker = StartWorkerThread(LoopUntilStopped, &iterations);
    ASSERT_NE(worker, nullptr);
    // Start returns only after the body has called SetRunning.
    EXPECT_EQ(worker->state.load(), THREAD_RUNNING);
    EXPECT_NE(worker->threadId, 0u);
    // A successful stop returns 0 and nulls the caller's pointer.
    EXPECT_EQ(StopWorkerThread(&worker), 0);
    EXPECT_EQ(worker, nullptr);
    const int seen = iterations.load();
    // 20 ms is four loop periods, so a body still running would have raised the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(iterations.load(), seen) << "the body ran on after the stop returned";
    // A null worker pointer and a null pointer-to-pointer are both refused with -1.
    EXPECT_EQ(StopWorkerThread(&worker), -1);
    EXPECT_EQ(StopWorkerThread(nullptr), -1);
}

TEST(WorkerThread, StopWakesABodyWaitingOnItsStopDescriptor) {
    std::atomic<int> wokenByStop{-1};
    WorkerThread* worker = StartWorkerThread(WaitOnTheStopDescriptor, &wokenByStop);
    ASSERT_NE(worker, nullptr);
    // The body polls stopFd, so it must be a valid descriptor.
    ASSERT_GE(worker->stopFd, 0);
    EXPECT_EQ(StopWorkerThread(&worker), 0);
    EXPECT_EQ(worker, nullptr);
    // A value of 1 proves the stop woke the poll; a missed wake-up would hold the test for the
    // full 60 s and store 0.
    EXPECT_EQ(wokenByStop.load(), 1);
}

TEST(WorkerThread, BodyThatEndsAtOnceNeverLeaksOrHangs) {
    // Twenty rounds give both outcomes of the start/finish race a chance to occur.
    for (int i = 0; i < 20; ++i) {
        WorkerThread* worker = StartWorkerThread(EndAtOnce, nullptr);
        // Either the start saw it running (then the stop frees it without waiting) or it saw
        // it finished and returned null.
        if (worker != nullptr) {
            EXPECT_EQ(StopWorkerThread(&worker), 0);
        }
        // In either outcome the pointer ends null.
        EXPECT_EQ(worker, nullptr);
    }
}

// ---- Diagnostics ----

namespace {
std::string lastLogLine;
// Copies each line, so the test can inspect it after LogLine returns.
void KeepLine(const char* line) {
    lastLogLine = line;
}
} // namespace

TEST(Diagnostics, LogLineIsPrefixedAndCutTo8191Bytes) {
    SetLogSink(KeepLine);
    // The 9000-byte message overruns the limit. The line is cut to kLogLineMax bytes and ends in
    // message bytes rather than a newline.
    LogLine(nullptr, "f", 1, 0, "%s", std::string(9000, 'x').c_str());
    EXPECT_EQ(lastLogLine.size(), kLogLineMax);
    EXPECT_EQ(lastLogLine[0], '[');
    // The prefix takes 22 bytes: '[' at offset 0 and "] " at offsets 20-21. The message therefore
    // starts at offset 22.
    EXPECT_EQ(lastLogLine.substr(20, 2), "] ");
    EXPECT_EQ(lastLogLine.back(), 'x');
    LogLine(nullptr, "f", 1, 0, "short %d\n", 7);
    // A short message follows the prefix unchanged, newline included.
    EXPECT_EQ(lastLogLine.substr(22), "short 7\n");
    // Clears the sink, so later tests no longer write into lastLogLine.
    SetLogSink(nullptr);
}

TEST(Diagnostics, FormatBoundedCutsAndReportsTheWholeLength) {
    char buffer[16];
    // Like snprintf, it returns the full length, 20, while the 16-byte buffer keeps 15 characters
    // plus the terminator.
    EXPECT_EQ(FormatBounded(buffer, sizeof buffer, "%s", "01234567890123456789"), 20);
    EXPECT_STREQ(buffer, "012345678901234");
    EXPECT_EQ(FormatBounded(buffer, sizeof buffer, "%d", 42), 2);
    EXPECT_STREQ(buffer, "42");
}

namespace {

// A random source that answers from a script: a positive count fills that many bytes (at most
// what was asked) with 0xA5, otherwise it fails with the scripted errno. Past the script's end
// it fails with EIO.
struct Reply {
    // The count the source returns; a value of zero or less makes it fail with error as errno.
    ssize_t result;
    int error;
};
// Shared with ScriptedSource; each row resets both the script and the call count before filling.
std::vector<Reply> script;
size_t calls = 0;

// The unnamed flags argument is ignored.
ssize_t ScriptedSource(void* buffer, size_t length, unsigned int) {
    const Reply reply = calls < script.size() ? script[calls] : Reply{-1, EIO};
    ++calls;
    if (reply.result <= 0) {
        errno = reply.error;
        return reply.result;
    }
    // The fill is capped at what was asked. In the "in parts" row the parts 5, 5 and 6 add up to
    // exactly the 16 requested.
    const size_t filled = std::min(static_cast<size_t>(reply.result), length);
    std::memset(buffer, 0xA5, filled);
    return static_cast<ssize_t>(filled);
}

} // namespace

TEST(RandomBytes, InterruptionsAreRetriedEveryOtherFailureFailsAtOnce) {
    struct Row {
        const char* name;
        std::vector<Reply> script;
        bool filled;
        size_t calls;
    } rows[] = {
        {"at once", {{16, 0}}, true, 1},
        {"after interruptions", {{-1, EINTR}, {-1, EINTR}, {16, 0}}, true, 3},
        {"in parts", {{5, 0}, {-1, EINTR}, {5, 0}, {6, 0}}, true, 4},
        {"entropy pool not ready", {{-1, EAGAIN}, {16, 0}}, false, 1},
        {"no such call", {{-1, ENOSYS}}, false, 1},
        {"nothing given", {{0, 0}, {16, 0}}, false, 1},
        {"failure after an interruption and a part", {{-1, EINTR}, {8, 0}, {-1, EFAULT}}, false, 3},
    };
    // Only EINTR is retried. EAGAIN, ENOSYS, a zero return and EFAULT each end the fill on that
    // call, and calls counts every source call. For example, EINTR, then 8 bytes, then EFAULT
    // takes three calls and fails. In parts, 5 + EINTR + 5 + 6 takes four calls and fills all 16
    // bytes.
    for (const Row& row : rows) {
        script = row.script;
        calls = 0;
        // Starts zeroed, so a filled row passes only if every byte was written with 0xA5.
        uint8_t out[16] = {};
        // The result must be true exactly when all 16 bytes were filled.
        EXPECT_EQ(FillRandomBytesFrom(ScriptedSource, out, sizeof out), row.filled) << row.name;
        EXPECT_EQ(calls, row.calls) << row.name;
        if (row.filled) {
            EXPECT_TRUE(std::all_of(std::begin(out), std::end(out), [](uint8_t b) {
                return b == 0xA5;
            })) << row.name;
        }
    }
}

// Uses the real source. Two matching 16-byte draws are vanishingly unlikely, so equality points to
// a source that is not producing fresh bytes.
TEST(RandomBytes, KernelBytesDifferBetweenDraws) {
    uint8_t first[16] = {};
    uint8_t second[16] = {};
    ASSERT_TRUE(FillRandomBytes(first, sizeof first));
    ASSERT_TRUE(FillRandomBytes(second, sizeof second));
    EXPECT_NE(std::memcmp(first, second, sizeof first), 0);
}
