/*
 * Reads the little-endian header fields after one length check and accepts only the expected
 * magic, non-zero sides and a depth of 8.
 */
#include "engine/formats/picture/autodesk_layout.h"

#include "foundation/uByteReader.h"

bool DecodeAutodeskHeader(std::span<const uint8_t> bytes, TAutodeskHeader& h)
{
    if (!InBounds(bytes.size(), 0, AutodeskHeaderSize)) return false;
    h.Magic = uint16_t(LoadLe(bytes, 0x00, 2));
    h.Width = uint16_t(LoadLe(bytes, 0x02, 2));
    h.Height = uint16_t(LoadLe(bytes, 0x04, 2));
    h.X = uint16_t(LoadLe(bytes, 0x06, 2));
    h.Y = uint16_t(LoadLe(bytes, 0x08, 2));
    h.Depth = uint8_t(LoadLe(bytes, 0x0A, 1));
    h.Compression = uint8_t(LoadLe(bytes, 0x0B, 1));
    h.ImageSize = uint32_t(LoadLe(bytes, 0x0C, 4));
    // Compression is not judged here, so that the caller can report a coded picture as
    // unsupported.
    return h.Magic == 0x9119 && h.Width > 0 && h.Height > 0 && h.Depth == 8;
}
