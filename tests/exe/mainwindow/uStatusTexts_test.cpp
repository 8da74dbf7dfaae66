#include "exe/mainwindow/uStatusTexts.h"

#include <gtest/gtest.h>

TEST(AnalyseClock, EstimatesAndRefreshIntervals)
{
    TAnalyseClock clock;
    EXPECT_EQ(clock.RemainingSeconds(0.5, 0), -1);  // not running
    clock.Start(0);
    EXPECT_EQ(clock.RemainingSeconds(0.0005, 60000), -1);  // no estimate at 0.05 %
    EXPECT_EQ(clock.RemainingSeconds(0.5, 600000), 600);   // half way after ten minutes
    EXPECT_EQ(FormatRemainingTime(600), "0:10:00");
    EXPECT_EQ(RemainingTimeRefreshMs(600), 5000);
    EXPECT_EQ(RemainingTimeRefreshMs(199), 1000);
    EXPECT_EQ(RemainingTimeRefreshMs(350), 3000);
    EXPECT_EQ(RemainingTimeRefreshMs(0), 1000);
}

TEST(AnalyseClock, MoreThanADayShowsEveryHour)
{
    EXPECT_EQ(FormatRemainingTime(25 * 3600 + 61), "25:01:01");
    EXPECT_EQ(FormatRemainingTime(100 * 3600), "100:00:00");
    EXPECT_EQ(FormatRemainingTime(-5), "0:00:00");
}

TEST(AnalyseClock, PausesNestAndDoNotCount)
{
    TAnalyseClock clock;
    clock.Start(1000);
    clock.Pause(11000);     // a dialog opens
    clock.Pause(20000);     // and another one inside it
    clock.Continue(30000);  // the inner one closes: still paused
    EXPECT_TRUE(clock.Paused());
    EXPECT_EQ(clock.Elapsed(50000), 10000);
    clock.Continue(71000);  // a minute in dialogs in all
    EXPECT_FALSE(clock.Paused());
    EXPECT_EQ(clock.Elapsed(81000), 20000);
    EXPECT_EQ(clock.RemainingSeconds(0.5, 81000), 20);
    clock.Continue(90000);  // an extra continue changes nothing
    EXPECT_EQ(clock.Elapsed(91000), 30000);
    clock.Stop();
    clock.Pause(100000);
    EXPECT_FALSE(clock.Paused());
}
