// Sector reading: the one road by which every byte of every drive is read.
//
// Sources are only ever opened read-only. A read never leaves stale bytes in
// the caller's buffer: whatever could not be read is zero-filled. A failed
// multi-sector read is retried sector by sector, so one bad sector does not
// hide its neighbours; requests are clamped to the drive's extent.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/DiskImageInfo.h"
#include "engine/base/e_uDriveInfo.h"
#include "engine/sectors/e_uSourceWindow.h"

class IBlockSource;

// What the sector layer asks of the drive list; the drive list sets these.
// Until then a drive's own sector size and extent are all there is.
struct TSectorLayerLinks {
    std::function<int32_t(const TDriveInfo& drive)> BytesPerSector;
    std::function<int64_t(TDriveInfo& drive)> DriveSize;
    // The listed drive with this number; nullptr for a wrong number.
    std::function<const TDriveInfo*(int32_t driveNumber)> DriveByNumber;
    // Calls visit for every listed drive until it returns True; that drive, or nullptr.
    std::function<const TDriveInfo*(const std::function<bool(const TDriveInfo&)>& visit)> FindDrive;
    std::function<const TVMwareInfo*(const std::string& device)> FindVMware;
};
TSectorLayerLinks& SectorLayerLinks();
// The sector size reads of the drive go by: its own, the list's answer, else 512.
int32_t DriveSectorSize(const TDriveInfo& drive);

// What a read zero-filled in the caller's buffer. Offsets are bytes from the
// start of the buffer. Unreadable bytes are damage: a failed read, a block of an
// image that could not be decoded, a part of the drive that its source lacks.
// Bytes outside the drive (or past the end of a source of unknown length) are
// not. Only the first kMaxRanges unreadable ranges are kept; the count covers all.
struct TReadReport {
    static constexpr int kMaxRanges = 8;
    struct TRange {
        int64_t Offset = 0;
        int64_t Length = 0;
    };
    int64_t UnreadableBytes = 0;
    int64_t OutsideBytes = 0;
    int64_t SourceEndBytes = 0;  // of the bytes above, those past the end of the drive's source
    int64_t FirstUnreadable = -1;  // offset of the first unreadable byte; -1 when none
    int32_t RangeCount = 0;
    bool MoreRanges = false;  // some unreadable ranges did not fit in Ranges
    TRange Ranges[kMaxRanges];

    bool Damaged() const { return UnreadableBytes > 0; }
    // As a new report: the ranges past RangeCount are never looked at, so they are left.
    void Clear()
    {
        UnreadableBytes = OutsideBytes = SourceEndBytes = 0;
        FirstUnreadable = -1;
        RangeCount = 0;
        MoreRanges = false;
    }
    void AddUnreadable(int64_t offset, int64_t length);
    void AddOutside(int64_t length)
    {
        if (length > 0) OutsideBytes += length;
    }
    // Adds what `piece` (a read whose byte `skip` is this report's byte `at`)
    // zero-filled within `length` bytes from there. Past its kept ranges, the
    // rest of the window counts as unreadable.
    void AddPiece(const TReadReport& piece, int64_t skip, int64_t at, int64_t length);
};

// While one lives on its thread, reads take every byte they are asked for as
// one that must be there: bytes outside the drive or past the end of its
// source are unreadable, not outside (they are also counted as before). The
// reads of a file's data hold one: the file system says those bytes exist.
class TDataMustExist {
public:
    TDataMustExist();
    ~TDataMustExist();
    TDataMustExist(const TDataMustExist&) = delete;
    TDataMustExist& operator=(const TDataMustExist&) = delete;
    static bool Active();
};

// Whether sector `sector` of the drive (counted from its start) lies past the
// drive's end or past the end of its source: a volume that says it reaches
// there was cut short.
bool SectorPastSource(PDriveInfo drive, int64_t sector);

// Reads `sectorCount` sectors from the absolute sector `startingSector` of the
// drive's device (callers add the drive's FirstSector). `buffer` holds
// sectorCount x the drive's sector size bytes. Returns the bytes actually read
// (sectors that failed or lie past the drive's end are zeros and not counted),
// 0 when nothing could be read. `report`, when given, is cleared and then
// says which bytes were zero-filled and why.
int64_t ReadSectors(PDriveInfo drive, int64_t startingSector, int64_t sectorCount, void* buffer,
                    TReadReport* report = nullptr);
// ReadSectors of the drive `find` gives, from `driveSector` sectors into it
// (its FirstSector added), the drive looked up under the sector layer's lock
// (one of the drive list, which changes only under it). `found` says whether
// there was one; nothing is read without one.
int64_t ReadSectorsOf(const std::function<PDriveInfo()>& find, bool& found, int64_t driveSector,
                      int64_t sectorCount, void* buffer, TReadReport* report = nullptr);

// Raw read from a device text. bytesPerSector 0 means 512. driveNumber names the
// drive record that holds the image data; -1 lets the image be found by its
// device text among the listed drives. Same result, zero-fill and report rules
// as ReadSectors; past the device's end is outside, not unreadable.
int64_t ReadDeviceSectors(const std::string& device, void* buffer, int32_t bytesPerSector,
                          int64_t startingSector, int64_t sectorCount, int32_t driveNumber,
                          TReadReport* report = nullptr);

// Sources kept open between reads, keyed by device text, so that reads which
// alternate between the members of an array or the extents of an image do not
// reopen them. When full, the source used longest ago is closed.
class TReadSources {
public:
    static constexpr size_t kCapacity = 16;

    // The open source of `device`, opened now when it is not; null when it
    // cannot be opened. A device that failed is not tried again until another
    // device opens or the sources are closed.
    IBlockSource* Get(const std::string& device);
    // Keeps the open `source` alive for a read that lets go of the sector
    // layer's lock; null when it is not open.
    std::shared_ptr<IBlockSource> Pin(const IBlockSource* source);
    // Why `device` could not be opened; empty unless it is remembered as failed.
    std::string OpenError(const std::string& device) const;
    // Closes the source of `device` (a file about to be mounted again) and forgets its failure.
    void Forget(const std::string& device);
    // Serves `device` from `source` until it is forgotten: a disk that lies in
    // a found file. Never closed to make room, nor by Close.
    void Attach(const std::string& device, std::shared_ptr<IBlockSource> source);
    void Close();
    size_t OpenCount() const { return open_.size(); }

    // While windows are open (TSourceWindows), each open source keeps a
    // window for its small forward reads; WindowOf is null otherwise.
    void OpenWindows();
    void CloseWindows();
    TSourceWindow* WindowOf(const IBlockSource* source);

private:
    struct TOpen {
        std::string Device;
        std::shared_ptr<IBlockSource> Source;
        uint64_t LastUse = 0;
        bool Attached = false;
        TSourceWindow Window;  // after Source: ends (with its read ahead) before the source closes
    };
    struct TFailed {
        std::string Device;
        std::string Error;
    };
    std::vector<TOpen> open_;
    std::vector<TFailed> failed_;
    uint64_t clock_ = 0;
    int windows_ = 0;  // TSourceWindows alive
};
extern TReadSources ReadSources;

// Windows on for its lifetime: held by a run of many small reads in order
// (a recovery of many files), so that they cost one read per window.
class TSourceWindows {
public:
    TSourceWindows() { ReadSources.OpenWindows(); }
    ~TSourceWindows() { ReadSources.CloseWindows(); }
    TSourceWindows(const TSourceWindows&) = delete;
    TSourceWindows& operator=(const TSourceWindows&) = delete;
};

// Closes every source the sector layer holds open.
void CloseDeviceHandles();
inline void CloseReadHandle() { CloseDeviceHandles(); }

// The drive whose last read gave nothing, and the start of that read.
// Only compared, never dereferenced.
extern const TDriveInfo* FailedReadDrive;
extern int64_t FailedReadSector;

// Where a 512-byte sector of a VMDK image lies.
enum class TVMwareMapping : uint8_t {
    Outside,     // past the virtual disk
    Data,        // in an extent's file
    Zeros,       // an unallocated grain or a zero extent: real zeros
    Unreadable,  // a grain table or an extent that cannot be read
};
struct TVMwarePlace {
    TVMwareMapping Kind = TVMwareMapping::Outside;
    const TVMwareFile* File = nullptr;  // the extent holding the sector
    int64_t FileSector = 0;             // Data: the sector in File's file
    int64_t Sectors = 0;                // sectors from this one that map the same way, in order
};
// Grain tables are read from the extent files as they are needed, and a
// bounded number of them is kept.
TVMwarePlace MapVMwareSector(const TVMwareInfo& info, int64_t sector);
// The end of the last sector in [from, to) that an extent's file stores
// (unallocated grains, zero extents and grains that cannot be read store
// nothing); `from` when none does.
int64_t VMwareStoredEnd(const TVMwareInfo& info, int64_t from, int64_t to);

// `size` bytes from byte offset `start` of a drive, for the hex viewer. The
// result stops at the drive's end; empty when nothing could be read.
TByteDynArray GetDriveData(TDriveInfo& drive, int64_t start, int64_t size);
// `length` bytes of the drive from its byte `at`; false when they do not lie
// inside the drive or any sector of them could not be read.
bool ReadDriveBytesExact(TDriveInfo& drive, int64_t at, int64_t length, std::vector<uint8_t>& out);
