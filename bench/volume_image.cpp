#include "bench/volume_image.h"

#include <algorithm>

#include "engine/e_uAnalyse.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uDiskImages.h"

void AnalyseVolume(int32_t drive)
{
    OnChangeAnalysingStatus = [](int32_t, bool status) {
        IsAnalysing = status;
        if (status) Files.FoundCount = 0;
    };
    AnalyseDrive(drive);
}

TCatalogPaths::TCatalogPaths(int32_t drive)
{
    for (int64_t n = 0; n < Files.Count(); ++n) {
        if (Files.DriveNumber(n) != drive || !Files.IsFolder(n)) continue;
        folderOf_.emplace(Files.FirstCluster(n), n);
    }
}

std::vector<std::string> TCatalogPaths::Names(int64_t fileNumber) const
{
    std::vector<std::string> names{std::string(Files.Name(fileNumber))};
    int64_t parent = Files.ParentCluster(fileNumber);
    for (int depth = 0; depth < 4096 && parent != CLUSTER_ROOT_DIR; ++depth) {
        auto it = folderOf_.find(parent);
        if (it == folderOf_.end() || it->second == fileNumber) break;
        names.emplace_back(Files.Name(it->second));
        parent = Files.ParentCluster(it->second);
    }
    std::reverse(names.begin(), names.end());
    return names;
}

std::string TCatalogPaths::Path(int64_t fileNumber) const
{
    const std::vector<std::string> names = Names(fileNumber);
    std::string path = names.front();
    for (size_t i = 1; i < names.size(); ++i) path += "/" + names[i];
    return path;
}

const char* CatalogStateText(int64_t fileNumber)
{
    if (!Files.IsDeleted(fileNumber)) return "existing";
    switch (Files.Overwritten(fileNumber)) {
    case owWhole: return "overwritten";
    case owPartly: return "partly-overwritten";
    default: return "deleted";
    }
}

void WriteCatalogTsv(std::ostream& out, int32_t drive, const std::string& prefix)
{
    const TCatalogPaths paths(drive);
    for (int64_t n = 0; n < Files.Count(); ++n) {
        if (Files.DriveNumber(n) != drive || Files.ParentCluster(n) == CLUSTER_UNSELECTED) continue;
        out << prefix << paths.Path(n) << '\t' << (Files.IsFolder(n) ? "dir" : "file") << '\t' << Files.Size(n)
            << '\t' << (Files.IsDeleted(n) ? 1 : 0) << '\t' << n << '\t' << CatalogStateText(n) << '\n';
    }
}
