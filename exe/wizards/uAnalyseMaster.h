// TfAnalyseMaster: the modal analysis wizard. Welcome, drive, analysis type,
// progress and result pages in one stack; the wizard owns the page flow and
// the Back, Next and Close buttons, the pages own their controls.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "exe/wizards/uMasterLogic.h"
#include "exe/wizards/uWizardFrame.h"

class QLabel;
class QPushButton;
class QStackedWidget;
struct TTreeNode;
class TfrmMasterWelcome;
class TfrmMasterChooseDrive;
class TfrmMasterAnalyseType;
class TfrmMasterProgress;
class TfrmMasterFinish;

enum TAnalyseChosenType : uint8_t { actDrive, actCustomFolder };

struct TAnalyseChosenObject {
    TAnalyseChosenType aType = actDrive;
    int32_t DriveNumber = -1;
    int32_t CustomFolderNumber = -1;
};

// The main window's handlers: add a custom folder (its index, -1 when it
// cannot) and show the drive list in the file list.
using TAnalyseMasterAddCustomFolder = std::function<int32_t(const std::string& path)>;
using TAnalyseMasterSelectMyComputer = std::function<void()>;

// A question or warning: text, icon and buttons as the message-box hook
// takes them; answers the button pressed. Tests answer without a window.
using TMasterAsk = std::function<int(const std::string& text, int icon, int buttons)>;

class TfAnalyseMaster : public TWizardDialog {
    Q_OBJECT
public:
    TfAnalyseMaster(TTreeNode* startNode, TAnalyseMasterAddCustomFolder onAddCustomFolder,
                    TAnalyseMasterSelectMyComputer onSelectMyComputer, QWidget* parent = nullptr);
    ~TfAnalyseMaster() override;

    bool MasterResult() const { return FMasterResult; }
    const TAnalyseChosenObject& AnalyseObject() const { return FAnalyseObject; }
    bool IsRunning() const { return FRunning; }

    // Next, Back and the Stop question as the buttons do them.
    void NextClick() override;
    void BackClick() override;

    TfrmMasterChooseDrive* ChooseDrivePage() const { return frmMasterChooseDrive; }
    TfrmMasterAnalyseType* AnalyseTypePage() const { return frmMasterAnalyseType; }
    TfrmMasterProgress* ProgressPage() const { return frmMasterProgress; }
    TfrmMasterFinish* FinishPage() const { return frmMasterFinish; }
    TMasterOutcome Outcome() const { return FOutcome; }

    // The page's drive list follows the drive list.
    void DriveAdded(int32_t number);
    void DriveDeleted(int32_t number);

    // The run is stopped (as Stop answered OK) once the bar passes this; -1: never.
    double StopAt = -1;

    // Defaults to the message-box hook.
    TMasterAsk Ask;
    // Mounts an image from the drive page's menu (the main window's action).
    std::function<void()> OnMountImage;

public slots:
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void SetActivePage(int value);
    void UpdateCaptions();
    bool CheckPage();
    void PrepareWelcomePage();
    void PrepareChooseDrivePage();
    void PrepareAnalyseTypePage();
    void PrepareProgressPage();
    void PrepareFinishPage();
    void StartAnalyse();
    void AskStop();
    void PageSetNextEnabled(QWidget* sender, bool enabled);
    bool ShowDrivesCounter() const;
    void ApplyButtons();

    TTreeNode* FSelectedNode;
    TAnalyseMasterAddCustomFolder FOnAddCustomFolder;
    TAnalyseMasterSelectMyComputer FOnSelectMyComputer;
    TAnalyseChosenObject FAnalyseObject;
    bool FMasterResult = false;
    bool FRunning = false;
    bool FAsking = false;
    bool FShown = false;
    TMasterOutcome FOutcome = moEnded;

    TfrmMasterWelcome* frmMasterWelcome = nullptr;
    TfrmMasterChooseDrive* frmMasterChooseDrive = nullptr;
    TfrmMasterAnalyseType* frmMasterAnalyseType = nullptr;
    TfrmMasterProgress* frmMasterProgress = nullptr;
    TfrmMasterFinish* frmMasterFinish = nullptr;
};

// The open wizard, or nullptr (one at a time).
extern TfAnalyseMaster* fAnalyseMaster;
// The drive the main window shows selected, which the drive page chooses
// first; unset or -1: the page's own default.
extern std::function<int32_t()> OnMasterPreferredDrive;

// Runs the wizard modally; false at once while one is open. The result is
// true when an analysis ran; chosen receives the drive or custom folder.
// Exceptions end the run with false.
bool ShowAnalyseMaster(TTreeNode* node, TAnalyseChosenObject& chosen, TAnalyseMasterAddCustomFolder onAddCustomFolder,
                       TAnalyseMasterSelectMyComputer onSelectMyComputer, std::function<void()> onMountImage = {});
bool IsAnalyseMasterShowing();
void AnalyseMasterDriveAdded(int32_t number);
void AnalyseMasterDriveDeleted(int32_t number);

// The main window's side of a wizard run: the wizard (run, normally
// ShowAnalyseMaster) and afterwards, whatever happened in it, the progress
// hook back at the window's status bar (statusBarProgress).
// Test hooks of the end-to-end test: "next", "back", "close", "pick CAPTION"
// (a drive of the drive page), "type fast|full|deep" (the type page's choice),
// "stopat FRACTION"; false when no wizard is open or the verb is unknown. The
// dump gives the page, the bar, the buttons, the type chosen and the result's text.
bool AnalyseMasterTestCommand(const std::string& command);
std::vector<std::string> AnalyseMasterTestDump();

using TMasterRun = std::function<bool(TAnalyseChosenObject& chosen)>;
bool RunAnalyseMasterFromMain(const TMasterRun& run, std::function<void(double)> statusBarProgress,
                              TAnalyseChosenObject& chosen);
