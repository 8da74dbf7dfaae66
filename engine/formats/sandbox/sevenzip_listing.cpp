/*
 * Splits the printed listing into lines and gathers one entry's keys in a TBlock until a blank
 * line, a second Path line or the end of the text closes it. Finish then turns the block into an
 * entry, drops it or marks the listing full. SevenZipTypeOf stands apart and maps format names to
 * the program's type names.
 */
#include "engine/formats/sandbox/sevenzip_listing.h"

#include <string>

namespace {

std::string_view Trimmed(std::string_view s)
{
    while (!s.empty() && (s.back() == '\r' || s.back() == ' ')) s.remove_suffix(1);
    return s;
}

struct TBlock {
    std::string Path;
    std::string Size;
    bool HasPath = false, HasKeys = false, Folder = false, Encrypted = false;
};

// Leaves block empty on every path, so the caller can gather the next entry at once. Full is set
// only when one more acceptable entry arrives after maxEntries, so a listing of exactly maxEntries
// is not marked full.
void Finish(TBlock& block, TSevenZipListing& listing, size_t maxEntries)
{
    if (block.HasKeys && !listing.Full) {
        std::string path = block.Path;
        while (!path.empty() && path.front() == '/') path.erase(path.begin());
        while (!path.empty() && path.back() == '/') path.pop_back();
        // A bare stream's one entry has no path line: its name is the caller's to give.
        if ((!block.HasPath || !path.empty()) && path.size() <= SANDBOX_MAX_NAME) {
            if (listing.Entries.size() >= maxEntries) {
                listing.Full = true;
            } else {
                TSandboxEntry entry;
                entry.Path = std::move(path);
                entry.IsFolder = block.Folder;
                // Up to 18 digits, at most 999999999999999999, fit in int64_t, so stoll cannot
                // throw; any other text leaves Size at -1.
                if (!block.Folder && !block.Size.empty() && block.Size.size() <= 18 &&
                    block.Size.find_first_not_of("0123456789") == std::string::npos)
                    entry.Size = std::stoll(block.Size);
                listing.Entries.push_back(std::move(entry));
                listing.Encrypted = listing.Encrypted || block.Encrypted;
            }
        }
    }
    block = TBlock();
}

}  // namespace

TSevenZipListing ParseSevenZipListing(std::string_view text, size_t maxEntries)
{
    TSevenZipListing listing;
    bool entries = false;
    TBlock block;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = Trimmed(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!entries) {
            // Keys before the dashes are passed over, so the archive's own Path line makes no
            // entry.
            entries = line == "----------";
            continue;
        }
        if (line.empty()) {
            Finish(block, listing, maxEntries);
            continue;
        }
        const size_t equals = line.find(" = ");
        const std::string_view key = line.substr(0, equals == std::string_view::npos ? line.size() : equals);
        const std::string_view value =
            equals == std::string_view::npos ? std::string_view() : line.substr(equals + 3);
        if (key == "Path" && block.HasPath) Finish(block, listing, maxEntries);  // a block without its blank line
        block.HasKeys = true;
        if (key == "Path") {
            block.Path = std::string(value);
            block.HasPath = true;
        } else if (key == "Folder") {
            // Folder and Attributes can each mark a folder, in either order; neither clears what
            // the other set.
            block.Folder = block.Folder || value == "+";
        } else if (key == "Attributes") {
            block.Folder = block.Folder || (!value.empty() && value.front() == 'D');
        } else if (key == "Size") {
            block.Size = std::string(value);
        } else if (key == "Encrypted") {
            block.Encrypted = value == "+";
        }
    }
    Finish(block, listing, maxEntries);
    return listing;
}

std::string SevenZipTypeOf(std::string_view format)
{
    if (format == "ARJ") return "arj";
    if (format == "NSIS") return "nsis";
    if (format == "DMG") return "dmg";
    if (format == "LZMA86") return "lzma86";
    return {};
}
