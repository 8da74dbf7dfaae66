/*
 * Runs the listening and the sending side of TCommandChannel in one process, over a socket file in
 * a scratch folder. The first object to open a name gets crFirst and starts a listener; one that
 * opens it meanwhile gets crSecond and sends. Bodies reach the fixture through a callback on the
 * listener thread, so they are kept under a mutex and the tests poll for them.
 */
#include "platform/CommandChannel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

class CommandChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test programs running at the same time apart. Tests within one
        // process reuse the path, which works because TearDown empties it.
        folder_ = std::filesystem::path(TARNWICK_TEST_TMP) / ("channel-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::vector<std::vector<uint8_t>> WaitFor(size_t count)
    {
        // Polls up to 200 times 10 ms, about two seconds. On timeout it returns what has arrived,
        // so callers must check the size themselves. The lock is released before each sleep, or
        // the collector could not add anything.
        for (int k = 0; k < 200; ++k) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (received_.size() >= count) return received_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }
    std::function<void(std::vector<uint8_t>)> Collector()
    {
        // The callback keeps a bare pointer to the fixture, so the listener must have stopped
        // before the fixture goes away.
        return [this](std::vector<uint8_t> body) {
            std::lock_guard<std::mutex> lock(mutex_);
            received_.push_back(std::move(body));
        };
    }
    static std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

    std::filesystem::path folder_;
    std::mutex mutex_;  // the test's own collector runs on the listener thread
    std::vector<std::vector<uint8_t>> received_;
};

}  // namespace

TEST_F(CommandChannelTest, FirstListensSecondSendsInOrder)
{
    TCommandChannel first;
    ASSERT_EQ(first.Open(folder_, "chan"), TCommandChannel::crFirst);
    ASSERT_TRUE(first.StartListener(Collector()));
    // The empty text must arrive as a message of its own: were it dropped, WaitFor(3) would time
    // out with two.
    for (const char* text : {"one", "", "three"}) {
        TCommandChannel second;
        ASSERT_EQ(second.Open(folder_, "chan"), TCommandChannel::crSecond);
        EXPECT_TRUE(second.Send(Bytes(text)));
    }
    const auto got = WaitFor(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], Bytes("one"));
    EXPECT_TRUE(got[1].empty());
    EXPECT_EQ(got[2], Bytes("three"));
    first.Close();
    EXPECT_FALSE(std::filesystem::exists(folder_ / "chan"));
}

TEST_F(CommandChannelTest, StaleSocketOfADeadInstanceIsReplaced)
{
    // A socket file with nobody holding the lock, as a crash leaves it.
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (folder_ / "chan").string();
    std::strcpy(address.sun_path, path.c_str());
    // Binding creates the file and closing the descriptor does not unlink it, so the path outlives
    // the socket.
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(stale);
    ASSERT_TRUE(std::filesystem::exists(path));

    TCommandChannel first;
    // The leftover file alone must not turn this opener into a second instance.
    ASSERT_EQ(first.Open(folder_, "chan"), TCommandChannel::crFirst);
    ASSERT_TRUE(first.StartListener(Collector()));
    TCommandChannel second;
    ASSERT_EQ(second.Open(folder_, "chan"), TCommandChannel::crSecond);
    EXPECT_TRUE(second.Send(Bytes("after crash")));
    ASSERT_EQ(WaitFor(1).size(), 1u);
}

TEST_F(CommandChannelTest, OversizedAndTruncatedFramesAreDroppedWhole)
{
    TCommandChannel first;
    ASSERT_EQ(first.Open(folder_, "chan"), TCommandChannel::crFirst);
    ASSERT_TRUE(first.StartListener(Collector()));
    TCommandChannel second;
    ASSERT_EQ(second.Open(folder_, "chan"), TCommandChannel::crSecond);
    EXPECT_FALSE(second.Send(std::vector<uint8_t>(MaxChannelMessage + 1, 'x')));
    EXPECT_TRUE(second.Send(std::vector<uint8_t>(MaxChannelMessage, 'y')));

    // Writes straight to the socket, past the size check in Send, so the listener's own handling
    // is tested. A failed ASSERT here leaves only the lambda, and the test body goes on.
    auto raw = [&](const std::vector<uint8_t>& bytes) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, first.SocketPath().c_str());
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    };
    // The length comes first, low byte first: these four bytes give 0x7FFFFFFF, with a single body
    // byte behind them.
    raw({0xFF, 0xFF, 0xFF, 0x7F, 'a'});  // claims 2 GiB
    // Announces 10 bytes, but only two follow before the socket closes.
    raw({10, 0, 0, 0, 'a', 'b'});        // ends early
    // Sent after the bad frames, so finding it right behind the full-size message shows that
    // neither left a partial body.
    EXPECT_TRUE(second.Send(Bytes("last")));
    const auto got = WaitFor(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].size(), MaxChannelMessage);
    EXPECT_EQ(got[1], Bytes("last"));
}

TEST_F(CommandChannelTest, CloseStopsTheListenerAndFreesTheName)
{
    {
        TCommandChannel first;
        ASSERT_EQ(first.Open(folder_, "chan"), TCommandChannel::crFirst);
        ASSERT_TRUE(first.StartListener(Collector()));
        first.Close();
        TCommandChannel late;
        // The first object still exists here, so it is Close and not the destructor that gives up
        // the name.
        ASSERT_EQ(late.Open(folder_, "chan"), TCommandChannel::crFirst);
    }
    TCommandChannel nobody;
    ASSERT_EQ(nobody.Open(folder_, "other"), TCommandChannel::crFirst);
    nobody.Close();
    TCommandChannel sender;
    ASSERT_EQ(sender.Open(folder_, "chan"), TCommandChannel::crFirst);  // nobody holds the lock any more
}
