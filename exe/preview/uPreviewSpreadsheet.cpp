/*
 * Shows a workbook one sheet at a time as HTML, and draws the top of one sheet as a thumbnail.
 * PreviewFile and GetThumbnail both get the bytes from the host and pass them to ReadWorkbook,
 * which looks for encryption first and goes by the extension after that. OpenWorkbook keeps the
 * workbook in FBook, fills the tabs and calls ShowSheet; a tab change calls ShowSheet again
 * without reading the file. An encrypted workbook brings up the password page instead, from which
 * BtnPasswordClick runs OpenWorkbook anew.
 */
#include "exe/preview/uPreviewSpreadsheet.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QPainter>
#include <QStackedWidget>
#include <QTabBar>
#include <QTextDocument>
#include <QVBoxLayout>

#include "engine/formats/office/office_crypto.h"
#include "exe/preview/uPreviewPassword.h"
#include "exe/preview/uSandboxDecode.h"
#include "foundation/uUnicode.h"
#include "exe/preview/uPreview_main.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uMessageLoop.h"
#include "foundation/uOnThrow.h"

namespace {

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

// Counts code points by skipping the continuation bytes, which have the form 10xxxxxx: the two
// bytes C3 A9 count as one character.
size_t Utf8Chars(const std::string& s)
{
    return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

bool IsBiff(const std::string& ext) { return ext == "xls" || ext == "xlt" || ext == "xla"; }

}  // namespace

TWorkbook ReadXlsInSandbox(std::span<const uint8_t> data)
{
    TSandboxRun run = RunSandbox(TSandboxJob::Workbook, "XLS", 0, data);
    // The outcome is tested first, as Reply is used only for a run that replied. Every failure
    // ends as a default workbook.
    if (run.Outcome != TSandboxOutcome::Replied || run.Reply->Status != TSandboxStatus::Ok) return {};
    TWorkbook book = std::move(run.Reply->Book);
    // The names and texts come from another process, so they pass through SanitizeUtf8 before they
    // reach the tabs, the HTML or the details.
    for (TSheet& sheet : book.Sheets) {
        sheet.Name = SanitizeUtf8(sheet.Name);
        for (TSheetCell& cell : sheet.Cells) cell.Text = SanitizeUtf8(cell.Text);
    }
    return book;
}

bool IsWrongXls(const TByteDynArray& data, const std::string& ext)
{
    // Empty data is not called wrong here, and neither are xlt and xla files, which are not
    // tested.
    if (data.empty() || ext != "xls") return false;
    return !HasDocumentSummaryName(std::span<const uint8_t>(data.data(), data.size()));
}

TWorkbook ReadWorkbook(const TByteDynArray& data, const std::string& ext, const std::string& password,
                       bool* wrongPassword, bool* canDecrypt)
{
    // Both outputs are optional and are reset before anything else, so they hold a valid answer on
    // every return.
    if (wrongPassword) *wrongPassword = false;
    if (canDecrypt) *canDecrypt = false;
    const std::span<const uint8_t> bytes(data.data(), data.size());
    // A protected workbook of either generation is a compound file with an encrypted package.
    if (IsEncryptedPackage(bytes)) {
        TWorkbook book;
        book.Status = TSheetStatus::Encrypted;
        if (canDecrypt) *canDecrypt = true;
        // Without a password the answer is Encrypted with wrongPassword still false, which lets
        // the caller ask for one instead of reporting a mistake.
        if (password.empty()) return book;
        std::vector<uint8_t> package;
        const TOfficeDecryptStatus status = DecryptOfficePackage(bytes, password, package);
        // The decrypted package is read as xlsx whatever the file's extension says.
        if (status == TOfficeDecryptStatus::Ok) return ReadXlsxWorkbook(package);
        // Other decryption failures also answer Encrypted, but do not blame the password.
        if (wrongPassword) *wrongPassword = status == TOfficeDecryptStatus::WrongPassword;
        return book;
    }
    return IsBiff(ext) ? ReadXlsWorkbook(bytes, ReadXlsInSandbox, password, wrongPassword, canDecrypt)
                       : ReadXlsxWorkbook(bytes);
}

std::string SpreadsheetAppName(const std::string& fileName)
{
    const std::string ext = PreviewExtension(fileName);
    if (ext == "xls" || ext == "xlt") return "Microsoft Excel 97-2003";
    return "Microsoft Excel";
}

TfrPreviewSpreadsheet::TfrPreviewSpreadsheet(TfrPreview_main& host) : TPreviewViewer(host)
{
    FFrame = new QWidget;
    FFrame->setObjectName(QStringLiteral("frPreviewSpreadsheet"));
    auto* layout = new QVBoxLayout(FFrame);
    layout->setContentsMargins(0, 0, 0, 0);
    FStack = new QStackedWidget(FFrame);
    layout->addWidget(FStack);

    auto* pnDocument = new QWidget(FStack);
    auto* documentLayout = new QVBoxLayout(pnDocument);
    documentLayout->setContentsMargins(0, 0, 0, 0);
    documentLayout->setSpacing(0);
    hvMain = new TSheetBrowser(pnDocument);
    hvMain->setObjectName(QStringLiteral("hvMain"));
    hvMain->setOpenLinks(false);
    hvMain->setOpenExternalLinks(false);
    hvMain->setLineWrapMode(QTextEdit::NoWrap);
    tsMain = new QTabBar(pnDocument);
    tsMain->setObjectName(QStringLiteral("tsMain"));
    tsMain->setShape(QTabBar::RoundedSouth);
    tsMain->setExpanding(false);
    documentLayout->addWidget(hvMain, 1);
    documentLayout->addWidget(tsMain);
    FStack->addWidget(pnDocument);

    // OpenWorkbook chooses the pages by number, so the sheet page has to be added first as 0 and
    // the password page second as 1.
    lblPassword = AddPasswordPage(*FStack);
    btnPassword = AddPasswordButton(*lblPassword);
    QObject::connect(btnPassword, &QPushButton::clicked, FFrame, [this] { BtnPasswordClick(); });

    // FFrame is the context object, so the connection ends with the frame. The test skips the -1
    // of an empty tab bar and a sheet that is already shown.
    QObject::connect(tsMain, &QTabBar::currentChanged, FFrame, [this](int index) {
        if (index >= 0 && index != FShown) ShowSheet(index);
    });
}

bool TfrPreviewSpreadsheet::PreviewFile(const std::string& fileName, TExtensionList)
{
    if (Host.CanPreviewAbort()) return false;
    IsPreviewPasswordProtected = false;
    FStack->setCurrentIndex(0);
    // Kept because BtnPasswordClick opens the same file again without being given a name.
    FFileName = fileName;
    {
        // A parse that fails leaves nothing half shown.
        TOnThrow clear([this] { ClearPreview(); });
        if (OpenWorkbook()) return true;
    }
    ClearPreview();
    return false;
}

// Shared by PreviewFile and BtnPasswordClick. It loads the file afresh each time, since the raw
// bytes are dropped after parsing. True means that there is something to show, be it a sheet or
// the password notice.
bool TfrPreviewSpreadsheet::OpenWorkbook()
{
    ClearPreview();
    const std::string ext = PreviewExtension(FFileName);
    if (!Host.PrefillPreviewedFile(0, 0, false) || Host.PreviewedFile.Truncated ||
        IsWrongXls(Host.PreviewedFile.Data, ext))
        return false;
    // Waiting messages are handled before the parse, so an abort they bring is caught by the next
    // line before the work starts.
    ProcessMessagesNow();
    if (Host.CanPreviewAbort()) return false;
    bool wrongPassword = false, canDecrypt = false;
    FBook = ReadWorkbook(Host.PreviewedFile.Data, ext, SpreadsheetPassword, &wrongPassword, &canDecrypt);
    // From here on FBook serves the tabs, so the file's bytes need not stay in memory beside it.
    Host.PreviewedFile.Data = TByteDynArray();
    if (FBook.Status == TSheetStatus::Encrypted) {
        // The notice, and the button that asks for a password; a password that did not open it is wrong.
        IsPreviewPasswordProtected = true;
        const std::string& wrong = Lang_s_PreviewMain[38];
        lblPassword->setText(wrongPassword
                                 ? QString::fromStdString(wrong.empty() ? std::string("The password is wrong") : wrong)
                                 : PasswordNotice());
        const std::string& enter = Lang_s_PreviewMain[37];
        btnPassword->setText(QString::fromStdString(enter.empty() ? std::string("Enter password") : enter));
        btnPassword->setVisible(canDecrypt);
        FStack->setCurrentIndex(1);
        return true;
    }
    IsPreviewPasswordProtected = false;
    FStack->setCurrentIndex(0);
    if (FBook.Status != TSheetStatus::Ok || FBook.Sheets.empty()) return false;
    // The first tab added to an empty bar becomes current and signals it, which would render sheet
    // 0 before the active one. With signals blocked, ShowSheet has to be called by hand below.
    const QSignalBlocker block(tsMain);
    for (const TSheet& sheet : FBook.Sheets) tsMain->addTab(Q(sheet.Name));
    // An active sheet past the end falls back to the first: 5 in a workbook of 3 sheets gives 0.
    const int active = FBook.ActiveSheet < static_cast<int>(FBook.Sheets.size()) ? FBook.ActiveSheet : 0;
    tsMain->setCurrentIndex(active);
    ShowSheet(active);
    tsMain->setVisible(true);
    return true;
}

void TfrPreviewSpreadsheet::BtnPasswordClick()
{
    // If no password is given, the notice stays as it is.
    if (!AskPassword(SpreadsheetPassword, FFrame)) return;
    if (!OpenWorkbook()) ClearPreview();
}

void TfrPreviewSpreadsheet::ShowSheet(int index)
{
    if (index < 0 || index >= static_cast<int>(FBook.Sheets.size())) return;
    const TSheet& sheet = FBook.Sheets[size_t(index)];
    hvMain->clear();
    const std::string html = SheetToHtml(sheet, SHEET_MAX_HTML_CHARS);
    // Counted on the generated HTML, before Qt parses it; TestDump reports this number.
    FHtmlChars = Utf8Chars(html);
    hvMain->setHtml(Q(html));
    FShown = index;
    Host.GetSpreadsheetDetails(SpreadsheetAppName(FFileName), static_cast<int32_t>(FBook.Sheets.size()), sheet.Name,
                               sheet.RowCount, sheet.ColCount, true);
}

// Works on a local workbook and the host's separate thumbnail file, so a preview that is open
// keeps its sheets and tabs. No password is passed, so a protected workbook is only flagged as
// such and still answers true.
bool TfrPreviewSpreadsheet::GetThumbnail(TThumbnailRequest& request)
{
    const std::string ext = PreviewExtension(request.FileName);
    if (!Host.PrefillThumbnailFile(0, 0, false) || Host.ThumbnailFile.Truncated ||
        IsWrongXls(Host.ThumbnailFile.Data, ext))
        return false;
    const TWorkbook book = ReadWorkbook(Host.ThumbnailFile.Data, ext);
    Host.ThumbnailFile.Data = TByteDynArray();
    if (book.Status == TSheetStatus::Encrypted) {
        request.IsPasswordProtected = true;
        return true;
    }
    if (book.Status != TSheetStatus::Ok || book.Sheets.empty()) return false;
    // The active sheet, or the first that has something to show.
    size_t shown = static_cast<size_t>(std::max(0, book.ActiveSheet));
    // If sheet 1 is active but empty and only sheet 2 has cells, sheet 2 is drawn. If no sheet has
    // cells, a valid active sheet stays chosen.
    if (shown >= book.Sheets.size() || book.Sheets[shown].Cells.empty())
        for (size_t i = 0; i < book.Sheets.size(); ++i)
            if (!book.Sheets[i].Cells.empty()) {
                shown = i;
                break;
            }
    if (shown >= book.Sheets.size()) shown = 0;
    const TSheet& sheet = book.Sheets[shown];
    if (request.WantDetails)
        request.Details = Host.GetSpreadsheetDetails(SpreadsheetAppName(request.FileName),
                                                     static_cast<int32_t>(book.Sheets.size()), sheet.Name,
                                                     sheet.RowCount, sheet.ColCount, false);
    if (request.WantContent) {
        QTextDocument doc;
        doc.setHtml(Q(SheetToHtml(sheet, 129536)));
        // Drawn at twice the requested size. A request of 200 x 150 makes a picture of 400 x 300
        // and a text width of 412; the shift by 12 and 7 then cuts off the document's left and top
        // edge, so its columns 12 to 412 fill the picture.
        const int width = 2 * request.Width, height = 2 * request.Height;
        doc.setTextWidth(width + 12);
        QImage picture(width, height, QImage::Format_RGB32);
        picture.fill(request.Background.isValid() ? request.Background : QColor(Qt::white));
        QPainter painter(&picture);
        painter.translate(-12, -7);
        doc.drawContents(&painter, QRectF(12, 7, width, height));
        // Painting has to end before the picture is handed to the request, as QImage copies share
        // their pixels.
        painter.end();
        request.Picture = picture;
    }
    return true;
}

void TfrPreviewSpreadsheet::ClearPreview()
{
    // Removing the current tab selects another and signals it, which would render sheets of the
    // workbook being dropped.
    const QSignalBlocker block(tsMain);
    while (tsMain->count() > 0) tsMain->removeTab(0);
    tsMain->setVisible(false);
    hvMain->clear();
    FBook = TWorkbook();
    // Reset so that the tab handler does not take a sheet of the next workbook for the one already
    // shown.
    FShown = -1;
    FHtmlChars = 0;
}

QWidget* TfrPreviewSpreadsheet::FocusWidget() const { return hvMain; }

void TfrPreviewSpreadsheet::TestDump(std::vector<std::string>& lines) const
{
    lines.push_back(std::string("password=") + (IsPreviewPasswordProtected ? "1" : "0"));
    if (IsPreviewPasswordProtected) lines.push_back("password.message=" + lblPassword->text().toStdString());
    lines.push_back("sheets=" + std::to_string(FBook.Sheets.size()));
    // The sheet's lines are left out when none is shown, as on the password page, where FShown is
    // -1.
    if (FShown >= 0 && FShown < static_cast<int>(FBook.Sheets.size())) {
        const TSheet& s = FBook.Sheets[size_t(FShown)];
        lines.push_back("sheet=" + s.Name);
        lines.push_back("rows=" + std::to_string(s.RowCount));
        lines.push_back("cols=" + std::to_string(s.ColCount));
        lines.push_back("html=" + std::to_string(FHtmlChars));
    }
}
