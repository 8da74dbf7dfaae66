// Integers out of untrusted bytes: a bounds check plus a copy, never a cast.
//
// Every parser of on-disk or in-file structures takes its fields through
// these. A value that does not lie wholly inside the buffer reads as 0;
// callers that must tell a zero from a short buffer check InBounds first
// (a decoder does it once for its structure's fixed part).
#pragma once

#include <cstdint>
#include <span>

// True when count bytes at offset lie inside a buffer of size bytes.
constexpr bool InBounds(uint64_t size, int64_t offset, int64_t count)
{
    return offset >= 0 && count >= 0 && uint64_t(offset) <= size && uint64_t(count) <= size - uint64_t(offset);
}

// Unsigned little-endian value of count bytes (1 to 8) at offset.
constexpr uint64_t LoadLe(std::span<const uint8_t> buf, int64_t offset, int count)
{
    if (count < 1 || count > 8 || !InBounds(buf.size(), offset, count)) return 0;
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = (value << 8) | buf[size_t(offset) + size_t(i)];
    return value;
}

// Unsigned big-endian value of count bytes (1 to 8) at offset.
constexpr uint64_t LoadBe(std::span<const uint8_t> buf, int64_t offset, int count)
{
    if (count < 1 || count > 8 || !InBounds(buf.size(), offset, count)) return 0;
    uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 8) | buf[size_t(offset) + size_t(i)];
    return value;
}

// Little-endian, sign-extended from the top bit of its last byte.
constexpr int64_t LoadLeSigned(std::span<const uint8_t> buf, int64_t offset, int count)
{
    uint64_t value = LoadLe(buf, offset, count);
    if (count >= 1 && count < 8 && (value >> (8 * count - 1)) & 1) value |= ~uint64_t(0) << (8 * count);
    return static_cast<int64_t>(value);
}

// The value of sizeof(T) bytes as T (a signed T keeps the bits as stored).
template <typename T>
constexpr T LoadLeAs(std::span<const uint8_t> buf, int64_t offset)
{
    return static_cast<T>(LoadLe(buf, offset, sizeof(T)));
}

template <typename T>
constexpr T LoadBeAs(std::span<const uint8_t> buf, int64_t offset)
{
    return static_cast<T>(LoadBe(buf, offset, sizeof(T)));
}

// For structures that state their own byte order.
template <typename T>
constexpr T LoadAs(std::span<const uint8_t> buf, int64_t offset, bool bigEndian)
{
    return bigEndian ? LoadBeAs<T>(buf, offset) : LoadLeAs<T>(buf, offset);
}
