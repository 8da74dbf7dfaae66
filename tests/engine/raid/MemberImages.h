// Member images for metadata tests: zero-filled disks on which the tests lay
// out a vendor's metadata and stamp every array sector with its own address,
// so that an assembled array can be read back sector by sector.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/drives/e_uDrives.h"
#include "engine/sectors/e_uReadSectors.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/Fixtures.h"

namespace member_images {

struct Image {
    explicit Image(int64_t sectors = 4096) : bytes(size_t(sectors) * 512, 0) {}
    std::vector<uint8_t> bytes;
    bool big = true;
    void Put(int64_t at, int width, uint64_t value)
    {
        for (int i = 0; i < width; ++i)
            bytes[size_t(at) + size_t(big ? width - 1 - i : i)] = uint8_t(value >> (8 * i));
    }
    void Text(int64_t at, const std::string& s) { std::memcpy(&bytes[size_t(at)], s.data(), s.size()); }
};

// Sector `at` of the image holds array address `address`.
inline void Stamp(Image& img, int64_t at, int64_t address)
{
    std::memcpy(&img.bytes[size_t(at) * 512], &address, sizeof address);
    std::memcpy(&img.bytes[size_t(at) * 512 + 504], "STAMP\0\0", 8);
}

// Addresses first .. first + count*n of a stripe over `members` (strips of
// `strip` sectors, data from sector `start` of each member); strip 0 = one member after the other.
inline void StampStripe(std::vector<Image*> members, int64_t strip, int64_t start, int64_t perMember,
                        int64_t first = 0)
{
    const auto n = int64_t(members.size());
    for (int64_t a = 0; a < perMember * n; ++a) {
        if (strip == 0) {
            Stamp(*members[size_t(a / perMember)], start + a % perMember, first + a);
            continue;
        }
        const int64_t s = a / strip, disk = s % n, row = s / n;
        Stamp(*members[size_t(disk)], start + row * strip + a % strip, first + a);
    }
}

// Stamped sectors of the array drive that read back their own address.
inline int64_t GoodStamps(int32_t array)
{
    TDriveInfo& d = Drives.List[size_t(array)];
    std::vector<uint8_t> buf(512 * 64);
    int64_t good = 0;
    for (int64_t s = 0; s < d.SectorsCount; s += 64) {
        const int64_t n = std::min<int64_t>(64, d.SectorsCount - s);
        ReadSectors(&d, d.FirstSector + s, n, buf.data());
        for (int64_t i = 0; i < n; ++i) {
            int64_t stamp = -1;
            std::memcpy(&stamp, &buf[size_t(i) * 512], sizeof stamp);
            good += stamp == s + i && std::memcmp(&buf[size_t(i) * 512 + 504], "STAMP", 5) == 0;
        }
    }
    return good;
}

// Drive numbers of the assembled arrays in the list.
inline std::vector<int32_t> Arrays()
{
    std::vector<int32_t> arrays;
    for (int32_t n = 0; n < Drives.Count(); ++n)
        if (Drives.IsRaidPhysical(n)) arrays.push_back(n);
    return arrays;
}

inline std::string Save(const std::string& dir, const std::string& name, const Image& image)
{
    const std::string path = dir + "/" + name;
    EXPECT_TRUE(WriteWholeFile(path, image.bytes));
    return path;
}

}  // namespace member_images
