// Apple software RAID laid onto GPT member images: each member partition ends
// with its header (a set of sets keeps its own header 32 sectors before the
// member's). The sets assemble by their real level when the members are
// mounted and read back every stamped sector.
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/drives/e_uDrives.h"
#include "engine/raid/e_uRaidVendors.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/raid/MemberImages.h"

namespace {

using namespace engine_test;
using namespace member_images;

// Within an image the data takes sectors 63 to 2110, counted from kStart, and the headers lie from
// 3023 on, so stamping and writing headers can be done in either order.
constexpr int64_t kMemberSectors = 4096;
constexpr int64_t kDataSectors = 2048;
// Neither end on a 4 KiB boundary of the disk: the header is found from the partition's start.
constexpr int64_t kStart = 63, kCount = 3001;
// The partition length is rounded down to whole 8-sector units and the header takes the last one:
// 3001 / 8 * 8 = 3000, so it starts at 63 + 3000 - 8 = 3055. Rounding the disk address instead
// would miss it, as 3055 is not a multiple of 8.
constexpr int64_t kHeaderLba = kStart + kCount / 8 * 8 - 8;
// 0x8000 is 32768 bytes, or 64 sectors; it must agree with the chunk text given to Plist, or the
// stamps would not read back.
constexpr int64_t kChunkSectors = 64;  // "0x8000"

// A GPT of Apple RAID partitions (start, sector count).
void WriteGpt(Image& img, const std::vector<std::pair<int64_t, int64_t>>& parts)
{
    static const uint8_t kAppleRaid[16] = {0x44, 0x49, 0x41, 0x52, 0x00, 0x00, 0xAA, 0x11,
                                           0xAA, 0x11, 0x00, 0x30, 0x65, 0x43, 0xEC, 0xAC};
    const auto sectors = int64_t(img.bytes.size() / 512);
    // GPT fields are little-endian and the RAID header's numbers big-endian, so the order is
    // switched for this function only and put back at its end for WriteHeader.
    img.big = false;
    img.bytes[446 + 4] = 0xEE;
    img.Put(446 + 8, 4, 1);
    img.Put(446 + 12, 4, uint64_t(sectors - 1));
    img.bytes[510] = 0x55, img.bytes[511] = 0xAA;
    for (size_t i = 0; i < parts.size(); ++i) {
        const int64_t e = 2 * 512 + 128 * int64_t(i);
        std::memcpy(&img.bytes[size_t(e)], kAppleRaid, 16);
        // Gives each partition a unique identifier that is not zero and differs from the others on
        // the disk.
        img.bytes[size_t(e) + 16] = uint8_t(i + 1);
        img.Put(e + 32, 8, uint64_t(parts[i].first));
        // GPT stores the last sector inclusively: a partition at 63 with 3001 sectors ends at
        // 3063.
        img.Put(e + 40, 8, uint64_t(parts[i].first + parts[i].second - 1));
    }
    const int64_t h = 512;
    img.Text(h, "EFI PART");
    img.Put(h + 8, 4, 0x00010000);
    img.Put(h + 12, 4, 92);
    img.Put(h + 24, 8, 1);
    img.Put(h + 32, 8, uint64_t(sectors - 1));
    img.Put(h + 40, 8, 34);
    img.Put(h + 48, 8, uint64_t(sectors - 34));
    img.Put(h + 72, 8, 2);
    img.Put(h + 80, 4, 128);
    img.Put(h + 84, 4, 128);
    // The checksum covers the whole table of 128 entries of 128 bytes, sectors 2 to 33, unused
    // entries included, so the entries must be complete by now.
    img.Put(h + 88, 4, crc32(0, &img.bytes[2 * 512], 128 * 128));
    // Must come last, since it covers every header field, the table's checksum among them. Its own
    // field has to be zero while it is computed, so an image that already has a GPT must be
    // cleared before this function runs on it again.
    img.Put(h + 16, 4, crc32(0, &img.bytes[size_t(h)], 92));
    img.big = true;
}

// The chunk size is passed as text so that tests can store malformed numbers; an empty string
// leaves the key out. Nothing is escaped, so names must be free of XML markup characters.
std::string Plist(const std::string& name, const std::string& level, const std::vector<std::string>& members,
                  const std::string& chunk)
{
    std::string p = "<dict><key>AppleRAID-SetName</key><string>" + name + "</string>";
    p += "<key>AppleRAID-LevelName</key><string>" + level + "</string><key>AppleRAID-Members</key><array>";
    for (const std::string& m : members) p += "<string>" + m + "</string>";
    p += "</array>";
    if (!chunk.empty()) p += "<key>AppleRAID-ChunkSize</key><integer size=\"64\">" + chunk + "</integer>";
    return p + "</dict>";
}

// Clears the full 4096 bytes first, which ends each text with zeros and lets a test rewrite an
// existing header without remains of the old one. The identifiers have 64 bytes each before the
// next field, and the plist must fit in the 3944 bytes from offset 152.
void WriteHeader(Image& img, int64_t lba, const std::string& set, const std::string& member, uint64_t size,
                 const std::string& plist, const std::string& signature = "AppleRAIDHeader")
{
    std::memset(&img.bytes[size_t(lba) * 512], 0, 4096);
    img.Text(lba * 512, signature);
    img.Text(lba * 512 + 16, set);
    img.Text(lba * 512 + 80, member);
    img.Put(lba * 512 + 144, 8, size);
    img.Text(lba * 512 + 152, plist);
}

// A set's member: one GPT partition at kStart with the member's header.
Image Member(const std::string& set, const std::string& member, const std::string& plist)
{
    Image img(kMemberSectors);
    WriteGpt(img, {{kStart, kCount}});
    // The stored size is that of the stamped data, 2048 sectors, not the partition's 3001, so the
    // array ends where the stamps do.
    WriteHeader(img, kHeaderLba, set, member, kDataSectors * 512, plist);
    return img;
}

// Copies the data sectors alone, so the target keeps its own headers and with them its identity in
// the set.
void CopyData(const Image& from, Image& to)
{
    std::memcpy(&to.bytes[kStart * 512], &from.bytes[kStart * 512], kDataSectors * 512);
}

// `info` stays null unless exactly one array is listed. It points into the drive list, so it must
// not be used after that list changes.
struct Mounted {
    std::vector<int32_t> arrays;
    const TRaidInfo* info = nullptr;
};

// An empty `present` mounts all images; otherwise it needs one flag per image. Files are named by
// the image's index, also when some are left out.
Mounted MountAll(const std::string& dir, const std::vector<Image>& images, const std::vector<bool>& present)
{
    for (size_t k = 0; k < images.size(); ++k)
        if (present.empty() || present[k]) {
            EXPECT_TRUE(Drives.Mount(Save(dir, "m" + std::to_string(k) + ".img", images[k])));
        }
    Mounted m;
    m.arrays = Arrays();
    if (m.arrays.size() == 1) m.info = &Drives.List[size_t(m.arrays[0])].Details().RaidInfo;
    return m;
}

TEST(AppleMetadata, PlainSetsAssembleAndReadBack)
{
    // The block size is 32768 for mirrors and concatenations too, because every plist of this test
    // stores the chunk size.
    const struct {
        const char* level;
        size_t members;
        std::vector<bool> present;
        TRaidType type;
        int32_t blockSize;
        int64_t stamps;
        TRaidStatus status;
    } cases[] = {
        {"Stripe", 2, {}, rt0, 32768, 2 * kDataSectors, rsGood},
        {"Stripe", 3, {}, rt0, 32768, 3 * kDataSectors, rsGood},
        {"Mirror", 2, {}, rt1, 32768, kDataSectors, rsGood},
        {"Mirror", 2, {true, false}, rt1, 32768, kDataSectors, rsRecoverable},
        {"Concat", 3, {}, rtJbod, 32768, 3 * kDataSectors, rsGood},
    };
    for (const auto& c : cases) {
        EngineState state;
        RaidVendors.Clear();
        const std::string dir = MakeTempDir("apple");
        std::vector<std::string> uuids;
        for (size_t k = 0; k < c.members; ++k) uuids.push_back("MEMBER-" + std::to_string(k));
        std::vector<Image> images;
        for (size_t k = 0; k < c.members; ++k) {
            // The first member lists itself as an empty string.
            std::vector<std::string> listed = uuids;
            // The member's place then has to come from the identifier in its own header. The
            // mirror case with only the first member mounted depends on this, as no other header
            // is there to name it.
            if (k == 0) listed[0].clear();
            images.push_back(Member("SET-1", uuids[k], Plist("Data", c.level, listed, "0x8000")));
        }
        std::vector<Image*> members;
        for (Image& img : images) members.push_back(&img);
        const std::string level = c.level;
        // In a stripe the second member starts with address 64, in a concatenation with address
        // 2048, and in a mirror with 0 like the first.
        if (level == "Stripe") StampStripe(members, kChunkSectors, kStart, kDataSectors);
        else if (level == "Concat") StampStripe(members, 0, kStart, kDataSectors);
        else
            for (Image* img : members) StampStripe({img}, 0, kStart, kDataSectors);

        const Mounted m = MountAll(dir, images, c.present);
        // Fails both when no array was assembled and when there are several.
        ASSERT_TRUE(m.info) << c.level << " " << c.members;
        const TRaidInfo& info = *m.info;
        EXPECT_EQ(info.Manufacturer, rmApple);
        EXPECT_EQ(info.RaidType, c.type) << c.level;
        EXPECT_EQ(info.BlockSize, c.blockSize) << c.level;
        EXPECT_EQ(info.Name, "Data");
        EXPECT_EQ(info.Status, c.status) << c.level;
        EXPECT_EQ(info.DisksInGroup, int32_t(c.members));
        ASSERT_EQ(info.Disks.size(), c.members);
        for (size_t k = 0; k < c.members; ++k) {
            const bool present = c.present.empty() || c.present[k];
            EXPECT_EQ(info.Disks[k].DriveNumber >= 0, present) << c.level << " member " << k;
            if (present) {
                // The offset counts from the start of the disk, not of the partition: 63 * 512 =
                // 32256 bytes.
                EXPECT_EQ(info.Disks[k].Offset, kStart * 512) << c.level;
            }
        }
        EXPECT_EQ(GoodStamps(m.arrays[0]), c.stamps) << c.level << " " << c.members;
        ASSERT_FALSE(RaidVendors.EngineerItems().empty());
        EXPECT_EQ(RaidVendors.EngineerItems()[0].ReceivedFunction, "Apple");
        EXPECT_EQ(RaidVendors.EngineerItems()[0].OndiskRaidType, c.level);
        EXPECT_TRUE(RaidVendors.EngineerItems()[0].BigEndian);
    }
}

// Sets of sets: `sets` inner sets of `perSet` members each, under one outer set.
struct NestedCase {
    const char* what;
    const char* outer;
    const char* inner;
    size_t sets, perSet;
    std::vector<bool> present;  // per member, all sets in a row; empty = all
    TRaidType type;
    // Expected members per group: two for each mirror of a stripe, but four for a mirror of
    // mirrors, which becomes one flat rt1.
    int32_t group;
    TRaidStatus status;
    int64_t stamps;  // -1: not read back
};

// Images come out set after set, member k of set s at index s * perSet + k; `present` and the
// expected disk order use the same numbering.
std::vector<Image> NestedImages(const NestedCase& c)
{
    std::vector<std::string> setUuids;
    for (size_t s = 0; s < c.sets; ++s) setUuids.push_back("INNER-" + std::to_string(s));
    const std::string outer = Plist("Both", c.outer, setUuids, "0x8000");
    std::vector<Image> images;
    for (size_t s = 0; s < c.sets; ++s) {
        std::vector<std::string> uuids;
        for (size_t k = 0; k < c.perSet; ++k) uuids.push_back("MEMBER-" + std::to_string(s) + "-" + std::to_string(k));
        for (size_t k = 0; k < c.perSet; ++k) {
            Image img = Member(setUuids[s], uuids[k], Plist("Part", c.inner, uuids, "0x8000"));
            // The outer header sits at sector 3055 - 32 = 3023. Its member identifier is the inner
            // set's, which ties the two levels together; both members of a set therefore carry the
            // same outer header.
            WriteHeader(img, kHeaderLba - 32, "OUTER", setUuids[s], kDataSectors * 512, outer);
            images.push_back(std::move(img));
        }
    }
    const std::string o = c.outer, i = c.inner;
    if (o == "Stripe" && i == "Mirror") {
        // Stripe over the mirrors, each mirror's members alike.
        std::vector<Image*> leaders;
        for (size_t s = 0; s < c.sets; ++s) leaders.push_back(&images[s * c.perSet]);
        // With two sets the first leader holds addresses 0 to 63 and 128 to 191, the second 64 to
        // 127, and so on. The leaders have to be stamped before the copies to the other members
        // are made.
        StampStripe(leaders, kChunkSectors, kStart, kDataSectors);
        for (size_t s = 0; s < c.sets; ++s)
            for (size_t k = 1; k < c.perSet; ++k) CopyData(images[s * c.perSet], images[s * c.perSet + k]);
    } else if (o == "Concat" && i == "Concat") {
        std::vector<Image*> all;
        for (Image& img : images) all.push_back(&img);
        // All members follow one another across the sets: with four of them, the last starts at
        // address 3 * 2048 = 6144.
        StampStripe(all, 0, kStart, kDataSectors);
    } else if (o == "Mirror" && i == "Mirror") {
        for (Image& img : images) StampStripe({&img}, 0, kStart, kDataSectors);
    } else if (o == "Mirror" && i == "Stripe") {
        std::vector<Image*> first;
        for (size_t k = 0; k < c.perSet; ++k) first.push_back(&images[k]);
        StampStripe(first, kChunkSectors, kStart, kDataSectors);
        // Member k of each further set repeats member k of the first, so either stripe alone can
        // serve the whole array. Pairs of levels that match no branch stay unstamped, and their
        // cases have -1 for `stamps`.
        for (size_t s = 1; s < c.sets; ++s)
            for (size_t k = 0; k < c.perSet; ++k) CopyData(images[k], images[s * c.perSet + k]);
    }
    return images;
}

TEST(AppleMetadata, SetsOfSetsAreMappedByTheirRealLevels)
{
    // Which members are missing decides the status: one of each mirror leaves the stripe
    // recoverable, while both of one mirror break it. In the mirror of stripes the second stripe
    // is complete, so losing a disk of the first is recoverable. Pairs without a combined level
    // are expected as rtAuto.
    const NestedCase cases[] = {
        {"stripe of mirrors", "Stripe", "Mirror", 2, 2, {}, rt10, 2, rsGood, 2 * kDataSectors},
        {"stripe of mirrors, a member of each missing", "Stripe", "Mirror", 2, 2, {true, false, false, true}, rt10, 2,
         rsRecoverable, 2 * kDataSectors},
        {"stripe of three mirrors", "Stripe", "Mirror", 3, 2, {}, rt10, 2, rsGood, 3 * kDataSectors},
        {"mirror of stripes", "Mirror", "Stripe", 2, 2, {}, rt01, 2, rsGood, 2 * kDataSectors},
        {"mirror of stripes, one stripe broken", "Mirror", "Stripe", 2, 2, {true, false, true, true}, rt01, 2,
         rsRecoverable, 2 * kDataSectors},
        {"stripe of mirrors, a whole mirror missing", "Stripe", "Mirror", 2, 2, {true, true, false, false}, rt10, 2,
         rsBroken, -1},
        {"mirror of mirrors", "Mirror", "Mirror", 2, 2, {false, true, false, true}, rt1, 4, rsRecoverable,
         kDataSectors},
        {"concatenation of concatenations", "Concat", "Concat", 2, 2, {}, rtJbod, 4, rsGood, 4 * kDataSectors},
        {"concatenation of stripes", "Concat", "Stripe", 2, 2, {}, rtAuto, 2, rsGood, -1},
        {"stripe of stripes", "Stripe", "Stripe", 2, 2, {}, rtAuto, 2, rsGood, -1},
    };
    for (const NestedCase& c : cases) {
        EngineState state;
        RaidVendors.Clear();
        const std::string dir = MakeTempDir("apple-nested");
        const std::vector<Image> images = NestedImages(c);
        const Mounted m = MountAll(dir, images, c.present);
        // The inner sets are no arrays of their own.
        ASSERT_FALSE(RaidVendors.AutodetectedRaids().empty()) << c.what;
        // An inner set reported as an array of its own would show up here with an INNER
        // identifier.
        for (const TRaidFound& found : RaidVendors.AutodetectedRaids()) EXPECT_EQ(found.Info.Uuid, "OUTER") << c.what;
        const TRaidInfo& info = RaidVendors.AutodetectedRaids().back().Info;
        EXPECT_EQ(info.RaidType, c.type) << c.what;
        EXPECT_EQ(info.DisksInGroup, c.group) << c.what;
        EXPECT_EQ(info.Status, c.status) << c.what;
        EXPECT_EQ(info.Name, "Both") << c.what;
        ASSERT_EQ(info.Disks.size(), c.sets * c.perSet) << c.what << ": a missing set keeps its members' places";
        for (size_t k = 0; k < info.Disks.size(); ++k)
            EXPECT_EQ(info.Disks[k].DriveNumber >= 0, c.present.empty() || c.present[k]) << c.what << " member " << k;
        // Cases that are not read back stop here, as `m.info` may be null for them; for the others
        // the next check makes sure that it is set.
        if (c.stamps < 0) continue;
        ASSERT_EQ(m.arrays.size(), 1u) << c.what;
        EXPECT_EQ(m.info->BlockSize, 32768) << c.what;
        EXPECT_EQ(GoodStamps(m.arrays[0]), c.stamps) << c.what;
    }
}

TEST(AppleMetadata, DamagedHeadersAreRefusedOrLeaveTheFieldUndetected)
{
    const std::string plist = Plist("Data", "Stripe", {"MEMBER-0", "MEMBER-1"}, "0x8000");
    // `damage` changes an image that starts out as a valid first member of a two-member stripe,
    // and the defaults are the values of that stripe. `arrays` is how many sets must still be
    // found: a bad field costs only that field, a bad signature the whole set.
    const struct {
        const char* what;
        std::function<void(Image&)> damage;
        size_t arrays;
        TRaidType type = rt0;
        int32_t blockSize = 32768;
        bool memberFound = true;
    } cases[] = {
        {"signature damaged", [](Image& img) { img.bytes[size_t(kHeaderLba) * 512 + 5] = 'X'; }, 0},
        {"signature in other case", [&](Image& img) { WriteHeader(img, kHeaderLba, "S", "MEMBER-0", 0, plist, "appleraidHEADER"); }, 1},
        {"level in lower case", [](Image& img) {
             // The level is matched with its case, unlike the signature: the set is still found,
             // but its type stays rtAuto.
             WriteHeader(img, kHeaderLba, "S", "MEMBER-0", 0, Plist("D", "stripe", {"MEMBER-0", "MEMBER-1"}, "0x8000"));
         }, 1, rtAuto, 32768},
        {"chunk size past 32 bits", [](Image& img) {
             // The low 32 bits are 0x8000, so a value cut to 32 bits would pass for a valid chunk
             // size.
             WriteHeader(img, kHeaderLba, "S", "MEMBER-0", 0, Plist("D", "Stripe", {"MEMBER-0", "MEMBER-1"}, "0x100008000"));
         }, 1, rt0, -1},
        {"decimal chunk size overflowing 64 bits", [](Image& img) {
             // The number is 2^64 * 10000000 + 32768, so arithmetic that wraps at 64 bits would
             // end up with a plausible 32768.
             WriteHeader(img, kHeaderLba, "S", "MEMBER-0", 0,
                         Plist("D", "Stripe", {"MEMBER-0", "MEMBER-1"}, "184467440737095516160032768"));
         }, 1, rt0, -1},
        {"chunk size not a number", [](Image& img) {
             WriteHeader(img, kHeaderLba, "S", "MEMBER-0", 0, Plist("D", "Stripe", {"MEMBER-0", "MEMBER-1"}, "32k"));
         }, 1, rt0, -1},
        {"chunk size not a power of two", [](Image& img) {
             // 0x3000 is 12288, a whole number of sectors that reads well as a number and fails
             // only the power-of-two rule.
             WriteHeader(img, kHeaderLba, "S", "MEMBER-0", 0, Plist("D", "Stripe", {"MEMBER-0", "MEMBER-1"}, "0x3000"));
         }, 1, rt0, -1},
        {"decimal chunk size", [](Image& img) {
             WriteHeader(img, kHeaderLba, "S", "MEMBER-0", 0, Plist("D", "Stripe", {"MEMBER-0", "MEMBER-1"}, "65536"));
         }, 1, rt0, 65536},
        {"member size past 63 bits", [&](Image& img) {
             // The set is still listed from its plist; only this disk is not accepted as its
             // member, so both places stay at -1.
             WriteHeader(img, kHeaderLba, "S", "MEMBER-0", ~0ull, plist);
         }, 1, rt0, 32768, false},
        {"member without a UUID", [&](Image& img) { WriteHeader(img, kHeaderLba, "S", "", 0, plist); }, 1, rt0, 32768,
         false},
        {"partition smaller than a header, a header before it", [&](Image& img) {
             // The old GPT has to go first, because its stored checksum would otherwise enter the
             // new one.
             img.bytes.assign(img.bytes.size(), 0);
             WriteGpt(img, {{kStart, 7}});
             // Seven sectors round down to no whole 8-sector unit, so the usual arithmetic gives
             // 63 + 0 - 8 = 55, before the partition. A valid header waits there to catch a search
             // that lacks the size check.
             WriteHeader(img, kStart - 8, "S", "MEMBER-0", 0, plist);
         }, 0},
    };
    for (const auto& c : cases) {
        EngineState state;
        const std::string dir = MakeTempDir("apple-damage");
        Image img = Member("S", "MEMBER-0", plist);
        c.damage(img);
        ASSERT_TRUE(Drives.Mount(Save(dir, "m.img", img))) << c.what;
        TRaidsInfo raids;
        // The detector is called directly so that its own result can be checked, including sets
        // with undetected fields.
        AutodetectApple(RaidVendors, Drives, raids);
        ASSERT_EQ(raids.size(), c.arrays) << c.what;
        if (!c.arrays) continue;
        EXPECT_EQ(raids[0].RaidType, c.type) << c.what;
        EXPECT_EQ(raids[0].BlockSize, c.blockSize) << c.what;
        ASSERT_EQ(raids[0].Disks.size(), 2u) << c.what;
        EXPECT_EQ(raids[0].Disks[0].DriveNumber >= 0, c.memberFound) << c.what;
        // Just one image is mounted, so the second place is empty in each case that finds a set.
        EXPECT_EQ(raids[0].Disks[1].DriveNumber, -1) << c.what;
    }
}

TEST(AppleMetadata, ASetHeaderIsNeverLookedForBeforeThePartition)
{
    // A 16-sector partition: its member header 8 sectors in, the place a set's
    // own header would take 24 sectors before the partition, where another
    // disk's data happens to hold one.
    EngineState state;
    const std::string dir = MakeTempDir("apple-small");
    Image img(kMemberSectors);
    WriteGpt(img, {{kStart, 16}});
    WriteHeader(img, kStart + 8, "INNER", "MEMBER-0", 0, Plist("D", "Mirror", {"MEMBER-0", "MEMBER-1"}, ""));
    // The bait starts at sector 63 + 8 - 32 = 39, clear of the GPT, which ends at 33. It names
    // INNER as its member, so a search that went there would report OUTER as a stripe instead of
    // the mirror.
    WriteHeader(img, kStart + 8 - 32, "OUTER", "INNER", 0, Plist("O", "Stripe", {"INNER", "OTHER"}, "0x8000"));
    ASSERT_TRUE(Drives.Mount(Save(dir, "m.img", img)));
    TRaidsInfo raids;
    AutodetectApple(RaidVendors, Drives, raids);
    ASSERT_EQ(raids.size(), 1u);
    EXPECT_EQ(raids[0].Uuid, "INNER");
    EXPECT_EQ(raids[0].RaidType, rt1);
    EXPECT_EQ(raids[0].Disks.at(0).Size, 16 * 512) << "a stored size of 0 takes the partition's";
}

TEST(AppleMetadata, ChunkSizeText)
{
    // The result is 0 for text that is no usable number. Blanks around a number are accepted, but
    // the rest must be digits to the end, so "12a" does not count as 12. The limit is the largest
    // int32_t: 0x7FFFFFFF passes, and one more is refused in hex and in decimal.
    const struct {
        const char* text;
        int32_t value;
    } cases[] = {
        {"0x8000", 32768}, {"0X10000", 65536}, {"32768", 32768}, {" 4096 ", 4096}, {"0x7FFFFFFF", 0x7FFFFFFF},
        {"0x80000000", 0}, {"2147483648", 0}, {"0xFFFFFFFFFFFFFFFFFFFF", 0}, {"", 0}, {"0x", 0}, {"12a", 0},
        {"-1", 0}, {"0x1g", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseAppleChunkSize(c.text), c.value) << c.text;
}

}  // namespace
