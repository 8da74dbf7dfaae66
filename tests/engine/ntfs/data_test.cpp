// NTFS file data: the fixture images read back against their manifests,
// pieces at awkward offsets, fragments and size on disk, streams, damaged
// compressed units, unreadable clusters and a file larger than 38 GiB.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/recovery/e_uFileWriter.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/ntfs/e_uNTFS.h"
#include "platform/BlockSource.h"
#include "tests/support/BlockSources.h"
#include "tests/engine/ntfs/ntfs_data_support.h"
#include "tests/support/Sha256.h"

using namespace ntfs_test;
using namespace ntfs_data_test;
namespace fs = std::filesystem;

namespace {

class NTFSData : public ::testing::Test {
protected:
    void SetUp() override { NTFS.ClearMemory(); }
    void TearDown() override
    {
        NTFS.ClearMemory();
        CloseDeviceHandles();
    }

    // Analyses a fixture (or a copy of it) and keeps its entries by path.
    bool Open(const std::string& path, int64_t sectors = 0)
    {
        drive_ = AnalyseImage(path, sectors);
        if (drive_ < 0) return false;
        entries_ = EntriesByPath(drive_);
        return true;
    }
    TFile File(const std::string& path, bool deleted = false)
    {
        TFile file;
        EXPECT_TRUE(FindFile(entries_, path, deleted, file)) << path;
        return file;
    }

    EngineState state_;
    int32_t drive_ = -1;
    std::multimap<std::string, TFile> entries_;
};

TEST_F(NTFSData, EveryManifestEntryReadsBackByteExact)
{
    for (const char* image : {"ntfs-data", "ntfs-basic"}) {
        SCOPED_TRACE(image);
        Files.ClearAll();
        Drives.Clear();
        ASSERT_TRUE(Open(FixturePath(std::string(image) + ".img")));
        int checked = 0, expected = 0;
        for (const ManifestRow& row : ReadManifest(std::string(image) + ".manifest.tsv")) {
            if (row.kind == "dir") continue;
            ++expected;
            SCOPED_TRACE(row.path);
            const size_t colon = row.path.find(':');
            TFile file;
            ASSERT_TRUE(FindFile(entries_, row.path.substr(0, colon), row.deleted, file));
            int32_t stream = ADS_UNNAMED;
            int64_t size = file.FileInfo.aSize;
            if (colon != std::string::npos) {
                stream = StreamNumber(file, row.path.substr(colon + 1));
                ASSERT_GE(stream, 0);
                size = row.size;
            }
            EXPECT_EQ(size, row.size);
            const std::vector<uint8_t> data = ReadWholeStream(file, stream, size);
            EXPECT_EQ(int64_t(data.size()), row.size);
            EXPECT_EQ(Sha256Hex(data), row.sha256);
            ++checked;
        }
        EXPECT_EQ(checked, expected);
    }
}

// The fixture holds what its name promises: these shapes are what the reads
// above went through.
TEST_F(NTFSData, FragmentsAndSizeOnDiskFollowTheRuns)
{
    ASSERT_TRUE(Open(FixturePath("ntfs-data.img")));
    struct Case {
        const char* path;
        bool resident;
        size_t minFragments;
        bool sparse;
        int64_t sizeOnDisk;  // -1: only below the size
    };
    const Case cases[] = {
        {"plain/tiny.txt", true, 1, false, 0},
        {"plain/pieces.txt", false, 1, false, 74 * 4096},
        {"frag/fragmented.txt", false, 50, false, 260 * 4096},
        {"sparse/holes.bin", false, 3, true, 5 * 4096},
        {"sparse/striped.bin", false, 799, true, 400 * 4096},
        {"packed/text.txt", false, 2, true, -1},
        {"streams/host.txt", true, 1, false, 10 * 4096},  // the 40000-byte stream
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const TFile file = File(c.path);
        TFileFragments fragments;
        bool resident = false;
        GetFileFragments(file, fragments, resident, ADS_UNNAMED);
        EXPECT_EQ(resident, c.resident);
        ASSERT_GE(fragments.size(), c.minFragments);
        if (c.sizeOnDisk >= 0)
            EXPECT_EQ(Files.GetSizeOnDisk(file), c.sizeOnDisk);
        else
            EXPECT_LT(Files.GetSizeOnDisk(file), file.FileInfo.aSize);
        if (resident) continue;
        // The fragments tile the file: each starts where the one before ended,
        // and together they cover exactly its sectors.
        int64_t next = 0;
        bool sparse = false;
        for (const TFileFragment& f : fragments) {
            EXPECT_EQ(f.FirstSectorInFile, next);
            EXPECT_GT(f.SectorCount, 0);
            sparse = sparse || f.FirstSectorInDrive < 0;
            next += f.SectorCount;
        }
        EXPECT_EQ(next, (file.FileInfo.aSize + 511) / 512);
        EXPECT_EQ(sparse, c.sparse);
    }
}

TEST_F(NTFSData, StreamContinuedInExtensionRecordsIsOneStream)
{
    ASSERT_TRUE(Open(FixturePath("ntfs-data.img")));
    const TFile file = File("sparse/striped.bin");
    int instances = 0, lists = 0;
    NTFS.WalkFileAttributes(&Drives.List[drive_], file, [&](const TNTFSAttributeRef& ref) {
        instances += ref.MainData;
        lists += ref.Type == NTFS_ATTR_ATTRIBUTE_LIST;
        return true;
    });
    EXPECT_EQ(lists, 1);
    EXPECT_GT(instances, 1);
    // Later pieces come from the cached map, not from records read again.
    TByteDynArray first, later;
    ReadFileData(first, file, ADS_UNNAMED, 0, 131072);
    ReadFileData(later, file, ADS_UNNAMED, 131072, 131072);
    EXPECT_EQ(first.size(), 131072u);
    EXPECT_EQ(later.size(), 131072u);
    EXPECT_TRUE(NTFS.GetFileDataStructure.CanUse);
}

TEST_F(NTFSData, PiecesAtAnyOffsetMatchTheWholeStream)
{
    ASSERT_TRUE(Open(FixturePath("ntfs-data.img")));
    struct Case {
        const char* path;
        const char* stream;
    };
    const Case cases[] = {{"frag/fragmented.txt", nullptr}, {"sparse/holes.bin", nullptr},
                          {"sparse/striped.bin", nullptr},  {"packed/text.txt", nullptr},
                          {"packed/mixed.bin", nullptr},    {"packed/noise.bin", nullptr},
                          {"plain/tiny.txt", nullptr},      {"streams/host.txt", "blob"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const TFile file = File(c.path);
        const int32_t stream = c.stream ? StreamNumber(file, c.stream) : ADS_UNNAMED;
        TADSDynArray rows;
        FillADS(file, rows);
        const int64_t size = c.stream ? rows.at(stream).aSize : file.FileInfo.aSize;
        const std::vector<uint8_t> whole = ReadWholeStream(file, stream, size);
        ASSERT_EQ(int64_t(whole.size()), size);
        for (int64_t start : {int64_t(1), int64_t(4095), int64_t(4096), int64_t(65535), int64_t(65536 + 17),
                              size / 2, size - 100, size - 1}) {
            for (int64_t length : {int64_t(1), int64_t(5000), int64_t(131072)}) {
                if (start < 0 || start >= size) continue;
                TByteDynArray piece;
                ReadFileData(piece, file, stream, start, length);
                const int64_t expected = std::min(length, size - start);
                ASSERT_EQ(int64_t(piece.size()), expected) << start << "+" << length;
                EXPECT_TRUE(std::equal(piece.begin(), piece.end(), whole.begin() + start)) << start << "+" << length;
            }
        }
        TByteDynArray past;
        ReadFileData(past, file, stream, size, 100);
        EXPECT_TRUE(past.empty());
    }
}

TEST_F(NTFSData, ShiftOfTheDataSectorsMovesEveryRead)
{
    ASSERT_TRUE(Open(FixturePath("ntfs-data.img")));
    const TFile file = File("plain/pieces.txt");
    const std::vector<uint8_t> whole = ReadWholeStream(file, ADS_UNNAMED, file.FileInfo.aSize);
    TByteDynArray shifted;
    // One cluster on: the contiguous file's next cluster.
    NTFS.GetFileData(&Drives.List[drive_], shifted, file, 0, 8192, ADS_UNNAMED, 8);
    ASSERT_EQ(shifted.size(), 8192u);
    EXPECT_TRUE(std::equal(shifted.begin(), shifted.end(), whole.begin() + 4096));
}

// The update sequence put back after a record was edited.
void ProtectRecord(std::vector<uint8_t>& record)
{
    const int64_t usa = ReadBufferValue(record, boLittleEndian, 4, 2);
    const int64_t count = ReadBufferValue(record, boLittleEndian, 6, 2);
    const int64_t check = ReadBufferValue(record, boLittleEndian, usa, 2);
    for (int64_t i = 1; i < count && i * 512 <= int64_t(record.size()); ++i) {
        record[usa + 2 * i] = record[i * 512 - 2];
        record[usa + 2 * i + 1] = record[i * 512 - 1];
        WriteBufferValue(record, i * 512 - 2, 2, check);
    }
}

void PatchFile(const std::string& path, int64_t offset, const std::vector<uint8_t>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fseeko(f, offset, SEEK_SET), 0);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
}

std::vector<uint8_t> ReadAt(const std::string& path, int64_t offset, size_t size)
{
    std::vector<uint8_t> out(size);
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return {};
    fseeko(f, offset, SEEK_SET);
    out.resize(std::fread(out.data(), 1, size, f));
    std::fclose(f);
    return out;
}

TEST_F(NTFSData, DamagedCompressedUnitIsZeroFilledInPlace)
{
    const std::string copy = CopyOf("ntfs-data.img");
    ASSERT_TRUE(Open(copy));
    const TFile file = File("packed/text.txt");
    const std::vector<uint8_t> good = ReadWholeStream(file, ADS_UNNAMED, file.FileInfo.aSize);
    TNTFSStream stream;
    ASSERT_TRUE(NTFS.LoadStream(&Drives.List[drive_], file, ADS_UNNAMED, stream));
    ASSERT_TRUE(stream.Compressed);
    ASSERT_EQ(stream.CompressionUnit, 4);
    // The second unit (clusters 16..31): its second chunk header is broken.
    int64_t lcn = -1;
    for (const TNTFSExtent& e : stream.Extents)
        if (e.Vcn <= 16 && 16 < e.Vcn + e.Length && e.Lcn >= 0) lcn = e.Lcn + (16 - e.Vcn);
    ASSERT_GE(lcn, 0);
    const std::vector<uint8_t> head = ReadAt(copy, lcn * 4096, 2);
    const int64_t firstChunk = (ReadBufferValue(head, boLittleEndian, 0, 2) & 0x0FFF) + 3;
    PatchFile(copy, lcn * 4096 + firstChunk, {0xFF, 0xFF});
    CloseDeviceHandles();
    NTFS.ClearMemory();

    const std::vector<uint8_t> read = ReadWholeStream(file, ADS_UNNAMED, file.FileInfo.aSize);
    ASSERT_EQ(read.size(), good.size());  // nothing after the unit moves
    const size_t unit = 65536;
    EXPECT_TRUE(std::equal(read.begin(), read.begin() + unit, good.begin()));
    // The first chunk of the damaged unit decoded before the fault and stays.
    EXPECT_TRUE(std::equal(read.begin() + unit, read.begin() + unit + 4096, good.begin() + unit));
    EXPECT_TRUE(std::all_of(read.begin() + unit + 4096, read.begin() + 2 * unit, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::equal(read.begin() + 2 * unit, read.end(), good.begin() + 2 * unit));

    // The zero-filled part, and only it, is noted; again when the unit comes from the cache.
    for (int pass = 0; pass < 2; ++pass) {
        TByteDynArray piece;
        NTFS.GetFileData(&Drives.List[drive_], piece, file, 1000, 3 * unit, ADS_UNNAMED, 0);
        ASSERT_EQ(piece.size(), 3 * unit);
        const std::vector<TNTFSDataFault>& faults = NTFS.GetFileDataStructure.Faults;
        ASSERT_EQ(faults.size(), 1u) << pass;
        EXPECT_EQ(faults[0].Offset, int64_t(unit + 4096)) << pass;
        EXPECT_EQ(faults[0].Length, int64_t(unit - 4096)) << pass;
    }
}

TEST_F(NTFSData, UnreadableClustersReadAsZerosNotAsEarlierBytes)
{
    const std::string copy = CopyOf("ntfs-data.img");
    const int64_t sectors = int64_t(fs::file_size(copy) / 512);
    ASSERT_TRUE(Open(copy, sectors));
    const TFile file = File("plain/pieces.txt");
    const std::vector<uint8_t> good = ReadWholeStream(file, ADS_UNNAMED, file.FileInfo.aSize);
    TNTFSStream stream;
    ASSERT_TRUE(NTFS.LoadStream(&Drives.List[drive_], file, ADS_UNNAMED, stream));
    ASSERT_EQ(stream.Extents.size(), 1u);
    int32_t offset = 0;
    int64_t recordSector = 0;
    ASSERT_TRUE(NTFS.GetFileRecordLocation(&Drives.List[drive_], file, offset, recordSector));
    // The image ends ten clusters into the file; the drive still claims its old size.
    const int64_t cut = (stream.Extents[0].Lcn + 10) * 4096;
    ASSERT_LT(recordSector * 512, cut) << "the file's record must stay readable";
    TByteDynArray whole;
    NTFS.GetFileData(&Drives.List[drive_], whole, file, 0, file.FileInfo.aSize, ADS_UNNAMED, 0);
    EXPECT_TRUE(NTFS.GetFileDataStructure.Faults.empty()) << "a sound read notes nothing";
    fs::resize_file(copy, uintmax_t(cut));
    CloseDeviceHandles();
    NTFS.ClearMemory();

    const std::vector<uint8_t> read = ReadWholeStream(file, ADS_UNNAMED, file.FileInfo.aSize);
    ASSERT_EQ(read.size(), good.size());
    EXPECT_TRUE(std::equal(read.begin(), read.begin() + 10 * 4096, good.begin()));
    EXPECT_TRUE(std::all_of(read.begin() + 10 * 4096, read.end(), [](uint8_t b) { return b == 0; }));
    // Every zero-filled byte lies in a noted fault, and the faults lie in what was asked for.
    for (int64_t start : {int64_t(0), int64_t(10 * 4096 - 100), int64_t(20 * 4096 + 7)}) {
        NTFS.GetFileData(&Drives.List[drive_], whole, file, start, 50000, ADS_UNNAMED, 0);
        std::vector<bool> noted(50000, false);
        for (const TNTFSDataFault& f : NTFS.GetFileDataStructure.Faults) {
            ASSERT_GE(f.Offset, start);
            ASSERT_LE(f.Offset + f.Length, start + 50000);
            for (int64_t i = f.Offset; i < f.Offset + f.Length; ++i) noted[i - start] = true;
        }
        for (int64_t i = std::max<int64_t>(start, 10 * 4096); i < start + 50000; ++i)
            ASSERT_TRUE(noted[i - start]) << start << " " << i;
    }
    // An unaligned piece that starts in the readable part and ends past the cut.
    TByteDynArray piece;
    ReadFileData(piece, file, ADS_UNNAMED, 10 * 4096 - 100, 300);
    ASSERT_EQ(piece.size(), 300u);
    EXPECT_TRUE(std::equal(piece.begin(), piece.begin() + 100, good.begin() + 10 * 4096 - 100));
    EXPECT_TRUE(std::all_of(piece.begin() + 100, piece.end(), [](uint8_t b) { return b == 0; }));
    TReadReport damage;
    ReadFileData(piece, file, ADS_UNNAMED, 10 * 4096 - 100, 300, &damage);
    EXPECT_EQ(damage.UnreadableBytes, 200);
    EXPECT_EQ(damage.FirstUnreadable, 100) << "offsets count from the piece's first byte";

    // The writer writes the whole file, zeros where the clusters are gone, and says it is incomplete.
    const std::string out = MakeTempDir("incomplete");
    TSaveReport report;
    IsRecovering = true;
    const bool saved = SaveFileToDisk(file, out + "/pieces.txt", ADS_UNNAMED, -1, {out, false}, &report);
    IsRecovering = false;
    ASSERT_TRUE(saved) << report.Reason;
    EXPECT_EQ(int64_t(fs::file_size(out + "/pieces.txt")), file.FileInfo.aSize);
    EXPECT_TRUE(report.Incomplete());
    EXPECT_EQ(report.UnreadableBytes, file.FileInfo.aSize - 10 * 4096);
    EXPECT_EQ(report.FirstUnreadable, 10 * 4096);
}

// A contiguous file of 11,000,000 clusters (about 42 GiB) in one run, made by
// rewriting a file's run list in a sparse copy of the image.
TEST_F(NTFSData, ContiguousFileAbove38GiBIsReadWhole)
{
    const std::string copy = CopyOf("ntfs-data.img");
    ASSERT_TRUE(Open(copy));
    PDriveInfo drive = &Drives.List[drive_];
    const TFile original = File("plain/pieces.txt");
    int32_t offset = 0;
    int64_t sector = 0;
    ASSERT_TRUE(NTFS.GetFileRecordLocation(drive, original, offset, sector));
    TNTFSStream stream;
    ASSERT_TRUE(NTFS.LoadStream(drive, original, ADS_UNNAMED, stream));
    const int64_t lcn = stream.Extents.at(0).Lcn;
    const int64_t recordPos = sector * 512 + offset;
    std::vector<uint8_t> record = ReadAt(copy, recordPos, 1024);
    ASSERT_EQ(record.size(), 1024u);
    ApplyFixups(record, 0);

    int64_t pos = ReadBufferValue(record, boLittleEndian, 20, 2);
    while (pos + 8 < 1024 && ReadBufferValue(record, boLittleEndian, pos, 4) != NTFS_ATTR_DATA)
        pos += ReadBufferValue(record, boLittleEndian, pos + 4, 4);
    ASSERT_LT(pos + 8, 1024);
    ASSERT_EQ(record[pos + 8], 1);
    constexpr int64_t kClusters = 11000000;
    constexpr int64_t kBytes = kClusters * 4096;
    const int64_t runs = ReadBufferValue(record, boLittleEndian, pos + 32, 2);
    const int64_t length = (runs + 10 + 7) / 8 * 8;
    std::vector<uint8_t> run = {0x44, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    WriteBufferValue(run, 1, 4, kClusters);
    WriteBufferValue(run, 5, 4, lcn);
    std::fill(record.begin() + pos + runs, record.begin() + pos + length, 0);
    std::copy(run.begin(), run.end(), record.begin() + pos + runs);
    WriteBufferValue(record, pos + 4, 4, length);
    WriteBufferValue(record, pos + 24, 8, kClusters - 1);
    for (int field : {40, 48, 56}) WriteBufferValue(record, pos + field, 8, kBytes);
    WriteBufferValue(record, pos + length, 4, NTFS_ATTR_END);
    WriteBufferValue(record, 24, 4, pos + length + 8);
    ProtectRecord(record);
    PatchFile(copy, recordPos, record);

    // The volume grows (sparsely) to hold the file, with a mark 40 GiB into it.
    const int64_t volumeSectors = (lcn + kClusters) * 8 + 8;
    std::vector<uint8_t> count(8);
    WriteBufferValue(count, 0, 8, volumeSectors);
    PatchFile(copy, 40, count);
    const int64_t markAt = int64_t(40) << 30;
    const std::vector<uint8_t> mark = {'f', 'a', 'r', ' ', 'm', 'a', 'r', 'k'};
    PatchFile(copy, lcn * 4096 + markAt, mark);
    fs::resize_file(copy, uintmax_t(volumeSectors * 512));
    CloseDeviceHandles();

    Files.ClearAll();
    Drives.Clear();
    NTFS.ClearMemory();
    ASSERT_TRUE(Open(copy, volumeSectors));
    const TFile big = File("plain/pieces.txt");
    EXPECT_EQ(big.FileInfo.aSize, kBytes);
    TByteDynArray piece;
    ReadFileData(piece, big, ADS_UNNAMED, markAt, 131072);
    ASSERT_EQ(piece.size(), 131072u);
    EXPECT_TRUE(std::equal(mark.begin(), mark.end(), piece.begin()));
    ReadFileData(piece, big, ADS_UNNAMED, kBytes - 100, 131072);
    EXPECT_EQ(piece.size(), 100u);
    TFileFragments fragments;
    bool resident = true;
    GetFileFragments(big, fragments, resident, ADS_UNNAMED);
    ASSERT_EQ(fragments.size(), 1u);
    EXPECT_EQ(fragments[0].SectorCount, kClusters * 8);
    EXPECT_EQ(Files.GetSizeOnDisk(big), kBytes);
    CloseDeviceHandles();
    fs::remove(copy);
}

// Records damaged at random still analyse; reading every file they yield
// never faults, never hangs and never gives more than was asked for.
TEST_F(NTFSData, DamagedRecordsAreReadWithinBounds)
{
    const std::vector<uint8_t> clean = ReadWholeFile(FixturePath("ntfs-data.img"));
    ASSERT_TRUE(Open(FixturePath("ntfs-data.img")));
    std::vector<int64_t> recordBytes;
    for (const TMFTRecord& r : NTFSInfoOf(Drives.List[drive_]).MFTStructure)
        if (r.Sector > 0) recordBytes.push_back(r.Sector * 512 + r.Offset);
    ASSERT_FALSE(recordBytes.empty());
    const std::string path = MakeTempDir("ntfsdata-damage") + "/damaged.img";
    std::mt19937 random(7);
    int64_t bytesRead = 0;
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        std::vector<uint8_t> image = clean;
        for (int i = 0; i < 400; ++i) {
            const int64_t record = recordBytes[random() % recordBytes.size()];
            image[size_t(record + random() % 1024)] = uint8_t(random());
        }
        WriteWholeFile(path, image);
        CloseDeviceHandles();
        Files.ClearAll();
        Drives.Clear();
        NTFS.ClearMemory();
        const int32_t drive = ntfs_test::AddImageDrive(path, int64_t(image.size() / 512));
        AnalyseDrive(drive);
        for (int64_t n = 0; n < Files.Count(); ++n) {
            if (Files.IsFolder(n) || Files.DriveNumber(n) != drive) continue;
            const TFile file = Files.Get(n);
            const int64_t size = std::min<int64_t>(file.FileInfo.aSize, 4 << 20);
            TByteDynArray piece;
            for (int64_t at = 0; at < size; at += 131072) {
                ReadFileData(piece, file, ADS_UNNAMED, at, 131072);
                ASSERT_LE(int64_t(piece.size()), 131072);
                if (piece.empty()) break;
                bytesRead += int64_t(piece.size());
            }
            TADSDynArray rows;
            FillADS(file, rows);
            for (size_t r = 0; r < rows.size(); ++r) {
                ReadFileData(piece, file, int32_t(r), 0, 4096);
                ASSERT_LE(int64_t(piece.size()), 4096);
            }
            TFileFragments fragments;
            bool resident = false;
            GetFileFragments(file, fragments, resident, ADS_UNNAMED);
            EXPECT_GE(Files.GetSizeOnDisk(file), 0);
        }
    }
    EXPECT_GT(bytesRead, 0);  // most files survive the damage
}

// Records are read in blocks of the MFT: a bad sector in a block keeps the
// block from being kept, and the records beside it are read on their own.
TEST_F(NTFSData, ARecordBesideABadSectorIsReadWholeAndTheOneOnItIsNot)
{
    ASSERT_TRUE(Open(FixturePath("ntfs-data.img")));
    PDriveInfo drive = &Drives.List[drive_];
    // Two files with data whose records share a block of 64 KiB.
    const TFile* near = nullptr;
    const TFile* onBad = nullptr;
    int64_t badSector = -1;
    for (const auto& [path, a] : entries_) {
        for (const auto& [other, b] : entries_) {
            if (a.FileInfo.blnFolder || b.FileInfo.blnFolder || a.FileInfo.aSize <= 0 || b.FileInfo.aSize <= 0)
                continue;
            int32_t offsetA = 0, offsetB = 0;
            int64_t sectorA = 0, sectorB = 0;
            if (!NTFS.GetFileRecordLocation(drive, a, offsetA, sectorA) ||
                !NTFS.GetFileRecordLocation(drive, b, offsetB, sectorB))
                continue;
            if (sectorA / 128 == sectorB / 128 && (sectorB > sectorA + 1 || sectorB + 1 < sectorA)) {
                near = &a;
                onBad = &b;
                badSector = drive->FirstSector + sectorB;
                break;
            }
        }
        if (near) break;
    }
    ASSERT_NE(near, nullptr) << "the fixture has two files with data in one block of records";
    const std::vector<uint8_t> good = ReadWholeStream(*near, ADS_UNNAMED, near->FileInfo.aSize);
    ASSERT_EQ(int64_t(good.size()), near->FileInfo.aSize);

    CloseDeviceHandles();
    NTFS.ClearMemory();
    SetBlockSourceOpener([&](const std::string& p) -> std::unique_ptr<IBlockSource> {
        return std::make_unique<TBadSectorSource>(OpenFileBlockSource(p), std::set<int64_t>{badSector}, 512);
    });
    EXPECT_EQ(ReadWholeStream(*near, ADS_UNNAMED, near->FileInfo.aSize), good);
    TByteDynArray data;
    ReadFileData(data, *onBad, ADS_UNNAMED, 0, onBad->FileInfo.aSize);
    EXPECT_TRUE(data.empty()) << "no data from a record that could not be read";
    EXPECT_EQ(ReadWholeStream(*near, ADS_UNNAMED, near->FileInfo.aSize), good);
    SetBlockSourceOpener(nullptr);
    CloseDeviceHandles();
}

}  // namespace
