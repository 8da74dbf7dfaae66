// Workbooks of the XML formats (xlsx, xlsm, xltx, xltm, xlam and OpenDocument
// spreadsheets) as sheets of cell texts, and a sheet as an HTML table.
// Cells, rows, columns and repeats are capped; XML is walked without recursion.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

// More rows or columns than these are not read.
constexpr int32_t SHEET_MAX_ROWS = 65536, SHEET_MAX_COLS = 1024;
constexpr size_t SHEET_MAX_CELLS = 4 * 1024 * 1024;
// The HTML of a sheet is cut after this many characters.
constexpr size_t SHEET_MAX_HTML_CHARS = 1036288;

enum class TSheetStatus : uint8_t {
    Ok,
    NotWorkbook,   // no ZIP, or no workbook inside
    Encrypted,     // a protected workbook: a compound file with an encrypted package
    NoSheets,
    BadXml,
};
const char* SheetStatusName(TSheetStatus status);

struct TSheetCell {
    int32_t Row = 0, Col = 0;  // from 0
    std::string Text;          // UTF-8, as shown
};

struct TSheet {
    std::string Name;
    int32_t RowCount = 0, ColCount = 0;  // the used range from A1
    std::vector<TSheetCell> Cells;       // in row, then column order
};

struct TWorkbook {
    TSheetStatus Status = TSheetStatus::NotWorkbook;
    std::vector<TSheet> Sheets;
    int32_t ActiveSheet = 0;  // from 0
};

TWorkbook ReadXlsxWorkbook(std::span<const uint8_t> zip);
TWorkbook ReadOdsWorkbook(std::span<const uint8_t> zip);
// A compound file holding an encrypted package (a protected xlsx).
bool IsEncryptedPackage(std::span<const uint8_t> data);
// "B12" to row 11, column 1; false when not a cell reference.
bool ParseCellReference(std::string_view ref, int32_t& row, int32_t& col);
// The sheet as an HTML table with column letters and row numbers, cut at maxChars characters.
std::string SheetToHtml(const TSheet& sheet, size_t maxChars = SHEET_MAX_HTML_CHARS);

// Excel 97-2003 workbooks (xls, xlt): BIFF8 by the own record reader; older
// versions and damaged streams by the fallback (FreeXL, which runs in the
// decoder process), none: the own reader only. A workbook with a password
// is decrypted with it (RC4 or RC4 through CryptoAPI) and read by the own
// reader; one it does not open is answered Encrypted. wrongPassword, when
// given, tells whether the password was tried and refused; canDecrypt
// whether the workbook's scheme is one a password can open.
using TXlsFallback = std::function<TWorkbook(std::span<const uint8_t> data)>;
TWorkbook ReadXlsWorkbook(std::span<const uint8_t> data, const TXlsFallback& fallback = {},
                          const std::string& password = {}, bool* wrongPassword = nullptr, bool* canDecrypt = nullptr);
// The file holds the name of the summary stream ("\x05DocumentSummaryInformation" in UTF-16).
bool HasDocumentSummaryName(std::span<const uint8_t> data);
