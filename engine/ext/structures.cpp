// Checks of an ext volume's structures across its whole extent: group
// descriptors, inode table blocks, the blocks of the folders found in them and
// the root folder's records, each against its
// checksum (metadata_csum, gdt_csum) or, without one, against the volume's
// bounds and the inode bitmaps. A volume read through a wrong member order
// passes its superblock but fails these where a stripe comes from the wrong member.
#include <algorithm>
#include <array>
#include <map>
#include <vector>

#include "engine/ext/e_uExtX.h"
#include "engine/ext/layout.h"
#include "engine/sectors/e_uReadSectors.h"
#include "foundation/uByteReader.h"
#include "foundation/uCrc32c.h"

namespace {

constexpr int64_t kDescChecksumAt = 0x1E;     // group descriptor: 16-bit checksum
constexpr int64_t kDescUnusedLo = 0x1C, kDescUnusedHi = 0x32;  // inodes never used at the table's end
constexpr int64_t kRootInode = 2;
// Samples per volume: enough to cross many stripes, few enough for a search.
constexpr int64_t kGroupSamples = 48;
constexpr int64_t kTableBlockSamples = 48;
constexpr int64_t kRecordSamples = 64;
constexpr int64_t kFolderSamples = 64;
constexpr int64_t kBlocksPerFolder = 4;
// A checksummed folder block ends in a record of inode 0, 12 bytes, type 0xDE, holding the checksum.
constexpr int64_t kDirTailSize = 12;
constexpr uint8_t kDirTailType = 0xDE;

uint16_t Crc16(uint16_t crc, std::span<const uint8_t> bytes)
{
    for (uint8_t b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = crc & 1 ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}

std::array<uint8_t, 4> Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

class TChecker {
public:
    explicit TChecker(TDriveInfo& drive) : FDrive(drive) {}

    TStructureTally Run()
    {
        if (!ReadSuperblock()) return FTally;
        CheckGroups();
        CheckFolders();
        CheckRootFolder();
        return FTally;
    }

private:
    // Bytes of the volume; false when any sector could not be read.
    bool Read(int64_t at, int64_t length, std::vector<uint8_t>& out) { return ReadDriveBytesExact(FDrive, at, length, out); }
    bool ReadBlock(int64_t block, std::vector<uint8_t>& out)
    {
        return block > 0 && block < FSb.BlocksCount && Read(block * FSb.BlockSize, FSb.BlockSize, out);
    }
    void Count(bool good)
    {
        ++FTally.Checked;
        if (!good) ++FTally.Failed;
    }

    bool ReadSuperblock()
    {
        std::vector<uint8_t> sb;
        if (!Read(EXT_SUPERBLOCK_OFFSET, EXT_SUPERBLOCK_SIZE, sb) || !DecodeExtSuperblockFields(sb, 0, FSb)) return false;
        if (FSb.Magic != EXT_SUPERBLOCK_MAGIC || FSb.BlockSize <= 0 || FSb.BlocksPerGroup == 0 || FSb.InodesPerGroup == 0 ||
            FSb.BlocksCount <= FSb.FirstDataBlock || FSb.InodeSize < EXT_INODE_BASE_SIZE || FSb.InodeSize > FSb.BlockSize ||
            FSb.DescSize < EXT_GROUP_DESCRIPTOR_MIN_SIZE || FSb.DescSize > FSb.BlockSize)
            return false;
        FMetadataCsum = (FSb.FeatureRoCompat & EXT_RO_COMPAT_METADATA_CSUM) != 0;
        FGdtCsum = !FMetadataCsum && (FSb.FeatureRoCompat & EXT_RO_COMPAT_GDT_CSUM) != 0;
        std::copy_n(FSb.Uuid, 16, FUuid.begin());
        FSeed = FSb.ChecksumSeed;
        FGroups = (FSb.BlocksCount - FSb.FirstDataBlock - 1) / FSb.BlocksPerGroup + 1;  // no overflow near the top
        return FGroups > 0;
    }

    // The descriptor of group g as stored, empty when it cannot be read.
    bool Descriptor(int64_t g, std::vector<uint8_t>& out)
    {
        if (FSb.FeatureIncompat & EXT_INCOMPAT_META_BG) {
            // Descriptors in meta groups lie elsewhere: only the first table is read here.
            const int64_t perBlock = FSb.BlockSize / FSb.DescSize;
            if (g >= int64_t(FSb.FirstMetaBg) * perBlock) return false;
        }
        const int64_t tableStart = (int64_t(FSb.FirstDataBlock) + 1) * FSb.BlockSize;
        return Read(tableStart + g * FSb.DescSize, FSb.DescSize, out);
    }

    bool DescriptorChecksumHolds(int64_t g, std::span<const uint8_t> d)
    {
        const uint16_t stored = LoadLeAs<uint16_t>(d, kDescChecksumAt);
        const auto group = Le32(uint32_t(g));
        if (FMetadataCsum) {
            uint32_t crc = Crc32cUpdate(FSeed, group);
            crc = Crc32cUpdate(crc, d.subspan(0, kDescChecksumAt));
            const std::array<uint8_t, 2> zero{};
            crc = Crc32cUpdate(crc, zero);
            crc = Crc32cUpdate(crc, d.subspan(kDescChecksumAt + 2));
            return uint16_t(crc) == stored;
        }
        uint16_t crc = Crc16(0xFFFF, FUuid);
        crc = Crc16(crc, group);
        crc = Crc16(crc, d.subspan(0, kDescChecksumAt));
        crc = Crc16(crc, d.subspan(kDescChecksumAt + 2));
        return crc == stored;
    }

    // An inode in use is sound: its checksum, or without one a kind and an extent root that fit.
    bool InodeSound(uint32_t number, std::span<const uint8_t> inode)
    {
        if (FMetadataCsum) return ExtInodeChecksumHolds(inode, FSeed, number);
        TExtInodeFields f;
        if (!DecodeExtInodeFields(inode, 0, FSb.InodeSize, f) || (f.Mode & 0xF000) == 0) return false;
        if (f.Flags & EXT_INODE_EXTENTS) {
            TExtExtentHeader h;
            return DecodeExtExtentHeader(f.Blocks, h) && h.Magic == EXT_EXTENT_MAGIC && h.Entries <= h.Max;
        }
        return true;
    }

    void CheckGroups()
    {
        const int64_t step = std::max<int64_t>(1, FGroups / kGroupSamples);
        const int64_t tableBlocks = (int64_t(FSb.InodesPerGroup) * FSb.InodeSize + FSb.BlockSize - 1) / FSb.BlockSize;
        const int64_t perBlock = FSb.BlockSize / FSb.InodeSize;
        std::vector<uint8_t> d, block;
        for (int64_t g = 0; g < FGroups; g += step) {
            if (!Descriptor(g, d)) continue;
            TExtGroupDescriptor desc;
            if (!DecodeExtGroupDescriptor(d, 0, FSb.DescSize, desc)) continue;
            const bool inBounds = desc.BlockBitmap > 0 && desc.BlockBitmap < FSb.BlocksCount && desc.InodeBitmap > 0 &&
                                  desc.InodeBitmap < FSb.BlocksCount && desc.InodeTable > 0 &&
                                  desc.InodeTable + tableBlocks <= FSb.BlocksCount;
            Count(inBounds && (FMetadataCsum || FGdtCsum ? DescriptorChecksumHolds(g, d) : true));
            if (!inBounds || (desc.Flags & EXT_BG_INODE_UNINIT)) continue;
            if (g == 0) FGroup0InodeBitmap = desc.InodeBitmap, FGroup0Table = desc.InodeTable;
            // The table's part in use: what the descriptor says was never used lies at its end.
            int64_t used = FSb.InodesPerGroup;
            if (FMetadataCsum || FGdtCsum)
                used -= int64_t(LoadLeAs<uint16_t>(d, kDescUnusedLo)) |
                        (FSb.DescSize >= EXT_GROUP_DESCRIPTOR_WIDE_SIZE ? int64_t(LoadLeAs<uint16_t>(d, kDescUnusedHi)) << 16 : 0);
            const int64_t usedBlocks = std::clamp<int64_t>((used + perBlock - 1) / perBlock, 0, tableBlocks);
            const int64_t blockStep = std::max<int64_t>(1, usedBlocks / kTableBlockSamples);
            for (int64_t b = 0; b < usedBlocks; b += blockStep) {
                if (!ReadBlock(desc.InodeTable + b, block)) continue;
                // One statement per table block: every inode written in it is sound.
                bool any = false, sound = true;
                for (int64_t i = 0; i < perBlock; ++i) {
                    const std::span<const uint8_t> inode(block.data() + i * FSb.InodeSize, size_t(FSb.InodeSize));
                    if (std::all_of(inode.begin(), inode.end(), [](uint8_t x) { return x == 0; })) continue;
                    const auto number = uint32_t(g * FSb.InodesPerGroup + b * perBlock + i + 1);
                    any = true;
                    const bool good = InodeSound(number, inode);
                    sound = sound && good;
                    TExtInodeFields f;
                    if (good && FFolders.size() < size_t(kFolderSamples) && DecodeExtInodeFields(inode, 0, FSb.InodeSize, f) &&
                        (f.Mode & 0xF000) == 0x4000 && f.Links > 0)
                        FFolders.push_back({number, std::vector<uint8_t>(inode.begin(), inode.end())});
                }
                if (any) Count(sound);
            }
        }
    }

    bool InodeInUse(uint32_t number)
    {
        if (number == 0 || number > FSb.InodesCount) return false;
        const int64_t g = (int64_t(number) - 1) / FSb.InodesPerGroup, bit = (int64_t(number) - 1) % FSb.InodesPerGroup;
        auto cached = FInodeBitmaps.find(g);
        if (cached == FInodeBitmaps.end()) {
            std::vector<uint8_t> d, bitmap;
            TExtGroupDescriptor desc;
            if (!Descriptor(g, d) || !DecodeExtGroupDescriptor(d, 0, FSb.DescSize, desc) ||
                (desc.Flags & EXT_BG_INODE_UNINIT) || !ReadBlock(desc.InodeBitmap, bitmap))
                bitmap.clear();
            cached = FInodeBitmaps.emplace(g, std::move(bitmap)).first;
        }
        const std::vector<uint8_t>& bitmap = cached->second;
        if (bit / 8 >= int64_t(bitmap.size())) return false;
        return (bitmap[size_t(bit / 8)] >> (bit % 8)) & 1;
    }

    // The blocks of the folders met in the inode tables (they lie among the
    // data, all over the volume): each carries its checksum, or without one
    // records that chain to the block's end and name inodes in use.
    void CheckFolders()
    {
        std::vector<uint8_t> block;
        for (const auto& [number, inode] : FFolders) {
            TExtInodeFields f;
            TExtExtentHeader h;
            if (!DecodeExtInodeFields(inode, 0, FSb.InodeSize, f) || !(f.Flags & EXT_INODE_EXTENTS)) continue;
            if (!DecodeExtExtentHeader(f.Blocks, h) || h.Magic != EXT_EXTENT_MAGIC || h.Depth != 0) continue;
            int64_t read = 0;
            for (int64_t e = 0; e < h.Entries && read < kBlocksPerFolder; ++e) {
                TExtExtent x;
                if (!DecodeExtExtent(f.Blocks, e, x) || x.Length > EXT_EXTENT_UNWRITTEN) continue;
                for (int64_t b = 0; b < x.Length && read < kBlocksPerFolder; ++b, ++read) {
                    if (!ReadBlock(x.Start + b, block)) continue;
                    const int verdict = FolderBlockSound(number, f.Generation, block);
                    if (verdict >= 0) Count(verdict == 1);
                }
            }
        }
    }

    // 1 sound, 0 not, -1 no statement (an index node of a hashed folder).
    int FolderBlockSound(uint32_t number, uint32_t generation, std::span<const uint8_t> block)
    {
        const int64_t size = FSb.BlockSize;
        if (FMetadataCsum) {
            const int64_t tail = size - kDirTailSize;
            const bool hasTail = LoadLeAs<uint32_t>(block, tail) == 0 && LoadLeAs<uint16_t>(block, tail + 4) == kDirTailSize &&
                                 block[size_t(tail + 6)] == 0 && block[size_t(tail + 7)] == kDirTailType;
            if (!hasTail) {
                // Index nodes keep their checksum elsewhere; a leaf without its tail is damaged.
                TExtDirRecord r;
                return DecodeExtDirRecord(block, 0, r) && r.Inode == 0 && r.RecordLength(size) == size ? -1 : 0;
            }
            uint32_t crc = Crc32cUpdate(FSeed, Le32(number));
            crc = Crc32cUpdate(crc, Le32(generation));
            crc = Crc32cUpdate(crc, block.subspan(0, size_t(tail)));
            return crc == LoadLeAs<uint32_t>(block, size - 4) ? 1 : 0;
        }
        int64_t offset = 0;
        while (offset + EXT_DIR_RECORD_HEADER_SIZE <= size) {
            TExtDirRecord r;
            if (!DecodeExtDirRecord(block, offset, r)) return 0;
            const int64_t length = r.RecordLength(size);
            if (length < EXT_DIR_RECORD_HEADER_SIZE || offset + length > size) return 0;
            if (r.Inode != 0 && r.NameLength > 0 && !InodeInUse(r.Inode)) return 0;
            offset += length;
        }
        return offset == size ? 1 : 0;
    }

    // The root folder's first block: "." and ".." are the root, every other record names an inode in use.
    void CheckRootFolder()
    {
        if (FGroup0Table <= 0) return;
        std::vector<uint8_t> table;
        const int64_t at = (kRootInode - 1) * FSb.InodeSize;
        if (!ReadBlock(FGroup0Table + at / FSb.BlockSize, table)) return;
        TExtInodeFields root;
        if (!DecodeExtInodeFields(table, at % FSb.BlockSize, FSb.InodeSize, root)) return;
        int64_t first = 0;
        if (root.Flags & EXT_INODE_EXTENTS) {
            TExtExtentHeader h;
            TExtExtent e;
            if (!DecodeExtExtentHeader(root.Blocks, h) || h.Magic != EXT_EXTENT_MAGIC || h.Depth != 0 || h.Entries == 0 ||
                !DecodeExtExtent(root.Blocks, 0, e)) {
                Count(false);
                return;
            }
            first = e.Start;
        } else {
            first = ExtBlockPointer(root.Blocks, 0);
        }
        std::vector<uint8_t> block;
        if (!ReadBlock(first, block)) {
            Count(false);
            return;
        }
        int64_t offset = 0;
        for (int records = 0; offset + EXT_DIR_RECORD_HEADER_SIZE <= FSb.BlockSize && records < kRecordSamples; ++records) {
            TExtDirRecord r;
            if (!DecodeExtDirRecord(block, offset, r)) break;
            const int64_t length = r.RecordLength(FSb.BlockSize);
            if (length < EXT_DIR_RECORD_HEADER_SIZE || offset + length > FSb.BlockSize) {
                Count(false);
                return;
            }
            if (records < 2) Count(r.Inode == kRootInode && r.NameIs(records == 0 ? "." : ".."));
            else if (r.Inode != 0 && r.NameLength > 0) Count(InodeInUse(r.Inode));
            offset += length;
        }
    }

    TDriveInfo& FDrive;
    TExtSuperblock FSb;
    TStructureTally FTally;
    std::array<uint8_t, 16> FUuid{};
    uint32_t FSeed = 0;
    bool FMetadataCsum = false, FGdtCsum = false;
    int64_t FGroups = 0;
    int64_t FGroup0InodeBitmap = 0, FGroup0Table = 0;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> FFolders;  // inode number and bytes
    std::map<int64_t, std::vector<uint8_t>> FInodeBitmaps;             // by group; empty: unreadable
};

}  // namespace

TStructureTally ExtCheckStructures(TDriveContext context) { return TChecker(context.Drive).Run(); }
