/*
 * Checks which reader a request for file data, size on disk, streams or a drive listing ends up
 * with, and what the caller's buffer holds when there is none. A test adds a drive of some file
 * system, gives the fake reader a volume under that drive's index or puts a reader of its own into
 * a slot, and then calls the public functions. A slot keeps its reader beyond the test body, so a
 * test that replaces one puts the previous one back at its end.
 */
#include "engine/catalog/e_uFileSystems.h"

#include <gtest/gtest.h>

#include "tests/engine/CatalogTestSupport.h"
#include "engine/ext/e_uExtX.h"
#include "engine/xfs/e_uXFS.h"

namespace {

std::string AsText(const TByteDynArray& bytes)
{
    return {bytes.begin(), bytes.end()};
}

TEST_F(CatalogTest, ReadFileDataReturnsWhatTheReaderServes)
{
    FakeReader reader;
    const int32_t d = AddDrive(fsExt3);
    // The alphabet repeats every 26 bytes and 131072 is no multiple of 26, so the second piece
    // starts with 'g', not 'a'. A piece read from a wrong offset would therefore show in the
    // comparison.
    std::string contents(300000, '\0');
    for (size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>('a' + i % 26);
    reader.Volumes[d] = {{100, CLUSTER_ROOT_DIR, "big.bin", false, false, contents},
                         {101, CLUSTER_ROOT_DIR, "small.txt", false, true, "hello"}};
    reader.AnalyseThroughDispatch(d);

    TFile big, small;
    ASSERT_TRUE(Files.Get(GetParentClusters(d, CLUSTER_ROOT_DIR)[0], big));
    ASSERT_TRUE(Files.Get(GetParentClusters(d, CLUSTER_ROOT_DIR)[1], small));

    // The writer's way: pieces of 128 KiB until an empty result.
    std::string whole;
    TByteDynArray piece;
    // Reads at 0 and 131072 come back full, the one at 262144 gives the last 37856 bytes, and the
    // one at 393216 lies past the end and is empty, which ends the loop.
    for (int64_t at = 0;; at += 131072) {
        ReadFileData(piece, big, ADS_UNNAMED, at, 131072);
        if (piece.empty()) break;
        whole += AsText(piece);
    }
    EXPECT_EQ(whole, contents);

    ReadFileData(piece, small, ADS_UNNAMED, 1, 3);
    EXPECT_EQ(AsText(piece), "ell");
    ReadFileData(piece, small, ADS_UNNAMED, 0, 0);
    EXPECT_TRUE(piece.empty());
    // A negative start gives nothing at all; it is not cut down to the two bytes that would fall
    // at 0 and 1.
    ReadFileData(piece, small, ADS_UNNAMED, -1, 3);
    EXPECT_TRUE(piece.empty());

    EXPECT_EQ(Files.GetSizeOnDisk(small), 4096);
}

TEST_F(CatalogTest, UnknownFileSystemsAndWrongDrivesGiveNeutralResults)
{
    FakeReader reader;
    const int32_t unknown = AddDrive(fsUnknown);
    TFile file;
    file.FileInfo.aDriveNumber = unknown;
    file.FileInfo.blnFolder = false;
    file.FileInfo.aSize = 1234;
    // Filled beforehand, so that an empty result proves the call cleared it.
    TByteDynArray data{1, 2, 3};
    ReadFileData(data, file, ADS_UNNAMED, 0, 100);
    EXPECT_TRUE(data.empty());
    // With no reader to ask, the logical size is the answer.
    EXPECT_EQ(Files.GetSizeOnDisk(file), 1234);

    TFileArray listed{TFile{}};
    GetDriveFiles(&Drives.List[unknown], listed, false, nullptr);
    EXPECT_TRUE(listed.empty());

    // Index 99 is outside the drive list, so the drive must be checked before its file system is
    // looked up.
    file.FileInfo.aDriveNumber = 99;
    ReadFileData(data, file, ADS_UNNAMED, 0, 100);
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(Files.GetSizeOnDisk(file), 1234);
    TADSDynArray streams{TADS{}};
    FillADS(file, streams);
    EXPECT_TRUE(streams.empty());
}

TEST_F(CatalogTest, AReaderNeverHandsBackMoreThanWasAskedFor)
{
    TFileSystemReader greedy;
    // Serves 110 bytes for a request of 10; the dispatch has to cut the result back to the first
    // 10.
    greedy.GetFileData = [](TDriveContext, TByteDynArray& result, const TFile&, int64_t, int64_t size, int32_t,
                            int32_t, TReadReport*) { result.assign(static_cast<size_t>(size) + 100, 0xAB); };
    TFileSystemReader previous = ReplaceFileSystemReader(fsXFS, greedy);
    const int32_t d = AddDrive(fsXFS);
    TFile file;
    file.FileInfo.aDriveNumber = d;
    TByteDynArray data;
    ReadFileData(data, file, ADS_UNNAMED, 0, 10);
    EXPECT_EQ(data, TByteDynArray(10, 0xAB));
    ReplaceFileSystemReader(fsXFS, std::move(previous));
}

TEST_F(CatalogTest, CarvedFilesGoToTheCarverWhateverTheirDrive)
{
    FakeReader reader;
    const int32_t d = AddDrive(fsExt4);
    int carverCalls = 0;
    TDeepAnalyseReader carver;
    carver.GetFileData = [&](TByteDynArray& result, const TFile&, int64_t start, int64_t size, TReadReport*) {
        ++carverCalls;
        result.assign(static_cast<size_t>(size), static_cast<uint8_t>(start));
    };
    carver.GetSizeOnDisk = [](const TFile&) { return int64_t(512); };
    TDeepAnalyseReader previous = RegisterDeepAnalyseReader(carver);

    TFile carved;
    carved.FileInfo.aDriveNumber = d;
    // This flag alone sends the file to the carver, although its drive has a file system reader.
    carved.FileInfo.aDeepAnalyse = true;
    carved.FileInfo.FirstCluster = 100;
    TByteDynArray data;
    ReadFileData(data, carved, ADS_UNNAMED, 7, 4);
    EXPECT_EQ(data, (TByteDynArray{7, 7, 7, 7}));
    EXPECT_EQ(carverCalls, 1);
    EXPECT_EQ(Files.GetSizeOnDisk(carved), 512);

    // The registered reader holds a reference to carverCalls, so it must be gone before that local
    // is.
    RegisterDeepAnalyseReader(previous);
}

TEST_F(CatalogTest, GetDriveFilesStopsWhenTheCallbackAsks)
{
    FakeReader reader;
    const int32_t d = AddDrive(fsExt2);
    reader.Volumes[d] = {{1, CLUSTER_ROOT_DIR, "a"}, {2, 1, "b"}, {3, CLUSTER_ROOT_DIR, "c"}, {4, 3, "d"}};
    TFileArray result;
    int batches = 0;
    GetDriveFiles(&Drives.List[d], result, false, [&](PDriveInfo, const TFileArray&, bool& canBreak) {
        canBreak = ++batches == 2;
    });
    EXPECT_EQ(result.size(), 2u);
    // Now only direct children of the root are wanted: "a" and "c", without "b" and "d" below
    // them. The two entries of the first call are replaced, not added to.
    GetDriveFiles(&Drives.List[d], result, true, nullptr);
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result[1].FileInfo.strName, "c");
    EXPECT_EQ(Files.Count(), 1);  // listing never touches the catalog
}

}  // namespace
