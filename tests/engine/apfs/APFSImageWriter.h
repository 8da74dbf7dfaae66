// A small APFS container written from the format's published layout, for
// tests: block 0 and checkpoint-area superblock copies, object maps with
// several transactions per object, volume superblocks, B-tree nodes of the
// file-system tree (index and leaf) and file records.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/apfs/e_uAPFS.h"

namespace apfs_test {

constexpr int64_t kBlock = 4096;

// Joins byte strings, so records can be written as Le(...) + Le(...). Argument lookup doesn't find
// it for a std::vector, so code outside this namespace needs a using directive.
inline std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}


// One record, already encoded as it will stand on disk. Node writes entries in the order given, so
// the caller puts them in key order.
struct TEntry {
    std::vector<uint8_t> Key, Value;
};

// The methods write into a zeroed buffer and seal the blocks they build. A test that changes a
// sealed block with Put calls Seal again, unless it wants a bad checksum.
class TImage {
public:
    explicit TImage(int64_t blocks) : bytes(static_cast<size_t>(blocks * kBlock), 0), blocks_(blocks) {}
    // The first `held` blocks in memory, of a container stated to have `blocks`.
    TImage(int64_t held, int64_t blocks) : bytes(static_cast<size_t>(held * kBlock), 0), blocks_(blocks) {}

    // `block` must be below the number of blocks held in memory, which can be less than the number
    // the container states.
    uint8_t* At(int64_t block) { return bytes.data() + block * kBlock; }
    void Put(int64_t block, int64_t at, int64_t width, uint64_t value)
    {
        // Low byte first, as APFS stores numbers: width 4 and 0x4253584E give 4E 58 53 42. The
        // width is at most 8.
        for (int64_t i = 0; i < width; ++i) At(block)[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
    // Leaves bytes 0 to 7 alone; they belong to the checksum that Seal writes.
    void Header(int64_t block, int64_t oid, int64_t xid, uint32_t type, uint16_t flags, uint32_t subtype)
    {
        Put(block, 8, 8, oid);
        Put(block, 16, 8, xid);
        Put(block, 24, 2, type);
        Put(block, 26, 2, flags);
        Put(block, 28, 4, subtype);
    }
    void Seal(int64_t block)
    {
        // Has to come after the last change to the block. The sum is made by the engine's own
        // APFSChecksum, so it agrees with what the engine computes.
        const uint64_t sum = APFSChecksum(std::span<const uint8_t>(At(block), kBlock));
        Put(block, 0, 8, sum);
    }

    // A container superblock with its checkpoint area and volume list.
    void Container(int64_t block, int64_t xid, int64_t descBase, int64_t descBlocks, int64_t omap,
                   const std::vector<int64_t>& volumes)
    {
        // Clears what an earlier call left, so the same block can be written again with another
        // transaction or a shorter volume list.
        std::memset(At(block), 0, kBlock);
        Header(block, 1, xid, 1, 0x8000, 0);
        Put(block, 32, 4, 0x4253584E);
        Put(block, 36, 4, kBlock);
        // The stated size, not the size held: an image made with the two-number constructor
        // describes a container larger than its bytes.
        Put(block, 40, 8, blocks_);
        Put(block, 104, 4, descBlocks);
        Put(block, 112, 8, descBase);
        Put(block, 160, 8, omap);
        // Volume ids stand 8 bytes apart, the third at 200. They are object ids, which the object
        // map turns into block addresses.
        for (size_t i = 0; i < volumes.size(); ++i) Put(block, 184 + 8 * int64_t(i), 8, volumes[i]);
        Seal(block);
    }

    // An object-map object at block naming its tree, and the tree as one root leaf.
    struct TMapping {
        // Several mappings with one Oid and different Xid are the versions of one object.
        int64_t Oid, Xid, Address;
    };
    void ObjectMap(int64_t block, int64_t treeBlock, int64_t xid, const std::vector<TMapping>& mappings)
    {
        Header(block, block, xid, 11, 0x4000, 0);
        Put(block, 48, 8, treeBlock);
        Seal(block);
        std::vector<TEntry> entries;
        // The key is the object id and then the transaction, so mappings are passed sorted by Oid
        // and then by Xid. The value's first 8 bytes, flags and size, stay zero, and the block
        // address follows.
        for (const TMapping& m : mappings) entries.push_back({Le(m.Oid, 8) + Le(m.Xid, 8), Le(0, 8) + Le(m.Address, 8)});
        Node(treeBlock, treeBlock, xid, true, 0, 11, true, entries, 16, 16, 0x10 | 0x2);
    }

    // `omap` is a block address, while `rootTree` is an object id looked up through that map. The
    // block isn't cleared here: on a blank one the zeros after the name end it.
    void Volume(int64_t block, int64_t oid, int64_t xid, int64_t omap, int64_t rootTree, const std::string& name)
    {
        Header(block, oid, xid, 13, 0, 0);
        Put(block, 32, 4, 0x42535041);
        Put(block, 88, 8, 20);
        Put(block, 128, 8, omap);
        Put(block, 136, 8, rootTree);
        std::memcpy(At(block) + 704, name.data(), name.size());
        Seal(block);
    }

    // A B-tree node; entries laid out as the format does: table of contents
    // after the header, keys after it, values from the end backwards.
    void Node(int64_t block, int64_t oid, int64_t xid, bool root, int level, uint32_t subtype, bool fixed,
              const std::vector<TEntry>& entries, uint32_t keySize = 0, uint32_t valueSize = 0,
              uint32_t treeFlags = 0)
    {
        std::memset(At(block), 0, kBlock);
        Header(block, oid, xid, root ? 2 : 3, root && (treeFlags & 0x10) ? 0x4000 : 0, subtype);
        // Fixed-size entries need only the two offsets, 4 bytes in all. Others also carry both
        // lengths, which makes 8.
        const int64_t entryBytes = fixed ? 4 : 8;
        const int64_t tocLen = entryBytes * int64_t(entries.size());
        Put(block, 32, 2, (root ? 1 : 0) | (level == 0 ? 2 : 0) | (fixed ? 4 : 0));
        Put(block, 34, 2, level);
        Put(block, 36, 4, entries.size());
        Put(block, 40, 2, 0);
        Put(block, 42, 2, tocLen);
        // A root keeps its last 40 bytes for the tree's own record, so its values end at 4056 and
        // not at 4096. With two entries of variable size the table takes 16 bytes and the keys
        // start at 72. Nothing checks that keys and values stay apart, so the entries must fit.
        const int64_t keyStart = 56 + tocLen, valueEnd = root ? kBlock - 40 : kBlock;
        int64_t k = 0, v = 0;
        for (size_t i = 0; i < entries.size(); ++i) {
            const TEntry& e = entries[i];
            std::memcpy(At(block) + keyStart + k, e.Key.data(), e.Key.size());
            // Advanced before the copy, because a value's offset counts back from valueEnd to the
            // value's first byte. In a root, two 16-byte values get offsets 16 and 32 and stand at
            // 4040 and 4024.
            v += int64_t(e.Value.size());
            std::memcpy(At(block) + valueEnd - v, e.Value.data(), e.Value.size());
            const int64_t t = 56 + entryBytes * int64_t(i);
            if (fixed) {
                Put(block, t, 2, k);
                Put(block, t + 2, 2, v);
            } else {
                Put(block, t, 2, k);
                Put(block, t + 2, 2, e.Key.size());
                Put(block, t + 4, 2, v);
                Put(block, t + 6, 2, e.Value.size());
            }
            k += int64_t(e.Key.size());
        }
        // Fills the first 16 of the 40 bytes kept free; the rest stay zero from the clearing
        // above.
        if (root) {
            Put(block, valueEnd, 4, treeFlags);
            Put(block, valueEnd + 4, 4, kBlock);
            Put(block, valueEnd + 8, 4, keySize);
            Put(block, valueEnd + 12, 4, valueSize);
        }
        Seal(block);
    }

    static std::vector<uint8_t> Le(uint64_t value, int width)
    {
        std::vector<uint8_t> out(static_cast<size_t>(width));
        for (int i = 0; i < width; ++i) out[size_t(i)] = static_cast<uint8_t>(value >> (8 * i));
        return out;
    }
    // The shift binds before the or: the type takes the top 4 bits and the id the 60 below. Id 2
    // with type 3 gives 0x3000000000000002.
    static uint64_t Hdr(uint64_t oid, uint64_t type) { return oid | type << 60; }

    // fs-tree records.
    static TEntry Inode(int64_t oid, int64_t parent, uint16_t mode, const std::string& name, int64_t size,
                        int64_t createdNs = 0)
    {
        // The fixed part of an inode record is 92 bytes; the extended fields built below follow it
        // directly.
        std::vector<uint8_t> v(92, 0);
        auto put = [&v](size_t at, int width, uint64_t x) {
            for (int i = 0; i < width; ++i) v[at + size_t(i)] = static_cast<uint8_t>(x >> (8 * i));
        };
        put(0, 8, parent);
        put(8, 8, oid);
        put(16, 8, createdNs);
        put(80, 2, mode);
        std::vector<std::pair<uint8_t, std::vector<uint8_t>>> fields;
        // An empty name or a negative size leaves that field out. Size 0 still writes one, so an
        // empty file differs from an entry with no data stream.
        if (!name.empty()) {
            std::vector<uint8_t> n(name.begin(), name.end());
            n.push_back(0);
            fields.push_back({4, n});
        }
        if (size >= 0) fields.push_back({8, Le(size, 8) + Le(size, 8) + Le(0, 8) + Le(0, 8) + Le(0, 8)});
        std::vector<uint8_t> blob = Le(fields.size(), 2) + Le(0, 2);
        // All field headers come before the first field's data, so this takes two passes over the
        // same list in the same order.
        for (const auto& f : fields) blob = blob + std::vector<uint8_t>{f.first, 0} + Le(f.second.size(), 2);
        for (const auto& f : fields) {
            std::vector<uint8_t> d = f.second;
            // Data is padded to a multiple of 8 while the header keeps the true length: "data.bin"
            // with its zero is 9 bytes, stated as 9 and stored in 16.
            d.resize((d.size() + 7) / 8 * 8, 0);
            blob = blob + d;
        }
        return {Le(Hdr(oid, 3), 8), v + blob};
    }
    static TEntry DirRecord(int64_t parent, const std::string& name, int64_t target, int type)
    {
        // The length counts the closing zero, so "a" is stored as 2. The four-byte field holds the
        // length alone, with no name hash.
        std::vector<uint8_t> key = Le(Hdr(parent, 9), 8) + Le(name.size() + 1, 4);
        key.insert(key.end(), name.begin(), name.end());
        key.push_back(0);
        return {key, Le(target, 8) + Le(0, 8) + Le(type, 2)};
    }
    static TEntry Extent(int64_t oid, int64_t offset, int64_t length, int64_t block)
    {
        // Offset and length are in bytes, `block` is a block number. The offset is part of the
        // key, so a file in several pieces has one record for each.
        return {Le(Hdr(oid, 8), 8) + Le(offset, 8), Le(length, 8) + Le(block, 8) + Le(0, 8)};
    }

    std::vector<uint8_t> bytes;

private:
    int64_t blocks_;
};

}  // namespace apfs_test
