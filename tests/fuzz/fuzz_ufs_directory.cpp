// One UFS directory chunk parsed in both byte orders, as a directory's first
// block and as a later one; the first input byte picks the chunk's length.
// The same bytes as a full scan meets them: a loose directory with the
// chunks behind it, the directory inodes among them, and the layout those
// name together.
#include <cstdint>
#include <vector>

#include "engine/ufs/e_uUFS.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const size_t length = std::min<size_t>(size - 1, size_t(512) << (data[0] % 4));
    const std::vector<uint8_t> chunk(data + 1, data + 1 + length);
    for (const bool bigEndian : {false, true})
        for (const bool requireDot : {false, true}) {
            std::vector<TUFSDirectoryEntry> entries;
            int64_t consumed = 0;
            ParseUFSDirectoryBlock(chunk, bigEndian, requireDot, entries, &consumed);
        }
    const std::vector<uint8_t> all(data + 1, data + size);
    std::vector<TUFSLooseBlock> blocks;
    for (size_t at = 0; at + 512 <= all.size(); at += 512)
        for (const bool bigEndian : {false, true}) {
            std::vector<TUFSDirectoryEntry> entries;
            const int64_t used = ParseUFSLooseDirectory(std::span(all).subspan(at), bigEndian, entries);
            if (used > 0) blocks.push_back({int64_t(at), bigEndian, entries[0].Inode});
        }
    std::vector<TUFSLooseInode> inodes;
    FindUFSLooseInodes(all, 0, inodes, 4096);
    int64_t start = 0;
    TUFSInfo info;
    InferUFSLayout(blocks, inodes, 512, start, info);
    return 0;
}
