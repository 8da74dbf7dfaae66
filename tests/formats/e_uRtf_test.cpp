/*
 * Feeds RTF byte strings to ReadRtf and checks three things on the result: the status, the joined
 * plain text and the format of single runs. The runs to check are found by their text through
 * RunWith. The inputs go from a hand-written document through damaged or oversized ones to a file
 * saved by LibreOffice.
 */
#include "engine/formats/rtf/e_uRtf.h"

#include <gtest/gtest.h>

#include "tests/support/Fixtures.h"

namespace {

// The span borrows the bytes of s. A temporary argument dies at the end of the calling statement,
// while several tests keep the returned document longer.
TRtfDocument Read(const std::string& s) { return ReadRtf(std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size())); }

// Gives the first run that contains the text, or null. Text split over two runs is not found, and
// the pointer goes into d.Runs, so d must outlive it.
const TRtfRun* RunWith(const TRtfDocument& d, const std::string& text)
{
    for (const TRtfRun& r : d.Runs)
        if (r.Text.find(text) != std::string::npos) return &r;
    return nullptr;
}

}  // namespace

TEST(Rtf, HandWrittenDocumentGivesTextAndFormats)
{
    const TRtfDocument d = Read(
        "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}{\\f1\\fcharset204 Times;}}\r\n"
        "{\\colortbl;\\red255\\green0\\blue0;\\red0\\green0\\blue128;}\r\n"
        "{\\*\\generator Hand 1.0;}{\\info{\\title Secret title}{\\author Someone}}\r\n"
        "{\\stylesheet{\\s0 Normal;}}\\pard\\plain\\f0\\fs24 Caf\\'e9 au lait{\\b  bold}\\par\r\n"
        "{\\cf1 red \\u8364?}{\\i\\cf2\\fs40  big}\\ul  under\\ulnone  plain\\line next\\tab tab\\par\r\n"
        "{\\f1 \\'cf\\'f0\\'e8} \\{braces\\} back\\\\slash\\~nb\\emdash{\\pict\\pngblip 89504e47}\r\n"
        "\\uc2\\u20320\\'c4\\'e3 \\uc0\\u22909 x{\\*\\unknowndest hidden}\\uc1\\u-10179?\\u-8704?\\par}"
        "after the end");
    EXPECT_EQ(d.Status, TRtfStatus::Ok);
    EXPECT_EQ(d.PlainText(), "Café au lait bold\nred € big under plain\nnext\ttab\n"
                             "При {braces} back\\slash\u00A0nb\u2014你 好x\U0001F600\n");
    const TRtfRun* bold = RunWith(d, "bold");
    ASSERT_TRUE(bold);
    EXPECT_TRUE(bold->Bold);
    EXPECT_FALSE(bold->Italic);
    const TRtfRun* red = RunWith(d, "red");
    ASSERT_TRUE(red);
    EXPECT_TRUE(red->HasColor);
    // The empty entry before the first semicolon is index 0, so \cf1 is the red one. Colours are
    // packed as 0xRRGGBB.
    EXPECT_EQ(red->Color, 0xFF0000u);
    EXPECT_FALSE(red->Bold) << "a group's format ends with the group";
    const TRtfRun* big = RunWith(d, "big");
    ASSERT_TRUE(big);
    EXPECT_TRUE(big->Italic);
    EXPECT_EQ(big->HalfPoints, 40);
    EXPECT_EQ(big->Color, 0x000080u);
    const TRtfRun* under = RunWith(d, "under");
    ASSERT_TRUE(under);
    EXPECT_TRUE(under->Underline);
    EXPECT_FALSE(RunWith(d, "plain")->Underline);
}

TEST(Rtf, DamagedAndHostileInputKeepsWhatWasRead)
{
    EXPECT_EQ(Read("plain text").Status, TRtfStatus::NotRtf);
    EXPECT_TRUE(Read("{\\rt").Runs.empty());

    const TRtfDocument open = Read("{\\rtf1 begun {\\b but never");
    EXPECT_EQ(open.Status, TRtfStatus::Unbalanced);
    EXPECT_EQ(open.PlainText(), "begun but never");

    // Nesting far past the cap: the deep part is dropped, the rest is read.
    const std::string deep = "{\\rtf1 top " + std::string(100000, '{') + "lost" + std::string(100000, '}') + " after}";
    const TRtfDocument bomb = Read(deep);
    EXPECT_EQ(bomb.Status, TRtfStatus::TooDeep);
    // Both spaces survive, one from each side of the dropped groups. The dropped closing braces
    // must still be counted, or " after" would fall outside the document.
    EXPECT_EQ(bomb.PlainText(), "top  after");

    // \bin skips its bytes, even braces, and a count past the end stops at the end.
    EXPECT_EQ(Read("{\\rtf1 a\\bin3 {}}b}").PlainText(), "ab");
    EXPECT_EQ(Read("{\\rtf1 a\\bin999999999 xyz}").PlainText(), "a");
    // Truncated escapes and huge parameters.
    EXPECT_EQ(Read("{\\rtf1 x\\'4").PlainText(), "x");
    EXPECT_EQ(Read("{\\rtf1 \\fs99999999999999999999 y\\u99999999999}").Runs.front().HalfPoints, 3276);
    // A colour index past the table is the automatic colour.
    EXPECT_FALSE(Read("{\\rtf1{\\colortbl;\\red1\\green2\\blue3;}\\cf7 z}").Runs.front().HasColor);

    // Text is capped.
    const TRtfDocument big = Read("{\\rtf1 " + std::string(RtfMaxTextBytes + 100, 'a') + "}");
    EXPECT_EQ(big.Status, TRtfStatus::TooLong);
    EXPECT_LE(big.PlainText().size(), RtfMaxTextBytes + 4);
}

TEST(Rtf, DocumentWrittenByLibreOffice)
{
    const std::vector<uint8_t> bytes = ReadWholeFile(FixturePath("text/libreoffice.rtf"));
    ASSERT_FALSE(bytes.empty());
    const TRtfDocument d = ReadRtf(bytes);
    EXPECT_EQ(d.Status, TRtfStatus::Ok);
    const std::string text = d.PlainText();
    EXPECT_NE(text.find("Recovered letter"), std::string::npos) << text;
    EXPECT_NE(text.find("Привет"), std::string::npos) << text;
    EXPECT_NE(text.find("price 12 €"), std::string::npos) << text;
    EXPECT_EQ(text.find("LibreOffice"), std::string::npos) << "the generator is not text";
    const TRtfRun* bold = RunWith(d, "bold words");
    ASSERT_TRUE(bold);
    EXPECT_TRUE(bold->Bold);
    const TRtfRun* italic = RunWith(d, "slanted");
    ASSERT_TRUE(italic);
    EXPECT_TRUE(italic->Italic);
}
