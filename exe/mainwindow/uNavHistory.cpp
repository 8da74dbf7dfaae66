/*
 * Keeps the list of visited places and the index of the current one. A visit cuts everything after
 * the current place and then appends, while jumps only move the index. FCurrent is -1 exactly when
 * the list is empty and otherwise points at a valid element, and each change here restores that.
 */
#include "exe/mainwindow/uNavHistory.h"

#include <algorithm>

void TNavHistory::SetPath(const std::string& caption, uint64_t data)
{
    if (FCurrent + 1 < Count()) FElements.erase(FElements.begin() + (FCurrent + 1), FElements.end());
    // After the cut the last element is the current place, so comparing with it alone is enough; a
    // repeated visit only refreshes the caption.
    if (FElements.empty() || FElements.back().Data != data) FElements.push_back({caption, data});
    else FElements.back().Caption = caption;
    FCurrent = Count() - 1;
}

void TNavHistory::DeleteFromHistory(uint64_t data)
{
    // Goes backwards so an erase does not shift elements still to be checked. Removing B from A B
    // A with current 2 gives A A, then A, and current drops 2, 1, 0.
    for (int i = Count() - 1; i >= 0; --i) {
        if (i >= Count() || FElements[static_cast<size_t>(i)].Data != data) continue;
        FElements.erase(FElements.begin() + i);
        if (FCurrent >= i) --FCurrent;
        // The neighbours that met now may be the same place: keep one.
        if (i > 0 && i < Count() && FElements[static_cast<size_t>(i)].Data == FElements[static_cast<size_t>(i - 1)].Data) {
            FElements.erase(FElements.begin() + i);
            if (FCurrent >= i) --FCurrent;
        }
    }
    // Deleting the first element while it is current leaves the next one current.
    if (FCurrent < 0 && !FElements.empty()) FCurrent = 0;
    FCurrent = std::min(FCurrent, Count() - 1);
}

void TNavHistory::Clear()
{
    FElements.clear();
    FCurrent = -1;
}

bool TNavHistory::GoTo(int index)
{
    if (index < 0 || index >= Count()) return false;
    FCurrent = index;
    return true;
}

std::vector<int> TNavHistory::RecentIndexes() const
{
    std::vector<int> indexes;
    // Covers at most 19 places. With 30 elements and current 5 it yields 14 down to 0; an empty
    // history yields none.
    for (int k = FCurrent + RecentReach; k >= FCurrent - RecentReach; --k)
        if (k >= 0 && k < Count()) indexes.push_back(k);
    return indexes;
}
