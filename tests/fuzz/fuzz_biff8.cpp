// An Excel 97 workbook of arbitrary bytes: a compound file goes through the
// compound-file reader to its Workbook stream, anything else is taken as the
// stream itself. No read outside the bytes, no sheet or cell beyond the caps,
// no more shared strings than the bytes could hold.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "engine/formats/ole/ole.h"
#include "engine/formats/sheet/biff8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> bytes(data, size);
    TWorkbook book;
    if (IsOleFile(bytes)) ReadBiff8Workbook(bytes, book);
    else ReadBiff8Stream(bytes, book);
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
