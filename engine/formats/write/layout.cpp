/*
 * Turns the first 128 bytes of a Write file into named fields; one length check covers the loads
 * after it, and a shorter buffer leaves the output untouched.
 */
#include "engine/formats/write/layout.h"

#include "foundation/uByteReader.h"

bool DecodeWriteHeader(std::span<const uint8_t> buf, TWriteHeader& out)
{
    if (!InBounds(buf.size(), 0, WRITE_HEADER_SIZE)) return false;
    out.Ident = static_cast<uint16_t>(LoadLe(buf, 0x00, 2));
    out.Dty = static_cast<uint16_t>(LoadLe(buf, 0x02, 2));
    out.Tool = static_cast<uint16_t>(LoadLe(buf, 0x04, 2));
    out.FcMac = static_cast<uint32_t>(LoadLe(buf, 0x0E, 4));
    out.PnPara = static_cast<uint16_t>(LoadLe(buf, 0x12, 2));
    out.PnMac = static_cast<uint16_t>(LoadLe(buf, 0x60, 2));
    return true;
}
