// A window of a source's bytes kept for small reads that follow each other
// through it: a recovery of many small files laid out one after another reads
// each window once instead of every file on its own.
//
// A read is served only when all of it lies in a window read whole. A window
// is read only for a small read that starts at or at most a window ahead of
// where the small read before it ended (a forward pass), and never where a
// window could not be read whole: then the caller reads the bytes itself and
// meets the failure exactly as it would without the window.
#pragma once

#include <cstdint>
#include <vector>

class IBlockSource;

class TSourceWindow {
public:
    static constexpr int64_t kBytes = int64_t(256) << 10;
    // Reads larger than this are never windowed.
    static constexpr int64_t kMaxServed = kBytes / 4;

    // Copies `length` bytes at `offset` of the source into out, from the
    // window or from a window read now; false: nothing was copied.
    bool Serve(IBlockSource& source, uint8_t* out, int64_t offset, int64_t length);
    // Lets the window's memory go.
    void Release();

private:
    std::vector<uint8_t> bytes_;
    int64_t start_ = 0;
    int64_t length_ = 0;      // bytes_ holds [start_, start_ + length_) of the source
    int64_t lastEnd_ = -1;    // end of the last small read
    int64_t failedEnd_ = -1;  // no window is read below this: one failed there
};
