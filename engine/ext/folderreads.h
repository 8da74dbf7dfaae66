// The walk's folders read ahead of it: a folder's blocks read, their entries
// listed and the inodes of its first entries decoded on worker threads, in
// the order the walk takes the folders, while the walk adds the ones before
// to the catalog. What a read finds damaged is kept with it and counted by
// the walk when it takes the read, as one thread would have counted it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/ext/e_uExtX.h"

// Blocks of one folder read at most; entries of a folder whose inodes are
// decoded with its read (the walk decodes the rest as it adds them).
inline constexpr int64_t kMaxExtDirectoryBlocks = int64_t(1) << 20;
inline constexpr size_t kExtFolderDecoded = 512;

// Inodes decoded as TExtX::ReadInode decodes them, through a cache of one's
// own; what could not be read or decoded is counted here.
class TExtInodeLane {
public:
    TExtInodeLane(TExtX& reader, PDriveInfo drive);
    TExtInodeLane(const TExtInodeLane&) = delete;
    TExtInodeLane& operator=(const TExtInodeLane&) = delete;

    // upTo: the last inode to be read next in order (see TExtInodeTableCache).
    bool Read(int64_t n, TExtInode& result, int64_t upTo = 0);
    // The room of a folder's block reads.
    std::vector<uint8_t> Blocks;
    // What could not be read or decoded since the last call.
    TExtXDamage TakeDamage();

private:
    PDriveInfo drive_;
    const TExtXInfo& info_;
    TExtInodeTableCache cache_;
    TExtInodeContext context_;
    TExtXDamage damage_;  // of the inodes' reads only
};

// One folder as the walk reads it before adding its entries.
struct TExtFolderRead {
    // Blocks read at once: where, how many, and the bytes that failed.
    struct TBatch {
        int64_t Start = 0;
        int64_t Count = 0;
        int64_t Unreadable = 0;
    };
    std::vector<TBatch> Batches;
    std::vector<TExtStatus> Statuses;  // each block read, in order
    std::vector<TExtDirectoryEntry> Entries;
    size_t Used = 0;                    // entries of this folder (the rest keep their names' room)
    std::vector<uint8_t> Repeated;      // records that another of the same name and inode stands for
    // The inodes of the first entries, decoded (an entry skipped or past
    // them: none); readable as TExtX::ReadInode says.
    std::vector<TExtInode> Inodes;
    std::vector<uint8_t> Readable;
    size_t Decoded = 0;
    std::vector<std::pair<uint32_t, uint32_t>> Order;  // (inode, entry) to decode, by inode
    TExtXDamage InodeDamage;  // what the inodes' reads found
};

// Marks each (name, inode) but one: its live record when it has one (a
// deleted record of the pair is an old copy of it, wherever it lies), else
// its first record.
void MarkRepeatedExtEntries(std::span<const TExtDirectoryEntry> entries, std::vector<uint8_t>& repeated);

// Reads a folder's blocks (its runs, holes skipped, at most kMaxExtDirectoryBlocks)
// into `read`, lists their entries and decodes the inodes of the first
// kExtFolderDecoded entries that are not repeated or the folder itself
// (`self`). `stopped` is asked between reads.
void ReadExtFolder(PDriveInfo drive, const TExtXInfo& info, const TBlockRuns& runs, int64_t self,
                   TExtInodeLane& lane, const std::function<bool()>& stopped, TExtFolderRead& read);

// Live folders read on worker threads in the order they are queued.
class TExtFolderReadAhead {
public:
    // `workers` threads (at least one).
    TExtFolderReadAhead(TExtX& reader, PDriveInfo drive, int workers);
    ~TExtFolderReadAhead();
    TExtFolderReadAhead(const TExtFolderReadAhead&) = delete;
    TExtFolderReadAhead& operator=(const TExtFolderReadAhead&) = delete;

    // A live folder (its inode and runs) queued by the walk, after those
    // queued before.
    void Queue(int64_t self, const TBlockRuns& runs);
    // The read of the first folder queued and not taken (read here when no
    // worker has begun it); it goes back with Give. Null when none waits
    // or it is not inode `self`'s.
    std::unique_ptr<TExtFolderRead> Take(int64_t self);
    void Give(std::unique_ptr<TExtFolderRead> read);

private:
    enum class TState { Waiting, Reading, Done };
    struct TJob {
        int64_t Self = 0;
        TBlockRuns Runs;
        int64_t Blocks = 0;
        TState State = TState::Waiting;
        std::unique_ptr<TExtFolderRead> Read;
        std::exception_ptr Failure;  // what the read threw
    };

    void Run(size_t lane);
    TJob* NextJob();  // under the lock
    std::unique_ptr<TExtFolderRead> Room();  // under the lock
    void ReadJob(TJob& job, TExtInodeLane& lane, std::unique_lock<std::mutex>& lock);

    PDriveInfo drive_;
    const TExtXInfo& info_;
    std::vector<std::unique_ptr<TExtInodeLane>> lanes_;  // the walk's own first
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable work_, done_;
    std::deque<TJob> jobs_;
    std::vector<std::unique_ptr<TExtFolderRead>> spare_;
    int64_t aheadBlocks_ = 0;  // blocks of the jobs begun and not taken
    int idle_ = 0;             // workers waiting for a job
    bool waiting_ = false;     // the walk waits for its job
    std::atomic<bool> stop_ = false;
};
