// Waiting on timers in interface tests: poll the event loop until a condition
// holds, so a loaded machine slows a test down instead of failing it.
#pragma once

#include <QElapsedTimer>
#include <QTest>

namespace gui_test {

// Runs the event loop until cond() holds or ms pass; returns cond().
template <typename F>
bool WaitFor(F cond, int ms = 10000)
{
    QElapsedTimer t;
    t.start();
    while (!cond() && t.elapsed() < ms) QTest::qWait(5);
    return cond();
}

}  // namespace gui_test
