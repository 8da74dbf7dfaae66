// Reading the windows of a sequential pass ahead, on a thread of its own,
// while the caller works on the window it holds, when the reads are slow
// enough for that to pay.
//
// A read that runs at memory speed (the page cache) is cheaper on the caller's
// thread: the handing over and the bytes crossing between cores cost more than
// the overlap saves. So Next reads inline and times each read; a run of slow
// reads starts the read-ahead thread, and a run of fast reads on that thread
// hands the reading back to Next. Either way the windows come in order, each
// read exactly once.
//
// Ownership: the caller holds one buffer (the one it passes to Next); the
// read-ahead thread holds the others, each either waiting to be filled, being
// filled, or filled and queued. A buffer changes hands only under the
// read-ahead's lock, in Next. The read function runs on one thread at a time,
// one window at a time, in order: what it touches must be safe to use beside
// the caller (the sector layer is: its entries take SectorLayerMutex). Next
// and Stop are called from the caller's thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/sectors/e_uReadSectors.h"
#include "engine/sectors/e_uSectorLock.h"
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

    // Reads below this rate count as slow (a window's read taking longer than
    // its bytes at this rate, and at least kSlowReadFloor).
    static constexpr double kSlowBytesPerSecond = 1024.0 * 1024.0 * 1024.0;
    static constexpr std::chrono::nanoseconds kSlowReadFloor{50'000};
    // Slow reads in a row that start the thread; fast reads on it in a row that stop it.
    static constexpr int kSlowRun = 2;
    static constexpr int kFastRun = 16;

    // `windows` windows, each read into a buffer of `headroom` + `windowBytes`
    // bytes at offset `headroom` (the caller may put what it carries over in
    // front). At most `depth` windows (1..3) are read ahead of the caller's
    // while the reads are slow; with depth 0 Next always reads the window
    // itself. `slowRead`: a read taking this long counts as slow (negative: the
    // time of the window's bytes at kSlowBytesPerSecond, at least kSlowReadFloor).
    TReadAhead(int64_t windows, size_t windowBytes, size_t headroom, TReadWindow read, int depth = 2,
               std::chrono::nanoseconds slowRead = std::chrono::nanoseconds(-1));
    ~TReadAhead();
    TReadAhead(const TReadAhead&) = delete;
    TReadAhead& operator=(const TReadAhead&) = delete;

    // Gives the next window, swapping its buffer with `buffer`, whose old bytes
    // go back to be filled again (a buffer of another size is sized to fit
    // first). False when every window was delivered or the pass was stopped.
    bool Next(TByteDynArray& buffer, TWindow& window);
    // Ends the pass: the window being read is finished, no other is started.
    void Stop();

    size_t BufferBytes() const { return bufferBytes_; }
    // Windows read on the read-ahead thread so far.
    int64_t ReadAheadWindows() const;

private:
    struct TSlot {
        TByteDynArray Buffer;
        TWindow Window;
    };
    void Run();
    // Reads window `index` into `buffer`; true when the read was slow.
    bool ReadInto(int64_t index, TByteDynArray& buffer, TWindow& window);

    const int64_t windows_;
    const size_t bufferBytes_;
    const size_t headroom_;
    const TReadWindow read_;
    const int depth_;  // 0: never a thread
    const std::chrono::nanoseconds slowRead_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<TByteDynArray> free_;  // buffers waiting to be filled on the thread
    std::vector<TSlot> ring_;          // filled windows in order, from head_ on
    size_t head_ = 0;
    size_t filled_ = 0;
    int64_t next_ = 0;       // the next window to read, by whichever thread reads
    int64_t delivered_ = 0;  // windows handed to the caller
    int64_t aheadReads_ = 0;
    int run_ = 0;            // slow reads in a row inline, fast ones in a row on the thread
    bool ahead_ = false;     // the thread reads; else Next does
    bool busy_ = false;      // the thread is reading a window
    bool stop_ = false;
    std::thread thread_;
};
