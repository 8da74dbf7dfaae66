// exFAT on-disk structures: the decoders.
#include "engine/exfat/layout.h"

#include <algorithm>

#include "foundation/uByteReader.h"

// Turns raw exFAT bytes into plain records and computes the two checksums the format uses, keeping
// no state between calls. The structure decoders first check that the whole structure lies inside
// the buffer, returning false with the record untouched if it does not, then clear or overwrite
// the record and load little-endian fields at fixed offsets. Decoding does not judge the values:
// shifts, clusters and lengths come out raw, so callers must bound them and test signatures, entry
// types and checksums separately.
bool DecodeExFATBootSector(std::span<const uint8_t> buf, int64_t at, TexFATBootSector& r)
{
    if (!InBounds(buf.size(), at, EXFAT_BOOT_SECTOR_SIZE)) return false;
    const auto s = buf.subspan(size_t(at), EXFAT_BOOT_SECTOR_SIZE);
    r = TexFATBootSector();
    r.VolumeLength = LoadLeSigned(s, 0x48, 8);
    r.FatOffset = LoadLeAs<uint32_t>(s, 0x50);
    r.FatLength = LoadLeAs<uint32_t>(s, 0x54);
    r.ClusterHeapOffset = LoadLeAs<uint32_t>(s, 0x58);
    r.ClusterCount = LoadLeAs<uint32_t>(s, 0x5C);
    r.RootCluster = LoadLeAs<uint32_t>(s, 0x60);
    r.BytesPerSectorShift = s[0x6C];
    r.SectorsPerClusterShift = s[0x6D];
    r.NumberOfFats = s[0x6E];
    r.PercentInUse = s[0x70];
    return true;
}

bool ExFATBootSignatureHolds(std::span<const uint8_t> buf, int64_t at)
{
    if (!InBounds(buf.size(), at, EXFAT_BOOT_SECTOR_SIZE)) return false;
    const auto s = buf.subspan(size_t(at), EXFAT_BOOT_SECTOR_SIZE);
    // The jump bytes alone are weak evidence, so the area where older FAT volumes keep their
    // parameters must also be zero, which tells exFAT from FAT12/16/32.
    if (s[0] != 0xEB || s[1] != 0x76 || s[2] != 0x90) return false;
    if (std::any_of(s.begin() + 0x0B, s.begin() + 0x40, [](uint8_t b) { return b != 0; })) return false;
    if (s[0x1FE] != 0x55 || s[0x1FF] != 0xAA) return false;
    // The eight bytes at 0x50 span both FatOffset and FatLength, so one of them being nonzero is
    // enough. A sector shift of 9 (512 bytes) is the least that passes; no upper limit is applied
    // here.
    return LoadLe(s, 0x48, 8) != 0 && LoadLe(s, 0x50, 8) != 0 && s[0x6C] > 8;
}

// Rotates the sum right by one bit before adding each byte: sum 1 and byte 2 give 0x80000000 + 0 +
// 2 = 0x80000002. A region shorter than the summed sectors is summed as far as it goes, without
// any sign of failure, so the caller must pass them all.
uint32_t ExFATBootChecksum(std::span<const uint8_t> region, int64_t bytesPerSector)
{
    uint32_t sum = 0;
    const int64_t end = std::min<int64_t>(EXFAT_BOOT_SUMMED_SECTORS * bytesPerSector, int64_t(region.size()));
    for (int64_t i = 0; i < end; ++i) {
        if (i == 0x6A || i == 0x6B || i == 0x70) continue;  // volume flags and percent in use change freely
        sum = ((sum & 1) ? 0x80000000u : 0u) + (sum >> 1) + region[size_t(i)];
    }
    return sum;
}

uint32_t ExFATChecksumSectorValue(std::span<const uint8_t> sector) { return LoadLeAs<uint32_t>(sector, 0); }

// The index counts entries from the start of buf, not from the start of the table. A negative
// index yields 0, which reads the same as a free entry.
uint32_t ExFATFatEntry(std::span<const uint8_t> buf, int64_t index)
{
    return index < 0 ? 0 : LoadLeAs<uint32_t>(buf, index * EXFAT_FAT_ENTRY_SIZE);
}

bool ExFATFatHeadHolds(std::span<const uint8_t> buf, int64_t at)
{
    return InBounds(buf.size(), at, 2 * EXFAT_FAT_ENTRY_SIZE) && LoadLeAs<uint32_t>(buf, at) == EXFAT_FAT_MEDIA &&
           LoadLeAs<uint32_t>(buf, at + EXFAT_FAT_ENTRY_SIZE) == EXFAT_FAT_END;
}

bool DecodeExFATFileEntry(std::span<const uint8_t> buf, int64_t at, TexFATFileEntry& r)
{
    if (!InBounds(buf.size(), at, EXFAT_ENTRY_SIZE)) return false;
    const auto e = buf.subspan(size_t(at), EXFAT_ENTRY_SIZE);
    r = TexFATFileEntry();
    // The type is kept unchecked, so a deleted set (0x05) decodes just like one in use (0x85).
    r.Type = e[0x00];
    r.SecondaryCount = e[0x01];
    r.SetChecksum = LoadLeAs<uint16_t>(e, 0x02);
    r.Attributes = LoadLeAs<uint16_t>(e, 0x04);
    r.Created = LoadLeAs<uint32_t>(e, 0x08);
    r.Modified = LoadLeAs<uint32_t>(e, 0x0C);
    r.Accessed = LoadLeAs<uint32_t>(e, 0x10);
    r.Created10ms = e[0x14];
    r.Modified10ms = e[0x15];
    r.CreatedUtc = e[0x16];
    r.ModifiedUtc = e[0x17];
    r.AccessedUtc = e[0x18];
    return true;
}

bool DecodeExFATStreamEntry(std::span<const uint8_t> buf, int64_t at, TexFATStreamEntry& r)
{
    if (!InBounds(buf.size(), at, EXFAT_ENTRY_SIZE)) return false;
    const auto e = buf.subspan(size_t(at), EXFAT_ENTRY_SIZE);
    r = TexFATStreamEntry();
    r.Flags = e[0x01];
    r.NameLength = e[0x03];
    r.FirstCluster = LoadLeAs<uint32_t>(e, 0x14);
    r.DataLength = LoadLeSigned(e, 0x18, 8);
    return true;
}

bool DecodeExFATNameEntry(std::span<const uint8_t> buf, int64_t at, TexFATNameEntry& r)
{
    if (!InBounds(buf.size(), at, EXFAT_ENTRY_SIZE)) return false;
    const auto e = buf.subspan(size_t(at), EXFAT_ENTRY_SIZE);
    // Name entries carry no length; the stream entry's NameLength tells how many of the characters
    // count.
    for (int k = 0; k < EXFAT_NAME_CHARS_PER_ENTRY; ++k) r.Chars[k] = LoadLeAs<char16_t>(e, 0x02 + 2 * k);
    return true;
}

bool DecodeExFATTableEntry(std::span<const uint8_t> buf, int64_t at, TexFATTableEntry& r)
{
    if (!InBounds(buf.size(), at, EXFAT_ENTRY_SIZE)) return false;
    const auto e = buf.subspan(size_t(at), EXFAT_ENTRY_SIZE);
    r = TexFATTableEntry();
    r.Flags = e[0x01];
    r.Checksum = LoadLeAs<uint32_t>(e, 0x04);
    r.FirstCluster = LoadLeAs<uint32_t>(e, 0x14);
    r.DataLength = LoadLeSigned(e, 0x18, 8);
    return true;
}

bool DecodeExFATLabelEntry(std::span<const uint8_t> buf, int64_t at, TexFATLabelEntry& r)
{
    if (!InBounds(buf.size(), at, EXFAT_ENTRY_SIZE)) return false;
    const auto e = buf.subspan(size_t(at), EXFAT_ENTRY_SIZE);
    r = TexFATLabelEntry();
    r.CharacterCount = e[0x01];
    // CharacterCount keeps the raw byte, while the clamp stops a damaged count from reading beyond
    // the label field.
    const int count = std::min<int>(r.CharacterCount, EXFAT_LABEL_MAX_CHARS);
    for (int k = 0; k < count; ++k) r.Label.push_back(LoadLeAs<char16_t>(e, 0x02 + 2 * k));
    return true;
}

uint16_t ExFATSetChecksum(std::span<const uint8_t> bytes)
{
    uint16_t sum = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Bytes 2 and 3 hold the stored checksum itself, so the span must start at the set's file
        // entry.
        if (i == 2 || i == 3) continue;
        // The same rotation in 16 bits, the cast dropping any carry: sum 3 and byte 0x10 give
        // 0x8000 + 1 + 0x10 = 0x8011.
        sum = static_cast<uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + bytes[i]);
    }
    return sum;
}
