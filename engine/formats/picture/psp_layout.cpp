/*
 * Decodes the file header, the block headers and the info at the head of image, layer, channel and
 * palette blocks. Two layouts run through it: up to major version 3 the fields sit at fixed
 * places, while later versions put them in chunks that start with their own length, so extra bytes
 * at a chunk's end are stepped over. Each decoder clears its output before it reads.
 * DecodePspFileHeader has to come first, because the other decoders need its major version to
 * choose the layout.
 */
#include "engine/formats/picture/psp_layout.h"

#include <cstring>

#include "foundation/uByteReader.h"

namespace {

constexpr char Signature[] = "Paint Shop Pro Image File\n\x1a";
constexpr int64_t ImageAttributesSize = 38;  // the fields of version 3
constexpr int64_t LayerFieldsSize = 36;      // type to the visible flag
constexpr int64_t OldLayerInfoSize = 375;    // version 3: name, fields, blend ranges, the two counts
constexpr int64_t OldChannelInfoSize = 12;

TPspRect LoadRect(std::span<const uint8_t> b, int64_t at)
{
    return {int32_t(LoadLeSigned(b, at, 4)), int32_t(LoadLeSigned(b, at + 4, 4)), int32_t(LoadLeSigned(b, at + 8, 4)),
            int32_t(LoadLeSigned(b, at + 12, 4))};
}

// Later versions: the chunk's length, at least minimum and inside the block.
bool ChunkLength(std::span<const uint8_t> b, int64_t at, int64_t minimum, int64_t& length)
{
    // The length counts its own four bytes, so at + length is where the data after the chunk
    // starts.
    length = int64_t(LoadLe(b, at, 4));
    return InBounds(b.size(), at, 4) && length >= minimum && InBounds(b.size(), at, length);
}

}  // namespace

bool DecodePspFileHeader(std::span<const uint8_t> b, TPspFileHeader& h)
{
    h = TPspFileHeader();
    constexpr size_t markLength = sizeof Signature - 1;
    if (!InBounds(b.size(), 0, PspFileHeaderSize) || std::memcmp(b.data(), Signature, markLength) != 0) return false;
    h.MajorVersion = LoadLeAs<uint16_t>(b, 0x20);
    h.MinorVersion = LoadLeAs<uint16_t>(b, 0x22);
    return h.MajorVersion >= 3;
}

bool DecodePspBlockHeader(std::span<const uint8_t> b, int64_t at, uint16_t major, TPspBlockHeader& h)
{
    h = TPspBlockHeader();
    // Up to version 3 a block has two lengths after its mark and id, 4 + 2 + 4 + 4 = 14 bytes;
    // later ones have a single length, 10 bytes. The mark's fourth byte is a zero, hence the
    // compare with an explicit size.
    h.HeaderSize = major <= 3 ? 14 : 10;
    if (!InBounds(b.size(), at, h.HeaderSize) || std::memcmp(b.data() + at, "~BK\0", 4) != 0) return false;
    h.Id = LoadLeAs<uint16_t>(b, at + 4);
    if (major <= 3) {
        h.InitialLength = LoadLeAs<uint32_t>(b, at + 6);
        h.Length = LoadLeAs<uint32_t>(b, at + 10);
    } else {
        h.Length = LoadLeAs<uint32_t>(b, at + 6);
    }
    return true;
}

bool DecodePspImageAttributes(std::span<const uint8_t> b, uint16_t major, TPspImageAttributes& a)
{
    a = TPspImageAttributes();
    int64_t at = 0;
    if (major > 3) {
        int64_t length = 0;
        // The extra 4 is the chunk's length field, which pushes the version 3 fields along by as
        // much.
        if (!ChunkLength(b, 0, 4 + ImageAttributesSize, length)) return false;
        at = 4;
    }
    if (!InBounds(b.size(), at, ImageAttributesSize)) return false;
    a.Width = int32_t(LoadLeSigned(b, at, 4));
    a.Height = int32_t(LoadLeSigned(b, at + 4, 4));
    a.Compression = LoadLeAs<uint16_t>(b, at + 0x11);
    a.BitDepth = LoadLeAs<uint16_t>(b, at + 0x13);
    a.PlaneCount = LoadLeAs<uint16_t>(b, at + 0x15);
    a.ColourCount = LoadLeAs<uint32_t>(b, at + 0x17);
    a.Greyscale = LoadLeAs<uint8_t>(b, at + 0x1B);
    a.LayerCount = LoadLeAs<uint16_t>(b, at + 0x24);
    // DecodePsp multiplies and allocates by these sides without testing their sign again.
    return a.Width > 0 && a.Height > 0;
}

bool DecodePspLayerInfo(std::span<const uint8_t> b, uint16_t major, uint32_t initialLength, TPspLayerInfo& info)
{
    info = TPspLayerInfo();
    int64_t fields = 0;
    if (major <= 3) {
        // The info part may be longer than the known 375 bytes; the channels start where it ends,
        // not at 375.
        if (initialLength < OldLayerInfoSize || !InBounds(b.size(), 0, initialLength)) return false;
        fields = 256;
        info.BitmapCount = LoadLeAs<uint16_t>(b, OldLayerInfoSize - 4);
        info.ChannelCount = LoadLeAs<uint16_t>(b, OldLayerInfoSize - 2);
        info.ChannelsOffset = initialLength;
    } else {
        int64_t infoLength = 0, bitmapLength = 0;
        if (!ChunkLength(b, 0, 6, infoLength)) return false;
        // The name has its own 2-byte length here. A name of 7 bytes puts the fields at 13 and
        // their end at 49, so the chunk must be at least 49 bytes long.
        fields = 6 + int64_t(LoadLe(b, 4, 2));
        if (fields + LayerFieldsSize > infoLength) return false;
        if (!ChunkLength(b, infoLength, 8, bitmapLength)) return false;
        info.BitmapCount = LoadLeAs<uint16_t>(b, infoLength + 4);
        info.ChannelCount = LoadLeAs<uint16_t>(b, infoLength + 6);
        info.ChannelsOffset = infoLength + bitmapLength;
    }
    info.Type = LoadLeAs<uint8_t>(b, fields);
    info.Image = LoadRect(b, fields + 1);
    // One byte of type and a 16-byte rectangle make 17; this second rectangle ends at 33, where
    // the opacity follows.
    info.Saved = LoadRect(b, fields + 17);
    info.Opacity = LoadLeAs<uint8_t>(b, fields + 33);
    info.BlendMode = LoadLeAs<uint8_t>(b, fields + 34);
    info.Visible = LoadLeAs<uint8_t>(b, fields + 35);
    return true;
}

bool DecodePspChannelInfo(std::span<const uint8_t> b, uint16_t major, TPspChannelInfo& info)
{
    info = TPspChannelInfo();
    int64_t at = 0;
    if (major <= 3) {
        if (!InBounds(b.size(), 0, OldChannelInfoSize)) return false;
        info.DataOffset = OldChannelInfoSize;
    } else {
        // The chunk's length doubles as the offset of the channel data: at least 16, more when the
        // chunk is longer than the fields read here.
        if (!ChunkLength(b, 0, 4 + OldChannelInfoSize, info.DataOffset)) return false;
        at = 4;
    }
    info.CompressedLength = LoadLeAs<uint32_t>(b, at);
    info.UncompressedLength = LoadLeAs<uint32_t>(b, at + 4);
    info.BitmapType = LoadLeAs<uint16_t>(b, at + 8);
    info.ChannelType = LoadLeAs<uint16_t>(b, at + 10);
    return true;
}

bool DecodePspPaletteInfo(std::span<const uint8_t> b, uint16_t major, TPspPaletteInfo& info)
{
    info = TPspPaletteInfo();
    if (major <= 3) {
        if (!InBounds(b.size(), 0, 4)) return false;
        info.EntriesOffset = 4;
        info.EntryCount = LoadLeAs<uint32_t>(b, 0);
    } else {
        // The length again gives the start of the entries, at least 8. EntryCount is passed on as
        // stored; DecodePsp stops at 256 entries or at the block's end.
        if (!ChunkLength(b, 0, 8, info.EntriesOffset)) return false;
        info.EntryCount = LoadLeAs<uint32_t>(b, 4);
    }
    return true;
}
