#include "bench/members.h"

#include <algorithm>
#include <cstdio>

#include "engine/drives/e_uDrives.h"
#include "engine/base/e_uReaderTable.h"
#include "engine/lvm/e_uLVM.h"
#include "engine/raid/e_uRaid.h"
#include "engine/raid/e_uRaidVendors.h"
#include "engine/storagespaces/e_uWSS.h"

namespace {
// "--volume NAME": the logical volume (VG/LV) or space to work on instead of an array.
std::string gVolume;
// What the members were assembled into, in list order: arrays, Storage Spaces
// spaces and the visible logical volumes of LVM volume groups. Its first drive
// stands for all of them.
std::vector<int32_t> gAssembled;

bool StandsForAll(int32_t drive)
{
    return gVolume.empty() && !gAssembled.empty() && drive == gAssembled.front();
}

const char* StatusName(TRaidStatus status)
{
    // A recoverable array reads whole with members missing: it runs degraded.
    switch (status) {
        case rsGood: return "good";
        case rsRecoverable: return "degraded";
        case rsBroken: return "broken";
        default: return "unknown";
    }
}

std::string FileSystemOf(const TDriveInfo& d)
{
    if (d.FileSystem != fsUnknown) return TDrives::GetSystemNameBySystem(d.FileSystem, false);
    for (int32_t v : d.Volumes)
        if (Drives.List[size_t(v)].FileSystem != fsUnknown)
            return TDrives::GetSystemNameBySystem(Drives.List[size_t(v)].FileSystem, false);
    return "none";
}

std::string DescribeOne(int32_t drive)
{
    const TDriveInfo& d = Drives.List[size_t(drive)];
    char line[768];
    if (TDrives::IsLVM(d) && !TDrives::IsRaid(d)) {
        // A linear or striped logical volume: its physical volumes; a missing one reads as nothing.
        std::vector<int32_t> volumes;
        bool striped = false;
        for (const TLVMSegment& s : d.Details().LVMInfo.Segments) {
            if (s.Raid.Disks.empty()) volumes.push_back(s.Stripe.DriveNumber);
            for (const TRaidDisk& m : s.Raid.Disks) volumes.push_back(m.DriveNumber);
            striped = striped || !s.Raid.Disks.empty();
        }
        int32_t present = 0;
        for (int32_t v : volumes) present += TRaid::IsMemberPresent(v) ? 1 : 0;
        std::snprintf(line, sizeof line, "logical-volume=\"%s\" caption=\"%s\" kind=\"%s\" segments=%zu present=%d/%zu "
                      "status=%s sectors=%lld bytes-per-sector=%d filesystem=%s",
                      d.Drive.c_str(), d.Caption.c_str(), striped ? "striped" : "linear",
                      d.Details().LVMInfo.Segments.size(), present, volumes.size(),
                      volumes.empty() || present < int32_t(volumes.size()) ? "broken" : "good",
                      static_cast<long long>(d.SectorsCount), d.BytesPerSector, FileSystemOf(d).c_str());
        return line;
    }
    const TRaidInfo& r = d.Details().RaidInfo;
    int32_t present = 0;
    for (const TRaidDisk& m : r.Disks) present += TRaid::IsMemberPresent(m.DriveNumber) ? 1 : 0;
    std::snprintf(line, sizeof line, "%s=\"%s\" kind=\"%s\" order=\"%s\" block=%d members=%zu present=%d status=%s "
                  "sectors=%lld bytes-per-sector=%d filesystem=%s",
                  TDrives::IsLVM(d) ? "logical-volume" : "array", TDrives::IsLVM(d) ? d.Drive.c_str() : d.Caption.c_str(),
                  TRaid::GetType(r.RaidType, true, false).c_str(), TRaid::GetBlockOrder(r.BlockOrder).c_str(),
                  r.BlockSize, r.Disks.size(), present, StatusName(r.Status), static_cast<long long>(d.SectorsCount),
                  d.BytesPerSector, FileSystemOf(d).c_str());
    return line;
}

void AppendVolumes(int32_t drive, std::vector<int32_t>& numbers)
{
    // A logical volume, or the member volume that stands for a volume spread
    // over several members, holds its file system itself.
    const TFileSystemReader* own = GetFileSystemReader(Drives.List[size_t(drive)].FileSystem);
    if ((Drives.IsLVM(drive) || Drives.List[size_t(drive)].Volumes.empty()) && own && own->AnalyseSystem)
        numbers.push_back(drive);
    for (int32_t v : Drives.List[size_t(drive)].Volumes) {
        const TFileSystemReader* reader = GetFileSystemReader(Drives.List[size_t(v)].FileSystem);
        if (reader && reader->AnalyseSystem) numbers.push_back(v);
    }
}
}  // namespace

std::vector<std::string> TakeMembers(BenchArgs& args)
{
    std::vector<std::string> members;
    BenchArgs rest;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--member" && i + 1 < args.size()) members.push_back(args[++i]);
        else if (args[i] == "--volume" && i + 1 < args.size()) gVolume = args[++i];
        else rest.push_back(args[i]);
    }
    args.swap(rest);
    return members;
}

int32_t AssembleMembers(const std::vector<std::string>& members, const char* verb)
{
    for (const std::string& m : members)
        if (!Drives.Mount(m)) {
            std::fprintf(stderr, "%s: cannot mount member %s\n", verb, m.c_str());
            return -1;
        }
    // What the metadata readers could not finish, named; the rest stands.
    for (const std::string& failure : RaidVendors.Failures())
        std::fprintf(stderr, "%s: RAID metadata: %s\n", verb, failure.c_str());
    for (const std::string& failure : {LVM.Failure(), WSS.Failure()})
        if (!failure.empty()) std::fprintf(stderr, "%s: volume metadata: %s\n", verb, failure.c_str());
    if (!gVolume.empty()) {
        for (int32_t n = 0; n < Drives.Count(); ++n)
            if (Drives.List[size_t(n)].Drive == gVolume) return n;
        std::fprintf(stderr, "%s: no volume %s was found on the %zu members\n", verb, gVolume.c_str(), members.size());
        return -1;
    }
    gAssembled.clear();
    for (int32_t n = 0; n < Drives.Count(); ++n)
        if (Drives.IsRaidPhysical(n) || (Drives.IsLVM(n) && !Drives.IsHidden(n))) gAssembled.push_back(n);
    if (!gAssembled.empty()) return gAssembled.front();
    // No array: a volume spread over the members whose reader reaches them
    // through the drive list; the first member's volume stands for it.
    for (int32_t n = 0; n < Drives.Count(); ++n) {
        const TDriveInfo& d = Drives.List[size_t(n)];
        const TFileSystemReader* reader = GetFileSystemReader(d.FileSystem);
        if (d.Drive == members.front() && d.Volumes.empty() && reader && reader->AnalyseSystem) return n;
    }
    std::fprintf(stderr, "%s: no array, volume group or pool was found on the %zu members\n", verb, members.size());
    return -1;
}

std::vector<int32_t> AnalysableVolumes(int32_t drive)
{
    std::vector<int32_t> numbers;
    if (StandsForAll(drive))
        for (int32_t top : gAssembled) AppendVolumes(top, numbers);
    else
        AppendVolumes(drive, numbers);
    return numbers;
}

std::vector<int32_t> UnrecognisedVolumes(int32_t drive)
{
    std::vector<int32_t> numbers;
    if (!StandsForAll(drive)) return numbers;
    for (int32_t top : gAssembled) {
        std::vector<int32_t> own;
        AppendVolumes(top, own);
        if (own.empty()) numbers.push_back(top);
    }
    return numbers;
}

std::string DescribeArray(int32_t drive)
{
    if (!StandsForAll(drive)) return DescribeOne(drive);
    std::string lines;
    for (int32_t top : gAssembled) lines += (lines.empty() ? "" : "\n") + DescribeOne(top);
    return lines;
}
