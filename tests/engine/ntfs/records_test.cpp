// NTFS MFT records and attributes decoded into catalog entries.
#include <gtest/gtest.h>

#include "engine/ntfs/e_uNTFS.h"
#include "tests/engine/ntfs/ntfs_test_support.h"

using namespace ntfs_test;

namespace {

// Decodes single records from memory against a drive that has no image behind it. Its geometry is
// 8 sectors of 512 bytes per cluster and 1024-byte records, which matches what RecordBuilder
// produces by default.
class NTFSRecord : public ::testing::Test {
protected:
    NTFSRecord()
    {
        TDrives::ClearInfo(drive);
        drive.BytesPerSector = 512;
        drive.SectorsCount = 100000;
        NTFSInfoOf(drive).SectorsPerCluster = 8;
        NTFSInfoOf(drive).MFTRecordSize = 1024;
    }

    // Each call starts with an empty file list, while status and haveMainRecord stay in the
    // fixture for the test to check. The 777 and 12 are the record's sector and its offset in that
    // sector, which come back in FirstSector and OffsetInSector.
    TFileArray Decode(const std::vector<uint8_t>& record, int64_t number = 40, bool rootOnly = false)
    {
        TFileArray files;
        std::string volumeName;
        status = NTFS.AnalyseMFTRecord(&drive, record, 0, false, files, haveMainRecord, volumeName, number, 777, 12,
                                       rootOnly);
        return files;
    }

    // Declared first, so it is constructed before the other members and destroyed after them.
    EngineState state;
    TDriveInfo drive;
    bool haveMainRecord = false;
    TRecordStatus status = TRecordStatus::Ok;
};

// One record yields one entry per name that is kept. A DOS name gives way to a Win32 name in the
// same folder, whichever comes first, but is used when it is the only valid one. Names of equal
// rank are all kept.
TEST_F(NTFSRecord, NamesFollowNamespacePriorityPerFolder)
{
    struct Name {
        int64_t parent;
        std::u16string name;
        uint8_t nameSpace;
    };
    struct Case {
        const char* what;
        std::vector<Name> names;
        // Compared index by index, so the order of the entries matters as well as their content.
        std::vector<std::pair<int64_t, std::string>> expected;
    };
    const Case cases[] = {
        {"DOS then Win32", {{30, u"LONGNA~1.TXT", 2}, {30, u"Long name.txt", 1}}, {{30, "Long name.txt"}}},
        {"Win32 then DOS", {{30, u"Long name.txt", 1}, {30, u"LONGNA~1.TXT", 2}}, {{30, "Long name.txt"}}},
        {"two Win32 names in one folder", {{30, u"a.txt", 1}, {30, u"b.txt", 1}}, {{30, "a.txt"}, {30, "b.txt"}}},
        {"hard links in two folders", {{30, u"a.txt", 0}, {31, u"b.txt", 0}}, {{30, "a.txt"}, {31, "b.txt"}}},
        {"an empty name is ignored", {{30, u"", 1}, {30, u"x", 2}}, {{30, "x"}}},
        {"Unicode outside the basic plane", {{30, u"\U0001F600 \u00FC.txt", 1}}, {{30, "\U0001F600 \u00FC.txt"}}},
        {"an unpaired surrogate is replaced", {{30, std::u16string(u"a") + char16_t(0xD800) + u"b", 1}},
         {{30, "a\uFFFDb"}}},
    };
    for (const Case& c : cases) {
        RecordBuilder record;
        for (const Name& n : c.names) record.FileName(n.parent, n.name, n.nameSpace);
        const TFileArray files = Decode(record.Finish());
        ASSERT_EQ(files.size(), c.expected.size()) << c.what;
        for (size_t i = 0; i < files.size(); ++i) {
            EXPECT_EQ(files[i].ParentCluster, c.expected[i].first) << c.what;
            EXPECT_EQ(files[i].FileInfo.strName, c.expected[i].second) << c.what;
            // Every name of a record carries the same record number, here the 40 that Decode
            // passes by default.
            EXPECT_EQ(files[i].FileInfo.FirstCluster, 40) << c.what;
        }
    }
}

// Deleted means that bit 1 of the flags is clear, so 2 is a deleted folder and 3 a folder in use.
// A nonzero base record sets haveMainRecord, yet the record's own name is still listed.
TEST_F(NTFSRecord, HeaderFlagsAndMagic)
{
    struct Case {
        const char* what;
        const char* magic;
        uint16_t flags;
        int64_t base;
        size_t entries;
        bool folder;
        bool deleted;
        bool extension;
    };
    const Case cases[] = {
        {"file in use", "FILE", 1, 0, 1, false, false, false},
        {"deleted folder", "FILE", 2, 0, 1, true, true, false},
        {"BAAD is decoded like FILE", "BAAD", 3, 0, 1, true, false, false},
        {"extension record", "FILE", 1, 12, 1, false, false, true},
        {"not a record", "INDX", 1, 0, 0, false, false, false},
    };
    for (const Case& c : cases) {
        RecordBuilder record(c.flags, 1024, c.base);
        record.Magic(c.magic).FileName(30, u"x");
        const TFileArray files = Decode(record.Finish());
        ASSERT_EQ(files.size(), c.entries) << c.what;
        // Decode does not reset this flag. The INDX case follows the extension case, so it also
        // checks that the decoder clears the value left from the call before.
        EXPECT_EQ(haveMainRecord, c.extension) << c.what;
        if (files.empty()) continue;
        EXPECT_EQ(files[0].FileInfo.blnFolder, c.folder) << c.what;
        EXPECT_EQ(files[0].FileInfo.blnDeleted, c.deleted) << c.what;
    }
}

TEST_F(NTFSRecord, TimesAttributesAndSizes)
{
    const int64_t created = 132010748005802297;  // 2019-04-30
    // NTFS times count units of 100 ns, so one hour is 3600 * 10000000.
    const int64_t modified = created + 3600LL * 10000000;
    const int64_t accessed = modified + 7LL * 10000000;
    RecordBuilder record;
    // Read-only, hidden, archive and compressed are set and system (0x0004) is left out, so the
    // checks below see both set and clear bits.
    record.StandardInformation(created, modified, accessed, 0x0001 | 0x0002 | 0x0020 | 0x0800)
        .FileName(30, u"big.bin", 1, 111)
        .NonResident(0x80, RunEntry(3, 500), 2, 10000)
        .Resident(0x80, std::vector<uint8_t>(40, 1), u"stream");
    // The record offers three sizes: 111 in the name, 10000 in the unnamed $DATA and 40 in the
    // named stream. Only the second may end up in aSize.
    const TFileArray files = Decode(record.Finish());
    ASSERT_EQ(files.size(), 1u);
    const TFileInfo& f = files[0].FileInfo;
    EXPECT_EQ(f.aSize, 10000) << "the main stream's data size, not the name's nor a named stream's";
    EXPECT_DOUBLE_EQ(f.TimeStamp.dtCreated, NTFSTimeToDateTime(created));
    // Decoded times are counted in days, so an hour is 1.0 / 24 and seven seconds are 7.0 / 86400;
    // the tolerance absorbs floating-point rounding.
    EXPECT_NEAR(f.TimeStamp.dtModified - f.TimeStamp.dtCreated, 1.0 / 24, 1e-9);
    EXPECT_NEAR(f.TimeStamp.dtAccessed - f.TimeStamp.dtModified, 7.0 / 86400, 1e-9);
    EXPECT_EQ(f.TimeStamp.dtMetadataModified, 0);
    EXPECT_TRUE(f.Atributes.blnReadOnly);
    EXPECT_TRUE(f.Atributes.blnHidden);
    EXPECT_FALSE(f.Atributes.blnSystem);
    EXPECT_TRUE(f.Atributes.blnArchive);
    EXPECT_FALSE(f.Atributes.blnCompressed) << "the $DATA flags decide, not $STANDARD_INFORMATION";
    EXPECT_EQ(f.DataStartingSector, -1) << "only kept for deleted files";

    // The reverse of the first record: the standard attributes are 0 and the $DATA flags say
    // compressed. Flags of 0 also make the file deleted, which is what makes the decoder keep a
    // starting sector.
    RecordBuilder compressed(0);
    compressed.StandardInformation(created, created, created, 0).FileName(30, u"c").NonResident(0x80, RunEntry(16, 800), 15,
                                                                                                 5000, 0x0001);
    const TFileArray deleted = Decode(compressed.Finish());
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_TRUE(deleted[0].FileInfo.Atributes.blnCompressed);
    // The first run starts at cluster 800, and 8 sectors per cluster make that sector 6400.
    EXPECT_EQ(deleted[0].FileInfo.DataStartingSector, 800 * 8);

    // For resident data the size is the length of the value, 321, although the name says 0.
    RecordBuilder resident;
    resident.FileName(30, u"r", 1, 0).Resident(0x80, std::vector<uint8_t>(321, 7));
    EXPECT_EQ(Decode(resident.Finish())[0].FileInfo.aSize, 321);
}

// Record 5 is the root folder of an NTFS volume. A single name in another folder drops the whole
// record, including the name that does lie in the root.
TEST_F(NTFSRecord, RootOnlyScanKeepsRecordsWhoseNamesAllLieInTheRoot)
{
    RecordBuilder inRoot;
    inRoot.FileName(5, u"a").FileName(5, u"b");
    EXPECT_EQ(Decode(inRoot.Finish(), 40, true).size(), 2u);
    RecordBuilder mixed;
    mixed.FileName(5, u"a").FileName(9, u"b");
    EXPECT_TRUE(Decode(mixed.Finish(), 40, true).empty());
}

TEST_F(NTFSRecord, FixupsRestoreSectorEndsAndLeaveTornStridesAsRead)
{
    RecordBuilder builder;
    builder.FileName(30, u"fixed");
    // The check value 0x1234 is stored as 34 12 at the end of both strides. The only attribute
    // ends at byte 160, so the saved bytes are zeros and cannot be mistaken for the check value.
    std::vector<uint8_t> record = builder.Finish(0x1234);
    // The bytes the update sequence array saved for both strides.
    const uint8_t saved1[2] = {record[50], record[51]};
    // ApplyFixups changes the buffer in place, so the copy keeps the record in its on-disk form
    // for Decode, which needs the check values still there.
    std::vector<uint8_t> copy = record;
    EXPECT_EQ(ApplyFixups(copy, 0), TRecordStatus::Ok);
    EXPECT_EQ(copy[510], saved1[0]);
    EXPECT_EQ(copy[511], saved1[1]);
    ASSERT_EQ(Decode(record).size(), 1u);
    EXPECT_EQ(status, TRecordStatus::Ok);

    // Byte 1022 held 0x34, the low byte of the check value, so the second stride no longer matches
    // while the first still does.
    record[1022] = 0x99;  // the second stride was torn
    copy = record;
    EXPECT_EQ(ApplyFixups(copy, 0), TRecordStatus::Torn);
    EXPECT_EQ(copy[510], saved1[0]) << "the intact stride is still restored";
    EXPECT_EQ(copy[1022], 0x99);
    ASSERT_EQ(Decode(record).size(), 1u) << "a torn stride outside the attributes does not hide the record";
    EXPECT_EQ(status, TRecordStatus::Torn);

    std::vector<uint8_t> shortBuffer(8, 0);
    EXPECT_EQ(ApplyFixups(shortBuffer, 4), TRecordStatus::BadHeader) << "too short to hold a header";
}

// Each case overwrites one length or offset field. An expected 1 means the decoder limits the
// damaged field and still lists the name; 0 means nothing usable is left. Bad update sequence
// fields alone do not hide the record.
TEST_F(NTFSRecord, DamagedFieldsAreBoundedNotTrusted)
{
    // Builds a new record for each case, so the damage of one does not carry over to the next.
    const auto base = [] {
        RecordBuilder r;
        r.FileName(30, u"name.txt");
        return r.Finish();
    };
    // Offsets: first attribute at 56; its value (the $FILE_NAME) at 56 + 24.
    struct Case {
        const char* what;
        size_t offset;
        int64_t value;
        int count;
        int entries;
    };
    // With the attribute at 56, its length is at 60, the value length at 72 and the value offset
    // at 76. The value starts at 80, which puts the name length byte at 80 + 64 = 144.
    const Case cases[] = {
        {"first attribute past the record", 20, 2000, 2, 0},
        {"attribute length past the record", 60, 0x7FFFFFF0, 4, 1},
        {"attribute length below a header", 60, 8, 4, 0},
        {"value length past the attribute", 56 + 16, 0x7FFFFFFF, 4, 1},
        {"value offset past the attribute", 56 + 20, 0xFFFF, 2, 0},
        {"name length past the value", 56 + 24 + 64, 255, 1, 1},
        {"update sequence array past the record", 4, 0xFFF0, 2, 1},
        {"huge update sequence count", 6, 0xFFFF, 2, 1},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> record = base();
        Put(record, c.offset, c.value, c.count);
        const TFileArray files = Decode(record);
        EXPECT_EQ(int(files.size()), c.entries) << c.what;
    }
    const std::vector<uint8_t> record = base();
    TFileArray files;
    std::string volumeName;
    // The drive says 1024 bytes per record, so a span of 1000 is 24 bytes short.
    NTFS.AnalyseMFTRecord(&drive, std::span<const uint8_t>(record).first(1000), 0, false, files, haveMainRecord,
                          volumeName, 40, -1, 0, false);
    EXPECT_TRUE(files.empty()) << "a buffer that does not hold the whole record";
    // The buffer is still 1024 bytes, so a decoder relying on this size would read far past it.
    // The fixture's constructor sets 1024 again for the next test.
    NTFSInfoOf(drive).MFTRecordSize = 1 << 30;
    EXPECT_TRUE(Decode(record).empty()) << "a record size that was never validated";
}

// Entries in a folder's index carry the children's $FILE_NAME, whose parent field is the folder
// itself. That lets the decoder recover the number when it is passed as -1.
TEST_F(NTFSRecord, FolderWithoutNumberTakesItFromItsIndexRoot)
{
    // $INDEX_ROOT of file names: header at 16, one entry naming a child of folder 42.
    std::vector<uint8_t> value(16 + 16, 0);
    Put(value, 0, 0x30, 4);
    Put(value, 8, 4096, 4);
    // Relative to the index header at 16, so the first entry is at 32, exactly where it is
    // appended below.
    Put(value, 16, 16, 4);         // first entry at header + 16
    Put(value, 16 + 8, 200, 4);    // entries' allocated size
    // A 16-byte entry header, then the key in $FILE_NAME layout. The key's parent is therefore at
    // 16, its name length at 16 + 64 = 80 and its name at 16 + 66 = 82.
    std::vector<uint8_t> entry(96, 0);
    Put(entry, 0, 77, 6);
    Put(entry, 8, 96, 2);
    Put(entry, 10, 74, 2);
    Put(entry, 16, 42, 6);  // the key's parent
    entry[80] = 3;
    entry[81] = 1;
    Put(entry, 82, 'a', 2), Put(entry, 84, 'b', 2), Put(entry, 86, 'c', 2);
    value.insert(value.end(), entry.begin(), entry.end());
    RecordBuilder record(3);
    record.FileName(30, u"dir").Resident(0x90, value, u"$I30");
    const TFileArray found = Decode(record.Finish(), -1);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].FileInfo.FirstCluster, 42);
    EXPECT_EQ(found[0].FileInfo.FirstSector, 777) << "the record's place is kept when its number is unknown";
    EXPECT_EQ(found[0].FileInfo.OffsetInSector, 12);
    EXPECT_EQ(Decode(record.Finish(), 50)[0].FileInfo.FirstCluster, 50) << "a known number stays";
}

// The base record is passed as a buffer; only its extensions are read from the image. Record n
// lies at sector 100 + 2 * n, so 41 is at 182 and 42 at 184. Record 42 is listed but names 39 as
// its base, so its name must not appear.
TEST_F(NTFSRecord, ExtensionRecordsNamedByTheAttributeListAddTheirNames)
{
    // The MFT: records 0..15 from sector 100 on; record 40 names record 41.
    const std::string dir = MakeTempDir("ntfs-extension");
    std::vector<uint8_t> image(400 * 512, 0);
    RecordBuilder extension(1, 1024, 40);
    extension.FileName(31, u"second");
    RecordBuilder stranger(1, 1024, 39);  // an extension of another record
    stranger.FileName(32, u"not ours");
    const auto place = [&](int64_t number, const std::vector<uint8_t>& bytes) {
        std::copy(bytes.begin(), bytes.end(), image.begin() + (100 + 2 * number) * 512);
    };
    place(41, extension.Finish());
    place(42, stranger.Finish());
    WriteWholeFile(dir + "/mft.img", image);
    const int32_t n = AddImageDrive(dir + "/mft.img", 400);
    PDriveInfo d = &Drives.List[n];
    // Copies the fixture's geometry before the loop adds the MFT's layout, because the assignment
    // replaces the whole structure.
    NTFSInfoOf(*d) = NTFSInfoOf(drive);
    // One entry per MFT record, each two sectors after the last. With 64 entries, numbers from 64
    // up have no known place.
    for (int64_t i = 0; i < 64; ++i) NTFSInfoOf(*d).MFTStructure.push_back({100 + 2 * i, 0});

    RecordBuilder base;
    // The list also names record 40, the base itself, which must not add "first" a second time.
    base.Resident(0x20, Concat({AttributeListEntry(0x30, 40), AttributeListEntry(0x30, 41), AttributeListEntry(0x30, 42)}))
        .FileName(30, u"first");
    TFileArray files;
    std::string volumeName;
    NTFS.AnalyseMFTRecord(d, base.Finish(), 0, false, files, haveMainRecord, volumeName, 40, -1, 0, false);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].FileInfo.strName, "first");
    EXPECT_EQ(files[1].FileInfo.strName, "second");
    EXPECT_EQ(files[1].ParentCluster, 31);

    // Number 5000 is beyond the 64 mapped records. The result is no entry at all, not even for the
    // name in the base record.
    RecordBuilder lost;
    lost.Resident(0x20, AttributeListEntry(0x30, 5000)).FileName(30, u"first");
    // The list is reused, so it is emptied to make sure the check sees only what the second call
    // adds.
    files.clear();
    NTFS.AnalyseMFTRecord(d, lost.Finish(), 0, false, files, haveMainRecord, volumeName, 40, -1, 0, false);
    EXPECT_TRUE(files.empty()) << "an extension record that cannot be located";
}

TEST(NTFSAttributes, MainDataStreamAndTypeNames)
{
    // Cuts the first attribute out of a finished record: it starts at 56 and its length is the
    // 4-byte field at 60. The unnamed one is (24 + 3 + 7) / 8 * 8 = 32 bytes long.
    const auto data = [](const std::u16string& name) {
        RecordBuilder r;
        r.Resident(0x80, {1, 2, 3}, name);
        const std::vector<uint8_t> rec = r.Finish();
        return std::vector<uint8_t>(rec.begin() + 56, rec.begin() + 56 + ReadBufferValue(rec, boLittleEndian, 60, 4));
    };
    EXPECT_TRUE(TNTFS::IsMainDataAttribute(data(u"")));
    // A name of blanks or the literal "$DATA" counts as the main stream just like no name; any
    // real stream name does not.
    EXPECT_TRUE(TNTFS::IsMainDataAttribute(data(u"  ")));
    EXPECT_TRUE(TNTFS::IsMainDataAttribute(data(u"$DATA")));
    EXPECT_FALSE(TNTFS::IsMainDataAttribute(data(u"Zone.Identifier")));
    EXPECT_EQ(TNTFS::GetAttributeTypeName(0x100), "$LOGGED_UTILITY_STREAM");
    // A type code without a known name gives an empty string.
    EXPECT_EQ(TNTFS::GetAttributeTypeName(0xF0), "");
}

}  // namespace
