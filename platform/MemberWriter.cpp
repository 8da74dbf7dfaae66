/*
 * Reads and writes a fixed byte range of a file or block device through its own descriptor. Open
 * checks the range against the size once; after that ReadAt and WriteAt pass each request through
 * Inside and add FFirst, so callers use offsets from the start of the range.
 */
#include "platform/MemberWriter.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

std::unique_ptr<TMemberWriter> TMemberWriter::Open(const std::string& path, int64_t first, int64_t length,
                                                   std::string* error)
{
    auto fail = [&](const std::string& why) -> std::unique_ptr<TMemberWriter> {
        if (error) *error = why;
        return nullptr;
    };
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return fail("cannot be found");
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) return fail("is neither a file nor a block device");
    const int fd = ::open(path.c_str(), O_RDWR | O_EXCL | O_CLOEXEC);
    if (fd < 0) return fail(std::strerror(errno));
    int64_t size = -1;
    // A block device reports st_size 0, so its length comes from the ioctl.
    if (S_ISBLK(st.st_mode)) {
        uint64_t bytes = 0;
        if (::ioctl(fd, BLKGETSIZE64, &bytes) == 0) size = int64_t(bytes);
    } else if (::fstat(fd, &st) == 0) {
        size = st.st_size;
    }
    // Compared by subtraction, because first + length could overflow: with size 1000 and first
    // 900, length may be 100 at most.
    if (first < 0 || length <= 0 || size < 0 || first > size || length > size - first) {
        ::close(fd);
        return fail("the range lies outside the device");
    }
    return std::unique_ptr<TMemberWriter>(new TMemberWriter(fd, first, length));
}

TMemberWriter::~TMemberWriter()
{
    if (FFd >= 0) ::close(FFd);
}

bool TMemberWriter::Inside(int64_t offset, int64_t length) const
{
    // An empty transfer is refused as well. With FLength 4096, offset 4000 allows up to 96 bytes.
    return offset >= 0 && length > 0 && offset <= FLength && length <= FLength - offset;
}

bool TMemberWriter::ReadAt(int64_t offset, void* buffer, int64_t length)
{
    if (!Inside(offset, length)) return false;
    int64_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(FFd, static_cast<char*>(buffer) + done, size_t(length - done), FFirst + offset + done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

bool TMemberWriter::WriteAt(int64_t offset, const void* buffer, int64_t length)
{
    if (!Inside(offset, length)) return false;
    int64_t done = 0;
    while (done < length) {
        const ssize_t n =
            ::pwrite(FFd, static_cast<const char*>(buffer) + done, size_t(length - done), FFirst + offset + done);
        if (n < 0 && errno == EINTR) continue;
        // A failure part-way returns false but leaves the bytes already written in place.
        if (n <= 0) return false;
        done += n;
    }
    return true;
}
