// Layout record of a drive holding this file system; the reader fills it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/e_uDamage.h"

struct TAPFSVolume {
    int64_t SuperBlockSector = 0;  // from the container's first sector
    int64_t ID = 0;
    std::string UUID;
    int64_t AllocBlockCount = 0;
    int64_t MapID = 0;   // block of the volume's object map
    int64_t RootID = 0;  // virtual identifier of the file-system tree's root
    int64_t FilesCount = 0;
    int64_t FoldersCount = 0;
    bool Encrypted = false;
    std::string VolumeName;
};

struct TAPFSDamage {
    int64_t BadCheckpoints = 0;    // container superblock copies failing their checksum
    int64_t DamagedNodes = 0;      // tree nodes that did not parse or were out of place
    TDamageFaults NodeFaults = {};   // the same by what broke them (the reader's status)
    int64_t UnmappedObjects = 0;   // virtual objects the object map has no mapping for
    int64_t BadExtents = 0;        // file extents beyond the container
    int64_t BadObjectMaps = 0;     // object-map objects that did not decode
    int64_t SkippedCheckpoints = 0;  // newer checkpoints none of whose volumes could be read
    int64_t SearchedVolumes = 0;   // volume superblocks found by a search, the container's map not giving them
    int64_t LostVolumes = 0;       // volumes the container lists that were not found at all
    int64_t BadVolumeSuperblocks = 0;  // volume superblocks whose checksum or object id fails, used as read
    int64_t ReplacedVolumes = 0;   // such superblocks replaced by a sound copy found by a search
    int64_t UnreadableBytes = 0;
};

// The keys of OddKeys by (volume, object): an open-addressed table of their
// positions in OddKeys, which it is built over.
class TAPFSKeyIndex {
public:
    using TKeys = std::vector<std::pair<int32_t, int64_t>>;
    // The key of (volume, oid) in keys, or -1.
    int64_t Find(const TKeys& keys, int32_t volume, int64_t oid) const;
    // Indexes keys[key], the latest key added; false when it is too many to index.
    bool Add(const TKeys& keys, size_t key);
    void Clear();

private:
    static size_t Hash(int32_t volume, int64_t oid);
    void Grow(const TKeys& keys);
    std::vector<uint32_t> slots_;  // key + 1, 0 empty
    size_t count_ = 0;
};

// Catalog keys: (volume index, object identifier) <-> key, numbered from 0
// as they are made. A key made after every key before it in (volume, object)
// order takes 8 bytes, the pair packed, and is found by binary search over
// those packed; a key out of that order keeps the packed pair of the key
// before it (marked) so that the search still holds, and its own pair lies in
// a hashed side list. Listings make keys mostly in rising order.
class TAPFSKeys {
public:
    // The key of (volume, oid), or -1.
    int64_t Find(int32_t volume, int64_t oid);
    // A new key for (volume, oid), which has none; -1 when no more keys fit.
    int64_t Add(int32_t volume, int64_t oid);
    // The pair of a key; false when there is no such key.
    bool Get(int64_t key, int32_t& volume, int64_t& oid) const;
    size_t Size() const { return count_; }
    void Clear();

private:
    static constexpr int kBlockBits = 13;
    static constexpr uint64_t kOdd = uint64_t(1) << 63;
    static bool Pack(int32_t volume, int64_t oid, uint64_t& packed);
    uint64_t At(size_t key) const { return blocks_[key >> kBlockBits][key & ((size_t(1) << kBlockBits) - 1)]; }
    std::vector<std::vector<uint64_t>> blocks_;
    size_t count_ = 0;
    bool inOrder_ = false;  // a key in order was made; last_ is its pair
    uint64_t last_ = 0;
    TAPFSKeyIndex::TKeys odd_;        // pairs of the keys out of order
    std::vector<int64_t> oddKeys_;    // their keys, rising
    TAPFSKeyIndex oddIndex_;
    int64_t lastFound_ = -1;  // the key last found (listings ask for one folder many times)
};

struct TAPFSInfo {
    int64_t BlockSize = 0;
    int64_t SectorsPerBlock = 0;

    bool IsContainerBroken = false;
    std::string UUID;
    int64_t TotalBlockCount = 0;
    int64_t MapID = 0;
    int64_t CheckpointXid = 0;  // transaction of the container superblock in use
    int64_t CheckpointSector = 0;
    std::vector<TAPFSVolume> Volumes;

    // Catalog keys: (volume index, object identifier) <-> key, unique in the drive.
    TAPFSKeys Keys;
    // (key, identifier of the file's data stream) where it is not the inode's own, by key.
    std::vector<std::pair<int64_t, int64_t>> Streams;
    // The stream of a key, or -1.
    int64_t StreamOf(int64_t key) const;
    void SetStream(int64_t key, int64_t stream);
    // Tree nodes the live walks read (sorted), for the partition search.
    std::vector<int64_t> LiveBlocks;

    TAPFSDamage Damage;
};

// Where the hex viewer finds a container's structures, as block numbers.
struct TAPFSContainerStructure {
    int64_t Superblock = 0;
    int64_t ObjectMap = 0;
    int64_t CheckpointDescriptor = 0;
    int64_t CheckpointData = 0;
};
struct TAPFSVolumeStructure {
    int64_t Superblock = 0;
    int64_t ObjectMap = 0;
    int64_t ExtentTree = 0;
    int64_t SnapshotTree = 0;
    std::string VolumeName;
};
struct TAPFSStructure {
    TAPFSContainerStructure Container;
    std::vector<TAPFSVolumeStructure> Volumes;
};
