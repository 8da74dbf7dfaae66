/*
 * Recognizes a 7z archive by its first six bytes and reads the fixed fields that say where the
 * next header lies. DecodeSignatureHeader checks size and signature before it loads a field.
 */
#include "engine/formats/sevenzip/layout.h"

#include <zlib.h>

#include <algorithm>
#include <iterator>

#include "foundation/uByteReader.h"

namespace sevenzip {

namespace {

constexpr uint8_t Signature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};

}  // namespace

bool HasSignature(std::span<const uint8_t> data)
{
    return data.size() >= sizeof(Signature) && std::equal(std::begin(Signature), std::end(Signature), data.begin());
}

bool DecodeSignatureHeader(std::span<const uint8_t> data, TSignatureHeader& header)
{
    if (!InBounds(data.size(), 0, SignatureHeaderSize) || !HasSignature(data)) return false;
    header.MajorVersion = static_cast<uint8_t>(LoadLe(data, 0x06, 1));
    header.MinorVersion = static_cast<uint8_t>(LoadLe(data, 0x07, 1));
    header.StartHeaderCrc = static_cast<uint32_t>(LoadLe(data, 0x08, 4));
    header.NextHeaderOffset = LoadLe(data, 0x0C, 8);
    header.NextHeaderSize = LoadLe(data, 0x14, 8);
    header.NextHeaderCrc = static_cast<uint32_t>(LoadLe(data, 0x1C, 4));
    // The CRC covers the 20 bytes from 0x0C to 0x1F: the next header's offset, size and CRC. The
    // fields are already filled in when this returns false.
    return header.MajorVersion == 0 && crc32(0, data.data() + 0x0C, 20) == header.StartHeaderCrc;
}

}  // namespace sevenzip
