// One HFS+ catalog node of arbitrary bytes: its leaf records parsed as the
// catalog walk, the journal pass and the partition search parse them, its
// index pointers, and the record search of the data reader. Every entry is
// a regular file or folder with a key, nothing is read outside the node.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "engine/hfs/e_uHFS.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    // The first byte: big keys, all records deleted, and how far the parse may go.
    const bool bigKeys = !(data[0] & 1), deleted = data[0] & 2;
    const std::span<const uint8_t> node(data + 1, size - 1);
    const int64_t n = static_cast<int64_t>(node.size());
    const THFSNodeDescriptor d = ReadHFSNodeDescriptor(node, 0);
    const int64_t area = (data[0] & 4) ? n : 8192 - 14 - 2 * int64_t(d.Records);
    THFSCollected out;
    const int64_t taken = ParseHFSLeafRecords(node, 14, deleted, bigKeys, d.Records, area, 77, out);
    if (taken < int64_t(out.Count()) || taken > n) std::abort();
    for (const TFile& e : out.Entries()) {
        if (e.FileInfo.FirstCluster == 0) std::abort();
        if (!e.FileInfo.blnFolder && (e.FileInfo.FirstSector != 77 || e.FileInfo.aSize < 0))
            std::abort();
        if (deleted && !e.FileInfo.blnDeleted) std::abort();
    }
    for (const int64_t child : ReadHFSIndexPointers(node, bigKeys, d.Records))
        if (child <= 0) std::abort();
    for (const TFile& e : out.Entries()) {
        bool compressed = false;
        const int64_t at = FindHFSFileRecord(node, e.FileInfo.FirstCluster, bigKeys, &compressed);
        if (at != -1 && (at < 14 + 88 || at + 80 > n)) std::abort();
    }
    return 0;
}
