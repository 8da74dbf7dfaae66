// ReFS layout record of a drive; the reader fills it.
#pragma once

#include <cstdint>

struct TReFSInfo {
    int32_t SectorsPerCluster = 0;
};
