/*
 * Keeps one variable per setting and moves the values between memory and an ini file. The key list
 * in uSettingsKeys.inc is included once for the definitions and again in the reset, load and save
 * functions, with the SETTING_ macros redefined before each include, so a key added there takes
 * part in all four. Load and save both ask GetSettingsFileName where the file is, and the choice
 * is made afresh on each call. LoadSettings also repairs or fills a few values after the keys are
 * read.
 */
#include "foundation/uSettings.h"

#include "foundation/uCommonLanguage.h"
#include "foundation/uMessageLoop.h"
#include "foundation/uFunctions.h"
#include "foundation/uIniFile.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

// The variables hold their defaults from static initialisation on, so code that runs before
// LoadSettings sees the same values as after ResetSettings.
#define SETTING_TEXT(section, key, def, var) std::string var = def;
#define SETTING_SCRAMBLED(section, key, var) std::string var;
#define SETTING_INT(section, key, def, var) int32_t var = def;
#define SETTING_BOOL(section, key, def, var) bool var = def;
#define SETTING_WIDTHS(section, count, defs, var) std::array<int32_t, count> var = {defs};
#include "foundation/uSettingsKeys.inc"
#undef SETTING_TEXT
#undef SETTING_SCRAMBLED
#undef SETTING_INT
#undef SETTING_BOOL
#undef SETTING_WIDTHS

namespace {
// Reads 64 bits and checks the range before narrowing. A stored 3000000000 gives the default,
// where a plain cast would wrap it to -1294967296.
int32_t ReadInt32(const TIniFile& ini, const char* section, const std::string& key, int32_t def)
{
    const int64_t v = ini.ReadInteger(section, key, def);
    return v < INT32_MIN || v > INT32_MAX ? def : static_cast<int32_t>(v);
}

std::string ConfigFolder()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A variable that is set but empty counts as unset, here and for HOME below.
    if (config && *config) return AddTrailingBackslash(config);
    const char* home = std::getenv("HOME");
    return AddTrailingBackslash(home && *home ? home : "/tmp") + ".config/";
}
}  // namespace

std::string GetSettingsFileName()
{
    const std::string folder = GetProgramFolder();
    if (::access(folder.c_str(), W_OK) == 0) return folder + "Settings.ini";
    return ConfigFolder() + "Tarnwick/Settings.ini";
}

void ResetSettings()
{
// Changes memory alone; the file keeps its values until the next SaveSettings.
#define SETTING_TEXT(section, key, def, var) var = def;
#define SETTING_SCRAMBLED(section, key, var) var.clear();
#define SETTING_INT(section, key, def, var) var = def;
#define SETTING_BOOL(section, key, def, var) var = def;
#define SETTING_WIDTHS(section, count, defs, var) var = {defs};
#include "foundation/uSettingsKeys.inc"
#undef SETTING_TEXT
#undef SETTING_SCRAMBLED
#undef SETTING_INT
#undef SETTING_BOOL
#undef SETTING_WIDTHS
}

void LoadSettings(int screenWidth, int screenHeight)
{
    const TIniFile ini(GetSettingsFileName());
#define SETTING_TEXT(section, key, def, var) var = ini.ReadString(#section, #key, def);
// Scrambled keys have no default. The flag is false when reading and true when writing in
// SaveSettings, and the two calls must stay a pair.
#define SETTING_SCRAMBLED(section, key, var) var = ScrambleSettingText(ini.ReadString(#section, #key, ""), false);
#define SETTING_INT(section, key, def, var) var = ReadInt32(ini, #section, #key, def);
#define SETTING_BOOL(section, key, def, var) var = ini.ReadBool(#section, #key, def);
// Widths are stored one key per column: Column0Width, Column1Width and so on. A missing or
// out-of-range width falls back to the default of that column without touching the others.
#define SETTING_WIDTHS(section, count, defs, var)                                                  \
    {                                                                                              \
        const std::array<int32_t, count> defaults = {defs};                                        \
        for (size_t i = 0; i < var.size(); ++i)                                                    \
            var[i] = ReadInt32(ini, #section, "Column" + std::to_string(i) + "Width", defaults[i]); \
    }
#include "foundation/uSettingsKeys.inc"
#undef SETTING_TEXT
#undef SETTING_SCRAMBLED
#undef SETTING_INT
#undef SETTING_BOOL
#undef SETTING_WIDTHS
    // Must follow the key list, because the centring uses the width and height just read. A screen
    // 1920 wide and a window 800 wide give a left edge of 560; a window wider than the screen
    // gives a negative one.
    if (SettingMainLanguage.empty()) {
        SettingMainLanguage = GetInstallerLanguage();
        if (screenWidth > 0 && screenHeight > 0) {
            SettingMainLeft = (screenWidth - SettingMainWidth) / 2;
            SettingMainTop = (screenHeight - SettingMainHeight) / 2;
        }
    }
    // The sort direction is -1 or 1, so any other stored number, 0 included, becomes 1.
    if (SettingFileListSortRevers != -1) SettingFileListSortRevers = 1;
    if (SettingFileListDisksSortRevers != -1) SettingFileListDisksSortRevers = 1;
    ProcessMessagesNow();
}

bool SaveSettings()
{
    const std::string name = GetSettingsFileName();
    std::error_code ec;
    // The folder may not exist before the first save. The error_code form keeps a failure from
    // throwing, and the result returned is that of UpdateFile.
    std::filesystem::create_directories(std::filesystem::path(name).parent_path(), ec);
    TIniFile ini(name);
    // EngineerMode is written only when on: a False leaves what the file holds.
#define SETTING_TEXT(section, key, def, var) ini.WriteString(#section, #key, var);
#define SETTING_SCRAMBLED(section, key, var) ini.WriteString(#section, #key, ScrambleSettingText(var, true));
#define SETTING_INT(section, key, def, var) ini.WriteInteger(#section, #key, var);
// The macro body is shared by the bool keys, so comparing addresses is how it singles out one
// variable.
#define SETTING_BOOL(section, key, def, var) \
    if (&var != &SettingMainEngineerMode || var) ini.WriteBool(#section, #key, var);
#define SETTING_WIDTHS(section, count, defs, var) \
    for (size_t i = 0; i < var.size(); ++i) ini.WriteInteger(#section, "Column" + std::to_string(i) + "Width", var[i]);
#include "foundation/uSettingsKeys.inc"
#undef SETTING_TEXT
#undef SETTING_SCRAMBLED
#undef SETTING_INT
#undef SETTING_BOOL
#undef SETTING_WIDTHS
    return ini.UpdateFile();
}
