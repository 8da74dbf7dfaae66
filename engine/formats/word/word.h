// Word 97-2003 documents (doc, dot, asd): the file information block, the
// piece table of the main text and the summary information, read out of a
// compound file. The text comes back as paragraphs in UTF-8.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/e_uTypes.h"
#include "engine/formats/office/office_crypto.h"
#include "engine/formats/ole/ole.h"
#include "engine/formats/word/layout.h"

// More characters than this are not shown.
constexpr int64_t WORD_MAX_TEXT_CHARS = 16 * 1024 * 1024;

enum class TWordStatus : uint8_t {
    Ok,
    NotCompound,   // no compound file, or one without a WordDocument stream
    BadFib,        // no magic, or the block does not fit its stream
    Encrypted,     // the text is encrypted: it cannot be read without the password
    BadPieceTable, // the piece table is missing or does not fit the table stream
    Truncated,     // a piece points past its stream: the text stops there
};
const char* WordStatusName(TWordStatus status);

// The summary information of an OLE property set stream.
struct TOleSummary {
    std::string Title, Subject, Author, Keywords, Comments, Template, LastAuthor, AppName;
    std::string Company, Manager;
    int32_t PageCount = 0;
    TDateTime Created = 0, LastSaved = 0, LastPrinted = 0;
};
// "\x05SummaryInformation" and "\x05DocumentSummaryInformation"; fields stay as they are when absent.
void ReadOleSummary(const TOleFile& file, TOleSummary& out);

struct TWordDocument {
    TWordStatus Status = TWordStatus::NotCompound;
    TWordFib Fib;
    std::vector<std::string> Paragraphs;
    TOleSummary Summary;
    bool HasSummary = false;
};
// Reads a whole Word file from its bytes. An encrypted one (RC4 or RC4
// through CryptoAPI, the header at the table stream's start) is decrypted
// with the password (UTF-8; none: Encrypted); crypto, when given, receives
// how that went (NotEncrypted for a text in the clear, Unsupported for the
// XOR obfuscation).
TWordDocument ReadWordDocument(std::span<const uint8_t> data, const std::string& password = {},
                               TOfficeDecryptStatus* crypto = nullptr);
// Word's characters to paragraphs: marks, fields' instructions and objects dropped.
std::vector<std::string> WordTextToParagraphs(const std::u16string& text);
