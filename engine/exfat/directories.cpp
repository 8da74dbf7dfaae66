// exFAT directories: entry sets (file, stream extension, names) live and
// deleted, walked breadth-first from the root, into the catalog or to a
// listing callback.
#include <algorithm>
#include <deque>
#include <unordered_set>

#include "engine/e_uAnalyse.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uReadSectors.h"
#include "engine/exfat/e_uexFAT.h"
#include "foundation/uFunctions.h"
#include "foundation/uMessageLoop.h"
#include "foundation/uUnicode.h"

namespace {

constexpr int64_t kMaxFolderClusters = 8193;
// Unknown slots in a row that end a folder.
constexpr int kMaxMisses = 11;

int64_t Le(std::span<const uint8_t> buf, int64_t at, int64_t n) { return ReadBufferValue(buf, boLittleEndian, at, n); }

}  // namespace

bool DecodeExFATFileEntry(std::span<const uint8_t> buf, int64_t at, TexFATFileEntry& r)
{
    if (at < 0 || at + 32 > static_cast<int64_t>(buf.size())) return false;
    r = TexFATFileEntry();
    r.SecondaryCount = buf[at + 1];
    r.SetChecksum = static_cast<uint16_t>(Le(buf, at + 2, 2));
    r.Attributes = static_cast<uint16_t>(Le(buf, at + 4, 2));
    r.Created = static_cast<uint32_t>(Le(buf, at + 8, 4));
    r.Modified = static_cast<uint32_t>(Le(buf, at + 12, 4));
    r.Accessed = static_cast<uint32_t>(Le(buf, at + 16, 4));
    r.Created10ms = buf[at + 20];
    r.Modified10ms = buf[at + 21];
    r.CreatedUtc = buf[at + 22];
    r.ModifiedUtc = buf[at + 23];
    r.AccessedUtc = buf[at + 24];
    return true;
}

bool DecodeExFATStreamEntry(std::span<const uint8_t> buf, int64_t at, TexFATStreamEntry& r)
{
    if (at < 0 || at + 32 > static_cast<int64_t>(buf.size())) return false;
    r = TexFATStreamEntry();
    r.Flags = buf[at + 1];
    r.NameLength = buf[at + 3];
    r.FirstCluster = static_cast<uint32_t>(Le(buf, at + 20, 4));
    r.DataLength = ReadBufferValueSigned(buf, at + 24, 8);
    return true;
}

uint16_t ExFATSetChecksum(std::span<const uint8_t> bytes)
{
    uint16_t sum = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i == 2 || i == 3) continue;
        sum = static_cast<uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + bytes[i]);
    }
    return sum;
}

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

    // A deleted file's place, for MarkOverlappingDeleted: only files in
    // consecutive clusters have one that is a single stretch.
    void NotePlace(const TFileInfo& f, int64_t index, std::vector<TDeletedPlace>& places) const
    {
        if (!markOverwritten_ || !f.blnDeleted || f.blnFolder || f.blnFragmented || f.aSize <= 0 ||
            !ValidCluster(f.FirstCluster))
            return;
        const int64_t clusterBytes = int64_t(info_.SectorsPerCluster) * drive_->BytesPerSector;
        if (clusterBytes <= 0) return;
        TDeletedPlace p;
        p.Index = index;
        p.First = f.FirstCluster;
        p.End = std::min(f.FirstCluster + (f.aSize + clusterBytes - 1) / clusterBytes, info_.ClusterCount + 2);
        p.Made = f.TimeStamp.dtCreated != 0 ? f.TimeStamp.dtCreated : f.TimeStamp.dtModified;
        p.State = f.Overwritten;
        places.push_back(p);
    }

    void WalkRoot()
    {
        const auto root = static_cast<uint32_t>(info_.RootDirFirstCluster);
        analysed_.insert(root);
        WalkFolder({root, true, false, 0}, CLUSTER_ROOT_DIR, true);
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

private:
    bool ValidCluster(int64_t c) const { return c >= 2 && c <= info_.ClusterCount + 1; }

    static bool IsFolderStart(std::span<const uint8_t> buf, bool root)
    {
        if (buf.size() < 96) return false;
        const auto is = [&](int slot, uint8_t a, uint8_t b) { return buf[slot * 32] == a || buf[slot * 32] == b; };
        if (root) return true;  // the root is named by the boot sector itself
        return is(0, 0x85, 0x05) && is(1, 0xC0, 0x40) && is(2, 0xC1, 0x41);
    }

    void WalkFolder(const TQueued& q, int64_t parentKey, bool root)
    {
        if (!ValidCluster(q.Cluster)) return;
        const int64_t spc = info_.SectorsPerCluster, bps = drive_->BytesPerSector;
        const int64_t clusterBytes = spc * bps;
        int64_t maxClusters = kMaxFolderClusters;
        if (q.Length > 0) maxClusters = std::min(maxClusters, (q.Length + clusterBytes - 1) / clusterBytes);
        std::vector<uint8_t> buf(static_cast<size_t>(clusterBytes));
        set_.clear();
        uint32_t cluster = q.Cluster;
        bool end = false;
        for (int64_t n = 0; n < maxClusters && !end && !Stopped(); ++n) {
            const int64_t at = drive_->FirstSector + info_.DataFirstSector + (int64_t(cluster) - 2) * spc;
            const int64_t got = ReadSectors(drive_, at, spc, buf.data());
            if (got < clusterBytes) info_.Damage.UnreadableSectors += (clusterBytes - std::max<int64_t>(got, 0)) / bps;
            if (got <= 0) break;
            if (n == 0 && !IsFolderStart(buf, root)) return;
            int misses = 0;
            for (int64_t slot = 0; slot < clusterBytes / 32 && !end && !Stopped(); ++slot) {
                if (!Slot(buf, slot * 32, parentKey, q.Deleted, misses, end)) break;
                ProcessMessages();
            }
            if (end) break;
            const uint32_t next = q.Fragmented ? reader_.GetNextCluster(drive_, cluster) : cluster + 1;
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
        const uint8_t kind = type & 0x7F;
        if (kind == 0x05) {  // file
            Finish(parentKey, folderDeleted);
            misses = 0;
            TexFATFileEntry fe;
            DecodeExFATFileEntry(buf, at, fe);
            if (fe.SecondaryCount >= 2) {
                set_.assign(buf.begin() + at, buf.begin() + at + 32);
                remaining_ = fe.SecondaryCount;
            }
            return true;
        }
        if (kind == 0x40 || kind == 0x41 || (type & 0x40)) {  // secondary entries
            misses = 0;
            if (!set_.empty() && remaining_ > 0) {
                set_.insert(set_.end(), buf.begin() + at, buf.begin() + at + 32);
                if (--remaining_ == 0) Finish(parentKey, folderDeleted);
            }
            return true;
        }
        if (type == 0x81 && parentKey == CLUSTER_ROOT_DIR && info_.BitmapFirstCluster == 0 && !(buf[at + 1] & 1)) {
            // The first allocation bitmap.
            info_.BitmapFirstCluster = static_cast<uint32_t>(Le(buf, at + 20, 4));
            info_.BitmapLength = std::max<int64_t>(0, ReadBufferValueSigned(buf, at + 24, 8));
            info_.BitmapLoaded = false;
            info_.Bitmap.clear();
        }
        if (type == 0x81 || type == 0x82 || type == 0x83 || type == 0xA0 || type == 0x01 || type == 0x02 ||
            type == 0x03 || type == 0x20)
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
        const bool liveSet = (set[0] & 0x80) && !folderDeleted;
        if (set.size() < 96 || (set[32] & 0x7F) != 0x40) {
            ++info_.Damage.DamagedEntries;
            if (liveSet) ++info_.Damage.DamagedLiveEntries;
            return;
        }
        TexFATFileEntry fe;
        TexFATStreamEntry se;
        DecodeExFATFileEntry(set, 0, fe);
        DecodeExFATStreamEntry(set, 32, se);
        const bool deletedSet = !(set[0] & 0x80);
        // A live set must carry its checksum; a deleted one with its in-use bits put back.
        std::vector<uint8_t> check(set);
        if (deletedSet)
            for (size_t i = 0; i < check.size(); i += 32) check[i] |= 0x80;
        const bool complete = set.size() == size_t(fe.SecondaryCount + 1) * 32;
        if (complete && ExFATSetChecksum(check) != fe.SetChecksum && !deletedSet) {
            ++info_.Damage.DamagedEntries;
            if (liveSet) ++info_.Damage.DamagedLiveEntries;
            return;
        }
        std::u16string name;
        int64_t left = se.NameLength;
        for (size_t at = 64; at + 32 <= set.size() && left > 0; at += 32) {
            if ((set[at] & 0x7F) != 0x41) continue;
            for (int k = 0; k < 15 && left > 0; ++k, --left)
                name.push_back(static_cast<char16_t>(Le(set, int64_t(at) + 2 + 2 * k, 2)));
        }
        TFile file;
        TFileInfo& f = file.FileInfo;
        TFiles::ClearInfo(f, driveNumber_);
        file.ParentCluster = parentKey;
        f.strName = TrimText(Utf16ToUtf8(name));
        if (f.strName.empty()) return;
        f.blnFolder = fe.Attributes & 0x10;
        f.Atributes.blnReadOnly = fe.Attributes & 0x01;
        f.Atributes.blnHidden = fe.Attributes & 0x02;
        f.Atributes.blnSystem = fe.Attributes & 0x04;
        f.Atributes.blnArchive = fe.Attributes & 0x20;
        f.blnDeleted = folderDeleted || deletedSet;
        f.FirstCluster = se.FirstCluster;
        f.aSize = f.blnFolder ? 0 : std::max<int64_t>(se.DataLength, 0);
        f.DefaultSize = f.aSize;
        f.blnFragmented = !(se.Flags & 0x02);
        f.TimeStamp.dtCreated = ExFATTimeToDateTime(fe.Created, fe.Created10ms, fe.CreatedUtc);
        f.TimeStamp.dtModified = ExFATTimeToDateTime(fe.Modified, fe.Modified10ms, fe.ModifiedUtc);
        f.TimeStamp.dtAccessed = ExFATTimeToDateTime(fe.Accessed, 0, fe.AccessedUtc);
        // A deleted file whose clusters the bitmap gives to files again.
        if (markOverwritten_ && f.blnDeleted && !f.blnFolder) f.Overwritten = reader_.OverwriteStateOf(drive_, f);
        if (queue_ && f.blnFolder && ValidCluster(f.FirstCluster) &&
            !analysed_.count(static_cast<uint32_t>(f.FirstCluster))) {
            const TQueued q{static_cast<uint32_t>(f.FirstCluster), f.blnFragmented, f.blnDeleted,
                            std::max<int64_t>(se.DataLength, 0)};
            (f.blnDeleted ? deleted_ : live_).push_back(q);
        }
        if (!emit_(file)) stopped_ = true;
    }

    TexFAT& reader_;
    PDriveInfo drive_;
    TexFATInfo& info_;
    int32_t driveNumber_;
    bool queue_;
    TEmit emit_;
    bool stopped_ = false;
    bool markOverwritten_ = false;
    std::vector<uint8_t> set_;
    int remaining_ = 0;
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
            walk.WalkRoot();
            walk.WalkQueued(true);
            if (IsAnalysing)
                MarkOverlappingDeleted(std::move(places), [](int64_t number, TOverwriteState state) {
                    Files.SetOverwritten(number, state);
                });
        },
        [&] { DoAfterAnalyse(context); },
        nullptr,
    });
}

void TexFAT::WalkLooseFolder(TDriveContext context, uint32_t cluster)
{
    try {
        TexFATWalk walk(*this, &context.Drive, context.Number, false, [](TFile& file) {
            Files.Add(file.FileInfo, file.ParentCluster, true);
            return true;
        });
        walk.WalkCluster(cluster);
    } catch (...) {
    }
}

void TexFAT::GetFiles(PDriveInfo drive, TFileArray& result, bool rootDirOnly, const TOnFilesGotten& onFilesGotten)
{
    try {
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
    } catch (...) {
    }
}
