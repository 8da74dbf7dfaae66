#include "engine/formats/text/e_uTextEncoding.h"

#include <gtest/gtest.h>

namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

std::vector<uint8_t> Utf16(const std::u16string& s, bool bigEndian, bool bom)
{
    std::vector<uint8_t> out;
    auto put = [&](char16_t u) {
        out.push_back(uint8_t(bigEndian ? u >> 8 : u & 0xFF));
        out.push_back(uint8_t(bigEndian ? u & 0xFF : u >> 8));
    };
    if (bom) put(0xFEFF);
    for (char16_t u : s) put(u);
    return out;
}

}  // namespace

TEST(TextEncoding, GuessAndDecodeTable)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        TATEncoding encoding;
        std::string shown;
    } cases[] = {
        {"UTF-16 LE with its mark", Utf16(u"Привет, world", false, true), vEncUnicodeLE, "Привет, world"},
        {"UTF-16 BE with its mark", Utf16(u"Grüße \u20AC", true, true), vEncUnicodeBE, "Grüße €"},
        {"Windows-1252 e-acute", Bytes("Le caf\xE9 est ferm\xE9."), vEncANSI, "Le café est fermé."},
        {"plain ASCII", Bytes("just words\r\n"), vEncUnicode8, "just words\r\n"},
        {"UTF-8 with its mark", Bytes("\xEF\xBB\xBFЖук"), vEncUnicode8, "Жук"},
        {"overlong UTF-8 is not UTF-8", Bytes("abcd \xC0\xAF"), vEncANSI, "abcd À¯"},
        {"UTF-16 with a lone surrogate", Utf16(u"ab\xD800" u"cd", false, true), vEncANSI, ""},
        {"UTF-7 pound sign", Bytes("Cost +AKM-1 - paid"), vEncUnicode7, "Cost £1 - paid"},
        {"UTF-7 a-umlaut", Bytes("Gruss +AOQ- - ja"), vEncUnicode7, "Gruss ä - ja"},
        // Only shifts that begin "+A" or "+B" (Latin and nearby letters) are looked for.
        {"UTF-7 smiley", Bytes("Hi Mom +Jjo- - ok"), vEncUnicode8, "Hi Mom +Jjo- - ok"},
        // " +B" and "- " occur, but "+Bad" leaves bits over: not UTF-7.
        {"plus sign in prose", Bytes("Note: 2 +Bad - x"), vEncUnicode8, "Note: 2 +Bad - x"},
        // Shift sequences before the fifth character do not count.
        {"early shift", Bytes(" +AKM- - ab"), vEncUnicode8, " +AKM- - ab"},
        {"one byte", Bytes("x"), vEncUnicode8, "x"},
        {"nothing", {}, vEncUnicode8, ""},
    };
    for (const Case& c : cases) {
        const TATEncoding e = GuessTextEncoding(c.bytes, false);
        EXPECT_EQ(e, c.encoding) << c.what;
        if (c.encoding == vEncANSI && IsUnicodeEncoding(DetectEncoding(c.bytes))) continue;  // shown as 8-bit bytes
        EXPECT_EQ(DecodeText(c.bytes, e, false), c.shown) << c.what;
    }
}

TEST(TextEncoding, CharacterSplitByTheCutIsNotAFault)
{
    // Cyrillic UTF-8 whose two-byte letter sits on bytes 4095 and 4096.
    std::string text(4095, 'a');
    while (text.size() < 9000) text += "Жизнь ";
    const std::vector<uint8_t> bytes = Bytes(text);
    const std::span<const uint8_t> head(bytes.data(), size_t(TextGuessBytes));
    EXPECT_EQ(head.back(), 0xD0);
    EXPECT_EQ(GuessTextEncoding(head, true), vEncUnicode8);
    EXPECT_EQ(GuessTextEncoding(bytes, false), vEncUnicode8) << "longer input is cut at 4096 bytes by the guess";
    // The same bytes as a whole file do end in a broken character.
    EXPECT_EQ(GuessTextEncoding(head, false), vEncANSI);
    EXPECT_EQ(DecodeText(head, vEncUnicode8, true), std::string(4095, 'a'));

    // A three-byte character cut after one and after two bytes, and UTF-16 cut
    // inside a unit and between the halves of a pair.
    const std::vector<uint8_t> euro = Bytes("ab\xE2\x82\xAC");
    EXPECT_EQ(SplitCharacterTail(std::span(euro).first(3), vEncUnicode8), 1u);
    EXPECT_EQ(SplitCharacterTail(std::span(euro).first(4), vEncUnicode8), 2u);
    EXPECT_EQ(SplitCharacterTail(euro, vEncUnicode8), 0u);
    const std::vector<uint8_t> pair = Utf16(u"a\U0001F600", false, true);
    EXPECT_EQ(SplitCharacterTail(std::span(pair).first(5), vEncUnicodeLE), 1u);
    EXPECT_EQ(SplitCharacterTail(std::span(pair).first(6), vEncUnicodeLE), 2u);
    EXPECT_EQ(GuessTextEncoding(std::span(pair).first(6), true), vEncUnicodeLE);
    EXPECT_EQ(DecodeText(std::span(pair).first(7), vEncUnicodeLE, true), "a");
    EXPECT_EQ(DecodeText(pair, vEncUnicodeLE, false), "a\U0001F600");
}

TEST(TextEncoding, Utf7DecoderCountsMalformedShifts)
{
    struct Case {
        const char* in;
        const char* out;
        size_t errors;
    } cases[] = {
        {"A+ImIDkQ.", "A≢Α.", 0},
        {"1 +- 1", "1 + 1", 0},
        {"+2D3eAA-!", "\U0001F600!", 0},  // a surrogate pair
        {"+2D0-x", "\xEF\xBF\xBDx", 1},    // a leading surrogate alone
        {"+AB-", "", 1},                   // twelve bits, no character
        {"+-+", "+", 1},                   // an empty shift at the end
        {"caf\xE9", "caf\xEF\xBF\xBD", 1},
    };
    for (const Case& c : cases) {
        size_t errors = 99;
        const std::vector<uint8_t> bytes = Bytes(c.in);
        EXPECT_EQ(DecodeUtf7(bytes, &errors), c.out) << c.in;
        EXPECT_EQ(errors, c.errors) << c.in;
    }
}
