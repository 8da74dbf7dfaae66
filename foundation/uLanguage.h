// Interface strings of the window language file: one array per section,
// addressed as Lang_<section>[n]. Empty until a language is loaded.
#pragma once

#include <array>
#include <string>

#define LANG_SECTION(name, highest) extern std::array<std::string, (highest) + 1> Lang_##name;
#include "foundation/uLanguageSections.inc"
#undef LANG_SECTION

// Loads Language/<name>.lng into the arrays above; false (and nothing changed)
// when the file does not exist.
bool LoadLanguage(const std::string& name);
