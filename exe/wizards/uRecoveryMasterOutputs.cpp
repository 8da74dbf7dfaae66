// The recovery wizard's ZIP archive (pages 5, 6) and FTP upload (pages 7 to
// 11): page flow, checks before a run, and the runs themselves.
#include <QFileDialog>
#include <QInputDialog>
#include <QPushButton>
#include <QStackedWidget>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "engine/analysis/e_uAnalyse.h"
#include "foundation/gui/uFormPos.h"
#include "engine/drives/e_uDrives.h"
#include "engine/recovery/e_uRecoveryMasterLink.h"
#include "exe/wizards/uFTPPages.h"
#include "exe/wizards/uFileExists.h"
#include "exe/wizards/uRecoveryMaster.h"
#include "exe/wizards/uRecoveryPages.h"
#include "exe/wizards/uWizardFrame.h"
#include "exe/wizards/uZIPPages.h"
#include "foundation/gui/uMessageBoxes.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uLanguage.h"
#include "foundation/uFunctions.h"
#include "foundation/uMessageHook.h"
#include "foundation/uMessageLoop.h"
#include "foundation/uSettings.h"

namespace {

// Local to this source file through the unnamed namespace; uRecoveryMaster.cpp has its own
// function of the same name, and the two would clash at link time otherwise.
std::string Text(const std::string& text, const char* fallback) { return text.empty() ? fallback : text; }

}  // namespace

// Turns the five-argument FileExists into the four-argument form the engine links take. The member
// is read at each call, so a handler replaced later is still used. The returned function holds
// this and must not outlive the wizard.
std::function<TRenameResult(const std::string&, const std::string&, const std::string&, std::string&)>
TfRecoveryMaster::FixedFileExists(bool canReplace)
{
    return [this, canReplace](const std::string& name, const std::string& folder, const std::string& proposal,
                              std::string& typed) { return FileExists(name, folder, proposal, canReplace, typed); };
}

void TfRecoveryMaster::UpdateOutputCaptions(std::string& next, std::string& heading, std::string& comments)
{
    // The usual caption is set first; pages whose button starts, stops or finishes a run replace
    // it below.
    next = Text(Lang_e_Controls[18], "Next") + " >";
    switch (FActivePage) {
    case rpZipOptions:
        next = Text(Lang_e_Controls[21], "Save");
        heading = Text(Lang_MasterZIPOptions[0], "Save into a ZIP archive");
        comments = Text(Lang_MasterZIPOptions[1], "Choose the archive file and how the files are stored in it.");
        break;
    case rpZipProgress:
        next = Text(Lang_e_Controls[1], "Stop");
        heading = Text(Lang_MasterZIPProgress[0], "Writing the archive");
        comments = Text(Lang_MasterZIPProgress[1], "Please wait while the files are written into the archive.");
        break;
    case rpFtpRecoveryOptions:
        heading = Text(Lang_MasterFTPRecoveryOptions[0], "Upload to an FTP server");
        comments = Text(Lang_MasterFTPRecoveryOptions[1], "Choose how the files are named on the server.");
        break;
    case rpFtpFiles:
        heading = Text(Lang_MasterFTPFiles[0], "Files to upload");
        comments = Text(Lang_MasterFTPFiles[1], "Uncheck what should not be uploaded; names can be changed.");
        break;
    case rpFtpOptions:
        heading = Text(Lang_MasterFTPOptions[0], "FTP server");
        comments = Text(Lang_MasterFTPOptions[1], "The server, the account and, where needed, a proxy.");
        break;
    case rpFtpClient:
        next = Text(Lang_e_Controls[23], "Upload");
        heading = Text(Lang_MasterFTPClient[0], "Destination folder");
        comments = Text(Lang_MasterFTPClient[1], "Open the folder on the server that the files go into.");
        break;
    // The upload page has two states told apart by FUploaded. Its caption has to match
    // NextClickOutput, where the same button asks to stop during the run and closes the wizard
    // afterwards.
    default:
        next = FUploaded ? Text(Lang_e_Controls[19], "Finish") : Text(Lang_e_Controls[1], "Stop");
        heading = Text(Lang_MasterFTPFinalAction[0], "Uploading");
        comments = FUploaded ? (frmFTPFinalAction && frmFTPFinalAction->FinalSuccess()
                                    ? "Every file was uploaded."
                                    : "The upload is not complete; the log shows what failed.")
                             : Text(Lang_MasterFTPFinalAction[1], "Please wait while the files are uploaded.");
        break;
    }
}

void TfRecoveryMaster::PrepareZipOptionsPage()
{
    // The page and its browse handler are made once, while PrepareInfo runs on every visit.
    if (!frmZIPOptions) {
        frmZIPOptions = DockWizardPage(new TfrmZIPOptions(pcMain->widget(rpZipOptions)), pcMain, rpZipOptions);
        frmZIPOptions->OnBrowse = [this] {
            // A cancelled dialog returns an empty string, which is passed on as the name.
            const QString name = QFileDialog::getSaveFileName(this, QString(), FileDialogFolder("output"),
                                                              QStringLiteral("ZIP Archives (*.zip)"));
            RememberFileDialogFolder("output", name);
            return name.toStdString();
        };
    }
    frmZIPOptions->PrepareInfo();
}

// Must return true before RunZip may start. It can delete files, but only after the user has
// agreed to replace them; a refusal or a failed removal returns false and keeps the options page
// open.
bool TfRecoveryMaster::CheckZipTarget()
{
    const std::string name = frmZIPOptions->FileName();
    if (name.empty() || name.front() != '/') {
        Ask("Choose the archive file (a full path).", MB_ICONWARNING, MB_OK);
        frmZIPOptions->SetFocusToPath();
        return false;
    }
    const bool volumes = frmZIPOptions->VolumeSize() > 0;
    // A split archive does not begin with a file of the typed name, so the name of volume 1 is the
    // one to look for and to try out.
    const std::string first = volumes ? ZipVolumeName(name, 1) : name;
    std::error_code ec;
    // The second test also finds a split archive left under this name when the new one is to be a
    // single file. The overloads with ec report an error as "not there" instead of throwing.
    if (std::filesystem::exists(first, ec) || std::filesystem::exists(ZipVolumeName(name, 1), ec)) {
        if (Ask(Text(Lang_MasterZIPOptions[13], "The archive exists already. Replace it?"), MB_ICONWARNING,
                MB_OKCANCEL) != IDOK)
            return false;
        // The old archive goes: the file, or its volumes up to the first gap.
        std::string error;
        if (!RemoveZipVolumes(name, &error)) {
            Ask("The old archive cannot be removed: " + error, MB_ICONWARNING, MB_OK);
            return false;
        }
        return CheckZipVolumeNames(name);
    }
    if (!CheckZipVolumeNames(name)) return false;
    // The folder must take a new file.
    std::filesystem::create_directories(std::filesystem::path(first).parent_path(), ec);
    // O_EXCL makes the call fail if the file exists, so the unlink below can only remove the empty
    // file created here. A failure to create the folders is not checked on its own, as it shows up
    // in this open too.
    const int fd = ::open(first.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        Ask(Text(Lang_MasterZIPOptions[14], "The archive cannot be created there."), MB_ICONWARNING, MB_OK);
        frmZIPOptions->SetFocusToPath();
        return false;
    }
    ::close(fd);
    ::unlink(first.c_str());
    // An archive on the drive being recovered could overwrite what is to be recovered.
    if (SelectionOnDriveOf(std::filesystem::path(first).parent_path().string())) return ConfirmSameDrive();
    return true;
}

// Returns true when no name is taken or the taken ones have been removed. It may run a full count
// of the selection, so it can also return false because the selection is empty or the count was
// stopped.
bool TfRecoveryMaster::CheckZipVolumeNames(const std::string& name)
{
    // Volumes are made only where no file is: names other files hold are
    // asked about now, as the archive's own name is, not found halfway.
    std::error_code ec;
    // The archive's folder may not exist yet, so the nearest parent that does is examined. For
    // /mnt/stick/new/a.zip with only /mnt/stick present, the loop goes from /mnt/stick/new to
    // /mnt/stick. It ends at the root at the latest.
    std::filesystem::path folder = std::filesystem::path(name).parent_path();
    while (!folder.empty() && !std::filesystem::exists(folder, ec) && folder != folder.root_path())
        folder = folder.parent_path();
    // On a FAT target the archive may have to be split even if the user chose no volume size; 0
    // means no such limit.
    const int64_t limit = GetTargetKind(folder.string()) == tkVfat ? FAT32_VOLUME_LIMIT : 0;
    const int64_t volumeSize = frmZIPOptions->VolumeSize();
    // With neither a chosen size nor a limit the archive is one file, so there are no further
    // names to check and the count is saved.
    if (volumeSize <= 0 && limit <= 0) return true;
    if (!CountSelection()) return false;
    // The counted files and bytes give a bound for the archive's size, which lets the names be
    // checked before anything is written.
    const std::vector<std::string> taken =
        TakenZipVolumeNames(name, volumeSize, limit, ZipSizeBound(FCount.Files, FCount.Bytes));
    if (taken.empty()) return true;
    std::string list;
    // The question lists at most ten names: with 12 taken it shows ten and then ", ...", with
    // exactly ten it shows no dots.
    for (size_t i = 0; i < taken.size() && i < 10; ++i) list += (i ? ", " : "") + taken[i];
    if (taken.size() > 10) list += ", ...";
    if (Ask(FormatLang(Text(Lang_MasterResult[13], "Other files have the names of the archive's volumes: %s. "
                                                         "Replace them?"),
                       list),
            MB_ICONWARNING, MB_OKCANCEL) != IDOK)
        return false;
    // A file that has vanished in the meantime (ENOENT) is as good as removed. Any other error
    // ends the loop, and volumes deleted before it stay deleted.
    for (const std::string& volume : taken)
        if (::unlink(volume.c_str()) != 0 && errno != ENOENT) {
            Ask(volume + " cannot be removed: " + std::strerror(errno), MB_ICONWARNING, MB_OK);
            return false;
        }
    return true;
}

// Call only after CheckZipTarget has returned true. The function blocks until the archive is done
// or stopped, and the window stays responsive through the ProcessMessages link.
void TfRecoveryMaster::RunZip()
{
    frmZIPOptions->ApplySettings(false);
    if (!frmZIPProgress)
        frmZIPProgress = DockWizardPage(new TfrmZIPProgress(pcMain->widget(rpZipProgress)), pcMain, rpZipProgress);
    frmZIPProgress->PrepareInfo();
    TZipRecoveryOptions options;
    options.Archive.FileName = frmZIPOptions->FileName();
    options.Archive.Compression = frmZIPOptions->CompressionMethod();
    options.Archive.VolumeSize = frmZIPOptions->VolumeSize();
    options.Archive.Password = frmZIPOptions->Password();
    options.KeepFolders = frmZIPOptions->KeepFolders();
    // FRunning comes before the page switch, as ApplyButtons enables Stop from it. The messages
    // handled after the switch let the new page paint before the work begins.
    FRunning = true;
    IsRecovering = true;
    SetActivePage(rpZipProgress);
    ProcessMessagesNow();
    TZipRecoveryLinks links;
    links.ProcessMessages = [this] {
        if (OnFileDone) OnFileDone();
        ProcessMessagesNow();
    };
    // The archive's link has no rules parameter, so nrWindows is fixed here whatever kind of
    // folder the archive is written to.
    links.Names.CheckName = [this](bool isFolder, std::string& name) { return CheckName(isFolder, name, nrWindows); };
    // Two entries of the archive: the earlier one is not replaced.
    links.Names.FileExists = FixedFileExists(false);
    frmZIPProgress->Recovery(FSelection, FFilter, options, links);
    const TZipRecoveryResult& z = frmZIPProgress->Result();
    // The finish page reads the result as any run's.
    FResult = {};
    FResult.FilesWritten = z.Files;
    FResult.BytesWritten = z.Bytes;
    FResult.Incomplete = z.Incomplete;
    FResult.Overwritten = z.Overwritten;
    FResult.Stopped = z.Stopped;
    FResult.Skipped = z.Skipped;
    FResult.Error = z.Error;
    // Files missing from the archive count as failed, so the result page treats them as it does
    // files that a folder run could not save.
    FResult.Failed = z.NotArchived;
    // For an archive this member holds the path of the file, not a folder; PrepareFinishPage
    // passes it on to the result page.
    FFolder = options.Archive.FileName;
    // Cleared before the result page appears, because Back and Next are disabled there while
    // FRunning is true and SetActivePage may already close the dialog.
    FRunning = false;
    IsRecovering = true;
    PrepareFinishPage();
    SetActivePage(rpFinish);
}

// Prepares just the first FTP page. The others are created in NextClickOutput when the user first
// reaches them, since each builds on what was entered before.
void TfRecoveryMaster::PrepareFtpPages()
{
    if (!frmFTPRecoveryOptions)
        frmFTPRecoveryOptions = DockWizardPage(new TfrmFTPRecoveryOptions(pcMain->widget(rpFtpRecoveryOptions)),
                                               pcMain, rpFtpRecoveryOptions);
    frmFTPRecoveryOptions->PrepareInfo();
}

// Uses the file tree, the server settings and the destination folder of the three pages before it,
// so all of them must exist. Unlike the other runs it does not go to the result page: its own page
// stays open with the log.
void TfRecoveryMaster::RunUpload()
{
    // The browser forgets its folder when it disconnects.
    const std::string destination = frmFTPClient->DestPath();
    frmFTPClient->Disconnect();
    if (!frmFTPFinalAction)
        frmFTPFinalAction = DockWizardPage(new TfrmFTPFinalAction(pcMain->widget(rpFtpUpload)), pcMain, rpFtpUpload);
    frmFTPFinalAction->PrepareInfo();
    // Reset before SetActivePage. Left true from an earlier upload, it would make the button read
    // Finish and be disabled while this one runs.
    FUploaded = false;
    FRunning = true;
    IsRecovering = true;
    SetActivePage(rpFtpUpload);
    ProcessMessagesNow();
    TFtpUploadLinks links;
    links.ProcessMessages = [this] {
        if (OnFileDone) OnFileDone();
        ProcessMessagesNow();
    };
    // A file on the server can be replaced.
    links.FileExists = FixedFileExists(true);
    frmFTPFinalAction->DoActions(frmFTPFiles->Tree(), frmFTPOptions->Settings(), destination, links);
    FRunning = false;
    // Set before ApplyButtons, which then turns Stop into Finish and enables Back.
    FUploaded = true;
    IsRecovering = true;
    // SetActivePage closes the dialog only from the result page, which an upload never shows, so
    // the setting is applied here. An incomplete upload stays open so that the log can be read.
    if (SettingMasterAutoClose && frmFTPFinalAction->FinalSuccess()) {
        accept();
        return;
    }
    ApplyButtons();
}

// Reached only through NextClick, whose handler for exceptions therefore covers these steps and
// runs too.
void TfRecoveryMaster::NextClickOutput()
{
    switch (FActivePage) {
    case rpType:
        FSelection.clear();
        FFilter = {};
        RecoveryMasterLink.GetSelectedFiles(FSelection, FFilter);
        // The folder output has been dealt with in NextClick, so what is not a ZIP archive here is
        // an upload.
        if (frmCheckRecoverType->Output() == roZip) {
            PrepareZipOptionsPage();
            SetActivePage(rpZipOptions);
        } else {
            PrepareFtpPages();
            SetActivePage(rpFtpRecoveryOptions);
        }
        break;
    case rpZipOptions:
        if (!CheckZipTarget()) return;
        RunZip();
        break;
    case rpZipProgress:
    case rpFtpUpload:
        // While a run is active this click comes from inside RunZip or RunUpload by way of their
        // message handling, so it may only ask to stop. After an upload the same button closes the
        // wizard.
        if (FRunning) AskStop();
        else if (FActivePage == rpFtpUpload) accept();
        break;
    case rpFtpRecoveryOptions: {
        frmFTPRecoveryOptions->ApplySettings(false);
        if (!frmFTPFiles) {
            frmFTPFiles = DockWizardPage(new TfrmFTPFiles(pcMain->widget(rpFtpFiles)), pcMain, rpFtpFiles);
            frmFTPFiles->OnWarning = [this](const std::string& text) { Ask(text, MB_ICONWARNING, MB_OK); };
        }
        // Done on every Next from the naming options, so going back and changing them fills the
        // tree again with the settings just applied.
        frmFTPFiles->PrepareInfo();
        TRecoveryTreeLinks links;
        // Names on the server are held to the same nrWindows rules as names in an archive.
        links.CheckName = [this](bool isFolder, std::string& name) { return CheckName(isFolder, name, nrWindows); };
        links.FileExists = FixedFileExists(false);
        // The answer is always true, so this link keeps the window alive but does not end the
        // filling.
        links.Continue = [] {
            ProcessMessagesNow();
            return true;
        };
        frmFTPFiles->AddFiles(FSelection, FFilter, links);
        SetActivePage(rpFtpFiles);
        break;
    }
    case rpFtpFiles:
        if (!frmFTPFiles->ExistSelection()) {
            Ask(Text(Lang_MasterFTPFiles[5], "Check at least one file or folder to upload."), MB_ICONWARNING, MB_OK);
            return;
        }
        if (!frmFTPOptions)
            frmFTPOptions = DockWizardPage(new TfrmFTPOptions(pcMain->widget(rpFtpOptions)), pcMain, rpFtpOptions);
        frmFTPOptions->PrepareInfo();
        SetActivePage(rpFtpOptions);
        break;
    case rpFtpOptions:
        // A name made of blanks alone counts as missing.
        if (TrimText(frmFTPOptions->ServerName()).empty()) {
            Ask(Text(Lang_MasterFTPOptions[11], "Type the server's name."), MB_ICONWARNING, MB_OK);
            frmFTPOptions->ShowInfo();
            return;
        }
        frmFTPOptions->ApplySettings(false);
        if (!frmFTPClient) {
            frmFTPClient = DockWizardPage(new TfrmFTPClient(pcMain->widget(rpFtpClient)), pcMain, rpFtpClient);
            // All pages share one Next button. A report that comes in after the user has left the
            // client page must not change the button of another page.
            frmFTPClient->OnSetNextEnabled = [this](bool on) {
                if (FActivePage == rpFtpClient) btnNext->setEnabled(on);
            };
            // On Cancel the dialog returns an empty text, which replaces name, so only the
            // returned flag tells whether the name is to be used.
            frmFTPClient->AskNewFolderName = [this](std::string& name) {
                bool ok = false;
                const QString text = QInputDialog::getText(this, QString(), tr("Folder name:"), QLineEdit::Normal,
                                                           QString::fromStdString(name), &ok);
                name = text.toStdString();
                return ok;
            };
            frmFTPClient->Confirm = [this](const std::string& q) {
                return Ask(q, MB_ICONQUESTION, MB_OKCANCEL) == IDOK;
            };
            frmFTPClient->AskSaveFile = [this](const std::string& name) {
                return QFileDialog::getSaveFileName(this, QString(), QString::fromStdString(name)).toStdString();
            };
            frmFTPClient->AskFolder = [] { return QtBrowseForFolder(); };
            frmFTPClient->FileExists = FixedFileExists(true);
        }
        frmFTPClient->PrepareInfo(frmFTPOptions->Settings(), frmFTPOptions->RemoteDir());
        // The page has to be active before Connect, because OnSetNextEnabled ignores reports for
        // an inactive page. Handling messages in between lets the page appear before the
        // connection is attempted.
        SetActivePage(rpFtpClient);
        ProcessMessagesNow();
        frmFTPClient->Connect();
        break;
    case rpFtpClient:
        // The client page gets the click first; when it returns true it has used it, and the
        // wizard stays where it is.
        if (frmFTPClient->NextClick()) return;
        // RunUpload takes its destination from this page, so it needs both a known folder and a
        // live connection.
        if (frmFTPClient->DestPath().empty() || !frmFTPClient->IsConnected()) {
            Ask(Text(Lang_MasterFTPClient[12], "Open the destination folder on the server first."), MB_ICONWARNING,
                MB_OK);
            return;
        }
        RunUpload();
        break;
    default:
        break;
    }
}

void TfRecoveryMaster::BackClickOutput()
{
    switch (FActivePage) {
    case rpZipOptions:
    case rpFtpRecoveryOptions:
    case rpFtpUpload:
        // Clears the finished state, so that the upload page does not start its next visit as
        // already done.
        FUploaded = false;
        PrepareTypePage();
        SetActivePage(rpType);
        break;
    // The earlier pages are only shown again, not prepared, so what the user checked or typed on
    // them is kept.
    case rpFtpFiles:
        SetActivePage(rpFtpRecoveryOptions);
        break;
    case rpFtpOptions:
        SetActivePage(rpFtpFiles);
        break;
    case rpFtpClient:
        // The connection belongs to the settings that may now be edited; the next forward step
        // connects again with the new ones.
        frmFTPClient->Disconnect();
        ProcessMessagesNow();
        frmFTPOptions->PrepareInfo();
        SetActivePage(rpFtpOptions);
        break;
    default:
        break;
    }
}

// Called by StopRun during a run and by reject() outside one; either page may not have been
// created yet. During a run the browser is left alone, as RunUpload has already disconnected it
// before starting.
void TfRecoveryMaster::AbortOutputs()
{
    if (frmFTPFinalAction) frmFTPFinalAction->AbortActions();
    if (frmFTPClient && !FRunning) frmFTPClient->Disconnect();
}
