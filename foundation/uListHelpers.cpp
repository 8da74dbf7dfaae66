/*
 * Orders names naturally, reduces a name to two integer keys that agree with that order, and finds
 * list items by a typed prefix. A sort can compare NaturalPrefixKey first, then NaturalNumberKey,
 * and needs NaturalCompare only when both are equal. The keys and the comparison rest on the same
 * Fold and IsDigit, so a change to one must keep them in step. The search keeps its state between
 * keys in the caller's TKeyboardNavigation.
 */
#include "foundation/uListHelpers.h"

#include <algorithm>

namespace {

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
unsigned char Fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

// Bytes of multi-byte UTF-8 characters lie outside A to Z and pass through unchanged.
std::string LowerUtf8Ascii(std::string text)
{
    for (char& c : text) c = static_cast<char>(Fold(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

int NaturalCompare(std::string_view a, std::string_view b)
{
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const unsigned char ca = static_cast<unsigned char>(a[i]);
        const unsigned char cb = static_cast<unsigned char>(b[j]);
        const bool da = IsDigit(ca), db = IsDigit(cb);
        if (da && db) {
            // Compare the runs as numbers: skip leading zeros, then length, then digits.
            size_t ea = i, eb = j;
            while (ea < a.size() && IsDigit(static_cast<unsigned char>(a[ea]))) ++ea;
            while (eb < b.size() && IsDigit(static_cast<unsigned char>(b[eb]))) ++eb;
            size_t sa = i, sb = j;
            while (sa + 1 < ea && a[sa] == '0') ++sa;
            while (sb + 1 < eb && b[sb] == '0') ++sb;
            // The last digit of a run is kept, so "000" counts as "0". "file10" beats "file9" by
            // length 2 against 1, while "a007" and "a7" compare equal, so 0 does not mean
            // identical names.
            const size_t la = ea - sa, lb = eb - sb;
            if (la != lb) return la < lb ? -1 : 1;
            const int c = a.substr(sa, la).compare(b.substr(sb, lb));
            if (c != 0) return c < 0 ? -1 : 1;
            i = ea;
            j = eb;
            continue;
        }
        if (da != db) return da ? -1 : 1;
        const unsigned char fa = Fold(ca), fb = Fold(cb);
        if (fa != fb) return fa < fb ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

uint64_t NaturalPrefixKey(std::string_view name)
{
    uint64_t key = 0;
    size_t n = 0;
    for (; n < 8 && n < name.size(); ++n) {
        const unsigned char c = static_cast<unsigned char>(name[n]);
        if (IsDigit(c)) break;
        // "ab1" gives 0x6162000000000000: the digit leaves a zero byte, which sorts below a letter
        // at the same place.
        key |= static_cast<uint64_t>(Fold(c)) << (8 * (7 - n));
    }
    return key;
}

uint64_t NaturalNumberKey(std::string_view name)
{
    size_t n = 0;
    while (n < 8 && n < name.size() && !IsDigit(static_cast<unsigned char>(name[n]))) ++n;
    if (n >= 8 || n >= name.size()) return 0;
    constexpr uint64_t Saturated = ~uint64_t(0);
    uint64_t value = 0;
    for (; n < name.size() && IsDigit(static_cast<unsigned char>(name[n])); ++n) {
        // Checked before multiplying, so neither value * 10 + 9 nor the final + 1 can wrap.
        if (value > (Saturated - 10) / 10) return Saturated;
        value = value * 10 + static_cast<uint64_t>(name[n] - '0');
    }
    // The added 1 keeps 0 for names without a digit here: "a" gives 0, "a0" gives 1.
    return value + 1;
}

int CompareTextIgnoreCase(std::string_view a, std::string_view b)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t k = 0; k < n; ++k) {
        const unsigned char fa = Fold(static_cast<unsigned char>(a[k]));
        const unsigned char fb = Fold(static_cast<unsigned char>(b[k]));
        if (fa != fb) return fa < fb ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

// Name may stay, because with Started false the next key replaces it instead of extending it.
void InitKeyboardNavigation(TKeyboardNavigation& nav)
{
    nav.LastAction = 0;
    nav.Started = false;
}

void ResetKeyboardNavigationOnEscape(int key, TKeyboardNavigation& nav)
{
    if (key != 27) return;
    nav.Name.clear();
    nav.LastAction = 0;
    nav.Started = false;
}

int32_t ListIncrementalSearch(const std::string& typed, int64_t nowMs, TKeyboardNavigation& nav, int32_t count,
                              int32_t focused, const std::function<std::string(int32_t)>& itemText)
{
    if (count <= 0 || typed.empty() || !itemText) return -1;
    const std::string k = LowerUtf8Ascii(typed);
    // Typing "a" twice keeps the prefix "a" and so steps through the matches; "a" then "b" in time
    // makes "ab".
    if (nav.Name != k) {
        if (nav.Started && nowMs - nav.LastAction < KeyboardNavigationTimeoutMs)
            nav.Name += k;
        else
            nav.Name = k;
    }
    nav.LastAction = nowMs;
    nav.Started = true;

    auto matches = [&](int32_t item) {
        std::string text = LowerUtf8Ascii(itemText(item));
        return text.compare(0, nav.Name.size(), nav.Name) == 0 && text.size() >= nav.Name.size();
    };
    auto find = [&](int32_t first, int32_t last) {
        for (int32_t item = first; item <= last; ++item)
            if (matches(item)) return item;
        return int32_t(-1);
    };
    if (focused < 0 || focused >= count) return find(0, count - 1);
    // One letter moves on from the focused item; a longer prefix may stay on it.
    const int32_t start = nav.Name.size() == k.size() && nav.Name == k ? focused + 1 : focused;
    int32_t found = find(start, count - 1);
    // Wraps round to the top. With item 4 of 5 focused and one letter typed, start is 5, the first
    // search is empty and this one covers 0 to 4, reaching the focused item last.
    if (found < 0) found = find(0, std::min(start - 1, count - 1));
    return found;
}

int32_t DriveListGroupRank(int32_t group)
{
    for (int32_t k = 0; k < 8; ++k)
        if (DriveListGroupOrder[k] == group) return k;
    return 8;
}
