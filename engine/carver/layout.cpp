/*
 * Turns raw bytes at a known place into plain structs for the formats the carver meets, without
 * judging whether the values make sense. The struct decoders share one shape: a single bounds
 * check, then loads at fixed offsets, so a false return leaves the caller's struct untouched and a
 * true one says just that the bytes were there. Signatures are mostly handed back or left to the
 * caller to compare. The TIFF and multi-picture entry decoders need the byte order as an argument,
 * so the TIFF header has to be decoded before them. Nothing is kept between calls.
 */
#include "engine/carver/layout.h"

#include <cstring>

#include "foundation/uByteReader.h"

// The first entry starts at 0x06, so 0x09 and 0x0A are its bytes 3 and 4, the same fields
// DecodeIcoEntry reads at 0x03 and 0x04. The word at 0x00 is not copied out.
bool DecodeIcoDirectory(std::span<const uint8_t> buf, int64_t offset, TIcoDirectory& out)
{
    if (!InBounds(buf.size(), offset, ICO_DIRECTORY_HEAD_SIZE)) return false;
    out.Type = LoadLeAs<uint16_t>(buf, offset + 0x02);
    out.Count = LoadLeAs<uint16_t>(buf, offset + 0x04);
    out.FirstReserved = LoadLeAs<uint8_t>(buf, offset + 0x09);
    out.FirstPlanes = LoadLeAs<uint16_t>(buf, offset + 0x0A);
    return true;
}

// offset is the entry's own start: entry k lies at directory + 6 + 16 * k, so entry 2 is 38 bytes
// in. ImageOffset has to be added to the directory's position, not to this offset.
bool DecodeIcoEntry(std::span<const uint8_t> buf, int64_t offset, TIcoEntry& out)
{
    if (!InBounds(buf.size(), offset, ICO_ENTRY_SIZE)) return false;
    out.Width = LoadLeAs<uint8_t>(buf, offset + 0x00);
    out.Height = LoadLeAs<uint8_t>(buf, offset + 0x01);
    out.Reserved = LoadLeAs<uint8_t>(buf, offset + 0x03);
    out.Planes = LoadLeAs<uint16_t>(buf, offset + 0x04);
    out.BytesInRes = LoadLeAs<uint32_t>(buf, offset + 0x08);
    out.ImageOffset = LoadLeAs<uint32_t>(buf, offset + 0x0C);
    return true;
}

// The "RIFF" mark and the form type at 0x08 are not read here. Size counts from 0x08, so a stored
// 36 means a file of 44 bytes.
bool DecodeRiffHeader(std::span<const uint8_t> buf, TRiffHeader& out)
{
    if (!InBounds(buf.size(), 0, RIFF_HEADER_SIZE)) return false;
    out.Size = LoadLeAs<uint32_t>(buf, 0x04);
    std::memcpy(out.FirstChunkId, buf.data() + 0x0C, 4);
    out.FirstChunkSize = LoadLeAs<uint32_t>(buf, 0x10);
    return true;
}

// The 54 bytes are a 14-byte file header and a 40-byte info header. InfoSize matters to the caller
// because the old 12-byte info header holds 16-bit dimensions, and the fields from 0x12 on would
// then mean something else.
bool DecodeBmpHeader(std::span<const uint8_t> buf, TBmpHeader& out)
{
    if (!InBounds(buf.size(), 0, BMP_HEADER_SIZE)) return false;
    out.FileSize = LoadLeAs<uint32_t>(buf, 0x02);
    out.OffBits = LoadLeAs<uint32_t>(buf, 0x0A);
    out.InfoSize = LoadLeAs<uint32_t>(buf, 0x0E);
    out.Width = LoadLeAs<int32_t>(buf, 0x12);
    out.Height = LoadLeAs<int32_t>(buf, 0x16);
    out.Planes = LoadLeAs<uint16_t>(buf, 0x1A);
    out.BitCount = LoadLeAs<uint16_t>(buf, 0x1C);
    out.Compression = LoadLeAs<uint32_t>(buf, 0x1E);
    return true;
}

bool DecodeGzipHeader(std::span<const uint8_t> buf, TGzipHeader& out)
{
    if (!InBounds(buf.size(), 0, GZIP_MIN_MEMBER_SIZE)) return false;
    out.Id1 = LoadLeAs<uint8_t>(buf, 0x00);
    out.Id2 = LoadLeAs<uint8_t>(buf, 0x01);
    out.Method = LoadLeAs<uint8_t>(buf, 0x02);
    out.Flags = LoadLeAs<uint8_t>(buf, 0x03);
    // This lies just past the 10-byte fixed part and is loaded whatever the flags say. Without
    // GZIP_FLAG_EXTRA these two bytes belong to a name, a comment or the data.
    out.ExtraLength = LoadLeAs<uint16_t>(buf, 0x0A);
    return true;
}

// A wrong signature does not make this fail, so a caller must test both the result and
// out.Signature.
bool DecodeId3Header(std::span<const uint8_t> buf, TId3Header& out)
{
    if (!InBounds(buf.size(), 0, ID3_HEADER_SIZE)) return false;
    out.Signature = std::memcmp(buf.data(), "ID3", 3) == 0;
    out.Flags = LoadLeAs<uint8_t>(buf, 0x05);
    // Kept as raw bytes because each carries 7 bits: 00 00 02 01 means 2 * 128 + 1 = 257, while a
    // plain big-endian load would give 513.
    std::memcpy(out.Size, buf.data() + 0x06, 4);
    return true;
}

// The leading "BZ" is not copied out; IsBzip2StreamStart compares it in the buffer itself.
bool DecodeBzip2Header(std::span<const uint8_t> buf, TBzip2Header& out)
{
    if (!InBounds(buf.size(), 0, BZIP2_HEADER_SIZE)) return false;
    out.Version = LoadLeAs<uint8_t>(buf, 0x02);
    out.Level = LoadLeAs<uint8_t>(buf, 0x03);
    std::memcpy(out.BlockMagic, buf.data() + 0x04, 6);
    return true;
}

bool IsBzip2StreamStart(std::span<const uint8_t> buf)
{
    static const uint8_t kBlock[6] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
    TBzip2Header h;
    // The decode comes first because its bounds check covers the memcmp on buf that follows. A
    // stream with no blocks holds the end magic here and so gives false.
    return DecodeBzip2Header(buf, h) && std::memcmp(buf.data(), "BZh", 3) == 0 && h.Level >= '1' && h.Level <= '9' &&
           std::memcmp(h.BlockMagic, kBlock, 6) == 0;
}

// FF FB 90 gives Version 3, Layer 1, RateIndex 9, SampleIndex 0, Padding 0 and Kind 0x1A00.
// Reserved values, such as version 1 or layer 0, are passed on for the caller to reject.
bool DecodeMp3FrameHeader(std::span<const uint8_t> buf, TMp3FrameHeader& out)
{
    if (!InBounds(buf.size(), 0, MP3_FRAME_FIELDS_SIZE)) return false;
    const uint8_t b0 = LoadBeAs<uint8_t>(buf, 0x00), b1 = LoadBeAs<uint8_t>(buf, 0x01), b2 = LoadBeAs<uint8_t>(buf, 0x02);
    out.Sync = b0 == 0xFF && (b1 & 0xE0) == 0xE0;
    out.Version = (b1 >> 3) & 3;
    out.Layer = (b1 >> 1) & 3;
    out.RateIndex = b2 >> 4;
    out.SampleIndex = (b2 >> 2) & 3;
    out.Padding = (b2 >> 1) & 1;
    // The masks drop the sync and protection bits as well as bit rate and padding, which may
    // change between frames of one stream.
    out.Kind = uint32_t(b1 & 0x1E) << 8 | (b2 & 0x0C);
    return true;
}

// Length covers the data alone. The whole chunk takes 12 bytes more (length, type and CRC), so a
// 13-byte IHDR spans 25.
bool DecodePngChunkHead(std::span<const uint8_t> buf, TPngChunkHead& out)
{
    if (!InBounds(buf.size(), 0, PNG_CHUNK_HEAD_SIZE)) return false;
    out.Length = LoadBeAs<uint32_t>(buf, 0x00);
    std::memcpy(out.Type, buf.data() + 0x04, 4);
    return true;
}

// Length includes its own two bytes, so the next segment is at 2 + Length: a stored 16 leads 18
// bytes on. For markers that stand alone, such as FFD8 or FFD9, the field is just whatever follows
// them.
bool DecodeJpegSegmentHead(std::span<const uint8_t> buf, TJpegSegmentHead& out)
{
    if (!InBounds(buf.size(), 0, JPEG_SEGMENT_HEAD_SIZE)) return false;
    out.Lead = LoadBeAs<uint8_t>(buf, 0x00);
    out.Marker = LoadBeAs<uint8_t>(buf, 0x01);
    out.Length = LoadBeAs<uint16_t>(buf, 0x02);
    return true;
}

// The signature is not looked at, so the caller must have found the record already. The archive
// ends at offset + 22 + CommentLength.
bool DecodeZipEndRecord(std::span<const uint8_t> buf, int64_t offset, TZipEndRecord& out)
{
    if (!InBounds(buf.size(), offset, ZIP_END_RECORD_SIZE)) return false;
    out.DirectorySize = LoadLeAs<uint32_t>(buf, offset + 0x0C);
    out.DirectoryOffset = LoadLeAs<uint32_t>(buf, offset + 0x10);
    out.CommentLength = LoadLeAs<uint16_t>(buf, offset + 0x14);
    return true;
}

// The check covers the 7 fixed bytes alone. HeadSize may reach further, so the caller must check
// bounds again before reading the rest or taking the CRC.
bool DecodeRar4BlockHead(std::span<const uint8_t> buf, int64_t offset, TRar4BlockHead& out)
{
    if (!InBounds(buf.size(), offset, RAR4_BLOCK_HEAD_SIZE)) return false;
    out.Crc = LoadLeAs<uint16_t>(buf, offset + 0x00);
    out.Type = LoadLeAs<uint8_t>(buf, offset + 0x02);
    out.Flags = LoadLeAs<uint16_t>(buf, offset + 0x03);
    out.HeadSize = LoadLeAs<uint16_t>(buf, offset + 0x05);
    return true;
}

// AC 02 gives 0x2C + (2 << 7) = 300 and returns 2. After a failure out may hold the bits gathered
// so far, so the return value has to be tested first.
int32_t DecodeRarVint(std::span<const uint8_t> buf, int64_t offset, uint64_t& out)
{
    out = 0;
    for (int32_t k = 0; k < 10; ++k) {
        // Checked byte by byte, since the length is known only once a byte without the high bit
        // turns up.
        if (!InBounds(buf.size(), offset + k, 1)) return 0;
        const uint8_t b = buf[size_t(offset + k)];
        // The cast must come before the shift, which reaches 63 at the tenth byte and would
        // overflow an int.
        out |= uint64_t(b & 0x7F) << (7 * k);
        // A stored zero still takes one byte and returns 1, which leaves 0 free to mean failure.
        if (!(b & 0x80)) return k + 1;
    }
    return 0;
}

// The next entry starts at offset + 46 + the three lengths: with an 8-byte name and nothing else,
// 54 bytes on. ZIP64 markers of FFFFFFFF come through unchanged.
bool DecodeZipCentralEntry(std::span<const uint8_t> buf, int64_t offset, TZipCentralEntry& out)
{
    if (!InBounds(buf.size(), offset, ZIP_CENTRAL_ENTRY_SIZE)) return false;
    out.Signature = LoadLeAs<uint32_t>(buf, offset + 0x00);
    out.Method = LoadLeAs<uint16_t>(buf, offset + 0x0A);
    out.CompressedSize = LoadLeAs<uint32_t>(buf, offset + 0x14);
    out.NameLength = LoadLeAs<uint16_t>(buf, offset + 0x1C);
    out.ExtraLength = LoadLeAs<uint16_t>(buf, offset + 0x1E);
    out.CommentLength = LoadLeAs<uint16_t>(buf, offset + 0x20);
    out.LocalOffset = LoadLeAs<uint32_t>(buf, offset + 0x2A);
    return true;
}

// The data starts at offset + 30 + NameLength + ExtraLength. The lengths must come from here,
// because the local extra field can differ from the central one.
bool DecodeZipLocalHeader(std::span<const uint8_t> buf, int64_t offset, TZipLocalHeader& out)
{
    if (!InBounds(buf.size(), offset, ZIP_LOCAL_HEADER_SIZE)) return false;
    out.Signature = LoadLeAs<uint32_t>(buf, offset + 0x00);
    out.NameLength = LoadLeAs<uint16_t>(buf, offset + 0x1A);
    out.ExtraLength = LoadLeAs<uint16_t>(buf, offset + 0x1C);
    return true;
}

bool DecodeTiffHeader(std::span<const uint8_t> buf, TTiffHeader& out)
{
    if (!InBounds(buf.size(), 0, TIFF_HEADER_SIZE)) return false;
    // Set before the loads below, which depend on it. Any first byte other than 'I' selects
    // big-endian, so it is Magic that exposes noise: 2A 00 reads as 42 in little-endian but 10752
    // in big-endian.
    out.BigEndian = buf[0] != 'I';
    out.Magic = LoadAs<uint16_t>(buf, 0x02, out.BigEndian);
    out.FirstIfd = LoadAs<uint32_t>(buf, 0x04, out.BigEndian);
    return true;
}

// The entries follow the count directly, entry k at offset + 2 + 12 * k. With 3 entries the link
// to the next directory is at offset + 38.
bool DecodeTiffEntryCount(std::span<const uint8_t> buf, int64_t offset, bool bigEndian, uint16_t& count)
{
    if (!InBounds(buf.size(), offset, 2)) return false;
    count = LoadAs<uint16_t>(buf, offset, bigEndian);
    return true;
}

bool DecodeTiffEntry(std::span<const uint8_t> buf, int64_t offset, bool bigEndian, TTiffEntry& out)
{
    if (!InBounds(buf.size(), offset, TIFF_ENTRY_SIZE)) return false;
    out.Tag = LoadAs<uint16_t>(buf, offset + 0x00, bigEndian);
    out.Type = LoadAs<uint16_t>(buf, offset + 0x02, bigEndian);
    out.Count = LoadAs<uint32_t>(buf, offset + 0x04, bigEndian);
    // Loaded as one 32-bit number whatever Type says. In a big-endian file a 16-bit 5 is stored as
    // 00 05 00 00 and reads as 0x00050000, so short values need rereading at ValueAt.
    out.Value = LoadAs<uint32_t>(buf, offset + 0x08, bigEndian);
    out.ValueAt = offset + 0x08;
    return true;
}

// The byte order is that of the index's own TIFF header, which may be little-endian although JPEG
// segment lengths are big-endian. The attributes at 0x00 are skipped.
bool DecodeMpfEntry(std::span<const uint8_t> buf, int64_t offset, bool bigEndian, TMpfEntry& out)
{
    if (!InBounds(buf.size(), offset, MPF_ENTRY_SIZE)) return false;
    out.Size = LoadAs<uint32_t>(buf, offset + 0x04, bigEndian);
    out.Offset = LoadAs<uint32_t>(buf, offset + 0x08, bigEndian);
    return true;
}
