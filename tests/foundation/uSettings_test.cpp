/*
 * Tests how the global Setting variables travel to Settings.ini and back, and what they become
 * when the file is absent, odd or damaged. The fixture gives each test its own program and
 * configuration folder and resets the variables, because they are shared by the whole process. The
 * full round trip is generated from uSettingsKeys.inc, the list of settings, by defining its
 * macros differently for each pass. The other tests write an ini file by hand and look at what
 * LoadSettings makes of it.
 */
#include "foundation/uSettings.h"

#include "foundation/uFunctions.h"
#include "foundation/uIniFile.h"
#include "foundation/uUnicode.h"
#include "tests/support/Fixtures.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {
// Isolates a test from the user's own settings. SetUp redirects both folders before the reset, and
// TearDown undoes the redirection and resets again, so no value reaches the next test.
class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = MakeTempDir("settings");
        SetProgramFolder(dir_);
        const char* config = std::getenv("XDG_CONFIG_HOME");
        savedConfig_ = config ? config : "";
        // An unset variable and an empty one are different states; this flag lets TearDown restore
        // the right one.
        hadConfig_ = config != nullptr;
        setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
        ResetSettings();
    }
    void TearDown() override
    {
        SetProgramFolder("");
        if (hadConfig_) setenv("XDG_CONFIG_HOME", savedConfig_.c_str(), 1); else unsetenv("XDG_CONFIG_HOME");
        ResetSettings();
    }
    std::string File() const { return dir_ + "/Settings.ini"; }
    std::string dir_, savedConfig_;
    bool hadConfig_ = false;
};

TEST_F(SettingsFile, EveryKeySurvivesSaveAndLoad)
{
    // Give every variable a value unlike its default.
    int n = 0;
// The counter n makes the values differ, so two settings that were stored under each other's key
// would be noticed. The ü also checks that non-ASCII text survives.
#define SETTING_TEXT(section, key, def, var) var = "Wert " #key " ü " + std::to_string(++n);
#define SETTING_SCRAMBLED(section, key, var) var = "Пароль " #key + std::to_string(++n);
#define SETTING_INT(section, key, def, var) var = (def) + 1000 + (++n);
// A bool has one value other than its default, so it is simply turned round.
#define SETTING_BOOL(section, key, def, var) var = !(def);
#define SETTING_WIDTHS(section, count, defs, var) for (auto& w : var) w = 500 + (++n);
#include "foundation/uSettingsKeys.inc"
#undef SETTING_TEXT
#undef SETTING_SCRAMBLED
#undef SETTING_INT
#undef SETTING_BOOL
#undef SETTING_WIDTHS
    // Sort directions other than -1 read back as 1.
    SettingFileListSortRevers = -1;
    SettingFileListDisksSortRevers = -1;

    // Remember them, write, forget, read.
#define SETTING_TEXT(section, key, def, var) const auto saved_##var = var;
// The variable's name is pasted into a local copy, such as saved_SettingMainWidth, which outlives
// the reset below.
#define SETTING_SCRAMBLED(section, key, var) const auto saved_##var = var;
#define SETTING_INT(section, key, def, var) const auto saved_##var = var;
#define SETTING_BOOL(section, key, def, var) const auto saved_##var = var;
#define SETTING_WIDTHS(section, count, defs, var) const auto saved_##var = var;
#include "foundation/uSettingsKeys.inc"
#undef SETTING_TEXT
#undef SETTING_SCRAMBLED
#undef SETTING_INT
#undef SETTING_BOOL
#undef SETTING_WIDTHS
    ASSERT_TRUE(SaveSettings());
    ResetSettings();
    // Proves that the reset took effect. Otherwise the comparisons below would pass even if
    // LoadSettings did nothing.
    EXPECT_NE(SettingMainWidth, saved_SettingMainWidth);
    LoadSettings(1920, 1080);
#define CHECK(var) EXPECT_EQ(var, saved_##var) << #var;
#define SETTING_TEXT(section, key, def, var) CHECK(var)
#define SETTING_SCRAMBLED(section, key, var) CHECK(var)
#define SETTING_INT(section, key, def, var) CHECK(var)
#define SETTING_BOOL(section, key, def, var) CHECK(var)
#define SETTING_WIDTHS(section, count, defs, var) CHECK(var)
#include "foundation/uSettingsKeys.inc"
#undef SETTING_TEXT
#undef SETTING_SCRAMBLED
#undef SETTING_INT
#undef SETTING_BOOL
#undef SETTING_WIDTHS
#undef CHECK

    // Credentials are never stored in the clear: 4 hex digits per UTF-16 unit.
    const TIniFile ini(File());
    const std::string stored = ini.ReadString("Master_FTP", "Password", "");
    // Counts UTF-16 units and not bytes: a Cyrillic letter takes two bytes in UTF-8 but one unit,
    // so it adds four digits.
    EXPECT_EQ(stored.size(), 4 * Utf8ToUtf16(saved_SettingMasterFTPPassword).size());
    EXPECT_EQ(stored.find("Password"), std::string::npos);
    EXPECT_EQ(stored.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    // Column widths are stored one key per column, numbered by their index in the array.
    EXPECT_EQ(ini.ReadString("FileList", "Column5Width", ""), std::to_string(saved_SettingFileListColumnWidths[5]));
}

TEST_F(SettingsFile, FirstStartUsesDefaultsAndCentresTheWindow)
{
    const char* lang = std::getenv("LC_ALL");
    // Copied at once, because the setenv below may invalidate the pointer that getenv returned.
    const std::string savedLang = lang ? lang : "";
    setenv("LC_ALL", "ru_RU.UTF-8", 1);
    LoadSettings(1920, 1080);
    if (lang) setenv("LC_ALL", savedLang.c_str(), 1); else unsetenv("LC_ALL");

    EXPECT_EQ(SettingMainLanguage, "Russian");
    // Half of what the default window of 1024 x 768 leaves free: 448 on the left and 156 at the
    // top.
    EXPECT_EQ(SettingMainLeft, (1920 - 1024) / 2);
    EXPECT_EQ(SettingMainTop, (1080 - 768) / 2);
    EXPECT_TRUE(SettingMainMaximize);
    EXPECT_EQ(SettingFileListViewStyle, 2);
    EXPECT_EQ(SettingFileListDisksColumnWidths[4], 110);
    EXPECT_EQ(SettingMasterRecoveryUnknownSymbols, "_");
    EXPECT_TRUE(SettingMasterFTPPassword.empty());
}

TEST_F(SettingsFile, InstallerLanguageComesFromItsOwnFile)
{
    const std::string registry = dir_ + "/config/Brellmoor/Tarnwick 3.8";
    // Takes a file path and creates the folder it lies in; the file itself is written by
    // UpdateFile.
    ForceFileFolder(registry + "/registry.ini");
    TIniFile ini(registry + "/registry.ini");
    // No Settings.ini exists here, so the language is taken from this file: the id 1031 becomes
    // Deutsch.
    ini.WriteString("Settings", "Language", "1031");
    ASSERT_TRUE(ini.UpdateFile());
    LoadSettings();
    EXPECT_EQ(SettingMainLanguage, "Deutsch");
    EXPECT_EQ(SettingMainLeft, 0);  // no screen size given: not centred
}

TEST_F(SettingsFile, StoredValuesAreNormalisedAndKept)
{
    struct Case {
        const char* stored;
        int32_t fileList, recoveryList;
    } cases[] = {{"0", 1, 0}, {"5", 1, 5}, {"-1", -1, -1}, {"junk", 1, 1}};
    // The file lists know two directions, so 0 and 5 turn into 1, while the recovery list keeps
    // both numbers. Text that is no number falls back to 1 in all three. The file stays between
    // rounds, and each round overwrites the same keys.
    for (const Case& c : cases) {
        TIniFile ini(File());
        ini.WriteString("Main", "Language", "English");
        ini.WriteString("FileList", "SortRevers", c.stored);
        ini.WriteString("FileListDisks", "SortRevers", c.stored);
        ini.WriteString("RecoveryList", "SortRevers", c.stored);
        ini.WriteString("Main", "EngineerMode", "1");
        ini.WriteString("Master_FTP", "UserName", "ZZZ");  // fewer than 4 characters
        ini.WriteString("Main", "Width", "99999999999");   // beyond 32 bits
        ASSERT_TRUE(ini.UpdateFile());
        LoadSettings(800, 600);
        EXPECT_EQ(SettingFileListSortRevers, c.fileList) << c.stored;
        EXPECT_EQ(SettingFileListDisksSortRevers, c.fileList) << c.stored;
        EXPECT_EQ(SettingRecoveryListSortRevers, c.recoveryList) << c.stored;
        EXPECT_EQ(SettingMasterFTPUserName, "");
        // The stored number does not fit in 32 bits, so the default width is used rather than a
        // truncated value.
        EXPECT_EQ(SettingMainWidth, 1024);
        EXPECT_EQ(SettingMainLeft, 0);  // a stored language: no centring
    }
    // EngineerMode off at the end leaves the file's value alone.
    EXPECT_TRUE(SettingMainEngineerMode);
    SettingMainEngineerMode = false;
    // Saving with the mode off does not write 0 over the stored 1, so the next load switches the
    // mode on again.
    ASSERT_TRUE(SaveSettings());
    EXPECT_TRUE(TIniFile(File()).ReadBool("Main", "EngineerMode", false));
    LoadSettings();
    EXPECT_TRUE(SettingMainEngineerMode);
}

TEST_F(SettingsFile, DamagedFileGivesDefaultsForWhatItLacks)
{
    // Both headers lack their closing bracket, so Width=800 and Text=x belong to no section and
    // are dropped. The 0xFF byte adds an invalid key between them; loading must get through all
    // this and leave the defaults in place.
    ASSERT_TRUE(WriteWholeFile(File(), std::vector<uint8_t>{'[', 'M', 'a', 'i', 'n', '\n', 0xFF, '=', '\n', 'W', 'i', 'd', 't',
                                                             'h', '=', '8', '0', '0', '\n', '[', 'F', 'i', 'n', 'd', '\n',
                                                             'T', 'e', 'x', 't', '=', 'x'}));
    LoadSettings();
    EXPECT_EQ(SettingMainWidth, 1024);  // under the damaged header "[Main"
    EXPECT_EQ(SettingFindText, "");
    EXPECT_EQ(SettingMainHeight, 768);
}
}  // namespace
