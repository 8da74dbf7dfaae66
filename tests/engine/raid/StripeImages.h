// Members of md-style arrays laid out from a source image by the tests
// themselves (no metadata): RAID 0, or RAID 5 left-symmetric, data from each
// member's byte 0, and the members mounted as images.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/drives/e_uDrives.h"
#include "engine/raid/e_uRaid.h"
#include "tests/support/Fixtures.h"

namespace stripe_images {

constexpr int64_t kChunk = 65536;

// The members of `n` holding `source`: RAID 5 (left-symmetric) when `parity`, else RAID 0.
inline std::vector<std::vector<uint8_t>> LayOut(const std::vector<uint8_t>& source, int n, bool parity)
{
    const int data = parity ? n - 1 : n;
    const int64_t rows = (int64_t(source.size()) + data * kChunk - 1) / (data * kChunk);
    std::vector<std::vector<uint8_t>> members(size_t(n), std::vector<uint8_t>(size_t(rows * kChunk), 0));
    for (int64_t r = 0; r < rows; ++r) {
        const int p = parity ? n - 1 - int(r % n) : -1;
        for (int i = 0; i < data; ++i) {
            const int member = parity ? (p + 1 + i) % n : i;
            const int64_t from = (r * data + i) * kChunk;
            uint8_t* chunk = members[size_t(member)].data() + r * kChunk;
            if (from < int64_t(source.size()))
                std::memcpy(chunk, source.data() + from, size_t(std::min<int64_t>(kChunk, int64_t(source.size()) - from)));
            if (parity) {
                uint8_t* pChunk = members[size_t(p)].data() + r * kChunk;
                for (int64_t b = 0; b < kChunk; b += 8) {
                    uint64_t a = 0, d = 0;
                    std::memcpy(&a, pChunk + b, 8);
                    std::memcpy(&d, chunk + b, 8);
                    a ^= d;
                    std::memcpy(pChunk + b, &a, 8);
                }
            }
        }
    }
    return members;
}

// Every 4-byte group reversed, as some controllers store words.
inline void Reverse4(std::vector<uint8_t>& bytes)
{
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4)
        std::reverse(bytes.begin() + std::ptrdiff_t(i), bytes.begin() + std::ptrdiff_t(i + 4));
}

// Writes the members under `dir` and mounts them: one member record each
// (the image's own drive, data from byte 0, its whole size); empty on failure.
inline std::vector<TRaidDisk> MountMembers(const std::vector<std::vector<uint8_t>>& members, const std::string& dir)
{
    std::vector<TRaidDisk> disks;
    for (size_t k = 0; k < members.size(); ++k) {
        const std::string path = dir + "/m" + std::to_string(k) + ".img";
        if (!WriteWholeFile(path, members[k]) || !Drives.Mount(path)) return {};
        int32_t drive = -1;
        for (int32_t n = 0; n < Drives.Count() && drive < 0; ++n) {
            const TDriveInfo& d = Drives.List[size_t(n)];
            if (d.Drive == path && !d.IsSubDrive && d.FirstSector == 0) drive = n;
        }
        if (drive < 0) return {};
        disks.push_back({drive, 0, int64_t(members[k].size())});
    }
    return disks;
}

// A laid-out array's record: the kind, 64 KiB blocks, the members in order.
inline TRaidInfo StripeInfo(TRaidType type, const std::vector<TRaidDisk>& disks)
{
    TRaidInfo info;
    TRaid::ClearInfo(info);
    info.RaidType = type;
    info.BlockOrder = type == rt5 ? rboLeftSynchronous : rboNone;
    info.BlockSize = int32_t(kChunk);
    info.Disks = disks;
    info.DisksInGroup = int32_t(disks.size());
    info.Status = TRaid::GetStatus(info);
    return info;
}

}  // namespace stripe_images
