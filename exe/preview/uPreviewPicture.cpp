/*
 * Decodes picture files for the panel and for thumbnails, and draws the result. Camera-raw files
 * go through LoadRawPicture; for the others a decoder in this process is tried first, and the
 * decoder process gets the data only when that yields no picture and SandboxPictureFormat names a
 * format. Messages are handled during the work, so the host is asked again whether to abort before
 * a result is used. The box keeps the picture as decoded and scales it while painting, so rotation
 * works on the unscaled picture.
 */
#include "exe/preview/uPreviewPicture.h"

#include <QPainter>

#include "engine/formats/picture/halo.h"
#include "exe/preview/uPictureDecode.h"
#include "exe/preview/uPreviewLink.h"
#include "exe/preview/uPreviewRaw.h"
#include "exe/preview/uPreview_main.h"
#include "exe/preview/uThumbnailJpeg.h"
#include "foundation/gui/uDrawing.h"
#include "foundation/gui/uSystemIcons.h"
#include "foundation/uMessageLoop.h"

namespace {

constexpr int PictureMargin = 12;

std::string SizeText(QSize size) { return std::to_string(size.width()) + "x" + std::to_string(size.height()); }

// The picture of the decoder process. A Dr. Halo picture takes the palette
// file of its name beside it (grey without one).
TDecodedPicture DecodeInSandbox(int64_t fileNumber, const std::string& fileName, const TByteDynArray& data,
                                const std::string& format, QSize box, const std::function<bool()>& canAbort)
{
    // Handles waiting messages whenever the decoder calls it, so canAbort may change its answer in
    // the middle of a decode.
    const auto idle = [] { ProcessMessagesNow(); };
    if (format != "CUT") return DecodePictureInSandbox(data, format, box, canAbort, idle);
    TByteDynArray palette;
    // "photo.cut" leads to "photo.pal". Without a dot, rfind gives npos, substr keeps the whole
    // name, and ".pal" is appended to that.
    const size_t dot = fileName.rfind('.');
    const int64_t beside = PreviewLink.FindSiblingFile(fileNumber, fileName.substr(0, dot) + ".pal");
    // A negative number means that no such file was found. A palette above the limit is skipped
    // whole, not cut short, and the buffer then stays empty.
    if (beside >= 0 && PreviewLink.GetFileSize(beside) <= int64_t(HaloMaxPaletteBytes))
        PreviewLink.GetFileData(palette, beside, 0, int64_t(HaloMaxPaletteBytes));
    return DecodePictureInSandbox(PackHaloCut(data, palette), format, box, canAbort, idle);
}

}  // namespace

void TPictureBox::SetPicture(const QImage& picture)
{
    FPicture = picture;
    update();
}

QRect TPictureBox::PictureRect() const
{
    if (FPicture.isNull()) return {};
    // With 24 pixels or less in either direction the margins leave no area; the empty rectangle
    // then tells Shadow and paintEvent to draw nothing.
    const QRect area = rect().adjusted(PictureMargin, PictureMargin, -PictureMargin, -PictureMargin);
    if (area.width() <= 0 || area.height() <= 0) return {};
    // Stretched down when larger than the area, never enlarged.
    const QSize size = ThumbnailSize(FPicture.width(), FPicture.height(), area.width(), area.height());
    // Half of the spare room goes on each side. In a 224x124 widget the area is 200x100 at (12,
    // 12), so a 100x40 picture lands at x = 12 + 50 = 62 and y = 12 + 30 = 42.
    return QRect(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2,
                 size.width(), size.height());
}

QImage TPictureBox::Shadow() const
{
    const QRect shown = PictureRect();
    if (shown.isEmpty()) return {};
    // Made anew on each call from the current rectangle and window colour, so there is no stored
    // shadow to refresh after a resize, a rotation or a palette change.
    return DrawImageShadow(shown.size(), shown.size(), palette().color(QPalette::Window), true);
}

void TPictureBox::paintEvent(QPaintEvent*)
{
    const QRect target = PictureRect();
    if (target.isEmpty()) return;
    QPainter painter(this);
    // Drawn first and one pixel right and down, so that the picture covers all but the part that
    // sticks out.
    const QImage shadow = Shadow();
    if (!shadow.isNull()) painter.drawImage(target.x() + 1, target.y() + 1, shadow);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, FPicture);
}

// ---- Icon viewer ----

TfrPreviewIcon::TfrPreviewIcon(TfrPreview_main& host) : TPreviewViewer(host)
{
    imgIcon = new QLabel;
    imgIcon->setObjectName(QStringLiteral("frPreviewIcon"));
    imgIcon->setAlignment(Qt::AlignCenter);
}

bool TfrPreviewIcon::PreviewFile(const std::string&, TExtensionList)
{
    QPixmap picture;
    const QColor background = imgIcon->palette().color(QPalette::Window);
    // When set, the hook decides both the icon and the answer; its pixmap goes into the label even
    // if it answers false.
    if (Host.OnGetIcon) {
        const bool ok = Host.OnGetIcon(picture, background, Host.PreviewedFile.IsRecoveryList);
        imgIcon->setPixmap(picture);
        return ok;
    }
    // An index outside the list, or no frGeneral, leaves the pixmap null. The label is then
    // emptied and the answer is still true.
    const int index = PreviewLink.GetFileIconIndex(Host.PreviewedFile.FileIndex);
    if (frGeneral && index >= 0 && index < frGeneral->ilFiles48.Count()) picture = frGeneral->ilFiles48.Get(index);
    imgIcon->setPixmap(picture);
    return true;
}

void TfrPreviewIcon::TestDump(std::vector<std::string>& lines) const
{
    const QPixmap icon = imgIcon->pixmap();
    lines.push_back("icon=" + std::to_string(icon.width()) + "x" + std::to_string(icon.height()));
}

// ---- Picture viewer ----

TfrPreviewImage::TfrPreviewImage(TfrPreview_main& host) : TPreviewViewer(host)
{
    imgMain = new TPictureBox;
    imgMain->setObjectName(QStringLiteral("frPreviewImage"));
}

void TfrPreviewImage::ClearPreview()
{
    imgMain->SetPicture(QImage());
    FSize = QSize();
    FDecoder = "";
}

bool TfrPreviewImage::PreviewFile(const std::string& fileName, TExtensionList list)
{
    // Clearing comes first, so that an early return leaves neither the last file's picture nor its
    // size behind.
    ClearPreview();
    QImage shown;
    QSize size;
    const char* decoder = "";
    if (Host.CanPreviewAbort()) return false;
    if (list == elRaw) {
        TRawPicture raw;
        if (LoadRawPicture(
                Host.PreviewedFile.FileIndex, false, raw, [this] { return Host.CanPreviewAbort(); },
                [this](double p) { Host.ChangeProgress(p); })) {
            // Lets a waiting request to abort arrive before the check that follows.
            ProcessMessagesNow();
            if (!Host.CanPreviewAbort()) {
                shown = raw.Picture;
                size = raw.RealSize;
                decoder = "raw";
            }
        }
    } else if (Host.PrefillPreviewedFile(0, 0, false) && !Host.CanPreviewAbort()) {
        TDecodedPicture picture = DecodePictureFile(Host.PreviewedFile.Data, fileName);
        // The format is looked up only after the first decoder failed; an empty name means that
        // the decoder process is not tried.
        const std::string sandboxed =
            picture.Picture.isNull() ? SandboxPictureFormat(Host.PreviewedFile.Data, fileName) : std::string();
        if (!sandboxed.empty()) {
            // The decoder process may take a while: the icon shows meanwhile.
            Host.ShowIconWhileWorking();
            // No box is passed here, since TPictureBox does the fitting; GetThumbnail passes one
            // when it wants the picture.
            picture = DecodeInSandbox(Host.PreviewedFile.FileIndex, fileName, Host.PreviewedFile.Data, sandboxed,
                                      QSize(), [this] { return Host.CanPreviewAbort(); });
        }
        ProcessMessagesNow();
        if (!Host.CanPreviewAbort() && !picture.Picture.isNull()) {
            shown = std::move(picture.Picture);
            size = picture.Size;
            decoder = picture.Decoder;
        }
    }
    // Shown exactly when a picture of positive size came out.
    if (shown.isNull() || shown.width() < 1 || shown.height() < 1 || Host.CanPreviewAbort()) {
        ClearPreview();
        return false;
    }
    imgMain->SetPicture(shown);
    FSize = size;
    // Only the pointer is kept, so the name must outlive its use here, as a string literal does.
    FDecoder = decoder;
    Host.GetImageDetails(size.width(), size.height(), true);
    Host.ImageReceived(shown);
    return true;
}

// Works on the host's ThumbnailFile and leaves the box, FSize and FDecoder alone, so a thumbnail
// can be made without disturbing the picture on show.
bool TfrPreviewImage::GetThumbnail(TThumbnailRequest& request)
{
    if (Host.CanThumbnailAbort()) return false;
    QImage picture;
    QSize size;
    if (request.List == elRaw) {
        // The camera's embedded preview picture; the size is the raw picture's.
        TRawPicture raw;
        if (!LoadRawPicture(Host.ThumbnailFile.FileIndex, true, raw, [this] { return Host.CanThumbnailAbort(); }))
            return false;
        picture = raw.Picture;
        size = raw.RealSize;
    } else {
        if (!Host.PrefillThumbnailFile(0, 0, false) || Host.CanThumbnailAbort()) return false;
        // If only details are wanted, the decoders get a null box instead of the thumbnail's
        // measures.
        const QSize box = request.WantContent ? QSize(request.Width, request.Height) : QSize();
        TDecodedPicture decoded = DecodePictureFile(Host.ThumbnailFile.Data, request.FileName, box);
        if (decoded.Picture.isNull()) {
            const std::string sandboxed = SandboxPictureFormat(Host.ThumbnailFile.Data, request.FileName);
            if (!sandboxed.empty())
                decoded = DecodeInSandbox(Host.ThumbnailFile.FileIndex, request.FileName, Host.ThumbnailFile.Data,
                                          sandboxed, box, [this] { return Host.CanThumbnailAbort(); });
        }
        picture = std::move(decoded.Picture);
        size = decoded.Size;
    }
    // Nothing is written to the request before this point, so a failed or aborted run leaves its
    // picture and details as they were.
    if (picture.isNull() || Host.CanThumbnailAbort()) return false;
    if (request.WantContent) request.Picture = picture;
    if (request.WantDetails) request.Details = Host.GetImageDetails(size.width(), size.height(), false);
    if (Host.OnImageGetDimensions) Host.OnImageGetDimensions(size.width(), size.height());
    return true;
}

void TfrPreviewImage::Command(TViewerCommand command)
{
    // A QImage copy shares its pixels until one side is changed, so the box keeps its own picture
    // until SetPicture below. Each command starts from the picture as already turned, so turns add
    // up.
    QImage picture = imgMain->Picture();
    if (picture.isNull()) return;
    switch (command) {
    case vcRotateLeft:
        RotateBitmapLeft(picture);
        break;
    case vcRotateRight:
        RotateBitmapRight(picture);
        break;
    case vcRotate180:
        // Two quarter turns make the half turn: 300x200 becomes 200x300 and then 300x200 again.
        RotateBitmapLeft(picture);
        RotateBitmapLeft(picture);
        break;
    }
    // The shadow frame follows the turned picture when it is painted.
    imgMain->SetPicture(picture);
}

void TfrPreviewImage::TestDump(std::vector<std::string>& lines) const
{
    // FSize does not follow rotation, while "shown" does: a 300x200 picture turned once gives
    // width=300, height=200 and shown=200x300. After ClearPreview the width and height are -1, as
    // in a default QSize, and "shown" is 0x0.
    lines.push_back("width=" + std::to_string(FSize.width()));
    lines.push_back("height=" + std::to_string(FSize.height()));
    lines.push_back(std::string("decoder=") + FDecoder);
    lines.push_back("shown=" + SizeText(imgMain->Picture().size()));
    lines.push_back("shadow=" + SizeText(imgMain->Shadow().size()));
}
