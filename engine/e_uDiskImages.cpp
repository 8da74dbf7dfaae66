/*
 * Turns image files into entries of the drive list and writes drives, or regions of them, out as
 * images. Mount measures the file, refuses one that is already listed, reads a compressed or VMDK
 * header where there is one, adds a record and then looks for partitions, which become further
 * records. For a VMDK, AddVMware has to register the extents before FillVMwareStructure can load
 * their grain runs, and both come before the partition search. Save writes the compressed layout
 * that ReadCompressedImageHeader reads back, so the two must change together. Long loops process
 * messages between steps, so other code can run while they work.
 */
#include "engine/e_uDiskImages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/printf.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "engine/e_uDrivesFill.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uMessageLoop.h"
#include "engine/e_uPartitionTables.h"
#include "engine/e_uReadSectors.h"
#include "engine/e_uRecognition.h"
#include "foundation/uFunctions.h"
#include "foundation/uMessageHook.h"
#include "platform/BlockSource.h"

namespace {
constexpr int64_t kDescriptorLimit = 102400;     // larger files are sparse extents
constexpr int64_t kTableWindow = 512 * 1024;      // block-table entries are read in windows
// 2^40 sectors of 512 bytes make 2^49 bytes, so a sector count within this limit can be multiplied
// by 512 without overflowing int64_t.
constexpr int64_t kMaxVirtualSectors = int64_t(1) << 40;
constexpr int64_t kMaxExtents = 4096;
constexpr uint32_t kSparseMagic = 0x564D444B;     // "KDMV"
constexpr int64_t kGrainTableEntries = 512;

// All or nothing: a short read gives an empty array, so callers test empty() and must not ask for
// more bytes than the file holds.
TByteDynArray ReadFileBytes(IBlockSource& source, int64_t offset, int64_t length)
{
    TByteDynArray buf(static_cast<size_t>(length), 0);
    const int64_t got = source.ReadAt(offset, buf.data(), length);
    if (got != length) return {};
    return buf;
}

std::string FileNameOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Writes at a given offset without moving the file position, which lets Save go back to the block
// table while it appends data. A partial write continues where it stopped and an interrupted one
// is retried; a write of 0 bytes counts as failure, or the loop would not end.
bool WriteAll(int fd, const void* data, int64_t size, int64_t offset)
{
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = pwrite(fd, p, static_cast<size_t>(size), offset);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= n;
        offset += n;
    }
    return true;
}

// Compares device and inode, so links and different spellings of a path are recognised as one
// file. If either path cannot be examined, for example because a save target does not exist yet,
// the answer is false.
bool SameFile(const std::string& a, const std::string& b)
{
    struct stat sa{}, sb{};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// A GPT header at byte 4096 and none at 512: the image of a disk of 4096-byte sectors.
bool Has4096ByteSectorGPT(const std::string& device, int32_t driveNumber)
{
    TByteDynArray head(8192, 0);
    // Sixteen sectors of 512 bytes cover both places. The read must reach byte 4104, the end of
    // the signature at 4096; what lies beyond a shorter read stays zero.
    if (ReadDeviceSectors(device, head.data(), 512, 0, 16, driveNumber) < 4096 + 8) return false;
    return std::memcmp(&head[4096], "EFI PART", 8) == 0 && std::memcmp(&head[512], "EFI PART", 8) != 0;
}

// An extent must lie beside its descriptor: no folders, no way up.
bool IsPlainFileName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}
}  // namespace

// Checks the header and builds image.Table, which holds where each readable block begins.
// regionBytes is set only on success and gives the unpacked size, even when the table ends early.
bool ReadCompressedImageHeader(const std::string& path, int64_t fileSize, int64_t& regionBytes, TDiskImage& image)
{
    image = TDiskImage{};
    image.Compressed = true;
    image.CompressedFileSize = fileSize;
    const std::unique_ptr<IBlockSource> source = OpenBlockSource(path);
    if (!source) return false;
    const TByteDynArray header = ReadFileBytes(*source, 0, kDskHeaderSize);
    if (header.empty() || std::memcmp(header.data(), "DSK FILE", 8) != 0) return false;
    const uint64_t total = static_cast<uint64_t>(ReadBufferValue(header, boLittleEndian, 8, 8));
    const uint64_t blocks = static_cast<uint64_t>(ReadBufferValue(header, boLittleEndian, 16, 8));
    // The counts must agree with each other and with the file before anything is allocated.
    const uint64_t maxBlocks = static_cast<uint64_t>((fileSize - kDskHeaderSize) / 2);
    if (fileSize < kDskHeaderSize || blocks > maxBlocks) return false;
    if (total > blocks * static_cast<uint64_t>(kDskBlockSize)) return false;
    // The block count must be the size rounded up to whole blocks: two and a half blocks of data
    // need exactly 3.
    if (blocks != (total + kDskBlockSize - 1) / kDskBlockSize) return false;

    // The table grows only by blocks that lie in the file.
    std::vector<int64_t> table;
    // Blocks lie back to back after the table, which stores only their lengths, so a block's
    // position is the sum of the lengths before it.
    int64_t offset = kDskHeaderSize + 2 * static_cast<int64_t>(blocks);
    TByteDynArray window;
    int64_t windowStart = -1;
    for (uint64_t j = 0; j < blocks; ++j) {
        const int64_t at = kDskHeaderSize + 2 * static_cast<int64_t>(j);
        // Rounds down to a window boundary: the entry at byte 524290 is in the window starting at
        // 524288, at position 2. A new read happens only when the window changes.
        const int64_t start = at / kTableWindow * kTableWindow;
        if (start != windowStart) {
            // The last window is cut at the end of the file, because ReadFileBytes treats a short
            // read as a failure.
            const int64_t length = std::min(kTableWindow, fileSize - start);
            window = ReadFileBytes(*source, start, length);
            if (window.empty()) return false;
            windowStart = start;
        }
        const int64_t entry = ReadBufferValue(window, boLittleEndian, at - start, 2);
        const bool last = j + 1 == blocks;
        // The last block holds only what is left of the total, and when stored raw it takes just
        // that many bytes in the file.
        const int64_t blockBytes = last ? static_cast<int64_t>(total) - kDskBlockSize * static_cast<int64_t>(j)
                                        : kDskBlockSize;
        const bool raw = entry == kDskRawBlock;
        const int64_t stored = raw ? (last ? blockBytes : kDskBlockSize) : entry;
        // A stopped save leaves entries of 0, a cut copy blocks past the end:
        // the blocks before them stay readable, the rest reads as zeros.
        if (stored <= 0 || offset + stored > fileSize) break;
        // The sign carries the storage kind: negative for raw, positive for packed. Offsets here
        // are above zero, so the sign is unambiguous. With data starting at S and entries 100,
        // raw, 50, the table becomes S, -(S+100) and S+100 plus one full block.
        table.push_back(raw ? -offset : offset);
        offset += stored;
    }
    image.Table = std::move(table);
    regionBytes = static_cast<int64_t>(total);
    return true;
}

// Text already found anywhere in the caption is not added again, and an empty text changes
// nothing. "backup" with "Data" becomes "backup (Data)".
void AddCaptionSuffix(std::string& caption, const std::string& text)
{
    if (caption.find(text) == std::string::npos) caption = fmt::format("{} ({})", caption, text);
}

// Replaces the extension or adds one: "disk.vmdk" and "disk" both become "disk.dsk". A dot in a
// folder name does not count, so "a.b/disk" becomes "a.b/disk.dsk".
std::string ImageFileName(const std::string& fileName)
{
    const size_t slash = fileName.find_last_of('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = fileName.find_last_of('.');
    // A dot that begins the name (".hidden") is not an extension.
    if (dot != std::string::npos && dot > nameStart) return fileName.substr(0, dot) + ".dsk";
    return fileName + ".dsk";
}

// Collects the extents listed in a text descriptor and returns their total size in bytes, or -1 if
// none was accepted. Extents are laid end to end: each accepted one starts at the sector where the
// one before it ended.
int64_t ParseVMwareDescriptor(const std::string& path, TVMwareInfo& info)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return -1;
    const std::string folder = std::filesystem::path(path).parent_path().string();
    std::string line;
    bool inExtents = false;
    int64_t size = 0, start = 0, readBytes = 0;
    while (std::getline(in, line) && readBytes < kDescriptorLimit) {
        readBytes += static_cast<int64_t>(line.size()) + 1;
        if (!inExtents) {
            inExtents = line.find("Extent description") != std::string::npos;
            continue;
        }
        const std::string text = TrimText(line);
        // The first blank line after the heading ends the extent list.
        if (text.empty()) break;
        const size_t q = text.find('"');
        if (q == std::string::npos) continue;
        const size_t q2 = text.find('"', q + 1);
        const std::string name = TrimText(text.substr(q + 1, q2 == std::string::npos ? std::string::npos : q2 - q - 1));
        if (!IsPlainFileName(name)) continue;
        // The sector count is the second word. In RW 2048 SPARSE "disk-s001.vmdk" the first word
        // is skipped, 2048 is taken, and the name comes from between the quotes.
        const size_t b1 = text.find(' ');
        if (b1 == std::string::npos) continue;
        const std::string rest = text.substr(b1 + 1);
        const size_t b2 = rest.find(' ');
        if (b2 == std::string::npos) continue;
        int64_t count = 0;
        try {
            size_t used = 0;
            const std::string number = TrimText(rest.substr(0, b2));
            count = std::stoll(number, &used);
            // stoll stops at the first character that is not part of a number, so "12x" would pass
            // as 12 without this comparison. Text that does not begin with a number throws and is
            // skipped too.
            if (used != number.size()) continue;
        } catch (...) {
            continue;
        }
        // The limit applies to the sum of the extents. It is written as a subtraction so that a
        // huge count cannot overflow an addition.
        if (count <= 0 || count > kMaxVirtualSectors - start || info.Files.size() >= kMaxExtents) continue;
        TVMwareFile file;
        file.StartingSector = start;
        file.SectorsCount = count;
        file.strPath = folder.empty() ? name : folder + "/" + name;
        info.Files.push_back(file);
        start += count;
        size += count * 512;
    }
    return info.Files.empty() ? -1 : size;
}

// Registers a sparse file as a single extent covering its whole capacity and returns that capacity
// in bytes. info is changed only after the checks have passed, so -1 leaves it as it was.
int64_t ReadVMwareSparseHeader(const std::string& path, TVMwareInfo& info)
{
    const std::unique_ptr<IBlockSource> source = OpenBlockSource(path);
    if (!source) return -1;
    const TByteDynArray header = ReadFileBytes(*source, 0, 512);
    if (header.empty() || ReadBufferValue(header, boLittleEndian, 0, 4) != kSparseMagic) return -1;
    // Compressed grains (stream-optimised images) are not read as plain sectors.
    if (ReadBufferValue(header, boLittleEndian, 8, 4) & (1 << 16)) return -1;
    const int64_t capacity = ReadBufferValue(header, boLittleEndian, 12, 8);
    const int64_t grainSize = ReadBufferValue(header, boLittleEndian, 20, 8);
    if (capacity <= 0 || capacity > kMaxVirtualSectors) return -1;
    // Grains must be a power of two from 8 to 2048 sectors, that is 4 KiB to 1 MiB. 128 & 127 is 0
    // and passes; 96 & 95 is 64 and is refused.
    if (grainSize < 8 || grainSize > 2048 || (grainSize & (grainSize - 1)) != 0) return -1;
    info.GrainSize = static_cast<int32_t>(grainSize);
    TVMwareFile file;
    file.SectorsCount = capacity;
    file.strPath = path;
    info.Files.push_back(file);
    return capacity * 512;
}

// Gives -1 for a missing path and also for a folder or device, since only regular files have a
// size that is meaningful here.
int64_t TDrives::GetFileSizeByName(const std::string& path)
{
    struct stat st{};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return st.st_size;
}

void TDrives::ClearVMware(TVMwareInfo& info)
{
    info.GrainSize = 128;
    info.Files.clear();
}

// Returns the size of the virtual disk, not of the file, or -1. The entry joins VMwares only on
// success, under the path that FillVMwareStructure later compares with the drive record.
int64_t TDrives::AddVMware(const std::string& path, int64_t fileSize)
{
    try {
        TVMwareInfo info;
        ClearVMware(info);
        info.Drive = path;
        // A sparse extent starts with its magic whatever its size; anything else small is a descriptor.
        int64_t size = ReadVMwareSparseHeader(path, info);
        if (size < 0 && fileSize < kDescriptorLimit) {
            ClearVMware(info);
            size = ParseVMwareDescriptor(path, info);
        }
        if (size < 0) return -1;
        // The extents of a descriptor carry their own grain size.
        for (TVMwareFile& file : info.Files) {
            // A single sparse file is its own extent and its grain size has already been read.
            if (file.strPath == path) continue;
            TVMwareInfo extent;
            // One grain size serves the whole disk, taken from the last extent with a readable
            // sparse header. Without such an extent the 128 sectors set by ClearVMware remain.
            if (ReadVMwareSparseHeader(file.strPath, extent) > 0) info.GrainSize = extent.GrainSize;
        }
        VMwares.push_back(std::move(info));
        return size;
    } catch (...) {
        return -1;
    }
}

// Condenses the two-level grain table into runs. An entry of file.Grains holds the first grain of
// a run and its sector in the file, and the run lasts until the next entry; sector 0 marks
// unallocated grains. On failure the list is left empty.
bool TDrives::LoadVMwareGrainTable(TVMwareFile& file, int32_t grainSize)
{
    try {
        file.Grains.clear();
        if (grainSize <= 0 || file.SectorsCount <= 0) return false;
        const std::unique_ptr<IBlockSource> source = OpenBlockSource(file.strPath);
        if (!source) return false;
        const int64_t fileSize = source->Size();
        const TByteDynArray header = ReadFileBytes(*source, 0, 512);
        if (header.empty() || ReadBufferValue(header, boLittleEndian, 0, 4) != kSparseMagic) return false;
        const int64_t directoryAt = ReadBufferValue(header, boLittleEndian, 56, 8);
        // With this flag a table entry of 1 stands for a grain of zeros, not a place in the file.
        const bool zeroedGrains = (ReadBufferValue(header, boLittleEndian, 8, 4) & 0x4) != 0;
        const int64_t grainsPerTable = kGrainTableEntries;
        // Both counts are rounded up. A disk of 1000000 sectors with grains of 128 has 7813
        // grains, which need 16 tables of 512 entries and so 64 bytes of directory.
        const int64_t grains = (file.SectorsCount + grainSize - 1) / grainSize;
        const int64_t entries = (grains + grainsPerTable - 1) / grainsPerTable;
        // The directory sector is compared with the file size first, so the multiplication by 512
        // that follows cannot overflow.
        if (directoryAt <= 0 || directoryAt > fileSize / 512 || entries * 4 > fileSize - directoryAt * 512) return false;
        const TByteDynArray directory = ReadFileBytes(*source, directoryAt * 512, entries * 4);
        if (directory.empty()) return false;

        uint32_t previous = 0;
        TByteDynArray table;
        for (int64_t g = 0; g < entries; ++g) {
            const int64_t tableSector = ReadBufferValue(directory, boLittleEndian, g * 4, 4);
            // A directory entry of 0 leaves its whole table unallocated.
            table.assign(static_cast<size_t>(grainsPerTable * 4), 0);
            if (tableSector != 0) {
                // A table that reaches past the end of the file or cannot be read keeps its zeros,
                // so its grains count as unallocated and loading goes on.
                TByteDynArray read = tableSector * 512 + grainsPerTable * 4 <= fileSize
                                         ? ReadFileBytes(*source, tableSector * 512, grainsPerTable * 4)
                                         : TByteDynArray{};
                if (!read.empty()) table = std::move(read);
            }
            // The second condition stops in the last table at the disk's final grain, as the
            // entries after it describe nothing.
            for (int64_t i = 0; i < grainsPerTable && g * grainsPerTable + i < grains; ++i) {
                uint32_t v = static_cast<uint32_t>(ReadBufferValue(table, boLittleEndian, i * 4, 4));
                if (zeroedGrains && v == 1) v = 0;
                // A run continues while the sector grows by exactly one grain, or while the grains
                // stay unallocated. With grains of 128, the entries 0, 0, 256, 384, 512, 0 give
                // the runs {2, 256} and {5, 0}. Unallocated grains at the start of the disk get no
                // run, because previous begins at 0.
                const bool starts = previous == 0 ? v != 0 : v - previous != static_cast<uint32_t>(grainSize);
                if (starts) file.Grains.push_back({static_cast<uint32_t>(g * grainsPerTable + i), v});
                previous = v;
            }
            ProcessMessages();
        }
        return true;
    } catch (...) {
        file.Grains.clear();
        return false;
    }
}

// Finds the VMDK by the path of the drive record, so it can run only once that record is in List.
// An extent that fails to load does not stop the others.
void TDrives::FillVMwareStructure(int32_t driveNumber)
{
    if (IsWrongNumber(driveNumber)) return;
    for (TVMwareInfo& info : VMwares)
        if (info.Drive == List[driveNumber].Drive) {
            for (TVMwareFile& file : info.Files) LoadVMwareGrainTable(file, info.GrainSize);
            return;
        }
}

// Returns false for a file that is missing, too small, already mounted or has an unusable header;
// the small and the mounted case also show a message.
bool TDrives::Mount(const std::string& fileName)
{
    try {
        if (!std::filesystem::exists(fileName)) return false;
        const int64_t fileSize = GetFileSizeByName(fileName);
        const std::string name = FileNameOf(fileName);
        // The -1 of something that is not a regular file ends here too.
        if (fileSize < 512) {
            ShowMessageBox(FormatLang(Lang_e_Message[8], name), MB_ICONINFORMATION, MB_OK);
            return false;
        }
        for (int32_t k = 0; k < Count(); ++k)
            // the same file under another path counts too
            if (List[k].Drive == fileName ||
                (List[k].DeviceKind == dkImageFile && SameFile(List[k].Drive, fileName))) {
                ShowMessageBox(FormatLang(Lang_e_Message[15], name), MB_ICONINFORMATION, MB_OK);
                if (OnShowMounted) OnShowMounted(k);
                return false;
            }

        TDriveInfo rec;
        ClearInfo(rec);
        rec.Drive = fileName;
        rec.DeviceKind = dkImageFile;
        std::string shown = name;
        // Only a longer name loses its extension: "disk.dsk" is shown as "disk", while ".dsk"
        // alone stays, since nothing would be left to show.
        if (shown.size() > 4 && shown.compare(shown.size() - 4, 4, ".dsk") == 0) shown.resize(shown.size() - 4);
        rec.DriveLetter = rec.VolumeName = rec.Caption = shown;
        rec.FileSystem = fsUnknown;
        rec.DriveIcon = DiskMounted;
        int64_t size = fileSize;

        TByteDynArray first;
        if (const std::unique_ptr<IBlockSource> source = OpenBlockSource(fileName)) first = ReadFileBytes(*source, 0, 8);
        else return false;
        // A compressed image is known by its first bytes, not its extension. size then becomes the
        // unpacked size, on which the sector counts below are based.
        if (!first.empty() && std::memcmp(first.data(), "DSK FILE", 8) == 0) {
            // A header whose counts do not fit the file is refused.
            if (!ReadCompressedImageHeader(fileName, fileSize, size, rec.Details().DiskImage)) return false;
        }
        rec.DriveTypes = {dtMounted};
        rec.SectorsCount = size / 512;

        std::string extension = std::filesystem::path(fileName).extension().string();
        for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const bool vmdk = extension == ".VMDK";
        if (vmdk) {
            const int64_t virtualSize = AddVMware(fileName, fileSize);
            if (virtualSize < 0) return false;
            rec.SectorsCount = virtualSize / 512;
            rec.DriveTypes.Include(dtPhysical);
            rec.DriveTypes.Include(dtVMWare);
            rec.BytesPerSector = 512;
        }
        // No notification yet: OnAdded for the image comes at the end, when its geometry and
        // partitions are known.
        const int32_t n = Add(rec, false);
        TDriveInfo& d = List[n];
        if (vmdk) {
            // The grain lists are loaded now so that the disk's partitions can be read.
            FillVMwareStructure(n);
            d.Details().DefaultBytesPerSector = d.BytesPerSector;
        } else {
            // Emptied so that a label found by GetInfo can be told from the file name; without a
            // label the file name is put back below.
            d.VolumeName.clear();
            ::GetInfo(d, true, false, false);
            d.Details().DefaultBytesPerSector = d.BytesPerSector;
            // The count set before Add assumed 512 bytes. An image of 1 MiB has 2048 such sectors
            // but only 256 of 4096 bytes.
            if (d.BytesPerSector > 0) d.SectorsCount = size / d.BytesPerSector;
            if (!d.VolumeName.empty()) {
                AddCaptionSuffix(d.Caption, d.VolumeName);
            } else {
                d.VolumeName = shown;
            }
            // An image with a recognised file system is taken as a single volume. Otherwise it is
            // treated as a whole disk, which is what opens the way to the partition search below.
            if (d.FileSystem != fsUnknown) d.DriveTypes.Include(dtVolume);
            else d.DriveTypes.Include(dtPhysical);
        }
        d.DefaultSystem = d.FileSystem;
        d.Details().DefaultFirstSector = d.FirstSector;
        d.Details().DefaultSectorsCount = d.SectorsCount;

        // Taken after the image itself was added, so the records from this index on are the
        // partitions found in it.
        const int32_t before = Count();
        if (IsPhysical(d) && Has4096ByteSectorGPT(d.Drive, n)) {
            // an image of a disk with 4096-byte sectors
            d.BytesPerSector = 4096;
            d.Details().DefaultBytesPerSector = 4096;
            d.SectorsCount = d.Details().DefaultSectorsCount = size / 4096;
        }
        if (IsPhysical(d)) {
            TPhysicalDrive disk;
            // List[n] is used from here on instead of d: adding partitions can make the list move
            // its records, which would leave d dangling.
            if (PartitionsInfo.GetPhysicalDrive(List[n], disk)) {
                FPhysicalDrives.push_back(disk);
                AddUnlistedPartitions(disk, true, false);
                FillUnallocatedAreas(disk, static_cast<int32_t>(FPhysicalDrives.size() - 1), true, false);
                // Volumes ties the partitions to their disk; GetBytesPerSector looks there for the
                // sector size of a volume that has none of its own.
                for (int32_t k = before; k < Count(); ++k) List[n].Volumes.push_back(k);
            }
        }
        if (Count() > before && OnAdded) {
            if (OnBeginUpdate) OnBeginUpdate();
            for (int32_t k = before; k < Count(); ++k) OnAdded(k);
            if (OnEndUpdate) OnEndUpdate();
        }
        if (OnAdded) OnAdded(n);
        return true;
    } catch (...) {
        if (OnEndUpdate) OnEndUpdate();
        return false;
    }
}

// Writes sectorsCount sectors, counted from the drive's own start, to a .dsk file, either plain or
// compressed. On failure LastSaveError holds the reason. Zero sectors are allowed and give an
// empty plain file or a compressed one with only its header.
bool TDrives::Save(int32_t driveNumber, int64_t firstSector, int64_t sectorsCount, const std::string& fileName,
                   bool compressed)
{
    LastSaveError.clear();
    int fd = -1;
    try {
        if (IsWrongNumber(driveNumber) || sectorsCount < 0 || firstSector < 0) {
            LastSaveError = "no such drive or region";
            return false;
        }
        // A copy: the list may grow while the message loop runs between blocks.
        TDriveInfo d = List[driveNumber];
        const int64_t bps = GetBytesPerSector(d);
        // Sectors must divide a block evenly, because a compressed block is read as a whole number
        // of sectors.
        if (bps <= 0 || bps > kDskBlockSize || kDskBlockSize % bps != 0) {
            LastSaveError = "unsupported sector size";
            return false;
        }
        const int64_t total = sectorsCount * bps;
        const std::string target = ImageFileName(fileName);
        // This has to come before open, since O_TRUNC would empty the source at once. The
        // comparison uses the final name, after the extension was replaced.
        if (SameFile(target, d.Drive)) {
            LastSaveError = "the image would overwrite the drive it is read from";
            return false;
        }
        fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            LastSaveError = std::string("cannot create ") + target + ": " + std::strerror(errno);
            return false;
        }
        auto fail = [&](const std::string& why) {
            // The message is built before close, which could change errno.
            LastSaveError = why + ": " + std::strerror(errno);
            close(fd);
            return false;
        };
        // Compressed saves read one block at a time, so the chunk index is also the index in the
        // block table. Plain saves read 1024 sectors, or 512 KiB with sectors of 512 bytes, and a
        // floppy is read sector by sector.
        const int64_t perRead = compressed ? kDskBlockSize / bps : (IsFloppy(d) ? 1 : 1024);
        TByteDynArray buffer(static_cast<size_t>(perRead * bps));
        auto readChunk = [&](int64_t index) {
            // The buffer is reused, so it is cleared first: bytes that a read does not fill are
            // saved as zeros, not as data of the previous chunk.
            std::fill(buffer.begin(), buffer.end(), 0);
            const int64_t offset = index * perRead;
            const int64_t count = std::min(perRead, sectorsCount - offset);
            if (count > 0) ReadSectors(&d, d.FirstSector + firstSector + offset, count, buffer.data());
        };

        if (compressed) {
            const int64_t blocks = (total + kDskBlockSize - 1) / kDskBlockSize;
            // The header goes out with a table of zeros and the entries are filled in as blocks
            // are written, so a save that stops early leaves zeros the reader can recognise.
            TByteDynArray header(static_cast<size_t>(kDskHeaderSize + 2 * blocks), 0);
            std::memcpy(header.data(), "DSK FILE", 8);
            WriteBufferValue(header, 8, 8, total);
            WriteBufferValue(header, 16, 8, blocks);
            if (!WriteAll(fd, header.data(), static_cast<int64_t>(header.size()), 0)) return fail("write failed");
            int64_t end = static_cast<int64_t>(header.size());
            for (int64_t i = 0; i < blocks; ++i) {
                readChunk(i);
                const int64_t length = std::min(kDskBlockSize, total - i * kDskBlockSize);
                const std::span<const uint8_t> raw(buffer.data(), static_cast<size_t>(length));
                TByteDynArray packed = CompressLZNT1(raw);
                // 0xFFFF marks a raw block, so a block packed to that size is stored raw too.
                const bool keepPacked = !packed.empty() && static_cast<int64_t>(packed.size()) < length &&
                                        packed.size() < kDskRawBlock;
                uint8_t entry[2];
                const uint16_t value = keepPacked ? static_cast<uint16_t>(packed.size()) : kDskRawBlock;
                entry[0] = static_cast<uint8_t>(value & 0xFF);
                entry[1] = static_cast<uint8_t>(value >> 8);
                // The entry is written before its data. If the data is then cut short, the reader
                // sees a block ending past the file and stops there.
                if (!WriteAll(fd, entry, 2, kDskHeaderSize + 2 * i)) return fail("write failed");
                const uint8_t* data = keepPacked ? packed.data() : raw.data();
                const int64_t stored = keepPacked ? static_cast<int64_t>(packed.size()) : length;
                if (!WriteAll(fd, data, stored, end)) return fail("write failed");
                end += stored;
                // The last block may be partial: with two and a half blocks, the third would
                // report 1.2, hence the cap at 1.
                if (OnSaveProgressChanged)
                    OnSaveProgressChanged(std::min(1.0, double(i + 1) * kDskBlockSize / double(total)));
                ProcessMessages();
                // CanSave can be cleared while messages run, which ends the save after the current
                // block. The file is kept and the function still returns true. Save does not set
                // the flag itself.
                if (!CanSave) break;
            }
        } else {
            const int64_t chunk = perRead * bps;
            const int64_t chunks = (total + chunk - 1) / chunk;
            for (int64_t k = 0; k < chunks; ++k) {
                readChunk(k);
                const int64_t length = std::min(chunk, total - k * chunk);
                if (!WriteAll(fd, buffer.data(), length, k * chunk)) return fail("write failed");
                if (OnSaveProgressChanged) OnSaveProgressChanged(double(k + 1) / double(chunks));
                ProcessMessages();
                if (!CanSave) break;
            }
        }
        // The system may report a write error only at close, so the result counts. fd is reset
        // first so that the handler below cannot close it a second time.
        if (close(fd) != 0) {
            fd = -1;
            LastSaveError = std::string("close failed: ") + std::strerror(errno);
            return false;
        }
        return true;
    } catch (...) {
        if (fd >= 0) close(fd);
        LastSaveError = "save failed";
        return false;
    }
}

// Builds a record without adding it to the list. A sector size of 0 or less becomes 512, and a
// partial sector at the end is dropped: 1000 bytes give 1 sector.
TDriveInfo ImageFileRecord(const std::string& path, int64_t bytes, int32_t sectorSize, TDriveType kind)
{
    TDriveInfo drive;
    if (sectorSize <= 0) sectorSize = 512;
    drive.DeviceKind = dkImageFile;
    drive.Drive = path;
    drive.Caption = path;
    drive.DriveTypes.Include(kind);
    drive.BytesPerSector = sectorSize;
    drive.SectorsCount = bytes > 0 ? bytes / sectorSize : 0;
    return drive;
}

// Leaves drive untouched when it returns false. True means only that the file is large enough;
// whether a file system was recognised is seen in drive.FileSystem.
bool DescribeImageVolume(const std::string& path, TDriveInfo& drive)
{
    const int64_t size = GetDeviceSize(path);
    if (size < 512) return false;
    drive = ImageFileRecord(path, size, 512, dtVolume);
    ::GetInfo(drive, true, true, false);
    // Comes after GetInfo so that the defaults keep the recognised values, not the provisional
    // 512-byte geometry.
    TDrives::SetDefaultInfo(drive);
    return true;
}
