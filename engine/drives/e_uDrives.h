// The drive record and the drive list.
//
// Every disk, volume, partition, gap, image, found or virtual partition and
// array that the program can read is one TDriveInfo in Drives.List; it is
// addressed everywhere by its index there (its drive number).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/DiskImageInfo.h"
#include "engine/base/e_uDriveInfo.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uTypes.h"

// Partition-table records of a disk (filled by TPartitionsInfo).
struct TMBRStructure {
    uint8_t BootIndicator = 0;
    uint8_t StartingHead = 0;
    uint16_t StartingCylAndSect = 0;
    uint8_t SystemIndicator = 0;  // the partition type
    uint8_t EndingHead = 0;
    uint16_t EndingCylAndSect = 0;
    uint32_t StartingSector = 0;  // relative to the table that holds the entry
    uint32_t NumberOfSects = 0;
};
struct TMBRRecord {
    uint32_t RelativeSector = 0;  // sector of the table holding the entry
    TMBRStructure Structure;
};
struct TGPTRecord {
    uint8_t PartitionType[16] = {};
    uint8_t PartitionId[16] = {};
    uint64_t StartingLBA = 0;
    uint64_t EndingLBA = 0;
    uint64_t Attributes = 0;
    uint8_t Name[72] = {};  // UTF-16LE
};
struct TVolume {
    uint64_t StartingSector = 0;  // sectors from the start of the disk
    uint64_t SectorCount = 0;
    TPartitionTypes PartitionType;
    TMBRRecord MBRRecord;
    TGPTRecord GPTRecord;
};
using TVolumes = std::vector<TVolume>;
struct TPhysicalDrive {
    std::string Drive;        // device path of the disk, or the image path
    int32_t DriveNumber = -1;  // index among the machine's disks; -1 for an image
    TDiskGeometry DiskGeometry;
    int64_t DiskSize = 0;  // bytes
    PARTITION_STYLE PartitionStyle = PARTITION_STYLE_RAW;
    TVolumes Volumes;
};
using TPhysicalDrives = std::vector<TPhysicalDrive>;

// The records of the drive list. A record never moves while it is in the
// list: readers keep a TDriveInfo& across the message loop while the list grows.
class TDriveList;
using TDrivesInfo = std::vector<TDriveInfo>;

class TDriveList {
public:
    template <typename Ptr, typename Ref>
    class Iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = TDriveInfo;
        using difference_type = std::ptrdiff_t;
        using pointer = TDriveInfo*;
        using reference = Ref;
        explicit Iterator(Ptr at) : at_(at) {}
        Ref operator*() const { return **at_; }
        auto operator->() const { return at_->get(); }
        Iterator& operator++() { ++at_; return *this; }
        Iterator operator++(int) { Iterator old = *this; ++at_; return old; }
        Iterator& operator--() { --at_; return *this; }
        Iterator operator+(difference_type n) const { return Iterator(at_ + n); }
        Iterator operator-(difference_type n) const { return Iterator(at_ - n); }
        difference_type operator-(const Iterator& other) const { return at_ - other.at_; }
        Iterator& operator+=(difference_type n) { at_ += n; return *this; }
        bool operator==(const Iterator& other) const { return at_ == other.at_; }
        Ptr Base() const { return at_; }

    private:
        Ptr at_;
    };
    using Slots = std::vector<std::unique_ptr<TDriveInfo>>;
    using iterator = Iterator<Slots::iterator, TDriveInfo&>;
    using const_iterator = Iterator<Slots::const_iterator, const TDriveInfo&>;

    size_t size() const { return slots_.size(); }
    bool empty() const { return slots_.empty(); }
    TDriveInfo& operator[](size_t n) { return *slots_[n]; }
    const TDriveInfo& operator[](size_t n) const { return *slots_[n]; }
    TDriveInfo& back() { return *slots_.back(); }
    iterator begin() { return iterator(slots_.begin()); }
    iterator end() { return iterator(slots_.end()); }
    const_iterator begin() const { return const_iterator(slots_.begin()); }
    const_iterator end() const { return const_iterator(slots_.end()); }
    // Appends a copy of the record; it keeps the record's identity unless the
    // list holds that identity already, then it gets a fresh one.
    TDriveInfo& push_back(const TDriveInfo& drive);
    TDriveInfo& push_back(TDriveInfo&& drive);
    // Removes the record at `at`; the drives after it move down one number.
    iterator erase(iterator at);
    void clear();
    void swap(TDriveList& other) noexcept;
    // The number of the record that `drive` points at; -1 when it is not in the list.
    int32_t IndexOf(const TDriveInfo* drive) const;
    // The number of the drive with this identity; -1 when it is gone.
    int32_t IndexOfIdentity(uint64_t identity) const;
    bool HoldsIdentity(uint64_t identity) const { return IndexOfIdentity(identity) >= 0; }

private:
    TDriveInfo& Adopt(std::unique_ptr<TDriveInfo> record);

    Slots slots_;
};


using TDriveEvent = std::function<void(int32_t driveNumber)>;

class TDrives {
public:
    // One disk extent of a mounted volume; the gap list of a disk uses it with
    // PhysicalDriveNumber = the disk's index in FPhysicalDrives.
    struct TPhysicalDriveByVolume {
        int32_t PhysicalDriveNumber = 0;
        int64_t StartingSector = 0;
        int64_t SectorsCount = 0;
    };

    TPhysicalDrives FPhysicalDrives;
    std::vector<TPhysicalDriveByVolume> FAllPhysicalDrivesByVolume;
    TDriveList List;
    int32_t Current = -1;
    bool CanSearch = false;
    bool CanSave = false;
    int32_t FoundCount = 0;
    bool IsUpdating = false;
    int32_t UnallocatedCount = 0;
    int32_t VirtualPartitionsCount = 0;
    int32_t PhysicalRaidsCount = 0;
    int32_t PhysicalJbodsCount = 0;
    int32_t FNextLocalNumber = 0;
    int32_t FNextRemovableNumber = 0;
    int32_t FNextSystemNumber = 0;
    // The number the next disk without a model is captioned with.
    int32_t FNextDiskNumber = 1;
    // Per file system: the next number of a partition captioned by its reader.
    std::array<int32_t, FILE_SYSTEM_LIMIT> FNextCaptionNumbers{};
    TVMwares VMwares;

    std::function<void(TDrives&)> OnBeforeFill;
    std::function<void()> OnBeginUpdate;
    std::function<void()> OnEndUpdate;
    TDriveEvent OnAdded;
    TDriveEvent OnBeforeDeleted;
    TDriveEvent OnDeleted;
    TDriveEvent OnFound;
    TDriveEvent OnShowMounted;
    std::function<void(double)> OnFindProgressChanged;
    std::function<void(double)> OnSaveProgressChanged;
    std::function<void(int32_t, const std::string&)> OnPartRecDriveCaptionChanged;

    // List and record.
    bool IsWrongNumber(int64_t driveNumber) const;
    int32_t Count() const;
    int32_t Add(const TDriveInfo& drive, bool canAddToTreeView);
    void Clear();
    static void ClearInfo(TDriveInfo& drive);
    // dest becomes a fresh copy of source with the detected defaults; dest
    // keeps its identity, and each reader copies its layout of source to it.
    static void CopyInfo(const TDriveInfo& source, TDriveInfo& dest);
    static void SetDefaultInfo(TDriveInfo& drive);
    static void ResetDefaultInfo(TDriveInfo& drive);
    // The drive whose stable identity is `identity`; -1 when it is gone.
    int32_t FindByIdentity(uint64_t identity) const;

    // Kind predicates.
    bool IsPhysical(int32_t n) const;
    static bool IsPhysical(const TDriveInfo& d);
    bool IsVolume(int32_t n) const;
    bool IsRemovable(int32_t n) const;
    static bool IsRemovable(const TDriveInfo& d);
    bool IsWSS(int32_t n) const;
    static bool IsWSS(const TDriveInfo& d);
    bool IsLVM(int32_t n) const;
    static bool IsLVM(const TDriveInfo& d);
    bool IsRaid(int32_t n) const;
    static bool IsRaid(const TDriveInfo& d);
    bool IsRaidPhysical(int32_t n) const;
    bool IsRaidVolume(int32_t n) const;
    bool IsFound(int32_t n) const;
    bool IsDeleted(int32_t n) const;
    bool IsMounted(int32_t n) const;
    static bool IsMounted(const TDriveInfo& d);
    bool IsVirtual(int32_t n) const;
    bool IsVMware(int32_t n) const;
    bool IsHidden(int32_t n) const;
    static bool IsHidden(const TDriveInfo& d);
    bool IsSubDrive(int32_t n) const;
    static bool IsSubDrive(const TDriveInfo& d);
    bool IsFloppy(int32_t n) const;
    static bool IsFloppy(const TDriveInfo& d);
    bool IsReally(int32_t n) const;
    static bool IsReally(const TDriveInfo& d);
    bool HasSubDrives(int32_t n) const;
    bool IsEmpty(int32_t n) const;
    bool CanBeAnalysed(int32_t n) const;

    // Sizes.
    int32_t GetBytesPerSector(int32_t n) const;
    int32_t GetBytesPerSector(const TDriveInfo& d) const;
    int64_t GetSize(int32_t n, bool canGetFloppy = false);
    int64_t GetSize(TDriveInfo& d, bool canGetFloppy = false);
    bool GetSectorsPerCluster(const TDriveInfo& d, int64_t& result) const;
    int32_t GetAnalysedCount() const;
    int32_t GetReallyCount() const;

    // Captions.
    static std::string GetSystemNameBySystem(TFileSystem fs, bool canGetUnknown);
    std::string GetVolumeName(int32_t n) const;
    static std::string GetVolumeName(const TDriveInfo& d);
    int32_t GetViewGroup(int32_t n) const;
    static std::string GetSystemNameBySystem(const TDriveInfo& d, bool canGetUnknown);
    static std::string GetDriveTypeCaption(const TDriveInfo& d);
    std::string GetPartitionTypeCaption(int32_t n) const;
    // Captions of arrays: the array's own name (made unique among the listed
    // arrays with `exclusive`) or the next RAID / JBOD number.
    std::string GetRaidName(const TRaidInfo& raid, bool exclusive, int32_t& raidCount, int32_t& jbodCount) const;
    static std::string AddRaidManufacturer(const TRaidInfo& raid, const std::string& value);

    // Mounted volumes: a mount point plays the role of a drive letter.
    // The label of the volume mounted at `mountPoint`; empty when unknown.
    static std::string GetVolumeName(const std::string& mountPoint);
    // The file system the system reports for the volume mounted at `mountPoint`.
    static TFileSystem GetSystem(const std::string& mountPoint);
    // Free bytes of the volume holding `mountPoint` (an absolute path).
    static bool GetFreeSize(const std::string& mountPoint, int64_t& size);
    // The drive mounted at the longest mount point that holds `path`; -1 when none.
    int32_t GetNumberByPath(const std::string& path) const;
    // False for a floppy drive without a disk (asking the user with `canShowMessages`).
    bool IsDiskIn(int32_t n, bool canShowMessages) const;

    // `size` bytes from byte offset `start` of a drive, for the hex viewer.
    TByteDynArray GetDriveData(int32_t n, int64_t start, int64_t size);
    TByteDynArray GetDriveData(TDriveInfo& d, int64_t start, int64_t size);

    // Enumeration of the machine's drives and device arrival.
    void Fill();
    void FillPartitions();
    // Device arrival and removal: the drives of disks that appeared are added,
    // those of disks that are gone are removed (with their catalogs).
    void DeviceInserted();
    // Two records describe the same drive. Disks are known by their kernel
    // name, serial (a loop device's backing file) and size, not by their place
    // in the kernel's list, which shifts when a disk comes or goes.
    bool Same(const TDriveInfo& a, const TDriveInfo& b) const;
    void FillVolumes(bool canAddToTreeView);
    void FillLogicalDrives(bool canAddToTreeView);
    void MapVolumeToDiskPartition(int32_t n);
    void AddUnlistedPartitions(const TPhysicalDrive& disk, bool isMountedDisk, bool canAddToTreeView);
    void SetPartitionCaption(TDriveInfo& drive, const TPhysicalDrive& disk, bool isMountedDisk,
                             TPartitionTypes flags);
    void FillUnallocatedAreas(const TPhysicalDrive& disk, int32_t index, bool isMountedDisk,
                              bool canAddToTreeView);
    std::vector<TPhysicalDriveByVolume> ComputeUnallocatedAreas(const TPhysicalDrive& disk, int32_t index) const;
    void AddUnallocatedArea(const TPhysicalDrive& disk, int64_t length, int64_t start, bool isMountedDisk,
                            bool canAddToTreeView);
    void FillPhysicalDrives(bool canAddToTreeView);
    // Captions after a language switch, and of the sub-drives of a full scan.
    void UpdateLanguage();
    void UpdateSubDrivesCaptions(int32_t driveNumber);

    // File-system recognition of a listed drive (see e_uRecognition.h).
    bool GetInfo(int32_t n, bool canGetFloppy, bool canGetIfAnalyzed, bool canFillClustersUsage);

    // Disk images.
    bool Mount(const std::string& fileName);
    bool Save(int32_t driveNumber, int64_t firstSector, int64_t sectorsCount, const std::string& fileName,
              bool compressed);
    // Finds the grain directories of the drive's VMDK extents (again: the files may have changed).
    void FillVMwareStructure(int32_t driveNumber);
    int64_t AddVMware(const std::string& path, int64_t fileSize);
    static void ClearVMware(TVMwareInfo& info);
    // The grain directory of a sparse extent, from the extent's own header; its
    // tables are read when needed. False when there is none that can be used.
    static bool LoadVMwareGrainDirectory(TVMwareFile& file);
    static int64_t GetFileSizeByName(const std::string& path);
    // Why the last Save failed; empty after a save that succeeded.
    std::string LastSaveError;

};

extern TDrives Drives;
