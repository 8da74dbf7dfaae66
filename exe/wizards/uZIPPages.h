// The ZIP output of the recovery wizard: the options page (archive name,
// folders, names, compression, volumes, password) and the page that writes
// the archive with its progress.
#pragma once

#include <QLocale>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/recovery/e_uZipRecovery.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;

// The volume size typed or chosen: text as in the size box, unit 0 bytes,
// 1 KB, 2 MB, 3 GB. The locale's own separators are read ("4,095" is 4095
// with a comma for thousands, "4.095" with a point for thousands); 0 for a
// text that does not parse or is not above 0.
int64_t ParseVolumeSize(const QString& text, int unitIndex, const QLocale& locale = QLocale());

// A box for the one character that replaces rejected ones: a typed
// character replaces the content when names may hold it, else nothing changes.
void KeepOneValidCharacter(QLineEdit* edit);

class TfrmZIPOptions : public QWidget {
    Q_OBJECT
public:
    explicit TfrmZIPOptions(QWidget* parent = nullptr);
    void PrepareInfo();
    void ApplySettings(bool toForm);
    void SetFocusToPath();

    std::string FileName() const;
    TZipCompression CompressionMethod() const;
    int64_t VolumeSize() const;
    std::string Password() const;
    bool KeepFolders() const;

    QLineEdit* PathEdit() const { return edPath; }
    QCheckBox* VolumesBox() const { return cbVolumes; }
    QComboBox* VolumesCombo() const { return cmbVolumes; }
    QComboBox* VolumesUnit() const { return cmbVolumesType; }
    QCheckBox* PasswordBox() const { return cbPassword; }
    QLineEdit* PasswordEdit() const { return edPassword; }
    QCheckBox* ReplaceBox() const { return cbReplaceSymbols; }
    QLineEdit* SymbolEdit() const { return edUnknownSymbols; }
    QRadioButton* StoreButton() const { return rbCompressionStore; }

    std::function<std::string()> OnBrowse;  // the save prompt; empty: cancelled
    QLocale Locale;                         // the locale the sizes are read in

private:
    void VolumesTextChanged(const QString& text);

    QLineEdit* edPath;
    QPushButton* btnPath;
    QCheckBox *cbRestoreFolders, *cbReplaceSymbols, *cbVolumes, *cbPassword;
    QLineEdit *edUnknownSymbols, *edPassword;
    QRadioButton *rbCompressionStore, *rbCompressionFast, *rbCompressionNormal, *rbCompressionBest;
    QComboBox *cmbVolumes, *cmbVolumesType;
};

class TfrmZIPProgress : public QWidget {
    Q_OBJECT
public:
    explicit TfrmZIPProgress(QWidget* parent = nullptr);
    void PrepareInfo();
    // The whole run; the result stays in Result().
    void Recovery(const TSelectedFiles& selection, const TFileFilter& filter, const TZipRecoveryOptions& options,
                  const TZipRecoveryLinks& links);
    const TZipRecoveryResult& Result() const { return FResult; }
    QProgressBar* Bar() const { return pbMain; }
    QLabel* ProgressLabel() const { return lblProgress; }

private:
    void SetProgress(double fraction);

    QLabel *lblProgress, *lblFile;
    QProgressBar* pbMain;
    TZipRecoveryResult FResult;
};

// The result as the finish page shows it.
std::string ZipSummaryText(const TZipRecoveryResult& result, const std::string& fileName);
