#include "engine/analysis/e_uScanWindows.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "foundation/uSpinPause.h"

namespace {

// Waiting for a window out of the page cache, or for the scan to give one
// back, takes less than being woken: a thread polls this long before it
// sleeps (a disk).
constexpr std::chrono::microseconds kPoll{200};

}  // namespace

TScanWindows::TScanWindows(int64_t windows, size_t bytes, size_t marks, TReadAhead::TReadWindow read, int workers)
    : windows_(read ? std::max<int64_t>(windows, 0) : 0), read_(std::move(read))
{
    workers = windows_ > 1 ? std::clamp(workers, 0, 4) : 0;
    ring_ = int64_t(std::max(workers, 1)) * kSlotsPerWorker;
    slots_ = std::make_unique<TSlot[]>(size_t(ring_));
    for (int64_t k = 0; k < ring_; ++k) {
        TWindow& w = slots_[size_t(k)].Window;
        w.Bytes.assign(bytes, uint8_t(0));
        w.Marks.assign(marks, uint8_t(0));
        w.LookMarks.assign(marks, uint8_t(0));
    }
    // The workers wait for the first Next, when all are made (each takes every
    // Workers()-th window) and the look is set.
    const std::lock_guard<std::mutex> lock(mutex_);
    for (int w = 0; w < workers; ++w) {
        try {
            threads_.emplace_back([this, w] { Run(w); });
        } catch (const std::system_error&) {
            break;  // fewer workers, or none: Next reads itself
        }
    }
    // The ring as the workers made share it.
    ring_ = int64_t(std::max<size_t>(threads_.size(), 1)) * kSlotsPerWorker;
    resting_.assign(threads_.size(), -1);
}

TScanWindows::~TScanWindows() { Stop(); }

void TScanWindows::Stop()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : threads_)
        if (t.joinable()) t.join();
}

void TScanWindows::SetLook(TLook look, uint64_t version)
{
    auto shared = look ? std::make_shared<const TLook>(std::move(look)) : nullptr;
    const std::lock_guard<std::mutex> lock(mutex_);
    look_ = std::move(shared);
    version_ = version;
    lookVersion_.store(version, std::memory_order_release);
}

void TScanWindows::Fill(TSlot& slot, int64_t index, const std::shared_ptr<const TLook>& look, uint64_t version)
{
    TWindow& w = slot.Window;
    w.Index = index;
    w.Got = 0;
    w.Failed = false;
    w.Looked = false;
    TReadReport report;
    try {
        w.Got = read_(index, w.Bytes.data(), &report);
    } catch (...) {
        std::fill(w.Bytes.begin(), w.Bytes.end(), uint8_t(0));
        w.Failed = true;
    }
    if (!look || w.Failed) return;
    std::fill(w.Marks.begin(), w.Marks.end(), uint8_t(0));
    std::fill(w.LookMarks.begin(), w.LookMarks.end(), uint8_t(0));
    try {
        w.LookMarked = (*look)(index, w.Bytes, w.Marks, w.LookMarks.data());
        w.LookVersion = version;
        w.Looked = true;
    } catch (...) {
        // The scan looks itself.
    }
}

void TScanWindows::Run(int worker)
{
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return started_ || stop_; });
    }
    const int64_t ring = ring_;
    std::shared_ptr<const TLook> look;
    uint64_t version = 0;
    for (;;) {
        // The next window no one has taken, in order.
        const int64_t k = claimed_.fetch_add(1);
        if (k >= windows_) return;
        // The slot holds window k - ring until the scan gives it back; once
        // full, a worker rests until half the ring is free again.
        if (k >= released_.load() + ring) {
            const auto until = std::chrono::steady_clock::now() + kPoll;
            for (int i = 1; k >= released_.load(std::memory_order_relaxed) + ring; ++i) {
                SpinPause();
                if (i % 64 == 0 && std::chrono::steady_clock::now() > until) break;
            }
        }
        if (k >= released_.load() + ring) {
            std::unique_lock<std::mutex> lock(mutex_);
            resting_[size_t(worker)] = k;
            ++restingCount_;  // in full order with Next's release and test
            changed_.wait(lock, [&] { return stop_ || k < released_.load() + ring / 2; });
            --restingCount_;
            resting_[size_t(worker)] = -1;
        }
        if (stop_.load(std::memory_order_relaxed)) return;
        if (lookVersion_.load(std::memory_order_acquire) != version) {
            const std::lock_guard<std::mutex> lock(mutex_);
            look = look_;
            version = version_;
        }
        TSlot& slot = slots_[size_t(k % ring)];
        Fill(slot, k, look, version);
        // In full order with Next's waiting_ and test: one of the two sees the other.
        slot.Ready.store(k);
        if (waiting_.load()) {
            const std::lock_guard<std::mutex> lock(mutex_);
            changed_.notify_all();
        }
    }
}

const TScanWindows::TWindow* TScanWindows::Next()
{
    if (!started_) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            started_ = true;
        }
        changed_.notify_all();
    }
    // The window given before goes back: a worker that rests for room goes on
    // once half the ring is free.
    released_.store(next_);
    const int64_t ring = ring_;
    if (restingCount_.load() > 0) {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (const int64_t k : resting_)
            if (k >= 0 && k < next_ + ring / 2) {
                changed_.notify_all();
                break;
            }
    }
    if (stop_.load(std::memory_order_relaxed) || next_ >= windows_) return nullptr;
    const int64_t k = next_;
    TSlot& slot = slots_[size_t(k % ring)];
    if (threads_.empty()) {
        Fill(slot, k, nullptr, 0);
        ++next_;
        return &slot.Window;
    }
    // A window no worker has taken yet is read here rather than waited for
    // (fewer workers than the reads need, or one of them held up), with the
    // workers' look.
    int64_t untaken = k;
    if (slot.Ready.load(std::memory_order_acquire) != k && claimed_.compare_exchange_strong(untaken, k + 1)) {
        std::shared_ptr<const TLook> look;
        uint64_t version = 0;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            look = look_;
            version = version_;
        }
        Fill(slot, k, look, version);
        slot.Ready.store(k);
        ++next_;
        return &slot.Window;
    }
    // Polled without the lock, then slept for.
    const auto until = std::chrono::steady_clock::now() + kPoll;
    for (int i = 1; slot.Ready.load(std::memory_order_acquire) != k; ++i) {
        SpinPause();
        if (i % 64 == 0 && std::chrono::steady_clock::now() > until) {
            std::unique_lock<std::mutex> lock(mutex_);
            waiting_.store(true);
            changed_.wait(lock, [&] { return stop_ || slot.Ready.load() == k; });
            waiting_.store(false);
            break;
        }
    }
    if (stop_.load()) return nullptr;
    ++next_;
    return &slot.Window;
}
