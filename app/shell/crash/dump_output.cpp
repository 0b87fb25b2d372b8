/*
 * Writes the dump file through caller-supplied buffers. Put appends into buffer_, and Flush writes
 * it at position_ - buffered_, so headers land where Position() said. CopyMemory flushes first,
 * then reads memory in copySize_ chunks and writes only runs of non-zero pages at explicit
 * offsets. The first failing system call sets failed_, which makes every later write a no-op and
 * makes Finish return false.
 */
#include "dump_output.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/uio.h>
#include <unistd.h>

namespace velanti::app::crash {
namespace {

// Compares eight bytes at a time through memcpy, which needs no alignment, then checks the tail
// byte by byte; an empty range counts as zero.
bool IsZero(const uint8_t* data, size_t length) {
    uint64_t word = 0;
    size_t i = 0;
    for (; i + sizeof word <= length; i += sizeof word) {
        std::memcpy(&word, data + i, sizeof word);
        if (word != 0)
            return false;
    }
    for (; i < length; ++i) {
        if (data[i] != 0)
            return false;
    }
    return true;
}

} // namespace

// copySize_ is rounded down to whole pages: 10000 with 4096-byte pages becomes 8192, so every full
// chunk handed to WriteNonZeroPages is whole pages.
DumpOutput::DumpOutput(int fd, uint8_t* buffer, size_t bufferSize, uint8_t* copyBuffer,
                       size_t copySize, size_t pageSize)
    : fd_(fd), buffer_(buffer), bufferSize_(bufferSize), copyBuffer_(copyBuffer),
      copySize_(copySize / pageSize * pageSize), pageSize_(pageSize) {}

void DumpOutput::Put(const void* data, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (length > 0 && !failed_) {
        if (buffered_ == bufferSize_)
            Flush();
        const size_t part = std::min(length, bufferSize_ - buffered_);
        std::memcpy(buffer_ + buffered_, bytes, part);
        buffered_ += part;
        position_ += part;
        bytes += part;
        length -= part;
    }
}

void DumpOutput::PutZeros(size_t length) {
    static constexpr uint8_t kZeros[64] = {};
    while (length > 0) {
        const size_t part = std::min(length, sizeof kZeros);
        Put(kZeros, part);
        length -= part;
    }
}

void DumpOutput::Flush() {
    // position_ already counts the buffered bytes, so they belong at position_ - buffered_;
    // buffered_ is cleared even if the write failed.
    if (buffered_ > 0)
        WriteAt(position_ - buffered_, buffer_, buffered_);
    buffered_ = 0;
}

void DumpOutput::WriteAt(uint64_t offset, const uint8_t* data, size_t length) {
    if (failed_ || length == 0)
        return;
    if (lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
        failed_ = true;
        return;
    }
    while (length > 0) {
        const ssize_t n = write(fd_, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            failed_ = true;
            return;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
}

void DumpOutput::WriteNonZeroPages(const uint8_t* data, size_t length, uint64_t offset) {
    size_t at = 0;
    while (at < length && !failed_) {
        // The last page may be partial. Consecutive non-zero pages go out in one WriteAt, and zero
        // pages are skipped as holes: pages data, zero, data give two writes.
        const size_t page = std::min(pageSize_, length - at);
        if (IsZero(data + at, page)) {
            at += page;
            continue;
        }
        size_t runEnd = at + page;
        while (runEnd < length) {
            const size_t next = std::min(pageSize_, length - runEnd);
            if (IsZero(data + runEnd, next))
                break;
            runEnd += next;
        }
        WriteAt(offset + at, data + at, runEnd - at);
        at = runEnd;
    }
}

size_t DumpOutput::CopyThroughBuffer(uint64_t address, size_t length, uint64_t fileOffset) {
    iovec local{copyBuffer_, length};
    iovec remote{reinterpret_cast<void*>(address), length};
    // Reading through the kernel turns an unreadable page into a short count or EFAULT instead of
    // a signal.
    const ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    if (n < 0) {
        // These errors mean the call is unavailable or refused, so directWrites_ switches this and
        // every later copy to write().
        if (errno == ENOSYS || errno == EPERM || errno == ESRCH) {
            directWrites_ = true;
            return CopyDirectly(address, length, fileOffset);
        }
        return 0; // EFAULT: the first page is unreadable
    }
    WriteNonZeroPages(copyBuffer_, static_cast<size_t>(n), fileOffset);
    return static_cast<size_t>(n);
}

// write() copies from user memory inside the kernel: an unreadable page ends the write early
// (or fails it with EFAULT) rather than raising a signal.
size_t DumpOutput::CopyDirectly(uint64_t address, size_t length, uint64_t fileOffset) {
    if (lseek(fd_, static_cast<off_t>(fileOffset), SEEK_SET) < 0) {
        failed_ = true;
        return length;
    }
    size_t done = 0;
    while (done < length) {
        const ssize_t n = write(fd_, reinterpret_cast<const void*>(address + done), length - done);
        if (n < 0 && errno == EINTR)
            continue;
        // Returns the bytes written so far, which CopyMemory treats as ending at an unreadable
        // page.
        if (n < 0 && errno == EFAULT)
            return done;
        if (n <= 0) {
            failed_ = true;
            return length;
        }
        done += static_cast<size_t>(n);
    }
    return done;
}

void DumpOutput::CopyMemory(uint64_t address, uint64_t length, uint64_t fileOffset) {
    Flush();
    uint64_t done = 0;
    while (done < length && !failed_) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(copySize_, length - done));
        const size_t got = directWrites_
                               ? CopyDirectly(address + done, want, fileOffset + done)
                               : CopyThroughBuffer(address + done, want, fileOffset + done);
        done += got;
        if (got < want) {
            // Leave the unreadable page as a hole and go on after it.
            const uint64_t faultPage = (address + done) / pageSize_ * pageSize_;
            done = std::min(length, faultPage + pageSize_ - address);
        }
    }
}

bool DumpOutput::Finish(uint64_t size) {
    Flush();
    // ftruncate also extends the file past trailing holes, so its length matches what the program
    // headers describe.
    if (!failed_ && ftruncate(fd_, static_cast<off_t>(size)) != 0)
        failed_ = true;
    return !failed_;
}

} // namespace velanti::app::crash
