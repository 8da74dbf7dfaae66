#include "engine/recovery/e_uFileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/catalog/e_uFileSystems.h"
#include "engine/sectors/e_uReadSectors.h"
#include "foundation/uMessageLoop.h"
#include "foundation/uFunctions.h"

namespace fs = std::filesystem;

TFileWriterLinks FileWriterLinks;

namespace {

// An output folder held open; closed when the last file queued into it is done.
struct TFolderHandle {
    int Fd = -1;
    int Writer = 0;  // the writer thread its files go to
    std::atomic<int>& Open;  // the session's count of open folders
    TFolderHandle(int fd, int writer, std::atomic<int>& open) : Fd(fd), Writer(writer), Open(open) { ++Open; }
    TFolderHandle(const TFolderHandle&) = delete;
    TFolderHandle& operator=(const TFolderHandle&) = delete;
    ~TFolderHandle()
    {
        if (Fd >= 0) ::close(Fd);
        --Open;
    }
};
using PFolder = std::shared_ptr<TFolderHandle>;

// A file read whole, waiting for a writer.
struct TQueuedFile {
    PFolder Folder;
    size_t NameAt = 0;  // where its one name inside Folder starts in Report.FileName
    std::vector<uint8_t> Data;
    TTimeStamp Times;  // turned into the file's times by the writer
    bool Replace = false;
    int64_t Tag = -1;
    TSaveReport Report;
    const char* Name() const { return Report.FileName.c_str() + NameAt; }
};

// Files are handed to a writer this many at a time (or when the caller waits
// for the writers), and a writer takes all its queue at once: the lock is
// taken a few times per batch, not per file.
constexpr size_t kHandOver = 32;
// Queued files at most, and their bytes: the reader stays this far ahead.
constexpr size_t kMaxQueuedFiles = 4096;
constexpr int64_t kMaxQueuedBytes = 64 << 20;
// Folders kept open for the next files at most; queued files hold their own
// folder open, and no more files are queued while more than kMaxHeldFolders
// are (a recovery of many folders with one file each stays far below the
// process's limit of open descriptors).
constexpr size_t kMaxOpenFolders = 64;
constexpr int kMaxHeldFolders = 256;
// Buffers of written files kept for the next files to be read into (each at
// most a piece), up to this many bytes: enough for the files in flight between
// reader and writers, so that a run of small files allocates none in the end.
constexpr int64_t kMaxSpareBytes = 16 << 20;
constexpr int64_t kMinBuffer = 4096;

}  // namespace

struct TSaveSession::TState {
    bool Run = false;
    // A run reads many small files in the order they lie: a window of the source serves them.
    std::unique_ptr<TSourceWindows> Windows;
    std::atomic<int> OpenFolders{0};  // before every handle, which counts itself here

    // Folders: the output folder and those below it, by their normal path.
    std::string Root;
    PFolder RootFolder;
    std::unordered_map<std::string, PFolder> Folders;
    int NextWriter = 0;
    // The folder of the last file as its caller spelled it, and under which output folder.
    std::string LastGiven, LastRootGiven, LastNormal;
    PFolder LastFolder;
    // The name rules of the last folder that got streams.
    std::string RulesFolder;
    TNameRules Rules = nrWindows;
    // Readers whose caches are dropped when the run ends.
    std::vector<const TFileSystemReader*> Readers;
    // The pieces of the files the caller writes itself are read into this
    // one buffer: no allocation per file or piece.
    TByteDynArray Piece;

    // Writers: one queue each; a folder's files all go to one writer. The
    // caller gathers files in its own outbox first.
    std::vector<std::thread> Threads;
    std::vector<std::vector<TQueuedFile>> Outbox;
    // Buffers the writers are done with (Spare, under the lock) and those the
    // caller took from them (Free, the caller's own): a queued file's data
    // reuses the memory of a written one.
    std::vector<TByteDynArray> Spare, Free;
    int64_t SpareBytes = 0;  // capacity of the Spare buffers
    std::vector<std::vector<TQueuedFile>> Queues;
    std::vector<std::unique_ptr<std::condition_variable>> Wake;
    std::mutex Mutex;
    std::condition_variable Room, Idle;
    size_t Pending = 0;  // queued or being written
    int64_t PendingBytes = 0;
    bool Ending = false;
    std::atomic<bool> Held{false};  // the writers wait before their next file (set under the lock)
    bool Waiting = false;  // the caller waits for room
    std::atomic<bool> Broken{false};  // a file could not be created or written: the rest are not tried
    std::vector<TFinished> Finished;
    std::atomic<bool> AnyFinished{false};

    void Forget()
    {
        Folders.clear();
        RootFolder.reset();
        Root.clear();
        LastFolder.reset();
        LastGiven.clear();
    }
    void WriterLoop(size_t k);
    void Post(TQueuedFile&& file);
    TByteDynArray TakeBuffer()
    {
        if (Free.empty()) return {};
        TByteDynArray buffer = std::move(Free.back());
        Free.pop_back();
        return buffer;
    }
    // Hands writer k the files of its outbox, once there is room for them.
    void HandOver(size_t k);
    void HandOverAll()
    {
        for (size_t k = 0; k < Outbox.size(); ++k)
            if (!Outbox[k].empty()) HandOver(k);
    }
    void WaitIdle(std::unique_lock<std::mutex>& lock)
    {
        Idle.wait(lock, [&] { return Pending == 0; });
    }
    void WaitIdle()
    {
        HandOverAll();
        std::unique_lock<std::mutex> lock(Mutex);
        WaitIdle(lock);
    }
};

TSaveSession::TSaveSession(int writers, bool run) : state_(std::make_unique<TState>())
{
    state_->Run = run;
    if (run) state_->Windows = std::make_unique<TSourceWindows>();
    for (int k = 0; k < writers; ++k) {
        state_->Queues.emplace_back();
        state_->Outbox.emplace_back();
        state_->Wake.push_back(std::make_unique<std::condition_variable>());
    }
    for (int k = 0; k < writers; ++k) state_->Threads.emplace_back([s = state_.get(), k] { s->WriterLoop(size_t(k)); });
}

TSaveSession::~TSaveSession()
{
    state_->HandOverAll();
    {
        std::lock_guard<std::mutex> lock(state_->Mutex);
        state_->Ending = true;
    }
    for (auto& wake : state_->Wake) wake->notify_all();
    for (std::thread& t : state_->Threads) t.join();
    for (const TFileSystemReader* reader : state_->Readers)
        if (reader->ClearMemory) reader->ClearMemory();
}

bool TSaveSession::HasWriters() const { return !state_->Threads.empty(); }

void TSaveSession::Hold(bool held)
{
    {
        std::lock_guard<std::mutex> lock(state_->Mutex);
        state_->Held = held;
    }
    if (!held)
        for (auto& wake : state_->Wake) wake->notify_all();
}

std::vector<TSaveSession::TFinished> TSaveSession::TakeFinished(bool wait)
{
    std::vector<TFinished> result;
    if (wait) state_->HandOverAll();
    else if (!state_->AnyFinished.load()) return result;
    std::unique_lock<std::mutex> lock(state_->Mutex);
    if (wait) state_->WaitIdle(lock);
    state_->AnyFinished = false;
    result.swap(state_->Finished);
    return result;
}

bool TargetFull(const TSaveReport& report)
{
    return (report.Error == seCreate || report.Error == seWrite) &&
           (report.SystemError == ENOSPC || report.SystemError == EDQUOT || report.SystemError == EFBIG);
}

namespace {

void Fail(TSaveReport& report, TSaveError error, int systemError, const std::string& what)
{
    report.Error = error;
    report.SystemError = systemError;
    report.Reason = systemError ? what + ": " + std::strerror(systemError) : what;
}

// True when `path` lies strictly inside `folder` (both absolute and normal).
bool IsInside(const fs::path& folder, const fs::path& path)
{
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
    absolute = absolute.lexically_normal();
    // "a/b/" names the folder b: drop the empty last part.
    if (!absolute.empty() && absolute.filename().empty()) absolute = absolute.parent_path();
    return absolute;
}

// A name that stays where it is put: one part, neither "." nor "..".
bool IsPlainName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// "name (k).ext" for the copy of candidate k (k >= 1).
std::string CandidateName(const std::string& fileName, int32_t k)
{
    const size_t slash = fileName.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = fileName.rfind('.');
    if (dot == std::string::npos || dot <= nameStart) dot = fileName.size();
    return fileName.substr(0, dot) + " (" + std::to_string(k + 1) + ")" + fileName.substr(dot);
}

// Writes all of data at byte offset of the file, or at its position when
// offset < 0; error gets errno, or ENOSPC when a write takes nothing.
bool WriteAllAt(int fd, const uint8_t* data, int64_t size, int64_t offset, int& error)
{
    while (size > 0) {
        const size_t piece = static_cast<size_t>(std::min<int64_t>(size, INT_MAX));
        const ssize_t n = offset < 0 ? ::write(fd, data, piece) : ::pwrite(fd, data, piece, offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        if (n == 0) {
            error = ENOSPC;
            return false;
        }
        data += n;
        size -= n;
        if (offset >= 0) offset += n;
    }
    return true;
}

// Opens `name` in parent as a folder, making it when missing, never through a
// link. -1 with the report filled.
int OpenSubfolder(int parent, const std::string& name, const std::string& fileName, TSaveReport& report)
{
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(parent, name.c_str(), flags);
    if (fd < 0 && errno == ENOENT) {
        if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) {
            Fail(report, seCreate, errno, "cannot make the folder of " + fileName);
            return -1;
        }
        fd = ::openat(parent, name.c_str(), flags);
    }
    if (fd >= 0) return fd;
    const int error = errno;
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        Fail(report, seOutsideFolder, 0, "outside the output folder: " + fileName);
    else
        Fail(report, seCreate, error, "cannot make the folder of " + fileName);
    return -1;
}

// The folder `folder` (absolute, normal; root or inside it), made where
// missing: the output folder as its path leads, every folder below it one
// name at a time without following a link. Null with the report filled.
PFolder OpenFolder(TSaveSession::TState& s, const std::string& root, const std::string& folder,
                   const std::string& fileName, TSaveReport& report)
{
    if (s.Root != root || !s.RootFolder) {
        s.Forget();
        std::error_code ec;
        fs::create_directories(root, ec);
        const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            Fail(report, seCreate, errno, "cannot open the output folder of " + fileName);
            return nullptr;
        }
        s.Root = root;
        s.RootFolder = std::make_shared<TFolderHandle>(fd, 0, s.OpenFolders);
    }
    if (folder == root) return s.RootFolder;
    if (const auto it = s.Folders.find(folder); it != s.Folders.end()) return it->second;
    if (s.Folders.size() >= kMaxOpenFolders) s.Folders.clear();
    // The parts below the output folder, each opened under the one before.
    PFolder parent = s.RootFolder;
    size_t from = root.size() + (root.back() == '/' ? 0 : 1);
    while (from < folder.size()) {
        size_t slash = folder.find('/', from);
        if (slash == std::string::npos) slash = folder.size();
        const std::string prefix = folder.substr(0, slash);
        if (const auto it = s.Folders.find(prefix); it != s.Folders.end()) {
            parent = it->second;
        } else {
            const int fd = OpenSubfolder(parent->Fd, folder.substr(from, slash - from), fileName, report);
            if (fd < 0) return nullptr;
            const int writers = static_cast<int>(s.Threads.size());
            parent = std::make_shared<TFolderHandle>(fd, writers > 0 ? s.NextWriter++ % writers : 0, s.OpenFolders);
            s.Folders.emplace(prefix, parent);
        }
        from = slash + 1;
    }
    return parent;
}

// Where a new file goes: its folder opened, its one name there and the path
// it will have. False with the report filled.
struct TTarget {
    PFolder Folder;
    std::string Path;
    size_t NameAt = 0;  // where the one name inside Folder starts in Path
    const char* Name() const { return Path.c_str() + NameAt; }
};

// The path of `name` in `folder`, and where the name starts in it.
void SetTargetPath(TTarget& target, const std::string& folder, std::string_view name)
{
    target.Path.clear();
    target.Path.reserve(folder.size() + 1 + name.size());
    target.Path += folder;
    if (!folder.empty() && folder.back() != '/') target.Path += '/';
    target.NameAt = target.Path.size();
    target.Path += name;
}

bool PlaceOutputFile(const std::string& fileName, const TSaveOptions& options, TTarget& target,
                     TSaveReport& report)
{
    TSaveSession::TState& s = options.Session->State();
    // The next file of the folder the last one went to: one name added.
    const size_t slash = fileName.rfind('/');
    if (s.LastFolder && slash != std::string::npos && options.OutputFolder == s.LastRootGiven &&
        std::string_view(fileName).substr(0, slash) == s.LastGiven &&
        IsPlainName(std::string_view(fileName).substr(slash + 1))) {
        target.Folder = s.LastFolder;
        SetTargetPath(target, s.LastNormal, std::string_view(fileName).substr(slash + 1));
        return true;
    }
    const fs::path path = Normal(fileName);
    const fs::path root = options.OutputFolder.empty() ? path.parent_path() : Normal(options.OutputFolder);
    if (path.filename().empty() || !IsInside(root, path)) {
        Fail(report, seOutsideFolder, 0, "outside the output folder: " + fileName);
        return false;
    }
    const std::string folder = path.parent_path().string();
    target.Folder = OpenFolder(s, root.string(), folder, fileName, report);
    if (!target.Folder) return false;
    SetTargetPath(target, folder, path.filename().string());
    s.LastFolder = target.Folder;
    s.LastGiven = slash == std::string::npos ? std::string() : fileName.substr(0, slash);
    s.LastRootGiven = options.OutputFolder;
    s.LastNormal = folder;
    if (slash == std::string::npos) s.LastFolder.reset();
    return true;
}

// fileName as it is written: its own name cut only when it is longer than a
// name may be (folders are opened one by one, so the path's length does not
// count); a cut name that meets an existing file is numbered.
const std::string& OutputName(const std::string& fileName, std::string& shortened)
{
    const size_t slash = fileName.rfind('/');
    const size_t at = slash == std::string::npos ? 0 : slash + 1;
    if (fileName.size() - at <= NAME_MAX) return fileName;
    const std::string folder = fileName.substr(0, at);
    const std::string name = FitNameLength(fileName.substr(at), NAME_MAX);
    shortened = folder + name;
    struct stat st {};
    for (int n = 2; ::lstat(shortened.c_str(), &st) == 0 && n < 100000; ++n) shortened = folder + NumberedName(name, n);
    return shortened;
}

int CreateFlags(bool replace)
{
    return O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (replace ? O_TRUNC : O_EXCL);
}

// Creates the output file inside the output folder; -1 with the report filled on failure.
int CreateOutputFile(const std::string& fileName, const TSaveOptions& options, TSaveReport& report, TTarget& target)
{
    for (int round = 0; round < 2; ++round) {
        report.Error = seNone;
        if (!PlaceOutputFile(fileName, options, target, report)) return -1;
        const int fd = ::openat(target.Folder->Fd, target.Name(), CreateFlags(options.CanReplace), 0666);
        if (fd >= 0) {
            report.FileName = target.Path;
            return fd;
        }
        const int error = errno;
        // A folder held open since the last file may have been removed: it is opened (and checked) again.
        if (error == ENOENT && round == 0) {
            options.Session->State().Forget();
            continue;
        }
        Fail(report, error == EEXIST ? seExists : seCreate, error, "cannot create " + fileName);
        return -1;
    }
    return -1;
}

bool FileTimes(const TTimeStamp& times, timespec (&t)[2])
{
    t[0] = times.dtAccessed != 0 ? DateTimeToFileTime(times.dtAccessed) : timespec{0, UTIME_OMIT};
    t[1] = times.dtModified != 0 ? DateTimeToFileTime(times.dtModified) : timespec{0, UTIME_OMIT};
    return times.dtAccessed != 0 || times.dtModified != 0;
}

void SetTimes(int fd, const TTimeStamp& times)
{
    timespec t[2];
    if (FileTimes(times, t)) ::futimens(fd, t);  // a failure here is not an error of the save
}

// Adds the damage a read met to the file's report.
void NoteDamage(TSaveReport& report, const TReadReport& damage, int64_t position)
{
    if (damage.UnreadableBytes <= 0) return;
    report.UnreadableBytes += damage.UnreadableBytes;
    if (report.FirstUnreadable < 0 && damage.FirstUnreadable >= 0)
        report.FirstUnreadable = position + damage.FirstUnreadable;
}

// Where a file's (or stream's) data lies, from its reader's fragments: the
// holes they name and the end of the last fragment that holds data.
struct TDataMap {
    bool Known = false;
    std::vector<std::pair<int64_t, int64_t>> Holes;  // [start, end) in the file, in order, joined
    int64_t DataEnd = 0;

    // The end of the hole that holds byte `at`; -1 when none does.
    int64_t HoleEnd(int64_t at) const
    {
        auto it = std::upper_bound(Holes.begin(), Holes.end(), at,
                                   [](int64_t a, const std::pair<int64_t, int64_t>& h) { return a < h.first; });
        if (it == Holes.begin()) return -1;
        --it;
        return it->first <= at && at < it->second ? it->second : -1;
    }
    // Whether [start, end) lies within one hole.
    bool InHole(int64_t start, int64_t end) const { return HoleEnd(start) >= end; }
};

TDataMap DataMapOf(const TFile& file, int32_t adsNumber)
{
    TDataMap map;
    const int32_t driveNumber = file.FileInfo.aDriveNumber;
    if (file.FileInfo.aDeepAnalyse || Drives.IsWrongNumber(driveNumber)) return map;
    const int64_t bps = DriveSectorSize(Drives.List[size_t(driveNumber)]);
    TFileFragments fragments;
    bool resident = true;
    GetFileFragments(file, fragments, resident, adsNumber);
    if (resident || fragments.empty() || bps <= 0) return map;
    for (const TFileFragment& f : fragments) {
        if (f.FirstSectorInFile < 0 || f.SectorCount <= 0 || f.FirstSectorInFile > INT64_MAX / bps / 2 ||
            f.SectorCount > INT64_MAX / bps / 2)
            continue;
        const int64_t start = f.FirstSectorInFile * bps, end = start + f.SectorCount * bps;
        if (f.FirstSectorInDrive < 0)
            map.Holes.emplace_back(start, end);
        else
            map.DataEnd = std::max(map.DataEnd, end);
    }
    std::sort(map.Holes.begin(), map.Holes.end());
    std::vector<std::pair<int64_t, int64_t>> joined;
    for (const auto& h : map.Holes) {
        if (!joined.empty() && h.first <= joined.back().second)
            joined.back().second = std::max(joined.back().second, h.second);
        else
            joined.push_back(h);
    }
    map.Holes = std::move(joined);
    map.Known = true;
    return map;
}

// The bytes of `size` that are written. A size past the volume's end is
// taken only as far as the file's data reaches: a sparse file may be larger
// than its volume, but then its last bytes are data; beyond both it is a
// damaged size field, and writing it would fill the target with zeros.
int64_t MappedSize(const TFile& file, const TDataMap& map, int64_t size)
{
    const int32_t driveNumber = file.FileInfo.aDriveNumber;
    if (Drives.IsWrongNumber(driveNumber)) return size;
    const TDriveInfo& drive = Drives.List[size_t(driveNumber)];
    const int64_t bps = DriveSectorSize(drive);
    if (bps <= 0 || drive.SectorsCount <= 0 || drive.SectorsCount > INT64_MAX / bps) return size;
    const int64_t volumeBytes = drive.SectorsCount * bps;
    if (size <= volumeBytes) return size;
    return std::min(size, map.Known ? map.DataEnd : volumeBytes);
}

bool IsZero(const uint8_t* data, int64_t size)
{
    for (; size > 0 && (reinterpret_cast<uintptr_t>(data) & 7) != 0; --size, ++data)
        if (*data) return false;
    for (; size >= 8; size -= 8, data += 8) {
        uint64_t word;
        std::memcpy(&word, data, 8);
        if (word) return false;
    }
    for (; size > 0; --size, ++data)
        if (*data) return false;
    return true;
}

// Blocks of a piece that lie in a hole and read as zeros are skipped (they
// stay holes in the new file); the rest is written at its place. The zeros
// are checked: a compressed run's sparse tail is no hole of the data.
constexpr int64_t kHoleBlock = 4096;
bool WritePiece(int fd, const uint8_t* data, int64_t n, int64_t position, const TDataMap& map, int& error,
                int64_t& holeBytes)
{
    if (map.Holes.empty()) return WriteAllAt(fd, data, n, position, error);
    int64_t pending = -1;  // start (in the piece) of the bytes waiting to be written; -1: none
    int64_t at = 0;
    while (at < n) {
        const int64_t fileAt = position + at;
        const int64_t next = std::min(n, at + (kHoleBlock - fileAt % kHoleBlock));
        const bool hole = map.InHole(fileAt, position + next) && IsZero(data + at, next - at);
        if (hole) {
            if (pending >= 0 && !WriteAllAt(fd, data + pending, at - pending, position + pending, error)) return false;
            pending = -1;
            holeBytes += next - at;
        } else if (pending < 0) {
            pending = at;
        }
        at = next;
    }
    return pending < 0 || WriteAllAt(fd, data + pending, n - pending, position + pending, error);
}

// One output file. False when it failed or the recovery was stopped.
bool WriteOneFile(const TFile& file, const std::string& fileName, int32_t adsNumber, int64_t size, int32_t copy,
                  int32_t copies, const TSaveOptions& options, TSaveReport& report)
{
    TTarget target;
    std::string shortened;
    const int fd = CreateOutputFile(OutputName(fileName, shortened), options, report, target);
    if (fd < 0) return false;
    const std::string written = report.FileName;
    const bool mainData = adsNumber < 0;
    bool ok = true;
    int64_t position = 0;
    TByteDynArray& data = options.Session->State().Piece;
    const TDataMap map = DataMapOf(file, adsNumber);
    const int64_t limit = MappedSize(file, map, size);
    if (limit < size) {
        report.SizeBeyondMap = true;
        report.MappedBytes = limit;
    }
    // The holes of a file's own data that is not compressed are zeros: not even read.
    const bool skipHoles = mainData && !file.FileInfo.Atributes.blnCompressed && !map.Holes.empty();
    while (position < limit) {
        if (const int64_t holeEnd = skipHoles ? map.HoleEnd(position) : -1; holeEnd > position) {
            const int64_t skipped = std::min(holeEnd, limit) - position;
            position += skipped;
            report.HoleBytes += skipped;
            report.BytesWritten += skipped;
            if (OnRecoveryProgress) OnRecoveryProgress(skipped);
            ProcessMessages();
            if (!IsRecovering) {
                Fail(report, seStopped, 0, "stopped");
                break;
            }
            continue;
        }
        const int64_t piece = std::min(limit - position, SAVE_PIECE_SIZE);
        TReadReport damage;
        ReadFileData(data, file, adsNumber, position, piece, &damage);
        const int64_t n = std::min<int64_t>(static_cast<int64_t>(data.size()), limit - position);
        NoteDamage(report, damage, position);
        if (n <= 0) {
            report.Short = true;
            break;
        }
        int error = 0;
        if (!WritePiece(fd, data.data(), n, position, map, error, report.HoleBytes)) {
            Fail(report, seWrite, error, "cannot write " + written);
            ok = false;
            break;
        }
        position += n;
        report.BytesWritten += n;
        if (mainData) {
            if (OnRecoveryProgress) OnRecoveryProgress(n);
        } else if (FileWriterLinks.OnStreamProgress && size > 0) {
            FileWriterLinks.OnStreamProgress((double(copy) * size + position) / (double(size) * copies));
        }
        ProcessMessages();
        if (!IsRecovering) {
            Fail(report, seStopped, 0, "stopped");
            break;
        }
    }
    // Stopped after its last byte, the file is whole; before it, it is cut
    // short: removed below, so that no cut file passes for a recovered one.
    if (report.Error == seStopped) {
        if (position >= limit) {
            report.Error = seNone;
            report.Reason.clear();
        } else {
            report.Reason = "the recovery was stopped while it was written: the part written was removed";
            ok = false;
        }
    }
    // A file that ends in a hole gets its length here.
    if (ok && report.HoleBytes > 0 && ::ftruncate(fd, position) != 0) {
        Fail(report, seWrite, errno, "cannot write " + written);
        ok = false;
    }
    if (ok && mainData) SetTimes(fd, file.FileInfo.TimeStamp);
    if (::close(fd) != 0 && ok) {
        Fail(report, seWrite, errno, "cannot close " + written);
        ok = false;
    }
    if (!ok) {
        // An incomplete file is not left to pass for a recovered one.
        ::unlinkat(target.Folder->Fd, target.Name(), 0);
        return false;
    }
    if (report.Short && position == 0 && size > 0) {
        // Not one byte of a file that has some: no empty file stands in for it.
        ::unlinkat(target.Folder->Fd, target.Name(), 0);
        report.Reason = "no data could be read";
        return false;
    }
    ++report.FilesWritten;
    return true;
}

// A file's data read whole here and handed to a writer. False when it was
// not queued (outside the folder, nothing readable).
bool QueueOneFile(const TFile& file, const std::string& fileName, int64_t size, const TSaveOptions& options,
                  TSaveReport& report)
{
    TTarget target;
    std::string shortened;
    if (!PlaceOutputFile(OutputName(fileName, shortened), options, target, report)) return false;
    TQueuedFile queued;
    // A reused buffer still holds a written file's bytes.
    queued.Data = options.Session->State().TakeBuffer();
    queued.Data.clear();
    // Capacities in powers of two: a reused buffer fits the next file of a similar size.
    if (static_cast<int64_t>(queued.Data.capacity()) < size)
        queued.Data.reserve(std::bit_ceil(static_cast<size_t>(std::max<int64_t>(size, kMinBuffer))));
    int64_t n = 0;
    if (size > 0) {
        TReadReport damage;
        ReadFileData(queued.Data, file, ADS_UNNAMED, 0, size, &damage);
        n = std::min<int64_t>(static_cast<int64_t>(queued.Data.size()), size);
        NoteDamage(report, damage, 0);
        if (n <= 0) {
            // Not one byte of a file that has some: no empty file stands in for it.
            report.Short = true;
            report.Reason = "no data could be read";
            return false;
        }
        report.Short = n < size;
        queued.Data.resize(static_cast<size_t>(n));
        if (OnRecoveryProgress) OnRecoveryProgress(n);
    }
    // A stop now still lets the file, read whole, be written: the walk ends after it.
    ProcessMessages();
    report.FileName = std::move(target.Path);
    queued.Report = report;
    queued.Report.BytesWritten = n;
    queued.Folder = std::move(target.Folder);
    queued.NameAt = target.NameAt;
    queued.Times = file.FileInfo.TimeStamp;
    queued.Replace = options.CanReplace;
    queued.Tag = options.Tag;
    options.Session->State().Post(std::move(queued));
    report.Queued = true;
    return true;
}

// A writer's work on one queued file: create, write, times, close; the
// incomplete file removed when any of them fails.
void WriteQueued(TQueuedFile& file, std::atomic<bool>& broken)
{
    TSaveReport& report = file.Report;
    const std::string& path = report.FileName;
    const int64_t size = static_cast<int64_t>(file.Data.size());
    report.BytesWritten = 0;
    if (broken.load()) {
        Fail(report, seStopped, 0, "not written: an earlier file failed");
        return;
    }
    const int dir = file.Folder->Fd;
    const int fd = ::openat(dir, file.Name(), CreateFlags(file.Replace), 0666);
    int error = errno;
    bool ok = fd >= 0;
    if (!ok) {
        Fail(report, error == EEXIST ? seExists : seCreate, error, "cannot create " + path);
    } else {
        if (!WriteAllAt(fd, file.Data.data(), size, -1, error)) {
            Fail(report, seWrite, error, "cannot write " + path);
            ok = false;
        }
        if (ok) SetTimes(fd, file.Times);
        if (::close(fd) != 0 && ok) {
            Fail(report, seWrite, errno, "cannot close " + path);
            ok = false;
        }
        if (!ok) ::unlinkat(dir, file.Name(), 0);
    }
    if (ok) {
        report.BytesWritten = size;
        report.FilesWritten = 1;
        return;
    }
    // A full target may still take a smaller file: the next ones are tried.
    if (TargetFull(report)) return;
    // The target itself failed: only the first such failure is told, the files after it are not tried.
    if ((report.Error == seCreate || report.Error == seWrite) && broken.exchange(true))
        Fail(report, seStopped, 0, "not written: an earlier file failed");
}

}  // namespace

void TSaveSession::TState::Post(TQueuedFile&& file)
{
    const size_t k = static_cast<size_t>(file.Folder->Writer) % Queues.size();
    Outbox[k].push_back(std::move(file));
    if (Outbox[k].size() >= kHandOver) HandOver(k);
}

void TSaveSession::TState::HandOver(size_t k)
{
    int64_t bytes = 0;
    for (const TQueuedFile& f : Outbox[k]) bytes += static_cast<int64_t>(f.Data.size());
    const size_t count = Outbox[k].size();
    std::unique_lock<std::mutex> lock(Mutex);
    const auto room = [&] {
        return Pending == 0 || (Pending + count <= kMaxQueuedFiles && PendingBytes + bytes <= kMaxQueuedBytes &&
                                OpenFolders.load() <= kMaxHeldFolders);
    };
    if (!room()) {
        Waiting = true;
        Room.wait(lock, room);
        Waiting = false;
    }
    for (TQueuedFile& f : Outbox[k]) Queues[k].push_back(std::move(f));
    Pending += count;
    PendingBytes += bytes;
    // Running low: every buffer the writers are done with comes over.
    if (Free.size() < kHandOver * Queues.size()) {
        Free.insert(Free.end(), std::make_move_iterator(Spare.begin()), std::make_move_iterator(Spare.end()));
        Spare.clear();
        SpareBytes = 0;
    }
    lock.unlock();
    Outbox[k].clear();
    Wake[k]->notify_one();
}

void TSaveSession::TState::WriterLoop(size_t k)
{
    std::vector<TQueuedFile> batch;  // swapped with the queue: both keep their room
    std::vector<TFinished> done;
    std::vector<TByteDynArray> spare;
    std::unique_lock<std::mutex> lock(Mutex);
    const auto free = [&] { return Ending || !Held; };
    for (;;) {
        Wake[k]->wait(lock, [&] { return Ending || (!Held && !Queues[k].empty()); });
        if (Queues[k].empty()) return;  // ending, nothing left
        batch.swap(Queues[k]);
        lock.unlock();
        int64_t bytes = 0;
        for (TQueuedFile& file : batch) {
            if (Held.load()) {
                std::unique_lock<std::mutex> hold(Mutex);
                Wake[k]->wait(hold, free);
            }
            WriteQueued(file, Broken);
            bytes += static_cast<int64_t>(file.Data.size());
            done.push_back({file.Tag, std::move(file.Report)});
            spare.push_back(std::move(file.Data));
        }
        const size_t count = batch.size();
        batch.clear();  // the folders are let go outside the lock
        lock.lock();
        for (TFinished& f : done) Finished.push_back(std::move(f));
        done.clear();
        for (TByteDynArray& buffer : spare)
            if (const auto held = static_cast<int64_t>(buffer.capacity()); SpareBytes + held <= kMaxSpareBytes) {
                SpareBytes += held;
                Spare.push_back(std::move(buffer));
            }
        spare.clear();
        AnyFinished = true;
        Pending -= count;
        PendingBytes -= bytes;
        if (Waiting) Room.notify_one();
        if (Pending == 0) Idle.notify_all();
    }
}

namespace {

// Local seconds to UTC through mktime, which reads the time zone file on
// every call: its offset is kept per half hour of local time (zones change
// their offset only on such boundaries).
time_t LocalToUtc(time_t local)
{
    thread_local std::unordered_map<int64_t, time_t> offsets;
    thread_local std::string zone;
    const char* tz = std::getenv("TZ");
    if (zone != (tz ? tz : "")) {
        offsets.clear();
        zone = tz ? tz : "";
    }
    const int64_t key = static_cast<int64_t>(local) / 1800 - (local < 0 && local % 1800 != 0 ? 1 : 0);
    if (const auto it = offsets.find(key); it != offsets.end()) return local + it->second;
    struct tm parts {};
    gmtime_r(&local, &parts);
    parts.tm_isdst = -1;
    const time_t utc = mktime(&parts);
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
    const double whole = std::floor(localSeconds);
    time_t local = static_cast<time_t>(whole);
    long nanoseconds = std::lround((localSeconds - whole) * 1000.0) * 1000000L;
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
    r.Overwritten = file.FileInfo.Overwritten;
    r.EndUnconfirmed = file.FileInfo.aDeepAnalyse && file.FileInfo.blnFragmented;
    bool ok = false;
    const int32_t driveNumber = file.FileInfo.aDriveNumber;
    const bool validDrive = !file.FileInfo.aDeepAnalyse && !Drives.IsWrongNumber(driveNumber);
    const TFileSystemReader* reader =
        validDrive ? GetFileSystemReader(Drives.List[size_t(driveNumber)].FileSystem) : nullptr;
    TSaveSession::TState& session = options.Session->State();
    try {
        if (size < 0) size = file.FileInfo.aSize;
        if (size < 0) size = 0;
        int32_t copies = 1;
        // The caller's entry is left as it is; a copy only where the reader or the user changes it.
        const TFile* use = &file;
        TFile work;
        if (reader && reader->PrepareRecovery && file.FileInfo.blnDeleted) {
            work = file;
            use = &work;
            // The reader settles where a deleted file starts; several candidates are the user's choice.
            reader->PrepareRecovery({Drives.List[size_t(driveNumber)], driveNumber}, work);
            // What the file is read from now says how whole it is.
            r.Overwritten = work.FileInfo.Overwritten;
            int answer = 1;
            if (work.FileInfo.FirstClusters.size() > 1 && FileWriterLinks.ShowChangeFirstClusterForm)
                answer = FileWriterLinks.ShowChangeFirstClusterForm(work, true, false);
            if (answer == SAVE_CANCELLED) {
                Fail(r, seSkipped, 0, "left out at the beginning-of-file question");
                copies = 0;
            }
            if (answer == SAVE_ALL_CANDIDATES) copies = static_cast<int32_t>(work.FileInfo.FirstClusters.size());
        }
        if (copies > 1 && OnAddRecoveryProgress) OnAddRecoveryProgress(size * (copies - 1));

        ok = copies > 0;
        if (ok && copies == 1 && adsNumber < 0 && size <= SAVE_PIECE_SIZE && options.Session->HasWriters()) {
            ok = QueueOneFile(*use, fileName, size, options, r);
        } else {
            // Written here: after the queued files, so that a full target fails on the file that filled it.
            if (ok && options.Session->HasWriters()) session.WaitIdle();
            for (int32_t k = 0; k < copies && ok; ++k) {
                std::string name = fileName;
                if (k >= 1) {
                    name = CandidateName(fileName, k);
                    work.FileInfo.FirstCluster = work.FileInfo.FirstClusters[k];
                }
                ok = WriteOneFile(*use, name, adsNumber, size, k, copies, options, r);
                if (size == 0) break;  // an empty file has nothing that differs between candidates
            }
        }
    } catch (...) {
        if (r.Error == seNone) Fail(r, seWrite, 0, "unexpected failure");
        ok = false;
    }
    if (reader && reader->ClearMemory && validDrive && !Drives.IsWrongNumber(driveNumber)) {
        // A run drops the reader's caches once, at its end.
        if (!session.Run)
            reader->ClearMemory();
        else if (std::find(session.Readers.begin(), session.Readers.end(), reader) == session.Readers.end())
            session.Readers.push_back(reader);
    }
    return ok;
}

int64_t RecoverableSize(const TFile& file, int32_t adsNumber, int64_t size)
{
    try {
        // The fragments are asked for only when the size goes past the volume.
        const int64_t upToVolume = MappedSize(file, TDataMap{}, size);
        if (upToVolume == size) return size;
        return MappedSize(file, DataMapOf(file, adsNumber), size);
    } catch (...) {
        return size;
    }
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
        // The target's rules are asked for only when there is a stream to name, once per folder.
        TSaveSession::TState& session = options.Session->State();
        bool haveRules = false;
        TNameRules rules = nrWindows;
        for (size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].IsSystem || rows[i].Name.empty()) continue;
            if (!haveRules) {
                const std::string folder = slash == std::string::npos ? std::string(".") : fileName.substr(0, slash + 1);
                if (session.RulesFolder != folder) {
                    session.Rules = GetNameRulesForFolder(folder);
                    session.RulesFolder = folder;
                }
                rules = session.Rules;
                haveRules = true;
            }
            const std::string stream = ReplaceInvalidFileNameChars(rows[i].Name, U'_', rules);
            TSaveReport one;
            if (!SaveFileToDisk(file, fileName + ":" + stream, static_cast<int32_t>(i), rows[i].aSize, options, &one)) {
                if (ok) {
                    r.Error = one.Error;
                    r.SystemError = one.SystemError;
                    r.Reason = one.Reason;
                }
                ok = false;
                if (one.Error == seStopped) break;
            }
            r.BytesWritten += one.BytesWritten;
            r.FilesWritten += one.FilesWritten;
            r.Short = r.Short || one.Short;
            r.UnreadableBytes += one.UnreadableBytes;
            r.SizeBeyondMap = r.SizeBeyondMap || one.SizeBeyondMap;
            r.HoleBytes += one.HoleBytes;
            if (!one.FileName.empty()) r.FileName = one.FileName;
        }
    } catch (...) {
        if (r.Error == seNone) Fail(r, seWrite, 0, "unexpected failure");
        ok = false;
    }
    return ok;
}
