// scan IMAGE [--tsv FILE] [--sector-size N] [--sha256] [--save FILE.dai]: a
// full scan of a whole-disk image (or a bare volume) with every partition
// search, then each volume found and the catalog (the columns of analyse);
// --sha256 adds the digest of every file's data as the recovery reads it;
// --save saves the analysis.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "bench/verbs.h"
#include "bench/volume_image.h"
#include "engine/analysis/e_uAnalyse.h"
#include "engine/discovery/e_uDiskImages.h"
#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFileSystems.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/discovery/e_uSubDrives.h"
#include "engine/savedanalysis/e_uSaveAnalysisInfo.h"
#include "foundation/uFunctions.h"
#include "foundation/uOnThrow.h"
#include "foundation/uSha256.h"
#include "platform/BlockSource.h"

namespace {

// The digest of a file's data read in the recovery's pieces, as a recovery
// reads it (a deleted FAT file past the clusters other files use now).
std::string DataDigest(int64_t n)
{
    // A number the catalog cannot hand out yields the digest with no data fed in, not an error, so
    // the row keeps its column.
    TFile file;
    TSha256 digest;
    if (!Files.Get(n, file)) return digest.Hex();
    IsRecovering = true;
    // The flag is global and meant for these reads alone; an exception from ReadFileData must not
    // leave it set for what runs next.
    TOnThrow done([] { IsRecovering = false; });
    const int64_t size = file.FileInfo.aSize;
    TByteDynArray piece;
    // The position moves by what was returned, not by what was asked for, so a short piece is
    // followed by a request for the rest. A file of 300000 bytes is asked for as 131072, 131072
    // and 37856.
    for (int64_t at = 0; at < size;) {
        ReadFileData(piece, file, ADS_UNNAMED, at, std::min<int64_t>(131072, size - at));
        // Without this stop an empty piece would leave the position where it is and the loop would
        // not end. The digest then covers the bytes read before it.
        if (piece.empty()) break;
        digest.Update(piece.data(), piece.size());
        at += int64_t(piece.size());
    }
    IsRecovering = false;
    return digest.Hex();
}

}  // namespace

// The listing reads the global Drives and Files that AnalyseVolume fills, so the image must be
// registered and searched before a row is written.
int BenchScan(const BenchArgs& args)
{
    std::string image, tsv, saveTo;
    int32_t sectorSize = 0;
    bool sha = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--tsv" && i + 1 < args.size())
            tsv = args[++i];
        else if (args[i] == "--sector-size" && i + 1 < args.size())
            sectorSize = std::atoi(args[++i].c_str());
        else if (args[i] == "--sha256")
            sha = true;
        else if (args[i] == "--save" && i + 1 < args.size())
            saveTo = args[++i];
        else
            image = args[i];
    }
    // Zero stands for a size not given, and atoi also returns it for text that starts with no
    // number; the image's own logical sector size is then used.
    if (image.empty() || sectorSize < 0 || (sectorSize != 0 && (sectorSize < 512 || sectorSize > 4096))) {
        std::fprintf(stderr, "usage: tarnwick-bench scan IMAGE [--tsv FILE] [--sector-size 512..4096] [--sha256] [--save FILE.dai]\n");
        return kExitFailed;
    }
    std::string error;
    std::unique_ptr<IBlockSource> probe;
    if (ImageReadable(image, error)) probe = OpenBlockSource(image, &error);
    if (!probe || probe->Size() <= 0) {
        std::fprintf(stderr, "scan: cannot read %s: %s\n", image.c_str(), error.c_str());
        return kExitFailed;
    }
    NoteSplitImageParts(image, "scan");
    const int64_t bytes = probe->Size();
    if (sectorSize == 0) sectorSize = probe->LogicalSectorSize();
    // The probe served for the size and the sector size; it is let go before the image is
    // registered as a drive.
    probe.reset();

    TDriveInfo record = ImageFileRecord(image, bytes, sectorSize, dtPhysical);
    record.DriveTypes.Include(dtMounted);
    record.DriveLetter = image;
    const int32_t disk = Drives.Add(record, false);

    // These settings are global and stay as set here, while SearchDrive in volume_image.cpp puts
    // back what it found.
    PartRecAnalyseInfo.FullAnalyse = true;
    for (const TFileSystemReader* reader : AllFileSystemReaders())
        for (const TFileSystemVariant& v : reader->Variants) PartRecAnalyseInfo.AnalyseTypes.Include(v.FileSystem);

    const auto start = std::chrono::steady_clock::now();
    AnalyseVolume(disk, "scan");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    CloseDeviceHandles();

    std::ofstream out;
    if (!tsv.empty()) out.open(tsv, std::ios::binary);
    int64_t entries = 0;
    // The position in this list names the volume in the rows and in the printed line. A number
    // skipped below still uses up its position: of three with the second skipped, volume0 and
    // volume2 are listed.
    const std::vector<int32_t> volumes = Drives.List[disk].SubDrives;
    for (size_t k = 0; k < volumes.size(); ++k) {
        const int32_t number = volumes[k];
        if (Drives.IsWrongNumber(number)) continue;
        const TDriveInfo& d = Drives.List[number];
        int64_t volumeEntries = 0;
        const TCatalogPaths paths(number);
        for (int64_t n = 0; n < Files.Count(); ++n) {
            if (Files.DriveNumber(n) != number || Files.ParentCluster(n) == CLUSTER_UNSELECTED) continue;
            // Counted before the check for a TSV file, so the totals are the same with and without
            // --tsv.
            ++volumeEntries;
            if (!out.is_open()) continue;
            std::string path;
            path = "volume" + std::to_string(k) + '/' + paths.TsvPath(n);
            // The digest brings its own leading tab, so folders, and runs without --sha256, end
            // their row at the state column with no empty field.
            out << path << '\t' << (Files.IsFolder(n) ? "dir" : "file") << '\t' << Files.Size(n) << '\t'
                << (Files.IsDeleted(n) ? 1 : 0) << '\t' << n << '\t' << CatalogStateText(n)
                << (sha && !Files.IsFolder(n) ? '\t' + DataDigest(n) : std::string()) << '\n';
        }
        entries += volumeEntries;
        const std::string fs = d.FileSystem == fsUnknown ? "unknown" : LowerCaseAscii(FileSystemName(d.FileSystem));
        std::printf("volume=%zu filesystem=%s first-sector=%lld sectors=%lld entries=%lld name=%s\n", k, fs.c_str(),
                    static_cast<long long>(d.FirstSector), static_cast<long long>(d.SectorsCount),
                    static_cast<long long>(volumeEntries), d.VolumeName.c_str());
    }
    const double mbps = seconds > 0 ? double(bytes) / 1048576.0 / seconds : 0.0;
    // The pass alone: without the walks of the volumes it found.
    const double pass = seconds - PartRecInfo.WalkSeconds;
    // An image of 2048 MiB done in 10 s, 2 s of them walks, shows 256.0 here and 204.8 in the
    // summary.
    std::printf("pass: seconds=%.3f mbps=%.1f walks=%.3f\n", pass, pass > 0 ? double(bytes) / 1048576.0 / pass : 0.0,
                PartRecInfo.WalkSeconds);
    std::printf("summary: volumes=%zu entries=%lld seconds=%.3f mbps=%.1f\n", volumes.size(),
                static_cast<long long>(entries), seconds, mbps);
    // Saving comes after the listing and the summary, so a failed save changes the exit code but
    // loses none of the output.
    if (!saveTo.empty() && !SaveAnalysisInfo.Save(saveTo, false)) {
        std::fprintf(stderr, "scan: %s\n", SaveAnalysisInfo.LastError().c_str());
        return kExitFailed;
    }
    // A search that ran but found no volume ends as not whole rather than failed, since the image
    // itself could be read.
    return volumes.empty() ? kExitNotWhole : kExitWhole;
}
