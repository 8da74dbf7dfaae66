/*
 * Walks an icon directory and accepts it only if its images lie end to end, so that the last
 * image's end is the file's length.
 */
#include "foundation/uIcoFile.h"

namespace {

constexpr int64_t HeaderSize = 6;
constexpr int64_t EntrySize = 16;

uint32_t LoadLE(std::span<const uint8_t> b, int64_t at, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[static_cast<size_t>(at + i)];
    return v;
}

}  // namespace

bool GetIcoFileSize(std::span<const uint8_t> buffer, int64_t& end, int64_t start)
{
    const int64_t size = static_cast<int64_t>(buffer.size());
    // The checks below read up to byte 11, inside the first entry.
    if (start < 0 || start > size || size - start < 12) return false;
    const int64_t count = LoadLE(buffer, start + 4, 2);
    if (count == 0) return false;
    const uint8_t reserved = buffer[static_cast<size_t>(start + 9)];
    if ((reserved != 0 && reserved != 255) || LoadLE(buffer, start + 10, 2) >= 2) return false;

    int64_t expected = HeaderSize + EntrySize * count;
    bool lastInside = false;
    int64_t lastEnd = 0;
    for (int64_t k = 0; k < count; ++k) {
        const int64_t entry = start + HeaderSize + EntrySize * k;
        lastInside = entry + EntrySize <= size;
        if (entry + 16 > size) continue;  // the image offset lies beyond the buffer
        const int64_t offset = LoadLE(buffer, entry + 12, 4);
        const int64_t bytes = LoadLE(buffer, entry + 8, 4);
        // Two images need a directory of 6 + 32 = 38 bytes, so the first starts at 38; if it takes
        // 1000 bytes, the second must start at 1038.
        if (offset != expected) return false;
        expected += bytes;
        lastEnd = offset + bytes;
    }
    if (!lastInside) return false;
    end = lastEnd;
    return true;
}
