// Excel 97-2003 workbooks of arbitrary bytes through the program's own
// reader (the FreeXL fallback runs in the decoder process), and the same bytes
// as that process's workbook reply: sheets and cells stay within their caps.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "engine/formats/sandbox/sandbox_protocol.h"
#include "engine/formats/sheet/sheet.h"

namespace {

void Check(const TWorkbook& book)
{
    for (const TSheet& sheet : book.Sheets) {
        if (sheet.RowCount > SHEET_MAX_ROWS || sheet.ColCount > SHEET_MAX_COLS || sheet.Cells.size() > SHEET_MAX_CELLS)
            std::abort();
        for (const TSheetCell& c : sheet.Cells)
            if (c.Row < 0 || c.Row >= sheet.RowCount || c.Col < 0 || c.Col >= sheet.ColCount) std::abort();
    }
    if (book.ActiveSheet < 0 || (!book.Sheets.empty() && book.ActiveSheet >= static_cast<int32_t>(book.Sheets.size())))
        std::abort();
    (void)SheetToHtml(book.Sheets.empty() ? TSheet() : book.Sheets[0], 4096);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> bytes(data, size);
    Check(ReadXlsWorkbook(bytes));
    if (const auto reply = ParseSandboxReply(bytes, TSandboxJob::Workbook)) {
        Check(reply->Book);
        if (reply->Status == TSandboxStatus::Ok && EncodeSandboxWorkbook(reply->Book) !=
                                                       std::vector<uint8_t>(bytes.begin(), bytes.end()))
            std::abort();
    }
    return 0;
}
