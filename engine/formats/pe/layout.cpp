/*
 * Copies single fields of Windows executable headers and version nodes out of byte spans. Except
 * for the version node, which takes an offset, the structure must start at the span's first byte;
 * a span that is too short gives false and leaves the output as it was.
 */
#include "engine/formats/pe/layout.h"

#include <cstring>

#include "foundation/uByteReader.h"

namespace pe {

// The pattern holds int, not bytes, so that -1 stays distinct from 0xFF, which is a value to
// match.
bool MatchesDosHeader(std::span<const uint8_t> h)
{
    // -1: any byte.
    static constexpr int Pattern[PE_DOS_HEADER_SIZE] = {0x4D, 0x5A, -1, -1, -1, 0x00, 0x00, 0x00,
                                                        0x04, 0x00, -1, -1, 0xFF, 0xFF, -1, 0x00};
    if (!InBounds(h.size(), 0, PE_DOS_HEADER_SIZE)) return false;
    for (size_t i = 0; i < size_t(PE_DOS_HEADER_SIZE); ++i)
        if (Pattern[i] >= 0 && h[i] != Pattern[i]) return false;
    return true;
}

bool DecodePeHeaderOffset(std::span<const uint8_t> lfanew, int64_t& peHeader)
{
    if (!InBounds(lfanew.size(), 0, PE_LFANEW_SIZE)) return false;
    // Widened from an unsigned 32-bit value, so a large offset stays positive.
    peHeader = static_cast<int64_t>(LoadLe(lfanew, 0, 4));
    return true;
}

bool DecodePeCoffHeader(std::span<const uint8_t> buf, TPeCoffHeader& out)
{
    if (!InBounds(buf.size(), 0, PE_COFF_HEADER_SIZE)) return false;
    out.NumberOfSections = static_cast<uint16_t>(LoadLe(buf, 0x02, 2));
    out.SizeOfOptionalHeader = static_cast<uint16_t>(LoadLe(buf, 0x10, 2));
    return true;
}

bool DecodePeSectionHeader(std::span<const uint8_t> buf, TPeSectionHeader& out)
{
    if (!InBounds(buf.size(), 0, PE_SECTION_HEADER_SIZE)) return false;
    // All eight bytes are copied; a name that fills them has no terminator.
    std::memcpy(out.Name, buf.data(), sizeof out.Name);
    out.SizeOfRawData = static_cast<uint32_t>(LoadLe(buf, 0x10, 4));
    out.PointerToRawData = static_cast<uint32_t>(LoadLe(buf, 0x14, 4));
    return true;
}

bool DecodePeVersionNodeHeader(std::span<const uint8_t> buf, int64_t offset, TPeVersionNodeHeader& out)
{
    if (!InBounds(buf.size(), offset, PE_VERSION_NODE_HEADER_SIZE)) return false;
    out.Length = static_cast<uint16_t>(LoadLe(buf, offset + 0x00, 2));
    out.ValueLength = static_cast<uint16_t>(LoadLe(buf, offset + 0x02, 2));
    out.Type = static_cast<uint16_t>(LoadLe(buf, offset + 0x04, 2));
    return true;
}

bool DecodePeVersionBlockLength(std::span<const uint8_t> buf, uint16_t& length)
{
    // Needs two bytes only, so that the length can be learned before the block itself is read.
    if (!InBounds(buf.size(), 0, 2)) return false;
    length = static_cast<uint16_t>(LoadLe(buf, 0x00, 2));
    return true;
}

}  // namespace pe
