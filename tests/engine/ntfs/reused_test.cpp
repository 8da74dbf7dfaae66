// Deleted NTFS files whose clusters a later file took (an ntfs-3g volume
// filled up, every other file deleted, then a file larger than any gap
// written): those are marked overwritten; the others come back exact. The
// runs of the records in use tell it too, where $Bitmap no longer does, and
// so do the runs of the later file once it is deleted in its turn
// (ntfs-reuse-gone): its clusters are free again, its record still names them.
#include <gtest/gtest.h>

#include "engine/ntfs/e_uNTFS.h"
#include "engine/ntfs/layout.h"
#include "engine/ntfs/ntfs_internal.h"
#include "tests/engine/fat/fat_test_support.h"

using namespace fat_test;

namespace {

// Clears every byte of $Bitmap's data (record 6): a bitmap that calls every cluster free.
void ClearClusterBitmap(const std::string& image)
{
    std::vector<uint8_t> bytes = engine_test::ReadFileBytes(image);
    TNTFSBootSector boot;
    ASSERT_TRUE(DecodeBootSector(bytes, 0, boot));
    const int64_t cluster = int64_t(boot.BytesPerSector) * boot.SectorsPerCluster;
    const int64_t recordSize = boot.RecordSize < 0x80 ? boot.RecordSize * cluster : int64_t(1) << (256 - boot.RecordSize);
    const int64_t at = boot.MFTCluster * cluster + 6 * recordSize;
    ASSERT_LE(at + recordSize, int64_t(bytes.size()));
    std::vector<uint8_t> record(bytes.begin() + at, bytes.begin() + at + recordSize);
    TNTFSRecordHeader header;
    ASSERT_EQ(CheckMFTRecord(record, header), TRecordStatus::Ok);
    TNTFSRuns runs;
    ntfs_detail::ForEachAttribute(record, recordSize, header.FirstAttributeOffset,
                                  [&](const TNTFSAttributeHeader& a, std::span<const uint8_t> attribute) {
                                      if (a.Type == NTFS_ATTR_DATA && a.NonResident) runs = DecodeRunList(attribute, -1);
                                      return true;
                                  });
    ASSERT_FALSE(runs.empty());
    for (const TNTFSRun& run : runs)
        if (run.Lcn >= 0) Patch(image, run.Lcn * cluster, std::vector<uint8_t>(size_t(run.Length * cluster), 0));
}

TEST(NTFSReusedClusters, DeletedFilesWhoseClustersWereTakenAreMarkedOverwritten)
{
    // (the fixture, whether $Bitmap is cleared, the walk's decoding threads: -1 the default)
    struct Case {
        const char* name;
        bool bitmapCleared;
        int threads;
        int deleted;
    } cases[] = {{"ntfs-reuse", false, -1, 20},
                 {"ntfs-reuse", true, -1, 20},
                 {"ntfs-reuse", true, 2, 20},
                 {"ntfs-reuse-gone", false, -1, 21}};
    for (const auto [name, bitmapCleared, threads, expectDeleted] : cases) {
        SCOPED_TRACE(std::string(name) + (bitmapCleared ? ", $Bitmap cleared" : ", sound") + ", threads " +
                     std::to_string(threads));
        EngineState state;
        NTFS.WalkThreads = threads;
        const std::string image = CopyOf(std::string(name) + ".img");
        if (bitmapCleared) ClearClusterBitmap(image);
        const int32_t drive = engine_test::AnalyseVolume(image, fsNTFS);
        NTFS.WalkThreads = -1;
        ASSERT_GE(drive, 0);
        const auto entries = EntriesOf(drive);
        const std::string out = MakeTempDir("ntfsreuse");
        int deleted = 0, overwritten = 0, exact = 0;
        for (const auto& row : engine_test::ReadManifestFields(std::string(name) + ".manifest.tsv")) {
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
        EXPECT_EQ(deleted, expectDeleted);
        EXPECT_GT(overwritten, deleted / 2) << "the later file took most of their clusters";
        EXPECT_EQ(exact + overwritten, deleted);
    }
}

}  // namespace
