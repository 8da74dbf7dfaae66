// Layout record of a drive holding this file system; the reader fills it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/analysis/e_uDamage.h"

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
    int64_t UnreadableBytes = 0;
};

// The keys of Keys by (volume, object): an open-addressed table of their
// positions in Keys, which it is built over.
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
    std::vector<std::pair<int32_t, int64_t>> Keys;
    TAPFSKeyIndex KeyIndex;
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
