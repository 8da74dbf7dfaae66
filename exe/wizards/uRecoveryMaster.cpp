/*
 * Drives the pages of the recovery dialog and runs a recovery into a folder; ZIP and FTP steps are
 * handed to NextClickOutput and BackClickOutput. NextClick checks the active page, prepares the
 * next one and, for a save, calls RunSave, which returns only when the run has ended. Clicks made
 * meanwhile arrive through the ProcessMessages link, so FRunning decides whether a click begins a
 * step or asks to stop. IsRecovering is the flag shared with the work itself: StopRun clears it,
 * and it is set again once a count or run is over. The constructor replaces global engine hooks
 * and the destructor restores them, so wizards must not overlap.
 */
#include "exe/wizards/uRecoveryMaster.h"

#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QStackedWidget>

#include <set>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/drives/e_uDrives.h"
#include "engine/recovery/e_uRecoveryMasterLink.h"
#include "engine/recovery/e_uFileWriter.h"
#include "exe/wizards/uChangeFirstCluster.h"
#include "exe/wizards/uFileExists.h"
#include "exe/wizards/uRecoveryPages.h"
#include "exe/wizards/uWizardFrame.h"
#include "foundation/gui/uFormPos.h"
#include "foundation/gui/uMessageBoxes.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uLanguage.h"
#include "foundation/uMessageHook.h"
#include "foundation/uFunctions.h"
#include "foundation/uMessageLoop.h"
#include "foundation/uOnThrow.h"
#include "foundation/uSettings.h"

TfRecoveryMaster* fRecoveryMaster = nullptr;

namespace {

// The type page, the progress pages and the upload page have no topic of their own and share the
// general one.
const char* HelpTopic(int page)
{
    switch (page) {
    case rpSaveOptions: return "rec_hard_disk.htm";
    case rpZipOptions: return "rec_zip.htm";
    case rpFtpRecoveryOptions: return "rec_ftp_rec_options.htm";
    case rpFtpFiles: return "rec_ftp_file_selection.htm";
    case rpFtpOptions: return "rec_ftp_options.htm";
    case rpFtpClient: return "rec_ftp_client.htm";
    case rpFinish: return "rec_results.htm";
    default: return "rec.htm";
    }
}

// An empty language entry gives the English fallback, so a button or question is not left without
// text.
std::string Text(const std::string& text, const char* fallback) { return text.empty() ? fallback : text; }

}  // namespace

TfRecoveryMaster::TfRecoveryMaster(TRecoverySender sender, TRecoverySelection selection, QWidget* parent)
    : TWizardDialog(RECOVERY_PAGE_COUNT, parent), FSender(sender)
{
    setObjectName(QStringLiteral("fRecoveryMaster"));
    Ask = [](const std::string& text, int icon, int buttons) { return QtShowMessageBox(text, icon, buttons); };
    FileExists = ShowFileExists;
    // The dialog's numeric answer becomes a TNameAnswer here: IDOK keeps the name, 13 skips this
    // and later cases, and whatever else comes back skips just this one.
    CheckName = [](bool isFolder, std::string& name, TNameRules rules) {
        const int answer = CheckRecoveryFileName(isFolder, name, rules);
        if (answer == IDOK) return naOk;
        return answer == 13 ? naSkipAll : naSkip;
    };

    // The old hooks are saved before the first one is replaced; the destructor needs them all. The
    // new ones capture this, so they must not stay installed longer than the wizard lives.
    FOldSelection = RecoveryMasterLink.OnGetSelectedFiles;
    FOldProgress = OnRecoveryProgress;
    FOldAddProgress = OnAddRecoveryProgress;
    FOldFirstCluster = FileWriterLinks.ShowChangeFirstClusterForm;
    FileWriterLinks.ShowChangeFirstClusterForm = ShowChangeFirstCluster;
    RecoveryMasterLink.OnGetSelectedFiles = std::move(selection);
    // The save page is created only when the first folder run starts, so the hook has to work
    // without it. OnPieceWritten is called in either case, which lets a test slow down a run.
    OnRecoveryProgress = [this](int64_t size) {
        if (frmSaveProgress) frmSaveProgress->AddWritten(size);
        if (OnPieceWritten) OnPieceWritten();
    };
    OnAddRecoveryProgress = [this](int64_t size) {
        if (frmSaveProgress) frmSaveProgress->AddTotal(size);
    };
}

// Without this the engine would go on calling lambdas that hold a pointer to a destroyed dialog.
TfRecoveryMaster::~TfRecoveryMaster()
{
    RecoveryMasterLink.OnGetSelectedFiles = FOldSelection;
    OnRecoveryProgress = FOldProgress;
    OnAddRecoveryProgress = FOldAddProgress;
    FileWriterLinks.ShowChangeFirstClusterForm = FOldFirstCluster;
    if (fRecoveryMaster == this) fRecoveryMaster = nullptr;
}

// Qt sends a show event each time the dialog becomes visible, so FShown limits the set-up to the
// first one; a later one would throw the user back to the type page.
void TfRecoveryMaster::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (FShown) return;
    FShown = true;
    PrepareTypePage();
    SetActivePage(rpType);
    frmCheckRecoverType->ShowInfo();
    // The remembered output is used without asking.
    if (SettingMasterRecoveryRemember && btnNext->isEnabled()) NextClick();
    if (btnNext->isVisible() && btnNext->isEnabled()) btnNext->setFocus();
}

void TfRecoveryMaster::reject()
{
    // While the files are counted or written, closing asks to stop first.
    if (FRunning) {
        AskStop();
        return;
    }
    // With no run under way this also disconnects the FTP browser, which would otherwise stay
    // connected after the dialog is gone.
    AbortOutputs();
    QDialog::reject();
}

bool TfRecoveryMaster::AskStop()
{
    if (!FRunning) return false;
    // The files read already wait for the answer as the run itself does.
    TRecoveryWalk* walk = FWalk;
    if (walk) walk->HoldWriting(true);
    const bool stop = Ask(Text(Lang_e_Message[4], "Do you want to stop?"), MB_ICONQUESTION, MB_OKCANCEL) == IDOK;
    // The question handles messages while it is open, so the pointer is used again only if it is
    // still the current walk. Writing is released before StopRun, whatever the answer was.
    if (walk && walk == FWalk) walk->HoldWriting(false);
    if (stop) StopRun();
    return stop;
}

// Only asks for the end and returns at once. FRunning stays true until the count or run has
// returned to its caller, so the buttons and reject() keep treating the work as active until then.
void TfRecoveryMaster::StopRun()
{
    if (!FRunning) return;
    IsRecovering = false;
    AbortOutputs();
}

// ApplyButtons reads FActivePage, so that is set first. Before the result page is shown, FResult
// must be filled and FRunning cleared, because the dialog may be accepted right here.
void TfRecoveryMaster::SetActivePage(int page)
{
    pcMain->setCurrentIndex(page);
    FActivePage = page;
    FHelpPage = HelpTopic(page);
    ApplyButtons();
    // The result page closes the window at once when the user asked for it,
    // after a run that did all it was asked (a failure stays in sight, as
    // after an upload).
    if (page == rpFinish && SettingMasterAutoClose && FResult.Succeeded()) accept();
}

void TfRecoveryMaster::ApplyButtons()
{
    btnBack->setVisible(FActivePage != rpType);
    // Covers pages 5 and 7 to 11. The upload page is among them, but FRunning keeps Back disabled
    // until its run is over.
    const bool outputBack = FActivePage >= rpZipOptions && FActivePage != rpZipProgress;
    btnBack->setEnabled(!FRunning && (FActivePage == rpSaveOptions || FActivePage == rpFinish || outputBack));
    // On these pages Next acts as Stop, so it is enabled exactly while something runs; elsewhere
    // it is the reverse. During an upload FUploaded is false and FRunning true, which gives an
    // enabled Stop. Afterwards FUploaded is true and FRunning false, so the same button is enabled
    // as Finish.
    const bool stopPage = FActivePage == rpSaveProgress || FActivePage == rpZipProgress ||
                          (FActivePage == rpFtpUpload && !FUploaded);
    btnNext->setEnabled(stopPage ? FRunning : !FRunning);
    // Stop is not the default button, so Enter does not trigger it as the dialog's default action.
    btnNext->setDefault(!stopPage);
    // Close waits out a run and is not offered on the result page, whose Next closes.
    btnClose->setEnabled(FActivePage != rpSaveProgress && FActivePage != rpZipProgress &&
                         FActivePage != rpFtpUpload && FActivePage != rpFinish);
    UpdateCaptions();
}

void TfRecoveryMaster::UpdateCaptions()
{
    setWindowTitle(QString::fromStdString(Text(Lang_Master[0], "File Recovery Wizard")));
    btnHelp->setText(QString::fromStdString(Text(Lang_e_Controls[2], "Help")));
    btnBack->setText(QString::fromStdString("< " + Text(Lang_e_Controls[17], "Back")));
    btnClose->setText(QString::fromStdString(Text(Lang_e_Controls[11], "Close")));
    std::string next, heading, comments;
    switch (FActivePage) {
    case rpType:
        next = Text(Lang_e_Controls[18], "Next") + " >";
        heading = Lang_MasterRecoverType[0];
        comments = Lang_MasterRecoverType[1];
        break;
    case rpSaveOptions:
        next = Text(Lang_e_Controls[21], "Save");
        heading = Lang_MasterSaveOptions[0];
        comments = Lang_MasterSaveOptions[1];
        break;
    case rpSaveProgress:
        next = Text(Lang_e_Controls[1], "Stop");
        heading = Lang_MasterSaveProgress[0];
        comments = Lang_MasterSaveProgress[1];
        break;
    case rpZipOptions:
    case rpZipProgress:
    case rpFtpRecoveryOptions:
    case rpFtpFiles:
    case rpFtpOptions:
    case rpFtpClient:
    case rpFtpUpload:
        UpdateOutputCaptions(next, heading, comments);
        break;
    // The remaining page is the result page. Its text names the Finish and Back buttons, so both
    // captions are put in with the same fallbacks as on the buttons themselves.
    default:
        next = Text(Lang_e_Controls[19], "Finish");
        heading = Lang_MasterFinish[0];
        comments = FormatLang(Lang_MasterFinish[1], Text(Lang_e_Controls[19], "Finish"),
                              Text(Lang_e_Controls[17], "Back"));
        break;
    }
    btnNext->setText(QString::fromStdString(next));
    lblHeading->setText(QString::fromStdString(heading));
    lblComments->setText(QString::fromStdString(comments));
}

// Runs on the first show and again on each return by Back. The page is created once, but the
// selection is read anew each time.
void TfRecoveryMaster::PrepareTypePage()
{
    if (!frmCheckRecoverType)
        frmCheckRecoverType =
            DockWizardPage(new TfrmCheckRecoverType(pcMain->widget(rpType)), pcMain, rpType);
    if (frmCheckRecoverType->OnIsShowing == nullptr) {
        frmCheckRecoverType->OnIsShowing = [this] { return isVisible(); };
        frmCheckRecoverType->SetLogo(imgLogo);
    }
    // Both are emptied first, so nothing from an earlier visit can remain, whatever the selection
    // builder does with what it is given.
    FSelection.clear();
    FFilter = {};
    RecoveryMasterLink.GetSelectedFiles(FSelection, FFilter);
    frmCheckRecoverType->PrepareInfo(true);
}

void TfRecoveryMaster::PrepareSaveOptionsPage()
{
    if (!frmSaveOptions) {
        frmSaveOptions = DockWizardPage(new TfrmSaveOptions(pcMain->widget(rpSaveOptions)), pcMain, rpSaveOptions);
        frmSaveOptions->OnBrowse = [] { return QtBrowseForFolder(); };
    }
    // Needs FCount, so CountSelection must have succeeded before this page is prepared.
    frmSaveOptions->PrepareInfo(FCount.Bytes);
}

void TfRecoveryMaster::PrepareSaveProgressPage()
{
    if (!frmSaveProgress)
        frmSaveProgress =
            DockWizardPage(new TfrmSaveProgress(pcMain->widget(rpSaveProgress)), pcMain, rpSaveProgress);
    frmSaveProgress->PrepareInfo(FCount.Bytes);
}

void TfRecoveryMaster::PrepareFinishPage()
{
    if (!frmFinish) frmFinish = DockWizardPage(new TfrmRecoveryFinish(pcMain->widget(rpFinish)), pcMain, rpFinish);
    frmFinish->PrepareInfo(FResult, FFolder);
}

// Fills FCount and returns false for an empty selection or a stopped count, so callers stay on
// their page. FRunning is set during the count so that Close leads to AskStop instead of
// destroying the dialog under the walk.
bool TfRecoveryMaster::CountSelection()
{
    if (FSelection.empty()) {
        Ask("Nothing is selected for recovery.", MB_ICONWARNING, MB_OK);
        return false;
    }
    // The count can take long on a big selection: Close stops it too.
    FRunning = true;
    IsRecovering = true;
    ApplyButtons();
    TRecoveryLinks links;
    links.ProcessMessages = [] { ProcessMessagesNow(); };
    TRecoveryWalk walk(RecoveryMasterLink, {"", true, false}, links);
    FCount = walk.Count(FSelection, FFilter);
    FRunning = false;
    // A stop has cleared the flag; it is set again so that the next piece of work does not begin
    // as already stopped.
    IsRecovering = true;
    ApplyButtons();
    return !FCount.Stopped;
}

// Each refused question returns false and leaves the user on the options page with nothing
// written. The order runs from an unusable path over the risk to the source files to the room and
// file size limits of the target.
bool TfRecoveryMaster::CheckSaveOptions()
{
    const std::string folder = frmSaveOptions->Folder();
    if (folder.empty() || folder.front() != '/') {
        Ask("Choose the folder the files are saved in (a full path).", MB_ICONWARNING, MB_OK);
        return false;
    }
    // Saving onto the drive being recovered can overwrite what is to be
    // recovered: asked for selections from a folder view or the folder tree.
    if (((FSender == rsFiles && ViewCategory != vcSearchResults) || FSender == rsFolders) &&
        SelectionOnDriveOf(folder) && !ConfirmSameDrive())
        return false;
    // A target with less room than the files need is told before anything is written.
    int64_t freeBytes = 0;
    // If the free space cannot be found out, the question is skipped and the save goes on. Exactly
    // enough room passes too: 500 bytes needed and 500 free asks nothing.
    if (FCount.Bytes > 0 && TargetFreeSpace(folder, freeBytes) && freeBytes < FCount.Bytes &&
        Ask("The files need " + FormatSize(FCount.Bytes, 0) + ", but only " + FormatSize(freeBytes, 0) +
                " are free where the folder lies. The files that do not fit will not be saved. Save there all the "
                "same?",
            MB_ICONWARNING, MB_OKCANCEL) != IDOK)
        return false;
    if (FCount.LargerThanFAT && GetTargetKind(folder) == tkVfat && !ConfirmFATTarget()) return false;
    return true;
}

bool TfRecoveryMaster::SelectionOnDriveOf(const std::string& folder) const
{
    // The set makes each drive count once: entries on drives 2, 2 and 5 lead to at most two device
    // checks. File numbers are checked before their drive is looked up, and drive numbers before
    // they index the list.
    std::set<int32_t> drives;
    for (const TSelectedFile& entry : FSelection)
        if (!RecoveryMasterLink.IsFileWrongNumber(entry.FileIndex))
            drives.insert(RecoveryMasterLink.GetFileDriveNumber(entry.FileIndex));
    for (int32_t d : drives)
        if (!Drives.IsWrongNumber(d) && IsFolderOnDevice(folder, Drives.List[size_t(d)].Drive)) return true;
    return false;
}

bool TfRecoveryMaster::ConfirmSameDrive()
{
    return Ask(Text(Lang_e_Message[2], "The output folder lies on the drive the files are recovered from: saving there can "
                                      "overwrite the files that are to be recovered.") + "\r\n" +
                   Text(Lang_e_Message[3], "Do you want to continue?"),
               MB_ICONWARNING, MB_OKCANCEL) == IDOK;
}

bool TfRecoveryMaster::ConfirmFATTarget()
{
    return Ask(Text(Lang_e_Message[18], "Some files are larger than 4 GB, which a FAT32 folder cannot hold.") +
                   "\r\n" + Text(Lang_e_Message[3], "Do you want to continue?"),
               MB_ICONWARNING, MB_OKCANCEL) == IDOK;
}

// Expects CheckSaveOptions to have passed. The call blocks until the save is finished or stopped,
// then shows the result page in both cases.
void TfRecoveryMaster::RunSave()
{
    FFolder = frmSaveOptions->Folder();
    frmSaveOptions->ApplySettings(false);
    ChangeFirstClusterDontShow = false;  // asked again in every run
    PrepareSaveProgressPage();
    // Set before the page is switched, because ApplyButtons enables Stop only while FRunning is
    // true.
    FRunning = true;
    IsRecovering = true;
    SetActivePage(rpSaveProgress);
    TRecoveryLinks links;
    links.ProcessMessages = [this] {
        if (OnFileDone) OnFileDone();
        ProcessMessagesNow();
    };
    // The link has no parameter for replacing; true is fixed here, since a file already in the
    // target folder may be overwritten if the user says so.
    links.FileExists = [this](const std::string& name, const std::string& folder, const std::string& proposal,
                              std::string& typed) { return FileExists(name, folder, proposal, true, typed); };
    links.CheckName = CheckName;
    links.FileStarted = [this](int64_t n) { frmSaveProgress->ShowFile(RecoveryMasterLink.GetFileName(n)); };
    TRecoveryOptions options;
    options.OutputFolder = FFolder;
    options.KeepFolders = frmSaveOptions->KeepFolders();
    options.SaveStreams = frmSaveOptions->SaveStreams();
    options.StreamsAsFiles = true;  // where the target keeps no streams, their data is not lost
    TRecoveryWalk walk(RecoveryMasterLink, options, links);
    FWalk = &walk;
    {
        // Clears the pointer also when Save throws. The inner block makes this happen before walk
        // is destroyed, so AskStop cannot reach a dead object.
        const auto done = qScopeGuard([this] { FWalk = nullptr; });
        FResult = walk.Save(FSelection, FFilter);
    }
    FRunning = false;
    IsRecovering = true;
    PrepareFinishPage();
    SetActivePage(rpFinish);
}

void TfRecoveryMaster::NextClick()
{
    // A step that fails leaves the wizard's buttons usable.
    TOnThrow idle([this] {
        FRunning = false;
        ApplyButtons();
    });
    switch (FActivePage) {
    case rpType:
        frmCheckRecoverType->ApplySettings(false);
        if (frmCheckRecoverType->Output() != roFolder) {
            NextClickOutput();
            return;
        }
        if (!CountSelection()) return;
        PrepareSaveOptionsPage();
        SetActivePage(rpSaveOptions);
        break;
    case rpSaveOptions:
        if (!CheckSaveOptions()) return;
        RunSave();
        break;
    case rpSaveProgress:
        // This click arrives while RunSave is still active further up the call stack, through its
        // ProcessMessages link. It may only ask to stop; RunSave itself moves on to the result
        // page.
        AskStop();
        break;
    case rpFinish:
        accept();
        break;
    default:
        NextClickOutput();
        break;
    }
}

void TfRecoveryMaster::BackClick()
{
    if (FRunning) return;
    // The result page leads back to the type page for ZIP runs too, so the ZIP code needs no case
    // for it.
    if (FActivePage == rpSaveOptions || FActivePage == rpFinish) {
        PrepareTypePage();
        SetActivePage(rpType);
    } else {
        BackClickOutput();
    }
}

void ShowRecoveryMaster(TRecoverySender sender, TRecoverySelection selection)
{
    // A second wizard would save the first one's hooks as the old ones, so the call is ignored
    // while one is open.
    if (fRecoveryMaster) return;
    // Declared before master and therefore run after its destructor, also when exec() throws.
    const auto closed = qScopeGuard([] { fRecoveryMaster = nullptr; });
    TfRecoveryMaster master(sender, std::move(selection));
    fRecoveryMaster = &master;
    RestoreOrStoreFormPos(&master, true);
    master.exec();
    RestoreOrStoreFormPos(&master, false);
}

bool IsRecoveryMasterShowing() { return fRecoveryMaster && fRecoveryMaster->isVisible(); }
