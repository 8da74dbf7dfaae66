// TfRecoveryMaster: the modal recovery wizard. It takes the files chosen in
// the main window (through the selection builder it installs in the
// recovery bridge) to an output: a folder, a ZIP archive or an FTP server.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/base/e_uFileInfo.h"
#include "engine/recovery/e_uRecoveryTree.h"
#include "engine/recovery/e_uRecoveryWalk.h"
#include "exe/wizards/uAnalyseMaster.h"
#include "exe/wizards/uWizardFrame.h"

class QLabel;
class QPushButton;
class QStackedWidget;
class TfrmCheckRecoverType;
class TfrmSaveOptions;
class TfrmSaveProgress;
class TfrmRecoveryFinish;
class TfrmZIPOptions;
class TfrmZIPProgress;
class TfrmFTPRecoveryOptions;
class TfrmFTPFiles;
class TfrmFTPOptions;
class TfrmFTPClient;
class TfrmFTPFinalAction;

// Where the recovery was started.
enum TRecoverySender : uint8_t { rsFiles, rsFolders, rsRecoveryList };

// Sheets of the page stack (2 is not used).
enum TRecoveryPage : int {
    rpType = 0,
    rpFinish = 1,
    rpSaveOptions = 3,
    rpSaveProgress = 4,
    rpZipOptions = 5,
    rpZipProgress = 6,
    rpFtpRecoveryOptions = 7,
    rpFtpFiles = 8,
    rpFtpOptions = 9,
    rpFtpClient = 10,
    rpFtpUpload = 11,
    RECOVERY_PAGE_COUNT = 12
};

using TRecoverySelection = std::function<void(TSelectedFiles& selection, TFileFilter& filter)>;

class TfRecoveryMaster : public TWizardDialog {
    Q_OBJECT
public:
    TfRecoveryMaster(TRecoverySender sender, TRecoverySelection selection, QWidget* parent = nullptr);
    // Puts back every hook the wizard installed.
    ~TfRecoveryMaster() override;

    void NextClick() override;
    void BackClick() override;
    bool IsRunning() const { return FRunning; }
    // Stops a count or a run as a confirmed Stop does; nothing when none runs.
    void StopRun();
    TRecoverySender Sender() const { return FSender; }
    TfrmCheckRecoverType* TypePage() const { return frmCheckRecoverType; }
    TfrmSaveOptions* SaveOptionsPage() const { return frmSaveOptions; }
    TfrmSaveProgress* SaveProgressPage() const { return frmSaveProgress; }
    TfrmRecoveryFinish* FinishPage() const { return frmFinish; }
    TfrmZIPOptions* ZipOptionsPage() const { return frmZIPOptions; }
    TfrmZIPProgress* ZipProgressPage() const { return frmZIPProgress; }
    TfrmFTPRecoveryOptions* FtpRecoveryOptionsPage() const { return frmFTPRecoveryOptions; }
    TfrmFTPFiles* FtpFilesPage() const { return frmFTPFiles; }
    TfrmFTPOptions* FtpOptionsPage() const { return frmFTPOptions; }
    TfrmFTPClient* FtpClientPage() const { return frmFTPClient; }
    TfrmFTPFinalAction* FtpUploadPage() const { return frmFTPFinalAction; }
    const TRecoveryCount& Counted() const { return FCount; }
    const TRecoveryResult& Result() const { return FResult; }

    // Defaults to the message-box hook; tests answer without a window.
    TMasterAsk Ask;
    // Defaults to the file-exists dialog; canReplace: Replace is offered.
    std::function<TRenameResult(const std::string& name, const std::string& folder, const std::string& proposal,
                                bool canReplace, std::string& newName)>
        FileExists;
    // Defaults to the rename dialog (through the replacement setting).
    std::function<TNameAnswer(bool isFolder, std::string& name, TNameRules rules)> CheckName;
    // Called after every file of a run (tests stop a run here).
    std::function<void()> OnFileDone;
    // Called after every piece of a file written (tests pace a run here).
    std::function<void()> OnPieceWritten;
    // While a run goes on: asks whether to stop it (its Close and the main window's close box);
    // the run waits for the answer, its writing too. True when it was stopped.
    bool AskStop();

public slots:
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void SetActivePage(int page);
    void UpdateCaptions();
    void ApplyButtons();
    void PrepareTypePage();
    void PrepareSaveOptionsPage();
    void PrepareSaveProgressPage();
    void PrepareFinishPage();
    bool CountSelection();
    bool CheckSaveOptions();
    bool SelectionOnDriveOf(const std::string& folder) const;
    bool ConfirmSameDrive();
    bool ConfirmFATTarget();
    void RunSave();
    // The ZIP and FTP outputs (pages 5 to 11).
    void NextClickOutput();
    void BackClickOutput();
    void UpdateOutputCaptions(std::string& next, std::string& heading, std::string& comments);
    void PrepareZipOptionsPage();
    void PrepareFtpPages();
    bool CheckZipTarget();
    // Files that hold names the archive's volumes can take: asked about, removed on OK.
    bool CheckZipVolumeNames(const std::string& name);
    void RunZip();
    void RunUpload();
    void AbortOutputs();
    // The file-exists question with Replace offered or not.
    std::function<TRenameResult(const std::string&, const std::string&, const std::string&, std::string&)>
    FixedFileExists(bool canReplace);

    TRecoverySender FSender;
    TSelectedFiles FSelection;
    TFileFilter FFilter;
    TRecoveryCount FCount;
    TRecoveryResult FResult;
    std::string FFolder;
    bool FRunning = false;
    bool FShown = false;
    // The saving pass under way, while it runs.
    TRecoveryWalk* FWalk = nullptr;
    // The hooks as they were before the wizard.
    TRecoverySelection FOldSelection;
    std::function<void(int64_t)> FOldProgress, FOldAddProgress;
    std::function<int(TFile&, bool, bool)> FOldFirstCluster;

    TfrmCheckRecoverType* frmCheckRecoverType = nullptr;
    TfrmSaveOptions* frmSaveOptions = nullptr;
    TfrmSaveProgress* frmSaveProgress = nullptr;
    TfrmRecoveryFinish* frmFinish = nullptr;
    TfrmZIPOptions* frmZIPOptions = nullptr;
    TfrmZIPProgress* frmZIPProgress = nullptr;
    TfrmFTPRecoveryOptions* frmFTPRecoveryOptions = nullptr;
    TfrmFTPFiles* frmFTPFiles = nullptr;
    TfrmFTPOptions* frmFTPOptions = nullptr;
    TfrmFTPClient* frmFTPClient = nullptr;
    TfrmFTPFinalAction* frmFTPFinalAction = nullptr;
    bool FUploaded = false;  // page 11 after its run
};

// The open wizard, or nullptr (one at a time).
extern TfRecoveryMaster* fRecoveryMaster;

// Runs the wizard modally; nothing while one is open.
void ShowRecoveryMaster(TRecoverySender sender, TRecoverySelection selection);
bool IsRecoveryMasterShowing();
