#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/uUnicode.h"

namespace {

std::vector<uint8_t> Bytes(std::u16string_view units, bool littleEndian)
{
    std::vector<uint8_t> out;
    for (char16_t u : units) {
        const uint8_t lo = static_cast<uint8_t>(u & 0xFF);
        const uint8_t hi = static_cast<uint8_t>(u >> 8);
        out.push_back(littleEndian ? lo : hi);
        out.push_back(littleEndian ? hi : lo);
    }
    return out;
}

// UTF-16 units to UTF-8 the same way from units, low-byte-first and
// high-byte-first bytes, with every broken surrogate as U+FFFD.
TEST(Unicode, Utf16Decoding)
{
    struct Case {
        std::u16string units;
        std::string utf8;
    };
    const Case cases[] = {
        {u"", ""},
        {u"Az", "Az"},
        {u"\u00E9\u65E5", "\xC3\xA9\xE6\x97\xA5"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
        {u"a\U0001F600", "a\xF0\x9F\x98\x80"},                      // a pair at the end
        {std::u16string{u'a', char16_t(0xD83D)}, "a\xEF\xBF\xBD"},   // high surrogate at the end
        {std::u16string{char16_t(0xD83D), u'x'}, "\xEF\xBF\xBDx"},   // high surrogate, then no low one
        {std::u16string{char16_t(0xDE00), u'x'}, "\xEF\xBF\xBDx"},   // low surrogate alone
        {std::u16string{char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        {std::u16string{char16_t(0xFFFF)}, "\xEF\xBF\xBF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(Utf16ToUtf8(c.units), c.utf8);
        EXPECT_EQ(Utf16LEBytesToUtf8(Bytes(c.units, true)), c.utf8);
        EXPECT_EQ(Utf16BEBytesToUtf8(Bytes(c.units, false)), c.utf8);
    }
}

TEST(Unicode, Utf16BytesDropAnOddLastByte)
{
    const std::vector<uint8_t> le = {'H', 0, 'i', 0, 'x'};
    const std::vector<uint8_t> be = {0, 'H', 0, 'i', 0};
    EXPECT_EQ(Utf16LEBytesToUtf8(le), "Hi");
    EXPECT_EQ(Utf16BEBytesToUtf8(be), "Hi");
    EXPECT_EQ(Utf16LEBytesToUtf8(std::vector<uint8_t>{0x41}), "");
}

}  // namespace
