// ReFS directories: the table of every object of the object ID table, then a
// scan of the volume for directory leaves nothing references any more (their
// entries are deleted), into the catalog or to a listing callback.
#include <algorithm>
#include <ctime>

#include "engine/analysis/e_uAnalyse.h"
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

std::string SameKey(int64_t parent, const std::string& name) { return std::to_string(parent) + '/' + name; }

}  // namespace

// Entries of one walk, with the same-entry lookup (parent key and name).
struct TReFS::TWalk {
    TFileArray Entries;
    std::unordered_map<std::string, size_t> Same;

    TFile* Find(int64_t parent, const std::string& name)
    {
        const auto it = Same.find(SameKey(parent, name));
        return it == Same.end() ? nullptr : &Entries[it->second];
    }
    void Append(TFile file)
    {
        Same[SameKey(file.ParentCluster, file.FileInfo.strName)] = Entries.size();
        Entries.push_back(std::move(file));
    }
    void Clear()
    {
        Entries.clear();
        Same.clear();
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
        for (const TReFSRow& r : ReadReFSRows(page, node)) {
            const TReFSRowView row{std::span(page).subspan(r.Start, r.Size)};
            const uint32_t type = row.KeyType();
            if (type != kRowFolder && type != kRowFile && type != kRowFolderLink) continue;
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
                for (const TReFSRow& link : ReadReFSRows(row.Bytes, inner)) {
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
                fi.FirstClusters = {physical};
                ReadAttributesAndTimes(fixed, fi);
                if (TFile* same = walk.Find(file.ParentCluster, fi.strName)) {
                    TFileInfo& s = same->FileInfo;
                    s.blnFolder = true;
                    s.Atributes = fi.Atributes;
                    s.TimeStamp = fi.TimeStamp;
                    if (s.blnDeleted || s.FirstClusters.empty()) s.FirstClusters = {physical};
                    if (!gone) s.blnDeleted = false;
                } else {
                    walk.Append(std::move(file));
                }
                continue;
            }
            file.ParentCluster = ParentKey(objId);
            fi.strName = ReFSEntryName(row);
            if (fi.strName.empty()) continue;
            if (type == kRowFolderLink) {
                fi.blnFolder = true;
                fi.FirstCluster = ReFSFolderLinkObject(row, v1);
                if (TFile* same = walk.Find(file.ParentCluster, fi.strName)) {
                    same->FileInfo.blnFolder = true;
                    if (!gone) same->FileInfo.blnDeleted = false;
                } else {
                    walk.Append(std::move(file));
                }
                continue;
            }
            fi.blnFolder = false;
            fi.FirstClusters = {physical};
            ReadAttributesAndTimes(fixed, fi);
            fi.FirstCluster = fixed.FileId;
            fi.aSize = std::max<int64_t>(0, fixed.Size);
            if (TFile* same = walk.Find(file.ParentCluster, fi.strName)) {
                TFileInfo& s = same->FileInfo;
                s.blnFolder = false;
                s.aSize = fi.aSize;
                s.Atributes = fi.Atributes;
                s.TimeStamp = fi.TimeStamp;
                if (!gone) {
                    s.blnDeleted = false;
                    s.FirstClusters = {physical};
                    s.FirstCluster = fi.FirstCluster;
                } else if (s.FirstClusters.empty()) {
                    s.FirstClusters = {physical};
                }
            } else {
                walk.Append(std::move(file));
            }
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
    // Folders of this walk and those already handed over: is any of them live?
    std::unordered_map<int64_t, bool> folders = addedFolders_;
    for (const TFile& f : walk.Entries) {
        if (!f.FileInfo.blnFolder) continue;
        bool& live = folders.try_emplace(f.FileInfo.FirstCluster, false).first->second;
        live = live || !f.FileInfo.blnDeleted;
    }
    for (TFile& f : walk.Entries) {
        if (!IsAnalysing) break;
        TFileInfo& fi = f.FileInfo;
        fi.aDriveNumber = context.Number;
        if (useIsAdded && Files.IsAdded(fi, f.ParentCluster)) continue;
        if (!fi.blnDeleted) {
            const auto parent = folders.find(f.ParentCluster);
            if (parent != folders.end() && !parent->second) fi.blnDeleted = true;
        }
        Files.Add(fi, f.ParentCluster, true);
        if (fi.blnFolder) {
            bool& live = addedFolders_.try_emplace(fi.FirstCluster, false).first->second;
            live = live || !fi.blnDeleted;
        }
        ProcessMessages();
    }
    walk.Clear();
}

void TReFS::DoBeforeAnalyse(TDriveContext context)
{
    TReFSInfo& info = ReFSInfoOf(context.Drive);
    info.AnalysedBlocks.clear();
    info.Damage.DamagedPages = 0;
    info.Damage.LoopedPages = 0;
    info.Damage.UnreadablePages = 0;
    info.Damage.ForeignPages = 0;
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
            TWalk walk;
            WalkObjectIDTable(&drive, walk, true);
            if (!IsAnalysing) return;
            AddWalkedFiles(context, walk, false);
            LinearScan(&drive, walk, true);
            AddWalkedFiles(context, walk, true);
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
    TWalk walk;
    for (size_t i = 0; i < leafBlocks.size() && IsAnalysing; ++i) {
        const int64_t block = leafBlocks[i];
        if (std::find(info.AnalysedBlocks.begin(), info.AnalysedBlocks.end(), block) != info.AnalysedBlocks.end())
            continue;
        WalkDirectoryTable(&drive.Drive, walk, true, true, block, true);
        if (OnAnalyseProgress && i % 256 == 0) OnAnalyseProgress(double(i) / double(leafBlocks.size()));
        ProcessMessages();
    }
    if (IsAnalysing) AddWalkedFiles(drive, walk, true);
    DoAfterAnalyse(drive);
}
