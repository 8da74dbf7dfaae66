/*
 * Loads texts from language files into one array per section and works out which language to start
 * with. LoadCommonLanguage opens the file and has ReadCommonSections call ReadLanguageSection for
 * each section; there a text is trimmed, a reference to another key is followed and line break
 * tags are replaced. GetInstallerLanguage looks for a stored language number first and at the
 * locale variables of the environment after that, and maps either to a language name, with English
 * as the fallback.
 */
#include "foundation/uCommonLanguage.h"

#include "foundation/uFunctions.h"
#include "foundation/uIniFile.h"

#include <charconv>
#include <cstdlib>
#include <sys/stat.h>

// The section list is included twice: here each entry defines an array with room for indexes 0 to
// highest, and in ReadCommonSections it becomes a read call. Array size and read limit thus come
// from the same number.
#define LANG_SECTION(name, highest) std::array<std::string, (highest) + 1> Lang_##name;
#include "foundation/uCommonLanguageSections.inc"
#undef LANG_SECTION

namespace {
bool FileExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// "<br>" in any letter case becomes #10#13.
std::string ReplaceLineBreaks(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '<' && i + 4 <= text.size() && LowerCaseAscii(text.substr(i, 4)) == "<br>") {
            out += "\n\r";
            i += 4;
        } else {
            out.push_back(text[i++]);
        }
    }
    return out;
}

// "@Section[n]" -> key n of that section of the same file, untrimmed; any
// other text stays as it is.
std::string ResolveReference(const TIniFile& ini, const std::string& text)
{
    const size_t len = text.size();
    // The shortest reference with a named section has five characters, as in @A[0].
    if (len < 5 || text.front() != '@' || text.back() != ']') return text;
    const size_t open = text.find('[');
    if (open == std::string::npos || open < 1 || open > len - 3) return text;
    // The part between the brackets: in @Main[12] the length is 9 and open is 5, so this takes two
    // characters from position 6.
    const std::string digits = text.substr(open + 1, len - open - 2);
    const char* first = digits.data();
    const char* last = digits.data() + digits.size();
    // from_chars accepts a minus sign but no plus sign.
    if (first != last && *first == '+') ++first;
    int n = 0;
    const auto [end, ec] = std::from_chars(first, last, n);
    if (digits.empty() || ec != std::errc() || end != last) return text;
    // The number is written anew, so [+07] looks up key 7. The text found is not followed further,
    // even if it looks like a reference itself.
    return ini.ReadString(text.substr(1, open - 1), std::to_string(n), "");
}

bool LoadLanguageFile(const std::string& fileName, void (*readAll)(const TIniFile&))
{
    if (!FileExists(fileName)) return false;
    const TIniFile ini(fileName);
    if (!ini.Loaded()) return false;
    // Reached only with a loaded file, so a failed load leaves the texts already held as they
    // were.
    readAll(ini);
    return true;
}

void ReadCommonSections(const TIniFile& ini)
{
#define LANG_SECTION(name, highest) ReadLanguageSection(ini, Lang_##name, highest, #name);
#include "foundation/uCommonLanguageSections.inc"
#undef LANG_SECTION
}

struct TLangId {
    int Id;
    const char* Name;
};
constexpr TLangId kLangIds[] = {
    {1025, "Arabic"},     {1026, "Bulgarian"},   {1027, "Catalan"},      {1028, "TradChinese"}, {1029, "Czech"},
    {1030, "Danish"},     {1031, "Deutsch"},     {1032, "Greek"},        {1033, "English"},     {1034, "Spanish"},
    {1035, "Finnish"},    {1036, "French"},      {1037, "Hebrew"},       {1038, "Hungarian"},   {1039, "Icelandic"},
    {1040, "Italian"},    {1041, "Japanese"},    {1042, "Korean"},       {1043, "Dutch"},       {1044, "Norwegian"},
    {1045, "Polish"},     {1046, "PortugueseBR"}, {1048, "Romanian"},    {1049, "Russian"},     {1050, "Croatian"},
    {1051, "Slovak"},     {1052, "Albanian"},    {1053, "Swedish"},      {1054, "Thai"},        {1055, "Turkish"},
    {1057, "Indonesian"}, {1058, "Ukrainian"},   {1059, "Belarusian"},   {1060, "Slovenian"},   {1061, "Estonian"},
    {1062, "Latvian"},    {1063, "Lithuanian"},  {1065, "Farsi"},        {1071, "Macedonian"},  {1086, "Malaysian"},
    {1104, "Mongolian"},  {2052, "Chinese"},     {2070, "Portuguese"},   {2074, "SerbianLatin"}, {3098, "Serbian"},
    {4103, "Luxembourgish"}, {33280, "Breton"},
};

struct TLocaleName {
    const char* Prefix;
    const char* Name;
};
// Longer prefixes first: the first match wins.
constexpr TLocaleName kLocales[] = {
    {"zh_TW", "TradChinese"}, {"zh_HK", "TradChinese"}, {"pt_BR", "PortugueseBR"}, {"sr@latin", "SerbianLatin"},
    {"ar", "Arabic"},   {"bg", "Bulgarian"}, {"ca", "Catalan"},   {"zh", "Chinese"},    {"cs", "Czech"},
    {"da", "Danish"},   {"de", "Deutsch"},   {"el", "Greek"},     {"en", "English"},    {"es", "Spanish"},
    {"fi", "Finnish"},  {"fr", "French"},    {"he", "Hebrew"},    {"hu", "Hungarian"},  {"is", "Icelandic"},
    {"it", "Italian"},  {"ja", "Japanese"},  {"ko", "Korean"},    {"nl", "Dutch"},      {"nb", "Norwegian"},
    {"nn", "Norwegian"}, {"no", "Norwegian"}, {"pl", "Polish"},   {"pt", "Portuguese"}, {"ro", "Romanian"},
    {"ru", "Russian"},  {"hr", "Croatian"},  {"sk", "Slovak"},    {"sq", "Albanian"},   {"sv", "Swedish"},
    {"th", "Thai"},     {"tr", "Turkish"},   {"id", "Indonesian"}, {"uk", "Ukrainian"}, {"be", "Belarusian"},
    {"sl", "Slovenian"}, {"et", "Estonian"}, {"lv", "Latvian"},   {"lt", "Lithuanian"}, {"fa", "Farsi"},
    {"mk", "Macedonian"}, {"ms", "Malaysian"}, {"mn", "Mongolian"}, {"sr", "Serbian"},  {"lb", "Luxembourgish"},
    {"br", "Breton"},
};
}  // namespace

// Both highest and the array's size bound the loop. A missing key sets its entry to empty text, so
// nothing from an earlier load remains in the range read.
void ReadLanguageSection(const TIniFile& ini, std::span<std::string> array, int highest, const std::string& section)
{
    for (int i = 0; i <= highest && static_cast<size_t>(i) < array.size(); ++i) {
        // Trimming comes first, as a reference is recognised only with '@' at the very front and
        // ']' at the very end. Line breaks come last, so tags in a referenced text are replaced
        // too.
        const std::string text = TrimText(ini.ReadString(section, std::to_string(i), ""));
        array[static_cast<size_t>(i)] = ReplaceLineBreaks(ResolveReference(ini, text));
    }
}

bool LoadCommonLanguage(const std::string& name)
{
    return LoadLanguageFile(GetLanguageFolder() + "Common/" + name + ".lng", ReadCommonSections);
}

std::string LangIdToLanguageName(const std::string& langId)
{
    const std::string t = TrimText(langId);
    int id = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), id);
    // The whole text must be a number: 1031 gives Deutsch, while 1031x, an empty text or a number
    // too large for int gives English.
    if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return "English";
    for (const TLangId& l : kLangIds)
        if (l.Id == id) return l.Name;
    return "English";
}

std::string LocaleToLanguageName(const std::string& locale)
{
    if (locale.empty() || locale == "C" || locale == "POSIX" || locale.rfind("C.", 0) == 0) return {};
    // "de_DE.UTF-8@euro": the modifier counts only for Serbian Latin.
    const size_t dot = locale.find('.');
    // Without a dot this is the whole string, modifier included, so the modifier is cut off again
    // below. sr_RS@latin leaves sr_RS and returns SerbianLatin.
    std::string base = locale.substr(0, dot);
    if (const size_t at = locale.find('@'); at != std::string::npos) {
        const std::string modifier = locale.substr(at);
        base = base.substr(0, base.find('@'));
        if (modifier == "@latin" && base.rfind("sr", 0) == 0) return "SerbianLatin";
    }
    for (const TLocaleName& l : kLocales) {
        const std::string prefix = l.Prefix;
        // The prefix must be the entire base or end before an underscore, so fil_PH does not match
        // fi. zh_TW is found before zh, while zh_CN goes on to Chinese.
        if (base.rfind(prefix, 0) == 0 && (base.size() == prefix.size() || base[prefix.size()] == '_'))
            return l.Name;
    }
    return {};
}

std::string GetInstallerLanguage()
{
    std::string folder;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config) {
        folder = AddTrailingBackslash(config);
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        folder = AddTrailingBackslash(home) + ".config/";
    }
    if (!folder.empty()) {
        const TIniFile registry(folder + "Brellmoor/Tarnwick 3.8/registry.ini");
        // A stored value settles the matter, even one that LangIdToLanguageName cannot read and
        // turns into English.
        if (registry.ValueExists("Settings", "Language"))
            return LangIdToLanguageName(registry.ReadString("Settings", "Language", ""));
    }
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(var);
        if (!value || !*value) continue;
        // The first variable that is set and not empty decides. With LC_ALL=C the result is
        // English, and LANG is not looked at.
        const std::string name = LocaleToLanguageName(value);
        return name.empty() ? "English" : name;
    }
    return "English";
}

void FillLanguageCaptions(TLanguageCaptions& captions)
{
    static const char* const kRows[][2] = {
        {"Arabic", "العربية"},  {"Chinese", "中文"},          {"Deutsch", "Deutsch"}, {"Dutch", "Nederlands"},
        {"English", "English"}, {"French", "Français"},        {"Italian", "Italiano"}, {"Japanese", "日本語"},
        {"Polish", "Polski"},   {"Russian", "Русский"},        {"Spanish", "Español"}, {"Ukrainian", "Українська"},
    };
    // The list is rebuilt, so a second call adds no duplicates. The number in each entry is its
    // row index, so moving a row changes it.
    captions.clear();
    for (size_t i = 0; i < std::size(kRows); ++i)
        captions.push_back({kRows[i][0], kRows[i][1], static_cast<int32_t>(i)});
}
