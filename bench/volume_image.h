// Bench helpers shared by the verbs that work on a volume image: running the
// analysis driver as the interface does, and paths of catalog entries from
// the volume's root.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/base/e_uDamage.h"
#include "engine/drives/e_uDrives.h"

// Runs the analysis driver on the drive, with the run flags as the interface
// sets them. A run that lasts prints its progress to stderr every few seconds,
// each line beginning with `verb`.
void AnalyseVolume(int32_t drive, const char* verb = "analyse");

// A partition of a whole disk's table that no reader could take, and the
// volumes a search of its sectors found in it (already analysed).
struct TFailedPartition {
    int32_t Drive = -1;
    std::vector<int32_t> Found;
    // Its first sector lies past the image's end: nothing of it was searched.
    bool PastSource = false;
    // Drive is the disk itself, searched whole because nothing else was read.
    bool WholeImage = false;
    // Drive is a gap between the partitions, searched because a partition
    // yields nothing; only a gap where something was found is given.
    bool Unallocated = false;
    // Why the volumes found are damaged: where they were found.
    std::string FoundBy() const;
};
// The partitions of the disk's table whose file system no reader
// recognised; each is searched for file systems of every kind, as the
// partition search does. When one of them yields nothing (an entry that
// names the wrong place, a chain of logical partitions cut off), the gaps
// between the partitions are searched too. When no volume was read or found
// at all, the whole disk is searched and given as one more entry
// (WholeImage), only when it found something.
std::vector<TFailedPartition> SearchFailedPartitions(int32_t disk, const char* verb);

// Loads a saved analysis, the images its drives lie on listed first (as a
// volume, or as a whole disk: `wholeDisk`). `numbers` are the drives taken, in
// the order they were saved, also when the load failed part way; errors go to
// stderr after `verb`. False when the load did not complete.
bool LoadSavedAnalysis(const std::string& file, const char* verb, std::vector<int32_t>& numbers, bool& wholeDisk,
                       double& seconds);

// Whether the image (a file or a block device) can be read; when not, why
// (the system's reason).
bool ImageReadable(const std::string& image, std::string& reason);
// Names on stderr each part of a split image that is missing or cut short:
// its sectors read as errors, not as zeros.
void NoteSplitImageParts(const std::string& image, const char* verb);

// The folder the bench writes into when asked for `folder`: with its links
// resolved (also for a part that does not exist yet). `linked` tells whether
// a link was followed.
std::string ResolvedOutputFolder(const std::string& folder, bool& linked);

// Whether the drive's catalog lists any entry (file or folder).
bool ListsAnything(int32_t drive);

// What the listings say of a volume's damage: its reader's report, a live
// entry whose folder is not listed, and a volume of which nothing could be
// listed. `foundBy`: where a search found the volume (TFailedPartition::
// FoundBy); empty when it was read where its table puts it.
TDamageReport VolumeDamage(int32_t drive, const std::string& foundBy = {});

// Files of the drive's catalog that a recovery of its root is asked to
// write: every listed file but the metafiles below the NTFS system-data folder.
std::vector<int64_t> ListedFiles(int32_t drive);

// Folder names from the root down to an entry (its own name last).
class TCatalogPaths {
public:
    explicit TCatalogPaths(int32_t drive);
    std::vector<std::string> Names(int64_t fileNumber) const;
    std::string Path(int64_t fileNumber) const;
    // The path as the TSV writes it: each name escaped as AppendTsvName does.
    std::string TsvPath(int64_t fileNumber) const;
    // The path of the folders above a file whose parent key is `parent`,
    // each name escaped as AppendTsvName does and followed by '/'; empty at the root.
    std::string FolderPrefix(int64_t parent) const;

private:
    std::unordered_map<int64_t, int64_t> folderOf_;
};

// Appends `text` as one TSV field: a backslash, tab, line feed, carriage
// return or other control character is written as \\, \t, \n, \r or \xHH.
void AppendTsvField(std::string& line, std::string_view text);
// One name of a path as a TSV field's part: escaped as AppendTsvField does,
// and a '/' inside the name as \x2F, so that only the separators are slashes.
void AppendTsvName(std::string& line, std::string_view name);
void AppendTsvText(std::string& line, std::string_view text, bool slash);

// A catalog entry's state as the listings write it: existing, deleted, overwritten, partly-overwritten,
// damaged (its own records are, live or deleted).
const char* CatalogStateText(int64_t fileNumber);

// The drive's catalog as TSV, one entry a line: path (after `prefix`, escaped as
// AppendTsvField does), kind,
// size, deleted, file number, state (as CatalogStateText).
void WriteCatalogTsv(std::ostream& out, int32_t drive, const std::string& prefix);
