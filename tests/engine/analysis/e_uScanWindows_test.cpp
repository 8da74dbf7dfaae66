#include "engine/analysis/e_uScanWindows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr size_t kBytes = 4096;
constexpr size_t kMarks = 8;

// Window i holds i + j at byte j; window `throwing` throws instead. Reads on
// threads other than `fast` take `slow` first.
TReadAhead::TReadWindow PatternRead(std::atomic<int>& reads, int64_t throwing = -1,
                                    std::chrono::microseconds slow = {}, std::thread::id fast = {})
{
    return [&reads, throwing, slow, fast](int64_t i, uint8_t* out, TReadReport*) -> int64_t {
        ++reads;
        if (slow.count() > 0 && std::this_thread::get_id() != fast) std::this_thread::sleep_for(slow);
        if (i == throwing) throw std::runtime_error("read");
        for (size_t j = 0; j < kBytes; ++j) out[j] = uint8_t(i + int64_t(j));
        return int64_t(kBytes);
    };
}

// Marks byte 0 with the window's first byte and the look's version; lookMarks byte 0 with 7.
TScanWindows::TLook VersionLook(uint8_t version)
{
    return [version](int64_t, const TByteDynArray& buf, std::vector<uint8_t>& marks, uint8_t* lookMarks) {
        marks[0] = buf[0];
        marks[1] = version;
        lookMarks[0] = 7;
        return true;
    };
}

}  // namespace

// Every window comes once, in order, with its own bytes, from any number of
// workers, also when the workers read slower than the scan takes the windows
// (the scan then reads some itself); a look's marks come with the version
// they were made by, the new one for the windows read after it changed.
TEST(ScanWindows, WindowsComeInOrderWithTheLookOfTheirVersion)
{
    constexpr int64_t kWindows = 200;
    const std::chrono::microseconds kSlow{300};
    for (const auto& [workers, slow] : std::vector<std::pair<int, std::chrono::microseconds>>{
             {0, {}}, {1, {}}, {2, {}}, {3, {}}, {1, kSlow}, {2, kSlow}}) {
        std::atomic<int> reads{0};
        TScanWindows windows(kWindows, kBytes, kMarks, PatternRead(reads, -1, slow, std::this_thread::get_id()),
                             workers);
        windows.SetLook(VersionLook(1), 1);
        for (int64_t i = 0; i < kWindows; ++i) {
            if (i == 100) windows.SetLook(VersionLook(2), 2);
            const TScanWindows::TWindow* w = windows.Next();
            ASSERT_NE(w, nullptr) << workers << " " << i;
            ASSERT_EQ(w->Index, i);
            EXPECT_EQ(w->Got, int64_t(kBytes));
            EXPECT_FALSE(w->Failed);
            EXPECT_EQ(w->Bytes[0], uint8_t(i));
            EXPECT_EQ(w->Bytes[kBytes - 1], uint8_t(i + int64_t(kBytes) - 1));
            if (workers == 0) {
                EXPECT_FALSE(w->Looked);  // the scan looks itself
                continue;
            }
            ASSERT_TRUE(w->Looked);
            EXPECT_TRUE(w->LookMarked);
            EXPECT_EQ(w->Marks[0], uint8_t(i));
            EXPECT_EQ(w->Marks[1], uint8_t(w->LookVersion));
            EXPECT_EQ(w->LookMarks[0], 7);
            // The windows read after the change have the new one.
            if (i >= 100 + int64_t(workers) * TScanWindows::kSlotsPerWorker) EXPECT_EQ(w->LookVersion, 2u);
        }
        EXPECT_EQ(windows.Next(), nullptr);
        EXPECT_EQ(reads, kWindows);
    }
}

// A read that throws gives zeros and says so; the windows after it still
// come. Stopping part way, or leaving before the end, ends the workers.
TEST(ScanWindows, AFailedReadIsZerosAndStoppingEndsTheWorkers)
{
    std::atomic<int> reads{0};
    {
        TScanWindows windows(50, kBytes, kMarks, PatternRead(reads, 3), 2);
        for (int64_t i = 0; i < 10; ++i) {
            const TScanWindows::TWindow* w = windows.Next();
            ASSERT_NE(w, nullptr);
            EXPECT_EQ(w->Failed, i == 3);
            EXPECT_EQ(w->Bytes[5], i == 3 ? 0 : uint8_t(i + 5));
        }
        windows.Stop();
        EXPECT_EQ(windows.Next(), nullptr);
    }
    // At most a ring of windows was read ahead of the ten given.
    EXPECT_LE(reads, 10 + 2 * TScanWindows::kSlotsPerWorker);
    reads = 0;
    {
        TScanWindows windows(1000, kBytes, kMarks, PatternRead(reads), 2);
        ASSERT_NE(windows.Next(), nullptr);
    }  // left with the workers resting for room
    EXPECT_LE(reads, 1 + 2 * TScanWindows::kSlotsPerWorker);
}
