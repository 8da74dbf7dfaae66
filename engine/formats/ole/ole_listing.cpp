/*
 * Flattens the directory tree of an opened compound file into a list of paths. The walk uses its
 * own stack, where each item carries the path of its storage, and each name is unpacked and
 * cleaned before it is joined to that path.
 */
#include "engine/formats/ole/ole_listing.h"

#include <utility>

namespace {

// The position of a character is its 6-bit code, so the order of these 64 must not change.
constexpr char MsiLetters[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz._";

// One code point of UTF-8 text at i (advanced); U+FFFD for a broken sequence.
uint32_t NextCodePoint(std::string_view s, size_t& i)
{
    const uint8_t c = uint8_t(s[i++]);
    int more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    if (more < 0) return 0xFFFD;
    uint32_t cp = more == 0 ? c : more == 1 ? c & 0x1F : more == 2 ? c & 0x0F : c & 0x07;
    for (; more > 0; --more) {
        // The byte that breaks the sequence is not consumed; the next call starts with it.
        if (i >= s.size() || (uint8_t(s[i]) & 0xC0) != 0x80) return 0xFFFD;
        cp = (cp << 6) | (uint8_t(s[i++]) & 0x3F);
    }
    return cp;
}

void AppendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) out += char(cp);
    else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::string UnpackMsiStreamName(std::string_view utf8)
{
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        const uint32_t cp = NextCodePoint(utf8, i);
        if (cp >= 0x3800 && cp < 0x4800) {
            // The low six bits give the first letter, the next six the second: U+3ACA is 0x2CA
            // above the base, so 10 and 11, "AB".
            out += MsiLetters[(cp - 0x3800) & 0x3F];
            out += MsiLetters[((cp - 0x3800) >> 6) & 0x3F];
        } else if (cp >= 0x4800 && cp < 0x4840) {
            out += MsiLetters[cp - 0x4800];
        } else if (cp == 0x4840) {
            out += '!';
        } else {
            AppendUtf8(out, cp);
        }
    }
    return out;
}

std::vector<TOleListedEntry> ListOleEntries(const TOleFile& file, size_t maxEntries)
{
    std::vector<TOleListedEntry> result;
    const std::vector<TOleEntry>& entries = file.Entries();
    if (entries.empty() || entries[0].Type != OLE_TYPE_ROOT) return result;
    std::vector<bool> seen(entries.size(), false);
    seen[0] = true;
    // (entry, path of its storage); siblings and children alike go on the stack.
    std::vector<std::pair<uint32_t, std::string>> stack;
    stack.emplace_back(entries[0].Child, std::string());
    while (!stack.empty() && result.size() < maxEntries) {
        // The item is moved out first because the pushes below may reallocate the stack.
        auto [index, folder] = std::move(stack.back());
        stack.pop_back();
        if (index >= entries.size() || seen[index]) continue;
        seen[index] = true;
        const TOleEntry& e = entries[index];
        // Siblings are pushed before the type is tested, so an unused entry does not hide those
        // linked from it.
        stack.emplace_back(e.Left, folder);
        stack.emplace_back(e.Right, folder);
        if (e.Type != OLE_TYPE_STREAM && e.Type != OLE_TYPE_STORAGE) continue;
        std::string name = UnpackMsiStreamName(e.Name);
        // A slash inside a name would look like another folder level.
        for (char& c : name)
            if (c == '/' || uint8_t(c) < 0x20) c = '_';
        if (name.empty()) name = "_";
        TOleListedEntry listed;
        listed.Path = folder.empty() ? name : folder + "/" + name;
        listed.IsStorage = e.Type == OLE_TYPE_STORAGE;
        listed.Size = listed.IsStorage ? 0 : e.Size;
        // Pushed last and so popped first: a storage's contents follow it directly in the list.
        if (listed.IsStorage) stack.emplace_back(e.Child, listed.Path);
        result.push_back(std::move(listed));
    }
    return result;
}
