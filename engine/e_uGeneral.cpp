#include "engine/e_uGeneral.h"

#include "engine/e_uMessageLoop.h"

namespace {
bool InRange(size_t length, int64_t offset, int64_t count)
{
    return offset >= 0 && count > 0 && static_cast<uint64_t>(offset) <= length &&
           static_cast<uint64_t>(count) <= length - static_cast<uint64_t>(offset);
}

// CP437 upper half as Unicode code points.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};
}  // namespace

int64_t ReadBufferValue(std::span<const uint8_t> buffer, TByteOrder order, int64_t offset, int64_t count)
{
    if (!InRange(buffer.size(), offset, count) || count > 8) return 0;
    const uint8_t* p = buffer.data() + offset;
    uint64_t value = 0;
    if (order == boLittleEndian) {
        for (int64_t i = count - 1; i >= 0; --i) value = (value << 8) | p[i];
    } else {
        for (int64_t i = 0; i < count; ++i) value = (value << 8) | p[i];
    }
    return static_cast<int64_t>(value);
}

int64_t ReadBufferValueSigned(std::span<const uint8_t> buffer, int64_t offset, int64_t count)
{
    if (!InRange(buffer.size(), offset, count) || count > 8) return 0;
    uint64_t value = static_cast<uint64_t>(ReadBufferValue(buffer, boLittleEndian, offset, count));
    if (count < 8 && (buffer[offset + count - 1] & 0x80)) value |= ~uint64_t(0) << (8 * count);
    return static_cast<int64_t>(value);
}

void WriteBufferValue(std::span<uint8_t> buffer, int64_t offset, int64_t count, int64_t value)
{
    if (!InRange(buffer.size(), offset, count)) return;
    const uint64_t v = static_cast<uint64_t>(value);
    for (int64_t i = 0; i < count; ++i) buffer[offset + i] = i < 8 ? static_cast<uint8_t>(v >> (8 * i)) : 0;
}

uint16_t GetFat12Value(uint8_t first, uint8_t second, bool evenCluster)
{
    if (evenCluster) return static_cast<uint16_t>(((second & 0x0F) << 8) | first);
    return static_cast<uint16_t>((second << 4) | (first >> 4));
}

uint16_t BytesToWord(uint8_t low, uint8_t high) { return static_cast<uint16_t>((high << 8) | low); }

uint32_t BytesToDWord(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3)
{
    return (uint32_t(b3) << 24) | (uint32_t(b2) << 16) | (uint32_t(b1) << 8) | b0;
}

uint32_t SetBitValue(uint32_t value, uint32_t bit, bool on)
{
    const uint32_t mask = 1u << (bit % 32);
    return on ? (value | mask) : (value & ~mask);
}

bool IsBitSet(uint32_t value, uint8_t bit) { return (value >> (bit % 32)) & 1u; }

std::string OemCharToAnsiChar(uint8_t c)
{
    char32_t cp = c < 0x80 ? c : kCp437High[c - 0x80];
    std::string out;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    return out;
}

uint8_t WindowsVersion = 0;

uint8_t GetWindowsVersionCode(uint32_t major, uint32_t minor, uint32_t platformId)
{
    constexpr uint32_t platformNT = 2;
    switch (major) {
    case 0:
    case 1:
    case 2:
        return 0;
    case 3:
        return 4;
    case 4:
        if (minor == 0) return platformId == platformNT ? 5 : 1;
        if (minor == 10) return 2;
        if (minor == 90) return 3;
        return 0;
    case 5:
        return minor <= 2 ? static_cast<uint8_t>(6 + minor) : 0;
    case 6:
        return minor <= 2 ? static_cast<uint8_t>(9 + minor) : 13;
    case 10:
        return 12;
    default:
        return 13;
    }
}

uint8_t GetWindowsVersionCode() { return GetWindowsVersionCode(10, 0, 2); }

void InitWindowsVersion()
{
    WindowsVersion = GetWindowsVersionCode();
    ProcessMessagesNow();
}
