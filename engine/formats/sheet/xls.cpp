#include <fcntl.h>
#include <freexl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/formats/sheet/biff8.h"
#include "engine/formats/sheet/sheet.h"
#include "foundation/uUnicode.h"

namespace {

// A memory file with the bytes, sealed against writes; closed with the object.
class TSealedCopy {
public:
    explicit TSealedCopy(std::span<const uint8_t> data)
    {
        FHandle = memfd_create("tarnwick-xls", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        if (FHandle < 0) return;
        size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = write(FHandle, data.data() + done, data.size() - done);
            if (n <= 0) {
                Close();
                return;
            }
            done += static_cast<size_t>(n);
        }
        fcntl(FHandle, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL);
        std::snprintf(FPath, sizeof(FPath), "/proc/self/fd/%d", FHandle);
    }
    ~TSealedCopy() { Close(); }
    TSealedCopy(const TSealedCopy&) = delete;
    TSealedCopy& operator=(const TSealedCopy&) = delete;
    const char* Path() const { return FHandle >= 0 ? FPath : nullptr; }

private:
    void Close()
    {
        if (FHandle >= 0) close(FHandle);
        FHandle = -1;
    }
    int FHandle = -1;
    char FPath[64] = {};
};

std::string NumberText(double v)
{
    if (!std::isfinite(v)) return {};
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%.15g", v);
    return buffer;
}

}  // namespace

bool HasDocumentSummaryName(std::span<const uint8_t> data)
{
    static const char name[] = "DocumentSummaryInformation";
    uint8_t pattern[2 + 2 * (sizeof(name) - 1)] = {0x05, 0x00};
    for (size_t i = 0; i + 1 < sizeof(name); ++i) pattern[2 + 2 * i] = static_cast<uint8_t>(name[i]);
    return std::search(data.begin(), data.end(), std::begin(pattern), std::end(pattern)) != data.end();
}

TWorkbook ReadXlsWorkbook(std::span<const uint8_t> data)
{
    // The own reader knows the formats and the active sheet; FreeXL reads the older BIFF versions.
    TWorkbook book;
    const TBiffStatus status = ReadBiff8Workbook(data, book);
    if (status == TBiffStatus::Ok || status == TBiffStatus::Encrypted) return book;
    if (status == TBiffStatus::Damaged && book.Status == TSheetStatus::Ok && !book.Sheets.empty()) {
        TWorkbook other = ReadXlsWorkbookFreeXL(data);
        if (other.Status != TSheetStatus::Ok) return book;  // the part that could be read
        return other;
    }
    return ReadXlsWorkbookFreeXL(data);
}

TWorkbook ReadXlsWorkbookFreeXL(std::span<const uint8_t> data)
{
    TWorkbook book;
    TSealedCopy copy(data);
    if (!copy.Path()) return book;
    const void* handle = nullptr;
    const int opened = freexl_open(copy.Path(), &handle);
    struct TCloser {
        const void*& h;
        ~TCloser()
        {
            if (h) freexl_close(h);
        }
    } closer{handle};
    if (opened != FREEXL_OK || !handle) return book;
    unsigned int info = 0;
    if (freexl_get_info(handle, FREEXL_BIFF_PASSWORD, &info) == FREEXL_OK && info == FREEXL_BIFF_OBFUSCATED) {
        book.Status = TSheetStatus::Encrypted;
        return book;
    }
    unsigned int count = 0;
    if (freexl_get_info(handle, FREEXL_BIFF_SHEET_COUNT, &count) != FREEXL_OK || count == 0) {
        book.Status = TSheetStatus::NoSheets;
        return book;
    }
    count = std::min(count, 4096u);
    for (unsigned short i = 0; i < count; ++i) {
        TSheet sheet;
        const char* name = nullptr;
        if (freexl_get_worksheet_name(handle, i, &name) == FREEXL_OK && name) sheet.Name = SanitizeUtf8(name);
        unsigned int rows = 0;
        unsigned short cols = 0;
        if (freexl_select_active_worksheet(handle, i) == FREEXL_OK &&
            freexl_worksheet_dimensions(handle, &rows, &cols) == FREEXL_OK) {
            rows = std::min<unsigned int>(rows, SHEET_MAX_ROWS);
            cols = std::min<unsigned short>(cols, SHEET_MAX_COLS);
            size_t cells = 0;
            for (unsigned int r = 0; r < rows && cells < SHEET_MAX_CELLS; ++r)
                for (unsigned short c = 0; c < cols && cells < SHEET_MAX_CELLS; ++c) {
                    FreeXL_CellValue value;
                    if (freexl_get_cell_value(handle, r, c, &value) != FREEXL_OK) continue;
                    std::string text;
                    switch (value.type) {
                    case FREEXL_CELL_INT: text = std::to_string(value.value.int_value); break;
                    case FREEXL_CELL_DOUBLE: text = NumberText(value.value.double_value); break;
                    case FREEXL_CELL_TEXT:
                    case FREEXL_CELL_SST_TEXT:
                    case FREEXL_CELL_DATE:
                    case FREEXL_CELL_DATETIME:
                    case FREEXL_CELL_TIME:
                        if (value.value.text_value) text = SanitizeUtf8(value.value.text_value);
                        break;
                    default: break;
                    }
                    if (text.empty()) continue;
                    if (text.size() > 32767) text.resize(32767);
                    ++cells;
                    sheet.Cells.push_back({static_cast<int32_t>(r), static_cast<int32_t>(c), SanitizeUtf8(text)});
                    sheet.RowCount = std::max<int32_t>(sheet.RowCount, static_cast<int32_t>(r + 1));
                    sheet.ColCount = std::max<int32_t>(sheet.ColCount, static_cast<int32_t>(c + 1));
                }
        }
        book.Sheets.push_back(std::move(sheet));
    }
    book.Status = TSheetStatus::Ok;
    return book;
}
