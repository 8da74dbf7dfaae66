// XFS directories: short-form ones inside the inode and the data blocks of
// block, leaf, node and B+tree directories, with the deleted entries whose
// names still stand in free regions; the tree walk into the catalog.
#include <algorithm>
#include <map>
#include <set>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/xfs/e_uXFS.h"
#include "foundation/uFunctions.h"
#include "foundation/uMessageLoop.h"

namespace {
constexpr int64_t kLeafOffsetBytes = int64_t(32) << 30;  // where a directory's leaf section starts
constexpr size_t kMaxDirectoryBlocks = size_t(1) << 20;

TXFSFileType TypeOfEntry(uint8_t type)
{
    return type == 1 ? xftRegularFile : type == 2 ? xftDirectory : type == 0 ? xftUnknown : xftOther;
}

std::string NameOf(std::span<const uint8_t> name) { return DecodeBufferText(teUTF8, name, 0, int64_t(name.size())); }

// Stale entries inside the free region [p, end).
void ScanFreeRegion(std::span<const uint8_t> block, int64_t p, int64_t end, bool fileType,
                    std::vector<TXFSDirectoryEntry>& entries)
{
    TXFSDirEntry e;
    while (p + XFS_DIR_ENTRY_MIN_SIZE <= end && DecodeXFSDirEntry(block, p, fileType, e)) {
        const int64_t nameLength = e.NameLength;
        const int64_t size = XFSDirEntrySize(nameLength, fileType);
        if (nameLength > 0 && p + size <= end && PlausibleName(e.Name)) {
            std::string name = NameOf(e.Name);
            if (e.Inode > 0 && !name.empty() && name != "." && name != ".." && e.FileType <= 7)
                entries.push_back({e.Inode, true, TypeOfEntry(e.FileType), name});
            p += size;
        } else {
            p += 8;
        }
    }
}
}  // namespace

bool ParseXFSShortForm(std::span<const uint8_t> fork, bool fileType, std::vector<TXFSDirectoryEntry>& entries)
{
    TXFSShortFormHeader header;
    if (!DecodeXFSShortFormHeader(fork, header)) return false;
    const int64_t count = header.Entries(), width = header.Width();
    int64_t p = header.Size();
    for (int64_t i = 0; i < count; ++i) {
        TXFSShortFormEntry s;
        if (!DecodeXFSShortFormEntry(fork, p, fileType, width, s) || s.NameLength == 0) return false;
        TXFSDirectoryEntry e;
        e.FileName = NameOf(s.Name);
        e.FileType = fileType ? TypeOfEntry(s.FileType) : xftUnknown;
        e.Inode = s.Inode;
        if (!e.FileName.empty()) entries.push_back(std::move(e));
        p += s.Size;
    }
    return true;
}

TXFSStatus CheckXFSDirectoryBlock(std::span<const uint8_t> block, bool fileType,
                                  std::vector<TXFSDirectoryEntry>& entries, int64_t* dotInode, int64_t* dotDotInode)
{
    const int64_t size = static_cast<int64_t>(block.size());
    TXFSDirHeader h;
    if (size < XFS_DIR_HEADER3_SIZE || !DecodeXFSDirHeader(block, h)) return TXFSStatus::OutOfRange;
    if (!XFSIsDirectoryMagic(h.Magic)) return TXFSStatus::BadMagic;
    const int64_t header = h.Size();
    int64_t end = size;
    if (h.BlockForm()) {
        // The tail at the directory block's end: leaf count, then the leaf array before it.
        TXFSDirTail tail;
        DecodeXFSDirTail(block, tail);
        const int64_t leaves = tail.LeafCount;
        if (leaves > (size - header - XFS_DIR_TAIL_SIZE) / XFS_DIR_LEAF_ENTRY_SIZE) return TXFSStatus::BadValue;
        end = size - XFS_DIR_TAIL_SIZE - leaves * XFS_DIR_LEAF_ENTRY_SIZE;
    }
    TXFSDirEntry e;
    for (int64_t p = header; p < end;) {
        if (p + XFS_DIR_UNUSED_SIZE > end || !DecodeXFSDirEntry(block, p, fileType, e)) return TXFSStatus::OutOfRange;
        if (e.Free) {
            const int64_t length = e.Length;
            if (p + length > end) return TXFSStatus::OutOfRange;
            if (length < 8 || length % 8 != 0) return TXFSStatus::BadValue;
            ScanFreeRegion(block, p, p + length, fileType, entries);
            p += length;
            continue;
        }
        if (p + XFS_DIR_ENTRY_MIN_SIZE > end) return TXFSStatus::OutOfRange;
        const int64_t nameLength = e.NameLength;
        const int64_t entrySize = XFSDirEntrySize(nameLength, fileType);
        if (nameLength == 0) return TXFSStatus::BadValue;
        if (p + entrySize > end) return TXFSStatus::OutOfRange;
        std::string name = NameOf(e.Name);
        if (name == ".") {
            if (dotInode) *dotInode = e.Inode;
        } else if (name == "..") {
            if (dotDotInode) *dotDotInode = e.Inode;
        } else if (!name.empty()) {
            entries.push_back({e.Inode, false, TypeOfEntry(fileType ? e.FileType : 0), name});
        }
        p += entrySize;
    }
    return TXFSStatus::Ok;
}

bool ParseXFSDirectoryBlock(std::span<const uint8_t> block, bool fileType, std::vector<TXFSDirectoryEntry>& entries,
                            int64_t* dotInode, int64_t* dotDotInode)
{
    return CheckXFSDirectoryBlock(block, fileType, entries, dotInode, dotDotInode) == TXFSStatus::Ok;
}

void TXFS::ReadDirectory(PDriveInfo drive, const TXFSInode& inode, std::vector<TXFSDirectoryEntry>& entries)
{
    TXFSInfo& info = XFSInfoOf(*drive);
    if (inode.Format == XFS_FORMAT_LOCAL) {
        if (!ParseXFSShortForm(inode.Local, info.FileTypeInDirectory, entries))
            info.Damage.CountDirectoryBlock(TXFSStatus::OutOfRange);
        return;
    }
    const int64_t bs = info.BlockSize, dbs = info.DirectoryBlockSize, perDirectoryBlock = dbs / bs;
    const int64_t leafBlocks = kLeafOffsetBytes / bs;
    // Directory blocks of the data section that some extent maps.
    std::set<int64_t> wanted;
    int64_t dataEnd = 0;
    for (const TXFSExtent& e : inode.Extents) {
        if (e.Offset >= leafBlocks || e.Unwritten) continue;
        const int64_t last = std::min(e.Offset + e.Count, leafBlocks) - 1;
        dataEnd = std::max(dataEnd, last + 1);
        for (int64_t d = e.Offset / perDirectoryBlock; d <= last / perDirectoryBlock; ++d) {
            if (wanted.size() >= kMaxDirectoryBlocks) break;
            wanted.insert(d);
        }
    }
    const TBlockRuns runs = XFSExtentsToRuns(inode.Extents, dataEnd);
    const TBlockGeometry g = BlockGeometryOf(*drive, bs);
    TByteDynArray buf;
    for (int64_t d : wanted) {
        if (!IsAnalysing) return;
        ReadRunsData(drive, g, runs, dataEnd * bs, d * dbs, dbs, 0, buf, nullptr, &info.Damage.UnreadableBytes);
        if (static_cast<int64_t>(buf.size()) < dbs) buf.resize(static_cast<size_t>(dbs), 0);
        TXFSDirHeader header;
        if (!DecodeXFSDirHeader(buf, header) || !XFSIsDirectoryMagic(header.Magic)) continue;
        const TXFSStatus status = CheckXFSDirectoryBlock(buf, info.FileTypeInDirectory, entries);
        if (status != TXFSStatus::Ok) info.Damage.CountDirectoryBlock(status);
        ProcessMessages();
    }
}

int64_t TXFS::ParentOf(PDriveInfo drive, const TXFSInode& inode)
{
    TXFSInfo& info = XFSInfoOf(*drive);
    if (inode.FileType != xftDirectory) return -1;
    if (inode.Format == XFS_FORMAT_LOCAL) {
        TXFSShortFormHeader header;
        return DecodeXFSShortFormHeader(inode.Local, header) && static_cast<int64_t>(inode.Local.size()) >= header.Size()
                   ? header.Parent
                   : -1;
    }
    // The first data block holds "." and "..".
    const int64_t bs = info.BlockSize, dbs = info.DirectoryBlockSize;
    int64_t blocks = 0;
    for (const TXFSExtent& e : inode.Extents) blocks = std::max(blocks, std::min(e.Offset + e.Count, dbs / bs));
    if (blocks * bs < dbs) return -1;
    TByteDynArray buf;
    ReadRunsData(drive, BlockGeometryOf(*drive, bs), XFSExtentsToRuns(inode.Extents, blocks), blocks * bs, 0, dbs, 0,
                 buf, nullptr, &info.Damage.UnreadableBytes);
    std::vector<TXFSDirectoryEntry> entries;
    int64_t dot = -1, dotDot = -1;
    if (static_cast<int64_t>(buf.size()) < dbs || !ParseXFSDirectoryBlock(buf, info.FileTypeInDirectory, entries, &dot, &dotDot))
        return -1;
    return dotDot;
}

bool TXFS::ReadRoot(PDriveInfo drive, TXFSInode& result)
{
    if (!drive || !IsSystemFilled(*drive)) return false;
    TXFSInfo& info = XFSInfoOf(*drive);
    // The root folder is its own parent.
    const auto isRoot = [&](int64_t inode) {
        return inode > 0 && ReadInode(drive, inode, result) && result.FileType == xftDirectory &&
               ParentOf(drive, result) == inode;
    };
    if (isRoot(info.RootInode)) return true;
    // mkfs puts it first in the first inode chunk of group 0: the
    // leftmost record of the group's inode B+tree names that chunk.
    info.Damage.RootMisplaced = true;
    const int64_t bs = info.BlockSize, sector = info.SectorSize > 0 ? info.SectorSize : 512;
    const TBlockGeometry g = BlockGeometryOf(*drive, 1);
    std::vector<uint8_t> agiBytes(static_cast<size_t>(sector)), node(static_cast<size_t>(bs));
    std::vector<int64_t> chunks;
    TXFSAgi agi;
    if (ReadVolumeBytes(drive, g, 2 * sector, sector, agiBytes.data()) == 0 && DecodeXFSAgi(agiBytes, 0, agi) &&
        agi.Magic == XFS_AGI_MAGIC) {
        int64_t block = agi.Root;
        const int64_t header = info.Version >= 5 ? XFS_SHORT_BLOCK_HEADER3 : XFS_SHORT_BLOCK_HEADER;
        // Down the leftmost pointers; each level lower than the one before.
        int64_t above = 9;
        for (int64_t depth = 0; depth <= 8 && block > 0 && block < info.AGSize; ++depth) {
            TXFSBtreeBlock b;
            if (ReadVolumeBytes(drive, g, block * bs, bs, node.data()) > 0 || !DecodeXFSBtreeBlock(node, b)) break;
            if (b.Magic != XFS_INODE_TREE_MAGIC && b.Magic != XFS_INODE_TREE3_MAGIC) break;
            const int64_t nodeLevel = b.Level, records = b.Records;
            if (records == 0 || nodeLevel >= above) break;
            above = nodeLevel;
            if (nodeLevel == 0) {
                for (int64_t r = 0; r < std::min<int64_t>(records, 4); ++r)
                    if (header + (r + 1) * XFS_INODE_RECORD_SIZE <= bs) chunks.push_back(XFSInodeChunkStart(node, header, r));
                break;
            }
            const int64_t maxRecords = (bs - header) / 8;
            block = XFSShortPointer(node, header, 4, maxRecords, 0);
        }
    }
    // Failing that, the chunk the superblock's number falls in.
    if (info.RootInode > 0) chunks.push_back(info.RootInode / 64 * 64);
    for (int64_t chunk : chunks)
        for (int64_t inode = chunk; inode < chunk + 64 && IsAnalysing; ++inode)
            if (inode != info.RootInode && isRoot(inode)) {
                info.RootInode = inode;
                return true;
            }
    info.Damage.RootMissing = true;
    return false;
}

namespace {

struct TWalkFolder {
    int64_t Inode = 0;
    int64_t Key = 0;  // the children's parent key
    bool Deleted = false;
    TXFSInode Core;
};

// What an entry the walk lists waits for from the log, which is read again
// after the walk: a deleted file whose inode was freed or taken again, its own
// life's copy; a live name whose inode cannot be read (a lost chunk), the
// log's last word on it; a name a lost folder's logged copy gives, whose inode
// stands, whether that inode still lives the life the name was listed in.
enum class TWait : uint8_t { None, DeletedFile, LostInode, ListedInLog };

class TXFSWalk {
public:
    using TEmit = std::function<bool(TFile& file)>;

    // waits: when given, an entry that waits for the log is emitted as it
    // stands, with *waits saying what for while it is emitted.
    TXFSWalk(TXFS& reader, PDriveInfo drive, int32_t driveNumber, TEmit emit, TWait* waits = nullptr)
        : reader_(reader), drive_(drive), info_(XFSInfoOf(*drive)), driveNumber_(driveNumber), emit_(std::move(emit)),
          waits_(waits)
    {
    }

    bool Stopped() const { return stopped_ || !IsAnalysing; }

    void Tree(bool rootOnly)
    {
        TXFSInode root;
        if (!reader_.ReadRoot(drive_, root)) return;
        queue_.Push(info_.RootInode, false, {info_.RootInode, CLUSTER_ROOT_DIR, false, std::move(root)});
        Drain(rootOnly);
    }

    // A live folder the walk from the root did not reach: its tree, listed
    // live, under its own key.
    // False when the folder was walked before.
    bool Subtree(int64_t inode, TXFSInode core)
    {
        if (!queue_.Push(inode, false, {inode, inode, false, std::move(core)})) return false;
        unreached_.insert(inode);
        Drain(false);
        return true;
    }

    // The entries a copy of an unreadable folder's block gives: the folder
    // is not known freed, so each is what its own inode says, and the live
    // folders among them are walked.
    void Unreadable(int64_t inode, int64_t key, const std::vector<TXFSDirectoryEntry>& entries)
    {
        Add(entries, {inode, key, false, TXFSInode()}, false, true);
        Drain(false);
    }

private:
    void Drain(bool rootOnly)
    {
        while (!queue_.Empty() && !Stopped()) {
            TWalkFolder folder = queue_.Pop();
            std::vector<TXFSDirectoryEntry> entries;
            reader_.ReadDirectory(drive_, folder.Core, entries);
            Add(entries, folder, rootOnly);
            if (rootOnly) break;
        }
    }

    // fromLog: the entries are a logged copy's of a folder that cannot be read.
    void Add(const std::vector<TXFSDirectoryEntry>& entries, const TWalkFolder& folder, bool rootOnly,
             bool fromLog = false)
    {
        std::set<std::pair<std::string, int64_t>> live, seen;
        for (const TXFSDirectoryEntry& e : entries)
            if (!e.Deleted) live.insert({e.FileName, e.Inode & 0xFFFFFFFF});
        for (const TXFSDirectoryEntry& e : entries) {
            if (Stopped()) return;
            if (e.Inode == folder.Inode) continue;
            if (!seen.insert({e.FileName, e.Inode}).second) continue;
            if (e.Deleted && live.count({e.FileName, e.Inode})) continue;  // a stale copy of a live entry
            if (e.FileType == xftOther) continue;
            TXFSInode inode;
            bool readable = reader_.ReadInode(drive_, e.Inode, inode);
            const bool deleted = folder.Deleted || e.Deleted;
            // A live name whose inode has no core (a lost chunk) is not known freed.
            const bool lost = !readable && !deleted;
            // A deleted entry's inode belongs to it only while nothing reuses it.
            const bool retaken = readable && deleted && inode.InUse();
            if (retaken) readable = false;
            if (readable && inode.FileType == xftOther) continue;
            readable = readable && (inode.FileType == xftDirectory || inode.FileType == xftRegularFile);
            TFile file;
            TFileInfo& f = file.FileInfo;
            TFiles::ClearInfo(f, driveNumber_);
            file.ParentCluster = folder.Key;
            f.strName = e.FileName;
            f.FirstCluster = e.Inode;
            f.blnDeleted = folder.Deleted || e.Deleted || !readable;
            // Without a type byte, an unreadable entry is taken as a file, whatever its name.
            f.blnFolder = readable ? inode.FileType == xftDirectory : e.FileType == xftDirectory;
            // A folder name whose inode is a live object's now never takes that object's children.
            if (retaken && f.blnFolder) f.FirstCluster = StaleFolderKey(e.Inode);
            if (readable) {
                TakeInodeFacts(f, inode, inode.Extents.size());
                if (fromLog && !f.blnDeleted && waits_) *waits_ = TWait::ListedInLog;
            } else if (lost && waits_) {
                *waits_ = TWait::LostInode;
            } else if (f.blnDeleted && e.FileType != xftDirectory && waits_) {
                *waits_ = TWait::DeletedFile;
            } else if (f.blnDeleted && e.FileType != xftDirectory) {
                // A freed or retaken inode: the size its logged copy of this name's life had.
                TXFSInode now;
                const bool known = reader_.ReadInode(drive_, e.Inode, now);
                if (const TXFSLoggedFile* copy = reader_.LoggedCopyOf(drive_, e.Inode, e.FileName, known ? &now : nullptr)) {
                    f.blnFolder = false;
                    TXFS::TakeLoggedCopy(f, *copy);
                }
            }
            if (readable && !f.blnDeleted) {
                const int64_t blocks = (inode.Size + info_.BlockSize - 1) / info_.BlockSize;
                reader_.BlockUse.MarkRuns(XFSExtentsToRuns(inode.Extents, f.blnFolder ? int64_t(1) << 40 : blocks));
            }
            const bool more = emit_(file);
            if (waits_) *waits_ = TWait::None;
            if (!more) {
                stopped_ = true;
                return;
            }
            if (!rootOnly && readable && f.blnFolder) {
                // A folder walked before as one nothing reached, met now in its parent, closes no loop.
                if (!queue_.Push(e.Inode, f.blnDeleted, {e.Inode, e.Inode, f.blnDeleted, std::move(inode)}) &&
                    !f.blnDeleted && !unreached_.count(e.Inode))
                    info_.Damage.DirectoryLoop = true;
            }
            ProcessMessages();
        }
    }

    TXFS& reader_;
    PDriveInfo drive_;
    TXFSInfo& info_;
    int32_t driveNumber_;
    TEmit emit_;
    TWait* waits_;
    bool stopped_ = false;
    TFolderQueue<TWalkFolder> queue_;
    std::unordered_set<int64_t> unreached_;  // live folders walked under their own key
};

}  // namespace

void TXFS::DoBeforeAnalyse(TDriveContext context)
{
    TXFSInfo& info = XFSInfoOf(context.Drive);
    info.Damage = TXFSDamage();
    info.LoggedRuns.clear();
    info.LoggedTrees.clear();
    BlockUse.Clear();
    UnknownUse.clear();
    DeletedRuns.Clear();
}

void TXFS::DoAfterAnalyse(TDriveContext)
{
    BlockUse.Clear();
    UnknownUse.clear();
    DeletedRuns.Clear();
}

namespace {

// Entries the walk listed before the log was read again: their numbers,
// inodes, names (packed one after another) and what they wait for.
struct TWaitingFiles {
    struct TWaiting {
        int64_t Number = 0;
        int64_t Inode = 0;
        size_t Name = 0, Length = 0;
        TWait For = TWait::None;
    };
    std::vector<TWaiting> List;
    std::string Names;

    void Add(int64_t number, int64_t inode, const std::string& name, TWait what)
    {
        List.push_back({number, inode, Names.size(), name.size(), what});
        Names += name;
    }
    std::string NameOf(const TWaiting& w) const { return Names.substr(w.Name, w.Length); }
};

}  // namespace

void TXFS::AnalyseSystem(TDriveContext context)
{
    TDriveInfo& drive = context.Drive;
    RunReaderAnalysis(drive, {
        [&] { DoBeforeAnalyse(context); },
        [&] { return GetDriveInfo(&drive); },
        [&] {
            // The log is read once before the walk, for what later passes
            // follow; after the walk, again for what the walk did not list and
            // the forks of logged directories, and for the copies of the
            // inodes of those entries and of the deleted files the walk found freed.
            TXFSLog logged;
            TXFSLogPlan plan;
            ScanLog(&drive, plan);
            TXFSReported reported(context.Number, Files.Count());
            std::unordered_set<int64_t> walked;  // live folders: the walk read their blocks
            LoadBlockUse(&drive);
            // A deleted file's data places, checked against the used blocks at the end.
            const auto checkRuns = [&](const TFile& file, int64_t number) {
                const TFileInfo& f = file.FileInfo;
                if (f.aSize <= 0) {
                    DeletedRuns.AddWithoutData(number);
                } else if (LoadFileExtents(&drive, file)) {
                    if (FLastDataExtents.Runs.empty() && FLastDataExtents.Inline.empty())
                        DeletedRuns.AddWithoutData(number);
                    else
                        // Holes (unwritten ranges, a size past the last extent)
                        // read as zeros that may not be the file's, as do
                        // zeros where nothing says the blocks stood free.
                        DeletedRuns.Add(number, FLastDataExtents.Runs, {},
                                        std::any_of(FLastDataExtents.Runs.begin(), FLastDataExtents.Runs.end(),
                                                    [](const TBlockRun& r) { return r.Hole(); }) ||
                                            ZerosWhereUseIsUnknown(&drive, FLastDataExtents.Runs));
                }
            };
            TWait waits = TWait::None;
            TWaitingFiles waiting;
            const auto add = [&](TFile& file) {
                const TFileInfo& f = file.FileInfo;
                if (f.blnFolder && !f.blnDeleted) walked.insert(f.FirstCluster);
                const int64_t number = Files.Add(f, file.ParentCluster, true);
                reported.Listed(file, number);
                if (number >= 0 && waits != TWait::None) {
                    waiting.Add(number, f.FirstCluster, f.strName, waits);
                } else if (number >= 0 && f.blnDeleted && !f.blnFolder) {
                    checkRuns(file, number);
                }
                return true;
            };
            TXFSWalk walk(*this, &drive, context.Number, add, &waits);
            walk.Tree(false);
            // A root that could not be read is not walked: its logged entries are taken below.
            if (!XFSInfoOf(drive).Damage.RootMissing) walked.insert(XFSInfoOf(drive).RootInode);
            // The log's entries the walk did not list, then those of the directories it names whose blocks the walk did not read.
            TXFSLogEntryChoice choice;
            choice.Directory = [&](TXFSLogDirectory& d) {
                // A directory inode logged in another life than its present one.
                if (d.Generation >= 0 && d.Inode != XFSInfoOf(drive).RootInode) {
                    TXFSInode now;
                    d.Stale = ReadInode(&drive, d.Inode, now) && now.InUse() && int64_t(now.Generation) != d.Generation;
                }
            };
            choice.Entry = [&](const TXFSLogDirectory& d, const TXFSDirectoryEntry& e) {
                return LogEntryWanted(&drive, e, d.Inode, d.Stale, reported);
            };
            if (IsAnalysing) ReadLogEntries(&drive, plan, choice, logged);
            for (size_t i = 0; i < logged.Forks.size(); ++i) {
                const int64_t inode = logged.Forks[i].Inode;
                if (!IsAnalysing) break;
                if (walked.count(inode)) continue;
                std::vector<TXFSDirectoryEntry> entries;
                ReadDirectory(&drive, logged.Fork(i), entries);
                TXFSLogDirectory directory;
                directory.Inode = inode;
                directory.First = logged.Entries.size();
                for (const TXFSDirectoryEntry& e : entries)
                    if (LogEntryWanted(&drive, e, inode, false, reported)) logged.Add(e);
                directory.Count = logged.Entries.size() - directory.First;
                if (directory.Count > 0) logged.Directories.push_back(directory);
                ProcessMessages();
            }
            logged.Forks = {};
            logged.ForkExtents = {};
            // A folder that cannot be read is taken to live the life of its
            // last logged copy: its copies of another life are a deleted folder's.
            std::unordered_map<int64_t, int64_t> lastGeneration;  // of each folder's last copy with entries
            for (auto d = logged.Directories.rbegin(); d != logged.Directories.rend(); ++d)
                if (d->Generation >= 0) lastGeneration.emplace(d->Inode, d->Generation);
            {
                std::unordered_map<int64_t, bool> unreadable;
                for (TXFSLogDirectory& d : logged.Directories) {
                    if (d.Stale || d.Generation < 0 || walked.count(d.Inode) || lastGeneration[d.Inode] == d.Generation)
                        continue;
                    auto known = unreadable.find(d.Inode);
                    if (known == unreadable.end()) {
                        TXFSInode now;
                        known = unreadable.emplace(d.Inode, !ReadInode(&drive, d.Inode, now)).first;
                    }
                    d.Stale = known->second;
                }
            }
            // Folders the walk did not reach because one above them cannot be
            // read (a lost inode chunk): an unreadable folder is not a freed
            // one. Its logged entries are what their inodes say, and a live
            // folder logged there, or logged itself, is walked live.
            // Of the logged copies of a folder, the last one says whether a name stands.
            std::map<std::pair<int64_t, std::string>, size_t> latest;
            for (const TXFSLogDirectory& d : logged.Directories)
                if (!walked.count(d.Inode) && !d.Stale)
                    for (size_t i = d.First; i < d.First + d.Count; ++i) latest[{d.Inode, logged.Entry(i).FileName}] = i;
            for (const TXFSLogDirectory& d : logged.Directories) {
                if (!IsAnalysing) break;
                if (walked.count(d.Inode) || d.Stale) continue;
                TXFSInode now;
                const bool readable = ReadInode(&drive, d.Inode, now);
                if (readable && (now.FileType != xftDirectory || !now.InUse())) continue;  // freed or another object's
                if (readable) {
                    walk.Subtree(d.Inode, std::move(now));
                    continue;
                }
                const int64_t key = d.Inode == XFSInfoOf(drive).RootInode ? CLUSTER_ROOT_DIR : d.Inode;
                std::vector<TXFSDirectoryEntry> entries;
                for (size_t i = d.First; i < d.First + d.Count; ++i) {
                    TXFSDirectoryEntry e = logged.Entry(i);
                    if (!e.Deleted && e.Inode > 0 && e.Inode != d.Inode && latest[{d.Inode, e.FileName}] == i &&
                        !reported.Contains(key, e.FileName, e.Inode))
                        entries.push_back(std::move(e));
                }
                walk.Unreadable(d.Inode, key, entries);
            }
            // Live folders that nothing reached (the root, or a folder above
            // them, lost with its inode chunk): the inode trees name them. Each
            // is walked under its own key, those whose parent is no live
            // folder first, so a folder below them is met in its parent.
            const bool lostNames = std::any_of(waiting.List.begin(), waiting.List.end(),
                                               [](const auto& w) { return w.For == TWait::LostInode; });
            if (IsAnalysing && (XFSInfoOf(drive).Damage.RootMissing || lostNames)) {
                std::vector<int64_t> folders;
                InodesInUse(&drive, [&](int64_t inode, const TXFSInodeCore& core) {
                    if (core.Mode >> 12 == 4 && core.Links > 0 && !walked.count(inode)) folders.push_back(inode);
                });
                std::vector<int64_t> below;  // whose parent is a live folder
                for (int64_t inode : folders) {
                    if (!IsAnalysing) break;
                    TXFSInode core, parent;
                    if (walked.count(inode) || !ReadInode(&drive, inode, core) || core.FileType != xftDirectory)
                        continue;
                    const int64_t above = ParentOf(&drive, core);
                    if (above != inode && above > 0 && ReadInode(&drive, above, parent) &&
                        parent.FileType == xftDirectory && parent.InUse()) {
                        below.push_back(inode);
                        continue;
                    }
                    if (walk.Subtree(inode, std::move(core))) ++XFSInfoOf(drive).Damage.UnreachedFolders;
                }
                // Those that their parent did not list after all.
                for (int64_t inode : below) {
                    TXFSInode core;
                    if (!IsAnalysing) break;
                    if (walked.count(inode) || !ReadInode(&drive, inode, core)) continue;
                    if (walk.Subtree(inode, std::move(core))) ++XFSInfoOf(drive).Damage.UnreachedFolders;
                }
            }
            // The copies of those files' inodes, and the names the log listed live of them.
            std::vector<int64_t> inodes;
            for (const auto& w : waiting.List) inodes.push_back(w.Inode);
            for (const TXFSLogEntry& e : logged.Entries) inodes.push_back(e.Inode);
            std::sort(inodes.begin(), inodes.end());
            inodes.erase(std::unique(inodes.begin(), inodes.end()), inodes.end());
            TXFSLog lives;
            if (IsAnalysing) ReadLogLives(&drive, plan, inodes, lives);
            plan = TXFSLogPlan();
            FLog = &lives;
            struct TForget {
                const TXFSLog*& Log;
                ~TForget() { Log = nullptr; }
            } forget{FLog};
            // The entries the walk listed whose inode was freed or taken again: the size of their own life's
            // logged copy. Those whose inode cannot be read: what the log last holds of them.
            for (const auto& w : waiting.List) {
                TFile file;
                if (!Files.Get(w.Number, file)) continue;
                TFileInfo& f = file.FileInfo;
                const std::string name = waiting.NameOf(w);
                TXFSInode now;
                const bool known = ReadInode(&drive, w.Inode, now);
                if (w.For == TWait::LostInode) {
                    if (TakeLoggedLife(&drive, w.Inode, name, f)) {
                        if (!f.blnFolder && f.aSize > 0 && LoadFileExtents(&drive, file))
                            BlockUse.MarkRuns(FLastDataExtents.Runs);
                        Files.SetFileInfo(w.Number, f);
                        Files.UpdateIcon(w.Number);
                        ++XFSInfoOf(drive).Damage.LostInodesFromLog;
                        continue;
                    }
                    size_t named = 0, last = 0;
                    const auto copies = lastGeneration.find(w.Inode);
                    if (f.blnFolder && copies != lastGeneration.end() &&
                        NamedLife(&drive, w.Inode, name, named, last) != TXFSNamedLife::Unknown &&
                        int64_t(XFSInfoOf(drive).LoggedRuns[named].Generation) != copies->second) {
                        // A folder of another life than the folder copies taken as the inode's: its entries,
                        // like those copies', are under a key of their own.
                        f.FirstCluster = StaleFolderKey(w.Inode);
                        Files.SetFileInfo(w.Number, f);
                        reported.Insert(file.ParentCluster, name, w.Inode);
                    }
                    if (f.blnFolder) continue;
                } else if (w.For == TWait::ListedInLog) {
                    size_t named = 0, last = 0;
                    const TXFSNamedLife life = NamedLife(&drive, w.Inode, name, named, last);
                    // The name stands while its inode lives the life it was listed in.
                    if (life == TXFSNamedLife::Unknown ||
                        (life == TXFSNamedLife::Last && known && now.InUse() &&
                         now.Generation == XFSInfoOf(drive).LoggedRuns[last].Generation))
                        continue;
                    // The inode lives another life now: the name is a deleted one, of the kind it had.
                    f.blnDeleted = true;
                    f.blnFolder = XFSInfoOf(drive).LoggedRuns[named].Directory;
                    f.IconIndex = -1;
                    f.aSize = f.DefaultSize = 0;
                    f.TimeStamp = TTimeStamp();
                    f.blnFragmented = false;
                    if (f.blnFolder) {
                        f.FirstCluster = StaleFolderKey(w.Inode);
                        Files.SetFileInfo(w.Number, f);
                        Files.UpdateIcon(w.Number);
                        reported.Insert(file.ParentCluster, name, w.Inode);  // the log's pass lists it no more
                        continue;
                    }
                }
                if (const TXFSLoggedFile* copy = LoggedCopyOf(&drive, w.Inode, name, known ? &now : nullptr)) {
                    f.blnFolder = false;
                    TakeLoggedCopy(f, *copy);
                }
                Files.SetFileInfo(w.Number, f);
                if (w.For == TWait::ListedInLog) Files.UpdateIcon(w.Number);
                checkRuns(file, w.Number);
            }
            if (IsAnalysing) AnalyseLog(context, logged, reported, add);
            DeletedRuns.Apply(BlockUse);
        },
        [&] { DoAfterAnalyse(context); },
        nullptr,
    });
}

void TXFS::GetFiles(PDriveInfo drive, TFileArray& result, bool rootDirOnly, const TOnFilesGotten& onFilesGotten)
{
    if (!drive || !IsAnalysing || !GetDriveInfo(drive)) return;
    bool canBreak = false;
    TXFSWalk walk(*this, drive, -1, [&](TFile& file) {
        result.push_back(file);
        if (onFilesGotten) onFilesGotten(drive, TFileArray{file}, canBreak);
        return !canBreak;
    });
    walk.Tree(rootDirOnly);
}
