/*
 * Writes the analysed drives and the file catalog to one binary file, and reads such a file back
 * into the running drive list and catalog. A load goes in a fixed order: each drive record is
 * merged into a listed drive or added, saved numbers are mapped to current ones, file records
 * follow under the new numbers, then optional overwrite notes and reader layouts; last, reader
 * states and tree nodes are made. FDrivesAdded, the pairs of saved and current numbers, ties these
 * steps together; during a load FTakenIdentities runs parallel to it. Both directions pump
 * messages between records and stop once CanAbort is set.
 */
#include "engine/savedanalysis/e_uSaveAnalysisInfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <ctime>
#include <filesystem>
#include <unordered_map>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/catalog/e_uFolders.h"
#include "engine/base/e_uReaderTable.h"
#include "engine/savedanalysis/format.h"
#include "foundation/uFunctions.h"
#include "foundation/uMessageLoop.h"

TSaveAnalysisInfo SaveAnalysisInfo;
// Set once the file is open and known to be regular, and dropped after Announce, so callbacks made
// while drives are merged and announced can see it. Load drops it again, which covers an exception
// thrown inside LoadRun.
bool IsLoadingAnalysis = false;

struct TMergeDrive {
    dai::TSavedDrive Saved;
};

namespace {

// Uses errno as it stands at the call, so another library call made in between can change the
// message.
std::string ErrnoText(const char* what, const std::string& path)
{
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

// The last component of a path.
std::string FileNameOf(const std::string& path)
{
    // A path without a slash is its own name; "/data/disk.img" gives "disk.img".
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether a listed drive is the one a loaded record describes: the fields a
// drive is recognised by, and the device it lies on, so that a disk that only
// looks the same is not taken. An image file may have moved; then its name
// decides.
bool Matches(const TDriveInfo& listed, const dai::TSavedDrive& saved)
{
    const TDriveInfo& d = saved.Info;
    const TDriveDetails& a = listed.Details();
    const TDriveDetails& b = d.Details();
    // One difference is enough to refuse the drive.
    if (listed.VolumeName != d.VolumeName || a.Serial != b.Serial || !(listed.DriveTypes == d.DriveTypes) ||
        !(listed.PartitionType == d.PartitionType) || listed.DefaultSystem != d.DefaultSystem ||
        a.DefaultFirstSector != b.DefaultFirstSector || a.DefaultBytesPerSector != b.DefaultBytesPerSector ||
        a.DefaultSectorsCount != b.DefaultSectorsCount || a.DefaultSectorsPerCluster != b.DefaultSectorsPerCluster)
        return false;
    // A cut record holds only the start of its path, so the listed path must begin with it and be
    // longer: "/dev/ab" takes "/dev/abc" but not "/dev/ab" itself.
    if (saved.DriveCut) return listed.Drive.compare(0, d.Drive.size(), d.Drive) == 0 && listed.Drive.size() > d.Drive.size();
    if (listed.Drive == d.Drive) return true;
    // "/old/disk.img" in the record matches a listed image "/new/disk.img". An empty saved path is
    // kept out, as it names no file to compare.
    return listed.DeviceKind == dkImageFile && !d.Drive.empty() && FileNameOf(listed.Drive) == FileNameOf(d.Drive);
}

// Works in place, so the count and order of the array members stay as they were even when some of
// them have no current number.
void RemapDisks(std::vector<TRaidDisk>& disks, const std::unordered_map<int32_t, int32_t>& map)
{
    for (TRaidDisk& disk : disks) {
        const auto it = map.find(disk.DriveNumber);
        disk.DriveNumber = it == map.end() ? -1 : it->second;  // a member not taken is missing
    }
}

// Unlike RemapDisks, drops the numbers that have no counterpart and keeps the order of the rest:
// {2, 5, 7} with 2 to 0 and 7 to 3 becomes {0, 3}.
void RemapList(std::vector<int32_t>& numbers, const std::unordered_map<int32_t, int32_t>& map)
{
    std::vector<int32_t> kept;
    for (int32_t n : numbers) {
        const auto it = map.find(n);
        if (it != map.end()) kept.push_back(it->second);
    }
    numbers = std::move(kept);
}

}  // namespace

std::string TSaveAnalysisInfo::GetDefaultFileName(const std::string& fileExt)
{
    char date[64] = {};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // The locale's date form may contain slashes, which would split the name into directories;
    // they are replaced below. fileExt is expected without its dot.
    std::strftime(date, sizeof(date), "%x", &local);
    return "Tarnwick (" + ReplaceInvalidFileNameChars(date, U'_') + ")." + fileExt;
}

// Puts the count in place of the first "%s", or after the text if there is none: with 12 files,
// "Added %s files" gives "Added 12 files" and "Added" gives "Added 12". The text is searched, not
// used as a printf format, so other percent signs stay as they are. With no files the result is
// empty.
std::string TSaveAnalysisInfo::InfoText(const std::string& format) const
{
    if (FFilesAdded == 0) return {};
    std::string text = format;
    const size_t at = text.find("%s");
    const std::string count = FormatThousands(FFilesAdded);
    if (at == std::string::npos) return text + " " + count;
    return text.replace(at, 2, count);
}

// The position is a fraction that ends at 1; the callback is optional.
void TSaveAnalysisInfo::Progress(double position)
{
    if (OnProgress) OnProgress(position);
}

// Turns a drive number stored in the file into the current one. The -1 for a drive that was not
// taken makes LoadRun drop its file records and ReadLayouts pass over its layouts.
int32_t TSaveAnalysisInfo::NewNumberOf(int32_t oldNumber) const
{
    for (const TDriveAdded& a : FDrivesAdded)
        if (a.OldNumber == oldNumber) return a.NewNumber;
    return -1;
}

// Keeps two records that look alike from being merged into the same listed drive.
bool TSaveAnalysisInfo::IsTaken(int32_t newNumber) const
{
    return std::any_of(FDrivesAdded.begin(), FDrivesAdded.end(),
                       [&](const TDriveAdded& a) { return a.NewNumber == newNumber; });
}

// --- saving ------------------------------------------------------------------

bool TSaveAnalysisInfo::Save(const std::string& fileName, bool canSaveThumbnails)
{
    FDrivesAdded.clear();
    FFilesAdded = 0;
    FLastError.clear();
    FFileName = fileName;
    FCanSaveThumbnails = canSaveThumbnails;
    CanAbort = false;
    try {
        SaveRun();
    } catch (const std::exception& e) {
        // An exception ends as an ordinary failure; a more exact message set before it is kept.
        FOperationResult = false;
        if (FLastError.empty()) FLastError = std::string("the analysis could not be saved: ") + e.what();
    }
    FFileName.clear();
    return FOperationResult;
}

bool TSaveAnalysisInfo::SaveRun()
{
    FOperationResult = false;
    if (FFileName.empty()) {
        FLastError = "no file name";
        return false;
    }
    // Written beside the target and renamed over it once complete.
    std::string temp = FFileName + ".XXXXXX";
    // mkstemp replaces the X's inside temp itself, so temp then holds the real name for the rename
    // and the unlink. Being in the target's directory keeps the rename within one file system.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        FLastError = ErrnoText("cannot create a file beside", FFileName);
        return false;
    }
    // mkstemp makes the file readable by its owner alone. The umask can only be read by setting
    // it, so it is set and put back at once; the file then gets the rights of a normally created
    // one, such as 0644 for a mask of 022.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);

    dai::TWriter w(fd);
    bool complete = false;
    std::string error;
    // Each early return leaves complete false and still passes through the flush, close and
    // clean-up below.
    [&] {
        w.Bytes(dai::kMagic, sizeof(dai::kMagic));
        w.Int(dai::kVersion, 1);
        w.Bool(FCanSaveThumbnails);
        // Fills the header to 32 bytes: 8 for the magic and version, 1 for the thumbnail flag and
        // these 23, which the loader skips.
        for (int i = 0; i < 23; ++i) w.Int(0, 1);
        ProcessMessages();
        if (CanAbort) return;

        w.Bytes(dai::kSectionMarker, sizeof(dai::kSectionMarker));
        // The count stands before the records, so the drives with any analysis are gathered first.
        // The layouts further down use the same list.
        std::vector<int32_t> analysed;
        for (int32_t n = 0; n < Drives.Count(); ++n)
            if (Drives.List[n].Analysed != aiNone || Drives.List[n].DeepAnalysed != aiNone) analysed.push_back(n);
        w.Int(static_cast<int64_t>(analysed.size()), 4);
        for (int32_t n : analysed) {
            if (!dai::WriteDriveRecord(w, n, Drives.List[n], error)) return;
            // Nothing is renumbered while saving, so both numbers are the same.
            FDrivesAdded.push_back({n, n, false});
            ProcessMessages();
            if (CanAbort || w.Failed()) return;
        }

        w.Bytes(dai::kSectionMarker, sizeof(dai::kSectionMarker));
        const int64_t count = Files.Count();
        w.Int(count, 4);
        TFile file;
        std::vector<std::pair<int64_t, TOverwriteState>> overwritten;
        // Entries are not filtered by drive: one whose drive has no record is written too, and is
        // dropped on loading because NewNumberOf does not find it.
        for (int64_t i = 0; i < count; ++i) {
            // The mark is kept by record index and written after the end marker as a note.
            if (Files.Overwritten(i) != owNone) overwritten.emplace_back(i, Files.Overwritten(i));
            // The count has already been written, so an unreadable entry cannot be left out; it
            // ends the save.
            if (!Files.Get(i, file) || !dai::WriteFileRecord(w, file, FCanSaveThumbnails, error)) {
                if (error.empty()) error = "a catalog entry could not be read";
                return;
            }
            ++FFilesAdded;
            Progress(static_cast<double>(i + 1) / static_cast<double>(count));
            ProcessMessages();
            if (CanAbort || w.Failed()) return;
        }
        w.Bytes(dai::kEndMarker, sizeof(dai::kEndMarker));
        // Layouts inferred by a full scan, which the drive records cannot hold.
        dai::TWriter layouts;
        // Layouts are buffered because their count comes first and is known only when each reader
        // has been asked.
        int64_t layoutCount = 0;
        for (int32_t n : analysed) {
            const TDriveInfo& d = Drives.List[n];
            const TFileSystemReader* reader = GetFileSystemReader(d.FileSystem);
            if (!reader || !reader->WriteSavedLayout || reader->SavedBlock < 0) continue;
            // Each layout gets its own writer: its length is known before its header is written,
            // and one that fails or is too long is left out without touching the others.
            dai::TWriter record;
            if (!reader->WriteSavedLayout(d, record) || record.Failed() ||
                static_cast<int64_t>(record.Buffered().size()) > dai::kLayoutRecordMaxBytes)
                continue;
            // The record header takes 7 bytes, drive number 4, reader slot 1 and length 2, which
            // is the least size ReadLayouts passes to Count.
            layouts.Int(n, 4);
            layouts.Int(reader->SavedBlock, 1);
            layouts.Int(static_cast<int64_t>(record.Buffered().size()), 2);
            layouts.Bytes(record.Buffered().data(), record.Buffered().size());
            ++layoutCount;
        }
        // The notes come first, even none: a reader that knows only them stops there.
        if (!overwritten.empty() || layoutCount > 0) dai::WriteOverwriteNotes(w, overwritten);
        // Layouts are an extra: if buffering them failed they are left out and the save still
        // counts as complete.
        if (layoutCount > 0 && !layouts.Failed()) {
            w.Bytes(dai::kLayoutMarker, sizeof(dai::kLayoutMarker));
            w.Int(layoutCount, 4);
            w.Bytes(layouts.Buffered().data(), layouts.Buffered().size());
        }
        complete = true;
    }();

    // The data is flushed, synced and closed before the rename, so the target name never points at
    // a file still being written. Flush stands first so that it runs even after an early stop.
    complete = w.Flush() && complete && ::fsync(fd) == 0;
    if (::close(fd) != 0) complete = false;
    if (complete && ::rename(temp.c_str(), FFileName.c_str()) != 0) {
        FLastError = ErrnoText("cannot replace", FFileName);
        complete = false;
    }
    // On failure only the temporary file goes; a file already under the target name stays as it
    // was.
    if (!complete) {
        ::unlink(temp.c_str());
        // A message from the record writers outranks the system's. When CanAbort stopped a healthy
        // write neither applies, and FLastError stays empty.
        if (!error.empty()) FLastError = "the analysis cannot be saved: " + error;
        else if (w.Failed()) FLastError = ErrnoText("cannot write", FFileName);
        return false;
    }
    FOperationResult = true;
    return true;
}

// --- loading -----------------------------------------------------------------

bool TSaveAnalysisInfo::Load(const std::string& fileName, bool withThumbnailsOnly)
{
    // The two lists are paired by index, so they must be emptied together.
    FDrivesAdded.clear();
    FTakenIdentities.clear();
    FFilesAdded = 0;
    FLastError.clear();
    FFileName = fileName;
    FWithThumbnailsOnly = withThumbnailsOnly;
    CanAbort = false;
    try {
        LoadRun();
    } catch (const std::exception& e) {
        FOperationResult = false;
        if (FLastError.empty()) FLastError = std::string("the analysis could not be loaded: ") + e.what();
    }
    IsLoadingAnalysis = false;
    FFileName.clear();
    return FOperationResult;
}

// Nothing is rolled back: drives and files taken before an error or abort stay in the lists and
// still get their numbers, states and nodes. Only the result, FLastError and the absence of the
// OnLoaded call tell such a load from a complete one.
bool TSaveAnalysisInfo::LoadRun()
{
    FOperationResult = false;
    FIncorrectVersion = false;
    const int fd = ::open(FFileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        FLastError = ErrnoText("cannot open", FFileName);
        return false;
    }
    struct stat st {};
    // The reader is given the file's size, which a pipe or device does not report usefully, so
    // only regular files are taken.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        FLastError = FFileName + " is not a file";
        ::close(fd);
        return false;
    }
    dai::TReader r(fd, st.st_size);
    // The full-analysis flag is left as the user chose it: a taken drive's
    // entries were cleared and a new drive has none, so there is nothing to
    // merge, and merging equal entries would only cost a lookup per entry.
    IsLoadingAnalysis = true;

    bool drivesRead = false;
    const bool complete = [&] {
        uint8_t head[8] = {};
        if (!r.Take(head, 8)) return false;
        if (std::memcmp(head, dai::kMagic, sizeof(dai::kMagic)) != 0) return r.Fail("not a saved analysis");
        // The version is the byte right after the magic.
        if (head[7] != dai::kVersion) {
            FIncorrectVersion = true;
            return r.Fail("a saved analysis of version " + std::to_string(head[7]));
        }
        bool thumbnails = false;
        r.Bool(thumbnails);
        if (FWithThumbnailsOnly && !thumbnails) {
            // This flag also marks a readable file that lacks the thumbnails the caller asked for,
            // not just another version.
            FIncorrectVersion = true;
            return r.Fail("a saved analysis without thumbnails");
        }
        r.Skip(23);
        ProcessMessages();
        if (CanAbort || r.Failed()) return false;

        uint8_t marker[4] = {};
        if (r.Take(marker, 4) && std::memcmp(marker, dai::kSectionMarker, 4) != 0) return r.Fail("no drive section");
        int64_t count = 0;
        if (!r.Count(dai::MinDriveRecordBytes(), count)) return false;
        for (int64_t i = 0; i < count; ++i) {
            TMergeDrive loaded;
            TDrives::ClearInfo(loaded.Saved.Info);
            const bool read = dai::ReadDriveRecord(r, loaded.Saved, true);
            // Merging goes record by record in file order, since a sub-drive with no match is
            // added only if a drive taken before it lists its saved number.
            if (read) MergeDrive(loaded);
            // A state loaded for a drive not taken (or not read whole) goes.
            if (Drives.FindByIdentity(loaded.Saved.Info.Identity) < 0) ForgetReaderStates(loaded.Saved.Info.Identity);
            if (!read) return false;
            ProcessMessages();
            if (CanAbort) return false;
        }
        drivesRead = true;
        // Runs after the last drive record, because lists may name drives that come later in the
        // file and MergeDrive still looks up saved numbers in them.
        RenumberDrives();

        if (r.Take(marker, 4) && std::memcmp(marker, dai::kSectionMarker, 4) != 0) return r.Fail("no file section");
        if (!r.Count(dai::MinFileRecordBytes(), count)) return false;
        // Every stored field is read over the last record's; the rest keep their initial values.
        TFile file;
        TFiles::ClearInfo(file.FileInfo, 0);
        // Where each record went in the catalog (-1: dropped), for the notes after the end marker.
        std::vector<int64_t> added(static_cast<size_t>(count), -1);
        for (int64_t i = 0; i < count; ++i) {
            if (!dai::ReadFileRecord(r, file)) return false;
            TFileInfo& f = file.FileInfo;
            // Root directory records are dropped too, whatever their drive.
            const int32_t to = TFiles::IsRootDir(f) ? -1 : NewNumberOf(f.aDriveNumber);
            if (to >= 0) {
                if (!f.Thumbnail.Image.empty() && !dai::IsDecodableJpeg(f.Thumbnail.Image.data(), f.Thumbnail.Image.size()))
                    f.Thumbnail.Image.clear();  // no usable picture; the record was still read to its end
                f.aDriveNumber = to;
                added[static_cast<size_t>(i)] = Files.Add(f, file.ParentCluster, true);
                // A negative result means the catalog did not take the entry; it is not counted,
                // and its note is ignored later.
                if (added[static_cast<size_t>(i)] >= 0) ++FFilesAdded;
            }
            Progress(static_cast<double>(i + 1) / static_cast<double>(count));
            ProcessMessages();
            if (CanAbort) return false;
        }
        // A file without records never reaches the report in the loop.
        Progress(1);
        uint8_t end[3] = {};
        r.Take(end, 3);  // every record is complete before it: a missing end marker loses nothing
        if (r.Failed() || r.Left() == 0) return true;
        std::vector<std::pair<int64_t, TOverwriteState>> overwritten;
        // Peek leaves the marker in place, so a layout section directly after the end marker goes
        // on to the test below without being read as notes.
        if (r.Peek(marker, 4) && std::memcmp(marker, dai::kLayoutMarker, 4) != 0) {
            if (!dai::ReadOverwriteNotes(r, count, overwritten)) return false;
            // Notes name records by their index in the file. The catalog index differs once a
            // record was dropped or the catalog was not empty, so added translates it.
            for (const auto& [record, state] : overwritten)
                if (added[static_cast<size_t>(record)] >= 0)
                    Files.SetOverwritten(added[static_cast<size_t>(record)], state);
        }
        if (r.Failed() || r.Left() == 0) return !r.Failed();
        if (r.Take(marker, 4) && std::memcmp(marker, dai::kLayoutMarker, 4) != 0)
            return r.Fail("unknown data after the overwrite notes");
        return ReadLayouts(r);
    }();
    // The numbers must be mapped exactly once, also when the drive section broke off. With 3 to 5
    // and 5 to 8, a second pass would turn a mapped 5 into 8.
    if (!drivesRead) RenumberDrives();
    // The readers' states are made once every layout record was read.
    DescribeTakenDrives();
    // After an abort the message stays empty, so the caller can tell it from an error.
    if (!complete && !CanAbort) FLastError = r.Error().empty() ? "the load was stopped" : r.Error();

    Announce();
    IsLoadingAnalysis = false;
    ::close(fd);
    if (!complete) return false;
    FLastError.clear();
    // Called only for a complete load, with the file closed and IsLoadingAnalysis down, and given
    // the current drive numbers.
    if (OnLoaded) {
        std::vector<int32_t> numbers;
        for (const TDriveAdded& a : FDrivesAdded) numbers.push_back(a.NewNumber);
        OnLoaded(numbers);
    }
    FOperationResult = true;
    return true;
}

// Hands each layout to the reader its slot names. The stored length frames the record, so one that
// nobody wants can be passed over without being understood.
bool TSaveAnalysisInfo::ReadLayouts(dai::TReader& r)
{
    int64_t count = 0;
    if (!r.Count(7, count)) return false;
    for (int64_t i = 0; i < count; ++i) {
        uint64_t number = 0, slot = 0, length = 0;
        if (!r.Int(4, number) || !r.Int(1, slot) || !r.Int(2, length)) return false;
        if (static_cast<int64_t>(length) > r.Left()) return r.Fail("a layout record runs past the end of the file");
        const int64_t end = r.Position() + static_cast<int64_t>(length);
        const TFileSystemReader* reader = SavedBlockReader(static_cast<int32_t>(slot));
        const int32_t to = NewNumberOf(static_cast<int32_t>(number));
        // A record of a drive not taken, or of another system than the drive's now, is passed over.
        if (reader && reader->ReadSavedLayout && !Drives.IsWrongNumber(to) &&
            reader->Serves(Drives.List[to].FileSystem)) {
            if (!reader->ReadSavedLayout(r, Drives.List[to])) return r.Fail("a layout record out of range");
            if (r.Position() > end) return r.Fail("a layout record longer than it says");
        }
        // Moves to the record's end whatever was consumed: a record of 40 bytes at 100 whose
        // reader stopped at 130 skips 10, an unused one all 40.
        if (!r.Skip(end - r.Position())) return false;
    }
    return true;
}

// Finds the listed drive a record belongs to and puts the saved analysis on it, or adds the drive.
// Returning without an entry in FDrivesAdded means "not taken", and the record's files are then
// dropped.
void TSaveAnalysisInfo::MergeDrive(TMergeDrive& loaded)
{
    const dai::TSavedDrive& saved = loaded.Saved;
    const int32_t s = saved.Number;
    int32_t found = -1;
    // The saved number is tried first, so that of several drives that look alike the one in the
    // same place wins.
    if (!Drives.IsWrongNumber(s) && !IsTaken(s) && Matches(Drives.List[s], saved)) found = s;
    for (int32_t n = 0; found < 0 && n < Drives.Count(); ++n)
        if (n != s && !IsTaken(n) && Drives.List[n].IsSubDrive == saved.Info.IsSubDrive &&
            Matches(Drives.List[n], saved))
            found = n;

    if (found >= 0) {
        // Deleting sub-drives shifts list positions, so the drive is found again by its identity,
        // which does not depend on position.
        const uint64_t identity = Drives.List[found].Identity;
        if (AnalyseDriverLinks.DeleteSubdrives) {
            AnalyseDriverLinks.DeleteSubdrives(found);
            // Drives after the deleted sub-drives moved down: taken ones too.
            for (size_t k = 0; k < FDrivesAdded.size(); ++k)
                FDrivesAdded[k].NewNumber = Drives.FindByIdentity(FTakenIdentities[k]);
            found = Drives.FindByIdentity(identity);
            if (found < 0) return;
        }
        // The old entries go first, or the loaded ones would stand beside them.
        Files.Clear(found, false);
        TDriveInfo& d = Drives.List[found];
        // The analysis comes from the file, but what ties the drive to this run is kept from the
        // listed one: identity, path, letter, device kind, volumes, and the LVM and RAID members.
        TDriveInfo record = saved.Info;
        record.Identity = d.Identity;
        record.Drive = d.Drive;
        record.DriveLetter = d.DriveLetter;
        record.DeviceKind = d.DeviceKind;
        record.Volumes = d.Volumes;  // numbers of this run; the stored ones are stale
        if (d.HasDetails() || record.HasDetails()) {
            record.Details().LVMInfo = d.Details().LVMInfo;
            record.Details().RaidInfo.Disks = d.Details().RaidInfo.Disks;
        }
        // The old states must go before the loaded ones move in under the same identity; the other
        // way round the loaded ones would be lost.
        ForgetReaderStates(d.Identity);
        MoveReaderStates(saved.Info.Identity, d.Identity);
        d = std::move(record);
        // The true tells RenumberDrives that volumes, LVM and RAID already hold current numbers,
        // and Announce that the drive is not new.
        FDrivesAdded.push_back({s, found, true});
        FTakenIdentities.push_back(identity);
        return;
    }

    const TDriveInfo& info = saved.Info;
    bool add = false;
    if (info.IsSubDrive) {
        // The parents' lists still hold saved numbers here.
        for (const TDriveAdded& a : FDrivesAdded) {
            if (Drives.IsWrongNumber(a.NewNumber)) continue;
            // If a taken disk's saved list is {4, 5}, an unmatched sub-drive saved as 5 is added
            // and one saved as 9 is not.
            const std::vector<int32_t>& subDrives = Drives.List[a.NewNumber].SubDrives;
            add = add || std::find(subDrives.begin(), subDrives.end(), s) != subDrives.end();
        }
    } else {
        // A drive that is no sub-drive and has none of these types is not added when it is absent
        // from the list.
        add = info.DriveTypes.Contains(dtFound) || info.DriveTypes.Contains(dtMounted) ||
              info.DriveTypes.Contains(dtVirtual);
    }
    if (!add || saved.DriveCut) return;  // a cut path cannot be read
    TDriveInfo record = info;
    // Read as the drives on the same device are; a mounted image by its file.
    record.DeviceKind = info.DriveTypes.Contains(dtMounted) ? dkImageFile : dkRegion;
    // A listed drive on the same path knows the kind better than the guess above; the first with a
    // known kind decides.
    for (const TDriveInfo& other : Drives.List)
        if (other.Drive == record.Drive && other.DeviceKind != dkNone) {
            record.DeviceKind = other.DeviceKind;
            break;
        }
    const int32_t n = Drives.Add(record, false);
    if (n < 0) return;
    FDrivesAdded.push_back({s, n, false});
    FTakenIdentities.push_back(Drives.List[n].Identity);
}

// Changes the saved drive numbers inside the taken drives to current ones. References to drives
// not taken leave the plain lists, and become -1 in RAID and LVM structures, where the position
// matters.
void TSaveAnalysisInfo::RenumberDrives()
{
    std::unordered_map<int32_t, int32_t> map;
    for (const TDriveAdded& a : FDrivesAdded) map.emplace(a.OldNumber, a.NewNumber);
    for (const TDriveAdded& a : FDrivesAdded) {
        if (Drives.IsWrongNumber(a.NewNumber)) continue;
        TDriveInfo& d = Drives.List[a.NewNumber];
        // SubDrives comes from the file even for a replaced drive, so it is always mapped.
        RemapList(d.SubDrives, map);
        if (!a.Replaced) RemapList(d.Volumes, map);
        if (!d.HasDetails()) continue;
        TDriveDetails& x = d.Details();
        // A replaced drive kept its own RAID and LVM members; mapping their current numbers as if
        // they were saved ones would point them at other drives.
        if (!a.Replaced) {
            RemapDisks(x.RaidInfo.Disks, map);
            for (TLVMSegment& s : x.LVMInfo.Segments) {
                const auto it = map.find(s.Stripe.DriveNumber);
                s.Stripe.DriveNumber = it == map.end() ? -1 : it->second;
                RemapDisks(s.Raid.Disks, map);
            }
        }
        // These two come from the file in both cases.
        RemapDisks(x.DefaultRaidInfo.Disks, map);
        for (TWSSSegment& s : x.WSSInfo.Segments) RemapDisks(s.Raid.Disks, map);
    }
}

// Each taken volume's reader makes its state from the block loaded with it
// and the volume's own structures; a drive whose block was empty (a file of
// an earlier writer) or did not fit the volume is described again from the
// volume alone. The record keeps what was loaded.
void TSaveAnalysisInfo::DescribeTakenDrives()
{
    for (const TDriveAdded& a : FDrivesAdded) {
        if (Drives.IsWrongNumber(a.NewNumber)) continue;
        TDriveInfo& d = Drives.List[a.NewNumber];
        const TFileSystemReader* reader = GetFileSystemReader(d.FileSystem);
        if (!reader || d.Analysed == aiNone) continue;
        // The reader is given the drive itself and may write to it; putting the copy back restores
        // the loaded values. Only the identity is kept as the reader left it, since reader states
        // are kept by identity.
        const TDriveInfo loaded = d;
        const bool used = reader->UseLoadedState && reader->UseLoadedState(TDriveContext{d, a.NewNumber});
        // Also the way for a reader that has no UseLoadedState at all.
        if (!used && reader->GetDriveInfo) reader->GetDriveInfo(TDriveContext{d, a.NewNumber});
        const uint64_t identity = d.Identity;
        d = loaded;
        d.Identity = identity;
        ProcessMessages();
    }
}

// The drives added get their nodes first (a volume's goes below its disk's),
// then each drive's node is filled from the catalog with the volumes below
// it, so that none keeps the placeholder that would analyse it again.
void TSaveAnalysisInfo::Announce()
{
    for (const TDriveAdded& a : FDrivesAdded) {
        // Replaced drives were in the list before the load, so only added ones are announced.
        if (!a.Replaced && Drives.OnAdded) Drives.OnAdded(a.NewNumber);
        ProcessMessages();
    }
    for (const TDriveAdded& a : FDrivesAdded) {
        if (Drives.IsWrongNumber(a.NewNumber) || Drives.List[a.NewNumber].IsSubDrive) continue;
        Folders.FillDriveNodes(Folders.GetDriveRootNode(a.NewNumber));
        ProcessMessages();
    }
}

// Lists the drives of a saved file without touching the drive list or the catalog. It stops before
// the file section and leaves numbers inside the records as saved. If a record is broken, those
// before it stay in drives although the result is false.
bool ReadSavedDrives(const std::string& fileName, std::vector<TDriveInfo>& drives, std::string& error)
{
    drives.clear();
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = ErrnoText("cannot open", fileName);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = fileName + " is not a file";
        return false;
    }
    dai::TReader r(fd, st.st_size);
    uint8_t head[8] = {}, marker[4] = {};
    int64_t count = 0;
    if (r.Take(head, 8) && (std::memcmp(head, dai::kMagic, sizeof(dai::kMagic)) != 0 || head[7] != dai::kVersion))
        r.Fail("not a saved analysis of this version");
    // The thumbnail flag and the 23 filling bytes, neither needed here.
    r.Skip(24);
    if (r.Take(marker, 4) && std::memcmp(marker, dai::kSectionMarker, 4) != 0) r.Fail("no drive section");
    if (r.Count(dai::MinDriveRecordBytes(), count)) {
        for (int64_t i = 0; i < count; ++i) {
            dai::TSavedDrive saved;
            if (!dai::ReadDriveRecord(r, saved, false)) break;
            drives.push_back(std::move(saved.Info));
        }
    }
    ::close(fd);
    error = r.Error();
    // The checks above do not return by themselves; what they found is judged here, after the file
    // is closed.
    return !r.Failed();
}
