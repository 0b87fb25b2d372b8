// "Velanti-P2P.xml": first run, values read from the file, damaged and foreign files, and the
// secrets it may hold kept readable by their owner only.
#include "config/app_config.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>

using namespace velanti::app;
namespace fs = std::filesystem;

namespace {

// The declaration every saved file starts with; the expected texts below are compared byte for
// byte with the file, so this must match what the saver writes exactly.
constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n";

// Reads the whole file in binary so line endings and bytes come back unchanged; a file that cannot
// be opened gives an empty string.
std::string ReadFile(const char* name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const char* name, const std::string& text) {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the next load reads it.
    std::ofstream(name, std::ios::binary) << text;
}

// Wraps the given elements in the XmlConfig root after the declaration, the layout the saver
// produces, so whole files can be compared.
std::string ConfigFile(const std::string& children) {
    return std::string(kDeclaration) + "<XmlConfig>\n" + children + "</XmlConfig>\n";
}

// Every test runs in its own empty working directory.
class ConfigFileTest : public ::testing::Test {
protected:
    // The config file names are relative, so each test moves into a fresh directory; mkdtemp
    // replaces the XXXXXX in place, hence the writable data() buffer.
    void SetUp() override {
        previous_ = fs::current_path();
        std::string pattern = (fs::temp_directory_path() / "velanti-config-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        fs::current_path(dir_);
    }
    // The working directory is restored first, so the test never stays inside the directory it
    // removes.
    void TearDown() override {
        fs::current_path(previous_);
        fs::remove_all(dir_);
    }

    // A record full of a marker byte, to see what a call leaves alone.
    static AppConfig Marked() {
        AppConfig record;
        // Filling every byte lets memcmp show afterwards which bytes a call wrote; this needs
        // AppConfig to be plain data.
        std::memset(&record, 0x5A, sizeof record);
        return record;
    }

    fs::path previous_;
    fs::path dir_;
};

// The ten digits a device ID made at `t` ends with.
std::string Stamp(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    char text[16] = {};
    // Month, day, hour, minute and second give ten digits, for example 0315142530; the 16-byte
    // buffer holds them with the terminator.
    std::strftime(text, sizeof text, "%m%d%H%M%S", &local);
    return text;
}

TEST_F(ConfigFileTest, FirstRunWritesTheDefaults) {
    AppConfig out{};
    AppConfig copy{};
    // The clock is read before and after the load, because the second may change during the call;
    // the ID must carry one of the two stamps.
    const std::time_t before = std::time(nullptr);
    // With no file present the load reports -1, yet fills both records with the same defaults and
    // writes them.
    EXPECT_EQ(LoadAppConfig(&out, &copy), -1);
    const std::time_t after = std::time(nullptr);

    EXPECT_EQ(std::memcmp(&out, &copy, sizeof out), 0);
    EXPECT_STREQ(copy.ServerIP, VELANTI_PLATFORM_HOST);
    EXPECT_EQ(copy.ServerPort, VELANTI_PLATFORM_PORT);
    EXPECT_EQ(copy.SSL, 0);
    EXPECT_STREQ(copy.SourceURL, "rtsp://");
    const std::string id = copy.DeviceID;
    ASSERT_EQ(id.size(), 36u);
    // A fixed 26-character prefix and ten digits make the 36 characters checked above.
    EXPECT_TRUE(std::regex_match(id, std::regex("92092eea-be8d-4ec4-8ac5-00[0-9]{10}")));
    EXPECT_TRUE(id.substr(26) == Stamp(before) || id.substr(26) == Stamp(after)) << id;

    EXPECT_EQ(ReadFile(kAppConfigFileName),
              ConfigFile("    <ServerIP>" VELANTI_PLATFORM_HOST "</ServerIP>\n"
                         "    <ServerPort>" +
                         std::to_string(VELANTI_PLATFORM_PORT) +
                         "</ServerPort>\n"
                         "    <SSL>0</SSL>\n"
                         "    <DeviceID>" +
                         id +
                         "</DeviceID>\n"
                         "    <SourceURL>rtsp://</SourceURL>\n"
                         "    <AccessToken></AccessToken>\n"
                         "    <LanKey></LanKey>\n"));
    // A missing file is not damage, so no copy is kept aside.
    EXPECT_FALSE(fs::exists(kDamagedAppConfigFileName));
    // Masking with perms::all drops the file-type bits, leaving only mode 0600 to compare.
    EXPECT_EQ(fs::status(kAppConfigFileName).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << "the file is meant to hold secrets";

    // The next run reads the same values back from the file.
    AppConfig again{};
    // A null second record is accepted; only the first is filled.
    EXPECT_EQ(LoadAppConfigWithOutcome(&again, nullptr), ConfigLoadOutcome::FromFile);
    EXPECT_EQ(std::memcmp(&again, &copy, sizeof again), 0);
}

// Each text goes into both ServerPort and SSL, so both fields are parsed the same way: leading
// spaces and a sign are taken, parsing stops at the first non-digit, "abc" gives 0, and overflow
// clamps to INT_MAX or INT_MIN.
TEST_F(ConfigFileTest, NumbersReadLeadingDigitsOnly) {
    struct Row {
        const char* text;
        int32_t expected;
    } rows[] = {
        {"19000", 19000},
        {"abc", 0},
        {"  42", 42},
        {"-7", -7},
        {"+8080x", 8080},
        {"12 34", 12},
        {"99999999999", INT_MAX},
        {"-99999999999", INT_MIN},
    };
    for (const Row& row : rows) {
        WriteFile(kAppConfigFileName, ConfigFile(std::string("<ServerPort>") + row.text +
                                                 "</ServerPort><SSL>" + row.text + "</SSL>"));
        // Only the copy is checked; the marked first record only shows that reading works when it
        // starts out filled.
        AppConfig out = Marked();
        AppConfig copy{};
        EXPECT_EQ(LoadAppConfig(&out, &copy), 0) << row.text;
        EXPECT_EQ(copy.ServerPort, row.expected) << row.text;
        EXPECT_EQ(copy.SSL, row.expected) << row.text;
        // Elements that are missing leave their fields empty; no defaults are filled in.
        EXPECT_STREQ(copy.ServerIP, "");
        EXPECT_STREQ(copy.DeviceID, "");
        EXPECT_STREQ(copy.SourceURL, "");
    }
}

TEST_F(ConfigFileTest, LongTextsAreCutToTheirFields) {
    // A three-byte UTF-8 character placed where the ServerIP field runs out.
    const std::string chinese = "\xE4\xB8\xAD";
    WriteFile(kAppConfigFileName, ConfigFile("<ServerIP>" + std::string(29, 'h') + chinese +
                                             "</ServerIP>"
                                             "<DeviceID>" +
                                             std::string(100, 'd') +
                                             "</DeviceID>"
                                             "<SourceURL>" +
                                             std::string(3000, 'u') + "</SourceURL>"));
    AppConfig out{};
    // The copy starts marked, so these texts compare equal only if the loader ends each cut text
    // with a terminator inside its field.
    AppConfig copy = Marked();
    ASSERT_EQ(LoadAppConfig(&out, &copy), 0);
    // 29 + 3 bytes do not fit 31: the character is left out whole.
    EXPECT_EQ(std::string(copy.ServerIP), std::string(29, 'h'));
    // Each field keeps one byte less than its size: 63 of the 100 ID bytes and 1023 of the 3000
    // URL bytes.
    EXPECT_EQ(std::string(copy.DeviceID), std::string(63, 'd'));
    EXPECT_EQ(std::string(copy.SourceURL), std::string(1023, 'u'));
}

TEST_F(ConfigFileTest, SavedTextsAreEscapedAndReadBack) {
    AppConfig record{};
    AppConfig source{};
    std::strcpy(source.ServerIP, "platform.local");
    source.ServerPort = 443;
    source.SSL = 1;
    std::strcpy(source.DeviceID, "id-\"quoted\"");
    std::strcpy(source.SourceURL, "rtsp://cam/a?b=1&c=<2>");
    std::strcpy(source.AccessToken, "eyJh.eyJz.c2ln");
    std::strcpy(source.LanKey, "key & <more>");
    // The record gets an exact copy of the source, and the file gets &, < and > as XML entities.
    SaveAppConfig(&record, &source);
    EXPECT_EQ(std::memcmp(&record, &source, sizeof record), 0);
    EXPECT_NE(ReadFile(kAppConfigFileName).find("rtsp://cam/a?b=1&amp;c=&lt;2&gt;"),
              std::string::npos);

    AppConfig out{};
    ASSERT_EQ(LoadAppConfig(&out, nullptr), 0);
    // The whole record is compared, so the loader must also leave every byte past each text
    // zeroed, as in the zero-initialized source.
    EXPECT_EQ(std::memcmp(&out, &source, sizeof out), 0);
}

TEST_F(ConfigFileTest, AFileHoldingASecretIsMadePrivateWhenRead) {
    struct Row {
        const char* name;
        std::string children;
        fs::perms after;
    };
    // Mode 0644. Every row starts from it, and only a file holding a non-empty secret is narrowed
    // to 0600.
    const fs::perms shared = fs::perms::owner_read | fs::perms::owner_write |
                             fs::perms::group_read | fs::perms::others_read;
    const fs::perms owner = fs::perms::owner_read | fs::perms::owner_write;
    const Row rows[] = {
        {"access token", "<AccessToken>tok-1</AccessToken><LanKey></LanKey>", owner},
        {"LAN key", "<LanKey>key-1</LanKey>", owner},
        {"WHIP token", "<WhipToken>whip-1</WhipToken>", owner},
        {"no secret", "<ServerIP>10.0.0.9</ServerIP><AccessToken></AccessToken>", shared},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WriteFile(kAppConfigFileName, ConfigFile(row.children));
        // The permissions are set after writing because a new file's mode depends on the umask.
        fs::permissions(kAppConfigFileName, shared);
        ::testing::internal::CaptureStdout();
        AppConfig out{};
        EXPECT_EQ(LoadAppConfig(&out, nullptr), 0);
        // Every secret value ends in "-1", so finding "-1" in the output means a secret was
        // printed; output is expected only when the mode changed.
        const std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(fs::status(kAppConfigFileName).permissions() & fs::perms::all, row.after);
        EXPECT_EQ(printed.find("-1"), std::string::npos) << "a secret was printed: " << printed;
        EXPECT_EQ(printed.empty(), row.after == shared) << printed;
    }
    AppConfig out{};
    WriteFile(kAppConfigFileName,
              ConfigFile("<AccessToken> tok-2 </AccessToken><LanKey>key-2</LanKey>"));
    // Spaces around a secret are trimmed: " tok-2 " is read as "tok-2".
    ASSERT_EQ(LoadAppConfig(&out, nullptr), 0);
    EXPECT_STREQ(out.AccessToken, "tok-2");
    EXPECT_STREQ(out.LanKey, "key-2");
}

// These files parse as XML but have no XmlConfig element; the first record is zeroed, the copy is
// not written, and the file stays as it was.
TEST_F(ConfigFileTest, FileWithoutConfigRootIsLeftAlone) {
    const char* files[] = {
        "<Settings><ServerIP>10.0.0.9</ServerIP></Settings>",
        "<!--XmlConfig--><Settings/>", // a node named XmlConfig that is not an element
    };
    for (const char* text : files) {
        const std::string file = kDeclaration + std::string(text) + "\n";
        WriteFile(kAppConfigFileName, file);
        AppConfig out = Marked();
        AppConfig copy = Marked();
        const AppConfig untouched = Marked();
        EXPECT_EQ(LoadAppConfigWithOutcome(&out, &copy), ConfigLoadOutcome::NoConfigRoot) << text;
        const AppConfig cleared{};
        EXPECT_EQ(std::memcmp(&out, &cleared, sizeof out), 0) << text;
        EXPECT_EQ(std::memcmp(&copy, &untouched, sizeof copy), 0) << text;
        EXPECT_EQ(ReadFile(kAppConfigFileName), file) << text;
    }
}

TEST_F(ConfigFileTest, DamagedFileIsKeptBeforeDefaultsReplaceIt) {
    // The DeviceID element is cut off mid-tag, so parsing fails.
    const std::string damaged = ConfigFile("<ServerIP>10.0.0.9</ServerIP><DeviceID>mine</Dev");
    WriteFile(kAppConfigFileName, damaged);
    AppConfig out{};
    AppConfig copy{};
    // The damaged text is kept under the damaged name, defaults with a new ID replace it, and the
    // next load reads that ID back.
    EXPECT_EQ(LoadAppConfigWithOutcome(&out, &copy), ConfigLoadOutcome::DamagedFileKept);
    EXPECT_EQ(ReadFile(kDamagedAppConfigFileName), damaged);
    EXPECT_STREQ(copy.SourceURL, "rtsp://");
    AppConfig reread{};
    EXPECT_EQ(LoadAppConfig(&reread, nullptr), 0);
    EXPECT_STREQ(reread.DeviceID, copy.DeviceID);
    // LoadAppConfig itself reports the same case as any other failure.
    WriteFile(kAppConfigFileName, "not xml at all <");
    // The same failure seen through LoadAppConfig is only -1.
    EXPECT_EQ(LoadAppConfig(&out, &copy), -1);
    // A second damaged file gets the next number; the first copy stays as it was.
    EXPECT_EQ(ReadFile(kDamagedAppConfigFileName), damaged);
    // The first damaged name is taken, so the next kept file is numbered .1.bad, then .2.bad, and
    // earlier copies are never overwritten.
    EXPECT_EQ(ReadFile("Velanti-P2P.xml.1.bad"), "not xml at all <");
    WriteFile(kAppConfigFileName, "<XmlConfig><DeviceID>third</Dev");
    std::string keptAs;
    // The optional third argument receives the name the damaged file was kept under.
    EXPECT_EQ(LoadAppConfigWithOutcome(&out, &copy, &keptAs), ConfigLoadOutcome::DamagedFileKept);
    EXPECT_EQ(keptAs, "Velanti-P2P.xml.2.bad");
    EXPECT_EQ(ReadFile("Velanti-P2P.xml.2.bad"), "<XmlConfig><DeviceID>third</Dev");
    EXPECT_EQ(ReadFile("Velanti-P2P.xml.1.bad"), "not xml at all <");
}

TEST_F(ConfigFileTest, EmptyFileIsSimplyReplaced) {
    // An empty file counts as missing, not damaged, so nothing is kept aside.
    WriteFile(kAppConfigFileName, "");
    AppConfig out{};
    EXPECT_EQ(LoadAppConfigWithOutcome(&out, nullptr), ConfigLoadOutcome::DefaultsWritten);
    EXPECT_FALSE(fs::exists(kDamagedAppConfigFileName));
    EXPECT_STREQ(out.SourceURL, "rtsp://");
}

// A directory or a named pipe cannot be read as settings or replaced; the loader must not block
// opening a pipe that has no writer. 2 << 20 is 2 MiB of '<'.
TEST_F(ConfigFileTest, OtherThingsInTheFilesPlaceGetDefaultsAndNeverHang) {
    struct Row {
        const char* name;
        std::function<void()> make;
        ConfigLoadOutcome expected;
    } rows[] = {
        // Neither readable nor replaceable: left as it is, nothing written.
        {"directory", [] { fs::create_directory(kAppConfigFileName); },
         ConfigLoadOutcome::DefaultsNotWritten},
        {"named pipe", [] { ASSERT_EQ(mkfifo(kAppConfigFileName, 0600), 0); },
         ConfigLoadOutcome::DefaultsNotWritten},
        // Far too large to be settings: kept aside like any damaged file.
        {"oversized file", [] { WriteFile(kAppConfigFileName, std::string(2 << 20, '<')); },
         ConfigLoadOutcome::DamagedFileKept},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // remove_all clears the directory the first row leaves behind, which plain remove could
        // not do if it held anything.
        fs::remove_all(kAppConfigFileName);
        fs::remove_all(kDamagedAppConfigFileName);
        row.make();
        AppConfig out{};
        AppConfig copy{};
        EXPECT_EQ(LoadAppConfigWithOutcome(&out, &copy), row.expected);
        EXPECT_STREQ(copy.SourceURL, "rtsp://");
        // Whatever the outcome, the copy holds the defaults.
        EXPECT_EQ(copy.ServerPort, VELANTI_PLATFORM_PORT);
        EXPECT_EQ(fs::exists(kDamagedAppConfigFileName),
                  row.expected == ConfigLoadOutcome::DamagedFileKept);
    }
}

TEST_F(ConfigFileTest, MissingRecordsDoNothing) {
    // With null records the save writes nothing, while the load still builds and writes the
    // defaults and reports -1.
    SaveAppConfig(nullptr, nullptr);
    EXPECT_FALSE(fs::exists(kAppConfigFileName));
    EXPECT_EQ(LoadAppConfig(nullptr, nullptr), -1); // still makes and writes the defaults
    EXPECT_TRUE(fs::exists(kAppConfigFileName));
}

} // namespace
