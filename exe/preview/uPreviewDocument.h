// The document viewer: word-processor files (doc, dot, asd, docx, odt, odp,
// ods, wri, pdb, wpd) as paragraphs of plain text on a paper-like frame,
// their summary information as details, a notice for encrypted Word files,
// and the first characters of the text as thumbnail.
#pragma once

#include <QFrame>
#include <string>
#include <vector>

#include "exe/preview/uPreviewDetails.h"
#include "exe/preview/uPreviewViewer.h"

class QLabel;
class QPushButton;
class QStackedWidget;
class QTextEdit;

// What a document's reader gave: its paragraphs, its summary when it has
// one, the application name for the details, and whether it is encrypted.
struct TDocumentText {
    bool Loaded = false;
    bool Encrypted = false;
    bool CanDecrypt = false;     // an encrypted package or an RC4-encrypted Word 97 file: a password opens it
    bool WrongPassword = false;  // the password given did not open it
    std::vector<std::string> Lines;
    bool HasSummary = false;
    TDocumentSummary Summary;
    std::string AppName;
};

// The first bytes do not fit the extension's format (never for pdb).
bool IsWrongDocument(const TByteDynArray& data, const std::string& lowerExtension);
// Reads a document by its lower-cased extension; Loaded false when it is not one.
// A protected Word 2007 document (an encrypted package) or Word 97 document (RC4) is decrypted with the password.
TDocumentText ReadDocumentText(const TByteDynArray& data, const std::string& lowerExtension,
                               const std::string& password = {});
// Drops embedded picture names, shrinks runs of blank lines to one, and takes
// blank lines off both ends; a text that would end blank stays as it was.
void CleanDocumentText(std::vector<std::string>& lines);

class TfrPreviewDocument : public TPreviewViewer {
public:
    explicit TfrPreviewDocument(TfrPreview_main& host);
    bool PreviewFile(const std::string& fileName, TExtensionList list) override;
    bool GetThumbnail(TThumbnailRequest& request) override;
    void ClearPreview() override;
    void KeyDown(QKeyEvent& key) override;
    void TestDump(std::vector<std::string>& lines) const override;

protected:
    QWidget* FocusWidget() const override;

    // The "Enter password" button: asks, then opens the document again.
    void BtnPasswordClick();

private:
    void ShowPasswordPanel(bool show, bool wrongPassword = false, bool canDecrypt = false);
    bool ShowParagraphs(std::vector<std::string> lines);

    QStackedWidget* FStack;
    QTextEdit* reMain;
    QLabel* lblPassword;
    QPushButton* btnPassword;
    bool FPassword = false;
    std::string FFileName;
};
