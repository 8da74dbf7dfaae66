// The find-partitions dialog over drive lists made by hand and a fixture disk
// whose table is gone.
#include "exe/dialogs/uFindPartitions.h"

#include <QScopeGuard>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QApplication>

#include <filesystem>

#include "engine/discovery/e_uDiskImages.h"
#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/base/e_uReaderTable.h"
#include "engine/ntfs/e_uNTFS.h"
#include "exe/dialogs/uCreateImage.h"
#include "exe/dialogs/uCreateVirtualPartition.h"
#include "exe/dialogs/uDiskSize.h"
#include "foundation/gui/uHelpWindow.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uFunctions.h"
#include "foundation/uHelpLinks.h"
#include "foundation/uMessageHook.h"
#include "foundation/uMessageLoop.h"
#include "tests/support/Fixtures.h"

namespace {

// Declared ahead of the dialog in a test, so it is destroyed after it. It clears the two hooks
// because tests set them to lambdas that refer to their own locals.
struct DriveList {
    DriveList()
    {
        AllFileSystemReaders();
        Drives.Clear();
    }
    ~DriveList()
    {
        Files.ClearAll();
        Drives.Clear();
        OnShowMessageBox = nullptr;
        OnProcessMessages = nullptr;
    }
};

// Reads from this path fail, which one test uses to have a search end at once.
int32_t AddDrive(const std::string& caption, bool physical, int64_t first, int64_t sectors, int32_t bps)
{
    TDriveInfo d;
    d.Caption = caption;
    d.Drive = "/nonexistent/disk-" + caption;
    d.DriveTypes.Include(physical ? dtPhysical : dtVolume);
    d.FirstSector = first;
    d.SectorsCount = sectors;
    d.BytesPerSector = bps;
    return Drives.Add(d, false);
}

// The record covers the whole file in 512-byte sectors and is marked mounted as well as physical.
int32_t AddFixtureDisk()
{
    const std::string path = FixturePath("ps-mbr2048.img");
    TDriveInfo disk = ImageFileRecord(path, int64_t(std::filesystem::file_size(path)), 512, dtPhysical);
    disk.DriveTypes.Include(dtMounted);
    return Drives.Add(disk, false);
}

TEST(FindPartitionsDialog, FindIsEnabledOnlyWithASystemAndADriveWithSectors)
{
    struct Case {
        const char* what;
        int64_t sectors;
        bool anySystem;
        bool enabled;
    };
    // Each of the last two rows takes away one of the two conditions, so a button that looks at
    // one alone fails a row.
    for (const Case& c : {Case{"defaults", 100000, true, true}, Case{"nothing checked", 100000, false, false},
                          Case{"empty drive", 0, true, false}}) {
        SCOPED_TRACE(c.what);
        DriveList list;
        AddDrive("disk", true, 0, c.sectors, 512);
        TfFindPartitions dialog(0);
        EXPECT_EQ(dialog.Frame(), frOptions);
        if (!c.anySystem)
            for (QCheckBox* box : dialog.SystemBoxes()) box->setChecked(false);
        EXPECT_EQ(dialog.FindButton()->isEnabled(), c.enabled);
    }
}

TEST(FindPartitionsDialog, CheckBoxesStandForTheirSystems)
{
    DriveList list;
    AddDrive("disk", true, 0, 100000, 512);
    TfFindPartitions dialog(0);
    // By default the Windows systems and those of Linux; FAT is FAT16 and FAT32, not FAT12.
    const TFileSystems chosen = dialog.FileSystems();
    for (const char* name : {"NTFS", "exFAT", "FAT16", "FAT32", "Ext2", "Ext3", "Ext4", "XFS", "Btrfs"})
        EXPECT_TRUE(chosen.Contains(FileSystemByName(name))) << name;
    EXPECT_FALSE(chosen.Contains(FileSystemByName("FAT12")));
    EXPECT_FALSE(chosen.Contains(FileSystemByName("HFS+")));
    EXPECT_FALSE(chosen.Contains(FileSystemByName("ReFS")));  // only on a server system
    // Only Ext3 is put in, yet Ext2 is read back, because one box stands for both; NTFS is gone,
    // so the call replaces the earlier choice instead of adding to it.
    TFileSystems ext;
    ext.Include(FileSystemByName("Ext3"));
    dialog.SetFileSystems(ext);
    EXPECT_EQ(dialog.FileSystems().Contains(FileSystemByName("NTFS")), false);
    EXPECT_TRUE(dialog.FileSystems().Contains(FileSystemByName("Ext2")));
}

TEST(FindPartitionsDialog, OpenedForAVolumeSearchesItsDiskOverItsExtent)
{
    DriveList list;
    AddDrive("other", true, 0, 1000, 512);
    const int32_t disk = AddDrive("disk", true, 0, 100000, 4096);
    const int32_t volume = AddDrive("volume", false, 2048, 4096, 4096);
    Drives.List[disk].Volumes = {volume};
    // The dialog gets the volume's index, 2, and has to find the disk, 1, through Volumes; the
    // extent stays 2048 and 4096 because both records use the same sector size.
    TfFindPartitions dialog(volume);
    EXPECT_EQ(dialog.SelectedDrive(), disk);
    EXPECT_TRUE(dialog.Region()->PartialContent()->isChecked());
    EXPECT_EQ(dialog.Region()->FirstSector(), 2048);
    EXPECT_EQ(dialog.Region()->SectorsCount(), 4096);
}

TEST(FindPartitionsDialog, SearchListsEachFoundPartitionOnceAndStopKeepsTheDialogOpen)
{
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stopped" : "to the end");
        DriveList list;
        const int32_t disk = AddFixtureDisk();
        TfFindPartitions dialog(disk);
        bool finished = false;
        QObject::connect(&dialog, &QDialog::finished, [&] { finished = true; });
        int asked = 0;
        // The box asks whether to stop: IDOK ends the search, IDCANCEL lets it run on.
        OnShowMessageBox = [&](const std::string&, int, int) {
            ++asked;
            return stop ? IDOK : IDCANCEL;
        };
        // The button is pressed while the search runs (the second time it lets events through).
        int pumped = 0;
        OnProcessMessages = [&] {
            // The counter passes 2 once, so the button is pressed a single time and asked must be
            // 1 at the end.
            if (++pumped == 2) dialog.CancelButton()->click();
            QCoreApplication::processEvents();
        };
        ASSERT_TRUE(dialog.FindButton()->isEnabled());
        // Runs the whole search before returning, with the hook above called from inside it.
        dialog.FindButton()->click();
        EXPECT_EQ(asked, 1);
        EXPECT_FALSE(finished) << "the dialog stays open";
        EXPECT_EQ(dialog.Frame(), frResults);
        EXPECT_FALSE(Drives.CanSearch);
        EXPECT_EQ(dialog.ProgressBar()->value(), 0);
        EXPECT_TRUE(dialog.NothingLabel()->isHidden()) << "found something, or stopped";
        if (stop) {
            // Stopped on the second round, the search has not met all four partitions.
            EXPECT_LT(dialog.Partitions()->topLevelItemCount(), 4);
        } else {
            // Met again at their backup boot sectors, listed once each.
            ASSERT_EQ(dialog.Partitions()->topLevelItemCount(), 4);
            EXPECT_EQ(dialog.Partitions()->topLevelItem(0)->text(1).toStdString(), "NTFS");
        }
        // Back to the options, then closing.
        dialog.FindButton()->click();
        EXPECT_EQ(dialog.Frame(), frOptions);
        // The hook was for the running search only. With no search running, Cancel closes the
        // dialog without asking.
        OnProcessMessages = nullptr;
        dialog.CancelButton()->click();
        EXPECT_TRUE(finished);
    }
}

// At the dialog's own size the system and size columns show their headers
// and values whole ("Size", "128 MB", not "Siz" and "128 MI"); the name takes the rest.
TEST(FindPartitionsDialog, TheColumnsShowTheirTextsWhole)
{
    DriveList list;
    const int32_t disk = AddDrive("Disk 1", true, 0, 262144 * 4, 512);
    // 262,144 sectors of 512 bytes are 134,217,728 bytes, the 128 MB expected in the size column.
    const int32_t found = AddDrive("Found partition 1", false, 2048, 262144, 512);
    Drives.List[size_t(found)].FileSystem = fsNTFS;
    TfFindPartitions dialog(disk);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // A search of a disk that cannot be read ends at once, on the results.
    ASSERT_TRUE(dialog.FindButton()->isEnabled());
    dialog.FindButton()->click();
    ASSERT_EQ(dialog.Frame(), frResults);
    // Reports a find by hand, since the unreadable disk yields none.
    dialog.PartitionFound(found);
    QCoreApplication::processEvents();
    QTreeWidget* view = dialog.Partitions();
    ASSERT_EQ(view->topLevelItemCount(), 1);
    QTreeWidgetItem* item = view->topLevelItem(0);
    EXPECT_EQ(item->text(2).toStdString(), FormatSize(int64_t(262144) * 512));
    const QFontMetrics metrics = view->fontMetrics();
    int total = 0;
    for (int column = 0; column < 3; ++column) {
        SCOPED_TRACE(column);
        const int width = view->header()->sectionSize(column);
        total += width;
        EXPECT_GE(width, view->header()->sectionSizeHint(column)) << "header text cut";
        if (column > 0) {
            // The 8 pixels leave room for the cell's margins around the text.
            EXPECT_GE(width, metrics.horizontalAdvance(item->text(column)) + 8) << "value cut";
        }
    }
    // Wide enough columns must not be paid for by a list that scrolls sideways.
    EXPECT_LE(total, view->viewport()->width()) << "a column reaches past the list";
    // The name column, which gives way to the others, still keeps 120 pixels.
    EXPECT_GE(view->header()->sectionSize(0), 120);
}

TEST(FindPartitionsDialog, ASearchThatFindsNothingSaysSo)
{
    DriveList list;
    const int32_t disk = AddFixtureDisk();
    TfFindPartitions dialog(disk);
    TFileSystems xfs;
    xfs.Include(FileSystemByName("XFS"));
    dialog.SetFileSystems(xfs);  // the disk holds NTFS, FAT and exFAT only
    dialog.FindButton()->click();
    EXPECT_EQ(dialog.Frame(), frResults);
    EXPECT_EQ(dialog.Partitions()->topLevelItemCount(), 0);
    EXPECT_FALSE(dialog.NothingLabel()->isHidden());
    EXPECT_FALSE(dialog.NothingLabel()->text().isEmpty());
    // Going back hides the message, so it does not linger into the next search.
    dialog.FindButton()->click();  // back to the options
    EXPECT_TRUE(dialog.NothingLabel()->isHidden());
}

TEST(FindPartitionsDialog, PickingAPartitionReturnsIt)
{
    DriveList list;
    const int32_t disk = AddFixtureDisk();
    TfFindPartitions dialog(disk);
    dialog.FindButton()->click();
    // ASSERT, because topLevelItem(0) is null for an empty list and the item is used at once.
    ASSERT_GT(dialog.Partitions()->topLevelItemCount(), 0);
    QTreeWidgetItem* item = dialog.Partitions()->topLevelItem(0);
    dialog.Partitions()->setCurrentItem(item);
    // Emitted by hand, as which click or key activates an item depends on the platform's style.
    emit dialog.Partitions()->itemActivated(item, 0);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // The row carries its index in Drives as user data of column 0, and that is what the dialog
    // hands back.
    EXPECT_EQ(dialog.PickedDrive(), item->data(0, Qt::UserRole).toInt());
    EXPECT_TRUE(Drives.List[dialog.PickedDrive()].DriveTypes.Contains(dtFound));
}

// Finds the dialog from outside, as the Show functions below give no pointer to it while it is
// open. Hidden windows are passed over; null means that no visible window has the name or that it
// is not a QDialog.
QDialog* OpenDialog(const char* name)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String(name) && w->isVisible()) return qobject_cast<QDialog*>(w);
    return nullptr;
}

TEST(RegionDialogs, HelpButtonF1AndThePlaceLeftThisRun)
{
    ASSERT_TRUE(LoadCommonLanguage("English"));
    DriveList list;
    AddDrive("disk", true, 0, 100000, 512);
    std::vector<std::string> messages;
    OnShowMessageBox = [&](const std::string& text, int, int) {
        messages.push_back(text);
        return IDOK;
    };
    std::vector<std::string> pages;
    OnShowHelpFile = [&](const std::string& file) { pages.push_back(std::filesystem::path(file).filename().string()); };
    // DriveList does not clear this hook, so the guard does it on every way out, a failed ASSERT
    // included.
    const auto unhook = qScopeGuard([] { OnShowHelpFile = nullptr; });
    struct Case {
        const char* name;
        std::function<void()> show;
        const char* page;
    };
    const Case cases[] = {
        {"fFindPartitions", [] { ShowFindPartitions(0); }, "using_find_partitions.html"},
        {"fCreateVirtualPartition", [] { ShowCreateVirtualPartition(0); }, "using_virtual_partition.html"},
        {"fCreateImage", [] { ShowCreateImage(0); }, "using_disk_images.html"},
    };
    for (const Case& c : cases) {
        // With no stored place left, the first showing is not affected by an earlier row.
        FormPositions.clear();
        messages.clear();
        pages.clear();
        bool seen = false;
        // c.show() blocks until the dialog closes, so the work is queued first and runs in the
        // dialog's own event loop. An ASSERT in the lambda leaves only the lambda, so seen tells
        // the outer test that it got through.
        QTimer::singleShot(0, [&] {
            QDialog* dialog = OpenDialog(c.name);
            ASSERT_NE(dialog, nullptr) << c.name;
            auto* help = dialog->findChild<QPushButton*>(QStringLiteral("btnHelp"));
            ASSERT_NE(help, nullptr) << c.name;
            EXPECT_EQ(help->text().toStdString(), Lang_e_Controls[2]) << c.name;
            help->click();
            dialog->activateWindow();
            // F1 is sent to the window, so the window must be active before the key is pressed.
            EXPECT_TRUE(QTest::qWaitForWindowActive(dialog)) << c.name;
            QTest::keyClick(dialog->windowHandle(), Qt::Key_F1);
            dialog->move(123, 45);
            seen = true;
            dialog->reject();
        });
        c.show();
        ASSERT_TRUE(seen) << c.name;
        // The help beside the test program: the button and F1 open the dialog's own page.
        EXPECT_TRUE(messages.empty()) << c.name;
        EXPECT_EQ(pages, std::vector<std::string>(2, c.page)) << c.name;
        QPoint placed;
        // The second showing only reads its place: the first was moved to 123, 45 and rejected, so
        // closing without accepting has to store the position too.
        QTimer::singleShot(0, [&] {
            QDialog* dialog = OpenDialog(c.name);
            ASSERT_NE(dialog, nullptr) << c.name;
            placed = dialog->pos();
            dialog->reject();
        });
        c.show();
        EXPECT_EQ(placed, QPoint(123, 45)) << c.name;
    }
    // The positions are global and would otherwise carry over into later tests.
    FormPositions.clear();
}

}  // namespace
