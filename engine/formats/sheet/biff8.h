// Excel 97-2003 workbooks read record by record from the compound file's
// "Workbook" stream: the sheet list, the shared strings (across CONTINUE
// records), the number formats and the cells' values (LABELSST, LABEL,
// NUMBER, RK, MULRK, FORMULA results, BOOLERR) shown with their formats.
//
// Every record is checked against the stream's end and every field against
// its record's length; counts are capped by the bytes that could hold them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/formats/office/office_crypto.h"
#include "engine/formats/sheet/sheet.h"

constexpr uint16_t BIFF_BOF = 0x0809, BIFF_EOF = 0x000A, BIFF_BOUNDSHEET = 0x0085, BIFF_SST = 0x00FC,
                   BIFF_CONTINUE = 0x003C, BIFF_FORMAT = 0x041E, BIFF_XF = 0x00E0, BIFF_WINDOW1 = 0x003D,
                   BIFF_DATEMODE = 0x0022, BIFF_FILEPASS = 0x002F, BIFF_LABELSST = 0x00FD, BIFF_LABEL = 0x0204,
                   BIFF_NUMBER = 0x0203, BIFF_RK = 0x027E, BIFF_MULRK = 0x00BD, BIFF_FORMULA = 0x0006,
                   BIFF_STRING = 0x0207, BIFF_BOOLERR = 0x0205;
constexpr uint16_t BIFF8_VERSION = 0x0600, BIFF_BOF_GLOBALS = 0x0005, BIFF_BOF_WORKSHEET = 0x0010;
constexpr int64_t BIFF_MAX_RECORD = 8224;  // the longest record data BIFF8 writes
// Workbook streams larger than this are not read.
constexpr uint64_t BIFF_MAX_STREAM = 128ull * 1024 * 1024;

enum class TBiffStatus : uint8_t {
    Ok,
    NotCompound,  // no compound file
    NoWorkbook,   // no "Workbook" stream
    NotBiff8,     // an older BIFF version (or no BOF at the start)
    Encrypted,    // a FILEPASS record: the rest is encrypted
    Damaged,      // a record cut short or a sheet's BOF missing; what came before is kept
};
const char* BiffStatusName(TBiffStatus status);

struct TBiffRecord {
    uint16_t Type = 0;    // +0
    uint16_t Length = 0;  // +2
    int64_t Data = 0;     // offset of the data in the stream
};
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

// Decodes the Workbook stream itself; a decrypted stream's FILEPASS record is passed over.
TBiffStatus ReadBiff8Stream(std::span<const uint8_t> stream, TWorkbook& book, bool decrypted = false);
// The Workbook stream with its record bodies decrypted by the password (UTF-8).
// The records that stay in the clear (BOF, FILEPASS, the shared-workbook ones
// and a BOUNDSHEET's stream position) are copied. NotEncrypted without a
// FILEPASS record in the globals; Unsupported for the XOR obfuscation.
TOfficeDecryptStatus DecryptBiff8Stream(std::span<const uint8_t> stream, const std::string& password,
                                        std::vector<uint8_t>& plain);
// Opens the compound file and decodes its Workbook stream. An encrypted one is
// decrypted with the password (none: the one Excel uses for files that are
// only protected against changes); crypto, when given, receives how that went
// (NotEncrypted for a stream in the clear).
TBiffStatus ReadBiff8Workbook(std::span<const uint8_t> data, TWorkbook& book, const std::string& password = {},
                              TOfficeDecryptStatus* crypto = nullptr);
