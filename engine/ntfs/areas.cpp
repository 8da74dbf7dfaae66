// The NTFS volume's area map: the boot sector and its copy in the last
// sector, and the MFT's records, one root per fragment of the MFT.
#include <algorithm>

#include "engine/base/e_uVolumeAreas.h"
#include "engine/ntfs/e_uNTFS.h"
#include "engine/sectors/e_uReadSectors.h"

// Folds MFT records whose byte positions follow each other into counted runs, then gives each run
// its own root after the boot root. A run keeps its first byte, its first record number and a step
// for both, not a row per record. NTFSDecodeAreaRecord goes the other way: from one byte position
// and record number it reads that record back and parses it.
bool NTFSAreas(TDriveContext context, TVolumeAreas& result)
{
    TDriveInfo& drive = context.Drive;
    const int64_t bps = AreaSectorSize(DriveSectorSize(drive));
    result.Kind = tsNTFS;
    TAreaRoot boot;
    boot.Head = AreaRow(AreaLabel(TAreaLabel::BootSector), AreaLabel(TAreaLabel::None));
    boot.Children.push_back(AreaRow(AreaLabel(TAreaLabel::Main), AreaNumber(TAreaLabel::Sector, 0, false), 0));
    // On a one-sector volume the last sector is sector 0 itself, already listed.
    if (drive.SectorsCount > 1)
        boot.Children.push_back(AreaRow(AreaLabel(TAreaLabel::Copy),
                                        AreaNumber(TAreaLabel::Sector, drive.SectorsCount - 1, false),
                                        AreaByteOf(drive.SectorsCount - 1, bps)));
    result.Roots.push_back(std::move(boot));

    TNTFSInfo& info = NTFSInfoOf(drive);
    // A structure already filled is reused; if it stays empty, the boot root is the whole result.
    if (info.MFTStructure.empty()) NTFS.FillMFTStructure(&drive);
    const int64_t recordSize = info.MFTRecordSize;
    // Records smaller than sectors share them: fragments follow byte positions.
    std::vector<TAreaRows> fragments;
    int64_t previous = -1;
    for (size_t i = 0; i < info.MFTStructure.size(); ++i) {
        const TMFTRecord& r = info.MFTStructure[i];
        const int64_t at = AreaByteOf(r.Sector, bps) < 0 ? -1 : r.Sector * bps + r.Offset;
        // With 1024-byte records, positions 8192 and 9216 share a run, and 20480 after them opens
        // another. An unknown position (-1) joins neither neighbour. The first record must open a
        // run, since back() below needs one.
        if (i == 0 || recordSize <= 0 || at < 0 || previous < 0 || at != previous + recordSize) {
            TAreaRows run = AreaRow(AreaNumber(TAreaLabel::Number, 0, false, 1), AreaSectorCell(false), at);
            // The increment below also counts the record that opens the run.
            run.Count = 0;
            run.ByteStep = recordSize > 0 ? recordSize : 0;
            run.Record = int64_t(i);
            run.RecordStep = 1;
            fragments.push_back(run);
        }
        ++fragments.back().Count;
        previous = at;
    }
    for (size_t f = 0; f < fragments.size(); ++f) {
        TAreaRoot root;
        root.Head = AreaRow(AreaLabel(TAreaLabel::MFT), fragments.size() >= 2
                                                            ? AreaNumber(TAreaLabel::Fragment, int64_t(f), false)
                                                            : AreaLabel(TAreaLabel::None));
        root.Children.push_back(std::move(fragments[f]));
        result.Roots.push_back(std::move(root));
    }
    return true;
}

bool NTFSDecodeAreaRecord(TDriveContext context, int64_t record, int64_t byte, TFile& result)
{
    TDriveInfo& drive = context.Drive;
    const int64_t bps = AreaSectorSize(DriveSectorSize(drive));
    const int64_t recordSize = NTFSInfoOf(drive).MFTRecordSize;
    if (recordSize <= 0 || recordSize > 65536 || byte < 0 || record < 0) return false;
    // Byte 9216 with 4096-byte sectors is sector 2, offset 1024; a 1024-byte record there needs
    // one sector.
    const int64_t sector = byte / bps, offset = byte % bps;
    // Records smaller than sectors share them: at least the one sector that holds it.
    const int64_t count = std::max<int64_t>(1, (offset + recordSize + bps - 1) / bps);
    std::vector<uint8_t> buffer(size_t(count * bps));
    // The byte position is relative to the volume, so its first sector is added.
    if (ReadSectors(&drive, drive.FirstSector + sector, count, buffer.data()) <= 0) return false;
    TFileArray files;
    bool haveMainRecord = false;
    std::string volumeName;
    NTFS.AnalyseMFTRecord(&drive, buffer, offset, false, files, haveMainRecord, volumeName, record, -1, 0, false);
    if (files.empty()) return false;
    // Assigned only on success, so a false return leaves the caller's result untouched.
    result = files.front();
    return true;
}
