/*
 * Turns a text identifier into the wording shown in the properties window. PropText picks a
 * language table entry and an English fallback for the identifier, and From chooses between the
 * two: the entry if it has content, else the English text. Nothing is cached, so each call reads
 * the language tables as they are at that moment, while a widget keeps the string it was given.
 * The tables must be large enough for the indexes used here, as no bounds are checked.
 */
#include "exe/properties/uPropertiesTexts.h"

#include <string>

#include "foundation/uCommonLanguage.h"

namespace {

// One candidate pair for From. It points into a language table and owns nothing, so it is built
// and used within a single call.
struct TTextSource {
    const std::string* Lang;  // nullptr: the wording below only
    const char* English;
};

QString From(const TTextSource& s)
{
    // An empty entry counts as a missing one, so an incomplete language file gives English text
    // instead of a blank label. Both branches read the bytes as UTF-8.
    if (s.Lang && !s.Lang->empty()) return QString::fromStdString(*s.Lang);
    return QString::fromUtf8(s.English);
}

}  // namespace

// The switch ties each identifier to its table index explicitly. The enumerators can therefore be
// reordered freely, but changing an index here makes the window show another entry of the language
// file.
QString PropText(TPropText id)
{
    // These return addresses, not copies, so that From can test the entry itself. P, R and C stand
    // for the properties, RAID and controls tables.
    const auto P = [](int n) { return &Lang_s_Properties[n]; };
    const auto R = [](int n) { return &Lang_e_Raid[n]; };
    const auto C = [](int n) { return &Lang_e_Controls[n]; };
    switch (id) {
        // A language entry may mark the name with %s, while QString::arg needs %1. "About %s"
        // becomes "About %1"; the English wording already has %1 and passes unchanged.
        case ptCaption: return From({P(0), "Properties of %1"}).replace(QStringLiteral("%s"), QStringLiteral("%1"));
        // A null source means that this text stays English in whatever language is loaded.
        case ptGeneral: return From({nullptr, "General"});
        case ptType: return From({nullptr, "Type:"});
        case ptUsed: return From({P(3), "Used:"});
        case ptUnknown: return From({P(4), "Unknown"});
        case ptFree: return From({P(5), "Free:"});
        case ptFileStatus: return From({P(6), "File status:"});
        case ptFileSystem: return From({P(7), "File system:"});
        case ptLocation: return From({P(8), "Location:"});
        case ptSize: return From({P(9), "Size:"});
        case ptOnDisk: return From({P(10), "On a disk:"});
        case ptCreated: return From({P(11), "Created:"});
        case ptModified: return From({P(12), "Modified:"});
        case ptAccessed: return From({P(13), "Accessed:"});
        case ptAttributes: return From({P(14), "Attributes:"});
        case ptFirstSector: return From({P(15), "First sector:"});
        case ptSectorsCount: return From({P(16), "Sectors count:"});
        case ptSectorsPerCluster: return From({P(17), "Sectors per cluster:"});
        case ptBytesPerSector: return From({P(18), "Bytes per sector:"});
        case ptClusterSize: return From({P(19), "Cluster size:"});
        case ptDrives: return From({P(20), "Drives:"});
        case ptDrive: return From({P(21), "Drive"});
        // Kept apart from ptSize: this one is a column heading without the colon, and the two have
        // separate language entries.
        case ptSizeColumn: return From({P(22), "Size"});
        case ptSerialNumber: return From({P(24), "Serial Number:"});
        case ptSystemCaption: return From({P(25), "System"});
        case ptComputer: return From({P(27), "Computer:"});
        case ptUserName: return From({P(28), "User name:"});
        case ptVolumesCaption: return From({nullptr, "Volumes"});
        case ptPhysicalCaption: return From({nullptr, "Physical drives"});
        case ptSystemDrives: return From({P(31), "Drives"});
        case ptSystemPhysicalDrives: return From({P(32), "Physical drives"});
        case ptChangeFileSize: return From({P(34), "Change file size"});
        case ptDataStreams: return From({P(35), "Data Streams"});
        // Also shown when streams exist but the filter hides all of them, since FillStreamList
        // looks at the rows and not at ADS.
        case ptNoStreams: return From({P(36), "Alternate data streams are not found"});
        case ptShowSystemStreams: return From({P(37), "Show MFT system attributes"});
        case ptSaveStream: return From({P(38), "Save to file"});
        case ptSaveStreamHint: return From({P(39), "Save selected stream to file"});
        // Passed as it is to the Qt file dialog, so a translation has to keep the pattern in
        // brackets and the ";;" between filters.
        case ptStreamFilter: return From({P(40), "Data File (*.dat);;All Files (*)"});
        case ptStreamId: return From({P(41), "ID"});
        case ptStreamName: return From({P(42), "Name"});
        case ptStreamSize: return From({P(43), "Size"});
        case ptStreamType: return From({P(44), "Type"});
        case ptSavingStream: return From({P(45), "Saving the stream..."});
        case ptStreamSaved: return From({P(46), "The stream was saved."});
        case ptSystemTab: return From({P(47), "System"});
        case ptPhysicalTab: return From({P(48), "Physical drive"});
        case ptAnalysisRuns: return From({P(49), "An analysis is running. Wait until it ends or stop it first."});
        case ptDetails: return From({P(50), "Details"});
        case ptProperty: return From({P(51), "Property"});
        case ptValue: return From({P(52), "Value"});
        case ptFileGroup: return From({P(53), "File"});
        case ptDetailName: return From({P(54), "Name"});
        case ptDetailType: return From({P(55), "Type"});
        case ptDetailLocation: return From({P(56), "Location"});
        case ptDetailCreated: return From({P(57), "Created"});
        case ptDetailModified: return From({P(58), "Modified"});
        case ptDetailSize: return From({P(59), "Size"});
        case ptSectorsPerBlock: return From({P(60), "Sectors per block:"});
        case ptBlockSize: return From({P(61), "Block size:"});
        // Needs the same change of %s to %1 as ptCaption, because its language entry is a separate
        // one.
        case ptRaidCaption: return From({P(62), "Properties of %1"}).replace(QStringLiteral("%s"), QStringLiteral("%1"));
        case ptFileType: return From({nullptr, "Type:"});
        // From here on many texts come from tables that other identifiers do not share, such as
        // those for drives, files and general words, so a change to one of those entries shows
        // here too.
        case ptDiskType: return From({&Lang_e_Drives[6], "Disk"});
        case ptFolderType: return From({&Lang_e_General[6], "Folder"});
        case ptExisting: return From({&Lang_e_Files[0], "Existing"});
        case ptDeleted: return From({&Lang_e_Files[1], "Deleted"});
        case ptOverwritten: return From({&Lang_e_Files[2], "Deleted, overwritten"});
        case ptPartlyOverwritten: return From({&Lang_e_Files[3], "Deleted, partly overwritten"});
        case ptReset: return From({C(14), "Reset"});
        case ptOk: return From({C(0), "OK"});
        case ptCancel: return From({C(1), "Cancel"});
        case ptHelp: return From({C(2), "Help"});
        // BuildStreamsPage takes the viewer's byte, sector and start labels from entries 9 to 11
        // of this same table.
        case ptGoto: return From({&Lang_s_Goto[0], "Go to"});
        case ptRaidType: return From({R(17), "RAID type:"});
        case ptRaidBlockOrder: return From({R(18), "Block order:"});
        case ptRaidBlockSize: return From({R(19), "Block size:"});
        case ptRaidDisksInGroup: return From({R(20), "Disks in group:"});
        case ptRaidParityGroupOffset: return From({R(21), "Parity group offset:"});
        case ptRaidRotateParity: return From({R(22), "Rotate parity count:"});
        case ptRaidStatus: return From({R(23), "Status:"});
        case ptRaidDisks: return From({R(24), "RAID Disks:"});
        case ptRaidEditInfo: return From({R(27), "Edit disk offset/size"});
        case ptRaidUp: return From({R(28), "Move up"});
        case ptRaidDown: return From({R(29), "Move down"});
        // The RAID indexes do not follow the order of the identifiers: this goes back to 8 after
        // 29. Take the number from the table, never from the neighbouring line.
        case ptRaidNone: return From({R(8), "None"});
        case ptRaidAuto: return From({R(9), "Detect automatically"});
        case ptRaidMissing: return From({R(16), "Missing disk"});
        case ptRaidSerial: return From({R(25), "Serial number"});
        case ptRaidOffset: return From({R(26), "Offset (bytes)"});
        case ptYes: return From({&Lang_e_General[21], "Yes"});
        case ptNo: return From({&Lang_e_General[22], "No"});
        // SaveStream puts the reason in place of %1, so the placeholder must stay in the wording.
        case ptStreamSaveFailed: return From({nullptr, "The stream was not saved: %1"});
        case ptStreamSaveIncomplete:
            // The number arrives already formatted with its thousands separators, as text.
            return From({nullptr, "The stream was saved incomplete: %1 bytes could not be read and are zeros in the file."});
        // Stands in as the reason in ptStreamSaveFailed when the save reports neither a reason nor
        // a system error.
        case ptStreamReadFailed: return From({nullptr, "The stream could not be read."});
    }
    // Reached only by a value without a case, which gives an empty string. With no default in the
    // switch, compilers can warn about an enumerator that was left out.
    return {};
}
