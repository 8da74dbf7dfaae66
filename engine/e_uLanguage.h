// Interface strings of the common language file: one array per section,
// addressed as Lang_<section>[n]. Empty until a language is loaded.
#pragma once

#include <array>
#include <string>

#define LANG_SECTION(name, highest) extern std::array<std::string, (highest) + 1> Lang_##name;
#include "engine/e_uLanguageSections.inc"
#undef LANG_SECTION
