/*
 * Runs one decoding job in a separate helper process and brings back its reply. RunSandbox starts
 * the program that SandboxProgram names, sends it the encoded request over a socket pair, gathers
 * the answer in the same loop until the process closes its end, then has Reap collect the process
 * before the reply is parsed. The program path and the time limit are plain globals without a
 * lock, so the setters must be called before the run they are meant for.
 */
#include "exe/preview/uSandboxDecode.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "foundation/uFunctions.h"

namespace {

std::string ProgramOverride;
int TimeoutMs = 20000;
// Upper bound on the bytes gathered from the process: four for each permitted pixel plus 4 KiB.
// One byte more ends the run as Failed, so a runaway process can't fill our memory.
constexpr size_t MaxReply = size_t(SANDBOX_MAX_PIXELS) * 4 + 4096;

// The process's end: killed at once when it still runs, given a moment after
// it closed its output. Answers whether it exited by itself with status 0.
bool Reap(pid_t pid, bool kill)
{
    int status = 0;
    // Polls 100 times, 10 ms apart, so a process gets about one second to exit; after that it is
    // killed and counts as not having exited well.
    if (!kill) {
        for (int i = 0; i < 100; ++i) {
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
            if (done < 0 && errno != EINTR) return false;
            ::usleep(10000);
        }
    }
    ::kill(pid, SIGKILL);
    // Even a killed process must be waited for, or it would stay behind as a zombie; a signal that
    // interrupts the wait just restarts it.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return false;
}

}  // namespace

std::string SandboxProgram()
{
    return ProgramOverride.empty() ? GetProgramFolder() + "tarnwick-decode" : ProgramOverride;
}

void SetSandboxProgram(const std::string& path) { ProgramOverride = path; }

void SetSandboxTimeout(int milliseconds) { TimeoutMs = milliseconds; }

TSandboxRun RunSandbox(TSandboxJob job, std::string_view format, uint32_t maxSide, std::span<const uint8_t> data,
                       const std::function<bool()>& canAbort, const std::function<void()>& idle)
{
    TSandboxRun run;
    const std::string program = SandboxProgram();
    if (::access(program.c_str(), X_OK) != 0) {
        run.Outcome = TSandboxOutcome::NoProgram;
        return run;
    }
    if (data.size() > SANDBOX_MAX_DATA) return run;
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) return run;
    // The process gets its end as input and output, and nothing else of ours.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made on 0 and 1 lose the close-on-exec flag, while both original descriptors keep
    // it and vanish at exec.
    posix_spawn_file_actions_adddup2(&actions, sockets[1], 0);
    posix_spawn_file_actions_adddup2(&actions, sockets[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
    char* const envp[] = {const_cast<char*>("OMP_NUM_THREADS=1"), const_cast<char*>("MAGICK_THREAD_LIMIT=1"),
                          const_cast<char*>("LC_ALL=C"), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    ::close(sockets[1]);
    const int fd = sockets[0];
    if (spawned != 0) {
        ::close(fd);
        return run;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

    const std::vector<uint8_t> request = EncodeSandboxRequest(job, format, maxSide, data);
    size_t sent = 0;
    std::vector<uint8_t> reply;
    bool ended = false, broken = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    run.Outcome = TSandboxOutcome::Failed;
    while (!ended && !broken) {
        if (canAbort && canAbort()) {
            run.Outcome = TSandboxOutcome::Aborted;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            run.Outcome = TSandboxOutcome::TimedOut;
            break;
        }
        // Sending and receiving share one loop because a large request and a large reply could
        // otherwise leave both sides blocked on full buffers. POLLOUT is dropped once all is sent,
        // since a writable socket would make every poll return at once.
        pollfd p{fd, short(POLLIN | (sent < request.size() ? POLLOUT : 0)), 0};
        // The 20 ms limit keeps canAbort, the deadline and idle served while the process is
        // silent.
        const int ready = ::poll(&p, 1, 20);
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0) {
            if ((p.revents & POLLOUT) && sent < request.size()) {
                const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
                if (n > 0) sent += size_t(n);
                else if (n < 0 && errno != EAGAIN && errno != EINTR) broken = true;
                // Closes only our sending direction: the process sees the end of its input, and
                // its reply can still arrive.
                if (sent == request.size()) ::shutdown(fd, SHUT_WR);
            }
            if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
                uint8_t buffer[65536];
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n > 0) {
                    if (reply.size() + size_t(n) > MaxReply) broken = true;
                    else reply.insert(reply.end(), buffer, buffer + n);
                } else if (n == 0) {
                    ended = true;
                } else if (errno != EAGAIN && errno != EINTR) {
                    broken = true;
                }
            }
        }
        if (idle) idle();
    }
    ::close(fd);
    const bool exited = Reap(pid, !ended);
    if (!ended) return run;
    run.Reply = ParseSandboxReply(reply, job);
    // A process that died (a signal, the filter, an error status) without a whole reply failed;
    // one that ended well with an unreadable one answered garbage.
    run.Outcome = run.Reply ? TSandboxOutcome::Replied : exited ? TSandboxOutcome::Garbage : TSandboxOutcome::Failed;
    return run;
}
