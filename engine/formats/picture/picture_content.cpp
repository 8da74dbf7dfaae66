#include "engine/formats/picture/picture_content.h"

#include <cstring>

#include "engine/formats/picture/pcx.h"
#include "engine/formats/picture/targa.h"
#include "foundation/uByteReader.h"
#include "foundation/uIcoFile.h"

namespace {

using Bytes = std::span<const uint8_t>;

bool StartsWith(Bytes b, int64_t offset, const char* text)
{
    const size_t n = std::strlen(text);
    return InBounds(b.size(), offset, int64_t(n)) && std::memcmp(b.data() + offset, text, n) == 0;
}

bool IsPcx(Bytes b)
{
    TPcxHeader header;
    return DecodePcxHeader(b, header);
}

bool IsPnm(Bytes b)
{
    return b.size() >= 3 && b[0] == 'P' && b[1] >= '1' && b[1] <= '6' &&
           (b[2] == ' ' || b[2] == '\t' || b[2] == '\r' || b[2] == '\n' || b[2] == '#');
}

bool IsSgi(Bytes b)
{
    if (b.size() < 512 || LoadBe(b, 0, 2) != 474) return false;
    const uint64_t storage = b[2], perChannel = b[3], dimension = LoadBe(b, 4, 2);
    return storage <= 1 && (perChannel == 1 || perChannel == 2) && dimension >= 1 && dimension <= 3 &&
           LoadBe(b, 6, 2) > 0;
}

bool IsAutodesk(Bytes b)
{
    // id, width, height, x, y, depth, compression, data size, reserved
    return b.size() >= 32 && LoadLe(b, 0, 2) == 0x9119 && LoadLe(b, 2, 2) > 0 && LoadLe(b, 4, 2) > 0 && b[10] == 8 &&
           b[11] == 0;
}

bool IsEmf(Bytes b) { return b.size() >= 88 && LoadLe(b, 0, 4) == 1 && StartsWith(b, 40, " EMF"); }

bool IsWmf(Bytes b)
{
    if (b.size() >= 22 && LoadLe(b, 0, 4) == 0x9AC6CDD7) return true;
    const uint64_t type = LoadLe(b, 0, 2), version = LoadLe(b, 4, 2);
    return b.size() >= 18 && (type == 1 || type == 2) && LoadLe(b, 2, 2) == 9 && (version == 0x100 || version == 0x300);
}

bool IsIcon(Bytes b)
{
    if (b.size() < 6 || LoadLe(b, 0, 2) != 0 || (LoadLe(b, 2, 2) != 1 && LoadLe(b, 2, 2) != 2)) return false;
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
    if (b.size() < 26 || b[0] != 'B' || b[1] != 'M') return false;
    const uint64_t header = LoadLe(b, 14, 4);
    return header == 12 || header == 40 || header == 52 || header == 56 || header == 64 || header == 108 ||
           header == 124;
}

}  // namespace

TPictureFormat PictureFormatFromContent(std::span<const uint8_t> b)
{
    if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return pfJpeg;
    if (StartsWith(b, 0, "\x89PNG\r\n\x1a\n")) return pfPng;
    if (StartsWith(b, 0, "GIF87a") || StartsWith(b, 0, "GIF89a")) return pfGif;
    // Classic and big TIFF, both byte orders.
    if (b.size() >= 4 && ((b[0] == 'I' && b[1] == 'I' && (b[2] == '*' || b[2] == '+') && b[3] == 0) ||
                          (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && (b[3] == '*' || b[3] == '+'))))
        return pfTiff;
    if (IsPcx(b)) return pfPcx;
    if (IsPnm(b)) return pfPnm;
    if (StartsWith(b, 0, "8BPS") && (LoadBe(b, 4, 2) == 1 || LoadBe(b, 4, 2) == 2)) return pfPsd;
    if (StartsWith(b, 0, "Paint Shop Pro Image File\n\x1a")) return pfPsp;
    if (IsSgi(b)) return pfSgi;
    if (StartsWith(b, 0, "PCD_OPA") || StartsWith(b, 2048, "PCD_IPI")) return pfPcd;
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
