// The Btrfs block of a saved drive record. The catalog's keys of the key
// table are stored as (tree, object, key) triples; a top-level object's key
// is the object itself past a base and needs none.
#include <map>

#include "engine/btrfs/e_uBtrfs.h"
#include "engine/savedanalysis/readerblock.h"

namespace {

struct TLoadedID {
    int64_t Tree = 0;
    int64_t Object = 0;
    int64_t Key = 0;
};

struct TLoaded {
    TBtrfsInfo Info;
    std::vector<TLoadedID> IDs;
};

// The superblock's geometry and its device item's sizes.
constexpr dai::TFields kSuperblock{dai::Field(&TBtrfsInfo::Root, 8),       dai::Field(&TBtrfsInfo::Chunk, 8),
                                   dai::Field(&TBtrfsInfo::TotalBytes, 8), dai::Field(&TBtrfsInfo::BytesUsed, 8),
                                   dai::Field(&TBtrfsInfo::SectorSize, 4), dai::Field(&TBtrfsInfo::NodeSize, 4),
                                   dai::Field(&TBtrfsInfo::DevCount, 8)};
constexpr dai::TFields kDevItem{dai::Field(&TBtrfsDevItem::ID, 8), dai::Field(&TBtrfsDevItem::TotalBytes, 8),
                                dai::Field(&TBtrfsDevItem::BytesUsed, 8)};
// A chunk: its range and I/O size, its profile (an enumeration, checked on
// reading) between these and its stripe geometry; then each stripe's device
// and offset, followed by the device's UUID.
constexpr dai::TFields kChunk{dai::Field(&TBtrfsChunk::AddressVirtual, 8), dai::Field(&TBtrfsChunk::Size, 8),
                              dai::Field(&TBtrfsChunk::HasMetadata, 1), dai::Field(&TBtrfsChunk::MinimalIO, 4)};
constexpr dai::TFields kChunkStripes{dai::Field(&TBtrfsChunk::StripeLength, 4), dai::Field(&TBtrfsChunk::SubStripes, 4)};
constexpr dai::TFields kStripe{dai::Field(&TBtrfsStripe::DeviceID, 8), dai::Field(&TBtrfsStripe::Offset, 8)};

void Write(dai::TWriter& w, const TBtrfsInfo& x)
{
    dai::WriteBytes16(w, x.UUID);
    kSuperblock.Write(w, x);
    kDevItem.Write(w, x.DevItem);
    dai::WriteBytes16(w, x.DevItem.UUID);
    dai::WriteBytes16(w, x.DevItem.FSUUID);
    w.Bool(x.ChunksFilled);
    dai::WriteArray(w, x.Chunks, [&](const TBtrfsChunk& c) {
        kChunk.Write(w, c);
        w.Int(c.Profile, 1);
        kChunkStripes.Write(w, c);
        dai::WriteArray(w, c.Stripes, [&](const TBtrfsStripe& s) {
            kStripe.Write(w, s);
            dai::WriteBytes16(w, s.DeviceUUID);
        });
    });
    w.Int(x.Keys.Count(), 4);
    for (int64_t key = 1; key <= x.Keys.Count(); ++key) {
        const auto [tree, object] = x.Keys.At(key);
        w.Int(tree, 8);
        w.Int(object, 8);
        w.Int(key, 8);
    }
}

bool Read(dai::TReader& r, TLoaded& loaded)
{
    TBtrfsInfo& x = loaded.Info;
    dai::ReadBytes16(r, x.UUID);
    kSuperblock.Read(r, x);
    kDevItem.Read(r, x.DevItem);
    dai::ReadBytes16(r, x.DevItem.UUID);
    dai::ReadBytes16(r, x.DevItem.FSUUID);
    r.Bool(x.ChunksFilled);
    if (!dai::ReadArray(r, 8 + 8 + 1 + 4 + 1 + 4 + 4 + 4, x.Chunks, [&](TBtrfsChunk& c) {
            kChunk.Read(r, c);
            r.Enum(c.Profile, bpRaid1C4, "chunk profile");
            kChunkStripes.Read(r, c);
            return dai::ReadArray(r, 32, c.Stripes, [&](TBtrfsStripe& s) {
                return kStripe.Read(r, s) && dai::ReadBytes16(r, s.DeviceUUID);
            });
        }))
        return false;
    return dai::ReadArray(r, 24, loaded.IDs, [&](TLoadedID& id) {
        return r.IntInto(8, id.Tree) && r.IntInto(8, id.Object) && r.IntInto(8, id.Key);
    });
}

// The keys as the catalog holds them: every key from 1 up named once. False
// (nothing taken) otherwise.
bool TakeKeys(const std::vector<TLoadedID>& ids, TBtrfsInfo& state)
{
    const size_t total = ids.size();
    std::vector<std::pair<int64_t, int64_t>> keys(total);
    std::vector<bool> seen(total, false);
    for (const TLoadedID& id : ids) {
        if (id.Key < 1 || static_cast<size_t>(id.Key) > total || seen[static_cast<size_t>(id.Key - 1)]) return false;
        seen[static_cast<size_t>(id.Key - 1)] = true;
        keys[static_cast<size_t>(id.Key - 1)] = {id.Tree, id.Object};
    }
    TBtrfsKeyTable table;
    for (const auto& [tree, object] : keys) {
        if (table.Find(tree, object)) return false;
        table.Add(tree, object);
    }
    state.Keys = std::move(table);
    return true;
}

// Described from the superblock and its chunk tree again; the catalog's keys
// come from the block (its entries name files by them), and chunks the live
// walk found metadata in are marked again.
bool Use(TDriveContext drive, TLoaded& loaded)
{
    if (loaded.Info.NodeSize <= 0) return false;
    if (!Btrfs.GetDriveInfo(&drive.Drive)) return false;
    TBtrfsInfo* state = Btrfs.Volumes.Find(drive.Drive);
    if (!state || state->NodeSize != loaded.Info.NodeSize || state->UUID != loaded.Info.UUID) return false;
    if (!TakeKeys(loaded.IDs, *state)) return false;
    // The chunk tree, read whole as the analysis read it.
    if (loaded.Info.ChunksFilled && !state->ChunksFilled) Btrfs.ReadChunkTree(&drive.Drive, state->Chunk, -1);
    state = Btrfs.Volumes.Find(drive.Drive);
    if (!state) return false;
    std::map<int64_t, bool> metadata;
    for (const TBtrfsChunk& c : loaded.Info.Chunks)
        if (c.HasMetadata) metadata[c.AddressVirtual] = true;
    for (TBtrfsChunk& c : state->Chunks)
        if (metadata.count(c.AddressVirtual)) c.HasMetadata = true;
    return true;
}

}  // namespace

void UseSavedBtrfsBlock(TFileSystemReader& reader)
{
    UseSavedBlock<TLoaded>(reader, Btrfs.Volumes, 8, Write, Read, Use);
}
