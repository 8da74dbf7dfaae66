/*
 * Exercises TIniFile in three ways: values written to disk and read back by a second object, a
 * file with damaged lines, and edits of text held in memory. Writes change the object first;
 * UpdateFile then puts them on disk, so the round trip has to call it before the reading object is
 * built. Reading is forgiving: a line that cannot be used is dropped, and the caller's default
 * stands in for a missing or unusable value.
 */
#include "foundation/uIniFile.h"

#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

namespace {
using namespace std::string_literals;

TEST(IniFile, RoundTripOfUtf8AndAwkwardValues)
{
    const std::string name = MakeTempDir("ini") + "/t.ini";
    {
        TIniFile ini(name);
        // The directory is new and holds no such file yet, so nothing is loaded, but the object
        // can still be written to.
        EXPECT_FALSE(ini.Loaded());
        ini.WriteString("Texts", "ru", "Восстановление файлов");
        ini.WriteString("Texts", "ja", "ファイル 😀");
        ini.WriteString("Texts", "spaces", "  padded  ");
        ini.WriteString("Texts", "quoted", "\"q\"");
        ini.WriteString("Texts", "equals", "a=b=c");
        // A value has one line in the file, so the line feed comes back as a space further down.
        ini.WriteString("Texts", "lines", "one\ntwo");
        ini.WriteString("Texts", "empty", "");
        ini.WriteInteger("Numbers", "neg", -42);
        // The smallest 64-bit value has no positive counterpart, so a reader that parses the
        // digits first and negates afterwards would overflow here.
        ini.WriteInteger("Numbers", "big", INT64_MIN);
        ini.WriteBool("Numbers", "flag", true);
        ASSERT_TRUE(ini.UpdateFile());
    }
    const TIniFile back(name);
    ASSERT_TRUE(back.Loaded());
    EXPECT_EQ(back.ReadString("texts", "RU", ""), "Восстановление файлов");  // case-insensitive names
    EXPECT_EQ(back.ReadString("Texts", "ja", ""), "ファイル 😀");
    EXPECT_EQ(back.ReadString("Texts", "spaces", ""), "  padded  ");
    EXPECT_EQ(back.ReadString("Texts", "quoted", ""), "\"q\"");
    EXPECT_EQ(back.ReadString("Texts", "equals", ""), "a=b=c");
    EXPECT_EQ(back.ReadString("Texts", "lines", ""), "one two");
    // A key stored with an empty value counts as present, so the default is not used; the next
    // check shows the default for an absent key.
    EXPECT_EQ(back.ReadString("Texts", "empty", "def"), "");
    EXPECT_EQ(back.ReadString("Texts", "missing", "def"), "def");
    EXPECT_EQ(back.ReadInteger("Numbers", "neg", 0), -42);
    EXPECT_EQ(back.ReadInteger("Numbers", "big", 0), INT64_MIN);
    EXPECT_TRUE(back.ReadBool("Numbers", "flag", false));
}

TEST(IniFile, DamagedLinesAreSkipped)
{
    const std::string name = MakeTempDir("ini") + "/bad.ini";
    // The s suffix at the end makes this a std::string with a known length. As a plain literal it
    // would be cut at the NUL in the "bin" line, and the lines after it would go untested.
    const std::string text =
        "\xEF\xBB\xBF"              // byte-order mark
        "orphan=before any section\n"
        "[Good]\r\n"
        "a=1\r\n"
        "no equals sign here\n"
        "=no key\n"
        "b = \xFF\xFE broken utf8 \n"
        "bin=x\0y\n"                // a NUL byte
        "a=second a is ignored\n"
        "; comment=1\n"
        "[Broken\n"
        "c=under a damaged header\n"
        "[Good2]\n"
        "n=12abc\n"
        "h=0x10\n"
        "t=5\n"
        "last=no newline at the end"s;
    ASSERT_TRUE(WriteWholeFile(name, std::vector<uint8_t>(text.begin(), text.end())));
    const TIniFile ini(name);
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Good", "Good2"}));
    EXPECT_EQ(ini.ReadString("Good", "a", ""), "1");
    // Each of the two invalid bytes becomes U+FFFD (EF BF BD), and the unquoted value loses its
    // outer spaces.
    EXPECT_EQ(ini.ReadString("Good", "b", ""), "\xEF\xBF\xBD\xEF\xBF\xBD broken utf8");
    EXPECT_FALSE(ini.ValueExists("Good", "bin"));
    // A damaged header still ends the section before it: "c" belongs neither to Good nor to a
    // section called Broken.
    EXPECT_FALSE(ini.ValueExists("Good", "c"));
    EXPECT_FALSE(ini.ValueExists("Broken", "c"));
    // Digits followed by letters are not read as 12; the whole value is rejected and the default
    // returned. The 0x form is accepted as hexadecimal.
    EXPECT_EQ(ini.ReadInteger("Good2", "n", -1), -1);
    EXPECT_EQ(ini.ReadInteger("Good2", "h", -1), 16);
    EXPECT_TRUE(ini.ReadBool("Good2", "t", false));  // any non-zero value is true
    EXPECT_EQ(ini.ReadString("Good2", "last", ""), "no newline at the end");
}

TEST(IniFile, RewritingKeepsOtherKeysAndOrder)
{
    TIniFile ini;
    ini.LoadFromText("[S]\nx=1\ny=2\n[T]\nz=3\n");
    ini.WriteString("s", "Y", "changed");
    ini.WriteString("U", "w", "new");
    ini.DeleteKey("S", "x");
    // Key and section were matched without regard to case, so "Y" in "s" changes y in [S] and the
    // file's own spelling stays. The new section goes to the end, and saving puts a blank line
    // between sections.
    EXPECT_EQ(ini.SaveToText(), "[S]\ny=changed\n\n[T]\nz=3\n\n[U]\nw=new\n");
    EXPECT_FALSE(TIniFile().UpdateFile());  // no file name
    // Folders cannot be created under /proc, so the write has to fail, whichever user runs the
    // test.
    TIniFile unwritable("/proc/no/such/dir/x.ini");
    EXPECT_FALSE(unwritable.UpdateFile());
}
}  // namespace
