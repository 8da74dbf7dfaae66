/*
 * Decodes the Palm database header and the document header from big-endian bytes, leaving the
 * output untouched when the buffer is too short.
 */
#include "engine/formats/palmdoc/layout.h"

#include <cstring>

#include "foundation/uByteReader.h"
#include "foundation/uUnicode.h"

bool DecodePdbHeader(std::span<const uint8_t> buf, TPdbHeader& out)
{
    if (!InBounds(buf.size(), 0, PDB_HEADER_SIZE)) return false;
    // The name ends at the first zero, or after 32 bytes if there is none.
    size_t n = 0;
    while (n < 32 && buf[n] != 0) ++n;
    out.Name = Windows1252ToUtf8(buf.first(n));
    // Four raw bytes without a terminator, to be compared by length.
    std::memcpy(out.Type, buf.data() + 0x3C, 4);
    std::memcpy(out.Creator, buf.data() + 0x40, 4);
    out.RecordCount = static_cast<uint16_t>(LoadBe(buf, 0x4C, 2));
    return true;
}

bool DecodePalmDocHeader(std::span<const uint8_t> record, TPalmDocHeader& out)
{
    if (!InBounds(record.size(), 0, PALMDOC_HEADER_SIZE)) return false;
    out.Compression = static_cast<uint16_t>(LoadBe(record, 0x00, 2));
    out.TextLength = static_cast<uint32_t>(LoadBe(record, 0x04, 4));
    out.TextRecords = static_cast<uint16_t>(LoadBe(record, 0x08, 2));
    out.RecordSize = static_cast<uint16_t>(LoadBe(record, 0x0A, 2));
    return true;
}
