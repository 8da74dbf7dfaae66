// The attributes of one file across its records, numbered as streams: the
// walk shared by the data reader, the fragment list and FillADS.
#include <algorithm>

#include "foundation/uMessageLoop.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/ntfs/e_uNTFS.h"
#include "engine/ntfs/ntfs_internal.h"
#include "foundation/uUnicode.h"

using namespace ntfs_detail;

namespace {

// Runs kept for one stream; a record holds at most a few hundred, and a
// stream spans at most NTFS_MAX_EXTENSION_PASSES records.
constexpr size_t kMaxStreamRuns = 1 << 20;

struct TCountedAttribute {
    uint32_t Type;
    std::vector<uint8_t> Name;
    int32_t Number;
};

}  // namespace

bool TNTFS::GetFileRecordLocation(PDriveInfo drive, const TFile& file, int32_t& offset, int64_t& sector)
{
    if (!drive) return false;
    const TFileInfo& info = file.FileInfo;
    if (info.FirstSector >= 0) {
        // Found by sector: keep it in place when the user moves the drive's start.
        sector = info.FirstSector + drive->Details().DefaultFirstSector - drive->FirstSector;
        offset = info.OffsetInSector;
        return sector >= 0 && offset >= 0 && offset < BytesPerSector(*drive);
    }
    return GetSectorByMFTNumber(drive, info.FirstCluster, sector, offset, info.strName == "$MFT");
}

bool TNTFS::WalkFileAttributes(PDriveInfo drive, const TFile& file,
                               const std::function<bool(const TNTFSAttributeRef&)>& onAttribute)
{
    if (!drive || !ValidRecordSize(NTFSInfoOf(*drive).MFTRecordSize)) return false;
    int64_t sector = 0;
    int32_t offset = 0;
    if (!GetFileRecordLocation(drive, file, offset, sector)) return false;
    std::vector<uint8_t> record;
    TNTFSRecordHeader header;
    ReadMFTRecord(drive, sector, offset, record, header);
    if (!header.HasRecordMagic()) return false;

    // Extension records are taken only when they name this file as their
    // base; a record number that is not sure (found by partition search)
    // cannot be checked.
    const int64_t base = file.FileInfo.FirstCluster;
    const bool checkBase = base > 0 && file.FileInfo.FirstClusterInfo == fciNormal;

    std::vector<TCountedAttribute> counted;
    int32_t streams = -1;
    const auto visit = [&](const TNTFSAttributeHeader& attr, std::span<const uint8_t> attribute, int64_t recordSector) {
        TNTFSAttributeRef ref;
        ref.Type = attr.Type;
        ref.Header = attr;
        ref.Attribute = attribute;
        ref.RecordSector = recordSector;
        ref.NonResident = attr.NonResident;
        ref.StartsStream = !attr.NonResident || attr.FirstVcn == 0;
        const auto name = AttributeName(attr, attribute);
        if (ref.StartsStream) {
            ref.StreamNumber = ++streams;
            if (ref.NonResident) counted.push_back({attr.Type, {name.begin(), name.end()}, ref.StreamNumber});
        } else {
            for (const TCountedAttribute& c : counted)
                if (c.Type == attr.Type && std::equal(c.Name.begin(), c.Name.end(), name.begin(), name.end()))
                    ref.StreamNumber = c.Number;
        }
        ref.MainData = attr.Type == NTFS_ATTR_DATA && IsMainDataAttribute(attr, attribute);
        return onAttribute(ref);
    };
    WalkRecordChain(*this, drive, record, header, sector, base, checkBase, true, visit);
    return true;
}

bool TNTFS::LoadStream(PDriveInfo drive, const TFile& file, int32_t adsNumber, TNTFSStream& stream)
{
    stream = TNTFSStream();
    std::vector<TNTFSExtent> runs;
    const int64_t maxCluster = MaxCluster(*drive);
    const bool walked = WalkFileAttributes(drive, file, [&](const TNTFSAttributeRef& ref) {
        const bool wanted = adsNumber < 0 ? ref.MainData : ref.StreamNumber == adsNumber;
        if (!wanted) return true;
        const TNTFSAttributeHeader& header = ref.Header;
        if (!ref.NonResident) {
            // A resident stream has one instance.
            if (stream.Found) return true;
            const auto value = ResidentValue(header, ref.Attribute);
            stream.Found = true;
            stream.Resident = true;
            stream.Value.assign(value.begin(), value.end());
            stream.DataSize = static_cast<int64_t>(value.size());
            stream.InitializedSize = stream.DataSize;
            stream.RecordSector = ref.RecordSector;
            return adsNumber < 0 ? true : false;
        }
        if (stream.Resident) return true;
        if (header.FirstVcn == 0 && !stream.Found) {
            stream.Found = true;
            stream.DataSize = std::max<int64_t>(header.DataSize, 0);
            stream.AllocatedSize = std::max<int64_t>(header.AllocatedSize, 0);
            stream.InitializedSize = std::clamp<int64_t>(header.InitializedSize, 0, stream.DataSize);
            stream.CompressionUnit = header.CompressionUnit;
            stream.Compressed = (header.Flags & NTFS_ATTRIBUTE_COMPRESSED) != 0 && header.CompressionUnit > 0 &&
                                header.CompressionUnit <= 16;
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
    std::stable_sort(runs.begin(), runs.end(), [](const TNTFSExtent& a, const TNTFSExtent& b) { return a.Vcn < b.Vcn; });
    int64_t next = 0;
    for (const TNTFSExtent& run : runs) {
        if (run.Vcn < next) continue;  // the same clusters named twice: the first wins
        if (run.Vcn > next) break;     // an instance is missing: the stream ends here
        stream.Extents.push_back(run);
        next += run.Length;
    }
    stream.MappedClusters = next;
    return true;
}

void TNTFS::FillADS(PDriveInfo drive, const TFile& file, TADSDynArray& result)
{
    result.clear();
    if (!drive) return;
    WalkFileAttributes(drive, file, [&](const TNTFSAttributeRef& ref) {
        if (!ref.StartsStream) return true;
        TADS row;
        row.aType = ref.Type;
        row.sType = GetAttributeTypeName(ref.Type);
        if (ref.MainData) {
            row.aSize = file.FileInfo.aSize;
        } else if (ref.NonResident) {
            row.aSize = std::max<int64_t>(ref.Header.DataSize, 0);
        } else {
            row.aSize = static_cast<int64_t>(ResidentValue(ref.Header, ref.Attribute).size());
        }
        row.Name = Utf16LEBytesToUtf8(AttributeName(ref.Header, ref.Attribute));
        // A metafile's own streams ($BadClus:$Bad, the size of the volume; $UsnJrnl:$J) are system data too.
        row.IsSystem = !(ref.Type == NTFS_ATTR_DATA && !ref.MainData) ||
                       (IsSystemDataName(file.FileInfo.strName) && !row.Name.empty() && row.Name[0] == '$');
        result.push_back(std::move(row));
        return true;
    });
}
