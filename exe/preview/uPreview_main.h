// TfrPreview_main: the viewer host inside the preview panel. It picks the
// viewer by the file name's extension, reads the file ahead in 128 KiB
// chunks within a limit per kind (with progress and abort), starts each
// preview from a short timer once the previous one has stopped, falls back
// to the file's icon, and makes thumbnails and details through the viewers.
#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/e_uTypes.h"
#include "exe/preview/uPreviewDetails.h"
#include "exe/preview/uPreviewTypes.h"
#include "exe/preview/uPreviewViewer.h"

class QKeyEvent;
class QLabel;
class QMenu;
class QPainter;
class QPixmap;
class QPushButton;
class QStackedWidget;
class TfrPreviewPDF;
class TfrPreviewMultimedia;

struct TPreviewedFile {
    bool IsPrepearing = false;
    bool CanAbort = false;
    int64_t FileIndex = -1;
    bool IsRecoveryList = false;
    bool Truncated = false;  // above its kind's limit: nothing was read ahead
    int64_t DataStartingByte = 0;
    TByteDynArray Data;
};

class TfrPreview_main : public QWidget {
public:
    explicit TfrPreview_main(QWidget* parent = nullptr);
    ~TfrPreview_main() override;

    // Stops a running preview and previews fileIndex from the timer.
    void PreviewFile(int64_t fileIndex, bool isRecoveryList);
    void ClearPreview();
    // A key-down (or its shortcut override) of the window: the focused viewer
    // acts on it; true when it must go no further.
    bool AppMessage(QKeyEvent& key);
    // The showing viewer has the keyboard focus (a playing picture: always in full screen).
    bool IsViewerFocused() const;
    void SetFocusToShowed();
    void Command(TViewerCommand command);
    bool ViewerCanShowMenuButtons(TPreviewType type) const;

    // Thumbnails and details. True when a picture or text was stored with the entry.
    bool GetThumbnail(int64_t fileIndex, bool& isAborting, bool& abortedByPreview, int charsCount, int lowQuality,
                      int highQuality);
    TDetails GetDetails(int64_t fileIndex);
    void AbortThumbnail();
    void AbortThumbnailByPreview();
    bool IsPreviewBusy() const;

    // For the viewers.
    bool PrefillPreviewedFile(int64_t start, int64_t size, bool forHex);
    bool PrefillThumbnailFile(int64_t start, int64_t size, bool forHex);
    bool CanPreviewAbort() const { return PreviewedFile.CanAbort; }
    bool CanThumbnailAbort() const { return ThumbnailFile.CanAbort; }
    void ChangeProgress(double progress) { rProgress = progress; }
    TDetails GetImageDetails(int32_t width, int32_t height, bool canCall);
    TDetails GetTextDetails(const std::string& fileName, const std::string& text, bool canCall);
    TDetails GetHTMLDetails(const std::string& title, const std::string& source, bool canCall);
    TDetails GetPDFDetails(const std::vector<std::string>& lines, bool canCall);
    TDetails GetSpreadsheetDetails(const std::string& appName, int32_t sheetCount, const std::string& sheetName,
                                   int32_t rowCount, int32_t colCount, bool canCall);
    TDetails GetDocumentDetails(const TDocumentSummary* summary, const std::vector<std::string>& lines,
                                const std::string& appName, bool canCall);

    // The PDF viewer's page and zoom commands of the panel's bar.
    void PDFGoFirstPage();
    void PDFGoPrevPage();
    void PDFGoNextPage();
    void PDFGoLastPage();
    void PDFGoPage(int pageNumber);
    void PDFZoomIn();
    void PDFZoomOut();
    void PDFZoomFitWidth();
    void PDFZoomFitPage();
    void PDFSetZoom(int zoom);
    int PDFGetCurrentPage() const;
    int PDFGetCurrentZoom() const;
    void ImageReceived(const QImage& picture);

    // The viewer frames by type (ptClear: the icon viewer); null where no viewer exists yet.
    TPreviewViewer* Viewer(TPreviewType type) const { return FViewers[type].get(); }
    void SetViewer(TPreviewType type, std::unique_ptr<TPreviewViewer> viewer);
    // The visible viewer frame, or none.
    TPreviewViewer* ShownViewer() const { return FShown; }
    // key=value lines of the [preview] section of the test channel.
    std::vector<std::string> TestDump() const;
    void SetTimerIntervals(int previewMs, int progressMs);

    TPreviewType FPreviewType = ptClear;
    int ProgressCount = 0;
    bool ThumbnailAbortedByPreview = false;
    TPreviewedFile PreviewedFile;
    TPreviewedFile ThumbnailFile;
    double rProgress = 0;
    bool IsFullScreen = false;

    std::function<bool()> OnGetIsFullWindowShowing;
    std::function<void(bool)> OnSetChangeFirstClusterVisible;
    std::function<void(bool finished)> OnStatusChanged;
    std::function<void(TPreviewType)> OnTypeChanged;
    std::function<void(double)> OnProgressChanged;
    std::function<void(int64_t)> OnPreviewStart, OnPreviewFinish;
    std::function<void(const TDetails&)> OnShowDetails;
    // The icon of the selected item of the file list or the recovery list.
    std::function<bool(QPixmap& picture, const QColor& background, bool isRecoveryList)> OnGetIcon;
    std::function<void(const QImage&)> OnImageReceived;
    std::function<void(int width, int height)> OnImageGetDimensions;
    // The archive viewer's view style (0 large icons, 1 details, 2 icons, 3 list)
    // and the count and size of its selection (of all shown items without one).
    std::function<void(int style)> OnArchiveViewStyleChanged;
    std::function<void(int64_t count, bool showSize, int64_t size)> OnArchiveInfoChanged;
    void ArchiveChangeViewStyle(int style);
    void ArchiveSetNextViewStyle();
    std::function<void(bool canFirst, bool canPrev, bool canNext, bool canLast, int page, int pageCount)>
        OnPDFSetNavigate;
    std::function<void(int zoom)> OnPDFSetZoom;
    // The audio and video viewer's time text, play state, volume and its volume button.
    std::function<void(const QString&)> OnMultimediaTimeChanged;
    std::function<void(bool paused)> OnMultimediaPaused;
    std::function<void(bool stopped)> OnMultimediaStopped;
    std::function<QWidget*()> OnMultimediaGetVolumeButton;
    std::function<void(bool mute, double volume)> OnMultimediaVolumeChanged;
    // The mail viewer: whether an attachment is selected (the save command's state).
    std::function<void(bool enabled)> OnMailSaveAttachEnabled;
    // The mail viewer's attachment commands and their context menu.
    void MailSaveAttach();
    void MailSaveAllAttach();
    void AddMailPopup(QMenu* pmMail);

    // Commands of the panel for the audio and video viewer.
    void MultimediaPlay();
    void MultimediaStop();
    void MultimediaRew();
    void MultimediaFwd();
    void MultimediaShowVolume(int xpos);
    void BeforeFullScreen();
    bool IsMultimediaPlaying() const;

    // A viewer that works a while on the previewed file shows its icon meanwhile.
    void ShowIconWhileWorking();

private:
    bool ShowPreview();
    bool PrefillFile(bool forHex, TPreviewedFile& file, int64_t start, int64_t size);
    void ShowViewerFrame(TPreviewViewer* viewer);
    void ProgressTick();
    bool GetViewerThumbnail(TThumbnailRequest& request, int& quality, int lowQuality, int highQuality);
    TfrPreviewPDF* PDF() const;
    TfrPreviewMultimedia* Multimedia() const;

    QTimer tmrPreview, tmrProgress;
    std::array<std::unique_ptr<TPreviewViewer>, ptText + 1> FViewers;
    TPreviewViewer* FShown = nullptr;
};

// The 48-pixel lock drawn on password-protected files.
void DrawPasswordPicture(QPainter& painter, int x, int y);
// The lock alone, on a transparent 48 x 48 pixmap.
QPixmap PasswordPicture();
// "The document is password protected", in the user's language.
QString PasswordNotice();
// Adds a page (named pnPassword) to stack with the lock above a wrapping
// notice, both centred, a third of the free height above them; returns the
// notice (named lblPassword).
QLabel* AddPasswordPage(QStackedWidget& stack);
// The page's "Enter password" button (named btnPassword), centred under the notice.
QPushButton* AddPasswordButton(QLabel& notice);

// Makes the viewers that exist; each later viewer adds one line here.
void CreatePreviewViewers(TfrPreview_main& host);
