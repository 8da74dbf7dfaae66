// Fixture images analysed into the catalog, their manifests (with the sha256
// of every file and stream that went in) and lookups of entries by path.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/e_uAnalyse.h"
#include "engine/e_uFileSystems.h"
#include "engine/e_uFiles.h"
#include "engine/ntfs/e_uNTFS.h"
#include "platform/BlockSource.h"
#include "tests/engine/ntfs/ntfs_test_support.h"

namespace ntfs_data_test {

struct ManifestRow {
    std::string path;  // "folder/name", or "folder/name:stream" for a stream
    std::string kind;  // file, dir or stream
    int64_t size = 0;
    int64_t created = 0, modified = 0, accessed = 0;
    std::string sha256;
    bool deleted = false;
};

inline std::vector<ManifestRow> ReadManifest(const std::string& name)
{
    std::vector<ManifestRow> rows;
    std::ifstream in(std::string(TARNWICK_FIXTURE_DIR) + "/" + name);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        ManifestRow r;
        std::string size, created, modified, accessed, deleted;
        std::getline(fields, r.path, '\t');
        std::getline(fields, r.kind, '\t');
        std::getline(fields, size, '\t');
        std::getline(fields, created, '\t');
        std::getline(fields, modified, '\t');
        std::getline(fields, accessed, '\t');
        std::getline(fields, r.sha256, '\t');
        std::getline(fields, deleted, '\t');
        r.size = std::stoll(size);
        r.created = std::stoll(created);
        r.modified = std::stoll(modified);
        r.accessed = std::stoll(accessed);
        r.deleted = deleted == "1";
        rows.push_back(r);
    }
    return rows;
}

// Adds the image as an NTFS volume and analyses it; the drive number, -1 on failure.
inline int32_t AnalyseImage(const std::string& path, int64_t sectors = 0)
{
    if (path.empty()) return -1;
    if (sectors == 0) sectors = GetDeviceSize(path) / 512;
    const int32_t drive = ntfs_test::AddImageDrive(path, sectors);
    if (drive < 0) return -1;
    AnalyseDrive(drive);
    return Drives.List[drive].Analysed == aiFull ? drive : -1;
}

// The drive's entries by their path from the root ("a/b/name").
inline std::multimap<std::string, TFile> EntriesByPath(int32_t drive)
{
    std::map<int64_t, int64_t> folders;
    for (int64_t n = 0; n < Files.Count(); ++n)
        if (Files.DriveNumber(n) == drive && Files.IsFolder(n) && !folders.count(Files.FirstCluster(n)))
            folders[Files.FirstCluster(n)] = n;
    std::multimap<std::string, TFile> result;
    for (int64_t n = 0; n < Files.Count(); ++n) {
        if (Files.DriveNumber(n) != drive || Files.ParentCluster(n) == CLUSTER_UNSELECTED) continue;
        std::string path(Files.Name(n));
        int64_t parent = Files.ParentCluster(n);
        for (int depth = 0; depth < 64 && parent != CLUSTER_ROOT_DIR; ++depth) {
            auto it = folders.find(parent);
            if (it == folders.end()) break;
            path = std::string(Files.Name(it->second)) + "/" + path;
            parent = Files.ParentCluster(it->second);
        }
        result.emplace(path, Files.Get(n));
    }
    return result;
}

// The file entry at path with the given deleted state; False when there is none.
inline bool FindFile(const std::multimap<std::string, TFile>& entries, const std::string& path, bool deleted,
                     TFile& file)
{
    auto [first, last] = entries.equal_range(path);
    for (auto it = first; it != last; ++it) {
        if (it->second.FileInfo.blnFolder || it->second.FileInfo.blnDeleted != deleted) continue;
        file = it->second;
        return true;
    }
    return false;
}

// The stream row of FillADS with that name; -1 when there is none.
inline int32_t StreamNumber(const TFile& file, const std::string& name)
{
    TADSDynArray rows;
    FillADS(file, rows);
    for (size_t i = 0; i < rows.size(); ++i)
        if (!rows[i].IsSystem && rows[i].Name == name) return static_cast<int32_t>(i);
    return -1;
}

// A whole stream read the way the file writer reads it.
inline std::vector<uint8_t> ReadWholeStream(const TFile& file, int32_t adsNumber, int64_t size)
{
    std::vector<uint8_t> out;
    TByteDynArray piece;
    while (static_cast<int64_t>(out.size()) < size) {
        ReadFileData(piece, file, adsNumber, static_cast<int64_t>(out.size()),
                     std::min<int64_t>(131072, size - static_cast<int64_t>(out.size())));
        if (piece.empty()) break;
        out.insert(out.end(), piece.begin(), piece.end());
    }
    return out;
}

}  // namespace ntfs_data_test
