// Recorder disk structures: the decoders.
#include "engine/hikvision/layout.h"

#include <algorithm>

#include "foundation/uByteReader.h"

// Turns the raw bytes of a master sector, an index block's header and an index entry into named
// fields. Each decoder makes one bounds check up front, which covers the fixed-offset loads after
// it. The master sector and entry decoders then cut a subspan at the structure's start, so their
// offsets count from there.
bool DecodeHikvisionMasterFields(std::span<const uint8_t> buf, int64_t at, THikvisionMasterSector& r)
{
    if (!InBounds(buf.size(), at, HIKVISION_MASTER_FIELDS_SIZE)) return false;
    const auto s = buf.subspan(size_t(at), HIKVISION_MASTER_FIELDS_SIZE);
    r = THikvisionMasterSector();
    for (int64_t i = HIKVISION_SIGNATURE_AT; i < HIKVISION_SIGNATURE_AT + HIKVISION_SIGNATURE_SIZE && s[size_t(i)] != 0; ++i)
        r.Signature += static_cast<char>(s[size_t(i)]);
    r.DiskSize = LoadLeSigned(s, 0x48, 8);
    r.SystemLogsOffset = LoadLeSigned(s, 0x60, 8);
    r.SystemLogsSize = LoadLeSigned(s, 0x68, 8);
    r.DataAreaOffset = LoadLeSigned(s, 0x78, 8);
    r.DataBlockSize = LoadLeSigned(s, 0x88, 8);
    r.DataBlockCount = uint32_t(LoadLe(s, 0x90, 4));
    r.HikBtree1Offset = LoadLeSigned(s, 0x98, 8);
    r.HikBtree1Size = uint32_t(LoadLe(s, 0xA0, 4));
    r.HikBtree2Offset = LoadLeSigned(s, 0xA8, 8);
    // The last load ends at 0xB0 + 4 = 0xB4, exactly HIKVISION_MASTER_FIELDS_SIZE; reading a field
    // beyond it needs a larger constant.
    r.HikBtree2Size = uint32_t(LoadLe(s, 0xB0, 4));
    return true;
}

bool DecodeHikvisionIndexHeader(std::span<const uint8_t> block, THikvisionIndexHeader& r)
{
    if (!InBounds(block.size(), 0, 0x14)) return false;
    r.EntryCount = uint32_t(LoadLe(block, 0x10, 4));
    return true;
}

bool DecodeHikvisionIndexEntry(std::span<const uint8_t> buf, int64_t at, THikvisionIndexEntry& r)
{
    if (!InBounds(buf.size(), at, HIKVISION_INDEX_ENTRY_SIZE)) return false;
    const auto e = buf.subspan(size_t(at), HIKVISION_INDEX_ENTRY_SIZE);
    r = THikvisionIndexEntry();
    // One byte other than 0xFF in these eight makes the entry a used one.
    r.Unused = std::all_of(e.begin() + 0x08, e.begin() + 0x10, [](uint8_t b) { return b == 0xFF; });
    r.Channel = e[0x11];
    r.StartTime = uint32_t(LoadLe(e, 0x18, 4));
    r.DataOffset = LoadLeSigned(e, 0x20, 8);
    return true;
}
