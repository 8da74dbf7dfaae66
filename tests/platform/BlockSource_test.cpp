/*
 * Exercises the opening and reading of block sources, the replaceable opener in front of them, and
 * the lookup of the mount that holds a path. Each test that needs files builds them in its own
 * temporary directory and compares what comes back with bytes or text it wrote itself. The opener
 * is state shared by the whole process, so the test that replaces it also puts the default back.
 * The last test reads through a real loop device and is skipped where none can be attached.
 */
#include "platform/BlockSource.h"
#include "platform/MountPoints.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <numeric>

#include "tests/support/Fixtures.h"

namespace {

TEST(FileBlockSource, ReadsFileAndStopsAtItsEnd)
{
    const std::string dir = MakeTempDir("blocksource");
    std::vector<uint8_t> data(3000);
    // The values wrap at 256, so byte i holds i % 256 and offset 2500 holds 196.
    std::iota(data.begin(), data.end(), uint8_t(0));
    ASSERT_TRUE(WriteWholeFile(dir + "/img", data));

    auto source = OpenFileBlockSource(dir + "/img");
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->Size(), 3000);
    EXPECT_EQ(source->LogicalSectorSize(), 512);

    std::vector<uint8_t> buf(1024, 0xCC);
    // Only 3000 - 2500 = 500 bytes are left, so the read is short rather than an error. At the end
    // itself a read gives 0, and a negative offset gives -1.
    EXPECT_EQ(source->ReadAt(2500, buf.data(), 1024), 500);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 500, data.begin() + 2500));
    EXPECT_EQ(source->ReadAt(3000, buf.data(), 10), 0);
    EXPECT_EQ(source->ReadAt(-1, buf.data(), 10), -1);
}

// Only regular files and block devices are sources. Everything else is
// refused at once with a reason; a FIFO must not wait for a writer.
TEST(FileBlockSource, RefusesWhatIsNotAFileOrBlockDevice)
{
    const std::string dir = MakeTempDir("blocksource-kinds");
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string socketPath = dir + "/socket";
    // bind() creates the socket's node in the directory, so the path exists when the open is
    // tried.
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a fixed array; this assertion leaves the test before the strcpy could run past
    // it.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    struct Case { std::string path; std::string reason; };
    const std::string notSource = "not a regular file or block device";
    const Case cases[] = {
        {fifo, notSource},
        {socketPath, notSource},
        {"/dev/null", notSource},
        {dir, notSource},
        {dir + "/missing", "No such file or directory"},
        {"", "no path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The open runs on its own thread so that one that blocks becomes a failure after ten
        // seconds instead of a hang. The async policy is needed: a deferred call would not start
        // until get(). The lambda holds c by reference, so the loop may not move on before the
        // thread is done.
        auto opened = std::async(std::launch::async, [&c] {
            std::string error;
            const bool refused = OpenFileBlockSource(c.path, &error) == nullptr;
            return std::make_pair(refused, error);
        });
        if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "the open blocks";
            // A writer lets the blocked open return, so the test can end.
            const int writer = open(c.path.c_str(), O_WRONLY | O_NONBLOCK);
            // The writer stays open until the blocked open has returned. O_NONBLOCK keeps the
            // writer's own open from waiting on a FIFO without a reader.
            opened.wait();
            if (writer >= 0) close(writer);
            continue;
        }
        const auto [refused, error] = opened.get();
        EXPECT_TRUE(refused);
        EXPECT_EQ(error, c.reason);
        std::string viaOpener;
        // These calls have no time limit, and are reached only once the open above has been seen
        // to return.
        EXPECT_EQ(OpenBlockSource(c.path, &viaOpener), nullptr);
        EXPECT_EQ(viaOpener, c.reason);
        EXPECT_EQ(GetDeviceSize(c.path), -1);
    }
    close(listener);
}

TEST(FileBlockSource, OpensReadOnly)
{
    // A file without write permission for anyone opens (root bypasses modes, so
    // check the descriptor's own access mode instead).
    const std::string dir = MakeTempDir("blocksource-ro");
    ASSERT_TRUE(WriteWholeFile(dir + "/img", std::vector<uint8_t>(512, 1)));
    auto source = OpenFileBlockSource(dir + "/img");
    ASSERT_NE(source, nullptr);
    bool sawReadOnly = false;
    for (int fd = 3; fd < 1024; ++fd) {
        char link[64], target[4096];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        // readlink does not terminate the string, hence the byte kept free for the zero.
        // Descriptors that are not open fail here and are skipped.
        const ssize_t n = readlink(link, target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = 0;
        if (std::string(target) != dir + "/img") continue;
        EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
        EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
        // Without this flag the test would pass even if no descriptor matched the path.
        sawReadOnly = true;
    }
    EXPECT_TRUE(sawReadOnly);
}

TEST(BlockSourceOpener, CanBeReplacedAndRestored)
{
    int calls = 0;
    // The lambda refers to the local calls, so it must be uninstalled before this test returns.
    SetBlockSourceOpener([&](const std::string&) {
        ++calls;
        return std::unique_ptr<IBlockSource>();
    });
    const std::string dir = MakeTempDir("blocksource-opener");
    ASSERT_TRUE(WriteWholeFile(dir + "/img", std::vector<uint8_t>(512, 1)));
    std::string error;
    // The file exists, so the null comes from the replacement, which gives no reason itself; an
    // error text is still expected.
    EXPECT_EQ(OpenBlockSource(dir + "/img", &error), nullptr);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(error.empty());
    SetBlockSourceOpener({});
    EXPECT_NE(OpenBlockSource(dir + "/img", &error), nullptr);
    // The same string held the earlier failure, so a successful open has to clear it.
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(calls, 1);
}

TEST(MountPoints, PathIsUnderComparesWholeComponents)
{
    struct Case { const char* path; const char* mount; bool under; };
    const Case cases[] = {
        {"/media/usb/a.txt", "/media/usb", true},
        {"/media/usb", "/media/usb", true},
        {"/media/usb2/a", "/media/usb", false},
        {"/anything", "/", true},
        {"relative/path", "/", false},
        {"", "/", false},
        {"/media/usb", "", false},
    };
    for (const Case& c : cases) EXPECT_EQ(PathIsUnder(c.path, c.mount), c.under) << c.path << " " << c.mount;
}

TEST(MountPoints, LongestMountPointWinsAndEscapesAreDecoded)
{
    const std::string dir = MakeTempDir("mountinfo");
    // The file receives \040, the octal escape for a space. The third line has no optional field
    // before the dash, and the last is not a mount entry at all; neither may disturb the lookup.
    const std::string info =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "40 22 8:17 / /media/my\\040disk rw,relatime shared:2 - vfat /dev/sdb1 rw\n"
        "41 40 8:33 / /media/my\\040disk/inner rw - ntfs3 /dev/sdc1 rw\n"
        "garbage line\n";
    ASSERT_TRUE(WriteWholeFile(dir + "/mountinfo", std::vector<uint8_t>(info.begin(), info.end())));

    TMountOfPath m;
    // All three mounts contain this path; the deepest one must be chosen.
    ASSERT_TRUE(FindMountOfPath("/media/my disk/inner/x", m, dir + "/mountinfo"));
    EXPECT_EQ(m.MountPoint, "/media/my disk/inner");
    EXPECT_EQ(m.FileSystemType, "ntfs3");
    ASSERT_TRUE(FindMountOfPath("/media/my disk/y", m, dir + "/mountinfo"));
    EXPECT_EQ(m.FileSystemType, "vfat");
    EXPECT_EQ(m.Source, "/dev/sdb1");
    ASSERT_TRUE(FindMountOfPath("/home", m, dir + "/mountinfo"));
    EXPECT_EQ(m.MountPoint, "/");
    EXPECT_FALSE(FindMountOfPath("home", m, dir + "/mountinfo"));
    EXPECT_FALSE(FindMountOfPath("/home", m, dir + "/missing"));
}

}  // namespace

namespace {

// Returns the command's standard output without trailing newlines and spaces, or an empty string
// if it cannot start or exits with a nonzero status.
std::string RunCommand(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char line[512];
        while (fgets(line, sizeof line, p)) out += line;
        if (pclose(p) != 0) return {};
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// A read-only loop device over an image file, detached when the test ends.
class TLoopDevice {
public:
    TLoopDevice(const std::string& file, int sectorSize)
    {
        path_ = RunCommand("losetup --find --show --read-only --sector-size " + std::to_string(sectorSize) + " '" +
                           file + "' 2>/dev/null");
    }
    ~TLoopDevice()
    {
        // An empty path means nothing was attached. This also runs when an assertion leaves the
        // test early.
        if (!path_.empty()) RunCommand("losetup -d " + path_ + " 2>/dev/null");
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

TEST(FileBlockSource, BlockDeviceReportsItsSizeAndSectorSize)
{
    const std::string dir = MakeTempDir("blocksource-loop");
    std::vector<uint8_t> data(1 << 20);
    // i * 13 repeats every 256 bytes, so i / 4096 is added to tell the sectors apart: sector 0
    // starts with 0, sector 3 with 3. All 256 sectors of the image differ, and a read from the
    // wrong one shows.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 13 + i / 4096);
    ASSERT_TRUE(WriteWholeFile(dir + "/img", data));
    TLoopDevice loop(dir + "/img", 4096);
    if (loop.Path().empty()) GTEST_SKIP() << "no loop device (needs root and losetup)";

    // Declared after the loop device, so it is destroyed first and the device is no longer held
    // open by it when detached.
    auto source = OpenFileBlockSource(loop.Path());
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->Size(), int64_t(data.size()));
    EXPECT_EQ(source->LogicalSectorSize(), 4096);
    EXPECT_GE(source->PhysicalSectorSize(), 4096);
    std::vector<uint8_t> buf(8192);
    ASSERT_EQ(source->ReadAt(4096 * 3, buf.data(), 8192), 8192);
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), data.begin() + 4096 * 3));
    EXPECT_EQ(GetDeviceSize(loop.Path()), int64_t(data.size()));
}

}  // namespace
