// read IMAGE: reads a whole image through the sector layer in the window the
// full scan uses, and reports the throughput.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/verbs.h"
#include "engine/e_uDrives.h"
#include "engine/e_uDiskImages.h"
#include "engine/e_uReadSectors.h"
#include "platform/BlockSource.h"

namespace {
// Sectors the full scan reads at once.
constexpr int64_t kScanWindow = 512;
}  // namespace

int BenchRead(const BenchArgs& args)
{
    if (args.empty()) {
        std::fprintf(stderr, "usage: tarnwick-bench read IMAGE\n");
        return 2;
    }
    const std::string& path = args[0];
    std::string error;
    std::unique_ptr<IBlockSource> probe = OpenBlockSource(path, &error);
    if (!probe) {
        std::fprintf(stderr, "read: cannot open %s: %s\n", path.c_str(), error.c_str());
        return 1;
    }
    const int64_t size = probe->Size();
    const int32_t bytesPerSector = probe->LogicalSectorSize();
    probe.reset();
    if (size <= 0) {
        std::fprintf(stderr, "read: %s %s\n", path.c_str(), size == 0 ? "is empty" : "has no known size");
        return 1;
    }

    TDriveInfo drive = ImageFileRecord(path, size + bytesPerSector - 1, bytesPerSector, dtPhysical);
    drive.DriveTypes.Include(dtMounted);
    drive.DriveLetter = path;
    // Length left unknown: the part of the last sector past the file's end is outside, not damage.
    drive.SectorsCount = 0;
    const int64_t sectors = (size + bytesPerSector - 1) / bytesPerSector;

    const int64_t chunk = kScanWindow * bytesPerSector;
    std::vector<uint8_t> buffer(static_cast<size_t>(chunk));
    int64_t total = 0, failed = 0, unreadable = 0, firstUnreadable = -1;
    TReadReport report;
    const auto started = std::chrono::steady_clock::now();
    for (int64_t sector = 0; sector < sectors; sector += kScanWindow) {
        const int64_t got = ReadSectors(&drive, sector, kScanWindow, buffer.data(), &report);
        if (got <= 0) ++failed;
        total += got > 0 ? got : 0;
        unreadable += report.UnreadableBytes;
        if (firstUnreadable < 0 && report.Damaged()) firstUnreadable = sector * bytesPerSector + report.FirstUnreadable;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    CloseDeviceHandles();

    const double mbps = seconds > 0 ? double(total) / 1048576.0 / seconds : 0.0;
    std::printf("read %s: %lld bytes in windows of %lld bytes, %lld failed windows\n", path.c_str(),
                static_cast<long long>(total), static_cast<long long>(chunk), static_cast<long long>(failed));
    if (unreadable > 0)
        std::printf("unreadable: %lld bytes, the first at byte %lld\n", static_cast<long long>(unreadable),
                    static_cast<long long>(firstUnreadable));
    std::printf("summary: bytes=%lld unreadable=%lld seconds=%.3f mbps=%.1f\n", static_cast<long long>(total),
                static_cast<long long>(unreadable), seconds, mbps);
    return failed == 0 && unreadable == 0 && total == size ? 0 : 1;
}
