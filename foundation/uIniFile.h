// The INI reader and writer behind the language files and Settings.ini.
//
// Sections and keys compare without regard to ASCII letter case; the first of
// two equal keys wins. Values are UTF-8 (invalid bytes become U+FFFD). A line
// that is neither a comment, a "[section]" nor a "key=value" pair is skipped,
// and so are the keys under a damaged section header: a damaged file never
// stops the reading of the rest of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TIniFile {
public:
    TIniFile() = default;
    // Reads the file now; a missing or unreadable file gives an empty INI.
    explicit TIniFile(std::string fileName);

    const std::string& FileName() const { return FileName_; }
    // Whether the file existed and could be read.
    bool Loaded() const { return Loaded_; }

    void LoadFromText(const std::string& text);
    std::string SaveToText() const;
    // Writes the file through a temporary file and a rename; false on failure.
    bool UpdateFile() const;

    bool SectionExists(const std::string& section) const;
    bool ValueExists(const std::string& section, const std::string& key) const;
    std::vector<std::string> ReadSections() const;

    std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
    // Decimal (or "0x" hexadecimal) text; anything else gives the default.
    int64_t ReadInteger(const std::string& section, const std::string& key, int64_t def) const;
    // An integer text; any non-zero value is true.
    bool ReadBool(const std::string& section, const std::string& key, bool def) const;

    // Line breaks in a value cannot be stored and become blanks.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& key, int64_t value);
    void WriteBool(const std::string& section, const std::string& key, bool value);
    void DeleteKey(const std::string& section, const std::string& key);

    // Files larger than this are not read.
    static constexpr int64_t kMaxFileSize = 64 * 1024 * 1024;

private:
    struct TEntry {
        std::string Key;
        std::string Value;
    };
    struct TSection {
        std::string Name;
        std::vector<TEntry> Entries;
    };

    const TSection* FindSection(const std::string& name) const;
    TSection* FindSection(const std::string& name);
    const TEntry* FindEntry(const std::string& section, const std::string& key) const;

    std::string FileName_;
    bool Loaded_ = false;
    std::vector<TSection> Sections_;
};
