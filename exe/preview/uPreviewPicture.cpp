#include "exe/preview/uPreviewPicture.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QTransform>

#include "exe/preview/uPreview_main.h"
#include "exe/preview/uPreviewLink.h"
#include "exe/preview/uThumbnailJpeg.h"
#include "foundation/gui/uSystemIcons.h"
#include "foundation/uMessageLoop.h"

void TPictureBox::SetPicture(const QImage& picture)
{
    FPicture = picture;
    update();
}

void TPictureBox::paintEvent(QPaintEvent*)
{
    if (FPicture.isNull()) return;
    QPainter painter(this);
    const QRect area = rect().adjusted(12, 12, -12, -12);
    if (area.width() <= 0 || area.height() <= 0) return;
    const QSize size = ThumbnailSize(FPicture.width(), FPicture.height(), area.width(), area.height());
    const QRect target(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2,
                       size.width(), size.height());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, FPicture);
}

QImage DecodePicture(const TByteDynArray& data, QSize box, QSize* size)
{
    if (size) *size = QSize();
    if (data.empty()) return {};
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(false);
    const QSize own = reader.size();
    if (own.isValid() && !box.isEmpty() && (own.width() > box.width() || own.height() > box.height()) &&
        reader.supportsOption(QImageIOHandler::ScaledSize)) {
        // Decode at twice the box at most; the final scaling is smooth.
        const QSize fit = ThumbnailSize(own.width(), own.height(), box.width() * 2, box.height() * 2);
        if (fit.isValid()) reader.setScaledSize(fit);
    }
    QImage picture = reader.read();
    if (picture.isNull()) return {};
    if (size) *size = own.isValid() ? own : picture.size();
    return picture;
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
    try {
        QPixmap picture;
        const QColor background = imgIcon->palette().color(QPalette::Window);
        if (Host.OnGetIcon) {
            const bool ok = Host.OnGetIcon(picture, background, Host.PreviewedFile.IsRecoveryList);
            imgIcon->setPixmap(picture);
            return ok;
        }
        const int index = PreviewLink.GetFileIconIndex(Host.PreviewedFile.FileIndex);
        if (frGeneral && index >= 0 && index < frGeneral->ilFiles48.Count()) picture = frGeneral->ilFiles48.Get(index);
        imgIcon->setPixmap(picture);
        return true;
    } catch (...) {
        return false;
    }
}

void TfrPreviewIcon::TestDump(std::vector<std::string>& lines) const
{
    const QPixmap icon = imgIcon->pixmap();
    lines.push_back("icon=" + std::to_string(icon.width()) + "x" + std::to_string(icon.height()));
}

// ---- Picture display ----

TfrPreviewImage::TfrPreviewImage(TfrPreview_main& host) : TPreviewViewer(host)
{
    imgMain = new TPictureBox;
    imgMain->setObjectName(QStringLiteral("frPreviewImage"));
}

bool TfrPreviewImage::PreviewFile(const std::string&, TExtensionList list)
{
    imgMain->SetPicture(QImage());
    FSize = QSize();
    try {
        if (Host.CanPreviewAbort()) return false;
        // Camera-raw pictures need their own decoder.
        if (list == elRaw) return false;
        if (!Host.PrefillPreviewedFile(0, 0, false) || Host.CanPreviewAbort()) return false;
        QSize size;
        const QImage picture = DecodePicture(Host.PreviewedFile.Data, QSize(), &size);
        ProcessMessagesNow();
        if (Host.CanPreviewAbort() || picture.isNull()) return false;
        QImage shown = picture;
        if (picture.hasAlphaChannel()) {
            // Transparent parts show on white.
            shown = QImage(picture.size(), QImage::Format_RGB32);
            shown.fill(Qt::white);
            QPainter painter(&shown);
            painter.drawImage(0, 0, picture);
        }
        imgMain->SetPicture(shown);
        FSize = size;
        Host.GetImageDetails(size.width(), size.height(), true);
        Host.ImageReceived(shown);
        return true;
    } catch (...) {
        imgMain->SetPicture(QImage());
        return false;
    }
}

bool TfrPreviewImage::GetThumbnail(TThumbnailRequest& request)
{
    try {
        if (Host.CanThumbnailAbort() || request.List == elRaw) return false;
        if (!Host.PrefillThumbnailFile(0, 0, false) || Host.CanThumbnailAbort()) return false;
        QSize size;
        QImage picture = DecodePicture(Host.ThumbnailFile.Data, QSize(request.Width, request.Height), &size);
        if (picture.isNull() || Host.CanThumbnailAbort()) return false;
        if (picture.hasAlphaChannel()) {
            QImage white(picture.size(), QImage::Format_RGB32);
            white.fill(Qt::white);
            QPainter painter(&white);
            painter.drawImage(0, 0, picture);
            painter.end();
            picture = white;
        }
        if (request.WantContent) request.Picture = picture;
        if (request.WantDetails) request.Details = Host.GetImageDetails(size.width(), size.height(), false);
        if (Host.OnImageGetDimensions) Host.OnImageGetDimensions(size.width(), size.height());
        return true;
    } catch (...) {
        return false;
    }
}

void TfrPreviewImage::Command(TViewerCommand command)
{
    const QImage& picture = imgMain->Picture();
    if (picture.isNull()) return;
    const int angle = command == vcRotateLeft ? -90 : command == vcRotateRight ? 90 : 180;
    imgMain->SetPicture(picture.transformed(QTransform().rotate(angle)));
}

void TfrPreviewImage::TestDump(std::vector<std::string>& lines) const
{
    lines.push_back("width=" + std::to_string(FSize.width()));
    lines.push_back("height=" + std::to_string(FSize.height()));
}
