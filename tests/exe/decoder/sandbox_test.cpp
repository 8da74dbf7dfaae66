// The decoder process's filter, entered by a child of the test: no other
// path, no socket, no new process; its one path (by address), its memory and
// its pipe still work.
#include "exe/decoder/sandbox.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <csignal>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

char AllowedPath[] = "/proc/self/status";

TEST(DecoderSandbox, LeavesThePipesTheMemoryAndOnePath)
{
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(pipeFds[0]);
        uint32_t bits = 0;
        if (EnterSandbox(AllowedPath)) {
            auto denied = [](int rc) { return rc < 0 && errno == EPERM; };
            if (denied(::open("/etc/hostname", O_RDONLY))) bits |= 1;
            char samePathElsewhere[] = "/proc/self/status";
            if (denied(::open(samePathElsewhere, O_RDONLY))) bits |= 2;
            if (::open(AllowedPath, O_RDONLY) >= 0) bits |= 4;
            if (denied(::open(AllowedPath, O_RDWR))) bits |= 8;
            if (denied(::socket(AF_INET, SOCK_STREAM, 0))) bits |= 16;
            // The raw call: the sanitizers' own fork would do more than ask for a process.
            if (denied(int(::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0)))) bits |= 32;
            void* memory = std::malloc(8 << 20);
            if (memory) bits |= 64;
            std::free(memory);
            if (denied(::open("/tmp/tarnwick-sandbox-test", O_WRONLY | O_CREAT, 0600))) bits |= 128;
        }
        const ssize_t written = ::write(pipeFds[1], &bits, sizeof bits);
        ::_exit(written == sizeof bits ? 0 : 1);
    }
    ::close(pipeFds[1]);
    uint32_t bits = 0;
    EXPECT_EQ(::read(pipeFds[0], &bits, sizeof bits), ssize_t(sizeof bits));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(bits, 255u) << std::hex << bits;
}

// The filter the 7-Zip program runs under: files opened for reading only,
// no socket, no process, no signal to another, and execve of its one program
// (by the address of the path) only.
TEST(DecoderSandbox, TheListerReadsFilesButWritesNoneAndRunsOnlyItsProgram)
{
    static char Program[] = "/bin/true";
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(pipeFds[0]);
        uint32_t bits = 0;
        if (EnterListerSandbox(Program)) {
            auto denied = [](long rc) { return rc < 0 && errno == EPERM; };
            if (::open("/etc/hostname", O_RDONLY) >= 0) bits |= 1;
            if (denied(::open("/tmp/tarnwick-lister-test", O_WRONLY | O_CREAT, 0600))) bits |= 2;
            if (denied(::open("/etc/hostname", O_RDWR))) bits |= 4;
            if (denied(::socket(AF_UNIX, SOCK_STREAM, 0))) bits |= 8;
            if (denied(::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0))) bits |= 16;
            if (denied(::kill(::getppid(), 0))) bits |= 32;
            char other[] = "/bin/true";
            char* const argv[] = {other, nullptr};
            if (denied(::execve(other, argv, nullptr))) bits |= 64;
            const rlimit more{RLIM_INFINITY, RLIM_INFINITY};
            if (denied(::syscall(SYS_prlimit64, 0, RLIMIT_CPU, &more, nullptr))) bits |= 128;
        }
        const ssize_t written = ::write(pipeFds[1], &bits, sizeof bits);
        if (written == sizeof bits) {
            // Its own program runs, in its place, under the same filter.
            char* const argv[] = {Program, nullptr};
            ::execve(Program, argv, nullptr);
        }
        ::_exit(1);
    }
    ::close(pipeFds[1]);
    uint32_t bits = 0;
    EXPECT_EQ(::read(pipeFds[0], &bits, sizeof bits), ssize_t(sizeof bits));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the program itself did not run: " << status;
    EXPECT_EQ(bits, 255u) << std::hex << bits;
}

}  // namespace
