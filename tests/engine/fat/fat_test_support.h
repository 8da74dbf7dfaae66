// The FAT and exFAT fixture images analysed into the catalog, their manifests
// (sha256 of every file taken before anything was deleted), lookups by path
// and recovery through the file writer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/discovery/e_uDiskImages.h"
#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFileSystems.h"
#include "engine/recovery/e_uFileWriter.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/sectors/e_uReadSectors.h"
#include "foundation/uFunctions.h"
#include "platform/BlockSource.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Sha256.h"

namespace fat_test {

struct ManifestRow {
    std::string path;
    std::string kind;
    int64_t size = 0;
    std::string sha256;
    bool deleted = false;
    int64_t mtime = 0;  // where the manifest gives one
};

// Rows: path, kind, size, sha256, deleted, and a modification time where given.
inline std::vector<ManifestRow> ReadManifest(const std::string& name)
{
    std::vector<ManifestRow> rows;
    for (const auto& fields : engine_test::ReadManifestFields(name)) {
        ManifestRow r;
        r.path = engine_test::Field(fields, 0);
        r.kind = engine_test::Field(fields, 1);
        r.size = std::stoll(engine_test::Field(fields, 2));
        r.sha256 = engine_test::Field(fields, 3);
        r.deleted = engine_test::Field(fields, 4) == "1";
        const std::string& mtime = engine_test::Field(fields, 5);
        if (!mtime.empty() && mtime.find_first_not_of("-0123456789") == std::string::npos) r.mtime = std::stoll(mtime);
        rows.push_back(r);
    }
    return rows;
}

using engine_test::EngineState;

using engine_test::CopyOf;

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

using engine_test::Entry;
using engine_test::EntriesOf;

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

// Whether a program is on the PATH.
inline bool HaveProgram(const std::string& name)
{
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// What `fls -r -p` lists of the volume: its files and folders, without the
// volume label, the metadata files ($...) and the virtual entries; 0 when it
// cannot read the volume, -1 when fls is not installed.
inline int64_t FlsListed(const std::string& image)
{
    if (!HaveProgram("fls")) return -1;
    FILE* pipe = popen(("fls -r -p '" + image + "' 2>/dev/null").c_str(), "r");
    if (!pipe) return -1;
    int64_t count = 0;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
        const std::string text(line);
        const size_t tab = text.find('\t');
        if (tab == std::string::npos || text[0] == 'v' || text[0] == 'V') continue;
        if (text.compare(tab + 1, 1, "$") == 0 || text.find("(Volume Label Entry)") != std::string::npos) continue;
        ++count;
    }
    return pclose(pipe) == 0 ? count : 0;
}

// The sha256 of every file `tsk_recover -e` writes of the volume; empty when
// sleuthkit is not installed.
inline std::vector<std::string> TskRecoveredShas(const std::string& image, const std::string& outDir)
{
    std::vector<std::string> shas;
    if (!HaveProgram("tsk_recover")) return shas;
    std::filesystem::remove_all(outDir);
    if (std::system(("tsk_recover -e '" + image + "' '" + outDir + "' >/dev/null 2>&1").c_str()) != 0) return shas;
    for (const auto& item : std::filesystem::recursive_directory_iterator(outDir))
        if (item.is_regular_file()) shas.push_back(Sha256OfFile(item.path().string()));
    return shas;
}

// The sha256 of the file as the file writer recovers it, and the state the
// writer's report gives it.
inline std::string RecoveredSha(const TFile& file, const std::string& outDir, TOverwriteState& reported)
{
    IsRecovering = true;
    const std::string name = outDir + "/f" + std::to_string(file.FileInfo.FirstCluster) + "-" +
                             std::to_string(file.FileInfo.aSize);
    std::filesystem::remove(name);
    TSaveReport report;
    if (!SaveFileToDisk(file, name, ADS_UNNAMED, -1, TSaveOptions{outDir, true}, &report)) return "failed";
    reported = report.Overwritten;
    return Sha256OfFile(report.FileName.empty() ? name : report.FileName);
}

// A listing (by a fast analysis or a scan) against a manifest whose sixth
// column says what became of each file: live ones, intact deleted ones, those
// written around live files and those whose lost high cluster word the
// listing found again ("moved", read past cluster 65,535) come back exact and
// are not called overwritten, by the listing nor by the file writer;
// "reused" ones are called wholly overwritten, "partly-reused" ones partly,
// and their bytes are not their own; "guessed" ones, read from where free
// clusters alone place them, are never called whole. The rows checked.
inline int ExpectManifestStates(const std::vector<Entry>& entries, const std::string& manifest, const std::string& outDir)
{
    int rows = 0;
    for (const auto& fields : engine_test::ReadManifestFields(manifest)) {
        const std::string& path = engine_test::Field(fields, 0);
        const std::string& sha = engine_test::Field(fields, 3);
        const std::string& data = engine_test::Field(fields, 5);
        SCOPED_TRACE(path);
        const Entry* e = Find(entries, path, engine_test::Field(fields, 4) == "1");
        EXPECT_NE(e, nullptr);
        if (!e) continue;
        ++rows;
        TOverwriteState reported = owDamaged;
        const std::string got = RecoveredSha(e->file, outDir, reported);
        const TOverwriteState state = e->file.FileInfo.Overwritten;
        if (data == "guessed") {
            EXPECT_NE(state, owNone);
            EXPECT_NE(reported, owNone);
            continue;
        }
        if (data == "around-deleted") {
            // Written around a file deleted since: read in line, it takes that file's bytes.
            EXPECT_NE(got, sha);
            EXPECT_EQ(state, owPartly);
            continue;
        }
        if (data == "reused" || data == "partly-reused") {
            EXPECT_NE(got, sha);
            EXPECT_EQ(state, data == "reused" ? owWhole : owPartly);
            continue;
        }
        EXPECT_EQ(got, sha);
        EXPECT_EQ(state, owNone);
        EXPECT_EQ(reported, owNone);
        if (data == "moved") {
            EXPECT_GT(e->file.FileInfo.FirstCluster, 0xFFFF);
        }
    }
    return rows;
}

// The fat16-overlaps volume as listed: live and intact deleted files, and the
// later file written around a live one, come back exact and unmarked; the
// victim of that later file, deleted in its turn, is marked wholly overwritten.
inline void ExpectOverlapStates(const std::vector<Entry>& entries, const std::string& outDir)
{
    EXPECT_EQ(ExpectManifestStates(entries, "fat16-overlaps.manifest.tsv", outDir), 5);
}

}  // namespace fat_test
