/*
 * Turns the bytes of a picture file into a QImage on white, either in this process or through the
 * separate decoder process. DecodePictureFile chooses a reader by extension and, for some kinds,
 * by content, and passes the bytes to one of Qt's readers or the engine's raster decoders.
 * SandboxPictureFormat gives the format name that DecodePictureInSandbox needs; an empty name
 * makes the latter return nothing. Failure shows as a null Picture, and no state is kept between
 * calls.
 */
#include "exe/preview/uPictureDecode.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <algorithm>
#include <cstring>
#include <string>

#include "engine/formats/picture/autodesk.h"
#include "engine/formats/picture/pcx.h"
#include "engine/formats/picture/picture_content.h"
#include "engine/formats/picture/targa.h"
#include "exe/preview/uPreviewTypes.h"
#include "exe/preview/uSandboxDecode.h"
#include "exe/preview/uThumbnailJpeg.h"
#include "foundation/uIcoFile.h"

namespace {

enum TPictureKind { pkJpeg, pkImaging, pkGif, pkPng, pkIcon, pkMetafile, pkOther };

// Compares exact lower-case names without a dot. Anything not listed, "bmp" included, becomes
// pkOther and is judged by content.
TPictureKind KindOf(const std::string& extension)
{
    if (extension == "jfif" || extension == "jpe" || extension == "jpeg" || extension == "jpg") return pkJpeg;
    if (extension == "fax" || extension == "g3" || extension == "g4" || extension == "tif" || extension == "tiff")
        return pkImaging;
    if (extension == "gif") return pkGif;
    if (extension == "png") return pkPng;
    if (extension == "ico") return pkIcon;
    if (extension == "emf" || extension == "wmf") return pkMetafile;
    return pkOther;
}

// One of Qt's readers, told the format (never guessing another one).
TDecodedPicture ReadWith(const TByteDynArray& data, const char* format, QSize box)
{
    TDecodedPicture result;
    if (data.empty()) return result;
    // Wraps the bytes without copying them, so data must outlive the buffer and the reader;
    // reading is complete before this function returns.
    QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setDecideFormatFromContent(false);
    // Rotation noted in the file is not applied, so the picture keeps the orientation in which it
    // is stored.
    reader.setAutoTransform(false);
    if (reader.imageCount() > 1 && std::string_view(format) == "ico") {
        // The largest of an icon's pictures.
        int best = 0;
        // With pictures of 16, 32 and 48 pixels a side the areas are 256, 1024 and 2304, and the
        // third wins; of equal ones the first stays. The loop leaves the reader on another
        // picture, hence the jump back to best.
        int64_t bestArea = -1;
        for (int i = 0; i < reader.imageCount() && i < 256 && reader.jumpToImage(i); ++i) {
            const QSize s = reader.size();
            if (int64_t(s.width()) * s.height() > bestArea) {
                bestArea = int64_t(s.width()) * s.height();
                best = i;
            }
        }
        reader.jumpToImage(best);
    }
    // Read before any scaling, so Size reports the full picture. One of 4000 x 3000 for a box of
    // 200 x 200 is decoded within limits of 400 x 400 but still reported as 4000 x 3000.
    const QSize own = reader.size();
    if (own.isValid() && !box.isEmpty() && (own.width() > box.width() || own.height() > box.height()) &&
        reader.supportsOption(QImageIOHandler::ScaledSize)) {
        const QSize fit = ThumbnailSize(own.width(), own.height(), box.width() * 2, box.height() * 2);
        if (fit.isValid()) reader.setScaledSize(fit);
    }
    QImage picture = reader.read();
    if (picture.isNull() || picture.width() < 1 || picture.height() < 1) return result;
    result.Size = own.isValid() && !own.isEmpty() ? own : picture.size();
    result.Picture = OnWhite(picture);
    // Only the pointer is kept, so format must be a string that lives on, such as the literals
    // passed here.
    result.Decoder = format;
    return result;
}

// A picture of the engine's raster decoders, shown on white where it has alpha.
TDecodedPicture ReadRaster(const TRasterPicture& raster, const char* decoder)
{
    TDecodedPicture result;
    if (!raster.Shows()) return result;
    const bool rgba = raster.Channels == 4;
    // Four channels without alpha become RGBX, whose fourth byte is ignored; OnWhite then returns
    // the picture unchanged.
    QImage picture(raster.Width, raster.Height,
                   !rgba ? QImage::Format_RGB888 : raster.HasAlpha ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888);
    if (picture.isNull()) return result;
    const size_t line = size_t(raster.Width) * size_t(raster.Channels);
    // Copied row by row because QImage pads rows to 4 bytes: 5 RGB pixels take 15 bytes in the
    // raster but 16 in the image.
    for (int y = 0; y < raster.Height; ++y) std::memcpy(picture.scanLine(y), raster.Pixels.data() + size_t(y) * line, line);
    result.Picture = rgba ? OnWhite(picture) : picture;
    result.Size = picture.size();
    result.Decoder = decoder;
    return result;
}

// By content: the format the first bytes name, with the reader that takes it;
// formats named but not decoded here give nothing.
TDecodedPicture ReadByContent(const TByteDynArray& data, QSize box, bool* named)
{
    const TPictureFormat format = PictureFormatFromContent(data);
    *named = format != pfNone;
    switch (format) {
    case pfJpeg: return ReadWith(data, "jpeg", box);
    case pfPng: return ReadWith(data, "png", box);
    case pfGif: return ReadWith(data, "gif", box);
    case pfTiff: return ReadWith(data, "tiff", box);
    case pfPnm: return ReadWith(data, "ppm", box);
    case pfTarga: return ReadRaster(DecodeTarga(data), "tga");
    case pfIcon: return ReadWith(data, "ico", box);
    case pfBmp: return ReadWith(data, "bmp", box);
    // The converted bytes are a temporary that lives until ReadWith returns, which is long enough
    // as the picture is decoded by then.
    case pfPackedDib: return ReadWith(PackedDibAsBmp(data), "bmp", box);
    case pfPcx: return ReadRaster(DecodePcx(data), "pcx");
    case pfAutodesk: return ReadRaster(DecodeAutodesk(data), "cel");
    default: return {};
    }
}

}  // namespace

QImage OnWhite(const QImage& picture)
{
    if (picture.isNull() || !picture.hasAlphaChannel()) return picture;
    // A format without alpha, so the result passes through a second call unchanged.
    QImage white(picture.size(), QImage::Format_RGB32);
    if (white.isNull()) return {};
    white.fill(Qt::white);
    QPainter painter(&white);
    painter.drawImage(0, 0, picture);
    painter.end();
    return white;
}

TDecodedPicture DecodePictureFile(const TByteDynArray& data, std::string_view fileName, QSize box)
{
    if (data.empty()) return {};
    const std::string extension = PreviewExtension(fileName);
    switch (KindOf(extension)) {
    // For JPEG, GIF and PNG the extension is final: if the reader fails, the content is not tried.
    case pkJpeg: return ReadWith(data, "jpeg", box);
    case pkGif: return ReadWith(data, "gif", box);
    case pkPng: return ReadWith(data, "png", box);
    case pkIcon: {
        int64_t end = 0;
        // An icon whose directory fails this check yields nothing and does not go on to the check
        // by content.
        if (!GetIcoFileSize(data, end, 0)) return {};
        return ReadWith(data, "ico", box);
    }
    case pkMetafile:
        // Read by the decoder process only.
        return {};
    case pkImaging: {
        TDecodedPicture tiff = ReadWith(data, "tiff", box);
        if (!tiff.Picture.isNull()) return tiff;
        break;
    }
    case pkOther: break;
    }
    bool named = false;
    TDecodedPicture byContent = ReadByContent(data, box, &named);
    // The last attempt is only for a ".bmp" of unknown content; once a format was named, its
    // result stands, even an empty one.
    if (named || extension != "bmp") return byContent;
    return ReadWith(data, "bmp", box);
}

std::string SandboxPictureFormat(const TByteDynArray& data, std::string_view fileName)
{
    if (data.empty()) return {};
    const std::string e = PreviewExtension(fileName);
    if (e == "psd" || e == "pdd") return "PSD";
    if (e == "sgi" || e == "rgb" || e == "rgba" || e == "bw") return "SGI";
    if (e == "pcd") return "PCD";
    if (e == "cut") return "CUT";
    if (e == "psp") return "PSP";
    if (e == "rla" || e == "rpf") return "RLA";
    // A TIFF Qt refused (16-bit CMYK, some fax compressions), whatever fax name it has.
    if ((e == "tif" || e == "tiff" || e == "g3" || e == "g4" || e == "fax") && PictureFormatFromContent(data) == pfTiff)
        return "TIFF";
    if (e == "g3" || e == "fax") return "G3";
    if (e == "g4") return "G4";
    if (e == "wmf") return "WMF";
    if (e == "emf") return "EMF";
    return {};
}

TDecodedPicture DecodePictureInSandbox(const TByteDynArray& data, const std::string& format, QSize box,
                                       const std::function<bool()>& canAbort, const std::function<void()>& idle)
{
    TDecodedPicture result;
    if (data.empty() || format.empty()) return result;
    // A box of 200 x 150 asks for at most 400 pixels a side, capped by SANDBOX_MAX_SIDE; without a
    // box 0 is sent.
    const uint32_t maxSide = box.isEmpty() ? 0 : uint32_t(std::max(box.width(), box.height()) * 2);
    const TSandboxRun run = RunSandbox(TSandboxJob::Picture, format, std::min(maxSide, SANDBOX_MAX_SIDE), data,
                                       canAbort, idle);
    // Reply is looked at only after the outcome says that there was one.
    if (run.Outcome != TSandboxOutcome::Replied || run.Reply->Status != TSandboxStatus::Ok) return result;
    const TSandboxReply& reply = *run.Reply;
    QImage picture(int(reply.Width), int(reply.Height), QImage::Format_RGBA8888);
    if (picture.isNull()) return result;
    const size_t line = size_t(reply.Width) * 4;
    for (int y = 0; y < picture.height(); ++y)
        std::memcpy(picture.scanLine(y), reply.Rgba.data() + size_t(y) * line, line);
    result.Picture = OnWhite(picture);
    // The reply may be scaled down; OwnWidth and OwnHeight carry the size of the picture in the
    // file.
    result.Size = QSize(int(reply.OwnWidth), int(reply.OwnHeight));
    result.Decoder = "sandbox";
    return result;
}
