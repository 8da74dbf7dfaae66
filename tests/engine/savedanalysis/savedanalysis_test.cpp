// Saved analyses: the byte layout, round trips of analysed fixtures, the
// drive merge, and damaged or cut files.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/discovery/e_uDiskImages.h"
#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/base/e_uReaderTable.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/apfs/e_uAPFS.h"
#include "engine/btrfs/e_uBtrfs.h"
#include "engine/exfat/e_uexFAT.h"
#include "engine/ext/e_uExtX.h"
#include "engine/fat/e_uFAT.h"
#include "engine/hfs/e_uHFS.h"
#include "engine/hikvision/e_uHikvisionFS.h"
#include "engine/ntfs/e_uNTFS.h"
#include "engine/refs/e_uReFS.h"
#include "engine/ufs/e_uUFS.h"
#include "engine/xfs/e_uXFS.h"
#include "engine/savedanalysis/e_uSaveAnalysisInfo.h"
#include "engine/savedanalysis/format.h"
#include "platform/BlockSource.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/Fixtures.h"

namespace {

using engine_test::EngineState;
using engine_test::EntriesOf;
using engine_test::Entry;
using engine_test::ListImage;

// Returns the drive's number, or -1 when the image can't be listed, shows another file system or
// doesn't end up fully analysed. Callers assert that the result is at least 0 before they index
// Drives.List with it.
int32_t AnalyseFixture(const std::string& fixture, TFileSystem fs)
{
    const int32_t number = ListImage(FixturePath(fixture));
    // The sign is tested first, so a failed listing never reaches the Drives.List lookup with a
    // negative index.
    if (number < 0 || Drives.List[number].FileSystem != fs) return -1;
    AnalyseDrive(number);
    return Drives.List[number].Analysed == aiFull ? number : -1;
}

// Times are stored to the millisecond.
std::string Ms(double days) { return std::to_string(std::llround(days * 86400000.0)); }

// A record as the format writes it, so that every stored field is compared.
class StoredRecord {
public:
    // tmpfile may return null. The constructor lets that pass, and Written answers with a text
    // instead of using the handle.
    StoredRecord() : file_(std::tmpfile()) {}
    // Closing the stream also removes the scratch file, since tmpfile deletes its file on close.
    ~StoredRecord()
    {
        if (file_) std::fclose(file_);
    }
    // A copy would hold the same FILE pointer and close it a second time, so copying is ruled out.
    StoredRecord(const StoredRecord&) = delete;
    StoredRecord& operator=(const StoredRecord&) = delete;

    // The false leaves thumbnails out, the same choice the round trip makes in Save(file, false),
    // so both sides of a comparison hold the same set of fields.
    std::string Of(const TFile& file) { return Written([&](dai::TWriter& w, std::string& error) {
        return dai::WriteFileRecord(w, file, false, error); }); }
    std::string Of(int32_t number, const TDriveInfo& drive) { return Written([&](dai::TWriter& w, std::string& error) {
        return dai::WriteDriveRecord(w, number, drive, error); }); }

private:
    // Runs one record writer against the scratch file and returns the bytes as hex. A failure is
    // not raised: its text takes the place of the hex and so turns up in the listing line or the
    // compared string.
    template <typename Write>
    std::string Written(Write write)
    {
        if (!file_) return "no scratch file";
        const int fd = ::fileno(file_);
        // The scratch file is used again for each record. ftruncate drops the previous bytes but
        // does not move the file offset, so the seek is needed as well for the record to start at
        // byte 0, where pread looks for it.
        if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) return "scratch file failed";
        dai::TWriter w(fd);
        std::string error;
        // Flush has to succeed before the bytes are read back, because pread sees only what has
        // reached the file, not what the writer still holds.
        if (!write(w, error) || !w.Flush()) return "not written: " + error;
        std::string bytes(static_cast<size_t>(w.Written()), '\0');
        // pread works on the descriptor and does not go through the stdio buffer of file_. A short
        // read counts as a failure, so a partial record is not compared.
        if (::pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) return "not read back";
        // Hex, so that a difference shows where it is.
        std::string hex;
        // The loop variable is unsigned so that the shift gives 0 to 15 for each byte. 0xFB gives
        // index 15 and then 11, which is "fb"; a signed char would give a negative index for it.
        for (unsigned char c : bytes) {
            hex += "0123456789abcdef"[c >> 4];
            hex += "0123456789abcdef"[c & 15];
        }
        return hex;
    }

    std::FILE* file_;
};

// Every field a load must give back, one line an entry: the main ones
// readable, then the whole record as the format stores it.
std::vector<std::string> Listing(int32_t drive)
{
    std::vector<std::string> lines;
    StoredRecord record;
    for (const Entry& e : EntriesOf(drive)) {
        const TFileInfo& f = e.file.FileInfo;
        // The path and main fields come first so that a failed comparison can be read by eye; the
        // hex at the end catches differences in fields not spelled out here. Times go through Ms
        // because the file holds no finer parts than milliseconds.
        lines.push_back(e.path + " " + std::to_string(e.file.ParentCluster) + " " + std::to_string(f.blnFolder) +
                        std::to_string(f.blnDeleted) + std::to_string(f.Atributes.blnHidden) +
                        std::to_string(f.Atributes.blnReadOnly) + std::to_string(f.Atributes.blnSystem) +
                        std::to_string(f.Atributes.blnArchive) + std::to_string(f.Atributes.blnCompressed) +
                        " " + std::to_string(f.FirstCluster) + " " + std::to_string(f.FirstSector) + " " +
                        std::to_string(f.OffsetInSector) + " " + std::to_string(f.aSize) + " " +
                        std::to_string(f.DefaultSize) + " " + std::to_string(f.FirstClusters.size()) + " " +
                        std::to_string(f.DataStartingSector) + " " + std::to_string(f.blnFragmented) + " " +
                        Ms(f.TimeStamp.dtCreated) + " " + Ms(f.TimeStamp.dtModified) + " " +
                        Ms(f.TimeStamp.dtAccessed) + " " + record.Of(e.file));
    }
    // Sorting makes the result independent of the order of the entries in the catalog, and
    // Difference needs sorted input.
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The size and a checksum of the first bytes of every file of the drive, as its reader gives them.
std::vector<std::string> Contents(int32_t drive)
{
    std::vector<std::string> result;
    const TFileSystemReader* reader = GetFileSystemReader(Drives.List[drive].FileSystem);
    for (const Entry& e : EntriesOf(drive)) {
        // Folders and empty files have no content to compare, so they get no line. Listing still
        // covers them.
        if (e.file.FileInfo.blnFolder || e.file.FileInfo.aSize == 0) continue;
        TByteDynArray data;
        // At most the first 4096 bytes are read: a file of 12345 bytes gives 4096, one of 100
        // bytes gives 100. This keeps large files cheap while still proving that the reader finds
        // the data from the stored fields.
        reader->GetFileData(TDriveContext{Drives.List[drive], drive}, data, e.file, 0,
                            std::min<int64_t>(e.file.FileInfo.aSize, 4096), ADS_UNNAMED, 0, nullptr);
        // The sum depends on byte order, as each byte is mixed in before the multiplication;
        // overflow simply wraps in unsigned arithmetic. The line also holds the number of bytes
        // returned, so a shorter read shows up too.
        uint64_t sum = 1469598103934665603ull;
        for (uint8_t b : data) sum = (sum ^ b) * 1099511628211ull;
        result.push_back(e.path + " " + std::to_string(data.size()) + " " + std::to_string(sum));
    }
    std::sort(result.begin(), result.end());
    return result;
}

// The lines only one of two sorted listings holds, marked "-" and "+".
std::vector<std::string> Difference(const std::vector<std::string>& before, const std::vector<std::string>& after)
{
    std::vector<std::string> gone, added, result;
    // set_difference requires both inputs to be sorted, which Listing and Contents see to. It
    // counts repeats: a line found twice before and once after is reported once as gone.
    std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(gone));
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
    for (const std::string& line : gone) result.push_back("- " + line);
    for (const std::string& line : added) result.push_back("+ " + line);
    if (result.empty() && before.size() != after.size()) result.push_back("duplicate lines");
    return result;
}

// FailedSaveKeepsThePreviousFile counts the entries of this directory and expects one, so the
// directory must not be shared with other files.
std::string TempFile(const std::string& name) { return MakeTempDir("dai") + "/" + name; }

// A small catalog without a reader behind it: a found partition with a
// sub-drive that is an array of two members.
void MakeSyntheticAnalysis()
{
    // The numbers in the comments below hold only if the drive list is empty at the start. The
    // file records then come out as 0 and 1 for drive 1 (folder, file) and 2 and 3 for drive 2,
    // and several tests use those numbers directly.
    TDriveInfo disk;
    disk.Drive = "/dev/synthetic-disk";
    disk.DriveTypes = {dtPhysical};
    disk.SectorsCount = 1 << 20;
    Drives.Add(disk, false);  // 0, not analysed: not saved

    TDriveInfo found;
    found.Drive = "/dev/synthetic-disk";
    found.Caption = "Found partition";
    found.DriveTypes = {dtFound};
    found.FirstSector = 2048;
    found.SectorsCount = 4096;
    found.Analysed = aiFull;
    found.SubDrives = {2};
    // Drive 0 is not saved, so this reference has no target after a load.
    // LoadRemapsEveryDriveNumber expects the list to come back empty.
    found.Volumes = {0};
    // The size is 6 times 2 to the power of 40, far more than 32 bits hold, so a field cut to 32
    // bits on the way would show.
    found.Details().RaidInfo.Size = 6597069766656;  // 6 TiB
    found.DriveIcon = -1;
    Drives.Add(found, false);  // 1

    TDriveInfo sub;
    sub.Drive = "/dev/synthetic-disk";
    sub.Caption = "Sub-drive";
    sub.IsSubDrive = true;
    sub.DriveTypes = {dtFound};
    sub.FirstSector = 4096;
    // A partial analysis is saved as well, and its state has to come back as aiPartial rather than
    // as full.
    sub.Analysed = aiPartial;
    // The first value of each member is a drive number. One member points at the saved drive 1 and
    // the other at the unsaved drive 0, so a load has to move one and mark the other as missing.
    sub.Details().RaidInfo.Disks = {{1, 0, 0}, {0, 512, 0}};
    sub.Details().LVMInfo.Segments = {TLVMSegment{0, 8, {1, 0}, {}}};
    sub.Details().LVMInfo.Segments[0].Raid.Disks = {{0, 0, 0}, {1, 4096, 0}};
    sub.Details().WSSInfo.Segments = {TWSSSegment{0, 8, {}}};
    // Number 5 was not in the list even when saving, unlike 0, which was listed but not saved.
    // Both cases have to end as a missing member.
    sub.Details().WSSInfo.Segments[0].Raid.Disks = {{1, 0, 0}, {5, 0, 0}};
    sub.Details().DefaultRaidInfo.Disks = {{1, 0, 0}};
    Drives.Add(sub, false);  // 2

    for (int32_t drive : {1, 2}) {
        TFileInfo folder;
        TFiles::ClearInfo(folder, drive);
        folder.strName = "folder";
        folder.FirstCluster = 100;
        // The folder has first cluster 100 and sits in the root. The file below is added with 100
        // as its parent, so the two are tied by cluster number and not by record number.
        Files.Add(folder, CLUSTER_ROOT_DIR, false);
        TFileInfo file;
        TFiles::ClearInfo(file, drive);
        file.blnFolder = false;
        file.strName = "file.txt";
        file.FirstCluster = 200;
        file.aSize = 12345;
        // Times are days with a fraction: .25 is a quarter of a day, 21600000 ms, which the format
        // can hold exactly.
        file.TimeStamp.dtModified = 45000.25;
        Files.Add(file, 100, false);
    }
}

// One parameter of the round trip: the fixture's file name and the file system its image must be
// recognised as. AnalyseFixture fails the test if another one is found.
struct SavedFixture {
    const char* name;
    TFileSystem fs;
};

class RoundTrip : public ::testing::TestWithParam<SavedFixture> {};

// Saved, then loaded into the same list (twice) and into a fresh one where
// only the image is listed: the same entries, no drive twice, files readable.
TEST_P(RoundTrip, ListsTheSameEntriesAndReadsTheSameData)
{
    EngineState state;
    const int32_t drive = AnalyseFixture(GetParam().name, GetParam().fs);
    ASSERT_GE(drive, 0);
    // The listings, the contents and the drive record are taken before the save, because the loads
    // below replace these entries in the same lists.
    const std::vector<std::string> before = Listing(drive);
    const std::vector<std::string> data = Contents(drive);
    StoredRecord record;
    const std::string driveRecord = record.Of(drive, Drives.List[drive]);
    // Without this check an analysis that found nothing would pass, since two empty listings are
    // equal.
    ASSERT_FALSE(before.empty());
    const std::string file = TempFile("roundtrip.dai");
    ASSERT_TRUE(SaveAnalysisInfo.Save(file, false)) << SaveAnalysisInfo.LastError();

    // The first pass replaces the analysed entries with loaded ones, and the second replaces
    // loaded entries with the same ones. A load that added instead of replacing would raise the
    // drive count or leave repeated lines in the listing.
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_TRUE(SaveAnalysisInfo.Load(file, false)) << SaveAnalysisInfo.LastError();
        ASSERT_EQ(SaveAnalysisInfo.DrivesAdded().size(), 1u);
        EXPECT_TRUE(SaveAnalysisInfo.DrivesAdded()[0].Replaced);
        EXPECT_EQ(Drives.Count(), 1);
        EXPECT_EQ(Difference(before, Listing(drive)), std::vector<std::string>{});
        EXPECT_EQ(record.Of(drive, Drives.List[drive]), driveRecord);
    }

    // The path is copied out because Drives.Clear removes the entry it comes from.
    const std::string image = Drives.List[drive].Drive;
    Files.ClearAll();
    Drives.Clear();
    CloseDeviceHandles();
    // The image is only listed here, not analysed, so what the checks below find about its entries
    // comes from the saved file.
    ASSERT_EQ(ListImage(image), 0);
    ASSERT_TRUE(SaveAnalysisInfo.Load(file, false)) << SaveAnalysisInfo.LastError();
    EXPECT_FALSE(PartRecAnalyseInfo.FullAnalyse);
    EXPECT_EQ(Drives.List[0].Analysed, aiFull);
    EXPECT_EQ(Drives.List[0].FileSystem, GetParam().fs);
    EXPECT_EQ(Difference(before, Listing(0)), std::vector<std::string>{});
    // Reading the contents again shows that the loaded fields are enough for the reader to find
    // the data, not merely that they compare equal.
    EXPECT_EQ(Difference(data, Contents(0)), std::vector<std::string>{});
    // The number is written into the drive record, so the one used for the first record is passed
    // again. Any difference then lies in the drive's own fields.
    EXPECT_EQ(record.Of(drive, Drives.List[0]), driveRecord);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RoundTrip,
                         ::testing::Values(SavedFixture{"ntfs-basic.img", fsNTFS}, SavedFixture{"fat16.img", fsFAT16},
                                           SavedFixture{"fat32.img", fsFAT32}, SavedFixture{"exfat.img", fsExFAT},
                                           SavedFixture{"ext2-1k.img", fsExt2}, SavedFixture{"ext4.img", fsExt4},
                                           SavedFixture{"refs3.img", fsReFS}, SavedFixture{"apfs.img", fsAPFS},
                                           SavedFixture{"hfs.img", fsHFS}, SavedFixture{"xfs5.img", fsXFS},
                                           SavedFixture{"btrfs.img", fsBtrfs}, SavedFixture{"ufs2.img", fsUFS2},
                                           SavedFixture{"hikvision.img", fsHikvisionFS}),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, and must
                             // differ from each other. "ntfs-basic.img" loses its ending and
                             // becomes "ntfs_basic".
                             std::string name = info.param.name;
                             name = name.substr(0, name.find('.'));
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST(SavedAnalysis, EmptyAnalysisIsTheGoldenFile)
{
    EngineState state;
    const std::string file = TempFile("empty.dai");
    ASSERT_TRUE(SaveAnalysisInfo.Save(file, false));
    // The header is padded with zeros to 32 bytes. Two empty sections follow, each a 4-byte marker
    // and a 4-byte count, then 3 closing bytes: 32 + 2 * 8 + 3 = 51. DamagedHeadersAreRefused
    // patches this file by fixed offsets, so a change of layout has to be carried over there.
    std::vector<uint8_t> golden = {0xFA, 0xFB, 0xFC, 0x00, 0xFD, 0xFE, 0xFF, 3, 0};
    golden.resize(32, 0);
    for (int section = 0; section < 2; ++section)
        golden.insert(golden.end(), {0xFB, 0xFC, 0x00, 0xFD, 0, 0, 0, 0});
    golden.insert(golden.end(), {0xFA, 0xFB, 0xFC});
    EXPECT_EQ(ReadWholeFile(file), golden);
}

TEST(SavedAnalysis, StampsKeepTheirParts)
{
    struct Case {
        double value;
        // The date is the whole part, cut towards zero, plus 693594; the time is the size of the
        // fraction in milliseconds. So -1.25 is day -1 (693593) and a quarter day (21600000), not
        // day -2 and three quarters. In 45000.001 the fraction is 86.4 seconds, or 86400 ms.
        int32_t date, time;
    } cases[] = {{0, 693594, 0}, {1.5, 693595, 43200000}, {-1.25, 693593, 21600000}, {45000.001, 738594, 86400}};
    for (const Case& c : cases) {
        int32_t date = 0, time = 0;
        dai::EncodeStamp(c.value, date, time);
        EXPECT_EQ(date, c.date) << c.value;
        EXPECT_EQ(time, c.time) << c.value;
        // The tolerance of 1e-8 days is 0.864 ms, just under the millisecond the stored form can
        // tell apart.
        EXPECT_NEAR(dai::DecodeStamp(date, time), c.value, 1e-8);
    }
}

TEST(SavedAnalysis, DefaultFileNameHoldsNoSlash)
{
    const std::string name = TSaveAnalysisInfo::GetDefaultFileName("dai");
    // With a start position of 0, rfind can match only at the very beginning, so this is a test
    // for a prefix.
    EXPECT_EQ(name.rfind("Tarnwick (", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 5), ").dai") << name;
    EXPECT_EQ(name.find('/'), std::string::npos) << name;
    // The name has to be longer than the fixed parts alone, which means that something stands
    // between the brackets.
    EXPECT_GT(name.size(), std::string("Tarnwick ().dai").size()) << name;
}

// Fields that do not fit are stored so that every later field stays in place.
TEST(SavedAnalysis, OversizedFieldsKeepTheRecordReadable)
{
    const std::string file = TempFile("fields.bin");
    TDriveInfo d;
    // The path is 8 + 300 + 4 = 312 characters long. Its first 127 are kept and DriveCut tells the
    // reader that the rest is gone.
    d.Drive = "/images/" + std::string(300, 'x') + ".img";
    d.DriveIcon = -1;
    d.Details().RaidInfo.Size = 6597069766656;
    d.Details().RaidInfo.Disks = {{-1, 7, 8}};
    d.SectorsCount = 123456789;
    TFile big;
    big.FileInfo.strName = "big.jpg";
    big.FileInfo.Thumbnail.Received = true;
    big.FileInfo.Thumbnail.Image.assign(70000, 0xFF);
    big.FileInfo.Thumbnail.Text = "70 KB";
    big.FileInfo.TimeStamp.dtCreated = 40000.5;
    TFile small = big;
    // The copy shares text and time with the big one and differs only in the picture, so the two
    // records show the same fields with the picture left out and with it stored.
    small.FileInfo.Thumbnail.Image.assign(100, 0xD8);
    {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dai::TWriter w(fd);
        std::string error;
        EXPECT_TRUE(dai::WriteDriveRecord(w, -1, d, error)) << error;
        EXPECT_TRUE(dai::WriteFileRecord(w, big, true, error)) << error;
        EXPECT_TRUE(dai::WriteFileRecord(w, small, true, error)) << error;
        // The flush must come before the file is opened again, because the reader is given the
        // file's size as its limit.
        EXPECT_TRUE(w.Flush());
        ::close(fd);
    }
    const int fd = ::open(file.c_str(), O_RDONLY);
    dai::TReader r(fd, static_cast<int64_t>(std::filesystem::file_size(file)));
    dai::TSavedDrive saved;
    // The records have no index and are read in the order they were written. A failure here would
    // leave the position wrong for the two file records, hence the assertion that stops the test.
    ASSERT_TRUE(dai::ReadDriveRecord(r, saved, false)) << r.Error();
    EXPECT_TRUE(saved.DriveCut);
    EXPECT_EQ(saved.Info.Drive, d.Drive.substr(0, 127));
    EXPECT_EQ(saved.Number, -1);
    EXPECT_EQ(saved.Info.DriveIcon, -1);
    EXPECT_EQ(saved.Info.Details().RaidInfo.Size, 6597069766656);
    EXPECT_EQ(saved.Info.Details().RaidInfo.Disks[0].DriveNumber, -1);
    EXPECT_EQ(saved.Info.SectorsCount, 123456789);
    TFile back;
    ASSERT_TRUE(dai::ReadFileRecord(r, back)) << r.Error();
    EXPECT_FALSE(back.FileInfo.Thumbnail.Received);  // left out: made again when shown
    EXPECT_TRUE(back.FileInfo.Thumbnail.Image.empty());
    EXPECT_EQ(back.FileInfo.Thumbnail.Text, "70 KB");
    EXPECT_EQ(back.FileInfo.TimeStamp.dtCreated, 40000.5);
    ASSERT_TRUE(dai::ReadFileRecord(r, back)) << r.Error();
    // These 100 equal bytes are not a picture, yet they come back unchanged: reading a record does
    // not check that a thumbnail decodes. The dropping seen in ThumbnailsThatDoNotDecodeAreDropped
    // happens in the full load.
    EXPECT_EQ(back.FileInfo.Thumbnail.Image, small.FileInfo.Thumbnail.Image);
    // Nothing left over means that the three records were read with exactly the lengths they were
    // written with.
    EXPECT_EQ(r.Left(), 0);
    ::close(fd);
}

// A small gray picture as libjpeg writes it.
std::vector<uint8_t> MakeJpeg(int width, int height)
{
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    // The error manager has to be in place before jpeg_create_compress, which already reports its
    // errors through it. The standard one ends the process on a fatal error.
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // With a null pointer and size 0, libjpeg allocates the buffer itself and leaves it to the
    // caller to free.
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    // The defaults are chosen from in_color_space, so the colour space has to be set before this
    // call.
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<uint8_t> row(static_cast<size_t>(width), 0x80);
    // jpeg_write_scanlines moves next_scanline on, which is what ends the loop. The one gray row
    // is passed again for each line of the picture.
    while (info.next_scanline < info.image_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    // Finishing writes the remaining data and sets the final pointer and size, so the copy into
    // the result has to come after it. Destroying the compressor does not free the output buffer.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<uint8_t> result(out, out + size);
    std::free(out);
    return result;
}

// A thumbnail is kept through a save and a load when libjpeg can read it; one
// that it cannot read leaves the entry without a picture, and the records
// after it load as they were saved.
TEST(SavedAnalysis, ThumbnailsThatDoNotDecodeAreDropped)
{
    EngineState state;
    MakeSyntheticAnalysis();
    const std::vector<uint8_t> jpeg = MakeJpeg(16, 12);
    struct Case {
        const char* what;
        std::vector<uint8_t> picture;
        bool kept;
    } cases[] = {
        {"a picture", jpeg, true},
        {"its first half", {jpeg.begin(), jpeg.begin() + 20}, false},
        {"a start marker and noise", {0xFF, 0xD8, 0x01, 0x02, 0x03, 0x04}, false},
    };
    for (const Case& c : cases) {
        TThumbnail thumbnail;
        thumbnail.Received = true;
        thumbnail.Image = c.picture;
        thumbnail.Text = "16 x 12";
        // Record 1 is the file on drive 1. The picture is set anew in each round because the load
        // before has replaced the record.
        Files.SetThumbnail(1, thumbnail);
        const std::string file = TempFile("thumbnails.dai");
        ASSERT_TRUE(SaveAnalysisInfo.Save(file, true)) << c.what;
        ASSERT_TRUE(SaveAnalysisInfo.Load(file, true)) << c.what;
        const TFile loaded = Files.Get(1);
        EXPECT_EQ(loaded.FileInfo.Thumbnail.Image, c.kept ? c.picture : std::vector<uint8_t>{}) << c.what;
        EXPECT_EQ(loaded.FileInfo.Thumbnail.Text, "16 x 12") << c.what;
        // Record 3 is stored after the one with the thumbnail, so its name comes back right only
        // if the reader stepped over the picture by its full length.
        EXPECT_EQ(Files.Name(3), "file.txt") << c.what;
        EXPECT_EQ(Files.Count(), 4) << c.what;
    }
}

// Stored numbers are numbers of the saving run: every list and member number
// is moved to where the drives are now, and numbers of drives not taken go.
TEST(SavedAnalysis, LoadRemapsEveryDriveNumber)
{
    EngineState state;
    MakeSyntheticAnalysis();
    const std::string file = TempFile("numbers.dai");
    ASSERT_TRUE(SaveAnalysisInfo.Save(file, false)) << SaveAnalysisInfo.LastError();
    Files.ClearAll();
    Drives.Clear();
    // Three unrelated drives take the numbers 0 to 2, so the saved drives 1 and 2 land on 3 and 4.
    // A number left as it was would then point at an existing but wrong drive, which the checks
    // below catch.
    for (const char* other : {"/dev/other-a", "/dev/other-b", "/dev/other-c"}) {
        TDriveInfo d;
        d.Drive = other;
        d.DriveTypes = {dtPhysical};
        Drives.Add(d, false);
    }
    ASSERT_TRUE(SaveAnalysisInfo.Load(file, false)) << SaveAnalysisInfo.LastError();
    ASSERT_EQ(SaveAnalysisInfo.DrivesAdded().size(), 2u);
    const int32_t found = SaveAnalysisInfo.DrivesAdded()[0].NewNumber;
    const int32_t sub = SaveAnalysisInfo.DrivesAdded()[1].NewNumber;
    EXPECT_EQ(found, 3);
    EXPECT_EQ(sub, 4);
    EXPECT_EQ(Drives.List[found].SubDrives, std::vector<int32_t>{sub});
    // Plain lists and member lists treat a lost drive differently: here the number is taken out,
    // while in the disks of an array the member stays with the number -1, so the array keeps its
    // count and order.
    EXPECT_TRUE(Drives.List[found].Volumes.empty());  // drive 0 was not saved
    EXPECT_EQ(Drives.List[found].Details().RaidInfo.Size, 6597069766656);
    EXPECT_EQ(Drives.List[found].DriveIcon, -1);
    const TDriveDetails& x = Drives.List[sub].Details();
    ASSERT_EQ(x.RaidInfo.Disks.size(), 2u);
    EXPECT_EQ(x.RaidInfo.Disks[0].DriveNumber, found);
    EXPECT_EQ(x.RaidInfo.Disks[1].DriveNumber, -1);
    EXPECT_EQ(x.LVMInfo.Segments.at(0).Stripe.DriveNumber, found);
    // Members in segments and in the pristine layout move too; drives not taken (0, and
    // 5, never listed) become missing members.
    const std::vector<TRaidDisk>& lvmLegs = x.LVMInfo.Segments.at(0).Raid.Disks;
    ASSERT_EQ(lvmLegs.size(), 2u);
    EXPECT_EQ(lvmLegs[0].DriveNumber, -1);
    EXPECT_EQ(lvmLegs[1].DriveNumber, found);
    // Only the drive number of a member is changed; its offset stays as saved.
    EXPECT_EQ(lvmLegs[1].Offset, 4096);
    const std::vector<TRaidDisk>& wssLegs = x.WSSInfo.Segments.at(0).Raid.Disks;
    ASSERT_EQ(wssLegs.size(), 2u);
    EXPECT_EQ(wssLegs[0].DriveNumber, found);
    EXPECT_EQ(wssLegs[1].DriveNumber, -1);
    ASSERT_EQ(x.DefaultRaidInfo.Disks.size(), 1u);
    EXPECT_EQ(x.DefaultRaidInfo.Disks[0].DriveNumber, found);
    EXPECT_EQ(Drives.List[sub].Analysed, aiPartial);
    EXPECT_EQ(Files.Count(), 4);
    // File records carry a drive number as well and have to be moved along with the drives.
    for (int64_t n = 0; n < Files.Count(); ++n) EXPECT_TRUE(Files.DriveNumber(n) == found || Files.DriveNumber(n) == sub);

    // A second load takes the same drives again.
    ASSERT_TRUE(SaveAnalysisInfo.Load(file, false));
    EXPECT_EQ(Drives.Count(), 5);
    EXPECT_EQ(Files.Count(), 4);
}

// Taking a drive deletes its sub-drives, which moves the drives after them:
// a drive taken earlier in the same load keeps its files.
TEST(SavedAnalysis, DeletedSubDrivesDoNotStrandEarlierDrives)
{
    EngineState state;
    auto found = [](const char* device, int32_t first) {
        TDriveInfo d;
        d.Drive = device;
        d.DriveTypes = {dtFound};
        d.FirstSector = first;
        d.Details().DefaultFirstSector = first;
        return d;
    };
    auto addFile = [](int32_t drive, const char* name) {
        TFileInfo f;
        TFiles::ClearInfo(f, drive);
        f.blnFolder = false;
        f.strName = name;
        f.FirstCluster = 500;
        Files.Add(f, CLUSTER_ROOT_DIR, false);
    };
    // Saved: X, then P with its sub-drive S.
    TDriveInfo x = found("/dev/x", 100), p = found("/dev/p", 200), sub = found("/dev/p", 300);
    x.Analysed = p.Analysed = sub.Analysed = aiFull;
    p.SubDrives = {2};
    sub.IsSubDrive = true;
    for (const TDriveInfo& d : {x, p, sub}) Drives.Add(d, false);
    addFile(0, "x.txt");
    addFile(1, "p.txt");
    addFile(2, "s.txt");
    const std::string file = TempFile("order.dai");
    ASSERT_TRUE(SaveAnalysisInfo.Save(file, false));

    // Listed now: P with S, then X.
    Files.ClearAll();
    Drives.Clear();
    // Now P is 0, S is 1 and X is 2. The load takes X at 2 first; taking P then deletes S at 1,
    // and X moves down to 1. X's file, already merged under number 2, has to follow, or it would
    // end up under S when that is added at 2.
    p.SubDrives = {1};
    for (const TDriveInfo& d : {p, sub, x}) Drives.Add(d, false);
    AnalyseDriverLinks.DeleteSubdrives = [](int32_t drive) {
        // The list is copied because the loop erases from Drives.List, which holds the original.
        std::vector<int32_t> subs = Drives.List[drive].SubDrives;
        // Sorted from high to low, so that an erase does not move the sub-drives still to be
        // erased. With 1 and 3, erasing 1 first would turn 3 into 2.
        std::sort(subs.rbegin(), subs.rend());
        for (int32_t n : subs) {
            Files.Clear(n, true);
            Drives.List.erase(Drives.List.begin() + n);
        }
        Drives.List[drive].SubDrives.clear();
    };
    const bool loaded = SaveAnalysisInfo.Load(file, false);
    // The hook is reset before the assertion, since a failed ASSERT leaves the function at once
    // and the hook would stay set for later tests.
    AnalyseDriverLinks.DeleteSubdrives = nullptr;
    ASSERT_TRUE(loaded) << SaveAnalysisInfo.LastError();
    ASSERT_EQ(Drives.Count(), 3);
    for (int64_t n = 0; n < Files.Count(); ++n) {
        const TDriveInfo& d = Drives.List[Files.DriveNumber(n)];
        // P and S share a device path, so the path alone tells only X apart; the sub-drive flag
        // settles the rest.
        const std::string expected = d.Drive == "/dev/x" ? "x.txt" : d.IsSubDrive ? "s.txt" : "p.txt";
        EXPECT_EQ(Files.Name(n), expected);
    }
    EXPECT_EQ(Files.Count(), 3);
}

// A disk that only looks like the saved one (another device) is not taken.
TEST(SavedAnalysis, LookAlikeDiskIsNotTaken)
{
    EngineState state;
    const int32_t drive = AnalyseFixture("fat16.img", fsFAT16);
    ASSERT_GE(drive, 0);
    const std::string file = TempFile("lookalike.dai");
    ASSERT_TRUE(SaveAnalysisInfo.Save(file, false));
    const std::string copy = MakeTempDir("lookalike") + "/other.img";
    // The copy has the same bytes under another path, so a match on content alone would take it.
    // It is made before Drives.Clear because the source path is read from the list.
    std::filesystem::copy_file(Drives.List[drive].Drive, copy);
    Files.ClearAll();
    Drives.Clear();
    ASSERT_EQ(ListImage(copy), 0);
    // Finding no matching drive is not an error: the load succeeds and simply adds nothing.
    ASSERT_TRUE(SaveAnalysisInfo.Load(file, false));
    EXPECT_TRUE(SaveAnalysisInfo.DrivesAdded().empty());
    EXPECT_EQ(Drives.List[0].Analysed, aiNone);
    EXPECT_EQ(Files.Count(), 0);
}

// A save that fails or is cancelled leaves the previous file as it was and
// no temporary file beside it.
TEST(SavedAnalysis, FailedSaveKeepsThePreviousFile)
{
    EngineState state;
    MakeSyntheticAnalysis();
    const std::string file = TempFile("keep.dai");
    ASSERT_TRUE(SaveAnalysisInfo.Save(file, false));
    const std::vector<uint8_t> good = ReadWholeFile(file);

    // The cancel is asked for from inside the save, through the progress callback, so it arrives
    // while the save is running.
    SaveAnalysisInfo.OnProgress = [](double) { SaveAnalysisInfo.CanAbort = true; };
    EXPECT_FALSE(SaveAnalysisInfo.Save(file, false));
    // Without the reset the next save would be cancelled too, and the check for an error about
    // length would not be reached for the right reason.
    SaveAnalysisInfo.OnProgress = nullptr;
    EXPECT_EQ(ReadWholeFile(file), good);

    Files.SetName(0, std::string(40000, 'n'));  // more than a Text2 holds
    EXPECT_FALSE(SaveAnalysisInfo.Save(file, false));
    EXPECT_NE(SaveAnalysisInfo.LastError().find("too long"), std::string::npos) << SaveAnalysisInfo.LastError();
    EXPECT_EQ(ReadWholeFile(file), good);
    // One entry in the directory means that just the good file is there, after both a cancelled
    // and a failed save.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(std::filesystem::path(file).parent_path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(SavedAnalysis, DamagedHeadersAreRefused)
{
    EngineState state;
    const std::string file = TempFile("header.dai");
    ASSERT_TRUE(SaveAnalysisInfo.Save(file, false));
    const std::vector<uint8_t> empty = ReadWholeFile(file);
    struct Case {
        const char* what;
        size_t at;
        std::vector<uint8_t> bytes;
        bool incorrectVersion;
    } cases[] = {
        {"magic", 1, {0x00}, false},
        {"version 2", 7, {2}, true},
        {"drive marker", 33, {0x00}, false},
        {"drive count beyond the file", 36, {0xFF, 0xFF, 0xFF, 0x7F}, false},
        {"negative drive count", 36, {0xFF, 0xFF, 0xFF, 0xFF}, false},
        {"file count beyond the file", 44, {0x10, 0, 0, 0}, false},
    };
    for (const Case& c : cases) {
        // Each case starts from the intact bytes, so one change is tested at a time. The copy
        // overwrites in place and leaves the length as it was.
        std::vector<uint8_t> bytes = empty;
        std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(c.at));
        ASSERT_TRUE(WriteWholeFile(file, bytes));
        EXPECT_FALSE(SaveAnalysisInfo.Load(file, false)) << c.what;
        EXPECT_EQ(SaveAnalysisInfo.IncorrectVersion(), c.incorrectVersion) << c.what;
        EXPECT_FALSE(SaveAnalysisInfo.LastError().empty()) << c.what;
    }
    ASSERT_TRUE(WriteWholeFile(file, empty));
    // Asking for thumbnails from a file saved without them is refused in the same way as a wrong
    // version, so IncorrectVersion covers both.
    EXPECT_FALSE(SaveAnalysisInfo.Load(file, true));  // no thumbnails in it
    EXPECT_TRUE(SaveAnalysisInfo.IncorrectVersion());
}

// A sector size no drive has would make every read of the volume allocate
// that much: the record is refused, whichever of its sizes holds it.
TEST(SavedAnalysis, ImpossibleSectorSizesAreRefused)
{
    const std::string file = TempFile("sectors.dai");
    const struct {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*set)(TDriveInfo&);
    } cases[] = {
        {"drive", [](TDriveInfo& d) { d.BytesPerSector = 1 << 30; }},
        {"default", [](TDriveInfo& d) { d.Details().DefaultBytesPerSector = 1000; }},
        {"geometry", [](TDriveInfo& d) { d.Details().DiskGeometry.BytesPerSector = 256; }},
        {"array", [](TDriveInfo& d) { d.Details().RaidInfo.BytesPerSector = 3 * 4096; }},
    };
    for (const auto& c : cases) {
        EngineState state;
        MakeSyntheticAnalysis();
        // The change goes to drive 1 because drive 0 is not analysed and would not be written.
        // Saving does not check sizes: the save succeeds and the load refuses.
        c.set(Drives.List[1]);
        ASSERT_TRUE(SaveAnalysisInfo.Save(file, false)) << c.what;
        Files.ClearAll();
        Drives.Clear();
        EXPECT_FALSE(SaveAnalysisInfo.Load(file, false)) << c.what;
        EXPECT_NE(SaveAnalysisInfo.LastError().find("sector size out of range"), std::string::npos)
            << c.what << ": " << SaveAnalysisInfo.LastError();
    }
}

// A file written by another writer (the fuzz seed script) from the layout
// alone: a found partition and its sub-drive are added, the entry of a drive
// that was not saved is dropped.
TEST(SavedAnalysis, LoadsAFileOfAnotherWriter)
{
    EngineState state;
    const std::string seed = std::string(TARNWICK_FIXTURE_DIR) + "/../fuzz/corpus/fuzz_saved_analysis/found-with-subdrive";
    ASSERT_TRUE(SaveAnalysisInfo.Load(seed, false)) << SaveAnalysisInfo.LastError();
    ASSERT_EQ(Drives.Count(), 2);
    EXPECT_EQ(Drives.List[0].Caption, "Found");
    EXPECT_EQ(Drives.List[0].SubDrives, std::vector<int32_t>{1});
    EXPECT_EQ(Drives.List[0].Analysed, aiFull);
    EXPECT_TRUE(Drives.List[1].IsSubDrive);
    EXPECT_EQ(Drives.List[0].DriveIcon, -1);
    ASSERT_EQ(Files.Count(), 3);
    EXPECT_EQ(Files.Name(1), "file.txt");
    EXPECT_EQ(Files.Size(1), 1234);
    // The third entry belongs to the sub-drive, so its drive number has to match the place the
    // sub-drive got in the list.
    EXPECT_EQ(Files.DriveNumber(2), 1);
    // The extra 1/24 of a day is one hour, so the time part of the stamp is checked as well as the
    // date.
    EXPECT_NEAR(Files.TimeStamp(1).dtModified, 45000 + 1.0 / 24, 1e-9);
}

// Which entries' data was overwritten goes after the end marker: a load
// gives it back, a file without it loads with none marked, and damaged
// notes fail the load with a reason.
TEST(SavedAnalysis, OverwriteNotesFollowTheEndMarker)
{
    EngineState state;
    MakeSyntheticAnalysis();
    Files.SetOverwritten(1, owPartly);
    Files.SetOverwritten(2, owDamaged);
    Files.SetOverwritten(3, owWhole);
    const std::string file = TempFile("notes.dai");
    ASSERT_TRUE(SaveAnalysisInfo.Save(file, false));
    const std::vector<uint8_t> whole = ReadWholeFile(file);
    // A 4-byte marker and a 4-byte count, then 5 bytes a note: the record number and its state.
    // Three notes make 8 + 3 * 5 = 23 bytes. Record 0 is not overwritten and gets no note.
    const std::vector<uint8_t> notes = {0xFB, 0xFC, 0x01, 0xFD, 3,         0, 0, 0, 1, 0, 0, 0, owPartly,
                                        2,    0,    0,    0,    owDamaged, 3, 0, 0, 0, owWhole};
    ASSERT_GT(whole.size(), notes.size());
    EXPECT_TRUE(std::equal(notes.begin(), notes.end(), whole.end() - static_cast<std::ptrdiff_t>(notes.size())));

    const auto loadFresh = [&](const std::vector<uint8_t>& bytes) {
        Files.ClearAll();
        Drives.Clear();
        EXPECT_TRUE(WriteWholeFile(file, bytes));
        return SaveAnalysisInfo.Load(file, false);
    };
    const auto states = [] {
        std::vector<int> result;
        for (int64_t n = 0; n < Files.Count(); ++n) result.push_back(Files.Overwritten(n));
        return result;
    };
    ASSERT_TRUE(loadFresh(whole)) << SaveAnalysisInfo.LastError();
    EXPECT_EQ(states(), (std::vector<int>{owNone, owPartly, owDamaged, owWhole}));
    // Without its last 23 bytes the file ends at the end marker. That is a complete file, and its
    // entries count as not overwritten.
    ASSERT_TRUE(loadFresh({whole.begin(), whole.end() - static_cast<std::ptrdiff_t>(notes.size())}));
    EXPECT_EQ(states(), (std::vector<int>{owNone, owNone, owNone, owNone}));

    struct Case {
        const char* what;
        size_t from;  // from the start of the notes
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"another marker", 2, {0x03}},
        {"a state out of range", 12, {4}},
        {"a record beyond the file section", 13, {4}},
        {"more notes than records", 4, {5}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = whole;
        const size_t at = whole.size() - notes.size() + c.from;
        std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
        EXPECT_FALSE(loadFresh(bytes)) << c.what;
        EXPECT_FALSE(SaveAnalysisInfo.LastError().empty()) << c.what;
        EXPECT_EQ(Files.Count(), 4) << c.what;  // the records before the notes stay merged
    }
}

// Cut at every offset, or with bytes changed at random: each load completes or
// fails with a reason, and never reads or allocates beyond the file.
// A saved synthetic analysis, and loads of damaged copies of it into an empty
// list; each load either succeeds or says why it failed.
struct DamagedLoads {
    // The state is the first member, so it is set up before the constructor fills the lists and is
    // torn down last.
    EngineState state;
    std::string file = TempFile("sweep.dai");
    std::string damaged = TempFile("damaged.dai");
    std::vector<uint8_t> whole;

    DamagedLoads()
    {
        MakeSyntheticAnalysis();
        // A fatal assertion cannot be used in a constructor, so a failed save is only noted here.
        // The tests check that the bytes are not empty before they go on.
        EXPECT_TRUE(SaveAnalysisInfo.Save(file, true));
        whole = ReadWholeFile(file);
    }

    bool LoadFresh(const std::vector<uint8_t>& bytes)
    {
        // Both lists are emptied before each load, so what one damaged copy left behind cannot
        // help or disturb the next.
        Files.ClearAll();
        Drives.Clear();
        WriteWholeFile(damaged, bytes);
        const bool loaded = SaveAnalysisInfo.Load(damaged, false);
        EXPECT_TRUE(loaded || !SaveAnalysisInfo.LastError().empty());
        // The flag has to be down again after a failed load as well as after a good one.
        EXPECT_FALSE(IsLoadingAnalysis);
        return loaded;
    }
};

TEST(SavedAnalysis, FilesCutAnywhereFailCleanly)
{
    DamagedLoads d;
    ASSERT_FALSE(d.whole.empty());
    // The loop covers the cuts that lose more than the 3 closing bytes, up to 4 bytes before the
    // end. The sum is on the left because size_t has no negative values and a subtraction could
    // wrap.
    for (size_t cut = 0; cut + 3 < d.whole.size(); ++cut) {
        EXPECT_FALSE(d.LoadFresh({d.whole.begin(), d.whole.begin() + static_cast<std::ptrdiff_t>(cut)})) << cut;
        // Cut among the file records: the drives merged before stay.
        if (cut + 3 + 4 * dai::MinFileRecordBytes() >= d.whole.size()) {
            EXPECT_EQ(Drives.Count(), 2) << cut;
        }
    }
    EXPECT_TRUE(d.LoadFresh({d.whole.begin(), d.whole.end() - 3}));  // the end marker loses nothing
}

TEST(SavedAnalysis, MutatedFilesLoadOrFailCleanly)
{
    DamagedLoads d;
    ASSERT_FALSE(d.whole.empty());
    // The fixed seed gives the same changes on each run, so a failing round can be repeated.
    std::mt19937 random(26);
    int loaded = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> bytes = d.whole;
        const int flips = 1 + static_cast<int>(random() % 4);
        // Between one and four bytes are replaced. The new value may equal the old one and a place
        // may be hit twice, so a round can change fewer bytes than it draws.
        for (int k = 0; k < flips; ++k) bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
        loaded += d.LoadFresh(bytes);
    }
    // Guards the test itself: if each changed file were refused at the start, the rounds would
    // pass without having reached the record code.
    EXPECT_GT(loaded, 0);  // changes in names and values still load
}

}  // namespace
