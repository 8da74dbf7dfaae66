// Shared helper routines: texts of numbers, sizes and dates, text helpers,
// paths and output names, and the scrambling of stored credentials.
// Qt-free, usable by the engine. None of them throws.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "foundation/uMessageHook.h"

// Days since 1899-12-30, the fraction being the time of day; 0 = no date.
using TDateTime = double;

// Separators and date formats of the user's locale. The interface fills them
// from its locale at start; the defaults are the C locale's.
struct TFormatSettings {
    std::string ThousandSeparator = ",";
    std::string DecimalSeparator = ".";
    std::string ShortDateFormat = "yyyy-mm-dd";  // tokens: d dd m mm yy yyyy
    std::string LongTimeFormat = "hh:nn:ss";     // tokens: h hh n nn s ss
    std::string ShortTimeFormat = "hh:nn";
};
extern TFormatSettings FormatSettings;

// ---- Numbers and sizes ----
std::string FormatThousands(int64_t value);
std::string FormatFloatTrimmed(long double value, int precision, int digits, bool integerOnly);
// Mode 0: two decimals trimmed; 1: rounded (halves to even); 2: truncated.
std::string FormatSize(int64_t size, uint8_t mode = 0);
std::string FormatSizeInBytes(int64_t size);
std::string FormatSizeAndBytes(int64_t size);
// Drive sizes: never in TB; from 100 GB on whole GB.
std::string FormatDriveSize(int64_t size);
bool TryHexToInt64(const std::string& text, int64_t& value);
bool IsPowerOfTwo(int64_t value);

// ---- Text helpers ----
bool IsInStringArray(const std::string& text, std::span<const std::string> items, bool caseSensitive);
bool IsInStringArray(const std::string& text, std::initializer_list<std::string> items, bool caseSensitive);
// 1-based position of the last occurrence (occurrences may overlap); 0 when none.
size_t LastPos(const std::string& part, const std::string& text);
std::string RemoveSubstring(const std::string& text, const std::string& part);
// Leading and trailing blanks and control characters removed.
std::string TrimText(const std::string& text);
std::string UpperCaseAscii(std::string text);
std::string LowerCaseAscii(std::string text);
// "%s" and "%d" take the arguments in order; "%%" is a percent sign.
std::string FormatText(const std::string& format, std::initializer_list<std::string> args);

// ---- Dates ----
// Tokens: c (short date and long time), ddddd (short date), t and tt (short
// and long time), d dd ddd dddd m mm yy yyyy h hh n nn s ss, text in single or
// double quotes as it is. Empty for 0 and for any time of 1 Jan 1980.
std::string FormatFileDate(const std::string& format, TDateTime value);
std::string FormatDateTime(const std::string& format, TDateTime value);
TDateTime UtcToLocal(TDateTime utc);
// The current local date-time.
TDateTime NowLocal();
TDateTime EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0);
TDateTime UnixTimeToDateTime(int64_t seconds);

// ---- Names from disk ----
enum TTextEncoding : uint8_t {
    teUTF16LE,  // NTFS, exFAT, FAT long names, ReFS
    teUTF16BE,  // HFS+
    teUTF8,     // Unix file systems, APFS
    teANSI,     // UTF-8 when valid, else Windows-1252
    teOEM,      // FAT short names (CP437)
};
// `count` bytes from `start` decoded, cut at the first NUL and trimmed.
std::string DecodeBufferText(TTextEncoding encoding, std::span<const uint8_t> buffer, int64_t start, int64_t count);

// ---- Folders beside the program ----
// Folder of the executable with a trailing "/".
std::string GetProgramFolder();
// Tools and tests may point the program folder elsewhere; empty restores the default.
void SetProgramFolder(const std::string& folder);
bool SetProgramFolderCurrent();
// The "Language/" folder beside the program, else the installed one.
std::string GetLanguageFolder();
// The help pages: Help/ beside the program, else the installed ones.
std::string GetHelpFolder();
std::string GetResourcesFolder();

// ---- Paths ----
// Paths use "/"; the routine names keep the program's own.
std::string AddTrailingBackslash(const std::string& path);
std::string JoinPath(const std::string& folder, const std::string& name);
std::string JoinPathSafe(const std::string& folder, const std::string& name);
// Output paths: a path of 260 characters or more keeps the last 100 characters
// of its file name and the first 158 of its folder; a file name is never longer
// than 255 bytes. A shortened path that meets an existing file gets " (n)" so
// that two long names never end in one file.
std::string ShortenLongPath(const std::string& path);
// Whether ShortenLongPath changes path.
bool IsLongPath(const std::string& path);
void ForceFileFolder(const std::string& filePath);
std::vector<std::string> FindFilesByExt(const std::string& folder, const std::string& ext);
// XDG user folders by name: "DESKTOP", "DOCUMENTS", "DOWNLOAD", "PICTURES", "HOME" ...
std::string GetSpecialFolderPath(const std::string& folder);

// ---- Output names ----
// Which characters a name may not hold: "/", NUL and the control characters
// (1 to 31, 127) always; the Windows set \ / : * ? " < > | on FAT, exFAT and
// NTFS targets.
enum TNameRules : uint8_t { nrWindows, nrPosix };
TNameRules GetNameRulesForFolder(const std::string& folder);
bool IsInvalidFileNameChar(char32_t c, TNameRules rules = nrWindows);
// No rejected character, and not empty, "." or "..".
bool IsValidOutputName(const std::string& name, TNameRules rules = nrWindows);
std::string ReplaceInvalidFileNameChars(const std::string& name, char32_t replacement, TNameRules rules = nrWindows);
std::string RemoveInvalidFileNameChars(const std::string& name, TNameRules rules = nrWindows);
// The longest name in bytes that the file system holding folder takes
// (statvfs f_namemax); 255 when it cannot be asked.
size_t NameLimitOf(const std::string& folder);
// name cut to at most limit bytes, on a character boundary, its extension
// (up to 16 bytes) kept; name itself when it fits.
std::string FitNameLength(const std::string& name, size_t limit);
// "name.ext" -> "name (n).ext", kept inside 255 bytes.
std::string NumberedName(const std::string& name, int n);
// An empty name, "." and ".." (which would name the output folder or its
// parent) become "_", "_." and "_..".
std::string MakeNameNotReserved(std::string name);
// Joins names from disk under the output folder, each one made valid on its own
// (rejected characters become "_", reserved names as above): the result always
// lies inside the output folder.
std::string JoinOutputPath(const std::string& outputFolder, std::span<const std::string> names,
                           TNameRules rules = nrWindows);
// 1 when the name is valid or was made valid (replacement setting, else the
// rename dialog until valid); otherwise the rename dialog's result.
int CheckRecoveryFileName(bool isFolder, std::string& name, TNameRules rules = nrWindows);

// ---- Stored credentials ----
std::string ScrambleSettingText(const std::string& text, bool encode);
