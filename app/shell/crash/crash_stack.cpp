#include "crash_dump_writer.h"

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <sys/mman.h>
#include <unistd.h>

namespace velanti::app {
namespace {

// The handler's own frames stay under a few kilobytes (its large buffers are pre-allocated);
// the rest is room for the kernel's signal frame, which grows with the CPU's vector registers.
constexpr size_t kMinimumStackBytes = 64 * 1024;

size_t PageSize() {
    const long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<size_t>(page) : 4096;
}

// One per thread; its destructor runs when the thread ends.
class ThreadSignalStack {
public:
    ~ThreadSignalStack() { Release(); }

    bool Enable() {
        stack_t current{};
        if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0 &&
            current.ss_size >= Wanted())
            return true; // this one, or another of sufficient size
        const size_t page = PageSize();
        const size_t size = (Wanted() + page - 1) / page * page;
        // One inaccessible page below the stack turns an overrun of the handler into a fault
        // instead of silent damage to whatever lies below.
        void* block = mmap(nullptr, size + page, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (block == MAP_FAILED)
            return false;
        if (mprotect(block, page, PROT_NONE) != 0) {
            munmap(block, size + page);
            return false;
        }
        stack_t stack{};
        stack.ss_sp = static_cast<char*>(block) + page;
        stack.ss_size = size;
        if (sigaltstack(&stack, nullptr) != 0) {
            munmap(block, size + page);
            return false;
        }
        Release();
        block_ = block;
        blockSize_ = size + page;
        stack_ = stack.ss_sp;
        return true;
    }

private:
    static size_t Wanted() {
        const long minimum = sysconf(_SC_MINSIGSTKSZ);
        return std::max(kMinimumStackBytes, minimum > 0 ? 4 * static_cast<size_t>(minimum) : 0);
    }

    void Release() {
        if (block_ == nullptr)
            return;
        stack_t current{};
        const bool known = sigaltstack(nullptr, &current) == 0;
        const bool ours = known && current.ss_sp == stack_ && (current.ss_flags & SS_DISABLE) == 0;
        if (ours && (current.ss_flags & SS_ONSTACK) != 0)
            return; // still in use: keep it
        if (ours) {
            stack_t off{};
            off.ss_flags = SS_DISABLE;
            sigaltstack(&off, nullptr);
        }
        if (known)
            munmap(block_, blockSize_);
        block_ = nullptr;
    }

    void* block_ = nullptr;
    size_t blockSize_ = 0;
    void* stack_ = nullptr;
};

thread_local ThreadSignalStack tSignalStack;

} // namespace

bool EnableCrashStackForThisThread() {
    return tSignalStack.Enable();
}

} // namespace velanti::app
