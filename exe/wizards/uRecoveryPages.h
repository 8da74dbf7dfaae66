// The pages of the recovery wizard: the output type, the folder options, the
// progress of the saving pass and the result.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/recovery/e_uRecoveryWalk.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QRadioButton;

enum TRecoveryOutput : uint8_t { roFolder, roZip, roFtp };

// The output type: save to a folder, a ZIP archive, an FTP server; the
// explanation of the choice, and the box that skips the page next time.
class TfrmCheckRecoverType : public QWidget {
    Q_OBJECT
public:
    explicit TfrmCheckRecoverType(QWidget* parent = nullptr);
    // Captions, the remember box shown or not, the settings into the page.
    void PrepareInfo(bool showRemember);
    // true: the settings into the page; false: the page into the settings
    // (the remember flag only while its box is shown).
    void ApplySettings(bool toForm);
    // Repeats the click of the checked button (comment refreshed).
    void ShowInfo();
    TRecoveryOutput Output() const;
    void SetOutput(TRecoveryOutput output);
    QRadioButton* FolderButton() const { return rbSave; }
    QRadioButton* ZipButton() const { return rbCreateZIP; }
    QRadioButton* FtpButton() const { return rbUploadFTP; }
    QLabel* CommentsLabel() const { return lblComments; }
    QCheckBox* RememberBox() const { return cbRememberMyChoice; }

    // The wizard's header picture, into which the chosen output's picture
    // fades (128 steps, one every 5 ms); without one nothing is drawn.
    void SetLogo(QLabel* logo);
    // The picture of an output (72 x 48).
    QImage Picture(TRecoveryOutput output) const;
    // One step of the fade; false once it has ended.
    bool AnimationStep();
    bool Animating() const { return tmrAnimation.isActive(); }
    int AnimationIndex() const { return FAnimationIndex; }
    // When set and answering false, the fade stops (the wizard is gone).
    std::function<bool()> OnIsShowing;

private:
    void Chosen(TRecoveryOutput output);
    void StartAnimation(TRecoveryOutput output);
    QLabel* lblComments;
    QRadioButton *rbSave, *rbCreateZIP, *rbUploadFTP;
    QCheckBox* cbRememberMyChoice;
    QLabel* imgLogo = nullptr;
    QImage FPictures[3];
    QImage FAnimationTarget;
    int FAnimationIndex = 0;
    QTimer tmrAnimation;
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
    QCheckBox* StreamsBox() const { return cbADS; }
    QCheckBox* ReplaceBox() const { return cbReplaceSymbols; }
    QLineEdit* ReplacementEdit() const { return edUnknownSymbols; }

    std::function<std::string()> OnBrowse;  // the folder prompt; empty: cancelled

private:
    void UpdateFree();

    QLineEdit* edPath;
    QPushButton* btnBrowse;
    QCheckBox *cbFolders, *cbADS, *cbReplaceSymbols;
    QLineEdit* edUnknownSymbols;
    QLabel *lblPath, *lblRequired, *lblFree;
    std::string FStreamsFolder;  // the folder whose file system the streams box follows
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

// The result page: an invitation to share the program with its share
// buttons, what the run did (only what happened), and the box that closes
// the wizard by itself after later runs.
class TfrmRecoveryFinish : public QWidget {
    Q_OBJECT
public:
    explicit TfrmRecoveryFinish(QWidget* parent = nullptr);
    // vCentered: the share area centred with the picture's shadow under it
    // (the wizard keeps it at the bottom, without the shadow).
    void PrepareInfo(const TRecoveryResult& result, const std::string& folder, bool vCentered = false);
    QLabel* Picture() const { return imgMain; }
    QLabel* Shadow() const { return imgShadow; }
    // The pictures of a share button (tag 0 to 2) at rest and under the mouse, 63 x 69.
    static QPixmap ShareButtonPicture(int tag, bool hover);
    QLabel* MainLabel() const { return lblMain; }
    QLabel* SummaryLabel() const { return lblSummary; }
    QListWidget* Problems() const { return lvProblems; }
    QCheckBox* AutoCloseBox() const { return cbAutoClose; }
    // The share buttons: Facebook, Twitter, VK (VK only for Russian and Ukrainian).
    QPushButton* ShareButton(int tag) const { return tag >= 0 && tag < 3 ? FShare[tag] : nullptr; }
    QWidget* SharePanel() const { return pnShare; }
    // Opens an address; defaults to the shell.
    std::function<void(const std::string& address)> OnOpen;

private:
    QLabel *lblMain, *lblSummary;
    QListWidget* lvProblems;
    QWidget* pnShare;  // the invitation and the share buttons, the picture beside them
    QLabel *imgMain, *imgShadow;
    QCheckBox* cbAutoClose;
    QPushButton* FShare[3] = {};
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// "Recovered: 12 files (3.4 MB) into /out" and what failed, as the result page shows it.
std::string RecoverySummaryText(const TRecoveryResult& result, const std::string& folder);
// The address a share button opens (tag 0 Facebook, 1 Twitter, 2 VK) for a message.
std::string ShareAddress(int tag, const std::string& message);
