// TfrDiskManager: the disk map beside the drive list. One row per disk under
// group headers: a box for the disk and, right of it, one box per volume,
// sized half by its share of the disk and half evenly, marked with the colour
// of its file system; overlapping volumes go to further lines of the row.
#pragma once

#include <QScrollArea>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/e_uDriveInfo.h"
#include "exe/diskmap/uDiskMapLayout.h"

class QHBoxLayout;
class QMenu;
class QVBoxLayout;
class TfrDiskManager;

// The corner mark's colour of a drive's file system; invalid for none.
QColor FileSystemMarkColor(const TDriveInfo& drive);
// The volumes of a disk: listed on the same device text, or partitions of its block device.
std::vector<int32_t> GetPhysicalDriveVolumes(int32_t disk);

class TfrDiskManagerDrive : public QWidget {
public:
    TfrDiskManagerDrive(TfrDiskManager* map, QWidget* parent);
    void SetRow(int32_t disk, const QString& header, const QString& diskName, bool first);
    // True when the row holds a box of the drive; it is then highlighted.
    bool SetVolumeNumber(int32_t drive);
    int32_t SelectedVolume() const { return FSelectedVolume; }
    int32_t ParentDriveNumber() const { return FParentDriveNumber; }
    int LineCount() const { return static_cast<int>(FLines.size()); }
    // The rectangle of a drive's box in the row; empty when it has none.
    QRect BoxRect(int32_t drive) const;
    // Selects a box of this row (line, column; column 0 the disk) and takes the focus.
    void SelectCell(int line, int column);
    // The boxes per line, the disk's included.
    std::vector<int> Columns() const;
    // Coming from the row above (down) or below.
    void EnterFrom(bool down, bool firstCell);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    struct TCell {
        int32_t DriveNumber = -1;
        double Size = 0;
    };
    struct TLine {
        std::vector<TCell> Cells;  // cell 0 is the disk
    };
    int HeaderHeight() const;
    std::vector<std::pair<QRect, int32_t>> Boxes() const;
    void PaintBox(QPainter& p, QRect box, int32_t drive, bool isDisk, bool firstLine);

    TfrDiskManager* FMap;
    std::vector<TLine> FLines;
    QString FHeader;
    QString FParentDriveName;
    bool FFirstDrive = false;
    int32_t FParentDriveNumber = -1;
    int32_t FSelectedVolume = -1;
    int FSelectedLine = 0;  // the line chosen when the disk box (in every line) is selected
};

class TfrDiskManager : public QWidget {
public:
    explicit TfrDiskManager(QWidget* parent = nullptr);
    // Rebuilds the legend and the rows, then selects the drive (-1: none).
    void UpdateDrives(int32_t canSelectNumber);
    // Highlights the drive's box; tells the drive list only when a row asked.
    void SelectDrive(const TfrDiskManagerDrive* sender, int32_t driveNumber);
    void SelectDrive(int32_t driveNumber) { SelectDrive(nullptr, driveNumber); }
    void ChangeLanguage();
    const std::vector<TfrDiskManagerDrive*>& Rows() const { return FRows; }
    QStringList LegendCaptions() const;
    void SetContextMenu(QMenu* menu) { pmMain = menu; }
    QMenu* ContextMenu() const { return pmMain; }

    std::function<void(int32_t)> OnDriveNumberChanged;
    std::function<void()> OnOpen;
    // Delete on a box: the window closes the disk when it may.
    std::function<void()> OnDeleteKey;
    // The row above or below the given one takes the selection and the focus.
    void SelectNextPhysicalDrive(const TfrDiskManagerDrive* row, bool down, bool firstCell);
    // Focuses the row of the selected box, else the first row.
    void SetFocusEx();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    void BuildLegend();
    TfrDiskManagerDrive* AddDiskRow(int32_t disk, const QString& header);

    QScrollArea* sbMain;
    QWidget* pnRows;
    QVBoxLayout* loRows;
    QWidget* pnLegend;
    QHBoxLayout* loLegend;
    QMenu* pmMain = nullptr;
    std::vector<TfrDiskManagerDrive*> FRows;
    int FMountedDrivesCount = 0;
};
