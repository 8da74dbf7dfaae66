/*
 * Lets one running instance receive commands from later starts over a Unix-domain socket. Open
 * takes the file lock first and creates the socket only when it wins, so the lock alone settles
 * the role. The winner calls StartListener, whose thread accepts one client at a time, reads a
 * framed message and passes it to the callback; the loser calls Send, which uses the path that
 * Open stored. Close takes things down in a fixed order: thread, socket, lock.
 */
#include "platform/CommandChannel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {

// Per-read time limit, so that a client that stops half-way cannot stall the listener.
constexpr int ReadTimeoutMs = 2000;

bool FillAddress(const std::string& path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    // The terminating zero must fit as well, so the longest path is one byte shorter than
    // sun_path.
    if (path.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool WaitFor(int fd, short events, int timeoutMs)
{
    pollfd p{fd, events, 0};
    for (;;) {
        const int r = ::poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR) continue;
        return r > 0 && (p.revents & events);
    }
}

bool ReadExact(int fd, uint8_t* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        if (!WaitFor(fd, POLLIN, ReadTimeoutMs)) return false;
        const ssize_t n = ::read(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        // End of stream before size bytes counts as failure, which is how a truncated message is
        // noticed.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const uint8_t* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        // MSG_NOSIGNAL turns a closed peer into an error return; a plain write would raise
        // SIGPIPE, which ends the process by default.
        const ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string ChannelFolder()
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) return runtime;
    const std::string folder = "/tmp/tarnwick-" + std::to_string(::getuid());
    ::mkdir(folder.c_str(), 0700);
    return folder;
}

std::vector<uint8_t> FrameChannelMessage(std::span<const uint8_t> body)
{
    std::vector<uint8_t> frame(4 + body.size());
    const uint32_t size = static_cast<uint32_t>(body.size());
    // Lowest byte first: a body of 300 bytes (0x012C) gets the header 2C 01 00 00.
    for (int k = 0; k < 4; ++k) frame[k] = static_cast<uint8_t>(size >> (8 * k));
    if (!body.empty()) std::memcpy(frame.data() + 4, body.data(), body.size());
    return frame;
}

TCommandChannel::~TCommandChannel() { Close(); }

TCommandChannel::TRole TCommandChannel::Open(const std::string& folder, const std::string& name)
{
    Close();
    socketPath_ = folder + "/" + name;
    sockaddr_un address;
    if (!FillAddress(socketPath_, address)) return role_ = crFailed;
    const std::string lockPath = socketPath_ + ".lock";
    lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd_ < 0) return role_ = crFailed;
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        ::close(lockFd_);
        lockFd_ = -1;
        return role_ = errno == EWOULDBLOCK ? crSecond : crFailed;
    }
    // We hold the lock: whatever socket file is there was left by a dead instance.
    ::unlink(socketPath_.c_str());
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listenFd_, 16) != 0) {
        Close();
        return role_ = crFailed;
    }
    ::chmod(socketPath_.c_str(), 0600);
    return role_ = crFirst;
}

bool TCommandChannel::Send(std::span<const uint8_t> body, int timeoutMs)
{
    if (body.size() > MaxChannelMessage) return false;
    sockaddr_un address;
    if (!FillAddress(socketPath_, address)) return false;
    const std::vector<uint8_t> frame = FrameChannelMessage(body);
    // The first instance may hold the lock a moment before it listens.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Connects at least once, even with a zero timeout, then retries every 50 ms until the
    // deadline.
    for (;;) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
            const bool ok = WriteAll(fd, frame.data(), frame.size());
            ::shutdown(fd, SHUT_WR);
            // Wait until the listener has taken the message (it closes its end).
            uint8_t byte;
            if (ok && WaitFor(fd, POLLIN | POLLHUP, timeoutMs)) (void)::read(fd, &byte, 1);
            ::close(fd);
            // True means the whole frame was written. The wait above does not change the result,
            // and a message the listener drops is not reported.
            return ok;
        }
        ::close(fd);
        if (std::chrono::steady_clock::now() >= until) return false;
        ::usleep(50 * 1000);
    }
}

bool TCommandChannel::StartListener(std::function<void(std::vector<uint8_t>)> onMessage)
{
    if (role_ != crFirst || listenFd_ < 0 || listener_.joinable()) return false;
    stopFd_ = ::eventfd(0, EFD_CLOEXEC);
    if (stopFd_ < 0) return false;
    // Set before the thread starts, because Listen reads it without a lock.
    onMessage_ = std::move(onMessage);
    listener_ = std::thread([this] { Listen(); });
    return true;
}

bool TCommandChannel::ReadMessage(int fd, std::vector<uint8_t>& body)
{
    uint8_t header[4];
    if (!ReadExact(fd, header, 4)) return false;
    // The top byte is widened to unsigned first, since shifting an int by 24 could reach its sign
    // bit.
    const uint32_t size = header[0] | (header[1] << 8) | (header[2] << 16) | (uint32_t(header[3]) << 24);
    // Checked before the buffer is sized, so a wrong header cannot ask for up to 4 GiB.
    if (size > MaxChannelMessage) return false;
    body.assign(size, 0);
    return size == 0 || ReadExact(fd, body.data(), size);
}

void TCommandChannel::Listen()
{
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        const int r = ::poll(fds, 2, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || (fds[1].revents & POLLIN)) return;
        if (!(fds[0].revents & POLLIN)) continue;
        const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        std::vector<uint8_t> body;
        const bool ok = ReadMessage(client, body);
        ::close(client);
        // Runs on this thread with the client already closed: a slow handler delays later messages
        // but not this sender. It must not call Close, which would join its own thread.
        if (ok && onMessage_) onMessage_(std::move(body));
    }
}

void TCommandChannel::Close()
{
    // The thread polls stopFd_ and listenFd_, so it must have ended before either is closed.
    if (listener_.joinable()) {
        const uint64_t one = 1;
        (void)!::write(stopFd_, &one, sizeof(one));
        listener_.join();
    }
    if (stopFd_ >= 0) ::close(stopFd_);
    stopFd_ = -1;
    // The socket file goes while the lock is still held; after the unlock, the same path could
    // belong to a new first instance.
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        ::unlink(socketPath_.c_str());
    }
    listenFd_ = -1;
    if (lockFd_ >= 0) ::close(lockFd_);
    lockFd_ = -1;
    role_ = crFailed;
}
