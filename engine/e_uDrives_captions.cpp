// The drive list: captions, names and what the system says about mounted volumes.
#include <fmt/printf.h>

#include <algorithm>
#include <array>

#include "engine/e_uDrives.h"
#include "engine/e_uLanguage.h"
#include "engine/raid/RaidVendorNames.h"
#include "foundation/uMessageHook.h"
#include "platform/BlockSource.h"
#include "platform/MountPoints.h"

namespace {

// An empty head returns part alone, so a caption built up from an empty string gets no leading
// comma: "" and "Boot" give "Boot", then "Boot" and "EFI" give "Boot, EFI".
std::string JoinCaption(const std::string& head, const std::string& part)
{
    return head.empty() ? part : FormatLang("%s, %s", head, part);
}

std::string Trim(const std::string& text)
{
    const size_t a = text.find_first_not_of(" \t\r\n");
    // Blank text has to leave here, because substr would throw on npos as its start. After this
    // test the second search cannot fail: "  ab " has a = 2 and b = 3, so two characters are
    // copied.
    if (a == std::string::npos) return {};
    const size_t b = text.find_last_not_of(" \t\r\n");
    return text.substr(a, b - a + 1);
}

std::string Upper(std::string text)
{
    // Only ASCII letters change, whatever the locale; the bytes of a multi-byte UTF-8 character
    // lie outside a to z and stay as they are.
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return text;
}

// FAT12/16/32 is a matter of the cluster count, which statvfs gives for vfat.
TFileSystem FatByClusterCount(const std::string& path)
{
    int64_t freeBytes = 0, clusters = 0;
    if (!GetFileSystemSpace(path, freeBytes, clusters)) return fsUnknown;
    // At the limits, 4084 clusters make FAT12, 4085 to 65524 make FAT16, and 65525 or more make
    // FAT32.
    if (clusters < 4085) return fsFAT12;
    if (clusters < 65525) return fsFAT16;
    return fsFAT32;
}

// FUSE mounts do not name their file system: look at the boot sector.
TFileSystem SystemFromBootSector(const std::string& device)
{
    const std::unique_ptr<IBlockSource> source = OpenBlockSource(device);
    std::array<char, 8> oem{};
    // The name sits behind the three-byte jump instruction of the boot sector. A short read counts
    // as a failure, so a half-filled buffer is not compared.
    if (!source || source->ReadAt(3, oem.data(), 8) != 8) return fsUnknown;
    // The buffer has no terminating zero, hence the explicit length; the names below include their
    // padding blanks because all eight bytes are compared.
    const std::string name(oem.data(), 8);
    if (name == "NTFS    ") return fsNTFS;
    if (name == "EXFAT   ") return fsExFAT;
    return fsUnknown;
}

}  // namespace

std::string TDrives::GetSystemNameBySystem(TFileSystem fs, bool canGetUnknown)
{
    switch (fs) {
        case fsUnknown: return canGetUnknown ? Lang_s_Properties[4] : std::string();
        case fsFAT12: return "FAT12";
        case fsFAT16: return "FAT16";
        case fsFAT32: return "FAT32";
        case fsExFAT: return "exFAT";
        case fsNTFS: return "NTFS";
        case fsReFS: return "ReFS";
        case fsAPFS: return "APFS";
        case fsHFS: return "HFS+";
        case fsExt2: return "Ext2";
        case fsExt3: return "Ext3";
        case fsExt4: return "Ext4";
        case fsXFS: return "XFS";
        case fsBtrfs: return "Btrfs";
        case fsReiserFS: return "ReiserFS";
        case fsUFS1: return "UFS1";
        case fsUFS2: return "UFS2";
        case fsHikvisionFS: return "HikvisionFS";
    }
    // Only a value outside the enumerators above gets here. canGetUnknown has a say for fsUnknown
    // alone.
    return {};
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

// The first matching test decides, so the order is the rule: physical comes before volume, and
// RAID before removable and mounted. A removable physical drive that is also mounted is therefore
// captioned as removable.
std::string TDrives::GetDriveTypeCaption(const TDriveInfo& d)
{
    const bool jbod = d.RaidInfo.RaidType == rtJbod;
    if (IsPhysical(d)) {
        if (IsRaid(d)) return jbod ? Lang_e_Raid[5] : Lang_e_Raid[2];
        if (IsRemovable(d)) return Lang_e_Drives[10];
        if (IsMounted(d)) return Lang_e_Drives[11];
        return Lang_e_Drives[9];
    }
    if (d.DriveTypes.Contains(dtVolume)) {
        // For volumes the floppy test precedes even RAID, since a floppy that is also removable
        // would otherwise get the general removable caption.
        if (IsFloppy(d)) return Lang_e_Drives[5];
        if (IsRaid(d)) return jbod ? Lang_e_Raid[7] : Lang_e_Raid[4];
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
    // LDM data, primary and logical exclude each other in the caption, and LDM wins: a partition
    // flagged both ptLdmData and ptPrimary shows only the LDM text. The boot, EFI and recovery
    // flags are added independently of this choice.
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

// A name stored in the array comes first; exclusive makes it differ from the physical RAID drives
// already listed. With "R" and "R 2" in a list of two, k reaches 3 and "R 3" is returned. The
// counters move only for arrays without a name.
std::string TDrives::GetRaidName(const TRaidInfo& raid, bool exclusive, int32_t& raidCount, int32_t& jbodCount) const
{
    if (!raid.Name.empty()) {
        if (!exclusive) return raid.Name;
        auto taken = [&](const std::string& name) {
            return std::any_of(List.begin(), List.end(), [&](const TDriveInfo& d) {
                return IsPhysical(d) && IsRaid(d) && d.Drive == name;
            });
        };
        std::string name = raid.Name;
        // At most one candidate per listed drive can be taken.
        for (int64_t k = 2; taken(name) && k <= int64_t(List.size()) + 1; ++k)
            name = FormatLang("%s %d", raid.Name, k);
        return name;
    }
    // The current number is used before it is advanced. JBODs and other arrays count separately,
    // and the counters belong to the caller, so numbering runs on from one call to the next.
    if (raid.RaidType == rtJbod) return FormatLang(Lang_e_Raid[6], jbodCount++);
    return FormatLang(Lang_e_Raid[3], raidCount++);
}

std::string TDrives::AddRaidManufacturer(const TRaidInfo& raid, const std::string& value)
{
    if (raid.Manufacturer == rmUnknown) return value;
    return FormatLang("%s (%s)", value, GetRaidManufacturerName(raid.Manufacturer));
}

// The tests overlap, so their order sets the group: a found volume on a RAID gets 1, not 6, and a
// mounted removable one gets 8, not 5. A wrong number shares group 4 with volumes reported by the
// system.
int32_t TDrives::GetViewGroup(int32_t n) const
{
    if (IsWrongNumber(n)) return 4;
    const TDriveInfo& d = List[size_t(n)];
    if (IsPhysical(d) && IsRaid(d)) return 2;
    if (d.DriveTypes.Contains(dtVolume) && IsRaid(d)) return 1;
    if (d.DriveTypes.Contains(dtFound)) return 6;
    if (IsMounted(d)) return 8;
    // Everything below this line is a volume; what is left without dtVolume, such as a plain
    // physical drive, goes to group 7.
    if (!d.DriveTypes.Contains(dtVolume)) return 7;
    if (IsFloppy(d) || IsRemovable(d)) return 5;
    if (d.ReceivedType == rtBySystem || d.ReceivedType == rtBySystemAndMBR) return 4;
    return 6;
}

// ---- Mounted volumes ----

std::string TDrives::GetVolumeName(const std::string& mountPoint)
{
    try {
        TMountOfPath mount;
        if (!FindMountOfPath(mountPoint, mount)) return {};
        // The label is asked of the device behind the mount, not of the path. An empty result can
        // mean no label, no mount found or an exception.
        return Trim(GetDeviceLabel(mount.Source));
    } catch (...) {
        return {};
    }
}

TFileSystem TDrives::GetSystem(const std::string& mountPoint)
{
    try {
        TMountOfPath mount;
        if (!FindMountOfPath(mountPoint, mount)) return fsUnknown;
        // Upper case lets the comparisons below ignore how the system spells the type. Two names
        // are not enough by themselves: VFAT needs the cluster count and plain FUSEBLK needs the
        // boot sector. A type not compared here gives fsUnknown.
        const std::string type = Upper(Trim(mount.FileSystemType));
        if (type == "FAT12") return fsFAT12;
        if (type == "FAT16" || type == "FAT") return fsFAT16;
        if (type == "FAT32") return fsFAT32;
        if (type == "VFAT" || type == "MSDOS") return FatByClusterCount(mount.MountPoint);
        if (type == "EXFAT") return fsExFAT;
        if (type == "NTFS" || type == "NTFS3" || type == "FUSEBLK.NTFS-3G" || type == "FUSE.NTFS-3G") return fsNTFS;
        if (type == "REFS") return fsReFS;
        if (type == "FUSEBLK") return SystemFromBootSector(mount.Source);
        return fsUnknown;
    } catch (...) {
        return fsUnknown;
    }
}

bool TDrives::GetFreeSize(const std::string& mountPoint, int64_t& size)
{
    try {
        if (mountPoint.empty() || mountPoint[0] != '/') return false;
        int64_t freeBytes = 0, blocks = 0;
        // Zero free bytes also returns false, so false does not prove that the path is wrong. size
        // is written only on success and otherwise keeps the caller's value.
        if (!GetFileSystemSpace(mountPoint, freeBytes, blocks) || freeBytes <= 0) return false;
        size = freeBytes;
        return true;
    } catch (...) {
        return false;
    }
}

// The longest mount point holding the path wins, because mounts nest: for "/mnt/usb/a", both "/"
// (length 1) and "/mnt/usb" (length 8) match, and the second is taken. With equal lengths the
// earlier entry stays. -1 means no match.
int32_t TDrives::GetNumberByPath(const std::string& path) const
{
    int32_t best = -1;
    size_t bestLength = 0;
    for (size_t i = 0; i < List.size(); ++i) {
        const std::string& mountPoint = List[i].DriveLetter;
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
        if (d.DriveLetter != "A" && d.DriveLetter != "B") return true;
        // Only drives A and B get this far; any other valid entry counts as present without a
        // probe. The size is asked again after each OK, so the loop ends when a disk is found or
        // the user declines. Without messages there is a single probe.
        while (GetDeviceSize(d.Drive) <= 0) {
            if (!canShowMessages) return false;
            const std::string text = FormatLang(Lang_e_Message[1], d.DriveLetter + ":");
            if (ShowMessageBox(text, MB_ICONQUESTION, MB_OKCANCEL) != IDOK) return false;
        }
        return true;
    } catch (...) {
        return false;
    }
}
