// Linux md superblocks: named fields out of byte offsets.
#include "engine/raid/md_layout.h"

#include <algorithm>
#include <cstring>

#include "foundation/uByteReader.h"

// Resets out before the first check, so a failed call leaves defaults and nothing from an earlier
// superblock. Only the fixed 256 bytes have to fit; a buffer that ends before the roles table
// still decodes and keeps the spare role.
bool DecodeMdSuperblock1(std::span<const uint8_t> buf, int64_t offset, TMdSuperblock1& out)
{
    out = TMdSuperblock1{};
    if (!InBounds(buf.size(), offset, MD_V1_FIXED_SIZE)) return false;
    const std::span<const uint8_t> sb = buf.subspan(size_t(offset));
    if (LoadLeAs<uint32_t>(sb, 0x00) != MD_MAGIC || LoadLeAs<uint32_t>(sb, 0x04) != 1) return false;
    std::copy_n(sb.begin() + 0x10, 16, out.SetUuid.begin());
    const auto* name = reinterpret_cast<const char*>(sb.data() + 0x20);
    // A name that fills all 32 bytes has no terminating NUL, so the length is bounded here instead
    // of being left to the string constructor.
    out.SetName.assign(name, strnlen(name, 32));
    out.Level = LoadLeAs<uint32_t>(sb, 0x48);
    out.Layout = LoadLeAs<uint32_t>(sb, 0x4C);
    out.Size = LoadLeAs<uint64_t>(sb, 0x50);
    out.ChunkSize = LoadLeAs<uint32_t>(sb, 0x58);
    out.RaidDisks = LoadLeAs<uint32_t>(sb, 0x5C);
    out.DataOffset = LoadLeAs<uint64_t>(sb, 0x80);
    out.DataSize = LoadLeAs<uint64_t>(sb, 0x88);
    out.SuperOffset = LoadLeAs<uint64_t>(sb, 0x90);
    out.DevNumber = LoadLeAs<uint32_t>(sb, 0xA0);
    out.Events = LoadLeAs<uint64_t>(sb, 0xC8);
    out.Checksum = LoadLeAs<uint32_t>(sb, MD_V1_CHECKSUM_OFFSET);
    out.MaxDev = LoadLeAs<uint32_t>(sb, 0xDC);
    // The sum is done in 64 bits, so a huge DevNumber from the disk cannot wrap round to a small
    // offset. Device 3 has its role at 256 + 2 * 3 = 262.
    const int64_t role = MD_V1_FIXED_SIZE + 2 * int64_t(out.DevNumber);
    if (out.DevNumber < out.MaxDev && InBounds(sb.size(), role, 2)) out.DevRole = LoadLeAs<uint16_t>(sb, role);
    return true;
}

// The order in which magic and version match is then used for every integer field.
bool DecodeMdSuperblock090(std::span<const uint8_t> buf, int64_t offset, TMdSuperblock090& out)
{
    out = TMdSuperblock090{};
    if (!InBounds(buf.size(), offset, MD_SUPERBLOCK_BYTES)) return false;
    const std::span<const uint8_t> sb = buf.subspan(size_t(offset), size_t(MD_SUPERBLOCK_BYTES));
    for (const bool big : {false, true}) {
        if (LoadAs<uint32_t>(sb, 0x00, big) != MD_MAGIC || LoadAs<uint32_t>(sb, 0x04, big) != 0 ||
            LoadAs<uint32_t>(sb, 0x08, big) != 90)
            continue;
        out.BigEndian = big;
        // The 16 identifier bytes lie in two separate places and are copied as they stand, without
        // swapping, whichever byte order matched.
        std::copy_n(sb.begin() + 0x14, 4, out.SetUuid.begin());
        std::copy_n(sb.begin() + 0x34, 12, out.SetUuid.begin() + 4);
        out.Level = LoadAs<uint32_t>(sb, 0x1C, big);
        out.Size = LoadAs<uint32_t>(sb, 0x20, big);
        out.RaidDisks = LoadAs<uint32_t>(sb, 0x28, big);
        out.Checksum = LoadAs<uint32_t>(sb, MD_V090_CHECKSUM_OFFSET, big);
        out.Events = LoadAs<uint64_t>(sb, 0x9C, big);
        out.Layout = LoadAs<uint32_t>(sb, 0x100, big);
        out.ChunkSize = LoadAs<uint32_t>(sb, 0x104, big);
        out.ThisRaidDisk = LoadAs<uint32_t>(sb, 0xF8C, big);
        out.ThisState = LoadAs<uint32_t>(sb, 0xF90, big);
        return true;
    }
    return false;
}
