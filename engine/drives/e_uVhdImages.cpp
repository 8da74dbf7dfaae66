/*
 * Opens a VHD image and presents the disk inside it as another block source, so callers read disk
 * offsets and don't see the image's layout. OpenVhdDisk does the checking once: footer, then for a
 * dynamic disk its header and block table. It hands the disk object a decoded table in memory.
 * Each later read either goes straight through to the file or is cut at block borders and looked
 * up in that table. The reads rely on the checks made at opening and don't repeat them.
 */
#include "engine/drives/e_uVhdImages.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/uByteReader.h"
#include "platform/BlockSource.h"

namespace {

// Repeats the read until count bytes have arrived, since a source may return fewer than asked. An
// error and an early end of the source both give false, and data may then be partly filled. A
// count of 0 succeeds without a read.
bool ReadExact(IBlockSource& source, int64_t offset, uint8_t* data, int64_t count)
{
    int64_t done = 0;
    while (done < count) {
        const int64_t n = source.ReadAt(offset + done, data + done, count - done);
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

class TVhdDisk : public IBlockSource {
public:
    TVhdDisk(std::shared_ptr<IBlockSource> file, int64_t size, std::vector<uint32_t> table, int64_t blockSize,
             int64_t bitmapBytes)
        : FFile(std::move(file)), FSize(size), FTable(std::move(table)), FBlockSize(blockSize), FBitmapBytes(bitmapBytes)
    {
    }
    int64_t Size() const override { return FSize; }
    int32_t LogicalSectorSize() const override { return 512; }
    int32_t PhysicalSectorSize() const override { return 512; }

    // Cuts the request at the disk's end, so a read across it is short and one that starts there
    // returns 0. A negative offset or length gives -1.
    int64_t ReadAt(int64_t offset, void* buffer, int64_t length) override
    {
        if (offset < 0 || length < 0) return -1;
        if (offset >= FSize) return 0;
        length = std::min(length, FSize - offset);
        auto* out = static_cast<uint8_t*>(buffer);
        // Only a fixed disk has an empty table, because opening refuses a dynamic one with no
        // entries. This branch also keeps the block size of 0 given to fixed disks away from the
        // divisions below.
        if (FTable.empty()) {  // fixed: the disk is the file's start
            const int64_t n = FFile->ReadAt(offset, out, length);
            return n;
        }
        int64_t done = 0;
        while (done < length) {
            const int64_t at = offset + done;
            const uint64_t block = uint64_t(at / FBlockSize);
            const int64_t inBlock = at % FBlockSize;
            // A piece never crosses a block border, as neighbouring blocks may lie anywhere in the
            // file. With 2 MiB blocks, 1024 bytes from offset 2096640 become 512 bytes of block 0
            // and 512 of block 1.
            const int64_t piece = std::min(length - done, FBlockSize - inBlock);
            const uint32_t sector = block < FTable.size() ? FTable[block] : VHD_UNUSED_BLOCK;
            if (sector == VHD_UNUSED_BLOCK) {
                // Nothing is stored for this block, so the caller's buffer must be cleared here.
                std::memset(out + done, 0, size_t(piece));
            } else if (!ReadExact(*FFile, int64_t(sector) * 512 + FBitmapBytes + inBlock, out + done, piece)) {
                // Reports the pieces completed before the failure; bytes the failed piece may have
                // left in the buffer aren't counted.
                return done > 0 ? done : -1;
            }
            done += piece;
        }
        return done;
    }

private:
    std::shared_ptr<IBlockSource> FFile;
    int64_t FSize;
    std::vector<uint32_t> FTable;  // empty for a fixed disk
    int64_t FBlockSize;
    int64_t FBitmapBytes;
};

}  // namespace

std::shared_ptr<IBlockSource> OpenVhdDisk(std::shared_ptr<IBlockSource> file)
{
    if (!file) return nullptr;
    const int64_t fileSize = file->Size();
    if (fileSize < VHD_FOOTER_SIZE) return nullptr;
    std::vector<uint8_t> bytes(VHD_FOOTER_SIZE);
    TVhdFooter footer;
    // Fills the shared bytes and footer, so after a success footer holds the copy that passed. The
    // second try overwrites what the first one left.
    auto soundFooter = [&](int64_t at) {
        return ReadExact(*file, at, bytes.data(), VHD_FOOTER_SIZE) && DecodeVhdFooter(bytes, 0, footer) &&
               std::memcmp(footer.Cookie, "conectix", 8) == 0 && footer.Checksum == footer.ComputedChecksum;
    };
    // The copy at the start stands in for a footer that was cut off.
    if (!soundFooter(fileSize - VHD_FOOTER_SIZE) && !soundFooter(0)) return nullptr;
    // The field is unsigned 64-bit; the clamp keeps the cast from turning a huge value negative.
    const int64_t size = int64_t(std::min<uint64_t>(footer.CurrentSize, uint64_t(INT64_MAX / 2)));
    if (size <= 0) return nullptr;
    if (footer.DiskType == VHD_TYPE_FIXED) {
        // The disk's data must fit in front of the footer.
        if (fileSize - VHD_FOOTER_SIZE < size) return nullptr;
        return std::make_shared<TVhdDisk>(std::move(file), size, std::vector<uint32_t>{}, 0, 0);
    }
    if (footer.DiskType != VHD_TYPE_DYNAMIC) return nullptr;
    // Checked while still unsigned: an offset of all ones would become -1 in the cast below.
    if (footer.DataOffset > uint64_t(fileSize)) return nullptr;
    bytes.assign(VHD_DYNAMIC_HEADER_SIZE, 0);
    TVhdDynamicHeader header;
    if (!ReadExact(*file, int64_t(footer.DataOffset), bytes.data(), VHD_DYNAMIC_HEADER_SIZE) ||
        !DecodeVhdDynamicHeader(bytes, 0, header) || std::memcmp(header.Cookie, "cxsparse", 8) != 0)
        return nullptr;
    // Block sizes are whole sectors; the table covers the disk and fits the file.
    if (header.BlockSize < 512 || header.BlockSize % 512 != 0 || header.BlockSize > VHD_MAX_BLOCK_SIZE ||
        header.MaxTableEntries == 0 || header.MaxTableEntries > VHD_MAX_TABLE_ENTRIES)
        return nullptr;
    const int64_t tableBytes = int64_t(header.MaxTableEntries) * 4;
    // The first comparison comes first so that the subtraction can't wrap below zero.
    if (header.TableOffset > uint64_t(fileSize) || uint64_t(tableBytes) > uint64_t(fileSize) - header.TableOffset)
        return nullptr;
    if (uint64_t(size) > uint64_t(header.MaxTableEntries) * header.BlockSize) return nullptr;
    bytes.assign(size_t(tableBytes), 0);
    if (!ReadExact(*file, int64_t(header.TableOffset), bytes.data(), tableBytes)) return nullptr;
    std::vector<uint32_t> table(header.MaxTableEntries);
    for (size_t i = 0; i < table.size(); ++i) table[i] = LoadBeAs<uint32_t>(bytes, int64_t(i) * 4);
    // Each block starts with a bitmap of its sectors, padded to whole sectors.
    const int64_t bitmapBytes = ((int64_t(header.BlockSize) / 512 + 7) / 8 + 511) / 512 * 512;
    return std::make_shared<TVhdDisk>(std::move(file), size, std::move(table), int64_t(header.BlockSize), bitmapBytes);
}
