/*
 * Shows an HTML page, or the start of it as a thumbnail, through Qt's rich text engine. The bytes
 * are copied from the host, decoded to text by DecodeHtml and parsed by a TSealedDocument, which
 * answers each resource request with a blank and counts it. Details come after parsing because the
 * title is taken from the parsed page. Pending messages run before the parse, so both paths ask
 * about an abort again afterwards.
 */
#include "exe/preview/uPreviewHtml.h"

#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QPainter>
#include <QStringDecoder>
#include <cmath>

#include "exe/preview/uPreviewLink.h"
#include "exe/preview/uPreview_main.h"
#include "foundation/uMessageLoop.h"
#include "foundation/uOnThrow.h"

namespace {

constexpr int64_t ThumbnailBytes = 8192;

// The first bytes of the file: the host's read-ahead, or, above the kind's
// limit (nothing read ahead), none.
QByteArray Bytes(const TByteDynArray& data, int64_t size)
{
    const auto n = std::min<int64_t>(size, int64_t(data.size()));
    return QByteArray(reinterpret_cast<const char*>(data.data()), qsizetype(n));
}

}  // namespace

// Answers by type without looking at the address, so nothing the page refers to is fetched. The
// count is reset before each preview and reported by TestDump.
QVariant TSealedDocument::loadResource(int type, const QUrl&)
{
    ++FRefused;
    if (type == QTextDocument::ImageResource) {
        // A real picture: on a null one Qt's image handler loads the name from the disk.
        static const QImage blank = [] {
            QImage pixel(1, 1, QImage::Format_ARGB32);
            pixel.fill(Qt::transparent);
            return pixel;
        }();
        return QVariant(blank);
    }
    if (type == QTextDocument::StyleSheetResource || type == QTextDocument::HtmlResource) return QVariant(QString());
    return QVariant(QByteArray());
}

TSealedBrowser::TSealedBrowser(QWidget* parent) : QTextBrowser(parent)
{
    FDocument = new TSealedDocument(this);
    setDocument(FDocument);
    // A click on a link neither replaces the page nor starts another program.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setUndoRedoEnabled(false);
    setFrameShape(QFrame::NoFrame);
    setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
}

// Requests made through the browser widget get the same blank answers and the same count as those
// of the document.
QVariant TSealedBrowser::loadResource(int type, const QUrl& name) { return FDocument->loadResource(type, name); }

QString DecodeHtml(const QByteArray& bytes)
{
    QStringDecoder decoder = QStringDecoder::decoderForHtml(bytes);
    // Reached when the page names an encoding Qt has no decoder for.
    if (!decoder.isValid()) decoder = QStringDecoder(QStringDecoder::Utf8);
    return decoder.decode(bytes);
}

TfrPreviewHtml::TfrPreviewHtml(TfrPreview_main& host) : TPreviewViewer(host)
{
    hvMain = new TSealedBrowser;
    hvMain->setObjectName(QStringLiteral("frPreviewHtml"));
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(11);
    hvMain->document()->setDefaultFont(font);
}

bool TfrPreviewHtml::PreviewFile(const std::string&, TExtensionList)
{
    bool result = false;
    // A parse that fails leaves nothing half shown.
    TOnThrow clear([this] { hvMain->clear(); });
    if (Host.PrefillPreviewedFile(0, 0, false) && !Host.CanPreviewAbort()) {
        // QByteArray copies the data here, so the messages handled next cannot change the bytes
        // being decoded.
        const QByteArray bytes = Bytes(Host.PreviewedFile.Data, int64_t(Host.PreviewedFile.Data.size()));
        ProcessMessagesNow();
        if (!Host.CanPreviewAbort()) {
            const QString source = DecodeHtml(bytes);
            hvMain->clear();
            // Must come before setHtml, whose requests belong to the new page's count.
            hvMain->Sealed()->ResetRefused();
            hvMain->setHtml(source);
            hvMain->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
            hvMain->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
            result = true;
            Host.GetHTMLDetails(hvMain->documentTitle().toStdString(), source.toStdString(), true);
        }
    }
    if (!result) hvMain->clear();
    return result;
}

bool TfrPreviewHtml::GetThumbnail(TThumbnailRequest& request)
{
    if (!Host.PrefillThumbnailFile(0, ThumbnailBytes, false) || Host.CanThumbnailAbort()) return false;
    const QByteArray bytes = Bytes(Host.ThumbnailFile.Data, ThumbnailBytes);
    ProcessMessagesNow();
    if (Host.CanThumbnailAbort()) return false;
    // A separate document, so the page shown in the browser is left alone; only the font is
    // shared.
    TSealedDocument page;
    page.setDefaultFont(hvMain->document()->defaultFont());
    const QString source = DecodeHtml(bytes);
    page.setHtml(source);
    if (request.WantDetails)
        request.Details = Host.GetHTMLDetails(page.metaInformation(QTextDocument::DocumentTitle).toStdString(),
                                              source.toStdString(), false);
    if (request.WantContent) {
        // Drawn at one and a half times the requested size, less 8 pixels: a width of 100 gives
        // 142. The picture below adds the 8 back as a strip of background at the right and bottom.
        const int w = int(std::lround(request.Width * 1.5)) - 8, h = int(std::lround(request.Height * 1.5)) - 8;
        if (w <= 0 || h <= 0) return false;
        // Laid out at no less than 640 pixels and then clipped, not scaled, to the rendering, so
        // the thumbnail shows the page's top left part.
        page.setTextWidth(std::max(hvMain->width(), 640));
        QImage rendering(w, h, QImage::Format_RGB32);
        rendering.fill(Qt::white);
        {
            // The inner block ends this painter before rendering is drawn into the picture.
            QPainter painter(&rendering);
            page.drawContents(&painter, QRectF(0, 0, w, h));
        }
        QImage picture(w + 8, h + 8, QImage::Format_RGB32);
        picture.fill(request.Background);
        QPainter painter(&picture);
        painter.drawImage(0, 0, rendering);
        painter.end();
        request.Picture = picture;
    }
    return true;
}

void TfrPreviewHtml::ClearPreview() { hvMain->clear(); }

void TfrPreviewHtml::TestDump(std::vector<std::string>& lines) const
{
    lines.push_back("title=" + hvMain->documentTitle().toStdString());
    // Refused pictures stand in the text as object marks.
    const QString text = hvMain->toPlainText().remove(QChar::ObjectReplacementCharacter);
    // Counted after the marks are removed, so refused pictures do not add to the length.
    lines.push_back("chars=" + std::to_string(text.size()));
    lines.push_back("first=" + text.trimmed().left(80).replace('\n', ' ').toStdString());
    lines.push_back("refused=" + std::to_string(hvMain->Sealed()->Refused()));
}
