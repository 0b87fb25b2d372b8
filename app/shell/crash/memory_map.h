// The process's mappings as /proc/self/smaps (or /proc/self/maps) lists them, parsed into
// caller-provided fixed storage so that a fatal signal handler can use it without allocating.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velanti::app::crash {

inline constexpr uint32_t kMappingReadable = 1u << 0;
inline constexpr uint32_t kMappingWritable = 1u << 1;
inline constexpr uint32_t kMappingExecutable = 1u << 2;
inline constexpr uint32_t kMappingShared = 1u << 3;
inline constexpr uint32_t kMappingDontDump =
    1u << 4; // madvise(MADV_DONTDUMP): the owner asked to keep it out of dumps
inline constexpr uint32_t kMappingIo = 1u << 5;  // device memory: reading it may have side effects
inline constexpr uint32_t kMappingPfn = 1u << 6; // raw page frames (usually device memory as well)
inline constexpr uint32_t kMappingDevice =
    1u << 7; // a /dev/ file other than shared memory or /dev/zero
inline constexpr uint32_t kMappingKernel =
    1u << 8; // [vvar], [vvar_vclock], [vsyscall]: the kernel's pages

struct MappingRecord {
    uint64_t start = 0;
    uint64_t end = 0;
    uint64_t fileOffset = 0;
    uint32_t flags = 0;
    uint32_t nameOffset = 0; // into the table's name store
    uint32_t nameLength = 0; // 0: no file behind it, or the name did not fit
};

// What the dump holds for one mapping.
enum class DumpContent {
    Omit,       // no program header at all
    Layout,     // a program header with the range, but no bytes
    Everything, // the range and its bytes
};

DumpContent ClassifyMapping(const MappingRecord& mapping);

// Fed the text of a maps or smaps file in pieces of any size. Mappings past the capacity are
// dropped (Truncated() tells); a file name that does not fit in the name store is dropped alone.
// Only names of files (starting with '/') are kept: the dump's file table needs no others.
class MappingTable {
public:
    MappingTable(MappingRecord* records, size_t capacity, char* names, size_t namesCapacity,
                 char* lineBuffer, size_t lineCapacity);

    void Feed(const char* text, size_t length);
    void Finish(); // a last line without its newline

    size_t Count() const { return count_; }
    const MappingRecord& At(size_t index) const { return records_[index]; }
    std::string_view NameOf(const MappingRecord& mapping) const {
        return {names_ + mapping.nameOffset, mapping.nameLength};
    }
    bool Truncated() const { return truncated_; }

private:
    void Line(const char* text, size_t length);
    bool Header(const char* text, size_t length);
    void VmFlags(const char* text, size_t length);

    MappingRecord* records_;
    size_t capacity_;
    char* names_;
    size_t namesCapacity_;
    size_t namesUsed_ = 0;
    char* line_;
    size_t lineCapacity_;
    size_t lineLength_ = 0;
    size_t count_ = 0;
    bool truncated_ = false;
    bool lastHeaderKept_ = false; // whether a VmFlags line belongs to a stored record
};

} // namespace velanti::app::crash
