// The single-instance channel: a Unix-domain stream socket that a second
// start of the program writes its command to, and that the first instance
// listens on.
//
// The first instance is the one that holds an exclusive lock (flock) on a
// lock file beside the socket; the kernel drops the lock when a process dies,
// so a socket left by a crashed instance is found stale and replaced. Each
// message is a 4-byte little-endian length followed by that many bytes, at
// most MaxChannelMessage; longer or truncated messages are dropped whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <vector>

constexpr size_t MaxChannelMessage = 64 * 1024;

// Folder of the socket: $XDG_RUNTIME_DIR, else a per-user folder under /tmp.
std::string ChannelFolder();

std::vector<uint8_t> FrameChannelMessage(std::span<const uint8_t> body);

class TCommandChannel {
public:
    enum TRole { crFailed, crFirst, crSecond };

    TCommandChannel() = default;
    ~TCommandChannel();
    TCommandChannel(const TCommandChannel&) = delete;
    TCommandChannel& operator=(const TCommandChannel&) = delete;

    // Decides the role: takes the lock and listens (first instance), or finds
    // the lock held (second instance). name is the socket's file name.
    TRole Open(const std::string& folder, const std::string& name);
    // Second instance: sends one message; false when the first could not be
    // reached within timeoutMs or the body is over the limit.
    bool Send(std::span<const uint8_t> body, int timeoutMs = 3000);
    // First instance: a thread accepts connections and hands every complete
    // message to onMessage (on the listener thread).
    bool StartListener(std::function<void(std::vector<uint8_t>)> onMessage);
    // Stops and joins the listener, then closes and removes the socket.
    void Close();

    const std::string& SocketPath() const { return socketPath_; }
    TRole Role() const { return role_; }

private:
    void Listen();
    bool ReadMessage(int fd, std::vector<uint8_t>& body);

    TRole role_ = crFailed;
    std::string socketPath_;
    int lockFd_ = -1;
    int listenFd_ = -1;
    int stopFd_ = -1;  // eventfd that wakes the listener to end
    std::thread listener_;
    std::function<void(std::vector<uint8_t>)> onMessage_;
};
