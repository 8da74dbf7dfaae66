// The fields the carver reads inside the files it finds, one decoder per
// structure: the icon directory, the headers that state a file's length
// (RIFF, BMP, gzip, ID3, bzip2), the PNG chunk and JPEG segment heads, the
// ZIP end record and TIFF's header and directory entries (also inside a JPEG
// multi-picture index). A decoder checks the structure's bounds once and
// fills named fields; false when it does not fit. Values are as stored.
#pragma once

#include <cstdint>
#include <span>

// --- Icon directory ----------------------------------------------------------

constexpr int64_t ICO_HEADER_SIZE = 6, ICO_ENTRY_SIZE = 16;
// The header and the first entry up to its planes: what tells an icon from noise.
constexpr int64_t ICO_DIRECTORY_HEAD_SIZE = 12;
struct TIcoDirectory {
    uint16_t Type = 0;           // 0x02: 1 icon, 2 cursor
    uint16_t Count = 0;          // 0x04: images
    uint8_t FirstReserved = 0;   // 0x09: the first entry's reserved byte
    uint16_t FirstPlanes = 0;    // 0x0A: the first entry's planes (a cursor's hot spot)
};
bool DecodeIcoDirectory(std::span<const uint8_t> buf, int64_t offset, TIcoDirectory& out);

struct TIcoEntry {
    uint8_t Width = 0;        // 0x00: pixels, 0 for 256
    uint8_t Height = 0;       // 0x01: pixels, 0 for 256
    uint8_t Reserved = 0;     // 0x03: 0 (255 from some writers)
    uint16_t Planes = 0;      // 0x04: 0 or 1
    uint32_t BytesInRes = 0;  // 0x08: the image's size
    uint32_t ImageOffset = 0; // 0x0C: from the directory's start
};
bool DecodeIcoEntry(std::span<const uint8_t> buf, int64_t offset, TIcoEntry& out);

// --- Headers that state a length ---------------------------------------------

// RIFF: the form's size, then the form type and its first chunk.
constexpr int64_t RIFF_HEADER_SIZE = 20;
struct TRiffHeader {
    uint32_t Size = 0;             // 0x04: the bytes after this field
    uint8_t FirstChunkId[4] = {};  // 0x0C
    uint32_t FirstChunkSize = 0;   // 0x10
};
bool DecodeRiffHeader(std::span<const uint8_t> buf, TRiffHeader& out);

// BMP: the file header and the info header's first fields.
constexpr int64_t BMP_HEADER_SIZE = 54;
struct TBmpHeader {
    uint32_t FileSize = 0;     // 0x02
    uint32_t OffBits = 0;      // 0x0A: where the pixels start
    uint32_t InfoSize = 0;     // 0x0E
    int32_t Width = 0;         // 0x12
    int32_t Height = 0;        // 0x16: negative for top-down rows
    uint16_t Planes = 0;       // 0x1A
    uint16_t BitCount = 0;     // 0x1C
    uint32_t Compression = 0;  // 0x1E
};
bool DecodeBmpHeader(std::span<const uint8_t> buf, TBmpHeader& out);

// gzip member header: the fixed part (the carver wants 18 bytes: the shortest member).
constexpr int64_t GZIP_MIN_MEMBER_SIZE = 18, GZIP_FIXED_HEADER_SIZE = 10;
constexpr uint8_t GZIP_FLAG_HCRC = 2, GZIP_FLAG_EXTRA = 4, GZIP_FLAG_NAME = 8, GZIP_FLAG_COMMENT = 16;
struct TGzipHeader {
    uint8_t Id1 = 0, Id2 = 0;   // 0x00, 0x01: 1F 8B
    uint8_t Method = 0;         // 0x02: 8
    uint8_t Flags = 0;          // 0x03
    uint16_t ExtraLength = 0;   // 0x0A: read when the extra field is flagged
};
bool DecodeGzipHeader(std::span<const uint8_t> buf, TGzipHeader& out);

// ID3v2 tag header before MP3 frames.
constexpr int64_t ID3_HEADER_SIZE = 10;
struct TId3Header {
    bool Signature = false;  // 0x00: "ID3"
    uint8_t Flags = 0;       // 0x05: 0x10 a footer follows
    uint8_t Size[4] = {};    // 0x06: 7 bits a byte
};
bool DecodeId3Header(std::span<const uint8_t> buf, TId3Header& out);

// bzip2 stream header and the magic of the first block (or of the stream's end).
constexpr int64_t BZIP2_HEADER_SIZE = 10;
struct TBzip2Header {
    uint8_t Version = 0;        // 0x02: 'h'
    uint8_t Level = 0;          // 0x03: '1'..'9'
    uint8_t BlockMagic[6] = {}; // 0x04
};
bool DecodeBzip2Header(std::span<const uint8_t> buf, TBzip2Header& out);
// True when buf starts a bzip2 stream: "BZh", a level, the first block's magic.
bool IsBzip2StreamStart(std::span<const uint8_t> buf);

// An MPEG audio frame header's fields (the first three bytes of four).
constexpr int64_t MP3_FRAME_HEADER_SIZE = 4, MP3_FRAME_FIELDS_SIZE = 3;
struct TMp3FrameHeader {
    bool Sync = false;        // 0x00-0x01: eleven set bits
    uint8_t Version = 0;      // 0x01 bits 3-4: 0 MPEG 2.5, 2 MPEG 2, 3 MPEG 1
    uint8_t Layer = 0;        // 0x01 bits 1-2: 1 III, 2 II, 3 I
    uint8_t RateIndex = 0;    // 0x02 bits 4-7
    uint8_t SampleIndex = 0;  // 0x02 bits 2-3
    uint8_t Padding = 0;      // 0x02 bit 1
    // Version, layer and sample rate: what stays the same from frame to frame.
    uint32_t Kind = 0;
};
// Reads the three bytes that hold the fields (the fourth holds none the carver uses).
bool DecodeMp3FrameHeader(std::span<const uint8_t> buf, TMp3FrameHeader& out);

// --- Chunk and segment heads ---------------------------------------------------

constexpr int64_t PNG_CHUNK_HEAD_SIZE = 8;
struct TPngChunkHead {
    uint32_t Length = 0;  // 0x00, big-endian
    uint8_t Type[4] = {}; // 0x04
};
bool DecodePngChunkHead(std::span<const uint8_t> buf, TPngChunkHead& out);

constexpr int64_t JPEG_SEGMENT_HEAD_SIZE = 4;
struct TJpegSegmentHead {
    uint8_t Lead = 0;      // 0x00: FF
    uint8_t Marker = 0;    // 0x01
    uint16_t Length = 0;   // 0x02, big-endian: the segment's bytes after the marker
};
bool DecodeJpegSegmentHead(std::span<const uint8_t> buf, TJpegSegmentHead& out);

// --- ZIP end of central directory --------------------------------------------------

constexpr int64_t ZIP_END_RECORD_SIZE = 22;
struct TZipEndRecord {
    uint32_t DirectorySize = 0;    // 0x0C
    uint32_t DirectoryOffset = 0;  // 0x10: FFFFFFFF in a ZIP64 archive
    uint16_t CommentLength = 0;    // 0x14
};
bool DecodeZipEndRecord(std::span<const uint8_t> buf, int64_t offset, TZipEndRecord& out);

// --- RAR --------------------------------------------------------------------------

// The marks that start an archive of each version.
constexpr int64_t RAR4_MARK_SIZE = 7, RAR5_MARK_SIZE = 8;
// A RAR 1.5-4 block's fixed head: CRC16, type, flags, head size, then the
// added size when flags hold RAR4_FLAG_ADD_SIZE.
constexpr int64_t RAR4_BLOCK_HEAD_SIZE = 7;
constexpr uint16_t RAR4_FLAG_ADD_SIZE = 0x8000;
constexpr uint16_t RAR4_FLAG_LARGE = 0x0100;  // a file head: 64-bit packed size
constexpr uint8_t RAR4_TYPE_FIRST = 0x72, RAR4_TYPE_FILE = 0x74, RAR4_TYPE_END = 0x7B;
struct TRar4BlockHead {
    uint16_t Crc = 0;       // 0x00: low 16 bits of the CRC32 of the head from 0x02
    uint8_t Type = 0;       // 0x02
    uint16_t Flags = 0;     // 0x03
    uint16_t HeadSize = 0;  // 0x05
};
bool DecodeRar4BlockHead(std::span<const uint8_t> buf, int64_t offset, TRar4BlockHead& out);
// RAR 5: CRC32, then the head's size as a variable-length number.
constexpr uint64_t RAR5_TYPE_END = 5;
constexpr uint64_t RAR5_FLAG_EXTRA = 0x1, RAR5_FLAG_DATA = 0x2;
// A RAR 5 variable-length number at offset (7 bits a byte, low first); its
// length in bytes, 0 when it does not end within 10 bytes or the buffer.
int32_t DecodeRarVint(std::span<const uint8_t> buf, int64_t offset, uint64_t& out);

// A central-directory entry (PK 01 02) up to its name.
constexpr int64_t ZIP_CENTRAL_ENTRY_SIZE = 46;
constexpr uint32_t ZIP_CENTRAL_SIGNATURE = 0x02014B50;
struct TZipCentralEntry {
    uint32_t Signature = 0;       // 0x00
    uint16_t Method = 0;          // 0x0A: 0 stored
    uint32_t CompressedSize = 0;  // 0x14
    uint16_t NameLength = 0;      // 0x1C
    uint16_t ExtraLength = 0;     // 0x1E
    uint16_t CommentLength = 0;   // 0x20
    uint32_t LocalOffset = 0;     // 0x2A: the local header, from the archive's start
};
bool DecodeZipCentralEntry(std::span<const uint8_t> buf, int64_t offset, TZipCentralEntry& out);

// A local file header (PK 03 04) up to its name.
constexpr int64_t ZIP_LOCAL_HEADER_SIZE = 30;
constexpr uint32_t ZIP_LOCAL_SIGNATURE = 0x04034B50;
struct TZipLocalHeader {
    uint32_t Signature = 0;    // 0x00
    uint16_t NameLength = 0;   // 0x1A
    uint16_t ExtraLength = 0;  // 0x1C
};
bool DecodeZipLocalHeader(std::span<const uint8_t> buf, int64_t offset, TZipLocalHeader& out);

// --- TIFF ---------------------------------------------------------------------------

constexpr int64_t TIFF_HEADER_SIZE = 8, TIFF_ENTRY_SIZE = 12;
constexpr uint16_t TIFF_MAGIC = 42;
struct TTiffHeader {
    bool BigEndian = false;  // 0x00: "MM" (anything else reads as "II")
    uint16_t Magic = 0;      // 0x02: 42
    uint32_t FirstIfd = 0;   // 0x04
};
bool DecodeTiffHeader(std::span<const uint8_t> buf, TTiffHeader& out);

// A directory's entry count (16 bits) at offset.
bool DecodeTiffEntryCount(std::span<const uint8_t> buf, int64_t offset, bool bigEndian, uint16_t& count);

struct TTiffEntry {
    uint16_t Tag = 0;    // 0x00
    uint16_t Type = 0;   // 0x02
    uint32_t Count = 0;  // 0x04
    uint32_t Value = 0;  // 0x08: the value, or where the values are when they take more than 4 bytes
    int64_t ValueAt = 0; // the offset of the value field in the buffer
};
bool DecodeTiffEntry(std::span<const uint8_t> buf, int64_t offset, bool bigEndian, TTiffEntry& out);

// A multi-picture index entry (after "MPF" and a TIFF header).
constexpr int64_t MPF_ENTRY_SIZE = 16;
constexpr uint16_t MPF_TAG_ENTRIES = 0xB002;
struct TMpfEntry {
    uint32_t Size = 0;    // 0x04
    uint32_t Offset = 0;  // 0x08: from the index's byte-order mark, 0 for the file's own picture
};
bool DecodeMpfEntry(std::span<const uint8_t> buf, int64_t offset, bool bigEndian, TMpfEntry& out);
