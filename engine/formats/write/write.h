// Windows Write documents (wri): the 128-byte header and the text that
// follows it up to the header's end-of-text offset.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/formats/write/layout.h"

enum class TWriteStatus : uint8_t {
    Ok,
    NotWrite,    // too short, or a header that is not Write's
    Truncated,   // the text's end lies past the file's: it stops at the file's end
};
const char* WriteStatusName(TWriteStatus status);

struct TWriteDocument {
    TWriteStatus Status = TWriteStatus::NotWrite;
    std::vector<std::string> Paragraphs;  // UTF-8
};
TWriteDocument ReadWriteDocument(std::span<const uint8_t> data);
