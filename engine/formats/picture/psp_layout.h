// Paint Shop Pro pictures (.psp, .pspimage): the file header, the block
// headers and the chunks the picture is drawn from, each decoded into named
// fields with one bounds check. Version 3 files (Paint Shop Pro 5) give a
// block's first chunk length in its header and have fixed-size chunks;
// later versions start every chunk with its own length, so fields a later
// release adds are skipped. Everything is little-endian.
#pragma once

#include <cstdint>
#include <span>

// "Paint Shop Pro Image File\n\x1a" padded with zeros to 32 bytes, then the version.
struct TPspFileHeader {
    uint16_t MajorVersion = 0;  // 0x20
    uint16_t MinorVersion = 0;  // 0x22
};

constexpr int64_t PspFileHeaderSize = 0x24;

bool DecodePspFileHeader(std::span<const uint8_t> bytes, TPspFileHeader& header);

enum TPspBlockId : uint16_t {
    pbImage = 0,       // general picture attributes
    pbCreator = 1,
    pbColour = 2,      // the palette
    pbLayerBank = 3,   // holds the layer blocks
    pbLayer = 4,       // holds its channel blocks
    pbChannel = 5,
};

// "~BK\0", the block's id, then (version 3) its first chunk's length and
// the block's length, or (later) the block's length only.
struct TPspBlockHeader {
    uint16_t Id = 0;              // 0x04
    uint32_t InitialLength = 0;   // 0x06, version 3 only
    uint32_t Length = 0;          // 0x0A (version 3) or 0x06: the bytes after the header
    int64_t HeaderSize = 0;       // 14 or 10
};

// False when no block header starts at offset (a wrong mark or too few bytes).
bool DecodePspBlockHeader(std::span<const uint8_t> bytes, int64_t offset, uint16_t majorVersion,
                          TPspBlockHeader& header);

enum TPspCompression : uint16_t { pcNone = 0, pcRle = 1, pcLz77 = 2, pcJpeg = 3 };

// The general picture attributes chunk (offsets after the chunk's length word of later versions).
struct TPspImageAttributes {
    int32_t Width = 0, Height = 0;  // 0x00, 0x04 (a double of resolution at 0x08, its unit at 0x10)
    uint16_t Compression = 0;       // 0x11
    uint16_t BitDepth = 0;          // 0x13: 1, 4, 8 or 24
    uint16_t PlaneCount = 0;        // 0x15
    uint32_t ColourCount = 0;       // 0x17
    uint8_t Greyscale = 0;          // 0x1B
    uint16_t LayerCount = 0;        // 0x24
};

bool DecodePspImageAttributes(std::span<const uint8_t> block, uint16_t majorVersion, TPspImageAttributes& attributes);

struct TPspRect {
    int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
    int64_t Width() const { return int64_t(Right) - Left; }
    int64_t Height() const { return int64_t(Bottom) - Top; }
};

// The layer's information chunk and its bitmap chunk. Version 3: a name of
// 256 bytes, then the fields, then the two counts; later: a chunk with a
// counted name, then a chunk with the two counts.
struct TPspLayerInfo {
    uint8_t Type = 0;            // version 3: 0 normal, 1 floating; later: 1 raster, 2 floating raster
    TPspRect Image;              // where the layer lies on the canvas
    TPspRect Saved;              // the part of it stored, inside Image
    uint8_t Opacity = 0;
    uint8_t BlendMode = 0;
    uint8_t Visible = 0;
    uint16_t BitmapCount = 0;
    uint16_t ChannelCount = 0;
    int64_t ChannelsOffset = 0;  // where the channel blocks start, inside the layer block
    bool IsRaster(uint16_t majorVersion) const { return majorVersion <= 3 ? Type <= 1 : Type == 1 || Type == 2; }
};

bool DecodePspLayerInfo(std::span<const uint8_t> block, uint16_t majorVersion, uint32_t initialLength,
                        TPspLayerInfo& info);

enum TPspBitmapType : uint16_t { pmImage = 0, pmTransparency = 1 };
enum TPspChannelType : uint16_t { pcComposite = 0, pcRed = 1, pcGreen = 2, pcBlue = 3 };

struct TPspChannelInfo {
    uint32_t CompressedLength = 0;
    uint32_t UncompressedLength = 0;
    uint16_t BitmapType = 0;
    uint16_t ChannelType = 0;
    int64_t DataOffset = 0;  // where the compressed bytes start, inside the channel block
};

bool DecodePspChannelInfo(std::span<const uint8_t> block, uint16_t majorVersion, TPspChannelInfo& info);

// The colour block: a count, then that many blue, green, red, reserved entries.
struct TPspPaletteInfo {
    uint32_t EntryCount = 0;
    int64_t EntriesOffset = 0;  // inside the block
};

bool DecodePspPaletteInfo(std::span<const uint8_t> block, uint16_t majorVersion, TPspPaletteInfo& info);
