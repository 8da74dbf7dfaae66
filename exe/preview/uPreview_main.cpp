/*
 * Hosts the viewers in one panel and runs previews, thumbnails and details through them. A request
 * for a preview just records the file and starts a short timer; the timer waits for a running
 * preview and for playback to end, then shows the file with the viewer of its extension, or with
 * the icon viewer if that fails. Work stops by agreement: long steps handle messages, a new
 * request raises CanAbort meanwhile, and the step tests it afterwards. Previews and thumbnails
 * each have a file slot with number, flags and read-ahead bytes; details borrow the thumbnail's
 * slot.
 */
#include "exe/preview/uPreview_main.h"

#include <QBuffer>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "engine/catalog/e_uFiles.h"
#include "exe/preview/uPreviewArchive.h"
#include "exe/preview/uPreviewLink.h"
#include "exe/preview/uPreviewMail.h"
#include "exe/preview/uPreviewPDF.h"
#include "exe/preview/uPreviewMultimedia.h"
#include "exe/preview/uThumbnailJpeg.h"
#include "foundation/gui/uApplication.h"
#include "foundation/gui/uDrawing.h"
#include "foundation/gui/uSystemIcons.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uMessageLoop.h"

namespace {

// PrefillFile tests the abort flag once per chunk of 128 KiB, so a larger chunk makes a stop wait
// longer.
constexpr int64_t PrefillChunk = 131072;
constexpr int ThumbnailBox = 114;

}  // namespace

// Draws a padlock into a 48 x 48 area with its top left corner at x, y. The caller's pen, brush
// and hints are restored at the end.
void DrawPasswordPicture(QPainter& painter, int x, int y)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x5A, 0x67, 0x79), 5));
    painter.setBrush(Qt::NoBrush);
    // Qt counts angles in sixteenths of a degree, so 180 * 16 is the upper half of the ellipse.
    // Its box starts at y + 4 and is 28 high, which puts the ends at y + 18; the two lines lead on
    // from there to the body at y + 22.
    painter.drawArc(QRect(x + 12, y + 4, 24, 28), 0, 180 * 16);
    painter.drawLine(x + 12, y + 18, x + 12, y + 22);
    painter.drawLine(x + 36, y + 18, x + 36, y + 22);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xE0, 0xA0, 0x20));
    painter.drawRoundedRect(QRect(x + 6, y + 22, 36, 24), 4, 4);
    painter.restore();
}

QPixmap PasswordPicture()
{
    QPixmap picture(48, 48);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    DrawPasswordPicture(painter, 0, 0);
    return picture;
}

QString PasswordNotice()
{
    const std::string& text = Lang_s_PreviewMain[34];
    return QString::fromStdString(text.empty() ? std::string("The document is password protected") : text);
}

// The page belongs to the stack. The returned label has no text yet; the caller fills it and can
// pass it to AddPasswordButton.
QLabel* AddPasswordPage(QStackedWidget& stack)
{
    // One column, so that a narrow panel wraps the notice instead of cutting it.
    auto* page = new QWidget(&stack);
    page->setObjectName(QStringLiteral("pnPassword"));
    auto* layout = new QVBoxLayout(page);
    auto* picture = new QLabel(page);
    picture->setPixmap(PasswordPicture());
    picture->setAlignment(Qt::AlignCenter);
    auto* notice = new QLabel(page);
    notice->setObjectName(QStringLiteral("lblPassword"));
    notice->setWordWrap(true);
    notice->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    layout->addStretch(1);
    layout->addWidget(picture);
    layout->addWidget(notice);
    layout->addStretch(2);  // a third of the free height above
    stack.addWidget(page);
    return notice;
}

QPushButton* AddPasswordButton(QLabel& notice)
{
    QWidget* page = notice.parentWidget();
    auto* button = new QPushButton(QStringLiteral("Enter password"), page);
    button->setObjectName(QStringLiteral("btnPassword"));
    // On a page of AddPasswordPage the stretch is item 0, the picture 1 and the notice 2, so the
    // button goes in at 3, above the lower stretch.
    if (auto* column = qobject_cast<QBoxLayout*>(page->layout()))
        column->insertWidget(column->indexOf(&notice) + 1, button, 0, Qt::AlignHCenter);
    return button;
}

TfrPreview_main::TfrPreview_main(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("frPreview_main"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    tmrPreview.setInterval(10);
    tmrProgress.setInterval(400);
    // A tick calls ShowPreview when nothing is under way. The early returns leave the timer
    // running, so the tests are made again after the next interval, 10 ms by default. CanAbort is
    // lowered just before the new preview begins.
    connect(&tmrPreview, &QTimer::timeout, this, [this] {
        // A preview still running is told to stop; the next tick tries again.
        if (PreviewedFile.IsPrepearing) {
            PreviewedFile.CanAbort = true;
            return;
        }
        // Playback ends before the next file opens.
        if (TfrPreviewMultimedia* player = Multimedia(); player && player->IsPlaying()) {
            player->StopPlayer();
            ProcessMessagesNow();
            PreviewedFile.CanAbort = true;
            return;
        }
        tmrPreview.stop();
        PreviewedFile.CanAbort = false;
        ShowPreview();
    });
    connect(&tmrProgress, &QTimer::timeout, this, [this] { ProgressTick(); });
    // Comes last, because SetViewer adds frames to the layout made above.
    CreatePreviewViewers(*this);
}

TfrPreview_main::~TfrPreview_main()
{
    PreviewedFile.CanAbort = true;
    ThumbnailFile.CanAbort = true;
}

void TfrPreview_main::SetViewer(TPreviewType type, std::unique_ptr<TPreviewViewer> viewer)
{
    if (type > ptText) return;
    // FShown is a plain pointer to a viewer that FViewers owns, so it is dropped before the
    // assignment below destroys the old one.
    if (FViewers[type] && FShown == FViewers[type].get()) FShown = nullptr;
    FViewers[type] = std::move(viewer);
    if (QWidget* frame = FViewers[type] ? FViewers[type]->Frame() : nullptr) {
        frame->setParent(this);
        layout()->addWidget(frame);
        frame->hide();
    }
}

void TfrPreview_main::SetTimerIntervals(int previewMs, int progressMs)
{
    tmrPreview.setInterval(previewMs);
    tmrProgress.setInterval(progressMs);
}

// Returns before anything is shown. CanAbort stops a preview in progress, and starting a running
// timer restarts its interval, so requests less than one interval apart end in one preview, of the
// last file.
void TfrPreview_main::PreviewFile(int64_t fileIndex, bool isRecoveryList)
{
    PreviewedFile.CanAbort = true;
    PreviewedFile.FileIndex = fileIndex;
    PreviewedFile.IsRecoveryList = isRecoveryList;
    tmrPreview.start();
}

// True means that the viewer of the file's kind accepted the file and no abort came. A file that
// ends with the icon viewer, or with an empty panel after an abort, gives false.
bool TfrPreview_main::ShowPreview()
{
    // Stays set until the function returns, on whatever path. Messages are handled during a
    // preview, and the timer's tick relies on this flag not to start a second one inside the
    // first.
    PreviewedFile.IsPrepearing = true;
    const auto prepared = qScopeGuard([this] { PreviewedFile.IsPrepearing = false; });
    FPreviewType = ptClear;
    TPreviewViewer* accepted = nullptr;
    // A new request changes PreviewedFile.FileIndex while this preview runs; the copy lets
    // OnPreviewStart and OnPreviewFinish name the same file.
    const int64_t fileIndex = PreviewedFile.FileIndex;
    try {
        if (!PreviewLink.IsFileWrongNumber(fileIndex)) {
            AbortThumbnailByPreview();
            if (OnPreviewStart) OnPreviewStart(fileIndex);
            if (OnSetChangeFirstClusterVisible) OnSetChangeFirstClusterVisible(PreviewLink.GetFirstClusters(fileIndex));
            // Stopping the thumbnail above handles messages, so a newer request may already have
            // come in.
            if (!PreviewedFile.CanAbort) {
                rProgress = 0;
                if (OnProgressChanged) OnProgressChanged(0);
                ProgressCount = 0;
                tmrProgress.start();
                const std::string name = PreviewLink.GetFileName(fileIndex);
                const TExtensionList list = ExtensionListOf(name);
                const TPreviewType type = PreviewTypeOf(list);
                TPreviewViewer* viewer = type == ptClear ? nullptr : FViewers[type].get();
                if (viewer && viewer->PreviewFile(name, list)) {
                    accepted = viewer;
                    FPreviewType = type;
                }
            }
        }
    } catch (...) {
        ReportCaughtFault("preview of a file");
        accepted = nullptr;
    }
    // The final progress is 1, after a failure too. ProgressCount goes from 1 to 2 in the call, so
    // the first-tick branch, which empties the panel, does not run here.
    rProgress = 1;
    ProgressCount = 1;
    ProgressTick();
    // A request that arrives here still counts, as CanAbort is tested again before a frame is
    // shown.
    ProcessMessagesNow();
    tmrProgress.stop();
    // Lets go of the read-ahead bytes. A viewer that needs the file later has to read it again, as
    // the text viewer does for another encoding.
    PreviewedFile.Data = TByteDynArray();
    if (OnStatusChanged) OnStatusChanged(true);
    if (accepted && !PreviewedFile.CanAbort) {
        if (OnTypeChanged) OnTypeChanged(FPreviewType);
        ShowViewerFrame(accepted);
    } else {
        accepted = nullptr;
        FPreviewType = ptClear;
        if (OnTypeChanged) OnTypeChanged(ptClear);
        TPreviewViewer* icon = FViewers[ptClear].get();
        if (!PreviewedFile.CanAbort && icon && icon->PreviewFile(PreviewLink.GetFileName(fileIndex), elNone))
            ShowViewerFrame(icon);
        else
            ShowViewerFrame(nullptr);
    }
    if (OnPreviewFinish) OnPreviewFinish(fileIndex);
    return accepted != nullptr;
}

// ShowPreview sets the count to 0 before it starts the timer, so the first tick, 400 ms later by
// default, makes it 1. A preview that finishes sooner skips the branch below, and the previous
// viewer stays up until it is replaced.
void TfrPreview_main::ProgressTick()
{
    ++ProgressCount;
    if (OnProgressChanged) OnProgressChanged(rProgress);
    if (ProgressCount == 1) {
        // A preview that runs this long no longer keeps the previous viewer up.
        if (OnStatusChanged) OnStatusChanged(false);
        if (PreviewedFile.IsPrepearing) {
            ShowViewerFrame(nullptr);
            if (OnTypeChanged) OnTypeChanged(ptClear);
        }
    }
}

// Puts up the file's icon while a viewer is still at work. FPreviewType is ptClear during that
// time, so IsViewerFocused answers false and keys are not routed to the icon viewer.
void TfrPreview_main::ShowIconWhileWorking()
{
    if (!PreviewedFile.IsPrepearing || PreviewedFile.CanAbort) return;
    TPreviewViewer* icon = FViewers[ptClear].get();
    if (icon && icon->PreviewFile(PreviewLink.GetFileName(PreviewedFile.FileIndex), elNone)) ShowViewerFrame(icon);
}

// The others are hidden first, so two frames are not visible together; null leaves the panel
// empty.
void TfrPreview_main::ShowViewerFrame(TPreviewViewer* viewer)
{
    for (const auto& v : FViewers)
        if (v && v.get() != viewer && v->Frame()) v->Frame()->hide();
    FShown = viewer;
    if (viewer && viewer->Frame()) viewer->Frame()->show();
}

void TfrPreview_main::ClearPreview()
{
    PreviewedFile.CanAbort = true;
    ProcessMessagesNow();
    ShowViewerFrame(nullptr);
    for (const auto& v : FViewers)
        if (v) v->ClearPreview();
    PreviewedFile.FileIndex = -1;
    PreviewedFile.IsRecoveryList = false;
    PreviewedFile.Truncated = false;
    PreviewedFile.DataStartingByte = 0;
    PreviewedFile.Data = TByteDynArray();
    FPreviewType = ptClear;
    if (OnTypeChanged) OnTypeChanged(ptClear);
}

bool TfrPreview_main::PrefillPreviewedFile(int64_t start, int64_t size, bool forHex)
{
    return PrefillFile(forHex, PreviewedFile, start, size);
}

bool TfrPreview_main::PrefillThumbnailFile(int64_t start, int64_t size, bool forHex)
{
    return PrefillFile(forHex, ThumbnailFile, start, size);
}

// Fills a file slot from start; a size of 0 or less, or beyond the file, becomes the file's size.
// True with Truncated set and no bytes means that the file is above its kind's limit and the
// viewer must read for itself. True can also come with part of the bytes after an abort, so
// callers test CanAbort next. An empty file gives false.
bool TfrPreview_main::PrefillFile(bool forHex, TPreviewedFile& file, int64_t start, int64_t size)
{
    file.Truncated = false;
    file.Data.clear();
    if (PreviewLink.IsFileWrongNumber(file.FileIndex)) return false;
    const int64_t fileSize = std::max<int64_t>(0, PreviewLink.GetFileSize(file.FileIndex));
    start = std::max<int64_t>(0, start);
    if (size <= 0 || size > fileSize) size = fileSize;
    file.DataStartingByte = start;
    // The hex path reads in one call, without the limit, progress or a look at CanAbort.
    if (forHex) {
        PreviewLink.GetFileData(file.Data, file.FileIndex, start, size);
        return !file.Data.empty();
    }
    const int64_t limit = GetPrefillLimit(PreviewLink.GetFileName(file.FileIndex));
    // The limit is held against the whole file, not against size: asking for the first bytes of a
    // 9 MiB text file, whose limit is 8 MiB, reads nothing either.
    if (limit > 0 && fileSize > limit) {
        file.Truncated = true;
        return true;
    }
    file.Data.reserve(static_cast<size_t>(std::max<int64_t>(0, std::min(size, fileSize - start))));
    int64_t done = 0;
    TByteDynArray chunk;
    // A file of 300000 bytes read whole comes in chunks of 131072, 131072 and 37856 bytes. An
    // empty answer ends the loop and keeps what was read so far.
    while (done < size) {
        PreviewLink.GetFileData(chunk, file.FileIndex, start + done, std::min(PrefillChunk, size - done));
        if (chunk.empty()) break;
        // Never past the file's end, whatever the reader answered.
        const int64_t room = std::min(size - done, fileSize - (start + done));
        const int64_t n = std::min<int64_t>(static_cast<int64_t>(chunk.size()), room);
        if (n <= 0) break;
        file.Data.insert(file.Data.end(), chunk.begin(), chunk.begin() + n);
        done += n;
        // This lets a new request or ClearPreview raise CanAbort in the middle of a long read; the
        // test below then ends it.
        ProcessMessages();
        // Thumbnails read through the same loop but must not move the preview's progress.
        if (&file == &PreviewedFile) rProgress = static_cast<double>(done) / static_cast<double>(size);
        if (file.CanAbort) break;
    }
    return file.Truncated || !file.Data.empty();
}

// Decides whether AppMessage gives keys to the viewer. Kinds not named here, such as pictures and
// PDF, answer false even when their widget has the focus; a player in full screen gets the keys
// without it.
bool TfrPreview_main::IsViewerFocused() const
{
    if (!FShown) return false;
    switch (FPreviewType) {
    case ptMultimedia:
        return IsFullScreen || FShown->IsFocused();
    case ptDocument:
    case ptArchive:
    case ptMail:
    case ptContact:
    case ptText:
        return FShown->IsFocused();
    default:
        return false;
    }
}

bool TfrPreview_main::AppMessage(QKeyEvent& key)
{
    if ((key.type() != QEvent::KeyPress && key.type() != QEvent::ShortcutOverride) || !IsViewerFocused()) return false;
    const int k = key.key();
    const bool ctrl = key.modifiers() & Qt::ControlModifier;
    // Qt sends ShortcutOverride before it tries a shortcut. Accepting it makes the key arrive as
    // an ordinary key press, which then reaches KeyDown below.
    if (key.type() == QEvent::ShortcutOverride) {
        // The window's shortcuts (Select all, Find partitions) give way to the viewer's own keys.
        const bool viewerKey =
            (k == Qt::Key_A && ctrl) || (FPreviewType == ptMultimedia && ctrl && (k == Qt::Key_P || k == Qt::Key_F1));
        if (viewerKey) key.accept();
        return viewerKey;
    }
    // Keys the file list would act on stay with the viewer, and so does every key the viewer acts on.
    const bool listKey = k == Qt::Key_Backspace || k == Qt::Key_Return || k == Qt::Key_Enter || k == Qt::Key_A;
    // Key events start out accepted, so the flag is lowered first; if it is up after KeyDown, the
    // viewer has used the key. The keys in listKey count as the viewer's even when KeyDown leaves
    // them alone.
    key.ignore();
    FShown->KeyDown(key);
    const bool acted = key.isAccepted();
    key.accept();
    return listKey || acted;
}

void TfrPreview_main::SetFocusToShowed()
{
    if (FShown && FPreviewType != ptClear && FPreviewType != ptImage) FShown->SetFocusToShowed();
}

void TfrPreview_main::Command(TViewerCommand command)
{
    if (FShown) FShown->Command(command);
}

// Null when the slot is empty or holds a viewer of another class; the playback commands below then
// do nothing.
TfrPreviewMultimedia* TfrPreview_main::Multimedia() const
{
    return dynamic_cast<TfrPreviewMultimedia*>(FViewers[ptMultimedia].get());
}

bool TfrPreview_main::IsMultimediaPlaying() const
{
    const TfrPreviewMultimedia* player = Multimedia();
    return player && player->IsPlaying();
}

void TfrPreview_main::MultimediaPlay()
{
    if (TfrPreviewMultimedia* player = Multimedia()) player->Play();
}

void TfrPreview_main::MultimediaStop()
{
    if (TfrPreviewMultimedia* player = Multimedia()) player->Stop();
}

void TfrPreview_main::MultimediaRew()
{
    if (TfrPreviewMultimedia* player = Multimedia()) player->Rew();
}

void TfrPreview_main::MultimediaFwd()
{
    if (TfrPreviewMultimedia* player = Multimedia()) player->Fwd();
}

void TfrPreview_main::MultimediaShowVolume(int xpos)
{
    if (TfrPreviewMultimedia* player = Multimedia()) player->ShowVolume(xpos);
}

void TfrPreview_main::BeforeFullScreen()
{
    if (FPreviewType == ptMultimedia)
        if (TfrPreviewMultimedia* player = Multimedia()) player->BeforeFullScreen();
}

bool TfrPreview_main::ViewerCanShowMenuButtons(TPreviewType type) const
{
    // The range is tested before the type serves as an index.
    return type <= ptText && FViewers[type] && FViewers[type]->CanShowMenuButtons();
}

void TfrPreview_main::ArchiveChangeViewStyle(int style)
{
    if (auto* archive = dynamic_cast<TfrPreviewArchive*>(FViewers[ptArchive].get())) archive->ChangeViewStyle(style);
}

void TfrPreview_main::ArchiveSetNextViewStyle()
{
    if (auto* archive = dynamic_cast<TfrPreviewArchive*>(FViewers[ptArchive].get())) archive->SetNextViewStyle();
}

// ---- Thumbnails and details ----

bool TfrPreview_main::IsPreviewBusy() const
{
    // Playback counts as busy although the preview that started it has ended.
    if (PreviewedFile.IsPrepearing || IsMultimediaPlaying()) return true;
    return OnGetIsFullWindowShowing && OnGetIsFullWindowShowing();
}

// Raises the flag and handles messages, but does not wait until the thumbnail has ended.
void TfrPreview_main::AbortThumbnail()
{
    ThumbnailFile.CanAbort = true;
    ProcessMessagesNow();
}

// The extra mark tells this abort from others; GetThumbnail reports it as abortedByPreview.
void TfrPreview_main::AbortThumbnailByPreview()
{
    if (!ThumbnailFile.IsPrepearing) return;
    AbortThumbnail();
    ThumbnailAbortedByPreview = true;
}

// Shared by GetThumbnail and GetDetails, which must set ThumbnailFile.FileIndex first. The name
// and list in the request are overwritten here. Audio and video have the same viewer type, so the
// list decides the quality for video.
bool TfrPreview_main::GetViewerThumbnail(TThumbnailRequest& request, int& quality, int lowQuality, int highQuality)
{
    request.Text.clear();
    request.IsPasswordProtected = false;
    quality = lowQuality;
    request.FileName = PreviewLink.GetFileName(ThumbnailFile.FileIndex);
    request.List = ExtensionListOf(request.FileName);
    const TPreviewType type = PreviewTypeOf(request.List);
    TPreviewViewer* viewer = type == ptClear ? nullptr : FViewers[type].get();
    if (!viewer) return false;
    const bool result = viewer->GetThumbnail(request);
    // Photographs and video frames keep the low quality; drawn pictures the high one.
    if (type == ptImage || request.List == elVideo) quality = lowQuality;
    else quality = highQuality;
    return result;
}

// True when a thumbnail was made and stored. For a wrong number neither flag is written, so the
// caller sets both beforehand. A busy panel answers at once with an abort by the preview and
// leaves the thumbnail slot alone.
bool TfrPreview_main::GetThumbnail(int64_t fileIndex, bool& isAborting, bool& abortedByPreview, int charsCount,
                                   int lowQuality, int highQuality)
{
    if (PreviewLink.IsFileWrongNumber(fileIndex)) return false;
    if (IsPreviewBusy()) {
        isAborting = true;
        abortedByPreview = true;
        return false;
    }
    ThumbnailAbortedByPreview = false;
    ThumbnailFile.IsPrepearing = true;
    ThumbnailFile.CanAbort = false;
    ThumbnailFile.FileIndex = fileIndex;
    bool result = false;
    // Starts from the stored thumbnail, so fields that this run does not fill keep their values.
    TThumbnail thumbnail = Files.Get(fileIndex).FileInfo.Thumbnail;
    try {
        TThumbnailRequest request;
        request.Width = request.Height = ThumbnailBox;
        request.Background = GetWindowShadeLight();
        request.CharsCount = charsCount;
        int quality = lowQuality;
        result = GetViewerThumbnail(request, quality, lowQuality, highQuality);
        if (ThumbnailFile.CanAbort) result = false;
        if (result && request.IsPasswordProtected) {
            // The password picture with the file's icon over it.
            QImage picture(ThumbnailBox, ThumbnailBox, QImage::Format_RGB32);
            picture.fill(request.Background);
            QPainter painter(&picture);
            if (frGeneral && SystemIcons) {
                const int icon = SystemIcons->GetFileIcon(request.FileName, false);
                // The order matters: the padlock's area covers 60 to 107 both ways and the icon,
                // placed at (114 - 48) / 2 = 33, covers 33 to 80, so the icon lies over the
                // padlock's upper left part.
                DrawPasswordPicture(painter, 60, 60);
                painter.drawPixmap((ThumbnailBox - 48) / 2, (ThumbnailBox - 48) / 2, frGeneral->ilFiles48.Get(icon));
            } else {
                DrawPasswordPicture(painter, 60, 60);
            }
            painter.end();
            request.Picture = picture;
            request.Text.clear();
            quality = highQuality;
        }
        if (result) {
            // Text wins over a picture; without text, success depends on the conversion of the
            // picture.
            if (!request.Text.empty()) thumbnail.Text = request.Text;
            else result = BitmapToThumbnail(request.Picture, thumbnail.Image, quality, ThumbnailBox, ThumbnailBox);
        }
    } catch (...) {
        ReportCaughtFault("thumbnail of a file");
        result = false;
    }
    isAborting = ThumbnailFile.CanAbort;
    abortedByPreview = isAborting && ThumbnailAbortedByPreview;
    // A failure is stored as well: Received is set, and a thumbnail with neither image nor text is
    // marked Broken. An aborted run stores nothing.
    if (!isAborting) {
        thumbnail.Received = true;
        thumbnail.Broken = thumbnail.Image.empty() && thumbnail.Text.empty();
        Files.SetThumbnail(fileIndex, thumbnail);
    }
    ThumbnailFile.IsPrepearing = false;
    ThumbnailFile.Data = TByteDynArray();
    return result && !isAborting;
}

// Gets the details through the thumbnail path with the content switched off. Kinds not named in
// the switch get an empty answer before the slot is touched.
TDetails TfrPreview_main::GetDetails(int64_t fileIndex)
{
    TDetails result;
    try {
        if (PreviewLink.IsFileWrongNumber(fileIndex) || PreviewLink.GetFileIsFolder(fileIndex)) return result;
        const TExtensionList list = ExtensionListOf(PreviewLink.GetFileName(fileIndex));
        switch (list) {
        case elImage:
        case elRaw:
        case elDocument:
        case elSpreadsheet:
        case elPDF:
        case elHtml:
        case elText:
            break;
        default:
            return result;
        }
        if (ThumbnailFile.IsPrepearing) AbortThumbnail();
        ThumbnailAbortedByPreview = false;
        ThumbnailFile.IsPrepearing = true;
        ThumbnailFile.CanAbort = false;
        ThumbnailFile.FileIndex = fileIndex;
        TThumbnailRequest request;
        request.Width = request.Height = 0;
        request.WantContent = false;
        request.WantDetails = true;
        int quality = 70;
        GetViewerThumbnail(request, quality, 70, 80);
        result = std::move(request.Details);
    } catch (...) {
        ReportCaughtFault("details of a file");
    }
    ThumbnailFile.IsPrepearing = false;
    ThumbnailFile.Data = TByteDynArray();
    return result;
}

// The pattern of the six methods from here on: with canCall false the rows are just returned, as
// thumbnail and details requests need; with true they also go to OnShowDetails, and without a
// listener they are not worked out and the answer is empty.
TDetails TfrPreview_main::GetImageDetails(int32_t width, int32_t height, bool canCall)
{
    if (!canCall) return PreviewDetails.GetImageDetails(width, height);
    if (!OnShowDetails) return {};
    TDetails d = PreviewDetails.GetImageDetails(width, height);
    OnShowDetails(d);
    return d;
}

TDetails TfrPreview_main::GetTextDetails(const std::string& fileName, const std::string& text, bool canCall)
{
    if (!canCall) return PreviewDetails.GetTextDetails(fileName, text);
    if (!OnShowDetails) return {};
    TDetails d = PreviewDetails.GetTextDetails(fileName, text);
    OnShowDetails(d);
    return d;
}

TDetails TfrPreview_main::GetHTMLDetails(const std::string& title, const std::string& source, bool canCall)
{
    if (!canCall) return PreviewDetails.GetHTMLDetails(title, source);
    if (!OnShowDetails) return {};
    TDetails d = PreviewDetails.GetHTMLDetails(title, source);
    OnShowDetails(d);
    return d;
}

TDetails TfrPreview_main::GetPDFDetails(const std::vector<std::string>& lines, bool canCall)
{
    if (!canCall) return PreviewDetails.GetPDFDetails(lines);
    if (!OnShowDetails) return {};
    TDetails d = PreviewDetails.GetPDFDetails(lines);
    OnShowDetails(d);
    return d;
}

TDetails TfrPreview_main::GetDocumentDetails(const TDocumentSummary* summary, const std::vector<std::string>& lines,
                                             const std::string& appName, bool canCall)
{
    if (!canCall) return PreviewDetails.GetDocumentDetails(summary, lines, appName);
    if (!OnShowDetails) return {};
    TDetails d = PreviewDetails.GetDocumentDetails(summary, lines, appName);
    OnShowDetails(d);
    return d;
}

TDetails TfrPreview_main::GetSpreadsheetDetails(const std::string& appName, int32_t sheetCount,
                                                const std::string& sheetName, int32_t rowCount, int32_t colCount,
                                                bool canCall)
{
    if (!canCall) return PreviewDetails.GetSpreadsheetDetails(appName, sheetCount, sheetName, rowCount, colCount);
    if (!OnShowDetails) return {};
    TDetails d = PreviewDetails.GetSpreadsheetDetails(appName, sheetCount, sheetName, rowCount, colCount);
    OnShowDetails(d);
    return d;
}

// ---- PDF commands ----

TfrPreviewPDF* TfrPreview_main::PDF() const { return dynamic_cast<TfrPreviewPDF*>(FViewers[ptPDF].get()); }

// Makes a host method that hands its command to the PDF viewer and does nothing without one.
#define PDF_COMMAND(name, call)                \
    void TfrPreview_main::name()               \
    {                                          \
        if (TfrPreviewPDF* v = PDF()) v->call(); \
    }
PDF_COMMAND(PDFGoFirstPage, GoFirstPage)
PDF_COMMAND(PDFGoPrevPage, GoPrevPage)
PDF_COMMAND(PDFGoNextPage, GoNextPage)
PDF_COMMAND(PDFGoLastPage, GoLastPage)
PDF_COMMAND(PDFZoomIn, ZoomIn)
PDF_COMMAND(PDFZoomOut, ZoomOut)
PDF_COMMAND(PDFZoomFitWidth, ZoomFitWidth)
PDF_COMMAND(PDFZoomFitPage, ZoomFitPage)
#undef PDF_COMMAND

void TfrPreview_main::PDFGoPage(int pageNumber)
{
    if (TfrPreviewPDF* v = PDF()) v->GoPage(pageNumber);
    ProcessMessagesNow();
}

void TfrPreview_main::PDFSetZoom(int zoom)
{
    if (TfrPreviewPDF* v = PDF()) v->SetZoom(zoom);
}

int TfrPreview_main::PDFGetCurrentPage() const
{
    TfrPreviewPDF* v = PDF();
    return v ? v->GetCurrentPage() : 0;
}

int TfrPreview_main::PDFGetCurrentZoom() const
{
    TfrPreviewPDF* v = PDF();
    // Without a PDF viewer the zoom reads 1, while the page above reads 0.
    return v ? v->GetCurrentZoom() : 1;
}

// ---- Mail commands ----

void TfrPreview_main::MailSaveAttach()
{
    // An empty slot or a viewer of another class makes this and the next two commands do nothing.
    if (auto* mail = dynamic_cast<TfrPreviewMail*>(FViewers[ptMail].get())) mail->SaveAttach();
}

void TfrPreview_main::MailSaveAllAttach()
{
    if (auto* mail = dynamic_cast<TfrPreviewMail*>(FViewers[ptMail].get())) mail->SaveAllAttach();
}

void TfrPreview_main::AddMailPopup(QMenu* pmMail)
{
    if (auto* mail = dynamic_cast<TfrPreviewMail*>(FViewers[ptMail].get())) mail->AddPopup(pmMail);
}

void TfrPreview_main::ImageReceived(const QImage& picture)
{
    if (OnImageReceived) OnImageReceived(picture);
}

std::vector<std::string> TfrPreview_main::TestDump() const
{
    std::vector<std::string> lines;
    const int64_t n = PreviewedFile.FileIndex;
    lines.push_back(std::string("viewer=") + (FShown ? PreviewTypeName(FPreviewType) : "none"));
    lines.push_back("file=" + PreviewLink.GetFileName(n));
    if (FShown) FShown->TestDump(lines);
    std::string thumbnail = "none";
    if (!Files.IsWrongNumber(n)) {
        const TThumbnail t = Files.Get(n).FileInfo.Thumbnail;
        QImage picture;
        // The stored bytes are decoded just to learn the picture's size. A thumbnail with text
        // alone, or bytes that do not decode, stays at none.
        if (!t.Image.empty() && picture.loadFromData(t.Image.data(), static_cast<int>(t.Image.size()), "JPEG"))
            thumbnail = std::to_string(picture.width()) + "x" + std::to_string(picture.height());
    }
    lines.push_back("thumbnail=" + thumbnail);
    lines.push_back(std::string("focused=") + (IsViewerFocused() ? "1" : "0"));
    return lines;
}
