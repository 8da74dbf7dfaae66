// Working records of the NTFS file-data reader: the map of one stream and the
// cache that lets a file read in consecutive pieces skip decoding its records.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/ntfs/layout.h"

struct TDriveInfo;
struct TReadReport;

// One run of a stream: clusters Vcn .. Vcn + Length - 1 lie at Lcn (-1: sparse).
struct TNTFSExtent {
    int64_t Vcn = 0;
    int64_t Lcn = -1;
    int64_t Length = 0;
};

// Everything needed to read one stream, gathered from all its attribute
// instances (base record and extension records), placed by VCN.
struct TNTFSStream {
    bool Found = false;
    bool Resident = false;
    std::vector<uint8_t> Value;  // the resident value
    bool Compressed = false;
    int32_t CompressionUnit = 0;  // log2 of the clusters per compression unit
    int64_t DataSize = 0;
    int64_t InitializedSize = 0;
    int64_t AllocatedSize = 0;
    // The runs that cover clusters 0 .. MappedClusters - 1 without a gap; a
    // gap (an instance that could not be read) ends the stream there.
    std::vector<TNTFSExtent> Extents;
    int64_t MappedClusters = 0;
    int64_t RecordSector = 0;  // the base record's sector, relative to the drive
};

// A part of a stream that reads as zeros because it could not be read or decoded.
struct TNTFSDataFault {
    int64_t Offset = 0;
    int64_t Length = 0;
};

// The last stream read by GetFileData, reused while the same file and stream
// are read on from a later position.
struct TGetFileDataStructure {
    const TDriveInfo* LastDriveInfo = nullptr;
    uint64_t LastDriveIdentity = 0;
    int64_t LastSectorNumber = -1;
    int32_t LastOffset = -1;
    int32_t LastADSNumber = 0;
    int64_t LastFirstCluster = 0;
    bool CanUse = false;
    TNTFSStream Stream;
    // The last decompressed compression unit: its number, the stream and the
    // shift of the data sectors it was read with.
    int64_t UnitIndex = -1;
    const TNTFSStream* UnitStream = nullptr;
    int32_t UnitShift = 0;
    std::vector<uint8_t> Unit;
    // Parts of the cached unit that are zeros for a fault, from the unit's start.
    std::vector<TNTFSDataFault> UnitFaults;
    std::vector<uint8_t> Packed;
    std::vector<uint8_t> Scratch;
    // The faults met by the GetFileData call under way, and the caller's report.
    std::vector<TNTFSDataFault> Faults;
    TReadReport* Report = nullptr;
    int64_t ReportStart = 0;  // the stream offsets of the caller's first byte and of the byte past its last
    int64_t ReportEnd = 0;
};

// One attribute met while walking a file's records.
struct TNTFSAttributeRef {
    uint32_t Type = 0;
    TNTFSAttributeHeader Header;
    std::span<const uint8_t> Attribute;
    int32_t StreamNumber = -1;  // the stream it belongs to; -1 when it continues none
    bool StartsStream = false;
    bool NonResident = false;
    bool MainData = false;       // an instance of the unnamed $DATA
    int64_t RecordSector = 0;    // its record's sector, relative to the drive
};
