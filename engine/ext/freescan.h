// The free-block scan: blocks free in a group's bitmap and claimed by nothing
// the walk met, read for directory blocks of deleted folders. A group's scan
// says what it found; the walk adds it in the groups' order.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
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
    std::vector<uint8_t> Bitmap;  // the group's block bitmap as read (zeros when it was not)
};

// Blocks in a row that are no directory block after which a group's scan
// ends: a budget shared by the groups the scan may read.
int64_t ExtFreeScanLimit(const TExtXInfo& info);

// Scans group g: its blocks free in its bitmap and not `claimed` (null: no
// claims looked at), until `limit` blocks in a row are no directory block or
// `stop` says so. `chunk` is the room of its reads.
void ScanExtFreeGroup(PDriveInfo drive, const TExtXInfo& info, int64_t g, int64_t limit,
                      const std::vector<uint8_t>* claimed, TByteDynArray& chunk, const std::function<bool()>& stop,
                      TExtFreeGroup& out);

// Whether a claim of `claimed` falls on a block the scan's bitmap says is
// free: a scan made without the claims then differs from one made with them.
bool ExtClaimsFreeBlocks(const TExtXInfo& info, int64_t g, const std::vector<uint8_t>& claimed,
                         const TExtFreeGroup& scan);

// The groups scanned ahead, without the claims (which the walk is still
// making), on another thread while the walk runs. The walk takes each group's
// scan in order, or scans it itself when the thread has not begun it.
class TExtFreeScansAhead {
public:
    TExtFreeScansAhead(PDriveInfo drive, const TExtXInfo& info);
    // The scans, on the other thread.
    void Run(TByteDynArray& chunk, const std::function<bool()>& stop);
    // Group g's scan when it was made ahead (waiting for it when it is being
    // made); False when it was not begun, and now never will be.
    bool Take(int64_t g, TExtFreeGroup& out);
    const uint64_t Drive;

private:
    enum class TState : uint8_t { None, Waiting, Running, Done, Taken };
    PDriveInfo drive_;
    const TExtXInfo& info_;
    const int64_t limit_;
    std::vector<TState> states_;  // by group
    std::vector<TExtFreeGroup> scans_;
    std::mutex mutex_;
    std::condition_variable done_;
};
