// An encrypted Excel 97 workbook or Word 97 document of arbitrary bytes,
// opened with the password "tarnwick": a compound file goes through the
// compound-file reader (as a workbook and as a document), anything else is
// taken as the Workbook stream itself; the bytes are also taken as an RC4
// encryption header. A decrypted stream keeps its length; no text or cells
// without a decryption that verified; no read outside the bytes.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "engine/formats/office/office_rc4.h"
#include "engine/formats/ole/ole.h"
#include "engine/formats/sheet/biff8.h"
#include "engine/formats/word/word.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> bytes(data, size);
    const std::string password = "tarnwick";
    TWorkbook book;
    TOfficeDecryptStatus crypto = TOfficeDecryptStatus::NotEncrypted;
    if (IsOleFile(bytes)) {
        ReadBiff8Workbook(bytes, book, password, &crypto);
        if (crypto != TOfficeDecryptStatus::Ok && crypto != TOfficeDecryptStatus::NotEncrypted && !book.Sheets.empty())
            std::abort();
        const TWordDocument doc = ReadWordDocument(bytes, password, &crypto);
        if (doc.Fib.Encrypted() && crypto != TOfficeDecryptStatus::Ok && !doc.Paragraphs.empty()) std::abort();
    } else {
        std::vector<uint8_t> plain;
        if (DecryptBiff8Stream(bytes, password, plain) == TOfficeDecryptStatus::Ok) {
            if (plain.size() != bytes.size()) std::abort();
            ReadBiff8Stream(plain, book, true);
        } else if (!plain.empty()) {
            std::abort();
        }
    }
    for (const TSheet& sheet : book.Sheets)
        if (sheet.RowCount > SHEET_MAX_ROWS || sheet.ColCount > SHEET_MAX_COLS || sheet.Cells.size() > SHEET_MAX_CELLS)
            std::abort();
    TRc4Key key;
    if (OpenRc4Header(bytes, password, key) == TOfficeDecryptStatus::Ok) {
        std::vector<uint8_t> block(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 2048));
        const std::vector<uint8_t> all(block.size(), 1);
        ApplyRc4(key, 512, block, all);
    }
    return 0;
}
