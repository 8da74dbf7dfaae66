/*
 * Mounts disk image files as drives, writes drives or regions of them to image files, and builds
 * records for images opened on their own. Mount picks between three forms, namely a compressed
 * .dsk, a VMDK and the plain bytes of a disk, then adds the drive, recognises its contents and
 * appends the partitions found in it. For a VMDK, AddVMware must first store the extent list under
 * the image's path, because FillVMwareStructure finds it again by that path. Save and
 * ReadCompressedImageHeader are the two ends of one format: a header, a table of two-byte block
 * entries, then the blocks back to back.
 */
#include "engine/discovery/e_uDiskImages.h"
#include "engine/base/e_uVolumeLayers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/printf.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/discovery/e_uDrivesFill.h"
#include "engine/discovery/e_uPhysicalDriveTable.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uMessageLoop.h"
#include "engine/drives/e_uPartitionTables.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/sectors/e_uSectorLock.h"
#include "engine/discovery/e_uSubDrives.h"
#include "engine/base/e_uReaderTable.h"
#include "engine/drives/e_uRecognition.h"
#include "engine/sectors/e_uReadSectors_internal.h"
#include "engine/drives/image_layout.h"
#include "engine/drives/partition_layout.h"
#include "foundation/uFunctions.h"
#include "foundation/uMessageHook.h"
#include "platform/BlockSource.h"
#include "platform/SplitImage.h"
#include "engine/base/e_uCaught.h"

namespace {
constexpr int64_t kDescriptorLimit = 102400;     // larger files are sparse extents
constexpr int64_t kTableWindow = 512 * 1024;      // block-table entries are read in windows
// 2^40 sectors of 512 bytes are 2^49 bytes, so sector counts held to this limit can be multiplied
// by 512 in an int64_t without overflow.
constexpr int64_t kMaxVirtualSectors = int64_t(1) << 40;
constexpr int64_t kMaxExtents = 4096;
constexpr int64_t kMaxGrainTableEntries = 512;

// All or nothing: a short read gives an empty array, which callers take as failure. The length
// must not be negative, since it becomes the size of the buffer.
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

// pwrite may take only part of the data, so the loop goes on from where it stopped; an interrupted
// call is repeated and a write of 0 bytes counts as failure. The explicit offset leaves the file
// position out of it, which lets Save go back to the block table between data blocks.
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

// Compares device and inode, so links and other spellings of a path are recognised. When either
// path cannot be examined the answer is false, which is also what a target not yet created gives.
bool SameFile(const std::string& a, const std::string& b)
{
    struct stat sa{}, sb{};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// A GPT header at byte 4096 and none at 512: the image of a disk of 4096-byte sectors.
bool Has4096ByteSectorGPT(const std::string& device, int32_t driveNumber)
{
    TByteDynArray head(8192, 0);
    // The 16 sectors of 512 bytes reach past byte 4096. The read must deliver at least 4104 bytes,
    // the end of the eight-byte signature of a header at 4096.
    if (ReadDeviceSectors(device, head.data(), 512, 0, 16, driveNumber) < 4096 + 8) return false;
    return HasGptSignature(head, 4096) && !HasGptSignature(head, 512);
}

// An extent must lie beside its descriptor: no folders, no way up.
bool IsPlainFileName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

// A sparse extent's header, when the extent is one whose grains are plain
// sectors; false otherwise (compressed grains are not read as sectors).
bool ReadSparseHeader(IBlockSource& source, TVmdkSparseHeader& header)
{
    const TByteDynArray raw = ReadFileBytes(source, 0, 512);
    if (!DecodeVmdkSparseHeader(raw, 0, header)) return false;
    if (header.Flags & VMDK_FLAG_COMPRESSED_GRAINS) return false;
    if (header.Capacity <= 0 || header.Capacity > kMaxVirtualSectors) return false;
    const int64_t g = header.GrainSize;
    // A grain must be a power of two from 8 to 2048 sectors. 128 & 127 is 0 and passes; 96 & 95 is
    // 64 and is refused.
    return g >= 8 && g <= 2048 && (g & (g - 1)) == 0;
}

// Digits only, at most `limit`; false for anything else.
bool ParseCount(const std::string& text, int64_t limit, int64_t& value)
{
    if (text.empty()) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        // The limit is checked after each digit, so with the limits used here the value never gets
        // near the end of int64_t, however long the text is.
        value = value * 10 + (c - '0');
        if (value > limit) return false;
    }
    return true;
}

// One line of the extent section: ACCESS SECTORS TYPE ["FILE" [OFFSET]]. An
// extent whose file may not or cannot be read keeps its place in the disk as
// an unreadable one. False for a line that is not an extent.
bool ParseExtentLine(const std::string& text, const std::string& folder, TVMwareFile& file)
{
    // Only the part before the first quote is split into words, so spaces in a file name do no
    // harm. For example, RW 63 FLAT "a.vmdk" 128 gives 63 sectors of a.vmdk starting at its sector
    // 128. Without a quote the whole line is split, which is enough for ZERO extents, as they need
    // no file.
    const size_t quote = text.find('"');
    std::istringstream head(text.substr(0, quote));
    std::string access, count, type;
    head >> access >> count >> type;
    if (!ParseCount(count, kMaxVirtualSectors, file.SectorsCount) || file.SectorsCount <= 0) return false;
    for (char& c : type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (type == "ZERO") {
        file.Type = TVMwareExtentType::Zero;
        return true;
    }
    if (quote == std::string::npos) return false;
    const size_t endQuote = text.find('"', quote + 1);
    const std::string name = TrimText(text.substr(quote + 1, endQuote == std::string::npos ? std::string::npos
                                                                                             : endQuote - quote - 1));
    if (type.empty() || type == "SPARSE") file.Type = TVMwareExtentType::Sparse;
    else if (type == "FLAT" || type == "VMFS") file.Type = TVMwareExtentType::Flat;
    else file.Type = TVMwareExtentType::Unknown;
    // Returning true here matters: the extent keeps its sector count, so the extents after it
    // still start at the right place in the disk.
    if (!IsPlainFileName(name)) {
        file.Type = TVMwareExtentType::Unknown;
        return true;
    }
    file.strPath = folder.empty() ? name : folder + "/" + name;
    if (file.Type == TVMwareExtentType::Flat && endQuote != std::string::npos) {
        const std::string offset = TrimText(text.substr(endQuote + 1));
        if (!offset.empty() && !ParseCount(offset, kMaxVirtualSectors, file.FileSector))
            file.Type = TVMwareExtentType::Unknown;
    }
    return true;
}
}  // namespace

// Checks the header and turns the entries, which hold only sizes, into file offsets by adding up
// the blocks in order. The image is reset even when this fails; regionBytes is set only on
// success. The table may come out shorter than the block count, so readers must check an index
// against its size.
bool ReadCompressedImageHeader(const std::string& path, int64_t fileSize, int64_t& regionBytes, TDiskImage& image)
{
    image = TDiskImage{};
    image.Compressed = true;
    image.CompressedFileSize = fileSize;
    const std::unique_ptr<IBlockSource> source = OpenBlockSource(path);
    if (!source) return false;
    const TByteDynArray header = ReadFileBytes(*source, 0, kDskHeaderSize);
    TDskHeader fields;
    if (!DecodeDskHeader(header, 0, fields)) return false;
    const uint64_t total = fields.TotalBytes;
    const uint64_t blocks = fields.Blocks;
    // The counts must agree with each other and with the file before anything is allocated.
    const uint64_t maxBlocks = static_cast<uint64_t>((fileSize - kDskHeaderSize) / 2);
    if (fileSize < kDskHeaderSize || blocks > maxBlocks) return false;
    // Must come before the rounding below. A total of 2^64 - 1 would wrap around when the block
    // size is added and seem to agree with 0 blocks; here it is refused, as it is more than 0
    // blocks can hold.
    if (total > blocks * static_cast<uint64_t>(kDskBlockSize)) return false;
    if (blocks != (total + kDskBlockSize - 1) / kDskBlockSize) return false;

    // The table grows only by blocks that lie in the file.
    std::vector<int64_t> table;
    int64_t offset = kDskHeaderSize + 2 * static_cast<int64_t>(blocks);
    TByteDynArray window;
    int64_t windowStart = -1;
    for (uint64_t j = 0; j < blocks; ++j) {
        const int64_t at = kDskHeaderSize + 2 * static_cast<int64_t>(j);
        // Windows begin at multiples of kTableWindow counted from the start of the file. An entry
        // at byte 524290 is thus read from the window at 524288, at position 2.
        const int64_t start = at / kTableWindow * kTableWindow;
        if (start != windowStart) {
            // The last window is cut at the end of the file, because ReadFileBytes would return
            // nothing for a range that runs past it.
            const int64_t length = std::min(kTableWindow, fileSize - start);
            window = ReadFileBytes(*source, start, length);
            if (window.empty()) return false;
            windowStart = start;
        }
        const int64_t entry = ReadBufferValue(window, boLittleEndian, at - start, 2);
        const bool last = j + 1 == blocks;
        // The last block holds what remains of the total, and only that much is stored when it is
        // raw. The agreement checked above between total and blocks keeps this from 1 to
        // kDskBlockSize.
        const int64_t blockBytes = last ? static_cast<int64_t>(total) - kDskBlockSize * static_cast<int64_t>(j)
                                        : kDskBlockSize;
        const bool raw = entry == kDskRawBlock;
        const int64_t stored = raw ? (last ? blockBytes : kDskBlockSize) : entry;
        // A stopped save leaves entries of 0, a cut copy blocks past the end:
        // the blocks before them stay readable, the rest reads as zeros.
        if (stored <= 0 || offset + stored > fileSize) break;
        // The sign carries the kind of block: a negative offset is a raw block, a positive one a
        // packed block. Offset 0 cannot occur, since the data starts behind the header.
        table.push_back(raw ? -offset : offset);
        offset += stored;
    }
    image.Table = std::move(table);
    regionBytes = static_cast<int64_t>(total);
    return true;
}

// Does nothing when the caption already contains the text, so adding the same suffix twice is
// harmless: "disk" with "DATA" becomes "disk (DATA)" and then stays so.
void AddCaptionSuffix(std::string& caption, const std::string& text)
{
    if (caption.find(text) == std::string::npos) caption = fmt::format("{} ({})", caption, text);
}

std::string ImageFileName(const std::string& fileName)
{
    const size_t slash = fileName.find_last_of('/');
    // The last dot counts only inside the file name. "/a.b/disk" becomes "/a.b/disk.dsk", while
    // "/a.b/disk.img" becomes "/a.b/disk.dsk" by replacing its extension.
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = fileName.find_last_of('.');
    // A dot that begins the name (".hidden") is not an extension.
    if (dot != std::string::npos && dot > nameStart) return fileName.substr(0, dot) + ".dsk";
    return fileName + ".dsk";
}

// Returns the disk's size in bytes, or -1 when no extent was found. Extents are laid end to end in
// file order: two of 100 and 50 sectors start at 0 and 100, and the result is 150 * 512 = 76800.
// They are appended to info, so the caller has to pass it with an empty list.
int64_t ParseVMwareDescriptor(const std::string& path, TVMwareInfo& info)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return -1;
    const std::string folder = std::filesystem::path(path).parent_path().string();
    std::string line;
    bool inExtents = false;
    int64_t start = 0, readBytes = 0;
    while (std::getline(in, line) && readBytes < kDescriptorLimit) {
        readBytes += static_cast<int64_t>(line.size()) + 1;
        if (!inExtents) {
            inExtents = line.find("Extent description") != std::string::npos;
            continue;
        }
        const std::string text = TrimText(line);
        // A blank line ends the extent section; lines in it that are not extents, such as
        // comments, are merely skipped.
        if (text.empty()) break;
        TVMwareFile file;
        if (!ParseExtentLine(text, folder, file)) continue;
        if (file.SectorsCount > kMaxVirtualSectors - start || info.Files.size() >= kMaxExtents) continue;
        file.StartingSector = start;
        start += file.SectorsCount;
        info.Files.push_back(std::move(file));
    }
    return info.Files.empty() ? -1 : start * 512;
}

// Treats the file as a disk made of one sparse extent, itself. Only the grain size is filled in
// here; LoadVMwareGrainDirectory works out the rest of the layout later. On failure info is left
// as it was, so another form can be tried.
int64_t ReadVMwareSparseHeader(const std::string& path, TVMwareInfo& info)
{
    const std::unique_ptr<IBlockSource> source = OpenBlockSource(path);
    TVmdkSparseHeader header;
    if (!source || !ReadSparseHeader(*source, header)) return -1;
    TVMwareFile file;
    file.Type = TVMwareExtentType::Sparse;
    file.SectorsCount = header.Capacity;
    file.Sparse.GrainSize = header.GrainSize;
    file.strPath = path;
    info.Files.push_back(std::move(file));
    return header.Capacity * 512;
}

// Gives -1 for a missing path and for anything that is not a regular file, device nodes included.
int64_t TDrives::GetFileSizeByName(const std::string& path)
{
    struct stat st{};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return st.st_size;
}

void TDrives::ClearVMware(TVMwareInfo& info)
{
    info.Files.clear();
}

// Returns the size of the virtual disk in bytes, not of the file, or -1. The files are read before
// the lock is taken, so the lock covers only the exchange of the record in VMwares.
int64_t TDrives::AddVMware(const std::string& path, int64_t fileSize)
{
    try {
        TVMwareInfo info;
        info.Drive = path;
        // A sparse extent starts with its magic whatever its size; anything else small is a descriptor.
        int64_t size = ReadVMwareSparseHeader(path, info);
        if (size < 0 && fileSize < kDescriptorLimit) {
            ClearVMware(info);
            size = ParseVMwareDescriptor(path, info);
        }
        if (size < 0) return -1;
        // An earlier mount of the same path is stale now.
        const TSectorLayerLock lock(SectorLayerMutex());
        std::erase_if(VMwares, [&](const TVMwareInfo& v) { return v.Drive == path; });
        VMwares.push_back(std::move(info));
        return size;
    } catch (...) {
        NoteCaughtException("engine", "TDrives::AddVMware");
        return -1;
    }
}

// An extent that is not sparse has nothing to load and counts as success. For a sparse one the
// layout is built aside and stored only after all checks, so a failure leaves an empty layout
// instead of a half-filled one.
bool TDrives::LoadVMwareGrainDirectory(TVMwareFile& file)
{
    try {
        if (file.Type != TVMwareExtentType::Sparse) return true;
        file.Sparse = TVMwareSparseLayout{};
        // What was read of this file before may be out of date.
        ForgetGrainTables(file.strPath);
        ReadSources.Forget(file.strPath);
        IBlockSource* source = ReadSources.Get(file.strPath);
        TVmdkSparseHeader header;
        if (!source || file.SectorsCount <= 0 || !ReadSparseHeader(*source, header)) return false;
        const int64_t fileSectors = source->Size() / 512;
        // The redundant directory stands in for a primary one that is not in the file.
        int64_t directory = header.Directory;
        if ((directory <= 0 || directory >= fileSectors) && (header.Flags & VMDK_FLAG_REDUNDANT_TABLES))
            directory = header.RedundantDirectory;
        if (directory <= 0 || directory >= fileSectors) return false;

        TVMwareSparseLayout layout;
        layout.GrainSize = header.GrainSize;
        layout.DirectorySector = directory;
        // Every writer uses 512; a value that cannot be right is taken for that.
        layout.TableEntries = static_cast<int32_t>(
            header.TableEntries >= 1 && header.TableEntries <= kMaxGrainTableEntries ? header.TableEntries
                                                                                     : kMaxGrainTableEntries);
        layout.ZeroedGrains = (header.Flags & VMDK_FLAG_ZEROED_GRAINS) != 0;
        // A grain table entry inside the header or the descriptor names no grain.
        if (header.DescriptorSector > 0 && header.DescriptorSectors > 0 && header.DescriptorSector < fileSectors &&
            header.DescriptorSectors <= fileSectors - header.DescriptorSector)
            layout.FirstGrainSector = header.DescriptorSector + header.DescriptorSectors;
        // Both divisions round up, so a partly used last grain or table still gets its entry. An
        // extent of 4194304 sectors with grains of 128 has 32768 grains; at 512 entries a table
        // that makes 64 directory entries.
        const int64_t grains = (file.SectorsCount + layout.GrainSize - 1) / layout.GrainSize;
        layout.DirectoryEntries = (grains + layout.TableEntries - 1) / layout.TableEntries;
        file.Sparse = layout;
        return true;
    } catch (...) {
        NoteCaughtException("engine", "TDrives::LoadVMwareGrainDirectory");
        file.Sparse = TVMwareSparseLayout{};
        return false;
    }
}

void TDrives::FillVMwareStructure(int32_t driveNumber)
{
    if (IsWrongNumber(driveNumber)) return;
    for (TVMwareInfo& info : VMwares)
        if (info.Drive == List[driveNumber].Drive) {
            // The results are ignored on purpose of the loop going on: an extent that fails keeps
            // its empty layout while the others are still loaded.
            for (TVMwareFile& file : info.Files) LoadVMwareGrainDirectory(file);
            return;
        }
}

bool TDrives::Mount(const std::string& fileName)
{
    try {
        // A folder or a missing file each get their own message, not "too small".
        std::error_code error;
        if (std::filesystem::is_directory(fileName, error)) {
            ShowMessageBox(FormatLang(Lang_e_Message[20], fileName), MB_ICONWARNING, MB_OK);
            return false;
        }
        if (!std::filesystem::exists(fileName, error)) {
            ShowMessageBox(FormatLang(Lang_e_Message[19], fileName), MB_ICONWARNING, MB_OK);
            return false;
        }
        // The first part of a split image stands for all its parts.
        const TSplitImage split = FindSplitImage(fileName);
        const int64_t fileSize = split.IsSplit() ? split.Size() : GetFileSizeByName(fileName);
        const std::string name = FileNameOf(fileName);
        std::string extension = std::filesystem::path(fileName).extension().string();
        for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        bool vmdk = extension == ".VMDK";
        auto tooSmall = [&] {
            ShowMessageBox(FormatLang(Lang_e_Message[8], name), MB_ICONINFORMATION, MB_OK);
            return false;
        };
        // A VMDK descriptor may be shorter than a sector.
        if (fileSize < 512 && !(vmdk && fileSize > 0)) return tooSmall();
        for (int32_t k = 0; k < Count(); ++k)
            // the same file under another path counts too
            if (List[k].Drive == fileName ||
                (List[k].DeviceKind == dkImageFile && SameFile(List[k].Drive, fileName))) {
                ShowMessageBox(FormatLang(Lang_e_Message[15], name), MB_ICONINFORMATION, MB_OK);
                if (OnShowMounted) OnShowMounted(k);
                return false;
            }

        // Parts that are missing or cut short read as errors, never as zeros: the user is told which.
        for (size_t k : split.MissingParts())
            ShowMessageBox(FormatLang(Lang_e_Message[5], FileNameOf(split.Parts[k].Path)), MB_ICONWARNING, MB_OK);
        for (size_t k : split.ShortParts())
            ShowMessageBox(FormatLang(Lang_e_Message[6], FileNameOf(split.Parts[k].Path)), MB_ICONWARNING, MB_OK);

        TDriveInfo rec;
        ClearInfo(rec);
        rec.Drive = fileName;
        rec.DeviceKind = dkImageFile;
        std::string shown = name;
        // Only a lower-case ".dsk" is dropped from the shown name, and a file called just ".dsk"
        // keeps it.
        if (shown.size() > 4 && shown.compare(shown.size() - 4, 4, ".dsk") == 0) shown.resize(shown.size() - 4);
        rec.DriveLetter = rec.VolumeName = rec.Caption = shown;
        rec.FileSystem = fsUnknown;
        rec.DriveIcon = DiskMounted;
        // This is the size of the disk's contents, from which the sector counts below are derived.
        // For a compressed image ReadCompressedImageHeader replaces it with the unpacked size.
        int64_t size = fileSize;

        // A file of this name read before may have been replaced since.
        ReadSources.Forget(fileName);
        TByteDynArray first;
        if (const std::unique_ptr<IBlockSource> source = OpenBlockSource(fileName)) first = ReadFileBytes(*source, 0, 8);
        else return false;
        if (HasDskSignature(first, 0)) {
            // A header whose counts do not fit the file is refused.
            if (!ReadCompressedImageHeader(fileName, fileSize, size, rec.Details().DiskImage)) return false;
        }
        rec.DriveTypes = {dtMounted};
        rec.SectorsCount = size / 512;

        const int64_t virtualSize = vmdk ? AddVMware(fileName, fileSize) : -1;
        if (vmdk && virtualSize < 0) {
            // A short file was let through above only because it might be a descriptor; now that
            // it is none, it gets the usual message.
            if (fileSize < 512) return tooSmall();
            // A large file that is neither a sparse extent nor a descriptor is a
            // flat extent on its own: the disk's bytes as they are.
            if (HasVmdkSparseSignature(first, 0) || fileSize < kDescriptorLimit) return false;
            vmdk = false;
        }
        if (vmdk) {
            rec.SectorsCount = virtualSize / 512;
            rec.DriveTypes.Include(dtPhysical);
            rec.DriveTypes.Include(dtVMWare);
            rec.BytesPerSector = 512;
        }
        const int32_t n = Add(rec, false);
        TDriveInfo& d = List[n];
        if (vmdk) {
            // The grain lists are loaded now so that the disk's partitions can be read.
            FillVMwareStructure(n);
            d.Details().DefaultBytesPerSector = d.BytesPerSector;
        } else {
            // Emptied so that a name present after GetInfo is known to be the volume's own. If
            // none turns up, the file's name is put back below.
            d.VolumeName.clear();
            ::GetInfo(d, true, false, false);
            d.Details().DefaultBytesPerSector = d.BytesPerSector;
            // Recognition may have set another sector size, so the count is taken again from the
            // bytes: 1048576 bytes are 2048 sectors of 512 but 256 of 4096.
            if (d.BytesPerSector > 0) d.SectorsCount = size / d.BytesPerSector;
            if (!d.VolumeName.empty()) {
                AddCaptionSuffix(d.Caption, d.VolumeName);
            } else {
                if (const std::string detail = DriveCaptionDetail(d); !detail.empty()) AddCaptionSuffix(d.Caption, detail);
                d.VolumeName = shown;
            }
            // An image without a known file system is taken for a whole disk, and only such images
            // are searched for partitions below.
            if (d.FileSystem != fsUnknown) d.DriveTypes.Include(dtVolume);
            else d.DriveTypes.Include(dtPhysical);
        }
        d.DefaultSystem = d.FileSystem;
        d.Details().DefaultFirstSector = d.FirstSector;
        d.Details().DefaultSectorsCount = d.SectorsCount;

        // Taken after the image itself was added, so the indices from here up to Count() are
        // exactly the entries found inside it.
        const int32_t before = Count();
        if (IsPhysical(d) && Has4096ByteSectorGPT(d.Drive, n)) {
            // an image of a disk with 4096-byte sectors
            d.BytesPerSector = 4096;
            d.Details().DefaultBytesPerSector = 4096;
            d.SectorsCount = d.Details().DefaultSectorsCount = size / 4096;
        }
        if (IsPhysical(d)) {
            TPhysicalDrive disk;
            if (PartitionsInfo.GetPhysicalDrive(List[n], disk)) {
                // These calls can append to List, so from here on the code goes by the index n and
                // no longer uses the reference d.
                const int32_t index = AddImageDisk(*this, disk);
                AddUnlistedPartitions(disk, true, false);
                FillUnallocatedAreas(disk, index, true, false);
                for (int32_t k = before; k < Count(); ++k) List[n].Volumes.push_back(k);
            }
        }
        // The partitions are announced as one batch and the disk after them; by then its Volumes
        // list is complete.
        if (Count() > before && OnAdded) {
            if (OnBeginUpdate) OnBeginUpdate();
            for (int32_t k = before; k < Count(); ++k) OnAdded(k);
            if (OnEndUpdate) OnEndUpdate();
        }
        if (OnAdded) OnAdded(n);
        // The image may be the member that completes an array.
        if (const auto& clear = VolumeLayers().ClearAutodetected) clear();
        if (const auto& autodetect = VolumeLayers().Autodetect) autodetect(*this, true);
        if (this == &Drives) DropUnallocatedAreasOfMembers();
        return true;
    } catch (...) {
        NoteCaughtException("engine", "TDrives::Mount");
        // Ends an update that an exception may have cut off. It runs wherever the exception came
        // from, so a handler must cope with an end that had no beginning.
        if (OnEndUpdate) OnEndUpdate();
        return false;
    }
}

// firstSector counts from the start of the drive, whose own FirstSector is added when reading.
// False comes with a reason in LastSaveError. A save stopped through CanSave returns true and
// leaves the part written so far, so callers must look at CanSave to tell the two apart.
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
        // The sector size must divide the block size, so that each compressed block holds a whole
        // number of sectors.
        if (bps <= 0 || bps > kDskBlockSize || kDskBlockSize % bps != 0) {
            LastSaveError = "unsupported sector size";
            return false;
        }
        const int64_t total = sectorsCount * bps;
        const std::string target = ImageFileName(fileName);
        // Has to come before open, whose O_TRUNC would empty the source if the two were the same
        // file.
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
            // The error text is built before close, which may change errno.
            LastSaveError = why + ": " + std::strerror(errno);
            close(fd);
            return false;
        };
        const int64_t perRead = compressed ? kDskBlockSize / bps : (IsFloppy(d) ? 1 : 1024);
        TByteDynArray buffer(static_cast<size_t>(perRead * bps));
        auto readChunk = [&](int64_t index) {
            // Whatever ReadSectors does not fill is saved as zeros and not as remains of the
            // previous chunk.
            std::fill(buffer.begin(), buffer.end(), 0);
            const int64_t offset = index * perRead;
            const int64_t count = std::min(perRead, sectorsCount - offset);
            if (count > 0) ReadSectors(&d, d.FirstSector + firstSector + offset, count, buffer.data());
        };

        if (compressed) {
            const int64_t blocks = (total + kDskBlockSize - 1) / kDskBlockSize;
            // The table goes out full of zeros first. A block not reached keeps entry 0, which is
            // where ReadCompressedImageHeader stops.
            TByteDynArray header(static_cast<size_t>(kDskHeaderSize + 2 * blocks), 0);
            EncodeDskHeader({uint64_t(total), uint64_t(blocks)}, header, 0);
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
                // Low byte first, as the reader expects: a packed size of 4660 (0x1234) is stored
                // as 0x34, 0x12.
                const uint16_t value = keepPacked ? static_cast<uint16_t>(packed.size()) : kDskRawBlock;
                entry[0] = static_cast<uint8_t>(value & 0xFF);
                entry[1] = static_cast<uint8_t>(value >> 8);
                // If writing the data then fails, this entry points past the end of the file, and
                // the reader stops at it as it does for a cut copy.
                if (!WriteAll(fd, entry, 2, kDskHeaderSize + 2 * i)) return fail("write failed");
                const uint8_t* data = keepPacked ? packed.data() : raw.data();
                const int64_t stored = keepPacked ? static_cast<int64_t>(packed.size()) : length;
                if (!WriteAll(fd, data, stored, end)) return fail("write failed");
                end += stored;
                // The last block may be only partly used, so the count of whole blocks can exceed
                // the total; hence the cap at 1.0.
                if (OnSaveProgressChanged)
                    OnSaveProgressChanged(std::min(1.0, double(i + 1) * kDskBlockSize / double(total)));
                ProcessMessages();
                // Looked at only after the messages have been handled, since that is when a
                // handler can clear it. The block just written stays complete.
                if (!CanSave) break;
            }
        } else {
            const int64_t chunk = perRead * bps;
            const int64_t chunks = (total + chunk - 1) / chunk;
            for (int64_t k = 0; k < chunks; ++k) {
                readChunk(k);
                // With 1030 sectors of 512 bytes and 1024 a read, the second chunk writes 6 * 512
                // = 3072 bytes, so the file ends exactly at the total.
                const int64_t length = std::min(chunk, total - k * chunk);
                if (!WriteAll(fd, buffer.data(), length, k * chunk)) return fail("write failed");
                if (OnSaveProgressChanged) OnSaveProgressChanged(double(k + 1) / double(chunks));
                ProcessMessages();
                if (!CanSave) break;
            }
        }
        if (close(fd) != 0) {
            // Reset at once, because building the message can throw and the handler below would
            // close the descriptor a second time.
            fd = -1;
            LastSaveError = std::string("close failed: ") + std::strerror(errno);
            return false;
        }
        return true;
    } catch (...) {
        NoteCaughtException("engine", "TDrives::Save");
        if (fd >= 0) close(fd);
        LastSaveError = "save failed";
        return false;
    }
}

// A sector size of 0 or less becomes 512, and a size of 0 or less gives no sectors. Bytes after
// the last whole sector are not counted: 1000 bytes are one sector of 512.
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

// Returns the unpacked size in bytes, or -1 when the file is not a valid compressed image. The
// drive is changed only on success, so it can be called on any image to find out.
int64_t TakeCompressedImage(TDriveInfo& drive)
{
    const std::unique_ptr<IBlockSource> source = OpenBlockSource(drive.Drive);
    if (!source || !HasDskSignature(ReadFileBytes(*source, 0, 8), 0)) return -1;
    const int64_t fileSize = source->Size();
    int64_t region = 0;
    TDiskImage image;
    if (!ReadCompressedImageHeader(drive.Drive, fileSize, region, image)) return -1;
    drive.Details().DiskImage = std::move(image);
    return region;
}

// Fills a record without adding it to a drive list. The block table has to be in place before
// RecognizeFileSystem runs, so that the drive already describes its unpacked contents. A size of 0
// from TakeCompressedImage is a valid answer; only a negative one means a plain image.
bool DescribeImageVolume(const std::string& path, TDriveInfo& drive)
{
    const int64_t size = GetDeviceSize(path);
    if (size < 512) return false;
    drive = ImageFileRecord(path, size, 512, dtVolume);
    // The own compressed format holds its region behind a block table.
    if (const int64_t region = TakeCompressedImage(drive); region >= 0) drive.SectorsCount = region / 512;
    // The reader describes the volume when it analyses it.
    RecognizeFileSystem(drive);
    TDrives::SetDefaultInfo(drive);
    return true;
}
