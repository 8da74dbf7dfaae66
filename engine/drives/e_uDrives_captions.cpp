// The drive list: captions, names and what the system says about mounted volumes.
#include <fmt/printf.h>

#include <algorithm>
#include <array>

#include "engine/drives/e_uDrives.h"
#include "foundation/uCommonLanguage.h"
#include "engine/base/e_uReaderTable.h"
#include "engine/drives/e_uRecognition.h"
#include "foundation/uFunctions.h"
#include "engine/base/e_uVolumeLayers.h"
#include "foundation/uMessageHook.h"
#include "platform/BlockSource.h"
#include "platform/MountPoints.h"
#include "engine/base/e_uCaught.h"

namespace {

// An empty head returns the part alone, so a caption built up step by step never starts with a
// comma: "" and "A" give "A", then "A" and "B" give "A, B".
std::string JoinCaption(const std::string& head, const std::string& part)
{
    return head.empty() ? part : FormatLang("%s, %s", head, part);
}

// FUSE mounts do not name their file system: recognise it from the device.
TFileSystem SystemFromDevice(const std::string& device)
{
    const std::unique_ptr<IBlockSource> source = OpenBlockSource(device);
    if (!source) return fsUnknown;
    // The buffer is zero-filled because a read shorter than these 69632 bytes still counts as
    // success below. The recogniser then sees zeros after the end of a small device instead of
    // stray data.
    TByteDynArray buf(136 * 512, 0);
    if (source->ReadAt(0, buf.data(), int64_t(buf.size())) <= 0) return fsUnknown;
    TFileSystem fs = fsUnknown;
    // What IsPartition left in fs is passed on only when it also returned true.
    return IsPartition(buf, 0, 512, fs, true) ? fs : fsUnknown;
}

}  // namespace

// An unknown system gives empty text unless the caller asks for the placeholder caption, so
// callers can test for "nothing to show".
std::string TDrives::GetSystemNameBySystem(TFileSystem fs, bool canGetUnknown)
{
    if (fs == fsUnknown) return canGetUnknown ? Lang_s_Properties[4] : std::string();
    return FileSystemName(fs);
}

std::string TDrives::GetSystemNameBySystem(const TDriveInfo& d, bool canGetUnknown)
{
    return GetSystemNameBySystem(d.FileSystem, canGetUnknown);
}

std::string TDrives::GetVolumeName(const TDriveInfo& d)
{
    return d.VolumeName.empty() ? d.Caption : d.VolumeName;
}

std::string TDrives::GetVolumeName(int32_t n) const
{
    if (IsWrongNumber(n)) return {};
    return GetVolumeName(List[size_t(n)]);
}

// The order of the tests decides the caption, since a drive can carry several traits at once.
// Physical is asked before volume, and within both branches RAID wins over removable, and
// removable over mounted. A mounted RAID volume is therefore captioned as RAID. A drive that is
// neither physical nor a volume falls through to the last caption.
std::string TDrives::GetDriveTypeCaption(const TDriveInfo& d)
{
    const bool jbod = d.Details().RaidInfo.RaidType == rtJbod;
    if (IsPhysical(d)) {
        if (IsRaid(d)) return jbod ? Lang_e_Raid[5] : Lang_e_Raid[2];
        if (IsRemovable(d)) return Lang_e_Drives[10];
        if (IsMounted(d)) return Lang_e_Drives[11];
        return Lang_e_Drives[9];
    }
    if (d.DriveTypes.Contains(dtVolume)) {
        if (IsFloppy(d)) return Lang_e_Drives[5];
        if (IsRaid(d)) return jbod ? Lang_e_Raid[7] : Lang_e_Raid[4];
        // Virtual is tested ahead of removable and mounted, so a virtual volume that is also
        // mounted keeps the virtual caption.
        if (d.DriveTypes.Contains(dtVirtual)) return Lang_e_Drives[13];
        if (IsRemovable(d)) return Lang_e_Drives[7];
        if (IsMounted(d)) return Lang_e_Drives[8];
        return Lang_e_Drives[6];
    }
    return Lang_e_Drives[12];
}

std::string TDrives::GetPartitionTypeCaption(int32_t n) const
{
    if (IsWrongNumber(n)) return {};
    const TPartitionTypes flags = List[size_t(n)].PartitionType;
    std::string caption;
    if (flags.Contains(ptBoot)) caption = JoinCaption(caption, Lang_e_Drives[33]);
    // At most one of these three captions is added. The LDM test must come first: GPT data
    // partitions of that kind are flagged both ptPrimary and ptLdmData, and would otherwise be
    // shown as plain primary ones.
    if (flags.Contains(ptLdmData))
        caption = JoinCaption(caption, Lang_e_Drives[24]);
    else if (flags.Contains(ptPrimary))
        caption = JoinCaption(caption, Lang_e_Drives[34]);
    else if (flags.Contains(ptLogical))
        caption = JoinCaption(caption, Lang_e_Drives[35]);
    if (flags.Contains(ptEFI)) caption = JoinCaption(caption, Lang_e_Drives[36]);
    if (flags.Contains(ptRecovery)) caption = JoinCaption(caption, Lang_e_Drives[37]);
    return caption;
}

// Both counters belong to the caller and must live across the calls for one listing, as they
// number the unnamed arrays. They count differently: starting from 0, the first unnamed JBOD is
// given 0 and the first other unnamed array 1. Named arrays leave both untouched.
std::string TDrives::GetRaidName(const TRaidInfo& raid, bool exclusive, int32_t& raidCount, int32_t& jbodCount) const
{
    if (!raid.Name.empty()) {
        if (!exclusive) return raid.Name;
        // A name counts as taken when a physical RAID drive in the list already bears it. Volumes
        // and ordinary disks don't matter here.
        auto taken = [&](const std::string& name) {
            return std::any_of(List.begin(), List.end(), [&](const TDriveInfo& d) {
                return IsPhysical(d) && IsRaid(d) && d.Drive == name;
            });
        };
        // The plain name is tried first, then numbered ones from 2 up. With "Data" and "Data 2"
        // listed, k = 2 is taken and k = 3 ends the loop with "Data 3".
        std::string name = raid.Name;
        // At most one candidate per listed drive can be taken.
        for (int64_t k = 2; taken(name) && k <= int64_t(List.size()) + 1; ++k)
            name = FormatLang("%s %d", raid.Name, k);
        return name;
    }
    if (raid.RaidType == rtJbod) return FormatLang(Lang_e_Raid[6], jbodCount++);
    // The level and the array's index among the unnamed ones: "RAID 5 (1)".
    const TVolumeLayers& layers = VolumeLayers();
    // The level name comes through an optional hook. When it is not set, or gives no text for this
    // type, the generic word below takes its place and the array still gets its number.
    std::string level = layers.LevelName ? layers.LevelName(raid.RaidType) : std::string();
    if (level.empty()) level = "RAID";
    return FormatLang(Lang_e_Raid[3], level, ++raidCount);
}

// The value comes back unchanged when the maker is unknown, the hook is not set or the hook
// returns no name, so empty brackets never appear.
std::string TDrives::AddRaidManufacturer(const TRaidInfo& raid, const std::string& value)
{
    if (raid.Manufacturer == rmUnknown) return value;
    const TVolumeLayers& layers = VolumeLayers();
    const std::string maker = layers.ManufacturerName ? layers.ManufacturerName(raid.Manufacturer) : std::string();
    return maker.empty() ? value : FormatLang("%s (%s)", value, maker);
}

// The first matching test wins, so their order is part of the result. RAID comes before found and
// mounted, and mounted before removable: a mounted removable volume lands in group 8, not 5. A
// wrong number shares group 4 with the volumes reported by the system.
int32_t TDrives::GetViewGroup(int32_t n) const
{
    if (IsWrongNumber(n)) return 4;
    const TDriveInfo& d = List[size_t(n)];
    if (IsPhysical(d) && IsRaid(d)) return 2;
    if (d.DriveTypes.Contains(dtVolume) && IsRaid(d)) return 1;
    if (d.DriveTypes.Contains(dtFound)) return 6;
    if (IsMounted(d)) return 8;
    if (!d.DriveTypes.Contains(dtVolume)) return 7;
    if (IsFloppy(d) || IsRemovable(d)) return 5;
    // Volumes the system reported, alone or together with the MBR, form group 4. Those received in
    // another way join the found ones in group 6.
    if (d.ReceivedType == rtBySystem || d.ReceivedType == rtBySystemAndMBR) return 4;
    return 6;
}

// ---- Mounted volumes ----

std::string TDrives::GetVolumeName(const std::string& mountPoint)
{
    try {
        TMountOfPath mount;
        if (!FindMountOfPath(mountPoint, mount)) return {};
        // An empty result can mean no mount, no label or a caught exception; callers can't tell
        // these apart.
        return TrimText(GetDeviceLabel(mount.Source));
    } catch (...) {
        NoteCaughtException("engine", "TDrives::GetVolumeName");
        return {};
    }
}

TFileSystem TDrives::GetSystem(const std::string& mountPoint)
{
    try {
        TMountOfPath mount;
        if (!FindMountOfPath(mountPoint, mount)) return fsUnknown;
        // Trimming and lower-casing come first because the comparison with "fuseblk" is exact.
        const std::string type = LowerCaseAscii(TrimText(mount.FileSystemType));
        if (type == "fuseblk") return SystemFromDevice(mount.Source);
        const TFileSystem named = FileSystemByMountType(type);
        const TFileSystemReader* reader = GetFileSystemReader(named);
        // A reader may replace the type derived from the mount's type name with a closer one,
        // judged from the mount point. Without that optional hook the named type stands.
        if (reader && reader->RefineMounted) return reader->RefineMounted(mount.MountPoint, named);
        return named;
        return fsUnknown;
    } catch (...) {
        NoteCaughtException("engine", "TDrives::GetSystem");
        return fsUnknown;
    }
}

// size is written only on success, so the caller's old value survives a false result. A full
// volume with 0 free bytes also returns false, just like a failed query.
bool TDrives::GetFreeSize(const std::string& mountPoint, int64_t& size)
{
    try {
        if (mountPoint.empty() || mountPoint[0] != '/') return false;
        int64_t freeBytes = 0, blocks = 0;
        if (!GetFileSystemSpace(mountPoint, freeBytes, blocks) || freeBytes <= 0) return false;
        size = freeBytes;
        return true;
    } catch (...) {
        NoteCaughtException("engine", "TDrives::GetFreeSize");
        return false;
    }
}

// The longest mount point containing the path wins, since mounts nest. With "/" and "/mnt/data"
// listed, "/mnt/data/x" goes to the second, 9 characters against 1. The comparison is strict, so
// of two equally long ones the earlier in the list stays. No match gives -1.
int32_t TDrives::GetNumberByPath(const std::string& path) const
{
    int32_t best = -1;
    size_t bestLength = 0;
    for (size_t i = 0; i < List.size(); ++i) {
        const std::string& mountPoint = List[i].DriveLetter;
        // DriveLetter can also hold a plain letter such as "A"; entries that are not absolute
        // paths are skipped.
        if (mountPoint.empty() || mountPoint[0] != '/' || !PathIsUnder(path, mountPoint)) continue;
        if (best < 0 || mountPoint.size() > bestLength) {
            best = int32_t(i);
            bestLength = mountPoint.size();
        }
    }
    return best;
}

bool TDrives::IsDiskIn(int32_t n, bool canShowMessages) const
{
    try {
        if (IsWrongNumber(n)) return false;
        const TDriveInfo& d = List[size_t(n)];
        // Just the drives lettered A and B are probed. Any other valid number returns true without
        // its device being touched.
        if (d.DriveLetter != "A" && d.DriveLetter != "B") return true;
        // The size is asked again after each OK, so the loop ends when a medium appears or the
        // user declines. With messages disallowed, the first failed probe returns false at once.
        while (GetDeviceSize(d.Drive) <= 0) {
            if (!canShowMessages) return false;
            const std::string text = FormatLang(Lang_e_Message[1], d.DriveLetter + ":");
            if (ShowMessageBox(text, MB_ICONQUESTION, MB_OKCANCEL) != IDOK) return false;
        }
        return true;
    } catch (...) {
        NoteCaughtException("engine", "TDrives::IsDiskIn");
        return false;
    }
}
