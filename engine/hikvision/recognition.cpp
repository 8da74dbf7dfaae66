#include "engine/hikvision/e_uHikvisionFS.h"
#include "engine/e_uGeneral.h"

#include <algorithm>
#include <cctype>
#include <string>

bool THikvisionFS::IsPartition(std::span<const uint8_t> buf, int64_t p)
{
    if (p < 0 || p + 180 > static_cast<int64_t>(buf.size())) return false;
    std::string signature;
    for (int64_t i = 16; i < 48 && buf[p + i] != 0; ++i)
        signature += static_cast<char>(std::toupper(buf[p + i]));
    while (!signature.empty() && std::isspace(static_cast<unsigned char>(signature.back()))) signature.pop_back();
    while (!signature.empty() && std::isspace(static_cast<unsigned char>(signature.front()))) signature.erase(0, 1);
    if (signature != "HIKVISION@HANGZHOU") return false;
    auto s64 = [&](int64_t at) { return ReadBufferValueSigned(buf, p + at, 8); };
    auto u32 = [&](int64_t at) { return ReadBufferValue(buf, boLittleEndian, p + at, 4); };
    const bool index1 = s64(152) > 0 && u32(160) != 0;
    const bool index2 = s64(168) > 0 && u32(176) != 0;
    return s64(96) > 0 && s64(104) > 0 && s64(120) > 0 && s64(136) > 0 && u32(144) != 0 && (index1 || index2);
}
