// The rename dialog of recovery: a name that cannot be written is edited,
// corrected with a replacement character, or its item skipped (once, or
// every later item with such a name).
#pragma once

#include <QDialog>
#include <string>

class QCheckBox;
class QLineEdit;
class QPushButton;

class TfRename : public QDialog {
    Q_OBJECT
public:
    TfRename(bool isFolder, const std::string& name, QWidget* parent = nullptr);
    // The answer: IDOK after Rename, IDNO after Skip, 13 after Skip All,
    // IDCANCEL when closed by the title bar.
    int Answer() const { return FAnswer; }
    std::string NewName() const;

    QLineEdit *edOldFileName, *edNewFileName, *edUnknownSymbols;
    QCheckBox* cbReplaceSymbols;
    QPushButton *btnSkip, *btnSkipAll, *btnRename;

    void RenameClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void SelectFirstInvalid();
    int FAnswer = 2;
};

// Modal; `name` always receives the edited text, whatever the button.
// Returns 1 (Rename), 7 (Skip), 13 (Skip All) or 2 (closed).
int QtShowRename(bool isFolder, std::string& name);
