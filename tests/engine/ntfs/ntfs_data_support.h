// Fixture images analysed into the catalog, their manifests (with the sha256
// of every file and stream that went in) and lookups of entries by path.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/catalog/e_uFileSystems.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/ntfs/e_uNTFS.h"
#include "platform/BlockSource.h"
#include "tests/engine/EngineTestSupport.h"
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

// Rows: path, kind, size, created, modified, accessed, sha256, deleted.
inline std::vector<ManifestRow> ReadManifest(const std::string& name)
{
    using engine_test::Field;
    std::vector<ManifestRow> rows;
    for (const auto& fields : engine_test::ReadManifestFields(name)) {
        ManifestRow r;
        r.path = Field(fields, 0);
        r.kind = Field(fields, 1);
        r.size = std::stoll(Field(fields, 2));
        r.created = std::stoll(Field(fields, 3));
        r.modified = std::stoll(Field(fields, 4));
        r.accessed = std::stoll(Field(fields, 5));
        r.sha256 = Field(fields, 6);
        r.deleted = Field(fields, 7) == "1";
        rows.push_back(r);
    }
    return rows;
}

using engine_test::CopyOf;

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
    std::multimap<std::string, TFile> result;
    for (engine_test::Entry& e : engine_test::EntriesOf(drive)) result.emplace(std::move(e.path), std::move(e.file));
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
