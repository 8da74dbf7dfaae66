/*
 * Defines the string arrays and fills them from an INI file, expanding one section list twice
 * under different macros.
 */
#include "foundation/uLanguage.h"

#include "foundation/uCommonLanguage.h"
#include "foundation/uFunctions.h"
#include "foundation/uIniFile.h"

#include <sys/stat.h>

#define LANG_SECTION(name, highest) std::array<std::string, (highest) + 1> Lang_##name;
#include "foundation/uLanguageSections.inc"
#undef LANG_SECTION

bool LoadLanguage(const std::string& name)
{
    const std::string fileName = GetLanguageFolder() + name + ".lng";
    struct stat st {};
    // Whatever can return false comes before the first array is written, so a failed load keeps
    // the previous strings.
    if (::stat(fileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const TIniFile ini(fileName);
    if (!ini.Loaded()) return false;
#define LANG_SECTION(name, highest) ReadLanguageSection(ini, Lang_##name, highest, #name);
#include "foundation/uLanguageSections.inc"
#undef LANG_SECTION
    return true;
}
