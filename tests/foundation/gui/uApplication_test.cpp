/*
 * Checks that an exception thrown while Qt delivers an event is caught, recorded and survived. The
 * throw travels from the callback through event() to the TApplication instance, which has to exist
 * before the tests run. The fault count runs on from test to test, so each test compares it with a
 * value read beforehand.
 */
#include "foundation/gui/uApplication.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <new>
#include <stdexcept>

namespace {

class TThrowingObject : public QObject {
public:
    std::function<void()> OnEvent;
    int Handled = 0;

protected:
    bool event(QEvent* e) override
    {
        if (e->type() != QEvent::User) return QObject::event(e);
        // Counted before the callback runs, so an event whose callback throws still counts.
        ++Handled;
        // Calling an empty std::function throws std::bad_function_call, which would be recorded as
        // one more fault.
        if (OnEvent) OnEvent();
        return true;
    }
};

// A handler's exception ends in the application object, named, and the next
// event is delivered as usual.
TEST(ApplicationTest, AnEventHandlersExceptionIsNamedAndTheProgramRunsOn)
{
    ASSERT_TRUE(dynamic_cast<TApplication*>(QCoreApplication::instance()));
    const struct {
        std::function<void()> Throw;
        const char* Named;
    } cases[] = {
        {[] { throw std::runtime_error("bad folder record"); }, "bad folder record"},
        {[] { throw std::bad_alloc(); }, "out of memory"},
        {[] { throw 7; }, "unknown exception"},
    };
    for (const auto& c : cases) {
        TThrowingObject object;
        object.setObjectName(QStringLiteral("tvFolders"));
        object.OnEvent = c.Throw;
        const int64_t before = CaughtFaultCount();
        QEvent first(QEvent::User);
        EXPECT_FALSE(QCoreApplication::sendEvent(&object, &first));
        EXPECT_EQ(CaughtFaultCount(), before + 1) << c.Named;
        EXPECT_NE(LastCaughtFault().find(c.Named), std::string::npos) << LastCaughtFault();
        EXPECT_NE(LastCaughtFault().find("tvFolders"), std::string::npos) << LastCaughtFault();

        object.OnEvent = nullptr;
        QEvent second(QEvent::User);
        EXPECT_TRUE(QCoreApplication::sendEvent(&object, &second));
        EXPECT_EQ(object.Handled, 2);
        EXPECT_EQ(CaughtFaultCount(), before + 1);
    }
}

// A queued call that throws inside the running message loop does not end the
// loop: the calls queued after it still run.
TEST(ApplicationTest, TheMessageLoopOutlivesAThrowingQueuedCall)
{
    const int64_t before = CaughtFaultCount();
    bool later = false;
    QObject context;
    QTimer::singleShot(0, &context, [] { throw std::logic_error("damaged list entry"); });
    // The flag is captured by reference; context is declared after it and so destroyed first,
    // which drops a call still pending.
    QTimer::singleShot(0, &context, [&later] { later = true; });
    // One pass may not deliver both calls, and the limit of 20 turns a lost call into a failure
    // instead of a hang.
    for (int i = 0; i < 20 && !later; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(later);
    EXPECT_EQ(CaughtFaultCount(), before + 1);
    EXPECT_NE(LastCaughtFault().find("damaged list entry"), std::string::npos);
}

}  // namespace
