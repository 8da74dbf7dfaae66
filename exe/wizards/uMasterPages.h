// The first three pages of the analysis wizard: welcome, drive or custom
// folder, and the analysis type.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/analysis/e_uAnalyse.h"
#include "exe/wizards/uAnalyseMaster.h"
#include "exe/wizards/uMasterLogic.h"

class QCheckBox;
class QLabel;
class QMenu;
class QAction;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;

class TfrmMasterWelcome : public QWidget {
    Q_OBJECT
public:
    explicit TfrmMasterWelcome(QWidget* parent = nullptr);
    void PrepareInfo();
    QCheckBox* ShowOnStartupBox() const { return cbShowOnStartup; }

private:
    QLabel* lblInfo;
    QCheckBox* cbShowOnStartup;
};

class TfrmMasterChooseDrive : public QWidget {
    Q_OBJECT
public:
    explicit TfrmMasterChooseDrive(QWidget* parent = nullptr);
    void PrepareInfo();
    void SortItems();
    void DriveAdded(int32_t number);
    void DriveDeleted(int32_t number);
    bool IsSelected() const;
    TAnalyseChosenObject ChosenObject() const;
    // Selects a drive (a sub-drive: its parent) or a custom folder; false when not listed.
    bool SelectDrive(int32_t number);
    bool SelectCustomFolder(int32_t index);
    // The listed drives, top to bottom, within their groups in group order.
    std::vector<int32_t> ListedDrives() const;
    QTreeWidget* List() const { return lvMain; }
    QMenu* OptionsMenu() const { return pmMain; }
    void FocusList();

    std::function<void(QWidget* sender, bool enabled)> OnSetNextEnabled;
    std::function<void(QWidget* sender)> OnNextClick;
    std::function<int32_t(const std::string& path)> OnAddCustomFolder;
    std::function<void()> OnMountImage;
    // The drive the main window shows selected (its list's, else its tree's);
    // chosen first when listed.
    std::function<int32_t()> OnGetPreferredDrive;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Refill();
    void AddDrive(int32_t n);
    QTreeWidgetItem* Group(int32_t group);
    void SelectItem(QTreeWidgetItem* item);
    void SelectDefault(bool drivesView);
    void UpdateActions();

    QTreeWidget* lvMain;
    QLabel* lblOptions;
    QMenu* pmMain;
    QAction *actFindPartitions, *actCreateVirtualPartition, *actCreateImage, *actMountImage, *actCloseDisk,
        *actAddCustomFolder;
    bool FUpdating = false;
    int64_t FLastPopupClosedMs = -1000000;
};

class TfrmMasterAnalyseType : public QWidget {
    Q_OBJECT
public:
    explicit TfrmMasterAnalyseType(QWidget* parent = nullptr);
    void PrepareInfo(int32_t driveNumber);
    TPartRecAnalyseInfo PartRecAnalyseInfo() const;

    QRadioButton* FastButton() const { return rbFast; }
    QRadioButton* FullButton() const { return rbFull; }
    const std::vector<QCheckBox*>& SystemBoxes() const { return FBoxes; }
    const std::vector<TAnalyseTypeBox>& Boxes() const { return FBoxInfo; }
    QCheckBox* DeepBox() const { return cbDeep; }
    QLabel* InfoLabel() const { return lblInfo; }
    bool NextAllowed() const;
    // "fast"; "full": every file system ticked; "deep": the same and the
    // signature search. False when that choice is not offered.
    bool ChooseType(const std::string& kind);
    std::string ChosenType() const;
    // The full analysis with the boxes as proposed.
    void ChooseFull();

    std::function<void(QWidget* sender, bool enabled)> OnSetNextEnabled;

private:
    void UpdateState();
    void ReportNext();

    int32_t FDriveNumber = -1;
    QLabel* lblDisk;
    QRadioButton* rbFast;
    QRadioButton* rbFull;
    QCheckBox* cbDeep;
    QLabel* lblInfo;
    QLabel* lblAvailability;
    std::vector<TAnalyseTypeBox> FBoxInfo;
    std::vector<QCheckBox*> FBoxes;
};

// A language text, or the default until a language is loaded.
QString MasterText(const std::string& text, const char* fallback);
