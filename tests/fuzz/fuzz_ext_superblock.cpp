// An ext superblock of arbitrary bytes: recognition, the kind, the strict
// decoding, and the layout a drive record takes from it; the checked fields
// must hold what the reader relies on.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "engine/drives/e_uDrives.h"
#include "engine/ext/e_uExtX.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> buf(data, size);
    const bool recognised = TExtX::IsPartition(buf, 0);
    if (recognised != (TExtX::GetFileSystem(buf, 0) != fsUnknown)) std::abort();
    TExtSuperblock sb;
    if (DecodeExtSuperblock(buf, 0, true, sb)) {
        if (!recognised) std::abort();
        if (sb.BlockSize < 1024 || sb.BlockSize > 65536 || sb.InodeSize < 128 || sb.InodeSize > sb.BlockSize ||
            sb.BlocksPerGroup == 0 || sb.DescSize < 32 || sb.FirstDataBlock >= sb.BlocksCount)
            std::abort();
        TDriveInfo drive;
        TDrives::ClearInfo(drive);
        drive.DeviceKind = dkImageFile;
        drive.Drive = "";  // nothing to open: every read gives zeros
        drive.BytesPerSector = (size & 1) ? 4096 : 512;
        drive.SectorsCount = 1 << 21;  // a drive of 1 or 8 GiB, as the drive list gives every drive its size
        if (!ExtX.ParseSuperblock(&drive, buf, 0)) std::abort();
        // The groups of a drive that reads zeros: every inode table is refused.
        ExtX.FillGroups(&drive, (size & 2) != 0);
        TExtInode inode;
        if (ExtX.ReadInode(&drive, EXT_ROOT_INODE, inode) && !ExtXInfoOf(drive).Groups.empty() &&
            ExtXInfoOf(drive).Groups[0].InodesLocation == 0)
            std::abort();
        ExtX.Volumes.Forget(drive.Identity);
        ExtX.ClearMemory();
    }
    return 0;
}
