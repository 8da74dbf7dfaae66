#include "foundation/gui/uFormPos.h"

#include <gtest/gtest.h>

TEST(FormPos, StoredWindowPlacesOnTodaysScreens)
{
    const QRect left(0, 0, 1920, 1080), right(1920, 0, 1280, 1024);
    const QSize minimum(800, 600);
    struct Case {
        const char* what;
        QRect saved;
        QList<QRect> screens;
        QRect expected;
    };
    const Case cases[] = {
        {"on the screen: kept", {100, 100, 1024, 768}, {left}, {100, 100, 1024, 768}},
        {"on the second screen: kept", {2000, 50, 1000, 700}, {left, right}, {2000, 50, 1000, 700}},
        {"the second screen is gone: centred on the first", {2000, 50, 1000, 700}, {left}, {460, 190, 1000, 700}},
        {"title bar above the screen: centred", {100, -500, 1024, 768}, {left}, {448, 156, 1024, 768}},
        {"smaller than allowed: grown", {10, 10, 200, 100}, {left}, {10, 10, 800, 600}},
        {"larger than the screen: bounded", {0, 0, 4000, 3000}, {left}, {0, 0, 1920, 1080}},
        {"no screen known: as stored", {5, 5, 900, 700}, {}, {5, 5, 900, 700}},
    };
    for (const Case& c : cases) EXPECT_EQ(FitWindowToScreens(c.saved, c.screens, minimum), c.expected) << c.what;
}
