#include "foundation/uOnThrow.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

int Step(bool fail, int& cleaned)
{
    TOnThrow guard([&] { ++cleaned; });
    if (fail) throw std::runtime_error("broken");
    return 1;
}

// The clean-up belongs to the way out by an exception only, also while another
// exception is already on its way (a scope left inside a destructor).
TEST(OnThrow, CleansUpOnlyWhenLeftByAnException)
{
    int cleaned = 0;
    EXPECT_EQ(Step(false, cleaned), 1);
    EXPECT_EQ(cleaned, 0);
    EXPECT_THROW(Step(true, cleaned), std::runtime_error);
    EXPECT_EQ(cleaned, 1);

    struct TUnwinding {
        int& Cleaned;
        ~TUnwinding() { EXPECT_EQ(Step(false, Cleaned), 1); }
    };
    EXPECT_THROW(
        {
            TUnwinding unwinding{cleaned};
            throw std::runtime_error("outer");
        },
        std::runtime_error);
    EXPECT_EQ(cleaned, 1);
}

}  // namespace
