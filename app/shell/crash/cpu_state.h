// One thread's registers at the moment a signal interrupted it, in the order a core file's
// NT_PRSTATUS and NT_PRFPREG notes carry them (the kernel's user_regs_struct and the FXSAVE area).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ucontext.h>

#if !defined(__x86_64__)
#error "the crash dump writer reads x86_64 registers from the signal context"
#endif

namespace velanti::app::crash {

inline constexpr size_t kGeneralRegisterCount = 27;
inline constexpr size_t kFpRegisterBytes = 512;

struct CpuState {
    uint64_t general[kGeneralRegisterCount] = {};
    uint8_t fp[kFpRegisterBytes] = {};
    bool fpValid = false;
};

// Fills `out` from the context a signal handler received. It must run on the interrupted thread
// itself: the fs and gs base registers (thread-local storage) are read from the calling thread.
// Async-signal-safe.
void CaptureCpuState(const ucontext_t& context, CpuState& out);

} // namespace velanti::app::crash
