/*
 * Next and Run share their counters under mutex_: whichever side reads claims a window by
 * advancing next_, Run queues filled windows in ring_, and Next takes them from head_. The flag
 * ahead_ says which side reads, and run_ counts the reads that lead to a switch. The reads
 * themselves run with the lock released, and changed_ wakes the other side when a window is queued
 * or taken, or when reading passes to the thread.
 */
#include "engine/sectors/e_uReadAhead.h"

#include <algorithm>
#include <system_error>

namespace {

std::chrono::nanoseconds SlowReadFor(size_t windowBytes, std::chrono::nanoseconds given)
{
    if (given.count() >= 0) return given;
    // A 1 MiB window gives 976,562 ns at this rate; a 32 KiB window would give 30,517 ns and is
    // raised to the floor of 50,000 ns.
    const auto atRate = std::chrono::nanoseconds(
        int64_t(double(windowBytes) / TReadAhead::kSlowBytesPerSecond * 1e9));
    return std::max(atRate, TReadAhead::kSlowReadFloor);
}

}  // namespace

TReadAhead::TReadAhead(int64_t windows, size_t windowBytes, size_t headroom, TReadWindow read, int depth,
                       std::chrono::nanoseconds slowRead)
    : windows_(read ? std::max<int64_t>(windows, 0) : 0),
      bufferBytes_(headroom + windowBytes),
      headroom_(headroom),
      read_(std::move(read)),
      depth_(std::clamp(depth, 0, 3)),
      slowRead_(SlowReadFor(windowBytes, slowRead)),
      ring_(size_t(std::max(depth_, 1)))
{
    if (depth_ == 0 || windows_ == 0) return;
    // Every buffer is made here: the pass itself allocates nothing.
    free_.reserve(ring_.size() + 1);
    for (size_t k = 0; k < ring_.size(); ++k) free_.emplace_back(bufferBytes_, uint8_t(0));
}

TReadAhead::~TReadAhead() { Stop(); }

void TReadAhead::Stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the lock, so Run cannot miss it between testing its condition and going to
        // sleep.
        stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

int64_t TReadAhead::ReadAheadWindows() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return aheadReads_;
}

bool TReadAhead::ReadInto(int64_t index, TByteDynArray& buffer, TWindow& window)
{
    window = TWindow{};
    window.Index = index;
    const auto started = std::chrono::steady_clock::now();
    try {
        window.Got = read_(index, buffer.data() + headroom_, &window.Report);
    } catch (...) {
        // The read may have written part of the window before it threw. The headroom in front is
        // left as it was.
        std::fill(buffer.begin() + std::ptrdiff_t(headroom_), buffer.end(), uint8_t(0));
        window.Got = 0;
        window.Failed = true;
    }
    return std::chrono::steady_clock::now() - started >= slowRead_;
}

void TReadAhead::Run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] {
            return stop_ || (ahead_ && next_ < windows_ && !free_.empty() && filled_ < ring_.size());
        });
        if (stop_) return;
        const int64_t index = next_++;
        TByteDynArray buffer = std::move(free_.back());
        free_.pop_back();
        busy_ = true;
        lock.unlock();
        // The buffer is this thread's alone until it is queued below.
        TWindow window;
        const bool slow = ReadInto(index, buffer, window);
        lock.lock();
        busy_ = false;
        ++aheadReads_;
        // The slot is worked out after the read, because Next may have taken a window meanwhile.
        // The sum stays the same: head_ 0 with filled_ 1 becomes head_ 1 with filled_ 0, slot 1
        // both times.
        TSlot& slot = ring_[(head_ + filled_) % ring_.size()];
        slot.Buffer.swap(buffer);
        slot.Window = std::move(window);
        ++filled_;
        run_ = slow ? 0 : run_ + 1;
        if (run_ >= kFastRun) {
            // Reads at memory speed: Next reads inline again once the queue is empty.
            ahead_ = false;
            run_ = 0;
        }
        lock.unlock();
        changed_.notify_all();
        lock.lock();
    }
}

bool TReadAhead::Next(TByteDynArray& buffer, TWindow& window)
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (stop_ || delivered_ >= windows_) return false;
        if (filled_ > 0) {
            // Sized once, on the first call, when the caller's buffer does not fit.
            if (buffer.size() != bufferBytes_) buffer.assign(bufferBytes_, uint8_t(0));
            TSlot& slot = ring_[head_];
            buffer.swap(slot.Buffer);
            window = std::move(slot.Window);
            free_.push_back(std::move(slot.Buffer));
            slot.Buffer = TByteDynArray();
            head_ = (head_ + 1) % ring_.size();
            --filled_;
            ++delivered_;
            lock.unlock();
            changed_.notify_all();
            return true;
        }
        // While the thread is due to read or is reading, the next window in order is its to
        // deliver, so an inline read here would break the order.
        if (!ahead_ && !busy_) break;
        changed_.wait(lock);
    }
    // Inline: every window claimed before this one was delivered, and the thread waits.
    const int64_t index = next_++;
    lock.unlock();
    if (buffer.size() != bufferBytes_) buffer.assign(bufferBytes_, uint8_t(0));
    const bool slow = ReadInto(index, buffer, window);
    lock.lock();
    ++delivered_;
    if (depth_ == 0) return true;
    run_ = slow ? run_ + 1 : 0;
    if (run_ < kSlowRun || next_ >= windows_ || stop_) return true;
    run_ = 0;
    ahead_ = true;
    // The thread is made once and sleeps in Run between spells of reading ahead; a later switch
    // needs only the notify below.
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
            ahead_ = false;  // no thread to be had: the reads stay inline
            return true;
        }
    }
    lock.unlock();
    changed_.notify_all();
    return true;
}
