// List and tree helpers that need no window: the natural order of names, its
// sort prefix, the type-ahead search of lists and the drive-list groups.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// Names as a file manager orders them: runs of digits compare as numbers,
// ASCII letters without regard to case, other bytes by value; a digit run
// comes before any other character at the same place. A strict weak order.
int NaturalCompare(std::string_view a, std::string_view b);

// Up to 8 leading bytes of a name (ASCII folded to lower case), stopping at
// the first digit, packed big-endian. When two prefixes differ they order the
// names exactly as NaturalCompare does; equal prefixes decide nothing.
uint64_t NaturalPrefixKey(std::string_view name);
// The next key when two prefixes are equal: 0 when the prefix did not stop at
// a digit, else 1 + the value of that digit run (saturated). Different values
// order names as NaturalCompare does; equal values decide nothing.
uint64_t NaturalNumberKey(std::string_view name);

// Case-insensitive compare of ASCII letters; other bytes by value.
int CompareTextIgnoreCase(std::string_view a, std::string_view b);

// Type-ahead state of a list: the typed prefix (lower case) and when the
// last key came, in milliseconds of the caller's clock.
struct TKeyboardNavigation {
    std::string Name;
    int64_t LastAction = 0;
    bool Started = false;
};

constexpr int64_t KeyboardNavigationTimeoutMs = 1000;

void InitKeyboardNavigation(TKeyboardNavigation& nav);
// Esc (key 27) forgets the typed prefix.
void ResetKeyboardNavigationOnEscape(int key, TKeyboardNavigation& nav);

// One typed character (UTF-8) at time nowMs over a list of count items whose
// texts come from itemText; focused is the focused item or -1. Returns the
// item to select, -1 when none matches (or the list is empty).
int32_t ListIncrementalSearch(const std::string& typed, int64_t nowMs, TKeyboardNavigation& nav, int32_t count,
                              int32_t focused, const std::function<std::string(int32_t)>& itemText);

// The eight groups of the drive list, in the order they are shown.
constexpr int32_t DriveListGroupOrder[8] = {3, 1, 2, 4, 5, 6, 7, 8};
// Position of a group in that order; groups not in it go last.
int32_t DriveListGroupRank(int32_t group);
