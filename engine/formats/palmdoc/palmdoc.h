// Palm documents (pdb of type TEXt/REAd): the database header, the record
// list and the text records, stored plain or with PalmDOC's LZ77 coding.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/formats/palmdoc/layout.h"

// A text record never grows beyond this when decoded (they hold 4096 bytes).
constexpr size_t PALMDOC_MAX_RECORD_TEXT = 65536;
constexpr size_t PALMDOC_MAX_TEXT = 64 * 1024 * 1024;

enum class TPalmDocStatus : uint8_t {
    Ok,
    NotPalmDoc,      // too short, or not of type TEXt/REAd
    BadRecordList,   // record offsets outside the file or out of order
    Unsupported,     // a coding other than plain or LZ77
    Damaged,         // a record's coding points before its start: the text stops there
};
const char* PalmDocStatusName(TPalmDocStatus status);

// Decodes one LZ77 record, appending at most maxOut bytes to out; false when
// a back reference reaches before the record's own output.
bool PalmDocDecompress(std::span<const uint8_t> in, std::vector<uint8_t>& out, size_t maxOut);

struct TPalmDocument {
    TPalmDocStatus Status = TPalmDocStatus::NotPalmDoc;
    std::string Title;                   // the database's name
    std::vector<std::string> Paragraphs; // UTF-8
};
TPalmDocument ReadPalmDocument(std::span<const uint8_t> data);
