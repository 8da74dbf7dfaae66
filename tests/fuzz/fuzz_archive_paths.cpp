// The archive viewer's folder linking on arbitrary entry names: every parent
// is a folder of the list, and every chain of parents ends at the top.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/formats/archive/archive_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One entry per line; a first byte of 'd' makes it a folder.
    std::vector<arc::TArchiveEntry> entries;
    size_t start = 0;
    for (size_t i = 0; i <= size && entries.size() < 4096; ++i) {
        if (i < size && data[i] != '\n') continue;
        arc::TArchiveEntry e;
        std::string line(reinterpret_cast<const char*>(data) + start, i - start);
        e.IsFolder = !line.empty() && line[0] == 'd';
        e.strName = line.empty() ? line : line.substr(1);
        e.iSize = e.IsFolder ? -1 : static_cast<int64_t>(line.size());
        entries.push_back(std::move(e));
        start = i + 1;
    }
    arc::LinkArchiveParents(entries);
    const int32_t n = static_cast<int32_t>(entries.size());
    for (const arc::TArchiveEntry& e : entries) {
        int steps = 0;
        for (int32_t p = e.ParentIndex; p != -1; p = entries[static_cast<size_t>(p)].ParentIndex) {
            if (p < 0 || p >= n || !entries[static_cast<size_t>(p)].IsFolder || ++steps > n) std::abort();
        }
    }
    return 0;
}
