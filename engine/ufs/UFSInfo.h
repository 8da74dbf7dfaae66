// Layout record of a drive holding this file system; the reader fills it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TUFSInfo {
    int64_t BlockSize = 0;
    int64_t SuperBlockSector = 0;

};
