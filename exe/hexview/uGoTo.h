// The go-to dialog of the hex views: a byte, a sector or a line, absolute or
// relative, typed in decimal or hexadecimal. The last accepted answer is
// offered again for the rest of the run.
#pragma once

#include <QColor>
#include <QDialog>
#include <cstdint>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

enum TGotoType : uint8_t { gtByte, gtSector, gtLine };
enum TGotoOffsetType : uint8_t { gotAbsolute, gotRelative };

class TfGoTo : public QDialog {
    Q_OBJECT
public:
    explicit TfGoTo(QWidget* parent = nullptr);

    bool HexMode() const;
    void SetHexMode(bool on);
    int64_t Position() const { return FPosition; }
    void SetPosition(int64_t value);
    TGotoType GotoType() const;
    void SetGotoType(TGotoType type);
    TGotoOffsetType OffsetType() const;
    void SetOffsetType(TGotoOffsetType type);
    // The typed text is not a number.
    bool IsInvalid() const;
    // Up or Down in the edit, Ctrl for the larger step.
    void Step(int direction, bool large);
    void TryGo();

    QLineEdit* edPosition = nullptr;
    QComboBox* cmbBytes = nullptr;
    QCheckBox* cbHex = nullptr;
    QRadioButton* rbAbsolute = nullptr;
    QRadioButton* rbRelative = nullptr;
    QPushButton* btnGo = nullptr;
    QPushButton* btnCancel = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void ChangeLanguage();
    void PositionChanged();
    void SetInvalid(bool invalid);

    QLabel* lblPosition = nullptr;
    QColor FNormalFontColor;
    int64_t FPosition = 0;
    bool FInvalid = false;
    bool FUpdating = false;
};

// The modal dialog; True with the answer when Go was pressed on a valid number.
bool ShowGoTo(int64_t& position, TGotoType& type, TGotoOffsetType& offsetType, QWidget* parent = nullptr);
// The remembered answer back to its values at program start (tests).
void ResetGoToMemory();
