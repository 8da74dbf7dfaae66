// analyse IMAGE [--tsv FILE] [--save FILE.dai]: a fast analysis of a bare
// volume image through the analysis driver, with the catalog optionally
// written one entry a line, and the analysis optionally saved. With
// "--member IMAGE" repeated instead of IMAGE the members are assembled into
// their array first and its volumes are analysed.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/members.h"
#include "bench/verbs.h"
#include "bench/volume_image.h"
#include "engine/base/e_uCaught.h"
#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFileSystems.h"
#include "engine/discovery/e_uDiskImages.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/ntfs/e_uNTFS.h"
#include "engine/savedanalysis/e_uSaveAnalysisInfo.h"
#include "engine/drives/e_uDriveDamage.h"
#include "foundation/uFunctions.h"

int BenchAnalyse(const BenchArgs& given)
{
    BenchArgs args = given;
    const std::vector<std::string> members = TakeMembers(args);
    std::string image;
    std::string tsv;
    std::string saveTo;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--tsv" && i + 1 < args.size())
            tsv = args[++i];
        else if (args[i] == "--save" && i + 1 < args.size())
            saveTo = args[++i];
        else
            image = args[i];
    }
    if (image.empty() == members.empty()) {
        std::fprintf(stderr, "usage: tarnwick-bench analyse IMAGE|--member IMAGE... [--tsv FILE] [--save FILE.dai]\n");
        return kExitFailed;
    }
    TDriveInfo drive;
    int32_t array = -1;
    if (!members.empty()) {
        array = AssembleMembers(members, "analyse");
        if (array < 0) return kExitFailed;
        image = Drives.List[size_t(array)].Caption;
        std::printf("%s\n", DescribeArray(array).c_str());
    } else if (std::string reason; !ImageReadable(image, reason) || !DescribeImageVolume(image, drive)) {
        std::fprintf(stderr, "analyse: %s cannot be read as a volume or disk image: %s\n", image.c_str(),
                     reason.empty() ? "its size cannot be learnt" : reason.c_str());
        return kExitFailed;
    }
    if (members.empty()) NoteSplitImageParts(image, "analyse");
    // A whole-disk image: each of its volumes whose file system has a reader, in table order.
    std::vector<int32_t> numbers;
    const bool wholeDisk = array >= 0 || (drive.FileSystem == fsUnknown && Drives.Mount(image));
    if (array >= 0) {
        numbers = AnalysableVolumes(array);
    } else if (wholeDisk) {
        for (int32_t v : Drives.List[0].Volumes) {
            const TFileSystemReader* reader = GetFileSystemReader(Drives.List[v].FileSystem);
            if (reader && reader->AnalyseSystem) numbers.push_back(v);
        }
    } else if (drive.FileSystem != fsUnknown) {
        numbers.push_back(Drives.Add(drive, false));
    }
    // Partitions of the table that yield no volume are searched, and shown whatever the search finds.
    const std::vector<TFailedPartition> failed =
        wholeDisk && array < 0 ? SearchFailedPartitions(0, "analyse") : std::vector<TFailedPartition>{};
    std::unordered_map<int32_t, std::string> foundBy;  // a volume found by the search -> where
    for (const TFailedPartition& part : failed)
        for (const int32_t found : part.Found) {
            numbers.push_back(found);
            foundBy[found] = part.FoundBy();
        }
    if ((numbers.empty() && failed.empty()) || (!numbers.empty() && Drives.IsWrongNumber(numbers[0]))) {
        std::fprintf(stderr, "analyse: no file system that can be analysed was found in %s\n", image.c_str());
        return kExitFailed;
    }

    const auto start = std::chrono::steady_clock::now();
    for (int32_t number : numbers) AnalyseVolume(number);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    int64_t entries = 0, folders = 0, deleted = 0, records = 0, mftBytes = 0;
    bool allAnalysed = true;
    bool anyDamaged = false;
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
        if (d.FileSystem == fsNTFS) {
            const TNTFSInfo& ntfs = NTFSInfoOf(d);
            records += static_cast<int64_t>(ntfs.MFTStructure.size());
            mftBytes += static_cast<int64_t>(ntfs.MFTStructure.size()) * ntfs.MFTRecordSize;
        }
        allAnalysed = allAnalysed && d.Analysed == aiFull;

        // Paths of a whole disk's volumes begin with the volume's place in the list.
        const std::string prefix = wholeDisk ? "volume" + std::to_string(k) + "/" : std::string();
        if (out.is_open()) WriteCatalogTsv(out, number, prefix);
        const TFileSystem fs = d.FileSystem;
        const std::string fileSystem = fs == fsUnknown ? "unknown" : LowerCaseAscii(FileSystemName(fs));
        const auto in = foundBy.find(number);
        const TDamageReport damage = VolumeDamage(number, in == foundBy.end() ? std::string() : in->second);
        std::printf("image=%s volume=%zu first-sector=%lld filesystem=%s analysed=%s damaged=%s\n", image.c_str(), k,
                    static_cast<long long>(d.FirstSector), fileSystem.c_str(), d.Analysed == aiFull ? "yes" : "no",
                    damage.Damaged ? "yes" : "no");
        if (damage.Damaged)
            std::fprintf(stderr, "analyse: volume %zu of %s is damaged: %s\n", k, image.c_str(), damage.Reason.c_str());
        anyDamaged = anyDamaged || damage.Damaged;
    }
    // A partition of the table in which nothing was found: shown as a volume that could not be read.
    size_t shown = numbers.size();
    for (const TFailedPartition& part : failed) {
        if (!part.Found.empty() || part.Unallocated) continue;
        const TDriveInfo& d = Drives.List[size_t(part.Drive)];
        std::printf("image=%s volume=%zu first-sector=%lld filesystem=unknown analysed=no damaged=yes\n", image.c_str(),
                    shown, static_cast<long long>(d.FirstSector));
        if (part.PastSource)
            std::fprintf(stderr,
                         "analyse: volume %zu of %s is damaged: partition lies past the end of its source (the "
                         "partition at sector %lld: the image ends before it)\n",
                         shown, image.c_str(), static_cast<long long>(d.FirstSector));
        else
            std::fprintf(stderr,
                         "analyse: volume %zu of %s is damaged: the partition at sector %lld holds no file system that "
                         "could be recognised, and a search of it found none\n",
                         shown, image.c_str(), static_cast<long long>(d.FirstSector));
        ++shown;
        allAnalysed = false;
    }
    // An assembled volume whose content no reader recognises is named, not passed over as if analysed.
    if (array >= 0)
        for (int32_t skipped : UnrecognisedVolumes(array)) {
            const TDriveInfo& d = Drives.List[size_t(skipped)];
            std::printf("unrecognised=\"%s\" filesystem=none analysed=no\n", d.Drive.c_str());
            std::fprintf(stderr, "analyse: no file system was recognised in %s: it is not analysed\n", d.Drive.c_str());
            allAnalysed = false;
        }
    // Faults the engine caught and answered with a neutral result: named, never silent.
    for (const TFault& fault : NotedFaults())
        std::fprintf(stderr, "analyse: fault caught: %s\n", DescribeFault(fault).c_str());
    std::printf("image=%s mft-records=%lld records-per-second=%.0f faults=%lld\n", image.c_str(),
                static_cast<long long>(records), seconds > 0 ? records / seconds : 0.0,
                static_cast<long long>(NotedFaultCount()));
    bool saved = true;
    double saveSeconds = 0;
    int64_t savedBytes = 0;
    if (!saveTo.empty()) {
        const auto saveStart = std::chrono::steady_clock::now();
        saved = SaveAnalysisInfo.Save(saveTo, false);
        saveSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - saveStart).count();
        if (saved)
            savedBytes = static_cast<int64_t>(std::filesystem::file_size(saveTo));
        else
            std::fprintf(stderr, "analyse: %s\n", SaveAnalysisInfo.LastError().c_str());
    }
    std::printf("summary: entries=%lld folders=%lld deleted=%lld seconds=%.3f mbps=%.1f",
                static_cast<long long>(entries), static_cast<long long>(folders), static_cast<long long>(deleted),
                seconds, seconds > 0 ? mftBytes / 1048576.0 / seconds : 0.0);
    if (!saveTo.empty())
        std::printf(" save-seconds=%.3f save-bytes=%lld", saveSeconds, static_cast<long long>(savedBytes));
    std::printf("\n");
    // Partitions shown, but nothing of the image could be read as a volume.
    if (!saved || numbers.empty()) return kExitFailed;
    return allAnalysed && !anyDamaged ? kExitWhole : kExitNotWhole;
}
