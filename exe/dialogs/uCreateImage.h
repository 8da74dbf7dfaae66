// The disk image dialog: a drive, or a region of it, written to an image file
// of the program's own format (raw or compressed), with the space it needs and
// the space free at the destination, progress and a stop button.
#pragma once

#include <cstdint>
#include <string>

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QWidget;
class TfrDiskSize;

// The image last written, with its folder; empty until one is.
extern std::string LastImageFileName;

class TfCreateImage : public QDialog {
public:
    explicit TfCreateImage(int32_t driveNumber, QWidget* parent = nullptr);
    ~TfCreateImage() override;

    // The file a save writes for the path typed: its name ends in ".dsk".
    std::string TargetFile() const;
    bool Working() const { return working_; }

    QLineEdit* PathEdit() const { return edPath_; }
    QCheckBox* Compress() const { return cbCompressData_; }
    QLabel* SpaceRequired() const { return lblSpaceRequired_; }
    QLabel* SpaceAvailable() const { return lblSpaceAvailable_; }
    TfrDiskSize* Region() const { return frDiskSize_; }
    QPushButton* SaveButton() const { return btnSave_; }
    QPushButton* CloseButton() const { return btnClose_; }
    QProgressBar* ProgressBar() const { return pbMain_; }

protected:
    void reject() override;

private:
    void UpdateSpaceRequired();
    void PathChanged();
    void ChoosePath();
    void Save();
    void SetWorking(bool working);
    void ProgressChanged(double fraction);
    bool CanSave() const;

    int32_t drive_;
    int64_t spaceRequired_ = 0;
    int64_t spaceAvailable_ = -1;
    std::string lastFolder_;
    bool working_ = false;
    QLineEdit* edPath_;
    QPushButton* btnPath_;
    QCheckBox* cbCompressData_;
    QLabel* lblSpaceRequired_;
    QLabel* lblSpaceAvailable_;
    QWidget* gbSize_;
    TfrDiskSize* frDiskSize_;
    QWidget* pnProgress_;
    QProgressBar* pbMain_;
    QLabel* lblProgress_;
    QPushButton* btnSave_;
    QPushButton* btnClose_;
};

// Shows the dialog; after an image was written, the success message. True then.
bool ShowCreateImage(int32_t driveNumber, QWidget* parent = nullptr);
