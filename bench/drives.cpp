// drives [--mount IMAGE]...: the machine's drive list, with the given images
// mounted after it was filled, one line per drive; then one line per array
// assembled from the listed drives (kind, order, members, sectors, file system).
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/members.h"
#include "bench/verbs.h"
#include "engine/drives/e_uDrives.h"

namespace {
// The first test that matches decides, so the order matters: logical volumes, WSS and RAID records
// must be taken out before the plain physical test, which would otherwise call an assembled array
// "image" or "disk". Whatever no test claims is a volume.
const char* KindOf(const TDriveInfo& d)
{
    if (TDrives::IsLVM(d)) return "logical-volume";
    if (TDrives::IsWSS(d)) return TDrives::IsPhysical(d) ? "space" : "space-volume";
    if (TDrives::IsRaid(d)) return TDrives::IsPhysical(d) ? "array" : "array-volume";
    if (TDrives::IsPhysical(d)) return TDrives::IsMounted(d) ? "image" : "disk";
    if (d.ReceivedType == rtByUnallocatedSpace) return "free";
    if (d.ReceivedType == rtBySystem || d.ReceivedType == rtBySystemAndMBR) return "mounted";
    return TDrives::IsMounted(d) ? "image-volume" : "volume";
}
}  // namespace

// Arguments are checked in full before the drive list is touched. An image that cannot be mounted
// is reported and counted while the others still go ahead; the listing is printed regardless, and
// the exit code becomes 1.
int BenchDrives(const BenchArgs& args)
{
    std::vector<std::string> images;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--mount" && i + 1 < args.size()) {
            images.push_back(args[++i]);
        } else {
            std::fprintf(stderr, "usage: tarnwick-bench drives [--mount IMAGE]...\n");
            return 2;
        }
    }
    // The time covers both filling the list and mounting the images, but not the printing.
    const auto began = std::chrono::steady_clock::now();
    Drives.Fill();
    int failed = 0;
    for (const std::string& image : images)
        if (!Drives.Mount(image)) {
            std::fprintf(stderr, "cannot mount %s\n", image.c_str());
            ++failed;
        }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

    int disks = 0, volumes = 0, recognised = 0;
    // The first column is the drive's index in the list, the number the engine calls take.
    for (int32_t n = 0; n < Drives.Count(); ++n) {
        const TDriveInfo& d = Drives.List[n];
        std::printf("%d\t%s\t%s\t%s\t%lld\t%lld\t%d\n", n, KindOf(d), d.Caption.c_str(),
                    TDrives::GetSystemNameBySystem(d.FileSystem, false).c_str(), (long long)d.FirstSector,
                    (long long)d.SectorsCount, Drives.GetBytesPerSector(d));
        // Each drive counts as exactly one of the two, so disks and volumes add up to drives.
        if (TDrives::IsPhysical(d)) ++disks;
        else ++volumes;
        if (d.FileSystem != fsUnknown) ++recognised;
    }
    int arrays = 0;
    for (int32_t n = 0; n < Drives.Count(); ++n)
        if (Drives.IsRaidPhysical(n)) {
            std::printf("%s\n", DescribeArray(n).c_str());
            ++arrays;
        }
    std::printf("summary: drives=%d disks=%d volumes=%d recognised=%d arrays=%d seconds=%.3f\n", Drives.Count(),
                disks, volumes, recognised, arrays, seconds);
    return failed ? 1 : 0;
}
