// Items made on helper threads come out in order, each once, through a ring
// reused many times; a maker that throws leaves just its item unmade; a stop
// or an early end never hangs.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "engine/base/e_uOrderedWork.h"

namespace {

// The index starts at -1, which matches no position, so a slot that was never written would show.
struct Item {
    int64_t index = -1;
    std::thread::id maker;
};

TEST(OrderedWork, ItemsComeInOrderThroughAReusedRingWhateverTheThreads)
{
    // Five threads outnumber the three slots of the ring, so that case also covers threads with no
    // free slot to fill.
    for (const int threads : {1, 2, 5}) {
        constexpr int64_t kCount = 2000;
        std::atomic<int> factories{0};
        TOrderedWork<Item> work(kCount, 3, threads, [&] {
            ++factories;
            return [](int64_t index, Item& item) {
                // Uneven work, so that threads overtake each other.
                if (index % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
                item.index = index;
                item.maker = std::this_thread::get_id();
            };
        });
        ASSERT_EQ(work.Threads(), threads);
        for (int64_t k = 0; k < kCount; ++k) {
            bool made = false;
            Item* item = work.Next(made);
            ASSERT_NE(item, nullptr) << k;
            ASSERT_TRUE(made);
            ASSERT_EQ(item->index, k);
            EXPECT_NE(item->maker, std::this_thread::get_id());
            // The slot goes back to the ring here, so item must not be used after this call.
            work.Release();
        }
        bool made = true;
        EXPECT_EQ(work.Next(made), nullptr);
        work.Stop();
        EXPECT_EQ(factories.load(), threads) << "one maker per thread";
    }
}

TEST(OrderedWork, AMakerThatThrowsLeavesOnlyItsItemUnmade)
{
    TOrderedWork<Item> work(100, 4, 2, [] {
        return [](int64_t index, Item& item) {
            if (index % 10 == 3) throw std::runtime_error("damaged");
            item.index = index;
        };
    });
    for (int64_t k = 0; k < 100; ++k) {
        bool made = false;
        Item* item = work.Next(made);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(made, k % 10 != 3) << k;
        // The maker threw before writing the index, so the slot of an unmade item says nothing
        // about k.
        if (made) EXPECT_EQ(item->index, k);
        work.Release();
    }
}

TEST(OrderedWork, AFactoryThatThrowsLeavesItsThreadsItemsUnmade)
{
    // The return type is spelled out because a body that just throws would be deduced as void.
    // With a single thread no other maker can take over, so the 20 items come out unmade.
    TOrderedWork<Item> work(20, 4, 1, []() -> TOrderedWork<Item>::TMake { throw std::runtime_error("no memory"); });
    for (int64_t k = 0; k < 20; ++k) {
        // Starts as true, so a Next that left the flag alone would fail the check below.
        bool made = true;
        ASSERT_NE(work.Next(made), nullptr);
        EXPECT_FALSE(made);
        work.Release();
    }
}

TEST(OrderedWork, StoppingOrLeavingEarlyDoesNotWaitForTheRest)
{
    // Declared outside the block because the helper threads may add to it until the destructor of
    // work has ended them.
    std::atomic<int64_t> madeCount{0};
    {
        TOrderedWork<Item> work(1'000'000, 8, 3, [&] {
            return [&](int64_t, Item&) { ++madeCount; };
        });
        bool made = false;
        for (int k = 0; k < 5; ++k) {
            ASSERT_NE(work.Next(made), nullptr);
            work.Release();
        }
        // Left without Stop: the destructor ends the threads.
    }
    // Five items were released and the ring has eight slots, so at most 13 of the million can have
    // been made.
    EXPECT_LE(madeCount.load(), 5 + 8) << "no more than the ring ahead of the items given was made";

    TOrderedWork<Item> none(0, 4, 2, [] { return [](int64_t, Item&) {}; });
    bool made = true;
    EXPECT_EQ(none.Next(made), nullptr);
    none.Stop();
    none.Stop();
}

}  // namespace
