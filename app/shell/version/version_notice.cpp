/*
 * Builds the notice text from the server's JSON document. Leading bytes 1..32 are skipped before
 * cJSON parses the reply. The document's top-level members are then walked in order, each adding
 * its piece to one Notice whose length is capped. The "version" member decides the result, and a
 * version that is missing or not newer ends the walk. Fixed pieces are UTF-8 literals converted to
 * the system code page before they are appended.
 */
#include "version_notice.h"

#include "text/narrow_text.h"

#include <cJSON.h>

#include <cstring>
#include <memory>
#include <string_view>

namespace velanti::app {
namespace {

// This is the cap on the notice in bytes. Append cuts each piece to what is left: with 2040 bytes
// already held, a 20-byte piece adds only 7, and once the cap is reached every later piece is
// dropped.
constexpr size_t kNoticeBytes = 2047;
constexpr size_t kLineBuffer = 1024; // a change-log line: 1023 bytes and the terminator

// The fixed pieces are written in UTF-8 here and shown in the system code page.
constexpr char kPleaseDownload[] = "请下载使用最新版本.\n\n";
constexpr char kNewestVersion[] = "最新版本: ";
constexpr char kDownloadAddress[] = "下载地址: ";
constexpr char kChangeLog[] = "\n更新日志: \n";

class Notice {
public:
    void Append(std::string_view piece) {
        if (text_.size() < kNoticeBytes)
            text_.append(piece.substr(0, kNoticeBytes - text_.size()));
    }
    void AppendFixed(const char* utf8) { Append(ToSystemCodePage(utf8, std::strlen(utf8) + 1)); }
    std::string Take() { return std::move(text_); }

private:
    std::string text_;
};

// Compares byte by byte rather than by number. "1.1.26.0605" is newer than "1.1.26.0514" because
// '6' > '5', and "1.1.9" also sorts after "1.1.10".
bool IsNewer(const char* remote, const char* local) {
    // string_view compares as unsigned bytes; a text that is a prefix of the other sorts first.
    return std::string_view(remote) > std::string_view(local);
}

// Adds one member's piece. Returns false when the walk must stop.
bool AddMember(const cJSON* member, const char* localVersion, Notice& notice, bool& newer) {
    const char* name = member->string;
    if (name == nullptr)
        return true;
    if (std::strcmp(name, "version") == 0) {
        // Returning false stops the walk, so members after this one add nothing. Members that came
        // before it, such as an earlier "url", stay in the notice even though the result is false.
        if (!cJSON_IsString(member) || !IsNewer(member->valuestring, localVersion))
            return false;
        newer = true;
        notice.AppendFixed(kPleaseDownload);
        notice.AppendFixed(kNewestVersion);
        notice.Append(member->valuestring);
        notice.Append("\n");
    } else if (std::strcmp(name, "url") == 0) {
        if (!cJSON_IsString(member))
            return true;
        notice.AppendFixed(kDownloadAddress);
        notice.Append(member->valuestring);
        notice.Append("\n");
    } else if (std::strcmp(name, "items") == 0) {
        if (!cJSON_IsArray(member))
            return true;
        notice.AppendFixed(kChangeLog);
        const cJSON* item = nullptr;
        cJSON_ArrayForEach(item, member) {
            if (!cJSON_IsString(item))
                continue;
            // Each change-log line is converted separately with the line-buffer limit, before the
            // notice cap applies to it.
            notice.Append(ToSystemCodePage(item->valuestring, kLineBuffer));
            notice.Append("\n");
        }
    }
    return true;
}

} // namespace

bool ComposeVersionNotice(const char* body, const char* localVersion, std::string* notice) {
    if (notice != nullptr)
        notice->clear();
    if (body == nullptr || localVersion == nullptr)
        return false;
    const auto* text = reinterpret_cast<const unsigned char*>(body);
    // The loop stops at the terminator, which is 0 and outside 1..32, so an all-blank body parses
    // as empty text and fails.
    while (*text >= 1 && *text <= 32)
        ++text;
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> doc(
        cJSON_Parse(reinterpret_cast<const char*>(text)), &cJSON_Delete);
    if (!doc)
        return false;

    Notice composed;
    bool newer = false;
    // A document that parses but is not an object, such as an array, leaves the notice empty and
    // gives false.
    if (cJSON_IsObject(doc.get())) {
        const cJSON* member = nullptr;
        cJSON_ArrayForEach(member, doc.get()) {
            if (!AddMember(member, localVersion, composed, newer))
                break;
        }
    }
    // The notice is handed back even when the result is false, so a caller must go by the return
    // value.
    if (notice != nullptr)
        *notice = composed.Take();
    return newer;
}

} // namespace velanti::app
