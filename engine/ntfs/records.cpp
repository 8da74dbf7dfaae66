// NTFS MFT records and their attributes, decoded into catalog entries.
#include <algorithm>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/catalog/e_uFiles.h"
#include "foundation/uMessageLoop.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/ntfs/e_uNTFS.h"
#include "engine/ntfs/ntfs_internal.h"
#include "foundation/uUnicode.h"

using namespace ntfs_detail;

namespace {

// Decodes one MFT record into catalog entries, one per name the record keeps. AnalyseMFTRecord
// hands over to DecodeMFTRecord, which checks a copy of the record, then lets WalkRecordChain feed
// its attributes to a callback. The callback gathers sizes, times, flags and a start sector in a
// single TFileInfo and the names in a separate list; files are appended only after the walk ends
// without being abandoned. A plain decode works in the object's shared buffers, while a detached
// one brings its own and declines records that need more than their own bytes.
constexpr uint8_t kNamespaceDos = 2;

// Ranks the names that one file can have in one folder, so that AddName can keep the long name and
// drop its short DOS twin.
uint8_t NamespacePriority(uint8_t nameSpace)
{
    switch (nameSpace) {
    case 1: return 4;  // Win32
    case 3: return 3;  // Win32 and DOS
    case 0: return 2;  // POSIX
    case 2: return 1;  // DOS
    default: return 0;
    }
}

bool Contains(const TInt64DynArray& list, int64_t value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Compares with the last name only. Under parent 5, a DOS name (1) followed by a Win32 name (4)
// becomes one entry with the Win32 name; in the reverse order the DOS name is dropped. An equal
// priority or another parent means a further hard link, so it gets its own entry.
void AddName(TFileNames& names, int64_t parent, uint8_t priority, std::string name)
{
    if (names.empty() || names.back().ParentCluster != parent || names.back().NamespacePriority == priority) {
        names.push_back({parent, priority, std::move(name)});
    } else if (priority > names.back().NamespacePriority) {
        names.back().NamespacePriority = priority;
        names.back().Name = std::move(name);
    }
}

}  // namespace

bool TNTFS::IsMFT(std::span<const uint8_t> buf, int64_t atrStart) { return HasRecordSignature(buf, atrStart); }

// Adds the record numbers an attribute list names to toVisit, leaving out those already queued or
// visited, so that lists naming each other cannot loop. Returns what could not be read of a
// non-resident list, and 0 for a resident one.
int64_t TNTFS::ReadAttributeList(PDriveInfo drive, const TNTFSAttributeHeader& header,
                                 std::span<const uint8_t> attribute, const TInt64DynArray& visited,
                                 TInt64DynArray& toVisit, bool* whole)
{
    std::vector<uint8_t> data;
    std::span<const uint8_t> list;
    int64_t unreadable = 0;
    if (!header.NonResident) {
        list = ResidentValue(header, attribute);
    } else {
        // A non-resident list is read whole, so entries that cross a
        // cluster boundary are read as they are.
        constexpr int64_t kMaxListBytes = 1024 * 1024;
        // The size comes from the disk and may be negative or huge, so it is clamped before it
        // decides an allocation.
        data.assign(std::clamp<int64_t>(header.DataSize, 0, kMaxListBytes), 0);
        bool complete = false;
        unreadable = ReadRunsInto(drive, DecodeRunList(attribute, MaxCluster(*drive), &complete), data);
        // The flag is only ever cleared here, so the caller has to set it to true beforehand.
        if (whole && !complete) *whole = false;
        list = data;
    }
    int64_t pos = 0;
    TNTFSAttributeListEntry entry;
    for (int n = 0; n < NTFS_MAX_ATTRIBUTES && DecodeAttributeListEntry(list, pos, entry); ++n) {
        // An entry of length zero would leave pos where it is and decode the same entry again.
        if (entry.Length == 0) break;
        if (static_cast<int64_t>(toVisit.size()) < NTFS_MAX_EXTENSION_PASSES && !Contains(toVisit, entry.Record) &&
            !Contains(visited, entry.Record))
            toVisit.push_back(entry.Record);
        pos += entry.Length;
    }
    return unreadable;
}

bool TNTFS::IsMainDataAttribute(std::span<const uint8_t> attribute)
{
    TNTFSAttributeHeader header;
    // An attribute whose header does not decode counts as main data.
    return !DecodeAttributeHeader(attribute, 0, header) || IsMainDataAttribute(header, attribute);
}

// Tells the file's own content from its alternate data streams: no name, a blank name or the
// literal "$DATA" all mean the content.
bool TNTFS::IsMainDataAttribute(const TNTFSAttributeHeader& header, std::span<const uint8_t> attribute)
{
    if (header.NameLength == 0) return true;
    const auto name = AttributeName(header, attribute);
    if (name.empty()) return true;  // a name that does not fit is none
    const std::string text = TrimBlanks(Utf16LEBytesToUtf8(name));
    return text.empty() || text == "$DATA";
}

void TNTFS::ReadDataAttributeInfo(PDriveInfo drive, TFileInfo& fileInfo, const TNTFSAttributeHeader& header,
                                  std::span<const uint8_t> attribute)
{
    // These replace the flags taken from standard information, which has a lower type code and so
    // comes earlier in a record.
    fileInfo.Atributes.blnCompressed = (header.Flags & NTFS_ATTRIBUTE_COMPRESSED) != 0;
    fileInfo.Atributes.blnEncrypted = (header.Flags & NTFS_ATTRIBUTE_ENCRYPTED) != 0;
    if (!header.NonResident) {
        // An empty value leaves the size a file name attribute gave.
        if (header.ValueLength != 0) fileInfo.aSize = header.ValueLength;
    } else {
        if (header.DataSize > 0) fileInfo.aSize = header.DataSize;
        if (fileInfo.aSize == 0 && header.AllocatedSize > 0) fileInfo.aSize = header.AllocatedSize;
    }
    fileInfo.DefaultSize = fileInfo.aSize;
    // The start sector is needed only where the record number cannot lead back to the data: for
    // deleted files and for records found without a number.
    if (header.NonResident && !fileInfo.blnFolder && fileInfo.aSize > 0 &&
        (fileInfo.blnDeleted || fileInfo.FirstCluster < 0)) {
        for (const TNTFSRun& run : DecodeRunList(attribute, MaxCluster(*drive))) {
            // A sparse run has no place on the disk. If the first run is sparse and the second
            // starts at cluster 1000, with 8 sectors per cluster, the start sector is 8000.
            if (run.Lcn < 0) continue;
            fileInfo.DataStartingSector = run.Lcn * GetSectorsPerCluster(drive);
            break;
        }
    }
}

// Finds the record number of a folder whose own number is unknown. The keys in its index are the
// file names of its children, and each holds its parent's number, which is this folder. A number
// that is already zero or more is left alone.
bool TNTFS::GetFolderNumberFromIndexRoot(PDriveInfo drive, std::span<const uint8_t> value, int64_t& folderNumber,
                                         int64_t indexRecordSize)
{
    if (!drive || folderNumber >= 0) return false;
    TNTFSIndexRoot root;
    if (!DecodeIndexRoot(value, 0, root)) return false;
    const int64_t end = NTFS_INDEX_NODE_HEADER_OFFSET + root.EntriesAllocated;
    const int64_t recordSize = NTFSInfoOf(*drive).MFTRecordSize;
    if (!ValidRecordSize(recordSize)) return false;
    // An upper bound, as if the volume held nothing but records: 1 GiB with 1024-byte records
    // gives 1048575.
    const int64_t highest = VolumeBytes(*drive) / recordSize - 1;
    int64_t pos = NTFS_INDEX_NODE_HEADER_OFFSET + root.EntriesOffset;
    TNTFSIndexEntry entry;
    TNTFSFileName key;
    for (int n = 0; n < NTFS_MAX_ATTRIBUTES && DecodeIndexEntry(value, pos, entry); ++n) {
        if (n == 0 && entry.Flags >= 4) return false;
        if (DecodeFileName(value, pos + NTFS_INDEX_ENTRY_HEADER_SIZE, key) && key.NameLength > 0 &&
            key.Namespace != kNamespaceDos) {
            // A name cut short or holding a NUL is not a key this folder wrote.
            if (!key.NameComplete()) return false;
            for (size_t i = 0; i + 1 < key.Name.size(); i += 2)
                if (key.Name[i] == 0 && key.Name[i + 1] == 0) return false;
            // A parent outside the range is passed over, and the next entry gets its chance.
            if (entry.KeyLength > 0 && key.Parent >= 1 && key.Parent <= highest) {
                folderNumber = key.Parent;
                return true;
            }
        }
        if (entry.Length == 0) break;
        pos += entry.Length;
        if (pos >= end || pos > NTFS_INDEX_NODE_HEADER_OFFSET + indexRecordSize) break;
    }
    return false;
}

std::string TNTFS::GetAttributeTypeName(int64_t typeCode)
{
    switch (typeCode) {
    case 0x10: return "$STANDARD_INFORMATION";
    case 0x20: return "$ATTRIBUTE_LIST";
    case 0x30: return "$FILE_NAME";
    case 0x40: return "$OBJECT_ID";
    case 0x50: return "$SECURITY_DESCRIPTOR";
    case 0x60: return "$VOLUME_NAME";
    case 0x70: return "$VOLUME_INFORMATION";
    case 0x80: return "$DATA";
    case 0x90: return "$INDEX_ROOT";
    case 0xA0: return "$INDEX_ALLOCATION";
    case 0xB0: return "$BITMAP";
    case 0xC0: return "$REPARSE_POINT";
    case 0xD0: return "$EA_INFORMATION";
    case 0xE0: return "$EA";
    case 0x100: return "$LOGGED_UTILITY_STREAM";
    default: return {};
    }
}

TRecordStatus TNTFS::AnalyseMFTRecord(PDriveInfo drive, std::span<const uint8_t> buf, int64_t iStart,
                                      bool canCheckForAnalysing, TFileArray& files, bool& haveMainRecord,
                                      std::string& volumeName, int64_t mftNumber, int64_t sectorNumber,
                                      int32_t offsetInSector, bool rootDirFastScan, int64_t* unreadableSectors)
{
    // The null detached argument selects the shared buffers, the message handling and the check
    // for a stopped analysis.
    return DecodeMFTRecord(drive, buf, iStart, canCheckForAnalysing, files, haveMainRecord, volumeName, mftNumber,
                           sectorNumber, offsetInSector, rootDirFastScan, unreadableSectors, nullptr);
}

// Appends to files without clearing it and adds to unreadableSectors without resetting it.
// haveMainRecord comes back true for an extension record, whose names belong to a file with
// another base record. The status describes the record, not the outcome: Ok can come back with no
// file added, as when a detached decode sets Declined.
TRecordStatus TNTFS::DecodeMFTRecord(PDriveInfo drive, std::span<const uint8_t> buf, int64_t iStart,
                                     bool canCheckForAnalysing, TFileArray& files, bool& haveMainRecord,
                                     std::string& volumeName, int64_t mftNumber, int64_t sectorNumber,
                                     int32_t offsetInSector, bool rootDirFastScan, int64_t* unreadableSectors,
                                     TDetachedDecode* detached)
{
    haveMainRecord = false;
    volumeName.clear();
    if (!drive) return TRecordStatus::NotARecord;
    const int64_t recordSize = NTFSInfoOf(*drive).MFTRecordSize;
    if (!ValidRecordSize(recordSize) || !IsMFT(buf, iStart)) return TRecordStatus::NotARecord;
    // The signature is there but not the whole record.
    if (static_cast<int64_t>(buf.size()) - iStart < recordSize) return TRecordStatus::Unreadable;

    std::vector<uint8_t>& work = detached ? detached->Work : workBuffer_;
    work.assign(buf.begin() + iStart, buf.begin() + iStart + recordSize);
    TNTFSRecordHeader header;
    // A bad status does not end the decode here; names that can still be found are returned along
    // with it.
    TRecordStatus status = CheckMFTRecord(work, header);

    TFileInfo info;  // as TFiles::ClearInfo leaves it
    info.aDriveNumber = -1;
    info.blnFolder = header.IsFolder();
    info.blnDeleted = !header.InUse();
    info.FirstCluster = mftNumber;
    // Without a record number, the sector and the offset in it are what locates the record.
    if (mftNumber < 0) {
        info.FirstSector = sectorNumber;
        info.OffsetInSector = offsetInSector;
    }
    haveMainRecord = header.IsExtension();

    TFileNames& names = detached ? detached->Names : namesBuffer_;
    names.clear();
    int64_t indexRecordSize = 0;
    bool abandon = false;
    bool standardInformation = false;

    const auto onAttribute = [&](const TNTFSAttributeHeader& attr, std::span<const uint8_t> attribute,
                                 int64_t) -> bool {
        // The list points to other records, which a detached decode does not read. Abandoning here
        // keeps a half-gathered file out of the catalog.
        if (detached && attr.Type == NTFS_ATTR_ATTRIBUTE_LIST) {
            detached->Declined = true;
            abandon = true;
            return false;
        }
        switch (attr.Type) {
        case NTFS_ATTR_STANDARD_INFORMATION: {
            // Set before the decode, so that the check after the walk also works when a fast scan
            // skips the contents.
            standardInformation = true;
            TNTFSStandardInformation si;
            if (rootDirFastScan || !DecodeStandardInformation(ResidentValue(attr, attribute), 0, si)) break;
            info.TimeStamp.dtCreated = NTFSTimeToDateTime(si.Created);
            info.TimeStamp.dtModified = NTFSTimeToDateTime(si.Modified);
            info.TimeStamp.dtAccessed = NTFSTimeToDateTime(si.Accessed);
            info.Atributes.blnReadOnly = (si.Attributes & 0x0001) != 0;
            info.Atributes.blnHidden = (si.Attributes & 0x0002) != 0;
            info.Atributes.blnSystem = (si.Attributes & 0x0004) != 0;
            info.Atributes.blnArchive = (si.Attributes & 0x0020) != 0;
            info.Atributes.blnCompressed = (si.Attributes & 0x0800) != 0;
            info.Atributes.blnEncrypted = (si.Attributes & 0x4000) != 0;
            break;
        }
        case NTFS_ATTR_FILE_NAME: {
            TNTFSFileName name;
            if (!DecodeFileName(ResidentValue(attr, attribute), 0, name)) break;
            // A fast scan wants the root folder's entries only. One name with another parent drops
            // the whole record, including names already gathered.
            if (rootDirFastScan && name.Parent != NTFS_MFT_ROOT) {
                abandon = true;
                return false;
            }
            // A stand-by size, used until a data attribute gives a nonzero one. A data size of 0
            // with 4096 bytes allocated gives 4096.
            if (info.aSize == 0) {
                info.aSize = std::max<int64_t>(name.DataSize, 0);
                if (info.aSize == 0) info.aSize = std::max<int64_t>(name.AllocatedSize, 0);
            }
            info.DefaultSize = info.aSize;
            std::string text = Utf16LEBytesToUtf8(name.Name);
            if (!text.empty()) AddName(names, name.Parent, NamespacePriority(name.Namespace), std::move(text));
            break;
        }
        case NTFS_ATTR_VOLUME_NAME:
            if (IsFullPartRecAnalyse() && attr.ValueLength >= 1) {
                const auto value = ResidentValue(attr, attribute);
                // Rounds up to whole UTF-16 units, so 11 becomes 12; the minimum below keeps that
                // within the bytes present.
                const int64_t length = (int64_t(attr.ValueLength) + 1) / 2 * 2;
                volumeName = Utf16LEBytesToUtf8(value.first(std::min<int64_t>(value.size(), length)));
            }
            break;
        case NTFS_ATTR_DATA:
            if (IsMainDataAttribute(attr, attribute)) ReadDataAttributeInfo(drive, info, attr, attribute);
            break;
        case NTFS_ATTR_INDEX_ROOT:
            if (info.blnFolder) {
                const auto value = ResidentValue(attr, attribute);
                TNTFSIndexRoot root;
                if (DecodeIndexRoot(value, 0, root) && root.IndexedType == NTFS_ATTR_FILE_NAME) {
                    indexRecordSize = root.IndexRecordSize;
                    // FirstCluster is passed by reference and changes only while it is negative,
                    // that is, for a folder found without a record number.
                    GetFolderNumberFromIndexRoot(drive, value, info.FirstCluster, indexRecordSize);
                }
            }
            break;
        case NTFS_ATTR_INDEX_ALLOCATION:
            // Relies on the index root, with the lower type code, having been seen first: it
            // supplies indexRecordSize.
            if (info.blnFolder && indexRecordSize > 0 && NTFSInfoOf(*drive).SectorsPerCluster <= 0) {
                // The cluster size found by reading an index block is the drive's to keep.
                if (detached) {
                    detached->Declined = true;
                    abandon = true;
                    return false;
                }
                for (const TNTFSRun& run : DecodeRunList(attribute, MaxCluster(*drive))) {
                    if (run.Lcn < 0) continue;
                    int32_t spc = NTFSInfoOf(*drive).SectorsPerCluster;
                    GetSectorsPerClusterByIndex(drive, spc, run.Lcn);
                    break;
                }
            }
            break;
        default:
            break;
        }
        // A detached decode leaves before the message loop and the analysis state, which belong to
        // the analysis thread.
        if (detached) return true;
        ProcessMessages();
        if (canCheckForAnalysing && !IsAnalysing) {
            abandon = true;
            return false;
        }
        return true;
    };

    const TRecordChain chain =
        WalkRecordChain(*this, drive, work, header, -1, mftNumber, mftNumber > 0, !rootDirFastScan && !detached,
                        onAttribute);
    // Counted before the early return, so sectors that failed in an abandoned walk are still
    // reported.
    if (unreadableSectors) *unreadableSectors += chain.UnreadableSectors;
    // An attribute list naming a record outside the MFT: the record is not to be trusted.
    if (abandon || chain.Unlocated) return status;
    // Standard information lives in a base record only: an extension record
    // that holds it names its base wrongly, and is its own file.
    if (haveMainRecord && standardInformation) {
        haveMainRecord = false;
        // Only Ok is replaced, here and for a damaged list below, so an earlier and more specific
        // status survives.
        if (status == TRecordStatus::Ok) status = TRecordStatus::BadHeader;
    }
    // Names and streams an extension record keeps may be missing: a record in use says so.
    if (chain.ListDamaged && status == TRecordStatus::Ok && header.InUse()) status = TRecordStatus::ListDamaged;
    // A sector whose fixup failed holds bytes of another write: its file is not offered as whole.
    if (status == TRecordStatus::Torn && !info.blnFolder && info.Overwritten == owNone) info.Overwritten = owDamaged;

    // Built in place; the last name takes the record's fields rather than a copy.
    for (size_t k = 0; k < names.size(); ++k) {
        TFile& file = files.emplace_back();
        file.FileInfo = k + 1 < names.size() ? info : std::move(info);
        file.FileInfo.strName = std::move(names[k].Name);
        file.ParentCluster = names[k].ParentCluster;
    }
    return status;
}
