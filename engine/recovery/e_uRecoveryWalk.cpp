/*
 * Walks the selected files and folders breadth first and either totals them or saves each one into
 * an output folder. Count and Save share Walk and differ in the visitor they hand it; Save first
 * sets up state_, which lives for that run and carries the names taken, the folders met and the
 * answers given for all. Each file passes through SaveFile, and its outcome reaches the result
 * through Written or NotWritten. Files queued for a writer are accounted for later, when
 * TakeWritten collects their reports.
 */
#include "engine/recovery/e_uRecoveryWalk.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <set>
#include <unordered_map>
#include <utility>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/recovery/e_uFileWriter.h"
#include "engine/recovery/e_uRecoveryMasterLink.h"
#include "foundation/uFunctions.h"
#include "foundation/uOutputNames.h"

namespace {

namespace fs = std::filesystem;

// File system types as statfs gives them in f_type, compared in GetTargetKind.
constexpr long VFAT_MAGIC = 0x4d44;
constexpr long EXFAT_MAGIC = 0x2011BAB0;
constexpr long NTFS3_MAGIC = 0x7366746e;
constexpr long FUSEBLK_MAGIC = 0x65735546;

// lstat rather than stat, so a symbolic link counts as taking the name even when its target is
// gone.
bool Exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The reason listed for an incomplete file. Several flags may be set at once and the first match
// wins; the last line is what remains when none of the earlier cases applies.
std::string Unreadable(const TSaveReport& report)
{
    if (report.SizeBeyondMap)
        return "the size goes beyond what the file system maps: " + std::to_string(report.MappedBytes) +
               " bytes written";
    if (report.UnreadableBytes > 0)
        return std::to_string(report.UnreadableBytes) + " unreadable bytes written as zeros, the first at offset " +
               std::to_string(report.FirstUnreadable);
    if (report.EndUnconfirmed && !report.Short)
        return "carved without a confirmed end: the copy may hold other data, or lack some of its own";
    return "the source ended early: " + std::to_string(report.BytesWritten) + " bytes written";
}

// The nearest folder at or above path that exists, with its links resolved.
std::string ExistingFolder(std::string path)
{
    std::error_code ec;
    // Made absolute first, so that going up by parent_path ends at the root.
    fs::path p = fs::absolute(path, ec);
    while (!p.empty() && !fs::exists(p, ec) && p != p.root_path()) p = p.parent_path();
    // canonical needs a path that exists, hence the search before it. If it fails the result is an
    // empty string, which TargetFreeSpace tests for.
    return fs::canonical(p, ec).string();
}

// The device numbers of the disk holding `dev` (a partition's parent disk).
dev_t WholeDisk(dev_t dev)
{
    const std::string sys = "/sys/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
    std::error_code ec;
    // sysfs has a "partition" entry only for partitions; a device without it is returned
    // unchanged.
    if (!fs::exists(sys + "/partition", ec)) return dev;
    // The resolved path of a partition lies inside its disk's directory, whose "dev" file holds
    // the disk's numbers: 8:1 leads to the directory of the disk and gives 8:0. If the file cannot
    // be read, the partition's own number is returned.
    std::ifstream in(fs::canonical(sys, ec).parent_path() / "dev");
    unsigned maj = 0, min = 0;
    char colon = 0;
    if (in >> maj >> colon >> min && colon == ':') return makedev(maj, min);
    return dev;
}

struct TMountEntry {
    std::string Type, Source;
};

// The mountinfo line with the longest mount point at or above folder.
TMountEntry MountOf(const std::string& folder)
{
    std::ifstream in("/proc/self/mountinfo");
    size_t best = 0;
    TMountEntry result;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string id, parent, numbers, root, mountPoint, field;
        fields >> id >> parent >> numbers >> root >> mountPoint;
        // The number of optional fields varies from line to line, so the type and source are found
        // by skipping to the "-" that ends them.
        while (fields >> field && field != "-") {
        }
        TMountEntry entry;
        fields >> entry.Type >> entry.Source;
        // The added slash keeps a mount at "/media/usb" from matching the folder "/media/usb2".
        const bool above = folder == mountPoint || mountPoint == "/" ||
                           (folder.rfind(mountPoint + "/", 0) == 0);
        // With equal lengths the later line wins, since a later mount on the same point covers the
        // earlier one.
        if (above && mountPoint.size() >= best) {
            best = mountPoint.size();
            result = std::move(entry);
        }
    }
    return result;
}

// The block device a folder's file system was mounted from: the source of
// its mountinfo line, else st_dev.
bool FolderDevice(const std::string& folder, dev_t& result)
{
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return false;
    // Kept as the fallback. Some file systems, btrfs among them, report a number here that is not
    // that of the disk, so the mount source is preferred where it is a block device.
    result = st.st_dev;
    const std::string source = MountOf(folder).Source;
    struct stat dev {};
    if (source.rfind("/dev/", 0) == 0 && ::stat(source.c_str(), &dev) == 0 && S_ISBLK(dev.st_mode))
        result = dev.st_rdev;
    return true;
}

// A FUSE file system is known by its mountinfo type: "fuse.NAME" where the
// program names itself, plain "fuse" or "fuseblk" for ntfs-3g, which does not.
TTargetKind FuseTargetKind(const std::string& folder)
{
    // MountOf compares paths as text, so the folder must come with its links resolved.
    const std::string type = MountOf(folder).Type;
    if (type == "fuse" || type == "fuseblk") return tkNtfs3g;
    if (type == "fuse.fusefat") return tkVfat;
    return tkOther;
}

}  // namespace

// True also for a different partition of the same disk: 8:1 and 8:2 both lead to 8:0. The folder
// need not exist yet, as its nearest existing parent is judged. False is also the answer when
// either device cannot be determined.
bool IsFolderOnDevice(const std::string& folder, const std::string& device)
{
    struct stat st {};
    if (device.empty() || ::stat(device.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return false;
    dev_t target = 0;
    if (!FolderDevice(ExistingFolder(folder), target)) return false;
    return target == st.st_rdev || WholeDisk(target) == WholeDisk(st.st_rdev);
}

// Works for a folder still to be made, through its nearest existing parent. On false, bytes is
// left untouched.
bool TargetFreeSpace(const std::string& folder, int64_t& bytes)
{
    if (folder.empty() || folder.front() != '/') return false;
    const std::string existing = ExistingFolder(folder);
    struct statvfs st {};
    if (existing.empty() || ::statvfs(existing.c_str(), &st) != 0) return false;
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 1000 blocks of 4096
    // give 4096000 bytes. Both are widened first so the product is computed in 64 bits.
    bytes = static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
    return true;
}

// The folder must exist, or statfs fails and the kind is tkOther; Save therefore calls this after
// making the output folder.
TTargetKind GetTargetKind(const std::string& folder)
{
    struct statfs st {};
    if (::statfs(folder.c_str(), &st) != 0) return tkOther;
    switch (static_cast<long>(st.f_type)) {
        case VFAT_MAGIC: return tkVfat;
        case EXFAT_MAGIC: return tkExfat;
        case NTFS3_MAGIC: return tkNtfs3;
        // Different FUSE file systems share this one number, so the mount type has to tell them
        // apart.
        case FUSEBLK_MAGIC: return FuseTargetKind(ExistingFolder(folder));
        default: return tkOther;
    }
}

// Everything that holds for one call of Save, which creates it before the walk and drops it at the
// end. SaveFile, SaveStreams, NotWritten and TakeWritten use it without a test, so they must run
// in between.
struct TRecoveryWalk::TState {
    TState(const std::string& folder, TNameRules rules) : names(folder, rules, NameLimitOf(folder)) {}
    TOutputNames names;
    TSaveOptions save;
    TTargetKind kind = tkOther;
    TRenameResult renameResult = rrSkip;  // an answer ending in "all" holds for the run
    bool askedAll = false;
    TNameRules rules = nrWindows;
    bool skipInvalidNames = false;  // "Skip All" in the rename dialog
    // A file did not fit: a later one is tried only when the target has room for it.
    bool full = false;
    // The target itself failed (gone, read-only): the later files are named, not tried.
    bool ended = false;
    // Output folders met in this run: true for those it made itself, which
    // hold nothing but what it wrote there, so their names need no lookup.
    std::unordered_map<std::string, bool> folders;

    // The folder of the last file: the next one is mostly in it too.
    std::string lastFolder;
    bool lastMade = false;
    // The folder and path of the file being saved, kept for their room.
    std::string folder, path;

    // Makes the folder on first sight and remembers the answer, so later files in it cost no
    // system call. False means that it was there before or could not be made. A parent created on
    // the way to a deeper folder also gives false when it is met itself, which merely costs
    // lookups.
    bool MadeFolder(const std::string& folder)
    {
        if (!lastFolder.empty() && folder == lastFolder) return lastMade;
        const auto it = folders.find(folder);
        bool made = false;
        if (it != folders.end()) {
            made = it->second;
        } else {
            std::error_code ec;
            // create_directories returns true only when it created something, which is what
            // separates a new folder from an old one.
            made = std::filesystem::create_directories(folder, ec) && !ec;
            folders.emplace(folder, made);
        }
        lastFolder = folder;
        lastMade = made;
        return made;
    }
    // Whether path (in folder) names something on disk already.
    bool OnDisk(const std::string& folder, const std::string& path) { return !MadeFolder(folder) && Exists(path); }
};

TRecoveryWalk::TRecoveryWalk(const TRecoveryMasterLink& link, TRecoveryOptions options, TRecoveryLinks links)
    : link_(link), options_(std::move(options)), links_(std::move(links))
{
}

// Defined here because destroying state_ needs the full type TState, which is declared in this
// file.
TRecoveryWalk::~TRecoveryWalk() = default;

// The messages run first, so a stop requested while they are handled takes effect at once.
bool TRecoveryWalk::Continue()
{
    if (links_.ProcessMessages) links_.ProcessMessages();
    return IsRecovering;
}

// Returns false when visit returns false or a stop is seen, true when the whole selection was
// walked. The visitor gets the folder names as the catalog has them, from the selected folder
// down, and an empty list for files picked directly or when KeepFolders is off.
bool TRecoveryWalk::Walk(const TSelectedFiles& selection, const TFileFilter& filter, bool saving,
                         const std::function<bool(int64_t, const std::vector<std::string>&)>& visit)
{
    struct TQueued {
        int64_t fileNumber;
        std::vector<std::string> folders;
        bool deleted;
    };
    // Folders already walked, by drive and key: a damaged catalog whose
    // folders hold each other ends instead of going round.
    std::set<std::pair<int32_t, int64_t>> visited;
    for (const TSelectedFile& entry : selection) {
        const int64_t top = entry.FileIndex;
        if (link_.IsFileWrongNumber(top)) continue;
        if (!link_.GetFileIsFolder(top)) {
            // A file picked directly is not entered in visited, which holds folders only.
            if (link_.IsFiltered(top, entry.blnDeleted, filter) && !visit(top, {})) return false;
            if (!Continue()) return false;
            continue;
        }
        std::deque<TQueued> queue;
        std::vector<std::string> topFolders;
        if (options_.KeepFolders) topFolders.push_back(link_.GetFileName(top));
        queue.push_back({top, std::move(topFolders), entry.blnDeleted});
        while (!queue.empty()) {
            const TQueued head = std::move(queue.front());
            queue.pop_front();
            const int32_t drive = link_.GetFileDriveNumber(head.fileNumber);
            const int64_t key = link_.GetFileFirstCluster(head.fileNumber);
            // The set spans all entries, so a folder picked by itself and also inside another is
            // walked once, at the place where it is reached first.
            if (!visited.emplace(drive, key).second) continue;
            // A folder shown under the filter is made even when none of its files is.
            if (saving && options_.KeepFolders && state_ &&
                link_.IsFiltered(head.deleted, false, filter.Existing, filter.Deleted)) {
                state_->MadeFolder(state_->names.FolderPath(head.folders));
            }
            for (int64_t child : link_.GetParentClusters(drive, key)) {
                // A folder may list itself, as an NTFS root does.
                if (child == head.fileNumber || link_.IsFileWrongNumber(child)) continue;
                if (link_.GetFileIsFolder(child)) {
                    // The metafiles only when the user picks them.
                    if (link_.GetFileFirstCluster(child) == CLUSTER_NTFS_SYSTEM_DATA) continue;
                    // A deep-analysis folder before any carving holds nothing to recover.
                    if (link_.GetFileFirstCluster(child) == CLUSTER_DEEP_ANALYSE &&
                        link_.GetParentClusters(drive, CLUSTER_DEEP_ANALYSE).empty())
                        continue;
                    std::vector<std::string> folders = head.folders;
                    if (options_.KeepFolders) folders.push_back(link_.GetFileName(child));
                    // Deletion passes downwards: a live entry inside a deleted folder is filtered
                    // as deleted.
                    queue.push_back({child, std::move(folders), head.deleted || link_.GetFileDeleted(child)});
                    continue;
                }
                if (link_.IsFiltered(child, head.deleted, filter) && !visit(child, head.folders)) return false;
                if (!Continue()) return false;
            }
            // Asked once more per folder, so that a long run of folders without files can be
            // stopped too.
            if (!Continue()) return false;
        }
    }
    return true;
}

// The visitor never ends the walk, so Stopped means that Continue did. No output is touched,
// because Walk gets saving as false.
TRecoveryCount TRecoveryWalk::Count(const TSelectedFiles& selection, const TFileFilter& filter)
{
    TRecoveryCount count;
    count.Stopped = !Walk(selection, filter, false, [&](int64_t fileNumber, const std::vector<std::string>&) {
        const int64_t size = link_.GetRecoverableSize(fileNumber);
        ++count.Files;
        count.Bytes += size;
        count.LargerThanFAT = count.LargerThanFAT || size > FAT_FILE_LIMIT;
        return true;
    });
    return count;
}

TRecoveryResult TRecoveryWalk::Save(const TSelectedFiles& selection, const TFileFilter& filter)
{
    TRecoveryResult result;
    const std::string& out = options_.OutputFolder;
    if (out.empty() || out.front() != '/') {
        result.Error = "no output folder was chosen";
        return result;
    }
    std::error_code ec;
    // True only if the folder is new. That fact is stored below so that files at the top of a new
    // folder need no lookup on disk.
    const bool madeOut = std::filesystem::create_directories(out, ec) && !ec;
    if (ec || !std::filesystem::is_directory(out, ec)) {
        result.Error = "the output folder " + out + " cannot be made: " + (ec ? ec.message() : "not a folder");
        return result;
    }
    // The target's file system is learnt once for the run.
    const TNameRules rules = GetNameRulesForFolder(out);
    // Comes after the output folder exists, because the name rules, the name limit and the file
    // system are all learnt from it.
    state_ = std::make_unique<TState>(out, rules);
    state_->rules = rules;
    state_->kind = GetTargetKind(out);
    state_->save.OutputFolder = out;
    state_->save.Session = std::make_shared<TSaveSession>(std::max(options_.Writers, 0), true);
    // Entered under the path FolderPath builds for an empty list, as this is the key SaveFile will
    // look up.
    state_->folders.emplace(state_->names.FolderPath({}), madeOut);
    const bool stopped = !Walk(selection, filter, true, [&](int64_t fileNumber, const std::vector<std::string>& folders) {
        return SaveFile(fileNumber, folders, result);
    });
    // Waits for the queued files, after a stop as well; it must come before state_ is dropped,
    // since the session belongs to it.
    TakeWritten(true, result);
    result.Stopped = stopped;
    state_.reset();
    return result;
}

// Does nothing outside a run, when there is no session to hold.
void TRecoveryWalk::HoldWriting(bool held)
{
    if (state_ && state_->save.Session) state_->save.Session->Hold(held);
}

// Settles the name, then the size, then saves. False ends the whole walk and is kept for a stop; a
// file that fails or is skipped is recorded in result and returns true, so the next one gets its
// turn.
bool TRecoveryWalk::SaveFile(int64_t fileNumber, const std::vector<std::string>& folders, TRecoveryResult& result)
{
    TState& s = *state_;
    if (links_.FileStarted) links_.FileStarted(fileNumber);
    std::string name = link_.GetFileName(fileNumber);
    // With no CheckName set nobody is asked, and ValidName below makes the name fit.
    if (links_.CheckName && !IsValidOutputName(name, s.rules)) {
        const TNameAnswer answer = s.skipInvalidNames ? naSkipAll : links_.CheckName(false, name, s.rules);
        if (answer != naOk) {
            s.skipInvalidNames = answer == naSkipAll;
            ++result.Skipped;
            return true;
        }
    }
    // References to strings in the state, so their memory is reused from file to file.
    std::string& folder = s.folder;
    folder = s.names.FolderPath(folders);
    std::string& path = s.path;
    path.assign(folder).append(1, '/').append(s.names.ValidName(name));
    // Tested after the path is built, so that the list of failures can say where the file would
    // have gone.
    if (s.ended) {
        result.Failed.push_back({fileNumber, path, "not written: the writing ended at an earlier failure (" +
                                                       result.Error + ")"});
        return true;
    }
    bool replace = false;
    if (s.names.IsTaken(path)) {
        // Two entries of this run with one name (a deleted file beside a live one).
        path = s.names.FilePath(folders, name);
    } else {
        // A file from before the run: replaced only when the user says so.
        for (int round = 0; s.OnDisk(folder, path) && round < 1000; ++round) {
            if (s.renameResult == rrSkipAll && s.askedAll) {
                ++result.Skipped;
                return true;
            }
            if (s.renameResult == rrReplaceAll && s.askedAll) {
                replace = true;
                break;
            }
            std::string proposal;
            // The name without its folder. In later rounds this is the name last tried, not the
            // one from the catalog.
            const std::string base = path.substr(folder.size() + 1);
            for (int k = 2; k < 1000000; ++k) {
                proposal = NumberedName(base, k);
                // A proposal must be free in both places: a queued file of this run may have its
                // name taken without being on disk yet.
                if (!s.names.IsTaken(folder + "/" + proposal) && !s.OnDisk(folder, folder + "/" + proposal)) break;
            }
            TRenameResult answer = rrRenameAll;
            std::string typed;
            // Once all are to be renamed nobody is asked again. The answer then keeps its initial
            // rrRenameAll, so the flag below stays set.
            if (links_.FileExists && !(s.askedAll && s.renameResult == rrRenameAll))
                answer = links_.FileExists(base, folder, proposal, typed);
            s.renameResult = answer;
            s.askedAll = answer == rrReplaceAll || answer == rrRenameAll || answer == rrSkipAll;
            if (answer == rrSkip || answer == rrSkipAll) {
                ++result.Skipped;
                return true;
            }
            if (answer == rrReplace || answer == rrReplaceAll) {
                replace = true;
                break;
            }
            // A typed name is one name in this folder, whatever it holds.
            path = folder + "/" + (answer == rrRename ? s.names.ValidName(TrimText(typed)) : proposal);
            // The new name may belong to another entry of this run, which must not be overwritten.
            if (s.names.IsTaken(path)) path = s.names.FilePath(folders, path.substr(folder.size() + 1));
        }
    }
    // Taken before the writing starts, since a queued file shows up on disk only later. The name
    // stays taken if the file then fails.
    s.names.Take(path);

    const int64_t size = link_.GetFileSize(fileNumber);
    if (s.kind == tkVfat && size > FAT_FILE_LIMIT) {
        result.Failed.push_back({fileNumber, path, "larger than 4 GiB, the most a FAT32 target holds"});
        return true;
    }
    // Once the target was full, a file larger than its room is not read only to fail.
    int64_t room = 0;
    // Free space is asked for only after the target was once full. With 10 MB left a file of 50 MB
    // is listed as failed and one of 2 MB is still tried; if the space cannot be read, the file is
    // tried as well.
    if (const int64_t need = link_.GetRecoverableSize(fileNumber);
        s.full && need > 0 && TargetFreeSpace(folder, room) && need > room) {
        result.Failed.push_back({fileNumber, path,
                                 "does not fit: " + std::to_string(need) + " bytes, " + std::to_string(room) +
                                     " bytes free on the target"});
        return true;
    }
    // The save options are shared by all files of the run, so both fields must be set anew for
    // each. The tag is how TakeWritten learns which file a finished report belongs to.
    s.save.CanReplace = replace;
    s.save.Tag = fileNumber;
    TSaveReport report;
    const bool ok = link_.Recovery(fileNumber, path, s.save, &report);
    if (ok && report.Queued) {
        // Counted when a writer has written it.
        if (!SaveStreams(fileNumber, report.FileName.empty() ? path : report.FileName, result)) return false;
        // Collects what is ready without waiting, so results come in during the walk.
        TakeWritten(false, result);
        return true;
    }
    if (!ok) {
        if (report.Error == seSkipped) {
            ++result.Skipped;
            return true;
        }
        NotWritten(fileNumber, path, report, result);
        // A stop ends the walk; other failures do not.
        return report.Error != seStopped;
    }
    const std::string written = report.FileName.empty() ? path : report.FileName;
    Written(fileNumber, written, report, result);
    return SaveStreams(fileNumber, written, result);
}

// Lists the failure and decides how the run goes on. A full target still leaves smaller files a
// chance, while a failure to create or write sets ended, after which SaveFile tries no more files.
void TRecoveryWalk::NotWritten(int64_t fileNumber, const std::string& path, const TSaveReport& report,
                               TRecoveryResult& result)
{
    const std::string reason = report.Reason.empty() ? "not written" : report.Reason;
    result.Failed.push_back({fileNumber, report.FileName.empty() ? path : report.FileName, reason});
    if (TargetFull(report)) {
        // Tested first, so that a lack of space is not taken for a target that has failed.
        state_->full = true;
    } else if ((report.Error == seWrite || report.Error == seCreate) && result.Error.empty()) {
        // The target itself failed (read-only, gone): the next files would too.
        result.Error = reason;
        state_->ended = true;
    }
}

// Puts each report into exactly one class, the most serious first: incomplete, damaged records,
// overwritten, and otherwise good. FilesWritten and BytesWritten cover the good ones, and the
// bytes of the rest go to OtherBytes.
void TRecoveryWalk::Written(int64_t fileNumber, const std::string& path, const TSaveReport& report,
                            TRecoveryResult& result)
{
    TOverwriteState overwritten = report.Overwritten;
    // The catalog is asked only when the report itself says nothing about overwriting.
    if (overwritten == owNone && fileNumber >= 0) overwritten = link_.GetFileOverwritten(fileNumber);
    if (report.Incomplete()) {
        result.Incomplete.push_back({fileNumber, path, Unreadable(report)});
        result.OtherBytes += report.BytesWritten;
    } else if (overwritten == owDamaged) {
        result.Incomplete.push_back({fileNumber, path, kDamagedRecords});
        result.OtherBytes += report.BytesWritten;
    } else if (overwritten != owNone) {
        result.Overwritten.push_back({fileNumber, path,
                                      overwritten == owWhole ? "its data places belong to other files now"
                                                             : "part of its data places belong to other files now"});
        result.OtherBytes += report.BytesWritten;
    } else {
        ++result.FilesWritten;
        result.BytesWritten += report.BytesWritten;
    }
}

// Called once the file itself is written or queued. Returns false only for a stop; streams that
// cannot be kept are listed and the run goes on.
bool TRecoveryWalk::SaveStreams(int64_t fileNumber, const std::string& written, TRecoveryResult& result)
{
    TState& s = *state_;
    if (!options_.SaveStreams) return true;
    // As "name:stream" files only where ":" may stand in a name.
    if (!TargetKeepsStreams(s.kind) && !(options_.StreamsAsFiles && s.rules == nrPosix)) {
        const int64_t count = link_.GetFileStreamCount(fileNumber);
        if (count <= 0) return true;
        const std::vector<std::string> names = link_.GetFileStreamNames(fileNumber);
        // The list of names may be shorter than the count: with three streams and two names, the
        // third is listed as "stream 3".
        for (int64_t k = 0; k < count; ++k)
            result.StreamsNotSaved.push_back(
                {fileNumber,
                 written + ":" + (size_t(k) < names.size() ? names[size_t(k)] : "stream " + std::to_string(k + 1)),
                 "not saved: the output folder's file system does not keep streams"});
        result.StreamsSkipped += count;
        return true;
    }
    TSaveReport streams;
    const bool streamsOk = link_.RecoveryAllADS(fileNumber, written, s.save, &streams);
    if (streams.FilesWritten > 0) {
        // One of these conditions always leads Written to a class other than good, so streams do
        // not raise FilesWritten.
        if (streams.Incomplete() || link_.GetFileOverwritten(fileNumber) != owNone) {
            Written(fileNumber, written + " (streams)", streams, result);
        } else {
            result.StreamsWritten += streams.FilesWritten;
            result.StreamBytes += streams.BytesWritten;
        }
    }
    // Not an alternative to the branch above: some streams may be written before one fails, and
    // both facts are recorded.
    if (!streamsOk) {
        // A copy, so the reason can name the streams and the entry can point to the file they
        // belong to.
        TSaveReport named = streams;
        named.Reason = "streams: " + streams.Reason;
        named.FileName = written;
        NotWritten(fileNumber, written, named, result);
        if (streams.Error == seStopped) return false;
    }
    return true;
}

// Handles the reports of queued files on the walk's side, so the writers do not touch result here.
// Needs a live state_, hence its calls from within a run.
void TRecoveryWalk::TakeWritten(bool wait, TRecoveryResult& result)
{
    std::vector<TSaveSession::TFinished> finished = state_->save.Session->TakeFinished(wait);
    // Real outcomes go first, because NotWritten may set result.Error here and the second loop
    // quotes it for the files that were not tried.
    for (const TSaveSession::TFinished& done : finished) {
        const TSaveReport& report = done.Report;
        if (report.Error == seNone)
            Written(done.Tag, report.FileName, report, result);
        else if (report.Error != seStopped)
            NotWritten(done.Tag, report.FileName, report, result);
    }
    // Not tried: a writer met the failure that ended the writing first.
    for (const TSaveSession::TFinished& done : finished) {
        if (done.Report.Error != seStopped) continue;
        state_->ended = true;
        result.Failed.push_back(
            {done.Tag, done.Report.FileName,
             "not written: the writing ended at an earlier failure" + (result.Error.empty() ? "" : " (" + result.Error + ")")});
    }
}
