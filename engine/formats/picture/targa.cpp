/*
 * Turns the bytes of a TGA picture into top-down RGBA pixels. The header is decoded and checked
 * first, then the read position moves over the picture's id and the colour map to the pixel data.
 * Raw and run-length data share one pixel decoder and one placing step, so the stored order and
 * the origin corner matter in a single place. Data that ends early keeps the pixels decoded so far
 * over an opaque black ground.
 */
#include "engine/formats/picture/targa.h"

#include <algorithm>
#include <cstring>

#include "foundation/uByteReader.h"

namespace {

// One stored colour at `at` (little-endian, 15 to 32 bits: BGR, BGRA or 5-5-5) as RGBA.
void ColourOf(std::span<const uint8_t> bytes, int64_t at, int bits, bool alphaBits, uint8_t out[4])
{
    // Bits are rounded up to whole bytes: 15 reads 2 bytes, 24 reads 3. Blue is stored first, so
    // it lands in the low bits.
    const uint64_t v = LoadLe(bytes, at, (bits + 7) / 8);
    if (bits == 15 || bits == 16) {
        const unsigned r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
        // The top bits of the 5-bit value refill the low ones, so the range ends exactly at 255:
        // 31 gives 248 | 7 = 255, 16 gives 128 | 4 = 132.
        out[0] = uint8_t(r << 3 | r >> 2);
        out[1] = uint8_t(g << 3 | g >> 2);
        out[2] = uint8_t(b << 3 | b >> 2);
        out[3] = 255;
        return;
    }
    out[0] = uint8_t(v >> 16);
    out[1] = uint8_t(v >> 8);
    out[2] = uint8_t(v);
    out[3] = bits == 32 && alphaBits ? uint8_t(v >> 24) : 255;
}

}  // namespace

TRasterPicture DecodeTarga(std::span<const uint8_t> b, int64_t maxPixels)
{
    // The status starts as rsNotThisFormat, which is what the bare early returns below report.
    TRasterPicture result;
    TTargaHeader h;
    if (!DecodeTargaHeader(b, h)) return result;
    const int64_t width = h.Width, height = h.Height;
    // Checked before the pixels are allocated; the product of two 16-bit sides fits easily in 64
    // bits.
    if (width * height > maxPixels) {
        result.Status = rsTooLarge;
        return result;
    }
    const int64_t size = int64_t(b.size());
    int64_t pos = TargaHeaderSize + h.IdLength;

    // The colour map, as RGBA; indices outside it give black.
    const bool alphaBits = (h.Descriptor & 0x0F) != 0;
    std::vector<uint8_t> map;
    // A true-colour or grey picture may carry a map too; it is read all the same, since pos must
    // end up behind it.
    if (h.ColorMapType == 1) {
        const int entry = (h.MapEntryBits + 7) / 8;
        const int64_t mapBytes = int64_t(h.MapLength) * entry;
        if (!InBounds(uint64_t(size), pos, mapBytes)) return result;
        map.resize(size_t(h.MapLength) * 4);
        for (int64_t i = 0; i < h.MapLength; ++i) ColourOf(b, pos + i * entry, h.MapEntryBits, alphaBits, &map[size_t(i) * 4]);
        pos += mapBytes;
    }

    const int pixelBytes = (h.PixelBits + 7) / 8;
    // Run-length types are the raw ones plus 8, so 9, 10 and 11 fold to 1, 2 and 3.
    const int kind = h.ImageType & 7;  // 1 mapped, 2 true colour, 3 grey
    // The caller has checked that pixelBytes lie at `at`.
    auto decodePixel = [&](int64_t at, uint8_t out[4]) {
        const uint64_t v = LoadLe(b, at, pixelBytes);
        if (kind == 1) {
            const unsigned index = unsigned(v & 0xFFFF);
            // The map may start above index 0: with MapFirst 16, index 18 takes entry 2.
            const int64_t at = int64_t(index) - h.MapFirst;
            if (at >= 0 && at < h.MapLength) std::memcpy(out, &map[size_t(at) * 4], 4);
            else out[0] = out[1] = out[2] = 0, out[3] = 255;
        } else if (kind == 3) {
            out[0] = out[1] = out[2] = uint8_t(v);
            out[3] = pixelBytes == 2 && alphaBits ? uint8_t(v >> 8) : 255;
        } else {
            ColourOf(b, at, h.PixelBits, alphaBits, out);
        }
    };

    result.Width = int32_t(width);
    result.Height = int32_t(height);
    result.HasAlpha = alphaBits && (h.PixelBits == 32 || (kind == 3 && pixelBytes == 2) ||
                                    (kind == 1 && h.MapEntryBits == 32));
    result.Channels = 4;
    result.Pixels.assign(size_t(width * height * 4), 0);
    // Opaque black everywhere first, so pixels the data never reaches are black rather than
    // transparent.
    for (size_t i = 3; i < result.Pixels.size(); i += 4) result.Pixels[i] = 255;

    // Pixels in stored order; placed by the origin corner.
    const bool topDown = (h.Descriptor & 0x20) != 0, rightToLeft = (h.Descriptor & 0x10) != 0;
    // In a 4 x 3 picture stored bottom-up, index 1 is row 0, column 1, and goes to y = 2, x = 1,
    // byte 36.
    auto place = [&](int64_t index, const uint8_t rgba[4]) {
        const int64_t row = index / width, column = index % width;
        const int64_t y = topDown ? row : height - 1 - row;
        const int64_t x = rightToLeft ? width - 1 - column : column;
        std::memcpy(&result.Pixels[size_t((y * width + x) * 4)], rgba, 4);
    };
    const int64_t total = width * height;
    int64_t done = 0;
    uint8_t rgba[4];
    while (done < total) {
        if (!h.RunLength()) {
            if (!InBounds(uint64_t(size), pos, pixelBytes)) break;
            decodePixel(pos, rgba);
            pos += pixelBytes;
            place(done++, rgba);
            continue;
        }
        if (pos >= size) break;
        const uint8_t packet = b[size_t(pos++)];
        // The low seven bits hold the count less one: 0x83 repeats one pixel 4 times, 0x03 is
        // followed by 4 pixels. A packet may run across row ends, but is cut at the picture's last
        // pixel.
        const int64_t count = std::min<int64_t>((packet & 0x7F) + 1, total - done);
        if (packet & 0x80) {
            if (!InBounds(uint64_t(size), pos, pixelBytes)) break;
            decodePixel(pos, rgba);
            pos += pixelBytes;
            for (int64_t i = 0; i < count; ++i) place(done++, rgba);
        } else {
            for (int64_t i = 0; i < count && InBounds(uint64_t(size), pos, pixelBytes); ++i) {
                decodePixel(pos, rgba);
                pos += pixelBytes;
                place(done++, rgba);
            }
            // A further packet needs its own byte and at least one pixel, so stopping here loses
            // nothing that could be decoded.
            if (done < total && !InBounds(uint64_t(size), pos, pixelBytes)) break;
        }
    }
    result.Status = done == total ? rsOk : rsTruncated;
    return result;
}
