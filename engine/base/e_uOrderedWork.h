// Items made ahead on helper threads and taken in order on the calling thread.
//
// Item k lives in slot k % ahead; a helper takes the next item no one has
// taken once its slot is free, makes it with its own maker (each thread
// builds one), and marks the slot. Next waits for the item in order: polling
// first, as a hand-over out of memory is shorter than a wake-up, then asleep.
// A maker that throws leaves its item unmade: the caller makes that one itself.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

template <typename T>
class TOrderedWork {
public:
    using TMake = std::function<void(int64_t index, T& item)>;
    // Called once on each helper thread: that thread's maker.
    using TMakerFactory = std::function<TMake()>;

    TOrderedWork(int64_t count, int64_t ahead, int threads, TMakerFactory factory)
        : count_(count), ahead_(std::max<int64_t>(ahead, 1)), slots_(new TSlot[size_t(ahead_)]),
          factory_(std::move(factory))
    {
        for (int t = 0; t < threads && count_ > 0; ++t) {
            try {
                threads_.emplace_back([this] { Run(); });
            } catch (const std::system_error&) {
                break;
            }
        }
    }
    ~TOrderedWork() { Stop(); }
    TOrderedWork(const TOrderedWork&) = delete;
    TOrderedWork& operator=(const TOrderedWork&) = delete;

    int Threads() const { return int(threads_.size()); }

    // The next item in order, its slot held until Release; null when all were
    // given or the work was stopped. `made` is False when its maker failed.
    T* Next(bool& made)
    {
        made = false;
        if (given_ >= count_ || threads_.empty()) return nullptr;
        TSlot& slot = slots_[size_t(given_ % ahead_)];
        const auto until = std::chrono::steady_clock::now() + kPoll;
        while (slot.Ready.load(std::memory_order_acquire) != given_) {
            if (std::chrono::steady_clock::now() > until) {
                std::unique_lock<std::mutex> lock(mutex_);
                waiting_ = true;
                changed_.wait(lock, [&] { return slot.Ready.load(std::memory_order_acquire) == given_; });
                waiting_ = false;
                break;
            }
            std::this_thread::yield();
        }
        made = !slot.Failed;
        return &slot.Item;
    }

    // The item Next gave goes back: its slot may be made again.
    void Release()
    {
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++given_;
            // Resting helpers are woken once half the slots are free.
            wake = resting_ > 0 && next_ <= given_ + ahead_ / 2;
        }
        if (wake) changed_.notify_all();
    }

    void Stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        for (std::thread& t : threads_)
            if (t.joinable()) t.join();
        threads_.clear();
    }

private:
    struct TSlot {
        T Item{};
        bool Failed = false;
        std::atomic<int64_t> Ready{-1};  // the index the slot holds once made
    };

    void Run()
    {
        TMake make;
        try {
            make = factory_();
        } catch (...) {
            make = nullptr;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (!stop_ && next_ < count_ && next_ >= given_ + ahead_) {
                ++resting_;
                changed_.wait(lock, [&] { return stop_ || next_ < given_ + ahead_; });
                --resting_;
            }
            if (stop_ || next_ >= count_) return;
            const int64_t index = next_++;
            lock.unlock();
            TSlot& slot = slots_[size_t(index % ahead_)];
            slot.Failed = !make;
            if (make) {
                try {
                    make(index, slot.Item);
                } catch (...) {
                    slot.Failed = true;
                }
            }
            slot.Ready.store(index, std::memory_order_release);
            lock.lock();
            if (waiting_) changed_.notify_all();
        }
    }

    const int64_t count_;
    const int64_t ahead_;
    std::unique_ptr<TSlot[]> slots_;
    const TMakerFactory factory_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int64_t next_ = 0;   // the next item a helper takes
    int64_t given_ = 0;  // items given back: item k may be made while k < given_ + ahead_
    int resting_ = 0;    // helpers waiting for a free slot
    bool waiting_ = false;
    bool stop_ = false;
    std::vector<std::thread> threads_;
    static constexpr std::chrono::microseconds kPoll{200};
};
