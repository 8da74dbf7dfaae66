// hexsearch IMAGE HEXBYTES [--text]: the hex viewer's search, forward over
// the whole image as one drive, through the sector layer in its chunks of 128
// sectors. Prints the offset of every match and the throughput.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "bench/verbs.h"
#include "engine/discovery/e_uDiskImages.h"
#include "engine/sectors/e_uHexSearch.h"
#include "engine/sectors/e_uReadSectors.h"
#include "platform/BlockSource.h"

// Turns the search text or hex bytes into a pattern, describes the image as one mounted physical
// drive, and runs RunHexSearch with two callbacks: one feeds it sectors through ReadSectors, the
// other prints each match. The image is probed first, since the drive record and the request both
// need its size and sector size. Finding no match is still a success; only bad arguments (2) or an
// unusable image (1) give another exit code.
int BenchHexSearch(const BenchArgs& args)
{
    std::string path, needle;
    bool text = false;
    for (const std::string& a : args) {
        if (a == "--text") text = true;
        else if (path.empty()) path = a;
        else needle = a;
    }
    if (path.empty() || needle.empty()) {
        std::fprintf(stderr, "usage: tarnwick-bench hexsearch IMAGE HEXBYTES [--text]\n");
        return 2;
    }
    THexSearchPattern pattern;
    std::vector<uint8_t> bytes;
    // TextPattern fills pattern directly, while the hex branch only fills bytes, which become the
    // pattern below once they are known to be valid.
    if (text ? !TextPattern(needle, vEncANSI, false, true, false, pattern) : !HexTextToBytes(needle, bytes)) {
        std::fprintf(stderr, "hexsearch: %s is no %s\n", needle.c_str(), text ? "text of the ANSI code page" : "hex byte pattern");
        return 2;
    }
    if (!text) pattern = BytesPattern(bytes);

    std::string error;
    std::unique_ptr<IBlockSource> probe = OpenBlockSource(path, &error);
    if (!probe) {
        std::fprintf(stderr, "hexsearch: cannot open %s: %s\n", path.c_str(), error.c_str());
        return 1;
    }
    const int64_t size = probe->Size();
    const int32_t bytesPerSector = probe->LogicalSectorSize();
    probe.reset();
    // A sector size of 0 has to be stopped here, because the sector count and both callbacks
    // divide by it.
    if (size <= 0 || bytesPerSector <= 0) {
        std::fprintf(stderr, "hexsearch: %s has no size\n", path.c_str());
        return 1;
    }
    TDriveInfo drive = ImageFileRecord(path, size, bytesPerSector, dtPhysical);
    drive.DriveTypes.Include(dtMounted);
    drive.DriveLetter = path;
    // A partial sector at the end is left out of the search: 1,000,100 bytes at 512 a sector give
    // 1953 sectors, or 999,936 bytes.
    const int64_t sectors = size / bytesPerSector;
    std::printf("drive=%s bytes=%lld sectors=%lld bytes-per-sector=%d pattern-bytes=%lld\n", path.c_str(),
                static_cast<long long>(size), static_cast<long long>(sectors), bytesPerSector,
                static_cast<long long>(pattern.Length()));

    THexSearchRequest request;
    request.Size = sectors * bytesPerSector;
    request.SectorSize = bytesPerSector;
    request.Start = 0;
    request.ReadAhead = true;
    // The division assumes that offset lies on a sector boundary. The count is rounded up to whole
    // sectors, so 65,536 bytes at 512 are 128 sectors. The full count is returned even after a bad
    // read, so damage does not look like the end of the image.
    request.Read = [&drive, bytesPerSector](int64_t offset, uint8_t* buffer, int64_t count) -> int64_t {
        // Unreadable sectors are zeros, as the viewer shows them.
        ReadSectors(&drive, drive.FirstSector + offset / bytesPerSector, (count + bytesPerSector - 1) / bytesPerSector,
                    buffer);
        return count;
    };
    request.OnMatch = [bytesPerSector](int64_t position, int64_t) {
        std::printf("match offset=%lld sector=%lld\n", static_cast<long long>(position),
                    static_cast<long long>(position / bytesPerSector));
        return true;
    };
    const auto started = std::chrono::steady_clock::now();
    const THexSearchResult result = RunHexSearch(pattern, request);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    CloseDeviceHandles();
    const double mbps = seconds > 0 ? double(result.BytesRead) / 1048576.0 / seconds : 0.0;
    std::printf("summary: matches=%lld bytes=%lld seconds=%.3f mbps=%.1f\n", static_cast<long long>(result.Matches),
                static_cast<long long>(result.BytesRead), seconds, mbps);
    return 0;
}
