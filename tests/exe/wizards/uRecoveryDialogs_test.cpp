// The recovery wizard's own pages and dialogs under the offscreen platform,
// with the English language file: the output type page and its settings,
// the remembered output and the automatic close, the folder options page,
// the result page, the file-exists dialog and the rename dialog.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPixmap>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "engine/analysis/e_uAnalyse.h"
#include "exe/wizards/uFileExists.h"
#include "exe/wizards/uRecoveryMaster.h"
#include "exe/wizards/uRecoveryPages.h"
#include "exe/wizards/uZIPPages.h"
#include "foundation/gui/uRename.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uMessageHook.h"
#include "foundation/uSettings.h"
#include "tests/support/Fixtures.h"

namespace {

// Takes the language texts as UTF-8, so that they can be compared with what the widgets show.
QString Lang(const std::string& text) { return QString::fromStdString(text); }

// Common ground for the dialogs: known settings, loaded texts, and message boxes that are recorded
// instead of shown.
class RecoveryDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The texts have to be loaded before any page is built, and the expected values are read
        // from the same arrays. Without them the comparisons would mean little, so the test stops
        // here.
        ASSERT_TRUE(LoadCommonLanguage("English"));
        SettingMasterRecoveryType = 0;
        SettingMasterRecoveryRemember = false;
        SettingMasterAutoClose = false;
        SettingMasterRecoveryPath = "";
        SettingMasterRecoveryCanReplaceSymbols = false;
        SettingMasterRecoveryUnknownSymbols = "_";
        // A real message box would block the test. This one notes its text for the test to look at
        // and answers OK at once.
        OnShowMessageBox = [this](const std::string& text, int, int) {
            warnings_.push_back(text);
            return IDOK;
        };
    }
    void TearDown() override
    {
        // The hook holds a pointer to this fixture, so it must be gone before the fixture is.
        OnShowMessageBox = nullptr;
        SettingMasterRecoveryRemember = false;
        SettingMasterAutoClose = false;
        SettingMasterRecoveryCanReplaceSymbols = false;
        SettingMasterRecoveryUnknownSymbols = "_";
        IsRecovering = false;
    }
    std::vector<std::string> warnings_;
};

// The stored number may come from a settings file and need not be valid: 7 and -1 both fall back
// to the folder output. Explanations sit at every second index, so output 1 shows text 5, while
// text 4 is the caption of its button.
TEST_F(RecoveryDialogs, TheTypePageShowsTheStoredChoiceWithItsExplanationAndStoresTheNewOne)
{
    struct Case {
        int stored;
        TRecoveryOutput shown;
        int comment;  // index of its explanation
    } cases[] = {{0, roFolder, 3}, {1, roZip, 5}, {2, roFtp, 7}, {7, roFolder, 3}, {-1, roFolder, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        SettingMasterRecoveryType = c.stored;
        TfrmCheckRecoverType page;
        page.PrepareInfo(true);
        EXPECT_EQ(page.Output(), c.shown);
        EXPECT_EQ(page.CommentsLabel()->text(), Lang(Lang_MasterRecoverType[size_t(c.comment)]));
        EXPECT_EQ(page.ZipButton()->text(), Lang(Lang_MasterRecoverType[4]));
    }
    // A click changes the explanation; leaving the page stores the choice.
    TfrmCheckRecoverType page;
    page.PrepareInfo(true);
    page.FtpButton()->click();
    EXPECT_EQ(page.CommentsLabel()->text(), Lang(Lang_MasterRecoverType[7]));
    page.RememberBox()->setChecked(true);
    // The click alone changes only what is shown; the setting is written at this point.
    page.ApplySettings(false);
    EXPECT_EQ(SettingMasterRecoveryType, 2);
    EXPECT_TRUE(SettingMasterRecoveryRemember);
    // The remember flag is stored only while its box is shown.
    TfrmCheckRecoverType hidden;
    // The page is prepared without the remember box. Its unchecked state must not overwrite the
    // true stored by the page before, as the user never saw the box.
    hidden.PrepareInfo(false);
    hidden.RememberBox()->setChecked(false);
    hidden.ApplySettings(false);
    EXPECT_TRUE(SettingMasterRecoveryRemember);
}

// Each output has its picture, which fades into the wizard's header logo; a
// second choice during a fade starts from the half-faded logo.
TEST_F(RecoveryDialogs, TheChosenOutputsPictureFadesIntoTheLogo)
{
    SettingMasterRecoveryType = 0;
    TfrmCheckRecoverType page;
    page.PrepareInfo(true);
    // The pictures have to differ from each other, or the comparisons below could not tell a
    // finished fade from one that never began.
    const QImage folder = page.Picture(roFolder), zip = page.Picture(roZip), ftp = page.Picture(roFtp);
    EXPECT_EQ(folder.size(), QSize(72, 48));
    EXPECT_NE(folder, zip);
    EXPECT_NE(zip, ftp);
    QLabel logo;
    // Another size than the pictures' 72 x 48, which rules out blending and leads to the direct
    // replacement.
    logo.setPixmap(QPixmap(48, 48));
    page.SetLogo(&logo);
    // Both sides of a comparison are brought to one pixel format, because QImage treats images of
    // different formats as unequal.
    const auto shown = [&logo] { return logo.pixmap().toImage().convertToFormat(QImage::Format_RGB32); };
    EXPECT_EQ(shown(), folder.convertToFormat(QImage::Format_RGB32)) << "a logo of another size takes the picture at once";
    EXPECT_FALSE(page.Animating());

    page.ZipButton()->click();
    EXPECT_TRUE(page.Animating());
    // The steps are made by hand; the test runs no event loop in between, so no timer adds steps
    // of its own. After 40 of them the logo matches neither the old picture nor the new one.
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(page.AnimationStep());
    const QImage half = shown();
    EXPECT_NE(half, folder.convertToFormat(QImage::Format_RGB32));
    EXPECT_NE(half, zip.convertToFormat(QImage::Format_RGB32));

    page.FtpButton()->click();
    // The new fade counts from zero again but begins with the mixed picture, so the logo does not
    // jump.
    EXPECT_EQ(page.AnimationIndex(), 0);
    EXPECT_EQ(shown(), half) << "the next fade starts where the logo is";
    int steps = 0;
    while (page.AnimationStep()) ++steps;
    // 127 calls report that more is to come and the 128th, which returns false, finishes the fade
    // on the exact picture.
    EXPECT_EQ(steps, 127);
    EXPECT_FALSE(page.Animating());
    EXPECT_EQ(shown(), ftp.convertToFormat(QImage::Format_RGB32));

    // The wizard gone: the fade stops.
    page.ZipButton()->click();
    // The step asks this first and ends the fade on false, so no more is drawn for a wizard that
    // is not showing.
    page.OnIsShowing = [] { return false; };
    EXPECT_FALSE(page.AnimationStep());
    EXPECT_FALSE(page.Animating());
}

// Folder and ZIP runs honour the remembered output and the automatic close;
// headings come from the language file.
TEST_F(RecoveryDialogs, TheRememberedOutputSkipsTheTypePageAndHeadingsComeFromTheLanguageFile)
{
    // A selection without files is enough, as the test only walks through the pages and starts no
    // run.
    const TRecoverySelection nothing = [](TSelectedFiles& s, TFileFilter&) { s.clear(); };
    {
        TfRecoveryMaster master(rsFolders, nothing);
        // Answers a question of the wizard at once, so that no box waits for a user.
        master.Ask = [](const std::string&, int, int) { return IDOK; };
        master.show();
        EXPECT_EQ(master.ActivePage(), rpType);
        EXPECT_EQ(master.Heading(), Lang(Lang_MasterRecoverType[0]));
        master.TypePage()->ZipButton()->click();
        master.TypePage()->RememberBox()->setChecked(true);
        // Leaving the type page stores the output and the remember flag, which the second wizard
        // below reads.
        master.NextClick();
        EXPECT_EQ(master.ActivePage(), rpZipOptions);
        EXPECT_EQ(master.Heading(), Lang(Lang_MasterZIPOptions[0]));
    }
    EXPECT_EQ(SettingMasterRecoveryType, 1);
    EXPECT_TRUE(SettingMasterRecoveryRemember);
    // Built after the first wizard is gone, so what it knows of the choice comes from the settings
    // alone.
    TfRecoveryMaster again(rsFolders, nothing);
    again.show();
    EXPECT_EQ(again.ActivePage(), rpZipOptions) << "the type page is skipped";
    again.BackClick();
    EXPECT_EQ(again.ActivePage(), rpType) << "Back still reaches it";
}

TEST_F(RecoveryDialogs, TheFolderOptionsPageLoadsStoresAndProposesAFolder)
{
    TfrmSaveOptions page;
    // The stored path is empty here, so the page has to propose a folder of its own, whose last
    // part comes from the language file.
    page.PrepareInfo(2048);
    EXPECT_TRUE(page.PathEdit()->text().endsWith(Lang("/" + Lang_MasterSaveOptions[8] + "/")))
        << page.PathEdit()->text().toStdString();
    EXPECT_FALSE(page.ReplacementEdit()->isEnabled());
    page.ReplaceBox()->setChecked(true);
    EXPECT_TRUE(page.ReplacementEdit()->isEnabled());
    // One character names may hold: a typed one replaces the old, a
    // forbidden one changes nothing.
    page.ReplacementEdit()->setFocus();
    // The star is refused and the underscore stays; the dash is allowed and takes its place. The
    // field therefore holds exactly one character all the time.
    QTest::keyClicks(page.ReplacementEdit(), QStringLiteral("*"));
    EXPECT_EQ(page.ReplacementEdit()->text(), QStringLiteral("_"));
    QTest::keyClicks(page.ReplacementEdit(), QStringLiteral("-"));
    EXPECT_EQ(page.ReplacementEdit()->text(), QStringLiteral("-"));
    // The streams box where the target keeps streams or takes "name:stream"
    // files (a Linux file system here), and its answer is the box's.
    const std::string folder = MakeTempDir("save-options");
    // The path comes first, because whether the streams box is shown depends on the target's file
    // system.
    page.PathEdit()->setText(QString::fromStdString(folder + "/out"));
    EXPECT_FALSE(page.StreamsBox()->isHidden());
    page.StreamsBox()->setChecked(false);
    EXPECT_FALSE(page.SaveStreams());
    page.StreamsBox()->setChecked(true);
    EXPECT_TRUE(page.SaveStreams());
    page.ApplySettings(false);
    // The path is stored as typed, without a slash added at its end.
    EXPECT_EQ(SettingMasterRecoveryPath, folder + "/out");
    EXPECT_TRUE(SettingMasterRecoveryCanReplaceSymbols);
    EXPECT_EQ(SettingMasterRecoveryUnknownSymbols, "-");
    EXPECT_FALSE(page.FreeLabel()->text().isEmpty());
    // A relative path leads to no known drive, so the label is emptied rather than left with the
    // former folder's free space.
    page.PathEdit()->setText(QStringLiteral("relative"));
    EXPECT_TRUE(page.FreeLabel()->text().isEmpty());
}

// The same page is prepared several times with different results, so each PrepareInfo has to clear
// what the one before left in the texts, the list and the panel.
TEST_F(RecoveryDialogs, TheResultPageTellsOnlyWhatHappenedAndSharesTheProgram)
{
    TfrmRecoveryFinish page;
    TRecoveryResult r;
    r.FilesWritten = 3;
    r.BytesWritten = 300;
    r.Skipped = 2;
    r.StreamsSkipped = 4;
    // The tags in this path are there to show that a file's name is never taken as markup.
    r.Failed.push_back({5, "/out/<b>x</b>", "cannot create"});
    r.Failed.push_back({6, "/out/big.bin", "does not fit"});
    r.StreamsNotSaved.push_back({7, "/out/host.txt:note", "not saved"});
    page.PrepareInfo(r, "/out");
    EXPECT_EQ(page.MainLabel()->text(), Lang(Lang_s_Community[4]));
    const std::string summary = page.SummaryLabel()->text().toStdString();
    // The counts come from different places: files written and skipped from their counters, files
    // not written from the length of Failed, which is 2.
    for (const char* part : {"3 file(s) recovered whole", "2 file(s) not written", "2 file(s) skipped",
                             "4 alternate data stream(s) not saved"})
        EXPECT_NE(summary.find(part), std::string::npos) << part << " in " << summary;
    EXPECT_EQ(page.SummaryLabel()->textFormat(), Qt::PlainText);
    // Every file not written and every stream not saved is named on the list.
    ASSERT_EQ(page.Problems()->count(), 3);
    EXPECT_TRUE(page.Problems()->item(1)->text().contains(QStringLiteral("/out/big.bin: does not fit")));
    EXPECT_TRUE(page.Problems()->item(2)->text().contains(QStringLiteral("/out/host.txt:note")));
    // With every count but one at zero, the sentences about skipped and failed files have to
    // vanish rather than say "0".
    TRecoveryResult clean;
    clean.FilesWritten = 1;
    page.PrepareInfo(clean, "/out");
    EXPECT_EQ(page.SummaryLabel()->text().toStdString().find("skipped"), std::string::npos);
    EXPECT_EQ(page.SummaryLabel()->text().toStdString().find("could not"), std::string::npos);
    // The result leads; the invitation follows it, only after a run that wrote files.
    page.resize(682, 354);
    page.show();
    // The positions compared below are valid only after the window is up and its layout has run.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    EXPECT_FALSE(page.SharePanel()->isHidden());
    EXPECT_LT(page.SummaryLabel()->geometry().bottom(), page.SharePanel()->geometry().top());
    TRecoveryResult failed;
    failed.Error = "the output folder cannot be created";
    const std::string longPath = "/out/" + std::string(300, 'd') + "/photo.jpg";
    // A file written only in part is listed as well, so one incomplete and one failed file give
    // two entries.
    failed.Incomplete.push_back({7, longPath, "sectors 10-12 could not be read"});
    failed.Failed.push_back({8, "/out/b.txt", "no space left"});
    page.PrepareInfo(failed, "/out");
    EXPECT_TRUE(page.SharePanel()->isHidden()) << "no invitation after a run that wrote nothing";
    EXPECT_TRUE(page.SummaryLabel()->text().startsWith(QStringLiteral("The recovery failed")));
    ASSERT_EQ(page.Problems()->count(), 2);
    // Each entry is whole: the path is not cut, and its tool tip says it all.
    bool found = false;
    // The entry is looked up by its path, so the test does not depend on which of the two comes
    // first.
    for (int i = 0; i < page.Problems()->count(); ++i)
        if (page.Problems()->item(i)->text().contains(QString::fromStdString(longPath))) {
            found = true;
            EXPECT_EQ(page.Problems()->item(i)->toolTip(), page.Problems()->item(i)->text());
        }
    EXPECT_TRUE(found);
    EXPECT_EQ(page.Problems()->textElideMode(), Qt::ElideNone);
    // A run with a file brings the invitation back before its buttons are used.
    page.PrepareInfo(clean, "/out");
    // VK only for Russian and Ukrainian; a button opens its share address.
    EXPECT_TRUE(page.ShareButton(2)->isHidden());
    std::vector<std::string> opened;
    // Catches the addresses, so that no browser is started.
    page.OnOpen = [&](const std::string& a) { opened.push_back(a); };
    page.ShareButton(0)->click();
    page.ShareButton(1)->click();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_NE(opened[0].find("facebook.com/sharer"), std::string::npos);
    EXPECT_NE(opened[1].find("Tarnwick"), std::string::npos) << "the message names the program: " << opened[1];
    // The box is the setting.
    page.AutoCloseBox()->click();
    EXPECT_TRUE(SettingMasterAutoClose);
}

// The invitation shows only after a run that did what it was asked; a run
// that ended early without a file names no output; the picture beside the
// invitation, its shadow only when centred; the buttons' pictures change
// under the mouse.
TEST_F(RecoveryDialogs, TheResultPageInvitesOnlyAfterARunThatWentWholeAndShowsItsPictures)
{
    TfrmRecoveryFinish page;
    page.resize(682, 354);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    // The invitation needs a run without an error, not stopped, and with files written. The output
    // is named as soon as one file was written, however the run ended: two files and then an error
    // still name it.
    struct Case {
        const char* what;
        int64_t files;
        std::string error;
        bool stopped;
        size_t failed;
        bool invited;
        bool namesOutput;
    } cases[] = {
        {"whole", 4, "", false, 0, true, true},
        {"failed after some files", 2, "a new volume cannot be made: File exists", false, 3, false, true},
        {"stopped after some files", 2, "", true, 1, false, true},
        {"stopped before any file", 0, "", true, 6, false, false},
        {"failed before any file", 0, "the archive failed", false, 6, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TRecoveryResult r;
        r.FilesWritten = c.files;
        r.BytesWritten = c.files * 100;
        r.Error = c.error;
        r.Stopped = c.stopped;
        for (size_t k = 0; k < c.failed; ++k) r.Failed.push_back({int64_t(k), "f" + std::to_string(k), "not archived"});
        page.PrepareInfo(r, "/out/x.zip");
        EXPECT_EQ(!page.SharePanel()->isHidden(), c.invited);
        const QString summary = page.SummaryLabel()->text();
        EXPECT_EQ(summary.contains(QStringLiteral("/out/x.zip")), c.namesOutput) << summary.toStdString();
        // Two blanks in a row would show where a left-out part of the text had been.
        EXPECT_FALSE(summary.contains(QStringLiteral("  "))) << summary.toStdString();
        EXPECT_EQ(page.Problems()->count(), int(c.failed));
    }
    ASSERT_FALSE(page.Picture()->pixmap().isNull());
    EXPECT_EQ(page.Picture()->pixmap().size(), QSize(250, 250));
    EXPECT_TRUE(page.Shadow()->isHidden()) << "the wizard's page is not centred";
    TRecoveryResult whole;
    whole.FilesWritten = 1;
    // The third argument asks for the centred form, in which the picture gets its shadow.
    page.PrepareInfo(whole, "/out", true);
    EXPECT_FALSE(page.Shadow()->isHidden());
    EXPECT_EQ(page.Shadow()->pixmap().size(), QSize(250, 10));
    for (int tag = 0; tag < 2; ++tag) {
        SCOPED_TRACE(tag);
        QPushButton* button = page.ShareButton(tag);
        const QImage rest = TfrmRecoveryFinish::ShareButtonPicture(tag, false).toImage();
        const QImage hover = TfrmRecoveryFinish::ShareButtonPicture(tag, true).toImage();
        // If both pictures were the same, the checks under the mouse would pass without any
        // change.
        ASSERT_NE(rest, hover);
        EXPECT_TRUE(button->text().isEmpty()) << "a picture, not a text button";
        EXPECT_EQ(button->icon().pixmap(63, 69).toImage().convertToFormat(rest.format()), rest);
        QEvent enter(QEvent::Enter);
        // sendEvent delivers at once, so the icon can be read on the next line without an event
        // loop.
        QApplication::sendEvent(button, &enter);
        EXPECT_EQ(button->icon().pixmap(63, 69).toImage().convertToFormat(hover.format()), hover);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(button, &leave);
        EXPECT_EQ(button->icon().pixmap(63, 69).toImage().convertToFormat(rest.format()), rest);
    }
}

// File names come from the recovered drive and may hold anything, so the tags must be seen as
// typed and not as bold text. The replace panel follows the last constructor argument.
TEST_F(RecoveryDialogs, TheFileExistsDialogShowsNamesAsPlainTextAndOffersReplaceOnlyWhereItWorks)
{
    for (bool canReplace : {true, false}) {
        SCOPED_TRACE(canReplace);
        TfFileExists dialog("<b>bold</b>.txt", "/out/sub///", "<b>bold</b> (2).txt", canReplace);
        EXPECT_EQ(dialog.lblName->textFormat(), Qt::PlainText);
        EXPECT_EQ(dialog.lblName->text(), QStringLiteral("<b>bold</b>.txt"));
        // The slashes at the end are dropped for display, but a path that is only "/" keeps it, as
        // the checks at the end show.
        EXPECT_EQ(dialog.lblPath->text(), QStringLiteral("/out/sub"));
        EXPECT_EQ(dialog.pnReplace->isHidden(), !canReplace);
        EXPECT_EQ(dialog.btnSkipAll->text(), Lang(Lang_e_Controls[8]));
        EXPECT_EQ(dialog.windowTitle(), Lang(Lang_s_FileExists[0]));
    }
    EXPECT_EQ(FileExistsShownPath("/"), "/");
    EXPECT_EQ(FileExistsShownPath(""), "");
    // The length of the name before its extension. "report (2)" has 10 characters; a name without
    // a dot counts whole; a dot in a folder does not start an extension, so "a.b/README" counts
    // all 10.
    EXPECT_EQ(FileExistsNamePartLength(QStringLiteral("report (2).txt")), 10);
    EXPECT_EQ(FileExistsNamePartLength(QStringLiteral("README (2)")), 10);
    EXPECT_EQ(FileExistsNamePartLength(QStringLiteral("a.b/README")), 10);
}

// A long name and folder are cut with an ellipsis where the dialog ends, not
// at a fixed width past it; the full texts are the labels' hints; the dialog
// keeps the width of its buttons.
TEST_F(RecoveryDialogs, TheFileExistsDialogCutsLongTextsAtItsOwnWidth)
{
    // 124 characters of name and 161 of folder, far more than a dialog under 600 pixels can show
    // on a line.
    const std::string name = std::string(120, 'n') + ".txt";
    const std::string folder = "/media/" + std::string(150, 'f') + "/sub";
    for (bool canReplace : {true, false}) {
        SCOPED_TRACE(canReplace);
        TfFileExists dialog(name, folder, "x.txt", canReplace);
        dialog.show();
        // The cut is made for the label's real width, which is settled only after the window is
        // shown and its pending events are handled.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        QCoreApplication::processEvents();
        EXPECT_LT(dialog.width(), 600);
        for (QLabel* label : {dialog.lblName, dialog.lblPath}) {
            SCOPED_TRACE(label->objectName().toStdString());
            const QString shown = label->text();
            // U+2026 is the single ellipsis character, not three dots.
            EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
            EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->contentsRect().width());
            // The label's right edge, turned into the dialog's coordinates, has to lie inside it.
            // A label wider than the dialog could hold a text that fits the label and is still cut
            // off on screen.
            EXPECT_LE(label->mapTo(&dialog, QPoint(label->width(), 0)).x(), dialog.width());
            // The opposite error: a label squeezed to almost nothing would pass the two checks
            // above.
            EXPECT_GT(label->width(), dialog.width() / 3);
        }
        EXPECT_TRUE(dialog.lblPath->toolTip().contains(QString::fromStdString(folder)));
        EXPECT_TRUE(dialog.lblName->toolTip().contains(QString::fromStdString(name)));
        dialog.hide();
    }
    // Short texts stand whole, without a hint.
    TfFileExists dialog("a.txt", "/out", "a (2).txt", true);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(dialog.lblName->text(), QStringLiteral("a.txt"));
    // A hint on a text that is already whole would only repeat it.
    EXPECT_TRUE(dialog.lblName->toolTip().isEmpty());
}

// Each button gives its own answer, and closing the dialog without one counts as skipping this one
// file. The typed name is returned with every answer, without the blanks around it: "  new.txt "
// becomes "new.txt".
TEST_F(RecoveryDialogs, TheFileExistsDialogAnswers)
{
    struct Case {
        const char* button;  // nullptr: closed
        const char* typed;
        TRenameResult answer;
        const char* newName;
        size_t warnings;
    } cases[] = {
        {"btnReplace", "x", rrReplace, "x", 0},       {"btnReplaceAll", "x", rrReplaceAll, "x", 0},
        {"btnSkip", "x", rrSkip, "x", 0},             {"btnSkipAll", "x", rrSkipAll, "x", 0},
        {"btnRename", "  new.txt ", rrRename, "new.txt", 0}, {"btnRenameAll", "x", rrRenameAll, "x", 0},
        {nullptr, "x", rrSkip, "x", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button ? c.button : "closed");
        warnings_.clear();
        TfFileExists dialog("a.txt", "/out", "a (2).txt", true);
        dialog.show();
        dialog.edNewFileName->setText(QString::fromUtf8(c.typed));
        // The buttons are found by object name, so a renamed widget ends in a null pointer here
        // rather than in a failed comparison.
        if (c.button) dialog.findChild<QPushButton*>(QString::fromLatin1(c.button))->click();
        else dialog.reject();
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.RenameResult(), c.answer);
        EXPECT_EQ(dialog.NewName(), c.newName);
    }
    // Blanks only: a warning, and the dialog stays open.
    TfFileExists dialog("a.txt", "/out", "a (2).txt", false);
    dialog.show();
    dialog.edNewFileName->setText(QStringLiteral("   "));
    // After trimming nothing is left to use as a name, so the click warns and gives no answer; the
    // dialog can still be closed by other means.
    dialog.btnRename->click();
    EXPECT_TRUE(dialog.isVisible());
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_EQ(warnings_[0], Lang_s_FileExists[1]);
    // Characters names may not hold are refused while typing.
    dialog.edNewFileName->clear();
    // Slash, colon, star and question mark are dropped one by one while the rest goes in, which
    // leaves "abcd.txt". Setting the text in code is not the same as typing, hence the simulated
    // keys.
    QTest::keyClicks(dialog.edNewFileName, QStringLiteral("a/b:c*d?.txt"));
    EXPECT_EQ(dialog.edNewFileName->text(), QStringLiteral("abcd.txt"));
    dialog.reject();
}

// The dialog opens with a name that already holds two invalid characters. Without replacement the
// user has to correct it; with replacement the dialog does so itself when Rename is clicked.
TEST_F(RecoveryDialogs, TheRenameDialogReplacesOrRefusesInvalidCharacters)
{
    {
        TfRename dialog(false, "a:b*c.txt");
        dialog.show();
        // Selected at opening, so that the next key typed replaces the character at fault.
        EXPECT_EQ(dialog.edNewFileName->selectedText(), QStringLiteral(":")) << "the first invalid character";
        dialog.RenameClick();
        EXPECT_TRUE(dialog.isVisible()) << "without replacement the name is refused";
        EXPECT_EQ(warnings_.size(), 1u);
        dialog.edNewFileName->setText(QStringLiteral("   "));
        // Blanks alone disable the button, so here no click and no warning can follow.
        EXPECT_FALSE(dialog.btnRename->isEnabled());
    }
    TfRename dialog(false, "a:b*c.txt");
    dialog.show();
    dialog.cbReplaceSymbols->setChecked(true);
    // The question mark is itself invalid in a name and cannot serve as the replacement, so the
    // underscore from the settings stays. The dash after it is accepted.
    QTest::keyClicks(dialog.edUnknownSymbols, QStringLiteral("?"));
    EXPECT_EQ(dialog.edUnknownSymbols->text(), QStringLiteral("_"));
    QTest::keyClicks(dialog.edUnknownSymbols, QStringLiteral("-"));
    dialog.RenameClick();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.Answer(), IDOK);
    // Both the colon and the star are replaced, not only the first one selected above.
    EXPECT_EQ(dialog.NewName(), "a-b-c.txt");
    // Accepting stores the box and the character in the same settings the recovery's folder page
    // uses, so the next dialog starts with them.
    EXPECT_TRUE(SettingMasterRecoveryCanReplaceSymbols);
    EXPECT_EQ(SettingMasterRecoveryUnknownSymbols, "-");
}

}  // namespace
