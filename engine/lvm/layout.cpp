// LVM2 on-disk structures: named fields out of byte offsets.
#include "engine/lvm/layout.h"

#include <cstring>

#include "foundation/uByteReader.h"

namespace {

// Decodes the LVM2 label, the physical-volume header behind it and a metadata area's header from
// byte buffers into named fields. Each decoder first resets its output, then checks bounds and any
// signature, and only then loads values, so a refused structure leaves defaults behind. A caller
// decodes the label first, because its HeaderOffset is the position DecodeLvmPvHeader needs.
bool HasBytes(std::span<const uint8_t> buf, int64_t at, const char* text)
{
    const auto n = int64_t(std::strlen(text));
    return InBounds(buf.size(), at, n) && std::memcmp(buf.data() + at, text, size_t(n)) == 0;
}

// Does no bounds check itself: the caller must have made sure that 16 bytes fit at this position.
TLvmDiskArea DiskAreaAt(std::span<const uint8_t> buf, int64_t at)
{
    return {LoadLeAs<int64_t>(buf, at), LoadLeAs<int64_t>(buf, at + 8)};
}

}  // namespace

bool DecodeLvmLabel(std::span<const uint8_t> label, TLvmLabel& out)
{
    out = TLvmLabel();
    if (!InBounds(label.size(), 0, 32) || !HasBytes(label, 0, "LABELONE")) return false;
    out.Sector = LoadLeAs<uint64_t>(label, 0x08);
    out.Crc = LoadLeAs<uint32_t>(label, 0x10);
    out.HeaderOffset = LoadLeAs<uint32_t>(label, 0x14);
    out.Type.assign(reinterpret_cast<const char*>(label.data() + 0x18), 8);
    return true;
}

bool DecodeLvmPvHeader(std::span<const uint8_t> label, int64_t at, TLvmPvHeader& out)
{
    constexpr int64_t kFixed = 0x28, kEntry = 16;
    out = TLvmPvHeader();
    if (!InBounds(label.size(), at, kFixed)) return false;
    out.ID.assign(reinterpret_cast<const char*>(label.data() + at), 32);
    // Without a NUL, find gives npos and substr keeps all 32 characters.
    out.ID = out.ID.substr(0, out.ID.find('\0'));
    while (!out.ID.empty() && out.ID.back() == ' ') out.ID.pop_back();
    out.DeviceSize = LoadLeAs<uint64_t>(label, at + 0x20);
    // Data areas, a zero entry, metadata areas, a zero entry.
    std::vector<TLvmDiskArea>* list = &out.DataAreas;
    int64_t p = at + kFixed;
    // One counter covers both lists and their zero entries. With the header at 32, entries start
    // at 72 and 27 of them fit in a 512-byte label, so the bounds check ends the loop before the
    // cap of 32.
    for (int k = 0; k < 2 * LVM_MAX_LOCATIONS && InBounds(label.size(), p, kEntry); ++k, p += kEntry) {
        const TLvmDiskArea area = DiskAreaAt(label, p);
        if (area.Offset == 0 && area.Size == 0) {
            if (list == &out.MetadataAreas) break;
            list = &out.MetadataAreas;
            continue;
        }
        list->push_back(area);
    }
    return true;
}

bool DecodeLvmMdaHeader(std::span<const uint8_t> header, TLvmMdaHeader& out)
{
    constexpr int64_t kFixed = 0x28 + 24;
    out = TLvmMdaHeader();
    if (!InBounds(header.size(), 0, kFixed) || !HasBytes(header, 4, " LVM2 x[")) return false;
    out.Checksum = LoadLeAs<uint32_t>(header, 0x00);
    out.Version = LoadLeAs<uint32_t>(header, 0x14);
    out.Start = LoadLeAs<int64_t>(header, 0x18);
    out.Size = LoadLeAs<int64_t>(header, 0x20);
    out.Committed.Offset = LoadLeAs<int64_t>(header, 0x28);
    out.Committed.Size = LoadLeAs<int64_t>(header, 0x30);
    out.Committed.Checksum = LoadLeAs<uint32_t>(header, 0x38);
    out.Committed.Flags = LoadLeAs<uint32_t>(header, 0x3C);
    return true;
}
