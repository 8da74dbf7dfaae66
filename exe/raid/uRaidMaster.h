// TfRaidMaster: the RAID constructor wizard. Seven pages in one stack: welcome,
// method, member disks, controller makers, manual parameters, search progress
// and found arrays. The wizard owns the page flow and the three searches; the
// pages own their controls; TfrRaidConfig lists the configurations found.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/e_uFileInfo.h"
#include "exe/raid/uRaidManual.h"
#include "exe/raid/uRaidMasterLogic.h"
#include "exe/wizards/uWizardFrame.h"

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

using TFilesArray = std::vector<std::vector<TFileArray>>;
// A question or a note: text, icon and buttons as the message-box hook takes them.
using TRaidAsk = std::function<int(const std::string& text, int icon, int buttons)>;

// The list of found configurations, their volumes with root files and their properties.
class TfrRaidConfig : public QWidget {
    Q_OBJECT
public:
    explicit TfrRaidConfig(QWidget* parent = nullptr);
    void PrepareInfo();
    void AddRaids(const TRaidsFound& raids, const TFilesArray& files);
    TRaidsFound GetCheckedRaids() const;
    TRaidsFound GetAllRaids() const { return FRaidsFound; }
    const TFilesArray& GetFiles() const { return FFiles; }
    void SetShowCheckBoxes(bool value);
    int TotalRaids() const;
    // Indices into GetAllRaids of the listed items, in list order, and whether each is checked.
    std::vector<size_t> ListedRaids() const;
    bool IsChecked(size_t listRow) const;
    void SetChecked(size_t listRow, bool checked);
    void SelectAll(bool checked);
    void SelectNormal();
    QListWidget* List() const { return clbConfig; }
    QTreeWidget* Volumes() const { return tvFiles; }
    QCheckBox* ShowAll() const { return cbShowAll; }
    // The list's menu (Select, Select All, Select non-broken, Clear Selection)
    // and the volume tree's (Hex Viewer, Properties): with check boxes only.
    QMenu* ConfigMenu() const { return pmConfig; }
    QMenu* VolumesMenu() const { return pmFiles; }
    // The properties pane's text (rows of caption and value, then the members).
    QString PropertiesText() const;

    std::function<void(bool)> OnSetNextEnabled;

private:
    // The drives of the selected tree node's configuration: its volumes, then
    // the array as one drive; Shown is the node's own. Empty unless the node
    // is the array or one of its volumes and the list has check boxes.
    struct TNodeDrives {
        std::vector<TDriveInfo> Drives;
        size_t Shown = 0;
    };
    TNodeDrives SelectedNodeDrives() const;
    void FillRaids();
    bool HasHiddenRaids() const;
    void ShowSelectedRaid();
    void FillProperties(int index);
    void UpdateActions();

    TRaidsFound FRaidsFound;
    TFilesArray FFiles;
    bool FShowCheckBoxes = false;
    bool FLoading = false;
    bool FUserChecked = false;  // the user changed a check since the search began
    QWidget* pnShowAll = nullptr;
    QCheckBox* cbShowAll = nullptr;
    QListWidget* clbConfig = nullptr;
    QTreeWidget* tvFiles = nullptr;
    QWidget* pnProperties = nullptr;
    QLabel* lblPropertiesText = nullptr;
    QWidget* pnButtons = nullptr;
    QPushButton *btnSelectAll = nullptr, *btnSelectNormal = nullptr, *btnClearSelection = nullptr;
    QMenu *pmConfig = nullptr, *pmFiles = nullptr;
    QAction *actSelect = nullptr, *actSelectAll = nullptr, *actSelectNormal = nullptr, *actClearSelection = nullptr,
            *actHexViewer = nullptr, *actProperties = nullptr;
};

class TfrmRaidWelcome : public QWidget {
    Q_OBJECT
public:
    explicit TfrmRaidWelcome(QWidget* parent = nullptr);
    void PrepareInfo();

private:
    QCheckBox* cbShowOnStartup = nullptr;
};

class TfrmRaidAnalyseType : public QWidget {
    Q_OBJECT
public:
    explicit TfrmRaidAnalyseType(QWidget* parent = nullptr);
    void PrepareInfo(const TRaidsFound& autodetected);
    TRaidAnalyseType RaidAnalyseType() const;
    void SetRaidAnalyseType(TRaidAnalyseType value);
    // The array of the selected list item; nullptr when none.
    const TRaidFound* AutodetectedRaid() const;
    bool AutodetectedOffered() const;
    // The selected array and the volumes found on it.
    QTreeWidget* AutodetectedTree() const { return tvAutodetected; }

private:
    void UpdateInfo();
    TRaidsFound FAutodetected;
    QRadioButton *rbSearchAuto = nullptr, *rbSearchVendor = nullptr, *rbBuildManual = nullptr, *rbAutodetected = nullptr;
    QLabel* lblInfo = nullptr;
    QWidget* pnAutodetected = nullptr;
    QListWidget* lbAutodetected = nullptr;
    QTreeWidget* tvAutodetected = nullptr;
};

class TfrmRaidSelectDrives : public QWidget {
    Q_OBJECT
public:
    explicit TfrmRaidSelectDrives(QWidget* parent = nullptr);
    void PrepareInfo();
    void PostInfo() { UpdateState(); }
    // False (after its note) while fewer disks are counted than checked.
    bool CanGoNext();
    std::vector<TRaidDisk> GetCheckedDisks(bool includeEmpty) const;
    int32_t CheckedCount() const;
    void SetCount(int32_t n);
    int32_t Count() const { return FCount; }
    // Every drive that can be a member, in list order, and its check.
    std::vector<int32_t> ListedDrives() const;
    bool SetDriveChecked(int32_t drive, bool checked);
    bool IsDriveChecked(int32_t drive) const;

    TRaidAsk Ask;
    std::function<void(bool)> OnSetNextEnabled;

private:
    void FillDisks();
    void UpdateState();
    bool FLoading = false;
    int32_t FCount = 2;
    int32_t FMarkedCount = 0;  // members of the array whose disks were checked, lost ones too
    QLineEdit* edCount = nullptr;
    QTreeWidget* lvDisks = nullptr;
    QPushButton *btnHexViewer = nullptr, *btnProperties = nullptr;
};

class TfrmRaidVendor : public QWidget {
    Q_OBJECT
public:
    explicit TfrmRaidVendor(QWidget* parent = nullptr);
    void PrepareInfo();
    void PostInfo() { UpdateState(); }
    TRaidVendorTypes GetCheckedRaids() const { return FTree.GetCheckedRaids(); }
    // Checks the node with this text (without its leading space); false when none.
    bool CheckNode(const std::string& text, bool checked);
    TRaidVendorTree& Tree() { return FTree; }
    // Toggles the check of the selected node (the Select / Unselect command).
    void ToggleSelected();
    QTreeWidget* TreeView() const { return tvMain; }
    // The pop-up menu: Select (or Unselect), Select All, Clear Selection, Invert Selection.
    QMenu* PopupMenu() const { return pmMain; }

    std::function<void(bool)> OnSetNextEnabled;

private:
    void FillTree();
    void SyncChecks();
    void UpdateState();
    void UpdateTexts();
    TRaidVendorTree FTree;
    std::vector<QTreeWidgetItem*> FItems;
    bool FSyncing = false;
    QTreeWidget* tvMain = nullptr;
    QMenu* pmMain = nullptr;
    QAction *actSelect = nullptr, *actSelectAll = nullptr, *actClearSelection = nullptr, *actInvertSelection = nullptr;
};

class TfrmRaidProgress : public QWidget {
    Q_OBJECT
public:
    explicit TfrmRaidProgress(QWidget* parent = nullptr, TMasterClock clock = SteadyClockMs);
    void PrepareInfo();
    void ProgressChanged(double position);
    void RaidFound(const TRaidFound& found);
    // The wizard's Cancel: true when the search is asked to stop.
    bool Stop();
    void TimePause();
    void TimeContinue();
    void CloseInfo();
    TRaidsFound GetAllRaids() const { return frRaidConfig->GetAllRaids(); }
    const TFilesArray& GetFiles() const { return frRaidConfig->GetFiles(); }
    TfrRaidConfig* Config() const { return frRaidConfig; }
    QProgressBar* Bar() const { return pbMain; }
    QLabel* ProgressLabel() const { return lblProgress; }
    QLabel* TimeLabel() const { return lblTimeElapsed; }
    void UpdateTime();

    TRaidAsk Ask;
    std::function<void(const std::string&)> OnSetComments;

private:
    void UpdateFound();
    TRaidProgressDisplay FDisplay;
    bool FCanSetComments = true;
    QLabel *lblFound = nullptr, *lblTimeElapsed = nullptr, *lblProgress = nullptr;
    QProgressBar* pbMain = nullptr;
    QTimer *tmrTime = nullptr, *tmrShowResult = nullptr, *tmrSetComments = nullptr;
    TfrRaidConfig* frRaidConfig = nullptr;
};

class TfrmRaidResult : public QWidget {
    Q_OBJECT
public:
    explicit TfrmRaidResult(QWidget* parent = nullptr);
    void PrepareInfo(const TRaidsFound& raids, const TFilesArray& files);
    TRaidsFound GetRaids() const { return frRaidConfig->GetCheckedRaids(); }
    TfrRaidConfig* Config() const { return frRaidConfig; }

    std::function<void(bool)> OnSetNextEnabled;

private:
    TfrRaidConfig* frRaidConfig = nullptr;
};

class TfRaidMaster : public TWizardDialog {
    Q_OBJECT
public:
    explicit TfRaidMaster(int32_t editDrive, QWidget* parent = nullptr);
    ~TfRaidMaster() override;

    bool IsSearching() const { return FSearching; }
    void NextClick() override;
    void BackClick() override;
    void CancelClick();

    TfrmRaidAnalyseType* AnalyseTypePage() const { return frmRaidAnalyseType; }
    TfrmRaidSelectDrives* SelectDrivesPage() const { return frmRaidSelectDrives; }
    TfrmRaidVendor* VendorPage() const { return frmRaidVendor; }
    TfrmRaidManual* ManualPage() const { return frmRaidManual; }
    TfrmRaidProgress* ProgressPage() const { return frmRaidProgress; }
    TfrmRaidResult* ResultPage() const { return frmRaidResult; }
    TRaidAnalyseType Method() const;
    // The drive numbers of the arrays the last build added.
    const std::vector<int32_t>& Built() const { return FBuilt; }

    // Defaults to the message-box hook; tests answer without a window.
    TRaidAsk Ask;
    // The progress page's clock (tests inject one before the first search).
    TMasterClock Clock = SteadyClockMs;

public slots:
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void SetActivePage(int index);
    void UpdateTexts();
    void SetNextEnabled(QWidget* sender, bool enabled);
    void PrepareWelcomePage();
    void PrepareAnalyseTypePage();
    void PrepareSelectDrivesPage();
    void PrepareVendorPage();
    void PrepareManualPage(const TRaidFound* raid);
    void PrepareProgressPage();
    void PrepareResultPage();
    void RunSearch();
    void SearchFinished();
    void BuildRaids();
    bool Editing() const;

    int32_t FEditDrive = -1;
    TRaidFound FEditRaid;
    bool FShown = false;
    bool FSearching = false;
    std::vector<int32_t> FBuilt;

    TfrmRaidWelcome* frmRaidWelcome = nullptr;
    TfrmRaidAnalyseType* frmRaidAnalyseType = nullptr;
    TfrmRaidSelectDrives* frmRaidSelectDrives = nullptr;
    TfrmRaidVendor* frmRaidVendor = nullptr;
    TfrmRaidManual* frmRaidManual = nullptr;
    TfrmRaidProgress* frmRaidProgress = nullptr;
    TfrmRaidResult* frmRaidResult = nullptr;
};

// The open wizard, or nullptr (one at a time).
extern TfRaidMaster* fRaidMaster;

// Runs the wizard modally with -1 (a new array) or an array drive to edit;
// nothing while one is open. The arrays built are in the drive list afterwards.
void ShowRaidMaster(int32_t driveNumber, QWidget* parent = nullptr);

// Test hooks: "next", "back", "close", "method N", "check CAPTION",
// "uncheck CAPTION", "count N", "only N" (the Nth best configuration alone
// checked), "shot PATH"; false when no wizard is open or the verb is unknown.
// The dump: page, buttons, listed disks, and one line per listed
// configuration, best first; with no wizard open, the arrays the last run built.
bool RaidMasterTestCommand(const std::string& command);
std::vector<std::string> RaidMasterTestDump();
// What the verbs share with the wizard: the identities of the arrays the last
// run built, and a disk's caption as the member lists show it.
const std::vector<uint64_t>& RaidMasterLastBuilt();
std::string RaidDiskCaption(int32_t n);
