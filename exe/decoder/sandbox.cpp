#include "exe/decoder/sandbox.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <span>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

bool SetLimit(int resource, rlim_t value)
{
    const rlimit limit{value, value};
    return ::setrlimit(resource, &limit) == 0;
}

using TProgram = std::vector<sock_filter>;

void Statement(TProgram& p, uint16_t code, uint32_t k) { p.push_back(BPF_STMT(code, k)); }
void Jump(TProgram& p, uint16_t code, uint32_t k, uint8_t jt, uint8_t jf) { p.push_back(BPF_JUMP(code, k, jt, jf)); }

constexpr uint32_t Deny = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);

// Calls a decoder needs once its libraries are loaded: the pipes, memory, clocks, leaving.
constexpr int Allowed[] = {
    SYS_read,      SYS_write,          SYS_readv,        SYS_writev,          SYS_pread64,
    SYS_close,     SYS_fstat,          SYS_lseek,           SYS_mmap,
    SYS_munmap,    SYS_mremap,         SYS_brk,          SYS_madvise,         SYS_futex,
    SYS_exit,      SYS_exit_group,     SYS_rt_sigreturn, SYS_rt_sigprocmask,  SYS_rt_sigaction,
    SYS_getpid,    SYS_gettid,         SYS_clock_gettime, SYS_gettimeofday,   SYS_getrandom,
    SYS_sched_yield, SYS_getrusage,    SYS_fcntl,        SYS_sysinfo,         SYS_sched_getaffinity,
    SYS_times,     SYS_sigaltstack,
};

}  // namespace

bool LimitResources(size_t memoryBytes, unsigned cpuSeconds)
{
    bool ok = SetLimit(RLIMIT_AS, memoryBytes);
    ok = SetLimit(RLIMIT_CPU, cpuSeconds) && ok;
    ok = SetLimit(RLIMIT_FSIZE, 0) && ok;
    ok = SetLimit(RLIMIT_CORE, 0) && ok;
    ok = SetLimit(RLIMIT_NPROC, 0) && ok;
    return ok;
}

// Another architecture's or the x32 numbering kills the process; then the calls of list pass.
void Start(TProgram& p, std::span<const int> list)
{
    Statement(p, BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
    Jump(p, BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0);
    Statement(p, BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS);
    Statement(p, BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
    Jump(p, BPF_JMP | BPF_JGE | BPF_K, 0x40000000, 0, 1);
    Statement(p, BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS);
    for (int nr : list) {
        Jump(p, BPF_JMP | BPF_JEQ | BPF_K, uint32_t(nr), 0, 1);
        Statement(p, BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    }
}

// nr passes when its argument arg is address (both halves); other calls go on with the number loaded.
void AllowAddress(TProgram& p, int nr, int arg, const void* address)
{
    const uint64_t a = reinterpret_cast<uintptr_t>(address);
    Jump(p, BPF_JMP | BPF_JEQ | BPF_K, uint32_t(nr), 0, 5);
    Statement(p, BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args) + 8 * arg);
    Jump(p, BPF_JMP | BPF_JEQ | BPF_K, uint32_t(a), 0, 2);
    Statement(p, BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args) + 8 * arg + 4);
    Jump(p, BPF_JMP | BPF_JEQ | BPF_K, uint32_t(a >> 32), 2, 0);
    Statement(p, BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
    Jump(p, BPF_JMP | BPF_JA, 1, 0, 0);
    Statement(p, BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
}

// nr passes when its argument arg (low half) has none of the bits, else it is refused; other calls go on.
void AllowWithout(TProgram& p, int nr, int arg, uint32_t bits)
{
    Jump(p, BPF_JMP | BPF_JEQ | BPF_K, uint32_t(nr), 0, 4);
    Statement(p, BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args) + 8 * arg);
    Jump(p, BPF_JMP | BPF_JSET | BPF_K, bits, 0, 1);
    Statement(p, BPF_RET | BPF_K, Deny);
    Statement(p, BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
}

bool Install(TProgram& p)
{
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    const sock_fprog program{static_cast<unsigned short>(p.size()), p.data()};
    return ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

bool EnterSandbox(const char* allowedPath)
{
    TProgram p;
    Start(p, Allowed);
    // readlink answers "not a link" for every path: realpath() then keeps a path as it is.
    Jump(p, BPF_JMP | BPF_JEQ | BPF_K, SYS_readlink, 0, 1);
    Statement(p, BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EINVAL & SECCOMP_RET_DATA));
    Jump(p, BPF_JMP | BPF_JEQ | BPF_K, SYS_readlinkat, 0, 1);
    Statement(p, BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EINVAL & SECCOMP_RET_DATA));
    // fstat through fstatat: on an open descriptor only (an empty path), never a path's.
    Jump(p, BPF_JMP | BPF_JEQ | BPF_K, SYS_newfstatat, 0, 4);
    Statement(p, BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[3]));
    Jump(p, BPF_JMP | BPF_JSET | BPF_K, 0x1000, 0, 1);  // AT_EMPTY_PATH
    Statement(p, BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    Statement(p, BPF_RET | BPF_K, Deny);
    if (allowedPath) {
        // openat(any, allowedPath, O_RDONLY...): the path's address, both halves; flags without any write bit.
        const uint64_t address = reinterpret_cast<uintptr_t>(allowedPath);
        Jump(p, BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 8);
        Statement(p, BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1]));
        Jump(p, BPF_JMP | BPF_JEQ | BPF_K, uint32_t(address), 0, 6);
        Statement(p, BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1]) + 4);
        Jump(p, BPF_JMP | BPF_JEQ | BPF_K, uint32_t(address >> 32), 0, 4);
        Statement(p, BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2]));
        Jump(p, BPF_JMP | BPF_JSET | BPF_K, 03 | 0100 | 01000 | 02000, 2, 0);  // O_ACCMODE, O_CREAT, O_TRUNC, O_APPEND
        Statement(p, BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
        Statement(p, BPF_RET | BPF_K, Deny);
    }
    Statement(p, BPF_RET | BPF_K, Deny);
    return Install(p);
}

// What the dynamic loader and the 7-Zip program need to list an archive.
constexpr int ListerAllowed[] = {
    SYS_read,       SYS_write,          SYS_readv,          SYS_writev,       SYS_pread64,      SYS_close,
    SYS_fstat,      SYS_newfstatat,     SYS_statx,          SYS_lseek,        SYS_mmap,         SYS_mprotect,
    SYS_munmap,     SYS_mremap,         SYS_brk,            SYS_madvise,      SYS_futex,        SYS_exit,
    SYS_exit_group, SYS_rt_sigreturn,   SYS_rt_sigprocmask, SYS_rt_sigaction, SYS_getpid,       SYS_gettid,
    SYS_clock_gettime, SYS_gettimeofday, SYS_getrandom,     SYS_sched_yield,  SYS_getrusage,    SYS_fcntl,
    SYS_sysinfo,    SYS_sched_getaffinity, SYS_times,       SYS_sigaltstack,  SYS_arch_prctl,   SYS_set_tid_address,
    SYS_set_robust_list, SYS_rseq,      SYS_umask,          SYS_access,       SYS_faccessat,    SYS_faccessat2,
    SYS_readlink,   SYS_readlinkat,     SYS_getcwd,         SYS_uname,        SYS_getuid,       SYS_geteuid,
    SYS_getgid,     SYS_getegid,        SYS_getdents64,
};

bool EnterListerSandbox(const char* program)
{
    TProgram p;
    Start(p, ListerAllowed);
    // Limits are read, never set: a null new limit, both halves.
    Jump(p, BPF_JMP | BPF_JEQ | BPF_K, SYS_prlimit64, 0, 6);
    Statement(p, BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2]));
    Jump(p, BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 3);
    Statement(p, BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2]) + 4);
    Jump(p, BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 1);
    Statement(p, BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    Statement(p, BPF_RET | BPF_K, Deny);
    // The terminal questions only.
    Jump(p, BPF_JMP | BPF_JEQ | BPF_K, SYS_ioctl, 0, 5);
    Statement(p, BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1]));
    Jump(p, BPF_JMP | BPF_JEQ | BPF_K, TCGETS, 1, 0);
    Jump(p, BPF_JMP | BPF_JEQ | BPF_K, TIOCGWINSZ, 0, 1);
    Statement(p, BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    Statement(p, BPF_RET | BPF_K, Deny);
    Statement(p, BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
    // Files opened for reading only.
    AllowWithout(p, SYS_openat, 2, 03 | 0100 | 01000 | 02000);  // O_ACCMODE, O_CREAT, O_TRUNC, O_APPEND
    AllowWithout(p, SYS_open, 1, 03 | 0100 | 01000 | 02000);
    // The one program, by the address of its path.
    AllowAddress(p, SYS_execve, 0, program);
    Statement(p, BPF_RET | BPF_K, Deny);
    return Install(p);
}
