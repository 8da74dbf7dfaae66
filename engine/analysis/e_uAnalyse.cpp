// The analysis driver.
#include "engine/analysis/e_uAnalyse.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFileSystems.h"
#include "engine/catalog/e_uFiles.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uMessageLoop.h"
#include "foundation/uSystemInfo.h"
#include "engine/base/e_uProbeSet.h"
#include "engine/analysis/e_uScanWindows.h"
#include "engine/sectors/e_uReadAhead.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/sectors/e_uSourceExtent.h"
#include "engine/base/e_uReaderTable.h"
#include "foundation/uMessageHook.h"
#include "engine/base/e_uCaught.h"

void (*const AnalyseDriveEntry)(int32_t) = AnalyseDrive;

namespace {

// The bytes from its first sector within which a volume's first structure is told.
constexpr int64_t kStraddleBytes = 8192;

void Progress(double fraction)
{
    if (OnAnalyseProgress) OnAnalyseProgress(fraction);
}

// The message loop runs; False when the analysis was stopped meanwhile.
bool KeepGoing()
{
    ProcessMessages();
    return IsAnalysing;
}

void RunReader(int32_t driveNumber)
{
    if (Drives.IsWrongNumber(driveNumber)) return;
    TDriveInfo& drive = Drives.List[size_t(driveNumber)];
    const TFileSystemReader* reader = GetFileSystemReader(drive.FileSystem);
    if (reader && reader->AnalyseSystem) reader->AnalyseSystem({drive, driveNumber});
}

void WarnWhenNothingFound()
{
    // Without the system-information module, root counts as the administrator.
    const bool admin = AnalyseDriverLinks.IsUserAdmin ? AnalyseDriverLinks.IsUserAdmin() : geteuid() == 0;
    if (Files.FoundCount == 0 && !admin) ShowMessageBox(Lang_e_Message[7], MB_ICONWARNING, MB_OK);
}

// The readers a full scan asks, in their scan order.
std::vector<const TFileSystemReader*> ScanReaders(TFileSystems types)
{
    std::vector<const TFileSystemReader*> readers;
    for (const TFileSystemReader* reader : AllFileSystemReaders())
        for (const TFileSystemVariant& v : reader->Variants)
            if (types.Contains(v.FileSystem)) {
                readers.push_back(reader);
                break;
            }
    std::stable_sort(readers.begin(), readers.end(),
                     [](const TFileSystemReader* a, const TFileSystemReader* b) { return a->ScanOrder < b->ScanOrder; });
    return readers;
}

}  // namespace

int AnalysisHelperThreads()
{
    const int cores = UsableCores();
    return cores >= 4 ? 2 : cores >= 2 ? 1 : 0;
}

void DoTaskbarProgressState(int32_t state)
{
    try {
        if (OnTaskbarProgressState) OnTaskbarProgressState(state);
    } catch (...) {
        NoteCaughtException("engine", "DoTaskbarProgressState");
    }
}

void DoTaskbarProgressValue(int64_t value)
{
    try {
        if (OnTaskbarProgressValue) OnTaskbarProgressValue(value);
    } catch (...) {
        NoteCaughtException("engine", "DoTaskbarProgressValue");
    }
}

void RunReaderAnalysis(TDriveInfo& drive, const TReaderAnalysis& steps)
{
    bool described = true;
    try {
        Progress(0);
        drive.Analysed = aiPartial;
        if (steps.Before) steps.Before();
        described = steps.Describe();
        if (described && IsAnalysing && steps.Walk) steps.Walk();
    } catch (...) {
        NoteCaughtException(FileSystemGroupName(drive.FileSystem), "analysis", drive.Identity);
        if (steps.Failed) steps.Failed();
    }
    if (steps.After) steps.After();
    if (described && IsAnalysing) {
        drive.Analysed = aiFull;
        Progress(1.0);
    }
}

void AnalyseFileSystem(int32_t driveNumber)
{
    Files.DoBeforeAnalyse(driveNumber);
    RunReader(driveNumber);
    Files.DoAfterAnalyse(driveNumber);
}

void AnalysePhysicalDrive(int32_t driveNumber)
{
    if (Drives.IsWrongNumber(driveNumber)) return;
    Drives.List[driveNumber].DeepAnalysed = aiPartial;
    const std::vector<int32_t> volumes = Drives.List[driveNumber].Volumes;
    int64_t total = 0;
    for (int32_t v : volumes)
        if (!Drives.IsWrongNumber(v)) total += Drives.List[v].SectorsCount;
    for (int32_t v : volumes) {
        if (Drives.IsWrongNumber(v)) continue;
        const int32_t s = AnalyseDriverLinks.AddSubdrive
                              ? AnalyseDriverLinks.AddSubdrive(driveNumber, Drives.List[v].DriveIcon)
                              : -1;
        if (!Drives.IsWrongNumber(s)) {
            TDrives::CopyInfo(Drives.List[v], Drives.List[s]);
            // The sub-drive now bears the volume's caption: the tree's node says the same.
            if (Drives.OnPartRecDriveCaptionChanged) Drives.OnPartRecDriveCaptionChanged(s, Drives.List[s].Caption);
            TDriveInfo& sub = Drives.List[s];
            const TDriveInfo& disk = Drives.List[driveNumber];
            const TDriveDetails& layout = disk.Details();
            sub.Details().WSSInfo = layout.WSSInfo;
            sub.Details().LVMInfo = layout.LVMInfo;
            sub.Details().RaidInfo = layout.RaidInfo;
            sub.Details().DefaultRaidInfo = layout.DefaultRaidInfo;
            sub.IsSubDrive = true;
            Files.DoBeforeAnalyse(s);
            const int64_t count = Drives.List[s].SectorsCount;
            AnalyseProgressScale = count > 0 && total > 0 ? static_cast<double>(count) / total : 0;
            if (Drives.List[s].FileSystem == fsUnknown)
                Drives.List[s].Analysed = aiFull;
            else
                RunReader(s);
            AnalyseProgressBase += AnalyseProgressScale;
            Files.DoAfterAnalyse(s);
        }
        if (!KeepGoing()) break;
    }
    if (AnalyseDriverLinks.UpdateSubDrivesCaptions) AnalyseDriverLinks.UpdateSubDrivesCaptions(driveNumber);
    if (IsAnalysing && !Drives.IsWrongNumber(driveNumber)) Drives.List[driveNumber].DeepAnalysed = aiFull;
}

namespace {

// Reads window `i` of a pass over `sectors` sectors of the drive in windows of
// `window` sectors, on the read-ahead's thread. A failed read leaves zeros,
// never an earlier window's sectors: the sector layer zero-fills what fails; a
// read that gave nothing and the part past a last partial window are zeroed here.
TReadAhead::TReadWindow ScanWindowRead(TDriveInfo& drive, int64_t window, int64_t sectors, int64_t bps,
                                       int64_t first = 0)
{
    return [&drive, window, sectors, bps, first](int64_t i, uint8_t* out, TReadReport* report) -> int64_t {
        const int64_t count = std::min(window, sectors - i * window);
        uint8_t* const filled = out + count * bps;
        std::fill(filled, out + window * bps, uint8_t(0));
        // The record is only read while it is listed.
        bool listed = false;
        const int64_t got = ReadSectorsOf([&drive] { return Drives.List.IndexOf(&drive) >= 0 ? &drive : nullptr; },
                                          listed, first + i * window, count, out, report);
        if (got <= 0) std::fill(out, filled, uint8_t(0));
        return got;
    };
}

// Threads that read a scan's windows (a full scan's workers, a deep analysis's
// readers) beside the scan's own thread, where the process has the cores: a
// worker that shares a core with the scan only adds hand-overs.
int ScanWorkers() { return AnalysisHelperThreads(); }

// Threads that read a deep analysis's windows: a third where the process has
// eight cores, as the copy out of the page cache and each window's first look
// are theirs and the carver's own thread keeps up with less.
int DeepAnalyseReaders()
{
    return UsableCores() >= 8 ? 3 : ScanWorkers();
}

// The windows of a deep analysis, read on reading threads up to
// DEEP_ANALYSE_AHEAD_BYTES before the scan (each thread every n-th window,
// their copies at once where the source allows) and each shown to `show` in
// order as soon as it and the ones before it are read. A buffer goes back to
// be filled again once no one holds it.
class TWindowStream {
public:
    using TBytes = std::shared_ptr<const TByteDynArray>;
    using TShow = std::function<void(int64_t index, const TBytes& bytes)>;

    TWindowStream(int64_t windows, size_t bytes, TReadAhead::TReadWindow read, TShow show, TShow lookFirst,
                  int readers)
        : windows_(windows), bytes_(bytes),
          ahead_(std::max<int64_t>(4, DEEP_ANALYSE_AHEAD_BYTES / int64_t(std::max<size_t>(bytes, 1)))),
          read_(std::move(read)), show_(std::move(show)), lookFirst_(std::move(lookFirst)), free_(std::make_shared<TFree>()), ready_(size_t(ahead_))
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (int r = 0; r < std::clamp(readers, 0, 3); ++r) {
            try {
                threads_.emplace_back([this, r] { Run(r); });
            } catch (const std::system_error&) {
                break;  // fewer readers, or none: Next reads each window itself
            }
        }
        resting_.assign(threads_.size(), -1);
        started_ = true;
        lock.unlock();
        changed_.notify_all();
    }
    ~TWindowStream() { Stop(); }
    TWindowStream(const TWindowStream&) = delete;
    TWindowStream& operator=(const TWindowStream&) = delete;

    // The next window in order; null when all were given, the pass was
    // stopped, or reading a window failed.
    TBytes Next()
    {
        if (threads_.empty()) {
            if (delivered_ >= windows_ || stop_) return nullptr;
            TBytes bytes = Read(delivered_);
            if (show_) show_(delivered_, bytes);
            ++delivered_;
            return bytes;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        // The read is under way: polling first, as being woken takes longer than
        // a window's read out of the page cache; sleeping when the read is slow
        // (a disk), rather than keeping a processor busy for it.
        const auto waiting = [&] {
            return queue_.empty() && !stop_ && delivered_ < windows_ && !(failed_ && shown_ >= failedAt_);
        };
        const auto until = std::chrono::steady_clock::now() + kPoll;
        while (waiting()) {
            if (std::chrono::steady_clock::now() > until) {
                sleeping_ = true;
                changed_.wait(lock, [&] { return !waiting(); });
                sleeping_ = false;
                break;
            }
            lock.unlock();
            std::this_thread::yield();
            lock.lock();
        }
        if (queue_.empty() || stop_) return nullptr;
        TBytes bytes = std::move(queue_.front());
        queue_.pop_front();
        ++delivered_;
        // A reader waits for half the look-ahead to be free, and reads on from there.
        const bool wake = std::any_of(resting_.begin(), resting_.end(), [&](int64_t k) {
            return k >= 0 && k < delivered_ + ahead_ / 2;
        });
        lock.unlock();
        if (wake) changed_.notify_all();
        return bytes;
    }

    void Stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        for (std::thread& t : threads_)
            if (t.joinable()) t.join();
    }

private:
    struct TFree {
        std::mutex Mutex;
        std::vector<std::unique_ptr<TByteDynArray>> Buffers;
    };

    TBytes Read(int64_t index)
    {
        std::unique_ptr<TByteDynArray> buffer;
        {
            std::lock_guard<std::mutex> lock(free_->Mutex);
            if (!free_->Buffers.empty()) {
                buffer = std::move(free_->Buffers.back());
                free_->Buffers.pop_back();
            }
        }
        if (!buffer) buffer = std::make_unique<TByteDynArray>(bytes_, uint8_t(0));
        TReadReport report;
        try {
            read_(index, buffer->data(), &report);
        } catch (...) {
            std::fill(buffer->begin(), buffer->end(), uint8_t(0));
        }
        std::shared_ptr<TFree> home = free_;
        return TBytes(buffer.release(), [home](const TByteDynArray* b) {
            std::unique_ptr<TByteDynArray> back(const_cast<TByteDynArray*>(b));
            std::lock_guard<std::mutex> lock(home->Mutex);
            home->Buffers.push_back(std::move(back));
        });
    }

    void Run(int reader)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return started_ || stop_; });
        const int64_t step = int64_t(threads_.size());
        for (int64_t k = reader; k < windows_; k += step) {
            // At most ahead_ windows past the scan: k - shown_ stays below it too.
            if (k >= delivered_ + ahead_ && !stop_) {
                resting_[size_t(reader)] = k;
                changed_.wait(lock, [&] { return stop_ || k < delivered_ + ahead_ / 2; });
                resting_[size_t(reader)] = -1;
            }
            if (stop_ || (failed_ && k >= failedAt_)) return;
            lock.unlock();
            TBytes bytes;
            try {
                bytes = Read(k);
            } catch (...) {
                lock.lock();
                failed_ = true;
                failedAt_ = std::min(failedAt_, k);
                changed_.notify_all();
                return;
            }
            try {
                if (lookFirst_) lookFirst_(k, bytes);
            } catch (...) {
                // The window is looked at later, where it is shown.
            }
            lock.lock();
            ready_[size_t(k % ahead_)] = std::move(bytes);
            // One reader at a time shows the windows that are next in order.
            if (publishing_) continue;
            publishing_ = true;
            while (shown_ < windows_ && !(failed_ && shown_ >= failedAt_) && !stop_) {
                TBytes& slot = ready_[size_t(shown_ % ahead_)];
                if (!slot) break;
                TBytes next = std::move(slot);
                slot.reset();
                const int64_t index = shown_;
                lock.unlock();
                try {
                    if (show_) show_(index, next);
                } catch (...) {
                    lock.lock();
                    failed_ = true;
                    failedAt_ = std::min(failedAt_, index);
                    break;
                }
                lock.lock();
                queue_.push_back(std::move(next));
                ++shown_;
                if (sleeping_) changed_.notify_all();
            }
            publishing_ = false;
            if (failed_) changed_.notify_all();
        }
    }

    const int64_t windows_;
    const size_t bytes_;
    const int64_t ahead_;  // windows read at most past the scan
    const TReadAhead::TReadWindow read_;
    const TShow show_;
    const TShow lookFirst_;  // on the reading thread, before the window waits its turn
    std::shared_ptr<TFree> free_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<TBytes> queue_;    // shown, in order, for Next
    std::vector<TBytes> ready_;   // read, not yet shown: window k in ready_[k % ahead_]
    std::vector<int64_t> resting_;  // per reader: the window it waits to read, -1 when it does not wait
    std::vector<std::thread> threads_;
    int64_t shown_ = 0;      // windows shown and queued
    int64_t delivered_ = 0;  // windows given to the scan
    int64_t failedAt_ = std::numeric_limits<int64_t>::max();
    bool failed_ = false;
    bool publishing_ = false;  // a reader is showing the windows next in order
    bool started_ = false;
    bool stop_ = false;
    bool sleeping_ = false;  // Next waits for a window asleep
    static constexpr std::chrono::microseconds kPoll{200};
};

}  // namespace

void FullScanDrive(int32_t driveNumber)
{
    if (Drives.IsWrongNumber(driveNumber)) return;
    const TFileSystems types = PartRecAnalyseInfo.AnalyseTypes;
    const bool deep = PartRecAnalyseInfo.DeepAnalyse;
    // Asking the table first registers every reader, and with them the partition search.
    const std::vector<const TFileSystemReader*> readers = ScanReaders(types);
    const TAnalyseDriverLinks& links = AnalyseDriverLinks;
    int64_t lastSector = 0;
    bool scanned = false;  // the closing steps belong to the scan proper
    try {
        Progress(0);
        if (links.PartRecClearInfo) links.PartRecClearInfo(driveNumber);
        // The record stays where it is while the list grows; only its number may not.
        TDriveInfo& drive = Drives.List[size_t(driveNumber)];
        drive.DeepAnalysed = aiPartial;
        const int64_t window = Drives.IsVMware(driveNumber) ? FULL_SCAN_WINDOW_VMWARE : FULL_SCAN_WINDOW;
        // A partition that claims more than its image holds is scanned as far as the image goes,
        // and a sparse image as far as it stores anything.
        const int64_t held = SectorsInSource(&drive, drive.SectorsCount);
        if (held <= 0) return;
        const int64_t sectors = std::max<int64_t>(1, SectorsStored(&drive, held));
        if (deep && links.DoBeforeDeepAnalyse) links.DoBeforeDeepAnalyse(driveNumber);
        for (const TFileSystemReader* reader : readers)
            if (reader->ScanSubDriveSystem != fsUnknown && links.PartRecAddSubdrive)
                links.PartRecAddSubdrive(driveNumber, reader->ScanSubDriveSystem);
        for (const TFileSystemReader* reader : readers)
            if (reader->PartRecDoBeforeAnalyse) reader->PartRecDoBeforeAnalyse();
        const bool partitionTypes = !readers.empty();

        scanned = true;
        [&] {
            if (!IsAnalysing) return;
            const int64_t bps = Drives.GetBytesPerSector(driveNumber);
            // The window the scan is at, set before anything below looks at it.
            const TByteDynArray* bufNow = nullptr;
            std::vector<const TFileSystemReader*> seen;  // readers that had their first sub-drive
            // The readers that look at every sector themselves.
            std::vector<const TFileSystemReader*> finders;
            for (const TFileSystemReader* reader : readers)
                if (reader->PartRecAnalyseBufferForNewDrive || reader->PartRecAnalyseForNewDrive) finders.push_back(reader);
            // The sub-drives offered every sector, looked up again when one is added.
            struct TScanSub {
                int32_t Number;
                TDriveInfo* Drive;
                const TFileSystemReader* Reader;
                size_t Gate;  // the reader's entry in gates
            };
            std::vector<TScanSub> subs;
            // Per reader of the sub-drives, the sectors it does anything with.
            std::vector<const TFileSystemReader*> gateReaders;
            std::deque<TRecognitionProbe> gates;  // their signatures for this sector size
            std::vector<const TRecognitionProbe*> gateProbes;
            TProbeSet gateSet;
            // Per sector: the gates whose keys hold, those asked further, and those that let it
            // through (bit g: gates[g]; the rest always do).
            uint64_t keyed = 0, tested = 0, open = 0;
            int64_t offsetNow = 0;
            // Per sector of the window: whether the partition search or a gate may take it
            // (the sectors from sectorNow on are marked again when a gate is added).
            std::vector<uint8_t> marks(size_t(window), 0);
            int64_t sectorNow = 0, countNow = 0;
            size_t subsKnown = SIZE_MAX;
            const auto knowSubs = [&] {
                if (subsKnown == drive.SubDrives.size()) return;
                subs.clear();
                for (const int32_t sub : drive.SubDrives) {
                    if (Drives.IsWrongNumber(sub) || !Drives.CanBeAnalysed(sub)) continue;
                    TDriveInfo& subDrive = Drives.List[size_t(sub)];
                    const TFileSystemReader* reader = GetFileSystemReader(subDrive.FileSystem);
                    if (!reader || !reader->PartRecAnalyseSector) continue;
                    size_t gate = 0;
                    while (gate < gateReaders.size() && gateReaders[gate] != reader) ++gate;
                    if (gate == gateReaders.size()) {
                        gateReaders.push_back(reader);
                        gates.emplace_back().Signatures = SignaturesWithin(reader->ScanSectorSignatures, bps);
                        gateProbes.push_back(&gates.back());
                        gateSet = TProbeSet(gateProbes, bps);
                        keyed = gateSet.Candidates(bufNow->data(), static_cast<int64_t>(bufNow->size()), offsetNow);
                        tested = open = 0;
                        gateSet.MarkCandidates(bufNow->data(), static_cast<int64_t>(bufNow->size()), bps, sectorNow,
                                               countNow, marks.data());
                    }
                    subs.push_back({sub, &subDrive, reader, gate});
                }
                subsKnown = drive.SubDrives.size();
            };
            const auto lets = [&](size_t g) {
                if (g >= 64) return true;
                const uint64_t bit = uint64_t(1) << g;
                if (!(keyed & bit)) return false;
                if (!(tested & bit)) {
                    tested |= bit;
                    if (gateSet.Holds(g, bufNow->data(), static_cast<int64_t>(bufNow->size()), offsetNow)) open |= bit;
                }
                return (open & bit) != 0;
            };
            // Without a reader that looks at every sector, the sectors no one takes are
            // passed by in runs, up to the last one the sub-drive check has nothing to do
            // at (asked again after anything that may add a sub-drive).
            const bool passRuns = finders.empty() && !deep;
            int64_t quietUntil = -1;
            // A volume's first structure that starts in a window's last sectors may run
            // into the next window: their new-volume checks wait for that window's read
            // and see the sectors followed by its first bytes.
            std::vector<int64_t> pending;  // the sectors, drive-relative
            TByteDynArray across;          // from the first of them on
            int64_t acrossFirst = 0;
            // The readers' looks at whole windows pass by the sectors that a first look over
            // the window finds none of their signatures in (readers past the eighth, and
            // those without signatures, look at every sector).
            struct TWindowLook {
                const TFileSystemReader* Reader;
                uint8_t Bit;  // in windowMarks; 0: no marks
            };
            std::vector<TWindowLook> looks;
            std::deque<TRecognitionProbe> lookProbes;
            std::vector<const TRecognitionProbe*> lookProbePointers;
            for (const TFileSystemReader* reader : readers) {
                if (!reader->PartRecAnalyseSectors) continue;
                uint8_t bit = 0;
                if (reader->PartRecWindowSignatures && lookProbePointers.size() < 8) {
                    std::vector<TProbeSignature> signatures = reader->PartRecWindowSignatures(bps);
                    if (!signatures.empty()) {
                        lookProbes.emplace_back().Signatures = std::move(signatures);
                        bit = uint8_t(1u << lookProbePointers.size());
                        lookProbePointers.push_back(&lookProbes.back());
                    }
                }
                looks.push_back({reader, bit});
            }
            const TProbeSet lookSet(lookProbePointers, bps);
            std::vector<uint8_t> windowMarks(size_t(window), 0), lookMarks(size_t(window), 0);
            // Whole windows, then the part of one that is left, read and given their first
            // look (where it can be kept) on worker threads while the readers look at the one before.
            TScanWindows windows((sectors + window - 1) / window, size_t(bps * window), size_t(window),
                                 ScanWindowRead(drive, window, sectors, bps), ScanWorkers());
            uint64_t lookVersion = 0;  // changes with the gates, and with the drive's number
            int32_t lookNumber = -1;
            const auto keepLook = [&](int32_t number) {
                lookNumber = number;
                ++lookVersion;
                TFirstLook look;
                if (partitionTypes && links.PartRecWindowLook)
                    look = links.PartRecWindowLook(number, bps, gateProbes, lookProbePointers);
                if (!look) {
                    windows.SetLook(nullptr, lookVersion);
                    return;
                }
                windows.SetLook([look, window, sectors](int64_t index, const TByteDynArray& bytes,
                                                        std::vector<uint8_t>& marked, uint8_t* lookMarked) {
                    return look(bytes, std::min(window, sectors - index * window), marked, lookMarked);
                }, lookVersion);
            };
            size_t gatesLooked = gateProbes.size();
            for (int64_t i = 0; i * window < sectors; ++i) {
                const int32_t number = Drives.List.IndexOf(&drive);
                if (number < 0) return;  // the drive left the list
                if (number != lookNumber || gateProbes.size() != gatesLooked) {
                    gatesLooked = gateProbes.size();
                    keepLook(number);
                }
                const TDriveContext context{drive, number};
                const int64_t firstSector = drive.FirstSector;
                const int64_t count = std::min(window, sectors - i * window);
                const TScanWindows::TWindow* read = windows.Next();
                if (!read || read->Index != i) return;
                const TByteDynArray& buf = read->Bytes;
                bufNow = &buf;
                if (!pending.empty()) {
                    across.insert(across.end(), buf.begin(), buf.begin() + std::min<int64_t>(kStraddleBytes, count * bps));
                    for (const int64_t p : pending)
                        links.PartRecCheckForNewPartition(number, p, across, (p - acrossFirst) * bps);
                    pending.clear();
                }
                // One first look at the whole window tells the few sectors the readers' looks,
                // the partition search and the sub-drives' readers (the gates known so far)
                // take; the rest are passed by. A gate added later marks the rest of the
                // window itself.
                std::fill(marks.begin(), marks.end(), uint8_t(0));
                std::fill(windowMarks.begin(), windowMarks.end(), uint8_t(0));
                bool looked = false;
                if (read->Looked && read->LookVersion == lookVersion && links.PartRecMarkVolumeStarts) {
                    std::copy(read->Marks.begin(), read->Marks.end(), marks.begin());
                    std::copy(read->LookMarks.begin(), read->LookMarks.end(), windowMarks.begin());
                    looked = read->LookMarked;
                    links.PartRecMarkVolumeStarts(number, i * window, count, marks);
                } else if (partitionTypes && links.PartRecMarkWindow) {
                    looked = links.PartRecMarkWindow(number, i * window, buf, bps, count, marks, gateProbes,
                                                     lookProbePointers, windowMarks.data());
                } else if (partitionTypes) {
                    std::fill_n(marks.begin(), count, uint8_t(1));
                }
                if (!lookProbePointers.empty() && !looked)
                    lookSet.MarkProbes(buf.data(), static_cast<int64_t>(buf.size()), bps, 0, window, windowMarks.data());
                for (const TWindowLook& look : looks) {
                    const uint8_t* own = nullptr;
                    if (look.Bit != 0) {
                        for (size_t j = 0; j < lookMarks.size(); ++j) lookMarks[j] = windowMarks[j] & look.Bit;
                        own = lookMarks.data();
                    }
                    look.Reader->PartRecAnalyseSectors(buf, context, firstSector + i * window, own);
                }
                if (!partitionTypes)
                    gateSet.MarkCandidates(buf.data(), static_cast<int64_t>(buf.size()), bps, 0, count, marks.data());
                sectorNow = 0;
                countNow = count;
                quietUntil = -1;  // the readers' look at the window may have added sub-drives
                for (int64_t j = 0; j < count; ++j) {
                    const int64_t s = i * window + j;
                    if (passRuns && !marks[size_t(j)] && s <= quietUntil) {
                        const int64_t last = quietUntil - s >= count - j ? count - 1 : j + (quietUntil - s);
                        // The next marked sector of the run, if any (marks are 0 or 1).
                        const auto* next = static_cast<const uint8_t*>(
                            std::memchr(marks.data() + j + 1, 1, static_cast<size_t>(last - j)));
                        j = next ? next - marks.data() - 1 : last;
                        lastSector = i * window + j;
                        if (!KeepGoing()) return;
                        continue;
                    }
                    const int64_t offset = j * bps;
                    lastSector = s;
                    sectorNow = j;
                    quietUntil = std::numeric_limits<int64_t>::max();
                    if (partitionTypes) {
                        if (links.PartRecCheckForExistPartition && marks[size_t(j)])
                            links.PartRecCheckForExistPartition(number, s, buf, offset);
                        if (links.PartRecCheckForNewPartition && marks[size_t(j)]) {
                            if (offset + kStraddleBytes > count * bps && i * window + count < sectors)
                                pending.push_back(s);
                            else
                                links.PartRecCheckForNewPartition(number, s, buf, offset);
                        }
                        if (links.PartRecCheckSubDrivesForEnd) quietUntil = links.PartRecCheckSubDrivesForEnd(s, false);
                    }
                    for (const TFileSystemReader* reader : finders) {
                        if (reader->PartRecAnalyseBufferForNewDrive)
                            reader->PartRecAnalyseBufferForNewDrive(buf, offset, context, s);
                        if (reader->PartRecAnalyseForNewDrive) reader->PartRecAnalyseForNewDrive(context, s);
                    }
                    if (deep && links.DeepAnalyseSystem) links.DeepAnalyseSystem(buf, offset, s);
                    // Sub-drives may be added while this runs (they are only ever appended).
                    knowSubs();
                    if (!marks[size_t(j)]) {
                        if (!KeepGoing()) return;
                        continue;
                    }
                    quietUntil = -1;  // the readers asked below may add sub-drives
                    seen.clear();
                    offsetNow = offset;
                    keyed = gateSet.Candidates(buf.data(), static_cast<int64_t>(buf.size()), offset);
                    tested = open = 0;
                    for (size_t k = 0; k < subs.size(); ++k) {
                        // Only knowSubs() changes the list, after the reader has had the sector.
                        const TScanSub& sub = subs[k];
                        if (!sub.Drive->CanBeAnalysed) continue;  // the scan has passed its end
                        // A reader that does nothing with the sector is not asked.
                        if (!lets(sub.Gate)) continue;
                        const bool first = std::find(seen.begin(), seen.end(), sub.Reader) == seen.end();
                        if (first) seen.push_back(sub.Reader);
                        const int64_t relative = drive.FirstSector + s - sub.Drive->FirstSector;
                        sub.Reader->PartRecAnalyseSector(buf, offset, {*sub.Drive, sub.Number}, relative, first);
                        // Long work inside a reader lets the message loop run itself.
                        if (!IsAnalysing) return;
                        knowSubs();
                    }
                    if (!KeepGoing()) return;
                }
                if (!pending.empty()) {
                    acrossFirst = pending.front();
                    across.assign(buf.begin() + (acrossFirst - i * window) * bps, buf.begin() + count * bps);
                }
                if (!KeepGoing()) return;
                Progress(static_cast<double>(i * window + count) / sectors);
            }
            if (IsAnalysing) drive.DeepAnalysed = aiFull;
        }();
    } catch (...) {
        NoteCaughtException("engine", "FullScanDrive");
    }
    if (!scanned) return;
    Progress(1);
    if (deep && links.DoAfterDeepAnalyse) links.DoAfterDeepAnalyse(driveNumber, lastSector);
    if (links.PartRecDoAfterAnalyse) links.PartRecDoAfterAnalyse(driveNumber);
    if (links.UpdateSubDrivesCaptions) links.UpdateSubDrivesCaptions(driveNumber);
}

void DeepAnalyseDrive(int32_t driveNumber, int64_t firstSector, int64_t sectorCount)
{
    try {
        if (Drives.IsWrongNumber(driveNumber)) return;
        AllFileSystemReaders();  // the carver joins the links when the table is filled
        const TAnalyseDriverLinks& links = AnalyseDriverLinks;
        Files.ClearDeep(driveNumber);
        if (!links.DoBeforeDeepAnalyse || !links.DoBeforeDeepAnalyse(driveNumber)) return;
        PartRecAnalyseInfo.FullAnalyse = false;
        int64_t lastSector = 0;
        bool finished = false;
        try {
            const int64_t bps = Drives.GetBytesPerSector(driveNumber);
            TDriveInfo& scanned = Drives.List[size_t(driveNumber)];
            const int64_t sectors = SectorsStored(&scanned, SectorsInSource(&scanned, scanned.SectorsCount));
            // The region, clamped to the drive and its source: nothing past their end is offered.
            const int64_t from = std::clamp<int64_t>(firstSector, 0, sectors);
            const int64_t end = sectorCount < 0 ? sectors : from + std::min(sectorCount, sectors - from);
            if (bps <= 0) return;
            // The carver's look-ahead ends after the pass, whichever way it ends.
            struct TAheadEnd {
                const TAnalyseDriverLinks& Links;
                ~TAheadEnd()
                {
                    if (Links.DeepAnalyseAheadEnd) Links.DeepAnalyseAheadEnd();
                }
            } aheadEnd{links};
            // The windows are read ahead while the carver looks at the ones before.
            TWindowStream::TShow show, lookFirst;
            if (links.DeepAnalyseAhead)
                show = [&links, from, end](int64_t index, const TWindowStream::TBytes& bytes) {
                    const int64_t first = from + index * DEEP_ANALYSE_WINDOW;
                    links.DeepAnalyseAhead(first, std::min(DEEP_ANALYSE_WINDOW, end - first), bytes);
                };
            if (links.DeepAnalyseAhead && links.DeepAnalyseLookFirst)
                lookFirst = [&links, from, end](int64_t index, const TWindowStream::TBytes& bytes) {
                    const int64_t first = from + index * DEEP_ANALYSE_WINDOW;
                    links.DeepAnalyseLookFirst(first, std::min(DEEP_ANALYSE_WINDOW, end - first), bytes);
                };
            TWindowStream stream((end - from + DEEP_ANALYSE_WINDOW - 1) / DEEP_ANALYSE_WINDOW,
                                 size_t(bps * DEEP_ANALYSE_WINDOW),
                                 ScanWindowRead(scanned, DEEP_ANALYSE_WINDOW, end - from, bps, from), std::move(show),
                                 std::move(lookFirst), DeepAnalyseReaders());
            finished = [&] {
                for (int64_t first = from; first < end; first += DEEP_ANALYSE_WINDOW) {
                    if (Drives.IsWrongNumber(driveNumber) || Drives.List.IndexOf(&scanned) < 0) return false;
                    const int64_t count = std::min(DEEP_ANALYSE_WINDOW, end - first);
                    const TWindowStream::TBytes window = stream.Next();
                    if (!window) return false;
                    const TByteDynArray& buf = *window;
                    for (int64_t j = 0; j < count; ++j) {
                        const int64_t s = first + j;
                        lastSector = s;
                        if (links.DeepAnalyseSystem) links.DeepAnalyseSystem(buf, j * bps, s);
                        if (!IsAnalysing || ((j & 31) == 31 && !KeepGoing())) return false;
                    }
                    Progress(static_cast<double>(first + count - from) / static_cast<double>(end - from));
                }
                return true;
            }();
            stream.Stop();
            if (finished && links.DoAfterDeepAnalyse) links.DoAfterDeepAnalyse(driveNumber, lastSector);
        } catch (...) {
            NoteCaughtException("engine", "DeepAnalyseDrive");
        }
        WarnWhenNothingFound();
        Progress(0);
        if (finished && IsAnalysing && !Drives.IsWrongNumber(driveNumber))
            Drives.List[driveNumber].DeepAnalysed = aiFull;
    } catch (...) {
        NoteCaughtException("engine", "DeepAnalyseDrive");
    }
}

void AnalyseDrive(int32_t driveNumber)
{
    AnalyseProgressBase = 0;
    AnalyseProgressScale = 1;
    try {
        if (OnChangeAnalysingStatus) OnChangeAnalysingStatus(driveNumber, true);
    } catch (...) {
        NoteCaughtException("engine", "AnalyseDrive");
    }
    try {
        [&] {
            if (Drives.IsWrongNumber(driveNumber)) return;
            const TAnalyseDriverLinks& links = AnalyseDriverLinks;
            if (Drives.IsFloppy(driveNumber) && links.IsDiskIn && !links.IsDiskIn(driveNumber)) return;
            const bool physical = Drives.IsPhysical(driveNumber);
            if (!physical && !IsFullPartRecAnalyse() && !Drives.CanBeAnalysed(driveNumber)) {
                Drives.List[driveNumber].Analysed = aiFull;
                ShowMessageBox(Lang_e_Message[0], MB_ICONWARNING, MB_OK);
                return;
            }
            if (Drives.IsVMware(driveNumber) && links.FillVMwareStructure) links.FillVMwareStructure(driveNumber);
            if (links.DeleteSubdrives) links.DeleteSubdrives(driveNumber);
            Files.Clear(driveNumber, false);
            if (IsFullPartRecAnalyse())
                FullScanDrive(driveNumber);
            else if (physical)
                AnalysePhysicalDrive(driveNumber);
            else
                AnalyseFileSystem(driveNumber);
        }();
    } catch (...) {
        NoteCaughtException("engine", "AnalyseDrive");
    }
    try {
        WarnWhenNothingFound();
        if (OnChangeAnalysingStatus) OnChangeAnalysingStatus(driveNumber, false);
        Progress(0);
    } catch (...) {
        NoteCaughtException("engine", "AnalyseDrive");
    }
}
