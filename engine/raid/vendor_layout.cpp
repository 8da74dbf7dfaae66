// RAID controllers' and dynamic disks' metadata: named fields out of byte offsets.
#include "engine/raid/vendor_layout.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "engine/raid/e_uRaidVendors.h"
#include "foundation/uByteReader.h"
#include "foundation/uUnicode.h"

namespace {

// Both are compared through big-endian loads, so the first byte on disk is the top byte of the
// constant.
constexpr uint32_t kAdaptecAnchorMagic = 0x37FC4D1E, kAdaptecAreaMagic = 0x900765C4;
constexpr size_t kAdaptecMaxMembers = 16;
// Only the anchor's value changes when its bytes are swapped (0x11DE11DE), so it alone tells the
// byte order. The other three read the same either way: for them, big must be the order under
// which the anchor matched.
constexpr uint32_t kDdfAnchorMagic = 0xDE11DE11, kDdfVirtualDisksMagic = 0xDDDDDDDD, kDdfConfigMagic = 0xEEEEEEEE,
                   kDdfDiskDataMagic = 0x33333333;
constexpr int64_t kDdfRecordHeader = 512;  // a configuration record's fields before its member tables
// Written for a little-endian load: the lowest byte, 0x48, is the "H" that comes first on disk.
constexpr uint64_t kHPMarkSignature = 0x5349525F41535048ull;  // "HPSA_RIS"
// The count on disk is one byte and can reach 255; this caps how many slots are read.
constexpr int32_t kHPMaxMembers = 128;
constexpr char kIntelSignatureTail[] = "ntel Raid ISM Cfg Sig. ";  // after the leading "I"
constexpr int64_t kIntelDisks = 0xD8, kIntelDiskBytes = 48;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string TrimmedBy(std::string s, bool (*blank)(char))
{
    // An all-blank string is emptied here, and the second erase then gets an empty range. There,
    // base() of the reverse iterator points just past the last character kept.
    s.erase(s.begin(), std::find_if_not(s.begin(), s.end(), blank));
    s.erase(std::find_if_not(s.rbegin(), s.rend(), blank).base(), s.end());
    return s;
}

// At most length bytes up to the first NUL, cut at the buffer's end; blanks trimmed at both ends.
std::string Text(std::span<const uint8_t> buf, int64_t at, int64_t length, bool (*blank)(char) = IsBlank)
{
    std::string s;
    // Bounds are tested for each byte before it is read, so a field of 16 bytes with 8 left in the
    // buffer yields those 8 instead of failing.
    for (int64_t i = 0; i < length && InBounds(buf.size(), at + i, 1) && buf[size_t(at + i)] != 0; ++i)
        s += char(buf[size_t(at + i)]);
    return TrimmedBy(std::move(s), blank);
}

bool HasText(std::span<const uint8_t> buf, int64_t at, const char* text)
{
    const auto n = int64_t(std::strlen(text));
    return InBounds(buf.size(), at, n) && std::memcmp(buf.data() + at, text, size_t(n)) == 0;
}

// The structure's bytes from offset on; empty when its fixed part does not fit.
std::span<const uint8_t> Fixed(std::span<const uint8_t> buf, int64_t offset, int64_t fixedSize)
{
    // The span runs to the buffer's end and not just over fixedSize, because callers read the
    // tables behind the fixed part through it. Every caller passes a positive size, so an empty
    // result can only mean failure.
    return InBounds(buf.size(), offset, fixedSize) ? buf.subspan(size_t(offset)) : std::span<const uint8_t>();
}

// UTF-16 little-endian to UTF-8, up to the first NUL.
std::string Utf16Text(std::span<const uint8_t> b, int64_t at, int64_t length)
{
    int64_t n = 0;  // bytes before the NUL
    while (n + 2 <= length && InBounds(b.size(), at + n, 2) && LoadLeAs<uint16_t>(b, at + n) != 0) n += 2;
    // With n == 0 the position may lie past the buffer, where subspan would be undefined; the
    // early return keeps it from being called.
    return n == 0 ? std::string() : TrimmedBy(Utf16LEBytesToUtf8(b.subspan(size_t(at), size_t(n))), IsBlank);
}

// DDF: a 64-bit identifier when its upper half is filled, else the 32-bit value.
uint64_t DdfIdentifier(std::span<const uint8_t> b, int64_t at, bool big)
{
    // The four bytes at +4 decide the width. Big-endian 00 00 00 05 FF FF FF FF gives 5, while 00
    // 00 00 05 00 00 00 01 gives 0x0000000500000001.
    const uint32_t next = LoadAs<uint32_t>(b, at + 4, big);
    return next != 0 && next != 0xFFFFFFFF ? LoadAs<uint64_t>(b, at, big) : LoadAs<uint32_t>(b, at, big);
}

// LDM records: the fields of one record in order; past its end numbers read 0 and texts empty.
class TLdmCursor {
public:
    TLdmCursor(std::span<const uint8_t> record, int64_t at) : r_(record), at_(at) {}
    uint64_t Number()
    {
        // A number is a length byte followed by that many big-endian bytes: 02 01 2C reads as 300,
        // and a length of 0 reads as 0.
        const int64_t n = Byte();
        // Longer than 64 bits is damage: the record is refused.
        if (n > 8) damaged_ = true;
        // On damage the cursor stays just behind the length byte, so whatever is read afterwards
        // is meaningless. Callers finish the record and then test Damaged() before keeping it.
        return n > 8 ? 0 : Fixed(int(n));
    }
    bool Damaged() const { return damaged_; }
    std::string Text()
    {
        const int64_t n = Byte();
        std::string s = ::Text(r_, at_, n);
        // Moves by the stored length even if the text ended early at a NUL or was trimmed, or the
        // next field would be read from the wrong place.
        at_ += n;
        return s;
    }
    // Bytes of a value that runs past the record's end read as 0.
    uint64_t Fixed(int width)
    {
        uint64_t v = 0;
        for (int i = 0; i < width; ++i) v = (v << 8) | LoadLe(r_, at_ + i, 1);
        at_ += width;
        return v;
    }
    void Skip(int64_t n) { at_ += n; }
    int64_t At() const { return at_; }

private:
    // Steps forward even past the record's end, where the byte reads 0, so a cut record ends in
    // zero numbers and empty texts.
    int64_t Byte() { return int64_t(LoadLe(r_, at_++, 1)); }
    std::span<const uint8_t> r_;
    int64_t at_;
    // Once set it is never cleared: one bad length condemns the whole record.
    bool damaged_ = false;
};

// Sectors counted in the database as bytes; a count that cannot be bytes is damage and reads 0.
int64_t LdmBytes(uint64_t sectors, int32_t sectorSize)
{
    // The limit is divided instead of the product tested, since the product itself could overflow.
    // 2048 sectors of 512 bytes give 1048576; the max keeps a sector size of 0 from dividing by
    // zero.
    return sectors <= uint64_t(INT64_MAX / std::max(sectorSize, 1)) ? int64_t(sectors) * sectorSize : 0;
}

template <class T>
void AddOnce(std::vector<T>& list, const T& item)
{
    // The first record with an ObjectId wins; later ones with the same identifier are dropped,
    // whichever block they come from.
    if (std::none_of(list.begin(), list.end(), [&](const T& o) { return o.ObjectId == item.ObjectId; }))
        list.push_back(item);
}

// One VBLK record: its type at 0x03, its fields from 0x08.
void DecodeLdmRecord(std::span<const uint8_t> r, int32_t sectorSize, TLdmDatabase& db)
{
    // Fields have no fixed offsets, so each must be read in disk order. Calls whose result is
    // dropped, and the skips, are there to move the cursor; removing or reordering one shifts
    // every field after it.
    TLdmCursor c(r, 0x08);
    switch (LoadLe(r, 0x03, 1)) {
        case 0x32: {
            TLdmComponent x;
            x.ObjectId = c.Number();
            c.Text();
            c.Text();
            x.Layout = uint8_t(c.Fixed(1));
            c.Skip(4);
            // Capped while still 64 bits wide: narrowing first would turn 2^32 + 1 into a
            // plausible 1.
            x.Partitions = int32_t(std::min<uint64_t>(c.Number(), 4096));
            c.Skip(16);
            x.VolumeId = c.Number();
            c.Number();
            const uint64_t stripe = c.Number();
            x.Columns = int32_t(std::min<uint64_t>(c.Number(), 4096));
            // The tests depend on their order: the value must fit 32 bits before it is cast for
            // the block size check, and the bytes must fit int32_t before the final product. At
            // 512 bytes a sector, 4194304 sectors make 2^31 and give 0.
            x.StripeSize = stripe > UINT32_MAX || TRaidVendors::IsWrongBlockSize(uint32_t(stripe)) ||
                                   int64_t(stripe) * sectorSize > INT32_MAX
                               ? 0
                               : int32_t(stripe) * sectorSize;
            if (!c.Damaged()) AddOnce(db.Components, x);
            break;
        }
        case 0x33: {
            TLdmPartition x;
            x.ObjectId = c.Number();
            c.Text();
            c.Skip(12);
            // Start and column offset are plain 8-byte values without a length byte; the size
            // after them has one.
            x.Offset = LdmBytes(c.Fixed(8), sectorSize);
            x.OffsetInColumn = LdmBytes(c.Fixed(8), sectorSize);
            x.Size = LdmBytes(c.Number(), sectorSize);
            x.ComponentId = c.Number();
            x.DiskId = c.Number();
            x.Column = uint32_t(c.Number());
            if (!c.Damaged()) AddOnce(db.Partitions, x);
            break;
        }
        case 0x34: {
            TLdmDisk x;
            x.ObjectId = c.Number();
            c.Text();
            x.GUID = c.Text();
            if (!c.Damaged()) AddOnce(db.Disks, x);
            break;
        }
        case 0x51: {
            TLdmVolume x;
            x.ObjectId = c.Number();
            x.Name = c.Text();
            x.VolumeType = c.Text();
            c.Text();
            c.Skip(15);
            c.Number();
            c.Skip(4);
            x.Components = int32_t(std::min<uint64_t>(c.Number(), 4096));
            c.Skip(16);
            x.Size = LdmBytes(c.Number(), sectorSize);
            c.Skip(5);
            // Read from the raw record at the cursor's position, since this identifier has no
            // length byte. The position can lie past the end of a cut record, so the record's size
            // is passed along.
            x.GUID = TRaidVendors::GetUUIDText(r.data(), r.size(), size_t(std::max<int64_t>(c.At(), 0)));
            if (!c.Damaged()) AddOnce(db.Volumes, x);
            break;
        }
        default: break;
    }
}

}  // namespace

// --- Old Adaptec ---

bool DecodeAdaptecAnchor(std::span<const uint8_t> buf, int64_t offset, TAdaptecAnchor& out)
{
    // Results are reset before any check, so a refused structure never leaves values of an earlier
    // call behind. The other decoders do the same.
    out = TAdaptecAnchor{};
    const std::span<const uint8_t> a = Fixed(buf, offset, 0x44);
    if (a.empty() || LoadBeAs<uint32_t>(a, 0x00) != kAdaptecAnchorMagic) return false;
    out.ConfigSector = LoadBeAs<uint64_t>(a, 0x30);
    out.ID = LoadBeAs<uint32_t>(a, 0x40);
    return true;
}

bool DecodeAdaptecConfig(std::span<const uint8_t> buf, int64_t offset, TAdaptecConfig& out)
{
    out = TAdaptecConfig{};
    // The fixed part ends with the name (0x70 + 16); the member table behind it may be cut off.
    const std::span<const uint8_t> a = Fixed(buf, offset, 0x80);
    if (a.empty() || LoadBeAs<uint32_t>(a, 0x00) != kAdaptecAreaMagic) return false;
    out.ID = LoadBeAs<uint32_t>(a, 0x44);
    out.Type = LoadBeAs<uint8_t>(a, 0x49);
    out.Sectors = LoadBeAs<uint64_t>(a, 0x54);
    out.BlockSize = uint32_t(LoadBe(a, 0x5C, 3));
    out.Name = Text(a, 0x70, 16);
    for (size_t k = 0; k < kAdaptecMaxMembers; ++k) {
        const int64_t entry = 0x84 + 64 * int64_t(k);
        const auto id = LoadBeAs<uint32_t>(a, entry);
        const auto sectors = LoadBeAs<uint64_t>(a, entry + 0x10);
        // Entries past the buffer read as 0, so a short buffer ends the list just as an empty
        // entry does.
        if (id == 0 || sectors == 0) break;
        out.Members.push_back({id, sectors});
    }
    return true;
}

// --- Apple software RAID ---

bool DecodeAppleHeaderFields(std::span<const uint8_t> buf, int64_t offset, TAppleHeaderFields& out)
{
    out = TAppleHeaderFields{};
    constexpr int64_t kProperties = 0x98;
    const std::span<const uint8_t> h = Fixed(buf, offset, kProperties);
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    // Text takes a plain function pointer; a lambda without captures converts to one.
    bool (*blank)(char) = space;
    // No test for an empty span is needed: it gives an empty signature, which fails the comparison
    // below.
    std::string signature = Text(h, 0x00, 16, blank);
    std::transform(signature.begin(), signature.end(), signature.begin(), [](char c) { return char(std::tolower(uint8_t(c))); });
    if (signature != "appleraidheader") return false;
    out.RaidUUID = Text(h, 0x10, 64, blank);
    out.MemberUUID = Text(h, 0x50, 64, blank);
    out.MemberSize = LoadBeAs<uint64_t>(h, 0x90);
    // The list has no stored length here, so the caller's buffer is its limit. The size is at
    // least kProperties at this point, so the length cannot be negative.
    out.Properties = Text(h, kProperties, int64_t(h.size()) - kProperties, blank);
    return true;
}

// --- SNIA DDF ---

bool DecodeDdfAnchor(std::span<const uint8_t> buf, int64_t offset, bool big, TDdfHeader& out)
{
    out = TDdfHeader{};
    const std::span<const uint8_t> h = Fixed(buf, offset, 0xFC);
    // Fails under the wrong byte order, so a caller can find the order by trying both values of
    // big.
    if (h.empty() || LoadAs<uint32_t>(h, 0x00, big) != kDdfAnchorMagic) return false;
    out.Version = Text(h, 0x20, 8);
    // An LBA of all ones loads as -1 and, like any negative one, becomes 0.
    const auto lba = [&](int64_t at) { return std::max<int64_t>(0, LoadAs<int64_t>(h, at, big)); };
    const auto section = [&](int64_t at) {
        const auto v = LoadAs<uint32_t>(h, at, big);
        return v == 0xFFFFFFFF ? 0u : v;
    };
    out.Primary = lba(0x60);
    out.Secondary = lba(0x68);
    const auto entries = int32_t(LoadAs<uint16_t>(h, 0x88, big));
    // This count sets where the second member table of a configuration record starts, so an
    // unusable one, such as 0 or 65535, is replaced by the default.
    out.MaxPrimaryEntries = entries > 0 && entries <= DDF_MAX_ENTRIES ? entries : DDF_DEFAULT_ENTRIES;
    out.Controller = section(0xC0);
    out.PhysicalDiskRecords = section(0xC8);
    out.VirtualDisk = section(0xD0);
    out.Configuration = section(0xD8);
    out.PhysicalDiskData = section(0xE0);
    out.DiagnosticSpace = section(0xF8);
    return true;
}

bool DecodeDdfControllerVendor(std::span<const uint8_t> buf, int64_t offset, std::string& vendor)
{
    vendor.clear();
    const std::span<const uint8_t> c = Fixed(buf, offset, 0x10);
    if (c.empty()) return false;
    // Exactly 8 characters are kept, padding and NULs included. There is no signature to check, so
    // True only means that the bytes fit.
    for (int64_t i = 0x08; i < 0x10; ++i) vendor += char(std::toupper(c[size_t(i)]));
    return true;
}

bool DecodeDdfVirtualDisks(std::span<const uint8_t> buf, int64_t offset, bool big, std::vector<TDdfVirtualDisk>& disks)
{
    disks.clear();
    const std::span<const uint8_t> b = Fixed(buf, offset, 0x0A);
    if (b.empty() || LoadAs<uint32_t>(b, 0x00, big) != kDdfVirtualDisksMagic) return false;
    const auto count = LoadAs<uint16_t>(b, 0x08, big);
    // Also catches a wrong byte order, which the signature cannot show: any count from 1 to 255
    // swaps to 256 or more, as 1 becomes 256.
    if (count == 0 || count >= 256) return false;
    const auto empty = [](uint64_t id) { return id == 0 || id == 0xFFFFFFFF || id == ~uint64_t(0); };
    for (uint32_t j = 0; j < count; ++j) {
        const int64_t entry = 0x40 + 64 * int64_t(j);
        const uint64_t id = DdfIdentifier(b, entry + 0x10, big);
        // Covers unused entries and those past the buffer's end, whose identifier reads 0.
        if (empty(id)) continue;
        auto same = std::find_if(disks.begin(), disks.end(), [&](const TDdfVirtualDisk& v) { return v.ID == id; });
        if (same != disks.end()) {
            // Three entries with one identifier become one disk with GroupsInRaid 3, named by the
            // first of them.
            ++same->GroupsInRaid;
            continue;
        }
        TDdfVirtualDisk v;
        v.ID = id;
        const int64_t name = entry + 0x30;
        if (InBounds(b.size(), name, 1) && b[size_t(name)] != 0) {
            const bool utf16 = LoadAs<uint32_t>(b, entry + 0x1C, big) & 4;
            v.Name = utf16 ? Utf16Text(b, name, 16) : Text(b, name, 16);
        }
        disks.push_back(v);
    }
    return true;
}

bool DecodeDdfConfigRecord(std::span<const uint8_t> buf, int64_t offset, bool big, TDdfConfigRecord& out,
                           int32_t maxEntries)
{
    if (maxEntries <= 0 || maxEntries > DDF_MAX_ENTRIES) maxEntries = DDF_DEFAULT_ENTRIES;
    out = TDdfConfigRecord{};
    const std::span<const uint8_t> r = Fixed(buf, offset, 0x5B);
    if (r.empty() || LoadAs<uint32_t>(r, 0x00, big) != kDdfConfigMagic) return false;
    out.ID = DdfIdentifier(r, 0x18, big);
    out.Members = LoadAs<uint16_t>(r, 0x40, big);
    out.StripExponent = LoadAs<uint8_t>(r, 0x42, big);
    out.Level = LoadAs<uint8_t>(r, 0x43, big);
    out.Qualifier = LoadAs<uint8_t>(r, 0x44, big);
    // A stored 0 counts as one group, so the value can be used as a divisor or factor.
    out.Groups = std::max<int32_t>(1, LoadAs<uint8_t>(r, 0x45, big));
    out.Sequence = LoadAs<uint8_t>(r, 0x46, big);
    out.BlockCount = LoadAs<uint64_t>(r, 0x48, big);
    out.VirtualSize = LoadAs<uint64_t>(r, 0x50, big);
    out.RotateCount = LoadAs<uint8_t>(r, 0x5A, big);
    if (out.Members <= 0 || out.Members > maxEntries) return true;  // a record, but without members
    // The second table's place follows from the room for entries, not from the members in use.
    // With 256 entries it starts at 512 + 1024 = 1536, and member 2's start lies at 1552.
    const int64_t starts = kDdfRecordHeader + 4 * int64_t(maxEntries);
    for (int32_t k = 0; k < out.Members; ++k) {
        const auto id = LoadAs<uint32_t>(r, kDdfRecordHeader + 4 * int64_t(k), big);
        const auto start = LoadAs<uint64_t>(r, starts + 8 * int64_t(k), big);
        // Empty places are kept as 0 instead of skipped, so index k means the same member in both
        // lists.
        out.MemberIDs.push_back(id == 0xFFFFFFFF ? 0 : id);
        out.MemberStarts.push_back(start == 0xFFFFFFFF ? 0 : start);
    }
    return true;
}

bool DecodeDdfDiskData(std::span<const uint8_t> buf, int64_t offset, bool big, uint32_t& reference)
{
    reference = 0;
    const std::span<const uint8_t> d = Fixed(buf, offset, 0x24);
    // The signature matches in either byte order; a wrong one would only show as a byte-swapped
    // reference.
    if (d.empty() || LoadAs<uint32_t>(d, 0x00, big) != kDdfDiskDataMagic) return false;
    reference = LoadAs<uint32_t>(d, 0x20, big);
    return true;
}

bool DecodeDdfVendorLogEntry(std::span<const uint8_t> buf, int64_t offset, TDdfVendorLogEntry& out)
{
    out = TDdfVendorLogEntry{};
    const std::span<const uint8_t> e = Fixed(buf, offset, 0x64);
    // The entry has no signature to test: True says only that it fits, and the caller has to match
    // VirtualDiskID itself.
    if (e.empty()) return false;
    out.VirtualDiskID = DdfIdentifier(e, 0x08, false);
    out.BlockSize = LoadLeAs<uint32_t>(e, 0x5C);
    out.OtherBlockSize = LoadLeAs<uint32_t>(e, 0x60);
    return true;
}

// --- HP Smart Array ---

bool DecodeHPMark(std::span<const uint8_t> buf, int64_t offset, int32_t& slot)
{
    // Failure is -1 because 0 is a slot number the mark can hold.
    slot = -1;
    const std::span<const uint8_t> m = Fixed(buf, offset, 0x10);
    if (m.empty() || LoadLeAs<uint64_t>(m, 0x08) != kHPMarkSignature) return false;
    slot = LoadLeAs<uint8_t>(m, 0x00);
    return true;
}

bool DecodeHPRecord(std::span<const uint8_t> buf, int64_t offset, THPRecord& out)
{
    out = THPRecord{};
    const std::span<const uint8_t> r = Fixed(buf, offset, 0x94);
    if (r.empty()) return false;
    out.ID = LoadLeAs<uint64_t>(r, 0x08);
    const int32_t members = LoadLeAs<uint8_t>(r, 0x91);
    // ID may already be filled when a member count of 0 refuses the record, so rely on the result,
    // not on out.
    if (out.ID == 0 || members == 0) return false;
    out.Level = LoadLeAs<uint8_t>(r, 0x93);
    out.StripCode = LoadLeAs<uint8_t>(r, 0x25C);
    out.ParityGroups = LoadLeAs<uint8_t>(r, 0x264);
    out.RaidSectors = LoadBeAs<uint64_t>(r, 0x268);
    out.DiskSectors = LoadBeAs<uint64_t>(r, 0x280);
    for (int32_t k = 0; k < std::min(members, kHPMaxMembers); ++k) out.Slots.push_back(LoadLeAs<uint8_t>(r, 0x98 + k));
    return true;
}

// --- Intel firmware RAID ---

namespace {
// The signature's tail at 0x01; the leading "I" (0x00) is overwritten in a deleted block.
std::span<const uint8_t> IntelBlockAt(std::span<const uint8_t> buf, int64_t offset, int64_t fixedSize)
{
    const std::span<const uint8_t> b = Fixed(buf, offset, fixedSize);
    return !b.empty() && HasText(b, 0x01, kIntelSignatureTail) ? b : std::span<const uint8_t>();
}
}  // namespace

bool DecodeIntelBlockBytes(std::span<const uint8_t> buf, int64_t offset, uint32_t& bytes)
{
    // Needs only the first 0x28 bytes, so a caller can learn the block's size before gathering all
    // of it for DecodeIntelBlock.
    const std::span<const uint8_t> b = IntelBlockAt(buf, offset, 0x28);
    bytes = b.empty() ? 0 : LoadLeAs<uint32_t>(b, 0x24);
    return !b.empty();
}

bool DecodeIntelBlock(std::span<const uint8_t> buf, int64_t offset, TIntelBlock& out)
{
    out = TIntelBlock{};
    const std::span<const uint8_t> b = IntelBlockAt(buf, offset, 0x44);
    if (b.empty()) return false;
    out.Deleted = b[0] != 'I';
    out.Version = Text(b, 0x18, 8);
    out.BlockBytes = LoadLeAs<uint32_t>(b, 0x24);
    out.Family = LoadLeAs<uint32_t>(b, 0x28);
    out.Generation = LoadLeAs<uint32_t>(b, 0x2C);
    out.OrigFamily = LoadLeAs<uint32_t>(b, 0x40);
    int32_t d = LoadLeAs<uint8_t>(b, 0x38);
    const auto disk = [](int64_t k) { return kIntelDisks + kIntelDiskBytes * k; };
    if (d == 0 && out.Deleted) {
        // A deleted block lost its count: the member records end where a size (0x10) reads 0.
        for (int32_t k = 0; k < 32; ++k)
            if (LoadLeAs<uint32_t>(b, disk(k) + 0x10) == 0) {
                // One less than k, because the volume record behind the members also has a nonzero
                // value at 0x10, its sectors, and passes for a member. With two members, k = 0, 1
                // and 2 are nonzero, k = 3 reads 0 and d becomes 2.
                d = k - 1;
                break;
            }
    }
    // Also refuses a deleted block whose scan found no member (d is -1 or 0) or no zero within 32
    // records.
    if (d <= 0) return false;
    for (int32_t k = 0; k < d; ++k) out.Serials.push_back(Text(b, disk(k), 16));
    // The volume record starts where the next member record would: for two members at 0xD8 + 96 =
    // 0x138. A wrong d would misplace every field below.
    const int64_t v = disk(d);
    out.Name = Text(b, v, 16);
    out.VolumeSectors = LoadLeAs<uint64_t>(b, v + 0x10);
    out.Strip = LoadLeAs<uint16_t>(b, v + 0x7C);
    out.Level = LoadLeAs<uint8_t>(b, v + 0x7F);
    out.Members = LoadLeAs<uint8_t>(b, v + 0x80);
    // The map's disk-order table (0xA0): the low 24 bits name the member record, the top byte holds flags.
    const int64_t order = v + 0xA0;
    for (int64_t i = 0; i < out.Members; ++i) {
        const int64_t at = order + 4 * i;
        const auto index = int32_t(LoadLeAs<uint32_t>(b, at) & 0xFFFFFF);
        // The bounds test matters because an entry past the buffer reads 0, which would pass for
        // record 0. As repeats are refused, Order ends up either complete or empty, and is empty
        // whenever Members exceeds d.
        if (!InBounds(b.size(), at, 4) || index >= d ||
            std::find(out.Order.begin(), out.Order.end(), index) != out.Order.end()) {
            out.Order.clear();
            break;
        }
        out.Order.push_back(index);
    }
    return true;
}

// --- Windows dynamic disks ---

bool DecodeLdmPrivateHeader(std::span<const uint8_t> buf, int64_t offset, TLdmPrivateHeader& out)
{
    out = TLdmPrivateHeader{};
    // Reaches to the end of the last field, the second Toc entry at 0x143, so no load below can be
    // cut.
    const std::span<const uint8_t> h = Fixed(buf, offset, 0x14B);
    if (h.empty() || !HasText(h, 0x00, "PRIVHEAD")) return false;
    out.DiskGUID = Text(h, 0x30, 64);
    out.LogicalStart = LoadBeAs<uint64_t>(h, 0x11B);
    out.ConfigStart = LoadBeAs<uint64_t>(h, 0x12B);
    out.Toc[0] = LoadBeAs<uint64_t>(h, 0x13B);
    out.Toc[1] = LoadBeAs<uint64_t>(h, 0x143);
    return true;
}

int64_t DecodeLdmToc(std::span<const uint8_t> buf, int64_t offset)
{
    const std::span<const uint8_t> t = Fixed(buf, offset, 0x36);
    if (t.empty() || !HasText(t, 0x00, "TOCBLOCK")) return 0;
    const auto start = LoadBeAs<uint64_t>(t, 0x2E);
    // A value above INT64_MAX would turn negative in the cast; it is reported as 0, like a missing
    // table.
    return start > 0 && start <= uint64_t(INT64_MAX) ? int64_t(start) : 0;
}

bool DecodeLdmDatabase(std::span<const uint8_t> buf, int32_t sectorSize, TLdmDatabase& out)
{
    out = TLdmDatabase{};
    const std::span<const uint8_t> h = Fixed(buf, 0, 0x10);
    if (h.empty() || !HasText(h, 0x00, "VMDB")) return false;
    // Widened to 64 bits so that at + block below cannot wrap. Both are byte distances from the
    // start of buf, which must begin at the "VMDB" header.
    const uint64_t block = LoadBeAs<uint32_t>(h, 0x08), first = LoadBeAs<uint32_t>(h, 0x0C);
    // A block size of 0 would keep the loop below from advancing.
    if (block == 0 || first == 0) return false;
    for (uint64_t at = first; at + block <= buf.size(); at += block) {
        const std::span<const uint8_t> b = buf.subspan(size_t(at), size_t(block));
        // The first block without the signature ends the database; blocks behind it are not looked
        // at.
        if (!HasText(b, 0x00, "VBLK")) break;
        const uint64_t records = LoadBeAs<uint16_t>(b, 0x0E);
        uint64_t r = 0x10;
        for (uint64_t i = 0; i < records; ++i) {
            if (r + 8 > block) break;
            const uint64_t length = LoadBeAs<uint32_t>(b, int64_t(r) + 4);
            // The length counts from the record's own start, its 8 leading bytes included. A
            // length of 0 or one past the block ends this block only, and reading goes on with the
            // next.
            if (length == 0 || length > block - r) break;
            // The span is cut to this record, so a damaged length inside it cannot make the cursor
            // read its neighbour.
            DecodeLdmRecord(b.subspan(size_t(r), size_t(length)), sectorSize, out);
            r += length;
        }
    }
    return true;
}
