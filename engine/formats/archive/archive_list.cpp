/*
 * Lists what an archive holds without writing out its contents, then turns the flat list into a
 * folder tree. The extension of a name picks a class, and that class decides which passes
 * ListArchive tries: the own 7z header reader, libarchive with its archive formats, and last
 * libarchive on a bare compressed stream. libarchive pulls its bytes through ReadCallback and
 * SeekCallback, which share one TCallbackState per pass and note there whether the caller
 * cancelled. LinkArchiveParents works on a finished entry list and expects full paths in strName,
 * which it cuts down to the last part.
 */
#include "engine/formats/archive/archive_list.h"

#include <archive.h>
#include <archive_entry.h>

#include "engine/formats/sevenzip/sevenzip_header.h"
#include "foundation/uUnicode.h"

#include <algorithm>
#include <array>
#include <clocale>
#include <locale.h>
#include <span>
#include <unordered_map>

namespace arc {

namespace {

// The text after the last dot, with only ASCII letters lowered, so the result does not hang on the
// locale: "A.TAR.GZ" gives "gz". Empty when there is no dot or nothing follows it.
std::string LowerExtension(std::string_view name)
{
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    std::string ext(name.substr(dot + 1));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return ext;
}

// Lives on the stack of ListOnce and is lent to libarchive by pointer, so it must outlast the
// archive handle. Source is borrowed as well.
struct TCallbackState {
    const TArchiveSource* Source;
    int64_t Position = 0;
    std::array<uint8_t, 65536> Buffer{};
    // Tells a cancelled read from a broken one: libarchive sees the same -1 for both, and ListOnce
    // looks here to choose the status.
    bool Aborted = false;
};

la_ssize_t ReadCallback(struct archive*, void* data, const void** buffer)
{
    auto* s = static_cast<TCallbackState*>(data);
    *buffer = s->Buffer.data();
    if (s->Source->CanAbort && s->Source->CanAbort()) {
        s->Aborted = true;
        return -1;
    }
    // Zero means end of data to libarchive. A seek may have put Position past the end, hence >=
    // and not ==.
    if (s->Position >= s->Source->Size) return 0;
    // Never asks beyond the end of the source: with a Size of 100000 the reads ask for 65536
    // bytes, then 34464.
    const int64_t n = s->Source->ReadAt(s->Position, s->Buffer.data(),
                                        std::min<int64_t>(int64_t(s->Buffer.size()), s->Source->Size - s->Position));
    if (n < 0) {
        // The source may have failed because the caller cancelled during the read, so the question
        // is put again before this counts as an error.
        s->Aborted = s->Source->CanAbort && s->Source->CanAbort();
        return -1;
    }
    s->Position += n;
    return static_cast<la_ssize_t>(n);
}

// Only moves Position; the next ReadCallback does the reading. Any whence other than SEEK_CUR and
// SEEK_END counts from the start. A target before the start is refused and leaves Position as it
// was.
la_int64_t SeekCallback(struct archive*, void* data, la_int64_t offset, int whence)
{
    auto* s = static_cast<TCallbackState*>(data);
    int64_t base = 0;
    if (whence == SEEK_CUR) base = s->Position;
    else if (whence == SEEK_END) base = s->Source->Size;
    const int64_t target = base + offset;
    if (target < 0) return ARCHIVE_FATAL;
    s->Position = target;
    return target;
}

// Judges by the wording of libarchive's message. The first letters are left out so that
// "Encrypted" and "encrypted", or "Passphrase" and "passphrase", both match.
bool SaysEncrypted(const char* error)
{
    if (!error) return false;
    const std::string e(error);
    return e.find("ncrypt") != std::string::npos || e.find("assphrase") != std::string::npos ||
           e.find("assword") != std::string::npos;
}

// The name a gzip header keeps of its file (FNAME), without any folder part;
// empty when the stream is no gzip one or keeps no usable name.
std::string GzipStoredName(const TArchiveSource& source)
{
    constexpr int64_t HeaderSize = 10, MaxExtra = 65535, MaxName = 4096;
    // Room for the fixed header, the two length bytes, the longest extra field and a name: 10 + 2
    // + 65535 + 4096 = 69643 bytes, or the whole source when it is smaller.
    std::vector<uint8_t> head(size_t(std::min<int64_t>(source.Size, HeaderSize + 2 + MaxExtra + MaxName)));
    const int64_t got = head.empty() ? 0 : source.ReadAt(0, head.data(), int64_t(head.size()));
    // The length test comes first, as the bytes after it are only there when at least ten were
    // read.
    if (got < HeaderSize || head[0] != 0x1F || head[1] != 0x8B || head[2] != 8) return {};
    const uint8_t flags = head[3];
    if ((flags & 0xE0) != 0 || (flags & 0x08) == 0) return {};  // reserved bits, or no name
    size_t at = HeaderSize;
    if (flags & 0x04) {  // FEXTRA: its length, then the field
        if (int64_t(at + 2) > got) return {};
        // The length is stored low byte first: bytes 04 00 mean 4, so the name starts at 10 + 2 +
        // 4 = 16.
        at += 2 + (size_t(head[at]) | size_t(head[at + 1]) << 8);
    }
    // An extra field may claim more than was read; the cap keeps begin inside the bytes that are
    // there.
    const auto begin = head.begin() + int64_t(std::min<size_t>(at, size_t(got)));
    const auto end = std::find(begin, head.begin() + got, uint8_t(0));
    // No closing zero within the bytes read: the name is cut off or too long, and none is better
    // than a part of one.
    if (end == head.begin() + got) return {};
    std::string name = AnsiToUtf8(std::span<const uint8_t>(&*begin, size_t(end - begin)));
    const size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name.erase(0, slash + 1);
    if (name.find_first_not_of(" \t") == std::string::npos || name == "." || name == "..") return {};
    return name;
}

// Names come out as UTF-8 whatever the process's locale: libarchive converts
// them to this thread's character set, set here for the listing only.
class TUtf8Names {
public:
    // uselocale changes the calling thread alone. If the locale cannot be made, nothing is changed
    // and the destructor has nothing to undo.
    TUtf8Names()
    {
        FLocale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        if (FLocale) FOld = uselocale(FLocale);
    }
    ~TUtf8Names()
    {
        if (!FLocale) return;
        // The old locale goes back first: a locale still in use by the thread must not be freed.
        uselocale(FOld);
        freelocale(FLocale);
    }
    // A copy would free the same locale twice.
    TUtf8Names(const TUtf8Names&) = delete;
    TUtf8Names& operator=(const TUtf8Names&) = delete;

private:
    locale_t FLocale = static_cast<locale_t>(0);
    locale_t FOld = static_cast<locale_t>(0);
};

// One pass of libarchive over the source; raw: a bare compressed stream.
TListResult ListOnce(const TArchiveSource& source, const std::string& fileName, const std::string& password,
                     const std::string& formatHint, size_t maxEntries, bool raw)
{
    TListResult result;
    TUtf8Names utf8;
    struct archive* a = archive_read_new();
    if (!a) return result;
    archive_read_support_filter_all(a);
    // The raw format has to be asked for by name, since "all" leaves it out. The hints "zip" and
    // "rar" narrow the choice; any other hint has no effect here.
    if (raw) archive_read_support_format_raw(a);
    else if (formatHint == "zip") archive_read_support_format_zip(a);
    else if (formatHint == "rar") {
        archive_read_support_format_rar(a);
        archive_read_support_format_rar5(a);
    } else archive_read_support_format_all(a);
    if (!password.empty()) archive_read_add_passphrase(a, password.c_str());
    TCallbackState state{&source};
    archive_read_set_read_callback(a, ReadCallback);
    archive_read_set_seek_callback(a, SeekCallback);
    archive_read_set_callback_data(a, &state);
    if (archive_read_open1(a) != ARCHIVE_OK) {
        // The message belongs to the archive handle, so it is copied into the result before the
        // handle is freed.
        result.Error = archive_error_string(a) ? archive_error_string(a) : "";
        result.Encrypted = SaysEncrypted(archive_error_string(a));
        result.Status = state.Aborted ? TListStatus::Aborted : TListStatus::Failed;
        archive_read_free(a);
        return result;
    }
    int unnamed = 0;
    // A gzip stream keeps its file's name; other bare streams keep none.
    const std::string storedName = raw ? GzipStoredName(source) : std::string();
    for (;;) {
        struct archive_entry* e = nullptr;
        const int r = archive_read_next_header(a, &e);
        if (r == ARCHIVE_EOF) {
            result.Status = TListStatus::Listed;
            break;
        }
        // A warning still comes with a usable entry and is let through. Other codes end the
        // listing: Aborted if the caller cancelled, Failed if nothing was listed yet, Damaged if
        // the entries so far are worth keeping.
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
            result.Error = archive_error_string(a) ? archive_error_string(a) : "";
            result.Encrypted = SaysEncrypted(archive_error_string(a));
            result.Status = state.Aborted ? TListStatus::Aborted
                            : result.Entries.empty() ? TListStatus::Failed
                                                     : TListStatus::Damaged;
            break;
        }
        // Tested after a further header was found, so an archive with exactly maxEntries entries
        // still ends as Listed. With a limit of 2, the third header gives TooMany and two entries
        // are kept.
        if (result.Entries.size() >= maxEntries) {
            result.Status = TListStatus::TooMany;
            break;
        }
        TArchiveEntry entry;
        const char* name = archive_entry_pathname_utf8(e);
        if (!name) name = archive_entry_pathname(e);
        entry.strName = name ? name : "";
        if (raw && !storedName.empty()) {
            entry.strName = storedName;
        } else if (raw) {
            // A bare stream holds one file: the archive's name without its last extension.
            const size_t dot = fileName.rfind('.');
            // "notes.txt.gz" gives "notes.txt". The short forms hide a tar, so "backup.tgz" gives
            // "backup.tar".
            std::string inner = dot == std::string::npos ? fileName : fileName.substr(0, dot);
            const std::string ext = LowerExtension(fileName);
            if (ext == "tgz" || ext == "taz" || ext == "tbz" || ext == "tbz2" || ext == "tpz") inner += ".tar";
            entry.strName = inner;
        }
        if (entry.strName.find_first_not_of(" \t") == std::string::npos)
            entry.strName = "File " + std::to_string(++unnamed);
        entry.IsFolder = archive_entry_filetype(e) == AE_IFDIR;
        // When the archive states no size, iSize keeps its default.
        if (!entry.IsFolder && archive_entry_size_is_set(e)) entry.iSize = archive_entry_size(e);
        result.Entries.push_back(std::move(entry));
        if (source.CanAbort && source.CanAbort()) {
            result.Status = TListStatus::Aborted;
            break;
        }
    }
    archive_read_free(a);
    return result;
}

// A 7z archive whose header is encrypted: libarchive cannot read that
// header, the own reader does. False for every other file.
bool ListEncryptedSevenZip(const TArchiveSource& source, const std::string& password, size_t maxEntries,
                           TListResult& result)
{
    // False leaves result untouched, and the caller goes on to libarchive. True means the answer
    // is final even if the status is Failed, as with a password that does not open the header.
    uint8_t start[6] = {};
    if (source.Size < sevenzip::SignatureHeaderSize || source.ReadAt(0, start, sizeof(start)) != int64_t(sizeof(start)) ||
        !sevenzip::HasSignature(start))
        return false;
    sevenzip::THeaderOptions options;
    options.Password = password;
    options.MaxEntries = maxEntries;
    options.CanAbort = source.CanAbort;
    sevenzip::THeaderResult header = sevenzip::ReadArchiveHeader(source.ReadAt, source.Size, options);
    if (!header.Encrypted) return false;
    result = TListResult();
    result.Encrypted = true;
    result.Error = header.Error;
    switch (header.Status) {
    case sevenzip::THeaderStatus::Listed:
        result.Status = TListStatus::Listed;
        result.Entries.reserve(header.Entries.size());
        for (sevenzip::TSevenZipEntry& e : header.Entries) {
            TArchiveEntry entry;
            entry.strName = std::move(e.Name);
            entry.IsFolder = e.IsFolder;
            entry.iSize = e.IsFolder ? -1 : e.Size;
            result.Entries.push_back(std::move(entry));
        }
        break;
    case sevenzip::THeaderStatus::Aborted:
        result.Status = TListStatus::Aborted;
        break;
    default:
        result.Status = TListStatus::Failed;
        break;
    }
    int unnamed = 0;
    for (TArchiveEntry& e : result.Entries)
        if (e.strName.find_first_not_of(" \t") == std::string::npos) e.strName = "File " + std::to_string(++unnamed);
    return true;
}

}  // namespace

// Goes by the extension alone and reads no content. "x.tar.gz" is Compressed because only "gz" is
// seen; ListArchive still looks for the tar inside first.
TArchiveClass FindDecompressFormat(std::string_view fileName)
{
    static const char* const Archives[] = {"001", "7z", "cab", "cpio", "deb", "img", "iso", "jar", "lha", "lzh",
                                           "r00", "rar", "rpm", "tar", "xar", "xpi", "zip"};
    static const char* const Compressed[] = {"bz2", "bzip2", "gz", "gzip", "lzma", "taz", "tbz",
                                             "tbz2", "tgz", "tpz", "txz", "xz", "z"};
    const std::string ext = LowerExtension(fileName);
    for (const char* e : Archives)
        if (ext == e) return TArchiveClass::Archive;
    for (const char* e : Compressed)
        if (ext == e) return TArchiveClass::Compressed;
    return TArchiveClass::None;
}

TListResult ListArchive(const TArchiveSource& source, TArchiveClass kind, const std::string& fileName,
                        const std::string& password, const std::string& formatHint, size_t maxEntries)
{
    if (kind == TArchiveClass::None || !source.ReadAt) return {};
    TListResult result;
    // A format hint skips the 7z attempt.
    if (kind == TArchiveClass::Archive && formatHint.empty() && ListEncryptedSevenZip(source, password, maxEntries, result))
        return result;
    result = ListOnce(source, fileName, password, formatHint, maxEntries, false);
    // A compressed stream without an archive inside is one file.
    if (kind == TArchiveClass::Compressed && result.Status == TListStatus::Failed && !result.Encrypted)
        result = ListOnce(source, fileName, password, formatHint, maxEntries, true);
    return result;
}

void LinkArchiveParents(std::vector<TArchiveEntry>& entries)
{
    // The archive's own root ("./", "/") holds the top level: it is no entry to show.
    std::erase_if(entries, [](const TArchiveEntry& e) {
        // Must run before any index is taken, because erasing shifts the entries behind it.
        if (!e.IsFolder) return false;
        return e.strName.find_first_not_of("./\\") == std::string::npos;
    });
    // Paths with "\" as "/", without "./", leading or trailing "/".
    auto normal = [](std::string path) {
        // Comes first, as the steps below look for "/" only: ".\dir\sub\" becomes "./dir/sub/" and
        // ends as "dir/sub".
        std::replace(path.begin(), path.end(), '\\', '/');
        while (path.rfind("./", 0) == 0) path.erase(0, 2);
        if (path == ".") path.clear();
        size_t start = path.find_first_not_of('/');
        path.erase(0, start == std::string::npos ? path.size() : start);
        while (!path.empty() && path.back() == '/') path.pop_back();
        return path;
    };
    std::vector<std::string> paths;
    paths.reserve(entries.size());
    std::unordered_map<std::string, int32_t> folders;
    folders.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        paths.push_back(normal(entries[i].strName));
        // Only folder entries are put in the map, so a file with the same path as a needed folder
        // is not taken for a parent.
        if (entries[i].IsFolder && !paths.back().empty()) folders[paths.back()] = static_cast<int32_t>(i);  // the last one wins
    }
    // The folder of a path, made (with its own parents) when no entry names it.
    auto folderOf = [&](const std::string& path) -> int32_t {
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos || slash == 0) return -1;
        std::string dir = path.substr(0, slash);
        std::vector<std::string> missing;
        int32_t parent = -1;
        // Climbs from the nearest folder upwards, noting each one not found, until a known folder
        // or the top level (-1) is reached.
        while (!dir.empty()) {
            auto it = folders.find(dir);
            if (it != folders.end()) {
                parent = it->second;
                break;
            }
            missing.push_back(dir);
            const size_t up = dir.rfind('/');
            dir = up == std::string::npos ? std::string() : dir.substr(0, up);
        }
        // Made from the outermost inwards, so each parent has its index before its child needs it.
        // With "a/b/c.txt" as the only entry, "a" becomes entry 1 with parent -1, "b" entry 2 with
        // parent 1, and the file gets parent 2.
        for (auto m = missing.rbegin(); m != missing.rend(); ++m) {
            TArchiveEntry folder;
            folder.IsFolder = folder.Implied = true;
            folder.ParentIndex = parent;
            const size_t up = m->rfind('/');
            folder.strName = up == std::string::npos ? *m : m->substr(up + 1);
            parent = static_cast<int32_t>(entries.size());
            entries.push_back(std::move(folder));
            // Stored under the full path, so later entries in the same folder find it and no
            // second one is made.
            folders[*m] = parent;
        }
        return parent;
    };
    // folderOf appends to entries while the loop runs. The fixed count keeps the loop to the
    // original entries; the made folders already have their parent and short name.
    const size_t listed = paths.size();
    for (size_t i = 0; i < listed; ++i) {
        int32_t parent = folderOf(paths[i]);
        if (parent == static_cast<int32_t>(i)) parent = -1;
        // Reached by index after the call: folderOf may have moved the vector's storage, which
        // would leave an earlier reference dangling.
        entries[i].ParentIndex = parent;
        const size_t slash = paths[i].rfind('/');
        std::string last = slash == std::string::npos ? paths[i] : paths[i].substr(slash + 1);
        // Names are shortened only now, when the full paths are safely held in paths. A name that
        // was nothing but slashes has no last part and stays as it is.
        if (!last.empty()) entries[i].strName = std::move(last);
    }
}

}  // namespace arc
