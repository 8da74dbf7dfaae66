// Partition table structures: named fields out of byte offsets.
#include "engine/drives/partition_layout.h"

#include <algorithm>
#include <cstring>

#include "foundation/uByteReader.h"

// Only the entry's own bytes must fit, and the sector's boot signature isn't looked at. An unused
// entry of zeros also decodes with true, so callers must judge the type and sector count
// themselves.
bool DecodeMbrEntry(std::span<const uint8_t> sector, int index, TMBRStructure& out)
{
    out = TMBRStructure{};
    // Entry 3 starts at 0x1BE + 48 = 0x1EE and ends at byte 510. A wrong index gives a useless
    // position, but it is refused before anything is read there.
    const int64_t at = MBR_ENTRIES_OFFSET + MBR_ENTRY_SIZE * index;
    if (index < 0 || index >= MBR_ENTRY_COUNT || !InBounds(sector.size(), at, MBR_ENTRY_SIZE)) return false;
    const std::span<const uint8_t> e = sector.subspan(size_t(at), size_t(MBR_ENTRY_SIZE));
    out.BootIndicator = LoadLeAs<uint8_t>(e, 0x00);
    out.StartingHead = LoadLeAs<uint8_t>(e, 0x01);
    // The packed cylinder and sector bits stay together as stored; splitting them is left to the
    // caller.
    out.StartingCylAndSect = LoadLeAs<uint16_t>(e, 0x02);
    out.SystemIndicator = LoadLeAs<uint8_t>(e, 0x04);
    out.EndingHead = LoadLeAs<uint8_t>(e, 0x05);
    out.EndingCylAndSect = LoadLeAs<uint16_t>(e, 0x06);
    out.StartingSector = LoadLeAs<uint32_t>(e, 0x08);
    out.NumberOfSects = LoadLeAs<uint32_t>(e, 0x0C);
    return true;
}

bool HasGptSignature(std::span<const uint8_t> buf, int64_t offset)
{
    return InBounds(buf.size(), offset, 8) && std::memcmp(buf.data() + offset, "EFI PART", 8) == 0;
}

// Clears out before the checks, so a failure leaves zeros. The CRCs are only copied, not verified.
bool DecodeGptHeader(std::span<const uint8_t> buf, int64_t offset, TGptHeader& out)
{
    out = TGptHeader{};
    if (!InBounds(buf.size(), offset, GPT_HEADER_MIN_SIZE) || !HasGptSignature(buf, offset)) return false;
    // 92 bytes end just after the last field, 0x58 + 4. HeaderSize may name a larger header, but
    // nothing past these bytes is read.
    const std::span<const uint8_t> h = buf.subspan(size_t(offset), size_t(GPT_HEADER_MIN_SIZE));
    out.HeaderSize = LoadLeAs<uint32_t>(h, 0x0C);
    out.HeaderCrc = LoadLeAs<uint32_t>(h, GPT_HEADER_CRC_OFFSET);
    out.MyLBA = LoadLeAs<uint64_t>(h, 0x18);
    out.LastUsableLBA = LoadLeAs<uint64_t>(h, 0x30);
    out.EntriesLBA = LoadLeAs<uint64_t>(h, 0x48);
    out.EntryCount = LoadLeAs<uint32_t>(h, 0x50);
    out.EntrySize = LoadLeAs<uint32_t>(h, 0x54);
    out.EntriesCrc = LoadLeAs<uint32_t>(h, 0x58);
    return true;
}

// An entry has no signature, so true means only that 128 bytes were there; an unused entry decodes
// as well. Where entries are larger than that, the caller has to step by the header's EntrySize.
bool DecodeGptEntry(std::span<const uint8_t> buf, int64_t offset, TGPTRecord& out)
{
    out = TGPTRecord{};
    if (!InBounds(buf.size(), offset, GPT_ENTRY_MIN_SIZE)) return false;
    const std::span<const uint8_t> e = buf.subspan(size_t(offset), size_t(GPT_ENTRY_MIN_SIZE));
    // GUIDs are copied in disk order, without swapping the fields that are stored little-endian.
    std::copy_n(e.begin() + 0x00, 16, out.PartitionType);
    std::copy_n(e.begin() + 0x10, 16, out.PartitionId);
    out.StartingLBA = LoadLeAs<uint64_t>(e, 0x20);
    out.EndingLBA = LoadLeAs<uint64_t>(e, 0x28);
    out.Attributes = LoadLeAs<uint64_t>(e, 0x30);
    // The name fills the entry's last 72 bytes, 0x38 to 0x80, and may have no terminator.
    std::copy_n(e.begin() + 0x38, 72, out.Name);
    return true;
}

bool DecodeApmDriverDescriptor(std::span<const uint8_t> buf, int64_t offset, uint16_t& blockSize)
{
    blockSize = 0;
    // 0x4552 is "ER" read big-endian. The length test has to come first, as it also covers the
    // block size loaded below.
    if (!InBounds(buf.size(), offset, 4) || LoadBeAs<uint16_t>(buf, offset) != 0x4552) return false;
    blockSize = LoadBeAs<uint16_t>(buf, offset + 0x02);
    return true;
}

// A missing signature is reported in HasSignature and doesn't fail the call; false means only that
// the 0x50 bytes don't fit.
bool DecodeApmEntry(std::span<const uint8_t> buf, int64_t offset, TApmEntry& out)
{
    out = TApmEntry{};
    if (!InBounds(buf.size(), offset, APM_ENTRY_SIZE)) return false;
    const std::span<const uint8_t> e = buf.subspan(size_t(offset), size_t(APM_ENTRY_SIZE));
    out.HasSignature = LoadBeAs<uint16_t>(e, 0x00) == 0x504D;
    out.MapEntries = LoadBeAs<uint32_t>(e, 0x04);
    out.StartBlock = LoadBeAs<uint32_t>(e, 0x08);
    out.BlockCount = LoadBeAs<uint32_t>(e, 0x0C);
    // Stops at the first NUL or after 32 bytes, so a name that fills the field is kept whole:
    // "Apple_HFS" gives 9 characters. The limit also keeps the index inside e, as 0x30 + 32 is its
    // size.
    for (int64_t k = 0; k < 32 && e[size_t(0x30 + k)] != 0; ++k) out.Type += char(e[size_t(0x30 + k)]);
    return true;
}
