#include "engine/analysis/e_uContainedDisks.h"

#include <atomic>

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

// The root folder's live entries of a recognised volume, under `prefix`.
void ListRoot(TDriveInfo& volume, const std::string& prefix, size_t maxEntries, const std::function<bool()>& canAbort,
              TContainedListing& listing)
{
    TFileArray files;
    GetDriveFiles(&volume, files, true, [&](PDriveInfo, const TFileArray&, bool& canBreak) {
        if (canAbort && canAbort()) canBreak = true;
    });
    for (const TFile& f : files) {
        const TFileInfo& info = f.FileInfo;
        if (info.blnDeleted || info.strName.empty() || info.strName == "." || info.strName == "..") continue;
        if (listing.Entries.size() >= maxEntries) {
            listing.TooMany = true;
            return;
        }
        TContainedEntry entry;
        entry.Path = prefix + info.strName;
        entry.IsFolder = info.blnFolder;
        entry.Size = info.blnFolder ? -1 : info.aSize;
        listing.Entries.push_back(std::move(entry));
    }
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
            ListRoot(whole, {}, maxEntries, canAbort, listing);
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
            ListRoot(volume, name + "/", maxEntries, canAbort, listing);
        }
    } catch (...) {
        NoteCaughtException("engine", "ListContainedDisk");
    }
    return listing;
}
