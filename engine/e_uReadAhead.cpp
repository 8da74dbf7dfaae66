/*
 * Delivers numbered windows of data in ascending order, read ahead by a worker thread or, with
 * depth 0 or less, on demand in the caller's thread. Run takes a free buffer, fills it unlocked
 * and queues it in the ring; Next swaps it with the caller's buffer, which returns to the free
 * list. One mutex guards the queue, and one condition variable wakes both sides.
 */
#include "engine/e_uReadAhead.h"

#include <algorithm>

TReadAhead::TReadAhead(int64_t windows, size_t windowBytes, size_t headroom, TReadWindow read, int depth)
    : windows_(std::max<int64_t>(windows, 0)),
      bufferBytes_(headroom + windowBytes),
      headroom_(headroom),
      read_(std::move(read)),
      ahead_(depth > 0),
      ring_(size_t(std::clamp(depth, 1, 3)))
{
    if (!ahead_) return;
    // Every buffer is made here: the pass itself allocates nothing.
    free_.reserve(ring_.size() + 1);
    for (size_t k = 0; k < ring_.size(); ++k) free_.emplace_back(bufferBytes_, uint8_t(0));
    if (windows_ > 0 && read_) {
        // Set before the thread starts; otherwise an early Next could find nothing queued and
        // report the end.
        running_ = true;
        thread_ = std::thread([this] { Run(); });
    }
}

TReadAhead::~TReadAhead() { Stop(); }

void TReadAhead::Stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Changed under the mutex, so a thread about to wait cannot miss the wake-up.
        stop_ = true;
    }
    changed_.notify_all();
    // Waits for a read in progress to return; a repeated Stop finds nothing to join.
    if (thread_.joinable()) thread_.join();
}

void TReadAhead::Run()
{
    for (int64_t index = 0; index < windows_; ++index) {
        TByteDynArray buffer;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return stop_ || (!free_.empty() && filled_ < ring_.size()); });
            if (stop_) break;
            buffer = std::move(free_.back());
            free_.pop_back();
        }
        // The buffer is this thread's alone until it is queued below.
        TWindow window;
        window.Index = index;
        try {
            window.Got = read_(index, buffer.data() + headroom_, &window.Report);
        } catch (...) {
            // Clears what a failed read may have left after the headroom. The window is still
            // queued, marked Failed, and the pass goes on.
            std::fill(buffer.begin() + std::ptrdiff_t(headroom_), buffer.end(), uint8_t(0));
            window.Got = 0;
            window.Failed = true;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // First slot after the queued ones: head 2 with 2 filled in a ring of 3 gives slot 1.
            TSlot& slot = ring_[(head_ + filled_) % ring_.size()];
            slot.Buffer.swap(buffer);
            slot.Window = window;
            ++filled_;
        }
        changed_.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Lets a waiting Next finish once the ring is drained.
        running_ = false;
    }
    changed_.notify_all();
}

bool TReadAhead::Next(TByteDynArray& buffer, TWindow& window)
{
    if (!ahead_) {
        if (stop_ || !read_ || delivered_ >= windows_) return false;
        if (buffer.size() != bufferBytes_) buffer.assign(bufferBytes_, uint8_t(0));
        window = TWindow{};
        window.Index = delivered_++;
        try {
            window.Got = read_(window.Index, buffer.data() + headroom_, &window.Report);
        } catch (...) {
            std::fill(buffer.begin() + std::ptrdiff_t(headroom_), buffer.end(), uint8_t(0));
            window.Got = 0;
            window.Failed = true;
        }
        return true;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return stop_ || filled_ > 0 || !running_; });
    // Tests filled_, not running_, so windows queued before the worker ended are still delivered;
    // Stop discards them.
    if (stop_ || filled_ == 0) return false;
    // Sized once, on the first call, when the caller's buffer does not fit.
    if (buffer.size() != bufferBytes_) buffer.assign(bufferBytes_, uint8_t(0));
    TSlot& slot = ring_[head_];
    // Swapping avoids a copy, but the caller's previous window is given up for reuse here.
    buffer.swap(slot.Buffer);
    window = slot.Window;
    free_.push_back(std::move(slot.Buffer));
    slot.Buffer = TByteDynArray();
    head_ = (head_ + 1) % ring_.size();
    --filled_;
    lock.unlock();
    changed_.notify_all();
    return true;
}
