// Saved analyses: an arbitrary file loaded into an empty drive list, then into
// one that holds what the first load took. Every load ends, merged or not,
// with the catalog's entries on drives of the list.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/savedanalysis/e_uSaveAnalysisInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = "/tmp/fuzz-saved-analysis-" + std::to_string(::getpid()) + ".dai";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);

    Files.ClearAll();
    Drives.Clear();
    for (int pass = 0; pass < 2; ++pass) {
        const bool loaded = SaveAnalysisInfo.Load(path, false);
        if (!loaded && SaveAnalysisInfo.LastError().empty()) std::abort();
        if (IsLoadingAnalysis) std::abort();
        for (int64_t n = 0; n < Files.Count(); ++n)
            if (Drives.IsWrongNumber(Files.DriveNumber(n))) std::abort();
        for (const TDriveInfo& d : Drives.List)
            for (int32_t sub : d.SubDrives)
                if (Drives.IsWrongNumber(sub)) std::abort();
    }
    Files.ClearAll();
    Drives.Clear();
    std::remove(path.c_str());
    return 0;
}
