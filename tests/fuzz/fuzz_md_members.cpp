// Three member images of an md array (the input cut in three equal parts)
// mounted one after the other: superblock decoding, assembly, the array's
// volumes, and reads of every drive listed, degraded or not. md checks its
// superblocks' checksums, so a superblock found at one of md's places is
// sealed again here (unless the first byte's low bit is set) for the
// mutations to reach what lies behind the checksum.
#include <cstdint>
#include <vector>

#include "tests/fuzz/FuzzMembers.h"

namespace {

uint64_t Get(const uint8_t* p, int width)
{
    uint64_t v = 0;
    for (int i = 0; i < width; ++i) v |= uint64_t(p[i]) << (8 * i);
    return v;
}

// Writes the checksum of a little-endian superblock (version 1 or 0.90) at sb, when one is there.
void Seal(uint8_t* sb, size_t room)
{
    if (room < 4096 || Get(sb, 4) != 0xA92B4EFC) return;
    const uint64_t major = Get(sb + 4, 4);
    if (major != 1 && major != 0) return;
    const size_t field = major == 1 ? 216 : 152;
    const uint64_t maxDev = Get(sb + 220, 4);
    if (major == 1 && maxDev > 1920) return;
    const size_t bytes = major == 1 ? 256 + 2 * size_t(maxDev) : 4096;
    for (int i = 0; i < 4; ++i) sb[field + size_t(i)] = 0;
    uint64_t sum = 0;
    size_t i = 0;
    for (; i + 4 <= bytes; i += 4) sum += Get(sb + i, 4);
    if (bytes - i == 2) sum += Get(sb + i, 2);
    const uint64_t csum = (sum & 0xFFFFFFFF) + (sum >> 32);
    for (int k = 0; k < 4; ++k) sb[field + size_t(k)] = uint8_t(csum >> (8 * k));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const size_t part = size / 3;
    if (part < 512) return 0;
    const bool seal = (data[0] & 1) == 0;
    const TFuzzMembers members("md", 3);
    std::vector<uint8_t> member;
    for (int k = 0; k < 3; ++k) {
        member.assign(data + size_t(k) * part, data + size_t(k + 1) * part);
        const size_t sectors = part / 512;
        if (seal)
            for (const size_t sector : {size_t(0), size_t(8), sectors >= 24 ? (sectors - 16) & ~size_t(7) : size_t(0),
                                        sectors >= 256 ? (sectors & ~size_t(127)) - 128 : size_t(0)})
                if (sector * 512 < part) Seal(member.data() + sector * 512, part - sector * 512);
        if (!members.MountBytes(k, member.data(), member.size())) return 0;
    }
    TFuzzMembers::ReadEveryDrive();
    return 0;
}
