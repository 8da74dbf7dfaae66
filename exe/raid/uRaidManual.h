// TfrmRaidManual: the wizard page on which the user describes an array by
// hand: its parameters, its members in order, the layout grid and a preview
// of the volumes the array would hold.
#pragma once

#include <QTreeWidget>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/e_uDriveInfo.h"
#include "engine/raid/e_uRaid.h"
#include "exe/hexview/uHexViewer.h"
#include "exe/properties/uProperties.h"
#include "exe/raid/uRaidManualLogic.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QTimer;
class QToolButton;
class TfrmRaidGraphics;

// A member list that tells its page about drops from either list.
class TRaidDiskList : public QTreeWidget {
    Q_OBJECT
public:
    explicit TRaidDiskList(QWidget* parent = nullptr) : QTreeWidget(parent) {}
    std::function<bool(QWidget* source)> OnAccept;
    std::function<void(QWidget* source, int row)> OnDropped;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

class TfrmRaidManual : public QWidget {
    Q_OBJECT
public:
    explicit TfrmRaidManual(QWidget* parent = nullptr);
    void PrepareInfo(const TRaidFound* raid);
    void PostInfo();
    bool HasAutomaticMode() const { return FModel.HasAutomaticMode(); }
    TRaidInfo GetInfo(bool& detectDisksOrder, bool& detectParityGroupOffset) const
    {
        return FModel.GetInfo(detectDisksOrder, detectParityGroupOffset);
    }
    std::vector<TDriveInfo> GetDrives() const { return FResultDrives; }
    // Some member is a real drive: the array can be built or searched.
    bool HasRaid() const { return FModel.NextEnabled(); }

    // The member operations.
    void AddSelectedDisk(int32_t drive, int index, int64_t size, int64_t offset);
    void MoveAvailableToSelected(int index);
    void RemoveSelectedDisks();
    void MoveSelectedDisks(int index);
    void MoveUp();
    void MoveDown();
    void EditDiskInfo();

    // Choices as a user makes them (index of the item of each list).
    void ChooseType(int index);
    void ChooseOrder(int index);
    void ChooseBlockSize(int index);
    void ChooseDisksInGroup(int index);
    void ChooseGroupOffset(int index);
    void ChooseBytesPerSector(int index);
    void ChooseByteOrder(int index);
    void SetOrderAuto(bool value);
    // Selects the value's item of a list; false when none carries it.
    bool ChooseValue(QComboBox* box, int32_t value);
    // Rebuilds the result tree now.
    void UpdateResult();
    void StartUpdateResult();
    bool ResultPending() const;
    // What Hex Viewer and Properties of the result tree open on its current
    // node (the array, with its volumes, or a volume); no own drive when the
    // node is neither.
    THexViewerInfo ResultHexViewerInfo() const;
    TPropertiesInfo ResultPropertiesInfo() const;
    // Sets the available rows selected: those whose drive is listed.
    void SelectAvailable(const std::vector<int32_t>& drives);
    void SelectSelected(const std::vector<int>& rows);

    const TRaidManualModel& Model() const { return FModel; }
    QComboBox* TypeBox() const { return cmbRaidType; }
    QComboBox* OrderBox() const { return cmbBlockOrder; }
    QComboBox* SizeBox() const { return cmbBlockSize; }
    QComboBox* GroupBox() const { return cmbDisksInGroup; }
    QComboBox* GroupOffsetBox() const { return cmbParityGroupOffset; }
    QComboBox* SectorBox() const { return cmbBytesPerSector; }
    QComboBox* ByteOrderBox() const { return cmbByteOrder; }
    QLineEdit* RotateEdit() const { return edRotateParity; }
    QRadioButton* OrderAutoButton() const { return rbOrderAuto; }
    QRadioButton* OrderManualButton() const { return rbOrderManual; }
    QTreeWidget* SelectedList() const { return lvSelected; }
    QTreeWidget* AvailableList() const { return lvAvailable; }
    QTreeWidget* ResultTree() const { return tvResult; }
    QCheckBox* UpdateCheck() const { return cbUpdate; }
    QLabel* DisksHint() const { return lblDisksHint; }
    TfrmRaidGraphics* Graphics() const { return frmRaidGraphics; }
    QAction* Action(const char* name) const;

    std::function<void(bool)> OnSetNextEnabled;
    std::function<void(const QString&)> OnSetNextCaption;
    // Opens the member options; defaults to the dialog (tests answer without it).
    std::function<bool(int64_t& offset, int64_t& size, int32_t drive)> OnEditDisk;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowModel();
    void ShowRotate();
    void FillAvailable();
    const TDriveInfo* ResultNodeDrive() const;
    void AddAvailableDrive(int32_t drive);
    // Drops the group rows of the available list whose group has no disk left.
    void PruneAvailableGroups();
    void FillSelectedRows(const std::vector<int>& selectRows);
    void UpdateActions();
    void UpdateNextEnabled();
    void UpdateNextCaption();
    void UpdateGraphics();
    void AfterParameter(bool graphics);
    void AfterMembers();
    void ClearResult();
    void ResultTimer();
    std::vector<int> SelectedRows() const;
    int32_t SelectedMemberDrive() const;
    void ShowHex(int32_t drive, int64_t offset);
    void ShowDriveProperties(int32_t drive);

    TRaidManualModel FModel;
    bool FLoading = false;
    bool FUpdating = false;
    bool FResultUpdating = false;
    bool FAvailableGroups = false;  // the available list shows its groups
    TDriveInfo FResultPhysical;
    std::vector<TDriveInfo> FResultDrives;
    QWidget* FDragSource = nullptr;
    int FDropRow = -1;

    QLabel *lblRaidType = nullptr, *lblBlockOrder = nullptr, *lblBlockSize = nullptr, *lblDisksInGroup = nullptr,
           *lblParityGroupOffset = nullptr, *lblRotateParity = nullptr, *lblBytesPerSector = nullptr,
           *lblByteOrder = nullptr;
    QComboBox *cmbRaidType = nullptr, *cmbBlockOrder = nullptr, *cmbBlockSize = nullptr, *cmbDisksInGroup = nullptr,
              *cmbParityGroupOffset = nullptr, *cmbBytesPerSector = nullptr, *cmbByteOrder = nullptr;
    QLineEdit* edRotateParity = nullptr;
    QToolButton *udRotateUp = nullptr, *udRotateDown = nullptr;
    QRadioButton *rbOrderManual = nullptr, *rbOrderAuto = nullptr;
    TRaidDiskList *lvSelected = nullptr, *lvAvailable = nullptr;
    QLabel* lblDisksHint = nullptr;
    QTreeWidget* tvResult = nullptr;
    QCheckBox* cbUpdate = nullptr;
    QTimer *tmrUpdateResult = nullptr, *tmrSelectedDropped = nullptr;
    TfrmRaidGraphics* frmRaidGraphics = nullptr;
    QAction *actLeftAdd = nullptr, *actLeftRemove = nullptr, *actLeftEditInfo = nullptr, *actLeftUp = nullptr,
            *actLeftDown = nullptr, *actLeftHexViewer = nullptr, *actLeftProperties = nullptr, *actRightAdd = nullptr,
            *actRightRemove = nullptr, *actRightHexViewer = nullptr, *actRightProperties = nullptr,
            *actResultUpdate = nullptr, *actResultHexViewer = nullptr, *actResultProperties = nullptr;
};
