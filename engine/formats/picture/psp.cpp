/*
 * Turns a layered Paint Shop Pro file into one flat RGB picture. One block walker serves three
 * nesting levels: the file's blocks, the layers in the layer bank and the channels in a layer. The
 * top-level pass gathers the attributes, the palette and a view of the layer bank, and drawing
 * waits until it ends because it needs the first two. Each layer's channels are then unpacked to
 * one byte per pixel and blended onto a shared canvas in file order. Damage inside layers is noted
 * in a flag that later helps to pick the status.
 */
#include "engine/formats/picture/psp.h"

#include <algorithm>
#include <cstring>
#include <vector>
#include <zlib.h>

#include "foundation/uByteReader.h"

namespace {

constexpr int MaxBlocks = 65536;    // blocks walked at one level
constexpr int MaxChannels = 64;     // channel blocks read of one layer

// The data of each block at one level, in order; false when a block ran past the end of bytes.
template <typename F>
bool ForEachBlock(std::span<const uint8_t> b, int64_t at, uint16_t major, F&& visit)
{
    TPspBlockHeader h;
    // The walk ends quietly at the first place without a valid block header, be it the end of the
    // data or stray bytes. Each step moves on by at least the header size, so a zero length cannot
    // stall it.
    for (int i = 0; i < MaxBlocks && DecodePspBlockHeader(b, at, major, h); ++i) {
        const int64_t start = at + h.HeaderSize;
        const bool whole = InBounds(b.size(), start, h.Length);
        // A block that claims too much is cut to what is there and still visited: in 100 bytes,
        // data starting at 90 with length 50 is passed on as 10 bytes, and then the walk reports
        // failure.
        const int64_t length = whole ? int64_t(h.Length) : int64_t(b.size()) - start;
        if (!visit(h, b.subspan(size_t(start), size_t(length)))) return true;
        if (!whole) return false;
        at = start + h.Length;
    }
    return true;
}

// Run-length coded: a count over 128 repeats the next byte (count - 128) times, else that many bytes follow.
size_t ExpandRle(std::span<const uint8_t> in, std::span<uint8_t> out)
{
    size_t at = 0, done = 0;
    while (done < out.size() && at < in.size()) {
        const uint8_t c = in[at++];
        if (c > 128) {
            if (at >= in.size()) break;
            const size_t n = std::min<size_t>(c - 128, out.size() - done);
            std::fill_n(out.begin() + std::ptrdiff_t(done), n, in[at++]);
            done += n;
        } else {
            // The copy is limited by both buffers, but the read position moves by the full count;
            // if that passes the end of the input, the loop condition stops it.
            const size_t n = std::min({size_t(c), out.size() - done, in.size() - at});
            std::memcpy(out.data() + done, in.data() + at, n);
            done += n;
            at += c;
        }
    }
    return done;
}

size_t Inflate(std::span<const uint8_t> in, std::span<uint8_t> out)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return 0;
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    // Runs until the output is full, the stream ends or an error comes up, and what was written by
    // then still counts. Input that runs out ends it too, since a call without progress returns
    // Z_BUF_ERROR.
    while (z.avail_out > 0) {
        const int rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK) break;
    }
    const size_t done = out.size() - z.avail_out;
    inflateEnd(&z);
    return done;
}

struct TPicture {
    uint16_t Major = 0;
    TPspImageAttributes Attributes;
    // All 256 entries exist at every depth, so any byte is a valid index; entries never set stay
    // black.
    uint8_t Palette[256 * 3] = {};
    std::vector<uint8_t> Canvas;  // RGB
    bool Short = false;           // some channel ended early
    int Drawn = 0, Other = 0;     // raster layers drawn; layers of other kinds
};

// A layer's channel planes, one byte per pixel (indexes for palette pictures).
struct TLayerPlanes {
    std::vector<uint8_t> Colour[4];  // composite, red, green, blue; empty when not stored
    std::vector<uint8_t> Alpha;
};

// The bytes of one stored row. Writers pad rows to 4 bytes or not (uncompressed
// 8-bit data mostly is, compressed data is not): the channel's uncompressed
// length tells which; without a telling length 8-bit rows are taken as they
// are and rows of fewer bits as padded.
int64_t RowBytes(int depth, int64_t width, int64_t height, uint32_t uncompressedLength)
{
    const int64_t tight = (width * depth + 7) / 8;
    // The height must be above zero. Ten pixels of 1 bit need 2 bytes; with 20 rows, a length of
    // 80 gives rows of 4, which lies within 2 to 5 and is taken. A length of 0 gives 0 and falls
    // through.
    if (uncompressedLength % uint64_t(height) == 0) {
        const int64_t row = int64_t(uncompressedLength / uint64_t(height));
        if (row >= tight && row <= tight + 3) return row;
    }
    return depth == 8 ? width : (width * depth + 31) / 32 * 4;
}

// One channel's pixels as one byte each; false when its data did not fill the layer.
bool ReadChannel(const TPicture& p, const TPspChannelInfo& info, std::span<const uint8_t> data, int64_t width,
                 int64_t height, std::vector<uint8_t>& plane)
{
    // A 24-bit picture keeps each colour in a channel of its own, so a channel never has more than
    // 8 bits per pixel.
    const int depth = p.Attributes.BitDepth >= 8 ? 8 : p.Attributes.BitDepth;
    const int64_t rowBytes = RowBytes(depth, width, height, info.UncompressedLength);
    std::vector<uint8_t> stored(size_t(rowBytes * height), 0);
    size_t got = 0;
    switch (p.Attributes.Compression) {
    case pcNone:
        got = std::min(data.size(), stored.size());
        std::memcpy(stored.data(), data.data(), got);
        break;
    case pcRle: got = ExpandRle(data, stored); break;
    case pcLz77: got = Inflate(data, stored); break;
    default: break;
    }
    if (depth == 8 && rowBytes == width) {
        plane = std::move(stored);
    } else {
        plane.assign(size_t(width * height), 0);
        const unsigned mask = (1u << depth) - 1;
        for (int64_t y = 0; y < height; ++y)
            for (int64_t x = 0; x < width; ++x) {
                // The leftmost pixel sits in the highest bits. At depth 4, x = 1 gives byte 0 and
                // shift 0, the low half; at depth 1, x = 9 gives byte 1 and shift 6. Padded 8-bit
                // rows also pass here with shift 0, which just drops the padding.
                const int64_t bit = x * depth;
                const unsigned byte = stored[size_t(y * rowBytes + bit / 8)];
                plane[size_t(y * width + x)] = uint8_t((byte >> (8 - depth - bit % 8)) & mask);
            }
    }
    return got == size_t(rowBytes * height);
}

// Only a layer that gets through to the end counts as drawn. Hidden, empty or oversized ones
// return without touching a counter or flag, so a file of nothing else ends as damaged in
// DecodePsp.
void DrawLayer(TPicture& p, std::span<const uint8_t> block, uint32_t initialLength, int64_t maxPixels)
{
    TPspLayerInfo info;
    if (!DecodePspLayerInfo(block, p.Major, initialLength, info)) {
        p.Short = true;
        return;
    }
    if (!info.IsRaster(p.Major)) {
        ++p.Other;
        return;
    }
    const int64_t width = info.Saved.Width(), height = info.Saved.Height();
    // Each side may reach 2^32: the product is compared without forming it.
    if (!info.Visible || width <= 0 || height <= 0 || width > maxPixels / height) return;
    TLayerPlanes planes;
    int channels = 0;
    const auto readChannel = [&](const TPspBlockHeader& h, std::span<const uint8_t> channel) {
        if (h.Id != pbChannel) return true;
        TPspChannelInfo c;
        if (!DecodePspChannelInfo(channel, p.Major, c)) {
            p.Short = true;
            return true;
        }
        // Data running past the block is read as far as it goes.
        std::span<const uint8_t> data;
        if (c.DataOffset <= int64_t(channel.size())) {
            data = channel.subspan(size_t(c.DataOffset));
            if (data.size() > c.CompressedLength) data = data.first(c.CompressedLength);
        }
        std::vector<uint8_t>* plane = nullptr;
        // The bound on ChannelType keeps the index inside the four planes.
        if (c.BitmapType == pmImage && c.ChannelType <= pcBlue) plane = &planes.Colour[c.ChannelType];
        else if (c.BitmapType == pmTransparency) plane = &planes.Alpha;
        // The first channel for a plane wins; once it is filled, a repeat is not read.
        if (plane && plane->empty() && !ReadChannel(p, c, data, width, height, *plane)) p.Short = true;
        // Only channel blocks with readable info are counted. With a ChannelCount of 4 the walk
        // stops right after the fourth.
        return ++channels < std::min<int>(info.ChannelCount, MaxChannels);
    };
    if (!ForEachBlock(block, info.ChannelsOffset, p.Major, readChannel)) p.Short = true;

    const bool rgb = p.Attributes.BitDepth == 24;
    if (rgb ? planes.Colour[pcRed].empty() && planes.Colour[pcGreen].empty() && planes.Colour[pcBlue].empty()
            : planes.Colour[pcComposite].empty())
        return;
    // Missing colours become zeros so that the loop below can index the planes it needs. Alpha may
    // stay empty, which means opaque.
    for (auto& plane : planes.Colour)
        if (plane.empty()) plane.assign(size_t(width * height), 0);
    const int64_t canvasWidth = p.Attributes.Width, canvasHeight = p.Attributes.Height;
    const int64_t left = int64_t(info.Image.Left) + info.Saved.Left, top = int64_t(info.Image.Top) + info.Saved.Top;
    // Clips the layer to the canvas: with top = -5 the rows start at y = 5, which lands on canvas
    // row 0.
    for (int64_t y = std::max<int64_t>(0, -top); y < height && top + y < canvasHeight; ++y)
        for (int64_t x = std::max<int64_t>(0, -left); x < width && left + x < canvasWidth; ++x) {
            const size_t i = size_t(y * width + x);
            uint8_t colour[3];
            if (rgb) {
                for (int c = 0; c < 3; ++c) colour[c] = planes.Colour[pcRed + c][i];
            } else {
                std::memcpy(colour, p.Palette + 3 * planes.Colour[pcComposite][i], 3);
            }
            // A mask of 200 and an opacity of 128 give 200 * 128 / 255 = 100. A value of 40 over
            // white then becomes (40 * 100 + 255 * 155 + 127) / 255 = 171, where the 127 rounds to
            // the nearest.
            const unsigned alpha = (planes.Alpha.empty() ? 255u : planes.Alpha[i]) * info.Opacity / 255u;
            uint8_t* out = p.Canvas.data() + size_t(((top + y) * canvasWidth + left + x) * 3);
            for (int c = 0; c < 3; ++c) out[c] = uint8_t((colour[c] * alpha + out[c] * (255u - alpha) + 127) / 255u);
        }
    ++p.Drawn;
}

}  // namespace

TRasterPicture DecodePsp(std::span<const uint8_t> b, int64_t maxPixels)
{
    TRasterPicture result;
    TPspFileHeader header;
    if (!DecodePspFileHeader(b, header)) return result;
    TPicture p;
    p.Major = header.MajorVersion;
    bool haveAttributes = false, havePalette = false;
    std::span<const uint8_t> layers;
    const auto readBlock = [&](const TPspBlockHeader& h, std::span<const uint8_t> block) {
        if (h.Id == pbImage && !haveAttributes) {
            haveAttributes = DecodePspImageAttributes(block, p.Major, p.Attributes);
        } else if (h.Id == pbColour && !havePalette) {
            TPspPaletteInfo info;
            if (DecodePspPaletteInfo(block, p.Major, info)) {
                havePalette = true;
                for (uint32_t i = 0; i < std::min<uint32_t>(info.EntryCount, 256); ++i) {
                    const int64_t at = info.EntriesOffset + int64_t(i) * 4;
                    if (!InBounds(block.size(), at, 4)) break;
                    // Entries are stored as blue, green, red and a fourth byte; reading from at +
                    // 2 downwards turns them into RGB.
                    for (int c = 0; c < 3; ++c) p.Palette[3 * i + size_t(c)] = block[size_t(at + 2 - c)];
                }
            }
        } else if (h.Id == pbLayerBank && layers.empty()) {
            layers = block;
        }
        return true;
    };
    const bool whole = ForEachBlock(b, PspFileHeaderSize, p.Major, readBlock);
    result.Status = rsDamaged;
    if (!haveAttributes) return result;
    const TPspImageAttributes& a = p.Attributes;
    if ((a.BitDepth != 1 && a.BitDepth != 4 && a.BitDepth != 8 && a.BitDepth != 24) || a.Compression > pcLz77) {
        result.Status = rsUnsupported;
        return result;
    }
    // Checked before the canvas is allocated, and in 64 bits because the product of two sides can
    // overflow 32.
    if (int64_t(a.Width) * a.Height > maxPixels) {
        result.Status = rsTooLarge;
        return result;
    }
    // Grey pictures get an even ramp even when a palette was stored: at 4 bits, index 5 becomes 5
    // * 255 / 15 = 85.
    if (a.BitDepth < 24 && (a.Greyscale || !havePalette)) {
        const unsigned top = (1u << a.BitDepth) - 1;
        for (unsigned i = 0; i <= top; ++i) std::memset(p.Palette + 3 * i, int(i * 255 / top), 3);
    }
    p.Canvas.assign(size_t(a.Width) * size_t(a.Height) * 3, 255);
    const auto drawLayer = [&](const TPspBlockHeader& h, std::span<const uint8_t> block) {
        if (h.Id == pbLayer) DrawLayer(p, block, h.InitialLength, maxPixels);
        return true;
    };
    const bool layersWhole = ForEachBlock(layers, 0, p.Major, drawLayer);
    if (!whole || !layersWhole) p.Short = true;
    if (p.Drawn == 0) {
        // Unsupported is reported only when layers of other kinds were met and nothing was cut off
        // or unreadable.
        result.Status = p.Other > 0 && !p.Short ? rsUnsupported : rsDamaged;
        return result;
    }
    result.Width = a.Width;
    result.Height = a.Height;
    result.Channels = 3;
    result.Pixels = std::move(p.Canvas);
    result.Status = p.Short ? rsTruncated : rsOk;
    return result;
}
