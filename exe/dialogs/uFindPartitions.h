// The find-partitions dialog: a physical drive, the file systems to look for
// and a region; found partitions appear in a list while the search runs, and
// one of them may be picked.
#pragma once

#include <cstdint>
#include <vector>

#include <QDialog>

#include "engine/e_uTypes.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTreeWidget;
class QWidget;
class TfrDiskSize;

enum TFindPartitionFrame : uint8_t { frOptions, frSearch, frResults };

class TfFindPartitions : public QDialog {
public:
    // Opened for driveNumber: a volume selects its disk and its own extent.
    explicit TfFindPartitions(int32_t driveNumber, QWidget* parent = nullptr);
    ~TfFindPartitions() override;

    // The partition the user picked; -1 until then.
    int32_t PickedDrive() const { return picked_; }
    TFindPartitionFrame Frame() const { return frame_; }
    int32_t SelectedDrive() const { return drive_; }
    // The file systems the check boxes choose.
    TFileSystems FileSystems() const;
    void SetFileSystems(const TFileSystems& systems);

    QComboBox* DriveList() const { return cbDrives_; }
    const std::vector<QCheckBox*>& SystemBoxes() const { return boxes_; }
    TfrDiskSize* Region() const { return frDiskSize_; }
    QPushButton* FindButton() const { return btnFind_; }
    QPushButton* CancelButton() const { return btnCancel_; }
    QTreeWidget* Partitions() const { return lvPartitions_; }
    QProgressBar* ProgressBar() const { return pgMain_; }
    QLabel* ProgressLabel() const { return lblProgress_; }
    // Shown when a search that ran to its end found no partition.
    QLabel* NothingLabel() const { return lblNothing_; }

    // What the dialog does on the search's events; public for the drive list's hooks.
    void PartitionFound(int32_t driveNumber);
    void ProgressChanged(double fraction);

protected:
    void reject() override;

private:
    void DriveChosen();
    void ShowFrame(TFindPartitionFrame frame);
    void UpdateButtons();
    void FindClicked();
    void Pick();
    bool ConfirmStop();

    int32_t drive_ = -1;
    int32_t picked_ = -1;
    bool stopRequested_ = false;
    TFindPartitionFrame frame_ = frOptions;
    QWidget* options_;
    QWidget* results_;
    QComboBox* cbDrives_;
    std::vector<QCheckBox*> boxes_;
    std::vector<TFileSystems> boxSystems_;
    TfrDiskSize* frDiskSize_;
    QTreeWidget* lvPartitions_;
    QWidget* pnProgress_;
    QProgressBar* pgMain_;
    QLabel* lblProgress_;
    QLabel* lblNothing_;
    QPushButton* btnFind_;
    QPushButton* btnCancel_;
};

// Shows the dialog; the picked partition's drive number, -1 when none.
int32_t ShowFindPartitions(int32_t driveNumber, QWidget* parent = nullptr);
