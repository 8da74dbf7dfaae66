// The file-exists dialog of a recovery: a file of that name is at the target
// already (in the output folder, the archive, on the server); replace it,
// save under another name, or skip, once or for every later case of the run.
#pragma once

#include <QDialog>
#include <functional>
#include <string>

#include "engine/recovery/e_uRecoveryWalk.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

class TfFileExists : public QDialog {
    Q_OBJECT
public:
    // canReplace: the Replace column is offered (hidden where replacing
    // cannot work, the dialog narrower by it).
    TfFileExists(const std::string& name, const std::string& folder, const std::string& proposal, bool canReplace,
                 QWidget* parent = nullptr);
    TRenameResult RenameResult() const { return FRenameResult; }
    // The new name as typed, trimmed.
    std::string NewName() const;
    // Shows the empty-name warning; defaults to the message box.
    std::function<void(const std::string& text)> OnWarning;

    QLabel *lblName, *lblPath, *imgLogo;
    QLineEdit* edNewFileName;
    QWidget* pnReplace;
    QPushButton *btnReplace, *btnReplaceAll, *btnSkip, *btnSkipAll, *btnRename, *btnRenameAll;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Answer(TRenameResult result);
    void RenameClick();
    TRenameResult FRenameResult = rrSkip;
};

// The target folder as the dialog shows it: trailing slashes removed, the
// root keeps its one slash.
std::string FileExistsShownPath(const std::string& path);
// Length of the name part the dialog selects: the text without its
// extension (from the last dot after the last "/", "\\" or ":").
int FileExistsNamePartLength(const QString& text);

// Modal. newName receives the trimmed typed name whatever the answer;
// closing the dialog answers rrSkip.
TRenameResult ShowFileExists(const std::string& name, const std::string& folder, const std::string& proposal,
                             bool canReplace, std::string& newName);
