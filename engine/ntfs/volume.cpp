// NTFS boot sector, run lists and the MFT layout.
#include <algorithm>
#include <bit>
#include <climits>
#include <ctime>

#include "engine/e_uAnalyse.h"
#include "foundation/uMessageLoop.h"
#include "engine/e_uReadSectors.h"
#include "engine/ntfs/e_uNTFS.h"
#include "engine/ntfs/ntfs_internal.h"
#include "foundation/uUnicode.h"
#include "platform/MountPoints.h"

TNTFS NTFS;

namespace ntfs_detail {

int32_t BytesPerSector(const TDriveInfo& drive)
{
    // While the volume does not know it, the sector reader uses its disk's.
    return DriveSectorSize(drive);
}

bool ValidRecordSize(int64_t size) { return size >= 256 && size <= NTFS_MAX_RECORD_SIZE; }

int64_t VolumeBytes(const TDriveInfo& drive)
{
    const int64_t bps = BytesPerSector(drive);
    if (drive.SectorsCount <= 0) return 0;
    if (drive.SectorsCount > INT64_MAX / bps) return INT64_MAX;
    return drive.SectorsCount * bps;
}

int64_t MaxRecords(const TDriveInfo& drive)
{
    const int64_t size = NTFSInfoOf(drive).MFTRecordSize;
    if (!ValidRecordSize(size)) return 0;
    return VolumeBytes(drive) / size;
}

int64_t MaxCluster(const TDriveInfo& drive)
{
    // Clusters past the end of a truncated image are still named by a sound
    // volume; the limit only keeps sector arithmetic from overflowing.
    const int64_t spc = TNTFS::GetSectorsPerCluster(const_cast<TDriveInfo*>(&drive));
    return INT64_MAX / BytesPerSector(drive) / spc - 1;
}

int64_t AttributeCount(std::span<const uint8_t> attribute, int64_t offset, int64_t count)
{
    return ReadBufferValue(attribute, boLittleEndian, offset, count);
}

std::span<const uint8_t> ResidentValue(std::span<const uint8_t> attribute)
{
    if (attribute.size() < 24 || attribute[8] != 0) return {};
    const int64_t length = AttributeCount(attribute, 16, 4);
    const int64_t offset = AttributeCount(attribute, 20, 2);
    if (offset > static_cast<int64_t>(attribute.size())) return {};
    const int64_t available = static_cast<int64_t>(attribute.size()) - offset;
    return attribute.subspan(offset, std::min(length, available));
}

bool ForEachAttribute(std::span<const uint8_t> record, int64_t recordSize,
                      const std::function<bool(uint32_t type, std::span<const uint8_t> attribute)>& onAttribute)
{
    const int64_t size = std::min<int64_t>(recordSize, record.size());
    int64_t pos = ReadBufferValue(record, boLittleEndian, 20, 2);
    for (int n = 0; n < NTFS_MAX_ATTRIBUTES; ++n) {
        if (pos < 0 || pos + 16 > size) break;
        const uint32_t type = static_cast<uint32_t>(ReadBufferValue(record, boLittleEndian, pos, 4));
        if (type == NTFS_ATTR_END) break;
        const int64_t length = ReadBufferValue(record, boLittleEndian, pos + 4, 4);
        if (length < 16) break;  // zero or too short to be an attribute: the list ends here
        const int64_t span = std::min(length, size - pos);
        if (!onAttribute(type, record.subspan(pos, span))) return false;
        pos += length;
    }
    return true;
}

std::string TrimBlanks(std::string s)
{
    const auto notBlank = [](unsigned char c) { return c > ' '; };
    auto first = std::find_if(s.begin(), s.end(), notBlank);
    auto last = std::find_if(s.rbegin(), s.rend(), notBlank).base();
    return first < last ? std::string(first, last) : std::string();
}

}  // namespace ntfs_detail

using namespace ntfs_detail;

// --- Run lists ---------------------------------------------------------------

bool ReadNonResidentHeader(std::span<const uint8_t> attribute, TNTFSNonResident& result)
{
    if (attribute.size() < 64 || attribute[8] == 0) return false;
    result.FirstVcn = ReadBufferValueSigned(attribute, 16, 8);
    result.LastVcn = ReadBufferValueSigned(attribute, 24, 8);
    result.RunListOffset = static_cast<int32_t>(ReadBufferValue(attribute, boLittleEndian, 32, 2));
    result.CompressionUnit = static_cast<int32_t>(ReadBufferValue(attribute, boLittleEndian, 34, 2));
    result.AllocatedSize = ReadBufferValueSigned(attribute, 40, 8);
    result.DataSize = ReadBufferValueSigned(attribute, 48, 8);
    return true;
}

TNTFSRuns DecodeRunList(std::span<const uint8_t> attribute, int64_t maxCluster)
{
    TNTFSRuns runs;
    TNTFSNonResident header;
    if (!ReadNonResidentHeader(attribute, header)) return runs;
    if (header.FirstVcn < 0 || header.LastVcn < header.FirstVcn - 1) return runs;
    int64_t wanted = 0;
    if (__builtin_sub_overflow(header.LastVcn, header.FirstVcn, &wanted) || wanted == INT64_MAX) return runs;
    ++wanted;
    int64_t pos = header.RunListOffset;
    int64_t vcn = header.FirstVcn;
    int64_t covered = 0;
    int64_t lcn = 0;
    const int64_t size = static_cast<int64_t>(attribute.size());
    while (covered < wanted && pos >= 0 && pos < size) {
        const uint8_t head = attribute[pos];
        if (head == 0) break;
        const int lengthBytes = head & 0x0F;
        const int offsetBytes = head >> 4;
        if (lengthBytes == 0 || lengthBytes > 8 || offsetBytes > 8) break;
        if (pos + 1 + lengthBytes + offsetBytes > size) break;
        const int64_t length = ReadBufferValueSigned(attribute, pos + 1, lengthBytes);
        if (length <= 0 || length > wanted - covered) break;
        // Byte positions in the stream, sparse runs included, must not overflow either.
        if (maxCluster >= 0 && (vcn > maxCluster || length > maxCluster - vcn + 1)) break;
        TNTFSRun run;
        run.Vcn = vcn;
        run.Length = length;
        if (offsetBytes > 0) {
            const int64_t delta = ReadBufferValueSigned(attribute, pos + 1 + lengthBytes, offsetBytes);
            if (__builtin_add_overflow(lcn, delta, &lcn)) break;
            if (lcn < 0) break;
            if (maxCluster >= 0 && (lcn > maxCluster || length > maxCluster - lcn + 1)) break;
            run.Lcn = lcn;
        }
        runs.push_back(run);
        vcn += length;
        covered += length;
        pos += 1 + lengthBytes + offsetBytes;
    }
    return runs;
}

TDateTime NTFSTimeToDateTime(int64_t fileTime)
{
    if (fileTime <= 0) return 0;
    constexpr int64_t kUnixEpoch = 116444736000000000;  // 1970-01-01 as FILETIME
    constexpr double kTicksPerDay = 864000000000.0;
    const int64_t unixSeconds = (fileTime - kUnixEpoch) / 10000000 - ((fileTime - kUnixEpoch) % 10000000 < 0 ? 1 : 0);
    // The zone offset changes rarely: remember it per hour.
    thread_local int64_t cachedHour = INT64_MIN;
    thread_local int64_t cachedOffset = 0;
    const int64_t hour = unixSeconds / 3600;
    if (hour != cachedHour) {
        const time_t t = static_cast<time_t>(unixSeconds);
        struct tm local {};
        cachedOffset = localtime_r(&t, &local) ? local.tm_gmtoff : 0;
        cachedHour = hour;
    }
    return static_cast<double>(fileTime - kUnixEpoch + cachedOffset * 10000000) / kTicksPerDay + 25569.0;
}

// --- Boot sector ---------------------------------------------------------------

bool TNTFS::IsPartition(const TByteDynArray& buf, int64_t aStart)
{
    return IsPartition(std::span<const uint8_t>(buf), aStart);
}

bool TNTFS::IsPartition(std::span<const uint8_t> buf, int64_t aStart)
{
    if (aStart < 0 || aStart + 512 > static_cast<int64_t>(buf.size())) return false;
    const auto sector = buf.subspan(aStart, 512);
    if (sector[510] != 0x55 || sector[511] != 0xAA) return false;
    const int64_t bytesPerSector = ReadBufferValue(sector, boLittleEndian, 11, 2);
    if (bytesPerSector == 0 || bytesPerSector % 512 != 0) return false;
    const uint8_t sectorsPerCluster = sector[13];
    if (sectorsPerCluster == 0 || (sectorsPerCluster != 1 && sectorsPerCluster % 2 != 0)) return false;
    return ReadBufferValue(sector, boLittleEndian, 14, 7) == 0;
}

bool TNTFS::GetDriveInfo(PDriveInfo drive, bool getFreeSize, bool forSubDrive)
{
    try {
        if (!drive) return false;
        if (ParseBootSector(drive, getFreeSize, forSubDrive, drive->FirstSector)) return true;
        if (drive->SectorsCount > 0) {
            if (ParseBootSector(drive, getFreeSize, forSubDrive, drive->FirstSector + drive->SectorsCount - 1))
                return true;
            for (int64_t i = -2; i <= 2; ++i) {
                const int64_t sector = drive->FirstSector + drive->SectorsCount / 2 + i;
                if (sector >= drive->FirstSector && ParseBootSector(drive, getFreeSize, forSubDrive, sector))
                    return true;
            }
        }
    } catch (...) {
    }
    return false;
}

bool TNTFS::ParseBootSector(PDriveInfo drive, bool getFreeSize, bool forSubDrive, int64_t sector)
{
    try {
        if (!drive || sector < 0) return false;
        TNTFSInfo& info = NTFSInfoOf(*drive);
        const int32_t readSize = BytesPerSector(*drive);
        std::vector<uint8_t> buf(std::max(readSize, 512));
        if (ReadSectors(drive, sector, 1, buf.data()) <= 0) return false;
        if (!IsPartition(buf, 0)) return false;

        // Everything is checked before anything is kept, so that a damaged copy
        // leaves nothing behind for the next place to be read with.
        const bool takeBytesPerSector = drive->BytesPerSector == 0;
        const int64_t bps =
            takeBytesPerSector ? ReadBufferValue(buf, boLittleEndian, 11, 2) : int64_t(drive->BytesPerSector);
        if (bps <= 0) return false;

        const bool takeSectorsPerCluster = info.SectorsPerCluster == 0;
        int64_t spc = info.SectorsPerCluster;
        if (takeSectorsPerCluster) {
            const uint8_t raw = buf[13];
            spc = raw;
            if (raw > 128) {
                const int shift = 256 - raw;
                if (shift > 20) return false;  // no cluster is that large
                spc = int64_t(1) << shift;
            }
            if (spc <= 0 || spc * bps > NTFS_MAX_CLUSTER_BYTES) return false;
        }
        if (spc <= 0) return false;

        const int64_t mftCluster = ReadBufferValueSigned(buf, 48, 8);
        if (mftCluster < 0 || mftCluster > INT64_MAX / spc) return false;

        const uint8_t rawRecord = buf[64];
        int64_t recordSize = 0;
        if (rawRecord & 0x80) {
            const int shift = 256 - rawRecord;
            if (shift >= 8 && shift <= 16) recordSize = int64_t(1) << shift;
        } else {
            recordSize = int64_t(rawRecord) * spc * bps;
        }
        if (!ValidRecordSize(recordSize) || recordSize % bps != 0) recordSize = 1024;

        const bool takeSectorsCount = drive->SectorsCount == 0;
        const int64_t count = takeSectorsCount ? ReadBufferValueSigned(buf, 40, 8) : drive->SectorsCount;
        if (takeSectorsCount && count <= 0) return false;

        if (takeBytesPerSector) {
            drive->BytesPerSector = static_cast<int32_t>(bps);
            drive->Details().DefaultBytesPerSector = drive->BytesPerSector;
        }
        if (takeSectorsPerCluster) {
            info.SectorsPerCluster = static_cast<int32_t>(spc);
            drive->Details().DefaultSectorsPerCluster = spc;
        }
        info.MFTFirstSector = mftCluster * spc;
        info.MFTRecordSize = static_cast<int32_t>(recordSize);
        if (takeSectorsCount) {
            drive->SectorsCount = count;
            drive->Details().DefaultSectorsCount = count;
        }

        if (!forSubDrive) FillMFTStructure(drive);
        if (getFreeSize && drive->aFreeSize < 0) drive->aFreeSize = GetFreeSizeFromBitmap(drive);
        if (!forSubDrive && drive->VolumeName.empty()) ReadVolumeName(drive);
        return true;
    } catch (...) {
        return false;
    }
}

// --- MFT layout ------------------------------------------------------------------

bool TNTFS::ReadRecordAt(PDriveInfo drive, int64_t sector, int32_t offset, std::vector<uint8_t>& record)
{
    const int64_t bps = BytesPerSector(*drive);
    const int64_t size = NTFSInfoOf(*drive).MFTRecordSize;
    const int64_t rounded = (size + bps - 1) / bps * bps;
    record.assign(rounded, 0);
    if (!ValidRecordSize(size) || sector < 0 || offset < 0 || offset >= bps) return false;
    const int64_t sectors = (offset + size + bps - 1) / bps;
    std::vector<uint8_t> raw(sectors * bps);
    if (ReadSectors(drive, drive->FirstSector + sector, sectors, raw.data()) <= 0) return false;
    std::copy_n(raw.begin() + offset, size, record.begin());
    return true;
}

void TNTFS::ReadMFTBitmap(PDriveInfo drive, std::span<const uint8_t> attribute, int64_t maxRecords)
{
    TNTFSInfo& info = NTFSInfoOf(*drive);
    // One bit per record the MFT can hold, and a little slack.
    const int64_t cap = maxRecords / 8 + 4096;
    if (attribute.size() > 8 && attribute[8] == 0) {
        const auto value = ResidentValue(attribute);
        info.MFTUsage.assign(value.begin(), value.begin() + std::min<int64_t>(value.size(), cap));
        return;
    }
    TNTFSNonResident header;
    if (!ReadNonResidentHeader(attribute, header)) return;
    const int64_t bps = BytesPerSector(*drive);
    const int64_t spc = GetSectorsPerCluster(drive);
    const int64_t clusterBytes = spc * bps;
    const int64_t before = static_cast<int64_t>(info.MFTUsage.size());
    const int64_t wanted = std::clamp<int64_t>(header.DataSize, 0, std::max<int64_t>(cap - before, 0));
    std::vector<uint8_t> chunk;
    int64_t done = 0;
    for (const TNTFSRun& run : DecodeRunList(attribute, MaxCluster(*drive))) {
        if (done >= wanted) break;
        const int64_t clusters = std::min(run.Length, (wanted - done + clusterBytes - 1) / clusterBytes);
        const int64_t bytes = clusters * clusterBytes;
        chunk.assign(bytes, 0);
        if (run.Lcn >= 0) ReadSectors(drive, drive->FirstSector + run.Lcn * spc, clusters * spc, chunk.data());
        info.MFTUsage.insert(info.MFTUsage.end(), chunk.begin(), chunk.end());
        done += bytes;
        ProcessMessages();
    }
    info.MFTUsage.resize(before + wanted, 0);
}

void TNTFS::FillMFTStructure(PDriveInfo drive)
{
    try {
        TNTFSInfo& info = NTFSInfoOf(*drive);
        if (info.SectorsPerCluster == 0 || info.MFTFirstSector <= 0) return;
        info.IsMFTStructureFilled = true;
        info.MFTStructure.clear();
        info.MFTUsage.clear();
        const int64_t recordSize = info.MFTRecordSize;
        if (!ValidRecordSize(recordSize)) return;
        const int64_t bps = BytesPerSector(*drive);
        const int64_t spc = GetSectorsPerCluster(drive);
        int64_t maxRecords = MaxRecords(*drive);
        const int64_t maxCluster = MaxCluster(*drive);

        TInt64DynArray toVisit{0};
        TInt64DynArray visited;
        std::vector<uint8_t> record;
        for (int pass = 0; pass < NTFS_MAX_EXTENSION_PASSES && !toVisit.empty(); ++pass) {
            int64_t sector = info.MFTFirstSector;
            int32_t offset = 0;
            if (pass > 0 && !GetSectorByMFTNumber(drive, toVisit.front(), sector, offset, false)) break;
            if (!ReadRecordAt(drive, sector, offset, record)) break;
            ApplyFixups(record, 0);
            if (!IsMFT(record, 0)) break;
            // An extension record belongs to $MFT only when its base is record 0.
            if (pass > 0 && ReadBufferValue(record, boLittleEndian, 32, 6) != 0) break;

            ForEachAttribute(record, recordSize, [&](uint32_t type, std::span<const uint8_t> attribute) {
                bool goOn = true;
                if (type == NTFS_ATTR_ATTRIBUTE_LIST) {
                    ReadAttributeList(drive, attribute, visited, toVisit);
                } else if (type == NTFS_ATTR_DATA && attribute[8] != 0) {
                    // The first instance tells how much the MFT has allocated: a
                    // damaged run list cannot make the layout larger than that.
                    TNTFSNonResident header;
                    if (ReadNonResidentHeader(attribute, header) && header.FirstVcn == 0 && header.AllocatedSize > 0)
                        maxRecords = std::min(maxRecords, (header.AllocatedSize + recordSize - 1) / recordSize);
                    for (const TNTFSRun& run : DecodeRunList(attribute, maxCluster)) {
                        const int64_t records = run.Length * spc * bps / recordSize;
                        for (int64_t k = 0; k < records; ++k) {
                            if (static_cast<int64_t>(info.MFTStructure.size()) >= maxRecords) break;
                            TMFTRecord entry;
                            if (run.Lcn >= 0) {
                                entry.Sector = run.Lcn * spc + k * recordSize / bps;
                                entry.Offset = static_cast<int32_t>(k * recordSize % bps);
                            }
                            info.MFTStructure.push_back(entry);
                        }
                        ProcessMessages();
                    }
                } else if (type == NTFS_ATTR_BITMAP) {
                    ReadMFTBitmap(drive, attribute, maxRecords);
                    goOn = false;
                }
                ProcessMessages();
                return goOn;
            });
            NextExtensionRecord(toVisit, visited);
        }
    } catch (...) {
    }
}

bool TNTFS::GetSectorByMFTNumber(PDriveInfo drive, int64_t mftNumber, int64_t& sectorNumber, int32_t& offset,
                                 bool canBeNull)
{
    offset = 0;
    try {
        if (!drive) return false;
        const TNTFSInfo& info = NTFSInfoOf(*drive);
        const TMFTRecords& layout = info.MFTStructure;
        if (mftNumber < 0 || layout.empty()) return false;
        const int64_t count = static_cast<int64_t>(layout.size());
        if (mftNumber < count && (layout[mftNumber].Sector != 0 || canBeNull)) {
            sectorNumber = layout[mftNumber].Sector;
            offset = layout[mftNumber].Offset;
            return true;
        }
        int64_t e = std::min(mftNumber, count - 1);
        while (e >= 0 && layout[e].Sector == 0) --e;
        if (e < 0) return false;
        const int64_t bps = BytesPerSector(*drive);
        const int64_t recordSize = info.MFTRecordSize;
        if (!ValidRecordSize(recordSize)) return false;
        const int64_t distance = mftNumber - e;
        if (distance > VolumeBytes(*drive) / recordSize + 1) return false;
        int64_t bytes = 0;
        if (__builtin_mul_overflow(distance, recordSize, &bytes) ||
            __builtin_add_overflow(bytes, layout[e].Offset, &bytes))
            return false;
        const int64_t sector = layout[e].Sector + bytes / bps;
        if (sector < 0 || sector > drive->SectorsCount) return false;
        sectorNumber = sector;
        offset = static_cast<int32_t>(bytes % bps);
        return true;
    } catch (...) {
        return false;
    }
}

bool TNTFS::IsMFTDeleted(PDriveInfo drive, int64_t mftNumber, bool deflt)
{
    if (!drive || mftNumber < 0) return deflt;
    const std::vector<uint8_t>& usage = NTFSInfoOf(*drive).MFTUsage;
    const int64_t byte = mftNumber / 8;
    if (byte >= static_cast<int64_t>(usage.size())) return deflt;
    return ((usage[byte] >> (mftNumber % 8)) & 1) == 0;
}

int32_t TNTFS::GetSectorsPerCluster(PDriveInfo drive)
{
    if (drive && NTFSInfoOf(*drive).SectorsPerCluster > 0) return NTFSInfoOf(*drive).SectorsPerCluster;
    return 8;
}

void TNTFS::GetSectorsPerClusterByIndex(PDriveInfo drive, int32_t& sectorsPerCluster, int64_t clusterNumber)
{
    try {
        if (!drive || sectorsPerCluster > 0 || clusterNumber < 0) return;
        static constexpr int32_t kCandidates[] = {8,    16,   32,   64,    128,   256,   512, 1024, 2048,
                                                  4096, 8192, 16384, 32768, 65536, 1,    2,   4};
        std::vector<uint8_t> buf(BytesPerSector(*drive));
        for (int32_t candidate : kCandidates) {
            if (clusterNumber > (INT64_MAX - drive->FirstSector) / candidate) continue;
            const int64_t sector = clusterNumber * candidate;
            if (drive->SectorsCount > 0 && sector >= drive->SectorsCount) continue;
            if (ReadSectors(drive, drive->FirstSector + sector, 1, buf.data()) <= 0) continue;
            if (buf.size() >= 4 && buf[0] == 'I' && buf[1] == 'N' && buf[2] == 'D' && buf[3] == 'X') {
                sectorsPerCluster = candidate;
                NTFSInfoOf(*drive).SectorsPerCluster = candidate;
                return;
            }
        }
    } catch (...) {
    }
}

int64_t TNTFS::GetFreeSizeFromBitmap(PDriveInfo drive)
{
    try {
        if (!drive) return -1;
        // A mounted volume: its mount point plays the drive letter.
        if (!drive->DriveLetter.empty() && drive->DriveLetter[0] == '/') {
            int64_t freeBytes = 0, blocks = 0;
            return GetFileSystemSpace(drive->DriveLetter, freeBytes, blocks) && freeBytes > 0 ? freeBytes : -1;
        }
        const int64_t spc = NTFSInfoOf(*drive).SectorsPerCluster;
        if (drive->SectorsCount <= 0 || spc <= 0) return -1;
        int64_t sector = 0;
        int32_t offset = 0;
        std::vector<uint8_t> record;
        if (!GetSectorByMFTNumber(drive, NTFS_MFT_BITMAP, sector, offset, false)) return -1;
        if (!ReadRecordAt(drive, sector, offset, record)) return -1;
        ApplyFixups(record, 0);
        if (!IsMFT(record, 0)) return -1;
        TNTFSRuns runs;
        ForEachAttribute(record, NTFSInfoOf(*drive).MFTRecordSize, [&](uint32_t type, std::span<const uint8_t> attribute) {
            if (type != NTFS_ATTR_DATA || attribute[8] == 0 || !IsMainDataAttribute(attribute)) return true;
            runs = DecodeRunList(attribute, MaxCluster(*drive));
            return false;
        });
        const int64_t bps = BytesPerSector(*drive);
        int64_t remaining = drive->SectorsCount / spc / 8;
        const int64_t piece = 128 * bps;
        std::vector<uint8_t> buf(piece);
        int64_t zeroBits = 0;
        int64_t bitsRead = 0;
        for (const TNTFSRun& run : runs) {
            if (run.Lcn < 0) break;
            int64_t runBytes = run.Length * spc * bps;
            int64_t sectorPos = run.Lcn * spc;
            while (runBytes > 0 && remaining > 0) {
                const int64_t want = std::min({piece, runBytes, remaining});
                const int64_t sectors = (want + bps - 1) / bps;
                if (ReadSectors(drive, drive->FirstSector + sectorPos, sectors, buf.data()) <= 0) {
                    remaining = 0;
                    break;
                }
                for (int64_t i = 0; i < want; ++i) zeroBits += 8 - std::popcount(buf[i]);
                bitsRead += want * 8;
                remaining -= want;
                runBytes -= want;
                sectorPos += sectors;
            }
            if (remaining <= 0) break;
        }
        if (bitsRead == 0) return -1;
        const __int128 freeSectors = static_cast<__int128>(drive->SectorsCount) * zeroBits / bitsRead;
        return static_cast<int64_t>(freeSectors * bps);
    } catch (...) {
        return -1;
    }
}

bool TNTFS::ReadVolumeName(PDriveInfo drive)
{
    try {
        if (!drive) return false;
        const TNTFSInfo& info = NTFSInfoOf(*drive);
        if (info.SectorsPerCluster == 0 || info.MFTRecordSize <= 0 || info.MFTStructure.size() < 4 ||
            info.MFTStructure[NTFS_MFT_VOLUME].Sector == 0)
            return false;
        std::vector<uint8_t> record;
        if (!ReadRecordAt(drive, info.MFTStructure[NTFS_MFT_VOLUME].Sector, info.MFTStructure[NTFS_MFT_VOLUME].Offset,
                          record))
            return false;
        ApplyFixups(record, 0);
        if (!IsMFT(record, 0)) return false;
        bool found = false;
        ForEachAttribute(record, info.MFTRecordSize, [&](uint32_t type, std::span<const uint8_t> attribute) {
            if (type != NTFS_ATTR_VOLUME_NAME) return true;
            std::string name = TrimBlanks(Utf16LEBytesToUtf8(ResidentValue(attribute)));
            if (name.empty()) return true;
            drive->VolumeName = std::move(name);
            found = true;
            return false;
        });
        return found;
    } catch (...) {
        return false;
    }
}
