// Disks that lie in a found file: a VHD image or a raw image of a whole disk
// or of one volume. The program's own partition-table and file-system readers
// list what the disk holds, reading through the file's bytes only: the
// partitions, each with the live entries of its folders at every depth.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class IBlockSource;

struct TContainedEntry {
    std::string Path;  // "/" between a partition's folder and its entries
    bool IsFolder = false;
    int64_t Size = -1;  // -1 for a folder or a size the reader does not give
};

struct TContainedListing {
    bool Recognised = false;  // a partition table or a file system was found
    bool TooMany = false;     // stopped at the entry cap
    std::vector<TContainedEntry> Entries;
};

// More partitions than this are not listed.
constexpr size_t kMaxContainedVolumes = 128;

// What the disk in `file` (a VHD image, else the bytes as they are) holds: a
// bare volume's entries at the top (paths "folder/name"); on a partitioned disk a folder per
// partition whose file system is known, named "Partition N (system)", and a
// file of its size for one whose system is not. Stops at maxEntries entries
// and when canAbort says so. Nothing of the listing stays in the program's
// drive list, catalog or reader states.
TContainedListing ListContainedDisk(std::shared_ptr<IBlockSource> file, size_t maxEntries,
                                    const std::function<bool()>& canAbort = {});
