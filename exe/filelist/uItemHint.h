// The tool-tip text of a drive, folder or file of the catalog: sizes and file
// system of a drive, a folder's date and the names inside it, a file's type,
// size and status. Lines are joined with "\n"; the text is shown as plain text.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/e_uFileInfo.h"

// "Folders: a, b, c" grown name by name; once the line passes limit
// characters its last comma becomes "..." and no more names come.
std::string JoinHintNames(const std::string& head, const std::vector<std::string>& names, size_t limit);

// Empty for a wrong file number, the deep-analysis root and the lost-and-found
// folder. location, when set, gives the folder path of an entry.
std::string GetItemHintText(int64_t fileNumber, bool showLocation, bool showStatus, bool isDeleted,
                            const TFileFilter& filter, const std::function<std::string(int64_t)>& location);
