// The Storage Spaces pool database: header, control block, database blocks
// joined into chains, and the pool, disk, space and slab records in them.
#include <algorithm>
#include <unordered_map>

#include "engine/storagespaces/e_uWSS.h"
#include "engine/storagespaces/layout.h"
#include "foundation/uByteReader.h"
#include "foundation/uUnicode.h"

namespace {

constexpr size_t kBlockHeader = WSS_BLOCK_HEADER_SIZE, kBlockData = WSS_BLOCK_DATA_SIZE;
// With at most 2^20 bytes a block and 2^22 blocks, the product in DatabaseBytes stays within 2^42
// and cannot overflow.
constexpr int64_t kMaxBlockSize = 1 << 20;
constexpr int64_t kMaxBlocks = 1 << 22;

// Fields of one record; what runs past its end reads as 0 or empty.
struct TFields {
    const uint8_t* p;
    size_t size;
    // Starts behind the record header. The fields have no fixed places, so each must be read or
    // skipped in its order on disk to bring this to the next one.
    size_t pos = WSS_RECORD_FIELDS_OFFSET;

    uint8_t Byte()
    {
        // The position moves on even past the end, so once a record runs out the fields after it
        // come out empty as well.
        const uint8_t v = pos < size ? p[pos] : 0;
        ++pos;
        return v;
    }
    // A sum that wraps round would lead back into the record; the position goes to the end
    // instead.
    void Skip(size_t n) { pos = pos + n >= pos ? pos + n : size; }
    void SkipBlock() { Skip(Byte()); }
    // A length byte, then that many big-endian bytes: 02 01 00 gives 256 and moves three bytes on.
    // A length of 0 or above 8 gives 0, but its bytes are still passed so the next field stays in
    // step.
    uint64_t Number()
    {
        const size_t length = Byte();
        uint64_t v = 0;
        if (length >= 1 && length <= 8) v = LoadBe(Bytes(), int64_t(pos), int(length));
        Skip(length);
        return v;
    }
    std::span<const uint8_t> Bytes() const { return {p, size}; }
    // Leaves the position alone, so a caller can test for an empty string before reading it.
    uint16_t PeekLength() const { return LoadBeAs<uint16_t>(Bytes(), int64_t(pos)); }
    std::string String()
    {
        // Counts UTF-16 units, not bytes or characters; the text takes twice as many bytes.
        const size_t count = PeekLength();
        Skip(2);
        std::string out;
        // A text that does not fit is dropped whole, not cut. Skipping it puts the position past
        // the end, so the fields behind it read as empty.
        if (pos + 2 * count > size) {
            Skip(2 * count);
            return out;
        }
        for (size_t i = 0; i < count; ++i) {
            uint32_t c = LoadBeAs<uint16_t>(Bytes(), int64_t(pos + 2 * i));
            if (c >= 0xD800 && c < 0xDC00 && i + 1 < count) {
                const uint32_t low = LoadBeAs<uint16_t>(Bytes(), int64_t(pos + 2 * i + 2));
                if (low >= 0xDC00 && low < 0xE000) {
                    // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; the extra step
                    // of i passes its second half.
                    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                    ++i;
                }
            }
            // Half a pair on its own has no UTF-8 form, so the replacement character stands in for
            // it.
            if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;
            // A zero unit ends the text early, yet the skip below still covers the full count.
            if (c == 0) break;
            AppendUtf8(out, c);
        }
        Skip(2 * count);
        return out;
    }
    std::string Guid()
    {
        std::string g = TWSS::GuidText(Bytes(), int64_t(pos));
        Skip(16);
        return g;
    }
};

struct TBlock {
    uint32_t Key = 0;
    uint16_t Part = 0, Parts = 0;
    // Points into the buffer given to ParseDatabase, which must stay alive until JoinChains has
    // copied the data.
    const uint8_t* Data = nullptr;
};

// Chains in the order their first block appears; one missing part drops the chain.
std::vector<std::vector<uint8_t>> JoinChains(const std::vector<TBlock>& blocks)
{
    std::unordered_map<uint32_t, std::vector<size_t>> byKey;
    // The map has no order of its own; this list keeps the chains in the order they were met. That
    // matters in ParseRecord, where the first record with a given GUID is kept.
    std::vector<uint32_t> order;
    for (size_t i = 0; i < blocks.size(); ++i) {
        auto [it, added] = byKey.try_emplace(blocks[i].Key);
        if (added) order.push_back(blocks[i].Key);
        it->second.push_back(i);
    }
    std::vector<std::vector<uint8_t>> chains;
    for (const uint32_t key : order) {
        const std::vector<size_t>& members = byKey[key];
        // The chain's first block in the buffer says how many parts there are; the Parts of the
        // others are not compared with it.
        const size_t parts = blocks[members.front()].Parts;
        // Too few blocks cannot fill the chain. The test also keeps the table below no larger than
        // the number of blocks found.
        if (parts == 0 || parts > members.size()) continue;
        std::vector<const uint8_t*> data(parts, nullptr);
        // Blocks may come in any order. A part number outside the chain is ignored, and of two
        // blocks with the same number the first stays.
        for (const size_t m : members)
            if (blocks[m].Part < parts && !data[blocks[m].Part]) data[blocks[m].Part] = blocks[m].Data;
        if (std::find(data.begin(), data.end(), nullptr) != data.end()) continue;
        std::vector<uint8_t> chain;
        chain.reserve(parts * kBlockData);
        // Each part adds its full 48 bytes, so a chain of 3 parts is 144 bytes long, with whatever
        // follows the record's last field still in it.
        for (const uint8_t* d : data) chain.insert(chain.end(), d, d + kBlockData);
        chains.push_back(std::move(chain));
    }
    return chains;
}

// Turns the kind on disk into a RAID type and makes ColumnsCount the number of members in a row
// where the type needs it. It must run once per volume, after both counts are read, since it can
// multiply ColumnsCount.
bool VolumeKind(TWSS::TVolume& v, uint8_t version)
{
    switch (v.OnDiskRaidType) {
        case 1: v.RaidType = rt0; break;
        case 3: v.RaidType = rt5; break;
        case 2:
            // In this version the columns do not include the copies: 2 columns with 2 copies
            // become 4 members of rt01.
            if (version == 11) {
                if (v.ColumnsCount > 1) {
                    v.RaidType = rt01;
                    v.ColumnsCount *= v.CopiesCount;
                } else {
                    v.RaidType = rt1;
                }
            } else if (v.ColumnsCount > v.CopiesCount) {
                // Here the columns already include the copies: with 2 copies, 4 columns give rt10,
                // 3 give rt1e, and 2 fall through to rt1.
                v.RaidType = v.CopiesCount == 2 && v.ColumnsCount % 2 == 1 ? rt1e : rt10;
            } else {
                v.RaidType = rt1;
            }
            break;
        // An unknown kind makes ParseRecord drop the space.
        default: return false;
    }
    // A mirror counts its copies as members: 1 column with 3 copies becomes 3.
    if (v.RaidType == rt1) v.ColumnsCount = std::max(v.CopiesCount, v.ColumnsCount);
    return true;
}

void ParseRecord(const std::vector<uint8_t>& chain, TWSS::TDatabase& db)
{
    TWssRecordHeader header;
    if (!DecodeWssRecordHeader(chain, header)) return;
    TWSS::TPool& pool = db.Pool;
    const uint8_t type = header.Type, version = header.Version;
    TFields f{chain.data(), chain.size()};
    switch (type) {
        case 1: {
            f.SkipBlock();
            pool.CommandSerialNumber = f.Number();
            pool.GUID = f.Guid();
            pool.Name = f.String();
            pool.Description = f.String();
            f.Skip(version >= 4 ? 3 : 2);
            const uint8_t e = f.Byte();
            // Only 9 selects 512-byte sectors; otherwise the pool keeps its default of 4096.
            if (e == 9) pool.BytesPerSector = 512;
            break;
        }
        case 2: {
            TWSS::TPhysicalDisk d;
            d.NumberInPool = int32_t(f.Number());
            d.CommandSerialNumber = f.Number();
            d.GUID = f.Guid();
            d.Name = f.String();
            f.Skip(3);
            d.SDBBType = f.Byte();
            d.Usage = f.Byte();
            f.Skip(1);
            f.SkipBlock();
            const std::string second = f.String();
            // A second name, when there is one, replaces the first.
            if (!second.empty()) d.Name = second;
            d.Serial = f.String();
            d.PoolGUID = db.PoolGUID;
            // Disks are told apart by GUID: one without a GUID is dropped, and so is a repeat of
            // one already listed.
            const bool known = std::any_of(pool.PhysicalDisks.begin(), pool.PhysicalDisks.end(),
                                           [&](const TWSS::TPhysicalDisk& o) { return o.GUID == d.GUID; });
            if (!d.GUID.empty() && !known) pool.PhysicalDisks.push_back(std::move(d));
            break;
        }
        case 3: {
            TWSS::TVolume v;
            v.ID = f.Number();
            v.CommandSerial = f.Number();
            v.GUID = f.Guid();
            // Without a name the space is given up here, before the rest of its fields are read.
            if (f.PeekLength() == 0) return;
            v.Name = f.String();
            v.Description = f.String();
            f.Skip(3);
            const uint64_t size = f.Number();
            v.PositionInPool = int32_t(f.Number());
            v.ProvisionType = f.Byte();
            f.SkipBlock();
            f.Skip(2);
            if (version >= 6) f.Skip(3);
            v.OnDiskRaidType = f.Byte();
            if (version >= 3) f.SkipBlock();
            f.Skip(1);
            v.CopiesCount = f.Byte();
            f.Skip(version >= 3 ? 3 : 1);
            v.ColumnsCount = f.Byte();
            // Before version 6 the size counts slabs.
            if (version >= 6) v.Size = size;
            else if (size <= (UINT64_MAX >> 28)) v.Size = size * uint64_t(TWSS::kSlabSize);
            v.PoolGUID = db.PoolGUID;
            if (v.GUID.empty() || v.Name.empty() || v.ColumnsCount <= 0 || v.CopiesCount <= 0) return;
            if (std::any_of(pool.Volumes.begin(), pool.Volumes.end(),
                            [&](const TWSS::TVolume& o) { return o.GUID == v.GUID; }))
                return;
            if (VolumeKind(v, version)) pool.Volumes.push_back(std::move(v));
            break;
        }
        case 4: {
            TWSS::TSlab s;
            f.SkipBlock();
            s.CommandSerial = f.Number();
            f.SkipBlock();
            if (version < 2) {
                s.VolumeID = f.Number();
                s.Offset = f.Number();
                s.VirtualDisk = int32_t(f.Number());
                s.PhysicalDisk = int32_t(f.Number());
                s.Slab = f.Number();
            } else {
                f.Skip(1);
                f.SkipBlock();
                s.VolumeID = f.Number();
                s.Offset = f.Number();
                s.VirtualDisk = int32_t(f.Number());
                f.SkipBlock();
                f.SkipBlock();
                s.PhysicalDisk = int32_t(f.Number());
                s.Slab = f.Number();
            }
            // Slabs are not compared with those already there; BuildSegments settles which one
            // fills a column when a row has several for it.
            pool.Slabs.push_back(s);
            break;
        }
        default: break;
    }
}

// Control block: s (block size) and c (block count); false when there is none.
bool ControlBlock(const uint8_t* head, size_t size, int32_t bytesPerSector, int64_t& s, int64_t& c)
{
    TWssControlBlock control;
    if (!DecodeWssControlBlock({head, size}, bytesPerSector, control)) return false;
    s = control.BlockSize;
    c = control.BlockCount;
    return true;
}

}  // namespace

std::string TWSS::GuidText(std::span<const uint8_t> buf, int64_t at)
{
    static const char hex[] = "0123456789abcdef";
    std::string g;
    if (!InBounds(buf.size(), at, 16)) return g;
    for (int64_t i = 0; i < 16; ++i) {
        const uint8_t b = buf[size_t(at + i)];
        // Dashes before bytes 4, 8 and 12 make 35 characters. The databases' own GUIDs are
        // compared in this form, so all of them must be made here.
        if (i > 0 && i % 4 == 0) g += '-';
        g += hex[b >> 4];
        g += hex[b & 15];
    }
    return g;
}

int64_t TWSS::DatabaseBytes(const uint8_t* head, size_t size, int32_t bytesPerSector, int64_t partitionBytes)
{
    if (!head || bytesPerSector < 512 || size < 16 || !HasWssDatabaseSignature({head, size})) return -1;
    int64_t s = 0, c = 0;
    if (!ControlBlock(head, size, bytesPerSector, s, c)) return -1;
    // A block must hold at least its header and data, 64 bytes; ParseDatabase and JoinChains rely
    // on this when they read the data without a further check.
    if (s < int64_t(kBlockHeader + kBlockData) || s > kMaxBlockSize || c <= 0 || c > kMaxBlocks) return -1;
    // The blocks follow the first 16 sectors; all of it lies inside the partition.
    const int64_t bytes = 16 * int64_t(bytesPerSector) + s * c;
    // A partition size of 0 or less means it is not known, and the test is left out.
    if (partitionBytes > 0 && bytes > partitionBytes) return -1;
    return bytes;
}

bool TWSS::ParseDatabase(const uint8_t* data, size_t size, int32_t bytesPerSector, int64_t partitionBytes,
                         TDatabase& db)
{
    db = TDatabase();
    const int64_t bytes = DatabaseBytes(data, size, bytesPerSector, partitionBytes);
    // The whole database must be in the buffer; the head alone is enough for DatabaseBytes but not
    // here.
    if (bytes < 0 || int64_t(size) < bytes) return false;
    TWssDatabaseHeader header;
    if (!DecodeWssDatabaseHeader({data, size}, WSS_HEAD_SECTORS * bytesPerSector, header)) return false;
    db.PoolGUID = GuidText({data, size}, header.PoolGuidOffset);
    db.DiskGUID = GuidText({data, size}, header.DiskGuidOffset);
    int64_t s = 0, c = 0;
    // The result needs no test: DatabaseBytes has already decoded the same control block from this
    // buffer. It also made sure that s is not 0, without which the loop below would not end.
    ControlBlock(data, size, bytesPerSector, s, c);
    std::vector<TBlock> blocks;
    // The walk starts at offset 0 and so passes over the head too; places without a block
    // signature, and blocks with key 0, are left out.
    for (size_t at = 0; at + size_t(s) <= size; at += size_t(s)) {
        TWssBlockHeader block;
        if (!DecodeWssBlockHeader({data, size}, int64_t(at), block) || block.Key == 0) continue;
        blocks.push_back({block.Key, block.Part, block.Parts, data + at + kBlockHeader});
    }
    for (const std::vector<uint8_t>& chain : JoinChains(blocks)) ParseRecord(chain, db);
    // A database whose pool record is lost takes the GUID from its header, so that Merge can still
    // join it to the pool's other databases.
    if (db.Pool.GUID.empty()) db.Pool.GUID = db.PoolGUID;
    return true;
}
