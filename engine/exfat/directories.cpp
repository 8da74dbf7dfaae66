// exFAT directories: entry sets (file, stream extension, names) live and
// deleted, walked breadth-first from the root, into the catalog or to a
// listing callback.
#include <algorithm>
#include <deque>
#include <utility>
#include <unordered_set>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/exfat/e_uexFAT.h"
#include "foundation/uFunctions.h"
#include "foundation/uMessageLoop.h"
#include "foundation/uUnicode.h"

namespace {

constexpr int64_t kMaxFolderClusters = 8193;
// Live files of whole clusters held back until the folders are all walked.
constexpr size_t kMaxHeld = size_t(1) << 20;
// Unknown slots in a row that end a folder.
constexpr int kMaxMisses = 11;
// Clusters a deleted file whose chain is gone is read on over, at most.
constexpr int64_t kMaxReadOnClusters = int64_t(1) << 20;

}  // namespace

TDateTime ExFATTimeToDateTime(uint32_t stamp, uint8_t tenMs, uint8_t utcOffset)
{
    if (stamp == 0) return 0;
    const int year = 1980 + int(stamp >> 25), month = (stamp >> 21) & 15, day = (stamp >> 16) & 31;
    const int hour = (stamp >> 11) & 31, minute = (stamp >> 5) & 63, second = (stamp & 31) * 2;
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return 0;
    TDateTime t = EncodeDateTime(year, month, day, hour, minute, second) + (tenMs <= 199 ? tenMs * 10 : 0) / 86400000.0;
    if (utcOffset & 0x80) {
        // Bits 0..6: a signed count of 15-minute steps east of UTC.
        const int steps = (utcOffset & 0x40) ? int(utcOffset & 0x7F) - 128 : int(utcOffset & 0x7F);
        t = UtcToLocal(t - steps * 15 / 1440.0);
    }
    return t;
}

namespace {

struct TQueued {
    uint32_t Cluster = 0;
    bool Fragmented = true;
    bool Deleted = false;
    int64_t Length = 0;  // bytes of the folder; 0 unknown
};

class TexFATWalk {
public:
    using TEmit = std::function<bool(TFile& file)>;

    TexFATWalk(TexFAT& reader, PDriveInfo drive, int32_t driveNumber, bool queueFolders, TEmit emit)
        : reader_(reader), drive_(drive), info_(ExFATInfoOf(*drive)), driveNumber_(driveNumber), queue_(queueFolders),
          emit_(std::move(emit))
    {
    }

    bool Stopped() const { return stopped_ || !IsAnalysing; }
    void MarkOverwritten() { markOverwritten_ = true; }
    // The listing of a volume: live files' chains are checked against their
    // sizes, and the clusters the live entries reach are noted, so that those
    // the allocation bitmap gives out that no entry reaches can be told.
    // Live files whose size fills whole clusters wait until then (HoldBack):
    // one may be a folder whose entry lost its folder attribute.
    void CheckVolume()
    {
        checkChains_ = true;
        info_.UnreadFolders.clear();
        reached_.assign(size_t(std::max<int64_t>(info_.ClusterCount + 2, 0)), false);
    }

    // A deleted file's place, for MarkOverlappingDeleted: a file in
    // consecutive clusters has one stretch. A file written through the table
    // is taken along the chain its deletion left, or, where the chain went
    // with it, over the clusters free now from its first on (the ones it was
    // given): as many as it needs. Those are guessed stretches, the table
    // having been written since: they mark the earlier files they lie on,
    // never the file itself.
    void NotePlace(const TFileInfo& f, int64_t index, std::vector<TDeletedPlace>& places)
    {
        if (!markOverwritten_ || !f.blnDeleted || f.blnFolder || f.aSize <= 0 || !ValidCluster(f.FirstCluster)) return;
        const int64_t clusterBytes = int64_t(info_.SectorsPerCluster) * drive_->BytesPerSector;
        if (!f.blnFragmented) {
            NoteDeletedPlace(f, index, clusterBytes, info_.ClusterCount, places);
            return;
        }
        if (clusterBytes <= 0 || !reader_.LoadBitmap(drive_)) return;
        const std::vector<uint8_t>& bitmap = info_.Bitmap;
        const int64_t end = std::min<int64_t>(info_.ClusterCount + 2, int64_t(bitmap.size()) * 8 + 2);
        const auto used = [&](int64_t c) { return (bitmap[size_t((c - 2) / 8)] >> ((c - 2) % 8)) & 1; };
        int64_t need = std::min((f.aSize + clusterBytes - 1) / clusterBytes, kMaxReadOnClusters);
        const TDateTime made = f.TimeStamp.dtCreated != 0 ? f.TimeStamp.dtCreated : f.TimeStamp.dtModified;
        int64_t stretch = -1, last = -1;
        const auto take = [&](int64_t c) {
            if (stretch >= 0 && c != last + 1) {
                TDeletedPlace p = DeletedPlaceOf(index, stretch, (last + 1 - stretch) * clusterBytes, made,
                                                 f.Overwritten, clusterBytes, info_.ClusterCount);
                p.Guessed = true;
                places.push_back(p);
                stretch = -1;
            }
            if (c < 0) return;
            if (stretch < 0) stretch = c;
            last = c;
            --need;
        };
        auto c = uint32_t(f.FirstCluster);
        bool free = false;
        reader_.GetNextCluster(drive_, c, &free);
        if (!free) {
            // The chain as it stands, to its end, a loop or a free entry.
            std::unordered_set<uint32_t> seen;
            while (need > 0 && ValidCluster(c) && seen.insert(c).second) {
                take(c);
                const uint32_t next = reader_.GetNextCluster(drive_, c, &free);
                if (free || next == 0 || next == c) break;
                c = next;
            }
        } else {
            // Its first cluster was its own; after it, the ones no file holds now.
            int64_t budget = need * 4 + 4096;
            for (int64_t k = f.FirstCluster; k < end && need > 0 && budget > 0; ++k, --budget)
                if (k == f.FirstCluster || !used(k)) take(k);
        }
        take(-1);
    }

    void WalkRoot()
    {
        const auto root = static_cast<uint32_t>(info_.RootDirFirstCluster);
        analysed_.insert(root);
        rootTables_ = 0;
        WalkFolder({root, true, false, 0}, CLUSTER_ROOT_DIR, true);
        // Every exFAT root holds its allocation bitmap's and up-case table's
        // entries: a root without them is damaged, and its files are lost.
        if (ValidCluster(root) && rootTables_ != (kRootBitmap | kRootUpCase)) info_.Damage.RootTablesMissing = true;
    }

    // One cluster of a folder whose first cluster is not known: its entries
    // go under the cluster itself.
    void WalkCluster(uint32_t cluster)
    {
        const int64_t bytes = int64_t(info_.SectorsPerCluster) * drive_->BytesPerSector;
        if (bytes > 0) WalkFolder({cluster, false, true, bytes}, cluster, false);
    }

    void WalkQueued(bool progress)
    {
        double p = 0;
        // Live folders first: a deleted folder that shares a first cluster with
        // a live one is then never walked.
        while (!Stopped() && (!live_.empty() || !deleted_.empty())) {
            std::deque<TQueued>& from = live_.empty() ? deleted_ : live_;
            const TQueued q = from.front();
            from.pop_front();
            if (!analysed_.insert(q.Cluster).second) continue;
            WalkFolder(q, q.Cluster, false);
            if (progress && OnAnalyseProgress) {
                const size_t left = live_.size() + deleted_.size();
                p = left == 0 ? 1.0 : p + (1 - p) / static_cast<double>(left + 1);
                OnAnalyseProgress(p);
            }
            ProcessMessages();
        }
    }

    // Once every folder is walked: when the allocation bitmap gives out
    // clusters that no entry reaches, a held-back file whose first cluster
    // starts with a sound entry set in use is a folder whose entry lost its
    // folder attribute: it is listed and walked as the folder it is. Then the
    // held-back files are listed, and what no entry reaches is counted.
    void FindLostFolders()
    {
        if (reached_.empty() || Stopped()) return;
        MarkTables();
        if (CountUnreached() > 0) {
            std::vector<uint8_t> buf(size_t(int64_t(info_.SectorsPerCluster) * drive_->BytesPerSector));
            for (THeld& h : held_) {
                if (Stopped()) break;
                TFileInfo& f = h.File.FileInfo;
                if (!ReadCluster(static_cast<uint32_t>(f.FirstCluster), buf) || !IsFolderStart(buf, false) ||
                    !SoundSetInUse(buf))
                    continue;
                f.blnFolder = true;
                f.aSize = f.DefaultSize = 0;
                ++info_.Damage.FolderAttributesLost;
                live_.push_back({static_cast<uint32_t>(f.FirstCluster), f.blnFragmented, false, h.Length});
            }
        }
        for (THeld& h : held_)
            if (!Stopped() && !emit_(h.File)) stopped_ = true;
        held_.clear();
        WalkQueued(true);
        info_.Damage.UnreachedClusters = CountUnreached();
    }

    bool ValidCluster(int64_t c) const { return c >= 2 && c <= info_.ClusterCount + 1; }

    static bool IsFolderStart(std::span<const uint8_t> buf, bool root)
    {
        if (buf.size() < 96) return false;
        if (root) return true;  // the root is named by the boot sector itself
        // A file entry, its stream extension and a name entry, live or deleted alike.
        const auto is = [&](int slot, uint8_t kind) { return ExFATEntryKind(buf[slot * EXFAT_ENTRY_SIZE]) == kind; };
        return is(0, EXFAT_TYPE_FILE) && is(1, EXFAT_TYPE_STREAM) && is(2, EXFAT_TYPE_NAME);
    }

    // The clusters the walk reached (CheckVolume): live entries' and every
    // folder's it read, deleted ones too.
    std::vector<bool> TakeWalked()
    {
        for (const uint32_t c : deletedRead_)
            if (c < reached_.size()) reached_[c] = true;
        deletedRead_.clear();
        return std::exchange(reached_, {});
    }

    // Folders of more than one cluster met by a walk that queues none.
    void CollectChains() { collect_ = true; }
    std::vector<TQueued> TakeChains() { return std::exchange(chains_, {}); }

    // The clusters given, in order, as one folder whose entries go under
    // `parentKey`, marked deleted; False when the first holds no entry set.
    bool WalkList(const std::vector<uint32_t>& clusters, int64_t parentKey)
    {
        const int64_t clusterBytes = int64_t(info_.SectorsPerCluster) * drive_->BytesPerSector;
        if (clusters.empty() || clusterBytes <= 0) return false;
        std::vector<uint8_t> buf(static_cast<size_t>(clusterBytes));
        set_.clear();
        pastEnd_ = false;
        bool end = false;
        for (size_t n = 0; n < clusters.size() && !end && !Stopped(); ++n) {
            if (!ValidCluster(clusters[n]) || !ReadCluster(clusters[n], buf)) break;
            if (n == 0 && !IsFolderStart(buf, false)) return false;
            WalkSlots(buf, parentKey, true, end);
        }
        Finish(parentKey, true);
        return true;
    }

private:
    bool ReadCluster(uint32_t cluster, std::vector<uint8_t>& buf)
    {
        const int64_t spc = info_.SectorsPerCluster, bps = drive_->BytesPerSector;
        const int64_t clusterBytes = spc * bps;
        const int64_t at = drive_->FirstSector + info_.DataFirstSector + (int64_t(cluster) - 2) * spc;
        const int64_t got = ReadSectors(drive_, at, spc, buf.data());
        if (got < clusterBytes) info_.Damage.UnreadableSectors += (clusterBytes - std::max<int64_t>(got, 0)) / bps;
        return got > 0;
    }

    void WalkSlots(std::span<const uint8_t> buf, int64_t parentKey, bool deleted, bool& end)
    {
        int misses = 0;
        for (int64_t slot = 0; slot < int64_t(buf.size()) / 32 && (!end || pastEnd_) && !Stopped(); ++slot) {
            if (end && buf[size_t(slot * 32)] == 0) continue;
            if (end) {
                // Entries after the end mark: the mark and what lay before it were overwritten.
                end = false;
                if (!deleted && !pastEndNoted_) ++info_.Damage.EntriesPastEnd;
                pastEndNoted_ = true;
            }
            if (!Slot(buf, slot * 32, parentKey, deleted, misses, end)) {
                if (!end || !pastEnd_) break;
                Finish(parentKey, deleted);  // a set the zeroes cut short
            }
            ProcessMessages();
        }
    }

    void WalkFolder(const TQueued& q, int64_t parentKey, bool root)
    {
        if (!ValidCluster(q.Cluster)) return;
        const int64_t clusterBytes = int64_t(info_.SectorsPerCluster) * drive_->BytesPerSector;
        int64_t maxClusters = kMaxFolderClusters;
        if (q.Length > 0) maxClusters = std::min(maxClusters, (q.Length + clusterBytes - 1) / clusterBytes);
        std::vector<uint8_t> buf(static_cast<size_t>(clusterBytes));
        set_.clear();
        uint32_t cluster = q.Cluster;
        bool end = false;
        // A live folder of known length or chain is read to its end: entries past an end mark show damage.
        pastEnd_ = !q.Deleted && (q.Length > 0 || q.Fragmented);
        pastEndNoted_ = false;
        for (int64_t n = 0; n < maxClusters && (!end || pastEnd_) && !Stopped(); ++n) {
            if (!ReadCluster(cluster, buf)) {
                if (checkChains_ && !q.Deleted && !root) info_.UnreadFolders.insert(q.Cluster);
                break;
            }
            // A live folder whose first entries were wiped is read on to its
            // length: what follows the end mark there is damage, and listed.
            if (n == 0 && !IsFolderStart(buf, root) && !(pastEnd_ && q.Length > clusterBytes && buf[0] == 0)) return;
            if (!q.Deleted && cluster < reached_.size()) reached_[cluster] = true;
            if (q.Deleted && !reached_.empty()) deletedRead_.push_back(cluster);
            WalkSlots(buf, parentKey, q.Deleted, end);
            if (end && !pastEnd_) break;
            bool free = false;
            const uint32_t next = q.Fragmented ? reader_.GetNextCluster(drive_, cluster, &free) : cluster + 1;
            // A live folder's chain that meets a free entry was cut: where it
            // went on is not known, and the next cluster in line is another's.
            if (free && !q.Deleted) {
                ++info_.Damage.FolderChainsCut;
                break;
            }
            if (next == 0 || next == cluster || !ValidCluster(next)) break;
            cluster = next;
        }
        Finish(parentKey, q.Deleted);
    }

    // One slot; False ends the cluster (too many unknown slots in a row).
    bool Slot(std::span<const uint8_t> buf, int64_t at, int64_t parentKey, bool folderDeleted, int& misses, bool& end)
    {
        const uint8_t type = buf[at];
        if (type == 0) {
            end = true;
            return false;
        }
        const uint8_t kind = ExFATEntryKind(type);
        if (kind == EXFAT_TYPE_FILE) {
            Finish(parentKey, folderDeleted);
            misses = 0;
            TexFATFileEntry fe;
            DecodeExFATFileEntry(buf, at, fe);
            if (fe.SecondaryCount >= 2) {
                set_.assign(buf.begin() + at, buf.begin() + at + EXFAT_ENTRY_SIZE);
                remaining_ = fe.SecondaryCount;
            }
            return true;
        }
        if (kind == EXFAT_TYPE_STREAM || kind == EXFAT_TYPE_NAME || (type & 0x40)) {  // secondary entries
            misses = 0;
            if (!set_.empty() && remaining_ > 0) {
                set_.insert(set_.end(), buf.begin() + at, buf.begin() + at + EXFAT_ENTRY_SIZE);
                if (--remaining_ == 0) Finish(parentKey, folderDeleted);
            }
            return true;
        }
        if (parentKey == CLUSTER_ROOT_DIR && type == EXFAT_ENTRY_BITMAP) rootTables_ |= kRootBitmap;
        if (parentKey == CLUSTER_ROOT_DIR && type == EXFAT_ENTRY_UPCASE) rootTables_ |= kRootUpCase;
        TexFATTableEntry table;
        if (parentKey == CLUSTER_ROOT_DIR && (type == EXFAT_ENTRY_BITMAP || type == EXFAT_ENTRY_UPCASE) &&
            DecodeExFATTableEntry(buf, at, table))
            tables_.push_back({table.FirstCluster, std::max<int64_t>(table.DataLength, 0)});
        if (type == EXFAT_ENTRY_BITMAP && parentKey == CLUSTER_ROOT_DIR && info_.BitmapFirstCluster == 0 &&
            DecodeExFATTableEntry(buf, at, table) && !(table.Flags & 1)) {
            // The first allocation bitmap.
            info_.BitmapFirstCluster = table.FirstCluster;
            info_.BitmapLength = std::max<int64_t>(0, table.DataLength);
            info_.BitmapLoaded = false;
            info_.Bitmap.clear();
        }
        if (kind == ExFATEntryKind(EXFAT_ENTRY_BITMAP) || kind == ExFATEntryKind(EXFAT_ENTRY_UPCASE) ||
            kind == ExFATEntryKind(EXFAT_ENTRY_LABEL) || kind == ExFATEntryKind(EXFAT_ENTRY_GUID))
            return true;  // allocation bitmap, up-case table, label, GUID and their deleted forms
        Finish(parentKey, folderDeleted);
        return ++misses < kMaxMisses;
    }

    // Turns the gathered entry set into a catalog entry.
    void Finish(int64_t parentKey, bool folderDeleted)
    {
        if (set_.empty()) return;
        std::vector<uint8_t> set;
        set.swap(set_);
        remaining_ = 0;
        const bool liveSet = ExFATEntryInUse(set[0]) && !folderDeleted;
        if (set.size() < 3 * EXFAT_ENTRY_SIZE || ExFATEntryKind(set[EXFAT_ENTRY_SIZE]) != EXFAT_TYPE_STREAM) {
            ++info_.Damage.DamagedEntries;
            if (liveSet) ++info_.Damage.DamagedLiveEntries;
            return;
        }
        TexFATFileEntry fe;
        TexFATStreamEntry se;
        DecodeExFATFileEntry(set, 0, fe);
        DecodeExFATStreamEntry(set, EXFAT_ENTRY_SIZE, se);
        const bool deletedSet = !ExFATEntryInUse(fe.Type);
        // A live set must carry its checksum; a deleted one with its in-use bits put back.
        std::vector<uint8_t> check(set);
        if (deletedSet)
            for (size_t i = 0; i < check.size(); i += EXFAT_ENTRY_SIZE) check[i] |= EXFAT_ENTRY_IN_USE;
        const bool complete = set.size() == size_t(fe.SecondaryCount + 1) * EXFAT_ENTRY_SIZE;
        if (complete && ExFATSetChecksum(check) != fe.SetChecksum && !deletedSet) {
            ++info_.Damage.DamagedEntries;
            if (liveSet) ++info_.Damage.DamagedLiveEntries;
            return;
        }
        std::u16string name;
        int64_t left = se.NameLength;
        TexFATNameEntry part;
        for (int64_t at = 2 * EXFAT_ENTRY_SIZE; left > 0 && DecodeExFATNameEntry(set, at, part); at += EXFAT_ENTRY_SIZE) {
            if (ExFATEntryKind(set[size_t(at)]) != EXFAT_TYPE_NAME) continue;
            for (int k = 0; k < EXFAT_NAME_CHARS_PER_ENTRY && left > 0; ++k, --left) name.push_back(part.Chars[k]);
        }
        TFile file;
        TFileInfo& f = file.FileInfo;
        TFiles::ClearInfo(f, driveNumber_);
        file.ParentCluster = parentKey;
        // No exFAT name holds a control character: one that does is damaged,
        // and kept as it is (trimming could leave nothing of it).
        const bool control = std::any_of(name.begin(), name.end(), [](char16_t c) { return c < 0x20; });
        f.strName = control ? Utf16ToUtf8(name) : TrimText(Utf16ToUtf8(name));
        if (f.strName.empty()) {
            ++info_.Damage.DamagedEntries;
            if (liveSet) ++info_.Damage.DamagedLiveEntries;
            return;
        }
        if (control && liveSet) ++info_.Damage.ControlNames;
        f.blnFolder = fe.Attributes & EXFAT_ATTR_FOLDER;
        f.Atributes.blnReadOnly = fe.Attributes & EXFAT_ATTR_READ_ONLY;
        f.Atributes.blnHidden = fe.Attributes & EXFAT_ATTR_HIDDEN;
        f.Atributes.blnSystem = fe.Attributes & EXFAT_ATTR_SYSTEM;
        f.Atributes.blnArchive = fe.Attributes & EXFAT_ATTR_ARCHIVE;
        f.blnDeleted = folderDeleted || deletedSet;
        f.FirstCluster = se.FirstCluster;
        f.aSize = f.blnFolder ? 0 : std::max<int64_t>(se.DataLength, 0);
        f.DefaultSize = f.aSize;
        f.blnFragmented = !se.NoFatChain();
        f.TimeStamp.dtCreated = ExFATTimeToDateTime(fe.Created, fe.Created10ms, fe.CreatedUtc);
        f.TimeStamp.dtModified = ExFATTimeToDateTime(fe.Modified, fe.Modified10ms, fe.ModifiedUtc);
        f.TimeStamp.dtAccessed = ExFATTimeToDateTime(fe.Accessed, 0, fe.AccessedUtc);
        // A deleted file whose clusters the bitmap gives to files again.
        if (markOverwritten_ && f.blnDeleted && !f.blnFolder) f.Overwritten = reader_.OverwriteStateOf(drive_, f);
        const int64_t clusterBytes = int64_t(info_.SectorsPerCluster) * drive_->BytesPerSector;
        if (f.blnFolder && ValidCluster(f.FirstCluster)) {
            const TQueued q{static_cast<uint32_t>(f.FirstCluster), f.blnFragmented, f.blnDeleted,
                            std::max<int64_t>(se.DataLength, 0)};
            if (queue_ && !analysed_.count(q.Cluster)) (f.blnDeleted ? deleted_ : live_).push_back(q);
            if (collect_ && q.Length > clusterBytes) chains_.push_back(q);
        }
        if (checkChains_ && !f.blnDeleted && ValidCluster(f.FirstCluster) && se.DataLength > 0) {
            const int64_t clusters = (se.DataLength + clusterBytes - 1) / clusterBytes;
            if (f.blnFolder)
                MarkRun(f.FirstCluster, clusters, f.blnFragmented);
            else
                CheckChain(f, clusters);
            // A file of whole clusters may be a folder that lost its attribute: listed once that is known.
            if (!f.blnFolder && queue_ && se.DataLength % clusterBytes == 0 && held_.size() < kMaxHeld) {
                held_.push_back({std::move(file), se.DataLength});
                return;
            }
        }
        if (!emit_(file)) stopped_ = true;
    }

    // A live file's clusters, noted as reached. A chain that comes back to
    // itself, meets a free cluster or ends before the file's size is damage:
    // the file is read up to there, and the rest is unreadable.
    void CheckChain(const TFileInfo& f, int64_t clusters)
    {
        if (!f.blnFragmented) {
            MarkRun(f.FirstCluster, clusters, false);
            return;
        }
        std::vector<uint32_t> chain;
        chain.reserve(size_t(std::min<int64_t>(clusters, 65536)));
        auto c = static_cast<uint32_t>(f.FirstCluster);
        enum { kWhole, kShort, kFree } fault = kWhole;
        while (int64_t(chain.size()) < clusters) {
            if (!ValidCluster(c)) {
                fault = kShort;
                break;
            }
            chain.push_back(c);
            if (int64_t(chain.size()) == clusters) break;
            bool free = false;
            const uint32_t next = reader_.GetNextCluster(drive_, c, &free);
            if (free || next == 0) {
                fault = free ? kFree : kShort;
                break;
            }
            c = next;
        }
        // Where the chain first comes back to a cluster it holds already.
        std::vector<std::pair<uint32_t, uint32_t>> order(chain.size());
        for (size_t k = 0; k < chain.size(); ++k) order[k] = {chain[k], uint32_t(k)};
        std::sort(order.begin(), order.end());
        size_t good = chain.size();
        for (size_t k = 1; k < order.size(); ++k)
            if (order[k].first == order[k - 1].first) good = std::min<size_t>(good, order[k].second);
        for (size_t k = 0; k < good; ++k)
            if (chain[k] < reached_.size()) reached_[chain[k]] = true;
        if (good < chain.size())
            ++info_.Damage.ChainsLooping;
        else if (fault == kShort)
            ++info_.Damage.ChainsShort;
        else if (fault == kFree)
            ++info_.Damage.ChainsIntoFree;
        else
            return;
        const int64_t clusterBytes = int64_t(info_.SectorsPerCluster) * drive_->BytesPerSector;
        info_.BrokenChains[static_cast<uint32_t>(f.FirstCluster)] = std::min<int64_t>(f.aSize, int64_t(good) * clusterBytes);
    }

    // `clusters` clusters from `first` (along the table, or in line) noted as reached.
    void MarkRun(int64_t first, int64_t clusters, bool chained)
    {
        auto c = static_cast<uint32_t>(first);
        for (int64_t k = 0; k < clusters && ValidCluster(c) && c < reached_.size(); ++k) {
            if (chained && k > 0 && reached_[c]) break;  // a loop, or another's
            reached_[c] = true;
            const uint32_t next = chained ? reader_.GetNextCluster(drive_, c) : c + 1;
            if (next == 0) break;
            c = next;
        }
    }

    // The allocation bitmap's and up-case table's clusters.
    void MarkTables()
    {
        const int64_t clusterBytes = int64_t(info_.SectorsPerCluster) * drive_->BytesPerSector;
        if (clusterBytes <= 0) return;
        for (const auto& [first, length] : tables_) MarkRun(first, (length + clusterBytes - 1) / clusterBytes, true);
    }

    // Clusters the allocation bitmap gives out that no live entry reaches.
    int64_t CountUnreached()
    {
        if (!reader_.LoadBitmap(drive_)) return 0;
        const std::vector<uint8_t>& bitmap = info_.Bitmap;
        int64_t count = 0;
        const int64_t last = std::min<int64_t>(info_.ClusterCount + 2, int64_t(bitmap.size()) * 8 + 2);
        for (int64_t c = 2; c < last; ++c)
            count += ((bitmap[size_t((c - 2) / 8)] >> ((c - 2) % 8)) & 1) && !reached_[size_t(c)];
        return count;
    }

    // Whether a cluster starts with an entry set in use whose checksum holds.
    static bool SoundSetInUse(std::span<const uint8_t> buf)
    {
        TexFATFileEntry fe;
        if (!DecodeExFATFileEntry(buf, 0, fe) || !ExFATEntryInUse(fe.Type) || fe.SecondaryCount < 2) return false;
        const size_t bytes = size_t(fe.SecondaryCount + 1) * EXFAT_ENTRY_SIZE;
        if (bytes > buf.size()) return false;
        for (size_t at = EXFAT_ENTRY_SIZE; at < bytes; at += EXFAT_ENTRY_SIZE)
            if (!ExFATEntryInUse(buf[at])) return false;
        return ExFATSetChecksum(buf.first(bytes)) == fe.SetChecksum;
    }

    TexFAT& reader_;
    PDriveInfo drive_;
    TexFATInfo& info_;
    int32_t driveNumber_;
    bool queue_;
    TEmit emit_;
    bool stopped_ = false;
    bool markOverwritten_ = false;
    bool collect_ = false;
    bool checkChains_ = false;
    std::vector<bool> reached_;  // clusters live entries reach (CheckVolume)
    std::vector<uint32_t> deletedRead_;  // clusters of deleted folders read (CheckVolume)
    struct THeld {
        TFile File;
        int64_t Length = 0;
    };
    std::vector<THeld> held_;  // live files of whole clusters, listed by FindLostFolders
    std::vector<std::pair<int64_t, int64_t>> tables_;  // the root's bitmap and up-case table: first cluster, bytes
    std::vector<TQueued> chains_;
    std::vector<uint8_t> set_;
    int remaining_ = 0;
    bool pastEnd_ = false;
    bool pastEndNoted_ = false;
    static constexpr int kRootBitmap = 1, kRootUpCase = 2;
    int rootTables_ = 0;  // the table entries met in the root
    std::unordered_set<uint32_t> analysed_;
    std::deque<TQueued> live_, deleted_;
};

}  // namespace

void TexFAT::DoBeforeAnalyse(TDriveContext context)
{
    TexFATInfo& info = ExFATInfoOf(context.Drive);
    info.Damage = TexFATDamage();
    info.WindowFirst = -1;
    info.Window.clear();
    info.BitmapFirstCluster = info.BitmapLength = 0;
    info.BitmapLoaded = false;
    info.Bitmap.clear();
    info.BrokenChains.clear();
    info.WalkReached.clear();
    info.WalkPlaces.clear();
    info.LostPlaces.clear();
    cursor_ = TClusterCursor();
}

void TexFAT::DoAfterAnalyse(TDriveContext) {}

void TexFAT::AnalyseSystem(TDriveContext context)
{
    TDriveInfo& drive = context.Drive;
    RunReaderAnalysis(drive, {
        [&] { DoBeforeAnalyse(context); },
        [&] { return GetDriveInfo(&drive); },
        [&] {
            std::vector<TDeletedPlace> places;
            TexFATWalk walk(*this, &drive, context.Number, true, [&](TFile& file) {
                const int64_t number = Files.Add(file.FileInfo, file.ParentCluster, true);
                if (number >= 0) walk.NotePlace(file.FileInfo, number, places);
                return true;
            });
            walk.MarkOverwritten();
            walk.CheckVolume();
            walk.WalkRoot();
            walk.WalkQueued(true);
            walk.FindLostFolders();
            // A live folder whose entries could not be read is listed as damaged: what it held is not known.
            const TexFATInfo& info = ExFATInfoOf(drive);
            if (!info.UnreadFolders.empty())
                for (int64_t n = 0; n < Files.Count(); ++n)
                    if (Files.DriveNumber(n) == context.Number && Files.IsFolder(n) && !Files.IsDeleted(n) &&
                        Files.FirstCluster(n) >= 0 && info.UnreadFolders.count(uint32_t(Files.FirstCluster(n))))
                        Files.SetOverwritten(n, owDamaged);
            // A full scan goes on to meet the volume's folder clusters: those
            // the walk did not reach are lost ones, whose deleted files are
            // set against these.
            const bool scanGoesOn = PartRecAnalyseInfo.FullAnalyse;
            std::vector<TDeletedPlace> kept = scanGoesOn ? places : std::vector<TDeletedPlace>();
            if (IsAnalysing)
                MarkOverlappingDeleted(std::move(places), [](int64_t number, TOverwriteState state) {
                    Files.SetOverwritten(number, state);
                });
            if (scanGoesOn && IsAnalysing) {
                TexFATInfo& walked = ExFATInfoOf(drive);
                walked.WalkReached = walk.TakeWalked();
                for (TDeletedPlace& p : kept) p.State = Files.Overwritten(p.Index);
                std::sort(kept.begin(), kept.end(),
                          [](const TDeletedPlace& a, const TDeletedPlace& b) { return a.First < b.First; });
                walked.WalkPlaces = std::move(kept);
            }
        },
        [&] { DoAfterAnalyse(context); },
        nullptr,
    });
}

namespace {

// Loose folder clusters remembered as walked with their folder.
constexpr size_t kMaxChainedClusters = size_t(1) << 20;

// The clusters of a folder named by a loose entry: consecutive when its
// stream says so, else along the allocation table when one is placed; empty
// when neither tells.
std::vector<uint32_t> LooseFolderChain(TexFAT& reader, PDriveInfo drive, const TQueued& q)
{
    const TexFATInfo& info = ExFATInfoOf(*drive);
    const int64_t clusterBytes = int64_t(info.SectorsPerCluster) * drive->BytesPerSector;
    std::vector<uint32_t> chain;
    if (clusterBytes <= 0 || (q.Fragmented && (info.FATCount == 0 || info.FATSize <= 0))) return chain;
    const int64_t n = std::min(kMaxFolderClusters, (q.Length + clusterBytes - 1) / clusterBytes);
    uint32_t c = q.Cluster;
    while (int64_t(chain.size()) < n && c >= 2 && c <= info.ClusterCount + 1) {
        chain.push_back(c);
        const uint32_t next = q.Fragmented ? reader.GetNextCluster(drive, c) : c + 1;
        if (next == 0 || std::find(chain.begin(), chain.end(), next) != chain.end()) break;
        c = next;
    }
    return chain;
}

// The deleted files of a lost folder set against the volume's listed before
// (the walk's and earlier lost folders'): where two lie in the same clusters,
// the later one was written over the earlier.
void MarkLostPlaces(TexFATInfo& info, std::vector<TDeletedPlace> fresh)
{
    // Places looked at before each new one at most: a size field that lies must not make this quadratic.
    constexpr size_t kMaxLookBack = 4096;
    std::vector<TDeletedPlace> group(fresh);
    std::vector<TDeletedPlace*> from(fresh.size(), nullptr);  // where each came from; null: a new one
    std::unordered_set<const TDeletedPlace*> taken;
    const auto consider = [&](TDeletedPlace& q, const TDeletedPlace& p) {
        if (q.First < p.End && q.End > p.First && taken.insert(&q).second) {
            group.push_back(q);
            from.push_back(&q);
        }
    };
    std::vector<TDeletedPlace>& walked = info.WalkPlaces;
    for (const TDeletedPlace& p : fresh) {
        auto it = std::lower_bound(walked.begin(), walked.end(), p.End,
                                   [](const TDeletedPlace& q, int64_t end) { return q.First < end; });
        for (size_t n = 0; it != walked.begin() && n < kMaxLookBack; ++n) consider(*--it, p);
        auto lt = info.LostPlaces.lower_bound(p.End);
        for (size_t n = 0; lt != info.LostPlaces.begin() && n < kMaxLookBack; ++n) consider((--lt)->second, p);
    }
    std::vector<int64_t> numbers(group.size());
    for (size_t k = 0; k < group.size(); ++k) {
        numbers[k] = group[k].Index;
        group[k].Index = int64_t(k);
    }
    MarkOverlappingDeleted(std::move(group), [&](int64_t k, TOverwriteState state) {
        Files.SetOverwritten(numbers[size_t(k)], state);
        (from[size_t(k)] ? *from[size_t(k)] : fresh[size_t(k)]).State = state;
    });
    for (const TDeletedPlace& p : fresh) info.LostPlaces.emplace(p.First, p);
}

}  // namespace

void TexFAT::WalkLooseFolder(TDriveContext context, uint32_t cluster)
{
    TexFATInfo& info = ExFATInfoOf(context.Drive);
    if (info.LooseChained.count(cluster)) return;
    // Inside a volume whose walk went before: what it reached is its, and the
    // allocation bitmap tells which deleted files' clusters files hold now.
    const std::vector<bool>& reached = info.WalkReached;
    const auto walked = [&](uint32_t c) { return c < reached.size() && reached[c]; };
    if (walked(cluster)) return;
    std::vector<TDeletedPlace> places;
    TexFATWalk walk(*this, &context.Drive, context.Number, false, [&](TFile& file) {
        const int64_t number = Files.Add(file.FileInfo, file.ParentCluster, true);
        if (number >= 0) walk.NotePlace(file.FileInfo, number, places);
        return true;
    });
    if (!reached.empty()) walk.MarkOverwritten();
    walk.CollectChains();
    walk.WalkCluster(cluster);
    // The scan offers a folder's later clusters only when they start with a
    // whole entry set, and then under their own number: a folder of several
    // clusters named here is walked whole under its first cluster.
    std::deque<TQueued> chains;
    for (const TQueued& q : walk.TakeChains()) chains.push_back(q);
    while (!chains.empty() && !walk.Stopped() && info.LooseChained.size() < kMaxChainedClusters) {
        const TQueued q = chains.front();
        chains.pop_front();
        if (info.LooseChained.count(q.Cluster) || walked(q.Cluster)) continue;
        // A folder's clusters the volume's walk read are not walked again.
        std::vector<uint32_t> chain = LooseFolderChain(*this, &context.Drive, q);
        chain.erase(std::find_if(chain.begin(), chain.end(), walked), chain.end());
        if (chain.size() < 2 || !walk.WalkList(chain, q.Cluster)) continue;
        info.LooseChained.insert(chain.begin(), chain.end());
        for (const TQueued& more : walk.TakeChains()) chains.push_back(more);
    }
    if (!places.empty() && IsAnalysing) MarkLostPlaces(info, std::move(places));
}

void TexFAT::GetFiles(PDriveInfo drive, TFileArray& result, bool rootDirOnly, const TOnFilesGotten& onFilesGotten)
{
    if (!drive || !GetDriveInfo(drive)) return;
    bool canBreak = false;
    TexFATWalk walk(*this, drive, -1, !rootDirOnly, [&](TFile& file) {
        result.push_back(file);
        if (onFilesGotten) onFilesGotten(drive, TFileArray{file}, canBreak);
        return !canBreak;
    });
    // Deleted files are not marked overwritten here: the listing serves the
    // array search, which reads live files only.
    walk.WalkRoot();
    if (!rootDirOnly && !canBreak) walk.WalkQueued(false);
}
