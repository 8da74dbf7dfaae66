// One ext directory block of arbitrary bytes, parsed as a walked folder's
// block and as a freed block that must start with "." and ".."; the same
// bytes as a journal descriptor with each feature set. Entries must carry
// names and inodes the volume can hold.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "engine/ext/e_uExtX.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const uint32_t inodes = 1u << (data[0] % 32);
    const std::span<const uint8_t> block(data + 1, size - 1);
    for (bool header : {false, true}) {
        std::vector<TExtDirectoryEntry> entries;
        ParseExtDirectoryBlock(block, inodes, header, entries);
        for (const TExtDirectoryEntry& e : entries)
            // A byte that is no UTF-8 becomes a 3-byte replacement character.
            if (e.FileName.empty() || e.FileName.size() > 3 * 255 || e.Inode > inodes || (e.Inode == 0 && !e.Deleted))
                std::abort();
    }
    for (int features = 0; features < 8; ++features) {
        TExtXJournal journal;
        journal.JBD2_FEATURE_INCOMPAT_64BIT = features & 1;
        journal.JBD2_FEATURE_INCOMPAT_CSUM_V2 = features & 2;
        journal.JBD2_FEATURE_INCOMPAT_CSUM_V3 = features & 4;
        std::vector<TExtJournalTag> tags;
        ParseExtJournalDescriptor(block, journal, tags);
        if (tags.size() > block.size() / 8) std::abort();
    }
    return 0;
}
