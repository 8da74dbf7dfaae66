// TfFind: the criteria of a file search in the catalog (name text or mask,
// case, whole names, hidden and system files, size and date bounds), the
// predicate the search applies to each entry, and the small modal window
// that runs a search with a Cancel button.
#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/base/e_uFileInfo.h"
#include "foundation/uFunctions.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

enum TSizeType : uint8_t { stSmall, stNotBig, stBig, stSpecify };
enum TDateType : uint8_t { dtLastWeek, dtLastMonth, dtLastYear, dtSpecify };

constexpr int64_t FIND_SMALL_MAX = 102400;   // "small": up to 100 KiB
constexpr int64_t FIND_BIG_MIN = 1048576;    // "big": more than 1 MiB

struct TFilledData {
    std::string Text;
    QString UpperText;
    bool CaseSensitive = false;
    bool WholeWords = false;
    bool Advanced = false;
    bool Hidden = true;
    bool System = true;
    bool Size = false;
    TSizeType SizeType = stSmall;
    int32_t SizeSpecify = 0;  // 0 at least, 1 at most
    int64_t SizeValue = 0;    // KiB
    bool Date = false;
    int32_t DateCreated = 0;  // 0 created, 1 modified, 2 accessed
    TDateType DateType = dtLastWeek;
    double DateFrom = 0;      // whole days
    double DateTo = 0;
};

extern TFilledData FindData;

// Name mask with '*', '?' and character sets "[a-z]", "[!a-z]".
bool MatchesMask(const QString& name, const QString& mask, Qt::CaseSensitivity cs);
// A typed KiB bound: digits only, saturating instead of overflowing; 0 when not a number.
int64_t ParseSizeBound(const QString& text);
bool IsFindMatch(const TFileInfo& file, const TFilledData& data, double now);
inline bool IsFindMatch(const TFileInfo& file) { return IsFindMatch(file, FindData, NowLocal()); }
const std::string& GetFindText();

class TfFind : public QDialog {
    Q_OBJECT
public:
    explicit TfFind(const QString& place, QWidget* parent = nullptr);

    void SetAdvanced(bool value);
    bool Advanced() const { return FAdvanced; }
    // Settings into the controls (true) or back (false).
    void TransferSettings(bool toControls);
    void FillFindData(TFilledData& data) const;
    void ChangeLanguage();
    void FindClick();

    QComboBox* cmbText;
    QCheckBox *cbCaseSensitive, *cbWholeWords, *cbHidden, *cbSystem, *cbSize, *cbDate;
    QRadioButton *rbtnSmall, *rbtnNotBig, *rbtnBig, *rbtnSpecifySize;
    QRadioButton *rbtnLastWeek, *rbtnLastMonth, *rbtnLastYear, *rbtnSpecifyDate;
    QComboBox *cmbAtLeast, *cmbCreated;
    QLineEdit* edSize;
    QDateEdit *dtpFrom, *dtpTo;
    QLabel *lblText, *lblFrom, *lblTo;
    QGroupBox *gbProperties, *gbSize, *gbDate;
    QPushButton *btnAdvanced, *btnFind, *btnCancel, *btnHelp;

private:
    void UpdateEnabled();
    QString FPlace;
    bool FAdvanced = false;
};

// The dialog over the place searched; QDialog::Accepted when Find was
// pressed (FindData then holds the criteria). Rejected at once when a Find
// dialog is already open.
int ShowFindFile(const QString& place, QWidget* parent = nullptr);

// Runs work once inside a small modal window with a Cancel button; Cancel
// calls onCancel and the window closes when work returns.
class TfSearchProgress : public QDialog {
    Q_OBJECT
public:
    TfSearchProgress(const QString& text, std::function<void()> onCancel, std::function<void()> onRunCode,
                     QWidget* parent);
    QLabel* lblHeader;
    QPushButton* btnCancel;

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::function<void()> FOnCancel, FOnRunCode;
    bool FStarted = false;
};

void ShowSearchProgress(QWidget* owner, const QString& text, std::function<void()> onCancel,
                        std::function<void()> onRunCode);
