/*
 * Hashes a buffer in one update, or a file in pieces of 64 KiB so that a large image is not held
 * in memory whole.
 */
#include "tests/support/Sha256.h"

#include <cstdio>
#include <vector>

#include "foundation/uSha256.h"

std::string Sha256Hex(std::span<const uint8_t> data)
{
    TSha256 s;
    s.Update(data.data(), data.size());
    return s.Hex();
}

std::string Sha256OfFile(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return {};
    TSha256 s;
    std::vector<uint8_t> buf(1 << 16);
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) s.Update(buf.data(), n);
    std::fclose(f);
    return s.Hex();
}
