// analyse IMAGE [--tsv FILE]: a fast analysis of a bare volume image through
// the analysis driver, with the catalog optionally written one entry a line.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/verbs.h"
#include "engine/e_uAnalyse.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFileSystems.h"
#include "engine/e_uFiles.h"
#include "engine/e_uReadSectors.h"
#include "engine/ntfs/e_uNTFS.h"
#include "platform/BlockSource.h"

namespace {

// The file system of a bare volume image, from its first sector.
TFileSystem RecogniseVolume(TDriveInfo& drive)
{
    std::vector<uint8_t> sector(512);
    if (ReadSectors(&drive, 0, 1, sector.data()) <= 0) return fsUnknown;
    TFileSystem fileSystem = fsUnknown;
    if (TDrives::IsPartition(sector, 0, 512, fileSystem, false)) return fileSystem;
    // A damaged first sector: NTFS keeps a copy of its boot sector at the end.
    TDriveInfo probe = drive;
    return NTFS.GetDriveInfo(&probe, false, true) ? fsNTFS : fsUnknown;
}

// Paths from the volume root, built from the parent keys of one drive.
class PathBuilder {
public:
    explicit PathBuilder(int32_t drive)
    {
        for (int64_t n = 0; n < Files.Count(); ++n) {
            if (Files.DriveNumber(n) != drive || !Files.IsFolder(n)) continue;
            folderOf_.emplace(Files.FirstCluster(n), n);
        }
    }
    std::string Path(int64_t n)
    {
        std::string path(Files.Name(n));
        int64_t parent = Files.ParentCluster(n);
        for (int depth = 0; depth < 4096 && parent != CLUSTER_ROOT_DIR; ++depth) {
            auto it = folderOf_.find(parent);
            if (it == folderOf_.end() || it->second == n) break;
            path = std::string(Files.Name(it->second)) + "/" + path;
            parent = Files.ParentCluster(it->second);
        }
        return path;
    }

private:
    std::unordered_map<int64_t, int64_t> folderOf_;
};

}  // namespace

int BenchAnalyse(const BenchArgs& args)
{
    std::string image;
    std::string tsv;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--tsv" && i + 1 < args.size())
            tsv = args[++i];
        else
            image = args[i];
    }
    if (image.empty()) {
        std::fprintf(stderr, "usage: tarnwick-bench analyse IMAGE [--tsv FILE]\n");
        return 2;
    }
    const int64_t size = GetDeviceSize(image);
    if (size <= 0) {
        std::fprintf(stderr, "cannot open %s\n", image.c_str());
        return 1;
    }

    TDriveInfo drive;
    TDrives::ClearInfo(drive);
    drive.DeviceKind = dkImageFile;
    drive.Drive = image;
    drive.Caption = image;
    drive.DriveTypes.Include(dtVolume);
    drive.BytesPerSector = 512;
    drive.SectorsCount = size / 512;
    drive.FileSystem = RecogniseVolume(drive);
    TDrives::SetDefaultInfo(drive);
    // A whole-disk image: each of its volumes whose file system has a reader, in table order.
    std::vector<int32_t> numbers;
    const bool wholeDisk = drive.FileSystem == fsUnknown && Drives.Mount(image);
    if (wholeDisk) {
        for (int32_t v : Drives.List[0].Volumes) {
            const TFileSystemReader* reader = GetFileSystemReader(Drives.List[v].FileSystem);
            if (reader && reader->AnalyseSystem) numbers.push_back(v);
        }
    } else {
        numbers.push_back(Drives.Add(drive, false));
    }
    if (numbers.empty() || Drives.IsWrongNumber(numbers[0])) return 1;

    OnChangeAnalysingStatus = [](int32_t, bool status) {
        IsAnalysing = status;
        if (status) Files.FoundCount = 0;
    };
    const auto start = std::chrono::steady_clock::now();
    for (int32_t number : numbers) AnalyseDrive(number);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    int64_t entries = 0, folders = 0, deleted = 0, records = 0, mftBytes = 0;
    bool allAnalysed = true;
    std::ofstream out;
    if (!tsv.empty()) out.open(tsv, std::ios::binary);
    for (size_t k = 0; k < numbers.size(); ++k) {
        const int32_t number = numbers[k];
        for (int64_t n = 0; n < Files.Count(); ++n) {
            if (Files.DriveNumber(n) != number || Files.ParentCluster(n) == CLUSTER_UNSELECTED) continue;
            ++entries;
            folders += Files.IsFolder(n);
            deleted += Files.IsDeleted(n);
        }
        const TDriveInfo& d = Drives.List[number];
        records += static_cast<int64_t>(d.NTFSInfo.MFTStructure.size());
        mftBytes += static_cast<int64_t>(d.NTFSInfo.MFTStructure.size()) * d.NTFSInfo.MFTRecordSize;
        allAnalysed = allAnalysed && d.Analysed == aiFull;

        // Paths of a whole disk's volumes begin with the volume's place in the list.
        const std::string prefix = wholeDisk ? "volume" + std::to_string(k) + "/" : std::string();
        if (out.is_open()) {
            PathBuilder paths(number);
            for (int64_t n = 0; n < Files.Count(); ++n) {
                if (Files.DriveNumber(n) != number || Files.ParentCluster(n) == CLUSTER_UNSELECTED) continue;
                out << prefix << paths.Path(n) << '\t' << (Files.IsFolder(n) ? "dir" : "file") << '\t'
                    << Files.Size(n) << '\t' << (Files.IsDeleted(n) ? 1 : 0) << '\t' << n << '\n';
            }
        }
        const TFileSystem fs = d.FileSystem;
        const char* fileSystem = fs == fsNTFS ? "ntfs" : fs == fsUnknown ? "unknown" : "other";
        std::printf("image=%s volume=%zu first-sector=%lld filesystem=%s analysed=%s\n", image.c_str(), k,
                    static_cast<long long>(d.FirstSector), fileSystem, d.Analysed == aiFull ? "yes" : "no");
    }
    std::printf("image=%s mft-records=%lld records-per-second=%.0f\n", image.c_str(),
                static_cast<long long>(records), seconds > 0 ? records / seconds : 0.0);
    std::printf("summary: entries=%lld folders=%lld deleted=%lld seconds=%.3f mbps=%.1f\n",
                static_cast<long long>(entries), static_cast<long long>(folders), static_cast<long long>(deleted),
                seconds, seconds > 0 ? mftBytes / 1048576.0 / seconds : 0.0);
    return allAnalysed ? 0 : 1;
}
