// Folders beside the program, paths, output names and stored credentials.
#include "foundation/uFunctions.h"

#include "foundation/uMessageLoop.h"
#include "foundation/uSettings.h"
#include "foundation/uUnicode.h"

#include <dirent.h>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#ifndef TARNWICK_DATA_DIR
// Used unless the build defines its own folder; the language and help lookups turn to it when
// nothing lies beside the program.
#define TARNWICK_DATA_DIR "/usr/share/tarnwick"
#endif

namespace fs = std::filesystem;

namespace {
// While not empty, this replaces the executable's folder and also stops the language and help
// lookups from falling back to the installed data.
std::string ProgramFolderOverride;

// lstat does not follow links, so a link whose target is gone still counts as a taken name.
bool Exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// stat follows links, so a link to a folder counts as a folder; an empty or missing path does not.
bool IsFolder(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Keeps the last `chars` code points of a UTF-8 text.
std::string LastChars(const std::string& text, size_t chars)
{
    // Counting is done on decoded code points, so the cut cannot fall inside a multi-byte
    // character.
    const std::u32string cps = Utf8ToUtf32(text);
    if (cps.size() <= chars) return text;
    return Utf32ToUtf8(std::u32string_view(cps).substr(cps.size() - chars));
}

std::string FirstChars(const std::string& text, size_t chars)
{
    const std::u32string cps = Utf8ToUtf32(text);
    if (cps.size() <= chars) return text;
    return Utf32ToUtf8(std::u32string_view(cps).substr(0, chars));
}

// Drops whole code points from the front until the text fits in `bytes`.
std::string LastBytes(const std::string& text, size_t bytes)
{
    if (text.size() <= bytes) return text;
    // The cut may land on a continuation byte (10xxxxxx); moving forward past these gives up a few
    // more bytes rather than starting with half a character.
    size_t from = text.size() - bytes;
    while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) ++from;
    return text.substr(from);
}

constexpr size_t kMaxNameBytes = 255;
}  // namespace

// The longest name, in bytes, that the file system of this folder takes. A folder that is empty or
// cannot be queried gives 255, and larger answers are capped at 4096.
size_t NameLimitOf(const std::string& folder)
{
    struct statvfs st {};
    if (folder.empty() || ::statvfs(folder.c_str(), &st) != 0 || st.f_namemax == 0) return kMaxNameBytes;
    return static_cast<size_t>(std::min<unsigned long>(st.f_namemax, 4096));
}

// Shortens the stem and keeps the extension: "abcdefghij.txt" with limit 10 has a 4-byte
// extension, so 6 bytes of stem stay and "abcdef.txt" results. A limit of 0 means no limit.
std::string FitNameLength(const std::string& name, size_t limit)
{
    if (name.size() <= limit || limit == 0) return name;
    const size_t dot = name.rfind('.');
    // A leading dot marks a hidden file, not an extension. A tail over 16 bytes, dot included, is
    // treated as part of the name, and one that fills the limit would leave no room for a stem.
    const bool hasExt = dot != std::string::npos && dot > 0 && name.size() - dot <= 16 && name.size() - dot < limit;
    const std::string ext = hasExt ? name.substr(dot) : std::string();
    size_t keep = limit - ext.size();
    // Not inside a character: back to the first byte of the one cut.
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    return name.substr(0, keep) + ext;
}

// Puts the number before the extension, so "report.txt" with 2 becomes "report (2).txt" and keeps
// its type.
std::string NumberedName(const std::string& name, int n)
{
    const std::string suffix = " (" + std::to_string(n) + ")";
    const size_t dot = name.rfind('.');
    const bool hasExt = dot != std::string::npos && dot > 0 && name.size() - dot <= 16;
    std::string stem = hasExt ? name.substr(0, dot) : name;
    const std::string ext = hasExt ? name.substr(dot) : std::string();
    // Only the stem gives way to the 255-byte limit; number and extension stay whole, since losing
    // the number would bring back the clash it resolves.
    while (!stem.empty() && stem.size() + suffix.size() + ext.size() > 255) {
        stem.pop_back();
        while (!stem.empty() && (static_cast<unsigned char>(stem.back()) & 0xC0) == 0x80) stem.pop_back();
        if (!stem.empty() && static_cast<unsigned char>(stem.back()) >= 0xC0) stem.pop_back();
    }
    return stem + suffix + ext;
}


// The result ends in "/", which the callers that append "Language/" or "Resources/" rely on. If
// the link to the executable cannot be read, the current folder stands in.
std::string GetProgramFolder()
{
    if (!ProgramFolderOverride.empty()) return AddTrailingBackslash(ProgramFolderOverride);
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return "./";
    return AddTrailingBackslash(exe.parent_path().string());
}

// An empty text goes back to the executable's own folder. The override is read on each call, so
// later lookups follow it at once.
void SetProgramFolder(const std::string& folder) { ProgramFolderOverride = folder; }

// The current folder belongs to the whole process, so relative paths used elsewhere change their
// meaning too.
bool SetProgramFolderCurrent() { return ::chdir(GetProgramFolder().c_str()) == 0; }

std::string GetLanguageFolder()
{
    const std::string beside = GetProgramFolder() + "Language/";
    // With an override set, the folder beside it is returned even if missing, so that installed
    // files never mix with a chosen program folder.
    if (IsFolder(beside) || !ProgramFolderOverride.empty()) return beside;
    const std::string installed = AddTrailingBackslash(TARNWICK_DATA_DIR) + "Language/";
    // When neither folder exists the one beside the program is returned, so the result is no proof
    // that the folder is there.
    return IsFolder(installed) ? installed : beside;
}

std::string GetHelpFolder()
{
    const std::string beside = GetProgramFolder() + "Help/";
    // The same order as for the language folder: override, beside the program, installed data.
    if (IsFolder(beside) || !ProgramFolderOverride.empty()) return beside;
    const std::string installed = AddTrailingBackslash(TARNWICK_DATA_DIR) + "Help/";
    return IsFolder(installed) ? installed : beside;
}

std::string GetResourcesFolder() { return GetProgramFolder() + "Resources/"; }

// Adds "/" despite the name. An empty path stays empty, because "/" would turn a relative path
// into one at the root.
std::string AddTrailingBackslash(const std::string& path)
{
    if (path.empty() || path.back() == '/') return path;
    return path + "/";
}

std::string JoinPath(const std::string& folder, const std::string& name)
{
    std::string tail = name;
    // One leading "/" is dropped so that the joint has a single slash; with an empty folder the
    // result becomes relative, "/b" giving "b".
    if (!tail.empty() && tail[0] == '/') tail.erase(0, 1);
    return AddTrailingBackslash(folder) + tail;
}

std::string JoinPathSafe(const std::string& folder, const std::string& name)
{
    return JoinPath(folder, name);
}

// Two limits in two units: over 255 bytes for the last component, or 260 characters and more for
// the whole path. A path of 300 bytes made of two-byte letters has 150 characters and passes the
// second.
bool IsLongPath(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const size_t nameBytes = slash == std::string::npos ? path.size() : path.size() - slash - 1;
    // Bytes bound the characters: a short path needs no counting.
    return nameBytes > kMaxNameBytes || (path.size() >= 260 && Utf8Length(path) >= 260);
}

// Returns a path that is not too long unchanged, even if a file exists there. Only a shortened one
// is checked against existing files and numbered.
std::string ShortenLongPath(const std::string& path)
{
    if (!IsLongPath(path)) return path;
    const size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    bool shortened = false;
    if (Utf8Length(path) >= 260) {
        // The end of the name is kept because the extension is there.
        if (Utf8Length(name) > 100) name = TrimText(LastChars(name, 100));
        // 158 characters and the slash added next make 159; with at most 100 for the name the path
        // has 259, just under the limit, before any number is added.
        if (Utf8Length(folder) >= 160) folder = TrimText(FirstChars(folder, 158));
        folder = AddTrailingBackslash(folder);
        shortened = true;
    }
    // A name cut to 100 characters can still take up to 400 bytes in UTF-8, so the byte limit
    // needs its own test after the character cut.
    if (name.size() > kMaxNameBytes) {
        name = TrimText(LastBytes(name, kMaxNameBytes));
        shortened = true;
    }
    if (!shortened) return path;
    // Cutting and trimming can leave nothing, or just dots that would name a folder.
    if (name.empty() || name == "." || name == "..") name = MakeNameNotReserved(name);
    std::string result = folder + name;
    // Two long names may end alike: never let the second overwrite the first.
    for (int n = 2; Exists(result) && n < 100000; ++n) result = folder + NumberedName(name, n);
    return result;
}

// Creates the missing folders above a file: "/a/b/c.txt" makes "/a/b". Nothing is reported, so a
// failure first shows when the caller opens the file.
void ForceFileFolder(const std::string& filePath)
{
    const size_t slash = filePath.rfind('/');
    if (slash == std::string::npos) return;
    // The slash is taken along so that "/c.txt" gives "/" and not an empty text; the loop below
    // leaves that last character alone.
    std::string folder = filePath.substr(0, slash + 1);
    while (folder.size() >= 2 && folder.back() == '/') folder.pop_back();
    folder = TrimText(folder);
    if (folder.empty() || IsFolder(folder)) return;
    std::error_code ec;
    // The overload with an error code does not throw when the file system refuses.
    fs::create_directories(folder, ec);
}

// Returns bare names, not paths, in the order the system lists them. The extension is given
// without its dot and compared without regard to ASCII case; a folder that cannot be opened gives
// the same empty list as one without matches.
std::vector<std::string> FindFilesByExt(const std::string& folder, const std::string& ext)
{
    std::vector<std::string> names;
    std::string dirName = folder;
    while (dirName.size() > 1 && dirName.back() == '/') dirName.pop_back();
    DIR* dir = ::opendir(dirName.empty() ? "." : dirName.c_str());
    if (!dir) return names;
    const std::string suffix = "." + LowerCaseAscii(ext);
    while (dirent* e = ::readdir(dir)) {
        // Copied at once, since the next readdir may overwrite the entry.
        const std::string name = e->d_name;
        if (name.size() < suffix.size() || LowerCaseAscii(name.substr(name.size() - suffix.size())) != suffix)
            continue;
        if (IsFolder(AddTrailingBackslash(dirName) + name)) continue;
        names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

// Looks up a user folder by its key, so "desktop" is searched as XDG_DESKTOP_DIR. The result is
// empty when HOME is unset or the folder does not exist; "home" itself is returned unchecked.
std::string GetSpecialFolderPath(const std::string& folder)
{
    const char* home = std::getenv("HOME");
    if (!home || !*home) return {};
    const std::string key = UpperCaseAscii(folder);
    if (key == "HOME") return home;
    // user-dirs.dirs holds lines like XDG_DESKTOP_DIR="$HOME/Desktop".
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const std::string dirs = (config && *config ? std::string(config) : std::string(home) + "/.config") + "/user-dirs.dirs";
    // The "e" flag closes the file in programs started meanwhile.
    FILE* f = std::fopen(dirs.c_str(), "re");
    std::string result;
    if (f) {
        char line[4096];
        const std::string wanted = "XDG_" + key + "_DIR=";
        while (std::fgets(line, sizeof line, f)) {
            std::string l = TrimText(line);
            if (l.rfind(wanted, 0) != 0) continue;
            std::string value = l.substr(wanted.size());
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
            // "$HOME" is five characters, so what follows them is appended to the real home
            // folder.
            if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
            result = value;
            break;
        }
        std::fclose(f);
    }
    ProcessMessages();
    // The desktop alone has a default; other keys without a line stay empty, and the folder test
    // then fails for them.
    if (result.empty() && key == "DESKTOP") result = std::string(home) + "/Desktop";
    return IsFolder(result) ? result : std::string();
}

// Chooses the character set allowed in names by the target's file system. A folder that cannot be
// queried, for instance one not created yet, gets the strict rules, whose names fit on either
// kind.
TNameRules GetNameRulesForFolder(const std::string& folder)
{
    struct statfs fs {};
    if (::statfs(folder.c_str(), &fs) != 0) return nrWindows;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x4d44:      // FAT
    case 0x2011BAB0:  // exFAT
    case 0x5346544e:  // NTFS (ntfs, ntfs3)
    case 0x7366746e:
    case 0x65735546:  // FUSE (ntfs-3g): the kind is not known, keep the strict set
        return nrWindows;
    default:
        return nrPosix;
    }
}

bool IsInvalidFileNameChar(char32_t c, TNameRules rules)
{
    // Refused under both rule sets; the range below 0x20 includes the zero character, which would
    // end the name early in system calls.
    if (c == U'/' || c < 0x20 || c == 0x7F) return true;
    if (rules == nrPosix) return false;
    switch (c) {
    case U'\\': case U':': case U'*': case U'?': case U'"': case U'<': case U'>': case U'|':
        return true;
    default:
        return false;
    }
}

// Checks one path component, not a path: a "/" makes it invalid. Length is not looked at.
bool IsValidOutputName(const std::string& name, TNameRules rules)
{
    if (name.empty() || name == "." || name == "..") return false;
    for (char32_t c : Utf8ToUtf32(name))
        if (IsInvalidFileNameChar(c, rules)) return false;
    return true;
}

// Swaps each refused character for one replacement: "a:b" becomes "a_b" under nrWindows and stays
// as it is under nrPosix. A replacement of 0 drops the characters instead; the replacement itself
// is not checked, so the caller must pass an allowed one.
std::string ReplaceInvalidFileNameChars(const std::string& name, char32_t replacement, TNameRules rules)
{
    if (name.empty()) return name;
    // Plain ASCII with nothing to replace, the usual case, is returned as it is.
    bool plain = true;
    // Bytes from 0x80 up are parts of characters and cannot be judged singly, so they force the
    // decoding path.
    for (const char c : name)
        if (static_cast<unsigned char>(c) >= 0x80 || IsInvalidFileNameChar(static_cast<unsigned char>(c), rules)) {
            plain = false;
            break;
        }
    if (plain) return name;
    std::u32string cps = Utf8ToUtf32(name);
    for (char32_t& c : cps)
        if (IsInvalidFileNameChar(c, rules)) c = replacement;
    std::string out;
    for (char32_t c : cps)
        if (c != 0) AppendUtf8(out, c);
    return out;
}

std::string RemoveInvalidFileNameChars(const std::string& name, TNameRules rules)
{
    if (name.empty()) return name;
    std::u32string kept;
    for (char32_t c : Utf8ToUtf32(name))
        if (!IsInvalidFileNameChar(c, rules)) kept.push_back(c);
    if (kept.empty()) return ReplaceInvalidFileNameChars(name, U'_', rules);
    return Utf32ToUtf8(kept);
}

// Reserved here means the empty name and the two folder entries; ".." becomes "_..", which no
// longer leads upwards.
std::string MakeNameNotReserved(std::string name)
{
    if (name.empty()) return "_";
    if (name == "." || name == "..") return "_" + name;
    return name;
}

// Each name becomes exactly one component below the output folder: "/out" with "a/b", ".." and "c"
// gives "/out/a_b/_../c". No slash follows the last name.
std::string JoinOutputPath(const std::string& outputFolder, std::span<const std::string> names, TNameRules rules)
{
    std::string path = AddTrailingBackslash(outputFolder);
    for (size_t i = 0; i < names.size(); ++i) {
        path += MakeNameNotReserved(ReplaceInvalidFileNameChars(names[i], U'_', rules));
        if (i + 1 < names.size()) path += "/";
    }
    return path;
}

// Returns IDOK with a usable name, possibly changed in place, or the dialog's other result. In
// that case the name has not been checked, so callers must test the result first.
int CheckRecoveryFileName(bool isFolder, std::string& name, TNameRules rules)
{
    if (IsValidOutputName(name, rules)) return IDOK;
    if (SettingMasterRecoveryCanReplaceSymbols) {
        const std::u32string symbols = Utf8ToUtf32(SettingMasterRecoveryUnknownSymbols);
        // An empty or itself rejected replacement would leave the name unusable.
        const char32_t replacement =
            !symbols.empty() && !IsInvalidFileNameChar(symbols[0], rules) ? symbols[0] : U'_';
        name = MakeNameNotReserved(ReplaceInvalidFileNameChars(name, replacement, rules));
        return IDOK;
    }
    // The dialog is asked again until the name is valid or the user gives up.
    for (int round = 0; round < 100; ++round) {
        const int result = ShowRename(isFolder, name);
        if (result != IDOK || IsValidOutputName(name, rules)) return result;
        ShowInvalidCharsMessage();
    }
    // After 100 refused answers the name is repaired without asking, which ends the loop with a
    // valid name.
    name = MakeNameNotReserved(ReplaceInvalidFileNameChars(name, U'_', rules));
    return IDOK;
}

// Encoding turns each UTF-16 unit into four hex digits; decoding reverses that with the same
// running key. "A" (0x0041) gives 0x41 ^ 0x6B = 0x2A for the low byte, the key moves to 0x5545,
// the high byte becomes 0x55, and the text is "552A".
std::string ScrambleSettingText(const std::string& text, bool encode)
{
    // Fixed for good: files written with other values cannot be read back.
    constexpr uint16_t kStart = 0x6B2D;
    constexpr uint16_t kMultiplier = 0x8E35;
    constexpr uint16_t kAddend = 0x3A7F;
    if (text.empty()) return {};
    std::u16string units;
    if (encode) {
        units = Utf8ToUtf16(text);
    } else {
        // An incomplete group at the end is ignored, and groups with anything but hex digits are
        // left out.
        for (size_t i = 0; i + 4 <= text.size(); i += 4) {
            const std::string group = text.substr(i, 4);
            int64_t v = 0;
            if (group.find_first_not_of("0123456789ABCDEFabcdef") == std::string::npos && TryHexToInt64(group, v))
                units.push_back(static_cast<char16_t>(v));
        }
    }
    uint16_t key = kStart;
    std::u16string out(units.size(), u'\0');
    for (size_t i = 0; i < units.size(); ++i) {
        uint16_t result = 0;
        for (int half = 0; half < 2; ++half) {
            const auto in = static_cast<uint8_t>(units[i] >> (8 * half));
            const auto o = static_cast<uint8_t>(in ^ (key >> 8));
            // The key advances on the unscrambled byte, which is the input when encoding and the
            // output when decoding; both directions thus pass through the same keys.
            const uint8_t plain = encode ? in : o;
            key = static_cast<uint16_t>(((plain + (key & 0xFF)) % 256) * kMultiplier + kAddend);
            result |= static_cast<uint16_t>(o << (8 * half));
        }
        out[i] = static_cast<char16_t>(result);
    }
    if (!encode) return Utf16ToUtf8(out);
    std::string hex;
    hex.reserve(out.size() * 4);
    static const char kDigits[] = "0123456789ABCDEF";
    for (char16_t u : out)
        for (int shift = 12; shift >= 0; shift -= 4) hex.push_back(kDigits[(u >> shift) & 0xF]);
    return hex;
}
