#include "cpu_state.h"

#include <asm/prctl.h>
#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

namespace velanti::app::crash {
namespace {

// Positions in user_regs_struct, the layout of a core file's general registers.
constexpr size_t kR15 = 0;
constexpr size_t kR14 = 1;
constexpr size_t kR13 = 2;
constexpr size_t kR12 = 3;
constexpr size_t kRbp = 4;
constexpr size_t kRbx = 5;
constexpr size_t kR11 = 6;
constexpr size_t kR10 = 7;
constexpr size_t kR9 = 8;
constexpr size_t kR8 = 9;
constexpr size_t kRax = 10;
constexpr size_t kRcx = 11;
constexpr size_t kRdx = 12;
constexpr size_t kRsi = 13;
constexpr size_t kRdi = 14;
constexpr size_t kOrigRax = 15;
constexpr size_t kRip = 16;
constexpr size_t kCs = 17;
constexpr size_t kEflags = 18;
constexpr size_t kRsp = 19;
constexpr size_t kSs = 20;
constexpr size_t kFsBase = 21;
constexpr size_t kGsBase = 22;
constexpr size_t kDs = 23;
constexpr size_t kEs = 24;
constexpr size_t kFs = 25;
constexpr size_t kGs = 26;
static_assert(kGs + 1 == kGeneralRegisterCount);

constexpr uint64_t kUserDataSelector = 0x2b; // __USER_DS, what ss holds in 64-bit user mode

uint64_t SegmentBase(int which) {
    unsigned long base = 0;
    if (syscall(SYS_arch_prctl, which, &base) != 0)
        return 0;
    return base;
}

} // namespace

void CaptureCpuState(const ucontext_t& context, CpuState& out) {
    const greg_t* g = context.uc_mcontext.gregs;
    uint64_t* r = out.general;
    r[kR15] = static_cast<uint64_t>(g[REG_R15]);
    r[kR14] = static_cast<uint64_t>(g[REG_R14]);
    r[kR13] = static_cast<uint64_t>(g[REG_R13]);
    r[kR12] = static_cast<uint64_t>(g[REG_R12]);
    r[kRbp] = static_cast<uint64_t>(g[REG_RBP]);
    r[kRbx] = static_cast<uint64_t>(g[REG_RBX]);
    r[kR11] = static_cast<uint64_t>(g[REG_R11]);
    r[kR10] = static_cast<uint64_t>(g[REG_R10]);
    r[kR9] = static_cast<uint64_t>(g[REG_R9]);
    r[kR8] = static_cast<uint64_t>(g[REG_R8]);
    r[kRax] = static_cast<uint64_t>(g[REG_RAX]);
    r[kRcx] = static_cast<uint64_t>(g[REG_RCX]);
    r[kRdx] = static_cast<uint64_t>(g[REG_RDX]);
    r[kRsi] = static_cast<uint64_t>(g[REG_RSI]);
    r[kRdi] = static_cast<uint64_t>(g[REG_RDI]);
    // Not in the signal context; -1 tells a debugger the thread was not inside a system call
    // that it would have to restart.
    r[kOrigRax] = ~uint64_t{0};
    r[kRip] = static_cast<uint64_t>(g[REG_RIP]);
    r[kEflags] = static_cast<uint64_t>(g[REG_EFL]);
    r[kRsp] = static_cast<uint64_t>(g[REG_RSP]);
    // REG_CSGSFS packs cs, gs, fs and (on current kernels) ss, 16 bits each.
    const auto selectors = static_cast<uint64_t>(g[REG_CSGSFS]);
    r[kCs] = selectors & 0xffff;
    r[kGs] = (selectors >> 16) & 0xffff;
    r[kFs] = (selectors >> 32) & 0xffff;
    r[kSs] = (selectors >> 48) & 0xffff;
    if (r[kSs] == 0)
        r[kSs] = kUserDataSelector;
    r[kDs] = 0;
    r[kEs] = 0;
    r[kFsBase] = SegmentBase(ARCH_GET_FS);
    r[kGsBase] = SegmentBase(ARCH_GET_GS);

    out.fpValid = context.uc_mcontext.fpregs != nullptr;
    if (out.fpValid)
        std::memcpy(out.fp, context.uc_mcontext.fpregs, kFpRegisterBytes);
}

} // namespace velanti::app::crash
