// TfrPreview: the preview panel on the right of the main window (and the
// full-screen window's own panel): a header with the title, the progress
// bar and the full-screen and close buttons, the viewer host, and a bottom
// strip with the commands of the viewer that is showing.
#pragma once

#include <QAction>
#include <QDialog>
#include <QImage>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "exe/preview/uPreview_main.h"

class QLabel;
class QMenu;
class QProgressBar;
class QToolBar;
class QToolButton;

class TfrPreview : public QWidget {
public:
    explicit TfrPreview(QWidget* parent = nullptr);
    ~TfrPreview() override;

    void PreviewFile(int64_t fileIndex, bool isRecoveryList);
    void ClearPreview();
    bool GetThumbnail(int64_t fileNumber, bool& abortedByPreview);
    void AbortThumbnail();
    TDetails GetDetails(int64_t fileIndex);
    // The shown picture; null unless a picture is previewed.
    QImage GetImage() const;
    bool IsPreviewedImage() const { return frPreview_main->FPreviewType == ptImage; }
    bool IsRecoveryListPreview() const { return frPreview_main->PreviewedFile.IsRecoveryList; }
    int64_t PreviewedFileIndex() const { return frPreview_main->PreviewedFile.FileIndex; }
    void SetFrameToFullScreen();
    void ChangeLanguage();
    // A key-down of the window; true when it must go no further.
    bool AppMessage(QKeyEvent& key);
    // Every key-down of that window passes AppMessage first, whichever of its widgets has the focus.
    void HookKeysOf(QWidget& window);
    void BeforeFullScreen() { frPreview_main->BeforeFullScreen(); }
    void SetFocusToShowed() { frPreview_main->SetFocusToShowed(); }
    std::vector<std::string> TestDump() const;
    // The test channel's preview commands: "mail select N" (the Nth attachment),
    // "mail save PATH" and "mail saveall FOLDER" (the save commands with their
    // dialog answered by PATH, or by FOLDER and the proposed name).
    void TestCommand(const std::string& command);
    TfrPreview_main* Host() const { return frPreview_main; }

    // The full-screen window's close.
    std::function<void()> OnClose;
    std::function<void(const QImage&)> OnImageReceived;
    // The main window's side: full screen of a file, hide the panel, the
    // full-screen command's state, the change-first-cluster dialog and the
    // icon of the selected item of a list.
    std::function<void(int64_t fileIndex, bool isRecoveryList)> OnFullScreen;
    std::function<void()> OnHidePreview;
    std::function<void(bool enabled)> OnFullScreenEnabled;
    std::function<void(int64_t fileIndex)> OnChangeFirstCluster;
    std::function<bool(QPixmap& picture, const QColor& background, bool isRecoveryList)> OnGetIcon;

    QLabel* lblHeader;
    QProgressBar* pgMain;
    QToolButton* sbtnFullScreen;
    QToolButton* sbtnClose;
    QWidget* pnMenu;
    QToolBar* tbChangeFirstCluster;
    QToolBar* tbImage;
    QAction *actChangeFirstCluster, *actRotate90Left, *actRotate180, *actRotate90Right;
    // The archive viewer's strip: the view style button with its menu, and the item count.
    QWidget* pnArchive;
    QToolButton* tbtnArchiveView;
    QLabel* lblArchiveInfo;
    QAction *actArchiveLargeIcons, *actArchiveIcons, *actArchiveList, *actArchiveDetails;
    // The PDF viewer's bar: pages on the left, zoom on the right.
    QWidget* pnPDF;
    QLabel *lblPDFPages, *lblPDFZoom;
    QAction *actPDFFirstPage, *actPDFPrevPage, *actPDFNextPage, *actPDFLastPage;
    QAction *actPDFZoomOut, *actPDFZoomIn, *actPDFZoomWidth, *actPDFZoomPage;
    // The mail viewer's attachment commands and their menu.
    QAction *actMailSaveAttach, *actMailSaveAllAttach;
    QMenu* pmMail;
    QWidget* pnMultimedia;
    QToolBar *tbMultimedia, *tbMultimediaRight;
    QLabel* lblMultimediaInfo;
    QAction *actMultimediaPlay, *actMultimediaStop, *actMultimediaRew, *actMultimediaFwd, *actMultimediaVolume;
    bool MultimediaMute = false;
    double MultimediaVolume = 1;
    bool IsFullScreen = false;

private:
    void TypeChanged(TPreviewType type);
    void StatusChanged(bool finished);
    void ProgressChanged(double progress);
    void SetHeader(const QString& text);
    void MultimediaVolumeChanged(bool mute, double volume);
    void MultimediaPaused(bool paused);

    TfrPreview_main* frPreview_main;
    QObject* FKeyHook = nullptr;
    std::string FTestMessage;  // the last message of a test command
};

class TfPreviewFullWindow : public QDialog {
public:
    TfPreviewFullWindow(int64_t fileNumber, bool recoveryList);
    ~TfPreviewFullWindow() override;
    TfrPreview* Panel() const { return frPreview; }

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    TfrPreview* frPreview;
    int64_t FFileNumber;
    bool FRecoveryList;
    int FSetFocusTimerCount = 0;
    QTimer tmrSetFocus;
};

// The one open full-screen window, or none.
extern TfPreviewFullWindow* fPreviewFullWindow;
// Shows the file full screen, modally; nothing while one is open.
void ShowPreviewFullWindow(int64_t fileNumber, bool recoveryList);
bool IsPreviewFullWindowShowing();
