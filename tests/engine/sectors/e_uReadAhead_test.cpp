#include "engine/sectors/e_uReadAhead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/discovery/e_uDiskImages.h"
#include "engine/drives/e_uDrives.h"
#include "engine/sectors/e_uReadSectors.h"
#include "platform/BlockSource.h"
#include "tests/support/Fixtures.h"

namespace {

constexpr size_t kWindow = 4096;

uint8_t Pattern(int64_t i) { return uint8_t((i * 7 + i / 509) & 0xFF); }

// A pass of `windows` windows whose last one is `lastBytes` long; window k's
// bytes are Pattern(k * kWindow + i). Counts the reads started.
struct PatternPass {
    int64_t windows = 0;
    size_t lastBytes = kWindow;
    std::atomic<int64_t> started{0};

    TReadAhead::TReadWindow Read()
    {
        return [this](int64_t k, uint8_t* out, TReadReport*) -> int64_t {
            ++started;
            const size_t n = k == windows - 1 ? lastBytes : kWindow;
            for (size_t i = 0; i < kWindow; ++i) out[i] = i < n ? Pattern(k * int64_t(kWindow) + int64_t(i)) : 0;
            return int64_t(n);
        };
    }
};

TEST(ReadAhead, DeliversEveryWindowInOrderWithoutGettingAheadOfItsDepth)
{
    for (const int depth : {0, 1, 2, 3}) {
        SCOPED_TRACE(depth);
        PatternPass pass;
        pass.windows = 9;
        pass.lastBytes = 100;  // a short last window
        const size_t headroom = 16;
        // Every read counts as slow: the thread reads from the third window on.
        TReadAhead ahead(pass.windows, kWindow, headroom, pass.Read(), depth, std::chrono::nanoseconds(0));
        TByteDynArray buffer(3);  // another size: sized to fit
        std::memset(buffer.data(), 0xEE, buffer.size());
        TReadAhead::TWindow window;
        int64_t delivered = 0;
        while (ahead.Next(buffer, window)) {
            ASSERT_EQ(window.Index, delivered);
            ++delivered;
            // The caller's window, and at most `depth` more, have been read or are being read.
            EXPECT_LE(pass.started.load(), delivered + depth);
            ASSERT_EQ(buffer.size(), headroom + kWindow);
            const size_t n = window.Index == pass.windows - 1 ? 100 : kWindow;
            EXPECT_EQ(window.Got, int64_t(n));
            EXPECT_FALSE(window.Failed);
            bool same = true;
            for (size_t i = 0; i < kWindow; ++i)
                same = same && buffer[headroom + i] == (i < n ? Pattern(window.Index * int64_t(kWindow) + int64_t(i)) : 0);
            EXPECT_TRUE(same) << window.Index;
            // The caller may write its headroom and window: the buffer is its own until the next call.
            std::memset(buffer.data(), 0xEE, buffer.size());
        }
        EXPECT_EQ(delivered, pass.windows);
        EXPECT_EQ(pass.started.load(), pass.windows);
        EXPECT_FALSE(ahead.Next(buffer, window));
    }
}

TEST(ReadAhead, FailuresStayWithTheirWindow)
{
    // Every read counts as slow: windows 0 and 1 are read inline, the failures on the thread.
    for (const int depth : {0, 2}) {
        SCOPED_TRACE(depth);
        TReadAhead ahead(
            5, kWindow, 0,
            [](int64_t k, uint8_t* out, TReadReport* report) -> int64_t {
                std::memset(out, 0x55, kWindow);
                if (k == 2) {
                    std::memset(out + 512, 0, 1024);
                    report->AddUnreadable(512, 1024);
                    return int64_t(kWindow) - 1024;
                }
                if (k == 3) throw std::runtime_error("device gone");
                return int64_t(kWindow);
            },
            depth, std::chrono::nanoseconds(0));
        TByteDynArray buffer;
        TReadAhead::TWindow w;
        for (int64_t k = 0; k < 2; ++k) {
            ASSERT_TRUE(ahead.Next(buffer, w));
            EXPECT_FALSE(w.Report.Damaged());
        }
        ASSERT_TRUE(ahead.Next(buffer, w));
        EXPECT_EQ(w.Index, 2);
        EXPECT_EQ(w.Got, int64_t(kWindow) - 1024);
        EXPECT_EQ(w.Report.UnreadableBytes, 1024);
        EXPECT_EQ(w.Report.FirstUnreadable, 512);
        // A read that threw: zeros, never the bytes the buffer held before.
        ASSERT_TRUE(ahead.Next(buffer, w));
        EXPECT_EQ(w.Index, 3);
        EXPECT_TRUE(w.Failed);
        EXPECT_EQ(w.Got, 0);
        EXPECT_EQ(std::count(buffer.begin(), buffer.end(), uint8_t(0)), int64_t(kWindow));
        ASSERT_TRUE(ahead.Next(buffer, w));
        EXPECT_EQ(w.Index, 4);
        EXPECT_FALSE(w.Failed);
        EXPECT_FALSE(w.Report.Damaged());
        EXPECT_EQ(ahead.ReadAheadWindows(), depth == 0 ? 0 : 3);
    }
}

TEST(ReadAhead, StopEndsThePassMidway)
{
    // Inline (no read counts as slow) and on the thread (every read does).
    for (const auto slow : {std::chrono::nanoseconds(std::chrono::hours(1)), std::chrono::nanoseconds(0)}) {
        SCOPED_TRACE(slow.count());
        PatternPass pass;
        pass.windows = 1000;
        TReadAhead ahead(pass.windows, kWindow, 0, pass.Read(), 2, slow);
        TByteDynArray buffer;
        TReadAhead::TWindow window;
        for (int k = 0; k < 4; ++k) ASSERT_TRUE(ahead.Next(buffer, window));
        ahead.Stop();
        EXPECT_FALSE(ahead.Next(buffer, window));
        // The caller's buffer still holds the last window it was given.
        EXPECT_EQ(buffer[0], Pattern(3 * int64_t(kWindow)));
        EXPECT_LE(pass.started.load(), 4 + 2);
        EXPECT_EQ(ahead.ReadAheadWindows() > 0, slow.count() == 0);
    }
    // Left without a call to Next or Stop: the end of its scope ends it.
    PatternPass idle;
    idle.windows = 1000;
    { TReadAhead ahead(idle.windows, kWindow, 0, idle.Read(), 3, std::chrono::nanoseconds(0)); }
    EXPECT_EQ(idle.started.load(), 0);
    // Nothing to read.
    TReadAhead none(0, kWindow, 0, idle.Read(), 2);
    TByteDynArray buffer;
    TReadAhead::TWindow window;
    EXPECT_FALSE(none.Next(buffer, window));
}

// Slow reads in the middle of a pass move the reading to the thread, and the
// fast ones after them bring it back; every window comes once, in order, whole.
TEST(ReadAhead, SlowReadsStartTheThreadAndFastOnesStopIt)
{
    constexpr int64_t kWindows = 400, kSlowFrom = 20, kSlowTo = 40;
    std::vector<std::thread::id> readOn(static_cast<size_t>(kWindows));
    std::atomic<int64_t> reads{0};
    TReadAhead ahead(
        kWindows, kWindow, 0,
        [&](int64_t k, uint8_t* out, TReadReport*) -> int64_t {
            ++reads;
            readOn[size_t(k)] = std::this_thread::get_id();
            if (k >= kSlowFrom && k < kSlowTo) std::this_thread::sleep_for(std::chrono::milliseconds(4));
            for (size_t i = 0; i < kWindow; ++i) out[i] = Pattern(k * int64_t(kWindow) + int64_t(i));
            return int64_t(kWindow);
        },
        2, std::chrono::milliseconds(2));
    TByteDynArray buffer;
    TReadAhead::TWindow window;
    int64_t delivered = 0, wrong = 0;
    while (ahead.Next(buffer, window)) {
        ASSERT_EQ(window.Index, delivered);
        ++delivered;
        for (size_t i = 0; i < kWindow; ++i) wrong += buffer[i] != Pattern(window.Index * int64_t(kWindow) + int64_t(i));
    }
    EXPECT_EQ(delivered, kWindows);
    EXPECT_EQ(reads.load(), kWindows);
    EXPECT_EQ(wrong, 0);
    const std::thread::id caller = std::this_thread::get_id();
    // Fast at the start: inline. The slow stretch past its first reads: on the thread.
    EXPECT_EQ(readOn[0], caller);
    EXPECT_EQ(readOn[kSlowFrom], caller);
    EXPECT_NE(readOn[kSlowTo - 1], caller);
    EXPECT_GE(ahead.ReadAheadWindows(), kSlowTo - kSlowFrom - TReadAhead::kSlowRun);
    // Well after the stretch, inline again.
    EXPECT_EQ(readOn[kWindows - 1], caller);
}

// A drive read ahead through the sector layer while the caller reads other
// drives through it too, enough of them that the sources kept open turn over:
// each source the read-ahead uses is closed and opened again under its feet.
TEST(ReadAhead, SectorLayerReadsFromBothThreads)
{
    CloseDeviceHandles();
    const std::string dir = MakeTempDir("readahead");
    constexpr int64_t kSectors = 256, kBps = 512, kPerWindow = 8;
    std::vector<TDriveInfo> drives;
    const size_t others = TReadSources::kCapacity + 4;
    for (size_t d = 0; d <= others; ++d) {
        std::vector<uint8_t> bytes(size_t(kSectors * kBps));
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(Pattern(int64_t(i)) ^ d);
        const std::string path = dir + "/d" + std::to_string(d) + ".img";
        ASSERT_TRUE(WriteWholeFile(path, bytes));
        drives.push_back(ImageFileRecord(path, kSectors * kBps, int32_t(kBps), dtPhysical));
    }
    TDriveInfo& scanned = drives[0];
    TReadAhead ahead(kSectors / kPerWindow, size_t(kPerWindow * kBps), 0,
                     [&scanned](int64_t k, uint8_t* out, TReadReport* report) {
                         return ReadSectors(&scanned, scanned.FirstSector + k * kPerWindow, kPerWindow, out, report);
                     },
                     2, std::chrono::nanoseconds(0));
    TByteDynArray buffer, other(size_t(3 * kBps));
    TReadAhead::TWindow window;
    int64_t windows = 0, wrong = 0;
    while (ahead.Next(buffer, window)) {
        ++windows;
        EXPECT_EQ(window.Got, kPerWindow * kBps);
        for (size_t i = 0; i < buffer.size(); ++i)
            wrong += buffer[i] != Pattern(window.Index * kPerWindow * kBps + int64_t(i));
        for (size_t d = 1; d <= others; ++d) {
            const int64_t at = (window.Index * 5 + int64_t(d)) % (kSectors - 3);
            ASSERT_EQ(ReadSectors(&drives[d], at, 3, other.data()), 3 * kBps);
            for (size_t i = 0; i < other.size(); ++i)
                wrong += other[i] != uint8_t(Pattern(at * kBps + int64_t(i)) ^ d);
        }
    }
    EXPECT_EQ(windows, kSectors / kPerWindow);
    EXPECT_GT(ahead.ReadAheadWindows(), 0);
    EXPECT_EQ(wrong, 0);
    CloseDeviceHandles();
}

}  // namespace
