// UFS directories: records with the deleted entries left in the slack of
// live records, the walk from the root into the catalog, and the scan of
// the fragments the walk found unused for the first blocks of deleted
// directories.
#include <algorithm>
#include <set>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/ufs/e_uUFS.h"
#include "foundation/uFunctions.h"
#include "foundation/uMessageLoop.h"
#include "foundation/uUnicode.h"

namespace {

constexpr int64_t kRecordHeader = 8;  // inode, record length, type, name length
constexpr int64_t kScanChunkBytes = int64_t(1) << 20;
constexpr int64_t kDirectoryChunk = 512;

// The volume's fragments that the drive holds.
int64_t DriveFragments(const TDriveInfo& drive, const TUFSInfo& info)
{
    if (drive.SectorsCount <= 0 || drive.BytesPerSector <= 0) return info.TotalBlocks;
    return std::min(info.TotalBlocks, drive.SectorsCount * drive.BytesPerSector / info.BlockSize);
}

// The shortest record that holds a name of n bytes.
int64_t MinimalRecord(int64_t nameLength) { return nameLength == 0 ? 0 : (nameLength + kRecordHeader + 4) / 4 * 4; }

bool IsControl(uint8_t c) { return c < 0x20 || c == 0x7F; }

// A live record's name as text. No UFS name holds a control character: one
// that does is damaged, and kept as it is (trimming could leave nothing of it).
std::string LiveName(std::span<const uint8_t> name)
{
    const auto end = std::find(name.begin(), name.end(), uint8_t(0));
    if (std::none_of(name.begin(), end, IsControl))
        return DecodeBufferText(teUTF8, name, 0, static_cast<int64_t>(name.size()));
    const auto length = static_cast<size_t>(end - name.begin());
    return SanitizeUtf8(std::string_view(reinterpret_cast<const char*>(name.data()), length));
}

bool HoldsControl(const std::string& name)
{
    return std::any_of(name.begin(), name.end(), [](char c) { return IsControl(uint8_t(c)); });
}

// The records of one chunk; what stopped the parse short of the chunk's end.
TUFSStatus ParseRecords(std::span<const uint8_t> buf, bool bigEndian, bool requireDot,
                        std::vector<TUFSDirectoryEntry>& entries, int64_t* consumed)
{
    const int64_t size = static_cast<int64_t>(buf.size());
    if (requireDot && !UFSStartsDirectory(buf, 0, bigEndian)) return TUFSStatus::BadMagic;
    int64_t p = 0, liveEnd = 0;
    bool first = true;
    TUFSDirectoryRecord r;
    while (p < size) {
        if (p < liveEnd && p + kRecordHeader > liveEnd) {
            p = liveEnd;  // slack too short for another record
            continue;
        }
        if (!DecodeUFSDirectoryRecord(buf, p, bigEndian, r)) return TUFSStatus::OutOfRange;
        const bool inSlack = p < liveEnd;
        int64_t nameLength = r.NameLength;
        int64_t step = MinimalRecord(nameLength);
        if (inSlack) {
            // A stale name is cut at the end of the live record whose slack holds it.
            nameLength = std::min(nameLength, liveEnd - p - kRecordHeader);
            if (nameLength <= 0) {
                p = liveEnd;
                continue;
            }
        } else {
            if (p + r.Length > size) return TUFSStatus::OutOfRange;
            if (r.Length < kRecordHeader || r.Length % 4 != 0 || step > r.Length) return TUFSStatus::BadValue;
            liveEnd = p + r.Length;
            if (nameLength == 0) {
                // A chunk never used since its directory grew: nothing but its length.
                if (r.Inode != 0) return TUFSStatus::BadValue;
                p = liveEnd;
                first = false;
                continue;
            }
        }
        std::span<const uint8_t> name = buf.subspan(static_cast<size_t>(p + kRecordHeader), static_cast<size_t>(nameLength));
        if (inSlack) {
            // Stale bytes: the name ends at its first zero byte.
            const auto zero = std::find(name.begin(), name.end(), uint8_t(0));
            name = name.first(static_cast<size_t>(zero - name.begin()));
            step = std::max<int64_t>(MinimalRecord(static_cast<int64_t>(name.size())), 4);
        }
        std::string text =
            inSlack ? DecodeBufferText(teUTF8, name, 0, static_cast<int64_t>(name.size())) : LiveName(name);
        if (text == "." && !first) return TUFSStatus::BadValue;
        if (!text.empty() && !(inSlack && (text == "." || text == ".." || r.Inode == 0))) {
            // A live record whose inode is 0 is a deleted first entry of its chunk: its name stays.
            entries.push_back({r.Inode, inSlack || r.Inode == 0, UFSFileTypeOf(r.Type), std::move(text)});
        }
        p += step;
        if (p > liveEnd) p = liveEnd;
        else if (consumed) *consumed += step;
        first = false;
    }
    return TUFSStatus::Ok;
}

}  // namespace

TUFSFileType UFSFileTypeOf(int64_t kind)
{
    switch (kind) {
    case 1: return uftFIFO;
    case 2: return uftCharacterDevice;
    case 4: return uftDirectory;
    case 6: return uftBlockDevice;
    case 8: return uftRegularFile;
    case 10: return uftSymbolicLink;
    case 12: return uftSocket;
    case 14: return uftWhiteout;
    default: return uftUnknown;
    }
}

bool ParseUFSDirectoryBlock(std::span<const uint8_t> buf, bool bigEndian, bool requireDot,
                            std::vector<TUFSDirectoryEntry>& entries, int64_t* consumed)
{
    return ParseRecords(buf, bigEndian, requireDot, entries, consumed) == TUFSStatus::Ok;
}

void TUFS::ReadDirectory(PDriveInfo drive, const TBlockRuns& runs, int64_t size, std::vector<TUFSDirectoryEntry>& entries,
                         bool live)
{
    TUFSInfo& info = UFSInfoOf(*drive);
    const TBlockGeometry g = BlockGeometryOf(*drive, info.BlockSize);
    std::vector<uint8_t> buf(static_cast<size_t>(info.BlockSize));
    // A folder holds whole chunks: a size that does not is damage, and the fragments it names are read whole.
    if (size <= 0 || size % kDirectoryChunk != 0) {
        if (live) ++info.Damage.FolderSizesWrong;
        int64_t covered = 0;
        for (const TBlockRun& run : runs) covered += run.Count * info.BlockSize;
        size = std::max(size, covered);
    }
    int64_t fileFragment = 0;
    for (const TBlockRun& run : runs) {
        if (fileFragment * info.BlockSize >= size) break;
        if (run.Hole()) {
            fileFragment += run.Count;  // a hole holds no records
            continue;
        }
        for (int64_t j = 0; j < run.Count && fileFragment * info.BlockSize < size; ++j, ++fileFragment) {
            if (!IsAnalysing) return;
            if (ReadVolumeBytes(drive, g, (run.Start + j) * info.BlockSize, info.BlockSize, buf.data()) > 0) {
                info.Damage.UnreadableBytes += info.BlockSize;
                continue;
            }
            const int64_t length = std::min(info.BlockSize, size - fileFragment * info.BlockSize);
            const TUFSStatus status = ParseRecords(std::span(buf).first(static_cast<size_t>(length)), info.BigEndian,
                                                   fileFragment == 0, entries, nullptr);
            if (status != TUFSStatus::Ok && live) info.Damage.CountDirectoryBlock(status);
        }
        ProcessMessages();
    }
}

namespace {

// Fragments the walk met, one bit each, per cylinder group. Only fragments
// the drive holds are mapped; a damaged layout whose map would be too large,
// or whose files claim the volume many times over, stops being marked.
class TFragmentMap {
public:
    TFragmentMap(const TUFSInfo& info, int64_t fragments)
        : info_(info), fragments_(fragments), budget_(fragments / 8 <= kMaxMapBytes ? 4 * fragments + (1 << 20) : 0)
    {
    }

    // Fragments of the volume that lie on the drive.
    int64_t Fragments() const { return fragments_; }

    void Mark(const TBlockRuns& runs)
    {
        for (const TBlockRun& run : runs)
            if (!run.Hole())
                for (int64_t f = run.Start; f < run.Start + run.Count && budget_ > 0; ++f, --budget_) Set(f);
    }
    bool Marked(int64_t fragment) const
    {
        const int64_t group = fragment / info_.BlocksPerGroup, bit = fragment % info_.BlocksPerGroup;
        if (group >= static_cast<int64_t>(groups_.size()) || bit / 8 >= static_cast<int64_t>(groups_[group].size()))
            return false;
        return groups_[group][bit / 8] & (1 << (bit % 8));
    }
    bool Touched(int64_t group) const
    {
        return group < static_cast<int64_t>(groups_.size()) && !groups_[group].empty();
    }

private:
    void Set(int64_t fragment)
    {
        if (fragment < 0 || fragment >= fragments_) return;
        const int64_t group = fragment / info_.BlocksPerGroup, bit = fragment % info_.BlocksPerGroup;
        if (group >= static_cast<int64_t>(groups_.size())) groups_.resize(static_cast<size_t>(group + 1));
        std::vector<uint8_t>& map = groups_[group];
        if (map.empty()) {
            const int64_t length = std::min(info_.BlocksPerGroup, fragments_ - group * info_.BlocksPerGroup);
            map.assign(static_cast<size_t>((length + 7) / 8), 0);
        }
        map[bit / 8] |= uint8_t(1 << (bit % 8));
    }

    static constexpr int64_t kMaxMapBytes = int64_t(256) << 20;
    const TUFSInfo& info_;
    int64_t fragments_;
    int64_t budget_;
    std::vector<std::vector<uint8_t>> groups_;
};

struct TWalkFolder {
    int64_t Inode = 0;
    bool Deleted = false;
    TUFSInode Core;
};

class TUFSWalk {
public:
    using TEmit = std::function<bool(TFile& file)>;

    // intoCatalog: entries the catalog holds already are not emitted again.
    TUFSWalk(TUFS& reader, PDriveInfo drive, int32_t driveNumber, bool intoCatalog, TEmit emit)
        : reader_(reader), drive_(drive), info_(UFSInfoOf(*drive)), driveNumber_(driveNumber),
          intoCatalog_(intoCatalog), emit_(std::move(emit)), map_(info_, DriveFragments(*drive, info_))
    {
    }

    bool Stopped() const { return stopped_ || !IsAnalysing; }
    const TFragmentMap& Map() const { return map_; }
    int64_t Listed() const { return listed_; }

    void Tree(bool rootOnly, int64_t totalInodes)
    {
        TUFSInode root;
        if (!reader_.ReadRoot(drive_, root)) return;
        map_.Mark(root.Runs);
        queue_.Push(kRootInode, false, {kRootInode, false, std::move(root)});
        while (!queue_.Empty() && !Stopped()) {
            TWalkFolder folder = queue_.Pop();
            std::vector<TUFSDirectoryEntry> entries;
            reader_.ReadDirectory(drive_, folder.Core.Runs, folder.Core.Size, entries, !folder.Deleted);
            Add(entries, folder.Inode, folder.Deleted, rootOnly, true);
            if (totalInodes > 0) ReportReaderProgress(0.25 * std::min(1.0, double(listed_) / double(totalInodes)));
            if (rootOnly) break;
        }
    }

    // Entries of a directory block found by the scan: deleted, under the folder their "." names.
    void AddFound(const std::vector<TUFSDirectoryEntry>& entries, int64_t dotInode)
    {
        Add(entries, dotInode, true, false, false);
    }

private:
    static constexpr int64_t kRootInode = 2;

    void Add(const std::vector<TUFSDirectoryEntry>& entries, int64_t folderInode, bool folderDeleted, bool rootOnly,
             bool walk)
    {
        const int64_t key = folderInode == kRootInode ? CLUSTER_ROOT_DIR : folderInode;
        std::set<std::pair<std::string, int64_t>> live, seen;
        for (const TUFSDirectoryEntry& e : entries)
            if (!e.Deleted) live.insert({e.FileName, e.Inode});
        for (const TUFSDirectoryEntry& e : entries) {
            if (Stopped()) return;
            if (e.FileName == "." || e.FileName == ".." || e.Inode == folderInode) continue;
            if (!seen.insert({e.FileName, e.Inode}).second) continue;
            if (e.Deleted && live.count({e.FileName, e.Inode})) continue;
            if (e.FileType != uftDirectory && e.FileType != uftRegularFile && e.FileType != uftUnknown) continue;
            ++listed_;
            TUFSInode inode;
            bool readable = reader_.ReadInode(drive_, e.Inode, true, inode);
            // A deleted name whose inode is in use again has no data of its own.
            const bool deleted = folderDeleted || e.Deleted;
            if (readable && deleted && inode.Links > 0) readable = false;
            if (readable && !deleted && e.FileType == uftDirectory && inode.FileType != uftDirectory &&
                HoldsOwnDot(inode, e.Inode)) {
                // The folder's record and its "." agree: the inode's mode is damaged.
                inode.FileType = uftDirectory;
                ++info_.Damage.FolderModesWrong;
            }
            TFile file;
            TFileInfo& f = file.FileInfo;
            TFiles::ClearInfo(f, driveNumber_);
            file.ParentCluster = key;
            f.strName = e.FileName;
            f.blnDeleted = deleted;
            f.blnFolder = readable ? inode.FileType == uftDirectory : e.FileType == uftDirectory;
            if (readable) {
                f.FirstCluster = e.Inode;
                TakeInodeFacts(f, inode, inode.Runs.size());
                if (!deleted) map_.Mark(inode.Runs);
            } else if (!f.blnFolder) {
                // No inode to give its size and blocks: its bytes are not known.
                f.Overwritten = owWhole;
            }
            if (!walk && intoCatalog_ && Files.IsAdded(f, key)) continue;
            if (!deleted && HoldsControl(e.FileName)) ++info_.Damage.ControlNames;
            if (!emit_(file)) {
                stopped_ = true;
                return;
            }
            if (walk && !rootOnly && readable && f.blnFolder && !deleted) {
                if (!queue_.Push(e.Inode, false, {e.Inode, false, std::move(inode)})) info_.Damage.DirectoryLoop = true;
            }
            ProcessMessages();
        }
    }

    // Whether the inode's data begins with a "." record naming the inode.
    bool HoldsOwnDot(const TUFSInode& inode, int64_t number)
    {
        if (inode.Runs.empty()) return false;
        std::vector<TUFSDirectoryEntry> entries;
        reader_.ReadDirectory(drive_, inode.Runs, std::min<int64_t>(inode.Size, kDirectoryChunk), entries, false);
        return !entries.empty() && entries.front().FileName == "." && entries.front().Inode == number;
    }

    TUFS& reader_;
    PDriveInfo drive_;
    TUFSInfo& info_;
    int32_t driveNumber_;
    bool intoCatalog_;
    TEmit emit_;
    TFragmentMap map_;
    bool stopped_ = false;
    int64_t listed_ = 0;
    TFolderQueue<TWalkFolder> queue_;
};

// Reads the unused fragments of the groups the walk touched, in large
// pieces, and hands every directory start found there (a "." and ".."
// record), with the directory chunks that follow it, to found.
void ScanFreeFragments(PDriveInfo drive, const TUFSInfo& info, const TFragmentMap& map,
                       const std::function<void(const std::vector<TUFSDirectoryEntry>&, int64_t dotInode)>& found)
{
    const TBlockGeometry g = BlockGeometryOf(*drive, info.BlockSize);
    const int64_t chunkFragments = std::max<int64_t>(1, kScanChunkBytes / info.BlockSize);
    const int64_t inodeTable = (info.InodesPerGroup * UFSInodeSize(info.UFS2) + info.BlockSize - 1) / info.BlockSize;
    // Directory records never cross a chunk of this size.
    const int64_t dirChunk = std::min<int64_t>(kDirectoryChunk, info.BlockSize);
    std::vector<int64_t> groups;
    for (int64_t group = 0; group < info.TotalGroups; ++group)
        if (map.Touched(group)) groups.push_back(group);
    std::vector<uint8_t> buf;
    for (size_t j = 0; j < groups.size() && IsAnalysing; ++j) {
        const int64_t group = groups[j], base = group * info.BlocksPerGroup;
        const int64_t end = std::min(map.Fragments(), base + info.BlocksPerGroup);
        // Data lies before the group's superblock copy (groups after the first) and after its inode table.
        const int64_t metaFirst = group == 0 ? 0 : UFSGroupStart(info, group) + info.OffsetSuperblock;
        const int64_t metaEnd = UFSGroupStart(info, group) + info.OffsetInodes + inodeTable;
        for (int64_t chunk = base; chunk < end && IsAnalysing; chunk += chunkFragments) {
            const int64_t count = std::min(chunkFragments, end - chunk);
            if (chunk + count <= metaEnd && chunk >= metaFirst) continue;
            buf.assign(static_cast<size_t>(count * info.BlockSize), 0);
            ReadVolumeBytes(drive, g, chunk * info.BlockSize, count * info.BlockSize, buf.data());
            const auto unused = [&](int64_t i) {
                const int64_t f = chunk + i;
                return !(f >= metaFirst && f < metaEnd) && !map.Marked(f);
            };
            const int64_t perFragment = info.BlockSize / dirChunk;
            for (int64_t i = 0; i < count; ++i) {
                if (!unused(i)) continue;
                const auto piece = [&](int64_t k) {
                    return std::span<const uint8_t>(buf).subspan(static_cast<size_t>(k * dirChunk), static_cast<size_t>(dirChunk));
                };
                const int64_t firstPiece = i * perFragment;
                if (!UFSStartsDirectory(piece(firstPiece), 0, info.BigEndian)) continue;
                std::vector<TUFSDirectoryEntry> entries;
                if (!ParseUFSDirectoryBlock(piece(firstPiece), info.BigEndian, true, entries)) continue;
                // The chunks that follow, while they are unused and parse whole, belong to the same directory.
                int64_t k = firstPiece + 1;
                for (; k < count * perFragment && unused(k / perFragment); ++k) {
                    const auto next = piece(k);
                    if (std::all_of(next.begin(), next.end(), [](uint8_t b) { return b == 0; }) ||
                        UFSStartsDirectory(next, 0, info.BigEndian))
                        break;
                    std::vector<TUFSDirectoryEntry> more;
                    if (!ParseUFSDirectoryBlock(next, info.BigEndian, false, more)) break;
                    entries.insert(entries.end(), more.begin(), more.end());
                }
                i = (k - 1) / perFragment;
                found(entries, entries.front().Inode);
            }
            ReportReaderProgress(0.25 + 0.75 * (double(chunk + count - base) / double(std::max<int64_t>(1, end - base)) +
                                                double(j)) / double(groups.size()));
            ProcessMessages();
        }
    }
}

}  // namespace

void TUFS::DoBeforeAnalyse(TDriveContext context) { UFSInfoOf(context.Drive).Damage = TUFSDamage(); }

void TUFS::DoAfterAnalyse(TDriveContext) {}

void TUFS::AnalyseSystem(TDriveContext context)
{
    TDriveInfo& drive = context.Drive;
    RunReaderAnalysis(drive, {
        [&] { DoBeforeAnalyse(context); },
        [&] { return GetDriveInfo(&drive); },
        [&] {
            TUFSWalk walk(*this, &drive, context.Number, true, [](TFile& file) {
                Files.Add(file.FileInfo, file.ParentCluster, true);
                return true;
            });
            const TUFSInfo& info = UFSInfoOf(drive);
            walk.Tree(false, info.UsedInodes);
            if (!IsAnalysing) return;
            ScanFreeFragments(&drive, info, walk.Map(), [&](const std::vector<TUFSDirectoryEntry>& entries, int64_t dot) {
                walk.AddFound(entries, dot);
            });
        },
        [&] { DoAfterAnalyse(context); },
        nullptr,
    });
}

void TUFS::GetFiles(PDriveInfo drive, TFileArray& result, bool rootDirOnly, const TOnFilesGotten& onFilesGotten)
{
    if (!drive || !IsAnalysing || !GetDriveInfo(drive)) return;
    bool canBreak = false;
    TUFSWalk walk(*this, drive, -1, false, [&](TFile& file) {
        result.push_back(file);
        if (onFilesGotten) onFilesGotten(drive, TFileArray{file}, canBreak);
        return !canBreak;
    });
    walk.Tree(rootDirOnly, 0);
}

bool TUFS::ReadRoot(PDriveInfo drive, TUFSInode& result)
{
    if (!drive || !IsSystemFilled(*drive)) return false;
    TUFSInfo& info = UFSInfoOf(*drive);
    constexpr int64_t kRoot = 2;
    const auto isRoot = [&](TUFSInode& inode) {
        if (!ReadInode(drive, kRoot, true, inode) || inode.FileType != uftDirectory || inode.Runs.empty() ||
            inode.Runs[0].Hole())
            return false;
        std::vector<uint8_t> block(static_cast<size_t>(info.BlockSize));
        if (ReadVolumeBytes(drive, BlockGeometryOf(*drive, info.BlockSize), inode.Runs[0].Start * info.BlockSize,
                            info.BlockSize, block.data()) > 0)
            return false;
        std::vector<TUFSDirectoryEntry> entries;
        const auto first = std::span<const uint8_t>(block).first(static_cast<size_t>(std::min(info.BlockSize, inode.Size)));
        if (!ParseUFSDirectoryBlock(first, info.BigEndian, true, entries)) return false;
        // "." and ".." of the root both name inode 2.
        TUFSDirectoryRecord dot, dotDot;
        return DecodeUFSDirectoryRecord(first, 0, info.BigEndian, dot) && dot.Inode == kRoot && dot.Length >= 12 &&
               dot.Length + 4 <= int64_t(first.size()) &&
               DecodeUFSDirectoryRecord(block, dot.Length, info.BigEndian, dotDot) && dotDot.Inode == kRoot;
    };
    if (isRoot(result)) {
        if (info.StatedOffsetInodes > 0 && info.StatedOffsetInodes != info.OffsetInodes)
            info.Damage.RootMisplaced = true;
        return true;
    }
    if (info.StatedOffsetInodes > 0) info.OffsetInodes = info.StatedOffsetInodes;
    const int64_t stated = info.OffsetInodes;
    const int64_t tableFragments = (info.InodesPerGroup * UFSInodeSize(info.UFS2) + info.BlockSize - 1) / info.BlockSize;
    const int64_t frag = std::max<int64_t>(info.FragCount, 1);
    const auto roundUp = [&](int64_t v) { return (v + frag - 1) / frag * frag; };
    // Where newfs puts the table: after the group header, and before the data area.
    std::vector<int64_t> places = {
        info.OffsetGroupDescriptor + roundUp((info.GroupHeaderBytes + info.BlockSize - 1) / info.BlockSize),
        info.OffsetData - tableFragments, info.OffsetGroupDescriptor + frag};
    for (int64_t d = 1; d <= 2 * frag; ++d) {
        places.push_back(stated - d);
        places.push_back(stated + d);
    }
    info.Damage.RootMisplaced = true;
    for (int64_t place : places) {
        if (place <= 0 || place == stated || place + tableFragments > info.BlocksPerGroup) continue;
        info.OffsetInodes = place;
        if (isRoot(result)) {
            info.StatedOffsetInodes = stated;
            return true;
        }
    }
    info.OffsetInodes = stated;
    info.Damage.RootMissing = true;
    return false;
}
