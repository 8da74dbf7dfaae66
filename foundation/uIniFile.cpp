/*
 * Holds an INI file in memory as ordered sections and entries. Loading parses the text into
 * Sections_, the read methods search it and the write methods change it; nothing reaches the disk
 * until UpdateFile writes everything anew. Section and key names are compared through SameText,
 * without regard to ASCII case. Comment lines and skipped lines are not stored, so saving drops
 * them.
 */
#include "foundation/uIniFile.h"

#include "foundation/uUnicode.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Folds only a to z, whatever the locale; other bytes, such as those of accented letters, must be
// equal.
bool SameText(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

// Removing "\r" as well lets files with Windows line ends load like the others.
std::string TrimBlanks(std::string_view s)
{
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
    return std::string(s.substr(b, e - b));
}

bool ReadFileText(const std::string& name, std::string& text)
{
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // The opened file is examined, not its name, so the checks hold for the very file that is
    // read. Folders, devices and oversized files are refused before memory is reserved.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > TIniFile::kMaxFileSize) {
        ::close(fd);
        return false;
    }
    text.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
        // A signal may interrupt the read before any data came; that is no error, so it is tried
        // again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    // The file may have shrunk since its size was taken; the unread rest must not stay as zero
    // bytes.
    text.resize(done);
    return true;
}

// Loading trims blanks and strips one pair of quotes, so values that would lose something get an
// extra pair: a value already in quotes is saved with two pairs and comes back with one.
bool NeedsQuotes(const std::string& v)
{
    if (v.empty()) return false;
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    if (blank(v.front()) || blank(v.back())) return true;
    return v.size() >= 2 && v.front() == '"' && v.back() == '"';
}
}  // namespace

// A file that cannot be read leaves the object empty but usable; values can be written and saved
// under the same name.
TIniFile::TIniFile(std::string fileName) : FileName_(std::move(fileName))
{
    std::string text;
    Loaded_ = ReadFileText(FileName_, text);
    if (Loaded_) LoadFromText(text);
}

// Replaces all that was loaded before. A line such as Path = "a=b " gives the key Path and the
// value a=b with its final blank, since only the first "=" splits and the quotes go after
// trimming.
void TIniFile::LoadFromText(const std::string& text)
{
    Sections_.clear();
    std::string_view rest(text);
    if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
    TSection* current = nullptr;
    while (!rest.empty()) {
        const size_t eol = rest.find('\n');
        const std::string_view raw = rest.substr(0, eol);
        rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
        if (raw.find('\0') != std::string_view::npos) continue;
        const std::string line = TrimBlanks(raw);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            // Cleared first, so that keys after a damaged header are skipped until the next good
            // one and do not land in the previous section.
            current = nullptr;
            if (close == std::string::npos) continue;  // damaged header: its keys are not trusted
            const std::string name = SanitizeUtf8(TrimBlanks(std::string_view(line).substr(1, close - 1)));
            // A header that appears again continues the earlier section instead of opening a
            // second one.
            current = FindSection(name);
            if (!current) {
                Sections_.push_back({name, {}});
                current = &Sections_.back();
            }
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0 || !current) continue;
        std::string key = SanitizeUtf8(TrimBlanks(std::string_view(line).substr(0, eq)));
        std::string value = TrimBlanks(std::string_view(line).substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (key.empty()) continue;
        bool seen = false;
        // The first of several equal keys wins; later ones are ignored.
        for (const TEntry& e : current->Entries) seen = seen || SameText(e.Key, key);
        if (!seen) current->Entries.push_back({std::move(key), SanitizeUtf8(value)});
    }
}

std::string TIniFile::SaveToText() const
{
    std::string out;
    for (const TSection& s : Sections_) {
        if (!out.empty()) out += "\n";
        out += "[" + s.Name + "]\n";
        for (const TEntry& e : s.Entries) {
            out += e.Key + "=";
            out += NeedsQuotes(e.Value) ? "\"" + e.Value + "\"" : e.Value;
            out += "\n";
        }
    }
    return out;
}

// Writes a temporary file beside the target and renames it over the old one, so a reader finds
// either the old content or the new, not half of it. On failure the old file stays and the
// temporary one is removed.
bool TIniFile::UpdateFile() const
{
    if (FileName_.empty()) return false;
    const std::string text = SaveToText();
    const std::string temp = FileName_ + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    bool ok = true;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // The data must be on disk before the rename makes it the real file. The call stands before
    // "&& ok" so that it runs after a failed write too; the same order makes sure the descriptor
    // is closed.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = std::rename(temp.c_str(), FileName_.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

const TIniFile::TSection* TIniFile::FindSection(const std::string& name) const
{
    for (const TSection& s : Sections_)
        if (SameText(s.Name, name)) return &s;
    return nullptr;
}

// The pointer holds only until a section is added, as the vector may then move.
TIniFile::TSection* TIniFile::FindSection(const std::string& name)
{
    for (TSection& s : Sections_)
        if (SameText(s.Name, name)) return &s;
    return nullptr;
}

const TIniFile::TEntry* TIniFile::FindEntry(const std::string& section, const std::string& key) const
{
    const TSection* s = FindSection(section);
    if (!s) return nullptr;
    for (const TEntry& e : s->Entries)
        if (SameText(e.Key, key)) return &e;
    return nullptr;
}

bool TIniFile::SectionExists(const std::string& section) const { return FindSection(section) != nullptr; }

bool TIniFile::ValueExists(const std::string& section, const std::string& key) const
{
    return FindEntry(section, key) != nullptr;
}

std::vector<std::string> TIniFile::ReadSections() const
{
    std::vector<std::string> names;
    for (const TSection& s : Sections_) names.push_back(s.Name);
    return names;
}

// The default stands in for a missing key only; a key with an empty value returns the empty text.
std::string TIniFile::ReadString(const std::string& section, const std::string& key, const std::string& def) const
{
    const TEntry* e = FindEntry(section, key);
    return e ? e->Value : def;
}

// Accepts a sign and decimal or "0x" digits, so "-0x10" gives -16. Text after the number, as in
// "12abc", or a value out of range gives the default.
int64_t TIniFile::ReadInteger(const std::string& section, const std::string& key, int64_t def) const
{
    const TEntry* e = FindEntry(section, key);
    if (!e) return def;
    std::string_view v = e->Value;
    bool negative = false;
    if (!v.empty() && (v[0] == '-' || v[0] == '+')) {
        negative = v[0] == '-';
        v.remove_prefix(1);
    }
    int base = 10;
    if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
        base = 16;
        v.remove_prefix(2);
    }
    uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), magnitude, base);
    if (v.empty() || ec != std::errc() || end != v.data() + v.size()) return def;
    // The negative side reaches one further than the positive, so the smallest int64 is accepted.
    if (magnitude > (negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX))) return def;
    // Negating while still unsigned avoids the overflow that the smallest value would cause as a
    // signed number.
    return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

// Any number but 0 is true; words such as "true" are no numbers and give the default.
bool TIniFile::ReadBool(const std::string& section, const std::string& key, bool def) const
{
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

// Changes memory only. Section and key are stored as given, so they must hold no line break, and
// the key no "=".
void TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value)
{
    std::string clean = SanitizeUtf8(value);
    for (char& c : clean)
        if (c == '\n' || c == '\r' || c == '\0') c = ' ';
    TSection* s = FindSection(section);
    if (!s) {
        Sections_.push_back({section, {}});
        s = &Sections_.back();
    }
    for (TEntry& e : s->Entries) {
        if (SameText(e.Key, key)) {
            e.Value = std::move(clean);
            return;
        }
    }
    s->Entries.push_back({key, std::move(clean)});
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, int64_t value)
{
    WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(const std::string& section, const std::string& key, bool value)
{
    WriteString(section, key, value ? "1" : "0");
}

// The section stays even when its last key goes, so SectionExists still finds it.
void TIniFile::DeleteKey(const std::string& section, const std::string& key)
{
    TSection* s = FindSection(section);
    if (!s) return;
    std::erase_if(s->Entries, [&](const TEntry& e) { return SameText(e.Key, key); });
}
