/*
 * Lays out and writes an ELF core file in one forward pass. Write first counts the mappings
 * ClassifyMapping keeps, which fixes the size of the header block. It then computes the notes'
 * total length in advance, so memory can start at a page boundary after them. Headers and notes
 * are appended through DumpOutput::Put, and memory is copied afterwards at the offsets the PT_LOAD
 * headers already named. NotesLength must match what Notes emits exactly, or the PT_NOTE size is
 * wrong and notes can run into the memory area.
 */
#include "elf_core.h"

#include <cstring>

namespace velanti::app::crash {
namespace {

// Stores the low bytes of v least significant first, whatever the host byte order; Le16 of 0x0134
// writes 34 01.
void Le16(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 2; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Le32(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Le64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Rounds up to a multiple: AlignUp(21, 4) is 24, and an aligned value is unchanged. alignment must
// be non-zero.
constexpr uint64_t AlignUp(uint64_t value, uint64_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// Elf64_Ehdr
namespace ehdr {
constexpr size_t kType = 16, kMachine = 18, kVersion = 20, kProgramHeaders = 32, kSize = 52,
                 kProgramHeaderSize = 54, kProgramHeaderCount = 56, kSectionHeaderSize = 58;
constexpr size_t kLength = 64;
} // namespace ehdr

// Elf64_Phdr
namespace phdr {
constexpr size_t kType = 0, kFlags = 4, kOffset = 8, kVirtualAddress = 16, kFileSize = 32,
                 kMemorySize = 40, kAlign = 48;
constexpr size_t kLength = 56;
constexpr uint32_t kLoad = 1, kNote = 4;
constexpr uint32_t kExecute = 1, kWrite = 2, kRead = 4;
} // namespace phdr

// Note: namesz u32 at 0, descsz u32 at 4, type u32 at 8, "CORE\0" padded to 8 bytes, then the
// descriptor padded to 4 bytes.
namespace note {
// The 12-byte fixed header plus "CORE" and its NUL padded to 8 bytes makes 20.
constexpr size_t kHeaderLength = 20;
constexpr uint32_t kStatus = 1, kFpRegisters = 2, kProcessInfo = 3, kAuxv = 6, kFile = 0x46494c45,
                   kSignalInfo = 0x53494749;
} // namespace note

// elf_prstatus
namespace prstatus {
constexpr size_t kSignal = 0, kCode = 4, kErrno = 8, kCurrentSignal = 12, kBlocked = 24, kPid = 32,
                 kParent = 36, kGroup = 40, kSession = 44, kRegisters = 112, kFpValid = 328;
constexpr size_t kLength = 336;
} // namespace prstatus

// elf_prpsinfo
namespace prpsinfo {
constexpr size_t kState = 0, kStateName = 1, kUid = 16, kGid = 20, kPid = 24, kParent = 28,
                 kGroup = 32, kSession = 36, kCommand = 40, kArguments = 56;
constexpr size_t kCommandLength = 16, kArgumentsLength = 80;
constexpr size_t kLength = 136;
} // namespace prpsinfo

// NT_FILE: count u64, page size u64, then per file mapping start, end, offset in pages (u64
// each), then the file names, each ending with NUL.
constexpr size_t kFileEntryLength = 24;

// A 336-byte status descriptor takes 356 bytes, and a 13-byte descriptor takes 20 + 16 = 36.
constexpr size_t NoteLength(size_t descriptor) {
    return note::kHeaderLength + AlignUp(descriptor, 4);
}

class CoreWriter {
public:
    CoreWriter(const CoreContents& contents, DumpOutput& out) : c_(contents), out_(out) {}

    bool Write() {
        const MappingTable& maps = *c_.mappings;
        size_t loads = 0;
        for (size_t i = 0; i < maps.Count(); ++i) {
            if (ClassifyMapping(maps.At(i)) != DumpContent::Omit)
                ++loads;
        }
        // One program header per kept mapping plus the PT_NOTE: with 3 kept mappings the notes
        // start at 64 + 56 × 4 = 288.
        const uint64_t notesOffset = ehdr::kLength + phdr::kLength * (loads + 1);
        const uint64_t notesLength = NotesLength();
        // With notes ending at 5000 and 4096-byte pages, memory starts at 8192.
        const uint64_t dataOffset = AlignUp(notesOffset + notesLength, c_.pageSize);

        ElfHeader(static_cast<uint16_t>(loads + 1));
        ProgramHeader(phdr::kNote, 0, notesOffset, 0, notesLength, 0, 4);
        uint64_t offset = dataOffset;
        for (size_t i = 0; i < maps.Count(); ++i) {
            const MappingRecord& m = maps.At(i);
            const DumpContent content = ClassifyMapping(m);
            if (content == DumpContent::Omit)
                continue;
            const uint64_t size = m.end - m.start;
            // A mapping kept but not dumped in full gets a PT_LOAD with file size 0: the debugger
            // learns its range but reads no bytes, and the file offset does not advance.
            const uint64_t fileSize = content == DumpContent::Everything ? size : 0;
            ProgramHeader(phdr::kLoad, SegmentFlags(m.flags), offset, m.start, fileSize, size,
                          c_.pageSize);
            offset += fileSize;
        }
        Notes();

        // This pass must walk the mappings in the same order and with the same classification as
        // the header pass, so each copy lands at the offset its PT_LOAD names. It stops after the
        // first failed write.
        offset = dataOffset;
        for (size_t i = 0; i < maps.Count() && !out_.Failed(); ++i) {
            const MappingRecord& m = maps.At(i);
            if (ClassifyMapping(m) != DumpContent::Everything)
                continue;
            out_.CopyMemory(m.start, m.end - m.start, offset);
            offset += m.end - m.start;
        }
        // offset is now the end of the last dumped segment, which Finish makes the file length.
        return out_.Finish(offset);
    }

private:
    static uint32_t SegmentFlags(uint32_t mappingFlags) {
        uint32_t flags = 0;
        if ((mappingFlags & kMappingReadable) != 0)
            flags |= phdr::kRead;
        if ((mappingFlags & kMappingWritable) != 0)
            flags |= phdr::kWrite;
        if ((mappingFlags & kMappingExecutable) != 0)
            flags |= phdr::kExecute;
        return flags;
    }

    // 16 bytes for count and page size, then for each named mapping a 24-byte entry plus its name
    // and NUL. Names of 10 and 20 characters give 16 + 35 + 45 = 96.
    size_t FileNoteLength() const {
        size_t length = 16;
        const MappingTable& maps = *c_.mappings;
        for (size_t i = 0; i < maps.Count(); ++i) {
            if (maps.At(i).nameLength > 0)
                length += kFileEntryLength + maps.At(i).nameLength + 1;
        }
        return length;
    }

    // Counts the auxv note only when auxv data exists, and a floating-point note only for threads
    // whose CpuState is present with fpValid, the same conditions Notes and Thread use.
    uint64_t NotesLength() const {
        uint64_t length = NoteLength(prpsinfo::kLength) + NoteLength(c_.signalInfoLength) +
                          NoteLength(FileNoteLength());
        if (c_.auxvLength > 0)
            length += NoteLength(c_.auxvLength);
        for (size_t i = 0; i < c_.threadCount; ++i) {
            length += NoteLength(prstatus::kLength);
            if (c_.threads[i].cpu != nullptr && c_.threads[i].cpu->fpValid)
                length += NoteLength(kFpRegisterBytes);
        }
        return length;
    }

    void ElfHeader(uint16_t programHeaders) {
        // Bytes 0 to 6 are the identification: magic, 64-bit class, little-endian data, version 1;
        // the rest of the array stays zero.
        uint8_t h[ehdr::kLength] = {0x7f, 'E', 'L', 'F', 2 /* 64-bit */, 1 /* little-endian */,
                                    1 /* version */};
        Le16(h + ehdr::kType, 4);     // ET_CORE
        Le16(h + ehdr::kMachine, 62); // EM_X86_64
        Le32(h + ehdr::kVersion, 1);
        Le64(h + ehdr::kProgramHeaders, ehdr::kLength);
        Le16(h + ehdr::kSize, ehdr::kLength);
        Le16(h + ehdr::kProgramHeaderSize, phdr::kLength);
        Le16(h + ehdr::kProgramHeaderCount, programHeaders);
        Le16(h + ehdr::kSectionHeaderSize, 64);
        out_.Put(h, sizeof h);
    }

    void ProgramHeader(uint32_t type, uint32_t flags, uint64_t offset, uint64_t address,
                       uint64_t fileSize, uint64_t memorySize, uint64_t align) {
        uint8_t h[phdr::kLength] = {};
        Le32(h + phdr::kType, type);
        Le32(h + phdr::kFlags, flags);
        Le64(h + phdr::kOffset, offset);
        Le64(h + phdr::kVirtualAddress, address);
        Le64(h + phdr::kFileSize, fileSize);
        Le64(h + phdr::kMemorySize, memorySize);
        Le64(h + phdr::kAlign, align);
        out_.Put(h, sizeof h);
    }

    void NoteHeader(uint32_t type, size_t descriptorLength) {
        uint8_t h[note::kHeaderLength] = {};
        // namesz 5 counts "CORE" and its NUL; the zero-filled array supplies that NUL and the
        // padding up to 20 bytes.
        Le32(h + 0, 5);
        Le32(h + 4, descriptorLength);
        Le32(h + 8, type);
        std::memcpy(h + 12, "CORE", 4);
        out_.Put(h, sizeof h);
    }
    void NotePadding(size_t descriptorLength) {
        out_.PutZeros(AlignUp(descriptorLength, 4) - descriptorLength);
    }

    void Notes() {
        // threads[0] must be the faulting thread: only its status note receives the signal code
        // and errno.
        Thread(c_.threads[0], true);
        ProcessInfo();
        NoteHeader(note::kSignalInfo, c_.signalInfoLength);
        out_.Put(c_.signalInfo, c_.signalInfoLength);
        NotePadding(c_.signalInfoLength);
        if (c_.auxvLength > 0) {
            NoteHeader(note::kAuxv, c_.auxvLength);
            out_.Put(c_.auxv, c_.auxvLength);
            NotePadding(c_.auxvLength);
        }
        FileNote();
        for (size_t i = 1; i < c_.threadCount; ++i)
            Thread(c_.threads[i], false);
    }

    // Every thread's status carries the ending signal and the shared process ids, with thread.tid
    // in the pid slot. Without a CpuState the registers stay zero and no floating-point note
    // follows.
    void Thread(const CoreThread& thread, bool faulting) {
        uint8_t s[prstatus::kLength] = {};
        Le32(s + prstatus::kSignal, c_.signal);
        if (faulting) {
            Le32(s + prstatus::kCode, c_.signalCode);
            Le32(s + prstatus::kErrno, c_.signalErrno);
        }
        Le16(s + prstatus::kCurrentSignal, c_.signal);
        Le64(s + prstatus::kBlocked, thread.blockedSignals);
        Le32(s + prstatus::kPid, thread.tid);
        Le32(s + prstatus::kParent, c_.process.parent);
        Le32(s + prstatus::kGroup, c_.process.group);
        Le32(s + prstatus::kSession, c_.process.session);
        const bool fp = thread.cpu != nullptr && thread.cpu->fpValid;
        if (thread.cpu != nullptr) {
            for (size_t r = 0; r < kGeneralRegisterCount; ++r)
                Le64(s + prstatus::kRegisters + 8 * r, thread.cpu->general[r]);
        }
        // Set under the same condition that writes NT_PRFPREG below and that NotesLength counted.
        Le32(s + prstatus::kFpValid, fp ? 1 : 0);
        NoteHeader(note::kStatus, sizeof s);
        out_.Put(s, sizeof s);
        if (fp) {
            NoteHeader(note::kFpRegisters, kFpRegisterBytes);
            out_.Put(thread.cpu->fp, kFpRegisterBytes);
        }
    }

    void ProcessInfo() {
        uint8_t p[prpsinfo::kLength] = {};
        p[prpsinfo::kState] = 0;
        p[prpsinfo::kStateName] = 'R';
        Le32(p + prpsinfo::kUid, c_.process.uid);
        Le32(p + prpsinfo::kGid, c_.process.gid);
        Le32(p + prpsinfo::kPid, c_.process.pid);
        Le32(p + prpsinfo::kParent, c_.process.parent);
        Le32(p + prpsinfo::kGroup, c_.process.group);
        Le32(p + prpsinfo::kSession, c_.process.session);
        // command is copied whole, so a 16-character name has no NUL, as CoreProcess allows.
        std::memcpy(p + prpsinfo::kCommand, c_.process.command, prpsinfo::kCommandLength);
        std::memcpy(p + prpsinfo::kArguments, c_.process.arguments, prpsinfo::kArgumentsLength);
        // The command line field always ends with NUL.
        p[prpsinfo::kArguments + prpsinfo::kArgumentsLength - 1] = 0;
        NoteHeader(note::kProcessInfo, sizeof p);
        out_.Put(p, sizeof p);
    }

    // Writes all entries, then all names, both in mapping order and only for named mappings, so
    // the n-th name belongs to the n-th entry and both lists match count.
    void FileNote() {
        const MappingTable& maps = *c_.mappings;
        const size_t length = FileNoteLength();
        NoteHeader(note::kFile, length);
        uint64_t count = 0;
        for (size_t i = 0; i < maps.Count(); ++i)
            count += maps.At(i).nameLength > 0 ? 1 : 0;
        uint8_t head[16];
        Le64(head, count);
        Le64(head + 8, c_.pageSize);
        out_.Put(head, sizeof head);
        for (size_t i = 0; i < maps.Count(); ++i) {
            const MappingRecord& m = maps.At(i);
            if (m.nameLength == 0)
                continue;
            uint8_t entry[kFileEntryLength];
            Le64(entry, m.start);
            Le64(entry + 8, m.end);
            // Offsets are recorded in pages: file offset 8192 with 4096-byte pages records 2.
            Le64(entry + 16, m.fileOffset / c_.pageSize);
            out_.Put(entry, sizeof entry);
        }
        for (size_t i = 0; i < maps.Count(); ++i) {
            const MappingRecord& m = maps.At(i);
            if (m.nameLength == 0)
                continue;
            const std::string_view name = maps.NameOf(m);
            out_.Put(name.data(), name.size());
            out_.PutZeros(1);
        }
        NotePadding(length);
    }

    const CoreContents& c_;
    DumpOutput& out_;
};

} // namespace

bool WriteElfCore(const CoreContents& contents, DumpOutput& out) {
    // Notes reads threads[0] and every pass dereferences mappings, so without both nothing is
    // written.
    if (contents.threadCount == 0 || contents.mappings == nullptr)
        return false;
    return CoreWriter(contents, out).Write();
}

} // namespace velanti::app::crash
