#include "code_set.h"

#include <iconv.h>
#include <langinfo.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string>

namespace velanti::app {
namespace {

// Upper case without '-' and '_', so "utf8", "UTF-8" and "Utf_8" compare equal.
std::string Canonical(std::string_view name) {
    std::string out;
    for (char c : name) {
        if (c != '-' && c != '_')
            out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    return out;
}

// A converter descriptor that closes itself.
class Iconv {
public:
    Iconv(const std::string& to, const std::string& from)
        : cd_(iconv_open(to.c_str(), from.c_str())) {}
    ~Iconv() {
        if (Ok())
            iconv_close(cd_);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool Ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t Get() const { return cd_; }

private:
    iconv_t cd_;
};

constexpr char kReplacementUtf8[] = "\xEF\xBF\xBD";

// Length of the UTF-8 sequence that starts with `lead` (the input here is Qt's well-formed UTF-8).
size_t Utf8SequenceLength(unsigned char lead) {
    if (lead < 0xC0)
        return 1;
    if (lead < 0xE0)
        return 2;
    if (lead < 0xF0)
        return 3;
    return 4;
}

// Runs the whole input through `cd`. On a byte or character that does not convert, `onBad`
// appends its stand-in to the output and says how many input bytes to skip.
template <typename OnBad> std::string ConvertAll(iconv_t cd, std::string_view input, OnBad onBad) {
    std::string out;
    char* in = const_cast<char*>(input.data()); // iconv's signature; the input is only read
    size_t inLeft = input.size();
    char buffer[4096];
    while (inLeft > 0) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        const size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, sizeof buffer - outLeft);
        if (rc != static_cast<size_t>(-1))
            break;
        if (errno == E2BIG)
            continue;
        // EILSEQ or EINVAL (incomplete at the end): replace and go on after it.
        const size_t skip = std::min(inLeft, onBad(out, static_cast<unsigned char>(*in)));
        in += skip;
        inLeft -= skip;
    }
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
    out.append(buffer, sizeof buffer - outLeft);
    return out;
}

} // namespace

std::string SystemCodeSet() {
    const char* name = nl_langinfo(CODESET);
    return name != nullptr ? name : "";
}

bool IsUtf8CodeSet(std::string_view codeSet) {
    const std::string name = Canonical(codeSet);
    return name.empty() || name == "UTF8" || name == "ANSIX3.41968" || name == "ASCII" ||
           name == "USASCII" || name == "646";
}

bool IsGbCodeSet(std::string_view codeSet) {
    const std::string name = Canonical(codeSet);
    return name == "GB2312" || name == "EUCCN" || name == "GBK" || name == "GB18030" ||
           name == "CP936";
}

QString DecodeNarrow(QByteArrayView text, std::string_view codeSet) {
    if (IsUtf8CodeSet(codeSet))
        return QString::fromUtf8(text);
    Iconv cd("UTF-8", std::string(codeSet));
    if (!cd.Ok())
        return QString::fromUtf8(text);
    const std::string utf8 =
        ConvertAll(cd.Get(), std::string_view(text.data(), static_cast<size_t>(text.size())),
                   [](std::string& out, unsigned char) {
                       out += kReplacementUtf8;
                       return size_t{1};
                   });
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

QByteArray EncodeNarrow(QStringView text, std::string_view codeSet) {
    const QByteArray utf8 = text.toUtf8();
    if (IsUtf8CodeSet(codeSet))
        return utf8;
    Iconv cd(std::string(codeSet), "UTF-8");
    if (!cd.Ok())
        return utf8;
    const std::string narrow =
        ConvertAll(cd.Get(), std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())),
                   [](std::string& out, unsigned char lead) {
                       out += '?';
                       return Utf8SequenceLength(lead);
                   });
    return QByteArray(narrow.data(), static_cast<qsizetype>(narrow.size()));
}

} // namespace velanti::app
