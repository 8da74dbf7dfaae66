// read IMAGE: reads a whole image through the sector layer in the window the
// full scan uses, and reports the throughput. With "--member IMAGE" repeated
// instead of IMAGE it reads the array assembled from the members; --sha256
// prints the digest of every byte read (to compare with the array as the
// kernel presents it).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/members.h"
#include "foundation/uSha256.h"
#include "bench/verbs.h"
#include "engine/drives/e_uDrives.h"
#include "engine/discovery/e_uDiskImages.h"
#include "engine/sectors/e_uReadSectors.h"
#include "platform/BlockSource.h"

namespace {
// Sectors the full scan reads at once.
constexpr int64_t kScanWindow = 512;
}  // namespace

int BenchRead(const BenchArgs& given)
{
    BenchArgs args = given;
    const std::vector<std::string> members = TakeMembers(args);
    bool sha = false;
    std::string path;
    for (const std::string& a : args) {
        if (a == "--sha256") sha = true;
        else path = a;
    }
    if (path.empty() == members.empty()) {
        std::fprintf(stderr, "usage: tarnwick-bench read IMAGE|--member IMAGE... [--sha256]\n");
        return 2;
    }

    TDriveInfo image;
    TDriveInfo* drive = &image;
    int64_t size = 0, sectors = 0;
    int32_t bytesPerSector = 512;
    if (!members.empty()) {
        const int32_t array = AssembleMembers(members, "read");
        if (array < 0) return 1;
        drive = &Drives.List[size_t(array)];
        std::printf("%s\n", DescribeArray(array).c_str());
        path = drive->Caption;
        bytesPerSector = DriveSectorSize(*drive);
        sectors = drive->SectorsCount;
        size = sectors * bytesPerSector;
    } else {
        std::string error;
        std::unique_ptr<IBlockSource> probe = OpenBlockSource(path, &error);
        if (!probe) {
            std::fprintf(stderr, "read: cannot open %s: %s\n", path.c_str(), error.c_str());
            return 1;
        }
        size = probe->Size();
        bytesPerSector = probe->LogicalSectorSize();
        probe.reset();
        if (size <= 0) {
            std::fprintf(stderr, "read: %s %s\n", path.c_str(), size == 0 ? "is empty" : "has no known size");
            return 1;
        }
        image = ImageFileRecord(path, size + bytesPerSector - 1, bytesPerSector, dtPhysical);
        image.DriveTypes.Include(dtMounted);
        image.DriveLetter = path;
        // An image of the own compressed format gives the bytes it holds.
        if (const int64_t region = TakeCompressedImage(image); region >= 0) size = region;
        // Length left unknown: the part of the last sector past the file's end is outside, not damage.
        image.SectorsCount = 0;
        sectors = (size + bytesPerSector - 1) / bytesPerSector;
    }

    const int64_t chunk = kScanWindow * bytesPerSector;
    std::vector<uint8_t> buffer(static_cast<size_t>(chunk));
    int64_t total = 0, failed = 0, unreadable = 0, firstUnreadable = -1;
    TReadReport report;
    TSha256 digest;
    const auto started = std::chrono::steady_clock::now();
    for (int64_t sector = 0; sector < sectors; sector += kScanWindow) {
        const int64_t count = std::min(kScanWindow, sectors - sector);
        const int64_t got = ReadSectors(drive, drive->FirstSector + sector, count, buffer.data(), &report);
        if (got <= 0) ++failed;
        total += got > 0 ? got : 0;
        unreadable += report.UnreadableBytes;
        if (firstUnreadable < 0 && report.Damaged()) firstUnreadable = sector * bytesPerSector + report.FirstUnreadable;
        if (sha) digest.Update(buffer.data(), size_t(std::min(count * bytesPerSector, size - sector * bytesPerSector)));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    CloseDeviceHandles();

    const double mbps = seconds > 0 ? double(total) / 1048576.0 / seconds : 0.0;
    std::printf("read %s: %lld bytes in windows of %lld bytes, %lld failed windows\n", path.c_str(),
                static_cast<long long>(total), static_cast<long long>(chunk), static_cast<long long>(failed));
    if (unreadable > 0)
        std::printf("unreadable: %lld bytes, the first at byte %lld\n", static_cast<long long>(unreadable),
                    static_cast<long long>(firstUnreadable));
    if (sha) std::printf("sha256=%s\n", digest.Hex().c_str());
    std::printf("summary: bytes=%lld unreadable=%lld seconds=%.3f mbps=%.1f\n", static_cast<long long>(total),
                static_cast<long long>(unreadable), seconds, mbps);
    return failed == 0 && unreadable == 0 && total == size ? 0 : 1;
}
