#include "platform/BlockSource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace {

// A page of a mapped file that cannot be read (an I/O error, a file cut
// short) raises SIGBUS on the copying thread: while a guarded copy runs, the
// handler jumps back to it; any other SIGBUS takes its course as before.
thread_local sigjmp_buf* tGuardedCopy = nullptr;
struct sigaction gFormerBus {};

void OnBus(int signal, siginfo_t* info, void* context)
{
    if (sigjmp_buf* guard = tGuardedCopy) {
        tGuardedCopy = nullptr;
        siglongjmp(*guard, 1);
    }
    if (gFormerBus.sa_flags & SA_SIGINFO) {
        if (gFormerBus.sa_sigaction) gFormerBus.sa_sigaction(signal, info, context);
        return;
    }
    if (gFormerBus.sa_handler != SIG_DFL && gFormerBus.sa_handler != SIG_IGN) {
        gFormerBus.sa_handler(signal);
        return;
    }
    ::signal(SIGBUS, SIG_DFL);
    ::raise(SIGBUS);
}

bool InstallBusGuard()
{
    static std::once_flag once;
    static bool installed = false;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_sigaction = OnBus;
        // Not blocked in the handler: the jump out of it leaves the mask as it was.
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        installed = ::sigaction(SIGBUS, &action, &gFormerBus) == 0;
    });
    return installed;
}

// memcpy out of a mapping; false when a page of it faulted.
bool GuardedCopy(void* out, const uint8_t* from, size_t length)
{
    sigjmp_buf guard;
    if (sigsetjmp(guard, 0) != 0) return false;
    tGuardedCopy = &guard;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(out, from, length);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    tGuardedCopy = nullptr;
    return true;
}

// A regular file is mapped a chunk at a time (with room for a copy that
// starts near the chunk's end), so that only a few MiB of it are mapped at once.
constexpr int64_t kMapChunk = int64_t(4) << 20;

class TFileBlockSource final : public IBlockSource {
public:
    TFileBlockSource(int fd, int64_t size, int32_t logical, int32_t physical, bool regular)
        : fd_(fd), size_(size), logical_(logical), physical_(physical), mappable_(regular && size > 0) {}
    ~TFileBlockSource() override
    {
        for (TMapped& m : maps_) Unmap(m);
        ::close(fd_);
    }
    TFileBlockSource(const TFileBlockSource&) = delete;
    TFileBlockSource& operator=(const TFileBlockSource&) = delete;

    int64_t ReadAt(int64_t offset, void* buffer, int64_t length) override
    {
        if (offset < 0 || length < 0 || !buffer) return -1;
        auto* out = static_cast<uint8_t*>(buffer);
        int64_t done = 0;
        while (done < length) {
            // pread takes at most about 2 GiB at once on Linux.
            const int64_t want = std::min<int64_t>(length - done, int64_t(1) << 30);
            const ssize_t got = ::pread(fd_, out + done, size_t(want), off_t(offset + done));
            if (got < 0) {
                if (errno == EINTR) continue;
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

    bool CopyMapped(int64_t offset, void* out, int64_t length) override
    {
        if (!mappable_ || offset < 0 || length <= 0 || length > kMappedCopyMax || offset > size_ - length || !out)
            return false;
        const int64_t chunk = offset / kMapChunk * kMapChunk;
        TMapped* mapped = Find(chunk);
        if (!mapped && !(mapped = Map(chunk))) return false;
        mapped->LastUse = ++clock_;
        if (GuardedCopy(out, mapped->Bytes + (offset - chunk), size_t(length))) return true;
        for (TMapped& m : maps_) Unmap(m);
        mappable_ = false;
        return false;
    }

private:
    struct TMapped {
        const uint8_t* Bytes = nullptr;
        int64_t Start = 0, Length = 0;
        uint64_t LastUse = 0;
    };
    TMapped* Find(int64_t chunk)
    {
        for (TMapped& m : maps_)
            if (m.Bytes && m.Start == chunk) return &m;
        return nullptr;
    }
    TMapped* Map(int64_t chunk)
    {
        if (!InstallBusGuard()) {
            mappable_ = false;
            return nullptr;
        }
        // A forward pass: the next chunk is read into the page cache while this one is copied.
        const bool forward = chunk >= kMapChunk && Find(chunk - kMapChunk);
        TMapped* slot = &maps_[0];
        for (TMapped& m : maps_)
            if (m.LastUse < slot->LastUse) slot = &m;
        Unmap(*slot);
        const int64_t length = std::min(kMapChunk + kMappedCopyMax, size_ - chunk);
        void* at = ::mmap(nullptr, size_t(length), PROT_READ, MAP_SHARED, fd_, off_t(chunk));
        if (at == MAP_FAILED) return nullptr;
        *slot = {static_cast<const uint8_t*>(at), chunk, length, 0};
        if (forward && chunk + kMapChunk < size_)
            ::posix_fadvise(fd_, off_t(chunk + kMapChunk), off_t(kMapChunk), POSIX_FADV_WILLNEED);
        return slot;
    }
    static void Unmap(TMapped& m)
    {
        if (m.Bytes) ::munmap(const_cast<uint8_t*>(m.Bytes), size_t(m.Length));
        m = TMapped();
    }

    int fd_;
    int64_t size_;
    int32_t logical_;
    int32_t physical_;
    bool mappable_;
    // The chunks mapped now: a recovery reads the files' data and their
    // inodes (or records) in two places of the source at once.
    TMapped maps_[4];
    uint64_t clock_ = 0;
};

TBlockSourceOpener& CurrentOpener()
{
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
    // Without O_NONBLOCK a FIFO put in place after the stat would block the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(std::strerror(errno));
    auto failClosing = [&](const char* why) {
        ::close(fd);
        return fail(why);
    };
    if (::fstat(fd, &st) != 0) return failClosing(std::strerror(errno));
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) return failClosing(kNotSource);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return failClosing(std::strerror(errno));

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
    if (physical < logical) physical = logical;
    if (error) error->clear();
    return std::make_unique<TFileBlockSource>(fd, size, logical, physical, S_ISREG(st.st_mode));
}

std::unique_ptr<IBlockSource> OpenBlockSource(const std::string& path, std::string* error)
{
    const TBlockSourceOpener& opener = CurrentOpener();
    if (!opener) return OpenFileBlockSource(path, error);
    std::unique_ptr<IBlockSource> source = opener(path);
    if (error) *error = source ? "" : "cannot be opened";
    return source;
}

void SetBlockSourceOpener(TBlockSourceOpener opener)
{
    CurrentOpener() = std::move(opener);
}

int64_t GetDeviceSize(const std::string& path)
{
    const std::unique_ptr<IBlockSource> source = OpenBlockSource(path);
    return source ? source->Size() : -1;
}
