#include "engine/formats/picture/picture_content.h"

#include "engine/formats/picture/autodesk.h"
#include "engine/formats/picture/pcx.h"
#include "engine/formats/picture/picture_content_layout.h"
#include "engine/formats/picture/targa.h"
#include "foundation/uIcoFile.h"

namespace {

using Bytes = std::span<const uint8_t>;

bool IsPcx(Bytes b)
{
    TPcxHeader header;
    return DecodePcxHeader(b, header);
}

bool IsSgi(Bytes b)
{
    TSgiHeader h;
    if (!DecodeSgiHeader(b, h) || h.Magic != SGI_MAGIC) return false;
    return h.Storage <= 1 && (h.BytesPerChannel == 1 || h.BytesPerChannel == 2) && h.Dimension >= 1 &&
           h.Dimension <= 3 && h.XSize > 0;
}

bool IsPsd(Bytes b)
{
    TPsdHeader h;
    return DecodePsdHeader(b, h) && (h.Version == 1 || h.Version == 2);
}

bool IsAutodesk(Bytes b)
{
    TAutodeskHeader h;
    return DecodeAutodeskHeader(b, h) && h.Compression == 0;
}

bool IsEmf(Bytes b)
{
    TEmfHeader h;
    return DecodeEmfHeader(b, h) && h.Type == 1 && h.Signature;
}

bool IsWmf(Bytes b)
{
    TWmfHeader h;
    if (!DecodeWmfHeader(b, h)) return false;
    if (h.PlaceableKey == WMF_PLACEABLE_KEY) return true;
    return (h.Type == 1 || h.Type == 2) && h.HeaderWords == 9 && (h.Version == 0x100 || h.Version == 0x300);
}

bool IsIcon(Bytes b)
{
    TIconDirHeader h;
    if (!DecodeIconDirHeader(b, h) || h.Reserved != 0 || (h.Type != 1 && h.Type != 2)) return false;
    int64_t end = 0;
    return GetIcoFileSize(b, end, 0);
}

bool IsTarga(Bytes b)
{
    TTargaHeader header;
    return DecodeTargaHeader(b, header);
}

bool IsBmp(Bytes b)
{
    TBmpHeaders h;
    if (!DecodeBmpHeaders(b, h) || !h.Signature) return false;
    const uint32_t header = h.InfoSize;
    return header == 12 || header == 40 || header == 52 || header == 56 || header == 64 || header == 108 ||
           header == 124;
}

}  // namespace

TPictureFormat PictureFormatFromContent(std::span<const uint8_t> b)
{
    if (IsJpegStart(b)) return pfJpeg;
    if (HasMarkAt(b, 0, "\x89PNG\r\n\x1a\n")) return pfPng;
    if (HasMarkAt(b, 0, "GIF87a") || HasMarkAt(b, 0, "GIF89a")) return pfGif;
    if (IsTiffStart(b)) return pfTiff;
    if (IsPcx(b)) return pfPcx;
    if (IsPnmStart(b)) return pfPnm;
    if (IsPsd(b)) return pfPsd;
    if (HasMarkAt(b, 0, "Paint Shop Pro Image File\n\x1a")) return pfPsp;
    if (IsSgi(b)) return pfSgi;
    if (HasMarkAt(b, 0, "PCD_OPA") || HasMarkAt(b, 2048, "PCD_IPI")) return pfPcd;
    if (IsAutodesk(b)) return pfAutodesk;
    if (IsEmf(b)) return pfEmf;
    if (IsWmf(b)) return pfWmf;
    if (IsIcon(b)) return pfIcon;
    if (IsTarga(b)) return pfTarga;
    if (IsBmp(b)) return pfBmp;
    return pfNone;
}

const char* PictureFormatName(TPictureFormat format)
{
    switch (format) {
    case pfJpeg: return "jpeg";
    case pfPng: return "png";
    case pfGif: return "gif";
    case pfTiff: return "tiff";
    case pfPcx: return "pcx";
    case pfPnm: return "pnm";
    case pfPsd: return "psd";
    case pfPsp: return "psp";
    case pfSgi: return "sgi";
    case pfPcd: return "pcd";
    case pfAutodesk: return "cel";
    case pfEmf: return "emf";
    case pfWmf: return "wmf";
    case pfIcon: return "ico";
    case pfTarga: return "tga";
    case pfBmp: return "bmp";
    case pfNone: break;
    }
    return "";
}
