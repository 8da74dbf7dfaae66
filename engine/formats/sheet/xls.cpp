#include <algorithm>
#include <cstring>

#include "engine/formats/sheet/biff8.h"
#include "engine/formats/sheet/sheet.h"

bool HasDocumentSummaryName(std::span<const uint8_t> data)
{
    static const char name[] = "DocumentSummaryInformation";
    uint8_t pattern[2 + 2 * (sizeof(name) - 1)] = {0x05, 0x00};
    for (size_t i = 0; i + 1 < sizeof(name); ++i) pattern[2 + 2 * i] = static_cast<uint8_t>(name[i]);
    return std::search(data.begin(), data.end(), std::begin(pattern), std::end(pattern)) != data.end();
}

TWorkbook ReadXlsWorkbook(std::span<const uint8_t> data, const TXlsFallback& fallback, const std::string& password,
                          bool* wrongPassword, bool* canDecrypt)
{
    // The own reader knows the formats and the active sheet; the fallback reads the older BIFF versions.
    TWorkbook book;
    TOfficeDecryptStatus crypto = TOfficeDecryptStatus::NotEncrypted;
    const TBiffStatus status = ReadBiff8Workbook(data, book, password, &crypto);
    if (wrongPassword) *wrongPassword = !password.empty() && crypto == TOfficeDecryptStatus::WrongPassword;
    if (canDecrypt) *canDecrypt = crypto == TOfficeDecryptStatus::WrongPassword || crypto == TOfficeDecryptStatus::Ok;
    // The fallback sees only the encrypted file: a decrypted workbook is what the own reader made of it.
    if (status == TBiffStatus::Ok || status == TBiffStatus::Encrypted || crypto == TOfficeDecryptStatus::Ok)
        return book;
    if (status == TBiffStatus::Damaged && book.Status == TSheetStatus::Ok && !book.Sheets.empty()) {
        if (!fallback) return book;
        TWorkbook other = fallback(data);
        if (other.Status != TSheetStatus::Ok) return book;  // the part that could be read
        return other;
    }
    if (!fallback) {
        TWorkbook none;
        none.Status = TSheetStatus::NotWorkbook;
        return none;
    }
    return fallback(data);
}
