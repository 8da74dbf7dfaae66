// Writes the APFS bench image: one container, one volume, FOLDERS folders
// of FILES files each ("file 000123 with a long name.txt", one extent of one
// block each; one in a hundred holds its name over its block), and DELETED
// deleted files in old leaves after the live tree.
// The container is synthetic: written block by block from the published
// layout with the tests' writer, not by an APFS implementation. The other
// files' data blocks are left as holes of the image file (zeros).
//
//   tarnwick-make-apfs-bench IMAGE [FOLDERS] [FILES] [DELETED] [BLOCKS]
//
// BLOCKS states the container's size (an empty one of the same size as a
// full one: FOLDERS 0 and the full one's BLOCKS); the block count is printed.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/engine/apfs/APFSImageWriter.h"

using apfs_test::kBlock;
using apfs_test::operator+;
using apfs_test::TEntry;
using apfs_test::TImage;

namespace {

constexpr int64_t kXid = 9, kOldXid = 5;
constexpr int64_t kVolumeOid = 1026, kRootOid = 1028, kFirstNodeOid = 1'000'000;
constexpr int64_t kFirstFolder = 16, kFirstFile = 100'000, kFirstDeleted = 50'000'000;
constexpr uint32_t kFsTree = 14, kMapTree = 11;
constexpr int64_t kCreated = 1'700'000'000'000'000'000;  // ns since 1970, as inodes state their creation
constexpr uint16_t kDirMode = 0x41ED, kFileMode = 0x81A4;

struct TNode {
    int64_t Block, Oid, Xid;
    bool Root;
    int Level;
    uint32_t Subtype;
    bool Fixed;
    std::vector<TEntry> Entries;
    uint32_t KeySize, ValueSize, Flags;
};

struct TTree {
    uint32_t Subtype;
    bool Fixed, Physical;
    uint32_t KeySize = 0, ValueSize = 0, Flags = 0;
};

class TBuilder {
public:
    std::vector<TNode> Nodes;
    std::vector<TImage::TMapping> Mappings;  // of the fs tree's virtual nodes
    int64_t Next = 16;                       // next free block

    // Packs sorted entries into leaves and index levels up to one root; the
    // root's identifier (its block for a physical tree).
    int64_t Tree(const TTree& t, std::vector<TEntry> entries, int64_t rootOid)
    {
        for (int level = 0;; ++level) {
            const int64_t per = t.Fixed ? 4 : 8;
            int64_t bytes = 0;
            for (const TEntry& e : entries) bytes += per + int64_t(e.Key.size() + e.Value.size());
            const bool root = bytes <= kBlock - 56 - 40;
            std::vector<TEntry> up;
            size_t i = 0;
            while (i < entries.size() || (i == 0 && entries.empty())) {
                std::vector<TEntry> part;
                int64_t used = 0;
                while (i < entries.size()) {
                    const int64_t n = per + int64_t(entries[i].Key.size() + entries[i].Value.size());
                    if (used + n > kBlock - 56 - 40) break;
                    used += n;
                    part.push_back(std::move(entries[i++]));
                }
                const int64_t block = Next++;
                const int64_t oid = t.Physical ? block : (root ? rootOid : kFirstNodeOid + block);
                if (!t.Physical) Mappings.push_back({oid, kXid, block});
                std::vector<uint8_t> firstKey = part.empty() ? TImage::Le(0, 8) : part.front().Key;
                Nodes.push_back({block, oid, kXid, root, level, t.Subtype, t.Fixed, std::move(part), t.KeySize,
                                 t.ValueSize, t.Flags});
                if (t.Fixed) firstKey.resize(t.KeySize, 0);
                up.push_back({firstKey, TImage::Le(uint64_t(oid), 8)});
                if (root) return oid;
            }
            entries = std::move(up);
        }
    }
};

std::string Name(const char* what, int64_t n)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s %06lld with a long name.txt", what, static_cast<long long>(n));
    return buf;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s IMAGE [FOLDERS] [FILES] [DELETED] [BLOCKS]\n", argv[0]);
        return 2;
    }
    const int64_t folders = argc > 2 ? std::atoll(argv[2]) : 2000;
    const int64_t files = argc > 3 ? std::atoll(argv[3]) : 100;
    const int64_t deleted = argc > 4 ? std::atoll(argv[4]) : 2000;
    const int64_t stated = argc > 5 ? std::atoll(argv[5]) : 0;
    // Folders, files and deleted files take identifiers from their own ranges.
    if (folders < 0 || files < 0 || deleted < 0 || folders > kFirstFile - kFirstFolder ||
        (files > 0 && folders > (kFirstDeleted - kFirstFile) / files)) {
        std::fprintf(stderr, "%s: too many folders or files\n", argv[0]);
        return 2;
    }

    // Data blocks follow the metadata, one per file, live ones first; the bound leaves room for every node.
    const int64_t recordBytes = (folders * (files + 1) + 2 * (folders * files + deleted)) * 160;
    const int64_t firstData = 16 + recordBytes / 3000 * 11 / 10 + 200;
    int64_t nextData = firstData;
    const auto fileRecords = [&](std::vector<TEntry>& out, int64_t oid, int64_t parent, const std::string& name,
                                 int64_t size) {
        out.push_back(TImage::Inode(oid, parent, kFileMode, name, size, kCreated + oid));
        out.push_back(TImage::Extent(oid, 0, kBlock, nextData++));
    };

    std::vector<TEntry> live;
    live.push_back(TImage::Inode(2, 1, kDirMode, "root", -1, kCreated));
    for (int64_t f = 0; f < folders; ++f)
        live.push_back(TImage::DirRecord(2, "folder " + std::to_string(f), kFirstFolder + f, 4));
    for (int64_t f = 0; f < folders; ++f) {
        live.push_back(TImage::Inode(kFirstFolder + f, 2, kDirMode, "folder " + std::to_string(f), -1, kCreated + f));
        for (int64_t i = 0; i < files; ++i)
            live.push_back(TImage::DirRecord(kFirstFolder + f, Name("file", f * files + i), kFirstFile + f * files + i, 8));
    }
    for (int64_t n = 0; n < folders * files; ++n)
        fileRecords(live, kFirstFile + n, kFirstFolder + n / files, Name("file", n), 100 + (n * 37) % 3900);
    std::vector<TEntry> old;
    for (int64_t n = 0; n < deleted && folders > 0; ++n)
        fileRecords(old, kFirstDeleted + n, kFirstFolder + n % folders, Name("deleted", n), 100 + (n * 53) % 3900);

    TBuilder b;
    b.Tree({kFsTree, false, false}, std::move(live), kRootOid);
    // Old leaves: records of an earlier transaction no tree reaches now.
    std::vector<TNode> oldLeaves;
    for (size_t i = 0; i < old.size();) {
        std::vector<TEntry> part;
        int64_t used = 0;
        while (i < old.size() && used + 8 + int64_t(old[i].Key.size() + old[i].Value.size()) <= kBlock - 56) {
            used += 8 + int64_t(old[i].Key.size() + old[i].Value.size());
            part.push_back(std::move(old[i++]));
        }
        const int64_t block = b.Next++;
        b.Nodes.push_back({block, kFirstNodeOid + block, kOldXid, false, 0, kFsTree, false, std::move(part), 0, 0, 0});
    }
    std::vector<TEntry> mappings;
    std::sort(b.Mappings.begin(), b.Mappings.end(),
              [](const TImage::TMapping& x, const TImage::TMapping& y) { return x.Oid < y.Oid; });
    for (const TImage::TMapping& m : b.Mappings)
        mappings.push_back({TImage::Le(uint64_t(m.Oid), 8) + TImage::Le(uint64_t(m.Xid), 8),
                            TImage::Le(0, 8) + TImage::Le(uint64_t(m.Address), 8)});
    TTree map{kMapTree, true, true, 16, 16, 0x10 | 0x2};
    const int64_t mapRoot = b.Tree(map, std::move(mappings), 0);
    if (b.Next > firstData) {
        std::fprintf(stderr, "metadata overruns the data blocks (%lld > %lld)\n", static_cast<long long>(b.Next),
                     static_cast<long long>(firstData));
        return 1;
    }

    const int64_t blocks = std::max(stated, nextData);
    TImage img(firstData, blocks);
    img.Container(0, kXid, 1, 4, 5, {kVolumeOid});
    img.Container(1, kXid, 1, 4, 5, {kVolumeOid});
    img.ObjectMap(5, 6, kXid, {{kVolumeOid, kXid, 7}});
    img.Volume(7, kVolumeOid, kXid, 8, kRootOid, "Bench");
    img.Header(8, 8, kXid, 11, 0x4000, 0);
    img.Put(8, 48, 8, uint64_t(mapRoot));
    img.Seal(8);
    for (const TNode& n : b.Nodes)
        img.Node(n.Block, n.Oid, n.Xid, n.Root, n.Level, n.Subtype, n.Fixed, n.Entries, n.KeySize, n.ValueSize,
                 n.Flags);

    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(img.bytes.data()), std::streamsize(img.bytes.size()));
    // One file in a hundred holds its name over its data block; the others read as zeros.
    const auto fill = [&](int64_t block, const std::string& name) {
        std::string data;
        while (data.size() < size_t(kBlock)) data += name + "\n";
        out.seekp(std::streamoff(block * kBlock));
        out.write(data.data(), std::streamsize(kBlock));
    };
    for (int64_t n = 0; n < folders * files; n += 100) fill(firstData + n, Name("file", n));
    for (int64_t n = 0; n < deleted && folders > 0; n += 100) fill(firstData + folders * files + n, Name("deleted", n));
    out.close();
    if (!out || truncate(argv[1], blocks * kBlock) != 0) {
        std::fprintf(stderr, "%s: not written\n", argv[1]);
        return 1;
    }
    std::printf("%lld blocks, %lld live files in %lld folders, %lld deleted, %lld tree nodes\n",
                static_cast<long long>(blocks), static_cast<long long>(folders * files),
                static_cast<long long>(folders), static_cast<long long>(deleted),
                static_cast<long long>(b.Nodes.size()));
    return 0;
}
