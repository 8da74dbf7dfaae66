// The attributes of one file across its records, numbered as streams: the
// walk shared by the data reader, the fragment list and FillADS.
#include <algorithm>

#include "foundation/uMessageLoop.h"
#include "engine/e_uReadSectors.h"
#include "engine/ntfs/e_uNTFS.h"
#include "engine/ntfs/ntfs_internal.h"
#include "foundation/uUnicode.h"

using namespace ntfs_detail;

namespace {

// Runs kept for one stream; a record holds at most a few hundred, and a
// stream spans at most NTFS_MAX_EXTENSION_PASSES records.
constexpr size_t kMaxStreamRuns = 1 << 20;

std::span<const uint8_t> AttributeName(std::span<const uint8_t> attribute)
{
    if (attribute.size() < 12) return {};
    const int64_t length = attribute[9];
    const int64_t offset = ReadBufferValue(attribute, boLittleEndian, 10, 2);
    if (length == 0 || offset + length * 2 > static_cast<int64_t>(attribute.size())) return {};
    return attribute.subspan(offset, length * 2);
}

struct TCountedAttribute {
    uint32_t Type;
    std::vector<uint8_t> Name;
    int32_t Number;
};

}  // namespace

bool TNTFS::GetFileRecordLocation(PDriveInfo drive, const TFile& file, int32_t& offset, int64_t& sector)
{
    try {
        if (!drive) return false;
        const TFileInfo& info = file.FileInfo;
        if (info.FirstSector >= 0) {
            // Found by sector: keep it in place when the user moves the drive's start.
            sector = info.FirstSector + drive->Details().DefaultFirstSector - drive->FirstSector;
            offset = info.OffsetInSector;
            return sector >= 0 && offset >= 0 && offset < BytesPerSector(*drive);
        }
        return GetSectorByMFTNumber(drive, info.FirstCluster, sector, offset, info.strName == "$MFT");
    } catch (...) {
        return false;
    }
}

bool TNTFS::WalkFileAttributes(PDriveInfo drive, const TFile& file,
                               const std::function<bool(const TNTFSAttributeRef&)>& onAttribute)
{
    if (!drive) return false;
    const int64_t recordSize = NTFSInfoOf(*drive).MFTRecordSize;
    if (!ValidRecordSize(recordSize)) return false;
    int64_t sector = 0;
    int32_t offset = 0;
    if (!GetFileRecordLocation(drive, file, offset, sector)) return false;
    std::vector<uint8_t> record;
    if (!ReadRecordAt(drive, sector, offset, record)) return false;
    ApplyFixups(record, 0);
    if (!IsMFT(record, 0)) return false;

    // Extension records are taken only when they name this file as their
    // base; a record number that is not sure (found by partition search)
    // cannot be checked.
    const int64_t base = file.FileInfo.FirstCluster;
    const bool checkBase = base > 0 && file.FileInfo.FirstClusterInfo == fciNormal;

    TInt64DynArray toVisit{base};
    TInt64DynArray visited;
    std::vector<TCountedAttribute> counted;
    int32_t streams = -1;
    bool stop = false;
    int64_t recordSector = sector;

    const auto visit = [&](uint32_t type, std::span<const uint8_t> attribute) -> bool {
        TNTFSAttributeRef ref;
        ref.Type = type;
        ref.Attribute = attribute;
        ref.RecordSector = recordSector;
        ref.NonResident = attribute.size() > 8 && attribute[8] != 0;
        if (type == NTFS_ATTR_ATTRIBUTE_LIST) ReadAttributeList(drive, attribute, visited, toVisit);
        int64_t firstVcn = 0;
        if (ref.NonResident) {
            TNTFSNonResident header;
            firstVcn = ReadNonResidentHeader(attribute, header) ? header.FirstVcn : -1;
        }
        ref.StartsStream = !ref.NonResident || firstVcn == 0;
        const auto name = AttributeName(attribute);
        if (ref.StartsStream) {
            ref.StreamNumber = ++streams;
            if (ref.NonResident) counted.push_back({type, {name.begin(), name.end()}, ref.StreamNumber});
        } else {
            for (const TCountedAttribute& c : counted)
                if (c.Type == type && std::equal(c.Name.begin(), c.Name.end(), name.begin(), name.end()))
                    ref.StreamNumber = c.Number;
        }
        ref.MainData = type == NTFS_ATTR_DATA && IsMainDataAttribute(attribute);
        if (!onAttribute(ref)) {
            stop = true;
            return false;
        }
        return true;
    };

    std::vector<uint8_t> extension;
    for (int pass = 0; pass < NTFS_MAX_EXTENSION_PASSES && !toVisit.empty() && !stop; ++pass) {
        if (pass == 0) {
            ForEachAttribute(record, recordSize, visit);
        } else {
            int32_t extOffset = 0;
            // A record that cannot be located ends the walk: the stream stops there.
            if (!GetSectorByMFTNumber(drive, toVisit.front(), recordSector, extOffset, false)) break;
            if (ReadRecordAt(drive, recordSector, extOffset, extension)) {
                ApplyFixups(extension, 0);
                const bool ours = !checkBase || ReadBufferValue(extension, boLittleEndian, 32, 6) == base;
                if (IsMFT(extension, 0) && ours) ForEachAttribute(extension, recordSize, visit);
            }
        }
        NextExtensionRecord(toVisit, visited);
    }
    return true;
}

bool TNTFS::LoadStream(PDriveInfo drive, const TFile& file, int32_t adsNumber, TNTFSStream& stream)
{
    stream = TNTFSStream();
    try {
        std::vector<TNTFSExtent> runs;
        const int64_t maxCluster = MaxCluster(*drive);
        const bool walked = WalkFileAttributes(drive, file, [&](const TNTFSAttributeRef& ref) {
            const bool wanted = adsNumber < 0 ? ref.MainData : ref.StreamNumber == adsNumber;
            if (!wanted) return true;
            if (!ref.NonResident) {
                // A resident stream has one instance.
                if (stream.Found) return true;
                const auto value = ResidentValue(ref.Attribute);
                stream.Found = true;
                stream.Resident = true;
                stream.Value.assign(value.begin(), value.end());
                stream.DataSize = static_cast<int64_t>(value.size());
                stream.InitializedSize = stream.DataSize;
                stream.RecordSector = ref.RecordSector;
                return adsNumber < 0 ? true : false;
            }
            if (stream.Resident) return true;
            TNTFSNonResident header;
            if (!ReadNonResidentHeader(ref.Attribute, header)) return true;
            if (header.FirstVcn == 0 && !stream.Found) {
                stream.Found = true;
                stream.DataSize = std::max<int64_t>(header.DataSize, 0);
                stream.AllocatedSize = std::max<int64_t>(header.AllocatedSize, 0);
                stream.InitializedSize =
                    std::clamp<int64_t>(ReadBufferValueSigned(ref.Attribute, 56, 8), 0, stream.DataSize);
                const int64_t flags = ReadBufferValue(ref.Attribute, boLittleEndian, 12, 2);
                stream.CompressionUnit = header.CompressionUnit;
                stream.Compressed = (flags & 0x0001) != 0 && header.CompressionUnit > 0 && header.CompressionUnit <= 16;
                stream.RecordSector = ref.RecordSector;
            }
            for (const TNTFSRun& run : DecodeRunList(ref.Attribute, maxCluster)) {
                if (runs.size() >= kMaxStreamRuns) break;
                runs.push_back({run.Vcn, run.Lcn, run.Length});
            }
            ProcessMessages();
            return true;
        });
        if (!walked || !stream.Found) {
            stream = TNTFSStream();
            return false;
        }
        // Instances are placed by their VCNs, whatever order the records came in.
        std::stable_sort(runs.begin(), runs.end(),
                         [](const TNTFSExtent& a, const TNTFSExtent& b) { return a.Vcn < b.Vcn; });
        int64_t next = 0;
        for (const TNTFSExtent& run : runs) {
            if (run.Vcn < next) continue;  // the same clusters named twice: the first wins
            if (run.Vcn > next) break;     // an instance is missing: the stream ends here
            stream.Extents.push_back(run);
            next += run.Length;
        }
        stream.MappedClusters = next;
        return true;
    } catch (...) {
        stream = TNTFSStream();
        return false;
    }
}

void TNTFS::FillADS(PDriveInfo drive, const TFile& file, TADSDynArray& result)
{
    result.clear();
    try {
        if (!drive) return;
        WalkFileAttributes(drive, file, [&](const TNTFSAttributeRef& ref) {
            if (!ref.StartsStream) return true;
            TADS row;
            row.aType = ref.Type;
            row.sType = GetAttributeTypeName(ref.Type);
            if (ref.MainData) {
                row.aSize = file.FileInfo.aSize;
            } else if (ref.NonResident) {
                TNTFSNonResident header;
                row.aSize = ReadNonResidentHeader(ref.Attribute, header) ? std::max<int64_t>(header.DataSize, 0) : 0;
            } else {
                row.aSize = static_cast<int64_t>(ResidentValue(ref.Attribute).size());
            }
            row.IsSystem = !(ref.Type == NTFS_ATTR_DATA && !ref.MainData);
            row.Name = Utf16LEBytesToUtf8(AttributeName(ref.Attribute));
            result.push_back(std::move(row));
            return true;
        });
    } catch (...) {
        result.clear();
    }
}
