// Helpers shared by the NTFS reader's sources.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/base/e_uDriveInfo.h"
#include "engine/ntfs/e_uNTFS.h"
#include "engine/ntfs/layout.h"

namespace ntfs_detail {

// The drive's sector size; while it is unknown, the one the sector reader uses.
int32_t BytesPerSector(const TDriveInfo& drive);
bool ValidRecordSize(int64_t size);
// Bytes of a cluster as the boot sector codes it; 0 when out of range.
int64_t ClusterBytes(int64_t bytesPerSector, uint8_t code);
// Bytes of an MFT record as the boot sector codes it; 0 when out of range.
int64_t RecordBytes(int64_t bytesPerSector, int64_t clusterBytes, uint8_t code);
// Bytes of the volume; 0 when its size is unknown.
int64_t VolumeBytes(const TDriveInfo& drive);
// Records that fit on the volume: the cap of every per-record array.
int64_t MaxRecords(const TDriveInfo& drive);
// Highest cluster number whose sector position cannot overflow.
int64_t MaxCluster(const TDriveInfo& drive);
std::string TrimBlanks(std::string s);
// Marks a structure the listing depends on as damaged, with a short reason.
void NoteStructureDamage(TNTFSInfo& info, const std::string& reason);
// Bytes [start, start + length) of a stream past its valid data length read as
// zeros, as the file system shows them.
void ZeroPastInitialized(const TNTFSStream& stream, int64_t start, int64_t length, uint8_t* out);

// The value of a resident attribute, cut to the attribute; empty otherwise.
inline std::span<const uint8_t> ResidentValue(const TNTFSAttributeHeader& header, std::span<const uint8_t> attribute)
{
    if (header.NonResident) return {};
    const int64_t size = static_cast<int64_t>(attribute.size());
    if (header.ValueOffset > size) return {};
    return attribute.subspan(header.ValueOffset, std::min<int64_t>(header.ValueLength, size - header.ValueOffset));
}

// The attribute's name (UTF-16LE); empty when it has none or it does not fit.
inline std::span<const uint8_t> AttributeName(const TNTFSAttributeHeader& header, std::span<const uint8_t> attribute)
{
    const int64_t bytes = int64_t(header.NameLength) * 2;
    if (bytes == 0 || header.NameOffset + bytes > static_cast<int64_t>(attribute.size())) return {};
    return attribute.subspan(header.NameOffset, bytes);
}

// Calls onAttribute(header, attribute) for the attributes of a record whose
// first attribute lies at firstAttribute, at most NTFS_MAX_ATTRIBUTES; each
// span is cut to the record. The end marker, a header cut by the record's end
// or one too short for its own form ends the list. onAttribute returns False
// to stop; the result is False when it did.
template <typename OnAttribute>
bool ForEachAttribute(std::span<const uint8_t> record, int64_t recordSize, int64_t firstAttribute,
                      OnAttribute&& onAttribute)
{
    const auto body = record.first(static_cast<size_t>(std::clamp<int64_t>(recordSize, 0, record.size())));
    const int64_t size = static_cast<int64_t>(body.size());
    int64_t pos = firstAttribute;
    TNTFSAttributeHeader header;
    for (int n = 0; n < NTFS_MAX_ATTRIBUTES; ++n) {
        if (!DecodeAttributeHeader(body, pos, header) || header.Type == NTFS_ATTR_END) break;
        if (header.Length < header.FormSize()) break;
        const auto attribute = body.subspan(pos, std::min<int64_t>(header.Length, size - pos));
        if (!onAttribute(static_cast<const TNTFSAttributeHeader&>(header), attribute)) return false;
        pos += header.Length;
    }
    return true;
}

template <typename OnAttribute>
bool ForEachAttribute(std::span<const uint8_t> record, int64_t recordSize, OnAttribute&& onAttribute)
{
    TNTFSRecordHeader header;
    if (!DecodeRecordHeader(record, 0, header)) return true;
    return ForEachAttribute(record, recordSize, header.FirstAttributeOffset, onAttribute);
}

// What a walk over a record and its extension records met.
struct TRecordChain {
    bool Stopped = false;           // onAttribute asked to stop
    bool Unlocated = false;         // the attribute list named a record that could not be located
    // The attribute list's runs do not cover it, it could not be read, or a
    // record it names is no extension of this one.
    bool ListDamaged = false;
    int64_t UnreadableSectors = 0;  // of non-resident attribute lists
};

// The one walk over a base record and the extension records its attribute
// list names: calls onAttribute(header, attribute, recordSector) for the
// attributes of `record` (fixed up, its header decoded, at recordSector, number baseNumber; < 0
// when unknown), then for those of each extension record in the order the
// list names them, at most NTFS_MAX_EXTENSION_PASSES. An extension record is
// taken when it carries a signature and, with checkBase, names baseNumber as
// its base; one that cannot be located or read is skipped, a damaged one is
// read as it is (the walk over the MFT counts it as itself). followList
// False leaves the attribute list unread.
template <typename OnAttribute>
TRecordChain WalkRecordChain(TNTFS& ntfs, PDriveInfo drive, std::span<const uint8_t> record,
                             const TNTFSRecordHeader& header, int64_t recordSector, int64_t baseNumber, bool checkBase,
                             bool followList, OnAttribute&& onAttribute)
{
    TRecordChain result;
    const int64_t recordSize = NTFSInfoOf(*drive).MFTRecordSize;
    // Empty until an attribute list is met: most records have none.
    TInt64DynArray toVisit;
    TInt64DynArray visited;
    int64_t sector = recordSector;
    const auto visit = [&](const TNTFSAttributeHeader& attr, std::span<const uint8_t> attribute) {
        if (followList && attr.Type == NTFS_ATTR_ATTRIBUTE_LIST) {
            if (visited.empty() && baseNumber >= 0) visited.push_back(baseNumber);
            bool whole = true;
            const int64_t unreadable = ntfs.ReadAttributeList(drive, attr, attribute, visited, toVisit, &whole);
            result.UnreadableSectors += unreadable;
            result.ListDamaged = result.ListDamaged || !whole || unreadable > 0;
        }
        if (onAttribute(attr, attribute, sector)) return true;
        result.Stopped = true;
        return false;
    };
    ForEachAttribute(record, recordSize, header.FirstAttributeOffset, visit);
    std::vector<uint8_t> extension;
    TNTFSRecordHeader extensionHeader;
    for (size_t next = 0; next < toVisit.size() && !result.Stopped; ++next) {
        int32_t offset = 0;
        if (!ntfs.GetSectorByMFTNumber(drive, toVisit[next], sector, offset, false)) {
            result.Unlocated = true;
            continue;
        }
        ntfs.ReadMFTRecord(drive, sector, offset, extension, extensionHeader);
        if (!extensionHeader.HasRecordMagic() || (checkBase && extensionHeader.BaseRecord != baseNumber)) {
            result.ListDamaged = true;
            continue;
        }
        ForEachAttribute(extension, recordSize, extensionHeader.FirstAttributeOffset, visit);
    }
    return result;
}

// The records of an MFT layout read in windows of sectors: a record comes
// out of a window read whole, else sector by sector (zeros where one fails).
class TMFTRecordReader {
public:
    TMFTRecordReader(PDriveInfo drive, int64_t recordSize);
    // Whether the layout knows where the record lies.
    bool Placed(const TMFTRecord& entry) const { return entry.Sector > 0 && entry.Offset >= 0 && entry.Offset < bps_; }
    // The bytes of a placed record: `bytes` from `start` on; False when a
    // sector of it could not be read, each such sector appended to `failed`.
    bool Read(const TMFTRecord& entry, std::span<const uint8_t>& bytes, int64_t& start, std::vector<int64_t>& failed);

private:
    PDriveInfo drive_;
    int64_t recordSize_;
    int64_t bps_;
    int64_t recordSectors_;  // with an offset into the first
    int64_t windowSectors_;
    std::vector<uint8_t> window_, single_, sector_;
    int64_t windowStart_ = -1;  // sector of the window's first byte, relative to the drive
    int64_t windowLength_ = 0;  // sectors in it
    bool windowWhole_ = false;
};

// While it lives, NTFSInfoOf(drive) on this thread is `info`.
class TPinnedNTFSInfo {
public:
    TPinnedNTFSInfo(const TDriveInfo& drive, TNTFSInfo& info);
    ~TPinnedNTFSInfo();
    TPinnedNTFSInfo(const TPinnedNTFSInfo&) = delete;
    TPinnedNTFSInfo& operator=(const TPinnedNTFSInfo&) = delete;
};

}  // namespace ntfs_detail

// A boot sector (or its copy at a volume's end) met by the scan whose MFT
// start was not where it says: the volume it would describe. Device bytes.
struct TNTFSBootCandidate {
    int64_t VolumeByte = 0;
    int64_t VolumeBytes = 0;
    int64_t ClusterBytes = 0;
    int64_t MFTByte = 0;      // from the volume's start
    int64_t MFTMirrByte = 0;  // 0 = none
    int64_t RecordBytes = 0;
};
void NTFSLooseNoteBoot(const TNTFSBootCandidate& candidate);
// The candidate whose MFT holds the most of these records (own number, device
// byte) where it puts them, at least two; -1 when none does.
int32_t MatchNTFSBootCandidate(const std::vector<TNTFSBootCandidate>& candidates,
                               const std::vector<std::pair<int64_t, int64_t>>& records);
