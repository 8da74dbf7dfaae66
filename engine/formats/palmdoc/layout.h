// Palm database structures: the database header and the document's record 0,
// each decoded after one bounds check with big-endian loads.
#pragma once

#include <cstdint>
#include <span>
#include <string>

constexpr int64_t PDB_HEADER_SIZE = 78;
constexpr int64_t PDB_RECORD_ENTRY_SIZE = 8;
constexpr int64_t PALMDOC_HEADER_SIZE = 12;
constexpr uint16_t PALMDOC_PLAIN = 1, PALMDOC_LZ77 = 2;

struct TPdbHeader {
    std::string Name;            // 0x00, 32 bytes, zero-ended
    char Type[4] = {}, Creator[4] = {};  // 0x3C, 0x40
    uint16_t RecordCount = 0;    // 0x4C
};
bool DecodePdbHeader(std::span<const uint8_t> buf, TPdbHeader& out);

struct TPalmDocHeader {          // record 0
    uint16_t Compression = 0;    // 0x00
    uint32_t TextLength = 0;     // 0x04
    uint16_t TextRecords = 0;    // 0x08
    uint16_t RecordSize = 0;     // 0x0A
};
bool DecodePalmDocHeader(std::span<const uint8_t> record, TPalmDocHeader& out);
