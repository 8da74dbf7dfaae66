#include "exe/filelist/uRefillGate.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <gtest/gtest.h>

#include <vector>

// Ten selection changes 5 ms apart against a fill that takes 200 ms and lets
// the message loop run: one fill completes, for the last selection.
TEST(RefillGate, BurstEndsInOneFillOfTheLastSelection)
{
    TRefillGate gate;
    int selected = 0;
    std::vector<int> completed, started;
    gate.Fill = [&](const std::function<bool()>& superseded) {
        const int target = selected;
        started.push_back(target);
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 200) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (superseded()) return;
        }
        completed.push_back(target);
    };
    for (int k = 1; k <= 10; ++k)
        QTimer::singleShot(5 * k, [&, k] {
            selected = k;
            gate.Request();
        });
    selected = 0;
    gate.Request();
    QElapsedTimer waited;
    waited.start();
    while ((completed.empty() || gate.Running()) && waited.elapsed() < 5000) QTest::qWait(20);
    QTest::qWait(3 * TRefillGate::TickMs);  // nothing more may come
    ASSERT_FALSE(completed.empty());
    EXPECT_EQ(completed.back(), 10);
    EXPECT_EQ(completed.size(), 1u);  // the first fill gave up; no stale fill completed
    EXPECT_FALSE(gate.Running());
}

// A fill re-entered from its own message loop turns does not clear the busy
// flag of the fill that set it.
TEST(RefillGate, OnlyTheSettingCallClearsBusy)
{
    TRefillGate gate;
    int fills = 0;
    bool busyAfterInner = false;
    gate.Fill = [&](const std::function<bool()>&) {
        ++fills;
        if (fills == 1) {
            gate.Request();  // queued, not run inside
            busyAfterInner = gate.Running();
        }
    };
    gate.Request();
    EXPECT_EQ(fills, 1);
    EXPECT_TRUE(busyAfterInner);
    QTest::qWait(3 * TRefillGate::TickMs);
    EXPECT_EQ(fills, 2);
    EXPECT_FALSE(gate.Running());
}
