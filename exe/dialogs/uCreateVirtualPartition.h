// The virtual partition dialog: a physical drive and a region of it become
// a new drive that can be analysed like a partition.
#pragma once

#include <cstdint>

#include <QDialog>

class QComboBox;
class QPushButton;
class TfrDiskSize;

class TfCreateVirtualPartition : public QDialog {
public:
    // Opened for driveNumber: a volume selects its disk and its own extent.
    explicit TfCreateVirtualPartition(int32_t driveNumber, QWidget* parent = nullptr);

    // The drive created by Create; -1 until then.
    int32_t CreatedDrive() const { return created_; }
    int32_t SelectedDrive() const { return selected_; }
    QComboBox* DriveList() const { return cbDrives_; }
    QPushButton* CreateButton() const { return btnCreate_; }
    TfrDiskSize* Region() const { return frDiskSize_; }

private:
    void DriveChosen();
    void Create();

    int32_t selected_ = -1;
    int32_t created_ = -1;
    QComboBox* cbDrives_;
    TfrDiskSize* frDiskSize_;
    QPushButton* btnCreate_;
    QPushButton* btnCancel_;
};

// Shows the dialog; the new drive's number, -1 when none was made.
int32_t ShowCreateVirtualPartition(int32_t driveNumber, QWidget* parent = nullptr);
