// BIFF8 records, one decoder each: the record header, BOF, BOUNDSHEET, the
// cells' records and the globals the reader uses. A decoder takes the
// record's data, checks once that the fields it names fit, and fills them
// with little-endian loads; false means the record is too short for them.
#pragma once

#include <cstdint>
#include <span>
#include <string>

constexpr uint16_t BIFF_BOF = 0x0809, BIFF_EOF = 0x000A, BIFF_BOUNDSHEET = 0x0085, BIFF_SST = 0x00FC,
                   BIFF_CONTINUE = 0x003C, BIFF_FORMAT = 0x041E, BIFF_XF = 0x00E0, BIFF_WINDOW1 = 0x003D,
                   BIFF_DATEMODE = 0x0022, BIFF_FILEPASS = 0x002F, BIFF_LABELSST = 0x00FD, BIFF_LABEL = 0x0204,
                   BIFF_NUMBER = 0x0203, BIFF_RK = 0x027E, BIFF_MULRK = 0x00BD, BIFF_FORMULA = 0x0006,
                   BIFF_STRING = 0x0207, BIFF_BOOLERR = 0x0205;
constexpr uint16_t BIFF8_VERSION = 0x0600, BIFF_BOF_GLOBALS = 0x0005, BIFF_BOF_WORKSHEET = 0x0010;
constexpr int64_t BIFF_MAX_RECORD = 8224;  // the longest record data BIFF8 writes
constexpr int64_t BIFF_RECORD_HEADER_SIZE = 4;
// A string longer than this many characters is cut.
constexpr size_t BIFF_MAX_CELL_TEXT = 32767;

struct TBiffRecord {
    uint16_t Type = 0;    // +0
    uint16_t Length = 0;  // +2
    int64_t Data = 0;     // offset of the data in the stream
};
// Type and length alone (for walking a stream whose lengths are not trusted); false when the header does not fit.
bool DecodeBiffRecordHeader(std::span<const uint8_t> stream, int64_t offset, uint16_t& type, uint16_t& length);
// The record at offset; false when its header or data do not fit or it is longer than BIFF8 allows.
bool DecodeBiffRecord(std::span<const uint8_t> stream, int64_t offset, TBiffRecord& out);

struct TBiffBof {
    uint16_t Version = 0;  // +0: 0600
    uint16_t Kind = 0;     // +2: 0005 globals, 0010 worksheet
};
bool DecodeBiffBof(std::span<const uint8_t> data, TBiffBof& out);

struct TBiffBoundSheet {
    uint32_t StreamPos = 0;  // +0: the sheet's BOF in the stream
    uint8_t Visibility = 0;  // +4
    uint8_t Kind = 0;        // +5: 0 worksheet, 1 macro sheet, 2 chart, 6 module
    std::string Name;        // +6: short string, UTF-8
};
bool DecodeBiffBoundSheet(std::span<const uint8_t> data, TBiffBoundSheet& out);


// A string inside one record at `at`: a length of lengthBytes (1 or 2), flags,
// the characters (8-bit or UTF-16), as UTF-8; false when it does not fit.
bool DecodeBiffString(std::span<const uint8_t> d, int64_t at, int lengthBytes, std::string& out);

// The first fields of every cell record.
constexpr int64_t BIFF_CELL_SIZE = 6;
struct TBiffCell {
    uint16_t Row = 0;  // 0x00
    uint16_t Col = 0;  // 0x02
    uint16_t Xf = 0;   // 0x04
};
bool DecodeBiffCell(std::span<const uint8_t> d, TBiffCell& out);

constexpr int64_t BIFF_LABEL_STRING_AT = 0x06;  // LABEL: the cell, then a 16-bit-counted string
constexpr int64_t BIFF_STRING_AT = 0x00;        // STRING: a formula's text result

// LABELSST: the shared string's index at 0x06.
bool DecodeBiffLabelSst(std::span<const uint8_t> d, uint32_t& index);
// NUMBER: an IEEE double at 0x06.
bool DecodeBiffNumber(std::span<const uint8_t> d, double& value);
// RK: a packed number at 0x06.
bool DecodeBiffRk(std::span<const uint8_t> d, uint32_t& rk);

// MULRK: row, first column, then (XF, RK) pairs of 6 bytes from 0x04, then the last column.
constexpr int64_t BIFF_MULRK_MIN_SIZE = 12;
// The pairs a MULRK record holds; 0 when it is too short for one.
int64_t BiffMulRkCount(std::span<const uint8_t> d);
bool DecodeBiffMulRkEntry(std::span<const uint8_t> d, int64_t index, uint16_t& xf, uint32_t& rk);

// FORMULA's cached result at 0x06: a double unless the marker at 0x0C is FFFF,
// then a kind at 0x06 (0 text in a STRING record, 1 boolean, 2 error) and its value at 0x08.
constexpr int64_t BIFF_FORMULA_MIN_SIZE = 20;
struct TBiffFormulaResult {
    double Number = 0;    // 0x06
    uint8_t Kind = 0;     // 0x06
    uint8_t Value = 0;    // 0x08
    uint16_t Marker = 0;  // 0x0C
    bool IsNumber() const { return Marker != 0xFFFF; }
};
bool DecodeBiffFormulaResult(std::span<const uint8_t> d, TBiffFormulaResult& out);

// BOOLERR: the value at 0x06, whether it is an error code at 0x07.
struct TBiffBoolErr {
    uint8_t Value = 0;    // 0x06
    uint8_t IsError = 0;  // 0x07
};
bool DecodeBiffBoolErr(std::span<const uint8_t> d, TBiffBoolErr& out);

// DATEMODE: 1 when dates count from 1904.
bool DecodeBiffDateMode(std::span<const uint8_t> d, uint16_t& mode);
// WINDOW1: the selected sheet's tab at 0x0A.
bool DecodeBiffActiveTab(std::span<const uint8_t> d, uint16_t& tab);
// FORMAT: the format's number at 0x00, then its code as a 16-bit-counted string.
constexpr int64_t BIFF_FORMAT_CODE_AT = 0x02;
bool DecodeBiffFormatId(std::span<const uint8_t> d, uint16_t& id);
// XF: the number format at 0x02; 0 when the record is too short.
uint16_t DecodeBiffXfFormat(std::span<const uint8_t> d);
// FILEPASS: the encryption's type at 0x00 (1 RC4, 0 XOR), then its header.
constexpr int64_t BIFF_FILEPASS_HEADER_AT = 0x02;
bool DecodeBiffFilePassType(std::span<const uint8_t> d, uint16_t& type);
// BOUNDSHEET's stream position stays in the clear in an encrypted stream.
constexpr int64_t BIFF_BOUNDSHEET_CLEAR_SIZE = 4;
