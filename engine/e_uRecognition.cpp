/*
 * Finds out which file system a drive holds and has the matching reader describe it. GetInfo first
 * has the drive's start examined, where a fixed order of tests runs over one buffer, then the
 * places where backup copies lie, and last a superblock sector remembered from before. The kind
 * found is stored in the drive before its reader is called, because the reader is chosen by it.
 * Exceptions on this path end as a plain false.
 */
#include "engine/e_uRecognition.h"

#include "engine/apfs/e_uAPFS.h"
#include "engine/btrfs/e_uBtrfs.h"
#include "engine/e_uFileSystems.h"
#include "engine/e_uReadSectors.h"
#include "engine/exfat/e_uexFAT.h"
#include "engine/ext/e_uExtX.h"
#include "engine/fat/e_uFAT.h"
#include "engine/hfs/e_uHFS.h"
#include "engine/hikvision/e_uHikvisionFS.h"
#include "engine/ntfs/e_uNTFS.h"
#include "engine/refs/e_uReFS.h"
#include "engine/reiserfs/e_uReiserFS.h"
#include "engine/ufs/e_uUFS.h"
#include "engine/xfs/e_uXFS.h"

namespace {
using TBufferTest = bool (*)(const TByteDynArray&, int64_t);

// A registered reader's own test wins; the superblock checks here stand in
// for readers that are not registered yet.
bool ReaderTest(TFileSystem kind, TBufferTest fallback, const TByteDynArray& buf, int64_t at)
{
    // A start outside the buffer is a plain no. Short buffers rely on this: an offset of 65536
    // lies far past a tail of four 512-byte sectors.
    if (at < 0 || at >= static_cast<int64_t>(buf.size())) return false;
    try {
        const TFileSystemReader* reader = GetFileSystemReader(kind);
        if (reader && reader->IsPartition) return reader->IsPartition(buf, at);
        return fallback ? fallback(buf, at) : false;
    } catch (...) {
        // A test that throws counts as a no, so the tests after it still run.
        return false;
    }
}

// Narrows a family such as FAT or ext down to its member, with the registered reader again asked
// before the fallback. A failure gives fsUnknown, which makes IsPartition go on to its next test.
TFileSystem ReaderVariant(TFileSystem kind, TFileSystem (*fallback)(const TByteDynArray&, int64_t),
                          const TByteDynArray& buf, int64_t at)
{
    try {
        const TFileSystemReader* reader = GetFileSystemReader(kind);
        if (reader && reader->GetFileSystem) return reader->GetFileSystem(buf, at);
        return fallback(buf, at);
    } catch (...) {
        return fsUnknown;
    }
}

// The buffer must reach past byte 65536, the farthest offset tested: 136 sectors of 512 bytes are
// 69632 bytes, which leaves 4096 for the structure there.
constexpr int64_t kRecognitionSectors = 136;

bool IsOneOf(TFileSystem fs, std::initializer_list<TFileSystem> set)
{
    for (TFileSystem f : set)
        if (f == fs) return true;
    return false;
}

// ReadSectors takes absolute sectors, so the drive's first sector is added here. The buffer keeps
// its full size even when nothing could be read; it is then all zeros.
TByteDynArray ReadRelative(TDriveInfo& drive, int64_t relative, int64_t count, int32_t sectorSize)
{
    TByteDynArray buf(static_cast<size_t>(count * sectorSize), 0);
    if (ReadSectors(&drive, drive.FirstSector + relative, count, buf.data()) <= 0) std::fill(buf.begin(), buf.end(), 0);
    return buf;
}
}  // namespace

// With addSuperblockOffset, aStart is where the file system begins, and the distance to each
// superblock is added. Without it, aStart is the sector that holds the superblock. fileSystem is
// written only on success.
bool TDrives::IsPartition(const TByteDynArray& buf, int64_t aStart, int32_t bytesPerSector, TFileSystem& fileSystem,
                          bool addSuperblockOffset)
{
    try {
        if (bytesPerSector <= 0) bytesPerSector = 512;
        auto at = [&](int64_t offset) { return addSuperblockOffset ? aStart + offset : aStart; };
        // The ext superblock lies at byte 1024. Counted from its own sector that is offset 0 with
        // 512-byte sectors, but 1024 with 4096-byte ones, where it shares the first sector.
        const int64_t extAt = addSuperblockOffset ? aStart + 1024 : aStart + 1024 % bytesPerSector;

        // The tests in their order; the first that holds names the file system.
        struct TTest {
            TFileSystem kind;
            TBufferTest test;
            int64_t at;
        };
        const TTest tests[] = {
            {fsAPFS, &TAPFS::IsPartition, aStart},
            {fsHFS, &THFS::IsPartition, aStart},
            {fsExt2, &TExtX::IsPartition, extAt},
            {fsXFS, &TXFS::IsPartition, aStart},
            {fsBtrfs, &TBtrfs::IsPartition, at(65536)},
            {fsReiserFS, &TReiserFS::IsPartition, at(65536)},
            {fsUFS1, &TUFS::IsPartitionUFS1, at(8192)},
            {fsUFS2, &TUFS::IsPartitionUFS2, at(65536)},
            {fsHikvisionFS, &THikvisionFS::IsPartition, at(512)},
            {fsReFS, &TReFS::IsPartition, aStart},
            {fsExFAT, &TexFAT::IsPartition, aStart},
            {fsNTFS, static_cast<TBufferTest>(&TNTFS::IsPartition), aStart},
            {fsFAT12, &TFAT::IsPartition, aStart},
        };
        for (const TTest& t : tests) {
            // UFS has two tests of its own and no single one for the reader table.
            const bool holds = t.kind == fsUFS1 || t.kind == fsUFS2 ? t.test(buf, t.at)
                                                                    : ReaderTest(t.kind, t.test, buf, t.at);
            if (!holds) continue;
            TFileSystem found = t.kind;
            // The ext2 and FAT12 entries stand for their whole families, so the exact member is
            // worked out now.
            if (t.kind == fsExt2) found = ReaderVariant(fsExt2, &TExtX::GetFileSystem, buf, t.at);
            if (t.kind == fsFAT12) found = ReaderVariant(fsFAT12, &TFAT::GetFileSystem, buf, t.at);
            // A family match without a known member is not accepted; the remaining tests get their
            // turn.
            if (found == fsUnknown) continue;
            fileSystem = found;
            return true;
        }
    } catch (...) {
    }
    return false;
}

namespace {
// Looks for a file system at a sector of the drive (relative to its start) and
// at the copies that a damaged start leaves behind.
bool RecognizeFileSystem(TDriveInfo& drive, int64_t relative, bool addOffset, int32_t sectorSize)
{
    const TByteDynArray buf = ReadRelative(drive, relative, kRecognitionSectors, sectorSize);
    const bool atStart = relative == 0;
    // Offsets are added only at the drive's start, since a remembered sector already is the
    // superblock's own.
    if (TDrives::IsPartition(buf, 0, sectorSize, drive.FileSystem, addOffset && atStart)) return true;
    // The backup places below are counted from the drive's start or end, so they are searched only
    // on the first attempt.
    if (!atStart) return false;

    // The backup checks work on a local value and store it here only once accepted, so a rejected
    // match does not leave a wrong kind in the drive.
    auto take = [&drive](TFileSystem fs) {
        drive.FileSystem = fs;
        return true;
    };
    TFileSystem fs = fsUnknown;
    // FAT32 usually keeps its backup boot sector at sector 6. Any other kind that seems to match
    // there is ignored.
    if (TDrives::IsPartition(buf, 6LL * sectorSize, sectorSize, fs, true) &&
        IsOneOf(fs, {fsFAT12, fsFAT16, fsFAT32}))
        return take(fs);
    fs = fsUnknown;
    // The backup boot region of exFAT begins at sector 12.
    if (TDrives::IsPartition(buf, 12LL * sectorSize, sectorSize, fs, true) && fs == fsExFAT)
        return take(fs);

    // A smaller or unknown sector count would put the start of the tail before the drive.
    if (drive.SectorsCount >= 4) {
        const TByteDynArray tail = ReadRelative(drive, drive.SectorsCount - 4, 4, sectorSize);
        fs = fsUnknown;
        // Index 3 is the drive's last sector, where NTFS keeps the copy of its boot sector.
        if (TDrives::IsPartition(tail, 3LL * sectorSize, sectorSize, fs, true) && IsOneOf(fs, {fsNTFS, fsReFS}))
            return take(fs);
        // The HFS+ test looks 1024 bytes past its start; the copy lies 1024 bytes before the end.
        const int64_t hfsStart = 4LL * sectorSize - 2048;
        // With 512-byte sectors the tail has 2048 bytes and the start is 0, so the test looks at
        // byte 1024; with 4096-byte sectors the start is 14336 and it looks at 15360 of 16384.
        if (ReaderTest(fsHFS, &THFS::IsPartition, tail, hfsStart))
            return take(fsHFS);
    }

    // Btrfs superblock mirrors, only where the drive reaches them.
    for (int64_t mirror : {int64_t(64) << 20, int64_t(256) << 30}) {
        const int64_t sector = mirror / sectorSize;
        // The mirrors are in ascending order, so when one does not fit, the next cannot either. A
        // drive of unknown size is tried anyway. With 512-byte sectors the first mirror is at
        // sector 131072.
        if (drive.SectorsCount > 0 && sector + 8 > drive.SectorsCount) break;
        const TByteDynArray copy = ReadRelative(drive, sector, 8, sectorSize);
        // The read begins at the superblock itself, so the test gets offset 0.
        if (ReaderTest(fsBtrfs, &TBtrfs::IsPartition, copy, 0)) return take(fsBtrfs);
    }
    return false;
}

// The first positive sector wins, in the order listed. Zero means that nothing is remembered, as
// the drive's start has been tried already.
int64_t RememberedSuperblock(const TDriveInfo& d)
{
    for (int64_t s : {d.ExtXInfo.SuperBlockSector, d.ReiserFSInfo.SuperBlockSector, d.XFSInfo.SuperBlockSector,
                      d.UFSInfo.SuperBlockSector})
        if (s > 0) return s;
    return 0;
}
}  // namespace

bool TDrives::GetInfo(TDriveInfo& drive, bool canGetFloppy, bool canGetIfAnalyzed, bool canFillClustersUsage)
{
    try {
        if (IsFloppy(drive) && !canGetFloppy) return false;
        // A sector size above zero marks a drive as analysed; it is then accepted without reading
        // anything.
        if (!canGetIfAnalyzed && drive.BytesPerSector > 0) return true;
        const int32_t sectorSize = GetBytesPerSector(drive);
        bool recognised = RecognizeFileSystem(drive, 0, true, sectorSize);
        if (!recognised) {
            const int64_t remembered = RememberedSuperblock(drive);
            if (remembered > 0) recognised = RecognizeFileSystem(drive, remembered, false, sectorSize);
        }
        bool result = false;
        if (recognised) {
            const TFileSystemReader* reader = GetFileSystemReader(drive.FileSystem);
            // A kind whose reader is not there yet is recognised but not described further.
            result = reader && reader->GetDriveInfo ? reader->GetDriveInfo(&drive) : true;
        }
        // Done for an unrecognised drive as well, so the early return above also applies to it on
        // a later call.
        if (drive.BytesPerSector < 1 && drive.SectorsCount > 0) drive.BytesPerSector = GetBytesPerSector(drive);
        return result;
    } catch (...) {
        return false;
    }
}

bool TDrives::GetInfo(int32_t n, bool canGetFloppy, bool canGetIfAnalyzed, bool canFillClustersUsage)
{
    // The number is checked before it is used as an index into the list.
    if (IsWrongNumber(n)) return false;
    return GetInfo(List[n], canGetFloppy, canGetIfAnalyzed, canFillClustersUsage);
}

bool HaveClusters(TFileSystem f)
{
    // The unknown file system is listed too, so HaveClustersOrBlocks is true for it.
    return IsOneOf(f, {fsUnknown, fsFAT12, fsFAT16, fsFAT32, fsExFAT, fsNTFS, fsReFS});
}

bool HaveBlocks(TFileSystem f)
{
    return IsOneOf(f, {fsAPFS, fsHFS, fsExt2, fsExt3, fsExt4, fsXFS, fsReiserFS, fsUFS1, fsUFS2});
}

bool HaveClustersOrBlocks(TFileSystem f) { return HaveClusters(f) || HaveBlocks(f); }

bool FilesHaveAttributes(TFileSystem f)
{
    // The list names the exceptions: a file system missing from it is taken to have attributes.
    return !IsOneOf(f, {fsAPFS, fsHFS, fsExt2, fsExt3, fsExt4, fsXFS, fsReiserFS, fsUFS1, fsUFS2, fsHikvisionFS});
}

bool HasRaidInfo(const TDriveInfo& drive, bool& canEdit)
{
    // Set on entry, so the caller gets a defined value on both paths.
    canEdit = false;
    if (TDrives::IsRaid(drive)) {
        canEdit = true;
        return true;
    }
    // The Btrfs reader answers for its multi-device volumes when it exists.
    return false;
}
