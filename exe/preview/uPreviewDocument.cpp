/*
 * Turns the bytes of a word-processor file into paragraphs and shows them as plain text, or shows
 * a password notice in their place. The lower-level path is shared by preview and thumbnail: the
 * extension picks a signature check in IsWrongDocument and then a reader in ReadDocumentText, and
 * CleanDocumentText tidies the lines afterwards. Details are built from the lines before they are
 * tidied. The preview hands DocumentPassword to the reader, and the password button fills it and
 * opens FFileName again; the thumbnail passes no password. Page 0 of FStack holds the text and
 * page 1 the notice, with FPassword following the switch.
 */
#include "exe/preview/uPreviewDocument.h"

#include <QKeyEvent>
#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QPainter>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <array>

#include "engine/formats/office/office.h"
#include "engine/formats/palmdoc/palmdoc.h"
#include "engine/formats/word/word.h"
#include "engine/formats/wordperfect/wordperfect.h"
#include "engine/formats/write/write.h"
#include "engine/formats/office/office_crypto.h"
#include "engine/formats/office/odf_crypto.h"
#include "engine/formats/sheet/sheet.h"
#include "exe/preview/uPreviewPassword.h"
#include "exe/preview/uPreview_main.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uMessageLoop.h"
#include "foundation/uOnThrow.h"

namespace {

// An empty string counts as blank, since all_of holds on an empty range.
bool IsBlank(const std::string& s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

// The casts keep bytes above 0x7F from reaching isspace as negative values, which is undefined.
// Text of white space alone gives an empty string, as a then meets b.
std::string Trim(const std::string& s)
{
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

// The first count characters (not bytes) of UTF-8 text.
std::string FirstChars(const std::string& s, size_t count)
{
    size_t chars = 0;
    // Bytes of the form 10xxxxxx continue a character, so only the others are counted, and the cut
    // falls just before character count + 1. With "aéb" (4 bytes) and count 2 the third character
    // starts at byte 3, which gives "aé".
    for (size_t i = 0; i < s.size(); ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && chars++ == count) return s.substr(0, i);
    return s;
}

// The readers have summary types of their own; this copies by field name, so it accepts any type
// with these fields.
template <typename TSummary>
TDocumentSummary ToSummary(const TSummary& s)
{
    TDocumentSummary d;
    d.Title = s.Title;
    d.Author = s.Author;
    d.AppName = s.AppName;
    d.Template = s.Template;
    d.Company = s.Company;
    d.Manager = s.Manager;
    d.LastAuthor = s.LastAuthor;
    d.PageCount = s.PageCount;
    d.Created = s.Created;
    d.LastSaved = s.LastSaved;
    d.LastPrinted = s.LastPrinted;
    return d;
}

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

// Grey margin with a shadowed sheet in it.
class TPaperFrame : public QFrame {
public:
    using QFrame::QFrame;

protected:
    // Painted from back to front: the white sheet covers the shadow except for a strip of 2 pixels
    // at the right and bottom. The layout margins in the constructor (16 and 18) must stay larger
    // than the 8 pixels of grey, or the editor would cover the sheet's edge.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor(0xE8, 0xE8, 0xE8));
        const QRect sheet = rect().adjusted(8, 8, -8, -8);
        p.fillRect(sheet.translated(2, 2), QColor(0xB0, 0xB0, 0xB0));
        p.fillRect(sheet, Qt::white);
    }
};

}  // namespace

bool IsWrongDocument(const TByteDynArray& data, const std::string& ext)
{
    // Data of three bytes or fewer is not judged here, which also makes the reads of data[0] to
    // data[3] below valid.
    if (data.size() <= 3 || ext == "pdb") return false;
    // -1: any byte.
    std::array<int, 4> sig;
    // A protected docx is a compound file holding the encrypted package.
    if (ext == "docx" && data[0] == 0xD0 && data[1] == 0xCF && data[2] == 0x11 && data[3] == 0xE0) return false;
    if (ext == "docx" || ext == "odp" || ext == "ods" || ext == "odt") sig = {0x50, 0x4B, 0x03, 0x04};
    else if (ext == "wpd") sig = {0xFF, 0x57, 0x50, 0x43};
    else if (ext == "wri") sig = {-1, 0xBE, 0x00, 0x00};
    else if (ext == "asd" || ext == "doc" || ext == "dot") sig = {0xD0, 0xCF, 0x11, 0xE0};
    else return false;
    // Entries of -1 are skipped, so a wri file may start with any byte but must go on with BE 00
    // 00.
    for (size_t i = 0; i < 4; ++i)
        if (sig[i] >= 0 && data[i] != sig[i]) return true;
    return false;
}

// Callers read Loaded and Encrypted together: Encrypted means a notice is due, Loaded means Lines
// can be shown, and neither means the file could not be read. An extension without a branch
// returns the empty result.
TDocumentText ReadDocumentText(const TByteDynArray& data, const std::string& ext, const std::string& password)
{
    TDocumentText result;
    std::span<const uint8_t> bytes(data.data(), data.size());
    // Declared out here because bytes views it after decryption, until the reader below has
    // finished.
    std::vector<uint8_t> package;
    if (ext == "docx" && IsEncryptedPackage(bytes)) {
        result.Encrypted = result.CanDecrypt = true;
        // CanDecrypt is already set, so the caller can offer the password button before any
        // password was tried.
        if (password.empty()) return result;
        const TOfficeDecryptStatus status = DecryptOfficePackage(bytes, password, package);
        result.WrongPassword = status == TOfficeDecryptStatus::WrongPassword;
        // Failures other than a wrong password leave Encrypted set and WrongPassword false.
        if (status != TOfficeDecryptStatus::Ok) return result;
        result.Encrypted = false;
        // From here on the decrypted package takes the same path as an unprotected docx.
        bytes = package;
    }
    const bool openDocument = ext == "odt" || ext == "odp" || ext == "ods";
    if (openDocument && IsEncryptedOpenDocument(bytes)) {
        // Each member encrypted on its own: the text of content.xml, no summary (meta.xml is encrypted too).
        result.Encrypted = result.CanDecrypt = true;
        if (password.empty()) return result;
        std::string xml;
        const TOfficeDecryptStatus status = DecryptOpenDocumentMember(bytes, "content.xml", password, OFFICE_MAX_XML, xml);
        result.WrongPassword = status == TOfficeDecryptStatus::WrongPassword;
        if (status != TOfficeDecryptStatus::Ok) return result;
        // Cleared before parsing, so content that decrypts but does not parse counts as
        // unreadable, not as still protected.
        result.Encrypted = false;
        result.Loaded = OfficeXmlToParagraphs(xml, TOfficeKind::OpenDocument, result.Lines);
        result.AppName = ext == "odt" ? "OpenOffice Document" : ext == "odp" ? "OpenOffice Presentation"
                                                                             : "OpenOffice Spreadsheet";
        return result;
    }
    if (ext == "docx" || openDocument) {
        const TOfficeDocument doc =
            ReadOfficeDocument(bytes, ext == "docx" ? TOfficeKind::WordX : TOfficeKind::OpenDocument);
        if (doc.Status != TOfficeStatus::Ok) return result;
        result.Loaded = true;
        result.Lines = doc.Paragraphs;
        result.HasSummary = true;
        result.Summary = ToSummary(doc.Summary);
        // AppName stays empty for docx, as it does for doc, dot and asd below.
        if (ext == "odt") result.AppName = "OpenOffice Document";
        else if (ext == "odp") result.AppName = "OpenOffice Presentation";
        else if (ext == "ods") result.AppName = "OpenOffice Spreadsheet";
    } else if (ext == "doc" || ext == "dot" || ext == "asd") {
        // The reader reports the outcome of decryption here, apart from the document's own status.
        // The summary is copied whatever that status is, so an encrypted file can still give
        // details.
        TOfficeDecryptStatus crypto = TOfficeDecryptStatus::NotEncrypted;
        TWordDocument doc = ReadWordDocument(bytes, password, &crypto);
        result.HasSummary = doc.HasSummary;
        result.Summary = ToSummary(doc.Summary);
        result.Encrypted = doc.Status == TWordStatus::Encrypted;
        result.CanDecrypt = crypto == TOfficeDecryptStatus::WrongPassword || crypto == TOfficeDecryptStatus::Ok;
        // Without a password, a WrongPassword status only sets CanDecrypt above; it counts as a
        // failed try only when a password was given.
        result.WrongPassword = !password.empty() && crypto == TOfficeDecryptStatus::WrongPassword;
        // A text cut short by damage is still shown as far as it goes.
        result.Loaded = doc.Status == TWordStatus::Ok || doc.Status == TWordStatus::Truncated;
        result.Lines = std::move(doc.Paragraphs);
    } else if (ext == "wpd") {
        TWordPerfectDocument doc = ReadWordPerfectDocument(bytes);
        // A document the parser gave up on midway still shows what came before.
        result.Loaded = doc.Status == TWordPerfectStatus::Ok ||
                        (doc.Status == TWordPerfectStatus::Damaged && !doc.Paragraphs.empty());
        result.Lines = std::move(doc.Paragraphs);
        result.AppName = "WordPerfect Document";
    } else if (ext == "wri") {
        TWriteDocument doc = ReadWriteDocument(bytes);
        result.Loaded = doc.Status != TWriteStatus::NotWrite;
        result.Lines = std::move(doc.Paragraphs);
        result.AppName = "Windows Write Document";
    } else if (ext == "pdb") {
        TPalmDocument doc = ReadPalmDocument(bytes);
        result.Loaded = doc.Status == TPalmDocStatus::Ok || doc.Status == TPalmDocStatus::Damaged;
        result.Lines = std::move(doc.Paragraphs);
        result.AppName = "Palm Document";
    }
    return result;
}

// Walks backwards, so a blank line is kept only if the line kept after it has text. For A, blank,
// blank, B it keeps B, one blank and A, then reverses them. Since nextBlank starts true, blank
// lines at the end go at once.
void CleanDocumentText(std::vector<std::string>& lines)
{
    std::vector<std::string> kept;
    kept.reserve(lines.size());
    bool nextBlank = true;  // the line after this one is blank or gone
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        const std::string& line = *it;
        // Skipping leaves nextBlank alone, so blank lines on both sides of a dropped picture name
        // join into one run. The name must have a dot and three characters at its end, as in
        // "Pictures/a.png".
        if (line.rfind("Pictures/", 0) == 0 && line.size() >= 4 && line[line.size() - 4] == '.') continue;
        if (!IsBlank(line)) {
            kept.push_back(line);
            nextBlank = false;
        } else if (!nextBlank) {
            kept.push_back(line);
            nextBlank = true;
        }
    }
    std::reverse(kept.begin(), kept.end());
    // The loop leaves at most one blank line at the front, so one erase is enough.
    if (!kept.empty() && IsBlank(kept.front())) kept.erase(kept.begin());
    // Also true when nothing was kept, as with a text of picture names alone; lines is then left
    // untouched.
    if (std::all_of(kept.begin(), kept.end(), IsBlank)) return;
    lines = std::move(kept);
}

TfrPreviewDocument::TfrPreviewDocument(TfrPreview_main& host) : TPreviewViewer(host)
{
    FFrame = new QWidget;
    FFrame->setObjectName(QStringLiteral("frPreviewDocument"));
    auto* layout = new QVBoxLayout(FFrame);
    layout->setContentsMargins(0, 0, 0, 0);
    FStack = new QStackedWidget(FFrame);
    layout->addWidget(FStack);

    auto* pnDocument = new TPaperFrame(FStack);
    auto* paper = new QVBoxLayout(pnDocument);
    paper->setContentsMargins(16, 16, 18, 18);
    reMain = new QTextEdit(pnDocument);
    reMain->setObjectName(QStringLiteral("reMain"));
    reMain->setReadOnly(true);
    reMain->setFrameShape(QFrame::NoFrame);
    reMain->setAcceptRichText(false);
    reMain->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(10);
    reMain->setFont(font);
    reMain->document()->setDocumentMargin(8);
    paper->addWidget(reMain);
    // Must be added before the password page: ShowPasswordPanel selects the pages by index, 0 for
    // the text and 1 for the notice.
    FStack->addWidget(pnDocument);

    lblPassword = AddPasswordPage(*FStack);
    btnPassword = AddPasswordButton(*lblPassword);
    // FFrame is the context object, so the connection ends when the frame is destroyed.
    QObject::connect(btnPassword, &QPushButton::clicked, FFrame, [this] { BtnPasswordClick(); });
}

void TfrPreviewDocument::ShowPasswordPanel(bool show, bool wrongPassword, bool canDecrypt)
{
    const std::string& wrong = Lang_s_PreviewMain[38];
    lblPassword->setText(wrongPassword
                             ? QString::fromStdString(wrong.empty() ? std::string("The password is wrong") : wrong)
                             : PasswordNotice());
    const std::string& enter = Lang_s_PreviewMain[37];
    btnPassword->setText(QString::fromStdString(enter.empty() ? std::string("Enter password") : enter));
    // Only an encrypted package opens with a password here (not the RC4 of Word 97 files).
    btnPassword->setVisible(canDecrypt);
    FPassword = show;
    FStack->setCurrentIndex(show ? 1 : 0);
}

// If AskPassword returns false, the notice stays as it is. PreviewFile receives FFileName by
// reference and assigns it to itself, which std::string allows.
void TfrPreviewDocument::BtnPasswordClick()
{
    if (!AskPassword(DocumentPassword, FFrame)) return;
    if (!PreviewFile(FFileName, elNone)) ClearPreview();
}

bool TfrPreviewDocument::PreviewFile(const std::string& fileName, TExtensionList)
{
    bool result = false;
    // A parse that fails leaves nothing half shown.
    TOnThrow clear([this] { reMain->clear(); });
    // Takes away the notice a previous file may have left; without this the new text would load on
    // the hidden page.
    ShowPasswordPanel(false);
    FFileName = fileName;
    const std::string ext = PreviewExtension(fileName);
    // A truncated read is not parsed. The order matters, as the later tests look at what
    // PrefillPreviewedFile loaded.
    if (Host.PrefillPreviewedFile(0, 0, false) && !Host.CanPreviewAbort() && !Host.PreviewedFile.Truncated &&
        !IsWrongDocument(Host.PreviewedFile.Data, ext)) {
        TDocumentText doc = ReadDocumentText(Host.PreviewedFile.Data, ext, DocumentPassword);
        // Asked again because the parse may have taken long enough for another file to be chosen.
        if (!Host.CanPreviewAbort() && (doc.Loaded || doc.Encrypted)) {
            Host.GetDocumentDetails(doc.HasSummary ? &doc.Summary : nullptr, doc.Lines, doc.AppName, true);
            if (doc.Encrypted) {
                reMain->clear();
                // A password that was given but did not open the file is reported as wrong even
                // when the reader failed for another reason. The notice counts as a successful
                // preview, hence the true below.
                ShowPasswordPanel(true, doc.WrongPassword || (doc.CanDecrypt && !DocumentPassword.empty()),
                                  doc.CanDecrypt);
                return true;
            }
            // The lines are moved away here, so the details above must come first.
            result = ShowParagraphs(std::move(doc.Lines));
        }
    }
    if (!result) reMain->clear();
    return result;
}

bool TfrPreviewDocument::ShowParagraphs(std::vector<std::string> lines)
{
    // Covers an empty list too; the caller then clears the editor and reports failure.
    if (std::all_of(lines.begin(), lines.end(), IsBlank)) return false;
    CleanDocumentText(lines);
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += '\n';
    }
    // The last line break would otherwise add an empty paragraph at the end.
    if (!text.empty()) text.pop_back();
    reMain->setUpdatesEnabled(false);
    reMain->clear();
    reMain->setPlainText(Q(text));
    // Space before each paragraph (100 twips) and indents on both sides (120 twips), at 96 dpi.
    QTextCursor cursor(reMain->document());
    cursor.select(QTextCursor::Document);
    QTextBlockFormat format;
    // One inch is 1440 twips, so a pixel at 96 dpi is 15 twips: 100 twips make about 6.7 pixels
    // and 120 make 8.
    format.setTopMargin(100.0 / 15.0);
    format.setLeftMargin(120.0 / 15.0);
    format.setRightMargin(120.0 / 15.0);
    cursor.mergeBlockFormat(format);
    reMain->moveCursor(QTextCursor::Start);
    reMain->setUpdatesEnabled(true);
    return true;
}

bool TfrPreviewDocument::GetThumbnail(TThumbnailRequest& request)
{
    const std::string ext = PreviewExtension(request.FileName);
    if (!Host.PrefillThumbnailFile(0, 0, false) || Host.ThumbnailFile.Truncated ||
        IsWrongDocument(Host.ThumbnailFile.Data, ext))
        return false;
    // With no password passed, a protected file is reported as protected even while
    // DocumentPassword would open it.
    TDocumentText doc = ReadDocumentText(Host.ThumbnailFile.Data, ext);
    if (!doc.Loaded && !doc.Encrypted) return false;
    if (request.WantDetails)
        request.Details = Host.GetDocumentDetails(doc.HasSummary ? &doc.Summary : nullptr, doc.Lines, doc.AppName, false);
    if (doc.Encrypted) {
        request.IsPasswordProtected = true;
        return true;
    }
    if (request.WantContent) {
        CleanDocumentText(doc.Lines);
        std::string text;
        for (const std::string& line : doc.Lines) {
            text += line;
            text += '\n';
            // A UTF-8 character takes at most 4 bytes, so 8 per character leaves room for
            // trimming: for 100 characters the loop stops after 800 bytes, which hold at least
            // 200.
            if (text.size() > size_t(request.CharsCount) * 8) break;  // enough for the count
        }
        text = Trim(text);
        if (text.empty()) return false;
        // Trimmed a second time because the cut can fall right after a space. A negative count
        // gives an empty text.
        request.Text = Trim(FirstChars(text, static_cast<size_t>(std::max(0, request.CharsCount))));
    }
    return true;
}

void TfrPreviewDocument::ClearPreview() { reMain->clear(); }
QWidget* TfrPreviewDocument::FocusWidget() const { return reMain; }

void TfrPreviewDocument::KeyDown(QKeyEvent& key)
{
    if (key.key() == Qt::Key_A && (key.modifiers() & Qt::ControlModifier)) reMain->selectAll();
}

void TfrPreviewDocument::TestDump(std::vector<std::string>& lines) const
{
    lines.push_back(std::string("password=") + (FPassword ? "1" : "0"));
    if (FPassword) lines.push_back("password.message=" + lblPassword->text().toStdString());
    const QTextDocument* doc = reMain->document();
    // An empty QTextDocument still has one block, so it is reported as 0 by hand.
    lines.push_back("paragraphs=" + std::to_string(doc->isEmpty() ? 0 : doc->blockCount()));
    // characterCount includes the final paragraph separator: "ab" counts 3 and is reported as 2.
    lines.push_back("chars=" + std::to_string(doc->characterCount() > 0 ? doc->characterCount() - 1 : 0));
    lines.push_back("first=" + doc->firstBlock().text().left(80).toStdString());
}
