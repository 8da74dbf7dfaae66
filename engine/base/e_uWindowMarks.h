// The marks a full scan's first look over a window gives a reader's look at
// it: one byte per sector, not zero where one of the reader's signatures may
// hold. A reader without signatures gets none and looks at every sector.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "engine/e_uTypes.h"

// The first sector from `k` on, below `count`, that `marks` marks (`count` when
// none, `k` past it too); `k` itself without marks. Eight marks are passed by
// at a time.
inline int64_t NextMarkedSector(const uint8_t* marks, int64_t k, int64_t count)
{
    if (!marks) return k;
    for (; k + 8 <= count; k += 8) {
        uint64_t w;
        std::memcpy(&w, marks + k, 8);
        if (w == 0) continue;
        if constexpr (std::endian::native == std::endian::little) return k + std::countr_zero(w) / 8;
        return k + std::countl_zero(w) / 8;
    }
    for (; k < count; ++k)
        if (marks[k]) return k;
    return count;
}

// A full scan's first look over a window of `count` sectors in `buf`, kept
// for the windows to come: it sets marks and lookMarks as the partition
// search's window marks do (all but the listed volumes' starts), and any
// thread may run it. lookMarks has a byte per mark.
using TFirstLook = std::function<bool(const TByteDynArray& buf, int64_t count, std::vector<uint8_t>& marks,
                                       uint8_t* lookMarks)>;
