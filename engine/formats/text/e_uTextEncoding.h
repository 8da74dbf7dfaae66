// The encoding of a plain-text file, guessed from its first bytes: a byte-order
// mark, valid UTF-8, the ANSI code page for anything else, and UTF-7 when its
// shift sequences make the text shorter. Decoding of the shown text to UTF-8.
//
// cutShort says the bytes are only the start of a longer file: a character
// that the cut splits at the end is then not a fault of the text.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "foundation/uCodePages.h"

// Bytes the guess looks at, and bytes the viewer decodes at most.
constexpr int64_t TextGuessBytes = 4096;
constexpr int64_t TextShowBytes = 524288;

// FF FE: UTF-16 LE; FE FF: UTF-16 BE; anything else (also fewer than two bytes): UTF-8.
TATEncoding DetectEncoding(std::span<const uint8_t> bytes);
// The encoding a text is shown in.
TATEncoding GuessTextEncoding(std::span<const uint8_t> bytes, bool cutShort);
// The bytes as UTF-8 text; a leading byte-order mark is dropped, bytes that
// do not convert become U+FFFD. UTF-7 is decoded here, the code pages through
// the code-page table.
std::string DecodeText(std::span<const uint8_t> bytes, TATEncoding encoding, bool cutShort);

// How many bytes at the end belong to a character the cut split (0 to 3 for
// UTF-8, 0 to 3 for UTF-16: an odd byte, a lone leading surrogate).
size_t SplitCharacterTail(std::span<const uint8_t> bytes, TATEncoding encoding);
// Strict checks: overlong forms, surrogates and unpaired halves are faults.
bool IsValidUtf8(std::span<const uint8_t> bytes);
bool IsValidUtf16(std::span<const uint8_t> bytes, bool bigEndian);
// UTF-7 (RFC 2152) to UTF-8; errors counts the malformed shift sequences.
std::string DecodeUtf7(std::span<const uint8_t> bytes, size_t* errors);
