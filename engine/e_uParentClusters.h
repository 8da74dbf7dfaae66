// Per-drive index from a parent key to the file numbers of its children.
#pragma once

#include <cstdint>
#include <vector>

struct TParentClusterInfo {
    int64_t Number = 0;
    std::vector<int64_t> Files;
};

// Sorted by Number ascending, each Number at most once.
using TParentClusters = std::vector<TParentClusterInfo>;
