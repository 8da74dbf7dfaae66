/*
 * Finds the resource section of a Windows executable and takes its version strings and best icon.
 * LocateResources walks the headers to the section's file range; ScanResources searches such a
 * range for known byte patterns instead of following the resource tree, and hands a version block
 * it finds to ParseVersionBlock. File access goes through TPEWindow, which keeps the last bytes
 * read. A cancelled read looks like a failed one there, so the callers ask CanAbort again to tell
 * them apart.
 */
#include "engine/formats/pe/pe_resources.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "foundation/uByteReader.h"
#include "foundation/uUnicode.h"

namespace pe {

// The index is shared with the result: the text for VersionKeys[k] goes to values[k], so a new
// order here moves the strings. Letter case is free, as KeyIs ignores it.
const std::array<const char*, VersionKeyCount> VersionKeys = {
    "CompanyName",     "FileDescription",  "FileVersion", "InternalName", "LegalCopyright", "LegalTrademarks",
    "OriginalFileName", "ProductName",     "ProductVersion", "Comments",  "PrivateBuild",   "SpecialBuild"};

// ---- Window reads ----

bool TPEWindow::ReadData(const TPESource& source, int64_t start, int64_t size)
{
    if (source.CanAbort && source.CanAbort()) return false;
    if (start < 0 || size < 0) return false;
    // Already in the window. The distance is subtracted from the size instead of adding start and
    // size, which could overflow.
    if (start >= FPosition && start - FPosition <= static_cast<int64_t>(FData.size()) &&
        size <= static_cast<int64_t>(FData.size()) - (start - FPosition))
        return true;
    if (!source.Read) return false;
    // At least a full window is requested, so small reads that follow nearby need no further
    // access. A refill replaces the data, and spans taken from At before it must not be used
    // afterwards.
    source.Read(FData, start, std::max<int64_t>(size, WindowSize));
    FPosition = start;
    // A read may come back short, as near the file's end; that is fine as long as the requested
    // bytes are there.
    return static_cast<int64_t>(FData.size()) >= size;
}

// Gives everything from start to the window's end, which may be more than was asked for; callers
// that need an exact length cut it themselves.
std::span<const uint8_t> TPEWindow::At(int64_t start) const
{
    if (start < FPosition || start - FPosition > static_cast<int64_t>(FData.size())) return {};
    return std::span<const uint8_t>(FData).subspan(static_cast<size_t>(start - FPosition));
}

// ---- Headers ----

TPEResourceSection LocateResources(const TPESource& source)
{
    TPEResourceSection result;
    auto failed = [&](TPELocateStatus status) {
        // Cancelling takes precedence over the given status, since a cancelled read reaches the
        // caller as a plain failure.
        result.Status = source.CanAbort && source.CanAbort() ? TPELocateStatus::Aborted : status;
        return result;
    };
    TPEWindow window;
    if (!window.ReadData(source, 0, PE_DOS_HEADER_SIZE) || !MatchesDosHeader(window.At(0))) return failed(TPELocateStatus::NotExecutable);
    // e_lfanew is 32 bits: headers past 64 KiB are found too.
    if (!window.ReadData(source, PE_LFANEW_OFFSET, PE_LFANEW_SIZE)) return failed(TPELocateStatus::Unreadable);
    if (!DecodePeHeaderOffset(window.At(PE_LFANEW_OFFSET), result.PeHeader)) return failed(TPELocateStatus::Unreadable);
    const int64_t coffAt = result.PeHeader + PE_SIGNATURE_SIZE;
    TPeCoffHeader coff;
    if (!window.ReadData(source, coffAt, PE_COFF_HEADER_SIZE) || !DecodePeCoffHeader(window.At(coffAt), coff))
        return failed(TPELocateStatus::Unreadable);
    result.NumberOfSections = coff.NumberOfSections;
    if (result.NumberOfSections == 0) return failed(TPELocateStatus::NoSections);
    // The section table follows the optional header, whose size varies. With the PE header at 0x80
    // and an optional header of 0xE0 bytes, it starts at 0x84 + 0x14 + 0xE0 = 0x178.
    const int64_t table = coffAt + PE_COFF_HEADER_SIZE + coff.SizeOfOptionalHeader;
    static constexpr uint8_t Rsrc[8] = {'.', 'r', 's', 'r', 'c', 0, 0, 0};
    for (int i = 0; i < result.NumberOfSections; ++i) {
        const int64_t at = table + PE_SECTION_HEADER_SIZE * int64_t(i);
        TPeSectionHeader section;
        if (!window.ReadData(source, at, PE_SECTION_HEADER_SIZE) || !DecodePeSectionHeader(window.At(at), section))
            return failed(TPELocateStatus::Unreadable);
        // All eight bytes count, so a longer name that merely begins with .rsrc does not match.
        // The first match ends the search.
        if (std::memcmp(section.Name, Rsrc, sizeof Rsrc) != 0) continue;
        result.Size = section.SizeOfRawData;
        result.Offset = section.PointerToRawData;
        result.Status = TPELocateStatus::Found;
        return result;
    }
    return failed(TPELocateStatus::NoResourceSection);
}

// ---- Version block ----

namespace {

// One decoded node; positions are byte offsets into the whole block. End bounds what may be read,
// while DeclaredEnd leads to the next sibling and shows whether the block was cut.
struct TVersionNode {
    int64_t Start = 0, End = 0;  // End clamped to the parent
    int64_t DeclaredEnd = 0;     // as wLength says
    uint16_t ValueLength = 0, Type = 0;
    int64_t KeyStart = 0, KeyEnd = 0;  // UTF-16 code units, no terminator
    int64_t ValueStart = 0, ValueEnd = 0;
    int64_t Children = 0;
};

// Rounds up to a multiple of 4: 38 becomes 40, 40 stays. Padding counts from the block's first
// byte, so the block must be passed from its start.
constexpr int64_t Align4(int64_t x) { return (x + 3) & ~int64_t(3); }

// wLength, wValueLength, wType, szKey, padding, Value, padding, Children; every
// length cut at the parent's end.
bool DecodeVersionNode(std::span<const uint8_t> b, int64_t start, int64_t limit, TVersionNode& n)
{
    TPeVersionNodeHeader header;
    if (!DecodePeVersionNodeHeader(b, start, header) || start + PE_VERSION_NODE_HEADER_SIZE > limit) return false;
    const int64_t length = header.Length;
    // A length below the fixed part is no node. Zero padding after the last child ends FindChild's
    // loop this way.
    if (length < PE_VERSION_NODE_HEADER_SIZE) return false;
    n.Start = start;
    n.DeclaredEnd = start + length;
    n.End = std::min(n.DeclaredEnd, limit);
    n.ValueLength = header.ValueLength;
    n.Type = header.Type;
    n.KeyStart = start + PE_VERSION_NODE_HEADER_SIZE;
    int64_t p = n.KeyStart;
    while (p + 2 <= n.End && LoadLe(b, p, 2) != 0) p += 2;
    n.KeyEnd = p;
    // Skips the key's terminator and the padding. The root's 15-character key runs from 6 to 36,
    // its terminator ends at 38, and the value starts at 40.
    n.ValueStart = std::min(Align4(p + 2), n.End);
    // Text values record their length in 16-bit units, others in bytes.
    const int64_t valueBytes = n.Type == 1 ? int64_t(n.ValueLength) * 2 : int64_t(n.ValueLength);
    n.ValueEnd = std::min(n.ValueStart + valueBytes, n.End);
    n.Children = std::min(Align4(n.ValueEnd), n.End);
    return true;
}

bool KeyIs(std::span<const uint8_t> b, const TVersionNode& n, std::string_view key)
{
    // Each key character takes two bytes in the block, so this settles the length before the
    // comparison.
    if (n.KeyEnd - n.KeyStart != static_cast<int64_t>(key.size()) * 2) return false;
    for (size_t i = 0; i < key.size(); ++i) {
        const uint64_t c = LoadLe(b, n.KeyStart + 2 * int64_t(i), 2);
        auto lower = [](uint64_t x) { return x >= 'A' && x <= 'Z' ? x + 32 : x; };
        if (lower(c) != lower(static_cast<unsigned char>(key[i]))) return false;
    }
    return true;
}

std::optional<TVersionNode> FindChild(std::span<const uint8_t> b, const TVersionNode& parent, std::string_view key)
{
    int64_t p = parent.Children;
    TVersionNode child;
    while (DecodeVersionNode(b, p, parent.End, child)) {
        if (KeyIs(b, child, key)) return child;
        // Steps by the declared length. A child that claims to pass its parent's end puts p beyond
        // that end, where the next decode fails and the search stops.
        const int64_t next = Align4(child.DeclaredEnd);
        if (next <= p) break;
        p = next;
    }
    return std::nullopt;
}

}  // namespace

TVersionStatus ParseVersionBlock(std::span<const uint8_t> block, TVersionStrings& values)
{
    // Cleared first, so an early return leaves no strings from an earlier block.
    for (std::string& v : values) v.clear();
    TVersionNode root;
    if (!DecodeVersionNode(block, 0, static_cast<int64_t>(block.size()), root) || !KeyIs(block, root, "VS_VERSION_INFO"))
        return TVersionStatus::NotVersionBlock;
    // A cut block is still searched; the strings that remain are returned along with Truncated.
    const bool truncated = root.DeclaredEnd > root.End;
    const auto var = FindChild(block, root, "VarFileInfo");
    const auto translation = var ? FindChild(block, *var, "Translation") : std::nullopt;
    if (!translation || translation->ValueEnd - translation->ValueStart < 4) return TVersionStatus::NoTranslation;
    const auto language = LoadLe(block, translation->ValueStart, 2);
    const auto codePage = LoadLe(block, translation->ValueStart + 2, 2);
    char table[16];
    // The string table is named after the first language and code page pair, as eight hex digits:
    // 0x0409 and 0x04B0 look for "040904b0".
    std::snprintf(table, sizeof table, "%.4x%.4x", unsigned(language), unsigned(codePage));
    const auto strings = FindChild(block, root, "StringFileInfo");
    const auto tableNode = strings ? FindChild(block, *strings, table) : std::nullopt;
    // A missing table is no failure: the strings stay empty and the status comes from the root.
    if (tableNode) {
        for (int k = 0; k < VersionKeyCount; ++k) {
            const auto s = FindChild(block, *tableNode, VersionKeys[k]);
            if (!s || s->ValueLength == 0) continue;
            // The text runs to its terminator; writers differ on whether
            // wValueLength counts it, so the node's end is the bound.
            int64_t p = s->ValueStart;
            while (p + 2 <= s->End && LoadLe(block, p, 2) != 0) p += 2;
            values[k] = Utf16LEBytesToUtf8(block.subspan(size_t(s->ValueStart), size_t(p - s->ValueStart)));
        }
    }
    return truncated ? TVersionStatus::Truncated : TVersionStatus::Parsed;
}

// ---- Resource scan ----

namespace {

// Data is what the scan looks for. Start is put before the image found, which makes a complete
// icon file without computing a directory.
struct TIconTemplate {
    uint8_t Start[22];  // a one-image icon directory placing the image at offset 22
    uint8_t Data[16];   // the image's BITMAPINFOHEADER: size 40, width, height x 2, planes 1, bits
    int32_t Size;       // 22 + the image's bytes
    int32_t Dimensions;
    int32_t Depth;
};

// Size less 22 is the number of bytes read from the match on, 9662 - 22 = 9640 for the first.
// Depth is only a rank for choosing between icons of equal size.
constexpr TIconTemplate IconTemplates[4] = {
    {{0, 0, 1, 0, 1, 0, 0x30, 0x30, 0, 0, 1, 0, 0, 0, 0xA8, 0x25, 0, 0, 0x16, 0, 0, 0},
     {0x28, 0, 0, 0, 0x30, 0, 0, 0, 0x60, 0, 0, 0, 1, 0, 0x20, 0}, 9662, 48, 2},
    {{0, 0, 1, 0, 1, 0, 0x20, 0x20, 0, 0, 1, 0, 0, 0, 0xA8, 0x10, 0, 0, 0x16, 0, 0, 0},
     {0x28, 0, 0, 0, 0x20, 0, 0, 0, 0x40, 0, 0, 0, 1, 0, 0x20, 0}, 4286, 32, 2},
    {{0, 0, 1, 0, 1, 0, 0x20, 0x20, 0, 1, 1, 0, 0, 0, 0xA8, 0x08, 0, 0, 0x16, 0, 0, 0},
     {0x28, 0, 0, 0, 0x20, 0, 0, 0, 0x40, 0, 0, 0, 1, 0, 0x08, 0}, 2238, 32, 1},
    {{0, 0, 1, 0, 1, 0, 0x20, 0x20, 0x10, 0, 1, 0, 0, 0, 0xE8, 0x02, 0, 0, 0x16, 0, 0, 0},
     {0x28, 0, 0, 0, 0x20, 0, 0, 0, 0x40, 0, 0, 0, 1, 0, 0x04, 0}, 766, 32, 0},
};

// wLength comes 2 bytes before: wValueLength 52, wType 0, "VS_VERSION_INFO".
constexpr uint8_t VersionSignature[34] = {0x34, 0, 0, 0, 'V', 0, 'S', 0, '_', 0, 'V', 0, 'E', 0, 'R', 0, 'S',
                                          0,    'I', 0, 'O', 0, 'N', 0, '_', 0, 'I', 0, 'N', 0, 'F', 0, 'O', 0};

// Must be no shorter than the longest pattern, the 34-byte version signature, so that a match
// across two chunks lies whole in the buffer.
constexpr int64_t Carry = 48;

}  // namespace

TPEScanResult ScanResources(const TPESource& source, int64_t offset, int64_t size,
                            const std::function<void(double)>& progress)
{
    TPEScanResult result;
    if (offset < 0 || size <= 0) return result;
    // The zeros stand for the bytes before the first chunk. Neither pattern begins with zero, so
    // they cannot start a match.
    std::vector<uint8_t> buffer(TPEWindow::WindowSize + Carry, 0);
    std::vector<TPEIcon> icons;
    // Separate windows, so reading an icon or a version block does not displace the chunk being
    // scanned.
    TPEWindow chunks, iconReads, versionReads;
    bool iconDone = false;
    int64_t pos = offset;
    const int64_t end = offset + size;
    int64_t previous = 0;  // bytes of the previous chunk
    do {
        const int64_t chunk = std::min(TPEWindow::WindowSize, end - pos);
        if (!chunks.ReadData(source, pos, chunk)) {
            result.Status = source.CanAbort && source.CanAbort() ? TPEScanStatus::Aborted : TPEScanStatus::ShortRead;
            // Icons are dropped when a chunk cannot be read, but version strings already found
            // stay in the result.
            icons.clear();
            break;
        }
        // The buffer holds the file from pos - 48: the carried bytes, then the chunk.
        std::memmove(buffer.data(), buffer.data() + previous, Carry);
        std::memcpy(buffer.data() + Carry, chunks.At(pos).data(), static_cast<size_t>(chunk));
        // The buffer now holds 48 + chunk bytes, so its last 48 start at index chunk; the next
        // round moves them to the front from there.
        previous = chunk;
        bool aborted = false;
        // The start positions stop 48 bytes before the end of the data, so a comparison stays
        // inside the buffer. The next round tests the carried positions.
        for (int64_t i = 0; i < chunk && !aborted; ++i) {
            const uint8_t* at = buffer.data() + i;
            const int64_t filePos = pos - Carry + i;
            // One byte is compared first, which spares the full comparison at most positions. The
            // first signature settles the search, even if its block cannot be read afterwards.
            if (!result.VersionFound && *at == 0x34 && std::memcmp(at, VersionSignature, sizeof VersionSignature) == 0) {
                result.VersionFound = true;
                // The signature begins at wValueLength, two bytes into the block.
                const int64_t blockStart = filePos - 2;
                if (blockStart >= 0 && versionReads.ReadData(source, blockStart, 2)) {
                    // The whole 16-bit wLength counts, not just its low 12 bits.
                    uint16_t declared = 0;
                    const int64_t length = DecodePeVersionBlockLength(versionReads.At(blockStart), declared) ? declared : 0;
                    // The declared length is held against the file's end, not the section's, and
                    // all of it must be readable before parsing.
                    if (InBounds(static_cast<uint64_t>(source.FileSize), blockStart, length) &&
                        versionReads.ReadData(source, blockStart, length)) {
                        result.VersionOffset = blockStart;
                        result.Version = ParseVersionBlock(versionReads.At(blockStart).first(size_t(length)), result.Values);
                    }
                }
            }
            if (!iconDone && *at == 0x28) {
                for (const TIconTemplate& t : IconTemplates) {
                    if (std::memcmp(at, t.Data, sizeof t.Data) != 0) continue;
                    // Asked before the read, so that cancelling is not taken for an unreadable
                    // image.
                    if (source.CanAbort && source.CanAbort()) {
                        aborted = true;
                        break;
                    }
                    const int64_t imageBytes = t.Size - 22;
                    if (InBounds(static_cast<uint64_t>(source.FileSize), filePos, imageBytes) &&
                        iconReads.ReadData(source, filePos, imageBytes)) {
                        TPEIcon icon;
                        icon.IcoFile.assign(t.Start, t.Start + sizeof t.Start);
                        const auto image = iconReads.At(filePos).first(size_t(imageBytes));
                        icon.IcoFile.insert(icon.IcoFile.end(), image.begin(), image.end());
                        icon.Size = t.Dimensions;
                        icon.Depth = t.Depth;
                        icons.push_back(std::move(icon));
                        // No template is larger than 48 and ties go to the first found, so no
                        // later icon could win.
                        if (t.Dimensions == 48) iconDone = true;
                    }
                    // The templates' headers all differ, so no other one can match here.
                    break;
                }
            }
            if (result.VersionFound && iconDone) break;
        }
        if (aborted) {
            result.Status = TPEScanStatus::Aborted;
            icons.clear();
            break;
        }
        if (result.VersionFound && iconDone) break;
        pos += chunk;
        if (progress) progress(static_cast<double>(pos - offset) / static_cast<double>(size));
    } while (pos <= end - Carry);

    // Largest, then deepest, then the first found.
    const TPEIcon* best = nullptr;
    // The strict comparisons keep the earlier icon on a tie. best points into icons, which must
    // not change until the copy below is made.
    for (const TPEIcon& icon : icons)
        if (!best || icon.Size > best->Size || (icon.Size == best->Size && icon.Depth > best->Depth)) best = &icon;
    if (best) {
        result.HasIcon = true;
        result.Icon = *best;
    }
    return result;
}

}  // namespace pe
