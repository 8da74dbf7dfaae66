/*
 * Decodes run-length coded lines of colour indexes into RGB, and joins a picture and its palette
 * into one block or splits them again. DecodeHaloCut expands the lines into an index buffer first
 * and chooses the colours afterwards, because the grey ramp used without a palette depends on the
 * highest index found. Each line carries its own byte count, so a badly coded line does not shift
 * the ones after it.
 */
#include "engine/formats/picture/halo.h"

#include <algorithm>
#include <cstring>

#include "foundation/uByteReader.h"

namespace {

// Colour value scaled from 0..max to 0..255.
uint8_t Scale(uint64_t value, uint64_t max) { return uint8_t(std::min<uint64_t>(value, max) * 255 / max); }

// The palette's colours into rgb (256 entries); the count read, 0 when it is no palette.
int ReadHaloPalette(std::span<const uint8_t> b, uint8_t* rgb)
{
    THaloPaletteHeader h;
    if (!DecodeHaloPaletteHeader(b, h)) return 0;
    // MaxIndex names the last colour, so the count is one more; the cap keeps the writes inside
    // the 256 entries of rgb.
    const int count = std::min<int>(h.MaxIndex + 1, 256);
    int64_t at = HaloPaletteHeaderSize;
    int read = 0;
    for (; read < count; ++read) {
        // An entry takes 6 bytes, so one that would start past offset 506 of a block moves to the
        // next block: after the 40-byte header 78 entries reach offset 508, and the 79th is read
        // at 512.
        if (at % HaloPaletteBlock > HaloPaletteBlock - 6) at = (at / HaloPaletteBlock + 1) * HaloPaletteBlock;
        if (!InBounds(b.size(), at, 6)) break;
        rgb[3 * read] = Scale(LoadLe(b, at, 2), h.MaxRed);
        rgb[3 * read + 1] = Scale(LoadLe(b, at + 2, 2), h.MaxGreen);
        rgb[3 * read + 2] = Scale(LoadLe(b, at + 4, 2), h.MaxBlue);
        at += 6;
    }
    return read;
}

// One line's runs into line (width indexes); false when its bytes end before it is full.
bool ReadHaloLine(std::span<const uint8_t> coded, std::span<uint8_t> line)
{
    size_t at = 0, done = 0;
    while (done < line.size()) {
        if (at >= coded.size()) return false;
        const uint8_t c = coded[at++];
        // A zero byte ends the line early; the caller heeds the false only when the file ends
        // inside this line.
        if (c == 0) return false;
        // The low seven bits give the run's length, clipped to the line. With the high bit set one
        // value is repeated (0x85 0x07 writes five 7s), otherwise that many literal indexes
        // follow.
        const size_t n = std::min<size_t>(c & 0x7F, line.size() - done);
        if (c & 0x80) {
            if (at >= coded.size()) return false;
            std::fill_n(line.begin() + std::ptrdiff_t(done), n, coded[at++]);
        } else {
            // The literals that are present are kept even when the run is cut off, so a truncated
            // line shows what it has.
            const size_t available = std::min(n, coded.size() - at);
            std::memcpy(line.data() + done, coded.data() + at, available);
            if (available < n) return false;
            at += c & 0x7F;
        }
        done += n;
    }
    return true;
}

}  // namespace

TRasterPicture DecodeHaloCut(std::span<const uint8_t> cut, std::span<const uint8_t> palette, int64_t maxPixels)
{
    TRasterPicture result;
    THaloCutHeader h;
    if (!DecodeHaloCutHeader(cut, h)) return result;
    const int64_t width = h.Width, height = h.Height;
    if (width * height > maxPixels) {
        result.Status = rsTooLarge;
        return result;
    }
    std::vector<uint8_t> indexes(size_t(width * height), 0);
    int64_t at = HaloCutHeaderSize;
    bool complete = true;
    int64_t y = 0;
    for (; y < height; ++y) {
        if (!InBounds(cut.size(), at, 2)) {
            complete = false;
            break;
        }
        const int64_t count = int64_t(LoadLe(cut, at, 2));
        at += 2;
        const int64_t available = std::min<int64_t>(count, int64_t(cut.size()) - at);
        // A short line leaves the rest of its indexes 0; a line cut off by the file's end ends the picture.
        const bool full = ReadHaloLine(cut.subspan(size_t(at), size_t(std::max<int64_t>(available, 0))),
                                       std::span(indexes).subspan(size_t(y * width), size_t(width)));
        // The file ends inside this line; the picture still counts as complete if this is the last
        // line and its runs have already filled it.
        if (available < count) {
            complete = full && y + 1 == height;
            break;
        }
        at += count;
    }
    // A header without a line behind it is no picture.
    if (y == 0) {
        result.Status = rsDamaged;
        return result;
    }

    uint8_t rgb[256 * 3] = {};
    if (ReadHaloPalette(palette, rgb) == 0) {
        // With 3 as the highest index the ramp is 0, 85, 170, 255; a picture of index 0 alone
        // turns black without a division by zero.
        const unsigned highest = *std::max_element(indexes.begin(), indexes.end());
        for (unsigned i = 0; i <= highest; ++i)
            rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = highest ? uint8_t(i * 255 / highest) : 0;
    }
    result.Width = int32_t(width);
    result.Height = int32_t(height);
    result.Channels = 3;
    result.Pixels.resize(indexes.size() * 3);
    for (size_t i = 0; i < indexes.size(); ++i) std::memcpy(result.Pixels.data() + 3 * i, rgb + 3 * indexes[i], 3);
    result.Status = complete ? rsOk : rsTruncated;
    return result;
}

std::vector<uint8_t> PackHaloCut(std::span<const uint8_t> cut, std::span<const uint8_t> palette)
{
    // SplitHaloCut refuses a longer palette, so it is dropped here and the picture itself still
    // travels.
    if (palette.size() > HaloMaxPaletteBytes) palette = {};
    std::vector<uint8_t> packed(4);
    const uint32_t length = uint32_t(palette.size());
    for (int i = 0; i < 4; ++i) packed[size_t(i)] = uint8_t(length >> (8 * i));
    packed.insert(packed.end(), palette.begin(), palette.end());
    packed.insert(packed.end(), cut.begin(), cut.end());
    return packed;
}

bool SplitHaloCut(std::span<const uint8_t> packed, std::span<const uint8_t>& cut, std::span<const uint8_t>& palette)
{
    cut = palette = {};
    if (!InBounds(packed.size(), 0, 4)) return false;
    const uint64_t length = LoadLe(packed, 0, 4);
    if (length > HaloMaxPaletteBytes || !InBounds(packed.size(), 4, int64_t(length))) return false;
    // Both results are views into packed and are valid only as long as its bytes are.
    palette = packed.subspan(4, size_t(length));
    cut = packed.subspan(4 + size_t(length));
    return true;
}
