// The spreadsheet viewer: a workbook's sheets as tabs, the chosen sheet as an
// HTML table in a browser that loads nothing, the sheet's shape as details,
// a picture of the table's top as thumbnail, and a notice with a password
// button for protected workbooks.
#pragma once

#include <QTextBrowser>
#include <memory>
#include <string>

#include "engine/formats/sheet/sheet.h"
#include "exe/preview/uPreviewViewer.h"

class QLabel;
class QPushButton;
class QStackedWidget;
class QTabBar;

// A browser for the program's own HTML: no link is followed, no resource loaded.
class TSheetBrowser : public QTextBrowser {
public:
    using QTextBrowser::QTextBrowser;
    QVariant loadResource(int, const QUrl&) override { return {}; }
};

// An "xls" file must hold the summary stream's name; others are not tested.
bool IsWrongXls(const TByteDynArray& data, const std::string& lowerExtension);
// Reads a workbook by its lower-cased extension.
// Older Excel versions and damaged streams: FreeXL in the decoder process.
TWorkbook ReadXlsInSandbox(std::span<const uint8_t> data);
// A protected workbook is decrypted with the password (none: Encrypted); a
// password that does not open it sets wrongPassword and answers Encrypted.
// canDecrypt: the workbook's encryption is one a password can open here.
TWorkbook ReadWorkbook(const TByteDynArray& data, const std::string& lowerExtension, const std::string& password = {},
                       bool* wrongPassword = nullptr, bool* canDecrypt = nullptr);
std::string SpreadsheetAppName(const std::string& fileName);

class TfrPreviewSpreadsheet : public TPreviewViewer {
public:
    explicit TfrPreviewSpreadsheet(TfrPreview_main& host);
    bool PreviewFile(const std::string& fileName, TExtensionList list) override;
    bool GetThumbnail(TThumbnailRequest& request) override;
    void ClearPreview() override;
    void TestDump(std::vector<std::string>& lines) const override;
    // Shows the sheet of a tab (from 0).
    void ShowSheet(int index);

    bool IsPreviewPasswordProtected = false;

protected:
    QWidget* FocusWidget() const override;

    // The "Enter password" button: asks, then opens the workbook again.
    void BtnPasswordClick();

private:
    bool OpenWorkbook();

    QStackedWidget* FStack;
    TSheetBrowser* hvMain;
    QTabBar* tsMain;
    QLabel* lblPassword;
    QPushButton* btnPassword;
    TWorkbook FBook;
    std::string FFileName;
    int FShown = -1;
    size_t FHtmlChars = 0;
};
