// The free-block scan: blocks free in a group's bitmap and claimed by nothing
// the walk met, read for directory blocks of deleted folders. A group's scan
// says what it found; the walk adds it in the groups' order.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/ext/e_uExtX.h"

// What one group's scan found: each directory block with the blocks after it
// that continue it, and whether the scan must end there.
struct TExtFreeGroup {
    struct TFind {
        int64_t First = 0;
        int64_t Count = 0;
        int64_t Key = 0;  // the inode its "." names
        std::vector<TExtDirectoryEntry> Entries;  // all marked deleted
    };
    std::vector<TFind> Finds;
    bool CutShort = false;  // the group lies past the end of the source
    bool Ends = false;      // nothing after this group can be read
};

// Scans group g: until `limit` blocks in a row are no directory block, or
// `stop` says so. `chunk` is the room of its reads.
void ScanExtFreeGroup(PDriveInfo drive, const TExtXInfo& info, int64_t g, int64_t limit, TByteDynArray& chunk,
                      const std::function<bool()>& stop, TExtFreeGroup& out);
