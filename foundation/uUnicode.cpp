/*
 * Converts text between encodings by way of single code points. NextCodePoint takes one from UTF-8
 * and AppendUtf8 writes one as UTF-8, and most of the conversions are a loop around one or both.
 * UTF-16, as units or as bytes in either order, goes through one template that is handed a way to
 * fetch a unit, and the single-byte code pages look up their high half in tables. Bad input
 * doesn't stop a conversion: it turns into U+FFFD.
 */
#include "foundation/uUnicode.h"


namespace {
// Also the error result of NextCodePoint, so a caller that must tell an error from a real U+FFFD
// has to look at how far the position moved.
constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `pos`; advances `pos`. Invalid input gives U+FFFD
// and consumes one byte, so a bad byte never hides the characters after it.
char32_t NextCodePoint(std::string_view s, size_t& pos)
{
    // Needs pos < s.size(), which the callers' loops ensure. The cast to unsigned matters because
    // a plain char of 0x80 or more may be negative.
    const auto b0 = static_cast<uint8_t>(s[pos]);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    int extra = 0;
    char32_t cp = 0;
    // The smallest code point that needs this many bytes. It exposes overlong forms: C0 80 decodes
    // to 0, which is below 0x80, and is rejected.
    char32_t minimum = 0;
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1, cp = b0 & 0x1F, minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        // For E2 82 AC the lead byte gives 0x2, the next byte makes it 0x82 and the last 0x20AC.
        extra = 2, cp = b0 & 0x0F, minimum = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3, cp = b0 & 0x07, minimum = 0x10000;
    } else {
        // A continuation byte without a lead, or a byte from 0xF8 up, can't start a sequence.
        ++pos;
        return kReplacement;
    }
    // pos + extra is the index of the last byte needed. A text that ends in E2 82 gives two
    // U+FFFD, one per byte.
    if (pos + extra >= s.size()) {
        ++pos;
        return kReplacement;
    }
    for (int i = 1; i <= extra; ++i) {
        const auto b = static_cast<uint8_t>(s[pos + i]);
        // Only the lead byte is given up, so E2 41 42 gives U+FFFD and then "AB".
        if ((b & 0xC0) != 0x80) {
            ++pos;
            return kReplacement;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // Checked once the value is complete: three bytes can spell a surrogate, and four can go past
    // U+10FFFF.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return kReplacement;
    }
    pos += extra + 1;
    return cp;
}

// Indexed by the byte minus 0x80, for 0x80 to 0x9F. Entries of 0xFFFD mark bytes without a
// character.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
};

}  // namespace

void AppendUtf8(std::string& out, char32_t c)
{
    // Surrogates and values past the Unicode range are replaced here, so what is appended is valid
    // UTF-8 whatever the caller passes. Utf32ToUtf8 and the UTF-16 template rely on this.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        // U+00E9 becomes C3 A9: 0xC0 | 3, then 0x80 | 0x29.
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        // U+1F600 becomes F0 9F 98 80, six bits in each byte after the first.
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

namespace {
// UTF-16 of `count` units, read through unit(i), to UTF-8. A surrogate that
// is not part of a pair becomes U+FFFD.
template <typename UnitAt>
std::string Utf16UnitsToUtf8(size_t count, UnitAt unit)
{
    // The ASCII start, most often the whole text, is copied without the checks.
    size_t ascii = 0;
    while (ascii < count && unit(ascii) < 0x80) ++ascii;
    std::string out(ascii, '\0');
    for (size_t i = 0; i < ascii; ++i) out[i] = static_cast<char>(unit(i));
    if (ascii == count) return out;
    // A lower bound, since a unit from 0x80 up takes two or three bytes; the string grows when
    // needed.
    out.reserve(count);
    for (size_t i = ascii; i < count; ++i) {
        char32_t c = unit(i);
        // The bound on i + 1 keeps a high surrogate at the very end from reading past the text.
        // Such a lone half stays in c, and AppendUtf8 replaces it.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count) {
            const char32_t low = unit(i + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step of i then
                // passes over the low half.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        AppendUtf8(out, c);
    }
    return out;
}
}  // namespace

bool IsValidUtf8(std::string_view text)
{
    size_t pos = 0;
    while (pos < text.size()) {
        // An error moves the position by one byte, and that difference is what tells it from
        // U+FFFD written in the text. An empty text is valid.
        const size_t before = pos;
        if (NextCodePoint(text, pos) == kReplacement) {
            // A genuine U+FFFD in the text is three bytes long.
            if (pos - before != 3) return false;
        }
    }
    return true;
}

std::string SanitizeUtf8(std::string_view text)
{
    std::string out;
    // A starting size, not a limit: one bad byte is replaced by three.
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) AppendUtf8(out, NextCodePoint(text, pos));
    return out;
}

std::u32string Utf8ToUtf32(std::string_view text)
{
    std::u32string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) out.push_back(NextCodePoint(text, pos));
    return out;
}

std::string Utf32ToUtf8(std::u32string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) AppendUtf8(out, c);
    return out;
}

std::u16string Utf8ToUtf16(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        const char32_t c = NextCodePoint(text, pos);
        // The reverse of the pairing in Utf16UnitsToUtf8: 0x1F600 less 0x10000 is 0xF600, which
        // splits into 0x3D and 0x200, so D83D DE00. Smaller values fit one unit, and NextCodePoint
        // doesn't return surrogates.
        if (c >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text)
{
    return Utf16UnitsToUtf8(text.size(), [text](size_t i) { return char32_t(text[i]); });
}

std::string Utf16LEBytesToUtf8(std::span<const uint8_t> bytes)
{
    // The halved count drops an odd last byte. The bytes 3D D8 make the unit 0xD83D here and
    // 0x3DD8 in the big-endian function.
    return Utf16UnitsToUtf8(bytes.size() / 2, [bytes](size_t i) { return char32_t(bytes[2 * i] | (bytes[2 * i + 1] << 8)); });
}

std::string Utf16BEBytesToUtf8(std::span<const uint8_t> bytes)
{
    return Utf16UnitsToUtf8(bytes.size() / 2, [bytes](size_t i) { return char32_t((bytes[2 * i] << 8) | bytes[2 * i + 1]); });
}

std::string Windows1252ToUtf8(std::span<const uint8_t> bytes)
{
    std::string out;
    out.reserve(bytes.size());
    // From 0xA0 up Windows-1252 has the same numbers as Unicode, so the table covers just the 32
    // bytes below that.
    for (uint8_t b : bytes) AppendUtf8(out, b >= 0x80 && b < 0xA0 ? char32_t(kCp1252High[b - 0x80]) : char32_t(b));
    return out;
}

std::string Cp437ToUtf8(std::span<const uint8_t> bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (uint8_t b : bytes) out += b < 0x80 ? std::string(1, static_cast<char>(b)) : OemCharToAnsiChar(b);
    return out;
}

std::string AnsiToUtf8(std::span<const uint8_t> bytes)
{
    const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // The choice is made for the whole text: one invalid sequence sends all of it through
    // Windows-1252. The bytes C3 A9 alone are valid and stay one character, while a lone E9 is
    // invalid and is converted to U+00E9.
    if (IsValidUtf8(view)) return std::string(view);
    return Windows1252ToUtf8(bytes);
}

size_t Utf8Length(std::string_view text)
{
    size_t n = 0;
    size_t pos = 0;
    // A bad byte counts as one, so the result equals the length of what Utf8ToUtf32 returns.
    while (pos < text.size()) {
        NextCodePoint(text, pos);
        ++n;
    }
    return n;
}

namespace {
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};
}  // namespace

std::string OemCharToAnsiChar(uint8_t c)
{
    // The table holds 16-bit values with no surrogates among them, so three bytes are enough and
    // the checks of AppendUtf8 aren't needed.
    char32_t cp = c < 0x80 ? c : kCp437High[c - 0x80];
    std::string out;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    return out;
}
