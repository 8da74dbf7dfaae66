// Disk image headers: named fields out of byte offsets.
#include "engine/drives/image_layout.h"

#include <cstring>

#include "foundation/uByteReader.h"

namespace {

// Both constants are compared with little-endian loads, so their lowest byte is the first
// character on disk: 0x4B is "K".
constexpr uint32_t kSparseMagic = 0x564D444B;  // "KDMV"
constexpr uint32_t kCowdMagic = 0x44574F43;    // "COWD", an ESX sparse extent
constexpr char kDskSignature[] = "DSK FILE";

// Writes the lowest byte first: 0x0102 with count 2 is stored as 02 01. It checks no bounds, so
// the caller must have made sure that offset + count fits.
void StoreLe(std::span<uint8_t> buf, int64_t offset, uint64_t value, int count)
{
    for (int i = 0; i < count; ++i) buf[size_t(offset + i)] = uint8_t(value >> (8 * i));
}

}  // namespace

// Clears out before the checks, so a failed call leaves defaults and not an earlier header's
// values. The last field, at 0x38, ends exactly at the 64 bytes checked.
bool DecodeVmdkSparseHeader(std::span<const uint8_t> buf, int64_t offset, TVmdkSparseHeader& out)
{
    out = TVmdkSparseHeader{};
    if (!InBounds(buf.size(), offset, VMDK_SPARSE_HEADER_SIZE)) return false;
    const std::span<const uint8_t> h = buf.subspan(size_t(offset), size_t(VMDK_SPARSE_HEADER_SIZE));
    // Only the hosted form is decoded. A "COWD" extent passes HasVmdkSparseSignature but is
    // refused here.
    if (LoadLeAs<uint32_t>(h, 0x00) != kSparseMagic) return false;
    out.Flags = LoadLeAs<uint32_t>(h, 0x08);
    out.Capacity = LoadLeAs<int64_t>(h, 0x0C);
    out.GrainSize = LoadLeAs<int64_t>(h, 0x14);
    out.DescriptorSector = LoadLeAs<int64_t>(h, 0x1C);
    out.DescriptorSectors = LoadLeAs<int64_t>(h, 0x24);
    out.TableEntries = LoadLeAs<uint32_t>(h, 0x2C);
    out.RedundantDirectory = LoadLeAs<int64_t>(h, 0x30);
    out.Directory = LoadLeAs<int64_t>(h, 0x38);
    return true;
}

bool HasVmdkSparseSignature(std::span<const uint8_t> buf, int64_t offset)
{
    if (!InBounds(buf.size(), offset, 4)) return false;
    const auto magic = LoadLeAs<uint32_t>(buf, offset);
    return magic == kSparseMagic || magic == kCowdMagic;
}

bool HasDskSignature(std::span<const uint8_t> buf, int64_t offset)
{
    // Leaves out the string's terminating NUL, which isn't part of the signature on disk; 8
    // characters are compared.
    const int64_t n = sizeof kDskSignature - 1;
    return InBounds(buf.size(), offset, n) && std::memcmp(buf.data() + offset, kDskSignature, size_t(n)) == 0;
}

// Clears out first, so a failure leaves zeros. The two fields follow the 8-byte signature directly
// and end at byte 24.
bool DecodeDskHeader(std::span<const uint8_t> buf, int64_t offset, TDskHeader& out)
{
    out = TDskHeader{};
    if (!InBounds(buf.size(), offset, DSK_HEADER_SIZE) || !HasDskSignature(buf, offset)) return false;
    const std::span<const uint8_t> h = buf.subspan(size_t(offset), size_t(DSK_HEADER_SIZE));
    out.TotalBytes = LoadLeAs<uint64_t>(h, 0x08);
    out.Blocks = LoadLeAs<uint64_t>(h, 0x10);
    return true;
}

// Writes all 24 bytes, 8 each for the signature and the two fields; when they don't fit, the
// buffer is left untouched.
bool EncodeDskHeader(const TDskHeader& header, std::span<uint8_t> buf, int64_t offset)
{
    if (!InBounds(buf.size(), offset, DSK_HEADER_SIZE)) return false;
    std::memcpy(buf.data() + offset, kDskSignature, sizeof kDskSignature - 1);
    StoreLe(buf, offset + 0x08, header.TotalBytes, 8);
    StoreLe(buf, offset + 0x10, header.Blocks, 8);
    return true;
}

// Succeeds on size alone: the cookie and both checksums are handed over for the caller to compare,
// as OpenVhdDisk does. When the footer doesn't fit, result keeps its former contents.
bool DecodeVhdFooter(std::span<const uint8_t> buf, int64_t at, TVhdFooter& result)
{
    if (!InBounds(buf.size(), at, VHD_FOOTER_SIZE)) return false;
    result = {};
    std::memcpy(result.Cookie, buf.data() + at, 8);
    result.Features = LoadBeAs<uint32_t>(buf, at + 0x08);
    result.Version = LoadBeAs<uint32_t>(buf, at + 0x0C);
    result.DataOffset = LoadBeAs<uint64_t>(buf, at + 0x10);
    result.CurrentSize = LoadBeAs<uint64_t>(buf, at + 0x30);
    result.DiskType = LoadBeAs<uint32_t>(buf, at + 0x3C);
    result.Checksum = LoadBeAs<uint32_t>(buf, at + 0x40);
    uint32_t sum = 0;
    // Skipping bytes 0x40 to 0x43 equals counting the checksum field as zeros. The sum of 508
    // bytes is at most 129540, so it can't overflow.
    for (int64_t i = 0; i < VHD_FOOTER_SIZE; ++i)
        if (i < 0x40 || i >= 0x44) sum += buf[size_t(at + i)];
    // The stored value is the sum's complement. A footer of zeros therefore computes to 0xFFFFFFFF
    // and doesn't match its stored 0.
    result.ComputedChecksum = ~sum;
    return true;
}

// Requires the full 1024 bytes although the last field read ends at 0x24. The cookie isn't tested
// here, and result stays unchanged when the header doesn't fit.
bool DecodeVhdDynamicHeader(std::span<const uint8_t> buf, int64_t at, TVhdDynamicHeader& result)
{
    if (!InBounds(buf.size(), at, VHD_DYNAMIC_HEADER_SIZE)) return false;
    result = {};
    std::memcpy(result.Cookie, buf.data() + at, 8);
    result.TableOffset = LoadBeAs<uint64_t>(buf, at + 0x10);
    result.MaxTableEntries = LoadBeAs<uint32_t>(buf, at + 0x1C);
    result.BlockSize = LoadBeAs<uint32_t>(buf, at + 0x20);
    return true;
}
