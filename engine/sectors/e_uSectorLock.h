// The sector layer's lock. Reads from several threads (a read-ahead beside its
// caller) go one at a time: every entry of the sector layer takes this lock, and
// so does whatever adds, moves or removes the records of the drive list or the
// VMDK list that reads look up. Recursive, as volume managers read their
// members through the same entries.
#pragma once

#include <mutex>

std::recursive_mutex& SectorLayerMutex();
using TSectorLayerLock = std::lock_guard<std::recursive_mutex>;
