/*
 * Checks the global Drives list together with the static TDrives helpers that clear, copy,
 * classify and name drive records. Records built by Kind, FilledRecord or by hand usually go
 * through Drives.Add, and the number it answers is then the key for the queries under test. That
 * list and the interface strings are shared by all tests, so the DrivesTest fixture empties the
 * one and swaps the other around each test. The message hooks are shared too, but the fixture
 * leaves them alone: a test that sets one has to put it back to nullptr itself.
 */
#include "engine/drives/e_uDrives.h"
#include "engine/base/e_uParentClusters.h"

#include <gtest/gtest.h>

#include <array>
#include <utility>

#include "foundation/uCommonLanguage.h"
#include "foundation/uMessageLoop.h"
#include "foundation/uMessageHook.h"
#include "engine/apfs/e_uAPFS.h"
#include "engine/btrfs/e_uBtrfs.h"
#include "engine/exfat/e_uexFAT.h"
#include "engine/ext/e_uExtX.h"
#include "engine/fat/e_uFAT.h"
#include "engine/hfs/e_uHFS.h"
#include "engine/hikvision/e_uHikvisionFS.h"
#include "engine/ntfs/e_uNTFS.h"
#include "engine/refs/e_uReFS.h"
#include "engine/reiserfs/e_uReiserFS.h"
#include "engine/ufs/e_uUFS.h"
#include "engine/xfs/e_uXFS.h"

namespace {

// Fills the interface strings a test needs with recognisable texts and puts
// the previous ones back afterwards.
class DrivesTest : public ::testing::Test {
protected:
    // The old strings must be saved before the loops overwrite them. Each filled slot then holds
    // its own index, so an expected caption such as "D24" says directly that slot 24 of
    // Lang_e_Drives was used.
    void SetUp() override
    {
        savedDrives_ = Lang_e_Drives;
        savedRaid_ = Lang_e_Raid;
        savedMessage_ = Lang_e_Message;
        savedProperties_ = Lang_s_Properties;
        for (size_t i = 0; i < Lang_e_Drives.size(); ++i) Lang_e_Drives[i] = "D" + std::to_string(i);
        for (size_t i = 0; i < Lang_e_Raid.size(); ++i) Lang_e_Raid[i] = "R" + std::to_string(i);
        // These slots are used as format strings, so they have to be set after the loop, which
        // would otherwise leave "R3" and "R6" without placeholders and make the numbered RAID
        // names untestable.
        Lang_e_Raid[3] = "%s (%d)";
        Lang_e_Raid[6] = "JBOD %d";
        Lang_e_Message[1] = "Insert a disk into %s";
        Lang_s_Properties[4] = "Unknown";
        // Tests count on the first added record getting number 0, so nothing may be left over in
        // the list.
        Drives.Clear();
    }
    // A handler left in OnAdded may refer to locals of the test that has just ended, so it is
    // dropped before another test can add a drive.
    void TearDown() override
    {
        Drives.Clear();
        Drives.OnAdded = nullptr;
        Lang_e_Drives = savedDrives_;
        Lang_e_Raid = savedRaid_;
        Lang_e_Message = savedMessage_;
        Lang_s_Properties = savedProperties_;
    }
    // Builds a record that differs from a default one only in its type flags, so whatever a query
    // answers about it follows from those flags. Tests add a letter or a size where the answer
    // depends on more.
    static TDriveInfo Kind(std::initializer_list<TDriveType> types)
    {
        TDriveInfo d;
        d.DriveTypes = TDriveTypes(types);
        return d;
    }

private:
    // Whole containers are saved rather than the few slots a test cares about, because SetUp
    // overwrites every slot of two of them.
    decltype(Lang_e_Drives) savedDrives_;
    decltype(Lang_e_Raid) savedRaid_;
    decltype(Lang_e_Message) savedMessage_;
    decltype(Lang_s_Properties) savedProperties_;
};

// A record with something in every kind of field.
TDriveInfo FilledRecord()
{
    // The current values and the detected defaults differ on purpose: exFAT, 2048, 4096 and 1000
    // against NTFS, 63, 512 and 777. A test can therefore tell from any one field which set a
    // function took.
    TDriveInfo d;
    d.VolumeName = "label";
    d.Caption = "caption";
    d.Drive = "/dev/sdb";
    d.DriveTypes = {dtVolume, dtRemovable};
    d.PartitionType = {ptPrimary};
    d.FileSystem = fsExFAT;
    d.DriveIcon = 7;
    d.Details().LVMInfo.Segments.resize(2);
    d.Details().WSSInfo.Segments.resize(1);
    // The sizes 100 and 200 tell the current RAID layout from the default one after a copy.
    d.Details().RaidInfo.Disks = {{1, 0, 100}};
    d.Details().DefaultRaidInfo.Disks = {{2, 0, 200}};
    NTFSInfoOf(d).UnknownFirstClusterFiles.resize(1);
    NTFSInfoOf(d).MFTStructure = {{10, 0}, {12, 512}};
    NTFSInfoOf(d).MFTRecordSize = 4096;
    d.FirstSector = 2048;
    d.BytesPerSector = 4096;
    d.SectorsCount = 1000;
    d.aFreeSize = 12345;
    d.Analysed = aiFull;
    d.DeepAnalysed = aiPartial;
    d.Details().DiskImage.Compressed = true;
    d.Details().DiskImage.Table = {24, -100};
    d.DefaultSystem = fsNTFS;
    d.Details().DefaultFirstSector = 63;
    d.Details().DefaultBytesPerSector = 512;
    d.Details().DefaultSectorsCount = 777;
    d.Details().DefaultSectorsPerCluster = 8;
    ParentIndexOf(d).Add(5, 1);
    DriveIndexesOf(d).FileFirstClusters = {1, 2, 3};
    // CopyInfo keeps Volumes but drops SubDrives, so both need entries for that difference to
    // show.
    d.Volumes = {4, 5};
    d.SubDrives = {6};
    // True is the value a cleared record has, so false is set here to make the reset visible.
    d.CanBeAnalysed = false;
    d.IsSubDrive = true;
    d.DeviceKind = dkVolume;
    return d;
}

// Every copy of a record, every list of thousands of drives pays for each byte.
static_assert(sizeof(TDriveInfo) < 256, "the drive record stays small: rare fields go in its details");

// With one record in the list, 0 is the only right number; -1 and Count() are the nearest wrong
// ones on either side. Queries given a wrong number answer with a neutral value instead of
// failing: 512 bytes per sector, empty, not physical, no data.
TEST_F(DrivesTest, NumbersOutsideTheListAreWrong)
{
    Drives.Add(TDriveInfo{}, false);
    EXPECT_TRUE(Drives.IsWrongNumber(-1));
    EXPECT_TRUE(Drives.IsWrongNumber(Drives.Count()));
    EXPECT_FALSE(Drives.IsWrongNumber(0));
    EXPECT_EQ(Drives.GetBytesPerSector(-1), 512);
    EXPECT_EQ(Drives.GetBytesPerSector(1), 512);
    EXPECT_TRUE(Drives.IsEmpty(5));
    EXPECT_FALSE(Drives.IsPhysical(5));
    EXPECT_TRUE(Drives.GetDriveData(5, 0, 10).empty());
}

TEST_F(DrivesTest, AddGivesStableIdentitiesPumpsOnceAndReportsOnlyWhenAsked)
{
    int pumps = 0;
    std::vector<int32_t> added;
    // Counts how often Add lets messages run. The expected total of 2 for two calls means once per
    // call, whether or not the second argument asks for a report.
    OnProcessMessages = [&] { ++pumps; };
    Drives.OnAdded = [&](int32_t n) { added.push_back(n); };

    const int32_t a = Drives.Add(FilledRecord(), false);
    const int32_t b = Drives.Add(FilledRecord(), true);
    OnProcessMessages = nullptr;

    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(pumps, 2);
    // Only the second Add passed true, so the handler saw just that record's number, 1.
    EXPECT_EQ(added, std::vector<int32_t>{1});
    const uint64_t idA = Drives.List[0].Identity, idB = Drives.List[1].Identity;
    EXPECT_NE(idA, 0u);
    EXPECT_NE(idA, idB);
    EXPECT_EQ(Drives.FindByIdentity(idB), 1);
    // Identity 0 stands for no drive, which is why a listed record must never have it.
    EXPECT_EQ(Drives.FindByIdentity(0), -1);

    Drives.Clear();
    EXPECT_EQ(Drives.Count(), 0);
    EXPECT_EQ(Drives.FindByIdentity(idA), -1);
    // The new record takes number 0 just as the first one did, so only the identity can tell the
    // two apart.
    Drives.Add(TDriveInfo{}, false);
    EXPECT_NE(Drives.List[0].Identity, idA);  // identities are never reused
}

// Adding lets messages run; a drive they remove meanwhile leaves the added
// record's number where the record now stands.
TEST_F(DrivesTest, AddAnswersTheRecordsNumberAfterMessagesChangedTheList)
{
    Drives.Add(FilledRecord(), false);
    Drives.Add(FilledRecord(), false);
    bool removed = false;
    OnProcessMessages = [&] {
        // std::exchange answers the old flag, false on the first call only, so exactly one record
        // is removed however often messages run.
        if (!std::exchange(removed, true)) Drives.List.erase(Drives.List.begin());
    };
    TDriveInfo third = FilledRecord();
    third.Caption = "third";
    // The record goes in as number 2, and removing number 0 during the call moves it to 1.
    // Answering the number from before the messages ran would point past the end of a list that
    // now holds two records.
    const int32_t n = Drives.Add(third, false);
    OnProcessMessages = nullptr;

    ASSERT_EQ(Drives.Count(), 2);
    ASSERT_FALSE(Drives.IsWrongNumber(n));
    EXPECT_EQ(Drives.List[size_t(n)].Caption, "third");
}

TEST_F(DrivesTest, ClearResetsCaptionCounters)
{
    Drives.UnallocatedCount = 3;
    Drives.VirtualPartitionsCount = 4;
    Drives.PhysicalRaidsCount = 5;
    Drives.PhysicalJbodsCount = 6;
    Drives.FAllPhysicalDrivesByVolume.resize(2);
    Drives.Clear();
    // The counters held 3, 4, 5 and 6, so a single one missed by Clear already makes the sum
    // differ from 0.
    EXPECT_EQ(Drives.UnallocatedCount + Drives.VirtualPartitionsCount + Drives.PhysicalRaidsCount +
                  Drives.PhysicalJbodsCount,
              0);
    EXPECT_TRUE(Drives.FAllPhysicalDrivesByVolume.empty());
}

TEST_F(DrivesTest, ClearInfoLeavesOnlyTheNamedDefaults)
{
    TDriveInfo d = FilledRecord();
    const uint64_t identity = d.Identity;
    TDrives::ClearInfo(d);
    // These defaults are not zero or false, so clearing a record by zeroing its fields would not
    // be enough.
    EXPECT_EQ(d.aFreeSize, -1);
    EXPECT_EQ(NTFSInfoOf(d).MFTRecordSize, 1024);
    EXPECT_EQ(NTFSInfoOf(d).LastMFTNumber, -1);
    EXPECT_TRUE(NTFSInfoOf(d).CanBeTruncated);
    EXPECT_TRUE(d.CanBeAnalysed);
    EXPECT_TRUE(ParentIndexOf(d).Empty());
    EXPECT_TRUE(d.VolumeName.empty() && d.Caption.empty() && d.Drive.empty());
    EXPECT_TRUE(d.DriveTypes.Empty() && d.PartitionType.Empty());
    EXPECT_TRUE(NTFSInfoOf(d).MFTStructure.empty() && NTFSInfoOf(d).UnknownFirstClusterFiles.empty());
    EXPECT_TRUE(d.Details().RaidInfo.Disks.empty() && d.Details().LVMInfo.Segments.empty() && d.Details().DiskImage.Table.empty());
    EXPECT_TRUE(d.Volumes.empty() && d.SubDrives.empty() && DriveIndexesOf(d).FileFirstClusters.empty());
    // FilledRecord puts a positive number in each of these fields, so the sum reaches 0 only if
    // all five were reset, barring negative values.
    EXPECT_EQ(d.FirstSector + d.BytesPerSector + d.SectorsCount + d.Details().DefaultSectorsCount + d.DriveIcon, 0);
    EXPECT_EQ(d.FileSystem, fsUnknown);
    EXPECT_EQ(d.Analysed, aiNone);
    EXPECT_FALSE(d.IsSubDrive);
    EXPECT_FALSE(d.Details().DiskImage.Compressed);
    EXPECT_EQ(d.Identity, identity) << "a cleared record is still the same drive";
}

TEST_F(DrivesTest, CopyInfoStartsAFreshRecordFromTheDetectedValues)
{
    const TDriveInfo source = FilledRecord();  // analysed with the file system changed to exFAT
    TDriveInfo dest;
    TDrives::CopyInfo(source, dest);

    // The source currently says exFAT at sector 2048, yet the copy has to start from the Default
    // fields: NTFS, 63, 512 and 777.
    EXPECT_EQ(dest.FileSystem, fsNTFS);
    EXPECT_EQ(dest.FirstSector, 63);
    EXPECT_EQ(dest.BytesPerSector, 512);
    EXPECT_EQ(dest.SectorsCount, 777);
    // The detected cluster size of 8 lands in the NTFS details because the detected file system is
    // NTFS.
    EXPECT_EQ(NTFSInfoOf(dest).SectorsPerCluster, 8);
    EXPECT_EQ(dest.Analysed, aiNone);
    EXPECT_EQ(dest.DeepAnalysed, aiNone);
    // Work of the analysis stays with the source.
    EXPECT_TRUE(ParentIndexOf(dest).Empty());
    EXPECT_TRUE(DriveIndexesOf(dest).FileFirstClusters.empty());
    EXPECT_TRUE(dest.SubDrives.empty());
    EXPECT_TRUE(NTFSInfoOf(dest).UnknownFirstClusterFiles.empty());
    // Where each file record lies is the volume's layout: a copy reads its files through it.
    ASSERT_EQ(NTFSInfoOf(dest).MFTStructure.size(), 2u);
    EXPECT_EQ(NTFSInfoOf(dest).MFTStructure[1].Sector, 12);
    EXPECT_EQ(NTFSInfoOf(dest).MFTStructure[1].Offset, 512);
    // The layout and everything else is copied, as dest's own arrays; dest stays a drive of its own.
    EXPECT_NE(dest.Identity, source.Identity);
    // The record size is 4096 and not the 1024 of a cleared record, so the NTFS details were
    // copied and not just initialised.
    EXPECT_EQ(NTFSInfoOf(dest).MFTRecordSize, 4096);
    EXPECT_EQ(dest.Volumes, source.Volumes);
    EXPECT_EQ(dest.Details().DiskImage.Table, source.Details().DiskImage.Table);
    EXPECT_EQ(dest.Details().LVMInfo.Segments.size(), 2u);
    EXPECT_EQ(dest.Details().RaidInfo.Disks[0].Size, 100);
    EXPECT_EQ(dest.Details().DefaultRaidInfo.Disks[0].Size, 200);
    EXPECT_EQ(dest.Caption, "caption");
    EXPECT_EQ(dest.aFreeSize, 12345);
    // Changing the copy after the comparisons shows that the two records share neither the Volumes
    // array nor the NTFS details: the source still has 2 volumes and 4096.
    dest.Volumes.push_back(9);
    NTFSInfoOf(dest).MFTRecordSize = 1024;
    EXPECT_EQ(source.Volumes.size(), 2u);
    EXPECT_EQ(NTFSInfoOf(source).MFTRecordSize, 4096);
    EXPECT_EQ(NTFSInfoOf(source).MFTStructure.size(), 2u);

    // Copying a record onto itself behaves the same.
    TDriveInfo self = FilledRecord();
    // Source and destination are one record here, so resetting the destination before the detected
    // values are read would lose them, and the file system would no longer come out as NTFS.
    TDrives::CopyInfo(self, self);
    EXPECT_EQ(self.FileSystem, fsNTFS);
    EXPECT_TRUE(ParentIndexOf(self).Empty());
}

// The detected file system becomes the copy's file system and so decides whose details receive the
// 8 sectors per cluster. For a system that keeps no such size GetSectorsPerCluster answers false,
// and the output value is then not looked at.
TEST_F(DrivesTest, CopyInfoGivesTheDetectedClusterSizeToTheReaderThatKeepsIt)
{
    struct Case {
        TFileSystem fs;
        bool known;  // the reader keeps a cluster or block size
    } const cases[] = {{fsNTFS, true}, {fsBtrfs, false}, {fsUnknown, false}};
    for (const Case& c : cases) {
        TDriveInfo source;
        source.DefaultSystem = c.fs;
        source.Details().DefaultBytesPerSector = 512;
        source.Details().DefaultSectorsPerCluster = 8;
        TDriveInfo dest;
        TDrives::CopyInfo(source, dest);
        int64_t perCluster = 0;
        EXPECT_EQ(Drives.GetSectorsPerCluster(dest, perCluster), c.known) << int(c.fs);
        if (c.known) {
            EXPECT_EQ(perCluster, 8) << int(c.fs);
        }
    }
}

// SetDefaultInfo works in the opposite direction to CopyInfo: the current values become the
// detected ones, so NTFS at 63 gives way to exFAT at 2048.
TEST_F(DrivesTest, DefaultsAreTakenAndReset)
{
    TDriveInfo d = FilledRecord();
    TDrives::SetDefaultInfo(d);
    EXPECT_EQ(d.DefaultSystem, fsExFAT);
    EXPECT_EQ(d.Details().DefaultFirstSector, 2048);
    EXPECT_EQ(d.Details().DefaultBytesPerSector, 4096);
    EXPECT_EQ(d.Details().DefaultSectorsCount, 1000);
    EXPECT_EQ(d.Details().DefaultSectorsPerCluster, 8);  // untouched
    EXPECT_EQ(d.Details().DefaultRaidInfo.Disks[0].Size, 100);
    // Emptying the current layout must leave the default one with its disk, which proves the array
    // was copied and is not shared.
    d.Details().RaidInfo.Disks.clear();
    EXPECT_EQ(d.Details().DefaultRaidInfo.Disks.size(), 1u);

    TDrives::ResetDefaultInfo(d);
    EXPECT_EQ(d.DefaultSystem, fsUnknown);
    EXPECT_EQ(d.Details().DefaultFirstSector + d.Details().DefaultBytesPerSector + d.Details().DefaultSectorsCount + d.Details().DefaultSectorsPerCluster, 0);
    EXPECT_EQ(d.Details().DefaultRaidInfo.Disks.size(), 1u);  // kept
}

// Runs each predicate over the same 14 records and compares the full list of numbers for which it
// holds, so a wrong yes fails the test as surely as a wrong no.
TEST_F(DrivesTest, KindPredicates)
{
    // The letter A on a plain volume is all that makes this record a floppy; compare record 1,
    // which has no letter.
    TDriveInfo floppy = Kind({dtVolume});
    floppy.DriveLetter = "A";
    TDriveInfo sub = Kind({dtVolume});
    sub.IsSubDrive = true;
    sub.SubDrives = {3};
    // This is the only record given a file system, and the only one for which CanBeAnalysed is
    // expected to hold.
    sub.FileSystem = fsNTFS;
    const TDriveInfo drives[] = {
        Kind({dtPhysical}), Kind({dtVolume}), Kind({dtPhysical, dtRaid}), Kind({dtVolume, dtRaid}),
        Kind({dtFound}), Kind({dtMounted, dtPhysical}), Kind({dtVirtual, dtVolume}), Kind({dtVMWare}),
        Kind({dtHidden}), floppy, sub, Kind({dtWSS}), Kind({dtLVM}), Kind({dtRemovable, dtVolume}),
    };
    // The numbers in the rows below are positions in this array, so a record inserted before the
    // end shifts every later number.
    for (const TDriveInfo& d : drives) Drives.Add(d, false);

    struct Row { const char* name; bool (TDrives::*test)(int32_t) const; std::vector<int32_t> holds; };
    const Row rows[] = {
        {"IsPhysical", &TDrives::IsPhysical, {0, 2, 5}},
        {"IsVolume", &TDrives::IsVolume, {1, 3, 6, 9, 10, 13}},
        {"IsRaid", &TDrives::IsRaid, {2, 3}},
        {"IsRaidPhysical", &TDrives::IsRaidPhysical, {2}},
        {"IsRaidVolume", &TDrives::IsRaidVolume, {3}},
        {"IsFound", &TDrives::IsFound, {4}},
        {"IsDeleted", &TDrives::IsDeleted, {4}},
        {"IsMounted", &TDrives::IsMounted, {5}},
        {"IsVirtual", &TDrives::IsVirtual, {6}},
        {"IsVMware", &TDrives::IsVMware, {7}},
        {"IsHidden", &TDrives::IsHidden, {8}},
        {"IsFloppy", &TDrives::IsFloppy, {9}},
        {"IsSubDrive", &TDrives::IsSubDrive, {10}},
        {"HasSubDrives", &TDrives::HasSubDrives, {10}},
        {"CanBeAnalysed", &TDrives::CanBeAnalysed, {10}},
        {"IsWSS", &TDrives::IsWSS, {11}},
        {"IsLVM", &TDrives::IsLVM, {12}},
        {"IsRemovable", &TDrives::IsRemovable, {13}},
        {"IsReally", &TDrives::IsReally, {0, 1, 7, 8, 9, 11, 12, 13}},
    };
    for (const Row& r : rows) {
        std::vector<int32_t> holds;
        for (int32_t n = 0; n < Drives.Count(); ++n)
            if ((Drives.*r.test)(n)) holds.push_back(n);
        EXPECT_EQ(holds, r.holds) << r.name;
    }
    // Must equal the length of the IsReally row, which leaves out the RAID, found, mounted,
    // virtual and sub-drive records.
    EXPECT_EQ(Drives.GetReallyCount(), 8);
}

// The sector size is looked for in the record itself, then in the disk whose Volumes lists it or
// in the RAID layout, and 512 is the last resort.
TEST_F(DrivesTest, BytesPerSectorFallsBackThroughTheDriveKinds)
{
    TDriveInfo disk = Kind({dtPhysical});
    disk.BytesPerSector = 4096;
    // Refers to a record that is added only afterwards. This works because numbers follow the
    // order of adding, so the next record becomes 1.
    disk.Volumes = {1};
    Drives.Add(disk, false);
    Drives.Add(Kind({dtVolume}), false);   // 1: on the 4096-byte disk
    Drives.Add(Kind({dtVolume}), false);   // 2: on no disk
    TDriveInfo raid = Kind({dtPhysical, dtRaid});
    // The size is set only in the layout and not in the record, so the 4096 expected for number 3
    // can come from nowhere else.
    raid.Details().RaidInfo.BytesPerSector = 4096;
    Drives.Add(raid, false);                // 3
    Drives.Add(Kind({dtPhysical, dtRaid}), false);  // 4: layout without a sector size
    Drives.Add(Kind({dtPhysical}), false);  // 5

    EXPECT_EQ(Drives.GetBytesPerSector(0), 4096);
    EXPECT_EQ(Drives.GetBytesPerSector(1), 4096);
    EXPECT_EQ(Drives.GetBytesPerSector(2), 512);
    EXPECT_EQ(Drives.GetBytesPerSector(3), 4096);
    EXPECT_EQ(Drives.GetBytesPerSector(4), 512);
    EXPECT_EQ(Drives.GetBytesPerSector(5), 512);
    // A copy outside the list is found by its identity.
    const TDriveInfo copy = Drives.List[1];
    EXPECT_EQ(Drives.GetBytesPerSector(copy), 4096);
}

TEST_F(DrivesTest, DriveTypeCaptions)
{
    TDriveInfo jbodDisk = Kind({dtPhysical, dtRaid});
    jbodDisk.Details().RaidInfo.RaidType = rtJbod;
    TDriveInfo jbodVolume = Kind({dtVolume, dtRaid});
    jbodVolume.Details().RaidInfo.RaidType = rtJbod;
    TDriveInfo floppy = Kind({dtVolume, dtRemovable});
    // The letter outranks the removable flag: with A the caption is D5, while the same flags
    // without a letter give D7.
    floppy.DriveLetter = "A";
    struct Case { TDriveInfo drive; const char* caption; };
    const Case cases[] = {
        {Kind({dtPhysical, dtRaid}), "R2"}, {jbodDisk, "R5"}, {Kind({dtPhysical, dtRemovable}), "D10"},
        {Kind({dtPhysical, dtMounted}), "D11"}, {Kind({dtPhysical}), "D9"}, {floppy, "D5"},
        {Kind({dtVolume, dtRaid}), "R4"}, {jbodVolume, "R7"}, {Kind({dtVolume, dtVirtual}), "D13"},
        {Kind({dtVolume, dtRemovable}), "D7"}, {Kind({dtVolume, dtMounted}), "D8"}, {Kind({dtVolume}), "D6"},
        {Kind({dtFound}), "D12"},
    };
    // The function takes the record itself, so these drives need not be in the list.
    for (const Case& c : cases) EXPECT_EQ(TDrives::GetDriveTypeCaption(c.drive), c.caption) << c.caption;
}

TEST_F(DrivesTest, PartitionTypeCaptionsJoinTheFlagsInOrder)
{
    struct Case { TPartitionTypes flags; const char* caption; };
    // The flags form a set, and the captions come out in a fixed order joined by commas. A dynamic
    // disk's data partition shows D24 alone, without the D34 of ptPrimary, and flags that have no
    // caption add nothing, not even a separator.
    const Case cases[] = {
        {{ptBoot, ptPrimary, ptEFI}, "D33, D34, D36"},
        {{}, ""},
        {{ptPrimary, ptLdmData}, "D24"},
        {{ptLogical, ptRecovery}, "D35, D37"},
        {{ptReserved, ptAppleRaid}, ""},
    };
    for (const Case& c : cases) {
        TDriveInfo d;
        d.PartitionType = c.flags;
        const int32_t n = Drives.Add(d, false);
        EXPECT_EQ(Drives.GetPartitionTypeCaption(n), c.caption);
    }
}

TEST_F(DrivesTest, RaidNamesCountOrStayUnique)
{
    TRaidInfo jbod;
    jbod.RaidType = rtJbod;
    int32_t raids = 4, jbods = 2;
    // JBOD names use the counter before raising it: starting from 2, two calls give 2 and 3 and
    // leave 4 behind.
    EXPECT_EQ(Drives.GetRaidName(jbod, true, raids, jbods), "JBOD 2");
    EXPECT_EQ(Drives.GetRaidName(jbod, true, raids, jbods), "JBOD 3");
    EXPECT_EQ(jbods, 4);
    TRaidInfo stripe;
    stripe.RaidType = rt0;
    // Unnamed arrays: their level and their index among them.
    EXPECT_EQ(Drives.GetRaidName(stripe, false, raids, jbods), "RAID 0 (5)");
    // This counter is raised first and used afterwards, the reverse of the JBOD one: 4 became 5,
    // and the name carries the 5.
    EXPECT_EQ(raids, 5);
    TRaidInfo parity;
    parity.RaidType = rt5;
    EXPECT_EQ(Drives.GetRaidName(parity, false, raids, jbods), "RAID 5 (6)");

    TRaidInfo named;
    named.Name = "Data";
    TDriveInfo listed = Kind({dtPhysical, dtRaid});
    listed.Drive = "Data";
    // Two names are taken in the list so that a unique name has to skip past "Data 2" as well.
    Drives.Add(listed, false);
    listed.Drive = "Data 2";
    Drives.Add(listed, false);
    // With false the array's own name is answered although a listed drive already has it; with
    // true a free one is sought, and "Data 3" is the first.
    EXPECT_EQ(Drives.GetRaidName(named, false, raids, jbods), "Data");
    EXPECT_EQ(Drives.GetRaidName(named, true, raids, jbods), "Data 3");
    EXPECT_EQ(raids, 6);  // named arrays leave the counter alone

    named.Manufacturer = rmSilicon;
    EXPECT_EQ(TDrives::AddRaidManufacturer(named, "Data"), "Data (Silicon Image)");
    named.Manufacturer = rmUnknown;
    EXPECT_EQ(TDrives::AddRaidManufacturer(named, "Data"), "Data");
}

TEST_F(DrivesTest, SystemNamesAndViewGroups)
{
    // The last argument matters only for an unknown system, where it chooses between an empty name
    // and the interface text set up as "Unknown".
    EXPECT_EQ(TDrives::GetSystemNameBySystem(fsHFS, false), "HFS+");
    EXPECT_EQ(TDrives::GetSystemNameBySystem(fsHikvisionFS, false), "HikvisionFS");
    EXPECT_EQ(TDrives::GetSystemNameBySystem(fsUnknown, false), "");
    EXPECT_EQ(TDrives::GetSystemNameBySystem(fsUnknown, true), "Unknown");

    TDriveInfo lettered = Kind({dtVolume});
    // Despite the variable's name no letter is set. ReceivedType alone moves this volume from
    // group 6, where a plain volume goes, to group 4.
    lettered.ReceivedType = rtBySystemAndMBR;
    const std::pair<TDriveInfo, int32_t> cases[] = {
        {Kind({dtPhysical, dtRaid}), 2}, {Kind({dtVolume, dtRaid}), 1}, {Kind({dtFound, dtVolume}), 6},
        {Kind({dtMounted, dtVolume}), 8}, {Kind({dtPhysical}), 7}, {Kind({dtVolume, dtRemovable}), 5},
        {lettered, 4}, {Kind({dtVolume}), 6},
    };
    for (const auto& [drive, group] : cases) {
        // The list starts empty, so the number printed on failure is also the index of the failing
        // case.
        const int32_t n = Drives.Add(drive, false);
        EXPECT_EQ(Drives.GetViewGroup(n), group) << n;
    }
}

TEST_F(DrivesTest, NumberByPathTakesTheLongestMountPoint)
{
    TDriveInfo root = Kind({dtVolume});
    root.DriveLetter = "/";
    TDriveInfo media = Kind({dtVolume});
    media.DriveLetter = "/media/usb";
    TDriveInfo disk = Kind({dtPhysical});
    // A physical disk's DriveLetter holds a number and not a mount point, so the path "0" further
    // down must not find it.
    disk.DriveLetter = "0";
    Drives.Add(disk, false);
    Drives.Add(root, false);
    Drives.Add(media, false);
    EXPECT_EQ(Drives.GetNumberByPath("/media/usb/photos/a.jpg"), 2);
    // The path starts with the text "/media/usb" but names a different directory, so a match has
    // to end at a path separator, and the root volume takes it.
    EXPECT_EQ(Drives.GetNumberByPath("/media/usb2/a"), 1);
    EXPECT_EQ(Drives.GetNumberByPath("/home"), 1);
    EXPECT_EQ(Drives.GetNumberByPath(""), -1);
    EXPECT_EQ(Drives.GetNumberByPath("0"), -1);
}

TEST_F(DrivesTest, MountedVolumeQueries)
{
    int64_t size = 0;
    // Asks the running system about its real root, so the test needs a file system there with some
    // space free.
    EXPECT_TRUE(TDrives::GetFreeSize("/", size));
    EXPECT_GT(size, 0);
    EXPECT_FALSE(TDrives::GetFreeSize("", size));
    EXPECT_FALSE(TDrives::GetFreeSize("C", size));
    EXPECT_FALSE(TDrives::GetFreeSize("/nonexistent/tarnwick", size));
    EXPECT_EQ(TDrives::GetSystem("relative"), fsUnknown);
    EXPECT_EQ(TDrives::GetVolumeName("relative"), "");
}

TEST_F(DrivesTest, FloppyWithoutDiskAsksUntilCancelled)
{
    TDriveInfo floppy = Kind({dtVolume});
    floppy.DriveLetter = "A";
    // A device path that cannot be opened stands in for a drive without a disk.
    floppy.Drive = "/nonexistent/fd0";
    const int32_t n = Drives.Add(floppy, false);
    const int32_t other = Drives.Add(Kind({dtVolume}), false);

    std::vector<std::string> asked;
    // The text is stored before the size is compared, so the first question is answered with OK,
    // which makes IsDiskIn try again, and the second with Cancel, which ends the loop.
    OnShowMessageBox = [&](const std::string& text, int, int) {
        asked.push_back(text);
        return asked.size() < 2 ? IDOK : IDCANCEL;
    };
    // A volume that is not a floppy counts as having its disk in, without a question. For the
    // floppy, false as second argument gives a plain no, also without asking.
    EXPECT_TRUE(Drives.IsDiskIn(other, true));
    EXPECT_FALSE(Drives.IsDiskIn(n, false));
    EXPECT_TRUE(asked.empty());
    EXPECT_FALSE(Drives.IsDiskIn(n, true));
    // The hook holds a reference to the local vector, so it must be gone before the test returns.
    OnShowMessageBox = nullptr;
    ASSERT_EQ(asked.size(), 2u);
    // The drive's letter is put into the text with a colon added, although the record holds just
    // "A".
    EXPECT_EQ(asked[0], "Insert a disk into A:");
}

}  // namespace
