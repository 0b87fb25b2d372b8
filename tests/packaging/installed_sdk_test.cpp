// The SDK installed under a prefix of the user's choice (`cmake --install --component sdk`):
// an application finds it through its CMake package and through its pkg-config file, and loads
// both of the SDK's libraries from that prefix, also after the installed tree was moved.
#include "shell_command.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <set>
#include <sstream>

namespace velanti::testing {
namespace {

namespace fs = std::filesystem;

struct PrefixCase {
    const char* name;
    const char* installedAt; // prefix given to `cmake --install`, under the test's directory
    const char* usedAt;      // where the tree lies when applications are built and run
};

const PrefixCase kPrefixCases[] = {
    {"InstalledInPlace", "usr", "usr"},
    {"MovedAfterInstall", "staging/velanti", "opt/velanti-sdk"},
};

// Names the case in test names and messages.
void PrintTo(const PrefixCase& prefixCase, std::ostream* out) {
    *out << prefixCase.name;
}

std::string ConsumerSource() {
    return std::string(VELANTI_CONSUMER_DIR) + "/consumer.c";
}

class InstalledSdkTest : public ::testing::TestWithParam<PrefixCase> {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "velanti-sdk-install-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        workDir_ = fs::canonical(pattern);

        const fs::path installedAt = workDir_ / GetParam().installedAt;
        const ShellResult install = RunShell(
            ShellQuote(VELANTI_CMAKE_COMMAND) + " --install " + ShellQuote(VELANTI_BINARY_DIR) +
            " --component sdk --prefix " + ShellQuote(installedAt.string()));
        ASSERT_EQ(install.exitCode, 0) << install.output;

        prefix_ = workDir_ / GetParam().usedAt;
        if (prefix_ != installedAt) {
            fs::create_directories(prefix_.parent_path());
            fs::rename(installedAt, prefix_);
        }
    }

    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(workDir_, ignored);
    }

    // Runs the built application and checks that it works and that the SDK's two libraries
    // came from the prefix, not from the build tree or the system.
    void ExpectRunsOnInstalledSdk(const std::string& commandLine) const {
        const ShellResult run = RunShell(commandLine);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_NE(run.output.find("version: VelantiDevice v1.0."), std::string::npos) << run.output;

        std::set<std::string> loadedNames;
        std::istringstream lines(run.output);
        const std::string loadedTag = "loaded: ";
        const std::string underPrefix = prefix_.string() + "/";
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind(loadedTag, 0) != 0)
                continue;
            const std::string path = line.substr(loadedTag.size());
            EXPECT_EQ(path.rfind(underPrefix, 0), 0u) << path << " is outside " << underPrefix;
            const std::string name = fs::path(path).filename().string();
            loadedNames.insert(name.substr(0, name.find(".so")));
        }
        EXPECT_EQ(loadedNames, (std::set<std::string>{"libVelanti", "libVelanti_Open"}))
            << run.output;
    }

    fs::path workDir_;
    fs::path prefix_;
};

TEST_P(InstalledSdkTest, FindPackageConsumerBuildsAndLoadsTheInstalledLibraries) {
    const fs::path build = workDir_ / "cmake-consumer";
    const ShellResult configure = RunShell(
        ShellQuote(VELANTI_CMAKE_COMMAND) + " -S " + ShellQuote(VELANTI_CONSUMER_DIR) + " -B " +
        ShellQuote(build.string()) + " -G " + ShellQuote(VELANTI_CMAKE_GENERATOR) +
        " -DCMAKE_MAKE_PROGRAM=" + ShellQuote(VELANTI_MAKE_PROGRAM) + " -DCMAKE_C_COMPILER=" +
        ShellQuote(VELANTI_C_COMPILER) + " -DCMAKE_PREFIX_PATH=" + ShellQuote(prefix_.string()));
    ASSERT_EQ(configure.exitCode, 0) << configure.output;
    const ShellResult compile =
        RunShell(ShellQuote(VELANTI_CMAKE_COMMAND) + " --build " + ShellQuote(build.string()));
    ASSERT_EQ(compile.exitCode, 0) << compile.output;

    // Only the program's own run path may lead the loader to the libraries.
    ExpectRunsOnInstalledSdk("env -u LD_LIBRARY_PATH " + ShellQuote((build / "consumer").string()));
}

TEST_P(InstalledSdkTest, PkgConfigConsumerBuildsAndLoadsTheInstalledLibraries) {
    // What a Makefile does: the flags from pkg-config and nothing else; at run time the
    // library directory pkg-config names goes into the loader's search path.
    const std::string pkgConfig =
        "PKG_CONFIG_PATH=" + ShellQuote((prefix_ / VELANTI_INSTALL_LIBDIR / "pkgconfig").string()) +
        " " + ShellQuote(VELANTI_PKG_CONFIG) + " ";
    const fs::path program = workDir_ / "pkg-config-consumer";
    const ShellResult compile =
        RunShell("flags=$(" + pkgConfig + "--cflags --libs velanti_open) && " +
                 ShellQuote(VELANTI_C_COMPILER) + " " + ShellQuote(ConsumerSource()) +
                 " $flags -o " + ShellQuote(program.string()));
    ASSERT_EQ(compile.exitCode, 0) << compile.output;

    const ShellResult libdirQuery = RunShell(pkgConfig + "--variable=libdir velanti_open");
    ASSERT_EQ(libdirQuery.exitCode, 0) << libdirQuery.output;
    const std::string libdir = libdirQuery.output.substr(0, libdirQuery.output.find('\n'));
    EXPECT_EQ(fs::canonical(libdir), prefix_ / VELANTI_INSTALL_LIBDIR);

    ExpectRunsOnInstalledSdk("LD_LIBRARY_PATH=" + ShellQuote(libdir) + " " +
                             ShellQuote(program.string()));
}

INSTANTIATE_TEST_SUITE_P(Prefixes, InstalledSdkTest, ::testing::ValuesIn(kPrefixCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace velanti::testing
