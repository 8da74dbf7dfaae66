// The pages of the recovery wizard: the output type, the folder options, the
// progress of the saving pass and the result.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/e_uRecoveryWalk.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QRadioButton;

enum TRecoveryOutput : uint8_t { roFolder, roZip, roFtp };

class TfrmCheckRecoverType : public QWidget {
    Q_OBJECT
public:
    explicit TfrmCheckRecoverType(QWidget* parent = nullptr);
    void PrepareInfo(int64_t selectedCount);
    TRecoveryOutput Output() const;
    QRadioButton* FolderButton() const { return rbFolder; }
    QRadioButton* ZipButton() const { return rbZip; }
    QRadioButton* FtpButton() const { return rbFtp; }

private:
    QLabel* lblInfo;
    QRadioButton *rbFolder, *rbZip, *rbFtp;
};

class TfrmSaveOptions : public QWidget {
    Q_OBJECT
public:
    explicit TfrmSaveOptions(QWidget* parent = nullptr);
    // Fills the page from the settings; required: bytes the selection holds.
    void PrepareInfo(int64_t required);
    // true: settings into the controls; false: the controls into the settings.
    void ApplySettings(bool toForm);
    std::string Folder() const;
    bool KeepFolders() const;
    bool SaveStreams() const;
    QLineEdit* PathEdit() const { return edPath; }
    QLabel* FreeLabel() const { return lblFree; }

    std::function<std::string()> OnBrowse;  // the folder prompt; empty: cancelled

private:
    void UpdateFree();

    QLineEdit* edPath;
    QPushButton* btnBrowse;
    QCheckBox *cbFolders, *cbADS;
    QLabel *lblRequired, *lblFree;
};

class TfrmSaveProgress : public QWidget {
    Q_OBJECT
public:
    explicit TfrmSaveProgress(QWidget* parent = nullptr);
    void PrepareInfo(int64_t total);
    // Bytes of the current run written so far (the bar never goes back).
    void AddWritten(int64_t bytes);
    // More bytes than counted (every candidate of a FAT32 file saved).
    void AddTotal(int64_t bytes) { FTotal += bytes; }
    void ShowFile(const std::string& name);
    QProgressBar* Bar() const { return pbMain; }
    QLabel* ProgressLabel() const { return lblProgress; }
    QLabel* FileLabel() const { return lblRecoveryFile; }

private:
    QProgressBar* pbMain;
    QLabel *lblProgress, *lblRecoveryFile;
    int64_t FTotal = 0, FWritten = 0;
};

class TfrmRecoveryFinish : public QWidget {
    Q_OBJECT
public:
    explicit TfrmRecoveryFinish(QWidget* parent = nullptr);
    void PrepareInfo(const TRecoveryResult& result, const std::string& folder);
    QLabel* SummaryLabel() const { return lblSummary; }
    QListWidget* Problems() const { return lvProblems; }

private:
    QLabel* lblSummary;
    QListWidget* lvProblems;
};

// "Recovered: 12 files (3.4 MB) into /out" and what failed, as the result page shows it.
std::string RecoverySummaryText(const TRecoveryResult& result, const std::string& folder);
