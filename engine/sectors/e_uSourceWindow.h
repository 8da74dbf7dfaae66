// A window of a source's bytes kept for small reads that follow each other
// through it: a recovery of many small files laid out one after another reads
// each window once instead of every file on its own.
//
// A read is served only when all of it lies in a window read whole. A window
// is read only for a small read that starts at or at most a window ahead of
// where the small read before it ended (a forward pass), and never where a
// window could not be read whole: then the caller reads the bytes itself and
// meets the failure exactly as it would without the window.
//
// Where the source allows reads from two threads, the bytes after the window
// are read ahead on a thread of the window's own while the caller works
// through the window; they become the next window only when they were read
// whole and hold the next small read.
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
    int64_t lastEnd_ = -1;    // end of the last small read
    int64_t failedEnd_ = -1;  // no window is read below this: one failed there
    std::unique_ptr<TAhead> ahead_;
};
