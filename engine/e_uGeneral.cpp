/*
 * Moves integers between byte buffers and 64-bit values, unpacks FAT12 entries, handles single
 * bits and maps Windows version numbers to one code. The helpers keep no state; only
 * WindowsVersion is shared, and it stays 0 until InitWindowsVersion stores a code in it.
 */
#include "engine/e_uGeneral.h"

#include "foundation/uByteReader.h"
#include "foundation/uMessageLoop.h"

int64_t ReadBufferValue(std::span<const uint8_t> buffer, TByteOrder order, int64_t offset, int64_t count)
{
    if (count < 1 || count > 8) return 0;
    const int n = static_cast<int>(count);
    return static_cast<int64_t>(order == boLittleEndian ? LoadLe(buffer, offset, n) : LoadBe(buffer, offset, n));
}

int64_t ReadBufferValueSigned(std::span<const uint8_t> buffer, int64_t offset, int64_t count)
{
    if (count < 1 || count > 8) return 0;
    return LoadLeSigned(buffer, offset, static_cast<int>(count));
}

void WriteBufferValue(std::span<uint8_t> buffer, int64_t offset, int64_t count, int64_t value)
{
    // Checked before the loop, so a value is written whole or not at all.
    if (count <= 0 || !InBounds(buffer.size(), offset, count)) return;
    const uint64_t v = static_cast<uint64_t>(value);
    // Shifting a 64-bit value by 64 or more is undefined, hence the test on i.
    for (int64_t i = 0; i < count; ++i) buffer[offset + i] = i < 8 ? static_cast<uint8_t>(v >> (8 * i)) : 0;
}

// Two 12-bit entries share three bytes, so the middle byte is split between them. Bytes 0x34, 0x12
// give 0x234 for an even cluster and 0x123 for an odd one.
uint16_t GetFat12Value(uint8_t first, uint8_t second, bool evenCluster)
{
    if (evenCluster) return static_cast<uint16_t>(((second & 0x0F) << 8) | first);
    return static_cast<uint16_t>((second << 4) | (first >> 4));
}

uint16_t BytesToWord(uint8_t low, uint8_t high) { return static_cast<uint16_t>((high << 8) | low); }

uint32_t BytesToDWord(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3)
{
    // Widened before shifting: a byte promotes to signed int, which b3 << 24 could overflow.
    return (uint32_t(b3) << 24) | (uint32_t(b2) << 16) | (uint32_t(b1) << 8) | b0;
}

uint32_t SetBitValue(uint32_t value, uint32_t bit, bool on)
{
    // The modulo keeps the shift defined; bit 33 acts on bit 1.
    const uint32_t mask = 1u << (bit % 32);
    return on ? (value | mask) : (value & ~mask);
}

bool IsBitSet(uint32_t value, uint8_t bit) { return (value >> (bit % 32)) & 1u; }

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
        // 6.1 gives 10, while 6.3 already falls under 13.
        return minor <= 2 ? static_cast<uint8_t>(9 + minor) : 13;
    case 10:
        return 12;
    default:
        return 13;
    }
}

uint8_t GetWindowsVersionCode() { return GetWindowsVersionCode(10, 0, 2); }

// No server edition of Windows underneath: answered as the desktop system.
bool IsServerOS() { return false; }

void InitWindowsVersion()
{
    // Stored first, so handlers run by the message loop already see the code.
    WindowsVersion = GetWindowsVersionCode();
    ProcessMessagesNow();
}
