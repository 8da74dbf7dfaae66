// Reading the windows of a sequential pass ahead, on a thread of its own,
// while the caller works on the window it holds.
//
// Ownership: the caller holds one buffer (the one it passes to Next); the
// read-ahead thread holds the others, each either waiting to be filled, being
// filled, or filled and queued. A buffer changes hands only under the
// read-ahead's lock, in Next. The read function runs on the read-ahead thread
// only, one window at a time, in order: what it touches must be safe to use
// beside the caller (the sector layer is: its entries take SectorLayerMutex).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/e_uReadSectors.h"
#include "engine/e_uSectorLock.h"
#include "engine/e_uTypes.h"

class TReadAhead {
public:
    // Reads window `index` into `out`, which has room for the buffer's bytes
    // past the headroom; the result is kept with the window (bytes read, by the
    // caller's convention). `report` may be filled or left alone.
    using TReadWindow = std::function<int64_t(int64_t index, uint8_t* out, TReadReport* report)>;

    struct TWindow {
        int64_t Index = -1;
        int64_t Got = 0;
        bool Failed = false;  // the read function threw: the buffer is zeros
        TReadReport Report;
    };

    // `windows` windows, each read into a buffer of `headroom` + `windowBytes`
    // bytes at offset `headroom` (the caller may put what it carries over in
    // front). At most `depth` windows (1..3) are read ahead of the caller's;
    // with depth 0 there is no thread: Next reads the window itself.
    TReadAhead(int64_t windows, size_t windowBytes, size_t headroom, TReadWindow read, int depth = 2);
    ~TReadAhead();
    TReadAhead(const TReadAhead&) = delete;
    TReadAhead& operator=(const TReadAhead&) = delete;

    // Waits for the next window and swaps its buffer with `buffer`, whose old
    // bytes go back to be filled again (a buffer of another size is sized to
    // fit first). False when every window was delivered or the pass was stopped.
    bool Next(TByteDynArray& buffer, TWindow& window);
    // Ends the pass: the window being read is finished, no other is started.
    void Stop();

    size_t BufferBytes() const { return bufferBytes_; }

private:
    struct TSlot {
        TByteDynArray Buffer;
        TWindow Window;
    };
    void Run();

    const int64_t windows_;
    const size_t bufferBytes_;
    const size_t headroom_;
    const TReadWindow read_;
    const bool ahead_;
    int64_t delivered_ = 0;  // depth 0: windows read so far

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<TByteDynArray> free_;  // buffers waiting to be filled
    std::vector<TSlot> ring_;          // filled windows in order, from head_ on
    size_t head_ = 0;
    size_t filled_ = 0;
    bool stop_ = false;
    bool running_ = false;  // the read-ahead thread is in Run
    std::thread thread_;
};
