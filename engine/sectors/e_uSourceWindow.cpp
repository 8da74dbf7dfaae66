#include "engine/sectors/e_uSourceWindow.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/BlockSource.h"

// The read ahead: one read at a time, asked for by the window's owner and
// done on this thread. Bytes belongs to the thread while Asked is set.
struct TSourceWindow::TAhead {
    std::mutex Mutex;
    std::condition_variable Wake, Done;
    IBlockSource* Source = nullptr;
    std::vector<uint8_t> Bytes;
    int64_t Start = 0, Want = 0, Got = 0;
    bool Asked = false;  // a read is waiting or under way
    bool Ready = false;  // Bytes holds what the last read gave: Got bytes at Start
    bool Ending = false;
    std::thread Thread{[this] { Loop(); }};  // last: starts once the rest is made

    ~TAhead()
    {
        {
            std::lock_guard<std::mutex> lock(Mutex);
            Ending = true;
        }
        Wake.notify_one();
        Thread.join();
    }

    void Loop()
    {
        std::unique_lock<std::mutex> lock(Mutex);
        for (;;) {
            Wake.wait(lock, [&] { return Ending || Asked; });
            if (Ending) return;
            IBlockSource* source = Source;
            const int64_t start = Start, want = Want;
            lock.unlock();
            if (Bytes.size() < size_t(want)) Bytes.resize(size_t(want));
            const int64_t got = source->ReadAt(start, Bytes.data(), want);
            lock.lock();
            Got = got;
            Asked = false;
            Ready = true;
            Done.notify_one();
        }
    }
};

TSourceWindow::TSourceWindow() = default;
TSourceWindow::~TSourceWindow() = default;
TSourceWindow::TSourceWindow(TSourceWindow&&) noexcept = default;
TSourceWindow& TSourceWindow::operator=(TSourceWindow&&) noexcept = default;

bool TSourceWindow::TakeAhead(int64_t offset, int64_t end)
{
    if (!ahead_) return false;
    TAhead& a = *ahead_;
    std::unique_lock<std::mutex> lock(a.Mutex);
    // A read under way that will hold these bytes is waited for; another is left to finish.
    if (a.Asked && (offset < a.Start || end > a.Start + a.Want)) return false;
    a.Done.wait(lock, [&] { return !a.Asked; });
    if (!a.Ready) return false;
    a.Ready = false;
    if (a.Got != a.Want || offset < a.Start || end > a.Start + a.Got) return false;
    bytes_.swap(a.Bytes);
    start_ = a.Start;
    length_ = a.Got;
    return true;
}

void TSourceWindow::ReadAhead(IBlockSource& source, int64_t size)
{
    const int64_t next = start_ + length_;
    if (!source.ConcurrentReads() || next >= size) return;
    if (!ahead_) {
        try {
            ahead_ = std::make_unique<TAhead>();
        } catch (const std::system_error&) {
            return;  // no thread to be had: the windows are read on the caller's thread
        }
    }
    TAhead& a = *ahead_;
    {
        std::lock_guard<std::mutex> lock(a.Mutex);
        if (a.Asked) return;
        a.Source = &source;
        a.Start = next;
        a.Want = std::min(kAheadBytes, size - next);
        a.Ready = false;
        a.Asked = true;
    }
    a.Wake.notify_one();
}

bool TSourceWindow::Serve(IBlockSource& source, uint8_t* out, int64_t offset, int64_t length)
{
    if (offset < 0 || length <= 0 || length > kMaxServed) return false;
    const int64_t end = offset + length;
    const int64_t lastEnd = lastEnd_;
    lastEnd_ = end;
    if (offset >= start_ && end <= spanEnd_) {
        ++served_;
        if (end > start_ + length_) return false;  // on paper, or after a failure
        if (!askedAhead_ && served_ >= kEarn && end > start_ + length_ / 2) {
            askedAhead_ = true;
            ReadAhead(source, source.Size());
        }
    } else {
        const bool forward = lastEnd >= 0 && offset >= lastEnd && offset - lastEnd <= kBytes;
        const int64_t size = source.Size();
        if (!forward || offset < failedEnd_ || size < 0 || end > size) return false;
        // Left behind just below the window by a pass that goes on in it: the window stays.
        if (end <= spanEnd_ && offset + kBytes >= start_) return false;
        const bool earned = served_ >= kEarn;
        served_ = 1;
        askedAhead_ = false;
        if (TakeAhead(offset, end)) {
            // The pass went on past the window before: the next bytes are asked for now.
            spanEnd_ = start_ + length_;
            askedAhead_ = true;
            ReadAhead(source, size);
        } else {
            const int64_t want = std::min(kBytes, size - offset);
            start_ = offset;
            spanEnd_ = offset + want;
            length_ = 0;
            if (!earned) return false;
            if (bytes_.size() < size_t(kBytes)) bytes_.resize(size_t(kBytes));
            const int64_t got = source.ReadAt(offset, bytes_.data(), want);
            // What came before a failure is kept; the rest of the span is read without windows.
            length_ = std::max<int64_t>(got, 0);
            if (got != want) {
                failedEnd_ = offset + want;
                askedAhead_ = true;  // nothing is read ahead where a read failed
                if (end > start_ + length_) return false;
            }
        }
    }
    std::memcpy(out, bytes_.data() + (offset - start_), size_t(length));
    return true;
}

void TSourceWindow::Release()
{
    *this = TSourceWindow();
}
