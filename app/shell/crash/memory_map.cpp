/*
 * Turns the text of /proc/self/smaps or maps into fixed-size records without allocating. Feed
 * gathers bytes into the line buffer and hands each complete line to Line. Line sends mapping
 * lines to Header and VmFlags lines to VmFlags. Header parses with a bounds-checked Cursor and
 * appends a record; VmFlags adds flags to the record just appended, but only if that record was
 * kept. ClassifyMapping then decides from a record's flags how much of it the dump holds.
 */
#include "memory_map.h"

#include <cstring>

namespace velanti::app::crash {
namespace {

// Value of one hexadecimal digit of either case, or -1 for any other character; callers use the
// sign as a digit test.
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A cursor over one line: every read checks the end, so a cut or garbled line is rejected.
class Cursor {
public:
    Cursor(const char* text, size_t length) : at_(text), end_(text + length) {}

    // "7f12a0000000" gives 0x7f12a0000000. It fails on no digits or on more than 16, since a 17th
    // digit would shift the top bits out of 64.
    bool Hex(uint64_t& value) {
        value = 0;
        const char* first = at_;
        while (at_ < end_ && HexDigit(*at_) >= 0) {
            value = (value << 4) | static_cast<uint64_t>(HexDigit(*at_));
            ++at_;
        }
        return at_ != first && at_ - first <= 16;
    }
    bool Char(char expected) {
        if (at_ >= end_ || *at_ != expected)
            return false;
        ++at_;
        return true;
    }
    bool Any(char& c) {
        if (at_ >= end_)
            return false;
        c = *at_++;
        return true;
    }
    // A field up to the next space, which it consumes.
    bool SkipField() {
        const char* first = at_;
        while (at_ < end_ && *at_ != ' ')
            ++at_;
        // An empty field (a second space at the cursor) fails, and so does a field that runs to
        // the end of the line.
        return at_ != first && Char(' ');
    }
    void SkipSpaces() {
        while (at_ < end_ && *at_ == ' ')
            ++at_;
    }
    std::string_view Rest() const { return {at_, static_cast<size_t>(end_ - at_)}; }

private:
    const char* at_;
    const char* end_;
};

// substr clamps to the text's length, so a text shorter than the prefix just compares unequal.
bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

uint32_t NameFlags(std::string_view name) {
    if (name == "[vvar]" || name == "[vvar_vclock]" || name == "[vsyscall]")
        return kMappingKernel;
    // Shared memory objects and shared anonymous memory (/dev/zero) are plain memory; any other
    // device file may be registers or a frame buffer.
    if (StartsWith(name, "/dev/") && !StartsWith(name, "/dev/shm/") &&
        !StartsWith(name, "/dev/zero"))
        return kMappingDevice;
    return 0;
}

} // namespace

// Order matters: kernel pages and empty or inverted ranges are dropped before readability is
// looked at. A readable mapping with any keep-out flag still gets its range, just not its bytes.
DumpContent ClassifyMapping(const MappingRecord& mapping) {
    if ((mapping.flags & kMappingKernel) != 0 || mapping.end <= mapping.start)
        return DumpContent::Omit;
    constexpr uint32_t kKeepOut = kMappingDontDump | kMappingIo | kMappingPfn | kMappingDevice;
    if ((mapping.flags & kMappingReadable) == 0 || (mapping.flags & kKeepOut) != 0)
        return DumpContent::Layout;
    return DumpContent::Everything;
}

MappingTable::MappingTable(MappingRecord* records, size_t capacity, char* names,
                           size_t namesCapacity, char* lineBuffer, size_t lineCapacity)
    : records_(records), capacity_(capacity), names_(names), namesCapacity_(namesCapacity),
      line_(lineBuffer), lineCapacity_(lineCapacity) {}

void MappingTable::Feed(const char* text, size_t length) {
    // Bytes accumulate in line_ across calls, so a line split between two pieces is still parsed
    // whole; only a newline ends it.
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '\n') {
            Line(line_, lineLength_);
            lineLength_ = 0;
        } else if (lineLength_ < lineCapacity_) {
            // The tail of an overlong line (a very long file name) is dropped.
            line_[lineLength_++] = text[i];
        }
    }
}

void MappingTable::Finish() {
    if (lineLength_ > 0)
        Line(line_, lineLength_);
    lineLength_ = 0;
}

void MappingTable::Line(const char* text, size_t length) {
    if (length == 0)
        return;
    // smaps attribute lines start with a capitalised key; mapping lines with a lower-case
    // hexadecimal address.
    if (length > 8 && std::memcmp(text, "VmFlags:", 8) == 0) {
        // A header that failed or did not fit leaves this false, so its flags never land on the
        // previous record.
        if (lastHeaderKept_)
            VmFlags(text + 8, length - 8);
        return;
    }
    // A header starts with a hex digit. 'A'..'F' are excluded because an attribute key such as
    // "AnonHugePages:" also starts with one.
    if (HexDigit(text[0]) >= 0 && !(text[0] >= 'A' && text[0] <= 'F'))
        lastHeaderKept_ = Header(text, length);
}

//  start-end perms offset dev inode [name]
//  7f12a0000000-7f12a0021000 rw-p 00000000 00:00 0          [heap]
bool MappingTable::Header(const char* text, size_t length) {
    Cursor cursor(text, length);
    MappingRecord mapping;
    char perms[4];
    // Each step fails on a missing or wrong character, so a cut line is rejected before anything
    // is stored.
    if (!cursor.Hex(mapping.start) || !cursor.Char('-') || !cursor.Hex(mapping.end) ||
        !cursor.Char(' '))
        return false;
    for (char& p : perms) {
        if (!cursor.Any(p))
            return false;
    }
    if (!cursor.Char(' ') || !cursor.Hex(mapping.fileOffset) || !cursor.Char(' ') ||
        !cursor.SkipField()) // device
        return false;
    uint64_t inode = 0;
    if (!cursor.Hex(inode)) // decimal digits: only their presence matters here
        return false;
    cursor.SkipSpaces();
    const std::string_view name = cursor.Rest();

    if (perms[0] == 'r')
        mapping.flags |= kMappingReadable;
    if (perms[1] == 'w')
        mapping.flags |= kMappingWritable;
    if (perms[2] == 'x')
        mapping.flags |= kMappingExecutable;
    if (perms[3] == 's')
        mapping.flags |= kMappingShared;
    mapping.flags |= NameFlags(name);

    // This check follows the parse, so only a well-formed line past capacity marks the table
    // truncated; returning false also makes its VmFlags line be ignored.
    if (count_ == capacity_) {
        truncated_ = true;
        return false;
    }
    // Only whole file names are stored. A name that does not fit leaves nameLength 0, and the
    // record is still kept.
    if (!name.empty() && name[0] == '/' && namesCapacity_ - namesUsed_ >= name.size()) {
        std::memcpy(names_ + namesUsed_, name.data(), name.size());
        mapping.nameOffset = static_cast<uint32_t>(namesUsed_);
        mapping.nameLength = static_cast<uint32_t>(name.size());
        namesUsed_ += name.size();
    }
    records_[count_++] = mapping;
    return true;
}

//  VmFlags: rd wr mr mw me dd ac
void MappingTable::VmFlags(const char* text, size_t length) {
    // Line calls this only while lastHeaderKept_ is true, so at least one record is stored and
    // this is the one appended last.
    MappingRecord& mapping = records_[count_ - 1];
    // For " rd dd" the loop skips the space, sees "rd", runs to the next space, then finds "dd"
    // ending at the text's end and sets kMappingDontDump. Longer tokens are passed over whole, so
    // a token that merely starts with "dd" never matches.
    for (size_t i = 0; i + 1 < length; ++i) {
        if (text[i] == ' ')
            continue;
        const bool whole = i + 2 == length || text[i + 2] == ' ';
        if (whole) {
            if (text[i] == 'd' && text[i + 1] == 'd')
                mapping.flags |= kMappingDontDump;
            else if (text[i] == 'i' && text[i + 1] == 'o')
                mapping.flags |= kMappingIo;
            else if (text[i] == 'p' && text[i + 1] == 'f')
                mapping.flags |= kMappingPfn;
        }
        while (i < length && text[i] != ' ')
            ++i;
    }
}

} // namespace velanti::app::crash
