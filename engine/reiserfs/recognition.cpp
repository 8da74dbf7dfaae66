#include "engine/reiserfs/e_uReiserFS.h"
#include "engine/e_uGeneral.h"

#include <algorithm>
#include <cctype>
#include <string>

bool TReiserFS::IsPartition(std::span<const uint8_t> buf, int64_t p)
{
    if (p < 0 || p + 204 > static_cast<int64_t>(buf.size())) return false;
    auto le = [&](int64_t at, int64_t n) { return ReadBufferValue(buf, boLittleEndian, at, n); };
    if (le(p, 4) == 0 || le(p + 44, 2) == 0 || le(p + 68, 2) == 0 || le(p + 70, 2) == 0 || le(p + 72, 2) == 0)
        return false;
    std::string magic(buf.begin() + p + 52, buf.begin() + p + 64);
    std::transform(magic.begin(), magic.end(), magic.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return magic.find("REISER") != std::string::npos;
}
