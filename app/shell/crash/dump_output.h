// The dump file being written: headers and notes go through a small buffer in order; memory is
// copied at explicit file offsets. Pages of zeros and pages that cannot be read become holes of
// the (sparse) file, which read back as zeros, so untouched stacks and heaps cost no disk space.
// Async-signal-safe: system calls only, storage provided by the caller.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velanti::app::crash {

class DumpOutput {
public:
    DumpOutput(int fd, uint8_t* buffer, size_t bufferSize, uint8_t* copyBuffer, size_t copySize,
               size_t pageSize);

    // Appends at Position().
    void Put(const void* data, size_t length);
    void PutZeros(size_t length);
    uint64_t Position() const { return position_; }

    // Copies this process's memory [address, address + length) to the file at `fileOffset`.
    // Reads go through process_vm_readv, which reports a page it cannot read instead of
    // faulting; where that call is not permitted, memory is handed to write() directly, which
    // reports such pages the same way.
    void CopyMemory(uint64_t address, uint64_t length, uint64_t fileOffset);

    // Writes what is buffered and gives the file its full length (trailing holes included).
    bool Finish(uint64_t size);
    bool Failed() const { return failed_; }

    // Makes CopyMemory use the write() path (for tests of both paths).
    void UseDirectWrites() { directWrites_ = true; }

private:
    void Flush();
    void WriteAt(uint64_t offset, const uint8_t* data, size_t length);
    void WriteNonZeroPages(const uint8_t* data, size_t length, uint64_t offset);
    // Returns the bytes copied before the first unreadable page.
    size_t CopyThroughBuffer(uint64_t address, size_t length, uint64_t fileOffset);
    size_t CopyDirectly(uint64_t address, size_t length, uint64_t fileOffset);

    int fd_;
    uint8_t* buffer_;
    size_t bufferSize_;
    size_t buffered_ = 0;
    uint8_t* copyBuffer_;
    size_t copySize_;
    size_t pageSize_;
    uint64_t position_ = 0;
    bool failed_ = false;
    bool directWrites_ = false;
};

} // namespace velanti::app::crash
