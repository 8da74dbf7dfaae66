// Layout record of a drive holding this file system; the reader fills it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TAPFSInfo {
    int64_t BlockSize = 0;

    bool IsContainerBroken = false;
    std::string UUID;
    int64_t TotalBlockCount = 0;
    std::vector<int32_t> Volumes;
};
