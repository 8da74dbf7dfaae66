// The check shared by the ext and XFS fixtures whose deleted files' inodes
// and blocks were reused by files and folders made afterwards: every live
// file is listed at its own path and read back exact; every deleted file is
// listed and either comes back exact, or is marked overwritten (wholly or in
// part); a deleted file whose bytes still stand at their place and that is
// not marked comes back exact; no deleted folder shares its key with a live
// folder (it would take that folder's children).
#pragma once

#include <gtest/gtest.h>

#include <set>

#include "tests/engine/fat/fat_test_support.h"

namespace reuse_test {

struct Counts {
    int exact = 0, overwritten = 0, intact = 0, deleted = 0;
};

inline Counts CheckReuseFixture(const std::string& name, TFileSystem fs)
{
    using namespace fat_test;
    Counts counts;
    Files.ClearAll();
    Drives.Clear();
    const int32_t drive = engine_test::AnalyseVolume(FixturePath(name + ".img"), fs);
    EXPECT_GE(drive, 0);
    if (drive < 0) return counts;
    EXPECT_EQ(Drives.List[drive].Analysed, aiFull);
    const auto entries = EntriesOf(drive);
    const std::string out = MakeTempDir("reuse");
    for (const auto& f : engine_test::ReadManifestFields(name + ".manifest.tsv")) {
        const std::string path = engine_test::Field(f, 0), sha = engine_test::Field(f, 3);
        const bool deleted = engine_test::Field(f, 4) == "1", intact = engine_test::Field(f, 6) == "1";
        SCOPED_TRACE(path);
        const engine_test::Entry* e = engine_test::FindFileAt(entries, path, deleted);
        EXPECT_NE(e, nullptr);
        if (!e) continue;
        if (!deleted) {
            EXPECT_EQ(e->file.FileInfo.Overwritten, owNone);
            EXPECT_EQ(RecoveredSha(e->file, out), sha);
            continue;
        }
        ++counts.deleted;
        counts.intact += intact;
        if (e->file.FileInfo.Overwritten != owNone) {
            ++counts.overwritten;
            continue;
        }
        // Not marked: its own bytes, never another file's, never an empty file.
        EXPECT_GT(e->file.FileInfo.aSize, 0);
        EXPECT_TRUE(intact);
        EXPECT_EQ(RecoveredSha(e->file, out), sha);
        ++counts.exact;
    }
    std::set<int64_t> liveFolders;
    for (const engine_test::Entry& e : entries)
        if (e.file.FileInfo.blnFolder && !e.file.FileInfo.blnDeleted) liveFolders.insert(e.file.FileInfo.FirstCluster);
    for (const engine_test::Entry& e : entries)
        if (e.file.FileInfo.blnFolder && e.file.FileInfo.blnDeleted)
            EXPECT_EQ(liveFolders.count(e.file.FileInfo.FirstCluster), 0u) << e.path;
    return counts;
}

}  // namespace reuse_test
