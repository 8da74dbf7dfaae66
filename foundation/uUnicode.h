// UTF-8, UTF-16 and single-byte code page conversions. Decoding is lenient:
// an invalid sequence becomes U+FFFD and the rest of the text is kept.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string SanitizeUtf8(std::string_view text);
bool IsValidUtf8(std::string_view text);

std::u32string Utf8ToUtf32(std::string_view text);
std::string Utf32ToUtf8(std::u32string_view text);
std::u16string Utf8ToUtf16(std::string_view text);
// Lone surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
void AppendUtf8(std::string& out, char32_t c);

// Bytes of a UTF-16 text, low or high byte first.
std::string Utf16LEBytesToUtf8(std::span<const uint8_t> bytes);
std::string Utf16BEBytesToUtf8(std::span<const uint8_t> bytes);
std::string Windows1252ToUtf8(std::span<const uint8_t> bytes);
std::string Cp437ToUtf8(std::span<const uint8_t> bytes);
// "ANSI" texts: UTF-8 when valid, else Windows-1252.
std::string AnsiToUtf8(std::span<const uint8_t> bytes);

// Number of code points of a UTF-8 text.
size_t Utf8Length(std::string_view text);

// One character of the OEM code page (CP437) as UTF-8.
std::string OemCharToAnsiChar(uint8_t c);
