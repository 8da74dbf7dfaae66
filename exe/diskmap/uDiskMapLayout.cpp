/*
 * Holds the arithmetic of the disk map, free of any widgets. Volumes are inserted in disk order,
 * spread over lines so that none overlap, and given shares that become pixel widths. The last two
 * functions move a selection through the resulting grid, where column 0 is the disk on every line.
 */
#include "exe/diskmap/uDiskMapLayout.h"

#include <algorithm>
#include <cmath>

// Walks back from the end past later starts, but never past another device's items. Equal starts
// keep the order in which they came.
void InsertDiskMapItem(std::vector<TDiskMapItem>& items, const TDiskMapItem& item)
{
    size_t at = items.size();
    while (at > 0 && items[at - 1].StartingSector > item.StartingSector && items[at - 1].DriveText == item.DriveText)
        --at;
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(at), item);
}

// Puts each volume on the first line whose last one ends at or before its start. With sectors
// 0-99, 50-149 and 100-149, the second opens a new line and the third returns to the first. No
// items give one empty line, so the disk still has a place.
std::vector<std::vector<TDiskMapItem>> LayOutDiskMapLines(const std::vector<TDiskMapItem>& items)
{
    std::vector<std::vector<TDiskMapItem>> lines;
    for (const TDiskMapItem& item : items) {
        auto fits = [&item](const std::vector<TDiskMapItem>& line) {
            const TDiskMapItem& last = line.back();
            return last.StartingSector + last.SectorsCount <= item.StartingSector;
        };
        auto line = std::find_if(lines.begin(), lines.end(), fits);
        if (line == lines.end()) lines.push_back({item});
        else line->push_back(item);
    }
    if (lines.empty()) lines.emplace_back();
    return lines;
}

std::vector<double> ComputeCellSizes(int64_t diskBytes, const std::vector<int64_t>& volumeBytes)
{
    const size_t m = volumeBytes.size();
    std::vector<double> w(m);
    if (m == 0) return w;
    double sum = 0;
    for (size_t i = 0; i < m; ++i) {
        // For a disk of 1000 with volumes of 600 and 200 this gives 0.55 and 0.35, scaled below to
        // about 0.61 and 0.39.
        w[i] = diskBytes > 0 ? (static_cast<double>(volumeBytes[i]) / static_cast<double>(diskBytes) + 1.0 / m) / 2
                             : 0.5 / m;
        sum += w[i];
    }
    if (sum > 0)
        for (double& x : w) x /= sum;
    return w;
}

std::vector<int> DiskMapColumnWidths(int gridWidth, const std::vector<double>& shares)
{
    gridWidth = std::max(gridWidth, 0);
    std::vector<int> widths;
    if (shares.empty()) {
        widths.push_back(gridWidth);
        return widths;
    }
    widths.push_back(std::min(DiskBoxWidth, gridWidth));
    const int room = gridWidth - widths[0];
    int used = 0;
    for (size_t i = 0; i + 1 < shares.size(); ++i) {
        const int w = std::clamp(static_cast<int>(std::trunc(room * std::max(shares[i], 0.0))), 0, room - used);
        widths.push_back(w);
        used += w;
    }
    // The last volume takes what truncation left over: three equal shares of 100 pixels become 33,
    // 33 and 34.
    widths.push_back(room - used);
    return widths;
}

TDiskMapStep DiskMapArrowStep(const std::vector<int>& columns, int line, int column, TDiskMapKey key)
{
    TDiskMapStep step;
    const int lines = static_cast<int>(columns.size());
    if (line < 0 || line >= lines || column < 0 || column >= columns[size_t(line)]) return step;
    // A target outside the grid leaves the step as it was, which is how Right stops at the last
    // volume.
    auto cell = [&](int l, int c) {
        if (l < 0 || l >= lines || c < 0 || c >= columns[size_t(l)]) return;
        step.Move = dmCell;
        step.Line = l;
        step.Column = c;
    };
    const int last = columns[size_t(line)] - 1;
    switch (key) {
    case dkLeft:
        if (column > 1) cell(line, column - 1);
        else if (column == 1) line > 0 ? cell(line - 1, columns[size_t(line - 1)] - 1) : cell(0, 0);
        break;
    case dkRight:
        if (column == 0) cell(0, 1);
        else if (column == last) cell(line + 1, 1);
        else cell(line, column + 1);
        break;
    case dkUp:
    case dkDown: {
        const bool down = key == dkDown;
        if (column != 0 && (down ? line + 1 < lines : line > 0)) {
            cell(down ? line + 1 : line - 1, 1);
        } else {
            step.Move = down ? dmNextRow : dmPreviousRow;
            // Remembers that the disk was selected, so Up and Down go from disk to disk.
            step.FirstCell = column == 0;
        }
        break;
    }
    }
    return step;
}

TDiskMapStep DiskMapEnterRow(const std::vector<int>& columns, bool down, bool firstCell)
{
    TDiskMapStep step;
    if (columns.empty()) return step;
    step.Move = dmCell;
    step.Line = down ? 0 : static_cast<int>(columns.size()) - 1;
    step.Column = firstCell || columns[size_t(step.Line)] < 2 ? 0 : 1;
    return step;
}
