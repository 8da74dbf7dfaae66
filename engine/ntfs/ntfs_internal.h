// Helpers shared by the NTFS reader's sources.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "engine/e_uDriveInfo.h"

namespace ntfs_detail {

// The drive's sector size; while it is unknown, the one the sector reader uses.
int32_t BytesPerSector(const TDriveInfo& drive);
bool ValidRecordSize(int64_t size);
// Bytes of the volume; 0 when its size is unknown.
int64_t VolumeBytes(const TDriveInfo& drive);
// Records that fit on the volume: the cap of every per-record array.
int64_t MaxRecords(const TDriveInfo& drive);
// Highest cluster number whose sector position cannot overflow.
int64_t MaxCluster(const TDriveInfo& drive);
// The value of a resident attribute, cut to the attribute; empty otherwise.
std::span<const uint8_t> ResidentValue(std::span<const uint8_t> attribute);
// Walks the attributes of a record (at most NTFS_MAX_ATTRIBUTES). Each span
// is cut to the record. onAttribute returns False to stop; the result is
// False when it did.
bool ForEachAttribute(std::span<const uint8_t> record, int64_t recordSize,
                      const std::function<bool(uint32_t type, std::span<const uint8_t> attribute)>& onAttribute);
std::string TrimBlanks(std::string s);

}  // namespace ntfs_detail
