// Copying memory into the dump file: pages come out byte for byte, zero pages and pages that
// cannot be read come out as zeros, and a failed write is reported.
#include "dump_output.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace velanti::app::crash {
namespace {

// Read at run time, so the region's layout and every file offset below scale with the machine's
// page size.
const size_t kPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));

class TempFile {
public:
    TempFile() {
        std::string pattern = ::testing::TempDir() + "dump-output-XXXXXX";
        // mkstemp replaces the X's in pattern with the name it created, so path_ is copied
        // afterwards for unlink in the destructor.
        fd_ = mkstemp(pattern.data());
        path_ = pattern;
    }
    ~TempFile() {
        close(fd_);
        unlink(path_.c_str());
    }
    int Fd() const { return fd_; }
    // pread at offset 0 reads the whole file regardless of where the writes left the descriptor's
    // position; the size comes from fstat.
    std::vector<uint8_t> Contents() const {
        struct stat info {};
        fstat(fd_, &info);
        std::vector<uint8_t> bytes(static_cast<size_t>(info.st_size));
        EXPECT_EQ(pread(fd_, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
        return bytes;
    }

private:
    int fd_ = -1;
    std::string path_;
};

// Eight pages: 0 'A', 1 zeros, 2 unreadable, 3 'B', 4 zeros but its last byte, 5..7 zeros.
class Region {
public:
    Region() {
        base_ = static_cast<uint8_t*>(
            mmap(nullptr, 8 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        std::memset(base_, 'A', kPage);
        std::memset(base_ + 3 * kPage, 'B', kPage);
        // Page 4 is all zeros but its last byte, so a page counts as zero only if every byte is
        // checked.
        base_[5 * kPage - 1] = 'C';
        // Reading page 2 would fault; the test expects zeros in its place in the file.
        mprotect(base_ + 2 * kPage, kPage, PROT_NONE);
    }
    ~Region() { munmap(base_, 8 * kPage); }
    uint64_t Address() const { return reinterpret_cast<uint64_t>(base_); }
    uint8_t Expected(size_t offset) const {
        if (offset < kPage)
            return 'A';
        if (offset >= 3 * kPage && offset < 4 * kPage)
            return 'B';
        return offset == 5 * kPage - 1 ? 'C' : 0;
    }

private:
    uint8_t* base_ = nullptr;
};

enum class Path { ThroughBuffer, DirectWrites };

struct CopyCase {
    Path path;
    // 3 pages is less than the 8-page region, so a chunk ends partway through it; 16 pages holds
    // the whole region at once.
    size_t copyPages; // the copy buffer: smaller than the region, so chunks end inside it
};

class DumpOutputCopy : public ::testing::TestWithParam<CopyCase> {};

TEST_P(DumpOutputCopy, WritesPagesAndLeavesZerosForTheRest) {
    const Region region;
    const TempFile file;
    std::vector<uint8_t> buffer(64);
    std::vector<uint8_t> copy(GetParam().copyPages * kPage);
    // The 64-byte buffer is for Put; copy is the separate buffer for memory chunks.
    DumpOutput out(file.Fd(), buffer.data(), buffer.size(), copy.data(), copy.size(), kPage);
    if (GetParam().path == Path::DirectWrites)
        out.UseDirectWrites();

    const std::string header(100, 'h'); // longer than the buffer: flushed in parts
    out.Put(header.data(), header.size());
    // The region is expected at file offset kPage; bytes 100 to kPage - 1 are never written and
    // must read as zero.
    out.CopyMemory(region.Address(), 8 * kPage, kPage);
    // Finish sets the file's length to ten pages, so the last page, never written, must still
    // exist and read as zeros.
    ASSERT_TRUE(out.Finish(10 * kPage));

    const std::vector<uint8_t> bytes = file.Contents();
    ASSERT_EQ(bytes.size(), 10 * kPage);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 100), header);
    for (size_t i = 100; i < kPage; ++i)
        ASSERT_EQ(bytes[i], 0) << i;
    for (size_t i = 0; i < 8 * kPage; ++i)
        ASSERT_EQ(bytes[kPage + i], region.Expected(i)) << "region byte " << i;
    for (size_t i = 9 * kPage; i < 10 * kPage; ++i)
        ASSERT_EQ(bytes[i], 0) << i;
}

INSTANTIATE_TEST_SUITE_P(Paths, DumpOutputCopy,
                         ::testing::Values(CopyCase{Path::ThroughBuffer, 3},
                                           CopyCase{Path::ThroughBuffer, 16},
                                           CopyCase{Path::DirectWrites, 3},
                                           CopyCase{Path::DirectWrites, 16}));

TEST(DumpOutputTest, ReportsAFileThatCannotBeWritten) {
    const TempFile file;
    // Opening the same file again through /proc/self/fd with O_RDONLY gives a descriptor on which
    // every write fails.
    const std::string path = "/proc/self/fd/" + std::to_string(file.Fd());
    const int readOnly = open(path.c_str(), O_RDONLY);
    ASSERT_GE(readOnly, 0);
    std::vector<uint8_t> buffer(64);
    std::vector<uint8_t> copy(kPage);
    DumpOutput out(readOnly, buffer.data(), buffer.size(), copy.data(), copy.size(), kPage);
    // 200 bytes overflow the 64-byte buffer, so Put has to write, and the failure is recorded at
    // once, before Finish.
    const std::string header(200, 'h');
    out.Put(header.data(), header.size());
    EXPECT_TRUE(out.Failed());
    EXPECT_FALSE(out.Finish(kPage));
    close(readOnly);
}

} // namespace
} // namespace velanti::app::crash
