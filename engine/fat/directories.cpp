// FAT directories: the 32-byte entries and long-name parts, the walk from the
// root through every folder found (live and deleted), into the catalog or to
// a listing callback.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <set>
#include <unordered_set>
#include <utility>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/discovery/e_uSubDrives.h"
#include "engine/fat/e_uFAT.h"
#include "foundation/uFunctions.h"
#include "foundation/uMessageLoop.h"
#include "foundation/uOnThrow.h"
#include "foundation/uUnicode.h"

namespace {

// Clusters walked per folder at most: the first and 8,192 more.
constexpr int64_t kMaxFolderClusters = 8193;
// Candidates of a FAT32 deleted folder whose high word was lost.
constexpr int64_t kMaxHighWordCandidates = 512;
// Unlinked chains read to find the rest of a folder whose chain was cut.
constexpr int64_t kMaxUnlinkedChains = 4096;

// A short entry that cannot have been written by a FAT driver.
bool IsDamagedShortEntry(const TFATDirEntry& e)
{
    if (e.Attributes & FAT_ATTR_RESERVED) return true;
    for (int i = 0; i < FAT_SHORT_NAME_SIZE; ++i) {
        const uint8_t c = e.Name[i];
        if (i == 0 && (c == FAT_NAME_DELETED || c == FAT_NAME_E5 || c == 0)) continue;
        if (c < 0x20 || c == '"' || c == '*' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' ||
            c == '\\' || c == '|')
            return true;
    }
    return e.Name[0] == ' ';
}

std::string ShortName(const TFATDirEntry& e, bool labelMode)
{
    uint8_t raw[FAT_SHORT_NAME_SIZE];
    std::copy(std::begin(e.Name), std::end(e.Name), raw);
    const bool deleted = e.IsDeleted();
    if (raw[0] == FAT_NAME_E5) raw[0] = FAT_NAME_DELETED;  // a real first character 0xE5 is stored as 0x05
    std::span<const uint8_t> bytes(raw, FAT_SHORT_NAME_SIZE);
    if (labelMode) return DecodeBufferText(teOEM, bytes, 0, FAT_SHORT_NAME_SIZE);
    std::string base = deleted ? "?" + DecodeBufferText(teOEM, bytes, 1, 7) : DecodeBufferText(teOEM, bytes, 0, 8);
    std::string ext = DecodeBufferText(teOEM, bytes, 8, 3);
    // Names written on NT keep their case in two flag bits; otherwise the
    // extension is shown in lower case.
    if (e.CaseFlags & FAT_CASE_LOWER_BASE) base = LowerCaseAscii(base);
    ext = LowerCaseAscii(ext);
    return ext.empty() ? base : base + "." + ext;
}

}  // namespace

TDateTime FATDateTimeToDateTime(uint16_t date, uint16_t time, uint8_t tenMs)
{
    if (date == 0) return 0;
    const int year = 1980 + (date >> 9), month = (date >> 5) & 15, day = date & 31;
    const int hour = time >> 11, minute = (time >> 5) & 63, second = (time & 31) * 2;
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return 0;
    const int extra = tenMs <= 199 ? tenMs * 10 : 0;
    return EncodeDateTime(year, month, day, hour, minute, second) + extra / 86400000.0;
}

namespace {

// One walk over a volume's folders; entries go to `emit`.
class TFATWalk {
public:
    using TEmit = std::function<bool(TFile& file)>;  // False stops the walk

    TFATWalk(TFAT& fat, PDriveInfo drive, int32_t driveNumber, bool queueFolders, TEmit emit)
        : fat_(fat), drive_(drive), info_(FATInfoOf(*drive)), driveNumber_(driveNumber), queue_(queueFolders),
          emit_(std::move(emit))
    {
    }

    bool Stopped() const { return stopped_ || !IsAnalysing; }

    // For a scan that found no tables: nothing tells whether a deleted
    // file's clusters were taken again, so none is offered as whole. With
    // tables, deleted files are marked once all of the volume's entries are
    // listed (MarkDeletedOverlaps).
    void MarkUnchecked() { unchecked_ = true; }
    // The walk of a volume's listing: live folders whose entries cannot be
    // read are noted (UnreadFolders), and the clusters the live entries'
    // chains reach, so that those in use that no entry reaches can be told
    // (WalkLostFolders).
    void CheckVolume()
    {
        checking_ = true;
        info_.UnreadFolders.clear();
        if (info_.FATTable.empty()) return;
        reached_.assign(info_.FATTable.size(), false);
        if (drive_->FileSystem == fsFAT32) MarkReached(static_cast<uint32_t>(info_.RootDirFirstCluster), -1, false);
    }

    // The first cluster of a folder met by a scan; its entries are deleted ones.
    void WalkScanned(uint32_t cluster)
    {
        if (analysed_.insert(cluster).second) WalkFolder(cluster, cluster, false, true);
    }
    void WalkScannedRoot()
    {
        if (drive_->FileSystem == fsFAT32) {
            const auto root = static_cast<uint32_t>(info_.RootDirFirstCluster);
            if (analysed_.insert(root).second) WalkFolder(root, CLUSTER_ROOT_DIR, true, true);
            return;
        }
        WalkRoot();
    }

    void WalkRoot()
    {
        const int64_t bps = drive_->BytesPerSector;
        if (drive_->FileSystem == fsFAT32) {
            const auto root = static_cast<uint32_t>(info_.RootDirFirstCluster);
            analysed_.insert(root);
            WalkFolder(root, CLUSTER_ROOT_DIR, true, false);
            return;
        }
        // The fixed root area of FAT12/16.
        const int64_t sectors = std::min<int64_t>((info_.RootDirMaxFiles * FAT_ENTRY_SIZE + bps - 1) / bps,
                                                  std::max<int64_t>(0, info_.DataFirstSector - info_.RootDirFirstSector));
        if (sectors <= 0) return;
        std::vector<uint8_t> area(static_cast<size_t>(sectors * bps));
        const int64_t got = ReadSectors(drive_, drive_->FirstSector + info_.RootDirFirstSector, sectors, area.data());
        if (got < sectors * bps) info_.Damage.UnreadableSectors += (sectors * bps - got) / bps;
        const int64_t slots = std::min<int64_t>(info_.RootDirMaxFiles, sectors * bps / FAT_ENTRY_SIZE);
        bool end = false;
        parts_.clear();
        WalkSlots(area, 0, slots, CLUSTER_ROOT_DIR, false, false, end);
    }

    // Folders walked so far, by first cluster.
    const std::unordered_set<uint32_t>& Walked() const { return analysed_; }

    void WalkQueued(bool progress)
    {
        do WalkWaiting(progress);
        while (WalkUnlinkedFolderData());
    }

    // Chains in use that no entry reaches: a folder among them (its "."
    // entry naming its own cluster) lost its entry with the folder that held
    // it, and is walked under its own cluster, which the catalog files under
    // lost and found. Then the clusters in use that no entry reaches still
    // are counted.
    void WalkLostFolders()
    {
        if (reached_.empty() || Stopped()) return;
        const std::vector<uint32_t>& table = info_.FATTable;
        const int64_t entries = std::min<int64_t>(static_cast<int64_t>(table.size()), info_.ClusterCount + 2);
        const uint32_t bad = TFAT::BadMark(drive_->FileSystem);
        const auto used = [&](uint32_t v) { return v != 0 && v != FAT_ENTRY_UNKNOWN && v != bad; };
        std::vector<bool> linked(static_cast<size_t>(std::max<int64_t>(entries, 0)));
        for (int64_t c = 2; c < entries; ++c)
            if (used(table[c]) && table[c] < entries) linked[table[c]] = true;
        const uint32_t mask = drive_->FileSystem == fsFAT32 ? 0x0FFFFFFF : 0xFFFF;
        std::vector<uint32_t> found;
        std::vector<uint8_t> buf;
        int64_t read = 0;
        for (int64_t c = 2; c < entries && read < kMaxUnlinkedChains && !Stopped(); ++c) {
            const auto cluster = static_cast<uint32_t>(c);
            if (!used(table[c]) || reached_[c] || linked[c] || analysed_.count(cluster)) continue;
            ++read;
            TFATDirEntry dot;
            if (!ReadCluster(cluster, buf) || !IsFolderStart(buf) || !DecodeFATDirEntry(buf, 0, dot) ||
                (dot.FirstCluster & mask) != (cluster & mask))
                continue;
            found.push_back(cluster);
            analysed_.insert(cluster);
            MarkReached(cluster, -1, false);
            WalkFolder(cluster, cluster, false, false);
            ProcessMessages();
        }
        if (!found.empty()) WalkQueued(false);
        // A folder found so is lost only when no other lost folder holds its entry.
        for (const uint32_t cluster : found) info_.Damage.LostFolderChains += liveStarts_.count(cluster) == 0;
        for (int64_t c = 2; c < entries; ++c) info_.Damage.UnreachedClusters += used(table[c]) && !reached_[c];
    }

private:
    void WalkWaiting(bool progress)
    {
        double p = 0;
        while (!Stopped() && !waiting_.empty()) {
            const auto [cluster, deleted] = waiting_.front();
            waiting_.pop_front();
            if (!analysed_.insert(cluster).second) continue;
            WalkFolder(cluster, cluster, false, deleted);
            if (progress && OnAnalyseProgress) {
                p = waiting_.empty() ? 1.0 : p + (1 - p) / static_cast<double>(waiting_.size() + 1);
                OnAnalyseProgress(p);
            }
            ProcessMessages();
        }
    }

    // Whether a cluster holds folder entries (no folder start): up to its
    // end mark, only long-name parts, deleted entries and sound short entries,
    // with at least one live entry.
    static bool LooksLikeFolderData(std::span<const uint8_t> buf)
    {
        bool live = false;
        for (int64_t at = 0; at + FAT_ENTRY_SIZE <= static_cast<int64_t>(buf.size()); at += FAT_ENTRY_SIZE) {
            TFATDirEntry e;
            if (!DecodeFATDirEntry(buf, at, e)) return false;
            if (e.IsEnd) return live && at > 0;
            if (at == 0 && e.Name[0] == '.') return false;
            if (e.IsLongNamePart() || uint8_t(e.Name[0]) == FAT_NAME_DELETED) continue;
            if (IsDamagedShortEntry(e)) return false;
            live = true;
        }
        return live;
    }

    // A live folder whose chain ended on a full cluster may have lost the
    // rest of its chain: the table's chains that nothing links to and that
    // no entry starts are read as folder data, under that folder when it is
    // the only one cut, else under a folder named by their first cluster.
    // False when nothing new was found.
    bool WalkUnlinkedFolderData()
    {
        if (unlinkedSearched_ || cutFolders_.empty() || Stopped()) return false;
        unlinkedSearched_ = true;
        const std::vector<uint32_t>& table = info_.FATTable;
        const int64_t entries = std::min<int64_t>(static_cast<int64_t>(table.size()), info_.ClusterCount + 2);
        if (entries <= 2) return false;
        const uint32_t bad = TFAT::BadMark(drive_->FileSystem);
        std::vector<bool> linked(static_cast<size_t>(entries));
        for (int64_t c = 2; c < entries; ++c)
            if (table[c] >= 2 && table[c] < entries) linked[table[c]] = true;
        int64_t read = 0;
        bool found = false;
        std::vector<uint8_t> buf;
        for (int64_t c = 2; c < entries && read < kMaxUnlinkedChains && !Stopped(); ++c) {
            const uint32_t v = table[c];
            const auto cluster = static_cast<uint32_t>(c);
            if (v == 0 || v == FAT_ENTRY_UNKNOWN || v == bad || linked[c] || liveStarts_.count(cluster) ||
                analysed_.count(cluster) || c == info_.RootDirFirstCluster)
                continue;
            ++read;
            if (!ReadCluster(cluster, buf) || !LooksLikeFolderData(buf)) continue;
            analysed_.insert(cluster);
            ++info_.Damage.UnlinkedFolderChains;
            found = true;
            const int64_t key = cutFolders_.size() == 1 ? cutFolders_.front() : int64_t(cluster);
            if (cutFolders_.size() == 1) carriedParts_ = std::exchange(cutParts_, {});
            WalkFolder(cluster, key, true, false);
        }
        return found;
    }

    int64_t ClusterBytes() const { return int64_t(info_.SectorsPerCluster) * drive_->BytesPerSector; }
    bool ValidCluster(int64_t c) const { return c >= 2 && c <= info_.ClusterCount + 1; }

    bool ReadCluster(uint32_t cluster, std::vector<uint8_t>& buf)
    {
        const int64_t spc = info_.SectorsPerCluster, bps = drive_->BytesPerSector;
        buf.resize(static_cast<size_t>(spc * bps));
        const int64_t got =
            ReadSectors(drive_, drive_->FirstSector + info_.DataFirstSector + (int64_t(cluster) - 2) * spc, spc, buf.data());
        if (got < spc * bps) info_.Damage.UnreadableSectors += (spc * bps - got) / bps;
        return got > 0;
    }

    // A folder other than the root starts with its "." and ".." entries.
    static bool IsFolderStart(std::span<const uint8_t> buf) { return IsFATFolderStart(buf, 0); }
    // Either of them in its place, and the other no end mark.
    static bool HalfFolderStart(std::span<const uint8_t> buf)
    {
        TFATDirEntry dot, dotdot;
        if (!DecodeFATDirEntry(buf, 0, dot) || !DecodeFATDirEntry(buf, FAT_ENTRY_SIZE, dotdot)) return false;
        return (dot.IsDotEntry(1) && !dotdot.IsEnd) || (dotdot.IsDotEntry(2) && !dot.IsEnd);
    }

    void WalkFolder(uint32_t cluster, int64_t parentKey, bool root, bool deleted)
    {
        if (!ValidCluster(cluster)) return;
        // Long-name parts may run on into the next cluster (the rest of a cut folder's, into its unlinked piece).
        parts_ = std::exchange(carriedParts_, {});
        std::vector<uint8_t> buf;
        bool end = false;
        uint32_t current = cluster;
        std::unordered_set<uint32_t> chain{cluster};  // this folder's clusters read so far
        for (int64_t n = 0; n < kMaxFolderClusters && !end && !Stopped(); ++n) {
            const bool read = ReadCluster(current, buf);
            // One of "." and ".." damaged: the other still marks the folder's start.
            const bool halfStart = read && n == 0 && !root && !IsFolderStart(buf) && HalfFolderStart(buf);
            if (!read || (n == 0 && !root && !IsFolderStart(buf) && !halfStart)) {
                // A live folder's entry names a cluster that holds no folder:
                // what the folder held is lost to the walk.
                if (n == 0 && !root && !deleted) ++info_.Damage.LostFolders;
                if (checking_ && !deleted && !root) info_.UnreadFolders.insert(cluster);
                return;
            }
            if (halfStart && !deleted) ++info_.Damage.DamagedFolderStarts;
            if (n == 0 && deleted && !root && !halfStart) info_.DeletedFolderStarts.insert(cluster);
            if (!deleted && current < reached_.size()) reached_[current] = true;
            // The damaged one of the two is passed over, not listed.
            const int64_t skip = halfStart ? 2 : 0;
            WalkSlots(buf, skip, static_cast<int64_t>(buf.size()) / FAT_ENTRY_SIZE - skip, parentKey, deleted,
                      !root && n == 0, end);
            if (end || deleted) return;  // a deleted folder's chain is gone: its first cluster only
            uint32_t next = TFAT::GetNextCluster(*drive_, current);
            if (next != 0 && !chain.insert(next).second) {
                // The chain comes back to a cluster of this folder: the other copy, if it goes elsewhere.
                const uint32_t other = TFAT::OtherCopyNext(*drive_, current);
                if (other != 0 && !chain.count(other)) {
                    ++info_.Damage.FolderChainsFromOtherCopy;
                    chain.insert(other);
                    current = other;
                    continue;
                }
                ++info_.Damage.FolderChainsLooping;
                return;
            }
            if (next == 0 && TFAT::TableEntry(*drive_, current) != FAT_ENTRY_UNKNOWN) {
                // The chain ends before an end mark: the other copy may go on.
                const uint32_t other = TFAT::OtherCopyNext(*drive_, current);
                if (other != 0 && chain.insert(other).second) {
                    ++info_.Damage.FolderChainsFromOtherCopy;
                    current = other;
                    continue;
                }
                // Full to its last entry: the chain may have been cut here.
                if (!deleted && !unlinkedSearched_) {
                    cutFolders_.push_back(parentKey);
                    cutParts_ = parts_;
                }
                return;
            }
            if (next == 0 && TFAT::TableEntry(*drive_, current) == FAT_ENTRY_UNKNOWN && ValidCluster(current + 1)) {
                // The table cannot tell: the next cluster, when it goes on with entries.
                std::vector<uint8_t> peek;
                TFATDirEntry e;
                if (ReadCluster(current + 1, peek) && DecodeFATDirEntry(peek, 0, e) && !e.IsEnd &&
                    (e.IsLongNamePart() || !IsDamagedShortEntry(e)) && !IsFolderStart(peek))
                    next = current + 1;
            }
            if (next == 0 || next == current) return;
            current = next;
        }
    }

    // Entries [first, first + count) of buf.
    void WalkSlots(std::span<const uint8_t> buf, int64_t first, int64_t count, int64_t parentKey, bool folderDeleted,
                   bool hasDots, bool& end)
    {
        for (int64_t slot = first; slot < first + count && !Stopped(); ++slot) {
            const int64_t at = slot * FAT_ENTRY_SIZE;
            TFATDirEntry e;
            if (!DecodeFATDirEntry(buf, at, e)) return;
            if (e.IsEnd) {
                end = true;
                return;
            }
            if (hasDots && slot < 2 && e.IsDotEntry(int(slot) + 1)) continue;
            if (e.IsLongNamePart()) {
                TFATLongNamePart part;
                if (DecodeFATLongNamePart(buf, at, part)) parts_.push_back(part);
                continue;
            }
            if (IsDamagedShortEntry(e) || e.Name[0] == '.') {
                // A damaged entry is left out; the entries after it are still read.
                ++info_.Damage.DamagedEntries;
                if (!folderDeleted) ++info_.Damage.DamagedLiveEntries;
                parts_.clear();
                continue;
            }
            if (e.Attributes & FAT_ATTR_LABEL) {
                parts_.clear();
                continue;
            }
            TFile file;
            if (!MakeEntry(e, parentKey, folderDeleted, file)) continue;
            if (!file.FileInfo.blnDeleted && ValidCluster(file.FileInfo.FirstCluster)) {
                const auto first = static_cast<uint32_t>(file.FileInfo.FirstCluster);
                liveStarts_.insert(first);
                if (!reached_.empty())
                    MarkReached(first, file.FileInfo.blnFolder ? -1 : (file.FileInfo.aSize + ClusterBytes() - 1) / ClusterBytes(),
                                !file.FileInfo.blnFolder && info_.OtherCopyChains.count(first) > 0);
            }
            if (queue_ && file.FileInfo.blnFolder && fat_.FindDeletedFolderCluster(drive_, file.FileInfo) &&
                ValidCluster(file.FileInfo.FirstCluster) &&
                !analysed_.count(static_cast<uint32_t>(file.FileInfo.FirstCluster)))
                waiting_.emplace_back(static_cast<uint32_t>(file.FileInfo.FirstCluster), file.FileInfo.blnDeleted);
            if (!emit_(file)) {
                stopped_ = true;
                return;
            }
            ProcessMessages();
        }
    }

    // Notes the clusters of a chain from `first` as reached: `clusters` of
    // them (-1: up to its end, at most a folder's clusters), along the copy
    // of the table it is read by.
    void MarkReached(uint32_t first, int64_t clusters, bool otherCopy)
    {
        const int64_t most = clusters < 0 ? kMaxFolderClusters : clusters;
        uint32_t c = first;
        for (int64_t k = 0; k < most && ValidCluster(c) && c < reached_.size(); ++k) {
            if (reached_[c] && k > 0) break;  // met before: a loop, or another chain's
            reached_[c] = true;
            c = otherCopy ? TFAT::OtherCopyNext(*drive_, c) : TFAT::GetNextCluster(*drive_, c);
        }
    }

    // The long name the gathered parts spell for this short entry, or empty.
    std::string LongName(const TFATDirEntry& e)
    {
        if (parts_.empty()) return {};
        const uint8_t checksum = parts_.back().Checksum;
        bool match = FATShortNameChecksum(e.Name) == checksum;
        if (!match && e.IsDeleted()) {
            // The first byte was overwritten on deletion: any first byte may have been there.
            uint8_t name[FAT_SHORT_NAME_SIZE];
            std::copy(std::begin(e.Name), std::end(e.Name), name);
            for (int c = 0; c < 256 && !match; ++c) {
                name[0] = static_cast<uint8_t>(c);
                match = FATShortNameChecksum(name) == checksum;
            }
        }
        std::u16string text;
        if (match)
            for (auto it = parts_.rbegin(); it != parts_.rend(); ++it)
                if (it->Checksum == checksum) text += it->Text;
        parts_.clear();
        return TrimText(Utf16ToUtf8(text));
    }

    bool MakeEntry(const TFATDirEntry& e, int64_t parentKey, bool folderDeleted, TFile& file)
    {
        TFileInfo& f = file.FileInfo;
        TFiles::ClearInfo(f, driveNumber_);
        file.ParentCluster = parentKey;
        f.blnFolder = (e.Attributes & FAT_ATTR_FOLDER) != 0;
        f.blnDeleted = folderDeleted || e.IsDeleted();
        f.Atributes.blnReadOnly = e.Attributes & FAT_ATTR_READ_ONLY;
        f.Atributes.blnHidden = e.Attributes & FAT_ATTR_HIDDEN;
        f.Atributes.blnSystem = e.Attributes & FAT_ATTR_SYSTEM;
        f.Atributes.blnArchive = e.Attributes & FAT_ATTR_ARCHIVE;
        f.aSize = f.blnFolder ? 0 : e.Size;
        f.DefaultSize = f.aSize;
        f.FirstCluster = e.FirstCluster;
        if (drive_->FileSystem != fsFAT32) f.FirstCluster &= 0xFFFF;
        if (!f.blnDeleted && f.aSize > 0 && TFAT::IsClusterFreeOrBad(*drive_, static_cast<uint32_t>(f.FirstCluster)))
            f.blnDeleted = true;
        if (!f.blnDeleted && (f.aSize > 0 || f.blnFolder) && !ValidCluster(f.FirstCluster)) {
            // A live entry that names a cluster outside the volume.
            ++info_.Damage.DamagedEntries;
            ++info_.Damage.DamagedLiveEntries;
            parts_.clear();
            return false;
        }
        if (unchecked_ && f.blnDeleted && !f.blnFolder && f.aSize > 0) f.Overwritten = owPartly;
        f.strName = LongName(e);
        if (f.strName.empty()) f.strName = ShortName(e, false);
        if (f.strName.empty()) return false;
        f.TimeStamp.dtCreated = FATDateTimeToDateTime(e.CreatedDate, e.CreatedTime, e.Created10ms);
        f.TimeStamp.dtModified = FATDateTimeToDateTime(e.ModifiedDate, e.ModifiedTime, 0);
        f.TimeStamp.dtAccessed = FATDateTimeToDateTime(e.AccessedDate, 0, 0);
        if (!f.blnDeleted && !f.blnFolder && f.aSize > 0) CheckChain(f);
        return true;
    }

    // A live file's chain against its size: read along the other copy of the
    // table where only that one agrees; else the file's bytes past the break
    // are unreadable, and a chain that goes on past the size shares clusters
    // with another file.
    void CheckChain(TFileInfo& f)
    {
        if (info_.FATTable.empty() || ClusterBytes() <= 0) return;
        const auto first = static_cast<uint32_t>(f.FirstCluster);
        const int64_t clusters = (f.aSize + ClusterBytes() - 1) / ClusterBytes();
        const uint32_t bad = TFAT::BadMark(drive_->FileSystem);
        int64_t good = 0;
        const TFATChainFault fault = CheckFATChain(info_.FATTable, first, clusters, info_.ClusterCount, bad, seen_, good);
        if (fault == TFATChainFault::None) return;
        int64_t otherGood = 0;
        if (!info_.OtherTable.empty() &&
            CheckFATChain(info_.OtherTable, first, clusters, info_.ClusterCount, bad, seen_, otherGood) ==
                TFATChainFault::None) {
            if (info_.OtherCopyChains.insert(first).second) ++info_.Damage.ChainsFromOtherCopy;
            return;
        }
        switch (fault) {
        case TFATChainFault::Short: ++info_.Damage.ChainsShort; break;
        case TFATChainFault::Loop: ++info_.Damage.ChainsLooping; break;
        case TFATChainFault::Free: ++info_.Damage.ChainsIntoFree; break;
        default: ++info_.Damage.ChainsTooLong; break;
        }
        if (fault == TFATChainFault::Long)
            f.Overwritten = owPartly;
        else
            info_.BrokenChains[first] = std::min(f.aSize, good * ClusterBytes());
    }

    TFAT& fat_;
    PDriveInfo drive_;
    TFATInfo& info_;
    int32_t driveNumber_;
    bool queue_;
    TEmit emit_;
    bool stopped_ = false;
    bool unchecked_ = false;
    bool checking_ = false;
    std::vector<TFATLongNamePart> parts_;
    std::vector<bool> seen_;  // chain marks of CheckChain
    std::unordered_set<uint32_t> analysed_;
    std::deque<std::pair<uint32_t, bool>> waiting_;
    std::unordered_set<uint32_t> liveStarts_;  // first clusters of the live entries listed
    std::vector<bool> reached_;                // clusters the live chains reach (CheckVolume)
    std::vector<int64_t> cutFolders_;  // keys of live folders whose chain ended on a full cluster
    std::vector<TFATLongNamePart> cutParts_;      // the long-name parts the last cut folder ended with
    std::vector<TFATLongNamePart> carriedParts_;  // parts the next folder piece walked begins with
    bool unlinkedSearched_ = false;
};

}  // namespace

void TFAT::DoBeforeAnalyse(TDriveContext context)
{
    TFATInfo& info = FATInfoOf(context.Drive);
    info.Damage = TFATDamage();
    info.FATTable.clear();
    info.DeletedFolderStarts.clear();
    cursor_ = TClusterCursor();
}

namespace {
// Without a table a file is read as consecutive clusters from its first:
// whether that run reaches another start (a live entry's or a folder's), so
// that it is not all the file's own.
bool RunReachesOtherStart(const std::set<uint32_t>& starts, int64_t first, int64_t size, int64_t clusterBytes)
{
    if (first < 2 || first > int64_t(UINT32_MAX) || size <= clusterBytes) return false;
    const auto other = starts.upper_bound(uint32_t(first));
    return other != starts.end() && int64_t(*other) < first + (size + clusterBytes - 1) / clusterBytes;
}
}  // namespace

void TFAT::DoAfterAnalyse(TDriveContext context)
{
    TFATInfo& info = FATInfoOf(context.Drive);
    // A live folder whose entries could not be read is listed as damaged: what it held is not known.
    if (!info.UnreadFolders.empty())
        for (int64_t n = 0; n < Files.Count(); ++n)
            if (Files.DriveNumber(n) == context.Number && Files.IsFolder(n) && !Files.IsDeleted(n) &&
                Files.FirstCluster(n) >= 0 && info.UnreadFolders.count(uint32_t(Files.FirstCluster(n))))
                Files.SetOverwritten(n, owDamaged);
    if (!info.FATTable.empty()) {
        CorrectDeletedFirstClusters(context.Number);
        MarkDeletedOverlaps(context.Number);
        return;
    }
    if (info.SectorsPerCluster <= 0) return;
    const int64_t clusterBytes = int64_t(info.SectorsPerCluster) * DriveSectorSize(context.Drive);
    if (clusterBytes <= 0) return;
    std::set<uint32_t> starts;
    for (int64_t n = 0; n < Files.Count(); ++n)
        if (Files.DriveNumber(n) == context.Number && !Files.IsDeleted(n) && Files.FirstCluster(n) >= 2 &&
            Files.FirstCluster(n) <= int64_t(UINT32_MAX))
            starts.insert(uint32_t(Files.FirstCluster(n)));
    for (int64_t n = 0; n < Files.Count(); ++n)
        if (Files.DriveNumber(n) == context.Number && !Files.IsFolder(n) && Files.Overwritten(n) == owNone &&
            RunReachesOtherStart(starts, Files.FirstCluster(n), Files.Size(n), clusterBytes))
            Files.SetOverwritten(n, owPartly);
}

namespace {

// Folder starts remembered per sub-drive while its cluster size is unknown.
constexpr size_t kMaxWaitingSectors = 65536;
// The usual root area of FAT12/16: 512 entries.
constexpr int64_t kRootAreaEntries = 512;

bool IsFolderStartAt(std::span<const uint8_t> buf, int64_t at) { return IsFATFolderStart(buf, at); }

void AddScanned(TFile& file)
{
    Files.Add(file.FileInfo, file.ParentCluster, true);
}

// Files of a scan without a table whose runs reach the first cluster of a
// live entry or of a folder met so far.
void MarkRunsOverOtherStarts(const TDriveInfo& drive, TFATInfo& info, std::vector<TFile>& files)
{
    const int64_t clusterBytes = int64_t(info.SectorsPerCluster) * DriveSectorSize(drive);
    if (clusterBytes <= 0) return;
    for (const TFile& file : files)
        if (!file.FileInfo.blnDeleted && file.FileInfo.FirstCluster >= 2 &&
            file.FileInfo.FirstCluster <= int64_t(UINT32_MAX))
            info.EntryStarts.insert(uint32_t(file.FileInfo.FirstCluster));
    for (TFile& file : files) {
        TFileInfo& f = file.FileInfo;
        if (!f.blnFolder && f.Overwritten == owNone &&
            RunReachesOtherStart(info.EntryStarts, f.FirstCluster, f.aSize, clusterBytes))
            f.Overwritten = owPartly;
    }
}

// Whether `sector` of a fixed root area at its start holds directory entries.
bool LooksLikeRootArea(TDriveInfo& drive, int64_t sector)
{
    const int64_t bps = DriveSectorSize(drive);
    std::vector<uint8_t> buf(static_cast<size_t>(bps));
    if (sector < 0 || ReadSectors(&drive, drive.FirstSector + sector, 1, buf.data()) < bps) return false;
    TFATDirEntry e;
    if (!DecodeFATDirEntry(buf, 0, e) || e.IsEnd) return false;
    if (e.Attributes & FAT_ATTR_LABEL) return true;
    return e.IsLongNamePart() || !IsDamagedShortEntry(e);
}

// Whether a sector starts an allocation table: the media byte, then entry 1 all ones.
bool StartsTable(const uint8_t* sector) { return sector[0] >= 0xF0 && sector[1] == 0xFF && sector[2] == 0xFF; }

// The start of a FAT12/16 volume whose boot sector is gone, relative to the
// drive, from its tables: two equal copies end where the root area starts,
// the first after the reserved sectors. Their count is gone with the boot
// sector: the one that puts the start on a MiB (else a track) boundary of
// the disk, else 1. -1 when no two tables are found; perFAT gets their size.
int64_t StartByTables(TDriveInfo& drive, int64_t rootFirst, int64_t& perFAT)
{
    constexpr int64_t kMaxPerFAT = 256;  // 65536 two-byte entries of 512-byte sectors
    const int64_t bps = DriveSectorSize(drive);
    const int64_t span = std::min(rootFirst, 2 * kMaxPerFAT);
    if (bps <= 0 || span < 2) return -1;
    std::vector<uint8_t> area(static_cast<size_t>(span * bps));
    if (ReadSectors(&drive, drive.FirstSector + rootFirst - span, span, area.data()) < span * bps) return -1;
    const auto at = [&](int64_t back) { return area.data() + (span - back) * bps; };
    for (int64_t k = 1; 2 * k <= span; ++k) {
        if (!StartsTable(at(k)) || !StartsTable(at(2 * k)) || std::memcmp(at(k), at(2 * k), size_t(bps)) != 0) continue;
        perFAT = k;
        const int64_t fat = rootFirst - 2 * k, disk = drive.FirstSector + fat;
        for (const int64_t align : {int64_t(2048), int64_t(63)})
            for (int64_t r = 1; r <= std::min<int64_t>(64, fat); ++r)
                if ((disk - r) % align == 0) return fat - r;
        return fat >= 1 ? fat - 1 : -1;
    }
    return -1;
}

}  // namespace

void TFAT::PartRecAnalyseSector(const TByteDynArray& buf, int64_t offset, TDriveContext sub, int64_t sector)
{
    // A sector given up half-way (memory, most likely) gives up the folder
    // starts kept for a cluster size not yet known; the scan goes on.
    TOnThrow dropWaiting([&] {
        if (TFATInfo* info = FAT.Volumes.Find(sub.Drive)) info->WaitingSectors.clear();
    });
    const std::span<const uint8_t> view(buf);
    if (sector < 0 || !IsFolderStartAt(view, offset)) return;
    TDriveInfo& drive = sub.Drive;
    // What a volume found whole lists is its own, not a placeholder's.
    const int64_t owner = PartRecFoundVolumeAt(drive.FirstSector + sector, drive.FileSystem);
    if (owner >= 0 && owner != drive.FirstSector) return;
    TFATDirEntry dot;
    if (!DecodeFATDirEntry(view, offset, dot)) return;
    TFATInfo& info = FATInfoOf(drive);
    if (info.SectorsPerCluster <= 0) {
        PartRecLearnGeometry(sub, sector, dot.FirstCluster);
        return;
    }
    const int64_t spc = info.SectorsPerCluster;
    if (sector < info.DataFirstSector || (sector - info.DataFirstSector) % spc != 0) return;
    const int64_t cluster = (sector - info.DataFirstSector) / spc + 2;
    if (cluster > info.ClusterCount + 1) return;
    // A folder names its own cluster in its "." entry.
    const uint32_t mask = drive.FileSystem == fsFAT32 ? 0x0FFFFFFF : 0xFFFF;
    if ((dot.FirstCluster & mask) != (uint32_t(cluster) & mask)) return;
    if (info.TreeFolders.count(uint32_t(cluster))) return;
    const bool noTable = info.FATTable.empty();
    std::vector<TFile> held;
    TFATWalk walk(*this, &drive, sub.Number, false, [&](TFile& file) {
        if (noTable)
            held.push_back(file);
        else
            AddScanned(file);
        return true;
    });
    if (noTable) walk.MarkUnchecked();
    walk.WalkScanned(uint32_t(cluster));
    info.EntryStarts.insert(uint32_t(cluster));
    MarkRunsOverOtherStarts(drive, info, held);
    for (TFile& file : held) AddScanned(file);
}

bool TFAT::PartRecLearnGeometry(TDriveContext sub, int64_t sector, int64_t cluster)
{
    TDriveInfo& drive = sub.Drive;
    TFATInfo& info = FATInfoOf(drive);
    if (info.SectorsPerCluster > 0) return true;
    if (info.WaitingSectors.size() < kMaxWaitingSectors) info.WaitingSectors.push_back(sector);
    if (cluster < 2) return false;
    const int64_t d = sector - info.LastSector;
    const int64_t e = cluster - info.LastCluster;
    int64_t f = 0;
    if (info.LastSector >= 0 && d > 0 && e > 0 && d % e == 0) f = d / e;
    const bool power = f >= 1 && f <= 128 && (f & (f - 1)) == 0;
    const int64_t dataFirst = sector - f * (cluster - 2);
    if (!power || dataFirst < 0) {
        info.LastSector = sector;
        info.LastCluster = cluster;
        return false;
    }
    const int64_t bps = DriveSectorSize(drive);
    info.Learned = true;
    info.SectorsPerCluster = int32_t(f);
    info.DataFirstSector = dataFirst;
    info.ClusterCount = std::max<int64_t>(0, (drive.SectorsCount - dataFirst) / f);
    // A fixed root area just before the data (FAT12/16), else the root is cluster 2 (FAT32).
    const int64_t rootSectors = (kRootAreaEntries * FAT_ENTRY_SIZE + bps - 1) / bps;
    int64_t moved = 0;
    if (dataFirst >= rootSectors && LooksLikeRootArea(drive, dataFirst - rootSectors)) {
        info.RootDirFirstSector = dataFirst - rootSectors;
        info.RootDirMaxFiles = kRootAreaEntries;
        // Placed where its tables put it, and no more clusters than they hold.
        int64_t perFAT = 0;
        const int64_t start = StartByTables(drive, info.RootDirFirstSector, perFAT);
        if (start > 0) {
            moved = start;
            drive.FirstSector += start;
            drive.SectorsCount -= start;
            info.DataFirstSector -= start;
            info.RootDirFirstSector -= start;
            const int64_t entries = perFAT * bps * 2 / (info.ClusterCount < 4085 ? 3 : 4) - 2;
            info.ClusterCount = std::max<int64_t>(0, std::min(info.ClusterCount, entries));
            drive.SectorsCount = std::min(drive.SectorsCount, info.DataFirstSector + info.ClusterCount * f);
        }
        drive.FileSystem = info.ClusterCount < 4085 ? fsFAT12 : fsFAT16;
        if (start > 0) {
            // The tables found: chains are followed, and deleted files checked against them.
            info.FATCount = 2;
            info.FATSize = perFAT;
            info.FATFirstSector = info.RootDirFirstSector - 2 * perFAT;
            FillTable(&drive);
        }
    } else {
        drive.FileSystem = fsFAT32;
        info.RootDirFirstSector = dataFirst;
        info.RootDirFirstCluster = 2;
    }
    drive.DefaultSystem = drive.FileSystem;
    // The root and the folders it reaches, as a walk of the volume lists
    // them; then every other folder start met so far, each once and under
    // its own cluster.
    // Without tables the entries are held until every folder met so far is
    // walked: their first clusters tell which runs are not a file's own.
    const bool noTable = info.FATTable.empty();
    std::vector<TFile> held;
    TFATWalk walk(*this, &drive, sub.Number, true, [&](TFile& file) {
        if (noTable)
            held.push_back(file);
        else
            AddScanned(file);
        return true;
    });
    if (noTable) walk.MarkUnchecked();
    walk.WalkScannedRoot();
    walk.WalkQueued(false);
    info.TreeFolders = walk.Walked();
    for (int64_t s : info.WaitingSectors) {
        if (!IsAnalysing) break;
        s -= moved;
        if (s < info.DataFirstSector || (s - info.DataFirstSector) % f != 0) continue;
        walk.WalkScanned(uint32_t((s - info.DataFirstSector) / f + 2));
        ProcessMessages();
    }
    if (noTable) {
        for (const uint32_t folder : walk.Walked()) info.EntryStarts.insert(folder);
        MarkRunsOverOtherStarts(drive, info, held);
        for (TFile& file : held) AddScanned(file);
    }
    info.WaitingSectors.clear();
    info.WaitingSectors.shrink_to_fit();
    return true;
}

void TFAT::ChooseTableCopies(TDriveContext context)
{
    TFATInfo& info = FATInfoOf(context.Drive);
    if (info.TableChoice.empty() || info.SectorsPerCluster <= 0) return;
    // The live entries, as a walk without the catalog lists them.
    std::vector<TFATChainStart> starts;
    if (context.Drive.FileSystem == fsFAT32) starts.push_back({uint32_t(info.RootDirFirstCluster), -1});
    const int64_t clusterBytes = int64_t(info.SectorsPerCluster) * context.Drive.BytesPerSector;
    const TFATDamage damage = info.Damage;
    {
        TFATWalk walk(*this, &context.Drive, -1, true, [&](TFile& file) {
            const TFileInfo& f = file.FileInfo;
            if (!f.blnDeleted && f.FirstCluster >= 2 && f.FirstCluster <= info.ClusterCount + 1 && (f.blnFolder || f.aSize > 0))
                starts.push_back({uint32_t(f.FirstCluster), f.blnFolder ? -1 : (f.aSize + clusterBytes - 1) / clusterBytes});
            return true;
        });
        walk.WalkRoot();
        walk.WalkQueued(false);
    }
    // What that walk counted is counted again by the walk that lists.
    info.Damage = damage;
    info.OtherCopyChains.clear();
    info.BrokenChains.clear();
    ResolveTableCopies(info, context.Drive.FileSystem, DriveSectorSize(context.Drive), starts);
}

void TFAT::AnalyseSystem(TDriveContext context)
{
    TDriveInfo& drive = context.Drive;
    RunReaderAnalysis(drive, {
        [&] { DoBeforeAnalyse(context); },
        [&] { return GetDriveInfo(&drive, true); },
        [&] {
            ChooseTableCopies(context);
            TFATWalk walk(*this, &drive, context.Number, true, [](TFile& file) {
                Files.Add(file.FileInfo, file.ParentCluster, true);
                return true;
            });
            walk.CheckVolume();
            walk.WalkRoot();
            walk.WalkQueued(true);
            walk.WalkLostFolders();
        },
        [&] { DoAfterAnalyse(context); },
        nullptr,
    });
}

void TFAT::GetFiles(PDriveInfo drive, TFileArray& result, bool rootDirOnly, const TOnFilesGotten& onFilesGotten)
{
    if (!drive || !GetDriveInfo(drive, !rootDirOnly)) return;
    bool canBreak = false;
    TFATWalk walk(*this, drive, -1, !rootDirOnly, [&](TFile& file) {
        if (rootDirOnly) file.FileInfo.blnDeleted = false;
        result.push_back(file);
        if (onFilesGotten) onFilesGotten(drive, TFileArray{file}, canBreak);
        return !canBreak;
    });
    // Deleted files are not marked overwritten here: the listing serves the
    // array search, which reads live files only.
    walk.WalkRoot();
    if (!rootDirOnly && !canBreak) walk.WalkQueued(false);
}

bool TFAT::FindDeletedFolderCluster(PDriveInfo drive, TFileInfo& info)
{
    if (drive->FileSystem != fsFAT32 || !info.blnDeleted || !info.blnFolder || info.FirstCluster >= 65536)
        return true;
    const TFATInfo& layout = FATInfoOf(*drive);
    const int64_t bps = drive->BytesPerSector;
    std::vector<uint8_t> sector(static_cast<size_t>(bps));
    for (int64_t i = 0; i <= kMaxHighWordCandidates && IsAnalysing; ++i) {
        const int64_t candidate = info.FirstCluster + i * 65536;
        if (candidate < 2 || candidate > layout.ClusterCount + 1) break;
        const int64_t at = drive->FirstSector + layout.DataFirstSector + (candidate - 2) * layout.SectorsPerCluster;
        if (ReadSectors(drive, at, 1, sector.data()) < bps) break;
        if (!IsFATFolderStart(sector, 0)) continue;
        // The "." entry names its own cluster when it names one.
        TFATDirEntry dot;
        DecodeFATDirEntry(sector, 0, dot);
        if (dot.FirstCluster != 0 && dot.FirstCluster != candidate) continue;
        info.FirstCluster = candidate;
        return true;
    }
    return false;
}
