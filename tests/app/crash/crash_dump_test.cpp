// A program that installs the crash dump writer and then faults, run as a child process: it must
// end with its signal and leave exactly one dump, named after the local time of the fault, that
// gdb opens with the backtrace of the faulting function. Where no dump can be written, the
// program still ends and leaves no file.
#include "child_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using velanti::testing::ChildProcess;

// Loaded machines and gdb reading debug information take their time; the child itself ends in
// well under a second.
constexpr auto kChildTimeout = std::chrono::seconds(60);

class TempDirectory {
public:
    TempDirectory() {
        std::string pattern = ::testing::TempDir() + "crash-dump-XXXXXX";
        path_ = mkdtemp(pattern.data());
    }
    ~TempDirectory() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

std::vector<fs::path> FilesIn(const fs::path& directory) {
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(directory, error))
        files.push_back(entry.path());
    return files;
}

std::string LocalStamp(time_t instant) {
    struct tm fields {};
    localtime_r(&instant, &fields);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d %H%M%S", &fields);
    return text;
}

std::string RunGdb(const fs::path& program, const fs::path& dump, const std::string& commands) {
    const std::string command = std::string(GDB_PROGRAM) +
                                " -nx -batch -iex 'set debuginfod enabled off' " + commands + " '" +
                                program.string() + "' '" + dump.string() + "' 2>&1";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[4096];
        size_t n = 0;
        while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
            output.append(chunk, n);
        pclose(pipe);
    }
    return output;
}

struct FaultCase {
    const char* mode;
    int signal;
    const char* signalName;                // as gdb names it
    const char* faultingFunction;          // in the faulting thread's backtrace
    std::vector<const char*> otherThreads; // in some other thread's backtrace
};

void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << c.mode;
}

class CrashDumpTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(CrashDumpTest, OneDumpNamedAfterTheLocalTimeThatGdbOpens) {
    const FaultCase& c = GetParam();
    const TempDirectory directory;
    const time_t before = time(nullptr);
    ChildProcess child({CRASH_CHILD, c.mode, directory.Path().string()});
    ASSERT_EQ(child.Wait(kChildTimeout), -c.signal) << child.Output();
    const time_t after = time(nullptr);

    const std::vector<fs::path> files = FilesIn(directory.Path());
    ASSERT_EQ(files.size(), 1u) << child.Output();
    const fs::path& dump = files[0];
    const std::regex pattern(R"(Velanti-P2P (\d{8} \d{6})\.dmp)");
    std::smatch match;
    const std::string name = dump.filename().string();
    ASSERT_TRUE(std::regex_match(name, match, pattern)) << name;
    bool timeMatches = false;
    for (time_t t = before - 2; t <= after + 2; ++t)
        timeMatches = timeMatches || match[1] == LocalStamp(t);
    EXPECT_TRUE(timeMatches) << name << " is not the local time between " << LocalStamp(before)
                             << " and " << LocalStamp(after);

    struct stat info {};
    ASSERT_EQ(stat(dump.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "a memory dump is for its owner only";

    const std::string faulting = RunGdb(CRASH_CHILD, dump, "-ex 'bt 20'");
    EXPECT_NE(faulting.find(std::string("Program terminated with signal ") + c.signalName),
              std::string::npos)
        << faulting;
    EXPECT_NE(faulting.find(c.faultingFunction), std::string::npos) << faulting;

    if (!c.otherThreads.empty()) {
        const std::string all = RunGdb(CRASH_CHILD, dump, "-ex 'thread apply all bt 20'");
        for (const char* function : c.otherThreads)
            EXPECT_NE(all.find(function), std::string::npos) << function << " in\n" << all;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CrashDumpTest,
    ::testing::Values(
        // The main thread is shown waiting for the worker: other threads keep their registers.
        FaultCase{"thread-null-write",
                  SIGSEGV,
                  "SIGSEGV",
                  "WriteThroughNullPointer",
                  {"WaitForTheWorker"}},
        FaultCase{"main-stack-overflow", SIGSEGV, "SIGSEGV", "RecurseWithoutEnd", {}},
        FaultCase{"thread-stack-overflow", SIGSEGV, "SIGSEGV", "RecurseWithoutEnd", {}},
        FaultCase{"abort", SIGABRT, "SIGABRT", "AbortOnPurpose", {}},
        FaultCase{"divide-by-zero", SIGFPE, "SIGFPE", "DivideByZero", {}},
        // Whichever thread comes second must still show its own fault.
        FaultCase{"two-threads",
                  SIGSEGV,
                  "SIGSEGV",
                  "WriteThroughNullPointer",
                  {"FaultInFirstThread", "FaultInSecondThread"}}),
    [](const ::testing::TestParamInfo<FaultCase>& info) {
        std::string name = info.param.mode;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

// The working directory is gone, or the file size limit cuts the dump short: the program still
// ends with its signal, and no file (not even a partial one) is left.
class NoDumpTest : public ::testing::TestWithParam<const char*> {};

TEST_P(NoDumpTest, TheProgramEndsAndLeavesNoFile) {
    const TempDirectory directory;
    ChildProcess child({CRASH_CHILD, GetParam(), directory.Path().string()});
    ASSERT_EQ(child.Wait(kChildTimeout), -SIGSEGV) << child.Output();
    EXPECT_TRUE(FilesIn(directory.Path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Failures, NoDumpTest,
                         ::testing::Values("deleted-directory", "file-size-limit"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

} // namespace
