// The progress page's bar and clock, with a clock the test moves.
#include "exe/wizards/uMasterProgress.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <cmath>

#include "engine/analysis/e_uAnalyse.h"

namespace {

// A progress page together with its own clock, which moves only when a test changes `now`. No test
// has to wait for real time.
struct Page {
    // Declared before the page because members are built in this order, and the page's clock
    // function reads it.
    int64_t now = 1'000'000;
    TfrmMasterProgress page{nullptr, [this] { return now; }};
    explicit Page(bool full)
    {
        // Base and scale are globals that outlive a page, so each page starts from the plain
        // mapping. A test that wants other values has to set them after building the Page.
        AnalyseProgressBase = 0;
        AnalyseProgressScale = 1;
        page.PrepareInfo(-1, false, full);
    }
    // The hook is global; clearing it keeps a later test from reporting through this page's one.
    ~Page() { OnAnalyseProgress = nullptr; }
};

// The position is reported first, then the clock is moved and RefreshTime called by hand. 15 s at
// 0.3 leaves 15 x 0.7 / 0.3 = 35 s. In the last case 700 s at 0.666667 gives a little under 350 s,
// and the fraction is cut off, hence 0:05:49.
TEST(MasterProgress, RemainingTimeFollowsTheInjectedClock)
{
    struct Case {
        int64_t elapsedMs;
        double position;
        const char* remaining;
        int intervalMs;
    } cases[] = {
        {10'000, 0.5, "0:00:10", 1000},
        {15'000, 0.3, "0:00:35", 1000},
        {3'600'000, 0.5, "1:00:00", 5000},
        {7530 * 1000, 0.5, "2:05:30", 5000},
        {9 * 3600 * 1000, 0.25, "27:00:00", 5000},  // over a day: the whole hours
        {700'000, 0.666667, "0:05:49", 3000},
    };
    for (const Case& c : cases) {
        Page p(true);
        OnAnalyseProgress(c.position);
        p.now += c.elapsedMs;
        p.page.RefreshTime();
        EXPECT_TRUE(p.page.RemainingLabel()->text().endsWith(QString::fromLatin1(c.remaining)))
            << c.elapsedMs << ": " << p.page.RemainingLabel()->text().toStdString();
        // The timer is set anew from the time left: 35 s asks for a refresh each second, 349 s for
        // one every three.
        EXPECT_EQ(p.page.TimeTimer().interval(), c.intervalMs) << c.elapsedMs;
    }
}

TEST(MasterProgress, PausedSpanDoesNotCountAndNoEstimateBelowAThousandth)
{
    Page p(true);
    const QString before = p.page.RemainingLabel()->text();
    // Half a thousandth is too early for an estimate, so the label keeps its starting text while
    // the elapsed time runs on.
    OnAnalyseProgress(0.0005);
    p.now += 4000;
    p.page.RefreshTime();
    EXPECT_EQ(p.page.RemainingLabel()->text(), before);
    EXPECT_TRUE(p.page.ElapsedLabel()->text().endsWith(QStringLiteral("0:00:04")));

    p.page.TimePause();
    EXPECT_FALSE(p.page.TimeTimer().isActive());
    p.now += 600'000;  // the stop question stayed open ten minutes
    // Four seconds before the pause and one after it make five; the ten minutes between are left
    // out of the elapsed time and so of the estimate too.
    p.page.TimeContinue();
    EXPECT_TRUE(p.page.TimeTimer().isActive());
    p.now += 1000;
    p.page.RefreshTime();
    EXPECT_TRUE(p.page.ElapsedLabel()->text().endsWith(QStringLiteral("0:00:05")))
        << p.page.ElapsedLabel()->text().toStdString();
}

TEST(MasterProgress, FastAnalysisShowsNoClock)
{
    // The last argument of PrepareInfo asks for a full scan, and only then are the two times shown
    // and the timer started.
    Page p(false);
    EXPECT_TRUE(p.page.ElapsedLabel()->isHidden());
    EXPECT_TRUE(p.page.RemainingLabel()->isHidden());
    EXPECT_FALSE(p.page.TimeTimer().isActive());
}

TEST(MasterProgress, BarShowsMappedReportsAndKeepsAStoppedRunsPlace)
{
    struct Case {
        double report, scale, base;
        int bar;
    } cases[] = {{0.42, 1, 0, 42}, {std::nan(""), 1, 0, 100}, {-3, 1, 0, 0}, {7, 1, 0, 100}, {0.5, 0.5, 0.25, 50}};
    // The mapping is set after the page is built, since building it resets both globals. In the
    // last case 0.5 x 0.5 + 0.25 = 0.5 shows as 50.
    for (const Case& c : cases) {
        Page p(false);
        AnalyseProgressScale = c.scale;
        AnalyseProgressBase = c.base;
        OnAnalyseProgress(c.report);
        p.page.RefreshProgress();
        EXPECT_EQ(p.page.Bar()->value(), c.bar) << c.report;
    }

    // Stopped at 40 %: neither the driver's closing reports nor the end move the bar.
    Page stopped(false);
    OnAnalyseProgress(0.4);
    // From here on reports are ignored. Without this the closing reports would move the bar to 100
    // and then to 0, and a stopped run would look finished or never started.
    stopped.page.MarkStopped();
    OnAnalyseProgress(1.0);
    OnAnalyseProgress(0);
    stopped.page.CloseInfo();
    EXPECT_EQ(stopped.page.Bar()->value(), 40);
    EXPECT_EQ(stopped.page.ProgressLabel()->text(), QStringLiteral("40%"));

    // A completed run ends full even when the last report was lower.
    Page completed(false);
    OnAnalyseProgress(0.97);
    OnAnalyseProgress(0);
    // The last report was 0, yet the bar ends at 100: CloseInfo fills it unless MarkStopped was
    // called before.
    completed.page.CloseInfo();
    EXPECT_EQ(completed.page.Bar()->value(), 100);
}

TEST(MasterProgress, ReportsAfterThePageIsGoneAreDropped)
{
    auto* page = new TfrmMasterProgress(nullptr, [] { return int64_t(0); });
    // This call installs the hook. The page is built on the heap so that it can be deleted while
    // the hook is still set.
    page->PrepareInfo(-1, false, false);
    ASSERT_TRUE(OnAnalyseProgress);
    delete page;
    OnAnalyseProgress(0.5);  // the hook outlives the page; it must not reach it
    OnAnalyseProgress = nullptr;
}

}  // namespace
