// The settings file: one global per key, read once at start (LoadSettings)
// and written once when the main window closes (SaveSettings).
//
// Settings.ini lives beside the executable when that folder is writable, else
// in $XDG_CONFIG_HOME/Tarnwick/ (~/.config when the variable is unset).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#define SETTING_LIST(...) __VA_ARGS__
#define SETTING_TEXT(section, key, def, var) extern std::string var;
#define SETTING_SCRAMBLED(section, key, var) extern std::string var;
#define SETTING_INT(section, key, def, var) extern int32_t var;
#define SETTING_BOOL(section, key, def, var) extern bool var;
#define SETTING_WIDTHS(section, count, defs, var) extern std::array<int32_t, count> var;
#include "foundation/uSettingsKeys.inc"
#undef SETTING_TEXT
#undef SETTING_SCRAMBLED
#undef SETTING_INT
#undef SETTING_BOOL
#undef SETTING_WIDTHS

// Full name of the settings file in use.
std::string GetSettingsFileName();
// Reads every key (missing keys and a missing or damaged file give the
// defaults). On a first start (no language stored) the language comes from
// GetInstallerLanguage and, when the screen size is given, the main window is
// centred on it.
void LoadSettings(int screenWidth = 0, int screenHeight = 0);
// Writes every key; failures are swallowed. False when the file could not be written.
bool SaveSettings();
// Every variable back to its default.
void ResetSettings();
