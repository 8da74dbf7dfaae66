// The engineer commands of the main window: the "Write blocks to RAID"
// submenu and its test write on a member disk, the read test through an
// assembled array, and the "Autodetected RAIDs" window. Shown only when the
// Settings.ini key Main.EngineerMode is set.
#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/raid/e_uRaidVendors.h"

class QAction;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class TMainActions;

class TEngineerCommands {
public:
    // The drive of the file selected in the main list; -1 when none.
    std::function<int32_t()> OnGetSelectedDrive;

    // One item per block size of a RAID 5 (caption the size, data the size),
    // a separator, "RAID 1" (-1) and "JBOD" (-2); each runs the write test on
    // the selected drive.
    void RaidWriteBlocksCreateMenu(QMenu* parent);
    // Removes every item of the submenu, the last first.
    static void RaidWriteBlocksDestroyMenu(QMenu* parent);
    // The write test: asks first; blockSize -1 stands for RAID 1, -2 for JBOD.
    static void RaidWriteBlocks(int32_t driveNumber, int32_t blockSize);
    // The read test on an assembled array's drive; its verdict in a message box.
    static void RaidReadBlocks(int32_t driveNumber);
    // The "Autodetected RAIDs" window, modal.
    static void RaidShowInfo(QWidget* parent);

    // Fills or empties the write submenu of a list menu by the setting and
    // shows or hides the three commands.
    void PrepareMenu(QMenu* listMenu, TMainActions& actions, bool engineerMode);
};

// The memo of one autodetected array, one text per line.
std::vector<std::string> EngineerRaidInfoLines(const TRaidVendors::TEngineerItem& item);

class TfEngineerRaidInfo : public QDialog {
public:
    explicit TfEngineerRaidInfo(const std::vector<TRaidVendors::TEngineerItem>& items, QWidget* parent = nullptr);

    QTabWidget* Pages() const { return pcMain; }
    QLabel* NoItems() const { return lblNoItems; }
    QPushButton* OkButton() const { return btnOk; }
    QPlainTextEdit* Memo(int index) const;

private:
    QTabWidget* pcMain;
    QLabel* lblNoItems;
    QPushButton* btnOk;
    std::vector<QPlainTextEdit*> FMemos;
};
