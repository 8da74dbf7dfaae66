// The order of the file list: one compare rule over catalog entries and drive
// roots, and one keyed stable sort that uses it for lists of any length.
//
// The rule is a strict weak order: entries fall into tiers (deep-analysis
// root, lost and found, entries gathered in lost and found, drive roots,
// folders, files) and each tier is ordered by its own keys. Descending order
// reverses the whole rule.
#pragma once

#include <cstdint>
#include <deque>
#include <unordered_map>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "engine/e_uGeneral.h"

enum TFileSortColumn : int32_t { scName = 0, scType = 1, scSize = 2, scStatus = 3, scModified = 4, scCreated = 5 };
// Columns of drive content.
enum TDriveSortColumn : int32_t { dscName = 0, dscKind = 1, dscSize = 2, dscFreeSize = 3, dscFileSystem = 4 };

// A time stamp as whole milliseconds; a value that is not a number sorts first.
constexpr int64_t InvalidTicks = std::numeric_limits<int64_t>::min();
int64_t DateTimeTicks(TDateTime value);

struct TFileSortOptions {
    int32_t Column = scName;
    int32_t Direction = 1;  // 1 ascending, -1 descending
    bool AllFilesDeleted = false;
    bool DriveContent = false;  // the columns are those of drive content
    // Type text of a file name; the catalog's GetType when not set.
    std::function<std::string(const std::string& name)> TypeOf;
};

// What the rule needs of one entry, read once per sort.
struct TFileSortKey {
    uint8_t Tier = 0;
    uint32_t LostId = 0;
    int32_t Drive = -1;
    int64_t Primary = 0;
    uint64_t Prefix = 0;
    uint64_t Number = 0;
    std::string_view Name;
    std::string_view Text;
    int64_t FileNumber = -1;
};

class TFileSorter {
public:
    explicit TFileSorter(TFileSortOptions options);
    TFileSortKey Key(int64_t fileNumber);
    // Negative when a comes first in ascending order, 0 when equal.
    int CompareAscending(const TFileSortKey& a, const TFileSortKey& b) const;
    int Compare(const TFileSortKey& a, const TFileSortKey& b) const { return CompareAscending(a, b) * options_.Direction; }
    // Two catalog entries by file number.
    int Compare(int64_t a, int64_t b);
    // Sorts file numbers in place; equal entries keep their order.
    void Sort(std::vector<int64_t>& items);

private:
    int CompareDrives(int32_t a, int32_t b) const;
    std::string_view TypeText(std::string_view name, bool folder);

    TFileSortOptions options_;
    // Type texts by extension; a deque, so that keys may point into it.
    std::deque<std::string> typeTexts_;
    std::unordered_map<std::string, size_t> typeOf_;
};

// The rank of a drive in the drive list: higher ranks come first.
int32_t DriveSortRank(int32_t driveNumber);
