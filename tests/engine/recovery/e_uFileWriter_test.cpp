// The file writer: fixture images recovered byte-exact with their times and
// streams; names that try to leave the output folder; existing files; a full
// or read-only target; stop; candidate first clusters; short readers.
#include "engine/recovery/e_uFileWriter.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <cstring>
#include <map>
#include <set>

#include "engine/catalog/e_uFileSystems.h"
#include "engine/sectors/e_uReadSectors.h"
#include "foundation/uFunctions.h"
#include "tests/engine/ntfs/ntfs_data_support.h"
#include "tests/support/Sha256.h"
#include "engine/fat/e_uFAT.h"

using namespace ntfs_data_test;
namespace fs = std::filesystem;

namespace {

// Cuts at slashes and keeps empty parts: "a/b.txt" gives "a" and "b.txt", "a//b" gives "a", "" and
// "b", and an empty path gives one empty part. The piece after the last slash is added outside the
// loop, so a path without a slash comes back as a single part.
std::vector<std::string> SplitPath(const std::string& path)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1)
        parts.push_back(path.substr(start, slash - start));
    parts.push_back(path.substr(start));
    return parts;
}

// File times count 100 ns steps from 1601; the constant is the count at the start of 1970. A file
// time 10000000 steps later gives 1000000000, one second. Times before 1970 come out negative.
int64_t UnixNanoseconds(int64_t fileTime) { return (fileTime - 116444736000000000LL) * 100; }

// The seconds are widened to 64 bits before they are multiplied, so a present-day time does not
// overflow.
int64_t Nanoseconds(const timespec& t) { return int64_t(t.tv_sec) * 1000000000LL + t.tv_nsec; }

// Built from the whole byte range, so a zero byte inside the file does not end the text and a
// comparison covers the full length.
std::string ReadText(const std::string& path)
{
    const auto bytes = ReadWholeFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// Drive state, run flags and hooks reset around each test.
class FileWriter : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The writer takes a cleared flag as a request to stop, so it must be set before a test
        // saves anything.
        IsRecovering = true;
        out_ = MakeTempDir("writer");
    }
    void TearDown() override
    {
        // The hooks are globals and the tests give them lambdas that capture local variables by
        // reference. They are emptied here so that no later test calls into variables that are
        // gone.
        IsRecovering = false;
        OnRecoveryProgress = nullptr;
        OnAddRecoveryProgress = nullptr;
        FileWriterLinks = {};
        NTFS.ClearMemory();
        CloseDeviceHandles();
    }
    TSaveOptions Options(bool canReplace = false) const { return {out_, canReplace}; }

    ntfs_test::EngineState state_;
    std::string out_;
};

// The first loop saves the files and, with them, their named streams; the second loop writes
// nothing and only compares the streams that the first one left on disk. The order of the two
// loops therefore matters.
TEST_F(FileWriter, FixtureFilesAndStreamsAreRecoveredByteExactWithTheirTimes)
{
    for (const char* image : {"ntfs-data", "ntfs-basic"}) {
        SCOPED_TRACE(image);
        // Both lists are global. They are emptied so that the second image is looked up without
        // the entries and drives of the first.
        Files.ClearAll();
        Drives.Clear();
        const int32_t drive = AnalyseImage(FixturePath(std::string(image) + ".img"));
        ASSERT_GE(drive, 0);
        const auto entries = EntriesByPath(drive);
        // A folder for each image keeps equal paths in the two images apart; replacing is off, so
        // a second file of the same name would be refused.
        const std::string folder = out_ + "/" + image;
        int checked = 0;
        for (const ManifestRow& row : ReadManifest(std::string(image) + ".manifest.tsv")) {
            if (row.kind != "file") continue;
            SCOPED_TRACE(row.path);
            TFile file;
            ASSERT_TRUE(FindFile(entries, row.path, row.deleted, file));
            const std::string target = JoinOutputPath(folder, SplitPath(row.path));
            TSaveReport report;
            ASSERT_TRUE(SaveFileToDisk(file, target, ADS_UNNAMED, -1, {folder, false}, &report)) << report.Reason;
            EXPECT_EQ(report.BytesWritten, row.size);
            EXPECT_FALSE(report.Short);
            // A long name is shortened: the report says where the file went.
            const std::string written = report.FileName;
            // Taken before the file is hashed below, because reading a file may move its access
            // time, and that time is compared too.
            struct stat st {};
            ASSERT_EQ(stat(written.c_str(), &st), 0);
            // A zero in the manifest means there is no time to compare. Both sides are in
            // nanoseconds, so the tolerance of 1e6 is one millisecond.
            if (row.modified != 0) {
                // Times pass through the catalog's local date-times: a millisecond at most is lost.
                EXPECT_NEAR(double(Nanoseconds(st.st_mtim)), double(UnixNanoseconds(row.modified)), 1e6);
                EXPECT_NEAR(double(Nanoseconds(st.st_atim)), double(UnixNanoseconds(row.accessed)), 1e6);
            }
            EXPECT_EQ(Sha256OfFile(written), row.sha256);
            ASSERT_TRUE(SaveFileStreamsToDisk(file, target, {folder, false}, &report)) << report.Reason;
            ++checked;
        }
        for (const ManifestRow& row : ReadManifest(std::string(image) + ".manifest.tsv")) {
            if (row.kind != "stream") continue;
            SCOPED_TRACE(row.path);
            const size_t colon = row.path.find(':');
            // The colon stays with the stream's name: "docs/a.txt:info" is looked for as the
            // joined path of "docs/a.txt" with ":info" appended, an ordinary file beside its host.
            const std::string target =
                JoinOutputPath(folder, SplitPath(row.path.substr(0, colon))) + row.path.substr(colon);
            EXPECT_EQ(Sha256OfFile(target), row.sha256);
        }
        // Keeps the test from passing on a manifest whose rows were skipped: at least 11 files
        // must have been compared in each image.
        EXPECT_GT(checked, 10);
    }
}

// The hook is told the size of each piece, not a running total: 131072 + 131072 + 37856 is the
// file's 300000 bytes, the last piece being the remainder.
TEST_F(FileWriter, PiecesOf128KiBAndProgressPerPiece)
{
    const int32_t drive = AnalyseImage(FixturePath("ntfs-data.img"));
    ASSERT_GE(drive, 0);
    TFile file;
    ASSERT_TRUE(FindFile(EntriesByPath(drive), "plain/pieces.txt", false, file));
    std::vector<int64_t> pieces;
    OnRecoveryProgress = [&](int64_t n) { pieces.push_back(n); };
    ASSERT_TRUE(SaveFileToDisk(file, out_ + "/pieces.txt", ADS_UNNAMED, -1, Options()));
    EXPECT_EQ(pieces, (std::vector<int64_t>{131072, 131072, 37856}));
}

// A reader of our own for a FAT32 drive: each first cluster has its bytes,
// the streams are rows of names, and a cap can make it deliver less.
class FakeReader : public FileWriter {
protected:
    // The base set-up comes first. The drive is only a record with no image behind it; its FAT32
    // type is what leads a save to the reader installed here.
    void SetUp() override
    {
        FileWriter::SetUp();
        TDriveInfo info;
        TDrives::ClearInfo(info);
        info.FileSystem = fsFAT32;
        info.BytesPerSector = 512;
        drive_ = Drives.Add(info, false);
        TFileSystemReader reader;
        reader.GetFileData = [this](TDriveContext, TByteDynArray& result, const TFile& file, int64_t start,
                                    int64_t size, int32_t stream, int32_t, TReadReport* report) {
            // The main data is keyed by first cluster and a named stream by 1000 plus its row
            // number, so test files must use clusters below 1000. With no entry under the key,
            // nothing is delivered.
            const auto it = data_.find(stream < 0 ? file.FileInfo.FirstCluster : 1000 + stream);
            if (it == data_.end()) return;
            // The end is the lowest of the range asked for, the stored bytes and the cap. With a
            // cap of 200000, the piece at 131072 ends at 200000 and delivers 68928 bytes; a piece
            // that starts at or after the end delivers none.
            const int64_t end = std::min<int64_t>({start + size, int64_t(it->second.size()), cap_});
            if (start < end) result.assign(it->second.begin() + start, it->second.begin() + end);
            // Bytes [unreadableFrom_, unreadableTo_) of the file could not be read: zeros, noted.
            for (int64_t at = std::max(start, unreadableFrom_); at < std::min(end, unreadableTo_); ++at) {
                // Positions are reported relative to the piece: byte 200000 of the file lies at
                // 68928 in the piece that starts at 131072. The loop stays below the end, so the
                // index is within the delivered bytes.
                result[size_t(at - start)] = 0;
                if (report) report->AddUnreadable(at - start, 1);
            }
        };
        // The rows are the same for any file. A row's position is the stream number that later
        // reaches GetFileData, so row 1 is read from key 1001.
        reader.FillADS = [this](TDriveContext, const TFile&, TADSDynArray& rows) { rows = streams_; };
        // A deleted file's first cluster stays as the catalog has it; its candidates are the user's choice.
        reader.PrepareRecovery = [this](TDriveContext, TFile&) { ++prepared_; };
        // The lambdas hold this fixture's address and the table of readers outlives it, so the
        // former reader is kept and TearDown puts it back before the fixture is destroyed.
        previous_ = ReplaceFileSystemReader(fsFAT32, reader);
    }
    void TearDown() override
    {
        ReplaceFileSystemReader(fsFAT32, previous_);
        FileWriter::TearDown();
    }
    // The size is only what the catalog claims; it is independent of the bytes in data_, which
    // lets a test claim more than the reader will deliver.
    TFile Entry(int64_t firstCluster, int64_t size, bool deleted = false)
    {
        TFile file;
        TFiles::ClearInfo(file.FileInfo, drive_);
        file.FileInfo.blnFolder = false;
        file.FileInfo.blnDeleted = deleted;
        file.FileInfo.FirstCluster = firstCluster;
        file.FileInfo.aSize = size;
        return file;
    }
    static std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

    int32_t drive_ = -1;
    std::map<int64_t, std::vector<uint8_t>> data_;
    TADSDynArray streams_;
    // An offset in the file at which delivery ends, not a limit for one call; the default means no
    // limit.
    int64_t cap_ = INT64_MAX;
    // A half-open range; equal ends, as here, mean that no byte is unreadable.
    int64_t unreadableFrom_ = 0, unreadableTo_ = 0;
    int prepared_ = 0;
    TFileSystemReader previous_;
};

TEST_F(FakeReader, NamesFromDiskNeverLeaveTheOutputFolder)
{
    data_[7] = Bytes("payload");
    const TFile file = Entry(7, 7);
    const std::string outside = MakeTempDir("outside");
    fs::create_directory_symlink(outside, out_ + "/link");
    // The first two names both resolve to escaped.txt in the parent of the output folder, the
    // third is elsewhere altogether, the next two pass through the link, and the last is the
    // output folder itself, not a file inside it.
    const std::string names[] = {
        out_ + "/../escaped.txt",
        out_ + "/a/../../escaped.txt",
        outside + "/escaped.txt",
        out_ + "/link/escaped.txt",
        out_ + "/link/deeper/escaped.txt",
        out_,
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        TSaveReport report;
        EXPECT_FALSE(SaveFileToDisk(file, name, ADS_UNNAMED, -1, Options(), &report));
        // The reason matters as well as the refusal: a name that merely failed to open would
        // report another error and hide that the check had not caught it.
        EXPECT_EQ(report.Error, seOutsideFolder);
    }
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_FALSE(fs::exists(fs::path(out_).parent_path() / "escaped.txt"));

    // Stream names are names from disk too: a slash never makes a folder.
    data_[1000 + 1] = Bytes("stream bytes");
    // Row 0 is the unnamed stream, the file's own 7 bytes; row 1 is the named one, 12 bytes long.
    // Its slashes become underscores and its dots stay, which gives ".._.._escaped" after the
    // colon.
    streams_ = {{0x80, 7, true, "$DATA", ""}, {0x80, 12, false, "$DATA", "../../escaped"}};
    ASSERT_TRUE(SaveFileStreamsToDisk(file, out_ + "/host.txt", Options()));
    EXPECT_EQ(ReadText(out_ + "/host.txt:.._.._escaped"), "stream bytes");
    EXPECT_TRUE(fs::is_empty(outside));
}

// One options object serves a whole recovery, and the writer keeps the last
// folder it checked open: a folder replaced between two files (by a new
// folder or by a link out of the output folder) must be checked again.
TEST_F(FakeReader, AFolderReplacedDuringARecoveryIsCheckedAgain)
{
    data_[7] = Bytes("payload");
    const TFile file = Entry(7, 7);
    // Shared by the four saves on purpose: a fresh object for each one would not show whether
    // something remembered from an earlier save is trusted too long.
    const TSaveOptions options = Options();
    const std::string folder = out_ + "/a";
    TSaveReport report;
    ASSERT_TRUE(SaveFileToDisk(file, folder + "/1.txt", ADS_UNNAMED, -1, options, &report)) << report.Reason;
    ASSERT_TRUE(SaveFileToDisk(file, folder + "/2.txt", ADS_UNNAMED, -1, options, &report)) << report.Reason;
    EXPECT_EQ(ReadText(folder + "/2.txt"), "payload");

    // The path stays the same while the folder behind it becomes another one. A file created
    // through a handle kept on the old folder would land in a removed directory, and 3.txt could
    // not be read back.
    fs::remove_all(folder);
    fs::create_directory(folder);
    ASSERT_TRUE(SaveFileToDisk(file, folder + "/3.txt", ADS_UNNAMED, -1, options, &report)) << report.Reason;
    EXPECT_EQ(ReadText(folder + "/3.txt"), "payload");

    const std::string outside = MakeTempDir("outside");
    fs::remove_all(folder);
    fs::create_directory_symlink(outside, folder);
    EXPECT_FALSE(SaveFileToDisk(file, folder + "/4.txt", ADS_UNNAMED, -1, options, &report));
    EXPECT_EQ(report.Error, seOutsideFolder);
    EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(FakeReader, AnExistingFileIsReplacedOnlyWhenTheCallerSaysSo)
{
    data_[7] = Bytes("recovered");
    const TFile file = Entry(7, 9);
    const std::string target = out_ + "/same.txt";
    WriteWholeFile(target, Bytes("keep me"));
    TSaveReport report;
    EXPECT_FALSE(SaveFileToDisk(file, target, ADS_UNNAMED, -1, Options(false), &report));
    EXPECT_EQ(report.Error, seExists);
    EXPECT_EQ(ReadText(target), "keep me");
    EXPECT_TRUE(SaveFileToDisk(file, target, ADS_UNNAMED, -1, Options(true), &report));
    EXPECT_EQ(ReadText(target), "recovered");
    // Not through a link that stands where the file goes.
    fs::remove(target);
    const std::string elsewhere = MakeTempDir("elsewhere") + "/victim.txt";
    WriteWholeFile(elsewhere, Bytes("victim"));
    fs::create_symlink(elsewhere, target);
    // Permission to replace covers a file at the target, not what a link there points to; the
    // victim must keep its text.
    EXPECT_FALSE(SaveFileToDisk(file, target, ADS_UNNAMED, -1, Options(true), &report));
    EXPECT_EQ(ReadText(elsewhere), "victim");
}

TEST_F(FakeReader, ShortReaderGivesAShorterFileAndStopEndsTheSave)
{
    data_[7] = std::vector<uint8_t>(300000, 'x');
    // Less than the 300000 bytes claimed: the save still succeeds, so a caller learns of the
    // missing 100000 only from Short.
    cap_ = 200000;
    TSaveReport report;
    ASSERT_TRUE(SaveFileToDisk(Entry(7, 300000), out_ + "/short.bin", ADS_UNNAMED, -1, Options(), &report));
    EXPECT_TRUE(report.Short);
    EXPECT_EQ(fs::file_size(out_ + "/short.bin"), 200000u);

    cap_ = INT64_MAX;
    // Clears the flag as soon as the first piece is reported. Of 300000 bytes two pieces are then
    // still to come, so the save is stopped; the 100000 bytes further down are one piece and
    // already complete. The hook stays in place for the rest of the test, which is why the flag is
    // set again before the later saves.
    OnRecoveryProgress = [](int64_t) { IsRecovering = false; };
    EXPECT_FALSE(SaveFileToDisk(Entry(7, 300000), out_ + "/stopped.bin", ADS_UNNAMED, -1, Options(), &report));
    EXPECT_EQ(report.Error, seStopped);
    EXPECT_FALSE(fs::exists(out_ + "/stopped.bin")) << "a file cut short by a stop is removed";
    // A stop that comes with the last piece leaves the file whole, and counted.
    IsRecovering = true;
    EXPECT_TRUE(SaveFileToDisk(Entry(7, 100000), out_ + "/whole.bin", ADS_UNNAMED, -1, Options(), &report));
    EXPECT_EQ(report.Error, seNone);
    EXPECT_EQ(report.FilesWritten, 1);
    EXPECT_EQ(fs::file_size(out_ + "/whole.bin"), 100000u);

    // An empty file is made, with nothing read.
    IsRecovering = true;
    // Cluster 99 has no bytes in data_, so a file made here cannot depend on the reader delivering
    // anything.
    EXPECT_TRUE(SaveFileToDisk(Entry(99, 0), out_ + "/empty.bin", ADS_UNNAMED, -1, Options(), &report));
    EXPECT_EQ(fs::file_size(out_ + "/empty.bin"), 0u);
}

TEST_F(FakeReader, EveryCandidateFirstClusterOfADeletedFAT32FileWhenAllAreAsked)
{
    data_[10] = Bytes("first");
    data_[20] = Bytes("secnd");
    data_[30] = Bytes("third");
    TFile file = Entry(10, 5, true);
    file.FileInfo.FirstClusters = {10, 20, 30};
    int64_t added = 0;
    OnAddRecoveryProgress = [&](int64_t n) { added += n; };
    // Stands in for the user's answer in the form; this value asks for a file from each of the
    // three candidates.
    FileWriterLinks.ShowChangeFirstClusterForm = [](const TFile&, bool, bool) { return SAVE_ALL_CANDIDATES; };
    TSaveReport report;
    ASSERT_TRUE(SaveFileToDisk(file, out_ + "/a.jpg", ADS_UNNAMED, -1, Options(), &report));
    EXPECT_EQ(report.FilesWritten, 3);
    EXPECT_EQ(ReadText(out_ + "/a.jpg"), "first");
    EXPECT_EQ(ReadText(out_ + "/a (2).jpg"), "secnd");
    EXPECT_EQ(ReadText(out_ + "/a (3).jpg"), "third");
    // Only the extra files are announced: the entry's own 5 bytes are not added, the two further
    // candidates add 5 each.
    EXPECT_EQ(added, 10);
    EXPECT_EQ(file.FileInfo.FirstCluster, 10);
    EXPECT_EQ(prepared_, 1) << "the reader settles a deleted file before it is written";

    // OK writes the one file from the candidate chosen; Cancel writes nothing.
    FileWriterLinks.ShowChangeFirstClusterForm = [](TFile& f, bool, bool) {
        // The choice is made by changing the entry handed to the form. That change must reach the
        // written file, which gets "secnd", but not the caller's entry, which is checked below.
        f.FileInfo.FirstCluster = 20;
        return 1;
    };
    ASSERT_TRUE(SaveFileToDisk(file, out_ + "/b.jpg", ADS_UNNAMED, -1, Options(), &report));
    EXPECT_EQ(report.FilesWritten, 1);
    EXPECT_EQ(ReadText(out_ + "/b.jpg"), "secnd");
    EXPECT_FALSE(fs::exists(out_ + "/b (2).jpg"));
    EXPECT_EQ(file.FileInfo.FirstCluster, 10) << "the caller's entry is left as it was";
    FileWriterLinks.ShowChangeFirstClusterForm = [](TFile&, bool, bool) { return SAVE_CANCELLED; };
    EXPECT_FALSE(SaveFileToDisk(file, out_ + "/c.jpg", ADS_UNNAMED, -1, Options(), &report));
    EXPECT_EQ(report.Error, seSkipped);
    EXPECT_FALSE(fs::exists(out_ + "/c.jpg"));
}

// Unreadable bytes do not fail the save: it returns true, and a caller has to ask Incomplete() to
// learn of the damage. The reader notes them one by one within a piece, while the report gives
// their sum, 512, and the first position counted from the start of the file.
TEST_F(FakeReader, AFileWithUnreadableBytesIsWrittenWholeAndReportedIncomplete)
{
    std::vector<uint8_t> bytes(300000, 'x');
    data_[5] = bytes;
    unreadableFrom_ = 200000;
    unreadableTo_ = 200512;  // one sector in the second piece
    TSaveReport report;
    ASSERT_TRUE(SaveFileToDisk(Entry(5, int64_t(bytes.size())), out_ + "/damaged.bin", ADS_UNNAMED, -1, Options(),
                               &report));
    EXPECT_TRUE(report.Incomplete());
    EXPECT_EQ(report.UnreadableBytes, 512);
    EXPECT_EQ(report.FirstUnreadable, 200000);
    EXPECT_EQ(fs::file_size(out_ + "/damaged.bin"), bytes.size()) << "nothing after the damage shifts";

    // The same report object is passed again, so this also shows that counts left by the damaged
    // file do not carry over into the next save.
    unreadableFrom_ = unreadableTo_ = 0;
    ASSERT_TRUE(SaveFileToDisk(Entry(5, int64_t(bytes.size())), out_ + "/whole.bin", ADS_UNNAMED, -1, Options(),
                               &report));
    EXPECT_FALSE(report.Incomplete());
}

// A recovery of thousands of folders with one file each: the queued files
// hold their folders open, yet the process never runs out of descriptors.
TEST_F(FakeReader, WritersWriteIntoThousandsOfFoldersWithOneFileEach)
{
    data_[7] = Bytes("one");
    // Far fewer descriptors than folders, as on a machine with the usual limit of 1024.
    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    // Only the soft limit changes, and it is never raised. The hard limit stays, so a process
    // without privileges can go back to its former value.
    lowered.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 512);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    // A failed ASSERT leaves the test at once; the destructor restores the limit on that path too,
    // so later tests do not run with 512 descriptors.
    struct TRestore {
        rlimit limit;
        ~TRestore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
    } restore{saved};
    TSaveOptions options{out_, false};
    options.Session = std::make_shared<TSaveSession>(4, true);
    constexpr int kFolders = 3000;
    for (int i = 0; i < kFolders; ++i) {
        TSaveReport report;
        // With a session, success here may only mean that the file was queued. How the writing
        // ended comes back through TakeFinished.
        ASSERT_TRUE(SaveFileToDisk(Entry(7, 3), out_ + "/f" + std::to_string(i) + "/x.txt", ADS_UNNAMED, -1, options,
                                   &report))
            << report.Reason;
    }
    int written = 0;
    // Passing true has to bring back the files still in the writers' hands as well, or the sum
    // below would fall short of 3000.
    for (const TSaveSession::TFinished& f : options.Session->TakeFinished(true)) {
        EXPECT_EQ(f.Report.Error, seNone) << f.Report.Reason;
        written += f.Report.FilesWritten;
    }
    EXPECT_EQ(written, kFolders);
    EXPECT_EQ(ReadText(out_ + "/f2999/x.txt"), "one");
}

TEST_F(FakeReader, BuffersReusedAcrossFilesNeverMixTheirBytes)
{
    // Sizes around a piece, so that files go both to the writers and through
    // the caller's own buffer, each shorter or longer than the one before it;
    // empty files among them.
    const int64_t sizes[] = {300000, 5, 131072, 131073, 70000, 1, 262144, 0, 4096, 131071, 200000, 0};
    constexpr int kFiles = 200;
    for (int i = 0; i < kFiles; ++i) {
        std::vector<uint8_t>& bytes = data_[100 + i];
        bytes.resize(size_t(sizes[i % std::size(sizes)]));
        // At a given offset two files always differ, since 31 times the file number does not
        // repeat modulo 256 within 200 files. The k / 251 term breaks the 256-byte period of k *
        // 7: without it, bytes displaced by a whole piece of 131072 would look right.
        for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = uint8_t(i * 31 + k * 7 + k / 251);
    }
    for (const int writers : {0, 4}) {
        SCOPED_TRACE(writers);
        // A folder for each round, because replacing is off and both rounds use the same file
        // names.
        const std::string folder = out_ + "/w" + std::to_string(writers);
        TSaveOptions options{folder, false};
        options.Session = std::make_shared<TSaveSession>(writers, true);
        for (int i = 0; i < kFiles; ++i) {
            TSaveReport report;
            ASSERT_TRUE(SaveFileToDisk(Entry(100 + i, int64_t(data_[100 + i].size())),
                                       folder + "/" + std::to_string(i), ADS_UNNAMED, -1, options, &report))
                << report.Reason;
        }
        // Must come before the files are read back: until then some may still be waiting to be
        // written.
        for (const TSaveSession::TFinished& f : options.Session->TakeFinished(true))
            EXPECT_EQ(f.Report.Error, seNone) << f.Report.Reason;
        for (int i = 0; i < kFiles; ++i)
            ASSERT_TRUE(ReadWholeFile(folder + "/" + std::to_string(i)) == data_[100 + i]) << i;
    }
}

// A small tmpfs under the output folder; skipped where mounting is not allowed.
class SmallFileSystem : public FakeReader {
protected:
    // Mounting needs privileges that a test run may lack. On failure the cause is kept in reason_
    // for the skip message, and mounted_ stays false so that TearDown does not unmount anything.
    bool Mount(const std::string& options)
    {
        mountPoint_ = out_ + "/mnt";
        fs::create_directories(mountPoint_);
        if (::mount("tarnwick-test", mountPoint_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            reason_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
            return false;
        }
        mounted_ = true;
        return true;
    }
    void TearDown() override
    {
        // A lazy unmount: the file system leaves the tree at once, even if a descriptor into it is
        // still open, where a plain unmount would fail as busy.
        if (mounted_) ::umount2(mountPoint_.c_str(), MNT_DETACH);
        FakeReader::TearDown();
    }
    std::string mountPoint_, reason_;
    bool mounted_ = false;
};

TEST_F(SmallFileSystem, FullTargetIsReportedAndLeavesNoFile)
{
    if (!Mount("size=64k")) GTEST_SKIP() << reason_;
    // 300000 bytes against 65536 of room: even the first piece of 131072 does not fit.
    data_[7] = std::vector<uint8_t>(300000, 'z');
    const std::string target = mountPoint_ + "/big.bin";
    TSaveReport report;
    EXPECT_FALSE(SaveFileToDisk(Entry(7, 300000), target, ADS_UNNAMED, -1, {mountPoint_, false}, &report));
    EXPECT_EQ(report.Error, seWrite);
    EXPECT_EQ(report.SystemError, ENOSPC);
    EXPECT_FALSE(report.Reason.empty());
    EXPECT_FALSE(fs::exists(target));
    // Room for a small file again once the big one is gone.
    data_[8] = Bytes("fits");
    EXPECT_TRUE(SaveFileToDisk(Entry(8, 4), mountPoint_ + "/small.txt", ADS_UNNAMED, -1, {mountPoint_, false}));
}

// Writer threads fill a small target: every file that did not fit comes back
// failed for want of room and is removed, the later files are still tried,
// and only whole files are left behind.
TEST_F(SmallFileSystem, WritersThatFillTheTargetNameEachFileThatDidNotFitAndLeaveOnlyWholeFiles)
{
    if (!Mount("size=64k")) GTEST_SKIP() << reason_;
    // 100 files of 3000 bytes need far more than 64 KiB. A tmpfs hands out whole pages, so with
    // pages of 4 KiB at most 16 files fit; some must succeed and many must fail.
    data_[7] = std::vector<uint8_t>(3000, 'w');
    TSaveOptions options{mountPoint_, false};
    options.Session = std::make_shared<TSaveSession>(4, true);
    int queued = 0;
    for (int i = 0; i < 100; ++i) {
        options.Tag = i;
        TSaveReport report;
        const std::string name = mountPoint_ + "/d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".bin";
        // A refusal is no failure of the test here: once the target is full, a save may be turned
        // down at once. Only accepted files are counted, and just those must come back from the
        // session.
        if (SaveFileToDisk(Entry(7, 3000), name, ADS_UNNAMED, -1, options, &report)) {
            EXPECT_TRUE(report.Queued);
            ++queued;
        }
    }
    const std::vector<TSaveSession::TFinished> done = options.Session->TakeFinished(true);
    EXPECT_EQ(int(done.size()), queued);
    int failed = 0, written = 0;
    std::set<int64_t> tags;
    for (const TSaveSession::TFinished& f : done) {
        EXPECT_TRUE(tags.insert(f.Tag).second) << "each file comes back once";
        if (f.Report.Error == seNone) {
            ++written;
            EXPECT_EQ(ReadText(f.Report.FileName), std::string(3000, 'w'));
        } else {
            ++failed;
            // Room can run out when the file is created or when its bytes are written; either way
            // the system error must be the one for a full device, which TargetFull recognises.
            EXPECT_TRUE(f.Report.Error == seWrite || f.Report.Error == seCreate) << f.Report.Reason;
            EXPECT_EQ(f.Report.SystemError, ENOSPC);
            EXPECT_TRUE(TargetFull(f.Report));
            EXPECT_FALSE(fs::exists(f.Report.FileName)) << "the incomplete file is removed";
        }
    }
    EXPECT_GT(failed, 0);
    EXPECT_GT(written, 0);
    EXPECT_EQ(failed + written, queued) << "no file is left untried after the target filled";
    int onDisk = 0;
    // Counts regular files only, since the walk also meets the folders d0 to d2. An incomplete
    // file left behind would make this exceed the number written.
    for (const auto& e : fs::recursive_directory_iterator(mountPoint_)) onDisk += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(onDisk, written);
}

TEST_F(SmallFileSystem, ReadOnlyTargetIsReported)
{
    if (!Mount("size=64k")) GTEST_SKIP() << reason_;
    // A remount changes only the flags, so source and type may be null. The failure is then met
    // when the file is created, before a byte is written, hence seCreate and not seWrite.
    ASSERT_EQ(::mount(nullptr, mountPoint_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    data_[7] = Bytes("data");
    TSaveReport report;
    EXPECT_FALSE(SaveFileToDisk(Entry(7, 4), mountPoint_ + "/x.txt", ADS_UNNAMED, -1, {mountPoint_, false}, &report));
    EXPECT_EQ(report.Error, seCreate);
    EXPECT_EQ(report.SystemError, EROFS);
}

}  // namespace

namespace {

// File times: local times through the time zone, on both sides of its
// changes, asked twice (the second answer is the remembered one).
TEST(FileTimes, LocalTimesBecomeUtcAcrossDaylightSavingChanges)
{
    const char* saved = std::getenv("TZ");
    // Copied, because the pointer from getenv may no longer be valid once setenv has run. The
    // pointer itself is later used only to tell an unset variable from an empty one.
    const std::string old = saved ? saved : "";
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    // Local clock readings in Berlin with the UTC seconds expected for them. 1:59 and 3:00 on 31
    // March are only 60 seconds apart, as the hour between is skipped. Half past midnight at the
    // start of 1970 is still 23:30 UTC of the day before, so -1800 is a proper result, not an
    // error.
    struct Case {
        int y, mo, d, h, mi;
        time_t utc;
    } cases[] = {
        {2024, 1, 15, 12, 0, 1705316400},  // winter, UTC+1
        {2024, 7, 1, 12, 0, 1719828000},   // summer, UTC+2
        {2024, 3, 31, 1, 59, 1711846740},  // the last minute before the change to summer time
        {2024, 3, 31, 3, 0, 1711846800},   // the first after it
        {2024, 10, 27, 3, 30, 1729996200},  // after the change back
        {1970, 1, 1, 0, 30, -1800},
    };
    for (int round = 0; round < 2; ++round)
        for (const Case& c : cases)
            EXPECT_EQ(DateTimeToFileTime(EncodeDateTime(c.y, c.mo, c.d, c.h, c.mi)).tv_sec, c.utc)
                << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi << " round " << round;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // The same reading gave 1719828000 in Berlin, two hours less; an answer remembered without
    // regard to the zone would show up here.
    EXPECT_EQ(DateTimeToFileTime(EncodeDateTime(2024, 7, 1, 12, 0)).tv_sec, 1719835200) << "a new zone is not answered from the old one";
    if (saved) ::setenv("TZ", old.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
}

}  // namespace
