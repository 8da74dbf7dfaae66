// The code-page table of the hex view and its search: the text encodings in
// their fixed order, with display name, group and converter, and the
// conversions between their bytes and Unicode (ICU converters).
//
// Only single-byte code pages and the two UTF-16 byte orders are shown one
// character per byte (or per pair); UTF-7 and UTF-8 are in the table for its
// order but never offered.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

enum TATEncoding : uint8_t {
    vEncANSI,
    vEncOEM,
    vEncEBCDIC,
    vEncKOI8,
    vEncISO,
    vEncMac,
    vEncWEuroWin,
    vEncWEuroISO1,
    vEncWEuroISO2,
    vEncWEuroDOS,
    vEncWEuroMac,
    vEncCEuroWin,
    vEncCEuroISO,
    vEncCEuroDOS,
    vEncCEuroMac,
    vEncCyrWin,
    vEncCyrISO,
    vEncCyrKOI8R,
    vEncCyrKOI8U,
    vEncCyrDOS,
    vEncCyrMac,
    vEncUSOEM,
    vEncGreekWin,
    vEncGreekISO,
    vEncGreekDOS,
    vEncTurkWin,
    vEncTurkISO,
    vEncTurkDOS,
    vEncHebrewWin,
    vEncHebrewISO,
    vEncArabicWin,
    vEncArabicISO,
    vEncBalticWin,
    vEncBalticISO,
    vEncBalticDOS,
    vEncThaiWin,
    vEncVietWin,
    vEncEBUSCanada,
    vEncEBGermany,
    vEncEBDenmarkNorway,
    vEncEBFinlandSweden,
    vEncEBItaly,
    vEncEBSpain,
    vEncEBUK,
    vEncEBFrance,
    vEncEBInternational,
    vEncUnicode7,
    vEncUnicode8,
    vEncUnicodeLE,
    vEncUnicodeBE,
    vEncCount
};

struct TCodePageInfo {
    TATEncoding Encoding;
    const char* Name;       // display name
    const char* Group;      // entries of one group are listed together
    const char* Converter;  // ICU converter name
};

// Every encoding, in enumeration order.
const std::array<TCodePageInfo, vEncCount>& CodePageTable();
const TCodePageInfo& CodePageInfo(TATEncoding encoding);
bool IsUnicodeEncoding(TATEncoding encoding);  // UTF-16 LE or BE
// The code page can be shown here: the converter opens and is single-byte
// (UTF-16 always, UTF-7 and UTF-8 never).
bool IsEncodingAvailable(TATEncoding encoding);

// The character of each byte in a single-byte encoding; -1 where the byte
// does not convert. Built once per encoding.
const std::array<int32_t, 256>& SingleByteTable(TATEncoding encoding);
// One character as bytes of the encoding (UTF-16 in the given byte order);
// False when the encoding cannot hold it.
bool EncodeCodePoint(TATEncoding encoding, char32_t c, bool bigEndian, std::vector<uint8_t>& out);
// The bytes as UTF-8 text; unconvertible bytes become U+FFFD.
std::string DecodeBytes(TATEncoding encoding, const uint8_t* data, size_t size, bool bigEndian);
// UTF-8 text as code points; invalid sequences become U+FFFD.
std::u32string Utf8ToCodePoints(const std::string& text);
// The other letter cases of a character (upper, lower, title, folded), without c itself.
std::vector<char32_t> CaseVariants(char32_t c);
