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
#include "engine/formats/sheet/biff8_layout.h"
#include "engine/formats/sheet/sheet.h"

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
