/*
 * Converts between bytes and Unicode for a fixed list of encodings. UTF-16 is worked out here with
 * surrogate arithmetic. Single-byte pages go through Maps, which asks an ICU converter about all
 * 256 bytes on first use and keeps a table for decoding and a reverse map for encoding. For those
 * pages availability, encoding and decoding all rest on these maps, so a page whose maps stay
 * empty decodes to U+FFFD and encodes nothing. UTF-8 is decoded by hand and needs no ICU.
 */
#include "foundation/uCodePages.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>

#include "foundation/uIcuLibrary.h"
#include "foundation/uUnicode.h"

namespace {
const char* const kGeneric = "Generic";
const char* const kWestern = "Western European";
const char* const kCentral = "Central European";
const char* const kCyrillic = "Cyrillic";
const char* const kUS = "United States";
const char* const kGreek = "Greek";
const char* const kTurkish = "Turkish";
const char* const kHebrew = "Hebrew";
const char* const kArabic = "Arabic";
const char* const kBaltic = "Baltic";
const char* const kThai = "Thai";
const char* const kViet = "Vietnamese";
const char* const kEBCDIC = "IBM EBCDIC";
const char* const kUnicode = "Unicode";

// A converter is closed through the same library object that opened it, so the deleter carries its
// pointer, and that object must outlive the converter.
struct TConverterClose {
    const TIcuLibrary* icu;
    void operator()(UConverter* c) const { icu->Close(c); }
};
using TConverter = std::unique_ptr<UConverter, TConverterClose>;

TConverter OpenConverter(const TIcuLibrary& icu, const char* name)
{
    UErrorCode error = U_ZERO_ERROR;
    UConverter* c = icu.Open(name, &error);
    if (U_FAILURE(error)) {
        if (c) icu.Close(c);
        return TConverter(nullptr, {&icu});
    }
    return TConverter(c, {&icu});
}

struct TSingleByteMaps {
    std::array<int32_t, 256> ToUnicode{};
    std::map<char32_t, uint8_t> FromUnicode;
    bool Valid = false;
};

// The value indexes the cache, so it must be below vEncCount; the callers clamp or check it. The
// slot is filled before the conversion is tried, so a failure is remembered too and not tried
// again. Filled slots are never replaced, which keeps the returned reference valid.
const TSingleByteMaps& Maps(TATEncoding encoding)
{
    static std::array<std::unique_ptr<TSingleByteMaps>, vEncCount> cache;
    std::unique_ptr<TSingleByteMaps>& slot = cache[encoding];
    if (slot) return *slot;
    slot = std::make_unique<TSingleByteMaps>();
    // -1 marks a byte without a character; the zeros of the initialiser would read as U+0000.
    slot->ToUnicode.fill(-1);
    if (IsUnicodeEncoding(encoding) || encoding == vEncUnicode7 || encoding == vEncUnicode8) return *slot;
    const TIcuLibrary* icu = IcuLibrary();
    if (!icu) return *slot;
    TConverter c = OpenConverter(*icu, CodePageInfo(encoding).Converter);
    if (!c || icu->MaxCharSize(c.get()) != 1) return *slot;
    UErrorCode error = U_ZERO_ERROR;
    // With the stop callback an invalid byte ends in an error code instead of a substitute
    // character.
    icu->SetToUCallBack(c.get(), icu->ToUCallbackStop, nullptr, nullptr, nullptr, &error);
    for (int b = 0; b < 256; ++b) {
        // ICU calls do nothing when handed a code that already shows a failure, so without this
        // one bad byte would fail all that follow.
        error = U_ZERO_ERROR;
        const char byte = char(b);
        UChar out[4];
        const int32_t n = icu->ToUChars(c.get(), out, 4, &byte, 1, &error);
        // Drops any state the byte left behind, so that the next one is converted on its own.
        icu->Reset(c.get());
        if (U_FAILURE(error) || n < 1) continue;
        UChar32 cp = 0;
        int32_t i = 0;
        U16_NEXT(out, i, n, cp);
        // U16_NEXT stops after one code point, so i != n turns away a byte that yields several
        // characters. U+FFFD is a substitute, not a mapping.
        if (i != n || cp == 0xFFFD || (cp == 0x1A && b != 0x1A)) continue;
        slot->ToUnicode[size_t(b)] = cp;
        // emplace keeps the first entry: when two bytes give the same character, the lower byte is
        // the one used for encoding.
        slot->FromUnicode.emplace(char32_t(cp), uint8_t(b));
    }
    slot->Valid = true;
    return *slot;
}
}  // namespace

const std::array<TCodePageInfo, vEncCount>& CodePageTable()
{
    // clang-format off
    static const std::array<TCodePageInfo, vEncCount> table = {{
        {vEncANSI, "ANSI", kGeneric, "windows-1252"},
        {vEncOEM, "OEM", kGeneric, "ibm-437"},
        {vEncEBCDIC, "EBCDIC", kGeneric, "ibm-037"},
        {vEncKOI8, "KOI8", kGeneric, "KOI8-R"},
        {vEncISO, "ISO", kGeneric, "ISO-8859-1"},
        {vEncMac, "Mac", kGeneric, "macintosh"},
        {vEncWEuroWin, "Western European (Windows)", kWestern, "windows-1252"},
        {vEncWEuroISO1, "Western European (ISO 8859-1)", kWestern, "ISO-8859-1"},
        {vEncWEuroISO2, "Western European (ISO 8859-15)", kWestern, "ISO-8859-15"},
        {vEncWEuroDOS, "Western European (DOS)", kWestern, "ibm-850"},
        {vEncWEuroMac, "Western European (Mac)", kWestern, "macintosh"},
        {vEncCEuroWin, "Central European (Windows)", kCentral, "windows-1250"},
        {vEncCEuroISO, "Central European (ISO)", kCentral, "ISO-8859-2"},
        {vEncCEuroDOS, "Central European (DOS)", kCentral, "ibm-852"},
        {vEncCEuroMac, "Central European (Mac)", kCentral, "x-mac-centraleurroman"},
        {vEncCyrWin, "Cyrillic (Windows)", kCyrillic, "windows-1251"},
        {vEncCyrISO, "Cyrillic (ISO)", kCyrillic, "ISO-8859-5"},
        {vEncCyrKOI8R, "Cyrillic (KOI8-R)", kCyrillic, "KOI8-R"},
        {vEncCyrKOI8U, "Cyrillic (KOI8-U)", kCyrillic, "KOI8-U"},
        {vEncCyrDOS, "Cyrillic (DOS)", kCyrillic, "ibm-866"},
        {vEncCyrMac, "Cyrillic (Mac)", kCyrillic, "x-mac-cyrillic"},
        {vEncUSOEM, "United States (DOS)", kUS, "ibm-437"},
        {vEncGreekWin, "Greek (Windows)", kGreek, "windows-1253"},
        {vEncGreekISO, "Greek (ISO)", kGreek, "ISO-8859-7"},
        {vEncGreekDOS, "Greek (DOS)", kGreek, "ibm-737"},
        {vEncTurkWin, "Turkish (Windows)", kTurkish, "windows-1254"},
        {vEncTurkISO, "Turkish (ISO)", kTurkish, "ISO-8859-9"},
        {vEncTurkDOS, "Turkish (DOS)", kTurkish, "ibm-857"},
        {vEncHebrewWin, "Hebrew (Windows)", kHebrew, "windows-1255"},
        {vEncHebrewISO, "Hebrew (ISO)", kHebrew, "ISO-8859-8"},
        {vEncArabicWin, "Arabic (Windows)", kArabic, "windows-1256"},
        {vEncArabicISO, "Arabic (ISO)", kArabic, "ISO-8859-6"},
        {vEncBalticWin, "Baltic (Windows)", kBaltic, "windows-1257"},
        {vEncBalticISO, "Baltic (ISO)", kBaltic, "ISO-8859-4"},
        {vEncBalticDOS, "Baltic (DOS)", kBaltic, "ibm-775"},
        {vEncThaiWin, "Thai (Windows)", kThai, "windows-874"},
        {vEncVietWin, "Vietnamese (Windows)", kViet, "windows-1258"},
        {vEncEBUSCanada, "IBM EBCDIC (US-Canada)", kEBCDIC, "ibm-037"},
        {vEncEBGermany, "IBM EBCDIC (Germany)", kEBCDIC, "ibm-273"},
        {vEncEBDenmarkNorway, "IBM EBCDIC (Denmark-Norway)", kEBCDIC, "ibm-277"},
        {vEncEBFinlandSweden, "IBM EBCDIC (Finland-Sweden)", kEBCDIC, "ibm-278"},
        {vEncEBItaly, "IBM EBCDIC (Italy)", kEBCDIC, "ibm-280"},
        {vEncEBSpain, "IBM EBCDIC (Spain)", kEBCDIC, "ibm-284"},
        {vEncEBUK, "IBM EBCDIC (UK)", kEBCDIC, "ibm-285"},
        {vEncEBFrance, "IBM EBCDIC (France)", kEBCDIC, "ibm-297"},
        {vEncEBInternational, "IBM EBCDIC (International)", kEBCDIC, "ibm-500"},
        {vEncUnicode7, "Unicode (UTF-7)", kUnicode, "UTF-7"},
        {vEncUnicode8, "Unicode (UTF-8)", kUnicode, "UTF-8"},
        {vEncUnicodeLE, "Unicode (UTF-16 LE)", kUnicode, "UTF-16LE"},
        {vEncUnicodeBE, "Unicode (UTF-16 BE)", kUnicode, "UTF-16BE"},
    }};
    // clang-format on
    return table;
}

const TCodePageInfo& CodePageInfo(TATEncoding encoding)
{
    // Indexed by the enum value, so the table rows must stay in enumeration order. Values from
    // vEncCount up get the ANSI row.
    return CodePageTable()[encoding < vEncCount ? encoding : vEncANSI];
}

bool IsUnicodeEncoding(TATEncoding encoding) { return encoding == vEncUnicodeLE || encoding == vEncUnicodeBE; }

bool IsEncodingAvailable(TATEncoding encoding)
{
    // The range test has to come first, because Maps indexes its cache with the value.
    if (encoding >= vEncCount || encoding == vEncUnicode7 || encoding == vEncUnicode8) return false;
    if (IsUnicodeEncoding(encoding)) return true;
    return Maps(encoding).Valid;
}

const std::array<int32_t, 256>& SingleByteTable(TATEncoding encoding)
{
    return Maps(encoding < vEncCount ? encoding : vEncANSI).ToUnicode;
}

// Bytes are appended to out, and on false nothing has been added. For UTF-16 bigEndian alone sets
// the byte order, whichever of the two encodings is passed; for single-byte pages it has no
// effect. UTF-7 and UTF-8 have empty maps, so they give false for every character.
bool EncodeCodePoint(TATEncoding encoding, char32_t c, bool bigEndian, std::vector<uint8_t>& out)
{
    if (IsUnicodeEncoding(encoding)) {
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        auto put = [&](uint16_t u) {
            out.push_back(uint8_t(bigEndian ? u >> 8 : u & 0xFF));
            out.push_back(uint8_t(bigEndian ? u & 0xFF : u >> 8));
        };
        if (c < 0x10000) {
            put(uint16_t(c));
        } else {
            // U+1F600 less 0x10000 is 0xF600: its upper bits give 0xD83D, its low ten bits 0xDE00.
            // In little-endian order that is 3D D8 00 DE.
            put(uint16_t(0xD800 + ((c - 0x10000) >> 10)));
            put(uint16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
        }
        return true;
    }
    const TSingleByteMaps& maps = Maps(encoding < vEncCount ? encoding : vEncANSI);
    const auto it = maps.FromUnicode.find(c);
    if (it == maps.FromUnicode.end()) return false;
    out.push_back(it->second);
    return true;
}

std::string DecodeBytes(TATEncoding encoding, const uint8_t* data, size_t size, bool bigEndian)
{
    std::string result;
    if (!data) return result;
    if (IsUnicodeEncoding(encoding)) {
        // Whole units only: an odd byte at the end is left out.
        for (size_t i = 0; i + 1 < size; i += 2) {
            char32_t u = bigEndian ? (char32_t(data[i]) << 8 | data[i + 1]) : (char32_t(data[i + 1]) << 8 | data[i]);
            // A high surrogate joins the low one behind it: 0xD83D and 0xDE00 give 0x10000 +
            // 0xF400 + 0x200 = 0x1F600, and the extra step of 2 skips the second unit. Without a
            // partner it stays a surrogate and becomes U+FFFD below.
            if (u >= 0xD800 && u <= 0xDBFF && i + 3 < size) {
                const char32_t v = bigEndian ? (char32_t(data[i + 2]) << 8 | data[i + 3])
                                             : (char32_t(data[i + 3]) << 8 | data[i + 2]);
                if (v >= 0xDC00 && v <= 0xDFFF) {
                    u = 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00);
                    i += 2;
                }
            }
            if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
            AppendUtf8(result, u);
        }
        return result;
    }
    if (encoding == vEncUnicode8) {
        result.assign(reinterpret_cast<const char*>(data), size);
        // The round trip through code points replaces invalid sequences with U+FFFD.
        std::string clean;
        for (char32_t c : Utf8ToCodePoints(result)) AppendUtf8(clean, c);
        return clean;
    }
    const std::array<int32_t, 256>& table = SingleByteTable(encoding);
    for (size_t i = 0; i < size; ++i) {
        const int32_t c = table[data[i]];
        AppendUtf8(result, c < 0 ? 0xFFFD : char32_t(c));
    }
    return result;
}

std::u32string Utf8ToCodePoints(const std::string& text)
{
    std::u32string result;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const uint8_t b = s[i];
        const int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
        // Either no valid lead byte or a sequence that runs past the end. For ASCII the added 1
        // keeps the length test false, so the last byte still passes. Only one byte is skipped, so
        // a cut-off E2 82 gives two U+FFFD.
        if (extra < 0 || i + size_t(extra) >= n + (extra == 0 ? 1 : 0)) {
            result += U'\uFFFD';
            ++i;
            continue;
        }
        char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            if ((s[i + size_t(k)] & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            c = (c << 6) | (s[i + size_t(k)] & 0x3F);
        }
        // The smallest value that needs this many bytes; anything below it is an overlong form. C0
        // AF decodes to 0x2F, less than 0x80, and is rejected, while E2 82 AC gives 0x20AC and
        // passes.
        const char32_t least = extra == 1 ? 0x80 : extra == 2 ? 0x800 : extra == 3 ? 0x10000 : 0;
        if (!ok || c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            result += U'\uFFFD';
            ++i;
            continue;
        }
        result += c;
        i += size_t(extra) + 1;
    }
    return result;
}

std::vector<char32_t> CaseVariants(char32_t c)
{
    std::vector<char32_t> result;
    const TIcuLibrary* icu = IcuLibrary();
    if (!icu) {
        // Without ICU: ASCII letters only.
        if (c < 0x80 && std::isalpha(int(c))) result.push_back(c ^ 0x20);
        return result;
    }
    // Results that equal c or repeat an earlier one are dropped: 'a' yields only 'A', while U+017F
    // yields both 'S' and 's'.
    for (UChar32 v : {icu->ToUpper(UChar32(c)), icu->ToLower(UChar32(c)), icu->ToTitle(UChar32(c)),
                      icu->FoldCase(UChar32(c), U_FOLD_CASE_DEFAULT)})
        if (char32_t(v) != c && std::find(result.begin(), result.end(), char32_t(v)) == result.end())
            result.push_back(char32_t(v));
    return result;
}
