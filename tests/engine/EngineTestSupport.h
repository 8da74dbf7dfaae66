// What the readers' tests share: the engine's state reset around a test,
// fixture manifests read as tab-separated fields, private copies of fixture
// images, the catalog's entries of a drive with their paths from the root.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/discovery/e_uDiskImages.h"
#include "engine/catalog/e_uFileSystems.h"
#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/raid/e_uRaidVendors.h"
#include "platform/BlockSource.h"
#include "tests/support/Fixtures.h"

namespace engine_test {

// Resets the drive list, the catalog and the run flags around each test.
struct EngineState {
    EngineState()
    {
        Files.ClearAll();
        Drives.Clear();
        RaidVendors.Clear();
        PartRecAnalyseInfo = {};
        OnChangeAnalysingStatus = [](int32_t, bool status) {
            IsAnalysing = status;
            if (status) Files.FoundCount = 0;
        };
        IsAnalysing = true;
    }
    ~EngineState()
    {
        Files.ClearAll();
        Drives.Clear();
        CloseDeviceHandles();
        OnChangeAnalysingStatus = nullptr;
        OnAnalyseProgress = nullptr;
        IsAnalysing = false;
        IsRecovering = false;
    }
};

// The rows of a fixture's manifest, each split at its tabs; blank lines and
// lines starting with '#' are left out.
inline std::vector<std::vector<std::string>> ReadManifestFields(const std::string& name)
{
    std::vector<std::vector<std::string>> rows;
    std::ifstream in(std::string(TARNWICK_FIXTURE_DIR) + "/" + name);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::vector<std::string> row;
        for (std::string field; std::getline(fields, field, '\t');) row.push_back(field);
        rows.push_back(std::move(row));
    }
    return rows;
}

// Field i of a manifest row; empty when the row is shorter.
inline const std::string& Field(const std::vector<std::string>& row, size_t i)
{
    static const std::string none;
    return i < row.size() ? row[i] : none;
}

// The whole file at path.
inline std::vector<uint8_t> ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<uint8_t> bytes(static_cast<size_t>(std::max<std::streamoff>(0, in.tellg())));
    in.seekg(0).read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// A private copy of a fixture image that a test may change.
inline std::string CopyOf(const std::string& fixture)
{
    const std::string copy = MakeTempDir("fixturecopy") + "/" + fixture;
    std::filesystem::copy_file(FixturePath(fixture), copy, std::filesystem::copy_options::overwrite_existing);
    return copy;
}

struct Entry {
    std::string path;  // as listed, "/" between names
    TFile file;
};

// The drive's catalog entries with their paths from the root ("a/b/name").
inline std::vector<Entry> EntriesOf(int32_t drive)
{
    std::map<int64_t, int64_t> folders;
    for (int64_t n = 0; n < Files.Count(); ++n)
        if (Files.DriveNumber(n) == drive && Files.IsFolder(n) && !folders.count(Files.FirstCluster(n)))
            folders[Files.FirstCluster(n)] = n;
    std::vector<Entry> result;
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
        result.push_back({path, Files.Get(n)});
    }
    return result;
}

// The image listed as a volume and described, as the drive list shows it; -1
// when it is no volume.
inline int32_t ListImage(const std::string& path)
{
    TDriveInfo drive;
    if (!DescribeImageVolume(path, drive)) return -1;
    const int32_t number = Drives.Add(drive, false);
    Drives.GetInfo(number, false, true, false);
    return number;
}

// Adds the image as a bare volume of file system fs with the given sector
// size and analyses it; the drive number, -1 when it could not be added.
inline int32_t AnalyseVolume(const std::string& path, TFileSystem fs, int32_t sectorSize = 512)
{
    TDriveInfo drive = ImageFileRecord(path, GetDeviceSize(path), sectorSize, dtVolume);
    drive.FileSystem = fs;
    const int32_t number = Drives.Add(drive, false);
    if (number < 0) return -1;
    AnalyseDrive(number);
    return number;
}

// The file (not folder) listed at path with the given deleted mark.
inline const Entry* FindFileAt(const std::vector<Entry>& entries, const std::string& path, bool deleted)
{
    for (const Entry& e : entries)
        if (e.path == path && e.file.FileInfo.blnDeleted == deleted && !e.file.FileInfo.blnFolder) return &e;
    return nullptr;
}

// size bytes of the file's data from start.
inline TByteDynArray ReadData(const TFile& file, int64_t start, int64_t size)
{
    TByteDynArray data;
    ReadFileData(data, file, ADS_UNNAMED, start, size);
    return data;
}

}  // namespace engine_test
