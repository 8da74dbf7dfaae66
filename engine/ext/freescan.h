// The free-block scan: blocks free in a group's bitmap and claimed by nothing
// the walk met, read for directory blocks of deleted folders. Each group is
// read on its own (on worker threads where the process has the cores) and
// what it found is added by the walk in the groups' order.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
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

// Scans 0..count-1 run on worker threads, taken in order by the caller, who
// runs one itself when no worker has begun it.
class TExtFreeGroupScans {
public:
    using TScan = std::function<void(size_t i, TExtFreeGroup& out, TByteDynArray& chunk, const std::function<bool()>& stop)>;
    // `chunk`: the caller's own room.
    TExtFreeGroupScans(size_t count, int workers, TScan scan, TByteDynArray& chunk);
    ~TExtFreeGroupScans();
    TExtFreeGroupScans(const TExtFreeGroupScans&) = delete;
    TExtFreeGroupScans& operator=(const TExtFreeGroupScans&) = delete;

    // Scan i's finds, once it is done; i counts up from 0.
    const TExtFreeGroup& Take(size_t i);

    // Threads worth starting beside the walk's: each holds a window of its
    // own, so fewer than the folders' read-ahead.
    static int Workers();

private:
    enum class TState { Waiting, Running, Done };
    void Run();
    void RunOne(size_t i, TByteDynArray& chunk, std::unique_lock<std::mutex>& lock);

    const TScan scan_;
    TByteDynArray& chunk_;
    std::vector<TExtFreeGroup> results_;
    std::vector<TState> states_;
    std::vector<std::exception_ptr> failures_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable done_;
    size_t next_ = 0;  // the first scan no one has begun
    bool waiting_ = false;
    bool stop_ = false;
};
