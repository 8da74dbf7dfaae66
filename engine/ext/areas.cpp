// The ext volume's area map: per block group its start, the superblock and
// descriptor copies of the groups that keep them, the bitmaps and inode
// tables (once per flexible group) and where the group's data begins.
#include <algorithm>

#include "engine/base/e_uVolumeAreas.h"
#include "engine/ext/e_uExtX.h"
#include "engine/sectors/e_uReadSectors.h"

namespace {
// More rows than any sane volume has of one kind: a bound for counts read from disk.
constexpr int64_t kMaxGroupRows = 1 << 22;

struct TGroupPlaces {
    int64_t BlockBitmap = 0, InodeBitmap = 0, Inodes = 0, Data = 0;
};
}  // namespace

bool ExtAreas(TDriveContext context, TVolumeAreas& result)
{
    TDriveInfo& drive = context.Drive;
    result.Kind = tsExtX;
    if (!ExtX.IsSystemFilled(drive)) return true;
    TExtXInfo& info = ExtXInfoOf(drive);
    if (info.Groups.empty()) ExtX.FillGroups(&drive, false);
    const int64_t blockSize = info.BlockSize, perGroup = info.BlocksPerGroup, firstData = info.FirstDataBlock;
    if (blockSize <= 0 || perGroup <= 0) return true;
    const int64_t groups = std::min<int64_t>(int64_t(info.Groups.size()), kMaxGroupRows);
    if (groups == 0) return true;
    const int64_t bps = AreaSectorSize(DriveSectorSize(drive));
    const int64_t flex = std::clamp<int64_t>(info.FlexibleBlockGroupsSize, 1, kMaxGroupRows);
    const int64_t inodeTableBlocks = (int64_t(info.InodesPerGroup) * info.InodeSize + blockSize - 1) / blockSize;
    std::vector<int64_t> superblockGroups;
    std::vector<TGroupPlaces> places;
    places.reserve(size_t(groups));
    for (int64_t g = 0; g < groups; ++g) {
        const TExtXGroup& group = info.Groups[size_t(g)];
        if (group.HasSuperBlockCopy) superblockGroups.push_back(g);
        // The data begins after whatever metadata of the volume lies at the group's start.
        const int64_t start = g * perGroup + firstData;
        const int64_t end = start + perGroup;
        int64_t data = start;
        if (group.HasSuperBlockCopy) {
            const int64_t descriptorBlocks =
                (info.GroupCount * int64_t(info.GroupDescriptorsRecordSize) + blockSize - 1) / blockSize;
            data += 1 + (info.MetaBg ? 0 : descriptorBlocks + info.ReservedGdtBlocks);
        }
        for (const auto& [at, length] : {std::pair<int64_t, int64_t>{group.BlockBitmapLocation, 1},
                                         {group.InodeBitmapLocation, 1}, {group.InodesLocation, inodeTableBlocks}})
            if (at >= data && at < end) data = std::max(data, std::min(at + length, end));
        places.push_back({group.BlockBitmapLocation, group.InodeBitmapLocation, group.InodesLocation, data});
    }

    // A row of a group: its number and a block; no place (and no block shown) when it does not fit.
    const auto row = [&](int64_t group, int64_t block) {
        const int64_t byte = AreaByteOf(block, blockSize);
        return AreaRow(AreaNumber(TAreaLabel::Group, group, false),
                       byte < 0 ? AreaLabel(TAreaLabel::None) : AreaNumber(TAreaLabel::Block, block, true), byte);
    };
    const auto head = [](TAreaLabel label) {
        TAreaRoot root;
        root.Head = AreaRow(AreaLabel(label), AreaLabel(TAreaLabel::None));
        return root;
    };

    TAreaRoot starts = head(TAreaLabel::Groups);
    // Group starts are evenly spaced: one run, without places when the last does not fit.
    const bool fits = AreaByteOf((groups - 1) * perGroup + firstData, blockSize) >= 0;
    TAreaRows all = row(0, fits ? firstData : -1);
    all.Count = groups;
    all.Cells[0].NumberStep = 1;
    if (fits) {
        all.Cells[1].NumberStep = perGroup;
        all.ByteStep = perGroup * blockSize;
    }
    starts.Children.push_back(all);

    TAreaRoot superblocks = head(TAreaLabel::Superblocks), descriptors = head(TAreaLabel::GroupDescriptors);
    for (size_t i = 0; i < superblockGroups.size(); ++i) {
        const int64_t g = superblockGroups[i];
        if (i == 0) {
            // The primary superblock lies 1024 bytes into the volume.
            const int64_t base = AreaByteOf(g * perGroup, blockSize);
            superblocks.Children.push_back(AreaRow(AreaNumber(TAreaLabel::Group, g, false),
                                                   AreaNumber(TAreaLabel::Byte, 1024, true),
                                                   base < 0 ? -1 : base / bps * bps + 1024 / bps * bps));
            descriptors.Children.push_back(row(g, ExtX.DescriptorBlock(info, 0)));
        } else {
            superblocks.Children.push_back(row(g, g * perGroup + firstData));
            descriptors.Children.push_back(row(g, g * perGroup + firstData + 1));
        }
    }

    TAreaRoot blockBitmaps = head(TAreaLabel::BlockBitmaps), inodeBitmaps = head(TAreaLabel::InodeBitmaps),
              inodes = head(TAreaLabel::Inodes), data = head(TAreaLabel::Data);
    for (int64_t g = 0; g < groups; g += flex) {
        blockBitmaps.Children.push_back(row(g, places[size_t(g)].BlockBitmap));
        inodeBitmaps.Children.push_back(row(g, places[size_t(g)].InodeBitmap));
        inodes.Children.push_back(row(g, places[size_t(g)].Inodes));
    }
    for (int64_t g = 0; g < groups; ++g) data.Children.push_back(row(g, places[size_t(g)].Data));

    result.Roots = {std::move(starts), std::move(superblocks), std::move(descriptors), std::move(blockBitmaps),
                    std::move(inodeBitmaps), std::move(inodes), std::move(data)};
    return true;
}
