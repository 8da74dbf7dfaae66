// The APFS block of a saved drive record. The catalog's keys of a container
// are stored per volume as (object identifier, key) pairs; a file whose data
// is another object's stream (a clone) adds (stream, -1 - key) to its volume's.
#include <algorithm>
#include <array>

#include "engine/apfs/e_uAPFS.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/savedanalysis/readerblock.h"

namespace {

// The reader keeps identifiers as 32 hex digits.
std::array<uint8_t, 16> UUIDBytes(const std::string& hex)
{
    std::array<uint8_t, 16> bytes{};
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return 0;
    };
    for (size_t i = 0; i < bytes.size() && 2 * i + 1 < hex.size(); ++i)
        bytes[i] = static_cast<uint8_t>(digit(hex[2 * i]) << 4 | digit(hex[2 * i + 1]));
    return bytes;
}

std::string UUIDText(const std::array<uint8_t, 16>& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// A loaded volume with the keys stored under it.
struct TLoadedVolume {
    TAPFSVolume Volume;
    std::vector<std::pair<int64_t, int64_t>> IDs;  // (object identifier, key)
};

struct TLoaded {
    TAPFSInfo Info;
    std::vector<std::vector<std::pair<int64_t, int64_t>>> IDs;  // per volume
};

// The container's geometry, and a volume's counts before and after its identifier.
constexpr dai::TFields kContainer{dai::Field(&TAPFSInfo::IsContainerBroken, 1), dai::Field(&TAPFSInfo::BlockSize, 4),
                                  dai::Field(&TAPFSInfo::TotalBlockCount, 8), dai::Field(&TAPFSInfo::MapID, 8)};
constexpr dai::TFields kVolumeHead{dai::Field(&TAPFSVolume::SuperBlockSector, 8), dai::Field(&TAPFSVolume::ID, 8)};
constexpr dai::TFields kVolumeCounts{dai::Field(&TAPFSVolume::AllocBlockCount, 8), dai::Field(&TAPFSVolume::MapID, 8),
                                     dai::Field(&TAPFSVolume::RootID, 8), dai::Field(&TAPFSVolume::FilesCount, 8),
                                     dai::Field(&TAPFSVolume::FoldersCount, 8)};

void Write(dai::TWriter& w, const TAPFSInfo& x)
{
    // The keys of each volume, in key order.
    std::vector<std::vector<std::pair<int64_t, int64_t>>> ids(x.Volumes.size());
    for (size_t key = 0; key < x.Keys.Size(); ++key) {
        int32_t volume = 0;
        int64_t oid = 0;
        if (x.Keys.Get(static_cast<int64_t>(key), volume, oid) && volume >= 0 &&
            static_cast<size_t>(volume) < ids.size())
            ids[static_cast<size_t>(volume)].emplace_back(oid, static_cast<int64_t>(key));
    }
    for (const auto& [key, stream] : x.Streams) {
        int32_t volume = 0;
        int64_t oid = 0;
        if (x.Keys.Get(key, volume, oid) && volume >= 0 && static_cast<size_t>(volume) < ids.size())
            ids[static_cast<size_t>(volume)].emplace_back(stream, -1 - key);
    }
    kContainer.Write(w, x);
    dai::WriteBytes16(w, UUIDBytes(x.UUID));
    w.Int(static_cast<int64_t>(x.Volumes.size()), 4);
    for (size_t k = 0; k < x.Volumes.size(); ++k) {
        const TAPFSVolume& v = x.Volumes[k];
        kVolumeHead.Write(w, v);
        dai::WriteBytes16(w, UUIDBytes(v.UUID));
        kVolumeCounts.Write(w, v);
        w.Text2(v.VolumeName);
        dai::WriteArray(w, ids[k], [&](const std::pair<int64_t, int64_t>& id) {
            w.Int(id.first, 8);
            w.Int(id.second, 8);
        });
    }
}

bool Read(dai::TReader& r, TLoaded& loaded)
{
    TAPFSInfo& x = loaded.Info;
    std::array<uint8_t, 16> uuid{};
    kContainer.Read(r, x);
    if (dai::ReadBytes16(r, uuid)) x.UUID = UUIDText(uuid);
    std::vector<TLoadedVolume> volumes;
    if (!dai::ReadArray(r, 8 * 7 + 16 + 2 + 4, volumes, [&](TLoadedVolume& lv) {
            TAPFSVolume& v = lv.Volume;
            kVolumeHead.Read(r, v);
            if (dai::ReadBytes16(r, uuid)) v.UUID = UUIDText(uuid);
            kVolumeCounts.Read(r, v);
            r.Text(2, v.VolumeName);
            return dai::ReadArray(r, 16, lv.IDs, [&](std::pair<int64_t, int64_t>& id) {
                return r.IntInto(8, id.first) && r.IntInto(8, id.second);
            });
        }))
        return false;
    for (TLoadedVolume& lv : volumes) {
        x.Volumes.push_back(std::move(lv.Volume));
        loaded.IDs.push_back(std::move(lv.IDs));
    }
    return true;
}

// The keys as the catalog holds them: every key from 0 up named once, by a
// volume the container has now; and the streams of clones, each of a key of
// its volume. False (nothing taken) otherwise.
bool TakeKeys(const TLoaded& loaded, TAPFSInfo& state)
{
    size_t total = 0;
    for (const auto& ids : loaded.IDs)
        for (const auto& id : ids) total += id.second >= 0;
    std::vector<std::pair<int32_t, int64_t>> keys(total, {-1, 0});
    std::vector<std::pair<int64_t, int64_t>> streams;  // (key, stream)
    std::vector<int32_t> streamVolumes;
    for (size_t volume = 0; volume < loaded.IDs.size(); ++volume) {
        if (volume >= state.Volumes.size() && !loaded.IDs[volume].empty()) return false;
        for (const auto& [oid, key] : loaded.IDs[volume]) {
            if (key < 0) {
                streams.emplace_back(-1 - key, oid);
                streamVolumes.push_back(static_cast<int32_t>(volume));
                continue;
            }
            if (static_cast<size_t>(key) >= total || keys[static_cast<size_t>(key)].first >= 0) return false;
            keys[static_cast<size_t>(key)] = {static_cast<int32_t>(volume), oid};
        }
    }
    for (size_t i = 0; i < streams.size(); ++i) {
        const int64_t key = streams[i].first;
        if (key < 0 || static_cast<size_t>(key) >= total || keys[static_cast<size_t>(key)].first != streamVolumes[i])
            return false;
    }
    std::sort(streams.begin(), streams.end());
    for (size_t i = 1; i < streams.size(); ++i)
        if (streams[i].first == streams[i - 1].first) return false;
    TAPFSKeys made;
    for (size_t key = 0; key < keys.size(); ++key)
        if (made.Find(keys[key].first, keys[key].second) >= 0 ||
            made.Add(keys[key].first, keys[key].second) != static_cast<int64_t>(key))
            return false;
    state.Keys = std::move(made);
    state.Streams = std::move(streams);
    return true;
}

// A container a scan placed without its superblock (by the vote of its
// objects, or from the drive's start for leaves no container held): the
// loaded geometry and volumes stand, when they fit the drive.
bool UseBroken(TDriveContext drive, TLoaded& loaded)
{
    const TAPFSInfo& x = loaded.Info;
    const int64_t bps = DriveSectorSize(drive.Drive);
    const int64_t b = x.BlockSize;
    if (bps <= 0 || b < 4096 || b > 65536 || (b & (b - 1)) != 0 || b % bps != 0 || x.TotalBlockCount <= 0)
        return false;
    for (const TAPFSVolume& v : x.Volumes)
        if (v.SuperBlockSector < 0 || v.SuperBlockSector >= drive.Drive.SectorsCount) return false;
    TAPFSInfo state;
    state.IsContainerBroken = true;
    state.BlockSize = b;
    state.SectorsPerBlock = b / bps;
    state.TotalBlockCount = x.TotalBlockCount;
    state.MapID = x.MapID;
    state.UUID = x.UUID;
    state.Volumes = x.Volumes;
    if (!TakeKeys(loaded, state)) return false;
    APFSInfoOf(drive.Drive) = std::move(state);
    return true;
}

// Described from the container superblock again; the catalog's keys come
// from the block (its entries name files by them). A container a scan placed
// without its superblock is described from the block alone.
bool Use(TDriveContext drive, TLoaded& loaded)
{
    if (loaded.Info.BlockSize <= 0) return false;
    if (APFS.GetDriveInfo(&drive.Drive)) {
        TAPFSInfo* state = APFS.Volumes.Find(drive.Drive);
        if (state && state->BlockSize == loaded.Info.BlockSize && state->Volumes.size() == loaded.Info.Volumes.size() &&
            state->IsContainerBroken == loaded.Info.IsContainerBroken)
            return TakeKeys(loaded, *state);
    }
    return loaded.Info.IsContainerBroken && UseBroken(drive, loaded);
}

}  // namespace

void UseSavedAPFSBlock(TFileSystemReader& reader)
{
    // The loaded block carries the keys beside the layout.
    UseSavedBlock<TLoaded>(reader, APFS.Volumes, 4, Write, Read, Use);
}
