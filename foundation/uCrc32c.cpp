/*
 * Carries a CRC over bytes one table lookup at a time; the first call builds the 256-entry table
 * and later calls share it.
 */
#include "foundation/uCrc32c.h"

#include <array>

uint32_t Crc32cUpdate(uint32_t crc, std::span<const uint8_t> bytes)
{
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = c & 1 ? (c >> 1) ^ 0x82F63B78u : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    for (const uint8_t b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return crc;
}
