// The NTFS analysis: the walk over every MFT record into the catalog, and the
// listing of a drive's files without the catalog.
#include <algorithm>
#include <ctime>

#include "engine/e_uAnalyse.h"
#include "engine/e_uFiles.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uMessageLoop.h"
#include "engine/e_uReadSectors.h"
#include "engine/ntfs/e_uNTFS.h"
#include "engine/ntfs/ntfs_internal.h"
#include "foundation/uFunctions.h"

using namespace ntfs_detail;

void TNTFS::DoBeforeAnalyse(TDriveContext context)
{
    TNTFSInfo& info = NTFSInfoOf(context.Drive);
    info.MFTStructure.clear();
    info.PartRecMFTStructure.clear();
    info.MFTUsage.clear();
    info.UnknownFirstClusterFiles.clear();
    info.SystemDataFolderAdded = false;
    info.LastMFTNumber = -1;
}

void TNTFS::DoAfterAnalyse(TDriveContext context)
{
    try {
        // A candidate of partition search that is not in the drive list has no catalog entries.
        if (IsFullPartRecAnalyse() && IsAnalysing && context.Number >= 0) MergeDuplicateFolders(&context.Drive);
    } catch (...) {
    }
    TNTFSInfo& info = NTFSInfoOf(context.Drive);
    info.UnknownFirstClusterFiles.clear();
    info.SystemDataFolderAdded = false;
    info.LastMFTNumber = -1;
}

void TNTFS::AnalyseSystem(TDriveContext context)
{
    // The record stays where it is while the drive list grows during the walk.
    TDriveInfo& drive = context.Drive;
    try {
        if (OnAnalyseProgress) OnAnalyseProgress(0);
        drive.Analysed = aiPartial;
        DoBeforeAnalyse(context);
        if (!GetDriveInfo(&drive, false, false)) {
            DoAfterAnalyse(context);
            return;
        }
        if (IsAnalysing) WalkMFT(context, true);
    } catch (...) {
    }
    DoAfterAnalyse(context);
    if (IsAnalysing) {
        drive.Analysed = aiFull;
        if (OnAnalyseProgress) OnAnalyseProgress(1.0);
    }
}

void TNTFS::WalkRecords(PDriveInfo drive,
                        const std::function<bool(std::span<const uint8_t>, int64_t, int64_t)>& onRecord)
{
    const TNTFSInfo& info = NTFSInfoOf(*drive);
    const int64_t bps = BytesPerSector(*drive);
    const int64_t recordSize = info.MFTRecordSize;
    if (!ValidRecordSize(recordSize)) return;
    const int64_t windowSectors = std::max(NTFS_WALK_WINDOW_SECTORS, (recordSize + bps - 1) / bps + 1);
    std::vector<uint8_t> window(windowSectors * bps);
    std::vector<uint8_t> single;
    int64_t windowStart = -1;  // sector of the window's first byte, relative to the drive
    bool windowRead = false;
    const int64_t count = static_cast<int64_t>(info.MFTStructure.size());
    for (int64_t i = 0; i < count; ++i) {
        const TMFTRecord entry = NTFSInfoOf(*drive).MFTStructure[i];
        if (entry.Sector <= 0 || entry.Offset < 0 || entry.Offset >= bps) {
            if (!onRecord({}, 0, i)) return;
            continue;
        }
        const int64_t position = entry.Sector * bps + entry.Offset;
        const int64_t windowFirst = windowStart * bps;
        // A record that does not lie wholly inside the window starts a new one.
        if (windowStart < 0 || position < windowFirst || position + recordSize > windowFirst + windowSectors * bps) {
            windowStart = entry.Sector;
            windowRead = ReadSectors(drive, drive->FirstSector + windowStart, windowSectors, window.data()) > 0;
        }
        bool goOn;
        if (windowRead) {
            goOn = onRecord(window, (entry.Sector - windowStart) * bps + entry.Offset, i);
        } else {
            // The window as a whole failed: try the record on its own.
            goOn = ReadRecordAt(drive, entry.Sector, entry.Offset, single) ? onRecord(single, 0, i) : onRecord({}, 0, i);
        }
        if (!goOn) return;
    }
}

void TNTFS::WalkMFT(TDriveContext context, bool canShowProgress)
{
    try {
        PDriveInfo drive = &context.Drive;
        const int64_t count = static_cast<int64_t>(NTFSInfoOf(*drive).MFTStructure.size());
        if (count == 0) return;
        // Progress moves in steps of a thousandth, not once per record.
        const int64_t step = std::max<int64_t>(1, count / 1000);
        WalkRecords(drive, [&](std::span<const uint8_t> buf, int64_t start, int64_t number) {
            if (!buf.empty()) AnalyseRecord(buf, start, context, number, -1, 0, true);
            if (canShowProgress && OnAnalyseProgress && ((number + 1) % step == 0 || number + 1 == count))
                OnAnalyseProgress(static_cast<double>(number + 1) / count);
            ProcessMessages();
            return IsAnalysing;
        });
    } catch (...) {
    }
}

bool TNTFS::AnalyseRecord(std::span<const uint8_t> buf, int64_t iStart, TDriveContext context, int64_t mftNumber,
                          int64_t sectorNumber, int32_t offsetInSector, bool canCheckNewDrive)
{
    bool result = false;
    try {
        PDriveInfo drive = &context.Drive;
        TFileArray files;
        bool haveMainRecord = false;
        std::string volumeName;
        AnalyseMFTRecord(drive, buf, iStart, true, files, haveMainRecord, volumeName, mftNumber, sectorNumber,
                         offsetInSector, false);
        if (haveMainRecord) return false;
        for (TFile& file : files) {
            file.FileInfo.aDriveNumber = context.Number;
            GetFileDeleted(drive, file.FileInfo);
            result = true;
            if (file.FileInfo.FirstCluster < 0) {
                AddUnknownFirstClusterFile(drive, file);
                continue;
            }
            if (file.FileInfo.FirstCluster == NTFS_MFT_ROOT) continue;
            SetRootParent(context, file);
            Files.Add(file.FileInfo, file.ParentCluster, true);
        }
    } catch (...) {
    }
    return result;
}

void TNTFS::GetFileDeleted(PDriveInfo drive, TFileInfo& fileInfo)
{
    if (fileInfo.blnDeleted || !drive) return;
    fileInfo.blnDeleted = IsMFTDeleted(drive, fileInfo.FirstCluster, false);
}

bool TNTFS::IsSystemDataName(const std::string& name)
{
    return !name.empty() && name[0] == '$' && name.find('.') == std::string::npos;
}

void TNTFS::SetRootParent(TDriveContext context, TFile& file)
{
    if (file.ParentCluster != NTFS_MFT_ROOT) return;
    if (IsSystemDataName(file.FileInfo.strName)) {
        file.ParentCluster = CLUSTER_NTFS_SYSTEM_DATA;
        AddSystemDataFolder(context);
    } else {
        file.ParentCluster = CLUSTER_ROOT_DIR;
    }
}

void TNTFS::FillSystemDataFolderInfo(int32_t driveNumber, TFileInfo& fileInfo)
{
    TFiles::ClearInfo(fileInfo, driveNumber);
    fileInfo.blnFolder = true;
    fileInfo.Atributes.blnSystem = true;
    fileInfo.FirstCluster = CLUSTER_NTFS_SYSTEM_DATA;
    fileInfo.strName = "$\u00A0" + Lang_e_General[19];
    const TDateTime now = NowLocal();
    fileInfo.TimeStamp.dtCreated = now;
    fileInfo.TimeStamp.dtModified = now;
    fileInfo.TimeStamp.dtAccessed = now;
    fileInfo.TimeStamp.dtMetadataModified = 0;
}

void TNTFS::AddSystemDataFolder(TDriveContext context)
{
    TNTFSInfo& state = NTFSInfoOf(context.Drive);
    if (state.SystemDataFolderAdded) return;
    TFileInfo info;
    FillSystemDataFolderInfo(context.Number, info);
    info.aDriveNumber = context.Number;
    Files.Add(info, CLUSTER_ROOT_DIR, false);
    state.SystemDataFolderAdded = true;
}

void TNTFS::AddUnknownFirstClusterFile(PDriveInfo drive, const TFile& file)
{
    try {
        const TFileInfo& f = file.FileInfo;
        if (OnCanFileBeAddedToUFCF && !OnCanFileBeAddedToUFCF(f)) return;
        if (!drive) return;
        TUnknownFirstClusterFile u;
        u.blnFolder = f.blnFolder;
        u.blnDeleted = f.blnDeleted;
        u.aDriveNumber = f.aDriveNumber;
        u.ParentCluster = file.ParentCluster;
        u.FirstCluster = f.FirstCluster;
        u.FirstSector = f.FirstSector;
        u.OffsetInSector = f.OffsetInSector;
        u.aSize = f.aSize;
        u.DataStartingSector = f.DataStartingSector;
        u.strName = f.strName;
        const TAtributes& a = f.Atributes;
        u.Atributes = static_cast<uint8_t>(a.blnReadOnly | a.blnHidden << 1 | a.blnSystem << 2 | a.blnArchive << 3 |
                                           a.blnCompressed << 4 | a.blnEncrypted << 5);
        u.FirstClusterInfo = f.FirstClusterInfo;
        u.TimeStamp[0] = f.TimeStamp.dtCreated;
        u.TimeStamp[1] = f.TimeStamp.dtModified;
        u.TimeStamp[2] = f.TimeStamp.dtAccessed;
        u.TimeStamp[3] = f.TimeStamp.dtMetadataModified;
        NTFSInfoOf(*drive).UnknownFirstClusterFiles.push_back(std::move(u));
        ++Files.FoundCount;
    } catch (...) {
    }
}

void TNTFS::MergeDuplicateFolders(PDriveInfo drive)
{
    try {
        if (!drive) return;
        for (int64_t key : GetFoundPosParentClusters(*drive)) {
            TInt64DynArray group = GetParentClusters(*drive, key);
            for (int64_t m = static_cast<int64_t>(group.size()) - 1; m >= 1; --m) {
                TFile member;
                if (!Files.Get(group[m], member)) continue;
                if (!member.FileInfo.blnFolder || member.FileInfo.FirstClusterInfo != fciUnknown) continue;
                for (int64_t e = 0; e < m; ++e) {
                    TFile earlier;
                    if (!Files.Get(group[e], earlier)) continue;
                    if (earlier.FileInfo.blnFolder && earlier.FileInfo.FirstClusterInfo == fciNormal &&
                        earlier.FileInfo.strName == member.FileInfo.strName &&
                        earlier.FileInfo.blnDeleted == member.FileInfo.blnDeleted) {
                        DeleteParentCluster(*drive, key, group[m]);
                        break;
                    }
                }
            }
            ProcessMessages();
            if (!IsAnalysing) return;
        }
    } catch (...) {
    }
}

void TNTFS::GetFiles(PDriveInfo drive, TFileArray& result, bool rootDirOnly, const TOnFilesGotten& onFilesGotten)
{
    try {
        if (!drive) return;
        DoBeforeAnalyse({*drive, -1});
        if (!GetDriveInfo(drive, false, false) || NTFSInfoOf(*drive).MFTStructure.empty()) return;
        TFileArray files;
        std::string volumeName;
        WalkRecords(drive, [&](std::span<const uint8_t> buf, int64_t start, int64_t number) {
            if (buf.empty()) return IsAnalysing;
            files.clear();
            bool haveMainRecord = false;
            AnalyseMFTRecord(drive, buf, start, true, files, haveMainRecord, volumeName, number, -1, 0, rootDirOnly);
            TFileArray batch;
            for (auto it = files.rbegin(); it != files.rend(); ++it) {
                TFile& file = *it;
                if (file.FileInfo.strName.empty() || file.FileInfo.strName == ".") continue;
                if (file.ParentCluster == NTFS_MFT_ROOT) {
                    if (IsSystemDataName(file.FileInfo.strName)) {
                        if (!NTFSInfoOf(*drive).SystemDataFolderAdded) {
                            NTFSInfoOf(*drive).SystemDataFolderAdded = true;
                            TFile folder;
                            FillSystemDataFolderInfo(-1, folder.FileInfo);
                            folder.ParentCluster = CLUSTER_ROOT_DIR;
                            result.push_back(folder);
                            if (onFilesGotten) {
                                bool canBreak = false;
                                onFilesGotten(drive, TFileArray{folder}, canBreak);
                                if (canBreak) return false;
                            }
                        }
                        continue;
                    }
                    file.ParentCluster = CLUSTER_ROOT_DIR;
                }
                batch.insert(batch.begin(), std::move(file));
            }
            if (!haveMainRecord && !batch.empty()) {
                result.insert(result.end(), batch.begin(), batch.end());
                if (onFilesGotten) {
                    bool canBreak = false;
                    onFilesGotten(drive, batch, canBreak);
                    if (canBreak) return false;
                }
            }
            return IsAnalysing;
        });
    } catch (...) {
    }
}

void TNTFS::ClearMemory()
{
    GetFileDataStructure = TGetFileDataStructure();
}
