// NTFS MFT records and their attributes, decoded into catalog entries.
#include <algorithm>

#include "engine/e_uAnalyse.h"
#include "engine/e_uFiles.h"
#include "foundation/uMessageLoop.h"
#include "engine/e_uReadSectors.h"
#include "engine/ntfs/e_uNTFS.h"
#include "engine/ntfs/ntfs_internal.h"
#include "foundation/uUnicode.h"

using namespace ntfs_detail;

namespace {

constexpr uint8_t kNamespaceDos = 2;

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

int64_t Value(std::span<const uint8_t> buf, int64_t offset, int64_t count)
{
    return ReadBufferValue(buf, boLittleEndian, offset, count);
}

bool Contains(const TInt64DynArray& list, int64_t value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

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

bool TNTFS::IsMFT(std::span<const uint8_t> buf, int64_t atrStart)
{
    if (atrStart < 0 || atrStart + 4 > static_cast<int64_t>(buf.size())) return false;
    const uint8_t* p = buf.data() + atrStart;
    return (p[0] == 'F' && p[1] == 'I' && p[2] == 'L' && p[3] == 'E') ||
           (p[0] == 'B' && p[1] == 'A' && p[2] == 'A' && p[3] == 'D');
}

bool TNTFS::ApplyFixups(std::span<uint8_t> buf, int64_t offset)
{
    const int64_t size = static_cast<int64_t>(buf.size());
    if (offset < 0 || size < offset + 8) return true;
    const int64_t usaOffset = Value(buf, offset + 4, 2);
    const int64_t usaCount = Value(buf, offset + 6, 2);
    if (usaCount < 2) return true;
    const int64_t usa = offset + usaOffset;
    if (usa + 2 > size) return false;
    const uint8_t check0 = buf[usa];
    const uint8_t check1 = buf[usa + 1];
    bool intact = true;
    for (int64_t i = 1; i < usaCount; ++i) {
        const int64_t end = offset + i * 512;
        const int64_t entry = usa + 2 * i;
        if (end > size || entry + 2 > size) break;
        if (buf[end - 2] == check0 && buf[end - 1] == check1) {
            buf[end - 2] = buf[entry];
            buf[end - 1] = buf[entry + 1];
        } else {
            intact = false;  // a torn stride stays as read
        }
    }
    return intact;
}

void TNTFS::NextExtensionRecord(TInt64DynArray& toVisit, TInt64DynArray& visited)
{
    if (toVisit.empty()) return;
    const int64_t number = toVisit.front();
    toVisit.erase(toVisit.begin());
    if (!Contains(visited, number)) visited.push_back(number);
}

void TNTFS::ReadAttributeList(PDriveInfo drive, std::span<const uint8_t> attribute, const TInt64DynArray& visited,
                              TInt64DynArray& toVisit)
{
    try {
        if (attribute.size() < 16) return;
        const bool resident = attribute[8] == 0;
        std::vector<uint8_t> data;
        std::span<const uint8_t> list;
        if (resident) {
            list = ResidentValue(attribute);
        } else {
            // A non-resident list is read whole, so entries that cross a
            // cluster boundary are read as they are.
            TNTFSNonResident header;
            if (!ReadNonResidentHeader(attribute, header)) return;
            const int64_t bps = BytesPerSector(*drive);
            const int64_t spc = GetSectorsPerCluster(drive);
            constexpr int64_t kMaxListBytes = 1024 * 1024;
            const int64_t size = std::clamp<int64_t>(header.DataSize, 0, kMaxListBytes);
            std::vector<uint8_t> chunk;
            for (const TNTFSRun& run : DecodeRunList(attribute, MaxCluster(*drive))) {
                if (static_cast<int64_t>(data.size()) >= size) break;
                const int64_t clusters =
                    std::min(run.Length, (size - static_cast<int64_t>(data.size()) + spc * bps - 1) / (spc * bps));
                chunk.assign(clusters * spc * bps, 0);
                if (run.Lcn >= 0) ReadSectors(drive, drive->FirstSector + run.Lcn * spc, clusters * spc, chunk.data());
                data.insert(data.end(), chunk.begin(), chunk.end());
            }
            data.resize(std::min<int64_t>(data.size(), size));
            list = data;
        }
        int64_t pos = 0;
        const int64_t size = static_cast<int64_t>(list.size());
        for (int n = 0; n < NTFS_MAX_ATTRIBUTES && pos + 24 <= size; ++n) {
            const int64_t length = Value(list, pos + 4, 2);
            if (length <= 0) break;
            const int64_t number = Value(list, pos + 16, 6);
            if (!Contains(toVisit, number) && !Contains(visited, number)) {
                int64_t sector = 0;
                int32_t offset = 0;
                if (resident || GetSectorByMFTNumber(drive, number, sector, offset, false)) toVisit.push_back(number);
            }
            pos += length;
        }
    } catch (...) {
    }
}

bool TNTFS::IsMainDataAttribute(std::span<const uint8_t> attribute)
{
    if (attribute.size() < 12) return true;
    const int64_t length = attribute[9];
    const int64_t offset = Value(attribute, 10, 2);
    if (length == 0) return true;
    if (offset + length * 2 > static_cast<int64_t>(attribute.size())) return true;
    const std::string name = TrimBlanks(Utf16LEBytesToUtf8(attribute.subspan(offset, length * 2)));
    return name.empty() || name == "$DATA";
}

void TNTFS::ReadDataAttributeInfo(PDriveInfo drive, TFileInfo& fileInfo, std::span<const uint8_t> attribute)
{
    try {
        if (attribute.size() < 24) return;
        const int64_t flags = Value(attribute, 12, 2);
        fileInfo.Atributes.blnCompressed = (flags & 0x0001) != 0;
        fileInfo.Atributes.blnEncrypted = (flags & 0x4000) != 0;
        TNTFSNonResident header;
        const bool nonResident = ReadNonResidentHeader(attribute, header);
        if (!nonResident) {
            const int64_t length = Value(attribute, 16, 4);
            if (length != 0) fileInfo.aSize = length;
        } else {
            if (header.DataSize > 0) fileInfo.aSize = header.DataSize;
            if (fileInfo.aSize == 0 && header.AllocatedSize > 0) fileInfo.aSize = header.AllocatedSize;
        }
        fileInfo.DefaultSize = fileInfo.aSize;
        if (nonResident && !fileInfo.blnFolder && fileInfo.aSize > 0 &&
            (fileInfo.blnDeleted || fileInfo.FirstCluster < 0)) {
            for (const TNTFSRun& run : DecodeRunList(attribute, MaxCluster(*drive))) {
                if (run.Lcn < 0) continue;
                fileInfo.DataStartingSector = run.Lcn * GetSectorsPerCluster(drive);
                break;
            }
        }
    } catch (...) {
    }
}

bool TNTFS::GetFolderNumberFromIndexRoot(PDriveInfo drive, std::span<const uint8_t> value, int64_t& folderNumber,
                                         int64_t indexRecordSize)
{
    try {
        if (!drive || folderNumber >= 0) return false;
        constexpr int64_t header = 16;
        const int64_t firstEntry = header + Value(value, header + 0, 4);
        const int64_t end = header + Value(value, header + 8, 4);
        const int64_t recordSize = NTFSInfoOf(*drive).MFTRecordSize;
        if (!ValidRecordSize(recordSize)) return false;
        const int64_t highest = VolumeBytes(*drive) / recordSize - 1;
        int64_t pos = firstEntry;
        if (Value(value, pos + 12, 4) >= 4) return false;
        for (int n = 0; n < NTFS_MAX_ATTRIBUTES; ++n) {
            if (pos < 0 || pos + 16 > static_cast<int64_t>(value.size())) break;
            const int64_t nameLength = Value(value, pos + 80, 1);
            const int64_t nameSpace = Value(value, pos + 81, 1);
            if (nameLength > 0 && nameSpace != kNamespaceDos) {
                for (int64_t i = 0; i < nameLength; ++i)
                    if (Value(value, pos + 82 + 2 * i, 2) == 0) return false;
                const int64_t keyLength = Value(value, pos + 10, 2);
                const int64_t parent = Value(value, pos + 16, 6);
                if (keyLength > 0 && parent >= 1 && parent <= highest) {
                    folderNumber = parent;
                    return true;
                }
            }
            const int64_t length = Value(value, pos + 8, 2);
            if (length == 0) break;
            pos += length;
            if (pos >= end || pos > header + indexRecordSize) break;
        }
    } catch (...) {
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

void TNTFS::AnalyseMFTRecord(PDriveInfo drive, std::span<const uint8_t> buf, int64_t iStart, bool canCheckForAnalysing,
                             TFileArray& files, bool& haveMainRecord, std::string& volumeName, int64_t mftNumber,
                             int64_t sectorNumber, int32_t offsetInSector, bool rootDirFastScan)
{
    haveMainRecord = false;
    volumeName.clear();
    try {
        if (!drive) return;
        const int64_t recordSize = NTFSInfoOf(*drive).MFTRecordSize;
        if (!ValidRecordSize(recordSize)) return;
        if (iStart < 0 || static_cast<int64_t>(buf.size()) < iStart + recordSize || !IsMFT(buf, iStart)) return;

        const int64_t bps = BytesPerSector(*drive);
        std::vector<uint8_t>& work = workBuffer_;
        work.assign((recordSize + bps - 1) / bps * bps, 0);
        std::copy_n(buf.begin() + iStart, recordSize, work.begin());
        ApplyFixups(work, 0);

        TFileInfo info;
        TFiles::ClearInfo(info, -1);
        const int64_t flags = Value(work, 22, 1);
        info.blnFolder = (flags & 0x02) != 0;
        info.blnDeleted = (flags & 0x01) == 0;
        info.FirstCluster = mftNumber;
        if (mftNumber < 0) {
            info.FirstSector = sectorNumber;
            info.OffsetInSector = offsetInSector;
        }
        haveMainRecord = Value(work, 32, 8) != 0;

        TInt64DynArray toVisit{mftNumber};
        TInt64DynArray visited;
        TFileNames names;
        int64_t indexRecordSize = 0;
        bool abandon = false;

        const auto onAttribute = [&](uint32_t type, std::span<const uint8_t> attribute) -> bool {
            switch (type) {
            case NTFS_ATTR_STANDARD_INFORMATION: {
                if (rootDirFastScan) break;
                const auto value = ResidentValue(attribute);
                info.TimeStamp.dtCreated = NTFSTimeToDateTime(ReadBufferValueSigned(value, 0, 8));
                info.TimeStamp.dtModified = NTFSTimeToDateTime(ReadBufferValueSigned(value, 8, 8));
                info.TimeStamp.dtAccessed = NTFSTimeToDateTime(ReadBufferValueSigned(value, 24, 8));
                const int64_t bits = Value(value, 32, 4);
                info.Atributes.blnReadOnly = (bits & 0x0001) != 0;
                info.Atributes.blnHidden = (bits & 0x0002) != 0;
                info.Atributes.blnSystem = (bits & 0x0004) != 0;
                info.Atributes.blnArchive = (bits & 0x0020) != 0;
                info.Atributes.blnCompressed = (bits & 0x0800) != 0;
                info.Atributes.blnEncrypted = (bits & 0x4000) != 0;
                break;
            }
            case NTFS_ATTR_ATTRIBUTE_LIST:
                if (!rootDirFastScan) ReadAttributeList(drive, attribute, visited, toVisit);
                break;
            case NTFS_ATTR_FILE_NAME: {
                const auto value = ResidentValue(attribute);
                if (value.size() < 66) break;
                const int64_t parent = Value(value, 0, 6);
                if (rootDirFastScan && parent != NTFS_MFT_ROOT) {
                    abandon = true;
                    return false;
                }
                if (info.aSize == 0) {
                    info.aSize = std::max<int64_t>(ReadBufferValueSigned(value, 48, 8), 0);
                    if (info.aSize == 0) info.aSize = std::max<int64_t>(ReadBufferValueSigned(value, 40, 8), 0);
                }
                info.DefaultSize = info.aSize;
                const int64_t length = Value(value, 64, 1);
                const int64_t available = (static_cast<int64_t>(value.size()) - 66) / 2;
                std::string name = Utf16LEBytesToUtf8(value.subspan(66, std::min(length, available) * 2));
                if (!name.empty()) AddName(names, parent, NamespacePriority(value[65]), std::move(name));
                break;
            }
            case NTFS_ATTR_VOLUME_NAME:
                if (IsFullPartRecAnalyse()) {
                    const auto value = ResidentValue(attribute);
                    const int64_t length = Value(attribute, 16, 4);
                    if (length >= 1) volumeName = Utf16LEBytesToUtf8(value.first(std::min<int64_t>(value.size(), (length + 1) / 2 * 2)));
                }
                break;
            case NTFS_ATTR_DATA:
                if (IsMainDataAttribute(attribute)) ReadDataAttributeInfo(drive, info, attribute);
                break;
            case NTFS_ATTR_INDEX_ROOT:
                if (info.blnFolder) {
                    const auto value = ResidentValue(attribute);
                    if (Value(value, 0, 4) == NTFS_ATTR_FILE_NAME) {
                        indexRecordSize = Value(value, 8, 4);
                        GetFolderNumberFromIndexRoot(drive, value, info.FirstCluster, indexRecordSize);
                    }
                }
                break;
            case NTFS_ATTR_INDEX_ALLOCATION:
                if (info.blnFolder && indexRecordSize > 0 && NTFSInfoOf(*drive).SectorsPerCluster <= 0) {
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
            ProcessMessages();
            if (canCheckForAnalysing && !IsAnalysing) {
                abandon = true;
                return false;
            }
            return true;
        };

        std::vector<uint8_t>& extension = extensionBuffer_;
        for (int pass = 0; pass < NTFS_MAX_EXTENSION_PASSES && !toVisit.empty(); ++pass) {
            if (pass == 0) {
                ForEachAttribute(work, recordSize, onAttribute);
            } else {
                int64_t sector = 0;
                int32_t offset = 0;
                if (!GetSectorByMFTNumber(drive, toVisit.front(), sector, offset, false)) return;
                if (ReadRecordAt(drive, sector, offset, extension)) {
                    ApplyFixups(extension, 0);
                    const bool ours = mftNumber <= 0 || Value(extension, 32, 6) == mftNumber;
                    if (IsMFT(extension, 0) && ours) ForEachAttribute(extension, recordSize, onAttribute);
                }
            }
            if (abandon) return;
            NextExtensionRecord(toVisit, visited);
        }

        for (TFileName& name : names) {
            TFile file;
            file.FileInfo = info;
            file.FileInfo.strName = std::move(name.Name);
            file.ParentCluster = name.ParentCluster;
            files.push_back(std::move(file));
        }
    } catch (...) {
    }
}
