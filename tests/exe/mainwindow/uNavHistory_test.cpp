/*
 * Checks the navigation history first as a bare list with a current index, then through
 * TfrNavigation, which offers it as Back, Forward and Up commands and as menu entries. SetPath
 * records a visit and drops whatever lay ahead of the current place. A jump goes out through
 * OnGoToElement, whose handler may call SetPath again, and that call must leave the history as it
 * is. The tests play the window's part by setting such callbacks.
 */
#include "exe/mainwindow/uNavHistory.h"
#include "exe/mainwindow/uNavigation.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The history as letters, the current one in brackets: "A [D]".
std::string Show(const TNavHistory& h)
{
    std::string out;
    for (int i = 0; i < h.Count(); ++i) {
        if (!out.empty()) out += ' ';
        // Reverses the numbering used by Visit: Data 0 is shown as A, 1 as B.
        const std::string c(1, static_cast<char>('A' + h.At(i).Data));
        out += i == h.Current() ? "[" + c + "]" : c;
    }
    return out;
}

void Visit(TNavHistory& h, char place) { h.SetPath(std::string(1, place), static_cast<uint64_t>(place - 'A')); }

}  // namespace

TEST(NavHistory, Sequences)
{
    // Back and forward steps carry 0 as their place, which is not read.
    struct Step {
        char op;  // v visit, b back, f forward, d delete
        char place;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        const char* expected;
    };
    // Deleting can bring equal neighbours together, and they must merge. With A B C B [C],
    // removing both B leaves A C C, which becomes A [C], so the current index goes from 4 to 1.
    const Case cases[] = {
        {"back twice then a new place drops the forward part", {{'v', 'A'}, {'v', 'B'}, {'v', 'C'}, {'b', 0}, {'b', 0}, {'v', 'D'}}, "A [D]"},
        {"the same place twice in a row is kept once", {{'v', 'A'}, {'v', 'A'}, {'v', 'B'}, {'v', 'B'}}, "A [B]"},
        {"the same place later is a new element", {{'v', 'A'}, {'v', 'B'}, {'v', 'A'}}, "A B [A]"},
        {"deleting B from A B A collapses the two A", {{'v', 'A'}, {'v', 'B'}, {'v', 'A'}, {'d', 'B'}}, "[A]"},
        {"deleting the current first element", {{'v', 'A'}, {'v', 'B'}, {'b', 0}, {'d', 'A'}}, "[B]"},
        {"deleting a place before the current one", {{'v', 'A'}, {'v', 'B'}, {'v', 'C'}, {'d', 'A'}}, "B [C]"},
        {"deleting the current last element", {{'v', 'A'}, {'v', 'B'}, {'v', 'C'}, {'d', 'C'}}, "A [B]"},
        {"deleting a place after the current one", {{'v', 'A'}, {'v', 'B'}, {'v', 'C'}, {'b', 0}, {'b', 0}, {'d', 'C'}}, "[A] B"},
        {"deleting every element", {{'v', 'A'}, {'v', 'A'}, {'d', 'A'}}, ""},
        {"back and forward stop at the ends", {{'v', 'A'}, {'b', 0}, {'b', 0}, {'v', 'B'}, {'f', 0}}, "A [B]"},
        {"deleting several of one place", {{'v', 'A'}, {'v', 'B'}, {'v', 'C'}, {'v', 'B'}, {'v', 'C'}, {'d', 'B'}}, "A [C]"},
    };
    for (const Case& c : cases) {
        TNavHistory h;
        for (const Step& s : c.steps) {
            switch (s.op) {
            case 'v': Visit(h, s.place); break;
            // The index is not checked here: on the first element this asks for -1, and a forward
            // step on the last asks for Count. GoTo must ignore both.
            case 'b': h.GoTo(h.Current() - 1); break;
            case 'f': h.GoTo(h.Current() + 1); break;
            case 'd': h.DeleteFromHistory(static_cast<uint64_t>(s.place - 'A')); break;
            }
        }
        EXPECT_EQ(Show(h), c.expected) << c.what;
        // Current is -1 exactly when the history is empty, and otherwise a valid index.
        EXPECT_TRUE(h.Count() == 0 ? h.Current() == -1 : h.Current() >= 0 && h.Current() < h.Count()) << c.what;
    }
}

TEST(NavHistory, RecentMenusReachNineEitherWayNewestFirst)
{
    TNavHistory h;
    // All places differ, so none are merged and each index equals its Data.
    for (uint64_t i = 0; i < 30; ++i) h.SetPath(std::to_string(i), i);
    h.GoTo(15);
    const std::vector<int> recent = h.RecentIndexes();
    // From 15 the range runs from 15 + 9 = 24 down to 15 - 9 = 6, which is 19 entries with the
    // current one.
    ASSERT_EQ(recent.size(), 19u);
    EXPECT_EQ(recent.front(), 24);
    EXPECT_EQ(recent.back(), 6);
    // Near the start the lower side is cut at 0, leaving 10 down to 0.
    h.GoTo(1);
    EXPECT_EQ(h.RecentIndexes(), (std::vector<int>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
}

TEST(Navigation, JumpsAreNotRecordedAndSearchResultsGoBackToTheStart)
{
    TfrNavigation nav;
    std::vector<uint64_t> jumps;
    bool searching = false;
    nav.OnGoToElement = [&](uint64_t data) {
        jumps.push_back(data);
        nav.SetPath("ignored", 99);  // the window reports the place it selected
    };
    nav.OnIsShowingSearchResults = [&] { return searching; };
    for (uint64_t d : {1, 2, 3}) nav.SetPath("p", d);
    EXPECT_TRUE(nav.actBack->isEnabled());
    EXPECT_FALSE(nav.actForward->isEnabled());
    nav.actBack->trigger();
    EXPECT_EQ(jumps, std::vector<uint64_t>{2});
    EXPECT_EQ(nav.History().Count(), 3);
    // The count alone would not reveal a recorded 99: after the step back it would replace 3 and
    // leave three places. Forward being enabled shows that 3 is still ahead.
    EXPECT_TRUE(nav.actForward->isEnabled());
    searching = true;
    // While search results are shown, Back returns to the current place, so 2 is requested again
    // and the index stays at 1.
    nav.actBack->trigger();
    EXPECT_EQ(jumps, (std::vector<uint64_t>{2, 2}));
    EXPECT_EQ(nav.History().Current(), 1);

    // Backspace: Back when possible, else Up.
    int ups = 0;
    nav.OnGoUp = [&] { ++ups; };
    nav.OnGetUpEnabled = [](std::string& caption) {
        caption = "parent";
        return true;
    };
    // With search results still on, Back would stay at index 1 and never reach the start, where Up
    // takes over.
    searching = false;
    nav.BackClicked();
    EXPECT_EQ(nav.History().Current(), 0);
    nav.BackClicked();
    EXPECT_EQ(ups, 1);
    EXPECT_TRUE(nav.actUp->toolTip().contains(QStringLiteral("parent")));
}

TEST(Navigation, MainMenuHoldsTheCommandsAndTheRecentPlaces)
{
    TfrNavigation nav;
    QMenu menu;
    // Attached while the history is empty, so the entries below must come from updates made by
    // later visits.
    nav.SetMainMenuParentItem(&menu);
    nav.SetPath("first", 1);
    nav.SetPath("a & b", 2);
    // Back, Forward, Up, separator, then the places newest first.
    ASSERT_EQ(menu.actions().size(), 6);
    // Qt reads a single ampersand in a menu text as a shortcut mark, so it is doubled to appear as
    // itself.
    EXPECT_EQ(menu.actions()[4]->text(), QStringLiteral("a && b"));
    EXPECT_TRUE(menu.actions()[4]->isChecked());
    EXPECT_EQ(menu.actions()[5]->text(), QStringLiteral("first"));
    // Removes by Data, not by index: 2 is the current place "a & b", and "first" remains.
    nav.DeleteFromHistory(2);
    EXPECT_EQ(menu.actions().size(), 5);
    nav.ClearHistory();
    EXPECT_EQ(menu.actions().size(), 4);
}
