/*
 * Feeds a TDeviceArrival with arrivals and counts the calls of OnDeviceInserted while a busy flag
 * is switched. QTest::qWait runs the event loop, so delayed work can happen during the waits, and
 * the callbacks are set before the first arrival.
 */
#include "exe/uDeviceArrival.h"

#include <QElapsedTimer>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Waits until cond holds or ms pass.
template <typename F>
void WaitFor(F cond, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!cond() && t.elapsed() < ms) QTest::qWait(5);
}

}  // namespace

TEST(DeviceArrival, BurstsGiveOneReread)
{
    TDeviceArrival arrival;
    arrival.SetIntervals(10, 60);
    int rereads = 0;
    arrival.OnDeviceInserted = [&] { ++rereads; };
    for (int i = 0; i < 5; ++i) {
        arrival.Arrived();
        QTest::qWait(5);
    }
    WaitFor([&] { return rereads > 0; }, 2000);
    // The extra wait gives a late second reread time to show up before the count is compared.
    QTest::qWait(150);
    EXPECT_EQ(rereads, 1);
}

TEST(DeviceArrival, WaitsForTheAnalysisToEnd)
{
    TDeviceArrival arrival;
    arrival.SetIntervals(10, 40);
    bool busy = true;
    int rereads = 0;
    arrival.IsBusy = [&] { return busy; };
    arrival.OnDeviceInserted = [&] { ++rereads; };
    arrival.Arrived();
    // Busy for 200 ms: the arrival must be kept, not dropped.
    QTest::qWait(200);
    EXPECT_EQ(rereads, 0);
    busy = false;
    WaitFor([&] { return rereads > 0; }, 2000);
    EXPECT_EQ(rereads, 1);

    // An analysis that starts while the arrival settles puts it back to waiting.
    busy = false;
    arrival.Arrived();
    QTest::qWait(10);
    busy = true;
    QTest::qWait(150);
    EXPECT_EQ(rereads, 1);
    busy = false;
    WaitFor([&] { return rereads > 1; }, 2000);
    EXPECT_EQ(rereads, 2);
}
