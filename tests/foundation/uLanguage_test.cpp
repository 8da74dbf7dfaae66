/*
 * Tests the path of a text from a language file to the Lang_ arrays the windows read.
 * ReadLanguageSection is tried on text in memory, LoadLanguage and LoadCommonLanguage on small
 * files in a temporary program folder, and at last on the English files that ship. Window texts
 * and common texts live in separate files and load separately, so a switch of language needs both
 * calls. The arrays and the program folder are global, which is why the tests that change them put
 * them back.
 */
#include "foundation/uLanguage.h"

#include "foundation/uCommonLanguage.h"
#include "foundation/uFunctions.h"
#include "foundation/uIniFile.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {
// Returns void because a fatal gtest assertion leaves its function with a plain return. The folder
// has to exist before the file can be written.
void WriteText(const std::string& path, const std::string& text)
{
    ForceFileFolder(path);
    ASSERT_TRUE(WriteWholeFile(path, std::vector<uint8_t>(text.begin(), text.end())));
}

TEST(LanguageSection, ReferencesLineBreaksAndTrimming)
{
    TIniFile ini;
    ini.LoadFromText(
        "[Menu]\n3=\"  Open drive  \"\n"
        "[e_General]\n"
        "0=@Menu[3]\n"
        "1=@Menu[x]\n"
        "2=@[3]\n"
        "3=@M[1]\n"
        "4=One<BR>two<br>three\n"
        "5=  \t padded \n"
        "6=@Menu[3]tail\n"
        "7=@e_General[0]\n"
        "8=Grüße 😀\n"
        "[M]\n1=from M\n");
    std::array<std::string, 10> texts;
    // Old content in each element shows that reading overwrites them all, also the one whose key
    // is missing.
    texts.fill("old");
    ReadLanguageSection(ini, texts, 9, "e_General");
    EXPECT_EQ(texts[0], "  Open drive  ");   // the referenced text, untrimmed
    EXPECT_EQ(texts[1], "@Menu[x]");         // not a number: literal
    EXPECT_EQ(texts[2], "@[3]");             // four characters: literal
    EXPECT_EQ(texts[3], "from M");           // one-letter section
    // <BR> in either case becomes a line feed followed by a carriage return, in that order.
    EXPECT_EQ(texts[4], "One\n\rtwo\n\rthree");
    EXPECT_EQ(texts[5], "padded");
    EXPECT_EQ(texts[6], "@Menu[3]tail");
    // Key 7 points at key 0, which is itself a reference. The result is key 0's raw text, so
    // references in a circle cannot loop.
    EXPECT_EQ(texts[7], "@Menu[3]");         // one level only
    EXPECT_EQ(texts[8], "Grüße 😀");
    EXPECT_EQ(texts[9], "");                 // missing key: empty

    // The section runs to key 9 but the array has two elements; the smaller of the two limits must
    // win.
    std::array<std::string, 2> small;
    ReadLanguageSection(ini, small, 9, "e_General");  // never past the array
    EXPECT_EQ(small[1], "@Menu[x]");
}

TEST(LanguageNames, LangIdsAndLocales)
{
    // Language ids are decimal numbers held as text. Spaces around them are ignored, while text
    // that is no number, an unknown id and one beyond 32 bits all give English.
    const std::pair<const char*, const char*> ids[] = {
        {"abc", "English"}, {"1049", "Russian"}, {"2052", "Chinese"}, {"33280", "Breton"},
        {"1047", "English"}, {"", "English"}, {" 1031 ", "Deutsch"}, {"99999999999", "English"},
    };
    for (const auto& [id, name] : ids) EXPECT_EQ(LangIdToLanguageName(id), name) << id;
    // The country part matters for pt and zh, and the @latin suffix for sr. An unknown locale
    // gives an empty name rather than English, so the caller can tell that nothing matched.
    const std::pair<const char*, const char*> locales[] = {
        {"de_DE.UTF-8", "Deutsch"}, {"pt_BR.UTF-8", "PortugueseBR"}, {"pt_PT", "Portuguese"},
        {"zh_TW.UTF-8", "TradChinese"}, {"zh_CN.UTF-8", "Chinese"}, {"sr_RS@latin", "SerbianLatin"},
        {"C.UTF-8", ""}, {"POSIX", ""}, {"xx_YY", ""}, {"es", "Spanish"},
    };
    for (const auto& [locale, name] : locales) EXPECT_EQ(LocaleToLanguageName(locale), name) << locale;
    TLanguageCaptions captions;
    FillLanguageCaptions(captions);
    ASSERT_EQ(captions.size(), 12u);
    EXPECT_EQ(captions[4].sLanguage, "English");
    EXPECT_EQ(captions[4].ImageIndex, 4);
    EXPECT_EQ(captions[11].sCaption, "Українська");
}

// A translated text whose placeholders do not fit the arguments is shown as it stands.
TEST(LanguageFormat, PlaceholdersThatDoNotFitLeaveTheText)
{
    EXPECT_EQ(FormatLang("Disk %s of %d", std::string("A"), 3), "Disk A of 3");
    // One argument is passed, and each format fails in its own way: too many placeholders, a stray
    // percent sign at the end, an unknown letter, and numbered mixed with plain placeholders. The
    // format must come back unchanged instead of an exception.
    const char* unfit[] = {"%s and %s", "%d%%%", "%q", "%1$s %s"};
    for (const char* format : unfit) EXPECT_EQ(FormatLang(format, std::string("x")), format) << format;
}

// Points the program folder at an empty temporary one, so only files a test writes itself can be
// found. TearDown restores the folder and clears the four global arrays these tests fill, or their
// texts would show up in later tests.
class LanguageSwitch : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = MakeTempDir("lang");
        SetProgramFolder(dir_);
    }
    void TearDown() override
    {
        SetProgramFolder("");
        Lang_Menu.fill({});
        Lang_Main.fill({});
        Lang_e_General.fill({});
        Lang_e_Message.fill({});
    }
    std::string dir_;
};

TEST_F(LanguageSwitch, SwitchingReplacesEveryTextAndAMissingFileChangesNothing)
{
    // File One has texts that Two lacks, [Main] 1 and [e_Message] 20, so the switch can show
    // whether they are cleared. Keys 83 and 20 probe far into their arrays.
    WriteText(dir_ + "/Language/One.lng", "[Main]\n0=Main one\n1=only in one\n[Menu]\n83=Last menu one\n");
    WriteText(dir_ + "/Language/Common/One.lng", "[e_General]\n0=bytes-one\n[e_Message]\n20=last\n");
    WriteText(dir_ + "/Language/Two.lng", "[Main]\n0=Haupt zwei\n[Menu]\n83=Letztes Menü\n");
    WriteText(dir_ + "/Language/Common/Two.lng", "[e_General]\n0=Bytes\n");

    ASSERT_TRUE(LoadLanguage("One"));
    ASSERT_TRUE(LoadCommonLanguage("One"));
    EXPECT_EQ(Lang_Main[0], "Main one");
    EXPECT_EQ(Lang_Menu[83], "Last menu one");
    EXPECT_EQ(Lang_e_General[0], "bytes-one");
    EXPECT_EQ(Lang_e_Message[20], "last");

    ASSERT_TRUE(LoadLanguage("Two"));
    ASSERT_TRUE(LoadCommonLanguage("Two"));
    EXPECT_EQ(Lang_Main[0], "Haupt zwei");
    EXPECT_EQ(Lang_Main[1], "");  // a text the new file lacks does not linger
    EXPECT_EQ(Lang_Menu[83], "Letztes Menü");
    EXPECT_EQ(Lang_e_General[0], "Bytes");
    EXPECT_EQ(Lang_e_Message[20], "");

    // A failed load must leave the current texts alone: clearing the arrays before the file is
    // known to exist would blank the windows.
    EXPECT_FALSE(LoadLanguage("Missing"));
    EXPECT_FALSE(LoadCommonLanguage("Missing"));
    EXPECT_EQ(Lang_Main[0], "Haupt zwei");
    EXPECT_EQ(Lang_e_General[0], "Bytes");
    // The common file alone does not make a window file.
    WriteText(dir_ + "/Language/Common/Three.lng", "[e_General]\n0=drei\n");
    EXPECT_FALSE(LoadLanguage("Three"));
    EXPECT_TRUE(LoadCommonLanguage("Three"));
    EXPECT_EQ(Lang_Main[0], "Haupt zwei");
}

// The English files installed beside the program hold every section, resolve
// every reference and carry the texts the helpers themselves use.
TEST(ShippedLanguage, EnglishFilesAreComplete)
{
    SetProgramFolder("");
    const TIniFile window(GetLanguageFolder() + "English.lng");
    const TIniFile common(GetLanguageFolder() + "Common/English.lng");
    ASSERT_TRUE(window.Loaded()) << GetLanguageFolder();
    ASSERT_TRUE(common.Loaded());
// The section lists expand to one check per section, so a section added to a list is covered here
// without a change to the test.
#define LANG_SECTION(name, highest) EXPECT_TRUE(window.SectionExists(#name)) << #name;
#include "foundation/uLanguageSections.inc"
#undef LANG_SECTION
#define LANG_SECTION(name, highest) EXPECT_TRUE(common.SectionExists(#name)) << #name;
#include "foundation/uCommonLanguageSections.inc"
#undef LANG_SECTION

    ASSERT_TRUE(LoadLanguage("English"));
    ASSERT_TRUE(LoadCommonLanguage("English"));
    size_t filled = 0;
// Runs for each section of both lists. It counts the filled texts, rejects one that still has the
// form @...] of an unresolved reference, and asks for at least one text per section. Five
// characters is the shortest reference, as in @M[1].
#define LANG_SECTION(name, highest)                                                                     \
    for (const std::string& t : Lang_##name) {                                                          \
        filled += !t.empty();                                                                           \
        EXPECT_FALSE(t.size() >= 5 && t.front() == '@' && t.back() == ']') << #name << t;               \
    }                                                                                                   \
    EXPECT_TRUE(std::any_of(Lang_##name.begin(), Lang_##name.end(), [](const std::string& t) {          \
        return !t.empty();                                                                              \
    })) << #name << ": the window that shows these texts takes them from the language files";
#include "foundation/uCommonLanguageSections.inc"
#include "foundation/uLanguageSections.inc"
#undef LANG_SECTION
    EXPECT_GT(filled, 250u);
    EXPECT_EQ(Lang_e_General[0], "bytes");
    EXPECT_EQ(Lang_e_General[4], "TB");
    // The text is used as a format, so a translation without %s would lose its argument.
    EXPECT_NE(Lang_e_Message[10].find("%s"), std::string::npos);
    EXPECT_FALSE(Lang_e_Message[4].empty());
    EXPECT_EQ(Lang_e_Files[2], "Deleted, overwritten");
    EXPECT_EQ(Lang_e_Files[3], "Deleted, partly overwritten");
// Empties each array again, since the shipped texts would otherwise stay in the globals for tests
// that follow.
#define LANG_SECTION(name, highest) Lang_##name.fill({});
#include "foundation/uCommonLanguageSections.inc"
#include "foundation/uLanguageSections.inc"
#undef LANG_SECTION
}
}  // namespace
