// Word 97-2003 structures, one decoder each: the file information block, the
// piece table, and the property set of the summary streams. A decoder checks
// the structure's bounds once and fills named fields with little-endian loads.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

constexpr uint16_t WORD_FIB_MAGIC = 0xA5EC;
constexpr int64_t WORD_FIB_BASE_SIZE = 32;
constexpr uint16_t WORD_FIB_COMPLEX = 0x0004, WORD_FIB_ENCRYPTED = 0x0100, WORD_FIB_TABLE1 = 0x0200,
                   WORD_FIB_OBFUSCATED = 0x8000;
// An encrypted document keeps this much of its WordDocument stream in the clear.
constexpr int64_t WORD_FIB_CLEAR_SIZE = 68;
struct TWordFib {
    uint16_t Ident = 0;      // 0x00: A5EC
    uint16_t Version = 0;    // 0x02: nFib
    uint16_t Flags = 0;      // 0x0A
    uint32_t KeySize = 0;    // 0x0E: lKey, the encryption header's size in the table stream
    int32_t CcpText = 0;     // FibRgLw[3]: characters of the main text
    uint32_t FcClx = 0;      // FibRgFcLcb[33]: the piece table in the table stream
    uint32_t LcbClx = 0;
    bool Encrypted() const { return Flags & WORD_FIB_ENCRYPTED; }
    const char* TableStream() const { return Flags & WORD_FIB_TABLE1 ? "1Table" : "0Table"; }
};
bool DecodeWordFib(std::span<const uint8_t> buf, TWordFib& out);
// Only the fields an encrypted document keeps in the clear (Ident, Version,
// Flags, KeySize); false when the clear part does not fit.
bool DecodeWordFibClear(std::span<const uint8_t> buf, TWordFib& out);

struct TWordPiece {
    uint32_t CpStart = 0, CpEnd = 0;  // characters of the text
    uint32_t Fc = 0;                  // byte offset in the WordDocument stream
    bool Compressed = false;          // 8-bit Windows-1252 instead of UTF-16
};
// The pieces of a complex-file block (Clx); false when it does not fit.
bool DecodeWordPieces(std::span<const uint8_t> clx, std::vector<TWordPiece>& out);

// A property set stream's header (the first section only).
constexpr int64_t OLE_PROPERTY_SET_HEADER_SIZE = 48;
constexpr uint16_t OLE_PROPERTY_SET_BYTE_ORDER = 0xFFFE;
struct TOlePropertySetHeader {
    uint16_t ByteOrder = 0;        // 0x00: FFFE
    uint32_t SectionCount = 0;     // 0x18
    uint32_t FirstSectionOffset = 0;  // 0x2C
};
bool DecodeOlePropertySetHeader(std::span<const uint8_t> buf, TOlePropertySetHeader& out);

// A section: its size, then (identifier, offset in the section) pairs.
struct TOlePropertySection {
    uint32_t Size = 0;   // 0x00
    uint32_t Count = 0;  // 0x04
    std::vector<std::pair<uint32_t, uint32_t>> Ids;  // 0x08: 8 bytes each
};
// At offset in buf: false when the size field does not fit.
bool DecodeOlePropertySectionSize(std::span<const uint8_t> buf, int64_t offset, uint32_t& size);
// Over the section's own bytes: false when the count names more pairs than fit
// (a section cut before its count lists none).
bool DecodeOlePropertySection(std::span<const uint8_t> section, TOlePropertySection& out);

// A typed value in a section: its type, then the value (a text is a count, then its bytes).
constexpr int64_t OLE_PROPERTY_TYPE = 0x00, OLE_PROPERTY_VALUE = 0x04, OLE_PROPERTY_TEXT = 0x08;
