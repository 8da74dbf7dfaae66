// Names a picture format from a file's first bytes, for pictures whose
// extension does not say what they hold (or says it wrongly). Only magic
// numbers and fixed header fields are looked at; nothing is decoded.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

enum TPictureFormat : uint8_t {
    pfNone,
    pfJpeg,
    pfPng,
    pfGif,
    pfTiff,
    pfPcx,        // ZSoft Paintbrush
    pfPnm,        // portable bitmap, grey map or pixmap (P1 .. P6)
    pfPsd,        // Photoshop
    pfPsp,        // Paint Shop Pro
    pfSgi,        // SGI image (bw, rgb, rgba)
    pfPcd,        // Kodak Photo CD
    pfAutodesk,   // Autodesk animator cel / pic
    pfEmf,        // enhanced metafile
    pfWmf,        // Windows metafile, placeable or plain
    pfIcon,       // icon directory
    pfTarga,      // Truevision TGA: no magic, only a consistent header
    pfBmp,        // Windows bitmap
    pfPackedDib   // a bitmap's info header without the "BM" file header (.dib)
};

// The first format whose signature the bytes carry, in the order above
// (Targa and bitmap last: their signatures are the weakest).
TPictureFormat PictureFormatFromContent(std::span<const uint8_t> bytes);
// A short lower-case name ("jpeg", "pcx" ...); "" for pfNone.
const char* PictureFormatName(TPictureFormat format);
// A packed DIB with the 14-byte "BM" file header put before it: the bitmap
// file it came from. Empty when the bytes are no packed DIB.
std::vector<uint8_t> PackedDibAsBmp(std::span<const uint8_t> bytes);
