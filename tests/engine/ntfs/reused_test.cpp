// Deleted NTFS files whose clusters a later file took (an ntfs-3g volume
// filled up, every other file deleted, then a file larger than any gap
// written): those are marked overwritten; the others come back exact.
#include <gtest/gtest.h>

#include "engine/ntfs/e_uNTFS.h"
#include "tests/engine/fat/fat_test_support.h"

using namespace fat_test;

namespace {

TEST(NTFSReusedClusters, DeletedFilesWhoseClustersWereTakenAreMarkedOverwritten)
{
    EngineState state;
    const int32_t drive = engine_test::AnalyseVolume(FixturePath("ntfs-reuse.img"), fsNTFS);
    ASSERT_GE(drive, 0);
    const auto entries = EntriesOf(drive);
    const std::string out = MakeTempDir("ntfsreuse");
    int deleted = 0, overwritten = 0, exact = 0;
    for (const auto& row : engine_test::ReadManifestFields("ntfs-reuse.manifest.tsv")) {
        const std::string path = engine_test::Field(row, 0), sha = engine_test::Field(row, 3);
        const bool isDeleted = engine_test::Field(row, 4) == "1";
        SCOPED_TRACE(path);
        const Entry* e = engine_test::FindFileAt(entries, path, isDeleted);
        ASSERT_NE(e, nullptr);
        const std::string got = RecoveredSha(e->file, out);
        if (!isDeleted) {
            EXPECT_EQ(e->file.FileInfo.Overwritten, owNone);
            EXPECT_EQ(got, sha);
            continue;
        }
        ++deleted;
        if (e->file.FileInfo.Overwritten != owNone) {
            ++overwritten;
            continue;
        }
        // Called plainly deleted: its own bytes, never the later file's.
        EXPECT_EQ(got, sha) << "called deleted, not overwritten";
        ++exact;
    }
    EXPECT_EQ(deleted, 20);
    EXPECT_GT(overwritten, deleted / 2) << "the later file took most of their clusters";
    EXPECT_EQ(exact + overwritten, deleted);
}

}  // namespace
