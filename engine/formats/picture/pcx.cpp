/*
 * Turns a PCX file into RGB rows. DecodePcx checks the format and the pixel limit, prepares a
 * palette, then draws one scan line at a time; TPcxStream supplies the lines in order and keeps
 * its position and any unfinished run between calls. A scan line holds its planes one after
 * another, each BytesPerLine long, so one ReadLine fetches a whole row.
 */
#include "engine/formats/picture/pcx.h"

#include <algorithm>
#include <cstring>

#include "foundation/uByteReader.h"

namespace {

// The run-length coded stream of scan lines.
class TPcxStream {
public:
    TPcxStream(std::span<const uint8_t> data, bool coded) : FData(data), FCoded(coded) {}
    // Fills line completely; false when the data ended first (the rest is 0).
    bool ReadLine(std::vector<uint8_t>& line)
    {
        size_t done = 0;
        while (done < line.size()) {
            if (FRun > 0) {
                const size_t n = std::min<size_t>(FRun, line.size() - done);
                std::fill_n(line.begin() + std::ptrdiff_t(done), n, FValue);
                FRun -= n;
                done += n;
                continue;
            }
            if (FPos >= FData.size()) {
                std::fill(line.begin() + std::ptrdiff_t(done), line.end(), 0);
                return false;
            }
            const uint8_t c = FData[FPos++];
            // Two set top bits mark a run: 0xC5 0x07 gives five 7s. In coded data a pixel byte of
            // 0xC0 or above therefore needs a run of its own.
            if (FCoded && (c & 0xC0) == 0xC0) {
                // The run's value is missing: the next pass finds the data ended, zeroes the rest
                // of the line and returns false.
                if (FPos >= FData.size()) continue;
                FValue = FData[FPos++];
                FRun = c & 0x3F;  // a run may continue into the next line
            } else {
                line[done++] = c;
            }
        }
        return true;
    }

private:
    std::span<const uint8_t> FData;
    bool FCoded;
    size_t FPos = 0;
    size_t FRun = 0;
    uint8_t FValue = 0;
};

}  // namespace

TRasterPicture DecodePcx(std::span<const uint8_t> b, int64_t maxPixels)
{
    TRasterPicture result;
    TPcxHeader h;
    if (!DecodePcxHeader(b, h)) return result;
    const int bits = h.BitsPerPixel, planes = h.Planes;
    const bool trueColour = bits == 8 && (planes == 3 || planes == 4);
    const bool indexed = planes == 1 || (bits == 1 && planes <= 4);
    if (!trueColour && !indexed) {
        result.Status = rsUnsupported;
        return result;
    }
    const int64_t width = h.Width(), height = h.Height();
    if (width * height > maxPixels) {
        result.Status = rsTooLarge;
        return result;
    }

    // Palette: 256 colours after a 12 byte at the end for 8-bit pictures,
    // black and white for 1-bit ones, else the header's 16 colours.
    uint8_t palette[256 * 3] = {};
    const int64_t size = int64_t(b.size());
    if (bits == 8 && planes == 1) {
        // The marker and 256 RGB entries make 769 bytes; the size test keeps them clear of the
        // header. Without the marker the indexes serve as grey levels.
        if (size >= PcxHeaderSize + 769 && b[size_t(size - 769)] == 0x0C)
            std::memcpy(palette, b.data() + size - 768, 768);
        else
            for (int i = 0; i < 256; ++i) palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = uint8_t(i);
    } else if (bits == 1 && planes == 1) {
        // Only entry 1 needs setting, since entry 0 is already black.
        palette[3] = palette[4] = palette[5] = 255;
    } else {
        std::memcpy(palette, h.Palette16, sizeof h.Palette16);
    }

    result.Width = int32_t(width);
    result.Height = int32_t(height);
    result.Channels = 3;
    result.Pixels.assign(size_t(width * height * 3), 0);
    TPcxStream stream(b.subspan(PcxHeaderSize), h.Encoding == 1);
    std::vector<uint8_t> line(size_t(h.BytesPerLine) * size_t(planes));
    const size_t stride = h.BytesPerLine;
    bool complete = true;
    for (int64_t y = 0; y < height && complete; ++y) {
        // A short line is still drawn before the loop stops, with its missing part zeroed.
        complete = stream.ReadLine(line);
        uint8_t* out = result.Pixels.data() + y * width * 3;
        for (int64_t x = 0; x < width; ++x, out += 3) {
            if (trueColour) {
                for (int c = 0; c < 3; ++c) out[c] = line[size_t(c) * stride + size_t(x)];
                continue;
            }
            unsigned index = 0;
            if (planes == 1) {
                const int64_t bit = x * bits;
                const unsigned byte = line[size_t(bit / 8)];
                // Pixels are packed from the high bits down: at 2 bits, x = 5 starts at bit 10, so
                // byte 1 is shifted right by 4 and masked with 3.
                index = (byte >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
            } else {
                // Plane p supplies bit p of the index: a pixel set in planes 0 and 2 has index 5.
                for (int p = 0; p < planes; ++p)
                    index |= ((line[size_t(p) * stride + size_t(x / 8)] >> (7 - x % 8)) & 1u) << p;
            }
            std::memcpy(out, palette + 3 * index, 3);
        }
    }
    result.Status = complete ? rsOk : rsTruncated;
    return result;
}
