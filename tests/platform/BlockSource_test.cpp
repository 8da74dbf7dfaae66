#include "platform/BlockSource.h"
#include "platform/MountPoints.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <numeric>

#include "tests/support/Fixtures.h"

namespace {

TEST(FileBlockSource, ReadsFileAndStopsAtItsEnd)
{
    const std::string dir = MakeTempDir("blocksource");
    std::vector<uint8_t> data(3000);
    std::iota(data.begin(), data.end(), uint8_t(0));
    ASSERT_TRUE(WriteWholeFile(dir + "/img", data));

    auto source = OpenFileBlockSource(dir + "/img");
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->Size(), 3000);
    EXPECT_EQ(source->LogicalSectorSize(), 512);

    std::vector<uint8_t> buf(1024, 0xCC);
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
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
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
        auto opened = std::async(std::launch::async, [&c] {
            std::string error;
            const bool refused = OpenFileBlockSource(c.path, &error) == nullptr;
            return std::make_pair(refused, error);
        });
        if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "the open blocks";
            // A writer lets the blocked open return, so the test can end.
            const int writer = open(c.path.c_str(), O_WRONLY | O_NONBLOCK);
            opened.wait();
            if (writer >= 0) close(writer);
            continue;
        }
        const auto [refused, error] = opened.get();
        EXPECT_TRUE(refused);
        EXPECT_EQ(error, c.reason);
        std::string viaOpener;
        EXPECT_EQ(OpenBlockSource(c.path, &viaOpener), nullptr);
        EXPECT_EQ(viaOpener, c.reason);
        EXPECT_EQ(GetDeviceSize(c.path), -1);
    }
    close(listener);
}

// Bytes copied out of the file's mapping are those ReadAt reads, in every
// chunk of it, across a chunk's end, at the file's end and back at its start
// after more chunks than are held were used; what lies past the end or is
// larger than a mapped copy takes is refused.
TEST(FileBlockSource, MappedCopiesGiveWhatReadAtReads)
{
    const std::string dir = MakeTempDir("blocksource-map");
    constexpr int64_t kMiB = 1 << 20;
    std::vector<uint8_t> data(size_t(18 * kMiB + 1234));
    uint32_t x = 12345;
    for (uint8_t& b : data) b = uint8_t((x = x * 1103515245u + 12345u) >> 24);
    ASSERT_TRUE(WriteWholeFile(dir + "/img", data));
    auto source = OpenFileBlockSource(dir + "/img");
    ASSERT_NE(source, nullptr);
    const int64_t size = int64_t(data.size());
    const int64_t most = IBlockSource::kMappedCopyMax;
    struct Case { int64_t offset, length; };
    const Case copied[] = {
        {0, 512}, {4 * kMiB - 100, 1000}, {4 * kMiB - most / 2, most}, {9 * kMiB + 7, 3000},
        {17 * kMiB, most}, {size - 10, 10}, {13 * kMiB + 1, 1}, {100, 4096}, {size - most, most},
    };
    for (const Case& c : copied) {
        SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
        std::vector<uint8_t> mapped(size_t(c.length), 0xCC), read(size_t(c.length), 0x33);
        ASSERT_TRUE(source->CopyMapped(c.offset, mapped.data(), c.length));
        ASSERT_EQ(source->ReadAt(c.offset, read.data(), c.length), c.length);
        EXPECT_EQ(mapped, read);
        EXPECT_TRUE(std::equal(mapped.begin(), mapped.end(), data.begin() + c.offset));
    }
    const Case refused[] = {{size - 10, 11}, {size, 1}, {-1, 10}, {0, 0}, {0, most + 1}};
    std::vector<uint8_t> out(size_t(most + 1), 0xCC);
    for (const Case& c : refused) {
        SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
        EXPECT_FALSE(source->CopyMapped(c.offset, out.data(), c.length));
    }
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xCC; }));
}

// A file cut short under a source that maps it: the copy of a page that is
// gone fails instead of killing the program, the source maps no more, and
// ReadAt still reads what is left.
TEST(FileBlockSource, MappedCopyOfAPageThatIsGoneFailsAndReadsGoOn)
{
    const std::string dir = MakeTempDir("blocksource-cut");
    constexpr int64_t kMiB = 1 << 20;
    std::vector<uint8_t> data(size_t(12 * kMiB), 0x5A);
    ASSERT_TRUE(WriteWholeFile(dir + "/img", data));
    auto source = OpenFileBlockSource(dir + "/img");
    ASSERT_NE(source, nullptr);
    std::vector<uint8_t> out(4096, 0);
    ASSERT_TRUE(source->CopyMapped(5 * kMiB, out.data(), 4096));  // maps the chunk of 4 to 8 MiB
    ASSERT_EQ(truncate((dir + "/img").c_str(), 5 * kMiB), 0);
    for (const int64_t at : {6 * kMiB, 9 * kMiB, int64_t(0)}) {
        SCOPED_TRACE(at);
        EXPECT_FALSE(source->CopyMapped(at, out.data(), 4096));
    }
    EXPECT_EQ(source->ReadAt(5 * kMiB - 100, out.data(), 4096), 100);
    EXPECT_EQ(source->ReadAt(0, out.data(), 4096), 4096);
    EXPECT_EQ(out[0], 0x5A);
}

// A SIGBUS outside a mapped copy still ends the program as it would without the guard.
TEST(FileBlockSourceDeathTest, BusErrorElsewhereStillEndsTheProgram)
{
    const std::string dir = MakeTempDir("blocksource-bus");
    ASSERT_TRUE(WriteWholeFile(dir + "/img", std::vector<uint8_t>(8192, 1)));
    EXPECT_DEATH(
        {
            auto source = OpenFileBlockSource(dir + "/img");
            uint8_t b = 0;
            if (!source || !source->CopyMapped(0, &b, 1)) std::exit(0);  // the guard is installed
            const int fd = open((dir + "/img").c_str(), O_RDONLY);
            void* at = mmap(nullptr, 8192, PROT_READ, MAP_SHARED, fd, 0);
            if (at == MAP_FAILED || truncate((dir + "/img").c_str(), 0) != 0) std::exit(0);
            std::printf("%d\n", static_cast<volatile uint8_t*>(at)[4096]);
        },
        "");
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
        const ssize_t n = readlink(link, target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = 0;
        if (std::string(target) != dir + "/img") continue;
        EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
        EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
        sawReadOnly = true;
    }
    EXPECT_TRUE(sawReadOnly);
}

TEST(BlockSourceOpener, CanBeReplacedAndRestored)
{
    int calls = 0;
    SetBlockSourceOpener([&](const std::string&) {
        ++calls;
        return std::unique_ptr<IBlockSource>();
    });
    const std::string dir = MakeTempDir("blocksource-opener");
    ASSERT_TRUE(WriteWholeFile(dir + "/img", std::vector<uint8_t>(512, 1)));
    std::string error;
    EXPECT_EQ(OpenBlockSource(dir + "/img", &error), nullptr);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(error.empty());
    SetBlockSourceOpener({});
    EXPECT_NE(OpenBlockSource(dir + "/img", &error), nullptr);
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
    const std::string info =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "40 22 8:17 / /media/my\\040disk rw,relatime shared:2 - vfat /dev/sdb1 rw\n"
        "41 40 8:33 / /media/my\\040disk/inner rw - ntfs3 /dev/sdc1 rw\n"
        "garbage line\n";
    ASSERT_TRUE(WriteWholeFile(dir + "/mountinfo", std::vector<uint8_t>(info.begin(), info.end())));

    TMountOfPath m;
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
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 13 + i / 4096);
    ASSERT_TRUE(WriteWholeFile(dir + "/img", data));
    TLoopDevice loop(dir + "/img", 4096);
    if (loop.Path().empty()) GTEST_SKIP() << "no loop device (needs root and losetup)";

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
