// A small writer of Storage Spaces pools, made from the published layout of
// the pool database (no Linux tool writes one): disk images with an MBR
// partition that holds the database and the 256 MiB slabs, and spaces whose
// rows are stamped (each 512-byte sector names its own sector of the space)
// in their first and last MiB. The images are sparse files.
#pragma once

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace wss_test {

// Builds a pool in memory and writes it out as disk images whose contents are known in advance.
// AddSpace hands out slabs from per-disk counters; Records turns the spaces into database records,
// Database cuts those into 64-byte blocks, and Write puts an MBR, that database and the stamped
// rows on each disk. StampRange places data by the same slab table that Records describes, so a
// reader that follows the database must land on the stamps. Add the spaces and set their fields
// first: the const methods work from the state at the time of the call.
constexpr int64_t kSlab = 268435456, kBlock = 262144, kMiB = 1 << 20;
constexpr int64_t kPartitionStart = kMiB;  // in the disk image

// AddSpace fills this in; a caller may then change version or the partition fields. Changing rows,
// copies or columns afterwards would leave slabs out of step with them.
struct Space {
    std::string name;
    uint64_t id = 0;
    uint8_t onDiskType = 1;  // 1 simple, 2 mirror, 3 parity
    uint8_t version = 6;
    int copies = 1, columns = 1, rows = 1;
    // Counted in 512-byte sectors from the start of the space. With partitionSectors at 0 no table
    // is written and sector 0 keeps its stamp.
    int64_t partitionStart = 0, partitionSectors = 0;  // an MBR partition in the space's first sector
    // slab[row][column or copy] = {disk, slab index on that disk}
    std::vector<std::vector<std::pair<int, int>>> slabs;
    // A row holds 256 MiB of the space whatever the layout. A two-column simple row therefore
    // fills only the first half of each of its two slabs.
    int64_t Bytes() const { return int64_t(rows) * kSlab; }
};

using Bytes = std::vector<uint8_t>;

// A length byte, then the value's bytes with the highest first and no leading zeros: 7 becomes 01
// 07, 268435456 becomes 04 10 00 00 00. Zero has no digits and becomes the single byte 00.
inline void Number(Bytes& b, uint64_t v)
{
    Bytes digits;
    for (; v; v >>= 8) digits.insert(digits.begin(), uint8_t(v));
    b.push_back(uint8_t(digits.size()));
    b.insert(b.end(), digits.begin(), digits.end());
}
// A two-byte character count, high byte first, then two bytes a character with the high one always
// 0, so only single-byte characters can be written. An empty text is two zero bytes.
inline void Text(Bytes& b, const std::string& s)
{
    b.push_back(uint8_t(s.size() >> 8));
    b.push_back(uint8_t(s.size()));
    for (char c : s) {
        b.push_back(0);
        b.push_back(uint8_t(c));
    }
}
// The bytes depend only on tag and n, so Records and Database get the same id from separate calls.
// Tag 2 with n 1 gives 21, 22 and so on up to 30 in hexadecimal.
inline void Guid(Bytes& b, uint8_t tag, uint8_t n)
{
    for (int i = 0; i < 16; ++i) b.push_back(uint8_t(tag * 16 + i + n));
}
inline void Zeros(Bytes& b, size_t n) { b.insert(b.end(), n, 0); }
// The eight bytes that begin each record. The types written here are 1 for the pool, 2 for a disk,
// 3 for a space and 4 for a slab.
inline Bytes Record(uint8_t type, uint8_t version)
{
    Bytes r{type, version};
    Zeros(r, 6);
    return r;
}

class PoolBuilder {
public:
    // At least one disk is needed, as AddSpace takes a remainder by this count.
    explicit PoolBuilder(int disks) : disks_(disks), used_(size_t(disks), 0) {}

    // Adds a space; its slabs go round the disks row by row.
    Space& AddSpace(const std::string& name, uint8_t onDiskType, int copies, int columns, int rows)
    {
        Space s;
        s.name = name;
        // Ids start at 1 and follow the order of adding. The slab records refer to the space by
        // this number.
        s.id = spaces_.size() + 1;
        s.onDiskType = onDiskType;
        s.copies = copies;
        s.columns = columns;
        s.rows = rows;
        // A mirror takes one slab per copy and leaves its columns to the record alone; the other
        // layouts take one slab per column.
        const int legs = onDiskType == 2 ? copies : columns;
        for (int r = 0; r < rows; ++r) {
            std::vector<std::pair<int, int>> row;
            for (int c = 0; c < legs; ++c) {
                // Each row starts one disk further on: with three disks and two legs, row 0 lies
                // on disks 0 and 1, row 1 on disks 1 and 2. Legs of a row stay on different disks
                // only while there are no more legs than disks.
                const int disk = (r + c) % disks_;
                row.push_back({disk, used_[size_t(disk)]++});
            }
            s.slabs.push_back(row);
        }
        spaces_.push_back(s);
        // The reference points into a vector, so it must not be used after the next AddSpace,
        // which may move the elements.
        return spaces_.back();
    }

    const std::vector<Space>& Spaces() const { return spaces_; }
    int64_t PartitionBytes() const
    {
        int most = 0;
        for (int u : used_) most = std::max(most, u);
        // Two slabs come before slab 0 (see SlabByte) and one is spare at the end. If the fullest
        // disk uses 6 slabs, each partition is 9 slabs long.
        return int64_t(most + 3) * kSlab;
    }

    // The database records, each a chain of 48-byte parts.
    std::vector<Bytes> Records() const
    {
        std::vector<Bytes> records;
        Bytes pool = Record(1, 1);
        Zeros(pool, 1);  // an empty skipped block
        Number(pool, 7);
        Guid(pool, 1, 0);
        Text(pool, "Pool");
        Text(pool, "test pool");
        Zeros(pool, 2);
        pool.push_back(9);  // 2^9-byte sectors
        records.push_back(pool);
        // The order is fixed: pool, disks, then each space followed by its own slabs. Callers that
        // cut a block count on it; with three disks the first space has index 4.
        for (int d = 0; d < disks_; ++d) {
            Bytes r = Record(2, 1);
            Number(r, uint64_t(d));
            Number(r, 7);
            Guid(r, 2, uint8_t(d));
            Text(r, "Disk" + std::to_string(d));
            Zeros(r, 3);
            r.push_back(1);  // SDBB type
            r.push_back(0);  // usage
            Zeros(r, 2);     // a byte, then an empty skipped block
            Text(r, "");
            Text(r, "SERIAL" + std::to_string(d));
            records.push_back(r);
        }
        for (const Space& s : spaces_) {
            Bytes r = Record(3, s.version);
            Number(r, s.id);
            Number(r, 7);
            Guid(r, 3, uint8_t(s.id));
            Text(r, s.name);
            Text(r, "");
            Zeros(r, 3);
            // The unit changes with the version: one row is written as 268435456 from version 6
            // on, and as 1 before it.
            Number(r, s.version >= 6 ? uint64_t(s.Bytes()) : uint64_t(s.rows));
            Number(r, s.id);
            r.push_back(1);  // provisioning
            Zeros(r, 1 + 2);
            if (s.version >= 6) Zeros(r, 3);
            r.push_back(s.onDiskType);
            // The gaps depend on the version, and a wrong one shifts the copies and columns for a
            // parser. From version 3 on there are two zeros before the copies and three after;
            // below it there is one on each side.
            if (s.version >= 3) Zeros(r, 1);
            Zeros(r, 1);
            r.push_back(uint8_t(s.copies));
            Zeros(r, s.version >= 3 ? 3 : 1);
            r.push_back(uint8_t(s.columns));
            records.push_back(r);
            for (int row = 0; row < s.rows; ++row)
                for (size_t c = 0; c < s.slabs[size_t(row)].size(); ++c) {
                    Bytes slab = Record(4, 1);
                    Zeros(slab, 1);
                    Number(slab, 7);
                    Zeros(slab, 1);
                    // The space, row and leg, then the disk and the slab index there. The disk
                    // number is the one its disk record carries, counted from 0.
                    Number(slab, s.id);
                    Number(slab, uint64_t(row));
                    Number(slab, c);
                    Number(slab, uint64_t(s.slabs[size_t(row)][c].first));
                    Number(slab, uint64_t(s.slabs[size_t(row)][c].second));
                    records.push_back(slab);
                }
        }
        return records;
    }

    // The partition's first bytes: header, control block, then 64-byte blocks.
    // `cut` (record index, part) leaves that block out.
    Bytes Database(int disk, std::pair<int, int> cut = {-1, -1}) const
    {
        const std::vector<Bytes> records = Records();
        std::vector<Bytes> blocks;
        for (size_t i = 0; i < records.size(); ++i) {
            // Rounds up: a 69-byte record needs two parts, and the second ends in 27 zeros.
            const size_t parts = (records[i].size() + 47) / 48;
            for (size_t p = 0; p < parts; ++p) {
                // The blocks that stay still carry the full part count, so the gap can be seen.
                // The default of -1 matches no block.
                if (int(i) == cut.first && int(p) == cut.second) continue;
                Bytes b{'S', 'D', 'B', 'B'};
                Zeros(b, 4);
                // Parts of one record share this key, which starts at 1. With the marker, four
                // zeros, the part number and the part count it makes 16 bytes, and 48 of data
                // bring the block to the 64 copied below.
                const uint32_t key = uint32_t(i + 1);
                for (int k = 3; k >= 0; --k) b.push_back(uint8_t(key >> (8 * k)));
                b.push_back(uint8_t(p >> 8));
                b.push_back(uint8_t(p));
                b.push_back(uint8_t(parts >> 8));
                b.push_back(uint8_t(parts));
                for (size_t k = 0; k < 48; ++k) {
                    const size_t at = p * 48 + k;
                    b.push_back(at < records[i].size() ? records[i][at] : 0);
                }
                blocks.push_back(b);
            }
        }
        Bytes db(size_t(16 * 512 + 64 * blocks.size()), 0);
        std::memcpy(db.data(), "SPACEDB ", 8);
        db[9] = 1;  // header length: one 16-byte unit
        // The pool's id, then this disk's, made with the same arguments as in Records. The disk's
        // id is the only thing that differs between the databases of one pool.
        Bytes ids;
        Guid(ids, 1, 0);
        Guid(ids, 2, uint8_t(disk));
        std::memcpy(db.data() + 16, ids.data(), 32);
        std::memcpy(db.data() + 512, "SDBC    ", 8);
        db[512 + 9] = 1;
        // Block size and block count, both with the high byte first, at bytes 36 and 40 of the
        // control block.
        const uint32_t s = 64, c = uint32_t(blocks.size());
        for (int k = 0; k < 4; ++k) {
            db[512 + 36 + size_t(k)] = uint8_t(s >> (8 * (3 - k)));
            db[512 + 40 + size_t(k)] = uint8_t(c >> (8 * (3 - k)));
        }
        for (size_t i = 0; i < blocks.size(); ++i) std::memcpy(db.data() + 1024 + 64 * i, blocks[i].data(), 64);
        return db;
    }

    // Writes disk images dir/diskK.img: MBR, database, stamped rows.
    std::vector<std::string> Write(const std::string& dir) const
    {
        const int64_t part = PartitionBytes();
        std::vector<std::string> paths;
        std::vector<std::fstream> files;
        for (int d = 0; d < disks_; ++d) {
            paths.push_back(dir + "/disk" + std::to_string(d) + ".img");
            { std::ofstream create(paths.back(), std::ios::binary | std::ios::trunc); }
            // Opening for both reading and writing does not create a file, hence the stream above;
            // it also keeps what is there, so parts can be written in any order.
            files.emplace_back(paths.back(), std::ios::in | std::ios::out | std::ios::binary);
            Bytes mbr(512, 0);
            mbr[446 + 4] = 0x83;
            // The table counts in sectors with the low byte first: 1 MiB is sector 2048, stored as
            // 00 08 00 00.
            const auto lba = uint32_t(kPartitionStart / 512), count = uint32_t(part / 512);
            for (int k = 0; k < 4; ++k) {
                mbr[446 + 8 + size_t(k)] = uint8_t(lba >> (8 * k));
                mbr[446 + 12 + size_t(k)] = uint8_t(count >> (8 * k));
            }
            mbr[510] = 0x55;
            mbr[511] = 0xAA;
            Put(files.back(), 0, mbr);
            Put(files.back(), kPartitionStart, Database(d));
            Put(files.back(), kPartitionStart + part - 512, Bytes(512, 0));  // the image's full length
        }
        for (const Space& s : spaces_)
            for (int row = 0; row < s.rows; ++row)
                for (const int64_t at : {int64_t(0), kSlab - kMiB}) StampRange(files, s, int64_t(row) * kSlab + at, kMiB);
        // The streams close as the function returns, so the images are complete when the caller
        // mounts them.
        return paths;
    }

    // A sector is 32 copies of a 16-byte unit: the tag without its final zero, the copy's number,
    // a 1, six bytes of sector number with the low byte first, and a 0. Tests call this to get the
    // content they expect.
    static Bytes Stamp(int64_t first, int64_t sectors)
    {
        Bytes b;
        for (int64_t s = first; s < first + sectors; ++s)
            for (int k = 0; k < 32; ++k) {
                const char tag[] = "TWSTAMP";
                b.insert(b.end(), tag, tag + 7);
                b.push_back(uint8_t(k));
                b.push_back(1);
                for (int i = 0; i < 6; ++i) b.push_back(uint8_t(s >> (8 * i)));
                b.push_back(0);
            }
        return b;
    }

private:
    // Seeking past the end and writing there leaves a hole, which is what keeps the images sparse.
    static void Put(std::fstream& f, int64_t at, const Bytes& b)
    {
        f.seekp(at);
        f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    }

    // The database lies in the two slabs skipped here. Slab 0 thus starts 513 MiB into the image;
    // PartitionBytes must allow for the same two.
    int64_t SlabByte(const Space& s, int row, int leg) const
    {
        return kPartitionStart + int64_t(s.slabs[size_t(row)][size_t(leg)].second + 2) * kSlab;
    }

    // Writes the space's bytes [at, at + length) (whole parity rows) through its layout.
    void StampRange(std::vector<std::fstream>& files, const Space& s, int64_t at, int64_t length) const
    {
        // The row comes from the start alone, so a range must not run over a row's end.
        const int row = int(at / kSlab);
        const int64_t within = at % kSlab;
        const auto& legs = s.slabs[size_t(row)];
        auto disk = [&](int leg) -> std::fstream& { return files[size_t(legs[size_t(leg)].first)]; };
        Bytes data = Stamp(at / 512, length / 512);
        // The table takes the place of the stamp in sector 0, so that sector can no longer be
        // compared with Stamp.
        if (at == 0 && s.partitionSectors > 0) {
            std::fill(data.begin(), data.begin() + 512, 0);
            data[446 + 4] = 0x83;
            for (int k = 0; k < 4; ++k) {
                data[446 + 8 + size_t(k)] = uint8_t(s.partitionStart >> (8 * k));
                data[446 + 12 + size_t(k)] = uint8_t(s.partitionSectors >> (8 * k));
            }
            data[510] = 0x55;
            data[511] = 0xAA;
        }
        if (s.onDiskType == 2) {
            for (int c = 0; c < int(legs.size()); ++c) Put(disk(c), SlabByte(s, row, c) + within, data);
            return;
        }
        const int n = s.columns;
        if (s.onDiskType == 1) {
            for (int64_t b = 0; b < length / kBlock; ++b) {
                // Blocks go round the columns. With two columns block 1021 of a row is column 1,
                // 510 blocks into its slab.
                const int64_t blk = within / kBlock + b;
                const int col = int(blk % n);
                Put(disk(col), SlabByte(s, row, col) + blk / n * kBlock,
                    Bytes(data.begin() + b * kBlock, data.begin() + (b + 1) * kBlock));
            }
            return;
        }
        // Parity rotating left, data after it (left-symmetric).
        const int64_t first = within / kBlock / (n - 1), rows = length / kBlock / (n - 1);
        for (int64_t sr = first; sr < first + rows; ++sr) {
            // The parity column moves left by one each stripe: with three columns it is 2, 1, 0,
            // then 2 again.
            const int p = (n - 1) - int(sr % n);
            Bytes parity(size_t(kBlock), 0);
            for (int k = 0; k < n - 1; ++k) {
                // Counted from the start of the buffer, which begins at stripe `first`. A stamped
                // MiB is four blocks, so it fills whole stripes with two data columns but not with
                // three.
                const int64_t b = (sr - first) * (n - 1) + k;
                const Bytes block(data.begin() + b * kBlock, data.begin() + (b + 1) * kBlock);
                for (size_t i = 0; i < block.size(); ++i) parity[i] ^= block[i];
                // In stripe 1 of three columns the parity is in column 1, so the data go to column
                // 2 and then to column 0.
                const int col = (p + 1 + k) % n;
                Put(disk(col), SlabByte(s, row, col) + sr * kBlock, block);
            }
            Put(disk(p), SlabByte(s, row, p) + sr * kBlock, parity);
        }
    }

    int disks_;
    // Slabs handed out on each disk, which is also the index of the next free one.
    std::vector<int> used_;
    std::vector<Space> spaces_;
};

}  // namespace wss_test
