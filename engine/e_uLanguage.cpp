/*
 * Defines the declared string arrays, one for each listed section.
 */
#include "engine/e_uLanguage.h"

// The + 1 makes `highest` itself a valid index.
#define LANG_SECTION(name, highest) std::array<std::string, (highest) + 1> Lang_##name;
#include "engine/e_uLanguageSections.inc"
#undef LANG_SECTION
