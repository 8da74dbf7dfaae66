// TfrmRaidGraphics: the layout of one array description as a table, one
// column per member and one row per block row, with data, P, Q and spare cells.
#pragma once

#include <QWidget>
#include <cstdint>

#include "exe/raid/uRaidManualLogic.h"

class QLabel;
class QMenu;
class QAction;
class QScrollArea;

class TRaidGridView;

class TfrmRaidGraphics : public QWidget {
    Q_OBJECT
public:
    explicit TfrmRaidGraphics(QWidget* parent = nullptr);
    void UpdateTable(const TRaidInfo& info);
    const TRaidGrid& Grid() const { return FGrid; }
    bool TableShown() const;
    // The right-click menu of a cell: grid row (0 = member names) and member;
    // false when no member column was hit. Sets the hex viewer's offset and caption.
    bool PreparePopup(int32_t row, int32_t member);
    int32_t PopupDrive() const { return FPopupDrive; }
    int64_t PopupOffset() const { return FPopupOffset; }
    QAction* HexViewerAction() const { return actHexViewer; }
    QAction* PropertiesAction() const { return actProperties; }
    // Column and row geometry (for the view and the tests).
    int ColumnCount() const;
    int ColumnWidth(int column) const;
    static constexpr int RowHeight = 36;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class TRaidGridView;
    void Refill();
    void UpdateGrid();
    void ShowPopup(const QPoint& at, int32_t row, int32_t member);

    TRaidInfo FInfo;
    TRaidGrid FGrid;
    std::vector<int> FWidths;
    int32_t FPopupDrive = -1;
    int64_t FPopupOffset = 0;
    QScrollArea* sbMain = nullptr;
    TRaidGridView* dgMain = nullptr;
    QWidget* pnEmpty = nullptr;
    QLabel* lblEmpty = nullptr;
    QMenu* pmMain = nullptr;
    QAction *actHexViewer = nullptr, *actProperties = nullptr;
};
