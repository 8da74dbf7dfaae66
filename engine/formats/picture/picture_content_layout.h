// The fixed headers the picture sniffer looks at, one decoder each. A decoder
// returns false when the buffer is shorter than the header (or, for the
// marks, when the mark is not there) and fills named fields otherwise.
#pragma once

#include <cstdint>
#include <span>

// A text mark at a fixed position ("GIF89a" at 0, " EMF" at 40 ...).
bool HasMarkAt(std::span<const uint8_t> b, int64_t offset, const char* mark);

// The first bytes of JPEG (FF D8 FF), TIFF (II*\0, MM\0*, + for big TIFF) and
// PNM (P1..P6 and a blank or '#').
bool IsJpegStart(std::span<const uint8_t> b);
bool IsTiffStart(std::span<const uint8_t> b);
bool IsPnmStart(std::span<const uint8_t> b);

constexpr int64_t SGI_HEADER_SIZE = 512;
constexpr uint16_t SGI_MAGIC = 474;
struct TSgiHeader {
    uint16_t Magic = 0;            // 0x00, big-endian
    uint8_t Storage = 0;           // 0x02: 0 raw, 1 run-length coded
    uint8_t BytesPerChannel = 0;   // 0x03
    uint16_t Dimension = 0;        // 0x04
    uint16_t XSize = 0;            // 0x06
};
bool DecodeSgiHeader(std::span<const uint8_t> b, TSgiHeader& out);

constexpr int64_t PSD_HEADER_SIZE = 6;
struct TPsdHeader {
    uint16_t Version = 0;  // 0x04 after "8BPS": 1, or 2 for the large format
};
bool DecodePsdHeader(std::span<const uint8_t> b, TPsdHeader& out);

constexpr int64_t EMF_HEADER_SIZE = 88;
struct TEmfHeader {
    uint32_t Type = 0;       // 0x00: 1
    bool Signature = false;  // 0x28: " EMF"
};
bool DecodeEmfHeader(std::span<const uint8_t> b, TEmfHeader& out);

constexpr int64_t WMF_HEADER_SIZE = 18, WMF_PLACEABLE_HEADER_SIZE = 22;
constexpr uint32_t WMF_PLACEABLE_KEY = 0x9AC6CDD7;
struct TWmfHeader {
    uint32_t PlaceableKey = 0;  // 0x00, 0 when the placeable header does not fit
    uint16_t Type = 0;          // 0x00: 1 in memory, 2 on disk
    uint16_t HeaderWords = 0;   // 0x02: 9
    uint16_t Version = 0;       // 0x04: 0x100 or 0x300
};
bool DecodeWmfHeader(std::span<const uint8_t> b, TWmfHeader& out);

constexpr int64_t ICON_DIR_HEADER_SIZE = 6;
struct TIconDirHeader {
    uint16_t Reserved = 0;  // 0x00: 0
    uint16_t Type = 0;      // 0x02: 1 icon, 2 cursor
    uint16_t Count = 0;     // 0x04
};
bool DecodeIconDirHeader(std::span<const uint8_t> b, TIconDirHeader& out);

constexpr int64_t BMP_HEADERS_SIZE = 26;  // the file header and the info header's first fields
struct TBmpHeaders {
    bool Signature = false;  // 0x00: "BM"
    uint32_t InfoSize = 0;   // 0x0E: the info header's size, which names its version
};
bool DecodeBmpHeaders(std::span<const uint8_t> b, TBmpHeaders& out);

// A packed device-independent bitmap (a .dib file, a clipboard's CF_DIB): the
// info header first, without the 14-byte "BM" file header.
constexpr int64_t DIB_CORE_HEADER_SIZE = 12;  // the OS/2 core header
constexpr int64_t DIB_INFO_HEADER_SIZE = 40;  // BITMAPINFOHEADER, the start of every later one
struct TDibHeader {
    uint32_t InfoSize = 0;     // 0x00: 12, 40 or longer
    int64_t Width = 0;         // 0x04: 16 bits unsigned in a core header, else 32 signed
    int64_t Height = 0;        // 0x06 or 0x08; negative: rows top-down
    uint16_t Planes = 0;       // 0x08 or 0x0C
    uint16_t BitCount = 0;     // 0x0A or 0x0E
    uint32_t Compression = 0;  // 0x10 (none in a core header)
    uint32_t ColorsUsed = 0;   // 0x20 (none in a core header)
};
bool DecodeDibHeader(std::span<const uint8_t> b, TDibHeader& out);
