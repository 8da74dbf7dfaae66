// The texts of the properties window: from the language files where they
// hold the entry, else the English wording.
#pragma once

#include <QString>

// Identifiers for PropText, not indexes into a language table: ptUsed has the value 3 and ptType
// 2, yet the table index of each text is written out in the switch. A new enumerator needs a case
// there too, or its text comes back empty.
enum TPropText : int {
    ptCaption, ptGeneral, ptType, ptUsed, ptUnknown, ptFree, ptFileStatus, ptFileSystem, ptLocation, ptSize,
    ptOnDisk, ptCreated, ptModified, ptAccessed, ptAttributes, ptFirstSector, ptSectorsCount, ptSectorsPerCluster,
    ptBytesPerSector, ptClusterSize, ptDrives, ptDrive, ptSizeColumn, ptSerialNumber, ptSystemCaption, ptComputer,
    ptUserName, ptVolumesCaption, ptPhysicalCaption, ptSystemDrives, ptSystemPhysicalDrives, ptChangeFileSize,
    ptDataStreams, ptNoStreams, ptShowSystemStreams, ptSaveStream, ptSaveStreamHint, ptStreamFilter, ptStreamId,
    ptStreamName, ptStreamSize, ptStreamType, ptSavingStream, ptStreamSaved, ptSystemTab, ptPhysicalTab,
    ptAnalysisRuns, ptDetails, ptProperty, ptValue, ptFileGroup, ptDetailName, ptDetailType, ptDetailLocation,
    ptDetailCreated, ptDetailModified, ptDetailSize, ptSectorsPerBlock, ptBlockSize, ptRaidCaption,
    ptFileType, ptDiskType, ptFolderType, ptExisting, ptDeleted, ptOverwritten, ptPartlyOverwritten, ptReset, ptOk, ptCancel, ptHelp, ptGoto,
    ptRaidType, ptRaidBlockOrder, ptRaidBlockSize, ptRaidDisksInGroup, ptRaidParityGroupOffset,
    ptRaidRotateParity, ptRaidStatus, ptRaidDisks, ptRaidEditInfo, ptRaidUp, ptRaidDown, ptRaidNone,
    ptRaidAuto, ptRaidMissing, ptRaidSerial, ptRaidOffset, ptYes, ptNo, ptStreamSaveFailed,
    ptStreamSaveIncomplete, ptStreamReadFailed
};

// Returns a new string at each call. Some texts still hold %1, such as ptCaption and
// ptStreamSaveFailed, and the caller has to fill it with arg().
QString PropText(TPropText id);
