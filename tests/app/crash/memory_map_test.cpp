/*
 * Tests MappingTable, which parses smaps text that arrives in arbitrary pieces into caller-owned
 * record, name and line buffers, and ClassifyMapping, which picks a DumpContent for each parsed
 * mapping. Storage owns the three buffers and builds a table over them. Each test feeds text,
 * calls Finish, then reads the result through Count, At, NameOf and Truncated. The cases cover
 * reads cut at every size, running out of record or name space, malformed lines and a line longer
 * than the line buffer.
 */
#include "memory_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace velanti::app::crash {
namespace {

// smaps as the kernel writes it (attribute lines shortened), with the cases that decide what
// goes into a dump.
const char kSmaps[] =
    "55d0c8a00000-55d0c8a02000 r-xp 00001000 fe:00 247498                     /usr/bin/program\n"
    "Size:                  8 kB\n"
    "Rss:                   8 kB\n"
    "Anonymous:             0 kB\n"
    "VmFlags: rd ex mr mw me \n"
    "55d0c9000000-55d0c9021000 rw-p 00000000 00:00 0                          [heap]\n"
    "AnonHugePages:         0 kB\n"
    "FilePmdMapped:         0 kB\n"
    "VmFlags: rd wr mr mw me ac \n"
    "7f1000000000-7f1000001000 ---p 00000000 00:00 0 \n"
    "VmFlags: mr mw me \n"
    "7f1000001000-7f1000801000 rw-p 00000000 00:00 0 \n"
    "VmFlags: rd wr mr mw me dd ac \n"
    "7f1000900000-7f1000a00000 rw-s 10000000 00:05 1024                       /dev/dri/renderD128\n"
    "VmFlags: rd wr sh mr mw me ms \n"
    "7f1000a00000-7f1000a10000 rw-s 00000000 00:1a 7                          /dev/shm/frames\n"
    "VmFlags: rd wr sh mr mw me ms \n"
    "7f1000a10000-7f1000a20000 rw-s 00000000 00:01 2049                       /dev/zero (deleted)\n"
    "VmFlags: rd wr sh mr mw me ms \n"
    "7f1000b00000-7f1000b01000 rw-s 00000000 00:00 0 \n"
    "VmFlags: rd wr sh mr mw io pf \n"
    "7f1000c00000-7f1000c02000 r--p 00002000 fe:00 99                         /tmp/my lib.so "
    "(deleted)\n"
    "VmFlags: rd mr me \n"
    "7ffd1a5f4000-7ffd1a5f8000 r--p 00000000 00:00 0                          [vvar]\n"
    "VmFlags: rd mr pf io de dd \n"
    "7ffd1a5f8000-7ffd1a5fa000 r-xp 00000000 00:00 0                          [vdso]\n"
    "VmFlags: rd ex mr mw me de \n"
    "ffffffffff600000-ffffffffff601000 --xp 00000000 00:00 0                  [vsyscall]\n";

// One row per mapping of kSmaps, in the same order: what the parsed record holds and which class
// ClassifyMapping gives it.
struct Expected {
    uint64_t start;
    uint64_t end;
    uint64_t fileOffset;
    const char* name; // the stored name: files only
    DumpContent content;
};

// Twelve rows for twelve address lines. Attribute lines such as Size or VmFlags add no row. The
// offset column is read as hex, so "00001000" gives 0x1000 and "10000000" gives 0x10000000.
// Bracketed names ([heap], [vvar], [vdso], [vsyscall]) are expected as "", while file names keep
// an inner space and a trailing " (deleted)". [vsyscall] is the last line and has no VmFlags line
// after it, yet it is still expected as Omit.
const Expected kExpected[] = {
    {0x55d0c8a00000, 0x55d0c8a02000, 0x1000, "/usr/bin/program", DumpContent::Everything},
    {0x55d0c9000000, 0x55d0c9021000, 0, "", DumpContent::Everything},
    {0x7f1000000000, 0x7f1000001000, 0, "", DumpContent::Layout}, // unreadable guard
    {0x7f1000001000, 0x7f1000801000, 0, "", DumpContent::Layout}, // MADV_DONTDUMP
    {0x7f1000900000, 0x7f1000a00000, 0x10000000, "/dev/dri/renderD128", DumpContent::Layout},
    {0x7f1000a00000, 0x7f1000a10000, 0, "/dev/shm/frames", DumpContent::Everything},
    {0x7f1000a10000, 0x7f1000a20000, 0, "/dev/zero (deleted)", DumpContent::Everything},
    {0x7f1000b00000, 0x7f1000b01000, 0, "", DumpContent::Layout}, // device memory (io, pf)
    {0x7f1000c00000, 0x7f1000c02000, 0x2000, "/tmp/my lib.so (deleted)", DumpContent::Everything},
    {0x7ffd1a5f4000, 0x7ffd1a5f8000, 0, "", DumpContent::Omit},
    {0x7ffd1a5f8000, 0x7ffd1a5fa000, 0, "", DumpContent::Everything},
    {0xffffffffff600000, 0xffffffffff601000, 0, "", DumpContent::Omit},
};

// Owns the buffers a MappingTable writes into, since Table passes it only raw pointers and sizes.
// The defaults are 64 records, 4096 name bytes and a fixed 512-byte line buffer. Each test keeps
// its Storage alive for as long as it uses the table.
struct Storage {
    explicit Storage(size_t capacity = 64, size_t nameBytes = 4096)
        : records(capacity), names(nameBytes), line(512) {}
    // Builds the table over the vectors as they are sized now, so the constructor arguments set
    // how much the table can keep.
    MappingTable Table() {
        return MappingTable(records.data(), records.size(), names.data(), names.size(), line.data(),
                            line.size());
    }
    std::vector<MappingRecord> records;
    std::vector<char> names;
    // Holds at most 512 bytes of one line. The overlong-line test relies on this with a 2001-byte
    // name.
    std::vector<char> line;
};

// Splits text into consecutive chunks of `piece` bytes, the last one possibly shorter: 20 bytes
// with piece 7 are fed as 7, 7 and 6. Finish runs once, after the last chunk.
void FeedInPieces(MappingTable& table, const std::string& text, size_t piece) {
    for (size_t at = 0; at < text.size(); at += piece)
        table.Feed(text.data() + at, std::min(piece, text.size() - at));
    table.Finish();
}

// Reads arrive in pieces that cut lines anywhere; the last line may lack its newline.
class MappingTablePieces : public ::testing::TestWithParam<size_t> {};

// Runs once per piece size. Whatever the cut points, all mappings must come out with the same
// fields and classes, and nothing may be reported as truncated.
TEST_P(MappingTablePieces, ParsesEveryMappingAndClassifiesIt) {
    Storage storage;
    MappingTable table = storage.Table();
    FeedInPieces(table, kSmaps, GetParam());

    // ASSERT rather than EXPECT, because the loop below indexes kExpected by the table's count.
    ASSERT_EQ(table.Count(), std::size(kExpected));
    EXPECT_FALSE(table.Truncated());
    for (size_t i = 0; i < table.Count(); ++i) {
        SCOPED_TRACE(i);
        const MappingRecord& m = table.At(i);
        EXPECT_EQ(m.start, kExpected[i].start);
        EXPECT_EQ(m.end, kExpected[i].end);
        EXPECT_EQ(m.fileOffset, kExpected[i].fileOffset);
        EXPECT_EQ(table.NameOf(m), kExpected[i].name);
        EXPECT_EQ(ClassifyMapping(m), kExpected[i].content);
    }
    // Row 0 is "r-xp": the mask keeps only the three permission bits, which must read as readable
    // and executable, not writable.
    EXPECT_EQ(table.At(0).flags & (kMappingReadable | kMappingWritable | kMappingExecutable),
              kMappingReadable | kMappingExecutable);
    // Row 5 is /dev/shm/frames with "rw-s": the trailing 's' must set the shared flag.
    EXPECT_NE(table.At(5).flags & kMappingShared, 0u);
}

// Piece sizes: 1 byte, 7 bytes (which cut lines at uneven places), 64 bytes, and sizeof kSmaps.
// That last size counts the terminating NUL, so it is one more than the string's length and the
// whole text goes in a single Feed.
INSTANTIATE_TEST_SUITE_P(Pieces, MappingTablePieces, ::testing::Values(1, 7, 64, sizeof kSmaps));

// Two record slots and 20 name bytes. "/usr/bin/program" takes 16 bytes and [heap] stores no name,
// so both fit. The third mapping has no slot, which must set Truncated and leave the count at 2.
TEST(MappingTableTest, KeepsWhatFitsWhenStorageRunsOut) {
    // Two records, and room for the first file name only.
    Storage storage(2, 20);
    MappingTable table = storage.Table();
    // The appended line makes the text longer than sizeof kSmaps, so it arrives in a second Feed
    // call after the table is already full.
    FeedInPieces(table,
                 std::string(kSmaps) +
                     "7f2000000000-7f2000001000 r--p 00000000 fe:00 5   /usr/lib/b.so\n",
                 sizeof kSmaps);
    EXPECT_TRUE(table.Truncated());
    ASSERT_EQ(table.Count(), 2u);
    EXPECT_EQ(table.NameOf(table.At(0)), "/usr/bin/program");
    EXPECT_EQ(table.At(1).start, 0x55d0c9000000u);
}

// 10 name bytes cannot hold "/usr/lib/long-name.so" (21 bytes). The record is still stored with
// nameLength 0 and classifies as Everything.
TEST(MappingTableTest, DropsTheNameButKeepsTheMappingWhenNamesAreFull) {
    Storage storage(8, 10);
    MappingTable table = storage.Table();
    FeedInPieces(table, "1000-2000 r--p 00000000 fe:00 5   /usr/lib/long-name.so\n", 64);
    ASSERT_EQ(table.Count(), 1u);
    EXPECT_EQ(table.At(0).nameLength, 0u);
    EXPECT_EQ(ClassifyMapping(table.At(0)), DumpContent::Everything);
}

// Each bad line fails a different part of an address line. There is no end address, then no
// permissions, then permissions that are too short, then a non-hex start, then a 17-digit start
// that overflows 64 bits. A VmFlags line comes before any stored mapping, and an empty line
// follows. The input is fed 5 bytes at a time.
TEST(MappingTableTest, IgnoresLinesThatAreNotMappings) {
    Storage storage;
    MappingTable table = storage.Table();
    FeedInPieces(table,
                 "garbage\n"
                 "7f00-\n"
                 "7f00-8000\n"
                 "7f00-8000 rw\n"
                 "zz00-8000 rw-p 00000000 00:00 0\n"
                 "11111111111111111-2 rw-p 00000000 00:00 0\n"
                 "VmFlags: dd\n" // belongs to no stored mapping
                 "\n"
                 "1000-2000 rw-p 00000000 00:00 0\n",
                 5);
    // Only the last, well-formed line becomes a record. Its class stays Everything, so the earlier
    // "dd" did not attach to it.
    ASSERT_EQ(table.Count(), 1u);
    EXPECT_EQ(table.At(0).start, 0x1000u);
    EXPECT_EQ(ClassifyMapping(table.At(0)), DumpContent::Everything);
}

// A 2001-byte name cannot fit the 512-byte line buffer. The record must keep a shortened name, and
// the parser must find the start of the next line, fed 100 bytes at a time, and read it.
TEST(MappingTableTest, CutsAnOverlongLineAndStillReadsTheNextOne) {
    Storage storage;
    MappingTable table = storage.Table();
    const std::string longName = "/" + std::string(2000, 'n');
    FeedInPieces(table,
                 "1000-2000 r--p 00000000 fe:00 5   " + longName +
                     "\n3000-4000 rw-p 00000000 00:00 0\n",
                 100);
    ASSERT_EQ(table.Count(), 2u);
    EXPECT_LT(table.At(0).nameLength, longName.size());
    EXPECT_EQ(table.At(1).start, 0x3000u);
}

} // namespace
} // namespace velanti::app::crash
