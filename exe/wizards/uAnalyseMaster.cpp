/*
 * Runs a modal wizard that takes a drive and an analysis type, performs the analysis inside the
 * Next click and then shows its result. NextClick lets CheckPage store the choice of the page
 * being left, prepares the following page and calls SetActivePage, which refreshes buttons,
 * captions and help topic. The target travels in FAnalyseObject and the options in the global
 * PartRecAnalyseInfo, so both must be set before the progress page is prepared. StartAnalyse
 * blocks until the engine returns, and a stop request reaches it through the global IsAnalysing.
 * ShowAnalyseMaster publishes the open wizard in fAnalyseMaster for the free functions.
 */
#include "exe/wizards/uAnalyseMaster.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QScopeGuard>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QProgressBar>
#include <cstdlib>
#include <QVBoxLayout>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/catalog/e_uFolders.h"
#include "exe/wizards/uMasterPages.h"
#include "exe/wizards/uMasterProgress.h"
#include "exe/wizards/uWizardFrame.h"
#include "foundation/gui/uApplication.h"
#include "foundation/gui/uFormPos.h"
#include "foundation/gui/uMessageBoxes.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uLanguage.h"
#include "foundation/uMessageHook.h"
#include "foundation/uMessageLoop.h"

// Points at a local variable of ShowAnalyseMaster, so the pointer must not be kept beyond that
// call.
TfAnalyseMaster* fAnalyseMaster = nullptr;
std::function<int32_t()> OnMasterPreferredDrive;

namespace {

// Indexed by FActivePage: the order here has to follow the page constants.
const char* const HelpTopics[MASTER_PAGE_COUNT] = {"master_introduction.htm", "master_choose_drive.htm",
                                                   "master_analyse_type.htm", "master_progress.htm", "master_results.htm"};

// An empty language entry falls back to the built-in English text, so the wizard stays readable
// without a loaded language.
std::string Text(const std::string& text, const char* fallback) { return text.empty() ? fallback : text; }

// The wait cursor of a Next click; a run gives it back early.
class TWaitCursor {
public:
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { Release(); }
    void Release()
    {
        // Qt keeps override cursors on a stack. The flag lets Release run twice, early from
        // NextClick and again from the destructor, without popping a cursor set by someone else.
        if (held_) QApplication::restoreOverrideCursor();
        held_ = false;
    }

private:
    bool held_ = true;
};

}  // namespace

// A non-null startNode fixes the drive for the whole wizard: it opens on the analysis type page,
// and Back never leads to the drive page. The two handlers may be empty and are tested before use.
TfAnalyseMaster::TfAnalyseMaster(TTreeNode* startNode, TAnalyseMasterAddCustomFolder onAddCustomFolder,
                                 TAnalyseMasterSelectMyComputer onSelectMyComputer, QWidget* parent)
    : TWizardDialog(MASTER_PAGE_COUNT, parent), FSelectedNode(startNode), FOnAddCustomFolder(std::move(onAddCustomFolder)),
      FOnSelectMyComputer(std::move(onSelectMyComputer))
{
    setObjectName(QStringLiteral("fAnalyseMaster"));
    Ask = [](const std::string& text, int icon, int buttons) { return QtShowMessageBox(text, icon, buttons); };
}

TfAnalyseMaster::~TfAnalyseMaster()
{
    if (fAnalyseMaster == this) fAnalyseMaster = nullptr;
}

void TfAnalyseMaster::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A dialog can be shown again after being hidden. The first-page setup runs once, so a later
    // show keeps the page and the choices.
    if (FShown) return;
    FShown = true;
    FMasterResult = false;
    if (FSelectedNode) {
        FAnalyseObject.aType = actDrive;
        // The type page is prepared from this number, so it is set first. A node whose Data is not
        // a valid file number stands for the current drive.
        FAnalyseObject.DriveNumber = Files.IsWrongNumber(FSelectedNode->Data) ? Drives.Current
                                                                              : Files.DriveNumber(FSelectedNode->Data);
        PrepareAnalyseTypePage();
        SetActivePage(mpAnalyseType);
        frmMasterAnalyseType->PrepareInfo(FAnalyseObject.DriveNumber);
    } else {
        PrepareWelcomePage();
        SetActivePage(mpWelcome);
    }
    if (btnNext->isVisible() && btnNext->isEnabled()) btnNext->setFocus();
}

// QDialog's handler calls reject() for a visible dialog, so the close box ends up in the check
// below and the window stays open while a run is going.
void TfAnalyseMaster::closeEvent(QCloseEvent* event) { QDialog::closeEvent(event); }

void TfAnalyseMaster::reject()
{
    // During a run the close box and Escape ask to stop; the run itself ends
    // the page, never a close from inside its loop.
    if (FRunning || FActivePage == mpProgress) {
        // On the progress page with no run going, AskStop returns at once and the close request is
        // simply dropped.
        AskStop();
        return;
    }
    QDialog::reject();
}

void TfAnalyseMaster::SetActivePage(int value)
{
    // An out-of-range value leaves the stack where it is. FActivePage is then read back from the
    // stack, so the two cannot disagree and HelpTopics is indexed by the page really shown.
    if (value >= 0 && value < MASTER_PAGE_COUNT) pcMain->setCurrentIndex(value);
    FActivePage = pcMain->currentIndex();
    FHelpPage = HelpTopics[FActivePage];
    ApplyButtons();
}

void TfAnalyseMaster::ApplyButtons()
{
    // Pages without a choice of their own let Next through; the drive and type pages answer for
    // themselves once they have been built.
    bool allows = true;
    if (FActivePage == mpChooseDrive && frmMasterChooseDrive) allows = frmMasterChooseDrive->IsSelected();
    if (FActivePage == mpAnalyseType && frmMasterAnalyseType) allows = frmMasterAnalyseType->NextAllowed();
    const TMasterButtons b = MasterButtons(FActivePage, FSelectedNode != nullptr, allows);
    btnBack->setVisible(b.BackVisible);
    btnBack->setEnabled(b.BackEnabled);
    btnNext->setEnabled(b.NextEnabled);
    btnClose->setEnabled(b.CloseEnabled);
    btnNext->setDefault(!b.NextIsCancel);
    UpdateCaptions();
}

void TfAnalyseMaster::UpdateCaptions()
{
    setWindowTitle(QString::fromStdString(Text(Lang_Master[0], "File Recovery Wizard")));
    btnHelp->setText(QString::fromStdString(Text(Lang_e_Controls[2], "Help")));
    const std::string back = Text(Lang_e_Controls[17], "Back");
    const std::string next = Text(Lang_e_Controls[18], "Next");
    const std::string finish = Text(Lang_e_Controls[19], "Finish");
    btnBack->setText(QString::fromStdString("< " + back));
    btnClose->setText(QString::fromStdString(Text(Lang_e_Controls[11], "Close")));
    // Only the caption is taken from this result; ApplyButtons has already set which buttons are
    // enabled.
    switch (MasterButtons(FActivePage, FSelectedNode != nullptr, true).NextCaption) {
    case ncStop: btnNext->setText(QString::fromStdString(Text(Lang_e_Controls[1], "Cancel"))); break;
    case ncFinish: btnNext->setText(QString::fromStdString(finish)); break;
    default: btnNext->setText(QString::fromStdString(next + " >")); break;
    }
    std::string heading, comments;
    switch (FActivePage) {
    case mpWelcome:
        heading = Text(Lang_MasterWelcome[0], "Welcome");
        // The sentence gets the bare word without the arrow: with an empty language table the
        // button reads "Next >" and the text "Press Next to begin."
        comments = FormatLang(Text(Lang_MasterWelcome[1], "Press %s to begin."), next);
        break;
    case mpChooseDrive:
        heading = Text(Lang_MasterChooseDrive[0], "Choose a drive");
        comments = Text(Lang_MasterChooseDrive[1], "Choose the drive or custom folder to analyse.");
        break;
    case mpAnalyseType:
        heading = Text(Lang_MasterAnalyseType[0], "Analysis type");
        comments = Text(Lang_MasterAnalyseType[1], "Choose how the drive is analysed.");
        break;
    case mpProgress:
        heading = Text(Lang_MasterProgress[0], "Analysing");
        comments = Text(Lang_MasterProgress[1], "Please wait while the drive is analysed.");
        break;
    case mpFinish:
        // Depends on FOutcome, which StartAnalyse therefore sets before it switches to this page.
        heading = FOutcome == moStopped ? Text(Lang_MasterAnalyseFinish[7], "Analysis stopped")
                                        : Text(Lang_MasterAnalyseFinish[0], "Analysis complete");
        // With a fixed start node there is no other drive to offer, so the sentence names Finish
        // alone.
        comments = FSelectedNode ? FormatLang(Text(Lang_MasterAnalyseFinish[2], "Press %s to see the files."), finish)
                                 : FormatLang(Text(Lang_MasterAnalyseFinish[1],
                                                   "Press %s to see the files, or %s to analyse another drive."),
                                              finish, back);
        break;
    default:
        break;
    }
    lblHeading->setText(QString::fromStdString(heading));
    lblComments->setText(QString::fromStdString(comments));
}

void TfAnalyseMaster::PageSetNextEnabled(QWidget* sender, bool enabled)
{
    // Next is shared by the pages. A report from a page that is not in front is ignored, or it
    // would switch the button for the wrong page.
    if ((FActivePage == mpChooseDrive && sender == frmMasterChooseDrive) ||
        (FActivePage == mpAnalyseType && sender == frmMasterAnalyseType))
        btnNext->setEnabled(enabled);
}


void TfAnalyseMaster::PrepareWelcomePage()
{
    // Pages are built on first use and then kept, so going back finds the same controls.
    // PrepareInfo runs on each visit through here to refresh them.
    if (!frmMasterWelcome)
        frmMasterWelcome = DockWizardPage(new TfrmMasterWelcome(pcMain->widget(mpWelcome)), pcMain, mpWelcome);
    frmMasterWelcome->PrepareInfo();
}

void TfAnalyseMaster::PrepareChooseDrivePage()
{
    if (!frmMasterChooseDrive) {
        frmMasterChooseDrive =
            DockWizardPage(new TfrmMasterChooseDrive(pcMain->widget(mpChooseDrive)), pcMain, mpChooseDrive);
        frmMasterChooseDrive->OnSetNextEnabled = [this](QWidget* s, bool e) { PageSetNextEnabled(s, e); };
        // Clicks the real button instead of calling NextClick, so a shortcut on the page takes the
        // same path as the user and does nothing while Next is disabled.
        frmMasterChooseDrive->OnNextClick = [this](QWidget* s) {
            if (FActivePage == mpChooseDrive && s == frmMasterChooseDrive && btnNext->isEnabled()) btnNext->click();
        };
        frmMasterChooseDrive->OnAddCustomFolder = [this](const std::string& path) {
            return FOnAddCustomFolder ? FOnAddCustomFolder(path) : -1;
        };
    }
    // Handed over on each visit, since OnMountImage is assigned after the constructor and the
    // preferred-drive hook is a global that may change between visits.
    frmMasterChooseDrive->OnMountImage = OnMountImage;
    frmMasterChooseDrive->OnGetPreferredDrive = OnMasterPreferredDrive;
    frmMasterChooseDrive->PrepareInfo();
}

void TfAnalyseMaster::PrepareAnalyseTypePage()
{
    if (!frmMasterAnalyseType) {
        frmMasterAnalyseType =
            DockWizardPage(new TfrmMasterAnalyseType(pcMain->widget(mpAnalyseType)), pcMain, mpAnalyseType);
        // On the first visit the page is filled before its hook is attached. The state of Next
        // comes from NextAllowed when SetActivePage shows the page.
        frmMasterAnalyseType->PrepareInfo(FAnalyseObject.DriveNumber);
        frmMasterAnalyseType->OnSetNextEnabled = [this](QWidget* s, bool e) { PageSetNextEnabled(s, e); };
        return;
    }
    frmMasterAnalyseType->PrepareInfo(FAnalyseObject.DriveNumber);
}

void TfAnalyseMaster::PrepareProgressPage()
{
    if (!frmMasterProgress) {
        frmMasterProgress =
            DockWizardPage(new TfrmMasterProgress(pcMain->widget(mpProgress)), pcMain, mpProgress);
        frmMasterProgress->OnPositionChanged = [this](double position) {
            // With StopAt at 0.5, a position of 0.49 passes and 0.5 triggers the stop. A negative
            // StopAt turns this off.
            if (StopAt < 0 || position < StopAt || !FRunning) return;
            // Cleared before AskStop, which processes messages: a further position report arriving
            // meanwhile must not trigger a second stop.
            StopAt = -1;
            const TMasterAsk ask = Ask;
            // Swaps in an answer of OK for one call, so AskStop follows its normal path without
            // opening a window. The real handler is put back right after.
            Ask = [](const std::string&, int, int) { return IDOK; };
            AskStop();
            Ask = ask;
        };
    }
    frmMasterProgress->PrepareInfo(FAnalyseObject.DriveNumber, ShowDrivesCounter(), PartRecAnalyseInfo.FullAnalyse);
}

void TfAnalyseMaster::PrepareFinishPage()
{
    if (!frmMasterFinish) frmMasterFinish =
            DockWizardPage(new TfrmMasterFinish(pcMain->widget(mpFinish)), pcMain, mpFinish);
    // The percentage shown when the run ended is taken from the progress page's label. It is empty
    // if that page was never built.
    const std::string stoppedAt = frmMasterProgress ? frmMasterProgress->ProgressLabel()->text().toStdString() : "";
    frmMasterFinish->PrepareInfo(FAnalyseObject.DriveNumber, ShowDrivesCounter(), PartRecAnalyseInfo.FullAnalyse,
                                 FOutcome, stoppedAt);
}

bool TfAnalyseMaster::ShowDrivesCounter() const
{
    const TPartRecAnalyseInfo& info = PartRecAnalyseInfo;
    // The second argument is true only for a deep analysis with no analysis types chosen.
    return MasterShowDrivesCounter(info.FullAnalyse, info.AnalyseTypes.Empty() && info.DeepAnalyse,
                                   Drives.IsPhysical(FAnalyseObject.DriveNumber));
}

// Checks the page being left and stores its choice; false keeps the wizard where it is. Pages
// without a choice pass.
bool TfAnalyseMaster::CheckPage()
{
    if (FActivePage == mpChooseDrive) {
        if (!frmMasterChooseDrive || !frmMasterChooseDrive->IsSelected()) {
            Ask(Text(Lang_MasterChooseDrive[2], "Choose a drive or a custom folder."), MB_ICONWARNING, MB_OK);
            if (frmMasterChooseDrive) frmMasterChooseDrive->FocusList();
            return false;
        }
        FAnalyseObject = frmMasterChooseDrive->ChosenObject();
    } else if (FActivePage == mpAnalyseType && frmMasterAnalyseType) {
        if (!frmMasterAnalyseType->NextAllowed()) return false;
        // Written to the engine's global: the progress page, the drives counter and the outcome
        // all read the options from there.
        PartRecAnalyseInfo = frmMasterAnalyseType->PartRecAnalyseInfo();
    }
    return true;
}

void TfAnalyseMaster::NextClick()
{
    // On this page Next is the stop button. Its click arrives while the NextClick that started the
    // run is still on the call stack, so it may only ask and return.
    if (FActivePage == mpProgress) {
        AskStop();
        return;
    }
    TWaitCursor cursor;
    if (!CheckPage()) return;
    switch (FActivePage) {
    case mpWelcome:
        PrepareChooseDrivePage();
        SetActivePage(mpChooseDrive);
        frmMasterChooseDrive->SortItems();
        break;
    case mpChooseDrive:
        PrepareAnalyseTypePage();
        SetActivePage(mpAnalyseType);
        break;
    case mpAnalyseType:
        PrepareProgressPage();
        SetActivePage(mpProgress);
        // Lets the progress page paint before the blocking run starts.
        ProcessMessagesNow();
        // StartAnalyse does not return until the run is over. Without this the wait cursor would
        // cover the whole run, including the stop button.
        cursor.Release();
        StartAnalyse();
        break;
    case mpFinish:
        accept();
        break;
    default:
        break;
    }
}

void TfAnalyseMaster::BackClick()
{
    switch (FActivePage) {
    case mpChooseDrive:
        SetActivePage(mpWelcome);
        break;
    case mpAnalyseType:
        if (!FSelectedNode) SetActivePage(mpChooseDrive);
        break;
    case mpFinish:
        // A fixed drive or an empty result goes back to the analysis type. Otherwise the drive
        // page is shown again; it exists already, because a wizard without a start node has passed
        // through it.
        if (FSelectedNode || FOutcome == moNothing || FOutcome == moNothingOnDisk) {
            PrepareAnalyseTypePage();
            // Nothing found: Back offers the full analysis of the same drive.
            if (FOutcome == moNothing || FOutcome == moNothingOnDisk) frmMasterAnalyseType->ChooseFull();
            SetActivePage(mpAnalyseType);
        } else {
            SetActivePage(mpChooseDrive);
        }
        break;
    default:
        break;
    }
}

void TfAnalyseMaster::AskStop()
{
    // FAsking blocks a second question while one is open, for example when Escape follows a click
    // on the stop button. The scope guard clears it even if Ask throws.
    if (!FRunning || FAsking || !frmMasterProgress) return;
    FAsking = true;
    const auto asked = qScopeGuard([this] { FAsking = false; });
    // The page's clock is paused while the question is open and continues if the answer is not OK.
    frmMasterProgress->TimePause();
    const int answer = Ask(Text(Lang_e_Message[4], "Do you want to stop?"), MB_ICONQUESTION, MB_OKCANCEL);
    if (answer == IDOK && FRunning) {
        // The mark is what StartAnalyse later reads to tell a stopped run from one that ended by
        // itself. Clearing IsAnalysing only requests the end; the page changes after AnalyseNode
        // has returned.
        frmMasterProgress->MarkStopped();
        IsAnalysing = false;
        ProcessMessagesNow();
    } else {
        frmMasterProgress->TimeContinue();
    }
}

void TfAnalyseMaster::StartAnalyse()
{
    // Set as soon as a run begins, so a run that was stopped or failed still makes
    // ShowAnalyseMaster return true.
    FMasterResult = true;
    FRunning = true;
    try {
        // Only without a start node is the main window switched to the drive list and the root
        // node of the chosen drive analysed.
        if (!FSelectedNode && FOnSelectMyComputer) FOnSelectMyComputer();
        TTreeNode* node = FSelectedNode ? FSelectedNode : Folders.GetRootNode(FAnalyseObject.DriveNumber);
        // The main window raises the flag through the driver's status event;
        // without one, the wizard raises it itself.
        IsAnalysing = true;
        // The result counts this run only (the main window's status event does the same).
        Files.FoundCount = 0;
        Folders.FoundCount = 0;
        Folders.AnalyseNode(node, false);
    } catch (...) {
        // The exception ends here, so the flags below are still cleared and the wizard moves on to
        // the result page with what was found so far.
        ReportCaughtFault("analysis run");
    }
    const bool stopped = frmMasterProgress && frmMasterProgress->Stopped();
    IsAnalysing = false;
    FRunning = false;
    // Needs the count of this run, hence the reset to 0 above. The outcome steers both the result
    // texts and where Back leads.
    FOutcome = MasterOutcome(stopped, PartRecAnalyseInfo.FullAnalyse, Drives.IsPhysical(FAnalyseObject.DriveNumber),
                             Files.FoundCount);
    frmMasterProgress->CloseInfo();
    ProcessMessagesNow();
    // Prepared after FOutcome is set and before the page is shown, since it takes the outcome as
    // an argument.
    PrepareFinishPage();
    SetActivePage(mpFinish);
}

void TfAnalyseMaster::DriveAdded(int32_t number)
{
    // A drive page that is not built yet needs no update; PrepareInfo fills it when it is first
    // opened.
    if (frmMasterChooseDrive) frmMasterChooseDrive->DriveAdded(number);
}

void TfAnalyseMaster::DriveDeleted(int32_t number)
{
    if (frmMasterChooseDrive) frmMasterChooseDrive->DriveDeleted(number);
}

// ---- Module routines ----

bool ShowAnalyseMaster(TTreeNode* node, TAnalyseChosenObject& chosen, TAnalyseMasterAddCustomFolder onAddCustomFolder,
                       TAnalyseMasterSelectMyComputer onSelectMyComputer, std::function<void()> onMountImage)
{
    // A second call while a wizard is open returns without touching chosen.
    if (fAnalyseMaster) return false;
    bool result = false;
    TfAnalyseMaster master(node, std::move(onAddCustomFolder), std::move(onSelectMyComputer));
    master.OnMountImage = std::move(onMountImage);
    fAnalyseMaster = &master;
    // Declared after master and so destroyed before it: the global is already null when the wizard
    // goes away, also on an exception.
    const auto closed = qScopeGuard([] { fAnalyseMaster = nullptr; });
    RestoreOrStoreFormPos(&master, true);
    master.exec();
    result = master.MasterResult();
    // Filled in on a cancelled wizard too. Closing on the welcome page gives false and a drive
    // number of -1, so callers must look at the result first.
    chosen = master.AnalyseObject();
    RestoreOrStoreFormPos(&master, false);
    return result;
}

bool IsAnalyseMasterShowing() { return fAnalyseMaster && fAnalyseMaster->isVisible(); }

void AnalyseMasterDriveAdded(int32_t number)
{
    if (fAnalyseMaster) fAnalyseMaster->DriveAdded(number);
}

void AnalyseMasterDriveDeleted(int32_t number)
{
    if (fAnalyseMaster) fAnalyseMaster->DriveDeleted(number);
}

bool RunAnalyseMasterFromMain(const TMasterRun& run, std::function<void(double)> statusBarProgress,
                              TAnalyseChosenObject& chosen)
{
    // The status bar gets the progress back however the wizard ends.
    struct TRestore {
        // The hook is assigned in the destructor, after the wizard has returned or thrown, so it
        // replaces whatever the run left there.
        std::function<void(double)> hook;
        ~TRestore() { OnAnalyseProgress = hook; }
    } restore{std::move(statusBarProgress)};
    // An empty run counts as false; the hook is set in that case as well.
    return run && run(chosen);
}

bool AnalyseMasterTestCommand(const std::string& command)
{
    TfAnalyseMaster* master = fAnalyseMaster;
    if (!master) return false;
    const auto [verb, argument] = SplitTestCommand(command);
    // The verbs shared by the wizard dialogs are tried first; those below belong to this wizard
    // alone.
    if (master->RunTestVerb(verb)) return true;
    // atof gives 0 for text that is not a number, and 0 stops the run at the first position
    // report.
    if (verb == "stopat") master->StopAt = std::atof(argument.c_str());
    else if (verb == "type") {
        TfrmMasterAnalyseType* page = master->AnalyseTypePage();
        return page && master->ActivePage() == mpAnalyseType && page->ChooseType(argument);
    }
    else if (verb == "pick") {
        TfrmMasterChooseDrive* page = master->ChooseDrivePage();
        if (!page) return false;
        // Takes the first listed drive whose caption matches exactly; no match answers false.
        for (int32_t n : page->ListedDrives())
            if (Drives.List[size_t(n)].Caption == argument) return page->SelectDrive(n);
        return false;
    } else
        return false;
    return true;
}

std::vector<std::string> AnalyseMasterTestDump()
{
    std::vector<std::string> lines;
    TfAnalyseMaster* m = fAnalyseMaster;
    if (!m) return lines;
    m->DumpPage(lines);
    if (const TAnalyseChosenObject& chosen = m->AnalyseObject(); chosen.aType == actDrive && !Drives.IsWrongNumber(chosen.DriveNumber))
        lines.push_back("target=" + Drives.List[size_t(chosen.DriveNumber)].Caption);
    // Pages stay alive once built, so their lines appear even when another page is in front.
    if (m->ChooseDrivePage())
        for (int32_t n : m->ChooseDrivePage()->ListedDrives()) lines.push_back("drive=" + Drives.List[size_t(n)].Caption);
    if (m->ProgressPage()) {
        lines.push_back("bar=" + std::to_string(m->ProgressPage()->Bar()->value()));
        lines.push_back("percent=" + m->ProgressPage()->ProgressLabel()->text().toStdString());
    }
    if (m->AnalyseTypePage()) lines.push_back("type=" + m->AnalyseTypePage()->ChosenType());
    if (m->FinishPage()) {
        lines.push_back("files=" + m->FinishPage()->FilesLabel()->text().toStdString());
        lines.push_back("info=" + m->FinishPage()->InfoLabel()->text().toStdString());
    }
    return lines;
}
