// Old Adaptec metadata laid onto member images (an anchor in the last sector,
// the configuration area it points to): the arrays assemble by themselves
// when the members are mounted and read back every stamped sector.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/drives/e_uDrives.h"
#include "engine/raid/e_uRaidVendors.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/raid/MemberImages.h"

namespace {

using namespace engine_test;
using namespace member_images;

// The parts of an image do not touch: data in sectors 0 to 2047, the configuration area in 3000 to
// 3003, the anchor in 4095. A larger kDataSectors has to stay below kAreaSector, or the area
// written after the stamps would cover some of them.
constexpr int64_t kMemberSectors = 4096;
constexpr int64_t kDataSectors = 2048;
constexpr uint64_t kAreaSector = 3000;

// What one configuration area describes. `sectors` and the member sizes count 512-byte sectors
// while `blockSize` is in bytes, and the order of `members` is the member order the tests expect
// of the array.
struct AdaptecArray {
    uint32_t id = 0x5A5A0001;
    uint8_t type = 0;
    uint64_t sectors = 0;
    uint32_t blockSize = 65536;
    std::string name = "ARRAY";
    std::vector<std::pair<uint32_t, uint64_t>> members;  // identifier, sectors
};

// Copies exactly four sectors (2048 bytes) to `at`, so the caller must have that much room there.
// The fields go through a scratch Image, whose default byte order is big-endian.
void WriteArea(uint8_t* at, const AdaptecArray& a)
{
    Image area(4);
    area.Put(0, 4, 0x900765C4);
    area.Put(68, 4, a.id);
    area.Put(73, 1, a.type);
    area.Put(84, 8, a.sectors);
    // The block size is three bytes wide: 65536 is stored as 01 00 00, and 0xFFFFFF is the largest
    // value that fits.
    area.Put(92, 3, a.blockSize);
    // No terminator is written; the zero fill ends the name. It has 20 bytes before the first
    // member entry at 132, which is written afterwards.
    area.Text(112, a.name);
    // Entries are 64 bytes apart, the size 16 bytes after the identifier. The longest list used
    // here, 17 entries, ends at byte 148 + 64 * 16 + 8 = 1180, well inside the four sectors.
    for (size_t k = 0; k < a.members.size(); ++k) {
        area.Put(132 + 64 * int64_t(k), 4, a.members[k].first);
        area.Put(148 + 64 * int64_t(k), 8, a.members[k].second);
    }
    std::memcpy(at, area.bytes.data(), area.bytes.size());
}

// The anchor in the disk's last sector; the area at `areaSector` when it lies on the image.
void WriteAdaptec(Image& img, uint32_t diskId, const AdaptecArray& a, uint64_t areaSector = kAreaSector)
{
    const auto sectors = int64_t(img.bytes.size() / 512);
    const int64_t anchor = (sectors - 1) * 512;
    img.Put(anchor, 4, 0x37FC4D1E);
    img.Put(anchor + 48, 8, areaSector);
    img.Put(anchor + 64, 4, diskId);
    // The strict comparison keeps the area off the anchor as well as on the image: with 4096
    // sectors the last accepted start is 4091, which fills 4091 to 4094. A start of 4096 leaves
    // only the anchor, pointing at an area that this disk does not hold.
    if (areaSector + 4 < uint64_t(sectors)) WriteArea(&img.bytes[areaSector * 512], a);
}

// `count` more member entries of kDataSectors each.
AdaptecArray Members(AdaptecArray a, size_t count)
{
    // The identifier comes from the length of the list before the push, so numbering goes on from
    // entries already there: two members are 0xD0000000 and 0xD0000001, and the next call starts
    // at 0xD0000002.
    for (size_t k = 0; k < count; ++k) a.members.push_back({0xD0000000u + uint32_t(a.members.size()), kDataSectors});
    return a;
}

// The array size is taken as given, not worked out from the members, so the caller matches it to
// the type: twice kDataSectors for a two-disk stripe, once for a mirror.
AdaptecArray Array(uint8_t type, uint64_t sectors, size_t members)
{
    AdaptecArray a;
    a.type = type;
    a.sectors = sectors;
    return Members(a, members);
}

TEST(AdaptecMetadata, ArraysAssembleFromTheirMembersAndReadBack)
{
    const struct {
        const char* what;
        uint8_t type;
        size_t members;
        std::vector<bool> present;
        TRaidType raidType;
        int64_t arraySectors;
        TRaidStatus status;
    } cases[] = {
        {"two-disk stripe", 0, 2, {true, true}, rt0, 2 * kDataSectors, rsGood},
        {"three-disk stripe", 0, 3, {true, true, true}, rt0, 3 * kDataSectors, rsGood},
        {"mirror", 1, 2, {true, true}, rt1, kDataSectors, rsGood},
        {"mirror without its first member", 1, 2, {false, true}, rt1, kDataSectors, rsRecoverable},
    };
    for (const auto& c : cases) {
        EngineState state;
        // The checks below read items[0], so entries of the previous case must not be left in
        // front.
        RaidVendors.Clear();
        const std::string dir = MakeTempDir("adaptec");
        AdaptecArray array = Array(c.type, uint64_t(c.arraySectors), c.members);
        std::vector<Image> images(c.members, Image(kMemberSectors));
        std::vector<Image*> members;
        for (Image& img : images) members.push_back(&img);
        // 128 sectors are the 65536-byte block size of the area. For a mirror each member is
        // stamped alone, so all of them hold the same addresses 0 to 2047.
        if (c.raidType == rt0) StampStripe(members, 128, 0, kDataSectors);
        else
            for (Image* img : members) StampStripe({img}, 0, 0, kDataSectors);
        // Each disk carries the same full area; only the identifier in its anchor tells which
        // entry it is.
        for (size_t k = 0; k < c.members; ++k) WriteAdaptec(images[k], array.members[k].first, array);
        // Mounted last first: the member order comes from the entries.
        for (size_t k = c.members; k-- > 0;)
            if (c.present[k]) {
                // The file name keeps the member's index, which the check of the drive's path
                // relies on below.
                ASSERT_TRUE(Drives.Mount(Save(dir, "m" + std::to_string(k) + ".img", images[k])));
            }

        const std::vector<int32_t> arrays = Arrays();
        ASSERT_EQ(arrays.size(), 1u) << c.what;
        const TRaidInfo& info = Drives.List[size_t(arrays[0])].Details().RaidInfo;
        EXPECT_EQ(info.Manufacturer, rmAdaptec) << c.what;
        EXPECT_EQ(info.RaidType, c.raidType) << c.what;
        EXPECT_EQ(info.BlockSize, 65536) << c.what;
        EXPECT_EQ(info.Name, "ARRAY") << c.what;
        EXPECT_EQ(info.Size, c.arraySectors * 512) << c.what;
        EXPECT_EQ(info.Status, c.status) << c.what;
        ASSERT_EQ(info.Disks.size(), c.members) << c.what;
        for (size_t k = 0; k < c.members; ++k) {
            EXPECT_EQ(info.Disks[k].Offset, 0) << c.what;
            EXPECT_EQ(info.Disks[k].Size, kDataSectors * 512) << c.what;
            if (!c.present[k]) {
                // A member that was not mounted keeps its place, offset and size in the list, with
                // -1 for its drive.
                EXPECT_EQ(info.Disks[k].DriveNumber, -1) << c.what;
                continue;
            }
            ASSERT_GE(info.Disks[k].DriveNumber, 0) << c.what;
            // Entry k must be the file written for member k although the files were mounted in
            // reverse, so an array put together in mount order fails here.
            EXPECT_NE(Drives.List[size_t(info.Disks[k].DriveNumber)].Drive.find("/m" + std::to_string(k) + ".img"),
                      std::string::npos)
                << c.what << ": member " << k;
        }
        // Equality covers both ways to fail: a sector with a wrong address lowers the count, and
        // so does an array drive that is too short.
        EXPECT_EQ(GoodStamps(arrays[0]), c.arraySectors) << c.what;
        const auto& items = RaidVendors.EngineerItems();
        ASSERT_FALSE(items.empty()) << c.what;
        EXPECT_EQ(items[0].ReceivedFunction, "AdaptecOld") << c.what;
        EXPECT_EQ(items[0].OndiskRaidType, std::to_string(c.type)) << c.what;
        EXPECT_TRUE(items[0].BigEndian) << c.what;
    }
}

// Only the second disk holds an area. Its entries name both identifiers, so the first disk can be
// matched by its anchor alone.
TEST(AdaptecMetadata, ADiskWhoseAreaLiesPastItsEndStillServesAsAMember)
{
    EngineState state;
    const std::string dir = MakeTempDir("adaptec-far");
    const AdaptecArray array = Array(0, 2 * kDataSectors, 2);
    std::vector<Image> images(2, Image(kMemberSectors));
    StampStripe({&images[0], &images[1]}, 128, 0, kDataSectors);
    WriteAdaptec(images[0], array.members[0].first, array, uint64_t(kMemberSectors));  // one past the last sector
    WriteAdaptec(images[1], array.members[1].first, array);
    for (size_t k = 0; k < 2; ++k) ASSERT_TRUE(Drives.Mount(Save(dir, "m" + std::to_string(k) + ".img", images[k])));
    const std::vector<int32_t> arrays = Arrays();
    ASSERT_EQ(arrays.size(), 1u);
    EXPECT_EQ(Drives.List[size_t(arrays[0])].Details().RaidInfo.Status, rsGood);
    EXPECT_EQ(GoodStamps(arrays[0]), 2 * kDataSectors);
}

// The members are left unstamped, since with an unknown level there is no layout to read back. The
// raw type 5 still reaches the engineer items while the level stays rtAuto.
TEST(AdaptecMetadata, AnUnknownTypeIsListedWithoutVolumesForTheUserToComplete)
{
    EngineState state;
    RaidVendors.Clear();
    const std::string dir = MakeTempDir("adaptec-type5");
    const AdaptecArray array = Array(5, 2 * kDataSectors, 2);
    for (size_t k = 0; k < 2; ++k) {
        Image img(kMemberSectors);
        WriteAdaptec(img, array.members[k].first, array);
        ASSERT_TRUE(Drives.Mount(Save(dir, "m" + std::to_string(k) + ".img", img)));
    }
    ASSERT_EQ(Arrays().size(), 1u) << "listed with the size its area gives";
    EXPECT_TRUE(Drives.List[size_t(Arrays()[0])].Volumes.empty());
    ASSERT_FALSE(RaidVendors.AutodetectedRaids().empty());
    const TRaidFound& found = RaidVendors.AutodetectedRaids().back();
    EXPECT_EQ(found.Info.RaidType, rtAuto);
    EXPECT_EQ(found.Info.Status, rsGood);
    EXPECT_TRUE(found.Drives.empty());
    EXPECT_EQ(RaidVendors.EngineerItems().at(0).OndiskRaidType, "5");
}

TEST(AdaptecMetadata, DamagedAreasAreRefusedOrLeaveTheDamagedFieldUndetected)
{
    // The area is decoded straight from memory here, with nothing mounted. 4096 sectors are two
    // members of 2048.
    const AdaptecArray base = Array(0, 4096, 2);
    // The defaults describe the undamaged array, so a case states just what its damage changes. A
    // block size of -1 means undetected, whereas 0 on a mirror is an accepted value; sizes whose
    // byte count would overflow, such as 2^62 sectors, are expected as 0.
    const struct {
        const char* what;
        AdaptecArray array;
        bool magic = true;
        bool parses = true;
        int32_t blockSize = 65536;
        int64_t size = 4096 * 512;
        size_t members = 2;
        int64_t firstMemberSize = kDataSectors * 512;
    } cases[] = {
        {"no area magic", base, false, false},
        {"block size not a power of two", [&] { auto a = base; a.blockSize = 3 * 512; return a; }(), true, true, -1},
        {"block size not whole sectors", [&] { auto a = base; a.blockSize = 1000; return a; }(), true, true, -1},
        {"block size of all ones", [&] { auto a = base; a.blockSize = 0xFFFFFF; return a; }(), true, true, -1},
        {"no block size on a stripe", [&] { auto a = base; a.blockSize = 0; return a; }(), true, true, -1},
        {"no block size on a mirror", [&] { auto a = base; a.type = 1, a.blockSize = 0; return a; }(), true, true, 0},
        {"array size overflowing bytes", [&] { auto a = base; a.sectors = ~0ull; return a; }(), true, true, 65536, 0},
        {"member size overflowing bytes",
         [&] { auto a = base; a.members[0].second = 1ull << 62; return a; }(), true, true, 65536, 4096 * 512, 2, 0},
        {"an empty entry ends the list",
         [&] { auto a = Members(base, 3); a.members[1].first = 0; return a; }(), true, true, 65536, 4096 * 512, 1},
        {"a zero size ends the list",
         [&] { auto a = Members(base, 3); a.members[2].second = 0; return a; }(), true, true, 65536, 4096 * 512, 2},
        {"seventeen entries, sixteen read", Members(base, 15), true, true, 65536, 4096 * 512, 16},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> area(4 * 512, 0);
        WriteArea(area.data(), c.array);
        // Clears the first byte of the magic and leaves the other fields whole, so a refusal can
        // only come from the magic.
        if (!c.magic) area[0] = 0;
        TAdaptecConfig config;
        ASSERT_EQ(DecodeAdaptecConfig(area, 0, config), c.parses) << c.what;
        if (!c.parses) continue;
        const TRaidInfo info = AdaptecRaidInfo(config, 512);
        EXPECT_EQ(info.BlockSize, c.blockSize) << c.what;
        EXPECT_EQ(info.Size, c.size) << c.what;
        ASSERT_EQ(info.Disks.size(), c.members) << c.what;
        EXPECT_EQ(info.DisksInGroup, int32_t(c.members)) << c.what;
        EXPECT_EQ(info.Disks[0].Size, c.firstMemberSize) << c.what;
        // Only the block size may count as undetected: a size of 0 after an overflow must not set
        // it off.
        EXPECT_TRUE(TRaid::HasUndetectedFields(info) == (c.blockSize < 0)) << c.what;
    }
    // Anchors: the magic, then the area's sector and the disk's identifier.
    std::vector<uint8_t> sector(512, 0);
    TAdaptecAnchor anchor;
    EXPECT_FALSE(DecodeAdaptecAnchor(sector, 0, anchor));
    Image img(1);
    img.Put(0, 4, 0x37FC4D1E);
    // Eight different bytes, so a wrong byte order or a field read too narrow would show in the
    // result.
    img.Put(48, 8, 0x0102030405060708ull);
    img.Put(64, 4, 0xCAFE);
    ASSERT_TRUE(DecodeAdaptecAnchor(img.bytes, 0, anchor));
    EXPECT_EQ(anchor.ConfigSector, 0x0102030405060708ull);
    EXPECT_EQ(anchor.ID, 0xCAFEu);
    // Three bytes are one short of the four-byte magic, so the decoder has to check the length
    // before it reads.
    EXPECT_FALSE(DecodeAdaptecAnchor(std::span(img.bytes).first(3), 0, anchor)) << "a cut sector has no magic";
}

}  // namespace
