// carve IMAGE [OUTDIR] [--tsv FILE]: a deep analysis of the whole image (every
// sector through the carver), the carved files listed and, with OUTDIR,
// written through the file writer under OUTDIR/<type folder>/, with the
// writer threads a recovery uses. A file whose end the carver could not
// confirm (its format broke, or only the next header or the size cap ended
// it) is counted apart from the whole ones and marked so in the list.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "bench/verbs.h"
#include "engine/analysis/e_uAnalyse.h"
#include "engine/discovery/e_uDiskImages.h"
#include "engine/drives/e_uDrives.h"
#include "engine/recovery/e_uFileWriter.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/recovery/e_uRecoveryWalk.h"
#include "platform/BlockSource.h"

// Opens the image once to learn its size and sector size, lists it as a mounted physical drive,
// and lets DeepAnalyseDrive fill the global catalog Files. The results are then read back out of
// that catalog: each carved entry is counted, listed and, when an output folder was given, passed
// to SaveFileToDisk under one shared session. Failures come from two places, the save call and the
// session's finished reports, and both must be gathered before the session is released. The exit
// code is whole only if the analysis ran to its end, no save failed and each file's end was
// confirmed.
int BenchCarve(const BenchArgs& args)
{
    std::string image, outDir, tsv;
    // The first bare argument is the image; any later one replaces outDir, so the last wins.
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--tsv" && i + 1 < args.size())
            tsv = args[++i];
        else if (image.empty())
            image = args[i];
        else
            outDir = args[i];
    }
    if (image.empty()) {
        std::fprintf(stderr, "usage: tarnwick-bench carve IMAGE [OUTDIR] [--tsv FILE]\n");
        return kExitFailed;
    }
    std::string error;
    std::unique_ptr<IBlockSource> probe = OpenBlockSource(image, &error);
    if (!probe || probe->Size() <= 0) {
        std::fprintf(stderr, "carve: cannot read %s: %s\n", image.c_str(), error.c_str());
        return kExitFailed;
    }
    const int64_t size = probe->Size();
    const int32_t bytesPerSector = probe->LogicalSectorSize();
    // Size and sector size are copied out first, because the probe is gone after this line.
    probe.reset();

    TDriveInfo record = ImageFileRecord(image, size, bytesPerSector, dtPhysical);
    record.DriveTypes.Include(dtMounted);
    const int32_t drive = Drives.Add(record, false);
    if (Drives.IsWrongNumber(drive)) {
        std::fprintf(stderr, "carve: %s cannot be listed as a drive\n", image.c_str());
        return kExitFailed;
    }
    // The handler must be set before it is called by hand below: true here resets FoundCount for
    // the new run, and the matching false near the end lowers IsAnalysing again.
    OnChangeAnalysingStatus = [](int32_t, bool status) {
        IsAnalysing = status;
        if (status) Files.FoundCount = 0;
    };
    OnChangeAnalysingStatus(drive, true);
    const auto start = std::chrono::steady_clock::now();
    DeepAnalyseDrive(drive);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // An analysis that stopped early still has its files listed and written, but it rules out
    // kExitWhole.
    const bool finished = Drives.List[drive].DeepAnalysed == aiFull;

    std::ofstream out;
    if (!tsv.empty()) out.open(tsv, std::ios::binary);
    // Maps a type folder's FirstCluster to its name, so that the list can name the folder of a
    // file from the file's ParentCluster.
    std::map<int64_t, std::string> folders;
    for (int64_t n = 0; n < Files.Count(); ++n)
        if (Files.DriveNumber(n) == drive && Files.IsFolder(n) && Files.ParentCluster(n) == CLUSTER_DEEP_ANALYSE)
            folders[Files.FirstCluster(n)] = std::string(Files.Name(n));
    std::error_code ec;
    if (!outDir.empty()) {
        std::filesystem::create_directories(outDir, ec);
        outDir = std::filesystem::absolute(outDir, ec).lexically_normal().string();
    }
    TSaveOptions options{outDir, false};
    options.Session = std::make_shared<TSaveSession>(TRecoveryOptions{}.Writers, true);
    IsRecovering = true;
    int64_t files = 0, unconfirmed = 0, bytes = 0, failed = 0;
    std::map<std::string, int64_t> perType;
    for (int64_t n = 0; n < Files.Count(); ++n) {
        if (Files.DriveNumber(n) != drive || Files.IsFolder(n) || !Files.IsDeepAnalyseEntry(n)) continue;
        const TFile file = Files.Get(n);
        const std::string name(Files.Name(n));
        // "f1.jpg" gives "jpg". A name without a dot gives the whole name, as npos + 1 wraps round
        // to 0.
        const std::string ext = name.substr(name.rfind('.') + 1);
        ++files;
        ++perType[ext];
        bytes += file.FileInfo.aSize;
        // On a carved entry blnFragmented is read as the mark of an unconfirmed end.
        const bool whole = !file.FileInfo.blnFragmented;
        if (!whole) ++unconfirmed;
        if (out)
            out << file.FileInfo.FirstCluster << '\t' << name << '\t' << file.FileInfo.aSize << '\t'
                << folders[file.ParentCluster] << '\t' << (whole ? "whole" : "unconfirmed") << '\n';
        if (outDir.empty()) continue;
        const std::string folder = outDir + "/" + ext;
        std::filesystem::create_directories(folder, ec);
        TSaveReport report;
        if (!SaveFileToDisk(file, folder + "/" + name, ADS_UNNAMED, -1, options, &report)) {
            ++failed;
            std::fprintf(stderr, "failed: %s: %s\n", name.c_str(), report.Reason.c_str());
        }
    }
    for (const TSaveSession::TFinished& f : options.Session->TakeFinished(true)) {
        if (f.Report.Error == seNone) continue;
        ++failed;
        std::fprintf(stderr, "failed: %s: %s\n", f.Report.FileName.c_str(), f.Report.Reason.c_str());
    }
    options.Session.reset();
    IsRecovering = false;
    OnChangeAnalysingStatus(drive, false);
    CloseDeviceHandles();

    for (const auto& [ext, count] : perType) std::printf("%s=%lld ", ext.c_str(), static_cast<long long>(count));
    std::printf("\n");
    // Only the analysis is timed, not the writing: a 1 GiB image in 4 s gives 1024 / 4 = 256.0.
    const double mbps = seconds > 0 ? double(size) / 1048576.0 / seconds : 0.0;
    std::printf("summary: files=%lld whole=%lld unconfirmed=%lld bytes=%lld failed=%lld seconds=%.3f mbps=%.1f\n",
                static_cast<long long>(files), static_cast<long long>(files - unconfirmed),
                static_cast<long long>(unconfirmed), static_cast<long long>(bytes), static_cast<long long>(failed),
                seconds, mbps);
    // A carved file whose end could not be confirmed is not counted as whole.
    return finished && failed == 0 && unconfirmed == 0 ? kExitWhole : kExitNotWhole;
}
