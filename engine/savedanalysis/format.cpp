/*
 * Turns drive records, file records and overwrite notes into bytes through TWriter, and reads them
 * back through TReader. A record carries no tags or field lengths of its own, so each Write
 * function and its Read counterpart must handle the same fields, in the same order and with the
 * same widths. The layout strings behind MinBytes repeat that order once more, to give the
 * smallest size of an item. TReader remembers its first failure and refuses everything after it,
 * so the read functions run through many fields unchecked and test the outcome before they
 * allocate, return or rely on a value. Writers note a text that does not fit in `error` and
 * usually carry on, leaving the caller to drop the result.
 */
#include "engine/savedanalysis/format.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "engine/base/e_uReaderTable.h"
#include "foundation/uUnicode.h"

namespace dai {

namespace {

// The stored date is this plus the whole days of the value: 1.5 is written as date 693595 and time
// 43200000.
constexpr int32_t kDayZero = 693594;  // days from 0001-01-01 (as day 1) to 1899-12-30
constexpr int64_t kMsPerDay = 86400000;
constexpr double kLastDay = 2958465.0;  // 9999-12-31

// Field layouts of the common parts, for the smallest record. One character
// a field: 1 2 4 8 integers of that many bytes, b Bool, s Text1, t Text2,
// d Stamp, u 16 raw bytes, R a RAID block, [..] an Int4 count and that many
// items.
constexpr std::string_view kRaidLayout = "111144b44b41t8[488]";

// The end of the bracket that opens at `open`.
size_t ClosingBracket(std::string_view layout, size_t open)
{
    // Nested brackets are counted, so the match is the outer one. Without a match the result is
    // the layout's length, which ends the loop in MinBytes.
    int depth = 0;
    for (size_t i = open; i < layout.size(); ++i) {
        if (layout[i] == '[') ++depth;
        if (layout[i] == ']' && --depth == 0) return i;
    }
    return layout.size();
}

// Adds up the fixed widths. A text counts only its length field and a list only its Int4 count,
// because both may be empty. kRaidLayout gives 41, so "88R" gives 8 + 8 + 41 = 57. Characters it
// does not know, such as the spaces used for grouping, add nothing.
int64_t MinBytes(std::string_view layout)
{
    int64_t total = 0;
    for (size_t i = 0; i < layout.size(); ++i) {
        switch (layout[i]) {
        case '1': case 'b': case 's': total += 1; break;
        case '2': case 't': total += 2; break;
        case '4': total += 4; break;
        case '8': case 'd': total += 8; break;
        case 'u': total += 16; break;
        case 'R': total += MinBytes(kRaidLayout); break;
        case '[': total += 4; i = ClosingBracket(layout, i); break;
        default: break;
        }
    }
    return total;
}

// A sector size as a drive or an array can have, or 0 where none is known.
// Any other would make each read of the volume allocate and fill that much.
bool IsSectorSize(int64_t bytes)
{
    // A power of two shares no bit with the number below it: 4096 & 4095 is 0 and passes, while
    // 520 & 519 is 512 and is refused.
    return bytes == 0 || (bytes >= 512 && bytes <= 65536 && (bytes & (bytes - 1)) == 0);
}

// An array's geometry after its four kinds (enumerations, checked on
// reading), and each member's place.
constexpr TFields kRaidGeometry{Field(&TRaidInfo::BlockSize, 4),
                                Field(&TRaidInfo::DisksInGroup, 4),
                                Field(&TRaidInfo::ParityGroupOffset, 1),
                                Field(&TRaidInfo::RotateParity, 4),
                                Field(&TRaidInfo::RotateFirstParity, 4),
                                Field(&TRaidInfo::ParityQAbsoluteDiskNumbers, 1),
                                Field(&TRaidInfo::BytesPerSector, 4)};
// One member takes 4 + 8 + 8 = 20 bytes. ReadRaid passes that number to Count and kRaidLayout
// spells it as [488], so all three change together.
constexpr TFields kRaidDisk{Field(&TRaidDisk::DriveNumber, 4), Field(&TRaidDisk::Offset, 8), Field(&TRaidDisk::Size, 8)};

// The field order here is also that of ReadRaid and kRaidLayout. A name that is too long sets
// `error` but the remaining fields still go out; `error` is left alone otherwise, so an earlier
// message survives.
void WriteRaid(TWriter& w, const TRaidInfo& raid, std::string& error)
{
    w.Int(raid.Manufacturer, 1);
    w.Int(raid.Status, 1);
    w.Int(raid.RaidType, 1);
    w.Int(raid.BlockOrder, 1);
    kRaidGeometry.Write(w, raid);
    w.Int(raid.ByteOrder, 1);
    if (!w.Text2(raid.Name)) error = "the name of an array is too long";
    w.Int(raid.Size, 8);
    w.Int(static_cast<int64_t>(raid.Disks.size()), 4);
    for (const TRaidDisk& disk : raid.Disks) kRaidDisk.Write(w, disk);
}

// The single reads are not checked, since after a failure the later ones fail as well and Count
// then returns before anything is allocated. On false, `raid` may be partly filled and must not be
// used.
bool ReadRaid(TReader& r, TRaidInfo& raid)
{
    r.Enum(raid.Manufacturer, rmWindows, "array maker");
    r.Enum(raid.Status, rsBroken, "array status");
    r.Enum(raid.RaidType, rtJbod, "array level");
    r.Enum(raid.BlockOrder, rboHP, "array block order");
    kRaidGeometry.Read(r, raid);
    if (!r.Failed() && !IsSectorSize(raid.BytesPerSector)) return r.Fail("an array's sector size out of range");
    r.Enum(raid.ByteOrder, rbo4ByteReverse, "array byte order");
    r.Text(2, raid.Name);
    r.IntInto(8, raid.Size);
    int64_t count = 0;
    // Count has to pass before the resize: with 100 bytes left, 5 members are accepted and 6 are
    // refused, so a damaged count cannot ask for a huge allocation.
    if (!r.Count(20, count)) return false;
    raid.Disks.resize(static_cast<size_t>(count));
    for (TRaidDisk& disk : raid.Disks) kRaidDisk.Read(r, disk);
    return !r.Failed();
}

// Writes an Int4 count and then the values. `bytes` is not stored, so ReadInts must be called with
// the same width.
template <typename T>
void WriteInts(TWriter& w, const std::vector<T>& values, int bytes)
{
    w.Int(static_cast<int64_t>(values.size()), 4);
    for (T v : values) w.Int(static_cast<int64_t>(v), bytes);
}

// Each item takes exactly `bytes` bytes, which lets Count limit the resize to what the rest of the
// file can hold.
template <typename T>
bool ReadInts(TReader& r, std::vector<T>& values, int bytes)
{
    int64_t count = 0;
    if (!r.Count(bytes, count)) return false;
    values.resize(static_cast<size_t>(count));
    for (T& v : values)
        if (!r.IntInto(bytes, v)) return false;
    return true;
}

// Masks with every bit from 0 up to the named last enumerator. ReadDriveRecord refuses a set with
// any higher bit, so an enumerator added after dtHidden or ptAppleRaid needs its mask extended, or
// files that use it will not load.
constexpr uint16_t kDriveTypeBits = (1u << (dtHidden + 1)) - 1;
constexpr uint16_t kPartitionTypeBits = (1u << (ptAppleRaid + 1)) - 1;

// Without the per-file-system blocks, which their readers write.
std::string DriveRecordLayout() { return "4ttsst22114[88R]tt[8848R]R84881184444b8[8]1R8888[8][4][4]bb"; }

}  // namespace

void EncodeStamp(double value, int32_t& date, int32_t& time)
{
    // NaN, infinities and values more than kLastDay from zero become 0, the day 1899-12-30. This
    // also keeps the product below within the range of llround and the day within 32 bits.
    if (!std::isfinite(value) || std::fabs(value) > kLastDay) value = 0;
    const int64_t ms = std::llround(value * static_cast<double>(kMsPerDay));
    // The division truncates towards zero and the time is taken from the magnitude. For -1.25, ms
    // is -108000000, so the date is kDayZero - 1 and the time 21600000, a quarter of a day.
    date = static_cast<int32_t>(kDayZero + ms / kMsPerDay);
    time = static_cast<int32_t>((ms < 0 ? -ms : ms) % kMsPerDay);
}

double DecodeStamp(int32_t date, int32_t time)
{
    const int64_t days = static_cast<int64_t>(date) - kDayZero;
    const double part = static_cast<double>(time) / static_cast<double>(kMsPerDay);
    // Before day zero the time counts away from zero, matching EncodeStamp: day -1 with 21600000
    // ms gives -1 - 0.25 = -1.25.
    return days < 0 ? static_cast<double>(days) - part : static_cast<double>(days) + part;
}

// --- writing ---------------------------------------------------------------

void TWriter::Int(int64_t value, int bytes)
{
    // The low byte goes first and whatever lies above `bytes` is dropped, so -1 in 4 bytes becomes
    // four 0xFF bytes. The caller chooses a width that holds the value.
    uint64_t v = static_cast<uint64_t>(value);
    for (int i = 0; i < bytes; ++i, v >>= 8) buf_.push_back(static_cast<uint8_t>(v));
    // A writer made without a file has descriptor -1, so growing past kBufferSize makes the flush
    // fail and empties the buffer. Memory-only output has to stay within that size.
    if (buf_.size() > kBufferSize) Flush();
}

void TWriter::Bytes(const uint8_t* data, size_t size)
{
    buf_.insert(buf_.end(), data, data + size);
    if (buf_.size() > kBufferSize) Flush();
}

bool TWriter::Text2(std::string_view utf8)
{
    const std::u16string text = Utf8ToUtf16(utf8);
    // The limit is in UTF-16 units: 32767 of them are 65534 bytes, the largest even length that
    // fits two bytes. A longer text leaves only a zero length in its place, and the caller must
    // act on the false result.
    if (text.size() > kText2MaxChars) {
        Int(0, 2);
        return false;
    }
    Int(static_cast<int64_t>(text.size() * 2), 2);
    for (char16_t c : text) Int(c, 2);
    return true;
}

void TWriter::Text1(std::string_view utf8)
{
    std::u16string text = Utf8ToUtf16(utf8);
    // 127 units make 254 bytes, so an uncut text always has an even length and can never be
    // mistaken for kText1Cut.
    if (text.size() <= kText1MaxChars) {
        Int(static_cast<int64_t>(text.size() * 2), 1);
        for (char16_t c : text) Int(c, 2);
        return;
    }
    text.resize(kText1MaxChars);
    // The cut may fall between the two halves of a surrogate pair. A high half left at the end
    // would be invalid UTF-16, so it is replaced.
    if (text.back() >= 0xD800 && text.back() <= 0xDBFF) text.back() = u'\uFFFD';  // half a pair
    Int(kText1Cut, 1);
    for (char16_t c : text) Int(c, 2);
    Int(0, 1);  // the odd byte a reader ignores
}

void TWriter::Stamp(double value)
{
    int32_t date = 0, time = 0;
    EncodeStamp(value, date, time);
    Int(date, 4);
    Int(time, 4);
}

bool TWriter::Flush()
{
    // One write may take only part of the buffer, hence the loop; an interrupted call is repeated,
    // and a result of 0 counts as a failure so that the loop cannot spin. The buffer is emptied
    // even after a failure, and failed_ stays set. Nothing else sends the last bytes out, so a
    // writer to a file needs a final Flush whose result is checked.
    size_t done = 0;
    while (!failed_ && done < buf_.size()) {
        const ssize_t n = ::write(fd_, buf_.data() + done, buf_.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) failed_ = true;
        else done += static_cast<size_t>(n);
    }
    written_ += static_cast<int64_t>(done);
    buf_.clear();
    return !failed_;
}

// --- reading ---------------------------------------------------------------

bool TReader::Fail(const std::string& why)
{
    // Only the first failure is recorded, because those that follow are its consequences and would
    // hide the place where the data went wrong.
    if (!failed_) error_ = why + " at byte " + std::to_string(pos_);
    failed_ = true;
    return false;
}

bool TReader::Take(uint8_t* out, size_t n)
{
    if (failed_) return false;
    // This check comes before any window arithmetic, so that `end` never passes the end of the
    // file and the refill below always covers the request.
    if (static_cast<int64_t>(n) > Left()) return Fail("the file ends");
    const int64_t end = pos_ + static_cast<int64_t>(n);
    // The window is refilled from pos_ whenever the request is not wholly inside it; bytes it
    // already held past pos_ are read again. The new window has kBufferSize bytes, or n if that is
    // more, but no more than the file has left.
    if (pos_ < windowStart_ || end > windowStart_ + static_cast<int64_t>(window_.size())) {
        windowStart_ = pos_;
        const int64_t want = std::min<int64_t>(std::max<int64_t>(static_cast<int64_t>(n), kBufferSize), size_ - pos_);
        window_.resize(static_cast<size_t>(want));
        int64_t got = 0;
        while (got < want) {
            const ssize_t k = ::pread(fd_, window_.data() + got, static_cast<size_t>(want - got), windowStart_ + got);
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) break;
            got += k;
        }
        // A read that comes back short is tolerated as long as it covers this request. The window
        // shrinks to what arrived, so stale bytes are never served, and a later request tries the
        // rest again.
        window_.resize(static_cast<size_t>(got));
        if (got < static_cast<int64_t>(n)) return Fail("the file could not be read");
    }
    if (n) std::memcpy(out, window_.data() + (pos_ - windowStart_), n);
    pos_ = end;
    return true;
}

bool TReader::Peek(uint8_t* out, size_t n)
{
    // The window stays filled, so reading the same bytes again needs no file access. A failed Peek
    // is as final as a failed Take.
    const int64_t at = pos_;
    if (!Take(out, n)) return false;
    pos_ = at;
    return true;
}

bool TReader::Skip(int64_t n)
{
    if (failed_) return false;
    // Only the position moves. If it leaves the window, the next Take that needs bytes refills
    // from there.
    if (n < 0 || n > Left()) return Fail("the file ends");
    pos_ += n;
    return true;
}

bool TReader::IntSlow(int bytes, uint64_t& value)
{
    // Reached when the window does not hold the whole value or the reader has failed. Take refills
    // the window, so the reads after it can use the fast path in Int again. `bytes` may be at most
    // 8.
    uint8_t raw[8] = {};
    if (!Take(raw, static_cast<size_t>(bytes))) return false;
    value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | raw[i];
    return true;
}

bool TReader::Bool(bool& value)
{
    uint64_t v = 0;
    if (!Int(1, v)) return false;
    value = v != 0;
    return true;
}

bool TReader::Text(int lengthBytes, std::string& utf8, bool* cut)
{
    uint64_t length = 0;
    if (!Int(lengthBytes, length)) return false;
    // The length is in bytes and is checked before text_ grows to it.
    if (static_cast<int64_t>(length) > Left()) return Fail("a text runs past the end of the file");
    text_.resize(static_cast<size_t>(length));
    if (!Take(text_.data(), text_.size())) return false;
    // Only a one-byte length can carry the cut mark. A cut text has 255 bytes, 127 units and a
    // filler; both conversions below work on byte pairs and so leave the odd byte out.
    if (cut) *cut = lengthBytes == 1 && length == kText1Cut;
    utf8.clear();
    bool ascii = true;
    for (size_t i = 0; i + 1 < text_.size() && ascii; i += 2) ascii = text_[i] < 0x80 && text_[i + 1] == 0;
    if (ascii) {
        // The common case, without a conversion.
        for (size_t i = 0; i + 1 < text_.size(); i += 2) utf8.push_back(static_cast<char>(text_[i]));
        return true;
    }
    utf8 = Utf16LEBytesToUtf8(std::span<const uint8_t>(text_.data(), text_.size() & ~size_t(1)));
    return true;
}

bool TReader::Stamp(double& value)
{
    uint64_t date = 0, time = 0;
    if (!Int(4, date) || !Int(4, time)) return false;
    value = DecodeStamp(static_cast<int32_t>(date), static_cast<int32_t>(time));
    return true;
}

bool TReader::Count(int64_t minItemBytes, int64_t& count)
{
    uint64_t raw = 0;
    if (!Int(4, raw)) return false;
    // Read as signed, so a stored 0xFFFFFFFF is -1 and is refused rather than taken for four
    // billion items.
    const int64_t value = static_cast<int32_t>(raw);
    if (value < 0) return Fail("a negative count");
    // Dividing the bytes left avoids the overflow that multiplying the count could cause.
    if (minItemBytes > 0 && value > Left() / minItemBytes) return Fail("a count larger than the rest of the file");
    count = value;
    return true;
}

// --- records ---------------------------------------------------------------

int64_t MinDriveRecordBytes() { return MinBytes(DriveRecordLayout()); }

// Must follow WriteFileRecord field by field; it adds up to 113 bytes. A sum that is too large
// would make a count check refuse good files, one that is too small only weakens the check.
int64_t MinFileRecordBytes() { return MinBytes("8bbbbbbbbb48848 8t1[8]b88bb bb2t ddd"); }

// Where a drive lies and its free space; the disk's geometry; an image's
// compression.
constexpr TFields kDriveSpan{Field(&TDriveInfo::FirstSector, 8), Field(&TDriveInfo::BytesPerSector, 4),
                             Field(&TDriveInfo::SectorsCount, 8), Field(&TDriveInfo::aFreeSize, 8)};
// Field reads back zero-extended: a -1 stored in 4 bytes returns as -1 in a 32-bit member but as
// 4294967295 in a 64-bit one, where SignedField is the one to use.
constexpr TFields kDiskGeometry{Field(&TDiskGeometry::Cylinders, 8), Field(&TDiskGeometry::MediaType, 4),
                                Field(&TDiskGeometry::TracksPerCylinder, 4), Field(&TDiskGeometry::SectorsPerTrack, 4),
                                Field(&TDiskGeometry::BytesPerSector, 4)};
constexpr TFields kDiskImage{Field(&TDiskImage::Compressed, 1), Field(&TDiskImage::CompressedFileSize, 8)};

// `error` must be empty on entry, since the result is simply whether it still is. Once it is set
// the bytes are not a usable record: where two texts share a condition, a first one that fails
// keeps the second from being written.
bool WriteDriveRecord(TWriter& w, int32_t number, const TDriveInfo& d, std::string& error)
{
    const TDriveDetails& x = d.Details();
    w.Int(number, 4);
    if (!w.Text2(d.VolumeName) || !w.Text2(d.Caption)) error = "a drive's name is too long";
    w.Text1(d.Drive);
    w.Text1(d.DriveLetter);
    if (!w.Text2(x.Serial)) error = "a drive's serial number is too long";
    w.Int(d.DriveTypes.Raw(), 2);
    w.Int(d.PartitionType.Raw(), 2);
    w.Int(d.ReceivedType, 1);
    w.Int(d.FileSystem, 1);
    w.Int(d.DriveIcon, 4);

    w.Int(static_cast<int64_t>(x.WSSInfo.Segments.size()), 4);
    for (const TWSSSegment& s : x.WSSInfo.Segments) {
        w.Int(s.Offset, 8);
        w.Int(s.Size, 8);
        WriteRaid(w, s.Raid, error);
    }
    if (!w.Text2(x.LVMInfo.Name) || !w.Text2(x.LVMInfo.ID)) error = "a logical volume's name is too long";
    w.Int(static_cast<int64_t>(x.LVMInfo.Segments.size()), 4);
    for (const TLVMSegment& s : x.LVMInfo.Segments) {
        w.Int(s.Offset, 8);
        w.Int(s.Size, 8);
        w.Int(s.Stripe.DriveNumber, 4);
        w.Int(s.Stripe.StartingSector, 8);
        WriteRaid(w, s.Raid, error);
    }
    WriteRaid(w, x.RaidInfo, error);
    // Every block place is written for every drive, as the record does not say which are present.
    // A reader that does not serve the drive's file system is handed a null drive, and a place
    // without a writer ends the record at once.
    for (int32_t slot = 0; slot < kFileSystemBlockCount; ++slot) {
        const TFileSystemReader* reader = SavedBlockReader(slot);
        if (!reader || !reader->WriteSavedBlock) {
            error = "no reader writes block " + std::to_string(slot) + " of a drive";
            return false;
        }
        reader->WriteSavedBlock(reader->Serves(d.FileSystem) ? &d : nullptr, w);
    }

    kDriveSpan.Write(w, d);
    w.Int(d.Analysed, 1);
    w.Int(d.DeepAnalysed, 1);
    kDiskGeometry.Write(w, x.DiskGeometry);
    kDiskImage.Write(w, x.DiskImage);
    WriteInts(w, x.DiskImage.Table, 8);
    w.Int(d.DefaultSystem, 1);
    WriteRaid(w, x.DefaultRaidInfo, error);
    w.Int(x.DefaultFirstSector, 8);
    w.Int(x.DefaultBytesPerSector, 8);
    w.Int(x.DefaultSectorsCount, 8);
    w.Int(x.DefaultSectorsPerCluster, 8);
    w.Int(0, 4);  // the catalog's folder keys are made again as the entries are added
    WriteInts(w, d.Volumes, 4);
    WriteInts(w, d.SubDrives, 4);
    w.Bool(d.CanBeAnalysed);
    w.Bool(d.IsSubDrive);
    return error.empty();
}

// Fills result.Info as it goes, so after a false return the record is incomplete and has to be
// discarded. The order is that of WriteDriveRecord.
bool ReadDriveRecord(TReader& r, TSavedDrive& result, bool keepStates)
{
    TDriveInfo& d = result.Info;
    r.IntInto(4, result.Number);
    r.Text(2, d.VolumeName);
    r.Text(2, d.Caption);
    r.Text(1, d.Drive, &result.DriveCut);
    r.Text(1, d.DriveLetter);
    std::string serial;
    r.Text(2, serial);
    if (!serial.empty()) d.Details().Serial = serial;
    uint64_t types = 0, partition = 0;
    // The mask is tested only when the integer was read; otherwise the value stays 0 and the
    // reader's own failure ends the record at the next Count.
    if (r.Int(2, types) && (types & ~uint64_t(kDriveTypeBits))) return r.Fail("unknown drive types");
    if (r.Int(2, partition) && (partition & ~uint64_t(kPartitionTypeBits))) return r.Fail("unknown partition types");
    d.DriveTypes = TDriveTypes::FromRaw(static_cast<uint16_t>(types));
    d.PartitionType = TPartitionTypes::FromRaw(static_cast<uint16_t>(partition));
    r.Enum(d.ReceivedType, rtByUnallocatedSpace, "how the drive was found");
    r.Enum(d.FileSystem, FILE_SYSTEM_LIMIT - 1, "file system");
    r.IntInto(4, d.DriveIcon);

    int64_t count = 0;
    // A segment takes at least 57 bytes, so with 570 bytes left no more than 10 are accepted.
    if (!r.Count(MinBytes("88R"), count)) return false;
    if (count) d.Details().WSSInfo.Segments.resize(static_cast<size_t>(count));
    if (count) for (TWSSSegment& s : d.Details().WSSInfo.Segments) {
        r.IntInto(8, s.Offset);
        r.IntInto(8, s.Size);
        if (!ReadRaid(r, s.Raid)) return false;
    }
    std::string lvmName, lvmID;
    r.Text(2, lvmName);
    r.Text(2, lvmID);
    if (!r.Count(MinBytes("8848R"), count)) return false;
    if (!lvmName.empty() || !lvmID.empty() || count) {
        TLVMInfo& lvm = d.Details().LVMInfo;
        lvm.Name = lvmName;
        lvm.ID = lvmID;
        lvm.Segments.resize(static_cast<size_t>(count));
        for (TLVMSegment& s : lvm.Segments) {
            r.IntInto(8, s.Offset);
            r.IntInto(8, s.Size);
            r.IntInto(4, s.Stripe.DriveNumber);
            r.IntInto(8, s.Stripe.StartingSector);
            if (!ReadRaid(r, s.Raid)) return false;
        }
    }
    TRaidInfo raid;
    if (!ReadRaid(r, raid)) return false;
    // The array is part of every record, so it is always read, but it is stored only if its type,
    // members, name or size say something.
    if (raid.RaidType != rtAuto || !raid.Disks.empty() || !raid.Name.empty() || raid.Size)
        d.Details().RaidInfo = std::move(raid);
    // Each block is read by its reader; the drive's own system's is kept.
    for (int32_t slot = 0; slot < kFileSystemBlockCount && !r.Failed(); ++slot) {
        const TFileSystemReader* reader = SavedBlockReader(slot);
        if (!reader || !reader->ReadSavedBlock) return r.Fail("no reader reads block " + std::to_string(slot));
        // This needs d.FileSystem, which was read further up. Blocks of other systems are read
        // too, with the keep flag off, because no length precedes a block that would allow
        // skipping it.
        if (!reader->ReadSavedBlock(r, d, keepStates && reader->Serves(d.FileSystem)))
            return r.Fail("a damaged block " + std::to_string(slot));
    }

    kDriveSpan.Read(r, d);
    r.Enum(d.Analysed, aiFull, "analysis state");
    r.Enum(d.DeepAnalysed, aiFull, "deep analysis state");
    TDiskGeometry geometry;
    kDiskGeometry.Read(r, geometry);
    TDiskImage image;
    kDiskImage.Read(r, image);
    if (!ReadInts(r, image.Table, 8)) return false;
    r.Enum(d.DefaultSystem, FILE_SYSTEM_LIMIT - 1, "file system");
    TRaidInfo defaultRaid;
    if (!ReadRaid(r, defaultRaid)) return false;
    int64_t defaults[4] = {};
    for (int64_t& v : defaults) r.IntInto(8, v);
    // The sector sizes are judged only once all reads have succeeded. Geometry, image and defaults
    // wait in locals until then, so a refused size never reaches the drive's details.
    if (r.Failed()) return false;
    if (!IsSectorSize(d.BytesPerSector) || !IsSectorSize(geometry.BytesPerSector) || !IsSectorSize(defaults[1]))
        return r.Fail("a drive's sector size out of range");
    TDriveDetails& x = d.Details();
    x.DiskGeometry = geometry;
    x.DiskImage = std::move(image);
    x.DefaultRaidInfo = std::move(defaultRaid);
    x.DefaultFirstSector = defaults[0];
    x.DefaultBytesPerSector = defaults[1];
    x.DefaultSectorsCount = defaults[2];
    x.DefaultSectorsPerCluster = defaults[3];
    // WriteDriveRecord leaves this list empty, but entries found in a file are accepted and passed
    // over, 8 bytes each. Count has already limited the product to the bytes left.
    if (!r.Count(8, count) || !r.Skip(count * 8)) return false;
    if (!ReadInts(r, d.Volumes, 4) || !ReadInts(r, d.SubDrives, 4)) return false;
    r.Bool(d.CanBeAnalysed);
    r.Bool(d.IsSubDrive);
    return !r.Failed();
}

// A file record's integers around its name and first clusters: the kind and
// the attributes, where the file lies and its sizes; then the data's start,
// the journal's place and the checks.
constexpr TFields kFileKind{Field(&TFileInfo::blnFolder, 1), Field(&TFileInfo::blnDeleted, 1)};
constexpr TFields kFileAttributes{Field(&TAtributes::blnReadOnly, 1), Field(&TAtributes::blnHidden, 1),
                                  Field(&TAtributes::blnSystem, 1),   Field(&TAtributes::blnArchive, 1),
                                  Field(&TAtributes::blnCompressed, 1), Field(&TAtributes::blnEncrypted, 1)};
constexpr TFields kFilePlace{Field(&TFileInfo::aDeepAnalyse, 1), Field(&TFileInfo::aDriveNumber, 4),
                             Field(&TFileInfo::FirstCluster, 8), Field(&TFileInfo::FirstSector, 8),
                             Field(&TFileInfo::OffsetInSector, 4), Field(&TFileInfo::aSize, 8),
                             Field(&TFileInfo::DefaultSize, 8)};
constexpr TFields kFileData{Field(&TFileInfo::FirstClustersChanged, 1), Field(&TFileInfo::DataStartingSector, 8),
                            Field(&TFileInfo::JournalPosition, 8), Field(&TFileInfo::blnFragmented, 1),
                            Field(&TFileInfo::blnChecked, 1)};

// Without pictures the thumbnail fields still go out, as two false flags, a zero length and an
// empty text, so the layout is the same either way. As with drives, `error` must be empty on
// entry.
bool WriteFileRecord(TWriter& w, const TFile& file, bool withPictures, std::string& error)
{
    const TFileInfo& f = file.FileInfo;
    w.Int(file.ParentCluster, 8);
    kFileKind.Write(w, f);
    kFileAttributes.Write(w, f.Atributes);
    kFilePlace.Write(w, f);
    if (!w.Text2(f.strName)) error = "a file name is too long";
    w.Int(f.FirstClusterInfo, 1);
    WriteInts(w, f.FirstClusters, 8);
    kFileData.Write(w, f);

    const TThumbnail& t = f.Thumbnail;
    // A broken thumbnail, or a received one without an image, keeps its flags but is stored with
    // length 0.
    const bool picture = withPictures && t.Received && !t.Broken && !t.Image.empty();
    if (picture && t.Image.size() > 0xFFFF) {
        // Too big for its length field: left out, and marked to be made again.
        w.Bool(false);
        w.Bool(false);
        w.Int(0, 2);
    } else {
        w.Bool(withPictures && t.Received);
        w.Bool(withPictures && t.Broken);
        w.Int(picture ? static_cast<int64_t>(t.Image.size()) : 0, 2);
        if (picture) w.Bytes(t.Image.data(), t.Image.size());
    }
    if (!w.Text2(withPictures ? t.Text : std::string())) error = "a thumbnail text is too long";

    w.Stamp(f.TimeStamp.dtCreated);
    w.Stamp(f.TimeStamp.dtModified);
    w.Stamp(f.TimeStamp.dtAccessed);
    return error.empty();
}

bool ReadFileRecord(TReader& r, TFile& result)
{
    TFileInfo& f = result.FileInfo;
    r.IntInto(8, result.ParentCluster);
    kFileKind.Read(r, f);
    kFileAttributes.Read(r, f.Atributes);
    kFilePlace.Read(r, f);
    r.Text(2, f.strName);
    r.Enum(f.FirstClusterInfo, fciSector, "first-cluster kind");
    if (!ReadInts(r, f.FirstClusters, 8)) return false;
    kFileData.Read(r, f);

    TThumbnail& t = f.Thumbnail;
    r.Bool(t.Received);
    r.Bool(t.Broken);
    uint64_t length = 0;
    if (!r.Int(2, length)) return false;
    // Checked before the resize, so that a damaged length fails without allocating.
    if (static_cast<int64_t>(length) > r.Left()) return r.Fail("a thumbnail runs past the end of the file");
    t.Image.resize(static_cast<size_t>(length));
    if (!r.Take(t.Image.data(), t.Image.size())) return false;
    r.Text(2, t.Text);

    r.Stamp(f.TimeStamp.dtCreated);
    r.Stamp(f.TimeStamp.dtModified);
    r.Stamp(f.TimeStamp.dtAccessed);
    // These two are not in the file, so they are set here rather than left at whatever `result`
    // held before.
    f.TimeStamp.dtMetadataModified = 0;
    f.IconIndex = -1;
    return !r.Failed();
}

void WriteOverwriteNotes(TWriter& w, const std::vector<std::pair<int64_t, TOverwriteState>>& notes)
{
    // Each note takes 4 + 1 = 5 bytes, the item size ReadOverwriteNotes gives to Count. The record
    // index is cut to 32 bits.
    w.Bytes(kOverwriteMarker, sizeof(kOverwriteMarker));
    w.Int(static_cast<int64_t>(notes.size()), 4);
    for (const auto& [record, state] : notes) {
        w.Int(record, 4);
        w.Int(state, 1);
    }
}

// `records` is the number of file records the notes may refer to: with 10 of them, indexes 0 to 9
// and at most 10 notes are accepted. A repeated index is not refused. After a failure `notes` may
// hold those read so far.
bool ReadOverwriteNotes(TReader& r, int64_t records, std::vector<std::pair<int64_t, TOverwriteState>>& notes)
{
    notes.clear();
    uint8_t marker[4] = {};
    if (!r.Take(marker, 4)) return false;
    if (std::memcmp(marker, kOverwriteMarker, 4) != 0) return r.Fail("unknown data after the end marker");
    int64_t count = 0;
    // Both conditions lead to the same Fail, but if Count itself failed its message stays, since
    // Fail keeps the first one.
    if (!r.Count(5, count) || count > records) return r.Fail("more overwrite notes than file records");
    notes.reserve(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
        uint64_t record = 0;
        TOverwriteState state = owNone;
        if (!r.Int(4, record) || !r.Enum(state, owDamaged, "overwrite state")) return false;
        if (static_cast<int64_t>(record) >= records) return r.Fail("an overwrite note of no file record");
        notes.emplace_back(static_cast<int64_t>(record), state);
    }
    return true;
}

}  // namespace dai
