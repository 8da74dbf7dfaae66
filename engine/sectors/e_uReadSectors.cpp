/*
 * Turns a request for sectors of a drive or device into bytes from an open source, filling gaps
 * with zeros. ReadSectors and ReadSectorsOf go through ReadHeld, which clamps to the drive's
 * extent and passes volume-managed drives to their layer and others to ReadDevice; there the bytes
 * come from a VMware mapping, a compressed image or a plain source. ReadSources keeps sources open
 * between calls, under the same recursive lock the entries take. A TReadReport tells bytes outside
 * the drive, past the source's end and unreadable apart, and the functions that measure how far a
 * source reaches rest on it.
 */
#include "engine/sectors/e_uReadSectors.h"
#include "engine/sectors/e_uSectorLock.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/sectors/e_uReadSectors_internal.h"
#include "engine/sectors/e_uSourceExtent.h"
#include "engine/base/e_uVolumeLayers.h"
#include "platform/BlockSource.h"
#include "engine/base/e_uCaught.h"

TReadSources ReadSources;
const TDriveInfo* FailedReadDrive = nullptr;
int64_t FailedReadSector = 0;

namespace {

constexpr int32_t kVMwareSector = 512;

// Divides the limit instead of testing the product, since signed overflow is undefined. On failure
// bytes keeps its old value, so callers start it at 0.
bool ByteLength(int64_t sectors, int32_t bytesPerSector, int64_t& bytes)
{
    if (sectors < 0 || bytesPerSector <= 0) return false;
    if (sectors > std::numeric_limits<int64_t>::max() / bytesPerSector) return false;
    bytes = sectors * bytesPerSector;
    return true;
}

// The record whose block table describes `device` when it is a compressed
// image: the drive being read, else the numbered drive, else any listed drive
// of that image.
const TDiskImage* FindCompressedImage(const std::string& device, const TDriveInfo* reading, int32_t driveNumber)
{
    // The one place the drive record's image data is reached.
    auto compressed = [&](const TDriveInfo& d) -> const TDiskImage* {
        // HasDetails is asked before Details is touched. The name must match as well, because the
        // drive number may lead to a record of another device.
        return d.HasDetails() && d.Details().DiskImage.Compressed && d.Drive == device ? &d.Details().DiskImage
                                                                                      : nullptr;
    };
    if (reading)
        if (const TDiskImage* image = compressed(*reading)) return image;
    const TSectorLayerLinks& links = SectorLayerLinks();
    if (const TDriveInfo* numbered = links.DriveByNumber ? links.DriveByNumber(driveNumber) : nullptr)
        if (const TDiskImage* image = compressed(*numbered)) return image;
    const TDriveInfo* any =
        links.FindDrive ? links.FindDrive([&](const TDriveInfo& d) { return compressed(d) != nullptr; }) : nullptr;
    return any ? compressed(*any) : nullptr;
}

const TVMwareInfo* FindVMware(const std::string& device)
{
    const TSectorLayerLinks& links = SectorLayerLinks();
    return links.FindVMware ? links.FindVMware(device) : nullptr;
}

// A VMDK request, split where the mapping changes: grains that follow each
// other in the file are read at once, unallocated ones and zero extents stay zeros.
int64_t ReadVMwareRange(const TVMwareInfo& info, uint8_t* out, int64_t offset, int64_t length, TReadNotes notes)
{
    std::memset(out, 0, size_t(length));
    // Inside the image a grain cut off by the file's end is damage.
    notes.SourceEndIsDamage = true;
    int64_t done = 0, delivered = 0;
    while (done < length) {
        const int64_t at = offset + done;
        const int64_t inSector = at % kVMwareSector;
        const TVMwarePlace place = MapVMwareSector(info, at / kVMwareSector);
        if (place.Kind == TVMwareMapping::Outside) {
            if (notes.Report) notes.Report->AddOutside(length - done);
            break;
        }
        // A request at byte 1000 starts 488 bytes into sector 1; a mapped run of 8 sectors then
        // gives at most 4096 - 488 = 3608 bytes, and the next round starts on a sector boundary.
        const int64_t piece = std::min(length - done, place.Sectors * kVMwareSector - inSector);
        if (piece <= 0) break;
        // Unallocated and zero extents need no branch, as the buffer was zeroed first. Only bytes
        // copied from a file count as delivered, so a range made up of such extents alone returns
        // 0.
        if (place.Kind == TVMwareMapping::Data) {
            if (IBlockSource* source = ReadSources.Get(place.File->strPath))
                delivered += ReadSourceRange(*source, out + done, place.FileSector * kVMwareSector + inSector, piece,
                                             kVMwareSector, notes.At(done));
            else
                notes.Unreadable(done, piece);
        } else if (place.Kind == TVMwareMapping::Unreadable) {
            notes.Unreadable(done, piece);
        }
        done += piece;
    }
    return delivered;
}

int64_t ReadDevice(const std::string& device, uint8_t* out, int32_t bytesPerSector, int64_t startingSector,
                   int64_t sectorCount, const TDriveInfo* reading, int32_t driveNumber, const TReadNotes& notes)
{
    if (bytesPerSector == 0) bytesPerSector = 512;
    int64_t offset = 0, length = 0;
    if (startingSector < 0 || !ByteLength(sectorCount, bytesPerSector, length) ||
        !ByteLength(startingSector, bytesPerSector, offset) || length == 0) {
        if (length > 0) std::memset(out, 0, size_t(length));
        return 0;
    }
    // Keeps offset + length within int64_t for the range functions below.
    if (length > std::numeric_limits<int64_t>::max() - offset) {
        std::memset(out, 0, size_t(length));
        return 0;
    }

    // Tried before the device is opened: the bytes lie in the files the mapping names, which
    // ReadVMwareRange opens itself.
    if (const TVMwareInfo* vmware = FindVMware(device))
        return ReadVMwareRange(*vmware, out, offset, length, notes);

    IBlockSource* source = ReadSources.Get(device);
    if (!source) {
        std::memset(out, 0, size_t(length));
        notes.Unreadable(0, length);
        return 0;
    }
    if (const TDiskImage* image = FindCompressedImage(device, reading, driveNumber))
        return ReadCompressedRange(*source, *image, out, offset, length, notes);
    // WindowOf gives null unless windows are open. A window that cannot serve the request leaves
    // it to the direct reads below.
    if (TSourceWindow* window = ReadSources.WindowOf(source); window && window->Serve(*source, out, offset, length))
        return length;
    // The pin is a second owner, so the source outlives an eviction or Forget by another thread
    // while the lock is released. It is declared outside the unlock's scope and is therefore
    // dropped after the unlock has ended.
    if (source->ConcurrentReads())
        if (const std::shared_ptr<IBlockSource> pinned = ReadSources.Pin(source)) {
            // Other threads read and look up while this copy runs; the source stays open for it.
            const TSectorLayerUnlock unlocked;
            return ReadSourceRange(*pinned, out, offset, length, bytesPerSector, notes);
        }
    return ReadSourceRange(*source, out, offset, length, bytesPerSector, notes);
}

}  // namespace

namespace {
// A count rather than a flag, so nested TDataMustExist scopes work and the inner one's end does
// not switch the outer one off. Being per thread, it leaves reads on other threads alone.
thread_local int dataMustExist = 0;
}

TDataMustExist::TDataMustExist() { ++dataMustExist; }
TDataMustExist::~TDataMustExist() { --dataMustExist; }
bool TDataMustExist::Active() { return dataMustExist > 0; }

// Recursive because the entries hold it while they call ReadSources, whose methods take it again.
// A static inside the function is made on first use, whatever the order of static initialization.
std::recursive_mutex& SectorLayerMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

// A link may be unset: the callers here test each one before the call and fall back when it is
// empty.
TSectorLayerLinks& SectorLayerLinks()
{
    static TSectorLayerLinks links;
    return links;
}

// The result is at least 1, which the divisions by the sector size elsewhere rely on.
int32_t DriveSectorSize(const TDriveInfo& drive)
{
    if (drive.BytesPerSector >= 1) return drive.BytesPerSector;
    const TSectorLayerLinks& links = SectorLayerLinks();
    const int32_t listed = links.BytesPerSector ? links.BytesPerSector(drive) : 0;
    return listed >= 1 ? listed : 512;
}

// Offsets count from the start of the caller's buffer. A range that begins where the last one
// ended extends it: 512 bytes at 0 and then 512 at 512 become one range of 1024. This works even
// when the table is full; otherwise a further range only sets MoreRanges, while the byte total
// stays complete.
void TReadReport::AddUnreadable(int64_t offset, int64_t length)
{
    if (length <= 0) return;
    UnreadableBytes += length;
    if (FirstUnreadable < 0 || offset < FirstUnreadable) FirstUnreadable = offset;
    if (RangeCount > 0) {
        TRange& last = Ranges[RangeCount - 1];
        if (last.Offset + last.Length == offset) {
            last.Length += length;
            return;
        }
    }
    if (RangeCount < kMaxRanges) Ranges[RangeCount++] = {offset, length};
    else MoreRanges = true;
}

// Carries the damage of a larger read over to the part of it that was used, bytes skip to skip +
// length, which lie at offset at in the caller's buffer. With skip 1024, at 0 and length 4096, a
// bad range of 500 bytes at 1000 is cut to 1024..1500 and noted as 476 bytes at 0.
void TReadReport::AddPiece(const TReadReport& piece, int64_t skip, int64_t at, int64_t length)
{
    if (length <= 0) return;
    OutsideBytes += piece.OutsideBytes;
    SourceEndBytes += piece.SourceEndBytes;
    if (!piece.Damaged()) return;
    int64_t last = skip;
    for (int32_t i = 0; i < piece.RangeCount; ++i) {
        const int64_t from = std::max(piece.Ranges[i].Offset, skip);
        const int64_t to = std::min(piece.Ranges[i].Offset + piece.Ranges[i].Length, skip + length);
        if (from < to) AddUnreadable(at + (from - skip), to - from);
        last = std::max(last, piece.Ranges[i].Offset + piece.Ranges[i].Length);
    }
    // Where the bad ranges beyond the table lie is not known, so everything after the last listed
    // one is taken as unreadable.
    if (piece.MoreRanges && last < skip + length) AddUnreadable(at + (last - skip), skip + length - last);
}

// Returns the bytes really delivered; the rest of the range is zeros and goes into the notes. The
// whole range is tried in one read first, and only a short or failed read costs the slow pass by
// sectors.
int64_t ReadSourceRange(IBlockSource& source, uint8_t* out, int64_t offset, int64_t length, int32_t sectorSize,
                        const TReadNotes& notes)
{
    int64_t available = length;
    const int64_t size = source.Size();
    // A negative size means unknown, and then the reads themselves find the end. An offset past a
    // known end clamps to 0 available bytes.
    if (size >= 0) available = std::clamp<int64_t>(size - offset, 0, length);
    if (available < length) {
        std::memset(out + available, 0, size_t(length - available));
        notes.PastSourceEnd(available, length - available);
    }
    if (available == 0) return 0;

    int64_t got = source.ReadAt(offset, out, available);
    if (got == available) return available;

    // Something failed: keep the whole sectors that came, then go on one sector at a time.
    if (sectorSize <= 0) sectorSize = 512;
    // A part of a sector does not count: 1300 bytes with 512-byte sectors keep 1024, and the
    // single reads go on from there.
    got = got < 0 ? 0 : got - got % sectorSize;
    int64_t delivered = got;
    for (int64_t pos = got; pos < available; pos += sectorSize) {
        const int64_t piece = std::min<int64_t>(sectorSize, available - pos);
        const int64_t n = source.ReadAt(offset + pos, out + pos, piece);
        if (n == piece) {
            delivered += piece;
            continue;
        }
        if (n == 0) {  // end of a source of unknown size
            std::memset(out + pos, 0, size_t(available - pos));
            notes.PastSourceEnd(pos, available - pos);
            break;
        }
        // A failed or short read of one sector loses that sector alone; the loop goes on, so good
        // sectors behind a bad one still arrive.
        std::memset(out + pos, 0, size_t(piece));
        notes.Unreadable(pos, piece);
    }
    return delivered;
}

// The pointer belongs to the entry in open_ and may go with the next Get that opens another
// device, so use it at once under the lock or take a Pin.
IBlockSource* TReadSources::Get(const std::string& device)
{
    const TSectorLayerLock lock(SectorLayerMutex());
    if (device.empty()) return nullptr;
    for (TOpen& o : open_)
        if (o.Device == device) {
            o.LastUse = ++clock_;
            return o.Source.get();
        }
    // A device that failed is not tried again on each read. The entry lasts until another device
    // opens, Forget or Close drops it, or newer failures push it out.
    for (const TFailed& f : failed_)
        if (f.Device == device) return nullptr;

    std::string error;
    std::unique_ptr<IBlockSource> source;
    try {
        source = OpenBlockSource(device, &error);
    } catch (...) {
        NoteCaughtException("engine", "TReadSources::Get");
        error = "cannot be opened";
    }
    if (!source) {
        if (failed_.size() >= kCapacity) failed_.erase(failed_.begin());
        failed_.push_back({device, error.empty() ? "cannot be opened" : error});
        return nullptr;
    }
    // A device that opens may mean the others are back too.
    failed_.clear();
    if (open_.size() >= kCapacity) {
        // Attached sources stay: they cannot be opened again.
        const auto oldest = std::min_element(open_.begin(), open_.end(), [](const TOpen& a, const TOpen& b) {
            return a.Attached != b.Attached ? b.Attached : a.LastUse < b.LastUse;
        });
        if (oldest != open_.end() && !oldest->Attached) {
            oldest->Window.Release();  // its read ahead ends before its source closes
            open_.erase(oldest);
        }
    }
    open_.push_back({device, std::move(source), ++clock_, false, {}});
    return open_.back().Source.get();
}

// Null when the source is no longer listed; ReadDevice then reads with the lock held.
std::shared_ptr<IBlockSource> TReadSources::Pin(const IBlockSource* source)
{
    const TSectorLayerLock lock(SectorLayerMutex());
    for (const TOpen& o : open_)
        if (o.Source.get() == source) return o.Source;
    return nullptr;
}

std::string TReadSources::OpenError(const std::string& device) const
{
    const TSectorLayerLock lock(SectorLayerMutex());
    for (const TFailed& f : failed_)
        if (f.Device == device) return f.Error;
    return {};
}

// Drops the remembered failure too, so the next Get tries to open the device again. Windows are
// released before the erase, while their sources are still there.
void TReadSources::Forget(const std::string& device)
{
    const TSectorLayerLock lock(SectorLayerMutex());
    for (TOpen& o : open_)
        if (o.Device == device) o.Window.Release();
    std::erase_if(open_, [&](const TOpen& o) { return o.Device == device; });
    std::erase_if(failed_, [&](const TFailed& f) { return f.Device == device; });
}

// Forget runs first so the name does not keep an older source or failure; Get returns the first
// match. A null source therefore only detaches.
void TReadSources::Attach(const std::string& device, std::shared_ptr<IBlockSource> source)
{
    Forget(device);
    if (!source) return;
    const TSectorLayerLock lock(SectorLayerMutex());
    open_.push_back({device, std::move(source), ++clock_, true, {}});
}

void TReadSources::OpenWindows()
{
    const TSectorLayerLock lock(SectorLayerMutex());
    ++windows_;
}

// Calls to OpenWindows are counted, and the windows go with the last close. A close without an
// open is ignored, so the count does not fall below 0.
void TReadSources::CloseWindows()
{
    const TSectorLayerLock lock(SectorLayerMutex());
    if (windows_ > 0 && --windows_ == 0)
        for (TOpen& o : open_) o.Window.Release();
}

// The pointer leads into the entry itself, so it holds only while the lock is held and no entry is
// added or removed.
TSourceWindow* TReadSources::WindowOf(const IBlockSource* source)
{
    const TSectorLayerLock lock(SectorLayerMutex());
    if (windows_ == 0) return nullptr;
    for (TOpen& o : open_)
        if (o.Source.get() == source) return &o.Window;
    return nullptr;
}

void TReadSources::Close()
{
    const TSectorLayerLock lock(SectorLayerMutex());
    for (TOpen& o : open_)
        if (!o.Attached) o.Window.Release();
    std::erase_if(open_, [](const TOpen& o) { return !o.Attached; });
    failed_.clear();
}

// One hold of the lock covers both steps, so no other thread can look up a source between them.
void CloseDeviceHandles()
{
    const TSectorLayerLock lock(SectorLayerMutex());
    ReadSources.Close();
    ForgetGrainTables({});
}

int64_t ReadDeviceSectors(const std::string& device, void* buffer, int32_t bytesPerSector, int64_t startingSector,
                          int64_t sectorCount, int32_t driveNumber, TReadReport* report)
{
    if (report) report->Clear();
    if (!buffer) return 0;
    const TSectorLayerLock lock(SectorLayerMutex());
    try {
        return ReadDevice(device, static_cast<uint8_t*>(buffer), bytesPerSector, startingSector, sectorCount,
                          nullptr, driveNumber, TReadNotes{report});
    } catch (...) {
        NoteCaughtException("engine", "ReadDeviceSectors");
        return 0;
    }
}

namespace {

// ReadSectors with the lock held once, by its entry.
int64_t ReadHeld(PDriveInfo drive, int64_t startingSector, int64_t sectorCount, void* buffer, TReadReport* report)
{
    int64_t length = 0;
    try {
        const int32_t bytesPerSector = DriveSectorSize(*drive);
        if (!ByteLength(sectorCount, bytesPerSector, length)) return 0;
        auto* out = static_cast<uint8_t*>(buffer);

        // Clamp to the drive's extent; what lies beyond it reads as zeros.
        int64_t count = sectorCount;
        bool outside = startingSector < 0;
        if (drive->SectorsCount > 0) {
            const int64_t last = drive->FirstSector + drive->SectorsCount - 1;
            outside = outside || startingSector > last;
            // Example: first sector 63 and 100 sectors make 162 the last one; a request for 8
            // sectors at 160 is cut to 162 - 160 + 1 = 3. A drive with no known count is not cut.
            if (!outside) count = std::min(count, last - startingSector + 1);
        }
        const bool mustExist = TDataMustExist::Active();
        // Zeros outside the drive are no damage by themselves; only inside a TDataMustExist scope
        // are they noted as unreadable as well.
        if (outside) {
            std::memset(out, 0, size_t(length));
            if (report) report->AddOutside(length);
            if (report && mustExist) report->AddUnreadable(0, length);
            // For repeated reads outside the same drive the lowest failed sector is kept.
            if (FailedReadDrive == drive && startingSector >= FailedReadSector) return 0;
            FailedReadDrive = drive;
            FailedReadSector = startingSector;
            return 0;
        }
        const int64_t wanted = count * bytesPerSector;
        if (wanted < length) {
            std::memset(out + wanted, 0, size_t(length - wanted));
            if (report) report->AddOutside(length - wanted);
            if (report && mustExist) report->AddUnreadable(wanted, length - wanted);
        }

        // A drive of known length that its source does not fill is missing bytes.
        const TReadNotes notes{report, 0, drive->SectorsCount > 0 || mustExist};
        int64_t result = 0;
        const bool layered = drive->DriveTypes.Contains(dtWSS) || drive->DriveTypes.Contains(dtLVM) ||
                             drive->DriveTypes.Contains(dtRaid);
        const TVolumeLayers& layers = VolumeLayers();
        // The reference falls to ReadRaid for plain drives too, but it is used only when layered
        // is set. A drive with several of these types goes by the first match: WSS, LVM, then
        // RAID.
        const TVolumeLayers::TRead& layer = drive->DriveTypes.Contains(dtWSS)   ? layers.ReadWSS
                                            : drive->DriveTypes.Contains(dtLVM) ? layers.ReadLVM
                                                                                : layers.ReadRaid;
        if (layered)
            result = layer ? layer(drive, startingSector, count, out, notes.Report) : 0;
        else
            result = ReadDevice(drive->Drive, out, bytesPerSector, startingSector, count, drive, -1, notes);
        // The volume managers deliver their bytes from the start of the buffer.
        if (layered) {
            // The clamp keeps a negative or too large count from the layer out of the buffer
            // arithmetic below. What the layer did not deliver becomes zeros and counts as
            // unreadable.
            result = std::clamp<int64_t>(result, 0, wanted);
            std::memset(out + result, 0, size_t(wanted - result));
            notes.Unreadable(result, wanted - result);
        }

        // Only a read that brought nothing is recorded as failed; a partial one shows in the
        // result and the report.
        if (result == 0) {
            FailedReadDrive = drive;
            FailedReadSector = startingSector;
        }
        return result;
    } catch (...) {
        NoteCaughtException("engine", "ReadSectors");
        // Nothing read counts as read.
        if (length > 0) std::memset(buffer, 0, size_t(length));
        return 0;
    }
}

}  // namespace

int64_t ReadSectors(PDriveInfo drive, int64_t startingSector, int64_t sectorCount, void* buffer, TReadReport* report)
{
    if (report) report->Clear();
    if (!drive || !buffer || sectorCount <= 0) return 0;
    const TSectorLayerLock lock(SectorLayerMutex());
    return ReadHeld(drive, startingSector, sectorCount, buffer, report);
}

// Finds the drive under the same lock the read starts with, so the record cannot change in between
// for threads that take the lock. The sector counts from the drive's start, and found tells a
// missing drive from a read that gave 0 bytes.
int64_t ReadSectorsOf(const std::function<PDriveInfo()>& find, bool& found, int64_t driveSector,
                      int64_t sectorCount, void* buffer, TReadReport* report)
{
    if (report) report->Clear();
    found = false;
    const TSectorLayerLock lock(SectorLayerMutex());
    const PDriveInfo drive = find ? find() : nullptr;
    found = drive != nullptr;
    if (!drive || !buffer || sectorCount <= 0) return 0;
    return ReadHeld(drive, drive->FirstSector + driveSector, sectorCount, buffer, report);
}

// Reads the one sector and goes by the report, not the data: zeros may be real content, and a bad
// sector inside the source is not past its end.
bool SectorPastSource(PDriveInfo drive, int64_t sector)
{
    if (!drive || sector < 0) return false;
    std::vector<uint8_t> buffer(size_t(DriveSectorSize(*drive)));
    TReadReport report;
    ReadSectors(drive, drive->FirstSector + sector, 1, buffer.data(), &report);
    return report.OutsideBytes > 0 || report.SourceEndBytes > 0;
}

bool ReachesPastSource(const TDriveInfo& drive, int64_t sectors)
{
    // The read leaves the record as it is.
    return sectors > 0 && SectorPastSource(const_cast<PDriveInfo>(&drive), sectors - 1);
}

bool LiesPastSource(const TDriveInfo& drive)
{
    return drive.SectorsCount > 0 && SectorPastSource(const_cast<PDriveInfo>(&drive), 0);
}

// Takes the held sectors to be one run from the start of the drive, which lets a binary search
// find its end in few single-sector reads. The last and first sectors are tried before it, so a
// full or an empty source needs no search.
int64_t SectorsInSource(PDriveInfo drive, int64_t sectors)
{
    if (!drive || sectors <= 0) return 0;
    if (!SectorPastSource(drive, sectors - 1)) return sectors;
    if (SectorPastSource(drive, 0)) return 0;
    // Sector lo is held, sector hi is not.
    int64_t lo = 0, hi = sectors - 1;
    // With 8 sectors of which 0 to 4 are held, mid goes 3 (held), 5 (past), 4 (held); lo is then 4
    // and hi 5, the count returned.
    while (hi - lo > 1) {
        const int64_t mid = lo + (hi - lo) / 2;
        (SectorPastSource(drive, mid) ? hi : lo) = mid;
    }
    return hi;
}

// Answers from the VMware mapping without reading sectors. Other devices, volume-managed drives
// and sector sizes that are no multiple of 512 get the full count back.
int64_t SectorsStored(PDriveInfo drive, int64_t sectors)
{
    if (!drive || sectors <= 0) return 0;
    const TSectorLayerLock lock(SectorLayerMutex());
    const TVMwareInfo* vmware = FindVMware(drive->Drive);
    const int32_t bps = DriveSectorSize(*drive);
    if (!vmware || bps <= 0 || bps % kVMwareSector != 0 || drive->FirstSector < 0 ||
        drive->DriveTypes.Contains(dtWSS) || drive->DriveTypes.Contains(dtLVM) || drive->DriveTypes.Contains(dtRaid))
        return sectors;
    const int64_t per = bps / kVMwareSector;
    // Keeps both products below within half the int64_t range, which also leaves room for rounding
    // up.
    if (drive->FirstSector > INT64_MAX / per / 2 || sectors > INT64_MAX / per / 2 - drive->FirstSector) return sectors;
    const int64_t from = drive->FirstSector * per, to = (drive->FirstSector + sectors) * per;
    const int64_t end = VMwareStoredEnd(*vmware, from, to);
    // Rounds up, so a partly stored sector counts: with 4096-byte sectors per is 8, and a stored
    // end 17 units after from gives (17 + 7) / 8 = 3.
    return (end - from + per - 1) / per;
}

// All or nothing: a short read or any damage returns false and leaves out untouched. The range
// must lie within SectorsCount, so a drive whose count is 0 is refused.
bool ReadDriveBytesExact(TDriveInfo& drive, int64_t at, int64_t length, std::vector<uint8_t>& out)
{
    const int64_t m = DriveSectorSize(drive);
    if (at < 0 || length <= 0 || m <= 0) return false;
    // Byte 1000 with length 100 and 512-byte sectors gives first 1 and within 488; (488 + 100 +
    // 511) / 512 = 2 sectors cover it.
    const int64_t first = at / m, within = at % m, sectors = (within + length + m - 1) / m;
    if (first + sectors > drive.SectorsCount) return false;
    std::vector<uint8_t> buf(size_t(sectors * m));
    TReadReport report;
    if (ReadSectors(&drive, drive.FirstSector + first, sectors, buf.data(), &report) != sectors * m || report.Damaged())
        return false;
    out.assign(buf.begin() + within, buf.begin() + within + length);
    return true;
}

// More lenient than ReadDriveBytesExact: a range past the end is shortened, and a partly failed
// read still returns its bytes, with zeros in the gaps. An empty array means a bad range, a read
// that delivered nothing or an exception.
TByteDynArray GetDriveData(TDriveInfo& drive, int64_t start, int64_t size)
{
    const TSectorLayerLock lock(SectorLayerMutex());
    try {
        if (start < 0 || size <= 0) return {};
        const TSectorLayerLinks& links = SectorLayerLinks();
        const int32_t bytesPerSector = DriveSectorSize(drive);
        const int64_t driveSize = links.DriveSize ? links.DriveSize(drive) : drive.SectorsCount * bytesPerSector;
        if (start >= driveSize) return {};
        // On a drive of 10,000 bytes, 500 bytes at 9900 become 100; they start 172 bytes into
        // sector 19, and one sector of 512 covers them.
        size = std::min(size, driveSize - start);

        const int64_t first = start / bytesPerSector;
        const int64_t inFirst = start % bytesPerSector;
        int64_t count = (inFirst + size + bytesPerSector - 1) / bytesPerSector;
        if (drive.SectorsCount > 0) count = std::min(count, drive.SectorsCount - first);
        if (count <= 0) return {};
        TByteDynArray buffer(size_t(count * bytesPerSector));
        if (ReadSectors(&drive, drive.FirstSector + first, count, buffer.data()) == 0) return {};
        // The cap on count may have made the buffer shorter than the range asked for, so the copy
        // is limited to what it holds.
        const int64_t n = std::min<int64_t>(size, int64_t(buffer.size()) - inFirst);
        return TByteDynArray(buffer.begin() + inFirst, buffer.begin() + inFirst + n);
    } catch (...) {
        NoteCaughtException("engine", "GetDriveData");
        return {};
    }
}
