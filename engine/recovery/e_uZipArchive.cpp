/*
 * Streams a ZIP archive through libarchive into one or more files, and removes those files again
 * if the run fails. The calls go Open, then AddDirectory or BeginFile, Write and EndFile for each
 * entry, then Close; Abandon undoes it all. The library hands its output to the callbacks in
 * TState, which do the file work, cut the bytes at the limit and keep the archive object's file
 * list and byte count current. The callbacks report success to the library even after a failed
 * write, so the methods learn of it from the shared discard flag and writeError.
 */
#include "engine/recovery/e_uZipArchive.h"

#include "engine/recovery/e_uArchiveLibrary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/recovery/e_uFileWriter.h"
#include "foundation/uUnicode.h"

// At least three digits: 7 gives ".007", 1000 gives ".1000". The buffer holds any int.
std::string ZipVolumeName(const std::string& fileName, int n)
{
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%03d", n);
    return fileName + suffix;
}

// Goes on after a file that cannot be removed, so error ends up naming the last failure, not the
// first.
bool RemoveZipVolumes(const std::string& fileName, std::string* error)
{
    bool ok = true;
    const auto remove = [&](const std::string& name) {
        // lstat looks at the link itself, so a dangling symlink counts as present and is unlinked;
        // a missing name is no error.
        struct stat st {};
        if (::lstat(name.c_str(), &st) != 0) return;
        if (::unlink(name.c_str()) != 0) {
            ok = false;
            if (error) *error = name + ": " + std::strerror(errno);
        }
    };
    remove(fileName);
    // Volumes of that archive run on from .001 without a gap: a numbered file past the first gap is not one of them.
    for (int n = 1; n <= 999; ++n) {
        const std::string volume = ZipVolumeName(fileName, n);
        struct stat st {};
        // With .001, .002 and .004 present, the loop ends at 3 and .004 stays.
        if (::lstat(volume.c_str(), &st) != 0) break;
        remove(volume);
    }
    return ok;
}

struct TZipArchive::TState {
    // The callbacks receive only this state; through owner they update files_ and written_.
    TZipArchive* owner = nullptr;
    const TArchiveLibrary* lib = nullptr;  // set by the first Open
    archive* a = nullptr;
    archive_entry* entry = nullptr;
    int fd = -1;
    std::string name;
    int64_t limit = 0;      // bytes per file; 0: one file
    bool volumes = false;   // files are NAME.001 ...
    // Number of the file being written; 0 while the archive is a single unnumbered file.
    int volume = 0;
    int64_t inVolume = 0;
    bool open = false;
    // After a failed write, or while an archive is abandoned, bytes are
    // dropped: libarchive then finishes its state normally (a fatal state
    // would keep some of its memory).
    bool discard = false;
    // The first failure met in a callback; Fail prefers it to the library's own message.
    std::string writeError;

    // Called with the current file full and more bytes waiting. False leaves the reason in errno
    // for WriteCallback to report.
    bool NextVolume()
    {
        if (!volumes) {
            // The archive outgrew its limit: what was written becomes NAME.001.
            const std::string first = ZipVolumeName(name, 1);
            // Never over a file of that name: it is not this archive's.
            if (::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, first.c_str(), RENAME_NOREPLACE) != 0) return false;
            // The open descriptor survives the rename, but the list must follow it, or Abandon
            // would unlink the old name and leave the renamed file behind.
            owner->files_[0] = first;
            volumes = true;
            volume = 1;
        }
        if (::close(fd) != 0) {
            // Cleared even though close failed, so that neither CloseCallback nor Abandon closes
            // the same number again.
            fd = -1;
            return false;
        }
        fd = -1;
        const std::string next = ZipVolumeName(name, ++volume);
        // O_EXCL refuses an existing file, and the name is listed only once created, so Abandon
        // never removes a file this archive did not make.
        fd = ::open(next.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        owner->files_.push_back(next);
        inVolume = 0;
        return true;
    }

    // Splits one library buffer over as many files as it needs. With limit 10, inVolume 8 and 5
    // bytes to write, 2 go into the current file and 3 into the next.
    static la_ssize_t WriteCallback(archive* a, void* client, const void* buffer, size_t length)
    {
        auto* s = static_cast<TState*>(client);
        const auto* p = static_cast<const uint8_t*>(buffer);
        size_t left = length;
        const auto failed = [&](const std::string& what, int e) {
            if (s->writeError.empty()) s->writeError = what + ": " + std::strerror(e);
            s->discard = true;
            return la_ssize_t(length);
        };
        if (s->discard) return la_ssize_t(length);
        while (left > 0) {
            // Checked before a write, not after one, so an archive that ends exactly at the limit
            // does not get an empty extra volume.
            if (s->limit > 0 && s->inVolume >= s->limit && !s->NextVolume())
                return failed("a new volume cannot be made", errno ? errno : EIO);
            size_t piece = left;
            if (s->limit > 0) piece = size_t(std::min<int64_t>(int64_t(left), s->limit - s->inVolume));
            const ssize_t done = ::write(s->fd, p, piece);
            if (done < 0 && errno == EINTR) continue;
            // A write that takes nothing sets no errno, so it is reported as a full disk.
            if (done <= 0) return failed("writing the archive failed", done < 0 ? errno : ENOSPC);
            p += done;
            left -= size_t(done);
            s->inVolume += done;
            s->owner->written_ += done;
        }
        return la_ssize_t(length);
    }

    // Runs inside write_close. Its errors go into writeError, which is why Close checks that as
    // well as the library's result.
    static int CloseCallback(archive* a, void* client)
    {
        auto* s = static_cast<TState*>(client);
        if (s->fd < 0) return ARCHIVE_OK;
        const int fd = s->fd;
        s->fd = -1;
        if (s->discard) {
            ::close(fd);
            return ARCHIVE_OK;
        }
        // EINVAL means that the target does not support syncing, which is no loss of data.
        if (::fsync(fd) != 0 && errno != EINVAL && s->writeError.empty())
            s->writeError = std::string("writing the archive failed: ") + std::strerror(errno);
        if (::close(fd) != 0 && s->writeError.empty())
            s->writeError = std::string("closing the archive failed: ") + std::strerror(errno);
        return ARCHIVE_OK;
    }
};

TZipArchive::TZipArchive() : state_(std::make_unique<TState>()) { state_->owner = this; }

TZipArchive::~TZipArchive()
{
    if (state_->open) Abandon();
    // Freed after Abandon and apart from it, since the entry does not belong to the archive
    // handle.
    if (state_->entry) state_->lib->entry_free(state_->entry);
}

// Keeps the first error until the next Open clears it, and returns false so callers can return its
// result directly. It reads the library's message from the handle, so it must run before Abandon
// frees that.
bool TZipArchive::Fail(const std::string& what)
{
    if (error_.empty() && !state_->writeError.empty()) error_ = state_->writeError;
    if (error_.empty()) {
        const char* detail = state_->a ? state_->lib->error_string(state_->a) : nullptr;
        error_ = detail ? what + ": " + detail : what;
    }
    return false;
}

bool TZipArchive::Open(const TZipArchiveOptions& options)
{
    TState& s = *state_;
    error_.clear();
    files_.clear();
    if (!s.lib) s.lib = ArchiveLibrary(error_);
    if (!s.lib) return false;
    written_ = 0;
    s.name = options.FileName;
    s.volumes = options.VolumeSize > 0;
    s.limit = options.VolumeSize > 0 ? options.VolumeSize : std::max<int64_t>(options.SizeLimit, 0);
    // With both given the smaller one rules: VolumeSize 100 and SizeLimit 60 give volumes of 60.
    // SizeLimit 60 alone gives the same limit, but a plain name at first.
    if (options.VolumeSize > 0 && options.SizeLimit > 0) s.limit = std::min(options.VolumeSize, options.SizeLimit);
    s.volume = s.volumes ? 1 : 0;
    s.inVolume = 0;
    const std::string first = s.volumes ? ZipVolumeName(s.name, 1) : s.name;
    // An existing file makes this fail, so an archive to be replaced has to be removed beforehand.
    s.fd = ::open(first.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (s.fd < 0) return Fail(first + " cannot be created: " + std::strerror(errno));
    files_.push_back(first);
    s.open = true;

    s.a = state_->lib->write_new();
    if (!s.a) {
        // With no handle there is no library message to lose, so the cleanup can come first here.
        Abandon();
        return Fail("the archive library cannot be used");
    }
    const char* method = options.Compression == zcStore ? "zip:compression=store" : "zip:compression=deflate";
    // zlib's fastest, middle and strongest compressing levels.
    const char* level = options.Compression == zcFast   ? "zip:compression-level=1"
                        : options.Compression == zcBest ? "zip:compression-level=9"
                                                        : "zip:compression-level=6";
    // Block size 0 turns off the library's output blocking, so no padding is added after the
    // archive. The level is set only when deflating.
    if (state_->lib->write_set_format_zip(s.a) != ARCHIVE_OK || state_->lib->write_set_bytes_per_block(s.a, 0) != ARCHIVE_OK ||
        state_->lib->write_set_options(s.a, method) != ARCHIVE_OK ||
        (options.Compression != zcStore && state_->lib->write_set_options(s.a, level) != ARCHIVE_OK) ||
        state_->lib->write_set_options(s.a, "zip:hdrcharset=UTF-8") != ARCHIVE_OK) {
        Fail("the archive cannot be set up");
        Abandon();
        return false;
    }
    if (!options.Password.empty() &&
        (state_->lib->write_set_options(s.a, "zip:encryption=traditional") != ARCHIVE_OK ||
         state_->lib->write_set_passphrase(s.a, options.Password.c_str()) != ARCHIVE_OK)) {
        Fail("the archive library cannot encrypt");
        Abandon();
        return false;
    }
    if (state_->lib->write_open2(s.a, &s, nullptr, &TState::WriteCallback, &TState::CloseCallback, nullptr) !=
        ARCHIVE_OK) {
        Fail("the archive cannot be started");
        Abandon();
        return false;
    }
    s.entry = state_->lib->entry_new();
    return true;
}

namespace {

// A zero time counts as unknown and is left unset instead of being stored as a date.
void SetTime(const TArchiveLibrary& lib, archive_entry* e, TDateTime modified, TDateTime accessed)
{
    if (modified != 0) {
        const timespec t = DateTimeToFileTime(modified);
        lib.entry_set_mtime(e, t.tv_sec, t.tv_nsec);
    }
    if (accessed != 0) {
        const timespec t = DateTimeToFileTime(accessed);
        lib.entry_set_atime(e, t.tv_sec, t.tv_nsec);
    }
}

// A path as the archive stores it: UTF-8 (libarchive's writer fails hard on
// anything else) with "/" alone between folders. A backslash inside a name is
// no separator here, but readers of archives made on Windows take it for one,
// and a file whose name ends in one for a folder.
std::string ZipPath(const std::string& path)
{
    std::string result = SanitizeUtf8(path);
    std::replace(result.begin(), result.end(), '\\', '_');
    return result;
}

}  // namespace

// The added "/" is what marks the entry as a folder in a ZIP.
bool TZipArchive::AddDirectory(const std::string& name, TDateTime modified)
{
    TState& s = *state_;
    if (!s.open) return Fail("the archive is not open");
    if (name.empty() || name.find('\0') != std::string::npos) return Fail("a folder needs a name");
    // One entry object serves all items; without the clear, a time or size of the previous item
    // could carry over.
    state_->lib->entry_clear(s.entry);
    state_->lib->entry_set_pathname_utf8(s.entry, (ZipPath(name) + "/").c_str());
    state_->lib->entry_set_filetype(s.entry, AE_IFDIR);
    state_->lib->entry_set_perm(s.entry, 0755);
    SetTime(*s.lib, s.entry, modified, 0);
    // Warnings are accepted, only worse results fail. The discard test catches a disk failure that
    // the callback hid from the library.
    if (state_->lib->write_header(s.a, s.entry) < ARCHIVE_WARN || s.discard) return Fail("adding " + name + " failed");
    return true;
}

bool TZipArchive::BeginFile(const std::string& name, int64_t size, TDateTime modified, TDateTime accessed)
{
    TState& s = *state_;
    if (!s.open) return Fail("the archive is not open");
    // A refused header may still leave a central-directory record behind.
    // A name ending in "/" would be read back as a folder, its data lost.
    if (name.empty() || name.back() == '/' || name.find('\0') != std::string::npos) return Fail("a file needs a name");
    state_->lib->entry_clear(s.entry);
    state_->lib->entry_set_pathname_utf8(s.entry, ZipPath(name).c_str());
    state_->lib->entry_set_filetype(s.entry, AE_IFREG);
    state_->lib->entry_set_perm(s.entry, 0644);
    state_->lib->entry_set_size(s.entry, std::max<int64_t>(size, 0));
    SetTime(*s.lib, s.entry, modified, accessed);
    if (state_->lib->write_header(s.a, s.entry) < ARCHIVE_WARN || s.discard) return Fail("adding " + name + " failed");
    return true;
}

// Needs a BeginFile before it. The library may take less than offered, so the rest is offered
// again; a result of 0 is a failure, otherwise the loop would never end.
bool TZipArchive::Write(const uint8_t* data, size_t size)
{
    TState& s = *state_;
    while (size > 0) {
        const la_ssize_t done = state_->lib->write_data(s.a, data, size);
        if (done <= 0 || s.discard) return Fail("writing the archive failed");
        data += done;
        size -= size_t(done);
    }
    return true;
}

// Completes the entry's data, which can still push bytes through WriteCallback, hence the discard
// test here too.
bool TZipArchive::EndFile()
{
    if (state_->lib->write_finish_entry(state_->a) < ARCHIVE_WARN || state_->discard)
        return Fail("writing the archive failed");
    return true;
}

bool TZipArchive::Close()
{
    TState& s = *state_;
    if (!s.open) return Fail("the archive is not open");
    // The central directory is written during this call, so a new volume can still be started or
    // the disk fill up here. Unlike for entries, even a warning fails the archive.
    const int closed = state_->lib->write_close(s.a);
    if (closed != ARCHIVE_OK || !s.writeError.empty()) {
        Fail("finishing the archive failed");
        Abandon();
        return false;
    }
    state_->lib->write_free(s.a);
    s.a = nullptr;
    // From here on the destructor leaves the files alone.
    s.open = false;
    return true;
}

// Also usable on a half-opened archive, with or without a handle. files_ stays filled after a
// successful Close, so a call then deletes the finished archive.
void TZipArchive::Abandon()
{
    TState& s = *state_;
    if (s.a) {
        // Finished into nothing, so that the library frees all it holds.
        s.discard = true;
        state_->lib->write_close(s.a);
        state_->lib->write_free(s.a);
        s.a = nullptr;
    }
    // Still open only if CloseCallback did not run, as when Open failed before the library had
    // taken over the output.
    if (s.fd >= 0) ::close(s.fd);
    s.fd = -1;
    for (const std::string& f : files_) ::unlink(f.c_str());
    files_.clear();
    s.open = false;
}
