// The FAT and exFAT fixture images analysed into the catalog, their manifests
// (sha256 of every file taken before anything was deleted), lookups by path
// and recovery through the file writer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/e_uAnalyse.h"
#include "engine/e_uDiskImages.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFileSystems.h"
#include "engine/e_uFileWriter.h"
#include "engine/e_uFiles.h"
#include "engine/e_uReadSectors.h"
#include "foundation/uFunctions.h"
#include "platform/BlockSource.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Sha256.h"

namespace fat_test {

struct ManifestRow {
    std::string path;
    std::string kind;
    int64_t size = 0;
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
        std::string size, deleted;
        std::getline(fields, r.path, '\t');
        std::getline(fields, r.kind, '\t');
        std::getline(fields, size, '\t');
        std::getline(fields, r.sha256, '\t');
        std::getline(fields, deleted, '\t');
        r.size = std::stoll(size);
        r.deleted = deleted == "1";
        rows.push_back(r);
    }
    return rows;
}

// Resets the drive list, the catalog and the run flags around each test.
struct EngineState {
    EngineState()
    {
        Files.ClearAll();
        Drives.Clear();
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

// A private copy of a fixture image that a test may damage.
inline std::string CopyOf(const std::string& fixture)
{
    const std::string dir = MakeTempDir("fatcopy");
    const std::string copy = dir + "/" + fixture;
    std::filesystem::copy_file(FixturePath(fixture), copy, std::filesystem::copy_options::overwrite_existing);
    return copy;
}

inline void Patch(const std::string& path, int64_t offset, const std::vector<uint8_t>& bytes)
{
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(offset);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Adds the image as a bare volume of file system fs and analyses it; the
// drive number, -1 when the analysis did not finish.
inline int32_t AnalyseImage(const std::string& path, TFileSystem fs)
{
    if (path.empty()) return -1;
    TDriveInfo drive = ImageFileRecord(path, GetDeviceSize(path), 512, dtVolume);
    drive.FileSystem = fs;
    const int32_t number = Drives.Add(drive, false);
    if (number < 0) return -1;
    AnalyseDrive(number);
    return Drives.List[number].Analysed == aiFull ? number : -1;
}

struct Entry {
    std::string path;  // as listed, "/" between names
    TFile file;
};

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

// FAT names compare without regard to case; a deleted short name lost its
// first character ("?").
inline bool SameName(const std::string& listed, const std::string& wanted)
{
    const std::string a = LowerCaseAscii(listed), b = LowerCaseAscii(wanted);
    if (a == b) return true;
    return !a.empty() && a[0] == '?' && a.size() == b.size() && a.compare(1, std::string::npos, b, 1) == 0;
}

inline bool SamePath(const std::string& listed, const std::string& wanted)
{
    std::istringstream l(listed), w(wanted);
    std::string x, y;
    while (true) {
        const bool hx = static_cast<bool>(std::getline(l, x, '/'));
        const bool hy = static_cast<bool>(std::getline(w, y, '/'));
        if (hx != hy) return false;
        if (!hx) return true;
        if (!SameName(x, y)) return false;
    }
}

inline const Entry* Find(const std::vector<Entry>& entries, const std::string& path, bool deleted, bool folder = false)
{
    for (const Entry& e : entries)
        if (e.file.FileInfo.blnDeleted == deleted && e.file.FileInfo.blnFolder == folder && SamePath(e.path, path))
            return &e;
    return nullptr;
}

// The sha256 of the file as the file writer recovers it.
inline std::string RecoveredSha(const TFile& file, const std::string& outDir)
{
    IsRecovering = true;
    const std::string name = outDir + "/f" + std::to_string(file.FileInfo.FirstCluster) + "-" +
                             std::to_string(file.FileInfo.aSize);
    std::filesystem::remove(name);
    TSaveReport report;
    if (!SaveFileToDisk(file, name, ADS_UNNAMED, -1, TSaveOptions{outDir, true}, &report)) return "failed";
    return Sha256OfFile(report.FileName.empty() ? name : report.FileName);
}

}  // namespace fat_test
