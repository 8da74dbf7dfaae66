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

constexpr uint16_t WORD_FIB_MAGIC = 0xA5EC;
constexpr int64_t WORD_FIB_BASE_SIZE = 32;
constexpr uint16_t WORD_FIB_COMPLEX = 0x0004, WORD_FIB_ENCRYPTED = 0x0100, WORD_FIB_TABLE1 = 0x0200,
                   WORD_FIB_OBFUSCATED = 0x8000;
// An encrypted document keeps this much of its WordDocument stream in the clear.
constexpr int64_t WORD_FIB_CLEAR_SIZE = 68;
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

struct TWordFib {
    uint16_t Ident = 0;      // 0x00: A5EC
    uint16_t Version = 0;    // 0x02: nFib
    uint16_t Flags = 0;      // 0x0A
    uint32_t KeySize = 0;    // 0x0E: lKey, the encryption header's size in the table stream
    int32_t CcpText = 0;     // FibRgLw[3]: characters of the main text
    uint32_t FcClx = 0;      // FibRgFcLcb[33]: the piece table in the table stream
    uint32_t LcbClx = 0;
    bool Encrypted() const { return Flags & WORD_FIB_ENCRYPTED; }
    const char* TableStream() const { return Flags & WORD_FIB_TABLE1 ? "1Table" : "0Table"; }
};
bool DecodeWordFib(std::span<const uint8_t> buf, TWordFib& out);

struct TWordPiece {
    uint32_t CpStart = 0, CpEnd = 0;  // characters of the text
    uint32_t Fc = 0;                  // byte offset in the WordDocument stream
    bool Compressed = false;          // 8-bit Windows-1252 instead of UTF-16
};
// The pieces of a complex-file block (Clx); false when it does not fit.
bool DecodeWordPieces(std::span<const uint8_t> clx, std::vector<TWordPiece>& out);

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
