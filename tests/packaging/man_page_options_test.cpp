// Each program's manual page against its --help: every option (and command) that --help lists has
// an entry in the page's section, and every entry there is one that --help lists, so neither can
// change without the other.
#include "shell_command.h"

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace velanti::testing {
namespace {

enum class Items { Options, Commands };

struct PageCase {
    const char* name;
    const char* program;     // the built program
    const char* helpCommand; // arguments that print the help text
    const char* page;        // the page source beside the program's options
    const char* section;     // the page section (.SH) whose entries (.TP) are compared
    Items items;
};

const PageCase kPageCases[] = {
    {"PlatformOptions", VELANTI_PLATFORM_PROGRAM, "--help", VELANTI_PLATFORM_PAGE, "OPTIONS",
     Items::Options},
    {"PlatformTokenOptions", VELANTI_PLATFORM_PROGRAM, "token --help", VELANTI_PLATFORM_PAGE,
     "TOKEN OPTIONS", Items::Options},
    {"DeviceOptions", VELANTI_DEVICE_PROGRAM, "--help", VELANTI_DEVICE_PAGE, "OPTIONS",
     Items::Options},
    {"DeviceCommands", VELANTI_DEVICE_PROGRAM, "--help", VELANTI_DEVICE_PAGE, "COMMANDS",
     Items::Commands},
#ifdef VELANTI_P2P_PROGRAM
    {"DesktopOptions", VELANTI_P2P_PROGRAM, "--help", VELANTI_P2P_PAGE, "OPTIONS", Items::Options},
#endif
};

void PrintTo(const PageCase& pageCase, std::ostream* out) {
    *out << pageCase.name;
}

// Help lines that name an item start it after a short indent ("  --port PORT   ...",
// "  serve --id <UUID> ..."); continuation lines are indented deeper, other text not at all.
std::set<std::string> HelpItems(const std::string& help, Items items) {
    const std::regex option(R"(^ {1,4}(--[a-z0-9][a-z0-9-]*))");
    const std::regex command(R"(^ {1,4}([a-z][a-z0-9-]*)\b)");
    std::set<std::string> found;
    std::istringstream lines(help);
    std::smatch match;
    for (std::string line; std::getline(lines, line);)
        if (std::regex_search(line, match, items == Items::Options ? option : command))
            found.insert(match[1]);
    return found;
}

// The first word of each tagged paragraph (.TP, then the tag line) in the section, with the
// page's escaped hyphens ("\-") turned back into hyphens.
std::set<std::string> PageItems(const std::string& pagePath, const std::string& section,
                                Items items) {
    std::ifstream page(pagePath);
    EXPECT_TRUE(page) << pagePath;
    std::set<std::string> found;
    bool inSection = false;
    bool tagNext = false;
    const std::regex tagWord(R"(^\.(?:BI|BR|IR|RB|B|I)\s+"?([^\s"]+))");
    for (std::string line; std::getline(page, line);) {
        if (line.rfind(".SH", 0) == 0) {
            std::string title = line.substr(3);
            title.erase(0, title.find_first_not_of(" \""));
            title.erase(title.find_last_not_of(" \"") + 1);
            inSection = title == section;
            continue;
        }
        if (!inSection)
            continue;
        if (line == ".TP") {
            tagNext = true;
            continue;
        }
        if (!tagNext)
            continue;
        tagNext = false;
        std::smatch match;
        if (!std::regex_search(line, match, tagWord))
            continue;
        std::string word = std::regex_replace(match[1].str(), std::regex(R"(\\-)"), "-");
        word = word.substr(0, word.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-"));
        if (!word.empty() && (items == Items::Options) == word.starts_with("--"))
            found.insert(word);
    }
    return found;
}

std::string Joined(const std::set<std::string>& words) {
    std::string text;
    for (const std::string& word : words)
        text += (text.empty() ? "" : " ") + word;
    return text;
}

class ManPageTest : public ::testing::TestWithParam<PageCase> {};

TEST_P(ManPageTest, ListsExactlyTheItemsOfHelp) {
    const PageCase& pageCase = GetParam();
    const ShellResult help =
        RunShell(ShellQuote(pageCase.program) + " " + pageCase.helpCommand + " 2>/dev/null");
    ASSERT_EQ(help.exitCode, 0) << help.output;
    const std::set<std::string> inHelp = HelpItems(help.output, pageCase.items);
    const std::set<std::string> inPage = PageItems(pageCase.page, pageCase.section, pageCase.items);
    ASSERT_FALSE(inHelp.empty()) << "nothing found in:\n" << help.output;

    std::set<std::string> missingFromPage;
    std::set<std::string> notInHelp;
    for (const std::string& item : inHelp)
        if (!inPage.contains(item))
            missingFromPage.insert(item);
    for (const std::string& item : inPage)
        if (!inHelp.contains(item))
            notInHelp.insert(item);
    EXPECT_TRUE(missingFromPage.empty())
        << pageCase.page << " (" << pageCase.section
        << ") lacks what --help lists: " << Joined(missingFromPage);
    EXPECT_TRUE(notInHelp.empty()) << pageCase.page << " (" << pageCase.section
                                   << ") has what --help does not list: " << Joined(notInHelp);
}

INSTANTIATE_TEST_SUITE_P(Pages, ManPageTest, ::testing::ValuesIn(kPageCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace velanti::testing
