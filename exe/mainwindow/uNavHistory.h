// The history of visited places behind the Back, Forward and recent-pages
// buttons. Elements hold a caption and a stable node id (never a pointer).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TNavElement {
    std::string Caption;
    uint64_t Data = 0;
};

class TNavHistory {
public:
    static constexpr int RecentReach = 9;  // the recent menus show current +- 9

    // A new current place: the forward part is dropped; the same place twice in a row is kept once.
    void SetPath(const std::string& caption, uint64_t data);
    // Removes every element of data; equal neighbours left behind collapse into one.
    void DeleteFromHistory(uint64_t data);
    void Clear();
    // Makes index current; false (nothing changed) for an index outside the history.
    bool GoTo(int index);

    bool CanBack() const { return FCurrent > 0; }
    bool CanForward() const { return FCurrent < Count() - 1; }
    int Current() const { return FCurrent; }
    int Count() const { return static_cast<int>(FElements.size()); }
    const TNavElement& At(int index) const { return FElements[static_cast<size_t>(index)]; }
    std::vector<TNavElement>& Elements() { return FElements; }
    // Indexes of the recent menus, newest first.
    std::vector<int> RecentIndexes() const;

private:
    std::vector<TNavElement> FElements;
    int FCurrent = -1;
};
