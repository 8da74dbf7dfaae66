// What an ext journal logged, block by block: each copy's target block, where
// it lies in the journal and its transaction. It tells what a block held at a
// transaction (the indirect blocks and tree nodes of an older inode copy are
// read as they stood then, not as a later file left them), and which blocks
// were taken for metadata after a transaction.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/base/e_uDriveInfo.h"
#include "engine/unixfs/e_uUnixReader.h"

class TExtJournalLog {
public:
    struct TCopy {
        int64_t Target = 0;    // the volume's block
        int64_t Position = 0;  // bytes into the journal
        int32_t Order = 0;     // its transaction, counted from the journal's first
        bool Escaped = false;  // its first word was the journal's magic, zeroed
    };

    // The copies in the journal's order, for the drive whose journal has
    // these runs and size; blockSize is the journal's.
    void Assign(const TDriveInfo& drive, TBlockRuns journalRuns, int64_t journalSize, int64_t blockSize,
                std::vector<TCopy> copies);
    void Clear();
    bool Holds(const TDriveInfo& drive) const { return valid_ && drive_ == drive.Identity; }
    // A copy's bytes as the block held them (its escaped first word put
    // back); False when the journal could not be read there.
    bool Read(PDriveInfo drive, const TCopy& copy, std::vector<uint8_t>& out) const;

    // The copy that holds journal byte `position`; null when none does.
    const TCopy* At(int64_t position) const;
    // The last copy of `target` logged at or before `order`; null when none.
    const TCopy* LastAtOrBefore(int64_t target, int32_t order) const;
    // How many blocks of `runs` the journal logged at or after `order`:
    // blocks taken for metadata (indirect blocks, tree nodes, folders) then.
    int64_t LoggedSince(const TBlockRuns& runs, int32_t order) const;

private:
    uint64_t drive_ = 0;
    bool valid_ = false;
    int64_t blockSize_ = 0;
    TBlockRuns runs_;
    int64_t size_ = 0;
    std::vector<TCopy> copies_;    // by position
    std::vector<uint32_t> byTarget_;  // indexes by target, then order
};

