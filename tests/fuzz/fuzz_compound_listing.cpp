// Installer databases and other compound files of arbitrary bytes listed as
// an archive: every directory entry at most once, paths built only from
// storages that hold them, sizes of streams only.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "engine/formats/ole/ole_listing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TOleFile file;
    if (file.Open(std::span<const uint8_t>(data, size)) != TOleStatus::Ok) return 0;
    const std::vector<TOleListedEntry> listed = ListOleEntries(file, 4096);
    if (listed.size() > file.Entries().size() || listed.size() > 4096) std::abort();
    for (const TOleListedEntry& e : listed) {
        if (e.Path.empty() || e.Path.front() == '/' || e.Path.back() == '/') std::abort();
        if (e.IsStorage && e.Size != 0) std::abort();
    }
    return 0;
}
