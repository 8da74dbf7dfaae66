#include "engine/analysis/e_uContainedDisks.h"

#include <atomic>
#include <unordered_map>
#include <unordered_set>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/base/e_uCaught.h"
#include "engine/catalog/e_uFileSystems.h"
#include "engine/base/e_uReaderTable.h"
#include "engine/drives/e_uRecognition.h"
#include "engine/discovery/e_uDiskImages.h"
#include "engine/drives/e_uPartitionTables.h"
#include "engine/drives/e_uVhdImages.h"
#include "engine/sectors/e_uReadSectors.h"
#include "platform/BlockSource.h"

namespace {

constexpr int32_t kSector = 512;

// The disk's device text while it is listed; no path can look like it.
std::string NewDeviceText()
{
    static std::atomic<uint64_t> next{1};
    return "\x01contained-disk:" + std::to_string(next++);
}

// Readers walk folders only while an analysis runs: the listing counts as
// one. Afterwards the attached device and every reader state made for it go.
struct TListingScope {
    std::string Device;
    std::vector<uint64_t> Identities;
    bool WasAnalysing = IsAnalysing;
    TListingScope(std::string device) : Device(std::move(device)) { IsAnalysing = true; }
    ~TListingScope()
    {
        IsAnalysing = WasAnalysing;
        for (uint64_t identity : Identities) ForgetReaderStates(identity);
        ReadSources.Forget(Device);
    }
};

bool Listed(const TFileInfo& info)
{
    return !info.blnDeleted && !info.strName.empty() && info.strName != "." && info.strName != "..";
}

// The live entries of a recognised volume at every depth, under `prefix`. The
// root listing names the root's identifiers; the whole listing gives every
// entry with the identifier of its folder, from which its path is built.
// Entries whose folders do not lead to the root (a deleted or lost folder,
// a loop) are left out.
void ListVolume(TDriveInfo& volume, const std::string& prefix, size_t maxEntries,
                const std::function<bool()>& canAbort, TContainedListing& listing)
{
    const auto stopOnAbort = [&](PDriveInfo, const TFileArray&, bool& canBreak) {
        if (canAbort && canAbort()) canBreak = true;
    };
    TFileArray root;
    GetDriveFiles(&volume, root, true, stopOnAbort);
    std::unordered_set<int64_t> rootIds;
    for (const TFile& f : root)
        if (Listed(f.FileInfo)) rootIds.insert(f.ParentCluster);
    if (rootIds.empty() || (canAbort && canAbort())) return;

    // More entries than the listing takes are not gathered.
    TFileArray all;
    size_t gathered = 0;
    GetDriveFiles(&volume, all, false, [&](PDriveInfo, const TFileArray& batch, bool& canBreak) {
        gathered += batch.size();
        if ((canAbort && canAbort()) || gathered > maxEntries + 1024) canBreak = true;
    });
    if (canAbort && canAbort()) return;
    // Folders by their identifier; the first live one wins.
    std::unordered_map<int64_t, size_t> folders;
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i].FileInfo.blnFolder && Listed(all[i].FileInfo) && !rootIds.count(all[i].FileInfo.FirstCluster))
            folders.emplace(all[i].FileInfo.FirstCluster, i);
    constexpr size_t kMaxDepth = 256;
    std::vector<const std::string*> chain;
    for (const TFile& f : all) {
        if (!Listed(f.FileInfo)) continue;
        chain.clear();
        int64_t parent = f.ParentCluster;
        bool reached = false;
        while (chain.size() < kMaxDepth) {
            if (rootIds.count(parent)) {
                reached = true;
                break;
            }
            const auto it = folders.find(parent);
            if (it == folders.end()) break;
            const TFile& folder = all[it->second];
            if (&folder == &f) break;
            chain.push_back(&folder.FileInfo.strName);
            parent = folder.ParentCluster;
        }
        if (!reached) continue;
        if (listing.Entries.size() >= maxEntries) {
            listing.TooMany = true;
            return;
        }
        TContainedEntry entry;
        entry.Path = prefix;
        for (auto name = chain.rbegin(); name != chain.rend(); ++name) entry.Path += **name + "/";
        entry.Path += f.FileInfo.strName;
        entry.IsFolder = f.FileInfo.blnFolder;
        entry.Size = f.FileInfo.blnFolder ? -1 : f.FileInfo.aSize;
        listing.Entries.push_back(std::move(entry));
    }
    if (gathered > maxEntries + 1024) listing.TooMany = true;
}

}  // namespace

TContainedListing ListContainedDisk(std::shared_ptr<IBlockSource> file, size_t maxEntries,
                                    const std::function<bool()>& canAbort)
{
    TContainedListing listing;
    if (!file) return listing;
    try {
        std::shared_ptr<IBlockSource> disk = OpenVhdDisk(file);
        if (!disk) disk = std::move(file);
        const int64_t bytes = disk->Size();
        if (bytes < kSector) return listing;
        TListingScope scope(NewDeviceText());
        ReadSources.Attach(scope.Device, disk);

        // A volume without a partition table: its root at the top.
        TDriveInfo whole = ImageFileRecord(scope.Device, bytes, kSector, dtVolume);
        scope.Identities.push_back(whole.Identity);
        if (GetInfo(whole, true, true, false) && whole.FileSystem != fsUnknown) {
            listing.Recognised = true;
            ListVolume(whole, {}, maxEntries, canAbort, listing);
            return listing;
        }
        whole = ImageFileRecord(scope.Device, bytes, kSector, dtPhysical);
        const TVolumes volumes = PartitionsInfo.GetVolumes(whole);
        const int64_t sectors = bytes / kSector;
        size_t number = 0;
        for (const TVolume& v : volumes) {
            if (number >= kMaxContainedVolumes || listing.TooMany || (canAbort && canAbort())) break;
            if (v.SectorCount == 0 || v.StartingSector >= uint64_t(sectors)) continue;
            ++number;
            listing.Recognised = true;
            TDriveInfo volume = ImageFileRecord(scope.Device, bytes, kSector, dtVolume);
            scope.Identities.push_back(volume.Identity);
            volume.FirstSector = int64_t(v.StartingSector);
            volume.SectorsCount = int64_t(std::min<uint64_t>(v.SectorCount, uint64_t(sectors) - v.StartingSector));
            volume.PartitionType = v.PartitionType;
            std::string name = "Partition " + std::to_string(number);
            const bool known = GetInfo(volume, true, true, false) && volume.FileSystem != fsUnknown;
            if (listing.Entries.size() >= maxEntries) {
                listing.TooMany = true;
                break;
            }
            if (!known) {
                listing.Entries.push_back({name, false, volume.SectorsCount * kSector});
                continue;
            }
            name += " (" + FileSystemName(volume.FileSystem) + ")";
            listing.Entries.push_back({name, true, -1});
            ListVolume(volume, name + "/", maxEntries, canAbort, listing);
        }
    } catch (...) {
        NoteCaughtException("engine", "ListContainedDisk");
    }
    return listing;
}
