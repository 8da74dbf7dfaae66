// ReFS directories: the table of every object of the object ID table, then a
// scan of the volume for directory leaves nothing references any more (their
// entries are deleted), into the catalog or to a listing callback.
#include <algorithm>
#include <ctime>
#include <functional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/base/e_uCaught.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/refs/e_uReFS.h"
#include "foundation/uFunctions.h"
#include "foundation/uMessageLoop.h"

namespace {

constexpr uint32_t kRowFolder = REFS_ROW_FOLDER;
constexpr uint32_t kRowFile = REFS_ROW_FILE;
constexpr uint32_t kRowFolderLink = REFS_ROW_FOLDER_LINK;
constexpr int64_t kMaxScanMisses = 1024;

bool V1(const TReFSInfo& info) { return info.FSMajorVersion <= 1; }

int64_t ParentKey(int64_t objectId) { return objectId == REFS_ROOT_OBJECT ? CLUSTER_ROOT_DIR : objectId; }

// A FILETIME, used only when both its halves are non-zero, as local time.
TDateTime ReFSTime(int64_t fileTime)
{
    if ((fileTime & 0xFFFFFFFF) == 0 || (uint64_t(fileTime) >> 32) == 0 || fileTime < 0) return 0;
    constexpr int64_t kUnixEpoch = 116444736000000000;  // 1970-01-01 as FILETIME
    return UtcToLocal(static_cast<double>(fileTime - kUnixEpoch) / 864000000000.0 + 25569.0);
}

void ReadAttributesAndTimes(const TReFSEntryFixed& fixed, TFileInfo& fi)
{
    const uint32_t a = fixed.Attributes;
    fi.Atributes.blnReadOnly = a & 0x1;
    fi.Atributes.blnHidden = a & 0x2;
    fi.Atributes.blnSystem = a & 0x4;
    fi.Atributes.blnArchive = a & 0x20;
    fi.Atributes.blnCompressed = a & 0x800;
    fi.Atributes.blnEncrypted = a & 0x4000;
    fi.TimeStamp.dtCreated = ReFSTime(fixed.Created);
    fi.TimeStamp.dtModified = ReFSTime(fixed.Modified);
    fi.TimeStamp.dtMetadataModified = ReFSTime(fixed.MetadataModified);
    fi.TimeStamp.dtAccessed = ReFSTime(fixed.Accessed);
}

uint64_t SameHash(int64_t parent, std::string_view name)
{
    uint64_t h = std::hash<std::string_view>{}(name) ^ (static_cast<uint64_t>(parent) * 0x9E3779B97F4A7C15ull);
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 32);
}

// The folder icon Files.Add gives a folder it lists.
int32_t FolderIcon(bool deleted)
{
    if (!Files.OnGetIcon) return -1;
    try {
        return Files.OnGetIcon(deleted ? ciDeletedFolder : ciFolder);
    } catch (...) {
        NoteCaughtException("ReFS", "FolderIcon");
        return -1;
    }
}

enum class TRowKind : uint8_t { Folder, FolderLink, File };

// A later row of an entry already met (parent and name) folded into it.
void MergeSame(TFileInfo& s, const TFileInfo& fi, TRowKind kind, bool gone, int64_t pageSector)
{
    switch (kind) {
    case TRowKind::Folder:
        s.blnFolder = true;
        s.Atributes = fi.Atributes;
        s.TimeStamp = fi.TimeStamp;
        if (s.blnDeleted || s.FirstSector < 0) s.FirstSector = pageSector;
        if (!gone) s.blnDeleted = false;
        break;
    case TRowKind::FolderLink:
        s.blnFolder = true;
        if (!gone) s.blnDeleted = false;
        break;
    case TRowKind::File:
        s.blnFolder = false;
        s.aSize = fi.aSize;
        s.Atributes = fi.Atributes;
        s.TimeStamp = fi.TimeStamp;
        if (!gone) {
            s.blnDeleted = false;
            s.FirstSector = pageSector;
            s.FirstCluster = fi.FirstCluster;
        } else if (s.FirstSector < 0) {
            s.FirstSector = pageSector;
        }
        break;
    }
}

bool SameAttributes(const TAtributes& a, const TAtributes& b)
{
    return a.blnReadOnly == b.blnReadOnly && a.blnHidden == b.blnHidden && a.blnSystem == b.blnSystem &&
           a.blnArchive == b.blnArchive && a.blnCompressed == b.blnCompressed && a.blnEncrypted == b.blnEncrypted;
}

bool SameTimes(const TTimeStamp& a, const TTimeStamp& b)
{
    return a.dtCreated == b.dtCreated && a.dtModified == b.dtModified && a.dtAccessed == b.dtAccessed &&
           a.dtMetadataModified == b.dtMetadataModified;
}

}  // namespace

// Entries of one walk, found again by parent key and name through an
// open-addressing table of entry numbers. A listing walk hands each entry to
// the catalog when it is first met and mends it there when a later row of it
// comes; entries the catalog does not take at once, and every entry of a
// holding walk, are kept whole in Entries.
struct TReFS::TWalk {
    static constexpr uint32_t kHeld = 0x80000000u;  // the rest of the number indexes Entries
    static constexpr uint32_t kNone = 0xFFFFFFFFu;  // no entry: above every held number

    // checkAdded: an entry the catalog already holds (as Files.IsAdded tells) waits for the walk's end.
    explicit TWalk(int32_t listDrive = -1, bool checkAdded = false) : ListDrive(listDrive), CheckAdded(checkAdded)
    {
        Clear();
    }

    const int32_t ListDrive;  // the drive listed into, -1: a holding walk
    const bool CheckAdded;
    TFileArray Entries;
    int64_t Base = 0;    // the catalog's first number of this walk
    int64_t Listed = 0;  // entries of this walk in the catalog from Base on
    struct TFlip {
        int64_t Number = 0;
        bool WasFolder = false;
        int64_t FirstCluster = 0;
    };
    std::vector<TFlip> Flips;  // listed entries whose kind or key changed, as they were listed

    bool Listing() const { return ListDrive >= 0; }

    void Clear()
    {
        Entries.clear();
        slots_.clear();
        used_ = 0;
        Flips.clear();
        Base = Listing() ? Files.Count() : 0;
        Listed = 0;
    }

    // The row's entry: folded into the one of the same parent and name, or a new one.
    void Put(TFile&& file, TRowKind kind, bool gone, int64_t pageSector)
    {
        const std::string_view name = file.FileInfo.strName;
        const uint64_t hash = SameHash(file.ParentCluster, name);
        const uint32_t found = Find(hash, file.ParentCluster, name);
        if (found == kNone) {
            Append(std::move(file), hash);
        } else if (found & kHeld) {
            MergeSame(Entries[found & ~kHeld].FileInfo, file.FileInfo, kind, gone, pageSector);
        } else {
            Mend(Base + found, file.FileInfo, kind, gone, pageSector);
        }
    }

    // Writes a listed entry back as Files.Add would have listed it.
    static void Rewrite(int64_t number, TFileInfo& s)
    {
        s.DefaultSize = s.aSize;
        s.IconIndex = s.blnFolder ? FolderIcon(s.blnDeleted) : -1;
        Files.SetFileInfo(number, s);
    }

private:
    std::vector<uint32_t> slots_;  // 0 free, else an entry number + 1
    size_t used_ = 0;
    TFile scratch_;

    void KeyOf(uint32_t id, int64_t& parent, std::string_view& name) const
    {
        if (id & kHeld) {
            const TFile& f = Entries[id & ~kHeld];
            parent = f.ParentCluster;
            name = f.FileInfo.strName;
        } else {
            parent = Files.ParentCluster(Base + id);
            name = Files.Name(Base + id);
        }
    }

    // The entry's number, kNone when there is none.
    uint32_t Find(uint64_t hash, int64_t parent, std::string_view name) const
    {
        if (slots_.empty()) return kNone;
        const size_t mask = slots_.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const uint32_t slot = slots_[i];
            if (slot == 0) return kNone;
            int64_t p = 0;
            std::string_view n;
            KeyOf(slot - 1, p, n);
            if (p == parent && n == name) return slot - 1;
        }
    }

    void Insert(uint64_t hash, uint32_t id)
    {
        const size_t mask = slots_.size() - 1;
        size_t i = hash & mask;
        while (slots_[i] != 0) i = (i + 1) & mask;
        slots_[i] = id + 1;
    }

    void Note(uint64_t hash, uint32_t id)
    {
        // At most four fifths of the slots in use.
        if ((used_ + 1) * 5 > slots_.size() * 4) {
            std::vector<uint32_t> old = std::move(slots_);
            slots_.assign(std::max<size_t>(1024, old.size() * 2), 0);
            for (const uint32_t slot : old) {
                if (slot == 0) continue;
                int64_t p = 0;
                std::string_view n;
                KeyOf(slot - 1, p, n);
                Insert(SameHash(p, n), slot - 1);
            }
        }
        Insert(hash, id);
        ++used_;
    }

    void Append(TFile&& file, uint64_t hash)
    {
        if (Listing() && Listed < int64_t(kHeld) - 1) {
            file.FileInfo.aDriveNumber = ListDrive;
            const int64_t next = Files.Count();
            // Only a new number right after this walk's run is listed at once; the rest wait for the walk's end.
            if (next == Base + Listed && !(CheckAdded && HadChildren(file.ParentCluster) &&
                                             Files.IsAdded(file.FileInfo, file.ParentCluster)) &&
                Files.Add(file.FileInfo, file.ParentCluster, true) == next) {
                Note(hash, static_cast<uint32_t>(Listed++));
                return;
            }
        }
        if (Entries.size() >= kHeld - 1) return;
        Entries.push_back(std::move(file));
        Note(hash, kHeld | static_cast<uint32_t>(Entries.size() - 1));
    }

    // Whether the catalog held an entry under parent before this walk: none, and it holds none of
    // this walk's new entries (children stay in adding order).
    bool HadChildren(int64_t parent) const
    {
        if (Drives.IsWrongNumber(ListDrive)) return false;
        const TChildList* children = ParentIndexOf(Drives.List[ListDrive]).Find(parent);
        return children && !children->empty() && *children->begin() < Base;
    }

    void Mend(int64_t number, const TFileInfo& fi, TRowKind kind, bool gone, int64_t pageSector)
    {
        if (!Files.Get(number, scratch_)) return;
        TFileInfo& s = scratch_.FileInfo;
        const bool folder = s.blnFolder, deleted = s.blnDeleted;
        const int64_t size = s.aSize, firstCluster = s.FirstCluster, firstSector = s.FirstSector;
        const TAtributes attributes = s.Atributes;
        const TTimeStamp times = s.TimeStamp;
        MergeSame(s, fi, kind, gone, pageSector);
        if (s.blnFolder == folder && s.blnDeleted == deleted && s.aSize == size && s.FirstCluster == firstCluster &&
            SameAttributes(s.Atributes, attributes) && SameTimes(s.TimeStamp, times) && s.FirstSector == firstSector)
            return;
        if ((s.blnFolder != folder || s.FirstCluster != firstCluster) &&
            std::none_of(Flips.begin(), Flips.end(), [&](const TFlip& f) { return f.Number == number; }))
            Flips.push_back({number, folder, firstCluster});
        Rewrite(number, s);
    }
};

bool TReFS::WalkDirectoryTable(PDriveInfo drive, TWalk& walk, bool deleted, bool absolute, int64_t block,
                               bool leafOnly, int64_t object)
{
    TReFSInfo& info = ReFSInfoOf(*drive);
    const bool v1 = V1(info);
    std::vector<TReFSPointer> leaves;
    if (leafOnly)
        leaves.push_back({deleted, false, block});  // found where it lies: read there
    else
        CollectLeaves(drive, absolute || v1, leaves, deleted, block);
    ProcessMessages();
    bool met = false;
    std::vector<uint8_t>& page = walkPage_;  // one buffer for every page of a scan
    for (const TReFSPointer& leaf : leaves) {
        if (!IsAnalysing) break;
        const int64_t physical = leaf.Virtual ? TranslateBlock(*drive, leaf.Block) : leaf.Block;
        int64_t addr = 0, objId = 0;
        if (!ReadPage(drive, true, physical, page) || !CheckPage(*drive, page, REFS_SIG_TREE, addr, objId)) continue;
        TReFSNode node;
        if (!ReadReFSNode(page, PageHeaderSize(*drive), node)) {
            ++info.Damage.DamagedPages;
            break;
        }
        if (node.Level != 0) continue;
        // The table's row says whose folder this is; a header that names another object is damaged.
        if (object != 0 && objId != object) {
            ++info.Damage.ForeignPages;
            objId = object;
        }
        info.AnalysedBlocks.push_back(physical);
        // An entry names the page of its row by the page's first sector.
        const int64_t pageSector = BlockToSector(*drive, true, physical);
        // Pages reached through a table count what their rows fail; a scanned page may be of any
        // table: only its rows of a folder's kinds are counted.
        int64_t badEntries = 0;
        const std::vector<TReFSRow> rows = ReadReFSRows(page, node, 0, &badEntries);
        if (!leafOnly) info.Damage.NoteRows(badEntries, 0, !leaf.Deleted);
        for (const TReFSRow& r : rows) {
            const TReFSRowView row{std::span(page).subspan(r.Start, r.Size)};
            const uint32_t type = row.KeyType();
            const bool folderKind = type == kRowFolder || type == kRowFile || type == kRowFolderLink;
            if (!r.Deleted && !ReFSRowFieldsFit(row)) {
                if (!leafOnly || folderKind) info.Damage.NoteRows(0, 1, !leaf.Deleted);
                continue;
            }
            if (!folderKind) continue;
            met = true;
            const bool gone = leaf.Deleted || r.Deleted;
            TFile file;
            TFileInfo& fi = file.FileInfo;
            fi.blnDeleted = gone;
            fi.aDriveNumber = -1;
            const TReFSEntryFixed fixed = DecodeReFSEntryFixed(row, v1);
            if (type == kRowFolder) {
                if (objId == REFS_ROOT_OBJECT) continue;
                // The name and parent: the name link row of the embedded node.
                TReFSNode inner;
                if (!ReadReFSNode(row.Bytes, row.ValueOffset(), inner)) continue;
                int64_t badLinks = 0;
                const std::vector<TReFSRow> links = ReadReFSRows(row.Bytes, inner, 0, &badLinks);
                if (!leafOnly && !r.Deleted) info.Damage.NoteRows(badLinks, 0, !leaf.Deleted);
                for (const TReFSRow& link : links) {
                    TReFSNameLink nameLink;
                    if (link.Deleted || !DecodeReFSNameLink({row.Bytes.subspan(link.Start, link.Size)}, v1, nameLink))
                        continue;
                    fi.strName = nameLink.Name;
                    file.ParentCluster = ParentKey(nameLink.Parent);
                    break;
                }
                if (fi.strName.empty()) continue;
                fi.blnFolder = true;
                fi.FirstCluster = objId;
                fi.FirstSector = pageSector;
                ReadAttributesAndTimes(fixed, fi);
                walk.Put(std::move(file), TRowKind::Folder, gone, pageSector);
                continue;
            }
            file.ParentCluster = ParentKey(objId);
            fi.strName = ReFSEntryName(row);
            if (fi.strName.empty()) continue;
            if (type == kRowFolderLink) {
                fi.blnFolder = true;
                fi.FirstCluster = ReFSFolderLinkObject(row, v1);
                walk.Put(std::move(file), TRowKind::FolderLink, gone, pageSector);
                continue;
            }
            fi.blnFolder = false;
            fi.FirstSector = pageSector;
            ReadAttributesAndTimes(fixed, fi);
            fi.FirstCluster = fixed.FileId;
            fi.aSize = std::max<int64_t>(0, fixed.Size);
            walk.Put(std::move(file), TRowKind::File, gone, pageSector);
        }
        ProcessMessages();
    }
    return met;
}

void TReFS::WalkObjectIDTable(PDriveInfo drive, TWalk& walk, bool withProgress)
{
    walk.Clear();
    const std::vector<TReFSObjectIDValue> table = ReFSInfoOf(*drive).ObjectIDTable;
    for (size_t i = 0; i < table.size() && IsAnalysing; ++i) {
        WalkDirectoryTable(drive, walk, table[i].Deleted, false, table[i].Block, false, table[i].ID);
        if (withProgress && OnAnalyseProgress) OnAnalyseProgress(double(i + 1) / double(table.size()) * 0.9);
        ProcessMessages();
    }
}

void TReFS::LinearScan(PDriveInfo drive, TWalk& walk, bool withProgress)
{
    walk.Clear();
    TReFSInfo& info = ReFSInfoOf(*drive);
    std::vector<int64_t> known;
    for (const TReFSObjectIDValue& row : info.ObjectIDTable) known.push_back(TranslateBlock(*drive, row.Block));
    std::sort(known.begin(), known.end());
    auto& analysed = info.AnalysedBlocks;
    std::sort(analysed.begin(), analysed.end());
    analysed.erase(std::unique(analysed.begin(), analysed.end()), analysed.end());
    const std::vector<int64_t> walked = analysed;  // the scan adds to the list as it goes
    const int64_t spc = info.SectorsPerCluster;
    const int64_t cluster = spc * drive->BytesPerSector;
    if (cluster <= 0) return;
    const int64_t pageSize = PageSize(*drive);
    // Pages lie a page apart from a known one; with none known, any cluster may start one.
    const int64_t pageStep = pageSize / cluster + (pageSize % cluster != 0 ? 1 : 0);
    const int64_t step = known.empty() ? 1 : pageStep;
    const int64_t maxMisses = kMaxScanMisses * (pageStep / step);
    const int64_t end = std::max(info.VolumeSectors, drive->SectorsCount) / spc;
    int64_t block = known.empty() ? REFS_SUPERBLOCK_BLOCK : std::max(known.front(), REFS_SUPERBLOCK_BLOCK);
    int64_t misses = 0, longest = 0;
    for (; block < end && IsAnalysing; block += step) {
        const auto isIn = [block](const std::vector<int64_t>& set) { return std::binary_search(set.begin(), set.end(), block); };
        if (isIn(known) || isIn(walked)) continue;
        if (WalkDirectoryTable(drive, walk, true, true, block, true)) {
            misses = 0;
        } else if (++misses > maxMisses) {
            break;
        }
        longest = std::max(longest, misses);
        if (withProgress && OnAnalyseProgress)
            OnAnalyseProgress(0.9 + 0.1 * std::min(double(longest) / double(maxMisses), 1.0));
        ProcessMessages();
    }
}

void TReFS::AddWalkedFiles(TDriveContext context, TWalk& walk, bool useIsAdded)
{
    // Folders of this walk and those already handed over, by key: is any of them live?
    std::vector<std::pair<int64_t, bool>> folders;
    for (const auto& [key, live] : addedFolders_) folders.emplace_back(key, live);
    const int64_t end = walk.Base + walk.Listed;
    for (int64_t n = walk.Base; n < end; ++n)
        if (Files.IsFolder(n)) folders.emplace_back(Files.FirstCluster(n), !Files.IsDeleted(n));
    for (const TFile& f : walk.Entries)
        if (f.FileInfo.blnFolder) folders.emplace_back(f.FileInfo.FirstCluster, !f.FileInfo.blnDeleted);
    std::sort(folders.begin(), folders.end());
    // Sorted by key and then live last: the last pair of a key says it.
    const auto onlyDeleted = [&](int64_t key) {
        const auto it = std::upper_bound(folders.begin(), folders.end(), std::pair<int64_t, bool>(key, true));
        return it != folders.begin() && std::prev(it)->first == key && !std::prev(it)->second;
    };
    const auto noteFolder = [&](int64_t key, bool deleted) {
        bool& live = addedFolders_.try_emplace(key, false).first->second;
        live = live || !deleted;
    };
    // A listed entry whose kind changed after it was listed may now be one the catalog held before
    // the walk: it goes again.
    TFile listed;
    std::vector<int64_t> again;
    if (useIsAdded) {
        for (const TWalk::TFlip& flip : walk.Flips) {
            if (!Files.Get(flip.Number, listed)) continue;
            const int64_t same = Files.GetAddedNumber(listed.FileInfo, listed.ParentCluster);
            if (same >= 0 && same < walk.Base) again.push_back(flip.Number);
        }
        std::sort(again.begin(), again.end());
    }
    const auto goesAgain = [&](int64_t n) { return std::binary_search(again.begin(), again.end(), n); };
    // Entries listed as the walk went: an entry under a folder that is only deleted is deleted too.
    for (int64_t n = walk.Base; n < end; ++n) {
        if (goesAgain(n)) continue;
        bool deleted = Files.IsDeleted(n);
        if (!deleted && onlyDeleted(Files.ParentCluster(n)) && Files.Get(n, listed)) {
            listed.FileInfo.blnDeleted = deleted = true;
            TWalk::Rewrite(n, listed.FileInfo);
        }
        if (Files.IsFolder(n)) noteFolder(Files.FirstCluster(n), deleted);
    }
    // The catalog's list of the drive's folder keys follows entries that became a folder or stopped being one.
    if (!walk.Flips.empty() && !Drives.IsWrongNumber(context.Number)) {
        TInt64DynArray& keys = DriveIndexesOf(Drives.List[context.Number]).FileFirstClusters;
        for (const TWalk::TFlip& flip : walk.Flips) {
            const bool gone = goesAgain(flip.Number);
            const bool folder = !gone && Files.IsFolder(flip.Number);
            const int64_t key = Files.FirstCluster(flip.Number);
            if (flip.WasFolder && folder && key == flip.FirstCluster) continue;
            if (flip.WasFolder) {
                const auto it = std::find(keys.begin(), keys.end(), flip.FirstCluster);
                if (it != keys.end()) keys.erase(it);
            }
            if (folder) {
                keys.push_back(key);
                if (!flip.WasFolder && Files.OnFolderCounted) Files.OnFolderCounted();
            }
        }
    }
    for (auto it = again.rbegin(); it != again.rend(); ++it) Files.DeleteFiles(*it, 1);
    for (TFile& f : walk.Entries) {
        if (!IsAnalysing) break;
        TFileInfo& fi = f.FileInfo;
        fi.aDriveNumber = context.Number;
        if (useIsAdded && Files.IsAdded(fi, f.ParentCluster)) continue;
        if (!fi.blnDeleted && onlyDeleted(f.ParentCluster)) fi.blnDeleted = true;
        Files.Add(fi, f.ParentCluster, true);
        if (fi.blnFolder) noteFolder(fi.FirstCluster, fi.blnDeleted);
        ProcessMessages();
    }
    walk.Clear();
}

void TReFS::DoBeforeAnalyse(TDriveContext context)
{
    TReFSInfo& info = ReFSInfoOf(context.Drive);
    info.AnalysedBlocks.clear();
    info.Damage.DamagedPages = 0;
    info.Damage.DamagedLivePages = 0;
    info.Damage.LoopedPages = 0;
    info.Damage.UnreadablePages = 0;
    info.Damage.ForeignPages = 0;
    info.Damage.BadIndexEntries = 0;
    info.Damage.BadRows = 0;
    info.Damage.BadLiveRows = 0;
    addedFolders_.clear();
    ClearMemory();
}

void TReFS::DoAfterAnalyse(TDriveContext context)
{
    ReFSInfoOf(context.Drive).AnalysedBlocks.clear();
    addedFolders_.clear();
}

void TReFS::AnalyseSystem(TDriveContext context)
{
    TDriveInfo& drive = context.Drive;
    RunReaderAnalysis(drive, {
        [&] { DoBeforeAnalyse(context); },
        [&] { return GetDriveInfo(&drive); },
        [&] {
            // Entries are listed as they are met; the scan's that the catalog holds already wait for its end.
            TWalk listing(context.Number);
            WalkObjectIDTable(&drive, listing, true);
            AddWalkedFiles(context, listing, false);
            if (!IsAnalysing) return;
            TWalk scan(context.Number, true);
            LinearScan(&drive, scan, true);
            AddWalkedFiles(context, scan, true);
        },
        [&] { DoAfterAnalyse(context); },
        nullptr,
    });
}

void TReFS::GetFiles(PDriveInfo drive, TFileArray& result, bool rootDirOnly, const TOnFilesGotten& onFilesGotten)
{
    if (!drive || !GetDriveInfo(drive)) return;
    const TDriveContext context{*drive, -1};
    DoBeforeAnalyse(context);
    // The walk's lists are let go however the listing ends.
    struct TAfter {
        TReFS& Reader;
        TDriveContext Context;
        ~TAfter() { Reader.DoAfterAnalyse(Context); }
    } after{*this, context};
    TWalk walk;
    if (rootDirOnly) {
        for (const int64_t id : {REFS_ROOT_OBJECT, int64_t(0x520)}) {
            int64_t block = 0;
            if (FindObjectBlock(*drive, id, block)) WalkDirectoryTable(drive, walk, false, false, block, false, id);
        }
    } else {
        WalkObjectIDTable(drive, walk, false);
    }
    bool canBreak = false;
    for (const TFile& f : walk.Entries) {
        if (!IsAnalysing || canBreak) break;
        if (rootDirOnly && f.ParentCluster != CLUSTER_ROOT_DIR) continue;
        result.push_back(f);
        if (onFilesGotten) onFilesGotten(drive, TFileArray{f}, canBreak);
        ProcessMessages();
    }
}

void TReFS::AnalyseLoosePages(TDriveContext drive, int64_t containerBlock, const std::vector<int64_t>& leafBlocks)
{
    TReFSInfo& info = ReFSInfoOf(drive.Drive);
    DoBeforeAnalyse(drive);
    if (containerBlock > 0) LoadContainerTable(&drive.Drive, containerBlock);
    TWalk walk(drive.Number, true);
    // The pages walked so far, kept up with what each walk adds to the list.
    std::unordered_set<int64_t> walked(info.AnalysedBlocks.begin(), info.AnalysedBlocks.end());
    for (size_t i = 0; i < leafBlocks.size() && IsAnalysing; ++i) {
        const int64_t block = leafBlocks[i];
        if (walked.count(block)) continue;
        const size_t before = info.AnalysedBlocks.size();
        WalkDirectoryTable(&drive.Drive, walk, true, true, block, true);
        walked.insert(info.AnalysedBlocks.begin() + static_cast<std::ptrdiff_t>(std::min(before, info.AnalysedBlocks.size())),
                      info.AnalysedBlocks.end());
        if (OnAnalyseProgress && i % 256 == 0) OnAnalyseProgress(double(i) / double(leafBlocks.size()));
        ProcessMessages();
    }
    AddWalkedFiles(drive, walk, true);
    DoAfterAnalyse(drive);
}
