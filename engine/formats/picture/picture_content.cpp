/*
 * Tells picture formats apart by testing the bytes against one signature after another; the first
 * test that passes decides. Where a mark alone is not enough, a decoder pulls named fields out of
 * the bytes and the test here judges their values. Packed DIBs have no mark at all, so their info
 * header is checked for consistency, and the pixel offset found on the way also serves to rebuild
 * a full bitmap file.
 */
#include "engine/formats/picture/picture_content.h"

#include <algorithm>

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
    // The key shares its bytes with Type and HeaderWords, so a placeable file is settled before
    // the plain header's fields are tested.
    if (h.PlaceableKey == WMF_PLACEABLE_KEY) return true;
    return (h.Type == 1 || h.Type == 2) && h.HeaderWords == 9 && (h.Version == 0x100 || h.Version == 0x300);
}

bool IsIcon(Bytes b)
{
    TIconDirHeader h;
    if (!DecodeIconDirHeader(b, h) || h.Reserved != 0 || (h.Type != 1 && h.Type != 2)) return false;
    int64_t end = 0;
    // Only the result counts here; the size left in end is not used.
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

// Where a packed DIB's pixels start after its info header: the colour masks
// of a plain info header, then the palette; 0 when the header is not a sane one.
int64_t PackedDibPixelsAt(Bytes b)
{
    TDibHeader h;
    if (!DecodeDibHeader(b, h)) return 0;
    const uint32_t size = h.InfoSize;
    const bool core = size == DIB_CORE_HEADER_SIZE;
    if (!core && size != 40 && size != 52 && size != 56 && size != 64 && size != 108 && size != 124) return 0;
    // A negative height is valid and means top-down rows; zero on either side would be no picture.
    if (h.Width <= 0 || h.Width > 65535 || h.Height == 0 || h.Height > 65535 || h.Height < -65535 || h.Planes != 1)
        return 0;
    const uint16_t bits = h.BitCount;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && (core || (bits != 16 && bits != 32))) return 0;
    // Plain, RLE8, RLE4, bit fields, alpha bit fields; RLE only at its own depth.
    const uint32_t c = h.Compression;
    if (c > 3 && c != 6) return 0;
    if ((c == 1 && bits != 8) || (c == 2 && bits != 4) || ((c == 3 || c == 6) && bits != 16 && bits != 32)) return 0;
    if (bits > 8 && h.ColorsUsed > 256) return 0;
    if (bits <= 8 && h.ColorsUsed > (1u << bits)) return 0;
    // Only the 40-byte header is followed by separate masks, three or four of 4 bytes each; the
    // longer headers add nothing here.
    const int64_t masks = size == 40 ? (c == 3 ? 12 : c == 6 ? 16 : 0) : 0;
    // Zero colours used means a full palette up to 8 bits and none above. A 40-byte header with 8
    // bits has 256 entries of 4 bytes, so its pixels start at 40 + 0 + 1024 = 1064; a 4-bit core
    // header gives 12 + 16 * 3 = 60.
    const int64_t colours = h.ColorsUsed ? h.ColorsUsed : bits <= 8 ? (int64_t(1) << bits) : 0;
    const int64_t at = int64_t(size) + masks + colours * (core ? 3 : 4);
    return int64_t(b.size()) > at ? at : 0;
}

}  // namespace

std::vector<uint8_t> PackedDibAsBmp(std::span<const uint8_t> bytes)
{
    const int64_t pixels = PackedDibPixelsAt(bytes);
    // The file size field is 32 bits wide and must hold the 14 added bytes as well.
    if (pixels == 0 || bytes.size() > 0xFFFFFFFFull - 14) return {};
    std::vector<uint8_t> file(14 + bytes.size());
    const auto put32 = [&](size_t at, uint64_t v) {
        for (int i = 0; i < 4; ++i) file[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    file[0] = 'B';
    file[1] = 'M';
    put32(2, file.size());
    // The offset counts from the start of the file, so pixels at 1064 in the DIB are written as
    // 1078. Bytes 6 to 9 keep the zeros the vector starts with.
    put32(10, uint64_t(14 + pixels));
    std::copy(bytes.begin(), bytes.end(), file.begin() + 14);
    return file;
}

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
    // Tried last because there is no mark to go by, only plausible fields.
    if (PackedDibPixelsAt(b) > 0) return pfPackedDib;
    return pfNone;
}

const char* PictureFormatName(TPictureFormat format)
{
    // There is no default case: a value outside the enum also ends at the empty string, so the
    // result is never null.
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
    case pfPackedDib: return "dib";
    case pfNone: break;
    }
    return "";
}
