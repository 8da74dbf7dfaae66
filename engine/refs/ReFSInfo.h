// ReFS layout record of a drive and the tables read when it is described;
// the reader fills it.
#pragma once

#include <cstdint>
#include <vector>

// Checkpoint pointers of version 2 and later.
enum TReFSCheckpointSlot : int32_t {
    rpObjectID = 0,
    rpMediumAllocator = 1,
    rpContainerAllocator = 2,
    rpSchema = 3,
    rpParentChild = 4,
    rpObjectIDCopy = 5,
    rpBlockReference = 6,
    rpContainer = 7,
    rpContainerCopy = 8,
    rpSchemaCopy = 9,
    rpContainerIndex = 10,
    rpIntegrityState = 11,
    rpSmallAllocator = 12,
};
inline constexpr int32_t REFS_POINTERS = 13;

struct TReFSContainerValue {
    int64_t BandID = 0;
    int64_t Offset = 0;
};

struct TReFSContainerTable {
    int64_t BandSize = 0;
    std::vector<TReFSContainerValue> Values;  // sorted by BandID, no two equal
};

struct TReFSObjectIDValue {
    bool Deleted = false;
    int64_t ID = 0;
    int64_t Block = 0;  // virtual on version 2 and later
};

struct TReFSDamage {
    bool HeaderFromCopy = false;
    bool NoCheckpoint = false;   // superblock or checkpoint unreadable: no tables
    int64_t DamagedPages = 0;    // pages that failed their check or their node header
    int64_t DamagedLivePages = 0;  // of them, pages live rows lead to (deleted rows may lead to reused pages)
    int64_t LoopedPages = 0;     // tree references refused as loops, rising levels or over budget
    int64_t UnreadablePages = 0; // tree references past the volume or to sectors that could not be read
    int64_t ForeignPages = 0;    // folder pages whose header names another object than the table's row
    int64_t BadIndexEntries = 0; // key index entries of tree pages leading outside their node's rows
    int64_t BadRows = 0;         // rows of tree pages whose key or value lies outside them, skipped
    int64_t BadLiveRows = 0;     // of both, on pages live rows lead to

    void NoteRows(int64_t badEntries, int64_t badRows, bool live)
    {
        BadIndexEntries += badEntries;
        BadRows += badRows;
        if (live) BadLiveRows += badEntries + badRows;
    }
};

// How a full scan made the volume from pages found without their header.
enum class TReFSLooseLayout : uint8_t {
    None,
    Placed,   // its start and container table from a container-table page
    Orphans,  // directory pages of no volume found: no layout of its own
    Addressed,  // version 1: its start from its pages' own block addresses
};

struct TReFSInfo {
    bool IsVolumeHeaderCopy = false;
    TReFSLooseLayout LooseLayout = TReFSLooseLayout::None;
    int32_t SectorsPerCluster = 0;  // 0 = not known yet
    uint8_t FSMajorVersion = 0;
    uint8_t FSMinorVersion = 0;
    int64_t VolumeSectors = 0;  // from the header: where the structure copies lie
    int64_t Pointers[REFS_POINTERS] = {};
    int64_t Checkpoints[2] = {};
    TReFSContainerTable ContainerTable;
    std::vector<TReFSObjectIDValue> ObjectIDTable;  // sorted by ID; rows of one ID in the order found
    std::vector<int64_t> AnalysedBlocks;            // leaf pages walked in this run (sorted by the scan)
    TReFSDamage Damage;
};
