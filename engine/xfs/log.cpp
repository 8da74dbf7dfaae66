// XFS log pass: the internal log read record by record from its first block
// (past blocks without a record header: a wrapped log, a torn record);
// logged copies of directory blocks (buffer items) and of directory inodes
// (inode items) give entries the tree walk did not report, added as deleted
// under the directory the log names (under a key of its own when that
// directory's inode lives another life now); every logged copy of an inode
// is kept with its generation and state, so that a deleted file is read
// through the extents of its own life, never those of the next owner.
//
// Record headers and operation headers are big-endian; the items are in the
// byte order the record header states; directory blocks and data forks
// inside the items are in on-disk (big-endian) form.
#include <algorithm>
#include <map>
#include <tuple>
#include <unordered_map>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/base/e_uParentClusters.h"
#include "engine/drives/e_uDrives.h"
#include "engine/xfs/e_uXFS.h"
#include "foundation/uMessageLoop.h"
#include "platform/HugePages.h"

namespace {

constexpr int64_t kBasicBlock = XFS_LOG_BASIC_BLOCK;  // the log's unit, whatever the sector size
constexpr int64_t kCycleWordsPerHeader = XFS_LOG_CYCLE_WORDS;  // data blocks whose first word one header block keeps
constexpr int64_t kHeaderCycleSize = 32768;
constexpr int64_t kMaxHeaderBlocks = 8;
constexpr int64_t kMaxRecordData = 131072;     // a record contributes at most this much
constexpr int64_t kOpHeader = XFS_LOG_OP_HEADER_SIZE;
constexpr int64_t kScanChunk = 262144;      // bytes read at a time when looking for the next record
constexpr int64_t kChunk = 128;                // the unit of a buffer item's dirty map
constexpr size_t kMaxLoggedBuffers = 2048;  // directory blocks, at most 64 KiB each
constexpr size_t kMaxLoggedFiles = size_t(1) << 20;
constexpr size_t kMaxCopiesPerInode = 256;
constexpr size_t kMaxLoggedCopies = size_t(1) << 22;
constexpr size_t kMaxLoggedDirectories = size_t(1) << 16;
constexpr size_t kMaxTreeImageBytes = size_t(32) << 20;  // logged blocks of files' trees kept at once
constexpr size_t kMaxTreeExtents = size_t(1) << 20;      // extents kept of logged copies read through them
constexpr uint32_t kFieldCore = 0x1, kFieldLocal = 0x2, kFieldExtents = 0x4, kFieldBtree = 0x8;
// The directory header at the start of a logged buffer; Magic 0 when it does not fit.
TXFSDirHeader DirectoryHeader(std::span<const uint8_t> buf)
{
    TXFSDirHeader header;
    if (!DecodeXFSDirHeader(buf, header)) header = TXFSDirHeader();
    return header;
}

// Copies kept of each inode, in one open-addressed table (inode 0 marks a free slot).
class TCopyCounts {
public:
    size_t size() const { return used_; }
    // The count of the inode; nullptr when it has none.
    uint32_t* Find(int64_t inode)
    {
        if (slots_.empty()) return nullptr;
        for (size_t i = Hash(inode);; i = (i + 1) & (slots_.size() - 1)) {
            if (slots_[i].Inode == inode) return &slots_[i].Count;
            if (slots_[i].Inode == 0) return nullptr;
        }
    }
    // The inode's count, added at 0 when it has none.
    uint32_t& Add(int64_t inode)
    {
        if (uint32_t* known = Find(inode)) return *known;
        if ((used_ + 1) * 2 > slots_.size()) Grow();
        ++used_;
        return Place(inode, 0);
    }

private:
    struct TSlot {
        int64_t Inode = 0;
        uint32_t Count = 0;
    };
    size_t Hash(int64_t inode) const
    {
        return size_t((uint64_t(inode) * 0x9E3779B97F4A7C15ull) >> 20) & (slots_.size() - 1);
    }
    uint32_t& Place(int64_t inode, uint32_t count)
    {
        size_t i = Hash(inode);
        while (slots_[i].Inode != 0) i = (i + 1) & (slots_.size() - 1);
        slots_[i] = {inode, count};
        return slots_[i].Count;
    }
    void Grow()
    {
        std::vector<TSlot> old(std::max<size_t>(slots_.size() * 2, 1024));
        old.swap(slots_);
        for (const TSlot& s : old)
            if (s.Inode != 0) Place(s.Inode, s.Count);
    }
    std::vector<TSlot> slots_;
    size_t used_ = 0;
};

// What a pass over the log keeps. Full: everything, in one pass. Scan: the
// plan of the passes after the walk, without the directory buffers' images.
// Entries and Lives follow the plan: the entries of logged directories that a
// choice takes and the forks of logged directories; the copies and live names
// of some inodes.
enum class TLogPass { Full, Scan, Entries, Lives };

class TLogReader {
public:
    TLogReader(TXFS& reader, PDriveInfo drive, std::vector<TXFSLoggedCopy>* copies = nullptr,
               TLogPass pass = TLogPass::Full, TXFSLogPlan* plan = nullptr)
        : reader_(reader), drive_(drive), info_(XFSInfoOf(*drive)), copies_(copies), pass_(pass), plan_(plan)
    {
        // A pass after the first reads tree nodes again without counting their damage twice.
        quiet_.Info = &info_;
        const TBlockGeometry g = BlockGeometryOf(*drive, info_.BlockSize);
        const TXFSInfo* info = &info_;
        quiet_.ReadBlock = [drive, g, info](int64_t block, std::vector<uint8_t>& out) {
            out.assign(static_cast<size_t>(info->BlockSize), 0);
            return ReadVolumeBytes(drive, g, block * info->BlockSize, info->BlockSize, out.data()) == 0;
        };
        context_ = reader.Context(drive);
    }

    // The inodes whose copies a Lives pass keeps, and the low 32 bits of those whose live names it keeps.
    void Only(const std::vector<int64_t>* inodes, const std::vector<uint32_t>* keys)
    {
        inodes_ = inodes;
        keys_ = keys;
    }
    void Choose(const TXFSLogEntryChoice* choice) { choice_ = choice; }

    // One record at byte `position` of the log; False when there is none.
    bool Record(int64_t logStart, int64_t logBytes, int64_t& position, TXFSLog& found)
    {
        if (!Load(logStart, logBytes, position)) return false;
        Operations(found);
        if (Replays()) {
            // Images no later record logs again.
            const auto& last = plan_->LastUse;
            for (; lastUse_ < last.size() && last[lastUse_].first <= records_; ++lastUse_)
                if (last[lastUse_].first == records_) buffers_.erase(last[lastUse_].second);
        }
        ++records_;
        return true;
    }

    // Records read whole so far, and the directories whose entries were listed (the pass stops past a limit).
    size_t Records() const { return records_; }
    size_t Directories() const { return directories_; }

    // The forks of logged directories into found, packed once the images are gone.
    void MoveForks(TXFSLog& found)
    {
        buffers_.clear();
        size_t extents = 0;
        for (const auto& [inode, list] : forks_) extents += list.size();
        found.Forks.reserve(found.Forks.size() + forks_.size());
        found.ForkExtents.reserve(found.ForkExtents.size() + extents);
        for (const auto& [inode, list] : forks_) {
            found.Forks.push_back({inode, found.ForkExtents.size(), list.size()});
            found.ForkExtents.insert(found.ForkExtents.end(), list.begin(), list.end());
        }
        forks_.clear();
    }

    // The plan the first pass leaves: what was counted of every inode item, and when each image was last used.
    void FillPlan()
    {
        if (!plan_) return;
        plan_->Records = records_;
        plan_->LastUse.clear();
        for (const auto& [block, image] : buffers_) plan_->LastUse.push_back({image.Last, block});
        std::sort(plan_->LastUse.begin(), plan_->LastUse.end());
        plan_->InodeItems.resize((inodeItems_ + 1) / 2, 0);
        plan_->InodeItems.shrink_to_fit();
    }

    // After the last record: what a transaction that did not commit logged is taken as it stands.
    void Finish(TXFSLog& found) { Commit(found); }
    // The extents of the copies read through logged tree blocks (TXFSLoggedCopy::Tree).
    std::vector<std::vector<TXFSExtent>> TakeTrees() { return std::move(treeLists_); }

    // Reads the record at byte `position` into the data, its cycle words put
    // back, and moves position past it; False when there is none.
    bool Load(int64_t logStart, int64_t logBytes, int64_t& position)
    {
        recordStart_ = position;
        const TBlockGeometry g = BlockGeometryOf(*drive_, kBasicBlock);
        std::vector<uint8_t> header(size_t(kMaxHeaderBlocks * kBasicBlock), 0);
        if (position + kBasicBlock > logBytes ||
            ReadVolumeBytes(drive_, g, logStart + position, kBasicBlock, header.data()) > 0)
            return false;
        TXFSLogRecordHeader h;
        if (!DecodeXFSLogRecordHeader(header, h) || h.Magic != XFS_LOG_RECORD_MAGIC) return false;
        const int64_t length = h.Length;
        const int64_t version = h.Version;
        littleEndian_ = h.Format == 1;
        // The record's log sequence number (cycle, block) orders what it holds in time.
        const int64_t cycle = std::min<int64_t>(h.LsnCycle, (int64_t(1) << 20) - 1);
        recordOrder_ = (cycle << 42) | (int64_t(h.LsnBlock) << 10);
        itemInRecord_ = 0;
        if (length <= 0 || length > logBytes) return false;
        // Version 2 logs keep the cycle words of long records in further header blocks.
        int64_t headerBlocks = 1;
        if (version & 2) {
            const int64_t recordSize = h.Size;
            headerBlocks = std::clamp<int64_t>((recordSize + kHeaderCycleSize - 1) / kHeaderCycleSize, 1, kMaxHeaderBlocks);
        }
        if (headerBlocks > 1 &&
            ReadVolumeBytes(drive_, g, logStart + position + kBasicBlock, (headerBlocks - 1) * kBasicBlock,
                            header.data() + kBasicBlock) > 0)
            return false;
        const int64_t headerBytes = headerBlocks * kBasicBlock;
        const int64_t dataBytes = std::min(length, kMaxRecordData) / kBasicBlock * kBasicBlock;
        const int64_t dataStart = position + headerBytes;
        position = dataStart + (length + kBasicBlock - 1) / kBasicBlock * kBasicBlock;
        if (dataStart + dataBytes > logBytes) return false;
        data_.assign(size_t(dataBytes), 0);
        if (dataBytes > 0 && ReadVolumeBytes(drive_, g, logStart + dataStart, dataBytes, data_.data()) > 0)
            return false;
        // The first word of every data block was replaced by the cycle number.
        const int64_t blocks = dataBytes / kBasicBlock;
        for (int64_t i = 0; i < blocks && i < headerBlocks * kCycleWordsPerHeader; ++i) {
            std::copy_n(header.begin() + XFSLogCycleWordOffset(i), 4, data_.begin() + i * kBasicBlock);
        }
        return true;
    }

    std::vector<uint8_t>& Data() { return data_; }
    bool LittleEndian() const { return littleEndian_; }
    void Use(std::vector<uint8_t> data, bool littleEndian)
    {
        data_ = std::move(data);
        littleEndian_ = littleEndian;
    }

    // The inode of the inode item whose format region is at byte `format` of
    // the data; False when it is no inode item that the pass keeps copies of.
    bool LoggedInode(int64_t format, const TXFSContext& context, TXFSInode& inode, bool& hasFork) const
    {
        const int64_t length = OpLength(format - kOpHeader);
        if (length < XFS_LOG_ITEM_MIN_SIZE || XFSLogItemType(data_, format, littleEndian_) != XFS_LOG_INODE_ITEM)
            return false;
        int64_t o = format + length;
        TXFSLogInodeFormat f;
        std::vector<std::pair<int64_t, int64_t>> regions;
        return DecodeItem(format, o, f, regions) && DecodeInode(f, regions, context, inode, hasFork);
    }

    // The next record header at or after `position`, BB by BB: a log that
    // wrapped has a record running over its end into its first blocks, and
    // a torn record leaves blocks without a header. False at the log's end.
    bool NextHeader(int64_t logStart, int64_t logBytes, int64_t& position)
    {
        const TBlockGeometry g = BlockGeometryOf(*drive_, kBasicBlock);
        std::vector<uint8_t> chunk;
        while (position + kBasicBlock <= logBytes && IsAnalysing) {
            const int64_t n = std::min(kScanChunk, (logBytes - position) / kBasicBlock * kBasicBlock);
            chunk.assign(size_t(n), 0);
            ReadVolumeBytes(drive_, g, logStart + position, n, chunk.data());
            for (int64_t at = 0; at < n; at += kBasicBlock) {
                TXFSLogRecordHeader h;
                if (DecodeXFSLogRecordHeader(std::span<const uint8_t>(chunk).subspan(size_t(at)), h) &&
                    h.Magic == XFS_LOG_RECORD_MAGIC && (h.Version == 1 || h.Version == 2) && h.Length > 0 &&
                    h.Length <= logBytes) {
                    position += at;
                    return true;
                }
            }
            position += n;
            ProcessMessages();
        }
        return false;
    }

private:
    // The operation header at o: its payload's length, or -1 when it fails its checks.
    int64_t OpLength(int64_t o) const
    {
        const int64_t n = static_cast<int64_t>(data_.size());
        TXFSLogOpHeader op;
        if (o < 0 || !DecodeXFSLogOpHeader(data_, o, op) || op.Reserved != 0) return -1;
        const int64_t length = op.Length;
        return o + kOpHeader + length <= n ? length : -1;
    }

    void Operations(TXFSLog& found)
    {
        const int64_t n = static_cast<int64_t>(data_.size());
        int64_t o = 0;
        while (o < n && IsAnalysing) {
            const int64_t length = OpLength(o);
            if (length < 0) return;
            TXFSLogOpHeader op;
            if (DecodeXFSLogOpHeader(data_, o, op) && (op.Flags & XFS_LOG_COMMIT)) Commit(found);
            o += kOpHeader;
            if (length == 0) continue;
            const uint32_t type = XFSLogItemType(data_, o, littleEndian_);
            const int64_t format = o;
            o += length;
            bool ok = true;
            if (type == XFS_LOG_BUFFER_ITEM && length >= XFS_LOG_ITEM_MIN_SIZE)
                ok = BufferItem(format, length, o, found);
            else if (type == XFS_LOG_INODE_ITEM && length >= XFS_LOG_ITEM_MIN_SIZE)
                ok = InodeItem(format, o, found);
            if (!ok) return;
        }
    }

    // The regions after a format region: (start, length) each.
    bool Regions(int64_t count, int64_t& o, std::vector<std::pair<int64_t, int64_t>>& regions) const
    {
        for (int64_t r = 0; r < count; ++r) {
            const int64_t length = OpLength(o);
            if (length < 0) return false;
            regions.push_back({o + kOpHeader, length});
            o += kOpHeader + length;
        }
        return true;
    }

    bool Replays() const { return pass_ == TLogPass::Entries || pass_ == TLogPass::Lives; }

    bool BufferItem(int64_t format, int64_t formatLength, int64_t& o, TXFSLog& found)
    {
        TXFSLogBufferFormat f;
        if (!DecodeXFSLogBufferFormat(data_, format, littleEndian_, f)) return false;
        const int64_t count = int64_t(f.Regions) - 1;
        const int64_t bufferBytes = int64_t(f.Length) * kBasicBlock;
        const int64_t blockNumber = f.BlockNumber;
        const int64_t mapWords = std::min<int64_t>(f.MapWords, (formatLength - TXFSLogBufferFormat::MapOffset) / 4);
        std::vector<std::pair<int64_t, int64_t>> regions;
        if (count < 0 || !Regions(count, o, regions)) return false;
        const auto dirty = [&](int64_t chunk) {
            const int64_t word = chunk / 32;
            return word < mapWords && ((XFSLogBufferMapWord(data_, format, littleEndian_, word) >> (chunk % 32)) & 1);
        };
        if (KeepsTrees()) KeepTreeImage(f, regions, dirty);
        if (bufferBytes <= 0 || bufferBytes > 65536 || regions.empty()) return true;
        const int64_t chunks = bufferBytes / kChunk;
        // The buffer as logged so far, kept for directory blocks only: each
        // region lies at the next dirty chunk of the map.
        auto it = buffers_.find(blockNumber);
        if (it == buffers_.end()) {
            const auto& [start, length] = regions.front();
            if (created_ >= kMaxLoggedBuffers || !dirty(0) || length < 4 || !XFSIsDirectoryMagic(DirectoryHeader(std::span<const uint8_t>(data_).subspan(size_t(start))).Magic))
                return true;
            ++created_;
            it = buffers_.emplace(blockNumber, TImage()).first;
        }
        it->second.Last = uint32_t(std::min<size_t>(records_, UINT32_MAX));
        // The first pass only notes when each buffer was logged last.
        if (pass_ == TLogPass::Scan) return true;
        // A buffer logged at another size starts again from zeros.
        if (static_cast<int64_t>(it->second.Bytes.size()) != bufferBytes) it->second.Bytes.assign(size_t(bufferBytes), 0);
        const std::span<uint8_t> image(it->second.Bytes);
        int64_t chunk = 0;
        for (const auto& [start, length] : regions) {
            while (chunk < chunks && !dirty(chunk)) ++chunk;
            if (chunk >= chunks) break;
            const int64_t at = chunk * kChunk;
            const int64_t copy = std::min(length, bufferBytes - at);
            std::copy_n(data_.begin() + start, copy, image.begin() + at);
            chunk += (length + kChunk - 1) / kChunk;
        }
        const TXFSDirHeader header = DirectoryHeader(image);
        if (!XFSIsDirectoryMagic(header.Magic)) return true;
        TXFSLogDirectory directory;
        int64_t dot = 0;
        entries_.clear();
        ParseXFSDirectoryBlock(image, info_.FileTypeInDirectory, entries_, &dot);
        // Version 5 blocks name their directory in the header.
        directory.Inode = dot > 0 ? dot : header.Owner;
        Keep(found, directory, [](const TXFSDirectoryEntry& e) { return !e.Deleted; });
        return true;
    }

    // A transaction ends: the names its directories listed live were listed
    // when it committed, with the inodes it logged (a transaction's items
    // come in any order), and its copies of files kept in trees are read.
    void Commit(TXFSLog& found)
    {
        // The order the next item would take: after every item met so far.
        const int64_t order = recordOrder_ | std::min<int64_t>(itemInRecord_, 1023);
        for (const size_t i : listing_) found.Listed(i, order, kMaxLoggedFiles);
        listing_.clear();
        ReadPendingTrees();
    }

    // Whether the pass reads logged copies of files kept in trees through the log's images of the trees' blocks.
    bool KeepsTrees() const { return copies_ && (pass_ == TLogPass::Full || pass_ == TLogPass::Lives); }

    // A logged buffer that is a block of a file's tree: its logged chunks
    // laid over the image kept of it. A block freed (cancelled), or logged
    // from its start as something else, has no image any more.
    template <typename Dirty>
    void KeepTreeImage(const TXFSLogBufferFormat& f, const std::vector<std::pair<int64_t, int64_t>>& regions,
                       const Dirty& dirty)
    {
        const int64_t bytes = int64_t(f.Length) * kBasicBlock, at = f.BlockNumber * kBasicBlock;
        if (bytes != info_.BlockSize || f.BlockNumber < 0 || at % info_.BlockSize != 0) return;
        const int64_t block = at / info_.BlockSize;
        auto it = trees_.find(block);
        const auto forget = [&] {
            if (it == trees_.end()) return;
            treeBytes_ -= it->second.Bytes.size();
            trees_.erase(it);
        };
        if (f.Flags & XFS_LOG_BUFFER_CANCEL) return forget();
        if (regions.empty()) return;
        const bool fromStart = dirty(0);
        if (fromStart) {
            const auto& [start, length] = regions.front();
            TXFSBtreeBlock b;
            if (!DecodeXFSBtreeBlock(std::span<const uint8_t>(data_).subspan(size_t(start), size_t(length)), b) ||
                (b.Magic != XFS_BMAP_MAGIC && b.Magic != XFS_BMAP3_MAGIC))
                return forget();
        }
        if (it == trees_.end()) {
            if (!fromStart || treeBytes_ + size_t(bytes) > kMaxTreeImageBytes) return;
            it = trees_.emplace(block, TTreeImage()).first;
            it->second.Bytes.assign(size_t(bytes), 0);
            it->second.Logged.assign(size_t(bytes / kChunk), false);
            treeBytes_ += size_t(bytes);
        }
        TTreeImage& image = it->second;
        const int64_t chunks = bytes / kChunk;
        int64_t chunk = 0;
        for (const auto& [start, length] : regions) {
            while (chunk < chunks && !dirty(chunk)) ++chunk;
            if (chunk >= chunks) break;
            const int64_t copy = std::min(length, bytes - chunk * kChunk);
            std::copy_n(data_.begin() + start, copy, image.Bytes.begin() + chunk * kChunk);
            const int64_t covered = std::min(chunks, chunk + (copy + kChunk - 1) / kChunk);
            for (int64_t c = chunk; c < covered; ++c) image.Logged[size_t(c)] = true;
            chunk += (length + kChunk - 1) / kChunk;
        }
    }

    // A copy of a file kept in a tree (the last pushed) is read once its
    // transaction commits: the tree's blocks it names may be logged after it.
    void NoteTree(int64_t number, const TXFSInode& inode, bool hasFork)
    {
        if (!KeepsTrees() || !hasFork || inode.FileType != xftRegularFile || inode.Format != XFS_FORMAT_BTREE) return;
        pending_.push_back({copies_->size() - 1, number, disk_});
    }

    // Block `block` of a file's tree as the log last held it: the volume's
    // block with the logged chunks laid over it. A version 5 block that names
    // another inode as its owner is not this file's.
    bool TreeBlock(int64_t block, int64_t owner, std::vector<uint8_t>& out) const
    {
        out.assign(static_cast<size_t>(info_.BlockSize), 0);
        const bool read = ReadVolumeBytes(drive_, BlockGeometryOf(*drive_, info_.BlockSize), block * info_.BlockSize,
                                          info_.BlockSize, out.data()) == 0;
        const auto it = trees_.find(block);
        if (it != trees_.end()) {
            for (size_t c = 0; c < it->second.Logged.size(); ++c)
                if (it->second.Logged[c])
                    std::copy_n(it->second.Bytes.begin() + c * kChunk, kChunk, out.begin() + c * kChunk);
        } else if (!read) {
            return false;
        }
        TXFSBtreeBlock b;
        int64_t named = 0;
        return !(DecodeXFSBtreeBlock(out, b) && b.Magic == XFS_BMAP3_MAGIC && DecodeXFSLongBlockOwner(out, named) &&
                 named != owner);
    }

    // The copies waiting for their transaction's end, read through the trees' blocks as logged now.
    void ReadPendingTrees()
    {
        for (TPendingTree& p : pending_) {
            TXFSContext context;
            context.Info = &info_;
            const int64_t owner = p.Inode;
            context.ReadBlock = [this, owner](int64_t block, std::vector<uint8_t>& out) {
                return TreeBlock(block, owner, out);
            };
            TXFSInode inode;
            if (!DecodeXFSInode(p.Disk, 0, context, inode) || p.Copy >= copies_->size()) continue;
            TXFSLoggedCopy& c = (*copies_)[p.Copy];
            if (treeExtents_ + inode.Extents.size() > kMaxTreeExtents) continue;  // read from the volume as it stands
            c.HasData = inode.Size > 0 && !inode.Extents.empty();
            if (!c.HasData) continue;
            treeExtents_ += inode.Extents.size();
            c.Tree = int64_t(treeLists_.size());
            treeLists_.push_back(std::move(inode.Extents));
        }
        pending_.clear();
    }

    // The inode item's format and regions; False when they do not hold together.
    bool DecodeItem(int64_t format, int64_t& o, TXFSLogInodeFormat& f,
                    std::vector<std::pair<int64_t, int64_t>>& regions) const
    {
        if (!DecodeXFSLogInodeFormat(data_, format, littleEndian_, f)) return false;
        const int64_t count = int64_t(f.Regions) - 1;
        return count >= 0 && Regions(count, o, regions);
    }

    // The logged inode in on-disk form, decoded; False when the item holds no
    // core that decodes. hasFork: its data fork was logged too. kindOnly: of
    // an inode that is no directory with a logged fork and has no tree to
    // read, only its kind is decoded.
    bool DecodeInode(const TXFSLogInodeFormat& f, const std::vector<std::pair<int64_t, int64_t>>& regions,
                     const TXFSContext& context, TXFSInode& inode, bool& hasFork, bool kindOnly = false) const
    {
        const uint32_t fields = f.Fields;
        if (!(fields & kFieldCore) || regions.empty() || info_.InodeSize < 256) return false;
        const auto& [coreStart, coreLength] = regions[0];
        const std::span<const uint8_t> logged = std::span<const uint8_t>(data_).subspan(coreStart, coreLength);
        const bool forkLogged = (fields & (kFieldLocal | kFieldExtents | kFieldBtree)) && f.DataSize > 0 && regions.size() >= 2;
        TXFSLoggedCoreKind kind;
        if (kindOnly && DecodeXFSLoggedCoreKind(logged, littleEndian_, kind)) {
            const bool directory = kind.Mode >> 12 == 4;
            // A tree's nodes are read (and their damage counted), a short-form directory's entries listed.
            if (kind.Format != XFS_FORMAT_BTREE && !(directory && forkLogged && kind.Format == XFS_FORMAT_LOCAL)) {
                // What DecodeXFSInode checks before it decodes anything (the converted core has the magic).
                if (kind.Version < 1 || kind.Version > 3) return false;
                hasFork = forkLogged;
                inode = TXFSInode();
                inode.Mode = kind.Mode;
                inode.Format = kind.Format;
                inode.FileType = directory ? xftDirectory : xftOther;
                return true;
            }
        }
        // The inode rebuilt in on-disk form: the core, then the data fork when it was logged.
        std::vector<uint8_t>& disk = disk_;
        disk.assign(size_t(info_.InodeSize), 0);
        TXFSInodeCore core;
        if (!XFSLoggedCoreToDisk(logged, littleEndian_, disk) || !DecodeXFSInodeCore(disk, 0, core)) return true;
        const int64_t coreSize = core.CoreSize();
        hasFork = forkLogged;
        if (hasFork) {
            const auto& [forkStart, forkLength] = regions[1];
            const std::span<const uint8_t> fork = std::span<const uint8_t>(data_).subspan(size_t(forkStart), size_t(forkLength));
            const std::span<uint8_t> literal = std::span<uint8_t>(disk).subspan(size_t(coreSize));
            if (fields & kFieldBtree) {
                // A tree's root is logged as the kernel holds it, a tree block's header and all.
                if (core.Format == XFS_FORMAT_BTREE) hasFork = LoggedRootToDisk(fork, core, literal);
            } else {
                std::copy_n(fork.begin(), std::min(fork.size(), literal.size()), literal.begin());
            }
        }
        return DecodeXFSInode(disk, 0, context, inode);
    }

    // A logged tree root (a long-pointer block's header, then keys and pointers
    // spaced for the logged size) written into the inode's data fork as the
    // volume keeps it (level, count, then keys and pointers spaced for the
    // fork's size); False when it does not fit.
    bool LoggedRootToDisk(std::span<const uint8_t> logged, const TXFSInodeCore& core, std::span<uint8_t> literal) const
    {
        const int64_t header = info_.Version >= 5 ? XFS_LONG_BLOCK_HEADER3 : XFS_LONG_BLOCK_HEADER;
        const int64_t size = static_cast<int64_t>(logged.size());
        const int64_t fork = core.ForkOffset != 0 ? std::min<int64_t>(int64_t(core.ForkOffset) * 8, int64_t(literal.size()))
                                                  : int64_t(literal.size());
        TXFSBtreeBlock b;
        if (size < header || !DecodeXFSBtreeBlock(logged, b) || fork < XFS_FORK_ROOT_HEADER) return false;
        const int64_t loggedMost = (size - header) / 16, forkMost = (fork - XFS_FORK_ROOT_HEADER) / 16;
        const int64_t records = b.Records;
        if (records < 1 || records > loggedMost || records > forkMost) return false;
        std::copy_n(logged.begin() + 4, 4, literal.begin());  // level and count, big-endian as on the volume
        std::copy_n(logged.begin() + header, records * 8, literal.begin() + XFS_FORK_ROOT_HEADER);
        std::copy_n(logged.begin() + header + loggedMost * 8, records * 8,
                    literal.begin() + XFS_FORK_ROOT_HEADER + forkMost * 8);
        return true;
    }

    // An inode item read again as the plan says the first pass found it.
    bool ReplayInodeItem(int64_t format, const TXFSLogInodeFormat& f,
                         const std::vector<std::pair<int64_t, int64_t>>& regions, uint8_t bits, TXFSLog& found)
    {
        const int64_t number = f.Inode;
        TXFSInode inode;
        bool hasFork = false, decoded = false;
        const auto decode = [&] {
            if (!decoded) DecodeInode(f, regions, quiet_, inode, hasFork);
            decoded = true;
        };
        if ((bits & xliCounted) && pass_ == TLogPass::Lives) {
            const int64_t order = Order();
            if (copies_ && inodes_ && std::binary_search(inodes_->begin(), inodes_->end(), number)) {
                decode();
                copies_->push_back(Copy(number, order, format, inode, hasFork));
                NoteTree(number, inode, hasFork);
            }
        }
        if ((bits & xliFork) && pass_ == TLogPass::Entries) {
            decode();
            if (forks_.size() < kMaxLoggedDirectories || forks_.count(number)) forks_[number] = std::move(inode.Extents);
            return true;
        }
        if (!(bits & xliShortForm)) return true;
        decode();
        TXFSLogDirectory directory;
        directory.Inode = number;
        directory.Generation = inode.Generation;
        entries_.clear();
        ParseXFSShortForm(inode.Local, info_.FileTypeInDirectory, entries_);
        Keep(found, directory, [](const TXFSDirectoryEntry&) { return true; });
        return true;
    }

    TXFSLoggedCopy Copy(int64_t number, int64_t order, int64_t format, const TXFSInode& inode, bool hasFork) const
    {
        TXFSLoggedCopy logged;
        logged.Inode = number;
        logged.Order = order;
        logged.Generation = inode.Generation;
        logged.InUse = inode.InUse();
        logged.Directory = inode.FileType == xftDirectory;
        // Without a logged fork the copy says nothing of the data places.
        logged.HasData = hasFork && inode.FileType == xftRegularFile && inode.Size > 0 && !inode.Extents.empty();
        logged.Size = inode.Size;
        logged.RecordBlock = static_cast<uint32_t>(recordStart_ / kBasicBlock);
        logged.Item = static_cast<uint32_t>(format);
        return logged;
    }

    bool InodeItem(int64_t format, int64_t& o, TXFSLog& found)
    {
        TXFSLogInodeFormat f;
        std::vector<std::pair<int64_t, int64_t>>& regions = inodeRegions_;
        regions.clear();
        if (!DecodeItem(format, o, f, regions)) return false;
        const size_t item = inodeItems_++;
        if (Replays()) return ReplayInodeItem(format, f, regions, plan_->Item(item), found);
        const int64_t number = f.Inode;
        TXFSInode inode;
        bool hasFork = false;
        if (!DecodeInode(f, regions, context_, inode, hasFork, pass_ == TLogPass::Scan)) return true;
        // Every copy of an inode, freed or in use, of any kind: the copies tell its lives apart.
        uint32_t* known = number > 0 ? copiesOf_.Find(number) : nullptr;
        // A copy is found again by its record's basic block, 32 bits (a log of up to 2 TiB).
        if (number > 0 && recordStart_ / kBasicBlock <= UINT32_MAX && (copiesOf_.size() < kMaxLoggedFiles || known)) {
            uint32_t& copies = known ? *known : copiesOf_.Add(number);
            if (copies < kMaxCopiesPerInode && copiesKept_ < kMaxLoggedCopies) {
                ++copiesKept_;
                ++copies;
                const int64_t order = Order();
                if (plan_) plan_->SetItem(item, xliCounted);
                if (copies_) {
                    copies_->push_back(Copy(number, order, format, inode, hasFork));
                    NoteTree(number, inode, hasFork);
                }
            }
        }
        if (!hasFork || inode.FileType != xftDirectory || number <= 0) return true;
        if (inode.Format != 1) {
            // Blocks on the volume: read once, after the walk, unless the walk read them.
            if (plan_) plan_->SetItem(item, xliFork);
            if (pass_ == TLogPass::Full && (forks_.size() < kMaxLoggedDirectories || forks_.count(number)))
                forks_[number] = std::move(inode.Extents);
            return true;
        }
        TXFSLogDirectory directory;
        directory.Inode = number;
        directory.Generation = inode.Generation;
        entries_.clear();
        reader_.ReadDirectory(drive_, inode, entries_);
        if (plan_) plan_->SetItem(item, xliShortForm);
        // The first pass lists nothing: the limit of directories is counted by the entries' pass.
        if (pass_ != TLogPass::Scan) Keep(found, directory, [](const TXFSDirectoryEntry&) { return true; });
        return true;
    }

    // The parsed entries into the log's list, the names of those `live` holds
    // as listed now; the directory is kept when it is known and has entries.
    template <typename Live>
    void Keep(TXFSLog& found, TXFSLogDirectory& directory, Live live)
    {
        // Each logged directory takes an order in every pass, so that the passes' orders agree.
        Order();
        const bool kept = directory.Inode > 0 && !entries_.empty();
        if (kept) ++directories_;
        if (pass_ == TLogPass::Scan) return;
        directory.First = found.Entries.size();
        if (pass_ == TLogPass::Entries) {
            if (!kept || !choice_) return;
            if (choice_->Directory) choice_->Directory(directory);
            for (const TXFSDirectoryEntry& e : entries_)
                if (choice_->Entry(directory, e)) found.Add(e);
            directory.Count = found.Entries.size() - directory.First;
            if (directory.Count > 0) found.Directories.push_back(directory);
            return;
        }
        if (pass_ == TLogPass::Lives) {
            // Only the names of the inodes asked for.
            for (const TXFSDirectoryEntry& e : entries_)
                if (live(e) && keys_ && std::binary_search(keys_->begin(), keys_->end(), uint32_t(e.Inode & 0xFFFFFFFF)) &&
                    found.Add(e))
                    listing_.push_back(found.Entries.size() - 1);
            return;
        }
        for (const TXFSDirectoryEntry& e : entries_) {
            if (!found.Add(e)) continue;
            if (live(e)) listing_.push_back(found.Entries.size() - 1);
            // Names of a directory not kept are needed only while listed.
            if (!kept && !live(e)) {
                found.Names.resize(found.Entries.back().Name);
                found.Entries.pop_back();
            }
        }
        directory.Count = found.Entries.size() - directory.First;
        if (kept) {
            found.Directories.push_back(directory);
        }
    }

    TXFS& reader_;
    PDriveInfo drive_;
    TXFSInfo& info_;
    std::vector<TXFSLoggedCopy>* copies_;  // where the pass keeps the copies it reads
    TLogPass pass_;
    TXFSLogPlan* plan_;                     // filled by a Scan pass, followed by the passes after it
    const std::vector<int64_t>* inodes_ = nullptr;
    const std::vector<uint32_t>* keys_ = nullptr;
    const TXFSLogEntryChoice* choice_ = nullptr;
    TXFSContext quiet_;
    TXFSContext context_;  // the first pass's: damage of tree nodes counted
    mutable std::vector<uint8_t> disk_;
    std::vector<std::pair<int64_t, int64_t>> inodeRegions_;
    size_t records_ = 0, directories_ = 0, inodeItems_ = 0, created_ = 0, lastUse_ = 0;
    bool littleEndian_ = false;
    int64_t recordOrder_ = 0;
    int64_t itemInRecord_ = 0;
    size_t copiesKept_ = 0;
    int64_t recordStart_ = 0;
    TCopyCounts copiesOf_;
    std::vector<TXFSDirectoryEntry> entries_;          // of the directory block or fork at hand
    int64_t Order() { return recordOrder_ | std::min<int64_t>(itemInRecord_++, 1023); }
    std::vector<uint8_t> data_;
    // A directory buffer's image as logged so far, and the last record that logged it.
    struct TImage {
        std::vector<uint8_t> Bytes;
        uint32_t Last = 0;
    };
    std::map<int64_t, TImage> buffers_;
    std::map<int64_t, std::vector<TXFSExtent>> forks_;  // the last logged fork of each directory kept in blocks
    // The blocks of files' trees as logged so far, by volume block: the
    // logged chunks' bytes and which chunks were logged.
    struct TTreeImage {
        std::vector<uint8_t> Bytes;
        std::vector<bool> Logged;
    };
    std::unordered_map<int64_t, TTreeImage> trees_;
    size_t treeBytes_ = 0;
    // Copies of files kept in trees waiting for their transaction's end: the
    // copy's index, its inode and the inode as logged, in on-disk form.
    struct TPendingTree {
        size_t Copy = 0;
        int64_t Inode = 0;
        std::vector<uint8_t> Disk;
    };
    std::vector<TPendingTree> pending_;
    std::vector<size_t> listing_;  // live names of the transaction under way (entries of the log's list)
    std::vector<std::vector<TXFSExtent>> treeLists_;
    size_t treeExtents_ = 0;
};

// The lists of tree extents the runs read into the layout; those of copies no run reads are dropped.
void KeepLoggedTrees(TXFSInfo& info, std::vector<std::vector<TXFSExtent>> lists)
{
    info.LoggedTrees.clear();
    for (TXFSLoggedRun& r : info.LoggedRuns) {
        if (r.Tree < 0 || size_t(r.Tree) >= lists.size()) {
            r.Tree = -1;
            continue;
        }
        info.LoggedTrees.push_back(std::move(lists[size_t(r.Tree)]));
        r.Tree = int64_t(info.LoggedTrees.size()) - 1;
    }
}

// The log's bytes on the volume; False when it has none or it lies outside.
bool LogPlace(const TXFSInfo& info, int64_t& logStart, int64_t& logBytes)
{
    if (info.JournalBlock <= 0 || info.JournalSize <= 0) return false;
    const int64_t first = XFSLinearBlock(info, info.JournalBlock);
    if (first < 0 || info.JournalSize > info.TotalBlockCount - first) return false;
    logStart = first * info.BlockSize;
    logBytes = info.JournalSize * info.BlockSize;
    return true;
}

// Every record of the log from its first block through `log`: up to a limit
// of listed directories, or, following a plan, as many records as the pass
// that made it read.
void RunLogPass(const TXFSInfo& info, TLogReader& log, TXFSLog& found, const TXFSLogPlan* follow)
{
    int64_t logStart = 0, logBytes = 0;
    if (!LogPlace(info, logStart, logBytes)) return;
    int64_t position = 0;
    while (position < logBytes && IsAnalysing) {
        if (follow && log.Records() >= follow->Records) break;
        if (!log.Record(logStart, logBytes, position, found)) {
            position += kBasicBlock;
            if (!log.NextHeader(logStart, logBytes, position)) break;
            continue;
        }
        if (log.Directories() > kMaxLoggedDirectories) break;
        ProcessMessages();
    }
}

}  // namespace

void TXFS::ReadLog(PDriveInfo drive, TXFSLog& found)
{
    TXFSInfo& info = XFSInfoOf(*drive);
    info.LoggedRuns.clear();
    info.LoggedTrees.clear();
    FLoggedCopy = TLoggedCopyCache();
    std::vector<TXFSLoggedCopy> copies;
    std::vector<std::vector<TXFSExtent>> trees;
    {
        TLogReader log(*this, drive, &copies);
        RunLogPass(info, log, found, nullptr);
        log.Finish(found);
        trees = log.TakeTrees();
        log.MoveForks(found);
    }  // the buffers' images and the counts go before the lists are packed
    found.SortListed();
    found.Entries.shrink_to_fit();
    found.Names.shrink_to_fit();
    info.LoggedRuns = XFSLoggedRuns(std::move(copies));
    KeepLoggedTrees(info, std::move(trees));
    // The pass's scratch (buffer images, counts, lists before packing) was freed in pieces.
    ReturnFreeHeapPages();
}

void TXFS::ScanLog(PDriveInfo drive, TXFSLogPlan& plan)
{
    TXFSInfo& info = XFSInfoOf(*drive);
    info.LoggedRuns.clear();
    info.LoggedTrees.clear();
    FLoggedCopy = TLoggedCopyCache();
    plan = TXFSLogPlan();
    {
        TXFSLog none;
        TLogReader log(*this, drive, nullptr, TLogPass::Scan, &plan);
        RunLogPass(info, log, none, nullptr);
        log.FillPlan();
    }
    ReturnFreeHeapPages();
}

void TXFS::ReadLogEntries(PDriveInfo drive, TXFSLogPlan& plan, const TXFSLogEntryChoice& choice, TXFSLog& found)
{
    {
        TLogReader log(*this, drive, nullptr, TLogPass::Entries, &plan);
        log.Choose(&choice);
        RunLogPass(XFSInfoOf(*drive), log, found, &plan);
        // The copies' pass stops where this one stopped.
        plan.Records = log.Records();
        log.MoveForks(found);
    }
    found.Entries.shrink_to_fit();
    found.Names.shrink_to_fit();
}

void TXFS::ReadLogLives(PDriveInfo drive, const TXFSLogPlan& plan, const std::vector<int64_t>& inodes,
                        TXFSLog& found)
{
    TXFSInfo& info = XFSInfoOf(*drive);
    info.LoggedRuns.clear();
    info.LoggedTrees.clear();
    FLoggedCopy = TLoggedCopyCache();
    std::vector<uint32_t> keys;
    keys.reserve(inodes.size());
    for (const int64_t inode : inodes) keys.push_back(uint32_t(inode & 0xFFFFFFFF));
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::vector<TXFSLoggedCopy> copies;
    std::vector<std::vector<TXFSExtent>> trees;
    {
        TLogReader log(*this, drive, &copies, TLogPass::Lives, const_cast<TXFSLogPlan*>(&plan));
        log.Only(&inodes, &keys);
        RunLogPass(info, log, found, &plan);
        log.Finish(found);
        trees = log.TakeTrees();
    }
    found.SortListed();
    found.Entries.shrink_to_fit();
    found.Names.shrink_to_fit();
    info.LoggedRuns = XFSLoggedRuns(std::move(copies));
    KeepLoggedTrees(info, std::move(trees));
}

std::vector<TXFSLoggedRun> XFSLoggedRuns(std::vector<TXFSLoggedCopy> copies)
{
    // By inode, each inode's copies by order, those of one order in the order
    // they were read in (by place in the log).
    std::sort(copies.begin(), copies.end(), [](const TXFSLoggedCopy& a, const TXFSLoggedCopy& b) {
        return std::tie(a.Inode, a.Order, a.RecordBlock, a.Item) < std::tie(b.Inode, b.Order, b.RecordBlock, b.Item);
    });
    // A run ends where the generation or the state changes. Copies of an
    // inode that share an order each stay a run of their own.
    const auto runs = [&](const auto& take) {
        for (size_t i = 0; i < copies.size();) {
            size_t end = i + 1;
            bool shared = false;
            for (; end < copies.size() && copies[end].Inode == copies[i].Inode; ++end)
                shared = shared || copies[end].Order == copies[end - 1].Order;
            for (size_t k = i; k < end; ++k) {
                const TXFSLoggedCopy& c = copies[k];
                const bool starts = k == i || shared || c.Generation != copies[k - 1].Generation ||
                                    c.InUse != copies[k - 1].InUse;
                take(c, starts);
            }
            i = end;
        }
    };
    size_t count = 0;
    runs([&](const TXFSLoggedCopy&, bool starts) { count += starts ? 1 : 0; });
    std::vector<TXFSLoggedRun> result;
    result.reserve(count);
    int64_t inode = 0;
    size_t copiesOfInode = 0;
    runs([&](const TXFSLoggedCopy& c, bool starts) {
        copiesOfInode = c.Inode == inode ? copiesOfInode + 1 : 1;
        inode = c.Inode;
        if (starts) result.push_back({c.Inode, c.Order, 0, c.Generation, 0, 0, c.InUse, false, c.Directory});
        TXFSLoggedRun& run = result.back();
        if (c.HasData) {
            run.HasData = true;
            run.DataOrder = c.Order;
            run.RecordBlock = c.RecordBlock;
            run.Item = c.Item;
            run.Tree = c.Tree;
            run.LaterSize = -1;
        } else if (c.InUse) {
            run.LaterSize = c.Size;
        }
        if (copiesOfInode >= kMaxCopiesPerInode) run.LaterCopiesDropped = true;
    });
    return result;
}

const TXFSLoggedFile* TXFS::DecodeLoggedCopy(PDriveInfo drive, size_t index)
{
    TXFSInfo& info = XFSInfoOf(*drive);
    if (index >= info.LoggedRuns.size()) return nullptr;
    TLoggedCopyCache& cache = FLoggedCopy;
    if (cache.Info == &info && cache.Copy == index) return &cache.File;
    const TXFSLoggedRun& copy = info.LoggedRuns[index];
    const int64_t first = XFSLinearBlock(info, info.JournalBlock);
    if (info.JournalBlock <= 0 || info.JournalSize <= 0 || first < 0 || info.JournalSize > info.TotalBlockCount - first)
        return nullptr;
    const int64_t logStart = first * info.BlockSize, logBytes = info.JournalSize * info.BlockSize;
    const int64_t record = int64_t(copy.RecordBlock) * kBasicBlock;
    TLogReader log(*this, drive);
    if (cache.Info == &info && cache.Record == record) {
        log.Use(std::move(cache.Data), cache.LittleEndian);
    } else {
        int64_t position = record;
        if (!log.Load(logStart, logBytes, position)) return nullptr;
    }
    cache = TLoggedCopyCache();
    cache.Info = &info;
    // Tree nodes of the fork read as the pass read them, without counting their damage twice.
    TXFSContext context = Context(drive);
    const TBlockGeometry g = BlockGeometryOf(*drive, info.BlockSize);
    const bool tree = copy.Tree >= 0 && size_t(copy.Tree) < info.LoggedTrees.size();
    context.ReadBlock = [drive, g, &info, tree](int64_t block, std::vector<uint8_t>& out) {
        out.assign(static_cast<size_t>(info.BlockSize), 0);
        // A tree read through its logged blocks in the pass is not read again.
        return !tree && ReadVolumeBytes(drive, g, block * info.BlockSize, info.BlockSize, out.data()) == 0;
    };
    TXFSInode inode;
    bool hasFork = false;
    const bool decoded = log.LoggedInode(copy.Item, context, inode, hasFork);
    if (tree) inode.Extents = info.LoggedTrees[size_t(copy.Tree)];
    cache.Record = record;
    cache.LittleEndian = log.LittleEndian();
    cache.Data = std::move(log.Data());
    if (!decoded) return nullptr;
    TXFSLoggedFile& f = cache.File;
    f.Order = copy.DataOrder;
    f.Generation = copy.Generation;
    f.InUse = copy.InUse;
    f.HasData = copy.HasData;
    if (f.HasData) {
        f.Size = copy.LaterSize >= 0 ? copy.LaterSize : inode.Size;
        f.Accessed = inode.dtAccessed;
        f.Modified = inode.dtModified;
        f.Changed = inode.dtChanged;
        f.Created = inode.dtCreated;
        f.Extents = std::move(inode.Extents);
    }
    cache.Copy = index;
    return &f;
}

void TXFS::AnalyseLog(TDriveContext context, const TXFSLog& found, TXFSReported& reported,
                      const std::function<bool(TFile&)>& emit)
{
    for (const TXFSLogDirectory& directory : found.Directories) {
        for (size_t i = directory.First; i < directory.First + directory.Count; ++i) {
            if (!IsAnalysing) return;
            const TXFSDirectoryEntry e = found.Entry(i);
            if (!AnalyseLogEntry(&context.Drive, context.Number, e, directory.Inode, reported, emit, directory.Stale))
                return;
        }
        ProcessMessages();
    }
}

bool TXFS::LogEntryWanted(PDriveInfo drive, const TXFSDirectoryEntry& e, int64_t directory, bool stale,
                          const TXFSReported& reported)
{
    if (e.Inode <= 0 || e.Inode == directory || e.FileName.empty() || e.FileType == xftOther) return false;
    const int64_t key = directory == XFSInfoOf(*drive).RootInode ? CLUSTER_ROOT_DIR
                        : stale                                  ? StaleFolderKey(directory)
                                                                 : directory;
    return !reported.Contains(key, e.FileName, e.Inode);
}

TXFSInode TXFSLog::Fork(size_t i) const
{
    TXFSInode inode;
    inode.FileType = xftDirectory;
    inode.Format = XFS_FORMAT_EXTENTS;
    const TFork& f = Forks[i];
    inode.Extents.assign(ForkExtents.begin() + f.First, ForkExtents.begin() + f.First + f.Count);
    return inode;
}

TXFSDirectoryEntry TXFSLog::Entry(size_t i) const
{
    const TXFSLogEntry& e = Entries[i];
    return {e.Inode, e.Deleted, e.FileType, std::string(NameAt(e.Name, e.Length))};
}

bool TXFSLog::Add(const TXFSDirectoryEntry& e)
{
    if (e.FileName.size() > UINT16_MAX || Names.size() + e.FileName.size() > UINT32_MAX || Entries.size() >= UINT32_MAX)
        return false;
    Entries.push_back({e.Inode, uint32_t(Names.size()), uint16_t(e.FileName.size()), e.Deleted, e.FileType});
    Names += e.FileName;
    return true;
}

void TXFSLog::Listed(size_t i, int64_t order, size_t most)
{
    if (full_) return;
    // Below `most` entries there are fewer than `most` names; at it, merged to tell.
    if (listed_.size() >= most) {
        Merge();
        if (listed_.size() >= most) {
            full_ = true;
            return;
        }
    }
    listed_.push_back({order, uint32_t(i)});
}

void TXFSLog::Merge()
{
    const auto before = [this](const TListed& a, const TListed& b) {
        if (KeyOf(a) != KeyOf(b)) return KeyOf(a) < KeyOf(b);
        const int c = NameOf(a).compare(NameOf(b));
        return c != 0 ? c < 0 : a.Order > b.Order;
    };
    std::sort(listed_.begin(), listed_.end(), before);
    // The first of equal names has the latest order.
    const auto same = [this](const TListed& a, const TListed& b) {
        return KeyOf(a) == KeyOf(b) && NameOf(a) == NameOf(b);
    };
    listed_.erase(std::unique(listed_.begin(), listed_.end(), same), listed_.end());
}

void TXFSLog::SortListed()
{
    Merge();
    listed_.shrink_to_fit();
}

int64_t TXFSLog::ListedAt(int64_t inode, std::string_view name) const
{
    const uint32_t key = uint32_t(inode & 0xFFFFFFFF);
    const auto it = std::lower_bound(listed_.begin(), listed_.end(), std::pair{key, name},
                                     [this](const TListed& a, const std::pair<uint32_t, std::string_view>& b) {
                                         if (KeyOf(a) != b.first) return KeyOf(a) < b.first;
                                         return NameOf(a) < b.second;
                                     });
    if (it == listed_.end() || KeyOf(*it) != key || NameOf(*it) != name) return -1;
    return it->Order;
}

void TXFSReported::Listed(const TFile& file, int64_t number)
{
    const TFileInfo& f = file.FileInfo;
    // Found in the catalog later only when it holds the entry as given.
    const bool inCatalog = number >= first_ && drive_ >= 0 && size_t(drive_) < Drives.List.size() &&
                           f.aDriveNumber == drive_ && Files.DriveNumber(number) == drive_ &&
                           Files.ParentCluster(number) == file.ParentCluster &&
                           Files.FirstCluster(number) == f.FirstCluster && Files.Name(number) == f.strName;
    if (!inCatalog) kept_.insert({file.ParentCluster, f.strName, f.FirstCluster});
}

bool TXFSReported::Contains(int64_t key, const std::string& name, int64_t inode) const
{
    if (kept_.count({key, name, inode})) return true;
    if (drive_ < 0 || size_t(drive_) >= Drives.List.size()) return false;
    const TChildList* children = ParentIndexOf(Drives.List[size_t(drive_)]).Find(key);
    if (!children) return false;
    for (const int64_t n : *children)
        if (n >= first_ && Files.FirstCluster(n) == inode && Files.Name(n) == name) return true;
    return false;
}

bool TXFSReported::Insert(int64_t key, const std::string& name, int64_t inode)
{
    if (Contains(key, name, inode)) return false;
    kept_.insert({key, name, inode});
    return true;
}

bool TXFS::AnalyseLogEntry(PDriveInfo drive, int32_t driveNumber, const TXFSDirectoryEntry& e, int64_t directory,
                           TXFSReported& reported, const std::function<bool(TFile&)>& emit, bool stale)
{
    const TXFSInfo& info = XFSInfoOf(*drive);
    if (e.Inode <= 0 || e.Inode == directory || e.FileName.empty() || e.FileType == xftOther) return true;
    const int64_t key = directory == info.RootInode ? CLUSTER_ROOT_DIR : stale ? StaleFolderKey(directory) : directory;
    if (!reported.Insert(key, e.FileName, e.Inode)) return true;
    TFile file;
    TFileInfo& f = file.FileInfo;
    TFiles::ClearInfo(f, driveNumber);
    file.ParentCluster = key;
    f.strName = e.FileName;
    f.FirstCluster = e.Inode;
    f.blnDeleted = true;
    f.blnFolder = e.FileType == xftDirectory;
    TXFSInode inode;
    // The inode tells size and times while nothing else uses it; a freed one
    // leaves them to the log's copy of the name's own life.
    const bool readable = ReadInode(drive, e.Inode, inode);
    const bool own = !readable || !inode.InUse();
    if (readable && own && (inode.FileType == xftRegularFile || inode.FileType == xftDirectory)) {
        f.blnFolder = inode.FileType == xftDirectory;
        f.aSize = f.blnFolder ? 0 : inode.Size;
        f.TimeStamp.dtCreated = inode.dtCreated;
        f.TimeStamp.dtModified = inode.dtModified;
        f.TimeStamp.dtAccessed = inode.dtAccessed;
        f.TimeStamp.dtMetadataModified = inode.dtChanged;
    }
    // A folder name whose inode is a live object's now never takes that object's children.
    if (f.blnFolder && !own) f.FirstCluster = StaleFolderKey(e.Inode);
    if (!f.blnFolder && f.aSize == 0) {
        if (const TXFSLoggedFile* copy = LoggedCopyOf(drive, e.Inode, e.FileName, readable ? &inode : nullptr))
            TakeLoggedCopy(f, *copy);
    }
    f.DefaultSize = f.aSize;
    return emit(file);
}
