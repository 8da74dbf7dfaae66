// Storage Spaces pool database structures: named fields out of byte offsets.
#include "engine/storagespaces/layout.h"

#include <cstring>

#include "foundation/uByteReader.h"

namespace {

// The bounds test comes first, so memcmp is not reached for a place that is negative or runs past
// the buffer; n must be the length of text without its terminator.
bool HasBytes(std::span<const uint8_t> buf, int64_t at, const char* text, int64_t n)
{
    return InBounds(buf.size(), at, n) && std::memcmp(buf.data() + at, text, size_t(n)) == 0;
}

}  // namespace

bool HasWssDatabaseSignature(std::span<const uint8_t> head) { return HasBytes(head, 0, "SPACEDB ", 8); }

bool DecodeWssDatabaseHeader(std::span<const uint8_t> head, int64_t headBytes, TWssDatabaseHeader& out)
{
    // Cleared before any test, so a failed decode leaves zeros and not the fields of an earlier
    // call.
    out = TWssDatabaseHeader();
    if (!HasBytes(head, 0, "SPACEDB ", 8) || !InBounds(head.size(), 0, 16)) return false;
    out.GuidUnit = LoadBeAs<uint16_t>(head, 0x08);
    // With GuidUnit 3 the pool's GUID lies at 48, the disk's at 64, and the pair ends at 80.
    out.PoolGuidOffset = 16 * int64_t(out.GuidUnit);
    out.DiskGuidOffset = out.PoolGuidOffset + 16;
    const int64_t end = out.DiskGuidOffset + 16;
    // Two limits, because the buffer may be the whole database while the GUIDs must still lie in
    // its head.
    return end <= int64_t(head.size()) && end <= headBytes;
}

bool DecodeWssControlBlock(std::span<const uint8_t> head, int64_t bytesPerSector, TWssControlBlock& out)
{
    out = TWssControlBlock();
    if (bytesPerSector <= 0) return false;
    for (int64_t i = 0; i < WSS_HEAD_SECTORS; ++i) {
        const int64_t at = i * bytesPerSector;
        // Later sectors lie further on, so the first one outside the buffer ends the search.
        if (!InBounds(head.size(), at, 16)) break;
        if (!HasBytes(head, at, "SDBC    ", 8)) continue;
        out.Offset = at;
        out.Entries = LoadBeAs<uint16_t>(head, at + 0x08);
        // Found at 512 with 2 entries, the fields start at 512 + 32 + 20 = 564: the block size
        // there, the count at 568.
        const int64_t fields = at + 16 * int64_t(out.Entries) + 20;
        // A signature whose fields do not fit fails the decode; no later sector is tried.
        if (!InBounds(head.size(), fields, 8) || fields + 8 > WSS_HEAD_SECTORS * bytesPerSector) return false;
        out.BlockSize = LoadBeAs<uint32_t>(head, fields);
        out.BlockCount = LoadBeAs<uint32_t>(head, fields + 4);
        return true;
    }
    return false;
}

bool DecodeWssBlockHeader(std::span<const uint8_t> buf, int64_t at, TWssBlockHeader& out)
{
    out = TWssBlockHeader();
    if (!InBounds(buf.size(), at, WSS_BLOCK_HEADER_SIZE) || !HasBytes(buf, at, "SDBB", 4)) return false;
    out.Key = LoadBeAs<uint32_t>(buf, at + 0x08);
    out.Part = LoadBeAs<uint16_t>(buf, at + 0x0C);
    out.Parts = LoadBeAs<uint16_t>(buf, at + 0x0E);
    return true;
}

bool DecodeWssRecordHeader(std::span<const uint8_t> record, TWssRecordHeader& out)
{
    out = TWssRecordHeader();
    if (!InBounds(record.size(), 0, WSS_RECORD_FIELDS_OFFSET)) return false;
    out.Type = LoadBeAs<uint8_t>(record, 0x00);
    out.Version = LoadBeAs<uint8_t>(record, 0x01);
    return true;
}
