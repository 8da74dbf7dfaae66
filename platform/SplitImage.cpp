/*
 * Presents an image cut into numbered files as one read-only block source. FindSplitImage starts
 * from the first part, scans its folder for the highest number and lists the parts up to it, with
 * size -1 for one that is absent. OpenSplitImage hands that list to TSplitBlockSource, whose
 * ReadAt maps an offset to a part and leaves the reading to ReadPart. Up to kOpenParts parts are
 * opened at the start; a longer image opens them on demand and closes the longest unused.
 */
#include "platform/SplitImage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "platform/BlockSource.h"

namespace {

namespace fs = std::filesystem;

// Parts kept open at once; an image of more parts opens them as they are read.
constexpr size_t kOpenParts = 64;
// Numbers past this are not looked for.
constexpr int64_t kMaxParts = 100000;

// The digits after the name's last dot; false when there are none or others.
bool SplitNumber(const std::string& name, std::string& stem, size_t& width, int64_t& number)
{
    // The name disk.001 gives the stem "disk.", width 3 and number 1; disk.7 is refused for having
    // one digit.
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 >= name.size()) return false;
    const std::string digits = name.substr(dot + 1);
    if (digits.size() < 2 || digits.size() > 5) return false;
    number = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + (c - '0');
    }
    stem = name.substr(0, dot + 1);
    width = digits.size();
    return true;
}

std::string Numbered(const std::string& stem, size_t width, int64_t number)
{
    std::string digits = std::to_string(number);
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return stem + digits;
}

int64_t RegularFileSize(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return st.st_size;
}

// fds_ and lastUse_ run parallel to image_.Parts. Without lazy_ the descriptors are fixed once
// OpenAll returns, and pread moves no shared file position, so reads need no lock.
class TSplitBlockSource final : public IBlockSource {
public:
    explicit TSplitBlockSource(const TSplitImage& image)
        : image_(image), fds_(image.Parts.size(), -1), lastUse_(image.Parts.size(), 0),
          lazy_(image.Parts.size() > kOpenParts)
    {
    }
    ~TSplitBlockSource() override
    {
        for (int fd : fds_)
            if (fd >= 0) ::close(fd);
    }
    TSplitBlockSource(const TSplitBlockSource&) = delete;
    TSplitBlockSource& operator=(const TSplitBlockSource&) = delete;

    // Opens every part now unless there are too many to keep open; true when one opened.
    bool OpenAll()
    {
        bool any = false;
        for (size_t k = 0; k < fds_.size(); ++k) {
            if (image_.Parts[k].Size < 0) continue;
            if (!lazy_) fds_[k] = OpenPart(k);
            any = any || lazy_ || fds_[k] >= 0;
        }
        return any;
    }

    int64_t ReadAt(int64_t offset, void* buffer, int64_t length) override
    {
        if (offset < 0 || length < 0 || !buffer) return -1;
        auto* out = static_cast<uint8_t*>(buffer);
        const int64_t size = image_.Size();
        const int64_t partSize = image_.PartSize;
        int64_t done = 0;
        while (done < length && offset + done < size) {
            const int64_t at = offset + done;
            // The last part may be longer than PartSize, so the index is capped. With PartSize 100
            // and parts of 100, 100 and 250 bytes, offset 430 gives 4, capped to 2, and lies at
            // 230 in that part.
            const size_t k = std::min(size_t(at / partSize), image_.Parts.size() - 1);
            const int64_t inPart = at - int64_t(k) * partSize;
            const bool last = k + 1 == image_.Parts.size();
            // Only the first PartSize bytes of an earlier part count, since the next part begins
            // there.
            const int64_t held = last ? image_.Parts[k].Size : std::min(image_.Parts[k].Size, partSize);
            // A missing part, or the place a short part lacks: an error here.
            if (inPart >= held) break;
            const int64_t want = std::min(length - done, held - inPart);
            const int64_t got = ReadPart(k, inPart, out + done, want);
            if (got > 0) done += got;
            // Going on after a short read would leave a hole in the buffer that the count hides.
            if (got < want) break;
        }
        // Zero is for an empty request or one at or past the end; an error before the first byte
        // gives -1.
        return done > 0 || length == 0 || offset >= size ? done : -1;
    }
    int64_t Size() const override { return image_.Size(); }
    int32_t LogicalSectorSize() const override { return 512; }
    int32_t PhysicalSectorSize() const override { return 512; }
    // Parts opened as they are read are closed again, which threads cannot share.
    bool ConcurrentReads() const override { return !lazy_; }

private:
    int OpenPart(size_t k) const
    {
        const int fd = ::open(image_.Parts[k].Path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return -1;
        struct stat st {};
        // Checked again on the open file, as the path may have changed since the scan.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    int64_t ReadPart(size_t k, int64_t offset, uint8_t* out, int64_t length)
    {
        std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
        if (lazy_) {
            // Held until the read ends, or another thread could close this descriptor to make
            // room.
            lock.lock();
            if (fds_[k] < 0) {
                if (open_ >= kOpenParts) {
                    // Slot 0 is only a start: if it is closed, the first open slot replaces it,
                    // then any with an older lastUse_. A full count means an open one exists.
                    size_t victim = 0;
                    for (size_t i = 0; i < fds_.size(); ++i)
                        if (fds_[i] >= 0 && (fds_[victim] < 0 || lastUse_[i] < lastUse_[victim])) victim = i;
                    ::close(fds_[victim]);
                    fds_[victim] = -1;
                    --open_;
                }
                fds_[k] = OpenPart(k);
                if (fds_[k] >= 0) ++open_;
            }
            lastUse_[k] = ++clock_;
        }
        const int fd = fds_[k];
        if (fd < 0) return -1;
        int64_t done = 0;
        while (done < length) {
            const ssize_t got = ::pread(fd, out + done, size_t(std::min<int64_t>(length - done, int64_t(1) << 30)),
                                        off_t(offset + done));
            if (got < 0 && errno == EINTR) continue;
            // An error, or a file shorter now than when it was listed, ends the read with the
            // bytes so far.
            if (got <= 0) break;
            done += got;
        }
        return done;
    }

    const TSplitImage image_;
    std::vector<int> fds_;
    std::vector<uint64_t> lastUse_;
    const bool lazy_;
    std::mutex mutex_;
    size_t open_ = 0;
    uint64_t clock_ = 0;
};

}  // namespace

int64_t TSplitImage::Size() const
{
    if (Parts.empty()) return 0;
    // Earlier parts count in full even when short or missing, so later data keeps its offset; a
    // missing last part adds nothing.
    return int64_t(Parts.size() - 1) * PartSize + std::max<int64_t>(Parts.back().Size, 0);
}

std::vector<size_t> TSplitImage::MissingParts() const
{
    // Holds positions in Parts, not file numbers: in an image that starts at disk.001, position 2
    // is disk.003.
    std::vector<size_t> missing;
    for (size_t k = 0; k < Parts.size(); ++k)
        if (Parts[k].Size < 0) missing.push_back(k);
    return missing;
}

std::vector<size_t> TSplitImage::ShortParts() const
{
    std::vector<size_t> cut;
    for (size_t k = 0; k + 1 < Parts.size(); ++k)
        if (Parts[k].Size >= 0 && Parts[k].Size < PartSize) cut.push_back(k);
    return cut;
}

TSplitImage FindSplitImage(const std::string& path)
{
    TSplitImage image;
    try {
        const fs::path p(path);
        std::string stem;
        size_t width = 0;
        int64_t first = 0;
        // Only part 0 or 1 starts an image; any other name returns the empty image.
        if (!SplitNumber(p.filename().string(), stem, width, first) || first > 1) return image;
        const int64_t firstSize = RegularFileSize(path);
        const std::string folder = p.parent_path().string();
        const auto partPath = [&](int64_t number) {
            const std::string name = Numbered(stem, width, number);
            return folder.empty() ? name : folder + "/" + name;
        };
        // PartSize is taken from the first part and ReadAt divides by it, so it must not be zero.
        if (firstSize <= 0) return image;
        // The highest number in the folder ends the image; a gap before it is a missing part.
        int64_t highest = first;
        std::error_code error;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder.empty() ? "." : folder, error)) {
            std::string otherStem;
            size_t otherWidth = 0;
            int64_t number = 0;
            if (SplitNumber(entry.path().filename().string(), otherStem, otherWidth, number) && otherStem == stem &&
                otherWidth == width && number < first + kMaxParts)
                highest = std::max(highest, number);
        }
        // A first part alone is not a split image. A folder that cannot be opened ends here too.
        if (highest == first) return image;
        image.PartSize = firstSize;
        // With 001, 002 and 004 present this lists four parts, the third with size -1.
        for (int64_t number = first; number <= highest; ++number)
            image.Parts.push_back({partPath(number), RegularFileSize(partPath(number))});
    } catch (...) {
        // Stepping through the folder can throw, and a half-built list must not be returned.
        image = TSplitImage{};
    }
    return image;
}

std::unique_ptr<IBlockSource> OpenSplitImage(const TSplitImage& image, std::string* error)
{
    if (!image.IsSplit() || image.PartSize <= 0) {
        if (error) *error = "not a split image";
        return nullptr;
    }
    auto source = std::make_unique<TSplitBlockSource>(image);
    if (!source->OpenAll()) {
        if (error) *error = "no part of the split image can be opened";
        return nullptr;
    }
    if (error) error->clear();
    return source;
}
