// A window of a source's bytes kept for small reads that follow each other
// through it: a recovery of many small files laid out one after another reads
// each window once instead of every file on its own.
//
// A read is served only when all of it lies in a window read whole. A window
// starts at a small read that starts at or at most a window ahead of where the
// small read before it ended (a forward pass) and beyond the window, not just
// below it (a read the pass left behind), and never where a window could not
// be read whole: then the caller reads the bytes itself and meets the failure
// exactly as it would without the window.
//
// A window's bytes are read only when the window before it served kEarn small
// reads; else it is kept on paper: its reads go to the source on their own and
// are counted all the same. Reads that hop back and forth start windows that
// would serve little, and read little more than they ask for; a forward pass
// reads each window once.
//
// Where the source allows reads from two threads, the bytes after the window
// are read ahead on a thread of the window's own: at once for a window that was
// itself read ahead, else once it has served kEarn reads, the last in its
// second half. They become the next window only when they were read whole and
// hold the next small read.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class IBlockSource;

class TSourceWindow {
public:
    static constexpr int64_t kBytes = int64_t(256) << 10;
    // Reads larger than this are never windowed.
    static constexpr int64_t kMaxServed = kBytes / 4;
    // Bytes read ahead at once.
    static constexpr int64_t kAheadBytes = int64_t(1) << 20;
    // Small reads a window serves before the next one is read: as many as
    // the largest ones it serves fill it.
    static constexpr int kEarn = int(kBytes / kMaxServed);

    TSourceWindow();
    ~TSourceWindow();  // waits for a read ahead under way
    TSourceWindow(TSourceWindow&&) noexcept;
    TSourceWindow& operator=(TSourceWindow&&) noexcept;

    // Copies `length` bytes at `offset` of the source into out, from the
    // window or from a window read now; false: nothing was copied.
    bool Serve(IBlockSource& source, uint8_t* out, int64_t offset, int64_t length);
    // Lets the window's memory (and its reading thread) go.
    void Release();

private:
    struct TAhead;
    // Makes the bytes read ahead the window when they hold [offset, end).
    bool TakeAhead(int64_t offset, int64_t end);
    // Asks for the bytes after the window, when the source allows it.
    void ReadAhead(IBlockSource& source, int64_t size);

    std::vector<uint8_t> bytes_;
    int64_t start_ = 0;
    int64_t length_ = 0;      // bytes_ holds [start_, start_ + length_) of the source
    int64_t spanEnd_ = 0;     // the window, read or on paper, is [start_, spanEnd_)
    int served_ = kEarn;      // small reads that lay in the window: the first window is read
    bool askedAhead_ = false; // the bytes after the window were asked for
    int64_t lastEnd_ = -1;    // end of the last small read
    int64_t failedEnd_ = -1;  // no window is read below this: one failed there
    std::unique_ptr<TAhead> ahead_;
};
