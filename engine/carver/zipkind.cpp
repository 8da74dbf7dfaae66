// Carved ZIP packages named by their entries.
#include "engine/carver/e_uZipKind.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "engine/carver/layout.h"

namespace {

// The central directory read at most; larger ones are read up to this.
constexpr int64_t kMaxDirectory = 1 << 20;
// The longest "mimetype" content taken.
constexpr int64_t kMaxMimeType = 96;

// Case counts, and a `text` shorter than `start` gives false: substr clips to what is there, so
// the comparison fails instead of reading past the end.
bool StartsWith(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

// The stored content of the entry whose local header is at `local`.
std::string StoredContent(const TFileBytes& bytes, int64_t size, int64_t local, int64_t length)
{
    uint8_t head[ZIP_LOCAL_HEADER_SIZE];
    TZipLocalHeader h;
    // `length` comes from the central directory, not from this header, because a local header may
    // hold zero sizes when they follow the data. The range tests run before the read, the
    // signature test after decoding.
    if (length <= 0 || length > kMaxMimeType || local < 0 || local + ZIP_LOCAL_HEADER_SIZE > size ||
        !bytes(local, head, ZIP_LOCAL_HEADER_SIZE) || !DecodeZipLocalHeader(head, 0, h) ||
        h.Signature != ZIP_LOCAL_SIGNATURE)
        return {};
    // The local header's own name and extra lengths count here, since they may differ from the
    // central entry's. A header at 0 with the 8-letter name "mimetype" and no extra field puts the
    // content at 30 + 8 = 38.
    const int64_t at = local + ZIP_LOCAL_HEADER_SIZE + h.NameLength + h.ExtraLength;
    std::string content(size_t(length), '\0');
    if (at + length > size || !bytes(at, reinterpret_cast<uint8_t*>(content.data()), length)) return {};
    return content;
}

}  // namespace

// Works from the archive's end: end record, then central directory, then flags raised by entry
// names. An empty result means no kind was recognised or a read failed.
std::string ZipPackageKind(const TFileBytes& bytes, int64_t size)
{
    if (!bytes || size < ZIP_END_RECORD_SIZE) return {};
    // The end record: the last one whose comment reaches the archive's end.
    const int64_t tailLength = std::min<int64_t>(size, ZIP_END_RECORD_SIZE + 65535);
    std::vector<uint8_t> tail(static_cast<size_t>(tailLength));
    if (!bytes(size - tailLength, tail.data(), tailLength)) return {};
    TZipEndRecord end;
    bool found = false;
    // Goes backwards, so the last record wins. The comment length must lead exactly to the end,
    // which rejects the same four bytes occurring by chance in data or in a comment.
    for (int64_t q = tailLength - ZIP_END_RECORD_SIZE; q >= 0 && !found; --q)
        found = tail[size_t(q)] == 0x50 && tail[size_t(q) + 1] == 0x4B && tail[size_t(q) + 2] == 5 &&
                tail[size_t(q) + 3] == 6 && DecodeZipEndRecord(tail, q, end) &&
                q + ZIP_END_RECORD_SIZE + end.CommentLength == tailLength;
    // An offset of 0xFFFFFFFF is the ZIP64 mark for an offset kept elsewhere, which is not
    // followed here.
    if (!found || end.DirectoryOffset == 0xFFFFFFFFu || int64_t(end.DirectoryOffset) >= size) return {};
    const int64_t length = std::min<int64_t>({int64_t(end.DirectorySize), kMaxDirectory, size - end.DirectoryOffset});
    std::vector<uint8_t> directory(size_t(std::max<int64_t>(length, 0)));
    if (length <= 0 || !bytes(end.DirectoryOffset, directory.data(), length)) return {};

    bool contentTypes = false, word = false, sheets = false, slides = false, manifest = false, android = false;
    std::string mimeType;
    for (int64_t p = 0;;) {
        TZipCentralEntry e;
        if (!DecodeZipCentralEntry(directory, p, e) || e.Signature != ZIP_CENTRAL_SIGNATURE) break;
        const int64_t nameAt = p + ZIP_CENTRAL_ENTRY_SIZE;
        // A name cut off by the directory cap ends the walk before a view could reach past the
        // buffer; flags raised so far still count.
        if (nameAt + e.NameLength > length) break;
        const std::string_view name(reinterpret_cast<const char*>(directory.data() + nameAt), e.NameLength);
        contentTypes = contentTypes || name == "[Content_Types].xml";
        word = word || StartsWith(name, "word/");
        sheets = sheets || StartsWith(name, "xl/");
        slides = slides || StartsWith(name, "ppt/");
        manifest = manifest || name == "META-INF/MANIFEST.MF";
        android = android || name == "AndroidManifest.xml" || name == "classes.dex";
        // Method 0 is stored data, readable without inflating.
        if (name == "mimetype" && e.Method == 0)
            mimeType = StoredContent(bytes, size, e.LocalOffset, e.CompressedSize);
        p = nameAt + e.NameLength + e.ExtraLength + e.CommentLength;
    }
    if (contentTypes && word) return ".docx";
    if (contentTypes && sheets) return ".xlsx";
    if (contentTypes && slides) return ".pptx";
    if (mimeType == "application/epub+zip") return ".epub";
    if (mimeType == "application/vnd.oasis.opendocument.text") return ".odt";
    if (mimeType == "application/vnd.oasis.opendocument.spreadsheet") return ".ods";
    if (mimeType == "application/vnd.oasis.opendocument.presentation") return ".odp";
    // Must come before the manifest test: signed Android packages can carry META-INF/MANIFEST.MF
    // too and would be named .jar.
    if (android) return ".apk";
    if (manifest) return ".jar";
    return {};
}
