/*
 * Checks the listing of disk images found inside other files, and the VHD reader beneath it,
 * against fixture images held in memory. Each image is wrapped in a block source and given either
 * to ListContainedDisk, whose entries are turned into sorted text lines and compared, or to
 * OpenVhdDisk, whose bytes are compared with the raw disk. The damage test patches copies of a
 * good dynamic VHD and expects it to be refused, or to fail only where the block table is wrong.
 */
#include "engine/analysis/e_uContainedDisks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/drives/e_uVhdImages.h"
#include "engine/sectors/e_uReadSectors.h"
#include "platform/BlockSource.h"
#include "tests/support/Fixtures.h"

namespace {

// A block source over a byte vector. Reads follow the short-read rule: -1 for a negative offset or
// length, 0 at or past the end, otherwise the bytes that are there.
class TBytes final : public IBlockSource {
public:
    explicit TBytes(std::vector<uint8_t> bytes) : FBytes(std::move(bytes)) {}
    int64_t ReadAt(int64_t offset, void* buffer, int64_t length) override
    {
        if (offset < 0 || length < 0) return -1;
        const int64_t size = int64_t(FBytes.size());
        if (offset >= size) return 0;
        // With 700 bytes held, a read of 512 at offset 512 gives 188.
        const int64_t n = std::min(length, size - offset);
        std::memcpy(buffer, FBytes.data() + offset, size_t(n));
        ++Reads;
        return n;
    }
    int64_t Size() const override { return int64_t(FBytes.size()); }
    int32_t LogicalSectorSize() const override { return 512; }
    int32_t PhysicalSectorSize() const override { return 512; }
    int Reads = 0;

private:
    std::vector<uint8_t> FBytes;
};

// A missing fixture fails the test by the expectation but doesn't stop it; the caller goes on with
// an empty image.
std::vector<uint8_t> Fixture(const std::string& name)
{
    const std::string path = FixturePath("archive/" + name);
    EXPECT_FALSE(path.empty()) << name;
    return path.empty() ? std::vector<uint8_t>{} : ReadWholeFile(path);
}

// "path/" for a folder, "path size" for a file; sorted.
std::vector<std::string> Listed(const std::vector<uint8_t>& image, size_t cap = 1000)
{
    const TContainedListing listing = ListContainedDisk(std::make_shared<TBytes>(image), cap);
    std::vector<std::string> lines;
    for (const TContainedEntry& e : listing.Entries)
        lines.push_back(e.IsFolder ? e.Path + "/" : e.Path + " " + std::to_string(e.Size));
    // Sorting makes the compare independent of the order in which the disk was walked. The
    // expected lists must be in byte order too, with capitals before small letters.
    std::sort(lines.begin(), lines.end());
    return lines;
}

// VHD structures store numbers high byte first: 0x01020304 is written as 01 02 03 04.
void PutBe32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

// The footer's checksum made right again after a change.
void Reseal(std::vector<uint8_t>& b, size_t at)
{
    // The checksum is the inverted sum of the footer's 512 bytes with the checksum field taken as
    // zero, so the field is cleared before adding up.
    PutBe32(b, at + 0x40, 0);
    uint32_t sum = 0;
    for (size_t i = 0; i < 512; ++i) sum += b[at + i];
    PutBe32(b, at + 0x40, ~sum);
}

// Every folder at every depth, docs/sub two below the root.
const std::vector<std::string> kVolume = {"data.bin 5000", "docs/", "docs/Readme.md 2048", "docs/sub/",
                                          "docs/sub/deep.txt 300", "top.txt 1024"};
// The FAT16 partition becomes a folder that prefixes all its paths. The second is listed as a
// plain file of its whole size, 2097152 bytes or 2 MiB.
const std::vector<std::string> kPartitioned = {
    "Partition 1 (FAT16)/", "Partition 1 (FAT16)/data.bin 5000", "Partition 1 (FAT16)/docs/",
    "Partition 1 (FAT16)/docs/Readme.md 2048", "Partition 1 (FAT16)/docs/sub/",
    "Partition 1 (FAT16)/docs/sub/deep.txt 300", "Partition 1 (FAT16)/top.txt 1024", "Partition 2 2097152"};

}  // namespace

// Images made by mkfs.fat, mtools, sfdisk and qemu-img
// (tools/fixtures/make-disk-container-fixtures.sh).
TEST(ContainedDisks, ListsTheVolumesAndTheirFoldersOfRealImages)
{
    // Taken before any image is opened, so a source left open by one of the listings shows as a
    // higher count afterwards.
    const size_t openBefore = ReadSources.OpenCount();
    struct Case {
        const char* Image;
        std::vector<std::string> Expected;
    };
    const Case cases[] = {
        {"volume.fat", kVolume},
        {"volume-fixed.vhd", kVolume},
        {"disk.img", kPartitioned},
        {"disk-dynamic.vhd", kPartitioned},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Image);
        EXPECT_EQ(Listed(Fixture(c.Image)), c.Expected);
    }
    // Nothing stays attached to the sector layer.
    EXPECT_EQ(ReadSources.OpenCount(), openBefore);
    // The cap stops the listing.
    const TContainedListing capped = ListContainedDisk(std::make_shared<TBytes>(Fixture("disk.img")), 2);
    // The whole listing of this image has 8 entries, so a cap of 2 must cut it and say so.
    EXPECT_TRUE(capped.TooMany);
    EXPECT_EQ(capped.Entries.size(), 2u);
}

TEST(ContainedDisks, DynamicVhdReadsAsTheDiskItWasMadeFrom)
{
    const std::vector<uint8_t> raw = Fixture("disk.img");
    const std::shared_ptr<IBlockSource> disk = OpenVhdDisk(std::make_shared<TBytes>(Fixture("disk-dynamic.vhd")));
    ASSERT_TRUE(disk);
    // The virtual disk may be larger than the raw image it was made from; the part beyond must
    // read as zeros, as checked below.
    ASSERT_GE(disk->Size(), int64_t(raw.size()));
    std::vector<uint8_t> got(size_t(disk->Size()));
    // Reads across block boundaries, in odd pieces.
    for (int64_t at = 0; at < disk->Size();) {
        // 777777 is no multiple of 512, so reads begin and end inside sectors. When each is
        // filled, the third runs from 1555554 to 2333331 and crosses the 2 MiB mark.
        const int64_t n = disk->ReadAt(at, got.data() + at, std::min<int64_t>(777777, disk->Size() - at));
        ASSERT_GT(n, 0) << at;
        at += n;
    }
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), got.begin()));
    EXPECT_TRUE(std::all_of(got.begin() + int64_t(raw.size()), got.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(disk->ReadAt(disk->Size(), got.data(), 10), 0);
}

TEST(ContainedDisks, DamagedVhdIsRefusedOrFailsOnlyItsBadBlocks)
{
    const std::vector<uint8_t> good = Fixture("disk-dynamic.vhd");
    ASSERT_GT(good.size(), 4096u);
    // A dynamic VHD has its footer in the last 512 bytes and a copy of it at offset 0.
    const size_t tail = good.size() - 512;
    // Dynamic header at 512, block table at 1536 (qemu-img's layout).
    struct Case {
        const char* What;
        std::function<void(std::vector<uint8_t>&)> Change;
        bool Opens;
    };
    // Cases that change a footer field do so in both copies and reseal them, so the refusal comes
    // from the field and not from the checksum. In "table larger than the file", size / 4 entries
    // of 4 bytes take as much room as the whole file, and starting at 1536 they must run past its
    // end.
    const Case cases[] = {
        {"both footers unsealed", [&](auto& b) { b[0x30] ^= 1; b[tail + 0x30] ^= 1; }, false},
        {"the end cut off: the copy at the start serves", [](auto& b) { b.resize(b.size() - 300); }, true},
        {"a differencing disk", [&](auto& b) { for (size_t f : {size_t(0), tail}) { PutBe32(b, f + 0x3C, 4); Reseal(b, f); } }, false},
        {"header past the end", [&](auto& b) { for (size_t f : {size_t(0), tail}) { PutBe32(b, f + 0x14, 0x7FFFFF00); Reseal(b, f); } }, false},
        {"no sparse cookie", [](auto& b) { b[512] = 'X'; }, false},
        {"block size not whole sectors", [](auto& b) { PutBe32(b, 512 + 0x20, 1000); }, false},
        {"table larger than the file", [](auto& b) { PutBe32(b, 512 + 0x1C, uint32_t(b.size() / 4)); }, false},
        {"table too large to take", [](auto& b) { PutBe32(b, 512 + 0x1C, 0xFFFFFFFF); }, false},
        {"table too small for the disk", [](auto& b) { PutBe32(b, 512 + 0x1C, 1); }, false},
        {"first block past the end", [](auto& b) { PutBe32(b, 1536, 0x00FFFFF0); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        std::vector<uint8_t> bytes = good;
        c.Change(bytes);
        const std::shared_ptr<IBlockSource> disk = OpenVhdDisk(std::make_shared<TBytes>(bytes));
        EXPECT_EQ(disk != nullptr, c.Opens);
        // Whatever it is, listing it ends and keeps to the cap.
        EXPECT_LE(ListContainedDisk(std::make_shared<TBytes>(bytes), 10).Entries.size(), 10u);
    }
    // A block the table places past the file's end fails its reads; the others read.
    std::vector<uint8_t> bad = good;
    // Table entries count sectors: 0x00FFFFF0 * 512 is 8589926400, far past the end of the file.
    // Only the first entry is changed.
    PutBe32(bad, 1536, 0x00FFFFF0);
    const std::shared_ptr<IBlockSource> disk = OpenVhdDisk(std::make_shared<TBytes>(bad));
    ASSERT_TRUE(disk);
    std::vector<uint8_t> sector(512);
    // Offset 0 lies in the block with the bad entry. The read 2 MiB in falls in a later block and
    // must still give a full sector.
    EXPECT_EQ(disk->ReadAt(0, sector.data(), 512), -1);
    EXPECT_EQ(disk->ReadAt(2 << 20, sector.data(), 512), 512);
}
