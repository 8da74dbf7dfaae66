/*
 * Opens a disk, a partition or an image file for reading at any offset, behind the IBlockSource
 * interface. OpenBlockSource is the entry: it uses the opener that was set, or else
 * OpenFileBlockSource, which checks the path, hands split images to their own reader, and gives
 * the open descriptor with its sizes to a TFileBlockSource. That object owns the descriptor and
 * closes it when destroyed. A failed open returns null, with the reason in the error text if the
 * caller passed one.
 */
#include "platform/BlockSource.h"
#include "platform/SplitImage.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class TFileBlockSource final : public IBlockSource {
public:
    TFileBlockSource(int fd, int64_t size, int32_t logical, int32_t physical)
        : fd_(fd), size_(size), logical_(logical), physical_(physical) {}
    ~TFileBlockSource() override { ::close(fd_); }
    // A copy would close the same descriptor a second time, perhaps after the number had gone to
    // another file.
    TFileBlockSource(const TFileBlockSource&) = delete;
    TFileBlockSource& operator=(const TFileBlockSource&) = delete;

    int64_t ReadAt(int64_t offset, void* buffer, int64_t length) override
    {
        // -1 means nothing could be read. A count below the length means the source ended or a
        // later read failed, so callers must check the count.
        if (offset < 0 || length < 0 || !buffer) return -1;
        auto* out = static_cast<uint8_t*>(buffer);
        int64_t done = 0;
        while (done < length) {
            // pread takes at most about 2 GiB at once on Linux.
            const int64_t want = std::min<int64_t>(length - done, int64_t(1) << 30);
            // A request of 3 GiB runs as three reads of 1 GiB, or more when pread returns less
            // than asked.
            const ssize_t got = ::pread(fd_, out + done, size_t(want), off_t(offset + done));
            if (got < 0) {
                if (errno == EINTR) continue;
                // Bytes already read are still reported. A next call at the offset where reading
                // stopped meets the error itself and returns -1.
                return done > 0 ? done : -1;
            }
            if (got == 0) break;  // end of the source
            done += got;
        }
        return done;
    }
    int64_t Size() const override { return size_; }
    int32_t LogicalSectorSize() const override { return logical_; }
    int32_t PhysicalSectorSize() const override { return physical_; }
    bool ConcurrentReads() const override { return true; }  // pread keeps no position

private:
    int fd_;
    int64_t size_;
    int32_t logical_;
    int32_t physical_;
};

TBlockSourceOpener& CurrentOpener()
{
    // A local static is built on first use, so an opener can be set even while other globals are
    // being initialised.
    static TBlockSourceOpener opener;
    return opener;
}

}  // namespace

std::unique_ptr<IBlockSource> OpenFileBlockSource(const std::string& path, std::string* error)
{
    auto fail = [error](const char* why) {
        if (error) *error = why;
        return nullptr;
    };
    if (path.empty()) return fail("no path");
    constexpr const char* kNotSource = "not a regular file or block device";
    // Looked at before the open too: opening some character devices has effects of its own.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fail(std::strerror(errno));
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) return fail(kNotSource);
    // The first part of a split image reads as the whole image.
    if (S_ISREG(st.st_mode))
        if (const TSplitImage split = FindSplitImage(path); split.IsSplit()) return OpenSplitImage(split, error);
    // Without O_NONBLOCK a FIFO put in place after the stat would block the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(std::strerror(errno));
    auto failClosing = [&](const char* why) {
        ::close(fd);
        // The caller's strerror(errno) is evaluated before this lambda runs, so the close can't
        // change which error is reported.
        return fail(why);
    };
    // The path may name something else since the stat, so the type is tested again on the
    // descriptor that will be read.
    if (::fstat(fd, &st) != 0) return failClosing(std::strerror(errno));
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) return failClosing(kNotSource);
    // O_NONBLOCK was meant for the open alone and is taken off before the first read.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return failClosing(std::strerror(errno));

    // A block device that doesn't tell its size still opens, with a size of -1. Sector sizes that
    // can't be read stay 512.
    int64_t size = -1;
    int32_t logical = 512, physical = 512;
    if (S_ISBLK(st.st_mode)) {
        uint64_t bytes = 0;
        if (::ioctl(fd, BLKGETSIZE64, &bytes) == 0) size = int64_t(bytes);
        int ls = 0;
        unsigned int ps = 0;
        if (::ioctl(fd, BLKSSZGET, &ls) == 0 && ls > 0) logical = ls;
        if (::ioctl(fd, BLKPBSZGET, &ps) == 0 && ps > 0) physical = int32_t(ps);
    } else {
        size = st.st_size;
    }
    // Keeps the physical size from being below the logical one. With 4096 logical and a failed
    // physical query, 512 is raised to 4096.
    if (physical < logical) physical = logical;
    if (error) error->clear();
    return std::make_unique<TFileBlockSource>(fd, size, logical, physical);
}

std::unique_ptr<IBlockSource> OpenBlockSource(const std::string& path, std::string* error)
{
    const TBlockSourceOpener& opener = CurrentOpener();
    if (!opener) return OpenFileBlockSource(path, error);
    std::unique_ptr<IBlockSource> source = opener(path);
    // An opener returns no reason, so the text is a general one. When it returns null,
    // OpenFileBlockSource isn't tried.
    if (error) *error = source ? "" : "cannot be opened";
    return source;
}

void SetBlockSourceOpener(TBlockSourceOpener opener)
{
    // An empty function brings OpenFileBlockSource back.
    CurrentOpener() = std::move(opener);
}

int64_t GetDeviceSize(const std::string& path)
{
    const std::unique_ptr<IBlockSource> source = OpenBlockSource(path);
    // -1 stands both for a source that can't be opened and for one whose size is unknown. The
    // source is closed again on return.
    return source ? source->Size() : -1;
}
