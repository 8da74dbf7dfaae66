// TfRaidInfo: "RAID disk options", where one member of an array begins on its
// disk (offset) and how much of it it spans (size), typed in a chosen unit.
#pragma once

#include <QDialog>
#include <cstdint>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

class TfRaidInfo : public QDialog {
    Q_OBJECT
public:
    explicit TfRaidInfo(QWidget* parent = nullptr);

    // Write: the number shown in the current unit (negative becomes 0). Read: bytes.
    void SetOffset(int64_t value);
    void SetSize(int64_t value);
    int64_t Offset() const;
    int64_t Size() const;
    void SetDriveNumber(int32_t drive);
    int32_t DriveNumber() const { return FDriveNumber; }
    void UpdateState();
    void Reset();
    // OK: closes only when neither edit holds an invalid number.
    void TryAccept();
    bool OffsetInvalid() const { return FOffsetInvalid; }
    bool SizeInvalid() const { return FSizeInvalid; }

    QLineEdit* OffsetEdit() const { return edOffset; }
    QLineEdit* SizeEdit() const { return edSize; }
    QComboBox* OffsetUnit() const { return cmbOffsetType; }
    QComboBox* SizeUnit() const { return cmbSizeType; }
    QPushButton* ResetButton() const { return btnReset; }
    QPushButton* OkButton() const { return btnOk; }
    QLabel* Attention() const { return lblAttention; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void UpdateTexts();
    void UpdateEnabled();
    void EditChanged(bool offset);
    void Step(bool offset, int64_t step);
    void SetField(bool offset, int64_t value);
    void Paint(QLineEdit* edit, bool invalid);
    int32_t SectorBytes() const;
    int64_t DiskSize() const;

    int64_t FOffset = 0, FSize = 0;
    int32_t FDriveNumber = -1;
    bool FOffsetInvalid = false, FSizeInvalid = false;
    QLabel *lblOffset = nullptr, *lblSize = nullptr, *lblAttention = nullptr;
    QLineEdit *edOffset = nullptr, *edSize = nullptr;
    QToolButton *udOffsetUp = nullptr, *udOffsetDown = nullptr, *udSizeUp = nullptr, *udSizeDown = nullptr;
    QComboBox *cmbOffsetType = nullptr, *cmbSizeType = nullptr;
    QPushButton *btnReset = nullptr, *btnOk = nullptr, *btnCancel = nullptr;
};

// Runs the dialog on one member; True with offset and size in bytes on OK.
bool ShowRaidInfo(int64_t& offset, int64_t& size, int32_t driveNumber, QWidget* parent = nullptr);
