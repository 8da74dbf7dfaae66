// Office XML files of arbitrary bytes: a ZIP container with docx,
// OpenDocument or workbook members (the first byte picks the kind), and the
// main XML alone through the paragraph walker. Inflating is capped, the walk
// does not recurse, sheets stay within their row, column and cell caps.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "engine/formats/office/office.h"
#include "engine/formats/sheet/sheet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const TOfficeKind kind = data[0] & 1 ? TOfficeKind::WordX : TOfficeKind::OpenDocument;
    const std::span<const uint8_t> rest(data + 1, size - 1);
    ReadOfficeDocument(rest, kind);
    std::vector<std::string> lines;
    OfficeXmlToParagraphs(std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size()), kind, lines);
    const TWorkbook book = kind == TOfficeKind::WordX ? ReadXlsxWorkbook(rest) : ReadOdsWorkbook(rest);
    for (const TSheet& sheet : book.Sheets) {
        if (sheet.RowCount > SHEET_MAX_ROWS || sheet.ColCount > SHEET_MAX_COLS || sheet.Cells.size() > SHEET_MAX_CELLS)
            std::abort();
        if (SheetToHtml(sheet, 4096).size() > 4096 * 4) std::abort();
    }
    return 0;
}
