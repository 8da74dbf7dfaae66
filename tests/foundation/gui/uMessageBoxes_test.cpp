/*
 * Tests the message, check-box and rename dialogs behind the hooks, the answers given when no
 * window can reply, and the number and date formats taken from the locale. Showing a dialog blocks
 * its caller, so a timer is started first and acts on the dialog from inside its event loop. What
 * the dialog displayed is copied into locals, to be compared once the call has returned. Hooks,
 * message texts and format settings are global, so the tests reset what they change.
 */
#include "foundation/gui/uMessageBoxes.h"

#include "foundation/uCaughtFault.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uFunctions.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {
// Runs `act` on the next message box that shows (polled, so it also works
// when the box needs a few event-loop turns to appear).
void WhenBoxShows(std::function<void(QMessageBox*)> act)
{
    // Must be started before the call that opens the box, because that call does not return until
    // the box is answered.
    auto* timer = new QTimer;
    // The handler cannot change its own by-value captures, so the count sits behind a shared
    // pointer.
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, tries, act] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Only polls without a box count: 500 of them at 10 ms give about five seconds, after
        // which the timer gives up and act is not run.
        if (!box && ++*tries < 500) return;
        // Stopped before act runs, so event processing started by act cannot run the handler a
        // second time.
        timer->stop();
        // The timer is deleted later because this code still runs inside its own signal.
        timer->deleteLater();
        if (box) act(box);
    });
    timer->start(10);
}

class MessageBoxes : public ::testing::Test {
protected:
    void SetUp() override { InstallMessageBoxHooks(); }
    void TearDown() override
    {
        // The next tests expect to start without an interface, so the installed hooks are taken
        // out again.
        OnShowMessageBox = nullptr;
        OnShowMessageWithCheckBox = nullptr;
        OnBrowseForFolder = nullptr;
    }
};

TEST_F(MessageBoxes, CheckBoxStateFollowsTheOnlyOnOkRule)
{
    struct Case {
        bool onlyOnOK;
        QMessageBox::StandardButton press;
        int result;
        bool stateAfter;
    } cases[] = {
        {true, QMessageBox::Cancel, IDCANCEL, false},  // ticked, then Cancel: the old state stays
        {true, QMessageBox::Ok, IDOK, true},
        {false, QMessageBox::Cancel, IDCANCEL, true},  // written back whatever the button
    };
    for (const Case& c : cases) {
        // These flags also prove that the handler ran, as they stay false if no box was seen.
        bool seenTitle = false, seenCaption = false;
        WhenBoxShows([&](QMessageBox* box) {
            seenTitle = box->windowTitle() == QStringLiteral("Tarnwick 3.8");
            ASSERT_NE(box->checkBox(), nullptr);
            seenCaption = box->checkBox()->text() == QStringLiteral("Do not ask again");
            EXPECT_FALSE(box->checkBox()->isChecked());
            // Ticked in every case, so only the button and the rule decide whether the caller's
            // state becomes true.
            box->checkBox()->setChecked(true);
            box->button(c.press)->click();
        });
        bool state = false;
        EXPECT_EQ(ShowMessageWithCheckBox("Close the program?", "Do not ask again", MB_ICONQUESTION, MB_OKCANCEL,
                                          state, c.onlyOnOK),
                  c.result);
        EXPECT_EQ(state, c.stateAfter) << c.onlyOnOK;
        EXPECT_TRUE(seenTitle);
        EXPECT_TRUE(seenCaption);
    }
}

TEST_F(MessageBoxes, ButtonsIconsAndResults)
{
    // Some rows show fallbacks. With a check box, MB_ABORTRETRYIGNORE gives Ok, Cancel and Retry
    // in place of Abort, Retry and Ignore. The button value 99 matches no known set and gives a
    // single OK, and icon value 0 gives no icon.
    struct Case {
        bool withCheckBox;
        int icon, buttons;
        QMessageBox::Icon expectedIcon;
        QMessageBox::StandardButtons expected;
        QMessageBox::StandardButton press;
        int result;
    } cases[] = {
        {false, MB_ICONERROR, MB_OK, QMessageBox::Critical, QMessageBox::Ok, QMessageBox::Ok, IDOK},
        {false, MB_ICONWARNING, MB_ABORTRETRYIGNORE, QMessageBox::Warning,
         QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore, QMessageBox::Ignore, IDIGNORE},
        {true, MB_ICONINFORMATION, MB_ABORTRETRYIGNORE, QMessageBox::Information,
         QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Retry, QMessageBox::Retry, IDRETRY},
        {false, MB_ICONQUESTION, MB_YESNOCANCEL, QMessageBox::Question,
         QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::No, IDNO},
        {true, 0, MB_YESNO, QMessageBox::NoIcon, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes, IDYES},
        {false, 0, MB_RETRYCANCEL, QMessageBox::NoIcon, QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::Cancel,
         IDCANCEL},
        {false, MB_ICONINFORMATION, 99, QMessageBox::Information, QMessageBox::Ok, QMessageBox::Ok, IDOK},
    };
    for (const Case& c : cases) {
        QMessageBox::Icon icon{};
        QMessageBox::StandardButtons shown;
        WhenBoxShows([&](QMessageBox* box) {
            // Icon and buttons are read before the click, since the box is finished when the call
            // returns.
            icon = box->icon();
            shown = box->standardButtons();
            box->button(c.press)->click();
        });
        bool state = false;
        const int result = c.withCheckBox ? ShowMessageWithCheckBox("text", "check", c.icon, c.buttons, state, false)
                                          : ShowMessageBox("text", c.icon, c.buttons);
        EXPECT_EQ(result, c.result) << c.buttons;
        EXPECT_EQ(icon, c.expectedIcon) << c.icon;
        EXPECT_EQ(shown, c.expected) << c.buttons;
    }
}

TEST_F(MessageBoxes, TextsArePlainAndLineBreaksShow)
{
    // Two things are checked with this text: the pair "\n\r" must show as one line break, and %s
    // must be replaced by the list of forbidden characters.
    Lang_e_Message[10] = "A file name cannot contain any of the following characters:\n\r%s";
    QString text;
    Qt::TextFormat format{};
    WhenBoxShows([&](QMessageBox* box) {
        text = box->text();
        format = box->textFormat();
        box->button(QMessageBox::Ok)->click();
    });
    ShowInvalidCharsMessage();
    EXPECT_EQ(text, QStringLiteral("A file name cannot contain any of the following characters:\n\\ / : * ? \" < > |"));
    EXPECT_EQ(format, Qt::PlainText);
    Lang_e_Message[10].clear();

    // Escape on a box with Cancel answers Cancel, with a check state left alone.
    WhenBoxShows([](QMessageBox* box) { box->reject(); });
    // Starts as true so that a write of the unticked box would be noticed.
    bool state = true;
    EXPECT_EQ(ShowMessageWithCheckBox("<b>name.txt</b>", "check", MB_ICONQUESTION, MB_OKCANCEL, state, true), IDCANCEL);
    EXPECT_TRUE(state);
}

TEST(MessageHooks, WithoutInterfaceEveryBoxAnswersCancel)
{
    OnShowMessageBox = nullptr;
    OnShowMessageWithCheckBox = nullptr;
    bool state = true;
    // Cancel is the answer even for a box that offers only OK, so callers must be ready for a
    // result outside the buttons they asked for.
    EXPECT_EQ(ShowMessageBox("x", MB_ICONERROR, MB_OK), IDCANCEL);
    EXPECT_EQ(ShowMessageWithCheckBox("x", "c", MB_ICONERROR, MB_OK, state, false), IDCANCEL);
    EXPECT_TRUE(state);
}

// The engine asks through these hooks from inside its routines: a window that
// fails to answer is named in the log and the engine gets the neutral answer.
TEST(MessageHooks, AFailingWindowIsNamedAndAnswersTheNeutralButton)
{
    // The return type is written out because a body that only throws would be deduced as void.
    OnShowMessageBox = [](const std::string&, int, int) -> int { throw std::runtime_error("no window"); };
    OnShowRename = [](bool, std::string&) -> int { throw std::runtime_error("no rename window"); };
    // The expected log text is the name of the dialog, a colon and the message of the exception.
    const struct {
        std::function<int()> Ask;
        int Answer;
        const char* Named;
    } cases[] = {
        {[] { return ShowMessageBox("x", MB_ICONERROR, MB_OK); }, IDCANCEL, "message box: no window"},
        {[] {
             // ShowRename edits the name by reference, so it needs a variable of its own. Its
             // neutral answer is IDNO, the same value the Skip button gives, whereas a message box
             // falls back to IDCANCEL.
             std::string name = "a.txt";
             return ShowRename(false, name);
         },
         IDNO, "rename dialog: no rename window"},
    };
    for (const auto& c : cases) {
        // The counter runs on through the whole program, so only its growth by one is checked.
        const int64_t before = CaughtFaultCount();
        EXPECT_EQ(c.Ask(), c.Answer) << c.Named;
        EXPECT_EQ(CaughtFaultCount(), before + 1) << c.Named;
        EXPECT_EQ(LastCaughtFault(), c.Named);
    }
    OnShowMessageBox = nullptr;
    OnShowRename = nullptr;
}
}  // namespace

namespace {
TEST(LocaleFormats, SeparatorsAndDatesFollowTheLocale)
{
    const TFormatSettings saved = FormatSettings;
    // A default-constructed QLocale is a copy of the current default, kept here to put it back.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    ApplyLocaleFormatSettings();
    // The default can go back at once, because ApplyLocaleFormatSettings has already copied what
    // it needs into FormatSettings.
    QLocale::setDefault(previous);
    EXPECT_EQ(FormatSettings.ThousandSeparator, ".");
    EXPECT_EQ(FormatSettings.DecimalSeparator, ",");
    EXPECT_EQ(FormatThousands(1234567), "1.234.567");
    // Day before month, minutes as minutes: 4 March 2021, 09:05:07.
    const std::string text = FormatFileDate("c", EncodeDateTime(2021, 3, 4, 9, 5, 7));
    EXPECT_NE(text.find("04.03.21"), std::string::npos) << text;
    EXPECT_NE(text.find("09:05:07"), std::string::npos) << text;
    // Every locale's date has its separators: a format with month names (the C
    // locale's) falls back to the numeric one.
    const std::pair<QLocale, const char*> dates[] = {
        {QLocale::c(), "2021-03-04"},
        {QLocale(QLocale::English, QLocale::UnitedStates), "3/4/21"},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), "04/03/2021"},
    };
    // One date through three locales: the fallback gives 2021-03-04, the United States puts the
    // month first without leading zeros, and the United Kingdom writes the day first with a
    // four-digit year.
    for (const auto& [locale, expected] : dates) {
        QLocale::setDefault(locale);
        ApplyLocaleFormatSettings();
        QLocale::setDefault(previous);
        EXPECT_EQ(FormatFileDate("ddddd", EncodeDateTime(2021, 3, 4, 9, 5, 7)), expected) << locale.name().toStdString();
    }
    // Later tests in the same program read these global settings too.
    FormatSettings = saved;
}
}  // namespace

namespace {
TEST(RenameDialog, EachButtonGivesItsAnswerAndTheEditedNameComesBack)
{
    InstallMessageBoxHooks();
    struct Case {
        const char* button;  // nullptr: closed by the title bar
        int result;
    } cases[] = {{"btnRename", IDOK}, {"btnSkip", IDNO}, {"btnSkipAll", 13}, {nullptr, IDCANCEL}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button ? c.button : "closed");
        QString shownOld;
        auto* timer = new QTimer;
        // The case is captured by value and the QString by reference; the latter is valid because
        // ShowRename keeps this loop iteration waiting until the dialog closes.
        QObject::connect(timer, &QTimer::timeout, [timer, &shownOld, c] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            timer->stop();
            timer->deleteLater();
            shownOld = dialog->findChild<QLineEdit*>(QStringLiteral("edOldFileName"))->text();
            dialog->findChild<QLineEdit*>(QStringLiteral("edNewFileName"))->setText(QStringLiteral("a_b.txt"));
            // The new name is typed before any button is pressed, so every way of closing happens
            // with an edited field.
            if (c.button) dialog->findChild<QPushButton*>(QString::fromLatin1(c.button))->click();
            else dialog->reject();
        });
        timer->start(10);
        std::string name = "<b>a:b.txt</b>";
        EXPECT_EQ(ShowRename(false, name), c.result);
        // Holds for all four cases: the edited text comes back even after Skip or closing. A
        // caller must look at the result before using the name.
        EXPECT_EQ(name, "a_b.txt");
        EXPECT_EQ(shownOld, QStringLiteral("<b>a:b.txt</b>")) << "a name from disk is shown as it is";
    }
    // Through the recovery's name check: Rename with a valid name ends it.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        timer->stop();
        timer->deleteLater();
        dialog->findChild<QLineEdit*>(QStringLiteral("edNewFileName"))->setText(QStringLiteral("fine"));
        dialog->findChild<QPushButton*>(QStringLiteral("btnRename"))->click();
    });
    timer->start(10);
    // The bar is one of the forbidden characters, so the check has to open the dialog.
    std::string name = "bad|name";
    EXPECT_EQ(CheckRecoveryFileName(true, name), IDOK);
    EXPECT_EQ(name, "fine");
    // These tests have no fixture, so the hooks are removed by hand.
    OnShowRename = nullptr;
    OnShowMessageBox = nullptr;
    OnShowMessageWithCheckBox = nullptr;
    OnBrowseForFolder = nullptr;
}
}  // namespace
