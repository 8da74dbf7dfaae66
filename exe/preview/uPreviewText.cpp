/*
 * Shows a plain text or RTF file in a read-only editor and makes its thumbnail text and details. A
 * preview has the host read the head of the file ahead, then either formats the parsed RTF runs or
 * guesses an encoding from the first bytes and decodes the text with it. The editor's text then
 * goes to the host for the details. The file number and the encoding stay in the viewer, so that a
 * later choice in the list can read and decode the file again. Thumbnails work on the host's
 * separate thumbnail file and leave the editor alone.
 */
#include "exe/preview/uPreviewText.h"

#include <QKeyEvent>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>

#include "engine/formats/text/e_uTextEncoding.h"
#include "exe/preview/uPreviewLink.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uMessageLoop.h"

namespace {

const QColor PanelColor(0xF5, 0xF6, 0xF7), LineColor(0xD9, 0xD9, 0xD9), TextColor(0x1E, 0x39, 0x5B);

std::span<const uint8_t> Span(const TByteDynArray& data) { return {data.data(), data.size()}; }

std::string Trimmed(const std::string& s)
{
    const size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

// The first count characters of UTF-8 text.
std::string FirstChars(const std::string& s, int count)
{
    // Steps over one lead byte and the continuation bytes (10xxxxxx) after it, so no character is
    // cut in the middle: with a count of 2, a one-byte and a two-byte character keep 3 bytes.
    size_t i = 0;
    for (int n = 0; i < s.size() && n < count; ++n) {
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    }
    return s.substr(0, i);
}

// The encoding and text of plain-text bytes that start a file of fileSize bytes.
std::string PlainText(const TByteDynArray& head, int64_t fileSize, TATEncoding& encoding)
{
    // The guess sees at most TextGuessBytes, while all the bytes given are decoded. Both calls are
    // told whether the file goes on past the bytes they get.
    const auto bytes = Span(head);
    const std::span<const uint8_t> guess = bytes.first(std::min<size_t>(bytes.size(), size_t(TextGuessBytes)));
    encoding = GuessTextEncoding(guess, fileSize > int64_t(guess.size()));
    return DecodeText(bytes, encoding, fileSize > int64_t(bytes.size()));
}

}  // namespace

TByteDynArray TextFileHead(const TPreviewedFile& file, int64_t size)
{
    if (!file.Truncated) {
        // Taken from the start of Data, so the caller must have prefilled from byte 0; the smaller
        // of the two sizes keeps the copy inside the array.
        TByteDynArray data(file.Data.begin(), file.Data.begin() + std::min<int64_t>(size, int64_t(file.Data.size())));
        return data;
    }
    TByteDynArray data;
    PreviewLink.GetFileData(data, file.FileIndex, 0, size);
    if (int64_t(data.size()) > size) data.resize(size_t(size));
    return data;
}

void FillRichText(QTextDocument& document, const TRtfDocument& rtf, const QFont& base)
{
    document.clear();
    document.setDefaultFont(base);
    QTextCursor cursor(&document);
    // One edit block makes the document treat the inserts as a single change instead of laying
    // itself out again after each run.
    cursor.beginEditBlock();
    for (const TRtfRun& run : rtf.Runs) {
        QTextCharFormat format;
        format.setFontFamilies({base.family()});
        format.setFontWeight(run.Bold ? QFont::Bold : QFont::Normal);
        format.setFontItalic(run.Italic);
        format.setFontUnderline(run.Underline);
        // The size comes in half points: 23 becomes 11.5.
        format.setFontPointSize(run.HalfPoints / 2.0);
        if (run.HasColor) format.setForeground(QColor(QRgb(run.Color)));
        cursor.insertText(QString::fromStdString(run.Text), format);
    }
    cursor.endEditBlock();
}

TfrPreviewText::TfrPreviewText(TfrPreview_main& host) : TPreviewViewer(host)
{
    FFrame = new QWidget;
    FFrame->setObjectName(QStringLiteral("frPreviewText"));
    auto* layout = new QVBoxLayout(FFrame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    reMain = new QTextEdit(FFrame);
    reMain->setObjectName(QStringLiteral("reMain"));
    reMain->setReadOnly(true);
    reMain->setFrameShape(QFrame::NoFrame);
    reMain->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    reMain->setAcceptRichText(false);
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(10);
    reMain->setFont(font);
    layout->addWidget(reMain, 1);
    shEncoding = new QFrame(FFrame);
    shEncoding->setFixedHeight(1);
    shEncoding->setAutoFillBackground(true);
    QPalette line = shEncoding->palette();
    line.setColor(QPalette::Window, LineColor);
    shEncoding->setPalette(line);
    layout->addWidget(shEncoding);
    pnEncoding = new QWidget(FFrame);
    pnEncoding->setFixedHeight(31);
    pnEncoding->setAutoFillBackground(true);
    QPalette panel = pnEncoding->palette();
    panel.setColor(QPalette::Window, PanelColor);
    panel.setColor(QPalette::WindowText, TextColor);
    panel.setColor(QPalette::Text, TextColor);
    pnEncoding->setPalette(panel);
    auto* row = new QHBoxLayout(pnEncoding);
    row->setContentsMargins(8, 4, 8, 4);
    stEncoding = new QLabel(QStringLiteral("Encoding"), pnEncoding);
    cbEncoding = new QComboBox(pnEncoding);
    cbEncoding->setObjectName(QStringLiteral("cbEncoding"));
    cbEncoding->setMaxVisibleItems(14);
    cbEncoding->setMaximumWidth(280);
    cbEncoding->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    row->addWidget(stEncoding);
    row->addWidget(cbEncoding, 1);
    layout->addWidget(pnEncoding);
    FillEncodings();
    // The activated signal comes from the user's choice, not from setCurrentIndex, so SetEncoding
    // can move the list without showing the text twice.
    QObject::connect(cbEncoding, &QComboBox::activated, FFrame, [this](int index) { EncodingChosen(index); });
}

TfrPreviewText::~TfrPreviewText() = default;

void TfrPreviewText::FillEncodings()
{
    cbEncoding->clear();
    const char* previousGroup = nullptr;
    for (int v = 0; v < vEncCount; ++v) {
        const auto e = TATEncoding(v);
        const TCodePageInfo& info = CodePageInfo(e);
        const bool listed = IsUnicodeEncoding(e) || e == vEncUnicode7 || e == vEncUnicode8 || IsEncodingAvailable(e);
        if (listed) {
            // A separator between groups, but none before the US OEM and the EBCDIC pages.
            if (cbEncoding->count() > 0 && previousGroup && std::string(previousGroup) != info.Group && e != vEncUSOEM &&
                e != vEncEBUSCanada)
                cbEncoding->insertSeparator(cbEncoding->count());
            // The encoding travels as item data, because separators and unlisted code pages make
            // the item's index differ from it.
            cbEncoding->addItem(QString::fromUtf8(info.Name), v);
        }
        // Moves on for unlisted pages too, so groups are compared between neighbours of the
        // enumeration, not of the list.
        previousGroup = info.Group;
    }
}

// Called near the end of a preview, so a changed language shows with the next file.
void TfrPreviewText::ApplyLanguage()
{
    const std::string& caption = Lang_s_HexViewer[1];
    stEncoding->setText(caption.empty() ? QStringLiteral("Encoding") : QString::fromStdString(caption));
}

void TfrPreviewText::EncodingChosen(int index)
{
    // Separators carry no data and give an invalid value here. FEncodingItemIndex holds the last
    // real choice to go back to.
    const QVariant value = cbEncoding->itemData(index);
    if (!value.isValid() || value.toInt() < 0 || value.toInt() >= vEncCount) {
        // A separator: the previous choice stays.
        if (FEncodingItemIndex >= 0 && FEncodingItemIndex < cbEncoding->count())
            cbEncoding->setCurrentIndex(FEncodingItemIndex);
        return;
    }
    FEncodingItemIndex = index;
    FEncoding = TATEncoding(value.toInt());
    ShowText();
}

void TfrPreviewText::SetEncoding(TATEncoding encoding)
{
    FEncoding = encoding;
    const int index = cbEncoding->findData(int(encoding));
    // An encoding that is not in the list is still used for the text; the list then keeps its old
    // item.
    if (index >= 0) {
        cbEncoding->setCurrentIndex(index);
        FEncodingItemIndex = index;
    }
    ShowText();
}

// Reads the file again from its start, because the host drops the read-ahead bytes when a preview
// ends and the user may pick another encoding after that. FFileIndex and FEncoding must be set
// before.
void TfrPreviewText::ShowText()
{
    TByteDynArray data;
    const int64_t size = PreviewLink.GetFileSize(FFileIndex);
    PreviewLink.GetFileData(data, FFileIndex, 0, TextShowBytes);
    if (int64_t(data.size()) > TextShowBytes) data.resize(size_t(TextShowBytes));
    const std::string text = DecodeText(Span(data), FEncoding, size > int64_t(data.size()));
    reMain->setPlainText(QString::fromStdString(text));
}

bool TfrPreviewText::PreviewFile(const std::string& fileName, TExtensionList)
{
    if (Host.CanPreviewAbort()) return false;
    FFileIndex = Host.PreviewedFile.FileIndex;
    FTextType = PreviewExtension(fileName) == "rtf" ? ttRtf : ttPlain;
    const int64_t fileSize = PreviewLink.GetFileSize(FFileIndex);
    if (FTextType == ttRtf) {
        if (!Host.PrefillPreviewedFile(0, TextShowBytes, false)) return false;
        const TByteDynArray head = TextFileHead(Host.PreviewedFile, TextShowBytes);
        if (Host.CanPreviewAbort()) return false;
        const TRtfDocument rtf = ReadRtf(Span(head));
        if (rtf.Status == TRtfStatus::NotRtf) {
            FTextType = ttPlain;  // not RTF inside: shown as the text it is
        } else {
            // Parsing may have taken long; messages are handled so that a newer request can raise
            // CanAbort before the editor is filled.
            ProcessMessagesNow();
            if (Host.CanPreviewAbort()) return false;
            FillRichText(*reMain->document(), rtf, reMain->font());
        }
    }
    if (FTextType == ttPlain) {
        if (!Host.PrefillPreviewedFile(0, TextGuessBytes, false)) return false;
        // Above the kind's limit nothing was read ahead: the guess reads its bytes itself.
        const TByteDynArray head = TextFileHead(Host.PreviewedFile, TextGuessBytes);
        // The file has a size but no bytes came: this counts as a failure, and the host turns to
        // the icon viewer.
        if (head.empty() && fileSize > 0) return false;
        if (Host.CanPreviewAbort()) return false;
        TATEncoding encoding = vEncUnicode8;
        // Just the encoding is wanted; the decoded text is dropped, since SetEncoding reads and
        // shows up to TextShowBytes itself.
        PlainText(head, fileSize, encoding);
        SetEncoding(encoding);
    }
    pnEncoding->setVisible(FTextType == ttPlain);
    shEncoding->setVisible(FTextType == ttPlain);
    ApplyLanguage();
    // The details are made from the editor's text, so RTF markup is not part of them.
    Host.GetTextDetails(PreviewLink.GetFileName(FFileIndex), reMain->toPlainText().toStdString(), true);
    return true;
}

bool TfrPreviewText::GetThumbnail(TThumbnailRequest& request)
{
    if (Host.CanThumbnailAbort()) return false;
    const bool isRtf = PreviewExtension(request.FileName) == "rtf";
    const int64_t want = isRtf ? TextShowBytes : TextGuessBytes;
    if (!Host.PrefillThumbnailFile(0, want, false) || Host.CanThumbnailAbort()) return false;
    const TByteDynArray head = TextFileHead(Host.ThumbnailFile, want);
    std::string text;
    if (isRtf) {
        // The preview shows such a file as plain text; here it gets no thumbnail and no details.
        if (!IsRtf(Span(head))) return false;
        text = ReadRtf(Span(head)).PlainText();
    } else {
        TATEncoding encoding = vEncUnicode8;
        text = PlainText(head, PreviewLink.GetFileSize(Host.ThumbnailFile.FileIndex), encoding);
    }
    // A text of blanks alone gives neither a thumbnail nor details.
    if (Trimmed(text).empty()) return false;
    if (request.WantDetails) request.Details = Host.GetTextDetails(request.FileName, text, false);
    // Cut first and trimmed after, so leading blanks use up the count: if the first 6 of 256
    // characters are spaces, at most 250 remain.
    if (request.WantContent) request.Text = Trimmed(FirstChars(text, request.CharsCount));
    return true;
}

void TfrPreviewText::ClearPreview()
{
    reMain->clear();
    FFileIndex = -1;
}

QWidget* TfrPreviewText::FocusWidget() const { return reMain; }

void TfrPreviewText::KeyDown(QKeyEvent& key)
{
    // The host takes Ctrl+A away from the window's shortcuts while this viewer has the focus, so
    // selecting all has to be done here.
    if (key.key() == Qt::Key_A && (key.modifiers() & Qt::ControlModifier)) reMain->selectAll();
}

void TfrPreviewText::TestDump(std::vector<std::string>& lines) const
{
    const QString text = reMain->toPlainText();
    lines.push_back(std::string("text_type=") + (FTextType == ttRtf ? "rtf" : "plain"));
    if (FTextType == ttPlain) lines.push_back(std::string("encoding=") + CodePageInfo(FEncoding).Name);
    // Counts UTF-16 units, so a character outside the basic plane counts as two.
    lines.push_back("chars=" + std::to_string(text.size()));
    // Line breaks become spaces to keep the value on one line of the dump.
    lines.push_back("first=" + text.left(80).replace('\n', ' ').toStdString());
}
