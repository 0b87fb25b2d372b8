#include "app_config.h"

#include "damaged_copy.h"

#include <tinyxml.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#ifndef VELANTI_PLATFORM_HOST
#define VELANTI_PLATFORM_HOST "127.0.0.1"
#endif
#ifndef VELANTI_PLATFORM_PORT
#define VELANTI_PLATFORM_PORT "19000"
#endif

namespace velanti::app {
namespace {

constexpr char kRootName[] = "XmlConfig";
constexpr char kDeviceIdPrefix[] = "92092eea-be8d-4ec4-8ac5-00";

// Optional blanks, an optional sign, then the leading decimal digits; 0 without digits. Values
// beyond the 32-bit range stop at its ends instead of wrapping.
int32_t ParseDecimal(const char* text) {
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    int64_t value = 0;
    constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    for (; *p >= '0' && *p <= '9'; ++p)
        value = std::min(value * 10 + (*p - '0'), kLimit);
    if (negative)
        return static_cast<int32_t>(-value);
    return static_cast<int32_t>(std::min<int64_t>(value, kLimit - 1));
}

// Copies `text` into a fixed field, cut to fit with its terminator and never in the middle of a
// UTF-8 character.
template <size_t N> void CopyField(char (&field)[N], const char* text) {
    size_t length = std::strlen(text);
    if (length > N - 1) {
        length = N - 1;
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
            --length;
    }
    std::memcpy(field, text, length);
    field[length] = '\0';
}

void AddTextElement(TiXmlElement* parent, const char* name, const char* text) {
    auto* element = new TiXmlElement(name);
    element->LinkEndChild(new TiXmlText(text));
    parent->LinkEndChild(element);
}

void AddNumberElement(TiXmlElement* parent, const char* name, int32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    AddTextElement(parent, name, text);
}

// Owner read and write only: the file may hold secrets.
constexpr mode_t kPrivateMode = S_IRUSR | S_IWUSR;

bool HoldsSecret(const AppConfig& record) {
    return record.WhipToken[0] != '\0' || record.AccessToken[0] != '\0' || record.LanKey[0] != '\0';
}

// The file opened for writing from its start, readable by its owner only (also when it existed
// with a wider mode before).
std::FILE* OpenPrivately() {
    const int fd = open(kAppConfigFileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kPrivateMode);
    if (fd < 0)
        return nullptr;
    if (fchmod(fd, kPrivateMode) != 0) {
        close(fd);
        return nullptr;
    }
    std::FILE* file = fdopen(fd, "w");
    if (file == nullptr)
        close(fd);
    return file;
}

// The values in file order; fields are assumed terminated, as every path here leaves them.
bool WriteConfigFile(const AppConfig& record) {
    TiXmlDocument doc;
    doc.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", "yes"));
    auto* root = new TiXmlElement(kRootName);
    doc.LinkEndChild(root);
    AddTextElement(root, "ServerIP", record.ServerIP);
    AddNumberElement(root, "ServerPort", record.ServerPort);
    AddNumberElement(root, "SSL", record.SSL);
    AddTextElement(root, "DeviceID", record.DeviceID);
    AddTextElement(root, "SourceURL", record.SourceURL);
    if (record.WhipToken[0] != '\0')
        AddTextElement(root, "WhipToken", record.WhipToken);
    AddTextElement(root, "AccessToken", record.AccessToken);
    AddTextElement(root, "LanKey", record.LanKey);

    std::FILE* file = OpenPrivately();
    if (file == nullptr)
        return false;
    const bool printed = doc.SaveFile(file);
    return std::fclose(file) == 0 && printed;
}

const char* ChildText(const TiXmlElement* root, const char* name) {
    const TiXmlElement* child = root->FirstChildElement(name);
    return child != nullptr ? child->GetText() : nullptr;
}

void ReadValues(const TiXmlElement* root, AppConfig* out) {
    if (const char* text = ChildText(root, "ServerIP"))
        CopyField(out->ServerIP, text);
    if (const char* text = ChildText(root, "ServerPort"))
        out->ServerPort = ParseDecimal(text);
    if (const char* text = ChildText(root, "SSL"))
        out->SSL = ParseDecimal(text);
    if (const char* text = ChildText(root, "DeviceID"))
        CopyField(out->DeviceID, text);
    if (const char* text = ChildText(root, "SourceURL"))
        CopyField(out->SourceURL, text);
    if (const char* text = ChildText(root, "WhipToken"))
        CopyField(out->WhipToken, text);
    if (const char* text = ChildText(root, "AccessToken"))
        CopyField(out->AccessToken, text);
    if (const char* text = ChildText(root, "LanKey"))
        CopyField(out->LanKey, text);
}

// A file someone edited to hold a secret keeps the mode it had, which may let every local user
// read it.
void KeepSecretsPrivate(const AppConfig& values) {
    struct stat info {};
    if (!HoldsSecret(values) || stat(kAppConfigFileName, &info) != 0 ||
        (info.st_mode & (S_IRWXG | S_IRWXO)) == 0)
        return;
    if (chmod(kAppConfigFileName, kPrivateMode) == 0)
        std::printf("%s holds secrets and was readable by others: now readable by its owner "
                    "only\n",
                    kAppConfigFileName);
    else
        std::printf("%s holds secrets and is readable by others: make it private (chmod 600)\n",
                    kAppConfigFileName);
    std::fflush(stdout);
}

// A settings file is a few hundred bytes; anything far larger is not one.
constexpr off_t kMaxFileBytes = 1 << 20;

enum class FileState {
    Loaded,   // parsed; the document holds it
    Missing,  // no file, or an empty one: nothing to lose
    Damaged,  // a file that does not load: it may hold settings the user wants back
    NotAFile, // a directory or device in its place: neither readable nor replaceable
};

FileState LoadDocument(TiXmlDocument& doc) {
    struct stat info {};
    if (stat(kAppConfigFileName, &info) != 0)
        return FileState::Missing;
    if (!S_ISREG(info.st_mode)) // opening a pipe would block, a directory cannot be read
        return FileState::NotAFile;
    if (info.st_size == 0)
        return FileState::Missing;
    if (info.st_size > kMaxFileBytes)
        return FileState::Damaged;
    std::FILE* file = std::fopen(kAppConfigFileName, "rb");
    if (file == nullptr)
        return FileState::Damaged;
    bool loaded = false;
    try {
        loaded = doc.LoadFile(file);
    } catch (const std::bad_alloc&) {
    }
    std::fclose(file);
    return loaded ? FileState::Loaded : FileState::Damaged;
}

// Defaults for a file that could not be used. A damaged file is moved aside first (to a name
// of its own, recorded in *keptAs); if that is not possible, or the name is taken by something
// that is not a file, nothing is written.
ConfigLoadOutcome UseDefaults(FileState state, AppConfig* values, std::string* keptAs) {
    FillDefaultAppConfig(values, std::time(nullptr));
    if (state == FileState::NotAFile)
        return ConfigLoadOutcome::DefaultsNotWritten;
    if (state == FileState::Damaged) {
        *keptAs = KeepDamagedCopy(kAppConfigFileName);
        if (keptAs->empty())
            return ConfigLoadOutcome::DefaultsNotWritten;
    }
    if (!WriteConfigFile(*values))
        return ConfigLoadOutcome::DefaultsNotWritten;
    return state == FileState::Damaged ? ConfigLoadOutcome::DamagedFileKept
                                       : ConfigLoadOutcome::DefaultsWritten;
}

} // namespace

void FillDefaultAppConfig(AppConfig* out, std::time_t now) {
    if (out == nullptr)
        return;
    std::memset(out, 0, sizeof *out);
    CopyField(out->ServerIP, VELANTI_PLATFORM_HOST);
    out->ServerPort = ParseDecimal(VELANTI_PLATFORM_PORT);
    out->SSL = 0;
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[16] = {};
    std::strftime(stamp, sizeof stamp, "%m%d%H%M%S", &local);
    std::snprintf(out->DeviceID, sizeof out->DeviceID, "%s%s", kDeviceIdPrefix, stamp);
    CopyField(out->SourceURL, "rtsp://");
}

void SaveAppConfig(AppConfig* record, const AppConfig* source) {
    if (record == nullptr)
        return;
    if (source != nullptr && source != record)
        std::memcpy(record, source, sizeof *record);
    WriteConfigFile(*record);
}

ConfigLoadOutcome LoadAppConfigWithOutcome(AppConfig* out, AppConfig* copy, std::string* keptAs) {
    std::string kept;
    AppConfig values{};
    if (out != nullptr)
        std::memset(out, 0, sizeof *out);

    TiXmlDocument doc;
    const FileState state = LoadDocument(doc);
    ConfigLoadOutcome outcome = ConfigLoadOutcome::FromFile;
    if (state == FileState::Loaded) {
        const TiXmlNode* node = doc.FirstChild(kRootName);
        const TiXmlElement* root = node != nullptr ? node->ToElement() : nullptr;
        if (root == nullptr)
            return ConfigLoadOutcome::NoConfigRoot;
        ReadValues(root, &values);
        KeepSecretsPrivate(values);
    } else {
        outcome = UseDefaults(state, &values, &kept);
    }
    if (keptAs != nullptr)
        *keptAs = kept;
    if (out != nullptr)
        *out = values;
    if (copy != nullptr)
        *copy = values;
    return outcome;
}

int LoadAppConfig(AppConfig* out, AppConfig* copy) {
    std::string keptAs;
    const ConfigLoadOutcome outcome = LoadAppConfigWithOutcome(out, copy, &keptAs);
    if (outcome == ConfigLoadOutcome::DamagedFileKept) {
        std::printf("%s could not be read: kept as %s, defaults written\n", kAppConfigFileName,
                    keptAs.c_str());
        std::fflush(stdout);
    }
    return outcome == ConfigLoadOutcome::FromFile ? 0 : -1;
}

} // namespace velanti::app
