// The region chooser: the whole drive, or a region given by its start and
// size in one of six units. The region itself is kept in sectors, so a unit
// switch shows the same sectors again and never rounds what was typed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;

enum TSizeUnit : uint8_t { suSectors, suBytes, suKB, suMB, suGB, suTB };

// The chooser without its controls.
class TDiskRegion {
public:
    void SetDisk(int64_t diskBytes, int64_t bytesPerSector);
    void SetUnit(TSizeUnit unit) { unit_ = unit; }
    TSizeUnit Unit() const { return unit_; }
    int64_t Multiplier() const;  // bytes per unit
    bool IsIntegerUnit() const { return unit_ == suSectors || unit_ == suBytes; }
    int64_t DiskSectors() const { return bytesPerSector_ > 0 ? diskBytes_ / bytesPerSector_ : 0; }
    int64_t DiskBytes() const { return diskBytes_; }

    // A value typed in the current unit. The region stays inside the drive:
    // a size too large becomes the drive's; a start moves back when the size
    // would run past the end; a start shrinks the size to what is left.
    void TypeStart(long double value);
    void TypeSize(long double value);
    void SetFirstSector(int64_t sector);
    void SetSectorsCount(int64_t count);

    // The region in sectors, and as the edits show it in the current unit.
    int64_t FirstSector() const { return first_; }
    int64_t SectorsCount() const { return count_; }
    std::string StartText() const;
    std::string SizeText() const;
    std::string DiskText() const;

private:
    int64_t ToSectors(long double value) const;
    std::string InUnit(int64_t sectors) const;

    int64_t diskBytes_ = 0;
    int64_t bytesPerSector_ = 512;
    TSizeUnit unit_ = suSectors;
    int64_t first_ = 0;
    int64_t count_ = 0;
};

// The bar that stands for the whole drive: the region shaded between two
// handles that the mouse drags. Positions are fractions of the drive.
class TRegionBar : public QWidget {
public:
    static constexpr int kHandleWidth = 9;
    explicit TRegionBar(QWidget* parent = nullptr);
    void SetRegion(double start, double end);
    double Start() const { return start_; }
    double End() const { return end_; }
    // Pixel length that stands for the whole drive, and the handles' places.
    int TrackLength() const;
    QRect LeftHandle() const;
    QRect RightHandle() const;
    // A handle was dragged to a new fraction of the drive.
    std::function<void(bool leftHandle, double fraction)> OnDragged;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    double start_ = 0;
    double end_ = 1;
    int dragging_ = 0;  // 0 none, 1 left handle, 2 right handle
    int grab_ = 0;      // cursor offset inside the dragged handle
};

// Lists the visible physical drives in list (the item data is the drive's
// number) and selects driveNumber, or for a volume the drive holding it (the
// first item when that is not listed); answers the drive meant, -1 for none.
int32_t FillDiskList(QComboBox& list, int32_t driveNumber);

class TfrDiskSize;
// When volume is a volume on disk, shows its extent on disk as the region.
void ShowVolumeRegion(TfrDiskSize& frame, int32_t volume, int32_t disk);

class TfrDiskSize : public QWidget {
public:
    explicit TfrDiskSize(QWidget* parent = nullptr);

    // Language texts; the whole drive or a part of it chosen at first.
    void PrepareInfo(bool fullDataByDefault);
    void SetFrameEnabled(bool enabled);
    void SetDisk(int64_t diskBytes, int64_t bytesPerSector);
    void SetFirstSector(int64_t sector);
    void SetSectorsCount(int64_t count);
    // The region: the whole drive while "whole drive" is chosen.
    int64_t FirstSector() const;
    int64_t SectorsCount() const;
    std::function<void()> OnChanged;

    QRadioButton* FullData() const { return rbFullData_; }
    QRadioButton* PartialContent() const { return rbPartialContent_; }
    QComboBox* Units() const { return cmbUnits_; }
    QLineEdit* Start() const { return edStart_; }
    QLineEdit* Size() const { return edSize_; }
    QLabel* EndData() const { return lblEndData_; }
    TRegionBar* Bar() const { return tbSize_; }

private:
    void UpdateEnabled();
    void ShowRegion();
    void UnitChanged();
    void Typed(bool start);
    void Dragged(bool leftHandle, double fraction);

    TDiskRegion region_;
    bool enabled_ = true;
    bool updating_ = false;  // the edits are being written by the frame itself
    QRadioButton* rbFullData_;
    QRadioButton* rbPartialContent_;
    QComboBox* cmbUnits_;
    QLabel* lblStart_;
    QLabel* lblSize_;
    QLineEdit* edStart_;
    QLineEdit* edSize_;
    QLabel* lblStartData_;
    QLabel* lblEndData_;
    TRegionBar* tbSize_;
};
