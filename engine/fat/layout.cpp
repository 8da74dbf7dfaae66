// FAT12/16/32 on-disk structures: the decoders.
#include "engine/fat/layout.h"

#include <algorithm>
#include <cstring>

#include "foundation/uByteReader.h"
#include "foundation/uFunctions.h"

// Turns raw bytes of a FAT volume into named values: boot sector, table entries, directory entries
// and long-name parts. The structure decoders check bounds first, then cut a view of just that
// structure, so field offsets count from its own start, and reset the result so that nothing stays
// from an earlier call. The yes-or-no checks judge decoded fields or a few raw bytes. No state is
// kept between calls, so they may come in any order.
bool DecodeFATBootSector(std::span<const uint8_t> buf, int64_t at, TFATBootSector& r)
{
    if (!InBounds(buf.size(), at, FAT_BOOT_SECTOR_SIZE)) return false;
    const auto s = buf.subspan(size_t(at), FAT_BOOT_SECTOR_SIZE);
    r = TFATBootSector();
    r.BytesPerSector = LoadLeAs<uint16_t>(s, 0x0B);
    r.SectorsPerCluster = s[0x0D];
    r.ReservedSectors = LoadLeAs<uint16_t>(s, 0x0E);
    r.FATCount = s[0x10];
    r.RootEntries = LoadLeAs<uint16_t>(s, 0x11);
    r.TotalSectors16 = LoadLeAs<uint16_t>(s, 0x13);
    r.Media = s[0x15];
    r.SectorsPerFAT16 = LoadLeAs<uint16_t>(s, 0x16);
    r.TotalSectors32 = LoadLeAs<uint32_t>(s, 0x20);
    r.SectorsPerFAT32 = LoadLeAs<uint32_t>(s, 0x24);
    r.ExtFlags = LoadLeAs<uint16_t>(s, 0x28);
    r.RootCluster = LoadLeAs<uint32_t>(s, 0x2C);
    r.BackupBootSector = LoadLeAs<uint16_t>(s, 0x32);
    r.NamedFAT32 = std::memcmp(s.data() + 0x52, "FAT32   ", 8) == 0;
    r.Signature = LoadLeAs<uint16_t>(s, 0x1FE);
    // IsFAT32 looks at fields of r, so the label's place can be chosen only after those are
    // loaded.
    const int64_t labelAt = r.IsFAT32() ? 0x47 : 0x2B;
    r.Label = DecodeBufferText(teOEM, s, labelAt, FAT_SHORT_NAME_SIZE);
    return true;
}

bool FATBootSignatureHolds(std::span<const uint8_t> buf, int64_t at)
{
    TFATBootSector boot;
    if (!DecodeFATBootSector(buf, at, boot) || boot.Signature != 0xAA55) return false;
    const int64_t bps = boot.BytesPerSector, spc = boot.SectorsPerCluster;
    // Zero is tested by itself because it would pass both the remainder and the bit test. 512 &
    // 511 is 0 and passes; 1536 & 1535 is 1024 and fails.
    return bps != 0 && bps % 512 == 0 && (bps & (bps - 1)) == 0 && spc != 0 && (spc == 1 || spc % 2 == 0);
}

uint32_t FATTableEntryAt(std::span<const uint8_t> bytes, int32_t bits, int64_t i)
{
    if (i < 0) return 0;
    if (bits == 12) {
        // Two entries share three bytes: entry 2 starts at byte 3 and is the low 12 bits, entry 3
        // starts at byte 4 and is the high 12.
        const uint32_t v = LoadLeAs<uint16_t>(bytes, i * 3 / 2);
        return (i & 1) ? (v >> 4) : (v & 0x0FFF);
    }
    if (bits == 16) return LoadLeAs<uint16_t>(bytes, i * 2);
    return LoadLeAs<uint32_t>(bytes, i * 4) & 0x0FFFFFFF;
}

bool FATTableHeadHolds(std::span<const uint8_t> buf, int64_t at, uint8_t media)
{
    return InBounds(buf.size(), at, 3) && buf[size_t(at)] == media && buf[size_t(at) + 1] == 0xFF &&
           buf[size_t(at) + 2] == 0xFF;
}

bool TFATDirEntry::IsDotEntry(int dots) const
{
    for (int i = 0; i < FAT_SHORT_NAME_SIZE; ++i)
        if (Name[i] != (i < dots ? '.' : ' ')) return false;
    return true;
}

bool DecodeFATDirEntry(std::span<const uint8_t> buf, int64_t at, TFATDirEntry& r)
{
    if (!InBounds(buf.size(), at, FAT_ENTRY_SIZE)) return false;
    const auto e = buf.subspan(size_t(at), FAT_ENTRY_SIZE);
    r = TFATDirEntry();
    // Needs all 32 bytes zero: an entry with only its first name byte zero counts as deleted, not
    // as the end.
    r.IsEnd = std::all_of(e.begin(), e.end(), [](uint8_t b) { return b == 0; });
    std::copy(e.begin(), e.begin() + FAT_SHORT_NAME_SIZE, r.Name);
    r.Attributes = e[0x0B];
    r.CaseFlags = e[0x0C];
    r.Created10ms = e[0x0D];
    r.CreatedTime = LoadLeAs<uint16_t>(e, 0x0E);
    r.CreatedDate = LoadLeAs<uint16_t>(e, 0x10);
    r.AccessedDate = LoadLeAs<uint16_t>(e, 0x12);
    r.ModifiedTime = LoadLeAs<uint16_t>(e, 0x16);
    r.ModifiedDate = LoadLeAs<uint16_t>(e, 0x18);
    // High word 1 and low word 5 give cluster 65541.
    r.FirstCluster = uint32_t(LoadLeAs<uint16_t>(e, 0x14)) << 16 | LoadLeAs<uint16_t>(e, 0x1A);
    r.Size = LoadLeAs<uint32_t>(e, 0x1C);
    return true;
}

bool IsFATFolderStart(std::span<const uint8_t> buf, int64_t at)
{
    TFATDirEntry dot, dotdot;
    return DecodeFATDirEntry(buf, at, dot) && DecodeFATDirEntry(buf, at + FAT_ENTRY_SIZE, dotdot) &&
           dot.IsDotEntry(1) && dotdot.IsDotEntry(2);
}

bool DecodeFATLongNamePart(std::span<const uint8_t> buf, int64_t at, TFATLongNamePart& r)
{
    if (!InBounds(buf.size(), at, FAT_ENTRY_SIZE)) return false;
    const auto e = buf.subspan(size_t(at), FAT_ENTRY_SIZE);
    r = TFATLongNamePart();
    r.Order = e[0x00];
    r.Checksum = e[0x0D];
    // The gaps step over the attribute, type and checksum bytes (11 to 13) and the cluster word
    // (26 and 27).
    static constexpr int kChars[] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (int offset : kChars) {
        const auto c = LoadLeAs<char16_t>(e, offset);
        if (c == 0) break;
        if (c != 0xFFFF) r.Text.push_back(c);
    }
    return true;
}

uint8_t FATShortNameChecksum(const uint8_t name[FAT_SHORT_NAME_SIZE])
{
    uint8_t sum = 0;
    // Rotates right by one bit, then adds, dropping the carry: a sum of 0x01 becomes 0x80 before
    // the next byte is added.
    for (int i = 0; i < FAT_SHORT_NAME_SIZE; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + name[i]);
    return sum;
}
