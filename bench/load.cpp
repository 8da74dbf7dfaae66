// load FILE.dai [--tsv FILE]: a saved analysis loaded into the drive list and
// the catalog, with the images it refers to listed first as `analyse` lists
// them; the catalog optionally written as `analyse --tsv` writes it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/verbs.h"
#include "bench/volume_image.h"
#include "engine/discovery/e_uDiskImages.h"
#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/savedanalysis/e_uSaveAnalysisInfo.h"

// Loads a saved analysis in two stages: the drives named in the file are read first, so that their
// images can be put in the drive list, and only then does SaveAnalysisInfo.Load bring in the
// analysis. The drives it took in are read back from SaveAnalysisInfo.DrivesAdded(), which
// BenchLoad uses to count the entries and write the catalog. The verb only prefixes the error
// messages.
bool LoadSavedAnalysis(const std::string& file, const char* verb, std::vector<int32_t>& numbers, bool& wholeDisk,
                       double& seconds)
{
    numbers.clear();
    wholeDisk = false;
    seconds = 0;
    std::vector<TDriveInfo> saved;
    std::string error;
    if (!ReadSavedDrives(file, saved, error)) {
        std::fprintf(stderr, "%s: %s: %s\n", verb, file.c_str(), error.c_str());
        return false;
    }
    // The images the saved drives lie on, listed as a volume or as a whole disk.
    std::vector<std::string> images;
    for (const TDriveInfo& d : saved) {
        // Several saved drives can lie on the same image. Unreadable images are remembered too, so
        // each is listed, or complained about, once.
        if (std::find(images.begin(), images.end(), d.Drive) != images.end()) continue;
        std::string reason;
        // An unreadable image does not end the load; it is reported and the remaining ones are
        // still listed.
        if (!ImageReadable(d.Drive, reason)) {
            std::fprintf(stderr, "%s: the image %s named in %s cannot be read: %s\n", verb, d.Drive.c_str(),
                         file.c_str(), reason.c_str());
            images.push_back(d.Drive);
            continue;
        }
        images.push_back(d.Drive);
        TDriveInfo volume;
        // An image that is itself a volume with a known file system is listed as that one volume;
        // anything else is tried as a whole disk. A single successful mount sets wholeDisk for the
        // entire load.
        if (DescribeImageVolume(d.Drive, volume) && volume.FileSystem != fsUnknown) {
            Drives.GetInfo(Drives.Add(volume, false), false, true, false);
        } else if (Drives.Mount(d.Drive)) {
            wholeDisk = true;
        }
    }

    const auto start = std::chrono::steady_clock::now();
    const bool loaded = SaveAnalysisInfo.Load(file, false);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!loaded) std::fprintf(stderr, "%s: %s\n", verb, SaveAnalysisInfo.LastError().c_str());
    // Filled even when the load failed, so the caller can tell a partial load from one that
    // brought in nothing.
    for (const TDriveAdded& a : SaveAnalysisInfo.DrivesAdded()) numbers.push_back(a.NewNumber);
    return loaded;
}

int BenchLoad(const BenchArgs& args)
{
    std::string file;
    std::string tsv;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--tsv" && i + 1 < args.size())
            tsv = args[++i];
        else
            file = args[i];
    }
    if (file.empty()) {
        std::fprintf(stderr, "usage: tarnwick-bench load FILE.dai [--tsv FILE]\n");
        return kExitFailed;
    }
    std::vector<int32_t> numbers;
    bool wholeDisk = false;
    double seconds = 0;
    const bool loaded = LoadSavedAnalysis(file, "load", numbers, wholeDisk, seconds);
    // A partial load goes on to be shown and ends with kExitNotWhole.
    if (!loaded && numbers.empty()) return kExitFailed;

    std::ofstream out;
    if (!tsv.empty()) out.open(tsv, std::ios::binary);
    int64_t entries = 0;
    const std::vector<TDriveAdded>& taken = SaveAnalysisInfo.DrivesAdded();
    for (size_t k = 0; k < taken.size(); ++k) {
        const int32_t number = taken[k].NewNumber;
        // Each comparison adds 0 or 1; entries whose parent is CLUSTER_UNSELECTED are left out.
        for (int64_t n = 0; n < Files.Count(); ++n)
            entries += Files.DriveNumber(n) == number && Files.ParentCluster(n) != CLUSTER_UNSELECTED;
        std::printf("file=%s drive=%d caption=%s replaced=%s\n", file.c_str(), number,
                    Drives.List[number].Caption.c_str(), taken[k].Replaced ? "yes" : "no");
        if (out.is_open()) WriteCatalogTsv(out, number, wholeDisk ? "volume" + std::to_string(k) + "/" : std::string());
    }
    std::error_code ec;
    std::printf("summary: drives=%zu entries=%lld seconds=%.3f bytes=%lld\n", taken.size(),
                static_cast<long long>(entries), seconds,
                static_cast<long long>(std::filesystem::file_size(file, ec)));
    return loaded && !taken.empty() ? kExitWhole : kExitNotWhole;
}
