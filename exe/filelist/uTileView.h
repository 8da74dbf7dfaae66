// The tile view of the file list: a 48-pixel icon and three lines beside it,
// the name, then for a drive its usage bar (or a file's type) and its size
// and file system (or the file's size), drawn by the list's delegate.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <QPixmap>
#include <QString>
#include <QStyledItemDelegate>

struct TTileLines {
    QString Caption;
    QString Line2;         // text of line 2 when it has no bar
    QString Line3;
    int32_t BarDrive = -1;  // the drive whose usage bar would fill line 2
};

// Lines of a catalog entry as a tile; nothing for an invalid number.
TTileLines TileLinesOf(int64_t fileNumber, bool driveContent);

// Usage bars of drive tiles, drawn once per drive and width. Physical disks
// and drives whose free space is unknown or larger than the drive get none.
class TTileUsageBars {
public:
    const QPixmap* Get(int32_t driveNumber, int width);
    void Clear() { items_.clear(); }
    size_t Count() const { return items_.size(); }

private:
    struct TItem {
        int32_t Drive;
        int Width;
        QPixmap Bitmap;  // null: the drive has no bar
    };
    std::vector<TItem> items_;
};

class TTileDelegate : public QStyledItemDelegate {
public:
    static constexpr int kLineHeight = 16;
    static constexpr int kIconSize = 48;
    explicit TTileDelegate(QObject* parent = nullptr) : QStyledItemDelegate(parent) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The drive list was rebuilt or a drive went away: the bars are drawn anew.
    void ClearBars() { bars_.Clear(); }
    // The list shows drives (their tiles get usage bars).
    std::function<bool()> DriveContent;

private:
    mutable TTileUsageBars bars_;
};

// The icon, thumbnail and tile views: every item is a cell of one size drawn
// by the view's item delegate. With the drive list's group headers, a header
// row is as wide as the view, so that it takes its own line, and is drawn as
// a bold caption with a line after it.
class TGroupHeaderDelegate : public QStyledItemDelegate {
public:
    static constexpr int kHeaderHeight = 28;
    explicit TGroupHeaderDelegate(QObject* parent = nullptr) : QStyledItemDelegate(parent) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // True on a header row.
    static bool IsHeader(const QModelIndex& index);

    QAbstractItemDelegate* Items = nullptr;
    QSize Cell;
};
