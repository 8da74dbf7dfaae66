// Hikvision recorder file-system layout record of a drive (byte offsets from the volume's start).
#pragma once

#include <cstdint>

struct THikvisionInfo {
    int64_t DataBlockSize = 0;
    int64_t DataBlocksOffset = 0;
    int64_t DataBlocksCount = 0;
};
