// Enumerations and small value types shared by the drive list, the sector
// layer, the catalog and the readers. Light on purpose: a reader's header
// includes this and the drive record, not the drive list.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

using TByteDynArray = std::vector<uint8_t>;
using TInt64DynArray = std::vector<int64_t>;

enum TDriveType : uint8_t {
    dtPhysical, dtVolume, dtRemovable, dtWSS, dtLVM, dtRaid, dtFound, dtMounted, dtVirtual, dtVMWare, dtHidden
};
enum TPartitionType : uint8_t {
    ptBoot, ptPrimary, ptLogical, ptEFI, ptReserved, ptRecovery, ptLdmMetadata, ptLdmData, ptAppleRaid
};
enum TReceivedType : uint8_t {
    rtUnknown, rtBySystem, rtByMBR, rtBySystemAndMBR, rtByUnallocatedSpace
};
enum TAnalyseInformation : uint8_t { aiNone, aiPartial, aiFull };
enum PARTITION_STYLE : uint8_t {
    PARTITION_STYLE_MBR, PARTITION_STYLE_GPT, PARTITION_STYLE_APM, PARTITION_STYLE_RAW
};

// The file system of a drive. The core knows only fsUnknown; every reader
// names its own values in its folder (fsNTFS in engine/ntfs/e_uNTFS.h ...),
// with the numbers saved analyses store, and registers them with the reader
// table (e_uFileSystems.h), which refuses a number taken twice.
enum TFileSystem : uint8_t { fsUnknown = 0 };
// Values stay below this, so that a set of file systems fits in 32 bits.
constexpr int FILE_SYSTEM_LIMIT = 32;

// What the drive's device text names. The text itself is for display and for
// comparing drives; reading goes by this kind.
enum TDeviceKind : uint8_t {
    dkNone,          // not yet known
    dkPhysicalDisk,  // a whole-disk block device (/dev/sda, /dev/loop0 ...)
    dkVolume,        // a partition block device or a mounted volume
    dkImageFile,     // an image file read as a disk or volume
    dkRegion,        // a range of another drive (gap, found or virtual partition)
    dkArray,         // read through the RAID, LVM or Storage Spaces layers
    dkVirtual
};

// A small bit set over one of the enumerations above (bit i = value i).
template <typename E, typename Bits>
class TEnumSet {
public:
    constexpr TEnumSet() = default;
    constexpr TEnumSet(std::initializer_list<E> values)
    {
        for (E v : values) Include(v);
    }
    constexpr bool Contains(E v) const
    {
        return static_cast<unsigned>(v) < sizeof(Bits) * 8 && ((bits_ >> static_cast<unsigned>(v)) & 1u);
    }
    constexpr void Include(E v)
    {
        if (static_cast<unsigned>(v) < sizeof(Bits) * 8) bits_ |= static_cast<Bits>(Bits(1) << static_cast<unsigned>(v));
    }
    constexpr void Exclude(E v)
    {
        if (static_cast<unsigned>(v) < sizeof(Bits) * 8) bits_ &= static_cast<Bits>(~(Bits(1) << static_cast<unsigned>(v)));
    }
    constexpr bool Empty() const { return bits_ == 0; }
    constexpr Bits Raw() const { return bits_; }
    constexpr static TEnumSet FromRaw(Bits raw) { TEnumSet s; s.bits_ = raw; return s; }
    constexpr bool operator==(const TEnumSet&) const = default;

private:
    Bits bits_ = 0;
};
using TDriveTypes = TEnumSet<TDriveType, uint16_t>;
using TPartitionTypes = TEnumSet<TPartitionType, uint16_t>;
using TFileSystems = TEnumSet<TFileSystem, uint32_t>;

// Days since 1899-12-30, local time.
using TDateTime = double;
