// Excel 97-2003 workbooks of arbitrary bytes through the whole reader: the
// own BIFF8 reader and, for older or damaged streams, FreeXL from a sealed
// memory copy. Sheets and cells stay within their caps.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "engine/formats/sheet/sheet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const TWorkbook book = ReadXlsWorkbook(std::span<const uint8_t>(data, size));
    for (const TSheet& sheet : book.Sheets) {
        if (sheet.RowCount > SHEET_MAX_ROWS || sheet.ColCount > SHEET_MAX_COLS || sheet.Cells.size() > SHEET_MAX_CELLS)
            std::abort();
        for (const TSheetCell& c : sheet.Cells)
            if (c.Row < 0 || c.Row >= sheet.RowCount || c.Col < 0 || c.Col >= sheet.ColCount) std::abort();
    }
    if (book.ActiveSheet < 0 || (!book.Sheets.empty() && book.ActiveSheet >= static_cast<int32_t>(book.Sheets.size())))
        std::abort();
    (void)SheetToHtml(book.Sheets.empty() ? TSheet() : book.Sheets[0], 4096);
    return 0;
}
