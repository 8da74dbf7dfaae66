// The sector layer's lock. Every entry of the sector layer takes it, and so
// does whatever adds, moves or removes the records of the drive list or the
// VMDK list that reads look up. Recursive, as volume managers read their
// members through the same entries. A plain read of a source that takes
// reads from several threads at once lets go of it for its copy
// (TSectorLayerUnlock); under an outer hold of the lock nothing is let go.
#pragma once

#include <mutex>

std::recursive_mutex& SectorLayerMutex();
using TSectorLayerLock = std::lock_guard<std::recursive_mutex>;

// Lets go of one hold of the lock for its lifetime, taken back at its end;
// the caller touches nothing the lock guards meanwhile.
class TSectorLayerUnlock {
public:
    TSectorLayerUnlock() { SectorLayerMutex().unlock(); }
    ~TSectorLayerUnlock() { SectorLayerMutex().lock(); }
    TSectorLayerUnlock(const TSectorLayerUnlock&) = delete;
    TSectorLayerUnlock& operator=(const TSectorLayerUnlock&) = delete;
};
