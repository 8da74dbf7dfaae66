// recover IMAGE OUTDIR: analyses a bare volume image (or each volume of a
// whole-disk image, under OUTDIR/volumeK), then writes every file below each
// volume's root, live and deleted, through the recovery walk the wizard uses,
// into OUTDIR under its folder path as the catalog shows it (NTFS streams as
// name:stream; not those of the metadata files, whose $BadClus:$Bad spans the
// whole volume). With "--member IMAGE" repeated instead of IMAGE the members
// are assembled into their array first and each of its volumes goes under
// OUTDIR/volumeK.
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
#include "engine/e_uFiles.h"
#include "engine/e_uReaderTable.h"
#include "engine/e_uRecoveryMasterLink.h"
#include "engine/e_uRecoveryWalk.h"
#include "foundation/uFunctions.h"

namespace {

void Add(TRecoveryResult& total, const TRecoveryResult& part)
{
    total.FilesWritten += part.FilesWritten;
    total.BytesWritten += part.BytesWritten;
    total.Incomplete.insert(total.Incomplete.end(), part.Incomplete.begin(), part.Incomplete.end());
    total.Failed.insert(total.Failed.end(), part.Failed.begin(), part.Failed.end());
    if (total.Error.empty()) total.Error = part.Error;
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
        std::fprintf(stderr, "recover: %s cannot be read as a volume or disk image\n", image.c_str());
        return 1;
    }
    // A whole-disk image: each of its volumes whose file system has a reader,
    // written under volumeK/ in table order, as analyse numbers them.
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
    bool allAnalysed = true;
    for (size_t k = 0; k < numbers.size(); ++k) {
        const TDriveInfo& d = Drives.List[numbers[k]];
        const std::string fileSystem = d.FileSystem == fsUnknown ? "unknown" : LowerCaseAscii(FileSystemName(d.FileSystem));
        std::printf("image=%s volume=%zu first-sector=%lld filesystem=%s analysed=%s\n", image.c_str(), k,
                    static_cast<long long>(d.FirstSector), fileSystem.c_str(), d.Analysed == aiFull ? "yes" : "no");
        allAnalysed = allAnalysed && d.Analysed == aiFull;
    }
    if (!allAnalysed) {
        std::fprintf(stderr, "cannot analyse %s\n", image.c_str());
        return 1;
    }

    TRecoveryResult total;
    IsRecovering = true;
    const auto start = std::chrono::steady_clock::now();
    for (size_t k = 0; k < numbers.size() && total.Error.empty(); ++k) {
        const int32_t drive = numbers[k];
        const std::string volumeDir = wholeDisk ? outDir + "/volume" + std::to_string(k) : outDir;
        const TFileSystemReader* reader = GetFileSystemReader(Drives.List[drive].FileSystem);
        // The metadata files' folder on its own, without streams.
        TSelectedFiles files, system;
        for (int64_t n : GetParentClusters(drive, CLUSTER_ROOT_DIR))
            (Files.FirstCluster(n) == CLUSTER_NTFS_SYSTEM_DATA ? system : files).push_back({int32_t(n), false});
        TRecoveryWalk walk(RecoveryMasterLink, {volumeDir, true, reader && reader->FillADS});
        Add(total, walk.Save(files, {}));
        TRecoveryWalk systemWalk(RecoveryMasterLink, {volumeDir, true, false});
        if (!system.empty() && total.Error.empty()) Add(total, systemWalk.Save(system, {}));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    IsRecovering = false;
    for (const TRecoveryNote& n : total.Failed) std::fprintf(stderr, "failed: %s: %s\n", n.Path.c_str(), n.Reason.c_str());
    if (!total.Error.empty()) std::fprintf(stderr, "recover: %s\n", total.Error.c_str());

    std::printf("image=%s out=%s analyse-seconds=%.3f incomplete=%zu\n", image.c_str(), outDir.c_str(),
                analyseSeconds, total.Incomplete.size());
    std::printf("summary: files=%lld bytes=%lld failed=%zu incomplete=%zu seconds=%.3f mbps=%.1f\n",
                static_cast<long long>(total.FilesWritten), static_cast<long long>(total.BytesWritten),
                total.Failed.size(), total.Incomplete.size(), seconds,
                seconds > 0 ? total.BytesWritten / 1048576.0 / seconds : 0.0);
    return total.Failed.empty() && total.Error.empty() ? 0 : 1;
}
