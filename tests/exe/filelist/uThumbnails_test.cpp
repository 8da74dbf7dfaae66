/*
 * Checks the order in which TThumbnailLoop asks for thumbnails, and what it reports on the way.
 * Start() takes the numbers and returns; the work proceeds while the tests let messages run, and
 * the callbacks record each request, redraw and progress value for comparison.
 */
#include "exe/filelist/uThumbnails.h"

#include "foundation/uMessageLoop.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <gtest/gtest.h>

namespace {

struct Loop {
    TThumbnailLoop loop;
    std::vector<int64_t> asked;
    std::vector<int> redrawn;
    std::vector<double> progress;
    int starts = 0, stops = 0, aborts = 0;

    Loop()
    {
        // Set before a run begins, and cleared in the destructor because it is a global hook.
        OnProcessMessages = [] { QCoreApplication::processEvents(); };
        loop.SetIntervals(10, 50);
        loop.OnItemChanged = [this](int i) { redrawn.push_back(i); };
        loop.OnThumbnailStart = [this] { ++starts; };
        loop.OnThumbnailStop = [this] { ++stops; };
        loop.OnThumbnailAbort = [this] { ++aborts; };
        loop.OnThumbnailProgress = [this](double p) { progress.push_back(p); };
    }
    ~Loop() { OnProcessMessages = nullptr; }
    void WaitIdle(int ms = 3000)
    {
        QElapsedTimer t;
        t.start();
        // A first wait gives the run time to begin; otherwise Creating() could still be false and
        // the loop below would end at once.
        QTest::qWait(30);
        while (loop.Creating() && t.elapsed() < ms) QTest::qWait(10);
    }
};

bool NotAFolder(int64_t n) { return n % 10 != 0; }  // 10, 20 ... are folders

}  // namespace

TEST(Thumbnails, EachFileOnceWithProgressOverFilesOnly)
{
    Loop l;
    l.loop.OnGetThumbnail = [&](int64_t n, bool&) {
        l.asked.push_back(n);
        return NotAFolder(n);  // pictures change for files only
    };
    l.loop.Start({10, 11, 12, 20, 13}, NotAFolder, true);
    l.WaitIdle();
    EXPECT_EQ(l.asked, (std::vector<int64_t>{10, 11, 12, 20, 13}));
    // Positions in the list, not file numbers: 11, 12 and 13 stand at 1, 2 and 4.
    EXPECT_EQ(l.redrawn, (std::vector<int>{1, 2, 4}));
    EXPECT_EQ(l.progress, (std::vector<double>{0, 1.0 / 3, 2.0 / 3, 1.0}));
    EXPECT_EQ(l.starts, 0);  // shorter than half a second: no progress shown
    EXPECT_EQ(l.stops, 1);
}

TEST(Thumbnails, BreakRetriesLaterAndAbortStops)
{
    Loop l;
    int calls = 0;
    l.loop.OnGetThumbnail = [&](int64_t n, bool& canBreak) {
        ++calls;
        if (calls == 2) canBreak = true;  // the reader is busy: give up for now
        l.asked.push_back(n);
        return false;
    };
    l.loop.Start({1, 2, 3}, nullptr, false);
    QElapsedTimer t;
    t.start();
    while (l.asked.size() < 5 && t.elapsed() < 3000) QTest::qWait(10);
    // The break comes at the second request, and the retry starts from the first file again, hence
    // 1, 2 twice.
    EXPECT_EQ(l.asked, (std::vector<int64_t>{1, 2, 1, 2, 3}));

    // A slow run shows its progress after a while and stops at once when aborted.
    Loop slow;
    slow.loop.OnGetThumbnail = [&](int64_t n, bool&) {
        slow.asked.push_back(n);
        // Three files at 30 ms each make the run long enough to show progress.
        QTest::qWait(30);
        if (n == 3) slow.loop.Abort();
        return false;
    };
    slow.loop.Start({1, 2, 3, 4, 5, 6}, nullptr, true);
    slow.WaitIdle();
    EXPECT_EQ(slow.asked, (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(slow.starts, 1);
    EXPECT_GE(slow.aborts, 1);
}
