// Lists the entries of an archive found on a disk, read through a callback
// (libarchive with a seek callback, so only what the format needs is read),
// and links each entry to its folder by path.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace arc {

// How an archive is opened, chosen by the name's last extension.
enum class TArchiveClass : uint8_t {
    None,        // no reader for it here: the viewer shows the file's icon
    Archive,     // a container libarchive recognises by its content (zip, 7z, rar, tar, cab, cpio, iso ...)
    Compressed,  // a compressed stream: an archive inside (tar.gz) or else one file
};
TArchiveClass FindDecompressFormat(std::string_view fileName);

struct TArchiveSource {
    // At most count bytes at offset into data; the number read, 0 at the end, -1 on failure or abort.
    std::function<int64_t(int64_t offset, uint8_t* data, int64_t count)> ReadAt;
    int64_t Size = 0;
    std::function<bool()> CanAbort;
};

struct TArchiveEntry {
    bool IsFolder = false;
    bool Implied = false;     // a folder made for a path no entry of its own names
    int32_t ParentIndex = -1; // the folder entry holding it, -1 at the top
    std::string strName;      // the whole path until LinkArchiveParents, then its last part
    int64_t iSize = -1;       // unpacked size, -1 when the archive does not give it
};

enum class TListStatus : uint8_t {
    Listed,       // every entry read
    Damaged,      // entries up to a damaged one (Entries holds them)
    Failed,       // nothing listed: a wrong or missing password, damage, or a format not read here
    TooMany,      // stopped at the entry cap (Entries holds the first ones)
    Aborted
};

struct TListResult {
    TListStatus Status = TListStatus::Failed;
    bool Encrypted = false;  // the library said a password is needed or wrong
    std::string Error;       // the library's words
    std::vector<TArchiveEntry> Entries;
};

constexpr size_t MaxArchiveEntries = 4000000;

// formatHint: "zip" or "rar" to accept only that format (self-extractors), empty for any.
// fileName names the single file of a bare compressed stream (its name without the last extension).
TListResult ListArchive(const TArchiveSource& source, TArchiveClass kind, const std::string& fileName,
                        const std::string& password, const std::string& formatHint = {},
                        size_t maxEntries = MaxArchiveEntries);

// Gives every entry the folder entry of its path ("/" and "\" both separate)
// as parent, making folders for paths no entry names, then cuts each name to
// its last part. One hash map, linear in the entries.
void LinkArchiveParents(std::vector<TArchiveEntry>& entries);

}  // namespace arc
