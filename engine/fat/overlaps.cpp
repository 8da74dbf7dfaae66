// Deleted files against what the volume holds now. A deleted file is taken
// to have been written from its first cluster on, in line, past the clusters
// of live chains made before it (they were there then): its place. Recovery
// reads that place (its first cluster, then the free ones). Where a live
// chain not known to be older holds a cluster of the place, or a deleted file
// made later lies on it, the file is overwritten there; clusters that are
// free now are never blamed on a file whose own place does not hold them.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/drives/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "engine/fat/e_uFAT.h"
#include "engine/sectors/e_uReadSectors.h"
#include "foundation/uMessageLoop.h"

namespace {

// When a deleted file's clusters were taken: its entry's creation, else its
// last change.
TDateTime MadeOf(const TTimeStamp& t) { return t.dtCreated != 0 ? t.dtCreated : t.dtModified; }
// By when a live file's clusters were all taken: the later of the two (a
// file written on after it was made took clusters since).
TDateTime TakenBy(const TTimeStamp& t) { return std::max(t.dtCreated, t.dtModified); }

// Clusters per block of the counts of table entries that are not free.
constexpr int64_t kBlock = 4096;
// Pairs of places looked at per place at most: a size field that lies must not make this quadratic.
constexpr size_t kMaxPairs = 4096;

// The table as the places are walked: entries that are not free, counted
// per block, so that a long free stretch is crossed a block at a time.
class TTableView {
public:
    TTableView(const std::vector<uint32_t>& table, int64_t end) : table_(table), end_(end)
    {
        taken_.assign(size_t((end_ + kBlock - 1) / kBlock), 0);
        for (int64_t c = 2; c < end_; ++c) taken_[size_t(c / kBlock)] += table_[size_t(c)] != 0;
    }
    int64_t End() const { return end_; }
    uint32_t Entry(int64_t c) const { return table_[size_t(c)]; }
    // The first free cluster from c on, below limit; limit when none is.
    int64_t NextFree(int64_t c, int64_t limit) const
    {
        limit = std::min(limit, end_);
        while (c < limit) {
            if (c % kBlock == 0 && taken_[size_t(c / kBlock)] == kBlock) {
                c += kBlock;
                continue;
            }
            if (table_[size_t(c)] == 0) return c;
            ++c;
        }
        return limit;
    }
    // The first cluster from c on, below limit, whose entry is not free; limit when none is.
    int64_t NextTaken(int64_t c, int64_t limit) const
    {
        limit = std::min(limit, end_);
        while (c < limit) {
            if (c % kBlock == 0 && taken_[size_t(c / kBlock)] == 0) {
                c += kBlock;
                continue;
            }
            if (table_[size_t(c)] != 0) return c;
            ++c;
        }
        return limit;
    }

private:
    const std::vector<uint32_t>& table_;
    int64_t end_;
    std::vector<uint32_t> taken_;
};

// Runs of consecutive clusters of live chains, with when they were taken at
// the latest; a cluster of no run is held by a chain of unknown age.
class TLiveRuns {
public:
    struct TRun {
        int64_t First = 0, End = 0;
        TDateTime TakenBy = 0;
    };
    // The runs added next are of a chain taken by `takenBy` at the latest.
    void StartChain(TDateTime takenBy) { takenBy_ = takenBy; }
    void Add(int64_t first, int64_t end)
    {
        if (first < end) runs_.push_back({first, end, takenBy_});
    }
    void Sort()
    {
        std::sort(runs_.begin(), runs_.end(), [](const TRun& a, const TRun& b) { return a.First < b.First; });
    }
    const TRun* At(int64_t c) const
    {
        auto it = std::upper_bound(runs_.begin(), runs_.end(), c, [](int64_t v, const TRun& r) { return v < r.First; });
        if (it == runs_.begin()) return nullptr;
        --it;
        return c < it->End ? &*it : nullptr;
    }
private:
    std::vector<TRun> runs_;
    TDateTime takenBy_ = 0;
};

// The runs of a chain from `first`, at most `clusters` clusters (a folder:
// only its first cluster is known to be as old as its entry; the others it
// took as it grew).
void AddChainRuns(const TDriveInfo& drive, const TFATInfo& info, int64_t first, int64_t clusters, const TTimeStamp& t,
                  bool folder, TLiveRuns& runs)
{
    const auto valid = [&](int64_t c) { return c >= 2 && c <= info.ClusterCount + 1; };
    if (!valid(first) || clusters <= 0) return;
    runs.StartChain(TakenBy(t));
    if (folder) {
        runs.Add(first, first + 1);
        return;
    }
    const bool other = info.OtherCopyChains.count(uint32_t(first)) > 0;
    int64_t runFirst = first, c = first;
    for (int64_t k = 1; k < clusters; ++k) {
        const uint32_t next = other ? TFAT::OtherCopyNext(drive, uint32_t(c)) : TFAT::GetNextCluster(drive, uint32_t(c));
        if (!valid(next)) break;
        if (next != c + 1) {
            runs.Add(runFirst, c + 1);
            runFirst = next;
        }
        c = next;
    }
    runs.Add(runFirst, c + 1);
}

// One deleted file's place: how many of its clusters hold other bytes now,
// and the stretches of it that are free now (in the shared list).
struct TPlace {
    int64_t Number = 0;
    int64_t Parent = 0;
    TDateTime Made = 0;
    int64_t Clusters = 0;
    int64_t Taken = 0;
    size_t FreeFirst = 0, FreeEnd = 0;  // its stretches in the list of free stretches
    int64_t Lost = 0;                   // clusters a later deleted file lies on
    bool Tied = false;                  // a file of the same time lies on it: which came later is not known
    bool OfLiveFile = false;            // the entry a live file was moved from
};

// One file as its entries name it: a file moved to another folder leaves its
// old entry behind, deleted, with the same first cluster, size and time.
struct TSameFile {
    int64_t First = 0, Size = 0;
    TDateTime Made = 0;
    bool operator==(const TSameFile&) const = default;
    struct Hash {
        size_t operator()(const TSameFile& f) const
        {
            return std::hash<int64_t>()(f.First) ^ (std::hash<int64_t>()(f.Size) << 1) ^
                   (std::hash<double>()(f.Made) << 2);
        }
    };
};

struct TStretch {
    int64_t First = 0, End = 0;
    size_t Place = 0;
};

// Free clusters that hold no bytes of the file being walked: the first
// clusters of deleted folders that still start as folders, and the places of
// the deleted files before it in its folder, made earlier (their entries were
// there when its own was made: they were not deleted yet, and it went round
// their clusters).
class TForeign {
public:
    struct TSpan {
        int64_t First = 0, End = 0;
        TDateTime Made = 0;
    };
    explicit TForeign(std::vector<int64_t> folderStarts) : folders_(std::move(folderStarts))
    {
        std::sort(folders_.begin(), folders_.end());
    }
    // The file walked next: of folder `parent`, made at `made`.
    void Walking(int64_t parent, TDateTime made)
    {
        siblings_ = &byFolder_[parent];
        made_ = made;
    }
    // The end of the foreign clusters from c on (c itself when c is not foreign).
    int64_t EndAt(int64_t c) const
    {
        if (std::binary_search(folders_.begin(), folders_.end(), c)) return c + 1;
        for (const TSpan& s : *siblings_)
            if (s.First <= c && c < s.End && s.Made < made_) return s.End;
        return c;
    }
    // The first foreign cluster from c on, below limit; limit when none is.
    int64_t NextAfter(int64_t c, int64_t limit) const
    {
        const auto f = std::lower_bound(folders_.begin(), folders_.end(), c);
        if (f != folders_.end()) limit = std::min(limit, *f);
        for (const TSpan& s : *siblings_)
            if (s.Made < made_ && s.End > c) limit = std::min(limit, std::max(s.First, c));
        return limit;
    }
    const std::vector<int64_t>& FolderStarts() const { return folders_; }
    // The stretches of the file just walked join its folder's.
    void Add(const std::vector<TStretch>& stretches, size_t from, TDateTime made)
    {
        for (size_t k = from; k < stretches.size(); ++k) siblings_->push_back({stretches[k].First, stretches[k].End, made});
    }

private:
    std::vector<int64_t> folders_;
    std::unordered_map<int64_t, std::vector<TSpan>> byFolder_;
    std::vector<TSpan>* siblings_ = nullptr;
    TDateTime made_ = 0;
};

// Walks a place: `clusters` clusters from `first`, past the clusters of
// live chains taken before `made` and bad ones. The first cluster is the
// file's whatever holds it now; foreign clusters are read as the file's by
// the recovery, and are not its bytes.
void WalkPlace(const TTableView& table, const TLiveRuns& runs, const TForeign& foreign, uint32_t bad, TPlace& p,
               int64_t first, std::vector<TStretch>& stretches, size_t index)
{
    p.FreeFirst = p.FreeEnd = stretches.size();
    const auto addFree = [&](int64_t from, int64_t to) {
        if (p.FreeEnd > p.FreeFirst && stretches.back().End == from)
            stretches.back().End = to;
        else
            stretches.push_back({from, to, index});
        p.FreeEnd = stretches.size();
    };
    int64_t c = first, counted = 0;
    if (table.Entry(c) != 0 || foreign.EndAt(c) > c)
        ++p.Taken;
    else
        addFree(c, c + 1);
    ++counted;
    ++c;
    // Every step counts a cluster or passes a run or a bad cluster: bounded by the volume.
    for (int64_t steps = 0; counted < p.Clusters && c < table.End() && steps < table.End(); ++steps) {
        const int64_t want = p.Clusters - counted;
        const int64_t taken = table.NextTaken(c, c + want);
        if (taken > c) {
            const int64_t other = foreign.EndAt(c);
            if (other > c) {
                const int64_t k = std::min({other, taken}) - c;
                p.Taken += k;
                counted += k;
                c += k;
                continue;
            }
            const int64_t free = foreign.NextAfter(c, taken);
            addFree(c, free);
            counted += free - c;
            c = free;
            continue;
        }
        const uint32_t v = table.Entry(c);
        if (v == bad) {
            ++c;
            continue;
        }
        const TLiveRuns::TRun* run = v == FAT_ENTRY_UNKNOWN ? nullptr : runs.At(c);
        if (run && run->TakenBy != 0 && p.Made != 0 && run->TakenBy < p.Made) {
            c = run->End;  // there when the file was written: it went round
            continue;
        }
        ++p.Taken;
        ++counted;
        ++c;
    }
}

using TSpans = std::vector<std::vector<std::pair<int64_t, int64_t>>>;

// Later deleted files lying on earlier ones' free stretches (sorted): the
// earlier loses the clusters they share. Unless its first cluster is among
// them, is not the later one's first too, and starts as its type does
// (startsAsItsType(place)): the later one, written in line, would have taken
// that cluster too; it went round the file, and it is the later one that
// reads other bytes there. Of the same time, the one alone in starting there
// as its type does is kept whole the same way; else neither is whole.
void MarkShared(std::vector<TPlace>& places, const std::vector<int64_t>& firsts, const std::vector<TStretch>& stretches,
                const std::function<bool(size_t)>& startsAsItsType, TSpans& lost)
{
    const auto startsIn = [&](size_t k, size_t other, int64_t from, int64_t to) {
        return firsts[k] >= from && firsts[k] < to && firsts[k] != firsts[other] && startsAsItsType(k);
    };
    for (size_t i = 0; i < stretches.size(); ++i) {
        const TStretch& a = stretches[i];
        for (size_t j = i + 1, n = 0; j < stretches.size() && stretches[j].First < a.End && n < kMaxPairs; ++j, ++n) {
            const TStretch& b = stretches[j];
            if (a.Place == b.Place) continue;
            const int64_t from = b.First, to = std::min(a.End, b.End);
            TPlace &pa = places[a.Place], &pb = places[b.Place];
            if (pa.Made != pb.Made) {
                const size_t earlier = pa.Made < pb.Made ? a.Place : b.Place;
                const size_t later = earlier == a.Place ? b.Place : a.Place;
                lost[startsIn(earlier, later, from, to) ? later : earlier].emplace_back(from, to);
                continue;
            }
            const bool aStarts = startsIn(a.Place, b.Place, from, to), bStarts = startsIn(b.Place, a.Place, from, to);
            if (aStarts != bStarts)
                lost[aStarts ? b.Place : a.Place].emplace_back(from, to);
            else
                pa.Tied = pb.Tied = true;
        }
        if (i % 256 == 0) ProcessMessages();
    }
}

// The end of what the recovery reads of a file whose place other files took
// since: its first cluster, then the free ones after it.
int64_t ReadOnEnd(const TTableView& table, int64_t first, int64_t clusters)
{
    int64_t c = first + 1, wanted = clusters - 1;
    while (wanted > 0) {
        const int64_t free = table.NextFree(c, table.End());
        if (free >= table.End()) return table.End();
        c = table.NextTaken(free, free + wanted);
        wanted -= c - free;
    }
    return c;
}

// A later deleted file whose place other files took since is read on over
// the free clusters past what it kept: an earlier deleted file lying there
// may hold the later one's bytes (it may have been written there before its
// own place was taken), and is not called whole. Unless what the read meets
// shows that file is whole: its first cluster starts as its type does
// (startsAsItsType(place)), or the read met the start of the deleted folder
// holding it, which still starts as a folder (folderStarts), first. That a
// start is not as its type's header says proves nothing: the header is one
// maker's.
void MarkReadOn(std::vector<TPlace>& places, const std::vector<int64_t>& firsts, const std::vector<TStretch>& stretches,
                const TTableView& table, const std::vector<int64_t>& folderStarts,
                const std::function<bool(size_t)>& startsAsItsType, TSpans& lost)
{
    for (size_t q = 0; q < places.size() && IsAnalysing; ++q) {
        const TPlace& later = places[q];
        if (later.Taken == 0 || later.Made == 0) continue;
        const int64_t from = firsts[q] + 1;
        const int64_t end = ReadOnEnd(table, firsts[q], later.Clusters);
        auto it = std::lower_bound(stretches.begin(), stretches.end(), from,
                                   [](const TStretch& s, int64_t v) { return s.First < v; });
        for (int back = 0; it != stretches.begin() && std::prev(it)->End > from && back < 64; ++back) --it;
        for (size_t n = 0; it != stretches.end() && it->First < end && n < kMaxPairs; ++it, ++n) {
            if (it->Place == q || it->End <= from) continue;
            const TPlace& earlier = places[it->Place];
            if (earlier.Made == 0 || !(earlier.Made < later.Made)) continue;
            const int64_t start = firsts[it->Place], folder = earlier.Parent;
            if (folder >= from && folder <= start && std::binary_search(folderStarts.begin(), folderStarts.end(), folder))
                continue;
            if (start >= from && start < end && startsAsItsType(it->Place)) continue;
            lost[it->Place].emplace_back(std::max(it->First, from), std::min(it->End, end));
        }
        if (q % 256 == 0) ProcessMessages();
    }
}

void CountLost(std::vector<TPlace>& places, TSpans& lost)
{
    for (size_t k = 0; k < places.size(); ++k) {
        auto& spans = lost[k];
        std::sort(spans.begin(), spans.end());
        int64_t end = 0;
        for (const auto& [from, to] : spans) {
            const int64_t start = std::max(from, end);
            if (to > start) places[k].Lost += to - start;
            end = std::max(end, to);
        }
    }
}

}  // namespace

void TFAT::MarkDeletedOverlaps(int32_t driveNumber)
{
    if (Drives.IsWrongNumber(driveNumber)) return;
    const TDriveInfo& drive = Drives.List[driveNumber];
    const TFATInfo* info = Volumes.Find(drive);
    // Without tables every deleted file is marked unchecked already.
    if (!info || info->FATTable.empty() || info->SectorsPerCluster <= 0 || DriveSectorSize(drive) <= 0) return;
    const int64_t clusterBytes = int64_t(info->SectorsPerCluster) * DriveSectorSize(drive);
    const int64_t end = std::min<int64_t>(info->ClusterCount + 2, int64_t(info->FATTable.size()));
    const auto valid = [&](int64_t c) { return c >= 2 && c < end; };

    // The live chains, and the deleted files.
    TLiveRuns runs;
    if (drive.FileSystem == fsFAT32) {
        runs.StartChain(0);
        runs.Add(info->RootDirFirstCluster, info->RootDirFirstCluster + 1);
    }
    std::vector<int64_t> folderStarts;
    for (const uint32_t c : info->DeletedFolderStarts)
        if (valid(c) && info->FATTable[c] == 0) folderStarts.push_back(c);
    TForeign foreign(std::move(folderStarts));
    std::vector<TPlace> places;
    std::vector<int64_t> firsts;
    std::unordered_set<TSameFile, TSameFile::Hash> live;
    std::unordered_map<TSameFile, size_t, TSameFile::Hash> deleted;
    std::vector<std::pair<int64_t, size_t>> copies;  // further entries of a deleted file: its place
    for (int64_t n = 0; n < Files.Count() && IsAnalysing; ++n) {
        if (Files.DriveNumber(n) != driveNumber || Files.ParentCluster(n) == CLUSTER_UNSELECTED) continue;
        const int64_t first = Files.FirstCluster(n);
        const bool folder = Files.IsFolder(n);
        const int64_t size = Files.Size(n);
        if (!valid(first) || (!folder && size <= 0)) continue;
        const int64_t clusters = folder ? 1 : std::min((size + clusterBytes - 1) / clusterBytes, info->ClusterCount);
        if (!Files.IsDeleted(n)) {
            AddChainRuns(drive, *info, first, clusters, Files.TimeStamp(n), folder, runs);
            if (!folder) live.insert({first, size, MadeOf(Files.TimeStamp(n))});
        } else if (!folder) {
            const TSameFile same{first, size, MadeOf(Files.TimeStamp(n))};
            if (const auto it = deleted.find(same); it != deleted.end()) {
                copies.emplace_back(n, it->second);
                continue;
            }
            deleted.emplace(same, places.size());
            TPlace p;
            p.Number = n;
            p.Parent = Files.ParentCluster(n);
            p.Made = MadeOf(Files.TimeStamp(n));
            p.Clusters = clusters;
            places.push_back(p);
            firsts.push_back(first);
        }
        if (n % 65536 == 0) ProcessMessages();
    }
    if (!IsAnalysing || places.empty()) return;
    // The old entry of a live file is read along that file's chain: its bytes are in place.
    for (size_t k = 0; k < places.size(); ++k)
        places[k].OfLiveFile = live.count({firsts[k], Files.Size(places[k].Number), places[k].Made}) > 0;
    runs.Sort();
    const TTableView table(info->FATTable, end);
    const uint32_t bad = BadMark(drive.FileSystem);
    std::vector<TStretch> stretches;
    // In catalog order: a folder's entries in the order they stand in it.
    for (size_t k = 0; k < places.size() && IsAnalysing; ++k) {
        if (places[k].OfLiveFile) continue;
        foreign.Walking(places[k].Parent, places[k].Made);
        WalkPlace(table, runs, foreign, bad, places[k], firsts[k], stretches, k);
        foreign.Add(stretches, places[k].FreeFirst, places[k].Made);
        if (k % 4096 == 0) ProcessMessages();
    }
    if (!IsAnalysing) return;
    std::sort(stretches.begin(), stretches.end(), [](const TStretch& a, const TStretch& b) { return a.First < b.First; });
    std::vector<int8_t> typed(places.size(), -1);  // -1 not read yet
    const std::function<bool(size_t)> startsAsItsType = [&](size_t k) {
        if (typed[k] < 0)
            typed[k] = StartsAsItsType(Drives.List[driveNumber], std::string(Files.Name(places[k].Number)), firsts[k]) == 1;
        return typed[k] == 1;
    };
    TSpans lost(places.size());
    MarkShared(places, firsts, stretches, startsAsItsType, lost);
    MarkReadOn(places, firsts, stretches, table, foreign.FolderStarts(), startsAsItsType, lost);
    CountLost(places, lost);
    std::vector<TOverwriteState> states(places.size(), owNone);
    for (size_t k = 0; k < places.size(); ++k) {
        const TPlace& p = places[k];
        const int64_t lost = std::min(p.Clusters, p.Taken + p.Lost);
        if (!p.OfLiveFile) states[k] = lost >= p.Clusters ? owWhole : lost > 0 || p.Tied ? owPartly : owNone;
    }
    const auto set = [](int64_t number, TOverwriteState state) {
        // Read from one of several places its content fits, the file is a guess.
        TFile file;
        if (state == owNone && Files.Get(number, file) && file.FileInfo.FirstClusters.size() > 1) state = owPartly;
        if (state != Files.Overwritten(number)) Files.SetOverwritten(number, state);
    };
    for (size_t k = 0; k < places.size(); ++k) set(places[k].Number, states[k]);
    for (const auto& [number, place] : copies) set(number, states[place]);
}

void TFAT::PartRecDoAfterAnalyse(TDriveContext scanned)
{
    for (const int32_t s : scanned.Drive.SubDrives) {
        if (!IsAnalysing) return;
        CorrectDeletedFirstClusters(s);
        MarkDeletedOverlaps(s);
    }
}
