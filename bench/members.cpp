#include "bench/members.h"

#include <cstdio>

#include "engine/e_uDrives.h"
#include "engine/e_uReaderTable.h"
#include "engine/raid/e_uRaid.h"

namespace {
// "--volume NAME": the logical volume (VG/LV) or space to work on instead of an array.
std::string gVolume;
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
    if (!gVolume.empty()) {
        for (int32_t n = 0; n < Drives.Count(); ++n)
            if (Drives.List[size_t(n)].Drive == gVolume) return n;
        std::fprintf(stderr, "%s: no volume %s was found on the %zu members\n", verb, gVolume.c_str(), members.size());
        return -1;
    }
    for (int32_t n = 0; n < Drives.Count(); ++n)
        if (Drives.IsRaidPhysical(n)) return n;
    std::fprintf(stderr, "%s: no array was found on the %zu members\n", verb, members.size());
    return -1;
}

std::vector<int32_t> AnalysableVolumes(int32_t drive)
{
    std::vector<int32_t> numbers;
    // A logical volume holds its file system itself.
    if (Drives.IsLVM(drive)) {
        const TFileSystemReader* reader = GetFileSystemReader(Drives.List[size_t(drive)].FileSystem);
        if (reader && reader->AnalyseSystem) numbers.push_back(drive);
    }
    for (int32_t v : Drives.List[size_t(drive)].Volumes) {
        const TFileSystemReader* reader = GetFileSystemReader(Drives.List[size_t(v)].FileSystem);
        if (reader && reader->AnalyseSystem) numbers.push_back(v);
    }
    return numbers;
}

std::string DescribeArray(int32_t drive)
{
    const TDriveInfo& d = Drives.List[size_t(drive)];
    const TRaidInfo& r = d.Details().RaidInfo;
    int32_t present = 0;
    for (const TRaidDisk& m : r.Disks) present += TRaid::IsMemberPresent(m.DriveNumber) ? 1 : 0;
    std::string fs = "none";
    for (int32_t v : d.Volumes)
        if (Drives.List[size_t(v)].FileSystem != fsUnknown) {
            fs = TDrives::GetSystemNameBySystem(Drives.List[size_t(v)].FileSystem, false);
            break;
        }
    char line[512];
    std::snprintf(line, sizeof line, "array=\"%s\" kind=\"%s\" order=\"%s\" block=%d members=%zu present=%d status=%s "
                  "sectors=%lld bytes-per-sector=%d filesystem=%s",
                  d.Caption.c_str(), TRaid::GetType(r.RaidType, true, false).c_str(),
                  TRaid::GetBlockOrder(r.BlockOrder).c_str(), r.BlockSize, r.Disks.size(), present,
                  r.Status == rsGood ? "good" : r.Status == rsRecoverable ? "recoverable" : r.Status == rsBroken ? "broken" : "unknown",
                  static_cast<long long>(d.SectorsCount), d.BytesPerSector, fs.c_str());
    return line;
}
