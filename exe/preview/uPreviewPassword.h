// The password prompt that the viewers of protected files share, and the
// passwords typed during this run. The passwords live in memory only and are
// never written anywhere; each viewer tries its own on every file it opens.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

extern std::string ArchivePassword;
extern std::string PDFPassword;
extern std::string SpreadsheetPassword;
extern std::string DocumentPassword;

class TfPreviewPasswordDialog : public QDialog {
public:
    // Empty caption or prompt: the language texts.
    explicit TfPreviewPasswordDialog(QWidget* parent = nullptr, const QString& caption = {}, const QString& prompt = {});

    QLabel* lblCaption;
    QLineEdit* edPassword;
    QPushButton* btnOk;
    QPushButton* btnCancel;
};

// Modal prompt: the text typed on OK, nothing on Cancel. Empty caption or
// prompt: "File is password protected" and "Please enter the password ..."
// from the language files.
std::optional<std::string> AskPassword(QWidget* parent = nullptr, const QString& caption = {},
                                       const QString& prompt = {});
// The same for a viewer's password variable: on OK it takes the new text and
// the answer is true; on Cancel it keeps its value.
bool AskPassword(std::string& password, QWidget* parent = nullptr);

// Tests and the test channel answer the prompt here instead of a window
// (same contract as AskPassword above).
extern std::function<std::optional<std::string>(const QString& caption, const QString& prompt)> OnAskPassword;
