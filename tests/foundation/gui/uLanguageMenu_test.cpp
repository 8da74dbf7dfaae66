/*
 * Tests building the language menu, switching language through it, and removing its items again.
 * Each test gets a temporary program folder holding two small languages, each made of a main and a
 * common text file. FillLanguageMenu takes two callbacks, one asked about a missing language and
 * one run for a chosen item, and the fixture records what reaches them. Texts, setting and image
 * lists are global, so they are set up before each test and put back after it.
 */
#include "foundation/gui/uLanguageMenu.h"

#include "foundation/uCommonLanguage.h"
#include "foundation/gui/uSystemIcons.h"
#include "foundation/uFunctions.h"
#include "foundation/uLanguage.h"
#include "foundation/uSettings.h"
#include "tests/support/Fixtures.h"

#include <QAction>
#include <QMenu>
#include <gtest/gtest.h>

namespace {
// Creates the parent folder before writing. It returns void because ASSERT_TRUE can only be used
// in such functions.
void WriteText(const std::string& path, const std::string& text)
{
    ForceFileFolder(path);
    ASSERT_TRUE(WriteWholeFile(path, std::vector<uint8_t>(text.begin(), text.end())));
}

class LanguageMenu : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = MakeTempDir("langmenu");
        SetProgramFolder(dir_);
        WriteText(dir_ + "/Language/English.lng", "[Menu]\n50=&Language\n");
        WriteText(dir_ + "/Language/Common/English.lng", "[e_General]\n0=bytes\n");
        WriteText(dir_ + "/Language/XX.lng", "[Menu]\n50=&Sprache\n");
        WriteText(dir_ + "/Language/Common/XX.lng", "[e_General]\n0=Byte\n");
        // Lies beside the language files without being one; the count of two menu items proves it
        // is skipped.
        WriteText(dir_ + "/Language/notes.txt", "");
        CreateSharedImageLists();
        saved_ = SettingMainLanguage;
    }
    void TearDown() override
    {
        SetProgramFolder("");
        SettingMainLanguage = saved_;
        // The loaded texts are global arrays and would otherwise reach later tests.
        Lang_Menu.fill({});
        Lang_e_General.fill({});
        FreeSharedImageLists();
    }
    // What the main window does on a click: load both files, keep the choice.
    void Apply(QAction* item)
    {
        const std::string name = GetLanguageMenuItemName(item);
        clicked_.push_back(name);
        // The setting changes only when both files load, so a language with one file missing is
        // not stored as the choice.
        if (LoadLanguage(name) && LoadCommonLanguage(name)) SettingMainLanguage = name;
    }
    std::string dir_, saved_;
    std::vector<std::string> clicked_;
};

TEST_F(LanguageMenu, ItemsCaptionsFlagsAndSwitchingAtRunTime)
{
    SettingMainLanguage = "English";
    QMenu menu;
    std::vector<std::string> asked;
    // The comma expression notes the name and then returns true.
    FillLanguageMenu(&menu, [&](const std::string& n) { return asked.push_back(n), true; },
                     [this](QAction* a) { Apply(a); });
    ASSERT_EQ(menu.actions().size(), 2);
    QAction* english = nullptr;
    QAction* xx = nullptr;
    // The conditional picks which of the two pointers is assigned, so the order of the items does
    // not matter.
    for (QAction* a : menu.actions()) (GetLanguageMenuItemName(a) == "English" ? english : xx) = a;
    ASSERT_TRUE(english && xx);
    EXPECT_EQ(english->text(), QStringLiteral("English"));
    EXPECT_FALSE(english->icon().isNull());
    EXPECT_EQ(xx->text(), QStringLiteral("XX"));
    EXPECT_TRUE(xx->icon().isNull());
    EXPECT_TRUE(english->isChecked());
    // Filling the menu already ran the click handler once for the stored language, which is how
    // its texts got loaded before any click.
    EXPECT_EQ(clicked_, std::vector<std::string>{"English"});
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(Lang_Menu[50], "&Language");

    // Switching: the texts of both files change, the radio item follows.
    xx->trigger();
    EXPECT_EQ(Lang_Menu[50], "&Sprache");
    EXPECT_EQ(Lang_e_General[0], "Byte");
    EXPECT_EQ(SettingMainLanguage, "XX");
    EXPECT_TRUE(xx->isChecked());
    EXPECT_FALSE(english->isChecked());

    FreeLanguageMenu(&menu);
    EXPECT_TRUE(menu.actions().isEmpty());
    EXPECT_EQ(GetLanguageMenuItemName(nullptr), "");
}

TEST_F(LanguageMenu, NoExactMatchAsksTheCallbackThenEnglish)
{
    SettingMainLanguage = "english";  // the comparison is exact
    QMenu menu;
    // An ordinary item that was there first, to show that FreeLanguageMenu leaves it in place.
    menu.addAction(QStringLiteral("not a language"));
    std::vector<std::string> asked;
    FillLanguageMenu(&menu, [&](const std::string& n) { asked.push_back(n); return n == "English"; },
                     [this](QAction* a) { Apply(a); });
    // The callback accepted "English", yet filling runs no click handler when the stored name has
    // no exact match.
    EXPECT_TRUE(clicked_.empty());
    EXPECT_EQ(asked, (std::vector<std::string>{"english", "English"}));
    FreeLanguageMenu(&menu);
    ASSERT_EQ(menu.actions().size(), 1);  // only the language items go
    EXPECT_EQ(GetLanguageMenuItemName(menu.actions()[0]), "");
}
}  // namespace
