// Every text the windows look up (Lang_<section>[n] in the program's sources)
// must exist, non-empty, in the English language files and in every other
// language file that carries its section; and n must lie inside the section.
#include "foundation/uCommonLanguage.h"
#include "foundation/uIniFile.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {
namespace fs = std::filesystem;

struct TSectionDef {
    bool Common;  // in Language/Common/<name>.lng rather than Language/<name>.lng
    // Highest key number, counted from 0, so the section has room for Highest + 1 texts.
    int Highest;
};

// Builds the lookup table from the section lists the program itself includes. LANG_SECTION is
// defined anew before each list, so the same kind of entry is recorded once as a window section
// and once as a common one.
std::map<std::string, TSectionDef> SectionTable()
{
    std::map<std::string, TSectionDef> table;
#define LANG_SECTION(name, highest) table[#name] = {false, highest};
#include "foundation/uLanguageSections.inc"
#undef LANG_SECTION
#define LANG_SECTION(name, highest) table[#name] = {true, highest};
#include "foundation/uCommonLanguageSections.inc"
#undef LANG_SECTION
    return table;
}

// Two levels above the fixture folder; the source folders and the language files are looked up
// from here.
const fs::path kSourceRoot = fs::path(TARNWICK_FIXTURE_DIR).parent_path().parent_path();

// One text the program asks for. The ordering by section and key lets it serve as a map key, so
// repeated uses of a text fold into one.
struct TKeyUse {
    std::string Section;
    int Key;
    bool operator<(const TKeyUse& o) const { return std::tie(Section, Key) < std::tie(o.Section, o.Key); }
};

// Lang_<identifier>[<digits>] anywhere in the text; computed indices are not seen.
void CollectKeyUses(const std::string& text, const std::string& where, std::map<TKeyUse, std::string>& uses)
{
    // Scans plain text, so uses inside comments and strings count too. In "Lang_Menu[83]" at
    // position 0, i stops at the bracket (9) and j at the closing one (12), giving the section
    // "Menu" and the key 83.
    for (size_t at = text.find("Lang_"); at != std::string::npos; at = text.find("Lang_", at + 5)) {
        // Skips a match inside a longer identifier, such as MyLang_Menu[3].
        if (at > 0 && (std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_')) continue;
        size_t i = at + 5;
        while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_')) ++i;
        if (i == at + 5 || i >= text.size() || text[i] != '[') continue;
        size_t j = i + 1;
        while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
        // j - i is the number of digits plus one, so at most five digits pass. That keeps
        // std::stoi below from throwing on a number too large for int.
        if (j == i + 1 || j >= text.size() || text[j] != ']' || j - i > 6) continue;
        // emplace does not replace an existing entry, so a failure names the first file met that
        // uses the key.
        uses.emplace(TKeyUse{text.substr(at + 5, i - at - 5), std::stoi(text.substr(i + 1, j - i - 1))}, where);
    }
}

// Reads each .cpp and .h file below the listed folders and gathers the keys they name. The tests
// folder is not listed, so the lookups in tests do not count as uses.
std::map<TKeyUse, std::string> KeysTheProgramUses()
{
    std::map<TKeyUse, std::string> uses;
    for (const char* folder : {"exe", "foundation", "engine", "platform"}) {
        const fs::path base = kSourceRoot / folder;
        // recursive_directory_iterator throws on a missing folder, so one that does not exist is
        // passed over.
        if (!fs::exists(base)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(base)) {
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            CollectKeyUses(text.str(), fs::relative(entry.path(), kSourceRoot).string(), uses);
        }
    }
    return uses;
}

// Looks at the folder itself and not below it, so files in the Common subfolder are not taken for
// window files.
std::vector<fs::path> LanguageFiles(const fs::path& folder)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().extension() == ".lng") files.push_back(entry.path());
    return files;
}

TEST(LanguageFiles, EveryKeyTheWindowsUseHasText)
{
    const auto table = SectionTable();
    const auto uses = KeysTheProgramUses();
    // With no sources found the loops below would check nothing and pass; a minimum count turns a
    // wrong root path into a failure.
    ASSERT_GT(uses.size(), 300u) << "the sources were not found under " << kSourceRoot;

    const fs::path windowFolder = kSourceRoot / "exe" / "Language";
    const auto windowFiles = LanguageFiles(windowFolder);
    ASSERT_FALSE(windowFiles.empty());
    for (const fs::path& windowFile : windowFiles) {
        const fs::path commonFile = windowFolder / "Common" / windowFile.filename();
        // Language files come in pairs of the same name, one in the folder and one in Common; a
        // missing partner ends the test.
        ASSERT_TRUE(fs::exists(commonFile)) << commonFile << " is missing beside " << windowFile;
        const bool english = windowFile.stem() == "English";
        const TIniFile windowIni(windowFile.string());
        const TIniFile commonIni(commonFile.string());
        ASSERT_TRUE(windowIni.Loaded() && commonIni.Loaded()) << windowFile;

        // Sections already read for this language, by name; an empty vector means not read yet.
        std::map<std::string, std::vector<std::string>> texts;
        std::set<std::string> reported;
        for (const auto& [use, where] : uses) {
            const auto def = table.find(use.Section);
            if (def == table.end()) {
                ADD_FAILURE() << where << ": Lang_" << use.Section << " is no section of the language files";
                continue;
            }
            // Fatal on purpose: the key is used as an index into the section's vector below, which
            // has only Highest + 1 elements.
            ASSERT_LE(use.Key, def->second.Highest) << where << ": Lang_" << use.Section << "[" << use.Key
                                                    << "] lies past the section's last key";
            const TIniFile& ini = def->second.Common ? commonIni : windowIni;
            // A translation may leave out a whole section, but once it has the section, each used
            // key in it needs a text. English gets no such allowance.
            if (!english && !ini.SectionExists(use.Section)) continue;
            auto& section = texts[use.Section];
            if (section.empty()) {
                // ReadLanguageSection fills the container it is given and does not go past its
                // end, so the vector needs its full size beforehand.
                section.resize(static_cast<size_t>(def->second.Highest) + 1);
                ReadLanguageSection(ini, section, def->second.Highest, use.Section);
            }
            EXPECT_FALSE(section[static_cast<size_t>(use.Key)].empty())
                << (def->second.Common ? commonFile : windowFile).filename().string() << " [" << use.Section
                << "] " << use.Key << " is empty; used in " << where;
        }
    }
}
}  // namespace
