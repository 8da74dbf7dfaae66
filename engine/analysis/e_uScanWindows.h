// The windows of a full scan, read and given their first look on worker
// threads, handed to the scan in order.
//
// Each worker takes the next window no one has taken yet into its slot of
// the ring: it copies the window in (copies out of the page cache run side
// by side where the source allows) and takes its first look while the bytes
// are in its cache. When the window the scan needs next has not been taken
// (fewer workers than the reads need, or one held up), Next reads it
// itself, with the same look. The scan's thread then only reads the few
// sectors the marks point it to. A look belongs to the
// probes of its version; the scan takes the marks of a window only when
// they were made by the version it holds now, and looks again itself when
// not (a reader's gate added after the worker looked).
//
// Without worker threads (or with none to be had) Next reads each window
// itself and leaves the look to the scan.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/base/e_uWindowMarks.h"
#include "engine/sectors/e_uReadAhead.h"

class TScanWindows {
public:
    struct TWindow {
        int64_t Index = -1;
        int64_t Got = 0;
        bool Failed = false;  // the read threw: the bytes are zeros
        TByteDynArray Bytes;
        // The first look, when a worker took it with the look of LookVersion.
        bool Looked = false;
        bool LookMarked = false;  // what the look returned
        uint64_t LookVersion = 0;
        std::vector<uint8_t> Marks, LookMarks;
    };
    // The first look at window `index`: TFirstLook with the window's count.
    using TLook = std::function<bool(int64_t index, const TByteDynArray& buf, std::vector<uint8_t>& marks,
                                     uint8_t* lookMarks)>;

    static constexpr int kSlotsPerWorker = 4;

    // `windows` windows of `bytes` bytes, each with `marks` marks; `workers`
    // threads (0: none).
    TScanWindows(int64_t windows, size_t bytes, size_t marks, TReadAhead::TReadWindow read, int workers);
    ~TScanWindows();
    TScanWindows(const TScanWindows&) = delete;
    TScanWindows& operator=(const TScanWindows&) = delete;

    // The look the workers take from now on, and its version; set before the
    // first Next, every window has it.
    void SetLook(TLook look, uint64_t version);
    // The next window in order, the one before going back to its worker; null
    // when all were given or the pass was stopped.
    const TWindow* Next();
    void Stop();
    int Workers() const { return int(threads_.size()); }

private:
    struct TSlot {
        TWindow Window;
        // The window it holds once filled; Next polls it without the lock.
        std::atomic<int64_t> Ready{-1};
    };
    void Run(int worker);
    void Fill(TSlot& slot, int64_t index, const std::shared_ptr<const TLook>& look, uint64_t version);

    const int64_t windows_;
    const TReadAhead::TReadWindow read_;
    std::unique_ptr<TSlot[]> slots_;  // window k in slots_[k % ring_]
    int64_t ring_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::shared_ptr<const TLook> look_;
    uint64_t version_ = 0;
    std::atomic<uint64_t> lookVersion_{0};  // version_, read by the workers without the lock
    int64_t next_ = 0;                      // the next window Next gives
    std::atomic<int64_t> claimed_{0};       // windows taken to be read, by a worker or by Next
    std::atomic<int64_t> released_{0};      // windows given back: their slots may be filled again
    std::vector<int64_t> resting_;          // per worker: the window it waits to fill, -1 when it does not wait
    std::atomic<int> restingCount_{0};
    std::atomic<bool> waiting_{false};  // Next asleep for a window
    bool started_ = false;              // Next was called: the workers read
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};
