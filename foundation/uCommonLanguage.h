// Interface strings of the common language file: one array per section,
// addressed as Lang_<section>[n]. Empty until a language is loaded.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <fmt/printf.h>

#define LANG_SECTION(name, highest) extern std::array<std::string, (highest) + 1> Lang_##name;
#include "foundation/uCommonLanguageSections.inc"
#undef LANG_SECTION

class TIniFile;

// printf-style texts of the language files; a text whose placeholders do not
// fit its arguments is shown as it is.
template <typename... Args>
std::string FormatLang(const std::string& format, const Args&... args)
{
    try {
        return fmt::sprintf(format, args...);
    } catch (const fmt::format_error&) {
        return format;
    }
}

// One row of the language caption table: file name, native caption, flag image.
struct TLanguageCaption {
    std::string sLanguage;
    std::string sCaption;
    int32_t ImageIndex = -1;
};
using TLanguageCaptions = std::vector<TLanguageCaption>;

// Loads Language/Common/<name>.lng into the arrays above; false (and nothing
// changed) when the file does not exist.
bool LoadCommonLanguage(const std::string& name);
// Keys "0".."highest" of one section into `array` (at most array.size() texts):
// trimmed, one level of "@Section[n]" reference resolved inside the same file,
// "<br>" in any case turned into a line feed and a carriage return.
void ReadLanguageSection(const TIniFile& ini, std::span<std::string> array, int highest, const std::string& section);
// Language for a first start: the installer's value "Language" (a LANGID) in
// $XDG_CONFIG_HOME/Brellmoor/Tarnwick 3.8/registry.ini, section [Settings];
// without it the locale (LC_ALL, LC_MESSAGES, LANG); else "English".
std::string GetInstallerLanguage();
// Language file name of a Windows language identifier in decimal; "English"
// for anything not listed.
std::string LangIdToLanguageName(const std::string& langId);
// Language file name of a locale such as "de_DE.UTF-8"; empty when unknown.
std::string LocaleToLanguageName(const std::string& locale);
void FillLanguageCaptions(TLanguageCaptions& captions);
