// recover IMAGE OUTDIR: analyses a bare volume image (or each volume of a
// whole-disk image, under OUTDIR/volumeK), then writes every file of its
// catalog, live and deleted, through the file writer into OUTDIR under its
// folder path as the catalog shows it (NTFS streams as name:stream; not
// those of the metadata files, whose $BadClus:$Bad spans the whole volume).
// With "--member IMAGE" repeated instead of IMAGE the members are assembled
// into their array first and each of its volumes goes under OUTDIR/volumeK.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/members.h"
#include "bench/verbs.h"
#include "bench/volume_image.h"
#include "engine/e_uAnalyse.h"
#include "engine/e_uDiskImages.h"
#include "engine/e_uFileSystems.h"
#include "engine/e_uFileWriter.h"
#include "engine/e_uFiles.h"
#include "foundation/uFunctions.h"
#include "foundation/uOutputNames.h"

namespace {

bool IsSystemData(int64_t fileNumber)
{
    if (Files.ParentCluster(fileNumber) == CLUSTER_NTFS_SYSTEM_DATA) return true;
    for (int64_t folder : Files.GetAncestors(fileNumber))
        if (Files.FirstCluster(folder) == CLUSTER_NTFS_SYSTEM_DATA) return true;
    return false;
}

}  // namespace

int BenchRecover(const BenchArgs& given)
{
    BenchArgs args = given;
    const std::vector<std::string> members = TakeMembers(args);
    if (args.size() != (members.empty() ? 2u : 1u)) {
        std::fprintf(stderr, "usage: tarnwick-bench recover IMAGE|--member IMAGE... OUTDIR\n");
        return 2;
    }
    std::string image = members.empty() ? args[0] : std::string();
    std::error_code ec;
    std::filesystem::create_directories(args.back(), ec);
    const std::string outDir = std::filesystem::absolute(args.back(), ec).lexically_normal().string();
    TDriveInfo described;
    int32_t array = -1;
    if (!members.empty()) {
        array = AssembleMembers(members, "recover");
        if (array < 0) return 1;
        image = Drives.List[size_t(array)].Caption;
        std::printf("%s\n", DescribeArray(array).c_str());
    } else if (!DescribeImageVolume(image, described)) {
        std::fprintf(stderr, "recover: %s cannot be read as a volume image\n", image.c_str());
        return 1;
    }
    // A whole-disk image: each of its volumes whose file system has a reader,
    // written under volumeK/ in table order.
    std::vector<int32_t> numbers;
    const bool wholeDisk = array >= 0 || (described.FileSystem == fsUnknown && Drives.Mount(image));
    if (array >= 0) {
        numbers = AnalysableVolumes(array);
    } else if (wholeDisk) {
        for (int32_t v : Drives.List[0].Volumes) {
            const TFileSystemReader* reader = GetFileSystemReader(Drives.List[v].FileSystem);
            if (reader && reader->AnalyseSystem) numbers.push_back(v);
        }
    } else if (described.FileSystem != fsUnknown) {
        numbers.push_back(Drives.Add(described, false));
    }
    if (numbers.empty()) {
        std::fprintf(stderr, "recover: no file system that can be analysed was found in %s\n", image.c_str());
        return 1;
    }
    const auto analyseStart = std::chrono::steady_clock::now();
    for (int32_t drive : numbers) AnalyseVolume(drive);
    const double analyseSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - analyseStart).count();
    for (int32_t drive : numbers)
        if (Drives.List[drive].Analysed != aiFull) {
            std::fprintf(stderr, "cannot analyse %s\n", image.c_str());
            return 1;
        }

    int64_t files = 0, bytes = 0, failed = 0, shortFiles = 0, incomplete = 0;
    IsRecovering = true;
    const auto start = std::chrono::steady_clock::now();
    for (size_t k = 0; k < numbers.size(); ++k) {
        const int32_t drive = numbers[k];
        const std::string volumeDir = wholeDisk ? outDir + "/volume" + std::to_string(k) : outDir;
        std::filesystem::create_directories(volumeDir, ec);
        const TNameRules rules = GetNameRulesForFolder(volumeDir);
        const TFileSystemReader* reader = GetFileSystemReader(Drives.List[drive].FileSystem);
        const bool streams = reader && reader->FillADS;
        const TCatalogPaths paths(drive);
        // Two entries never share an output path: a deleted file beside a live
        // one of the same name, or names that only differ in what the target refuses.
        TOutputNames outputNames(volumeDir, rules);
        const TSaveOptions options{outDir, false};
        for (int64_t n = 0; n < Files.Count(); ++n) {
            if (Files.DriveNumber(n) != drive || Files.ParentCluster(n) == CLUSTER_UNSELECTED || Files.IsFolder(n))
                continue;
            const TFile file = Files.Get(n);
            const std::vector<std::string> names = paths.Names(n);
            const std::string path = outputNames.FilePath(std::span(names).first(names.size() - 1), names.back());
            TSaveReport report;
            const bool ok = SaveFileToDisk(file, path, ADS_UNNAMED, -1, options, &report);
            bytes += report.BytesWritten;
            shortFiles += report.Short;
            incomplete += report.UnreadableBytes > 0;
            if (!ok) {
                ++failed;
                std::fprintf(stderr, "failed: %s: %s\n", paths.Path(n).c_str(), report.Reason.c_str());
                continue;
            }
            ++files;
            if (!streams || IsSystemData(n)) continue;
            TSaveReport streamReport;
            if (!SaveFileStreamsToDisk(file, report.FileName, options, &streamReport)) {
                ++failed;
                std::fprintf(stderr, "failed: %s (streams): %s\n", paths.Path(n).c_str(),
                             streamReport.Reason.c_str());
            }
            files += streamReport.FilesWritten;
            bytes += streamReport.BytesWritten;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    IsRecovering = false;

    std::printf("image=%s out=%s analyse-seconds=%.3f short=%lld incomplete=%lld\n", image.c_str(), outDir.c_str(),
                analyseSeconds, static_cast<long long>(shortFiles), static_cast<long long>(incomplete));
    std::printf("summary: files=%lld bytes=%lld failed=%lld seconds=%.3f mbps=%.1f\n", static_cast<long long>(files),
                static_cast<long long>(bytes), static_cast<long long>(failed), seconds,
                seconds > 0 ? bytes / 1048576.0 / seconds : 0.0);
    return failed == 0 ? 0 : 1;
}
