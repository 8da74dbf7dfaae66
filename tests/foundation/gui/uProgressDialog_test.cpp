/*
 * Tests the progress dialog: its bar and hint, the information line, cancelling, and closing after
 * a run that ends normally or by an exception. ShowProgressDialog calls the run code while the
 * dialog is open and returns after it, so most checks sit inside that callback and find the
 * widgets by object name. Results needed afterwards go into captured locals. Only one dialog
 * exists at a time, and its state is reached through global functions.
 */
#include "foundation/gui/uProgressDialog.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "foundation/uCaughtFault.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uMessageHook.h"

namespace {

// Searches the visible top-level widgets by object name and returns null when no progress dialog
// is open. The pointer is good only while the run code is executing.
QWidget* OpenDialog()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("frmProgress") && w->isVisible()) return w;
    return nullptr;
}

// Answers every question box with `answer` and counts the questions.
struct TAnswer {
    explicit TAnswer(int answer)
    {
        saved = OnShowMessageBox;
        // The handler holds a pointer to this object, so the object must neither move nor end
        // while the hook is installed; the destructor puts the earlier hook back.
        OnShowMessageBox = [this, answer](const std::string& text, int icon, int buttons) {
            questions.push_back(text);
            EXPECT_EQ(icon, MB_ICONQUESTION);
            EXPECT_EQ(buttons, MB_OKCANCEL);
            return answer;
        };
    }
    ~TAnswer() { OnShowMessageBox = saved; }
    std::function<int(const std::string&, int, int)> saved;
    std::vector<std::string> questions;
};

TEST(ProgressDialog, BarPositionAndPercentHint)
{
    struct Step {
        double fraction;
        int position;
        const char* hint;
    };
    // The fraction times 100 is cut, not rounded: 0.999 gives 99.9 and shows 99, and 0.505 shows
    // 50. Values outside 0 to 1 are bounded, and a NaN counts as full.
    const Step steps[] = {
        {0.25, 25, "25%"},
        {0.999, 99, "99%"},
        {1.5, 100, "100%"},
        {-0.2, 0, "0%"},
        {std::numeric_limits<double>::quiet_NaN(), 100, "100%"},
        {0.5, 50, "50%"},
        {0.505, 50, "50%"},  // same position: hint not rewritten
    };
    // Needed first because the caption of the Cancel button is compared with a loaded text.
    ASSERT_TRUE(LoadCommonLanguage("English"));
    bool ran = false;
    ShowProgressDialog(nullptr, "Working", nullptr, nullptr, [&] {
        QWidget* dialog = OpenDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(IsProgressDialogShowing());
        auto* bar = dialog->findChild<QProgressBar*>(QStringLiteral("pgMain"));
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->maximum(), 100);
        EXPECT_EQ(dialog->findChild<QPushButton*>(QStringLiteral("btnCancel"))->text().toStdString(),
                  Lang_e_Controls[1]);
        for (const Step& s : steps) {
            SetProgressDialogPosition(s.fraction);
            EXPECT_EQ(bar->value(), s.position) << s.fraction;
            EXPECT_EQ(bar->toolTip().toStdString(), s.hint) << s.fraction;
        }
        // A hint left alone by a fraction that maps to the current position.
        bar->setToolTip(QStringLiteral("kept"));
        // 0.509 also maps to 50, the position already shown, so the marker text in the hint must
        // survive.
        SetProgressDialogPosition(0.509);
        EXPECT_EQ(bar->toolTip(), QStringLiteral("kept"));
        ran = true;
    });
    EXPECT_TRUE(ran);
    EXPECT_FALSE(IsProgressDialogShowing());
    SetProgressDialogPosition(0.5);  // no dialog: nothing happens
}

TEST(ProgressDialog, ClosesWithoutRunCodeAndIgnoresASecondDialog)
{
    // Null run code is allowed: the call returns with the dialog closed.
    ShowProgressDialog(nullptr, "Nothing", nullptr, nullptr, nullptr);
    EXPECT_FALSE(IsProgressDialogShowing());

    int inner = 0;
    bool threw = false;
    ShowProgressDialog(nullptr, "Outer", nullptr, nullptr, [&] {
        // While one dialog is open, a second call returns without running its code, so a caller
        // cannot count on that code having run.
        ShowProgressDialog(nullptr, "Inner", nullptr, nullptr, [&] { ++inner; });
        threw = true;
        // An int is thrown to show that closing does not depend on the exception being derived
        // from std::exception.
        throw 1;  // the dialog still closes
    });
    EXPECT_EQ(inner, 0);
    EXPECT_TRUE(threw);
    EXPECT_FALSE(IsProgressDialogShowing());
}

// A run that fails is named by the application's boundary, the dialog closes
// and the next run goes as usual.
TEST(ProgressDialog, ARunThatFailsIsNamedAndTheNextRunGoes)
{
    const int64_t before = CaughtFaultCount();
    ShowProgressDialog(nullptr, "Failing", nullptr, nullptr, [] { throw std::runtime_error("image unreadable"); });
    EXPECT_FALSE(IsProgressDialogShowing());
    EXPECT_EQ(CaughtFaultCount(), before + 1);
    // Searched for instead of compared whole, so the log entry may hold more than the message.
    EXPECT_NE(LastCaughtFault().find("image unreadable"), std::string::npos) << LastCaughtFault();

    bool ran = false;
    ShowProgressDialog(nullptr, "Next", nullptr, nullptr, [&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_FALSE(IsProgressDialogShowing());
}

TEST(ProgressDialog, InformationLineAppearsWithTheFirstTextAndStays)
{
    int calls = 0;
    bool hiddenWhileEmpty = false, shownAfterText = false, keptForEmpty = false;
    // Returns text on the second call only. The first and third calls give empty strings, for the
    // states before and after the text.
    ShowProgressDialog(nullptr, "Info", [&] { return ++calls == 2 ? std::string("Files found: 3") : std::string(); },
                       nullptr, [&] {
                           auto* info = OpenDialog()->findChild<QLabel*>(QStringLiteral("lblInfo"));
                           // Keeps processing events until the callback has been called or two
                           // seconds pass; without this the information line would get no chance
                           // to update.
                           QTRY_VERIFY_WITH_TIMEOUT(calls >= 1, 2000);
                           // The count is checked again because a second call would already have
                           // brought the text.
                           hiddenWhileEmpty = calls == 1 && info->isHidden();
                           QTRY_VERIFY_WITH_TIMEOUT(calls >= 2, 2000);
                           shownAfterText = !info->isHidden() && info->text() == QLatin1String("Files found: 3");
                           QTRY_VERIFY_WITH_TIMEOUT(calls >= 3, 2000);
                           keptForEmpty = !info->isHidden();
                       });
    EXPECT_TRUE(hiddenWhileEmpty);
    EXPECT_TRUE(shownAfterText);
    EXPECT_TRUE(keptForEmpty);
}

TEST(ProgressDialog, CancelAsksFirstAndOnlyOkCancels)
{
    ASSERT_TRUE(LoadCommonLanguage("English"));
    struct Case {
        const char* what;
        int answer;
        bool useCloseBox;
        int cancels;
    };
    const Case cases[] = {
        {"Cancel answered Cancel", IDCANCEL, false, 0},
        {"Cancel answered OK", IDOK, false, 1},
        {"Esc answered OK", IDOK, true, 1},
        {"Esc answered Cancel", IDCANCEL, true, 0},
    };
    // Button and Esc are each tried with both answers: a question comes every time, and the cancel
    // callback runs once for OK and not at all for Cancel.
    for (const Case& c : cases) {
        TAnswer answer(c.answer);
        int cancels = 0;
        bool running = true, visibleAfter = false;
        ShowProgressDialog(nullptr, "Stop?", nullptr, [&] { ++cancels; }, [&] {
            QWidget* dialog = OpenDialog();
            if (c.useCloseBox)
                QTest::keyClick(dialog, Qt::Key_Escape);
            else
                dialog->findChild<QPushButton*>(QStringLiteral("btnCancel"))->click();
            // The run code goes on until it returns; the dialog waits for it.
            visibleAfter = IsProgressDialogShowing();
            running = false;
        });
        EXPECT_FALSE(running) << c.what;
        // Stops before questions[0] is read from an empty list.
        ASSERT_EQ(answer.questions.size(), 1u) << c.what;
        EXPECT_EQ(answer.questions[0], Lang_e_Message[4]) << c.what;
        EXPECT_EQ(cancels, c.cancels) << c.what;
        // After a confirmed cancel the dialog no longer counts as showing, although the run code
        // is still working. A long run can therefore use IsProgressDialogShowing to see that it
        // has to stop.
        EXPECT_EQ(visibleAfter, c.cancels == 0) << c.what;
    }
}

}  // namespace
