// One MFT record of arbitrary bytes decoded into catalog entries, and the
// attribute helpers run over each of its attributes. The record's extension
// records and non-resident attribute lists point at a drive that reads zeros.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/drives/e_uDrives.h"
#include "engine/ntfs/e_uNTFS.h"
#include "engine/ntfs/ntfs_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    // The first byte picks the geometry: record size and sector size.
    const uint8_t geometry = data[0];
    static const int32_t kRecordSizes[] = {1024, 4096, 512, 2048};
    static const int32_t kSectorSizes[] = {512, 4096};
    TDriveInfo drive;
    TDrives::ClearInfo(drive);
    drive.DeviceKind = dkImageFile;
    drive.Drive = "";  // nothing to open: every read gives zeros
    drive.DriveTypes.Include(dtVolume);
    drive.BytesPerSector = kSectorSizes[(geometry >> 2) & 1];
    drive.SectorsCount = 1 << 20;
    NTFSInfoOf(drive).SectorsPerCluster = (geometry & 0x08) ? 0 : 8;
    NTFSInfoOf(drive).MFTRecordSize = kRecordSizes[geometry & 3];
    if (geometry & 0x10) NTFSInfoOf(drive).MFTStructure = {{100, 0}, {102, 0}, {104, 0}};
    NTFSInfoOf(drive).MFTFirstSector = 100;

    const std::span<const uint8_t> buf(data + 1, size - 1);
    const int64_t start = (geometry & 0x20) ? 0 : std::min<int64_t>(8, buf.size());
    TFileArray files;
    bool haveMainRecord = false;
    std::string volumeName;
    const bool savedAnalysing = IsAnalysing;
    IsAnalysing = true;
    NTFS.AnalyseMFTRecord(&drive, buf, start, true, files, haveMainRecord, volumeName, (geometry & 0x40) ? -1 : 40,
                          1234, 0, (geometry & 0x80) != 0);
    IsAnalysing = savedAnalysing;

    std::vector<uint8_t> record(buf.begin(), buf.end());
    TNTFSRecordHeader header;
    const TRecordStatus status = CheckMFTRecord(record, header);
    if (status != TRecordStatus::NotARecord && !header.HasRecordMagic()) std::abort();
    const auto check = [&](const TNTFSAttributeHeader& attr, std::span<const uint8_t> attribute) {
        const auto value = ntfs_detail::ResidentValue(attr, attribute);
        const bool inside = value.empty() || (value.data() >= attribute.data() &&
                                              value.data() + value.size() <= attribute.data() + attribute.size());
        if (!inside) std::abort();
        (void)TNTFS::IsMainDataAttribute(attr, attribute);
        (void)DecodeRunList(attribute, ntfs_detail::MaxCluster(drive));
        TNTFSFileName name;
        if (DecodeFileName(value, 0, name) && name.Name.size() > size_t(name.NameLength) * 2) std::abort();
        return true;
    };
    ntfs_detail::ForEachAttribute(record, NTFSInfoOf(drive).MFTRecordSize, check);
    int64_t folder = -1;
    TNTFS::GetFolderNumberFromIndexRoot(&drive, buf, folder, static_cast<int64_t>(buf.size()));
    return 0;
}
