// The journal pass: ext3 and ext4 empty a file's inode when they delete it,
// but the journal (JBD2) often still holds older copies of the inode-table
// blocks. For every deleted file whose inode now says size 0, the copies of
// its inode are told apart by life (a new generation, or a freed inode taken
// again); the last copy with data of the deleted name's own life gives the
// file back. A name whose life left no such copy has no data.
#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <map>
#include <thread>
#include <unordered_map>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/ext/e_uExtX.h"
#include "engine/ext/freescan.h"
#include "engine/ext/journallog.h"
#include "foundation/uMessageLoop.h"
#include "platform/HugePages.h"

namespace {
constexpr uint32_t kTagEscape = 0x1, kTagSameUuid = 0x2, kTagDeleted = 0x4, kTagLast = 0x8;
// Journal bytes read at once: the free-block scan's window, whose room it reuses.
constexpr int64_t kJournalBatchBytes = int64_t(512) << 10;

}  // namespace

bool ParseExtJournalDescriptor(std::span<const uint8_t> block, const TExtXJournal& journal,
                               std::vector<TExtJournalTag>& tags)
{
    tags.clear();
    TExtJournalHeader header;
    if (!DecodeExtJournalHeader(block, header) || header.Magic != EXT_JOURNAL_MAGIC ||
        header.BlockType != EXT_JOURNAL_DESCRIPTOR)
        return false;
    const TExtJournalTagFormat format{journal.JBD2_FEATURE_INCOMPAT_64BIT, journal.JBD2_FEATURE_INCOMPAT_CSUM_V2,
                                      journal.JBD2_FEATURE_INCOMPAT_CSUM_V3};
    // Checksummed descriptors end in a tail.
    const int64_t end = static_cast<int64_t>(block.size()) - (format.CsumV2 || format.CsumV3 ? EXT_JOURNAL_TAIL_SIZE : 0);
    TExtJournalTagFields fields;
    for (int64_t p = EXT_JOURNAL_HEADER_SIZE; p + format.Size() <= end && DecodeExtJournalTag(block, p, format, fields);) {
        tags.push_back({fields.Block, fields.Flags});
        p += format.Size() + ((fields.Flags & kTagSameUuid) ? 0 : EXT_JOURNAL_UUID_SIZE);
        if (fields.Flags & kTagLast) break;
    }
    return true;
}


void TExtX::AddDirectoryRun(int32_t driveNumber, int64_t start, int64_t count, int64_t key)
{
    directoryRuns_[driveNumber][start] = {count, key};
}

void TExtX::AddZeroedFile(int32_t driveNumber, int64_t inode, int64_t fileNumber)
{
    std::vector<int64_t>& numbers = zeroedFiles_[driveNumber][inode];
    if (std::find(numbers.begin(), numbers.end(), fileNumber) == numbers.end()) numbers.push_back(fileNumber);
}

bool TExtX::ReadJournalSuperblock(PDriveInfo drive)
{
    TExtXInfo& info = ExtXInfoOf(*drive);
    TExtXJournal& j = info.Journal;
    const uint32_t named = j.Inode;
    std::string why;
    if (named != 0 && ReadJournalAt(drive, named, why)) return true;
    // No journal named (the feature bit cleared) or none where the superblock
    // says: the inode mkfs reserves for it, when that holds a journal.
    std::string reservedWhy;
    if (named != EXT_JOURNAL_INODE && ReadJournalAt(drive, EXT_JOURNAL_INODE, reservedWhy)) {
        info.Damage.JournalFromReservedInode = true;
        info.Damage.Journal = named == 0 ? "journal not named by the superblock, inode 8 read"
                                         : "journal inode number damaged, inode 8 read";
        return true;
    }
    j.Inode = named;
    if (named != 0) info.Damage.Journal = why;
    return false;
}

bool TExtX::ReadJournalAt(PDriveInfo drive, uint32_t number, std::string& why)
{
    TExtXInfo& info = ExtXInfoOf(*drive);
    TExtXJournal& j = info.Journal;
    TExtInode inode;
    if (number > info.TotalInodeCount || !ReadInode(drive, number, inode) || inode.FileType != ftRegularFile ||
        inode.Size < 2048) {
        why = "journal inode unreadable";
        return false;
    }
    TByteDynArray head;
    ReadRunsData(drive, BlockGeometryOf(*drive, info.BlockSize), inode.DataBlocks, inode.Size, 0,
                 EXT_JOURNAL_SUPERBLOCK_SIZE, 0, head);
    TExtJournalSuperblock sb;
    if (!DecodeExtJournalSuperblock(head, sb) || sb.Header.Magic != EXT_JOURNAL_MAGIC ||
        (sb.Header.BlockType != EXT_JOURNAL_SUPERBLOCK_V1 && sb.Header.BlockType != EXT_JOURNAL_SUPERBLOCK_V2)) {
        why = "no journal superblock";
        return false;
    }
    const int64_t blockSize = sb.BlockSize, maxLength = sb.MaxLength, first = sb.First;
    // The journal's blocks are the volume's blocks; the count is bounded by the inode's size.
    if (blockSize != info.BlockSize || maxLength < 2 || first < 1 || first >= maxLength) {
        why = "journal superblock damaged";
        return false;
    }
    j.Inode = number;
    j.Size = inode.Size;
    j.BlockSize = static_cast<uint32_t>(blockSize);
    j.BlocksCount = static_cast<uint32_t>(std::min(maxLength, inode.Size / blockSize));
    j.First = static_cast<uint32_t>(first);
    j.JBD2_FEATURE_INCOMPAT_64BIT = sb.FeatureIncompat & EXT_JOURNAL_INCOMPAT_64BIT;
    j.JBD2_FEATURE_INCOMPAT_CSUM_V2 = sb.FeatureIncompat & EXT_JOURNAL_INCOMPAT_CSUM_V2;
    j.JBD2_FEATURE_INCOMPAT_CSUM_V3 = sb.FeatureIncompat & EXT_JOURNAL_INCOMPAT_CSUM_V3;
    return true;
}

namespace {
// An inode table: its first block, the block after it and its group.
struct TJournalTable {
    int64_t Start, End, Group;
};
// A logged copy of an inode-table block: its table block, where the copy lies
// in the journal and its transaction.
struct TLoggedTable {
    int64_t Target, Position;
    uint32_t Sequence;
};
// A logged block of no inode table that parses as a folder's block: with
// "." and ".." (Headed, Dot the inode "." names) or without.
struct TLoggedFolderBlock {
    int64_t Target, Position;
    uint32_t Sequence;
    uint32_t Dot;
    bool Escaped, Headed, HasEntries;
};
// Any logged block: its target, where it lies in the journal, its
// transaction and whether its first word was escaped.
struct TLoggedBlock {
    int64_t Target, Position;
    uint32_t Sequence;
    bool Escaped;
};
// What a pass over the journal finds; the parent keys of the folder blocks
// are decided after it.
struct TJournalScan {
    std::vector<TLoggedTable> Tables;
    std::vector<TLoggedFolderBlock> Folders;
    std::vector<TLoggedBlock> Blocks;
    bool Sequenced = false;
    uint32_t FirstSequence = 0;
};
// What the pass reads by: the block size, the journal's block count and tag
// format, the inode tables and the inode count.
struct TJournalScanInput {
    int64_t BlockSize = 0;
    TExtXJournal Journal;
    std::vector<TJournalTable> InodeTables;
    uint32_t InodesCount = 0;
};

std::vector<TJournalTable> InodeTablesOf(const TExtXInfo& info)
{
    std::vector<TJournalTable> tables;
    const int64_t bs = info.BlockSize;
    const int64_t tableBlocks = (int64_t(info.InodesPerGroup) * info.InodeSize + bs - 1) / bs;
    for (int64_t g = 0; g < static_cast<int64_t>(info.Groups.size()); ++g)
        if (info.Groups[g].InodesLocation)
            tables.push_back({info.Groups[g].InodesLocation, info.Groups[g].InodesLocation + tableBlocks, g});
    std::sort(tables.begin(), tables.end(), [](const TJournalTable& a, const TJournalTable& b) { return a.Start < b.Start; });
    return tables;
}

// What the pass reads by, from the volume's layout: the inode tables by
// their first block find the group of a logged block.
TJournalScanInput JournalScanInputOf(const TExtXInfo& info)
{
    TJournalScanInput input;
    input.BlockSize = info.BlockSize;
    input.Journal = info.Journal;
    input.InodeTables = InodeTablesOf(info);
    input.InodesCount = info.TotalInodeCount;
    return input;
}

// The scan's logged blocks, their transactions counted from the first.
std::vector<TExtJournalLog::TCopy> LogCopiesOf(const std::vector<TLoggedBlock>& blocks, uint32_t firstSequence)
{
    std::vector<TExtJournalLog::TCopy> copies;
    copies.reserve(blocks.size());
    for (const TLoggedBlock& b : blocks)
        copies.push_back({b.Target, b.Position, static_cast<int32_t>(b.Sequence - firstSequence), b.Escaped});
    return copies;
}

// Whether a logged inode is emptied as deletion leaves it: unlinked, no
// size and no block left in its map or tree.
bool Emptied(std::span<const uint8_t> table, int64_t at, int64_t inodeSize)
{
    TExtInodeFields f;
    if (!DecodeExtInodeFields(table, at, inodeSize, f) || f.Links != 0 || f.Size != 0) return false;
    if (f.Flags & EXT_INODE_EXTENTS) {
        TExtExtentHeader h;
        return DecodeExtExtentHeader(f.Blocks, h) && h.Magic == EXT_EXTENT_MAGIC && h.Entries == 0;
    }
    for (int64_t i = 0; i < EXT_DIRECT_BLOCKS + 3; ++i)
        if (ExtBlockPointer(f.Blocks, i) != 0) return false;
    return true;
}

// One logged copy of an inode: what tells its lives apart, and whether it is emptied.
struct TLifeCopy {
    TInodeCopy Copy;
    bool Emptied = false;
};

// The transaction by whose end none of the blocks of the life of the copy
// whose payload is `chosen` was the inode's any more: the life's last copy
// when it shows the inode emptied, else the next life's first copy; -1 when
// the journal holds neither. Lives are split as ChooseLifeCopy splits them.
int64_t LifeEnd(std::vector<TLifeCopy> copies, int64_t chosen)
{
    std::stable_sort(copies.begin(), copies.end(),
                     [](const TLifeCopy& a, const TLifeCopy& b) { return a.Copy.Order < b.Copy.Order; });
    size_t k = copies.size();
    for (size_t i = 0; i < copies.size(); ++i)
        if (copies[i].Copy.Payload == chosen) k = i;
    if (k == copies.size()) return -1;
    for (size_t i = k + 1; i < copies.size(); ++i) {
        const TInodeCopy &c = copies[i].Copy, &before = copies[i - 1].Copy;
        if (c.InUse && (c.Generation != before.Generation || !before.InUse)) return c.Order;  // a new life
        if (copies[i].Emptied && (i + 1 == copies.size() || copies[i + 1].Copy.InUse)) return c.Order;
    }
    return -1;
}

const TJournalTable* TableOf(const std::vector<TJournalTable>& tables, int64_t block)
{
    auto it = std::upper_bound(tables.begin(), tables.end(), block,
                               [](int64_t x, const TJournalTable& t) { return x < t.Start; });
    if (it == tables.begin()) return nullptr;
    --it;
    return block < it->End ? &*it : nullptr;
}

// The pass over the journal's blocks in their order: descriptors and their
// tags, the inode-table copies, and the logged blocks that parse as a
// folder's. read(start, size, out) gives the journal's bytes; goOn(done)
// between windows: False stops the pass where it is.
void ScanJournal(const TJournalScanInput& in, TByteDynArray& chunk,
                 const std::function<void(int64_t start, int64_t size, TByteDynArray& out)>& read,
                 const std::function<bool(int64_t done)>& goOn, TJournalScan& out)
{
    out = TJournalScan();
    const int64_t bs = in.BlockSize;
    const int64_t blocks = in.Journal.BlocksCount;
    const int64_t batch = std::max<int64_t>(kJournalBatchBytes / bs, 1);
    std::vector<TExtJournalTag> pending;
    int64_t found = 0;
    const TExtEntryVisitor count = [&](uint32_t, bool, TExtFileType, std::string_view, bool) { ++found; };
    size_t next = 0;
    uint32_t sequence = 0;
    for (int64_t a = 1; a < blocks; a += batch) {
        const int64_t n = std::min(batch, blocks - a);
        read(a * bs, n * bs, chunk);
        if (static_cast<int64_t>(chunk.size()) < n * bs) chunk.resize(static_cast<size_t>(n * bs), 0);
        for (int64_t i = 0; i < n; ++i) {
            std::span<uint8_t> block(chunk.data() + i * bs, static_cast<size_t>(bs));
            TExtJournalHeader header;
            if (DecodeExtJournalHeader(block, header) && header.Magic == EXT_JOURNAL_MAGIC) {
                // Descriptor, commit, revoke or superblock: the tags wait no more.
                pending.clear();
                next = 0;
                if (header.BlockType == EXT_JOURNAL_DESCRIPTOR) {
                    sequence = header.Sequence;
                    // Transactions are ordered by their sequence, counted from the first met.
                    if (!out.Sequenced || static_cast<int32_t>(sequence - out.FirstSequence) < 0) out.FirstSequence = sequence;
                    out.Sequenced = true;
                    ParseExtJournalDescriptor(block, in.Journal, pending);
                }
                continue;
            }
            if (next >= pending.size()) continue;
            const TExtJournalTag tag = pending[next++];
            if (tag.Flags & kTagDeleted) continue;
            const bool escaped = tag.Flags & kTagEscape;
            if (escaped) ExtRestoreEscapedBlock(block);
            out.Blocks.push_back({tag.Block, (a + i) * bs, sequence, escaped});
            if (TableOf(in.InodeTables, tag.Block)) {
                out.Tables.push_back({tag.Block, (a + i) * bs, sequence});
                continue;
            }
            // An older copy of a directory block still names the files
            // deleted since. A block that begins with "." names its folder
            // itself; one without is known only by where it lies now.
            found = 0;
            TExtDirRecord dot;
            if (VisitExtDirectoryBlock(block, in.InodesCount, true, count) == TExtStatus::Ok && DecodeExtDirRecord(block, 0, dot)) {
                out.Folders.push_back({tag.Block, (a + i) * bs, sequence, dot.Inode, escaped, true, found > 0});
                continue;
            }
            found = 0;
            VisitExtDirectoryBlock(block, in.InodesCount, false, count);
            if (found > 0) out.Folders.push_back({tag.Block, (a + i) * bs, sequence, 0, escaped, false, true});
        }
        if (!goOn(a + n)) return;
    }
}
}  // namespace

// The journal read and its blocks sorted on a thread of its own while the
// tree is walked: the pass needs nothing of the walk. `first` runs on that
// thread before (the free-block scan's groups), with the same window, its
// own, so that the walk's scans keep theirs.
class TExtJournalScanAhead {
public:
    using TFirst = std::function<void(TByteDynArray& chunk, const std::function<bool()>& stop)>;
    // input and runs: the journal's, when it can be read (Usable).
    TExtJournalScanAhead(PDriveInfo drive, TFirst first, bool usable, TJournalScanInput input, TBlockRuns runs,
                         int64_t size)
        : Drive(drive->Identity), Usable(usable), input_(std::move(input)), runs_(std::move(runs))
    {
        thread_ = std::thread([this, drive, size, first = std::move(first)] {
            const std::function<bool()> stop = [this] { return stop_.load(); };
            try {
                TByteDynArray chunk;
                if (first) first(chunk, stop);
                if (Usable) {
                    const TBlockGeometry geometry = BlockGeometryOf(*drive, input_.BlockSize);
                    ScanJournal(
                        input_, chunk,
                        [&](int64_t start, int64_t count, TByteDynArray& out) {
                            ReadRunsData(drive, geometry, runs_, size, start, count, 0, out);
                        },
                        [&](int64_t) { return !stop(); }, scan_);
                }
            } catch (...) {
                // Out of memory, say: the pass meets it on its own thread.
                failure_ = std::current_exception();
            }
            // The window's pages go back now, not when the walk's heap is trimmed.
            ReturnFreeHeapPages();
        });
    }
    ~TExtJournalScanAhead()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    TExtJournalScanAhead(const TExtJournalScanAhead&) = delete;
    TExtJournalScanAhead& operator=(const TExtJournalScanAhead&) = delete;

    // What the pass found, once it is done.
    TJournalScan Take()
    {
        if (thread_.joinable()) thread_.join();
        if (failure_) std::rethrow_exception(failure_);
        return std::move(scan_);
    }
    // The journal's runs.
    const TBlockRuns& Runs() const { return runs_; }
    const uint64_t Drive;
    const bool Usable;

private:
    const TJournalScanInput input_;
    const TBlockRuns runs_;
    TJournalScan scan_;
    std::exception_ptr failure_;
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};

void TExtX::BeginJournalScan(TDriveContext context)
{
    EndJournalScan();
    PDriveInfo drive = &context.Drive;
    if (!IsSystemFilled(*drive)) return;
    const TExtXInfo& info = ExtXInfoOf(*drive);
    freeAhead_ = std::make_shared<TExtFreeScansAhead>(drive, info);
    TExtJournalScanAhead::TFirst first = [ahead = freeAhead_](TByteDynArray& chunk, const std::function<bool()>& stop) {
        ahead->Run(chunk, stop);
    };
    TExtInode journalInode;
    const bool usable = ReadJournalSuperblock(drive) && ReadInode(drive, info.Journal.Inode, journalInode);
    journalAhead_ = std::make_shared<TExtJournalScanAhead>(drive, std::move(first), usable,
                                                           usable ? JournalScanInputOf(info) : TJournalScanInput(),
                                                           std::move(journalInode.DataBlocks), info.Journal.Size);
}

void TExtX::EndJournalScan()
{
    // The thread first: it scans into the free-block scan's groups.
    journalAhead_.reset();
    freeAhead_.reset();
}

std::shared_ptr<TExtFreeScansAhead> TExtX::FreeScansAhead(PDriveInfo drive) const
{
    return freeAhead_ && freeAhead_->Drive == drive->Identity ? freeAhead_ : nullptr;
}

void TExtX::JournalPass(TDriveContext context, bool progress)
{
    PDriveInfo drive = &context.Drive;
    // Begun beside the walk: the journal's superblock and inode were read then.
    std::shared_ptr<TExtJournalScanAhead> ahead;
    if (journalAhead_ && journalAhead_->Drive == drive->Identity) ahead = std::move(journalAhead_);
    if (ahead ? !ahead->Usable : !IsSystemFilled(*drive) || !ReadJournalSuperblock(drive)) return;
    const auto waiting = zeroedFiles_.try_emplace(context.Number).first;
    TExtXInfo& info = ExtXInfoOf(*drive);
    const TExtXJournal& j = info.Journal;
    TExtInode journalInode;
    if (ahead) journalInode.DataBlocks = ahead->Runs();
    else if (!ReadInode(drive, j.Inode, journalInode)) return;
    const int64_t bs = info.BlockSize;
    const TBlockGeometry geometry = BlockGeometryOf(*drive, bs);

    const TJournalScanInput input = JournalScanInputOf(info);
    const std::vector<TJournalTable>& tables = input.InodeTables;

    const TExtInodeContext inodeContext = InodeContext(drive);
    const std::map<int64_t, std::pair<int64_t, int64_t>>& folders = directoryRuns_[context.Number];
    // The parent key of a walked directory's block; 0 when it is none.
    const auto folderOf = [&](int64_t block) -> int64_t {
        auto it = folders.upper_bound(block);
        if (it == folders.begin()) return 0;
        --it;
        return block < it->first + it->second.first ? it->second.second : 0;
    };
    using TLogged = TLoggedTable;
    // Orders indexes of logged copies and table blocks by table block.
    struct TTargetOrder {
        const std::vector<TLogged>& Logged;
        bool operator()(uint32_t i, int64_t target) const { return Logged[i].Target < target; }
        bool operator()(int64_t target, uint32_t i) const { return target < Logged[i].Target; }
    };
    TJournalScan scan;
    const int64_t count = j.BlocksCount;
    if (ahead) {
        scan = ahead->Take();
        ahead.reset();
    } else {
        ScanJournal(
            input, ScanBuffer,
            [&](int64_t start, int64_t size, TByteDynArray& out) {
                ReadRunsData(drive, geometry, journalInode.DataBlocks, j.Size, start, size, 0, out);
            },
            [&](int64_t done) {
                if (progress) ReportReaderProgress(0.97 + 0.03 * std::min(double(done) / count, 1.0));
                return ContinuePass();
            },
            scan);
    }
    const std::vector<TLogged>& inodeBlocks = scan.Tables;
    const uint32_t firstSequence = scan.FirstSequence;
    // Every logged block, for what the map blocks of an older inode copy held then.
    journalLog_.Assign(*drive, journalInode.DataBlocks, j.Size, bs, LogCopiesOf(scan.Blocks, firstSequence));
    std::vector<TLoggedBlock>().swap(scan.Blocks);
    // Older copies of directory blocks that name entries: where each lies in
    // the journal and under which parent key its entries go. Their entries
    // are read again when added, one key at a time.
    struct TOldBlock {
        int64_t Key;
        int64_t Position;
        uint32_t Sequence;
        bool Header;  // parsed as a folder's first block
        bool Escaped;
    };
    std::vector<TOldBlock> oldBlocks;
    for (const TLoggedFolderBlock& b : scan.Folders) {
        // A folder's first block says whose it is; another block is of the
        // walked folder that holds it now, if any.
        const int64_t owner = folderOf(b.Target);
        int64_t key = 0;
        if (b.Headed) {
            key = b.Dot;
            if (key == EXT_ROOT_INODE) key = CLUSTER_ROOT_DIR;
            // An inode in use named by a block that is none of its own: an earlier folder's.
            else if (key != owner && InodeInUse(drive, key)) key = StaleFolderKey(key);
        } else if (owner != 0) {
            key = owner;
        }
        if (key != 0 && b.HasEntries) oldBlocks.push_back({key, b.Position, b.Sequence, b.Headed, b.Escaped});
    }
    std::vector<TLoggedFolderBlock>().swap(scan.Folders);
    // A logged directory block as the scan parsed it, and its entries.
    TByteDynArray oldCopy;
    const auto oldBlock = [&](const TOldBlock& old) {
        ReadRunsData(drive, geometry, journalInode.DataBlocks, j.Size, old.Position, bs, 0, oldCopy);
        if (static_cast<int64_t>(oldCopy.size()) < bs) oldCopy.resize(static_cast<size_t>(bs), 0);
        const std::span<uint8_t> block(oldCopy.data(), static_cast<size_t>(bs));
        if (old.Escaped) ExtRestoreEscapedBlock(block);
        return std::span<const uint8_t>(block);
    };
    const auto oldEntriesOf = [&](const TOldBlock& old, std::vector<TExtDirectoryEntry>& out) {
        ParseExtDirectoryBlock(oldBlock(old), info.TotalInodeCount, old.Header, out);
    };

    // The generation a logged inode had at a transaction: from the last
    // copy of its table block at or before it; -1 when none is logged.
    TByteDynArray tableCopy;
    // The logged copies by their table block, each block's in the journal's order.
    std::vector<uint32_t> byTarget;
    const auto generationAt = [&](int64_t inode, uint32_t at) -> int64_t {
        const int64_t g = (inode - 1) / info.InodesPerGroup, k = (inode - 1) % info.InodesPerGroup;
        if (g < 0 || g >= static_cast<int64_t>(info.Groups.size()) || info.Groups[g].InodesLocation == 0) return -1;
        const int64_t byte = k * info.InodeSize, target = info.Groups[g].InodesLocation + byte / bs;
        if (byTarget.empty()) {
            byTarget.resize(inodeBlocks.size());
            for (size_t i = 0; i < byTarget.size(); ++i) byTarget[i] = static_cast<uint32_t>(i);
            std::stable_sort(byTarget.begin(), byTarget.end(),
                             [&](uint32_t x, uint32_t y) { return inodeBlocks[x].Target < inodeBlocks[y].Target; });
        }
        const auto [from, to] = std::equal_range(byTarget.begin(), byTarget.end(), target, TTargetOrder{inodeBlocks});
        const TLogged* last = nullptr;
        for (auto it = from; it != to; ++it) {
            const TLogged& logged = inodeBlocks[*it];
            if (static_cast<int32_t>(at - logged.Sequence) >= 0 &&
                (!last || static_cast<int32_t>(logged.Sequence - last->Sequence) > 0))
                last = &logged;
        }
        if (!last) return -1;
        ReadRunsData(drive, geometry, journalInode.DataBlocks, j.Size, last->Position, bs, 0, tableCopy);
        if (static_cast<int64_t>(tableCopy.size()) < bs) return -1;
        TExtInode then;
        DecodeExtInode(tableCopy, byte % bs, inodeContext, then);
        return then.InUse() && then.FileType == ftDirectory ? int64_t(then.Generation) : -2;
    };
    for (TOldBlock& old : oldBlocks) {
        // A block of a live folder logged while its inode had another life is that life's.
        const int64_t folder = old.Key == CLUSTER_ROOT_DIR ? EXT_ROOT_INODE : old.Key;
        if (folder > EXT_ROOT_INODE && LiveFolders.count(folder)) {
            TExtInode now;
            const int64_t then = generationAt(folder, old.Sequence);
            if (then != -1 && (!ReadInode(drive, folder, now) || then != int64_t(now.Generation)))
                old.Key = StaleFolderKey(folder);
        }
    }
    std::vector<uint32_t>().swap(byTarget);
    // By key, each key's blocks in the order the journal holds them.
    std::stable_sort(oldBlocks.begin(), oldBlocks.end(),
                     [](const TOldBlock& x, const TOldBlock& y) { return x.Key < y.Key; });
    std::vector<TExtDirectoryEntry> list;
    for (size_t b = 0, e = 0; b < oldBlocks.size(); b = e) {
        if (!IsAnalysing) break;
        list.clear();
        for (e = b; e < oldBlocks.size() && oldBlocks[e].Key == oldBlocks[b].Key; ++e) oldEntriesOf(oldBlocks[e], list);
        for (TExtDirectoryEntry& entry : list) entry.Deleted = true;
        ExtAddFoundEntries(*this, context, list, oldBlocks[b].Key);
        // Each key comes once: what the catalog built to find its names goes.
        Files.ForgetAddedLookup(context.Number, oldBlocks[b].Key);
    }
    std::vector<TExtDirectoryEntry>().swap(list);
    // Where a waiting file's name was last seen as a live record: (inode,
    // name) to its transaction, the blocks taken in the journal's order.
    std::sort(oldBlocks.begin(), oldBlocks.end(),
              [](const TOldBlock& x, const TOldBlock& y) { return x.Position < y.Position; });
    std::map<std::pair<int64_t, std::string>, uint32_t> listedAt;
    uint32_t listedSequence = 0;
    const TExtEntryVisitor listed = [&](uint32_t inode, bool deleted, TExtFileType, std::string_view name, bool) {
        if (deleted || !waiting->second.count(inode)) return;
        const auto [at, added] = listedAt.try_emplace({inode, std::string(name)}, listedSequence);
        if (!added && static_cast<int32_t>(listedSequence - at->second) > 0) at->second = listedSequence;
    };
    if (!waiting->second.empty())
        for (const TOldBlock& old : oldBlocks) {
            listedSequence = old.Sequence;
            VisitExtDirectoryBlock(oldBlock(old), info.TotalInodeCount, old.Header, listed);
        }
    std::vector<TOldBlock>().swap(oldBlocks);

    // Every logged copy of a waiting file's inode, whatever its kind or
    // state: the copies of one inode tell its lives apart.
    // Its indirect blocks and tree nodes are read as the journal held them
    // at the copy's transaction; Through holds those read from the volume.
    struct TCopy {
        int64_t Position = 0;
        int64_t Size = 0;
        TTimeStamp Times;
        TBlockRuns Runs, Through;
    };
    std::vector<TCopy> copies;
    std::map<int64_t, std::vector<TLifeCopy>> lives;
    TByteDynArray copy;
    for (const TLogged& logged : inodeBlocks) {
        const TJournalTable* table = TableOf(tables, logged.Target);
        const int64_t perBlock = bs / info.InodeSize;
        const int64_t firstInode = table->Group * info.InodesPerGroup + (logged.Target - table->Start) * perBlock + 1;
        const auto from = waiting->second.lower_bound(firstInode);
        if (from == waiting->second.end() || from->first >= firstInode + perBlock) continue;
        ReadRunsData(drive, geometry, journalInode.DataBlocks, j.Size, logged.Position, bs, 0, copy);
        if (static_cast<int64_t>(copy.size()) < bs) continue;
        const int32_t order = static_cast<int32_t>(logged.Sequence - firstSequence);
        TBlockRuns fromVolume;
        const TExtInodeContext context = JournalCopyContext(drive, order, &fromVolume);
        for (int64_t s = 0; s < perBlock; ++s) {
            const int64_t n = firstInode + s;
            if (n > (table->Group + 1) * int64_t(info.InodesPerGroup)) break;
            if (!waiting->second.count(n)) continue;
            TExtInode inode;
            fromVolume.clear();
            const bool decoded = DecodeExtInode(copy, s * info.InodeSize, context, inode);
            TInodeCopy life;
            life.Order = order;
            life.Generation = inode.Generation;
            life.InUse = inode.InUse();
            // A file in use with no size is an empty file: its data is known.
            life.HasData = decoded && inode.FileType == ftRegularFile &&
                           (inode.Size > 0 ? !(inode.DataBlocks.empty() && inode.InlineData.empty()) : life.InUse);
            life.Payload = -1;
            if (life.HasData) {
                life.Payload = static_cast<int64_t>(copies.size());
                copies.push_back({logged.Position + s * info.InodeSize, inode.Size,
                                  {inode.dtCreated != 0 ? inode.dtCreated : inode.dtInodeChanged, inode.dtModified,
                                   inode.dtAccessed, inode.dtInodeChanged},
                                  std::move(inode.DataBlocks), std::move(fromVolume)});
            }
            lives[n].push_back({life, Emptied(copy, s * info.InodeSize, info.InodeSize)});
        }
        ProcessMessages();
    }

    // Each waiting file takes the last copy with data of its own life;
    // without one it has no data.
    std::vector<TInodeCopy> ofInode;
    for (auto& [inode, numbers] : waiting->second) {
        TExtInode now;
        ReadInode(drive, inode, now);
        const auto found = lives.find(inode);
        ofInode.clear();
        if (found != lives.end())
            for (const TLifeCopy& c : found->second) ofInode.push_back(c.Copy);
        for (int64_t number : numbers) {
            TFile file;
            if (!Files.Get(number, file)) continue;
            int64_t liveAt = -1;
            const auto listed = listedAt.find({inode, file.FileInfo.strName});
            if (listed != listedAt.end()) liveAt = static_cast<int32_t>(listed->second - firstSequence);
            const int64_t chosen = ofInode.empty() ? -1 : ChooseLifeCopy(ofInode, now.InUse(), now.Generation, liveAt);
            if (chosen < 0) {
                Files.SetOverwritten(number, owDamaged);
                continue;
            }
            const TCopy& c = copies[static_cast<size_t>(chosen)];
            file.FileInfo.aSize = c.Size;
            file.FileInfo.DefaultSize = c.Size;
            file.FileInfo.JournalPosition = c.Position;
            // The times the file had then, not those of its deletion.
            file.FileInfo.TimeStamp = c.Times;
            Files.SetFileInfo(number, file.FileInfo);
            // Blocks the journal logged once the file's life had ended were
            // taken for metadata since: a map block read from the volume (or
            // one in use now) no longer holds the file's places, a data block
            // no longer its bytes.
            const int64_t ended = LifeEnd(found->second, chosen);
            const bool mapTaken = BlockUse.StateOf(c.Through) != owNone ||
                                  (ended >= 0 && journalLog_.LoggedSince(c.Through, static_cast<int32_t>(ended) + 1) > 0);
            if (mapTaken) {
                Files.SetOverwritten(number, owDamaged);
                continue;
            }
            const int64_t taken = ended >= 0 ? journalLog_.LoggedSince(c.Runs, static_cast<int32_t>(ended)) : 0;
            int64_t blocks = 0;
            for (const TBlockRun& r : c.Runs) blocks += r.Hole() ? 0 : r.Count;
            if (taken > 0 && taken >= blocks) DeletedRuns.AddWithoutData(number);  // all of them: overwritten whole
            else DeletedRuns.Add(number, c.Runs, c.Through, taken > 0);
        }
    }
    waiting->second.clear();
}

TExtInodeContext TExtX::JournalCopyContext(PDriveInfo drive, int32_t order, TBlockRuns* fromVolume)
{
    TExtInodeContext context = InodeContext(drive);
    context.ReadBlock = [this, drive, order, fromVolume, volume = std::move(context.ReadBlock)](
                            int64_t block, std::vector<uint8_t>& out) {
        if (ReadLoggedBlock(drive, block, order, out)) return true;
        if (fromVolume) AppendBlockRun(*fromVolume, block, 1);
        return volume(block, out);
    };
    return context;
}

bool TExtX::ReadLoggedBlock(PDriveInfo drive, int64_t block, int32_t order, std::vector<uint8_t>& out)
{
    if (!journalLog_.Holds(*drive)) return false;
    const TExtJournalLog::TCopy* logged = journalLog_.LastAtOrBefore(block, order);
    return logged && journalLog_.Read(drive, *logged, out) && static_cast<int64_t>(out.size()) >= ExtXInfoOf(*drive).BlockSize;
}

bool TExtX::LoadJournalLog(PDriveInfo drive)
{
    if (journalLog_.Holds(*drive)) return true;
    TExtInode journal;
    if (!IsSystemFilled(*drive) || !ReadJournalSuperblock(drive)) return false;
    const TExtXInfo& info = ExtXInfoOf(*drive);
    if (!ReadInode(drive, info.Journal.Inode, journal)) return false;
    const TBlockGeometry geometry = BlockGeometryOf(*drive, info.BlockSize);
    TJournalScan scan;
    TByteDynArray chunk;
    ScanJournal(
        JournalScanInputOf(info), chunk,
        [&](int64_t start, int64_t size, TByteDynArray& out) {
            ReadRunsData(drive, geometry, journal.DataBlocks, info.Journal.Size, start, size, 0, out);
        },
        [](int64_t) {
            ProcessMessages();
            return true;
        },
        scan);
    journalLog_.Assign(*drive, std::move(journal.DataBlocks), info.Journal.Size, info.BlockSize,
                       LogCopiesOf(scan.Blocks, scan.FirstSequence));
    return true;
}

void TExtX::FinishDeletedFiles(TDriveContext context)
{
    // Files the journal pass did not reach (no journal, or a stop) have no data
    // known: their records are gone, whatever stands at their places.
    const auto waiting = zeroedFiles_.find(context.Number);
    if (waiting != zeroedFiles_.end()) {
        for (const auto& [inode, numbers] : waiting->second)
            for (int64_t number : numbers) Files.SetOverwritten(number, owDamaged);
        zeroedFiles_.erase(waiting);
    }
    DeletedRuns.Apply(BlockUse);
}
