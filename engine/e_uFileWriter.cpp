/*
 * Saves recovered files and their named streams to disk. A save settles the size and the number of
 * candidate copies, then writes each copy in pieces: create the output inside the checked folder,
 * read, write, report progress, look for a stop, and finally set the times and close. Streams go
 * through the same path one by one, and their results are summed. Errors travel in a TSaveReport
 * beside the bool result. The global IsRecovering must be true during a save, or it stops after
 * the first piece.
 */
#include "engine/e_uFileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unordered_map>

#include "engine/e_uAnalyse.h"
#include "engine/e_uFileSystems.h"
#include "engine/e_uReadSectors.h"
#include "foundation/uMessageLoop.h"
#include "foundation/uFunctions.h"

namespace fs = std::filesystem;

// Both hooks used in this code are tested before the call. With no form hook set, a deleted file
// with several candidates is saved once.
TFileWriterLinks FileWriterLinks;

// Hands out the kept descriptor only if root and folder match and the path still leads to the same
// device and inode. The object goes on owning the descriptor, so the caller must not close it.
int TVerifiedFolder::Find(const std::string& root, const std::string& folder) const
{
    if (fd_ < 0 || root != root_ || folder != folder_) return -1;
    // The path may have been removed or replaced since it was checked.
    struct stat now {};
    if (::stat(folder.c_str(), &now) != 0 || now.st_dev != device_ || now.st_ino != inode_) return -1;
    return fd_;
}

// Takes over fd in every case: it is stored, or closed here when fstat fails, which leaves the
// object empty. The folder kept before is closed first.
void TVerifiedFolder::Keep(const std::string& root, const std::string& folder, const std::string& realFolder,
                           int fd)
{
    Forget();
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return;
    }
    root_ = root;
    folder_ = folder;
    realFolder_ = realFolder;
    fd_ = fd;
    device_ = info.st_dev;
    inode_ = info.st_ino;
}

void TVerifiedFolder::Forget()
{
    if (fd_ >= 0) ::close(fd_);
    // -1 marks the object as empty. Find tests it first, so the old device and inode numbers may
    // stay.
    fd_ = -1;
    root_.clear();
    folder_.clear();
    realFolder_.clear();
}

namespace {

// Only fills the report, replacing any earlier error; the caller still has to return. With
// systemError 0 the reason carries no system text.
void Fail(TSaveReport& report, TSaveError error, int systemError, const std::string& what)
{
    report.Error = error;
    report.SystemError = systemError;
    report.Reason = systemError ? what + ": " + std::strerror(systemError) : what;
}

// True when `path` lies strictly inside `folder` (both absolute and normal).
bool IsInside(const fs::path& folder, const fs::path& path)
{
    // Whole path parts are compared, not characters, so "/output/a" is not inside "/out". The
    // folder itself does not count as inside: for "/out" and "/out" p is at its end after the
    // loop.
    auto f = folder.begin();
    auto p = path.begin();
    for (; f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;  // the trailing "/" of a folder
        if (p == path.end() || *p != *f) return false;
    }
    return p != path.end() && !p->empty();
}

fs::path Normal(const fs::path& path)
{
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) absolute = path;
    // This folds ".." by text alone, without asking the disk: "/out/a/../../etc/x" becomes
    // "/etc/x", which IsInside then refuses for the root "/out". Links are resolved later, in
    // OpenCheckedFolder.
    absolute = absolute.lexically_normal();
    // "a/b/" names the folder b: drop the empty last part.
    if (!absolute.empty() && absolute.filename().empty()) absolute = absolute.parent_path();
    return absolute;
}

// "name (k).ext" for the copy of candidate k (k >= 1).
std::string CandidateName(const std::string& fileName, int32_t k)
{
    const size_t slash = fileName.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = fileName.rfind('.');
    // A dot in a folder name or at the start of the file name begins no extension: "/r.d/x" gives
    // "/r.d/x (2)" for k = 1, and ".cfg" gives ".cfg (2)". The number shown is k + 1, so "a.jpg"
    // becomes "a (2).jpg".
    if (dot == std::string::npos || dot <= nameStart) dot = fileName.size();
    return fileName.substr(0, dot) + " (" + std::to_string(k + 1) + ")" + fileName.substr(dot);
}

bool WriteAll(int fd, const uint8_t* data, int64_t size, int& error)
{
    while (size > 0) {
        // write may accept less than it is offered, so the loop goes on from where it stopped. A
        // single call is capped at INT_MAX bytes.
        const ssize_t n = ::write(fd, data, static_cast<size_t>(std::min<int64_t>(size, INT_MAX)));
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        // No progress without an error would loop forever; it is reported as a full disk.
        if (n == 0) {
            error = ENOSPC;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

// Opens (checks) the folder that will hold target: it must lie inside root,
// and links inside the output folder must not lead out of it either. -1 with
// the report filled on failure.
int OpenCheckedFolder(const fs::path& root, const fs::path& target, const std::string& fileName,
                      fs::path& realFolder, TSaveReport& report)
{
    // The folder that exists already is checked before anything is made below it.
    std::error_code ec;
    // Climbs to the nearest folder that exists. If the root itself is still to be made, this ends
    // above it and the check below does not apply; the one after ForceFileFolder then decides.
    fs::path existing = target.parent_path();
    while (!existing.empty() && existing != existing.root_path() && !fs::exists(existing, ec))
        existing = existing.parent_path();
    if (existing == root || IsInside(root, existing)) {
        const fs::path realExisting = fs::canonical(existing, ec);
        const fs::path realRootNow = fs::canonical(root, ec);
        // Without this early test, a link inside the root that leads elsewhere would have new
        // folders made at its destination before the later check could refuse it.
        if (ec || (realExisting != realRootNow && !IsInside(realRootNow, realExisting))) {
            Fail(report, seOutsideFolder, 0, "outside the output folder: " + fileName);
            return -1;
        }
    }
    // No result is looked at here; if the folder could not be made, canonical fails below and
    // reports it.
    ForceFileFolder(target.string());
    const fs::path realRoot = fs::weakly_canonical(root, ec);
    realFolder = fs::canonical(target.parent_path(), ec);
    if (ec) {
        Fail(report, seCreate, ec.value(), "cannot make the folder of " + fileName);
        return -1;
    }
    if (realFolder != realRoot && !IsInside(realRoot, realFolder)) {
        Fail(report, seOutsideFolder, 0, "outside the output folder: " + fileName);
        return -1;
    }
    // The caller creates the file relative to this descriptor, so it lands in the folder just
    // checked even if the path is renamed meanwhile.
    const int dir = ::open(realFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) Fail(report, seCreate, errno, "cannot open the folder of " + fileName);
    return dir;
}

// Creates the output file inside the output folder; -1 with the report filled on failure.
int CreateOutputFile(const std::string& fileName, const TSaveOptions& options, TSaveReport& report)
{
    const fs::path target = Normal(fileName);
    // With no output folder given, the target's own folder serves as the root, so the containment
    // test then only asks for a proper file name.
    const fs::path root = options.OutputFolder.empty() ? target.parent_path() : Normal(options.OutputFolder);
    if (target.filename().empty() || !IsInside(root, target)) {
        Fail(report, seOutsideFolder, 0, "outside the output folder: " + fileName);
        return -1;
    }
    const std::string folder = target.parent_path().string();
    TVerifiedFolder* checked = options.Checked.get();
    // Many files usually go to one folder; a match here spares the walk and link resolution of
    // OpenCheckedFolder.
    int dir = checked ? checked->Find(root.string(), folder) : -1;
    const bool kept = dir >= 0;
    fs::path realFolder;
    if (kept) {
        realFolder = checked->RealFolder();
    } else {
        dir = OpenCheckedFolder(root, target, fileName, realFolder, report);
        if (dir < 0) return -1;
    }
    // O_NOFOLLOW makes a link at the final name fail instead of writing to where it points.
    // Without CanReplace, O_EXCL refuses a name in use; with it, the old content is cut off.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (options.CanReplace ? O_TRUNC : O_EXCL);
    const int fd = ::openat(dir, target.filename().c_str(), flags, 0666);
    // Saved at once, because Keep or close below may change errno.
    const int error = errno;
    // A newly opened folder descriptor needs an owner on every path: Keep takes it, or it is
    // closed here. One that came from Find already has its owner.
    if (!kept) {
        if (checked)
            checked->Keep(root.string(), folder, realFolder.string(), dir);
        else
            ::close(dir);
    }
    if (fd < 0) {
        Fail(report, error == EEXIST ? seExists : seCreate, error, "cannot create " + fileName);
        return -1;
    }
    // Set only once the file exists, with links resolved; WriteOneFile uses this path to remove a
    // failed file.
    report.FileName = (realFolder / target.filename()).string();
    return fd;
}

void SetTimes(int fd, const TTimeStamp& times)
{
    timespec t[2];
    // A time of 0 means none is known, and UTIME_OMIT leaves that stamp of the new file alone.
    // Index 0 is the access time, index 1 the modification time.
    t[0] = times.dtAccessed != 0 ? DateTimeToFileTime(times.dtAccessed) : timespec{0, UTIME_OMIT};
    t[1] = times.dtModified != 0 ? DateTimeToFileTime(times.dtModified) : timespec{0, UTIME_OMIT};
    ::futimens(fd, t);  // a failure here is not an error of the save
}

// One output file. False when it failed or the recovery was stopped.
bool WriteOneFile(const TFile& file, const std::string& fileName, int32_t adsNumber, int64_t size, int32_t copy,
                  int32_t copies, const TSaveOptions& options, TSaveReport& report)
{
    const int fd = CreateOutputFile(ShortenLongPath(fileName), options, report);
    if (fd < 0) return false;
    const std::string written = report.FileName;
    const bool mainData = adsNumber < 0;
    bool ok = true;
    int64_t position = 0;
    TByteDynArray data;
    while (position < size) {
        const int64_t piece = std::min(size - position, SAVE_PIECE_SIZE);
        TReadReport damage;
        ReadFileData(data, file, adsNumber, position, piece, &damage);
        // Limits the data to what is still missing, so the output cannot grow beyond size.
        const int64_t n = std::min<int64_t>(static_cast<int64_t>(data.size()), size - position);
        if (damage.UnreadableBytes > 0) {
            report.UnreadableBytes += damage.UnreadableBytes;
            // The reader counts from the start of the piece, the report from the start of the
            // file: an offset of 24 in a piece at 1000 becomes 1024. Only the first damaged place
            // is kept.
            if (report.FirstUnreadable < 0 && damage.FirstUnreadable >= 0)
                report.FirstUnreadable = position + damage.FirstUnreadable;
        }
        // Data that ends early is no write error: the bytes saved so far are kept and the report
        // is marked Short.
        if (n <= 0) {
            report.Short = true;
            break;
        }
        int error = 0;
        if (!WriteAll(fd, data.data(), n, error)) {
            Fail(report, seWrite, error, "cannot write " + written);
            ok = false;
            break;
        }
        position += n;
        report.BytesWritten += n;
        if (mainData) {
            if (OnRecoveryProgress) OnRecoveryProgress(n);
        } else if (FileWriterLinks.OnStreamProgress && size > 0) {
            // Main data reports bytes, a stream reports a share of all copies: for copy 1 of 2
            // with size 100 and position 50, that is (100 + 50) / 200 = 0.75.
            FileWriterLinks.OnStreamProgress((double(copy) * size + position) / (double(size) * copies));
        }
        ProcessMessages();
        // Handling messages can let the user stop the recovery, so the flag is read right after.
        // ok stays true: the part already written is closed and counted, while the seStopped error
        // makes the function return false.
        if (!IsRecovering) {
            Fail(report, seStopped, 0, "stopped");
            break;
        }
    }
    // The times come after the last write, which would otherwise renew the modification time.
    if (ok && mainData) SetTimes(fd, file.FileInfo.TimeStamp);
    // close can report a delayed write error, so its result counts. It stands first in the
    // condition so that it runs even after a failure, whose report is then left alone.
    if (::close(fd) != 0 && ok) {
        Fail(report, seWrite, errno, "cannot close " + written);
        ok = false;
    }
    if (!ok) {
        // An incomplete file is not left to pass for a recovered one.
        ::unlink(written.c_str());
        return false;
    }
    if (report.Short && position == 0 && size > 0) {
        // Not one byte of a file that has some: no empty file stands in for it.
        ::unlink(written.c_str());
        report.Reason = "no data could be read";
        return false;
    }
    ++report.FilesWritten;
    return report.Error != seStopped;
}

}  // namespace

namespace {

// Local seconds to UTC through mktime, which reads the time zone file on
// every call: its offset is kept per half hour of local time (zones change
// their offset only on such boundaries).
time_t LocalToUtc(time_t local)
{
    thread_local std::unordered_map<int64_t, time_t> offsets;
    thread_local std::string zone;
    // The offsets hold for one time zone only, so a changed TZ empties the cache.
    const char* tz = std::getenv("TZ");
    if (zone != (tz ? tz : "")) {
        offsets.clear();
        zone = tz ? tz : "";
    }
    // Division rounds toward zero, so negative times need the correction to round down: -1 gives
    // key -1, not 0, and -1800 also gives -1. For positive times, 3700 gives key 2, which covers
    // 3600 to 5399.
    const int64_t key = static_cast<int64_t>(local) / 1800 - (local < 0 && local % 1800 != 0 ? 1 : 0);
    if (const auto it = offsets.find(key); it != offsets.end()) return local + it->second;
    struct tm parts {};
    // gmtime_r only splits the local seconds into calendar fields; mktime then reads those as
    // local time, with -1 letting it work out summer time. In a zone two hours ahead of UTC the
    // stored offset is -7200.
    gmtime_r(&local, &parts);
    parts.tm_isdst = -1;
    const time_t utc = mktime(&parts);
    // -1 is how mktime reports failure; the time is passed on unconverted and not cached.
    if (utc == -1) return local;
    if (offsets.size() > 4096) offsets.clear();
    offsets.emplace(key, utc - local);
    return utc;
}

}  // namespace

timespec DateTimeToFileTime(TDateTime value)
{
    // Local days since 1899-12-30 to local seconds, then through the time zone.
    const double localSeconds = (value - 25569.0) * 86400.0;
    // floor keeps the fraction from going negative before 1970: -0.25 seconds splits into -1 and
    // 0.75.
    const double whole = std::floor(localSeconds);
    time_t local = static_cast<time_t>(whole);
    long nanoseconds = std::lround((localSeconds - whole) * 1000.0) * 1000000L;
    // Rounding to milliseconds can reach a full second: a fraction of 0.9996 gives 1000 ms. That
    // is carried over, since a timespec must hold fewer than 1000000000 nanoseconds.
    if (nanoseconds >= 1000000000L) {
        ++local;
        nanoseconds -= 1000000000L;
    }
    return timespec{LocalToUtc(local), nanoseconds};
}

bool SaveFileToDisk(const TFile& file, const std::string& fileName, int32_t adsNumber, int64_t size,
                    const TSaveOptions& options, TSaveReport* report)
{
    TSaveReport local;
    TSaveReport& r = report ? *report : local;
    r = TSaveReport();
    bool ok = false;
    const int32_t driveNumber = file.FileInfo.aDriveNumber;
    const bool validDrive = !file.FileInfo.aDeepAnalyse && !Drives.IsWrongNumber(driveNumber);
    try {
        // PrepareRecovery and the candidate loop change the file's clusters, so they work on a
        // copy. A negative size means the size from the catalog, and 0 if that is negative too.
        TFile work = file;
        if (size < 0) size = work.FileInfo.aSize;
        if (size < 0) size = 0;
        int32_t copies = 1;

        const TFileSystemReader* reader =
            validDrive ? GetFileSystemReader(Drives.List[size_t(driveNumber)].FileSystem) : nullptr;
        if (reader && reader->PrepareRecovery && work.FileInfo.blnDeleted) {
            // The reader settles where a deleted file starts; several candidates are the user's choice.
            reader->PrepareRecovery({Drives.List[size_t(driveNumber)], driveNumber}, work);
            // The default of 1 leads to a single copy. Only SAVE_CANCELLED and SAVE_ALL_CANDIDATES
            // change the number of copies.
            int answer = 1;
            if (work.FileInfo.FirstClusters.size() > 1 && FileWriterLinks.ShowChangeFirstClusterForm)
                answer = FileWriterLinks.ShowChangeFirstClusterForm(work, true, false);
            if (answer == SAVE_CANCELLED) {
                Fail(r, seSkipped, 0, "left out at the beginning-of-file question");
                copies = 0;
            }
            if (answer == SAVE_ALL_CANDIDATES) copies = static_cast<int32_t>(work.FileInfo.FirstClusters.size());
        }
        // Only the extra copies are added to the total: three candidates of 100 bytes add 200.
        if (copies > 1 && OnAddRecoveryProgress) OnAddRecoveryProgress(size * (copies - 1));

        ok = copies > 0;
        for (int32_t k = 0; k < copies && ok; ++k) {
            std::string name = fileName;
            // Copy 0 keeps the requested name and the cluster already set in work; later ones get
            // a numbered name and their own first cluster. The loop ends at the first copy that
            // fails.
            if (k >= 1) {
                name = CandidateName(fileName, k);
                work.FileInfo.FirstCluster = work.FileInfo.FirstClusters[k];
            }
            ok = WriteOneFile(work, name, adsNumber, size, k, copies, options, r);
            if (size == 0) break;  // an empty file has nothing that differs between candidates
        }
    } catch (...) {
        // An error already in the report is more exact than this general one, so it stays.
        if (r.Error == seNone) Fail(r, seWrite, 0, "unexpected failure");
        ok = false;
    }
    // This stands after the try block so that the reader can drop its memory on success, failure
    // and exception alike.
    if (validDrive && !Drives.IsWrongNumber(driveNumber))
        if (const TFileSystemReader* reader = GetFileSystemReader(Drives.List[size_t(driveNumber)].FileSystem);
            reader && reader->ClearMemory)
            reader->ClearMemory();
    return ok;
}

bool SaveFileStreamsToDisk(const TFile& file, const std::string& fileName, const TSaveOptions& options,
                           TSaveReport* report)
{
    TSaveReport local;
    TSaveReport& r = report ? *report : local;
    r = TSaveReport();
    bool ok = true;
    try {
        TADSDynArray rows;
        FillADS(file, rows);
        const size_t slash = fileName.rfind('/');
        // The target's rules are asked for only when there is a stream to name.
        bool haveRules = false;
        TNameRules rules = nrWindows;
        // The index i is passed on as the stream number, so rows must keep the order FillADS gave
        // them; unwanted rows are skipped, not removed.
        for (size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].IsSystem || rows[i].Name.empty()) continue;
            if (!haveRules) {
                // The slash stays in the folder text, so a file directly under "/" still asks
                // about "/" and not about an empty path.
                rules = GetNameRulesForFolder(slash == std::string::npos ? std::string(".") : fileName.substr(0, slash + 1));
                haveRules = true;
            }
            const std::string stream = ReplaceInvalidFileNameChars(rows[i].Name, U'_', rules);
            TSaveReport one;
            if (!SaveFileToDisk(file, fileName + ":" + stream, static_cast<int32_t>(i), rows[i].aSize, options, &one)) {
                // The report describes the first failure only. Later streams are still tried,
                // unless the user stopped the recovery.
                if (ok) {
                    r.Error = one.Error;
                    r.SystemError = one.SystemError;
                    r.Reason = one.Reason;
                }
                ok = false;
                if (one.Error == seStopped) break;
            }
            // The totals also take in what a failed stream managed to report, and FileName ends up
            // as the last output that was created.
            r.BytesWritten += one.BytesWritten;
            r.FilesWritten += one.FilesWritten;
            r.Short = r.Short || one.Short;
            r.UnreadableBytes += one.UnreadableBytes;
            if (!one.FileName.empty()) r.FileName = one.FileName;
        }
    } catch (...) {
        if (r.Error == seNone) Fail(r, seWrite, 0, "unexpected failure");
        ok = false;
    }
    return ok;
}
