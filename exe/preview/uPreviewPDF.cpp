/*
 * Shows PDF files through Poppler as a scrolling column of pages with zoom, fit modes and a
 * password page, and renders thumbnails of the first page. LoadPreview gets the file from the
 * host, as bytes or through a reader, unlocks it if it can and hands the document to the page
 * view. The view only borrows that document, so it must let go before the document is deleted, and
 * the document must go before the reader behind it. The view reports page changes, and zoom
 * changes caused by resizing, through callbacks, and the viewer passes both on to the host.
 */
#include "exe/preview/uPreviewPDF.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <poppler-qt6.h>

#include "exe/preview/uPreviewPassword.h"
#include "exe/preview/uPreviewReader.h"
#include "exe/preview/uPreview_main.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uMessageLoop.h"

namespace {

constexpr int PageGap = 8;
// At zoom 100 a point is 96 / 72 pixels, so a page 612 points wide takes 816.
constexpr double ScreenDpi = 96.0;
// Page sizes beyond these are damage; the layout keeps them in bounds.
constexpr double MinPagePoints = 1.0, MaxPagePoints = 14400.0;
// Whole pages up to this many pixels are kept rendered; larger ones are drawn part by part.
constexpr int64_t MaxCachedPixels = 16 * 1024 * 1024;
constexpr size_t MaxCachedPages = 6;

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }
QString Text(size_t n, const char* fallback)
{
    const std::string& s = Lang_s_PreviewMain[n];
    return s.empty() ? QString::fromUtf8(fallback) : Q(s);
}

void PrepareDocument(Poppler::Document& document)
{
    document.setRenderHint(Poppler::Document::Antialiasing);
    document.setRenderHint(Poppler::Document::TextAntialiasing);
}

}  // namespace

int PDFClampZoom(int zoom) { return std::clamp(zoom, PDFZoomSteps.front(), PDFZoomSteps.back()); }

// Relies on PDFZoomSteps rising. A fit can leave the zoom between two steps: if 100 and 125 were
// neighbours, 110 would go up to 125 here and down to 100 in PDFZoomOut.
int PDFZoomIn(int zoom)
{
    for (int step : PDFZoomSteps)
        if (step > zoom) return step;
    return PDFZoomSteps.back();
}

int PDFZoomOut(int zoom)
{
    for (auto it = PDFZoomSteps.rbegin(); it != PDFZoomSteps.rend(); ++it)
        if (*it < zoom) return *it;
    return PDFZoomSteps.front();
}

std::unique_ptr<Poppler::Document> LoadPDF(const QByteArray& bytes)
{
    // Null means the bytes could not be loaded. A locked document is not null, so callers have to
    // test isLocked as well.
    std::unique_ptr<Poppler::Document> document = Poppler::Document::loadFromData(bytes);
    if (document) PrepareDocument(*document);
    return document;
}

std::vector<std::string> PDFInfoLines(const Poppler::Document& document)
{
    std::vector<std::string> lines;
    if (document.isLocked()) return lines;
    for (const QString& key : document.infoKeys()) {
        // Dates stay in their "D:" form; the details convert them.
        QString value = document.info(key).simplified();
        // simplified has turned line breaks into spaces, so each entry stays on one line; the cut
        // at 1024 characters bounds its length.
        lines.push_back((key + QLatin1Char('=') + value.left(1024)).toStdString());
    }
    return lines;
}

// ---- Page view ----

TPdfPageView::TPdfPageView(QWidget* parent) : QAbstractScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    viewport()->setAutoFillBackground(true);
    QPalette p = viewport()->palette();
    p.setColor(QPalette::Window, QColor(0x80, 0x80, 0x80));
    viewport()->setPalette(p);
    setFocusPolicy(Qt::StrongFocus);
}

// Null empties the view, and the owner does that before it deletes the document, as FDocument is a
// plain pointer. A locked document gives no pages. Zoom and fit mode stay as they were.
void TPdfPageView::SetDocument(Poppler::Document* document)
{
    FDocument = document;
    FPages.clear();
    FCache.clear();
    FLastPage = -1;
    FCurrent = 0;
    if (document && !document->isLocked()) {
        const int n = std::max(0, document->numPages());
        FPages.reserve(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            std::unique_ptr<Poppler::Page> page(document->page(i));
            // A page that cannot be read or has no finite size counts as US Letter, so the page
            // indexes still match the document's.
            QSizeF size = page ? page->pageSizeF() : QSizeF(612, 792);
            if (!std::isfinite(size.width()) || !std::isfinite(size.height())) size = QSizeF(612, 792);
            size.setWidth(std::clamp(size.width(), MinPagePoints, MaxPagePoints));
            size.setHeight(std::clamp(size.height(), MinPagePoints, MaxPagePoints));
            FPages.push_back(size);
            if ((i & 63) == 63) ProcessMessages();
        }
    }
    Relayout();
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    viewport()->update();
}

QSize TPdfPageView::PagePixels(int index) const
{
    const double scale = ScreenDpi / 72.0 * FZoom / 100.0;
    const QSizeF& s = FPages[static_cast<size_t>(index)];
    return QSize(std::max(1, static_cast<int>(std::lround(s.width() * scale))),
                 std::max(1, static_cast<int>(std::lround(s.height() * scale))));
}

// Two pages of 816 x 1056 pixels get the tops 8 and 1072, a total height of 2136 and a width of
// 832. FTops rises strictly, which the binary searches in PageAtScroll and paintEvent need. Has to
// run after each change of pages, zoom or view size.
void TPdfPageView::Relayout()
{
    FTops.clear();
    FTops.reserve(FPages.size());
    int64_t y = PageGap;
    FWidth = 0;
    for (int i = 0; i < PageCount(); ++i) {
        FTops.push_back(y);
        const QSize s = PagePixels(i);
        y += s.height() + PageGap;
        FWidth = std::max<int64_t>(FWidth, s.width() + 2 * PageGap);
    }
    FHeight = FPages.empty() ? 0 : y;
    const int64_t maxRange = std::numeric_limits<int>::max() / 2;
    verticalScrollBar()->setRange(0, static_cast<int>(std::clamp<int64_t>(FHeight - viewport()->height(), 0, maxRange)));
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setSingleStep(40);
    horizontalScrollBar()->setRange(0, static_cast<int>(std::clamp<int64_t>(FWidth - viewport()->width(), 0, maxRange)));
    horizontalScrollBar()->setPageStep(viewport()->width());
    horizontalScrollBar()->setSingleStep(40);
}

// The ends are settled first: at the bottom the last page counts even if it is too short to reach
// the line. In a view 900 high scrolled to 800 the line is at 1100; with tops 8 and 1072 that is
// index 1.
int TPdfPageView::PageAtScroll() const
{
    if (FPages.empty()) return 0;
    const QScrollBar* bar = verticalScrollBar();
    if (bar->value() <= 0) return 0;
    if (bar->value() >= bar->maximum()) return PageCount() - 1;
    // The page that holds the line a third down the view.
    const int64_t y = bar->value() + viewport()->height() / 3;
    auto it = std::upper_bound(FTops.begin(), FTops.end(), y);
    return std::max(0, static_cast<int>(it - FTops.begin()) - 1);
}

void TPdfPageView::GoPage(int index)
{
    if (FPages.empty()) return;
    index = std::clamp(index, 0, PageCount() - 1);
    // Near the end the bar may stop before the page reaches the top, and PageAtScroll could then
    // name another page. FGoing keeps scrollContentsBy from asking it, and FCurrent is set by hand
    // below.
    FGoing = true;
    verticalScrollBar()->setValue(static_cast<int>(std::min<int64_t>(FTops[static_cast<size_t>(index)] - PageGap,
                                                                     verticalScrollBar()->maximum())));
    FGoing = false;
    FCurrent = index;
    ReportPage();
    viewport()->update();
}

void TPdfPageView::SetZoom(int zoom)
{
    // A chosen zoom ends the fit mode, so a later resize keeps it.
    FFit = fitNone;
    ApplyZoom(zoom);
}

void TPdfPageView::Fit(TFit fit)
{
    FFit = fit;
    if (fit == fitWidth) ApplyZoom(FitWidthZoom());
    else if (fit == fitPage) ApplyZoom(FitPageZoom());
}

void TPdfPageView::ApplyZoom(int zoom)
{
    zoom = PDFClampZoom(zoom);
    if (zoom == FZoom) return;
    // Taken before Relayout, which can move the scroll bar and with it FCurrent. The cache has to
    // go because its key is the page alone, not the zoom.
    const int page = CurrentPage();
    FZoom = zoom;
    FCache.clear();
    Relayout();
    GoPage(page);
}

int TPdfPageView::FitWidthZoom() const
{
    if (FPages.empty()) return FZoom;
    const double points = FPages[static_cast<size_t>(CurrentPage())].width();
    // Room for the vertical bar is taken off even while it is hidden, so its appearing does not
    // spoil the fit. A view 1000 wide with a bar of 14 leaves 970 pixels; a page of 816 then gets
    // zoom 118, rounded down.
    const double room = std::max(1, viewport()->width() - 2 * PageGap - verticalScrollBar()->sizeHint().width());
    return PDFClampZoom(static_cast<int>(room / (points * ScreenDpi / 72.0) * 100.0));
}

int TPdfPageView::FitPageZoom() const
{
    if (FPages.empty()) return FZoom;
    const QSizeF& s = FPages[static_cast<size_t>(CurrentPage())];
    const double w = std::max(1, viewport()->width() - 2 * PageGap);
    const double h = std::max(1, viewport()->height() - 2 * PageGap);
    const double byWidth = w / (s.width() * ScreenDpi / 72.0), byHeight = h / (s.height() * ScreenDpi / 72.0);
    // The tighter side decides. In a view of 1000 x 800 a page of 816 x 1056 gets 984 / 816 = 1.21
    // and 784 / 1056 = 0.74, so the zoom is 74.
    return PDFClampZoom(static_cast<int>(std::min(byWidth, byHeight) * 100.0));
}

void TPdfPageView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    Relayout();
    if (FFit != fitNone && !FPages.empty()) {
        const int page = CurrentPage();
        Fit(FFit);
        // ApplyZoom returns early when the zoom comes out the same, so the page is brought back
        // here in either case.
        GoPage(page);
        if (OnZoomChanged) OnZoomChanged(FZoom);
    }
}

void TPdfPageView::scrollContentsBy(int, int)
{
    viewport()->update();
    if (FGoing) return;
    FCurrent = PageAtScroll();
    ReportPage();
}

void TPdfPageView::ReportPage()
{
    const int page = CurrentPage();
    // Repeated calls for one page report it once. SetDocument resets FLastPage to -1, so the first
    // page of a new document is reported too. Listeners count pages from 1.
    if (page == FLastPage || FPages.empty()) return;
    FLastPage = page;
    if (OnChangeViewPage) OnChangeViewPage(page + 1);
}

// Returns the whole page and ignores part while the page has at most MaxCachedPixels; beyond that
// it renders only part, in page pixels, and does not cache it. A page of 4096 x 4096 is just at
// the limit and still whole. paintEvent repeats the test to know which of the two it got.
QImage TPdfPageView::Rendered(int index, const QRect& part)
{
    if (!FDocument) return {};
    const QSize full = PagePixels(index);
    const double dpi = ScreenDpi * FZoom / 100.0;
    const bool whole = int64_t(full.width()) * full.height() <= MaxCachedPixels;
    if (whole) {
        auto it = FCache.find(index);
        if (it != FCache.end()) return it->second;
    }
    std::unique_ptr<Poppler::Page> page(FDocument->page(index));
    if (!page) return {};
    QImage image = whole ? page->renderToImage(dpi, dpi) : page->renderToImage(dpi, dpi, part.x(), part.y(), part.width(), part.height());
    if (whole) {
        // A full cache drops its first entry. A null image is stored as well, so a page that fails
        // is not rendered again at each paint.
        if (FCache.size() >= MaxCachedPages) FCache.erase(FCache.begin());
        FCache[index] = image;
    }
    return image;
}

void TPdfPageView::paintEvent(QPaintEvent*)
{
    if (FPages.empty()) return;
    QPainter painter(viewport());
    const int64_t top = verticalScrollBar()->value();
    const int64_t bottom = top + viewport()->height();
    const int left = horizontalScrollBar()->value();
    auto it = std::upper_bound(FTops.begin(), FTops.end(), top);
    int first = std::max(0, static_cast<int>(it - FTops.begin()) - 1);
    for (int i = first; i < PageCount() && FTops[static_cast<size_t>(i)] < bottom; ++i) {
        const QSize size = PagePixels(i);
        const int64_t pageTop = FTops[static_cast<size_t>(i)];
        if (pageTop + size.height() <= top) continue;
        // Centred while narrower than the view.
        const int x = FWidth <= viewport()->width() ? (viewport()->width() - size.width()) / 2 : PageGap - left;
        const int y = static_cast<int>(pageTop - top);
        const QRect target(x, y, size.width(), size.height());
        const QRect seen = target.intersected(viewport()->rect());
        if (seen.isEmpty()) continue;
        painter.fillRect(seen, Qt::white);
        const QRect part = seen.translated(-x, -y);
        const QImage image = Rendered(i, part);
        if (image.isNull()) continue;
        // A whole image starts at the page's corner, which may lie outside the view; a part starts
        // where the visible area does.
        if (image.size() == size || int64_t(size.width()) * size.height() <= MaxCachedPixels)
            painter.drawImage(target.topLeft(), image);
        else
            painter.drawImage(seen.topLeft(), image);
    }
}

// ---- Viewer ----

TfrPreviewPDF::TfrPreviewPDF(TfrPreview_main& host) : TPreviewViewer(host)
{
    FFrame = new QWidget;
    FFrame->setObjectName(QStringLiteral("frPreviewPDF"));
    auto* layout = new QVBoxLayout(FFrame);
    layout->setContentsMargins(0, 0, 0, 0);
    FStack = new QStackedWidget(FFrame);
    layout->addWidget(FStack);
    FView = new TPdfPageView(FStack);
    FView->setObjectName(QStringLiteral("WPViewPDF"));
    FStack->addWidget(FView);

    // Has to come after the view is added: ShowPasswordPanel takes index 0 for the view and 1 for
    // this page.
    lblPassword = AddPasswordPage(*FStack);
    pnPassword = lblPassword->parentWidget();
    btnPassword = AddPasswordButton(*lblPassword);

    // Damaged files are common here; the renderer's complaints are not for the console.
    Poppler::setDebugErrorFunction([](const QString&, const QVariant&) {}, QVariant());
    FView->OnChangeViewPage = [this](int p) { ChangePage(p); };
    FView->OnZoomChanged = [this](int zoom) { ReportZoom(zoom); };
    QObject::connect(btnPassword, &QPushButton::clicked, FFrame, [this] { PasswordClicked(); });
}

TfrPreviewPDF::~TfrPreviewPDF()
{
    FView->SetDocument(nullptr);
}

void TfrPreviewPDF::ShowPasswordPanel(bool show) { FStack->setCurrentIndex(show ? 1 : 0); }

// PDFPassword is not reset, so LoadPreview tries the last password on the new file without asking.
bool TfrPreviewPDF::PreviewFile(const std::string&, TExtensionList)
{
    IsPreviewPasswordProtected = false;
    ShowPasswordPanel(false);
    ClearPreview();
    if (Host.CanPreviewAbort()) return false;
    lblPassword->setText(PasswordNotice());
    btnPassword->setText(Text(37, "Enter password"));
    return LoadPreview();
}

bool TfrPreviewPDF::LoadPreview()
{
    FView->SetDocument(nullptr);
    FDocument.reset();
    FReader.reset();
    FBytes.clear();
    if (!Host.PrefillPreviewedFile(0, 0, false) || Host.CanPreviewAbort()) return false;
    if (Host.PreviewedFile.Truncated) {
        // Larger than the read-ahead: Poppler reads through the link.
        const int64_t n = Host.PreviewedFile.FileIndex;
        // The index is captured by value, so reads for this file abort once the host has moved on
        // to another.
        FReader = std::make_unique<TPreviewReader>(
            n, [this, n] { return Host.PreviewedFile.FileIndex != n || Host.CanPreviewAbort(); },
            [this](double x) { Host.ChangeProgress(x); });
        if (!FReader->open(QIODevice::ReadOnly)) return false;
        FDocument = Poppler::Document::load(FReader.get());
        if (FDocument) PrepareDocument(*FDocument);
    } else {
        const TByteDynArray& data = Host.PreviewedFile.Data;
        // Makes a copy, so the document does not depend on the host's buffer.
        FBytes = QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
        FDocument = LoadPDF(FBytes);
    }
    ProcessMessagesNow();
    if (Host.CanPreviewAbort() || !FDocument) {
        FDocument.reset();
        return false;
    }
    if (FDocument->isLocked()) {
        IsPreviewPasswordProtected = true;
        // The remembered password (UTF-8, as newer encryption wants it; Latin-1 for the older kinds).
        const QByteArray password = QByteArray::fromStdString(PDFPassword);
        const QByteArray latin1 = QString::fromStdString(PDFPassword).toLatin1();
        if (!password.isEmpty()) FDocument->unlock(password, password);
        // Tried only if the two encodings differ: "é" is C3 A9 in UTF-8 but E9 in Latin-1.
        if (!password.isEmpty() && FDocument->isLocked() && latin1 != password) FDocument->unlock(latin1, latin1);
        if (FDocument->isLocked()) {
            lblPassword->setText(password.isEmpty() ? PasswordNotice()
                                                    : Text(38, "The password is wrong"));
            ShowPasswordPanel(true);
            // Still locked is not a failure: the password page is the preview now, and
            // PasswordClicked can load again. The view has not been given the document.
            return true;
        }
    }
    FView->SetZoom(100);
    FView->SetDocument(FDocument.get());
    ShowPasswordPanel(false);
    if (IsPreviewPasswordProtected) {
        // Opened with the password: the panel offers its page buttons again.
        IsPreviewPasswordProtected = false;
        if (Host.OnTypeChanged) Host.OnTypeChanged(ptPDF);
    }
    FView->Fit(TPdfPageView::fitWidth);
    FView->GoPage(0);
    // Sent directly because ReportPage stays silent when the page has not changed since its last
    // report.
    ChangePage(1);
    ReportZoom(-1);
    Host.GetPDFDetails(PDFInfoLines(*FDocument), true);
    return true;
}

void TfrPreviewPDF::PasswordClicked()
{
    // If AskPassword returns false, nothing changes. Otherwise the whole file is loaded again; a
    // wrong password still returns true and shows the password page with its message, so only a
    // failed or aborted load clears the preview.
    if (!AskPassword(PDFPassword, FFrame)) return;
    if (!LoadPreview()) ClearPreview();
}

void TfrPreviewPDF::ClearPreview()
{
    FView->SetDocument(nullptr);
    FDocument.reset();
    FReader.reset();
    FBytes.clear();
}

QWidget* TfrPreviewPDF::FocusWidget() const { return FView; }

// On page 1 of 3 the flags are false, false, true, true; on page 3 the first two are true and the
// last two false.
void TfrPreviewPDF::ChangePage(int page)
{
    const int n = FView->PageCount();
    if (Host.OnPDFSetNavigate) Host.OnPDFSetNavigate(page != 1, page > 1, page < n, page != n, page, n);
}

int TfrPreviewPDF::GetCurrentPage() const { return FView->PageCount() > 0 ? FView->CurrentPage() + 1 : 0; }
int TfrPreviewPDF::GetCurrentZoom() const { return FView->Zoom(); }
void TfrPreviewPDF::GoFirstPage() { FView->GoPage(0); }
void TfrPreviewPDF::GoPrevPage() { FView->GoPage(FView->CurrentPage() - 1); }
void TfrPreviewPDF::GoNextPage() { FView->GoPage(FView->CurrentPage() + 1); }
void TfrPreviewPDF::GoLastPage() { FView->GoPage(FView->PageCount() - 1); }
void TfrPreviewPDF::GoPage(int pageNumber) { FView->GoPage(pageNumber > 0 ? pageNumber - 1 : 0); }

void TfrPreviewPDF::ZoomIn() { SetZoom(PDFZoomIn(FView->Zoom())); }
void TfrPreviewPDF::ZoomOut() { SetZoom(PDFZoomOut(FView->Zoom())); }

void TfrPreviewPDF::SetZoom(int zoom)
{
    FView->SetZoom(PDFClampZoom(zoom));
    ReportZoom(FView->Zoom());
}

void TfrPreviewPDF::ZoomFitWidth()
{
    const int page = FView->CurrentPage();
    FView->Fit(TPdfPageView::fitWidth);
    // Needed when the fit leaves the zoom as it was, since ApplyZoom then does not bring the
    // page's top into view.
    FView->GoPage(page);
    ReportZoom(-1);
}

void TfrPreviewPDF::ZoomFitPage()
{
    const int page = FView->CurrentPage();
    FView->Fit(TPdfPageView::fitPage);
    FView->GoPage(page);
    ReportZoom(-1);
}

// A negative zoom stands for the view's current one, which a fit has just worked out.
void TfrPreviewPDF::ReportZoom(int zoom)
{
    if (zoom < 0) zoom = GetCurrentZoom();
    if (zoom <= 0) return;
    FZoom = zoom;
    if (Host.OnPDFSetZoom) Host.OnPDFSetZoom(zoom);
}

// Works on the thumbnail file with a document of its own and leaves the preview alone. A truncated
// read-ahead is refused here, while LoadPreview goes on through a reader.
bool TfrPreviewPDF::GetThumbnail(TThumbnailRequest& request)
{
    if (Host.CanThumbnailAbort()) return false;
    if (!Host.PrefillThumbnailFile(0, 0, false) || Host.CanThumbnailAbort() || Host.ThumbnailFile.Truncated)
        return false;
    const TByteDynArray& data = Host.ThumbnailFile.Data;
    const QByteArray bytes(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
    std::unique_ptr<Poppler::Document> document = LoadPDF(bytes);
    if (!document) return false;
    if (document->isLocked()) {
        // The thumbnail never asks: the host draws the lock.
        request.IsPasswordProtected = true;
        return true;
    }
    if (request.WantDetails) request.Details = PreviewDetails.GetPDFDetails(PDFInfoLines(*document));
    if (request.WantContent) {
        std::unique_ptr<Poppler::Page> page(document->numPages() > 0 ? document->page(0) : nullptr);
        if (!page) return false;
        QSizeF points = page->pageSizeF();
        // Written as a negated test so that NaN fails too and gets the Letter size.
        if (!(points.width() >= MinPagePoints && points.height() >= MinPagePoints)) points = QSizeF(612, 792);
        // About twice the box; the host scales down smoothly.
        const double scale = std::min(2.0 * request.Width / points.width(), 2.0 * request.Height / points.height());
        // A box of 100 x 100 and a page of 612 x 792 give the scales 0.327 and 0.253; the smaller
        // makes 18.2 dpi and an image of about 155 x 200. The upper bound keeps tiny pages from
        // being rendered at huge resolutions.
        const double dpi = std::clamp(72.0 * scale, 1.0, 300.0);
        QImage picture = page->renderToImage(dpi, dpi);
        if (picture.isNull() || Host.CanThumbnailAbort()) return false;
        request.Picture = picture.convertToFormat(QImage::Format_RGB32);
    }
    return true;
}

void TfrPreviewPDF::TestDump(std::vector<std::string>& lines) const
{
    lines.push_back(std::string("password=") + (IsPreviewPasswordProtected ? "1" : "0"));
    if (IsPreviewPasswordProtected) lines.push_back("notice=" + lblPassword->text().toStdString());
    lines.push_back("pages=" + std::to_string(FView->PageCount()));
    lines.push_back("page=" + std::to_string(GetCurrentPage()));
    lines.push_back("zoom=" + std::to_string(GetCurrentZoom()));
}
