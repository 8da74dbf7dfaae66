// The Write header: its named fields, decoded after one bounds check.
#pragma once

#include <cstdint>
#include <span>

constexpr int64_t WRITE_HEADER_SIZE = 128;
constexpr uint16_t WRITE_MAGIC = 0xBE31, WRITE_MAGIC_OLE = 0xBE32, WRITE_TOOL = 0xAB00;

struct TWriteHeader {
    uint16_t Ident = 0;     // 0x00: BE31, or BE32 with embedded objects
    uint16_t Dty = 0;       // 0x02: 0
    uint16_t Tool = 0;      // 0x04: AB00
    uint32_t FcMac = 0;     // 0x0E: the byte after the text, counted from the file's start
    uint16_t PnPara = 0;    // 0x12: the first page of paragraph properties
    uint16_t PnMac = 0;     // 0x60: the file's length in 128-byte pages (0 from Word files)
};
bool DecodeWriteHeader(std::span<const uint8_t> buf, TWriteHeader& out);
