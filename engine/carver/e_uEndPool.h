// Format ends and first looks worked out ahead of the scan, on a few threads.
//
// The windows a deep analysis will scan are shown here first, in order, as
// they are read. A thread of the pool takes a first look at each window: per
// sector the few facts the carver asks of every sector (TSectorLook), and the
// headers that may open a file. Every such header starts a job: a TFormatEnd
// of its own, fed that file's sectors window by window while the scan is
// still behind, keeping a record of its state after each sector where it
// changed. The carver, opening a file at such a header, follows that record
// (TFollowedEnd) instead of feeding a TFormatEnd itself: the same bytes give
// the same states at the same sectors, so the scan makes the same files in
// the same order. Jobs whose header the scan passes without opening a file
// there are dropped; a look or a job the scan needs and no thread has done
// yet is done by the scan's thread itself.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/carver/e_uFormatEnd.h"
#include "engine/e_uTypes.h"

// What the carver asks of every sector, found once per window.
struct TSectorLook {
    static constexpr int kMarkers = 2;
    uint64_t Last8 = 0;     // the sector's last eight bytes, as they lie
    int16_t ZeroTail = -1;  // the last 16 bytes zero: the length before the zeros; else -1
    int16_t EndMarks[kMarkers] = {-1, -1};  // per end marker looked for: its last place; -1: none
    bool MayHead = true;    // some header may start the sector
};

// The pool's lock: held for a few hundred instructions at a time by four
// kinds of thread, so a taker spins a little before it sleeps; sleeping and
// being woken cost far more than the wait.
class TPoolMutex {
public:
    void lock();
    bool try_lock() { return mutex_.try_lock(); }
    void unlock() { mutex_.unlock(); }

private:
    std::mutex mutex_;
};

class TEndPool {
public:
    // A format end's state after a sector of its file.
    struct TSnapshot {
        TFormatEnd::TState State = TFormatEnd::TState::Running;
        int64_t End = 0;
        int64_t LastMark = 0;
        bool Verified = false;
        bool DataBroken = false;
        bool operator==(const TSnapshot&) const = default;
    };
    struct TJob;
    // What the follower of a job has seen of its record (the scan's thread's alone).
    struct TSeen {
        int64_t Known = 0;  // sectors whose state is known
        bool Done = false;  // every later sector's too
        std::vector<std::pair<int64_t, TSnapshot>> Log;
        size_t Cursor = 0;
        TSnapshot Now;
    };
    // The first look at a window of count sectors: a look per sector, and the
    // headers (sector in the window, end rule) that may open a file.
    using TLook = std::function<void(const TByteDynArray& window, int64_t count, TSectorLook* looks,
                                     std::vector<std::pair<int64_t, TEndRule>>& heads)>;
    // Starts a job's end as the carver starts a file's at that sector; on any thread.
    using TStart = std::function<void(TFormatEnd& end, TEndRule rule, int64_t sector)>;

    TEndPool(int64_t bytesPerSector, TLook look, TStart start, int threads);
    ~TEndPool();
    TEndPool(const TEndPool&) = delete;
    TEndPool& operator=(const TEndPool&) = delete;

    // The next window of the scan (count sectors from firstSector, in
    // order). Called on the reading thread.
    void AddWindow(int64_t firstSector, int64_t count, std::shared_ptr<const TByteDynArray> bytes);
    // The first look at a window not shown yet, taken on the calling thread
    // (the one that read it) and kept for AddWindow.
    void LookFirst(int64_t firstSector, int64_t count, const std::shared_ptr<const TByteDynArray>& bytes);
    // The scan is at sector: the windows wholly before it and their jobs are
    // dropped. Gives the looks of the window holding sector, with its first
    // sector, count and bytes; null looks when the pool has no such window.
    struct TLooks {
        std::shared_ptr<const std::vector<TSectorLook>> Looks;
        const TByteDynArray* Bytes = nullptr;
        int64_t First = 0, Count = 0;
    };
    TLooks Passed(int64_t sector);
    // The job of the header at sector with that rule, now followed; null when
    // there is none.
    std::shared_ptr<TJob> Follow(int64_t sector, TEndRule rule);
    // The followed job's state after sector k of its file (0: the header's);
    // waits for the job's thread, or does the work here.
    TSnapshot At(TJob& job, int64_t k, TSeen& seen);
    // The followed file was closed.
    void Unfollow(const std::shared_ptr<TJob>& job);
    // Ends the threads and drops every job and window.
    void Stop();
    // Windows were shown since the pool was made.
    bool Fed() const { return fed_.load(std::memory_order_acquire); }

private:
    static constexpr int64_t kWakeWindows = 16;  // windows to look at that wake a thread
    static constexpr int kWindowsPerTurn = 8;   // windows a thread feeds a job at a time
    struct TWindow {
        int64_t First = 0, Count = 0;
        std::shared_ptr<const TByteDynArray> Bytes;
        std::shared_ptr<std::vector<TSectorLook>> Looks;
        bool Looked = false, Looking = false;
        std::vector<std::shared_ptr<TJob>> Jobs;  // of its headers
    };
    void Run();
    TWindow* WindowOf(int64_t sector);
    // Both called with the lock held, which they unlock meanwhile.
    void LookAt(TWindow& window, std::unique_lock<TPoolMutex>& lock);
    // The jobs of a window's headers, made outside the lock.
    static std::vector<std::shared_ptr<TJob>> MakeJobs(int64_t firstSector,
                                                       const std::vector<std::pair<int64_t, TEndRule>>& heads);
    // The window's looks are in: its headers' jobs are queued. With the lock held.
    void Looked(TWindow& window, std::shared_ptr<std::vector<TSectorLook>> looks,
                std::vector<std::shared_ptr<TJob>> jobs);
    bool FeedWindow(TJob& job, std::unique_lock<TPoolMutex>& lock);
    void Queue(const std::shared_ptr<TJob>& job);
    void WaitBriefly(std::unique_lock<TPoolMutex>& lock);

    const int64_t bps_;
    const TLook look_;
    const TStart start_;
    const int threads_;

    TPoolMutex mutex_;
    std::condition_variable_any work_;  // looks or jobs to do, or stop
    std::deque<TWindow> windows_;      // from the scan's window on
    struct TFirstLook {
        const TByteDynArray* Bytes = nullptr;
        std::shared_ptr<std::vector<TSectorLook>> Looks;
        std::vector<std::shared_ptr<TJob>> Jobs;
    };
    std::map<int64_t, TFirstLook> firstLooks_;  // by first sector, of windows not shown yet
    // Looks of passed windows: reused once no one else holds them (no
    // allocation per window, none freed on another thread).
    std::vector<std::shared_ptr<std::vector<TSectorLook>>> spareLooks_, retiredLooks_;
    int64_t unwoken_ = 0;                       // windows shown since a thread was last woken
    int64_t unlooked_ = 0;             // windows not looked at nor being looked at
    std::deque<std::shared_ptr<TJob>> ready_;     // jobs with bytes to feed
    std::vector<std::shared_ptr<TJob>> waiting_;  // jobs that fed every window so far
    std::shared_ptr<TJob> followed_;
    std::vector<std::thread> pool_;
    bool stop_ = false;
    int idle_ = 0;  // threads waiting for work
    std::atomic<bool> fed_{false};
};

// A carved file's end: fed here sector by sector, or followed from a job of
// the pool. The carver's view of TFormatEnd.
class TFollowedEnd {
public:
    // Ends any following; the TFormatEnd to start here, for a file of that rule.
    TFormatEnd& Restart(TEndRule rule);
    void Follow(TEndPool& pool, std::shared_ptr<TEndPool::TJob> job, TEndRule rule, int64_t bytesPerSector);
    void Stop();
    // The file's sector at byte `at` of the file (a whole sector).
    void Feed(const uint8_t* data, int64_t length, int64_t at);

    TFormatEnd::TState State() const { return job_ ? now_.State : own_.State(); }
    TEndRule Rule() const { return rule_; }
    int64_t End() const { return job_ ? now_.End : own_.End(); }
    int64_t LastMark() const { return job_ ? now_.LastMark : own_.LastMark(); }
    bool Verified() const { return job_ ? now_.Verified : own_.Verified(); }
    bool DataBroken() const { return job_ ? now_.DataBroken : own_.DataBroken(); }

private:
    TFormatEnd own_;
    TEndPool* pool_ = nullptr;
    std::shared_ptr<TEndPool::TJob> job_;
    TEndPool::TSeen seen_;
    TEndRule rule_ = TEndRule::None;
    int64_t bps_ = 512;
    TEndPool::TSnapshot now_;
    int64_t lastAt_ = -1;  // the byte of the file last asked for
};
