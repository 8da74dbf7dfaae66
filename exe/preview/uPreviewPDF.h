// The PDF viewer: the found file's pages in a scrolling column (no links, no
// forms), page navigation and zoom for the panel's bar, the password notice
// with the password remembered for the run, the first page or the lock as
// thumbnail, and details from the document's information entries.
#pragma once

#include <QAbstractScrollArea>
#include <QByteArray>
#include <QImage>
#include <QString>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "exe/preview/uPreviewViewer.h"

namespace Poppler {
class Document;
}
class QLabel;
class QPushButton;
class QStackedWidget;
class TPreviewReader;

// The zoom steps in percent.
inline constexpr std::array<int, 15> PDFZoomSteps = {10, 20, 30, 40, 50, 60, 75, 100, 125, 150, 200, 300, 400, 600, 800};
int PDFZoomIn(int zoom);
int PDFZoomOut(int zoom);
int PDFClampZoom(int zoom);

// The pages of one document one under another, each rendered when seen.
class TPdfPageView : public QAbstractScrollArea {
public:
    explicit TPdfPageView(QWidget* parent = nullptr);
    // The document stays the caller's; null clears the view.
    void SetDocument(Poppler::Document* document);
    int PageCount() const { return static_cast<int>(FPages.size()); }
    // Counted from 0: the page last gone to, or the one scrolled to.
    int CurrentPage() const { return FCurrent; }
    void GoPage(int index);
    int Zoom() const { return FZoom; }
    // An explicit zoom; it ends fitting.
    void SetZoom(int zoom);
    // Fits the current page's width (or the whole page) now and after every resize.
    enum TFit : uint8_t { fitNone, fitWidth, fitPage };
    void Fit(TFit fit);
    // The zooms that fit the current page's width, or the whole page, into the view.
    int FitWidthZoom() const;
    int FitPageZoom() const;

    std::function<void(int page)> OnChangeViewPage;  // counted from 1
    std::function<void(int zoom)> OnZoomChanged;     // by a resize while fitting

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    QSize PagePixels(int index) const;
    void Relayout();
    void ApplyZoom(int zoom);
    void ReportPage();
    int PageAtScroll() const;
    QImage Rendered(int index, const QRect& part);

    Poppler::Document* FDocument = nullptr;
    std::vector<QSizeF> FPages;     // in points
    std::vector<int64_t> FTops;     // pixel top of each page
    int64_t FHeight = 0, FWidth = 0;
    int FZoom = 100;
    TFit FFit = fitNone;
    int FLastPage = -1;
    int FCurrent = 0;
    bool FGoing = false;  // scrolling to a page chosen by command
    std::map<int, QImage> FCache;   // whole pages at the current zoom
};

class TfrPreviewPDF : public TPreviewViewer {
public:
    explicit TfrPreviewPDF(TfrPreview_main& host);
    ~TfrPreviewPDF() override;

    bool PreviewFile(const std::string& fileName, TExtensionList list) override;
    bool GetThumbnail(TThumbnailRequest& request) override;
    void ClearPreview() override;
    bool CanShowMenuButtons() const override { return !IsPreviewPasswordProtected; }
    void TestDump(std::vector<std::string>& lines) const override;

    int GetCurrentPage() const;  // counted from 1; 0 with no document
    int GetCurrentZoom() const;
    void GoFirstPage();
    void GoPrevPage();
    void GoNextPage();
    void GoLastPage();
    void GoPage(int pageNumber);
    void ZoomIn();
    void ZoomOut();
    void ZoomFitWidth();
    void ZoomFitPage();
    void SetZoom(int zoom);

    bool IsPreviewPasswordProtected = false;

protected:
    QWidget* FocusWidget() const override;

private:
    bool LoadPreview();
    void ShowPasswordPanel(bool show);
    void ReportZoom(int zoom);
    void PasswordClicked();
    void ChangePage(int page);

    QStackedWidget* FStack;
    TPdfPageView* FView;
    QWidget* pnPassword;
    QLabel* lblPassword;
    QPushButton* btnPassword;
    std::unique_ptr<Poppler::Document> FDocument;
    QByteArray FBytes;                       // the document when read ahead
    std::unique_ptr<TPreviewReader> FReader; // the document when larger
    int FZoom = 0;
};

// The "name=value" lines of a document's information entries.
std::vector<std::string> PDFInfoLines(const Poppler::Document& document);
// Reads a document from bytes; null when it is no PDF. A locked one is answered locked.
std::unique_ptr<Poppler::Document> LoadPDF(const QByteArray& bytes);
