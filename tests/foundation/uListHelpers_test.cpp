/*
 * Checks the ordering and search helpers behind the lists. NaturalCompare is tested first on
 * chosen pairs and then as an order over a pool of awkward names, since sorting needs consistent
 * answers and not just plausible ones. The prefix and number keys are shortcuts for the same
 * order, so they are held against NaturalCompare on that pool. Type-ahead search keeps its state
 * in a TKeyboardNavigation between calls, which makes the order and times of the calls part of the
 * test.
 */
#include "foundation/uListHelpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Chosen to collide: names differing only in case, leading zeros, separators or a number, names
// that share their first eight characters, and a number too long for 64 bits. A name added here is
// checked against all the others.
const std::vector<std::string> kNames = {"",       "a",     "A",      "a1",     "a01",   "a2",  "a10",  "a 1",
                                         "a_1",    "ab",    "aB2",    "ab10",   "b",     "10",  "9",    "009",
                                         "x-1.txt", "x1.txt", "x.txt",  "file2",  "file10", "FILE10b", "é", "e",
                                         "abcdefgh1", "abcdefgh2", "IMG_0099", "img_100", "IMG_99999999999999999999", "img_7x", "img_", "abcdefghi", "ABCDEFGH", "abcdefg", ".hidden"};

// Reduces a result to -1, 0 or 1, because only the sign of a comparison has meaning.
int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

}  // namespace

TEST(NaturalCompare, OrdersLikeAFileManager)
{
    struct Case {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"file2", "file10", -1}, {"File10", "file2", 1}, {"a", "A", 0},        {"a01", "a1", 0},
        {"abc", "abd", -1},      {"ab", "abc", -1},      {"a1", "a 1", -1},     {"x1.txt", "x.txt", -1},
        {"99", "100", -1},       {"", "a", -1},          {"readme", "README", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Sign(NaturalCompare(c.a, c.b)), c.expected) << c.a << " vs " << c.b;
        // The swapped call must give the opposite sign; for equal names -0 is still 0.
        EXPECT_EQ(Sign(NaturalCompare(c.b, c.a)), -c.expected) << c.b << " vs " << c.a;
    }
}

// std::sort has undefined behaviour when its comparison is inconsistent, so all pairs and triples
// are tried. With a and b the same name, the first check also forces the result 0.
TEST(NaturalCompare, IsAStrictWeakOrder)
{
    for (const std::string& a : kNames)
        for (const std::string& b : kNames) {
            const int ab = Sign(NaturalCompare(a, b));
            ASSERT_EQ(ab, -Sign(NaturalCompare(b, a))) << a << " / " << b;
            for (const std::string& c : kNames) {
                const int bc = Sign(NaturalCompare(b, c));
                const int ac = Sign(NaturalCompare(a, c));
                if (ab < 0 && bc < 0) {
                    ASSERT_LT(ac, 0) << a << " < " << b << " < " << c;
                }
                // Equality has to carry over as well: if a equals b and b equals c, a and c may
                // not be ordered.
                if (ab == 0 && bc == 0) {
                    ASSERT_EQ(ac, 0) << a << " = " << b << " = " << c;
                }
            }
        }
}

TEST(NaturalCompare, PrefixKeyNeverContradictsTheFullCompare)
{
    for (const std::string& a : kNames)
        for (const std::string& b : kNames) {
            const uint64_t ka = NaturalPrefixKey(a), kb = NaturalPrefixKey(b);
            // Different keys must already give the right order. Equal prefix keys say nothing, and
            // only then do the number keys come into play.
            if (ka != kb) {
                EXPECT_EQ(ka < kb ? -1 : 1, Sign(NaturalCompare(a, b))) << a << " / " << b;
                continue;
            }
            const uint64_t na = NaturalNumberKey(a), nb = NaturalNumberKey(b);
            // All ones in a's key makes no promise, so the pair is left out. If only b's key is
            // all ones, a must sort before b.
            if (na != nb && na != ~uint64_t(0)) {
                EXPECT_EQ(na < nb ? -1 : 1, Sign(NaturalCompare(a, b))) << a << " / " << b;
            }
        }
}

TEST(KeyboardNavigation, TypeAheadJoinsKeysWithinASecondAndStartsOverAfter)
{
    const std::vector<std::string> items = {"alpha", "beta", "bravo", "brick", "charlie"};
    // The search gets at texts through this callback by index, so it needs no list of its own.
    auto text = [&](int32_t i) { return items[static_cast<size_t>(i)]; };
    TKeyboardNavigation nav;
    InitKeyboardNavigation(nav);
    // The arguments are the typed text, the time in milliseconds, the state, the item count, the
    // current item (-1 for none) and the callback. The result is the index found or -1.
    EXPECT_EQ(ListIncrementalSearch("b", 1000, nav, 5, -1, text), 1);
    EXPECT_EQ(ListIncrementalSearch("r", 1500, nav, 5, 1, text), 2);   // "br"
    EXPECT_EQ(ListIncrementalSearch("i", 1900, nav, 5, 2, text), 3);   // "bri"
    EXPECT_EQ(ListIncrementalSearch("b", 3000, nav, 5, 3, text), 1);   // a second later: "b" again, wraps
    // 100 ms after the last key, yet "bb" is not searched: a repeated letter steps from beta to
    // bravo.
    EXPECT_EQ(ListIncrementalSearch("b", 3100, nav, 5, 1, text), 2);   // the same letter moves on
    EXPECT_EQ(ListIncrementalSearch("z", 5000, nav, 5, 2, text), -1);
    // 27 is the Escape key. Without this reset the "C" typed 100 ms after "z" would be joined to
    // it and find nothing.
    ResetKeyboardNavigationOnEscape(27, nav);
    EXPECT_TRUE(nav.Name.empty());
    EXPECT_EQ(ListIncrementalSearch("C", 5100, nav, 5, -1, text), 4);  // case ignored
    // With a count of 0 the search must give -1 without asking for an item.
    EXPECT_EQ(ListIncrementalSearch("c", 5200, nav, 0, -1, text), -1);
}

TEST(DriveListGroups, ShownInTheFixedOrder)
{
    EXPECT_EQ(DriveListGroupRank(3), 0);
    EXPECT_EQ(DriveListGroupRank(1), 1);
    EXPECT_EQ(DriveListGroupRank(8), 7);
    // A group without a place of its own sorts behind the listed ones: 42 gets rank 8, after the 7
    // of group 8.
    EXPECT_EQ(DriveListGroupRank(42), 8);
}
