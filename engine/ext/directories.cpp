// Ext directories into the catalog: the tree walked from the root (live
// records and the deleted ones left in their slack), then the free blocks
// that still hold directory blocks of deleted folders, then the journal pass.
#include <algorithm>
#include <memory>
#include <unordered_set>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/ext/layout.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/ext/e_uExtX.h"
#include "engine/ext/folderreads.h"
#include "engine/ext/freescan.h"
#include "foundation/uFunctions.h"
#include "foundation/uMessageLoop.h"
#include "platform/HugePages.h"


namespace {
int64_t Rounded(int64_t nameLength) { return (EXT_DIR_RECORD_HEADER_SIZE + nameLength + 3) / 4 * 4; }

// Blocks of the root's continuation taken at most.
constexpr int64_t kReadBatch = 64;
// The root search: blocks read at once.
constexpr int64_t kScanBatch = 128;
// Entries whose names' room the walk keeps from one folder to the next.
constexpr size_t kKeptEntries = 4096;

// A record's name as text: its bytes when they are plain ASCII with nothing
// to trim (what decoding gives them), else decoded into `scratch`.
std::string_view NameOf(std::span<const uint8_t> name, std::string& scratch)
{
    if (!name.empty() && name.front() > ' ' && name.back() > ' ' &&
        std::all_of(name.begin(), name.end(), [](uint8_t c) { return c >= ' ' && c < 0x7F; }))
        return {reinterpret_cast<const char*>(name.data()), name.size()};
    scratch = DecodeBufferText(teUTF8, name, 0, int64_t(name.size()));
    return scratch;
}

// A live record's name, never dropped: one holding a NUL has it as U+FFFD,
// one holding a '/' keeps it (listings escape it, writers replace it), and
// one that decoding would trim to nothing (control characters only) is kept
// as it is; `odd` says so, as no ext name holds a NUL or '/'.
std::string_view LiveNameOf(std::span<const uint8_t> name, std::string& scratch, bool& odd)
{
    odd = std::any_of(name.begin(), name.end(), [](uint8_t c) { return c == 0 || c == '/'; });
    if (std::find(name.begin(), name.end(), uint8_t(0)) == name.end()) {
        const std::string_view text = NameOf(name, scratch);
        if (!text.empty()) return text;
        odd = true;
    }
    scratch.clear();
    size_t plain = 0;
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && name[i] != 0) continue;
        scratch += SanitizeUtf8(std::string_view(reinterpret_cast<const char*>(name.data()) + plain, i - plain));
        if (i < name.size()) scratch += "\xEF\xBF\xBD";
        plain = i + 1;
    }
    return scratch;
}

// Deleted records in the slack [q, end) of a live record.
void ScanSlack(std::span<const uint8_t> block, int64_t q, int64_t end, uint32_t inodesCount, std::string& scratch,
               const TExtEntryVisitor& entry)
{
    TExtDirRecord r;
    while (q + EXT_DIR_RECORD_HEADER_SIZE + 1 <= end && DecodeExtDirRecord(block, q, r)) {
        const int64_t recordLength = r.RecordLengthField, nameLength = r.NameLength;
        const bool fits = nameLength > 0 && q + EXT_DIR_RECORD_HEADER_SIZE + nameLength <= end;
        if (r.Inode >= 1 && r.Inode <= inodesCount && fits && r.FileType <= 7 && recordLength % 4 == 0 &&
            recordLength >= Rounded(nameLength) && recordLength <= static_cast<int64_t>(block.size()) &&
            PlausibleName(r.Name)) {
            const std::string_view name = NameOf(r.Name, scratch);
            if (!name.empty() && name != "." && name != "..")
                entry(r.Inode, true, ExtFileTypeOfEntry(r.FileType), name, false);
            q += Rounded(nameLength);
        } else {
            q += 4;
        }
    }
}

bool IsIndexRoot(std::span<const uint8_t> block, int64_t dotDotLength)
{
    // ".." spans the block and is followed by the index root's zero word and info length 8.
    TExtDxRoot root;
    return dotDotLength == static_cast<int64_t>(block.size()) - EXT_DIR_DOT_SIZE && block.size() >= 40 &&
           DecodeExtDxRoot(block, root) && root.Reserved == 0 && root.InfoLength == 8;
}
}  // namespace

TExtStatus CheckExtDirectoryBlock(std::span<const uint8_t> block, uint32_t inodesCount, bool requireHeader,
                                  std::vector<TExtDirectoryEntry>& entries)
{
    return VisitExtDirectoryBlock(block, inodesCount, requireHeader,
                                  [&](uint32_t inode, bool deleted, TExtFileType type, std::string_view name, bool odd) {
                                      entries.push_back({inode, deleted, odd, type, std::string(name)});
                                  });
}

TExtStatus VisitExtDirectoryBlock(std::span<const uint8_t> block, uint32_t inodesCount, bool requireHeader,
                                  const TExtEntryVisitor& entry)
{
    const int64_t size = static_cast<int64_t>(block.size());
    TExtDirRecord dot, dotDot;
    if (size < EXT_DIR_HEADER_SIZE || !DecodeExtDirRecord(block, 0, dot) ||
        !DecodeExtDirRecord(block, EXT_DIR_DOT_SIZE, dotDot))
        return TExtStatus::OutOfRange;
    const bool header = dot.RecordLengthField == EXT_DIR_DOT_SIZE && dot.NameIs(".") && dotDot.NameIs("..");
    if (requireHeader && !(header && dot.FileType == 2 && dotDot.FileType == 2)) return TExtStatus::BadMagic;
    // An index node of a hashed directory: one empty record over the whole block.
    if (dot.Inode == 0 && dot.RecordLength(size) == size && dot.NameLength == 0) return TExtStatus::Ok;
    TExtDirRecord r;
    std::string scratch;
    for (int64_t p = 0; p + EXT_DIR_RECORD_HEADER_SIZE <= size && DecodeExtDirRecord(block, p, r);) {
        const int64_t length = r.RecordLength(size), nameLength = r.NameLength;
        if (p + length > size) return TExtStatus::OutOfRange;
        if (length < EXT_DIR_RECORD_HEADER_SIZE || length % 4 != 0 || (nameLength > 0 && Rounded(nameLength) > length))
            return TExtStatus::BadValue;
        if (nameLength > 0 && p + EXT_DIR_RECORD_HEADER_SIZE + nameLength <= size) {
            // A record with inode 0 is one whose entry was deleted first in its block.
            bool odd = false;
            const std::string_view name = r.Inode != 0 ? LiveNameOf(r.Name, scratch, odd) : NameOf(r.Name, scratch);
            const bool dots = name == "." || name == "..";
            if (!name.empty() && !dots && r.Inode <= inodesCount)
                entry(r.Inode, r.Inode == 0, ExtFileTypeOfEntry(r.FileType), name, odd);
        }
        const bool indexRoot = p == EXT_DIR_DOT_SIZE && header && IsIndexRoot(block, length);
        if (!indexRoot)
            ScanSlack(block, p + (nameLength > 0 ? Rounded(nameLength) : EXT_DIR_RECORD_HEADER_SIZE), p + length,
                      inodesCount, scratch, entry);
        p += length;
    }
    return TExtStatus::Ok;
}

bool ParseExtDirectoryBlock(std::span<const uint8_t> block, uint32_t inodesCount, bool requireHeader,
                            std::vector<TExtDirectoryEntry>& entries)
{
    return CheckExtDirectoryBlock(block, inodesCount, requireHeader, entries) == TExtStatus::Ok;
}

namespace {

struct TWalkFolder {
    int64_t Inode = 0;
    int64_t Key = 0;  // the children's parent key
    bool Deleted = false;
    TBlockRuns Runs;
};

// The tree walk and the free-block scan of one drive, into the catalog or
// to a listing.
class TExtWalk {
public:
    // emit: the file and its catalog number (-1 when listing); False stops.
    using TEmit = std::function<bool(TFile& file, int64_t& fileNumber)>;

    TExtWalk(TExtX& reader, PDriveInfo drive, int32_t driveNumber, bool analysis, TEmit emit)
        : reader_(reader), drive_(drive), info_(ExtXInfoOf(*drive)), driveNumber_(driveNumber), analysis_(analysis),
          emit_(std::move(emit)), geometry_(BlockGeometryOf(*drive, info_.BlockSize))
    {
    }

    bool Stopped() const { return stopped_ || !IsAnalysing; }

    // The folders' read-ahead ends with the tree: its threads and what they
    // held go before the scans that follow.
    void EndReadAhead()
    {
        if (!ahead_) return;
        ahead_.reset();
        ReturnFreeHeapPages();
    }

    void Tree(bool rootOnly)
    {
        TExtInode root;
        TExtInode asRead;
        const bool intact = reader_.ReadInode(drive_, EXT_ROOT_INODE, asRead) && asRead.FileType == ftDirectory;
        if (!intact) info_.Damage.RootNotDirectory = true;
        const bool listed = reader_.ReadRootDirectory(drive_, root);
        if (listed && analysis_ && !RootBlockNamesItself(root)) {
            // The inode looks sound but its first block is not the root's.
            info_.Damage.RootNotDirectory = true;
            if (TExtInode searched; FindRootBlocks(searched)) root = std::move(searched);
        }
        if (!listed && !(analysis_ && FindRootBlocks(root))) return;
        if (const int workers = AnalysisHelperThreads(); !rootOnly && workers > 0)
            ahead_ = std::make_unique<TExtFolderReadAhead>(reader_, drive_, workers);
        Push(EXT_ROOT_INODE, false, {EXT_ROOT_INODE, CLUSTER_ROOT_DIR, false, std::move(root.DataBlocks)});
        Drain(rootOnly);
    }

    // Folders in use that no walked folder names (the block of their parent
    // is lost, say): each is walked under its own number, so that what it
    // holds goes to the lost and found instead of being lost. A folder whose
    // ".." waits too is reached through it. Only when the walk reached fewer
    // folders than the groups count.
    // A group whose descriptor can hold folders: an inode table, its inodes
    // initialised and no more folders than inodes (garbage claims millions).
    bool MayHoldFolders(const TExtXGroup& g) const
    {
        return g.UsedDirectories > 0 && g.UsedDirectories <= info_.InodesPerGroup && g.InodesLocation != 0 &&
               !(g.Flags & EXT_BG_INODE_UNINIT);
    }

    void AdoptUnreached()
    {
        int64_t used = 0;
        for (const TExtXGroup& g : info_.Groups)
            if (MayHoldFolders(g)) used += g.UsedDirectories;
        std::unordered_set<int64_t>& reached = reader_.LiveFolders;
        if (static_cast<int64_t>(reached.size()) >= used) return;
        struct TWaiting {
            int64_t Inode, Parent;
            TBlockRuns Runs;
        };
        std::vector<TWaiting> waiting;
        const int64_t perGroup = info_.InodesPerGroup, bs = info_.BlockSize;
        const int64_t missing = used - static_cast<int64_t>(reached.size());
        std::vector<uint8_t> block(static_cast<size_t>(bs)), marks(static_cast<size_t>(bs));
        for (size_t g = 0; g < info_.Groups.size() && !Stopped(); ++g) {
            const TExtXGroup& group = info_.Groups[g];
            if (!MayHoldFolders(group)) continue;
            // Only inodes its bitmap marks in use, when the bitmap reads; each
            // inode otherwise. The group ends with the folders it counts.
            const bool marked = group.InodeBitmapLocation != 0 &&
                                ReadVolumeBytes(drive_, geometry_, group.InodeBitmapLocation * bs, bs, marks.data()) == 0;
            const int64_t count = std::min<int64_t>({perGroup, info_.TotalInodeCount - int64_t(g) * perGroup, bs * 8});
            int64_t folders = 0;
            for (int64_t k = 0; k < count && folders < group.UsedDirectories && !Stopped(); ++k) {
                if (marked && !(marks[static_cast<size_t>(k >> 3)] & (1u << (k & 7)))) continue;
                const int64_t n = int64_t(g) * perGroup + k + 1;
                TExtInode inode;
                if (reached.count(n)) {
                    ++folders;
                    continue;
                }
                if (!reader_.PeekInode(drive_, n, inode) || inode.FileType != ftDirectory || !inode.InUse()) continue;
                ++folders;
                if (!reader_.ReadInode(drive_, n, inode) || inode.DataBlocks.empty() || inode.DataBlocks[0].Hole())
                    continue;
                // Its first block must name it as "."; ".." is its parent.
                TExtDirRecord dot, dotDot;
                if (ReadVolumeBytes(drive_, geometry_, inode.DataBlocks[0].Start * bs, bs, block.data()) >= bs ||
                    !DecodeExtDirRecord(block, 0, dot) || dot.Inode != n || !dot.NameIs(".") ||
                    !DecodeExtDirRecord(block, dot.RecordLength(bs), dotDot) || !dotDot.NameIs(".."))
                    continue;
                waiting.push_back({n, dotDot.Inode, std::move(inode.DataBlocks)});
                if (static_cast<int64_t>(waiting.size()) >= missing) break;
            }
            ProcessMessages();
            if (static_cast<int64_t>(waiting.size()) >= missing) break;
        }
        // Rounds: those whose parent does not wait (all of them when they name
        // each other in a loop); each round walks at least one.
        while (!waiting.empty() && !Stopped()) {
            std::unordered_set<int64_t> pending;
            for (const TWaiting& w : waiting) pending.insert(w.Inode);
            const auto top = [&](const TWaiting& w) { return w.Parent == w.Inode || !pending.count(w.Parent); };
            const bool loop = std::none_of(waiting.begin(), waiting.end(), top);
            for (TWaiting& w : waiting)
                if (loop || top(w)) {
                    Push(w.Inode, false, {w.Inode, w.Inode, false, std::move(w.Runs)});
                    reached.insert(w.Inode);
                    ++info_.Damage.UnreachedFolders;
                }
            Drain(false);
            std::erase_if(waiting, [&](const TWaiting& w) { return reached.count(w.Inode) > 0; });
        }
    }

    void FreeBlocks()
    {
        int64_t mapped = 0;
        for (const TExtXGroup& g : info_.Groups) mapped += g.DataBitmap.empty() ? 0 : 1;
        if (mapped == 0) return;
        const int64_t limit = ExtFreeScanLimit(info_);
        const int64_t perGroup = info_.BlocksPerGroup;
        // The groups to read, known before: what the scan adds changes neither
        // the blocks in use nor another group's claims.
        std::vector<int64_t> groups;
        for (int64_t g = 0; g < static_cast<int64_t>(info_.Groups.size()); ++g) {
            const TExtXGroup& group = info_.Groups[g];
            if (group.DataBitmap.empty()) continue;
            const int64_t first = g * perGroup + info_.FirstDataBlock;
            if (!NeverAllocated(group, first, std::min(perGroup, info_.TotalBlockCount - first))) groups.push_back(g);
        }
        int64_t k = mapped - static_cast<int64_t>(groups.size());  // groups done, for the progress
        // A group scanned ahead without the claims stands when no claim of
        // the walk's falls on a block free in the group's bitmap (on a sound
        // volume every block the walk claims is marked used); else it is
        // scanned again here.
        const std::shared_ptr<TExtFreeScansAhead> ahead = reader_.FreeScansAhead(drive_);
        TExtFreeGroup scan;
        for (const int64_t g : groups) {
            if (Stopped()) return;
            const std::vector<uint8_t>& claimed = info_.Groups[g].DataBitmap;
            if (!(ahead && ahead->Take(g, scan) && !ExtClaimsFreeBlocks(info_, g, claimed, scan)))
                ScanExtFreeGroup(drive_, info_, g, limit, &claimed, reader_.ScanBuffer, [this] { return Stopped(); },
                                 scan);
            for (const TExtFreeGroup::TFind& find : scan.Finds) {
                for (int64_t b = 0; b < find.Count; ++b) ExtMarkBlock(info_, find.First + b);
                // A deleted folder's block stands there now: a deleted file that had it lost it.
                reader_.BlockUse.MarkRange(find.First, find.Count);
                // An inode in use named here: the block is of the folder that had it before.
                const int64_t key = find.Key;
                const int64_t parent = key == EXT_ROOT_INODE                  ? CLUSTER_ROOT_DIR
                                       : reader_.InodeInUse(drive_, key) ? StaleFolderKey(key)
                                                                            : key;
                Add(find.Entries, parent, key, true, true);
                if (Stopped()) return;
            }
            if (scan.CutShort) info_.Damage.CutShort = true;
            if (scan.Ends) return;
            ++k;
            ReportReaderProgress(0.07 + 0.9 * std::min(double(k) / mapped, 1.0));
            ProcessMessages();
        }
    }

    // A group that has never had a block allocated since the volume was made
    // holds no block of a deleted folder of this volume. Its flag is believed
    // only when the descriptor agrees with itself and with the walk: every
    // block but the group's metadata counted free, and no live file or folder
    // met there.
    bool NeverAllocated(const TExtXGroup& group, int64_t first, int64_t count) const
    {
        const TBlockUseMap& use = reader_.BlockUse;
        return info_.UninitGroups && (group.Flags & EXT_BG_BLOCK_UNINIT) && use.Known() && count > 0 &&
               first + count <= use.Blocks() && group.FreeBlocks + use.CountUsed(first, count) == count;
    }


    // Adds a folder's entries; scan: they came from a freed block or an old
    // copy and may be in the catalog already. `read`, when given, holds them
    // with their repeats marked and the first ones' inodes.
    void Add(std::span<const TExtDirectoryEntry> entries, int64_t key, int64_t self, bool deletedFolder, bool scan,
             bool rootOnly = false, TExtFolderRead* read = nullptr);

private:
    // Whether the root's first block names itself "." and ".." of inode 2.
    bool RootBlockNamesItself(const TExtInode& root)
    {
        if (root.DataBlocks.empty() || root.DataBlocks[0].Hole()) return false;
        std::vector<uint8_t> block(static_cast<size_t>(info_.BlockSize));
        if (ReadVolumeBytes(drive_, geometry_, root.DataBlocks[0].Start * info_.BlockSize, info_.BlockSize,
                            block.data()) >= info_.BlockSize)
            return false;
        return IsRootBlock(block);
    }

    bool IsRootBlock(std::span<const uint8_t> block) const
    {
        TExtDirRecord dot, dotDot;
        std::vector<TExtDirectoryEntry> entries;
        return DecodeExtDirRecord(block, 0, dot) && DecodeExtDirRecord(block, EXT_DIR_DOT_SIZE, dotDot) &&
               dot.Inode == EXT_ROOT_INODE && dotDot.Inode == EXT_ROOT_INODE &&
               ParseExtDirectoryBlock(block, info_.TotalInodeCount, true, entries);
    }

    // A root inode with no usable block list (wiped, say): mkfs puts the
    // root's first block in the first flexible group's data, so that area is
    // searched for the block that names itself "." and ".." of inode 2. The
    // blocks right after it that parse as directory blocks without a header
    // are taken as its continuation.
    bool FindRootBlocks(TExtInode& root)
    {
        const int64_t bs = info_.BlockSize;
        const int64_t span = int64_t(info_.BlocksPerGroup) * std::max<int64_t>(info_.FlexibleBlockGroupsSize, 1);
        const int64_t end = std::min(info_.TotalBlockCount, int64_t(info_.FirstDataBlock) + span);
        std::vector<uint8_t> chunk;
        const auto continues = [&](std::span<const uint8_t> block) {
            TExtDirRecord dot;
            std::vector<TExtDirectoryEntry> entries;
            if (DecodeExtDirRecord(block, 0, dot) && dot.NameIs(".")) return false;
            return ParseExtDirectoryBlock(block, info_.TotalInodeCount, false, entries) && !entries.empty();
        };
        for (int64_t b = info_.FirstDataBlock; b < end && !Stopped(); b += kScanBatch) {
            const int64_t n = std::min(kScanBatch, end - b);
            chunk.resize(static_cast<size_t>(n * bs));
            TReadReport report;
            ReadVolumeBytes(drive_, geometry_, b * bs, n * bs, chunk.data(), 0, &report);
            if (report.OutsideBytes >= n * bs || report.SourceEndBytes >= n * bs) return false;
            for (int64_t i = 0; i < n; ++i) {
                if (!IsRootBlock(std::span<const uint8_t>(chunk).subspan(i * bs, bs))) continue;
                int64_t count = 1;
                while (i + count < n && count < kReadBatch &&
                       continues(std::span<const uint8_t>(chunk).subspan((i + count) * bs, bs)))
                    ++count;
                root = TExtInode{};
                root.FileType = ftDirectory;
                AppendBlockRun(root.DataBlocks, b + i, count);
                info_.Damage.RootFoundByScan = true;
                return true;
            }
            ProcessMessages();
        }
        return false;
    }

    void Drain(bool rootOnly)
    {
        int64_t totalFolders = 0;
        for (const TExtXGroup& g : info_.Groups) totalFolders += g.UsedDirectories;
        int64_t walked = 0;
        while (!queue_.Empty() && !Stopped()) {
            TWalkFolder folder = queue_.Pop();
            Folder(folder, rootOnly);
            ++walked;
            if (analysis_ && totalFolders > 0) ReportReaderProgress(0.07 * std::min(double(walked) / totalFolders, 1.0));
            if (rootOnly) break;
        }
    }

    // A folder queued once; a live one is read ahead on the read-ahead's
    // threads (the walk takes live folders in the order they are queued).
    bool Push(int64_t key, bool deleted, TWalkFolder folder)
    {
        if (queue_.Seen(key)) return false;
        if (ahead_ && !deleted) ahead_->Queue(folder.Inode, folder.Runs);
        return queue_.Push(key, deleted, std::move(folder));
    }

    void Folder(const TWalkFolder& folder, bool rootOnly)
    {
        std::unique_ptr<TExtFolderRead> read;
        if (ahead_ && !folder.Deleted) read = ahead_->Take(folder.Inode);
        if (!read) {
            if (!lane_) lane_ = std::make_unique<TExtInodeLane>(reader_, drive_);
            read = std::move(ownRead_);
            if (!read) read = std::make_unique<TExtFolderRead>();
            ReadExtFolder(drive_, info_, folder.Runs, folder.Inode, *lane_, [this] { return Stopped(); }, *read);
        }
        // What the read met, counted as it was met.
        size_t block = 0;
        for (const TExtFolderRead::TBatch& batch : read->Batches) {
            if (analysis_) reader_.AddDirectoryRun(driveNumber_, batch.Start, batch.Count, folder.Key);
            info_.Damage.UnreadableBytes += batch.Unreadable;
            for (int64_t k = 0; k < batch.Count; ++k, ++block) {
                if (analysis_) ExtMarkBlock(info_, batch.Start + k);
                if (const TExtStatus status = read->Statuses[block]; status != TExtStatus::Ok) {
                    info_.Damage.CountDirectoryBlock(status);
                    if (!folder.Deleted) ++info_.Damage.LiveDirectoryBlocks;
                } else if (analysis_ && folder.Deleted) {
                    // A deleted folder's block that still reads as one: no deleted file's bytes are there.
                    reader_.BlockUse.MarkRange(batch.Start + k, 1);
                }
            }
            ProcessMessages();
        }
        info_.Damage.AddInodeReads(read->InodeDamage);
        if (!Stopped())
            Add(std::span(read->Entries).first(read->Used), folder.Key, folder.Inode, folder.Deleted, false, rootOnly,
                read.get());
        // A large folder's names are not kept for the next.
        if (read->Entries.size() > kKeptEntries) *read = TExtFolderRead();
        if (ahead_) ahead_->Give(std::move(read));
        else ownRead_ = std::move(read);
    }


    TExtX& reader_;
    PDriveInfo drive_;
    TExtXInfo& info_;
    int32_t driveNumber_;
    bool analysis_;
    TEmit emit_;
    TBlockGeometry geometry_;
    bool stopped_ = false;
    TFolderQueue<TWalkFolder> queue_;
    TExtInode inode_;  // the entry being added
    // Folders read ahead of the walk, or else here with a lane of its own.
    std::unique_ptr<TExtFolderReadAhead> ahead_;
    std::unique_ptr<TExtInodeLane> lane_;
    std::unique_ptr<TExtFolderRead> ownRead_;
};

void TExtWalk::Add(std::span<const TExtDirectoryEntry> entries, int64_t key, int64_t self, bool deletedFolder,
                   bool scan, bool rootOnly, TExtFolderRead* read)
{
    std::vector<uint8_t> marked;
    if (!read) MarkRepeatedExtEntries(entries, marked);
    const std::vector<uint8_t>& dropped = read ? read->Repeated : marked;
    // One file and one inode for all the entries: their lists and name keep their room.
    TFile file;
    for (size_t i = 0; i < entries.size(); ++i) {
        const TExtDirectoryEntry& e = entries[i];
        if (Stopped()) return;
        if (e.Inode == self && self != 0) continue;  // a folder inside itself
        if (dropped[i]) continue;
        TFileInfo& f = file.FileInfo;
        std::string name = std::move(f.strName);
        TFiles::ClearInfo(f, driveNumber_);
        file.ParentCluster = key;
        f.strName = std::move(name);
        f.strName.assign(e.FileName);
        f.blnFolder = e.FileType == ftDirectory;
        f.blnDeleted = deletedFolder || e.Deleted;
        f.FirstCluster = e.Inode;
        // Found again by a scan: an old copy of a record listed already (its
        // name, inode and kind) is dropped before its inode is read; else the
        // kind and state first, so that a name already listed is dropped
        // before its block list and times are decoded.
        if (scan && analysis_ && e.FileType != ftUnknown && Files.IsAdded(f, key)) continue;
        const bool decoded = read && i < read->Decoded;
        TExtInode& inode = decoded ? read->Inodes[i] : inode_;
        bool readable = false;
        if (decoded) {
            readable = read->Readable[i] != 0;
        } else {
            ResetExtInode(inode);
            readable = e.Inode != 0 && (scan ? reader_.PeekInode(drive_, e.Inode, inode)
                                             : reader_.ReadInode(drive_, e.Inode, inode));
        }
        // A live name's inode whose mode names no kind, or another than the
        // name's (a folder's that is no folder, a file's folder whose first
        // block does not name it "."): read as the name's kind when its
        // blocks fit it.
        if (!scan && !f.blnDeleted && e.Inode != 0 && (e.FileType == ftRegularFile || e.FileType == ftDirectory) &&
            (!readable || (e.FileType == ftDirectory && inode.FileType != ftDirectory) ||
             (e.FileType == ftRegularFile && inode.FileType == ftDirectory &&
              !reader_.NamesItself(drive_, e.Inode, inode))) &&
            reader_.ReadInodeAs(drive_, e.Inode, e.FileType, inode))
            readable = true;
        // A live name in a live folder whose inode is free, wiped or unreadable:
        // the tree is damaged there, whatever else is listed. Its file's size
        // and places are not known.
        const bool live = analysis_ && !scan && !f.blnDeleted;
        if (live && e.Inode != 0 && !inode.InUse()) {
            ++info_.Damage.NamesWithoutInode;
            if (!f.blnFolder) f.Overwritten = owDamaged;
        }
        if (live && e.OddName) ++info_.Damage.OddNames;
        // A deleted name whose inode is in use again, or now of another kind,
        // names an earlier life of that inode: nothing of the present one
        // (kind, size, times, data, children) is its.
        const bool otherLife = f.blnDeleted && e.Inode != 0 &&
                               (inode.InUse() || (readable && e.FileType != ftUnknown &&
                                                  (e.FileType == ftDirectory) != (inode.FileType == ftDirectory)));
        if (otherLife && scan && analysis_) {
            // An old copy of a record that is still live: the live entry stands for it.
            const bool folder = f.blnFolder;
            f.blnFolder = inode.FileType == ftDirectory;
            const bool listed = Files.IsAdded(f, key);
            f.blnFolder = folder;
            if (listed) continue;
        }
        if (otherLife) {
            readable = false;
            if (e.FileType == ftUnknown) f.blnFolder = false;
            if (f.blnFolder) f.FirstCluster = StaleFolderKey(e.Inode);
        }
        if (readable) f.blnFolder = inode.FileType == ftDirectory;
        if (scan && analysis_ && Files.IsAdded(f, key)) continue;
        if (readable && scan) readable = reader_.ReadInode(drive_, e.Inode, inode);
        // A name whose type its inode's kind contradicts, not read as the name's kind.
        if (live && e.Inode != 0 && e.FileType != ftUnknown && inode.InUse() && !inode.KindDamaged &&
            inode.FileType != e.FileType) {
            ++info_.Damage.KindsContradicted;
            if (!f.blnFolder) f.Overwritten = owDamaged;
        }
        if (readable) {
            f.aSize = f.blnFolder ? 0 : inode.Size;
            f.DefaultSize = f.aSize;
            if (analysis_ && !scan && !f.blnDeleted && !f.blnFolder && inode.SizeCut) ++info_.Damage.SizesCut;
            f.TimeStamp.dtCreated = inode.dtCreated != 0 ? inode.dtCreated : inode.dtInodeChanged;
            f.TimeStamp.dtModified = inode.dtModified;
            f.TimeStamp.dtAccessed = inode.dtAccessed;
            f.TimeStamp.dtMetadataModified = inode.dtInodeChanged;
            f.blnFragmented = inode.DataBlocks.size() > 1;
        }
        if (live && readable) {
            // The inode's own records are damaged: its file is written, and named.
            const bool freeBlocks = reader_.HoldsFreeBlocks(inode);
            info_.Damage.KindsDamaged += inode.KindDamaged;
            info_.Damage.ChecksumsFailed += inode.ChecksumFailed;
            info_.Damage.BlocksFreeInBitmap += freeBlocks;
            if (!f.blnFolder && (inode.KindDamaged || inode.ChecksumFailed || freeBlocks)) f.Overwritten = owDamaged;
        }
        int64_t number = -1;
        if (!emit_(file, number)) {
            stopped_ = true;
            return;
        }
        if (analysis_ && number >= 0 && !f.blnFolder) {
            if (!f.blnDeleted) {
                if (readable) {
                    reader_.BlockUse.MarkRuns(inode.DataBlocks);
                    reader_.BlockUse.MarkRuns(inode.MapBlocks);
                }
            } else if (f.aSize <= 0 && f.FirstCluster > 0) {
                reader_.AddZeroedFile(driveNumber_, f.FirstCluster, number);
            } else if (readable) {
                reader_.DeletedRuns.Add(number, inode.DataBlocks, inode.MapBlocks);
            }
        }
        if (analysis_ && readable && f.blnFolder && !f.blnDeleted) {
            reader_.BlockUse.MarkRuns(inode.DataBlocks);
            reader_.BlockUse.MarkRuns(inode.MapBlocks);
            reader_.LiveFolders.insert(e.Inode);
        }
        if (!scan && !rootOnly && readable && f.blnFolder && !inode.DataBlocks.empty()) {
            if (!Push(e.Inode, f.blnDeleted, {e.Inode, e.Inode, f.blnDeleted, std::move(inode.DataBlocks)}) &&
                !f.blnDeleted)
                info_.Damage.DirectoryLoop = true;
        }
    }
}

}  // namespace

std::vector<int64_t> ExtAddFoundEntries(TExtX& reader, TDriveContext context,
                                        const std::vector<TExtDirectoryEntry>& entries, int64_t key, bool deletedFolder)
{
    std::vector<int64_t> added;
    TExtWalk walk(reader, &context.Drive, context.Number, true, [&](TFile& file, int64_t& number) {
        number = Files.Add(file.FileInfo, file.ParentCluster, true);
        if (number >= 0) added.push_back(number);
        return true;
    });
    walk.Add(entries, key, key == CLUSTER_ROOT_DIR ? EXT_ROOT_INODE : key, deletedFolder, true);
    return added;
}

void TExtX::DoBeforeAnalyse(TDriveContext context)
{
    zeroedFiles_.clear();
    directoryRuns_.clear();
    BlockUse.Clear();
    bitmapRead_.clear();
    DeletedRuns.Clear();
    LiveFolders.clear();
    ExtXInfoOf(context.Drive).Damage = TExtXDamage();
    inodeTable_.Clear();
}

void TExtX::DoAfterAnalyse(TDriveContext)
{
    EndJournalScan();
    TByteDynArray().swap(ScanBuffer);
    zeroedFiles_.clear();
    directoryRuns_.clear();
    BlockUse.Clear();
    bitmapRead_.clear();
    DeletedRuns.Clear();
    LiveFolders.clear();
    ReturnFreeHeapPages();
}

void TExtX::AnalyseSystem(TDriveContext context)
{
    TDriveInfo& drive = context.Drive;
    RunReaderAnalysis(drive, {
        [&] { DoBeforeAnalyse(context); },
        [&] { return GetDriveInfo(&drive, true); },
        [&] {
            TExtWalk walk(*this, &drive, context.Number, true, [](TFile& file, int64_t& number) {
                number = Files.Add(file.FileInfo, file.ParentCluster, true);
                return true;
            });
            LoadBlockUse(&drive);
            LiveFolders.insert(EXT_ROOT_INODE);
            if (IsAnalysing) BeginJournalScan(context);
            walk.Tree(false);
            if (IsAnalysing) walk.AdoptUnreached();
            walk.EndReadAhead();
            if (IsAnalysing) walk.FreeBlocks();
            if (IsAnalysing) JournalPass(context, true);
            FinishDeletedFiles(context);
        },
        [&] { DoAfterAnalyse(context); },
        nullptr,
    });
}

void TExtX::GetFiles(PDriveInfo drive, TFileArray& result, bool rootDirOnly, const TOnFilesGotten& onFilesGotten)
{
    if (!drive || !IsAnalysing || !GetDriveInfo(drive, false) || !FillGroups(drive, false)) return;
    bool canBreak = false;
    TExtWalk walk(*this, drive, -1, false, [&](TFile& file, int64_t& number) {
        number = -1;
        result.push_back(file);
        if (onFilesGotten) onFilesGotten(drive, TFileArray{file}, canBreak);
        return !canBreak;
    });
    walk.Tree(rootDirOnly);
}
