// Path texts of catalog entries and the way back from such a text to an entry.
//
// A path text is the drive part (a mount point, or the drive's own text) and
// the names of the folders below the drive's root, joined by "/".
#pragma once

#include <cstdint>
#include <string>

// The entry reached by walking `path` from the drive's root, names compared
// exactly; false with fileNumber -1 when a part is missing or the path names
// the drive alone.
bool FindFileByPath(int32_t driveNumber, const std::string& path, int64_t& fileNumber);

// The folders above a catalog entry as "A/B/" (the nearest folder last), by
// climbing the parent keys of its drive. `stopKey` receives where the climb
// ended: -8 at the drive's root, -1 for a top-level entry, any other key when
// a parent is missing. A parent loop ends the climb, so damaged data never
// makes it hang.
std::string GetCatalogFolderText(int64_t fileNumber, int64_t& stopKey);
