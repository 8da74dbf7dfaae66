/*
 * Guesses which encoding a plain text is in and turns its bytes into UTF-8. The guess takes the
 * byte-order mark as a first answer, drops a character split by the cut and validates the rest
 * strictly; a failure gives the ANSI code page. Text that passes as UTF-8 may be tried as UTF-7
 * too, since UTF-7 is plain ASCII and passes the same check. Decoding trims the same kind of tail,
 * then goes through the UTF-7 decoder here or the code-page table.
 */
#include "engine/formats/text/e_uTextEncoding.h"

#include <algorithm>
#include <iterator>

#include "foundation/uUnicode.h"

namespace {

// Bytes a UTF-8 sequence starting with lead takes; 0 for a byte that cannot lead.
int Utf8Length(uint8_t lead)
{
    // C0 and C1 could only start overlong forms, and F5 and up would pass U+10FFFF, so they get 0
    // like the continuation bytes 80 to BF.
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

size_t CodePointCount(const std::string& utf8)
{
    size_t n = 0;
    for (unsigned char c : utf8)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Whether needle occurs with at least four characters before it.
bool OccursFromFifth(const std::string& text, const std::string& needle)
{
    // "abcd +A" has " +A" after four characters and matches, "abc +A" does not. An early hit does
    // not end the search, as a later one may still qualify.
    size_t at = text.find(needle);
    while (at != std::string::npos) {
        if (CodePointCount(text.substr(0, at)) >= 4) return true;
        at = text.find(needle, at + 1);
    }
    return false;
}

int Base64Value(uint8_t c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

TATEncoding DetectEncoding(std::span<const uint8_t> bytes)
{
    // The byte-order mark.
    static constexpr uint8_t BomLE[2] = {0xFF, 0xFE}, BomBE[2] = {0xFE, 0xFF};
    const auto startsWith = [&](const uint8_t(&bom)[2]) {
        return bytes.size() >= sizeof bom && std::equal(std::begin(bom), std::end(bom), bytes.begin());
    };
    if (startsWith(BomLE)) return vEncUnicodeLE;
    if (startsWith(BomBE)) return vEncUnicodeBE;
    return vEncUnicode8;
}

bool IsValidUtf8(std::span<const uint8_t> bytes)
{
    const size_t n = bytes.size();
    for (size_t i = 0; i < n;) {
        const uint8_t b = bytes[i];
        const int len = Utf8Length(b);
        // The length check keeps the loop below inside the buffer. A sequence cut short is a fault
        // here, which is why a split tail has to be trimmed before the call.
        if (len == 0 || i + size_t(len) > n) return false;
        for (int k = 1; k < len; ++k)
            if ((bytes[i + size_t(k)] & 0xC0) != 0x80) return false;
        if (len >= 3) {
            const uint8_t second = bytes[i + 1];
            // Overlong forms, surrogates and values past U+10FFFF.
            if ((b == 0xE0 && second < 0xA0) || (b == 0xED && second >= 0xA0) || (b == 0xF0 && second < 0x90) ||
                (b == 0xF4 && second >= 0x90))
                return false;
        }
        i += size_t(len);
    }
    return true;
}

bool IsValidUtf16(std::span<const uint8_t> bytes, bool bigEndian)
{
    if (bytes.size() % 2) return false;
    bool wantLow = false;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const uint16_t u = bigEndian ? uint16_t(bytes[i] << 8 | bytes[i + 1]) : uint16_t(bytes[i + 1] << 8 | bytes[i]);
        const bool high = u >= 0xD800 && u <= 0xDBFF, low = u >= 0xDC00 && u <= 0xDFFF;
        // One comparison catches both faults: a low half with no high half before it, and a high
        // half followed by anything else.
        if (wantLow != low) return false;
        wantLow = high;
    }
    return !wantLow;
}

size_t SplitCharacterTail(std::span<const uint8_t> bytes, TATEncoding encoding)
{
    const size_t n = bytes.size();
    if (encoding == vEncUnicode8) {
        // A lead byte in the last three whose sequence runs past the end.
        for (size_t back = 1; back <= 3 && back <= n; ++back) {
            const uint8_t b = bytes[n - back];
            // Walks back over continuation bytes to the lead. E2 82 at the end gives 2, as E2
            // announces three bytes; a complete sequence or a bad lead gives 0 and stays for the
            // validation.
            if ((b & 0xC0) == 0x80) continue;
            const int len = Utf8Length(b);
            return len > 1 && size_t(len) > back ? back : 0;
        }
        return 0;
    }
    if (IsUnicodeEncoding(encoding)) {
        // In UTF-16 LE, 41 00 3D D8 00 gives 3: the odd byte, then the two bytes of D83D, a
        // leading surrogate without its pair.
        size_t tail = n % 2;
        if (n - tail >= 2) {
            const size_t i = n - tail - 2;
            const bool be = encoding == vEncUnicodeBE;
            const uint16_t u = be ? uint16_t(bytes[i] << 8 | bytes[i + 1]) : uint16_t(bytes[i + 1] << 8 | bytes[i]);
            if (u >= 0xD800 && u <= 0xDBFF) tail += 2;
        }
        return tail;
    }
    return 0;
}

std::string DecodeUtf7(std::span<const uint8_t> bytes, size_t* errors)
{
    std::string out;
    size_t bad = 0;
    bool shifted = false;
    uint32_t bits = 0;
    int bitCount = 0;
    char16_t high = 0;  // a leading surrogate waiting for its pair
    bool emptyShift = true;
    // Takes one UTF-16 unit and joins surrogates: D83D waits in high, then DE00 makes 0x10000 +
    // (0x3D << 10) + 0x200 = U+1F600. A half without its partner becomes U+FFFD and counts as an
    // error.
    auto unit = [&](char16_t u) {
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (high) {
                AppendUtf8(out, 0xFFFD);
                ++bad;
            }
            high = u;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            if (high) AppendUtf8(out, 0x10000 + ((char32_t(high) - 0xD800) << 10) + (u - 0xDC00));
            else {
                AppendUtf8(out, 0xFFFD);
                ++bad;
            }
            high = 0;
        } else {
            if (high) {
                AppendUtf8(out, 0xFFFD);
                ++bad;
                high = 0;
            }
            AppendUtf8(out, u);
        }
    };
    auto endShift = [&] {
        // Left-over bits must be fewer than six and zero.
        if (bitCount >= 6 || (bits & ((1u << bitCount) - 1)) != 0 || emptyShift || high) ++bad;
        if (high) AppendUtf8(out, 0xFFFD);
        high = 0;
        bits = 0;
        bitCount = 0;
        shifted = false;
    };
    for (size_t i = 0; i < bytes.size(); ++i) {
        const uint8_t b = bytes[i];
        if (shifted) {
            const int v = Base64Value(b);
            if (v >= 0) {
                emptyShift = false;
                bits = (bits << 6) | uint32_t(v);
                bitCount += 6;
                // At most 15 bits are left from before, so a digit completes one unit at most. In
                // "+AGE-" the digits 0, 6 and 4 make 18 bits: the upper 16 are 0x61, "a", and two
                // zero bits stay.
                if (bitCount >= 16) {
                    bitCount -= 16;
                    unit(char16_t((bits >> bitCount) & 0xFFFF));
                    bits &= (1u << bitCount) - 1;
                }
                continue;
            }
            endShift();
            if (b == '-') continue;
        }
        if (b == '+') {
            if (i + 1 < bytes.size() && bytes[i + 1] == '-') {
                out += '+';
                ++i;
                continue;
            }
            shifted = true;
            emptyShift = true;
            continue;
        }
        if (b >= 0x80) {
            AppendUtf8(out, 0xFFFD);
            ++bad;
        } else {
            out += char(b);
        }
    }
    if (shifted) endShift();
    if (errors) *errors = bad;
    return out;
}

std::string DecodeText(std::span<const uint8_t> bytes, TATEncoding encoding, bool cutShort)
{
    if (encoding >= vEncCount) encoding = vEncANSI;
    if (cutShort) bytes = bytes.first(bytes.size() - SplitCharacterTail(bytes, encoding));
    if (bytes.empty()) return {};
    if (encoding == vEncUnicode7) return DecodeUtf7(bytes, nullptr);
    std::string text = DecodeBytes(encoding, bytes.data(), bytes.size(), encoding == vEncUnicodeBE);
    // A leading U+FEFF (or U+FFFE of the other byte order) is a mark, not text.
    if (encoding == vEncUnicode8 || IsUnicodeEncoding(encoding)) {
        if (text.compare(0, 3, "\xEF\xBB\xBF") == 0 || (IsUnicodeEncoding(encoding) && text.compare(0, 3, "\xEF\xBF\xBE") == 0))
            text.erase(0, 3);
    }
    return text;
}

TATEncoding GuessTextEncoding(std::span<const uint8_t> bytes, bool cutShort)
{
    if (bytes.size() > size_t(TextGuessBytes)) {
        bytes = bytes.first(size_t(TextGuessBytes));
        cutShort = true;
    }
    const TATEncoding detected = DetectEncoding(bytes);
    const std::span<const uint8_t> whole = cutShort ? bytes.first(bytes.size() - SplitCharacterTail(bytes, detected)) : bytes;
    const bool valid = detected == vEncUnicode8 ? IsValidUtf8(whole) : IsValidUtf16(whole, detected == vEncUnicodeBE);
    if (!valid) return vEncANSI;
    if (detected != vEncUnicode8) return detected;
    const std::string text = DecodeText(whole, detected, false);
    // A Base64 run starting with A or B has a first unit below 0x0800, as its top six bits are 0
    // or 1; a hyphen and a space can mark the end of a run. Texts without these patterns skip the
    // trial decoding.
    if ((OccursFromFifth(text, " +A") || OccursFromFifth(text, " +B")) && OccursFromFifth(text, "- ")) {
        size_t errors = 0;
        const std::string utf7 = DecodeUtf7(whole, &errors);
        // "+BDA-" shrinks from five characters to one (U+0430), while a plain " +A- " leaves six
        // bits over and counts as an error, so such a text stays UTF-8.
        if (errors == 0 && CodePointCount(utf7) < CodePointCount(text)) return vEncUnicode7;
    }
    return detected;
}
