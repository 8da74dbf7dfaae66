// The file list over the catalog: its rows are entry numbers, so a drive that
// leaves (its entries dropped, those behind them renumbered) must never make
// the list show other entries than the folder's.
#include "exe/filelist/uFileList.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QListView>
#include <QTreeView>

#include "engine/catalog/e_uFiles.h"
#include "engine/catalog/e_uFolders.h"
#include "engine/discovery/e_uSubDrives.h"
#include "engine/drives/e_uDrives.h"
#include "engine/fat/e_uFAT.h"
#include "foundation/uCommonLanguage.h"

namespace {

class FileListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LoadCommonLanguage("English"));
        savedDrives_.swap(Drives.List);
        Files.ClearAll();
        Folders.Reset();
    }
    void TearDown() override
    {
        Folders.Reset();
        Files.ClearAll();
        Drives.List.swap(savedDrives_);
        Drives.Current = -1;
    }

    // A volume with its root entry and the named files in its root folder.
    static int32_t AddVolume(const std::string& caption, const std::vector<std::string>& names)
    {
        TDriveInfo drive;
        drive.Caption = caption;
        drive.DriveTypes = {dtVolume};
        drive.FileSystem = fsFAT32;
        drive.BytesPerSector = 512;
        drive.SectorsCount = 4096;
        const int32_t d = Drives.Add(drive, false);
        TFileInfo root;
        TFiles::ClearInfo(root, d);
        root.strName = caption;
        root.blnFolder = true;
        root.FirstCluster = CLUSTER_ROOT_DIR;
        Files.Add(root, CLUSTER_UNSELECTED, false);
        for (const std::string& name : names) {
            TFileInfo info;
            TFiles::ClearInfo(info, d);
            info.strName = name;
            info.FirstCluster = 100 + Files.Count();
            info.aSize = 10;
            Files.Add(info, CLUSTER_ROOT_DIR, false);
        }
        return d;
    }
    static int64_t Entry(int32_t drive, const std::string& name)
    {
        for (int64_t n = 0; n < Files.Count(); ++n)
            if (Files.DriveNumber(n) == drive && Files.Name(n) == name) return n;
        return -1;
    }
    static QStringList Names(const TfrFileList& list)
    {
        QStringList names;
        for (const QString& row : list.Dump()) names << row.section(QLatin1Char('\t'), 0, 0);
        return names;
    }

    TDriveList savedDrives_;
};

}  // namespace

// A drive listed before the shown one leaves: the list keeps the folder's
// entries, the selected one stays selected, and rows of the drive that left go.
TEST_F(FileListTest, AnotherDriveLeavingKeepsTheRowsAndTheSelection)
{
    const int32_t gone = AddVolume("Gone", {"g1.txt", "g2.txt", "g3.txt"});
    const int32_t shown = AddVolume("Shown", {"a.txt", "b.txt", "c.txt"});
    TfrFileList list;
    list.resize(400, 300);
    list.show();
    list.ChangeViewCategory(vcFiles);
    list.ChangeViewStyle(1);
    list.AddFilesToList(Entry(shown, "Shown"), Entry(shown, "b.txt"), false);
    ASSERT_EQ(Names(list), (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")}));
    ASSERT_EQ(list.GetSelected(), Entry(shown, "b.txt"));

    DeleteDrive(gone);
    const int32_t now = shown - 1;
    EXPECT_EQ(Names(list), (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")}));
    EXPECT_EQ(list.GetSelected(), Entry(now, "b.txt"));

    // The shown drive's own entries leave: its rows go, none stands for another entry.
    AddVolume("Later", {"l1.txt"});
    DeleteDrive(now);
    EXPECT_TRUE(Names(list).isEmpty()) << Names(list).join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(list.GetSelected(), -1);
}

// The list view gives every cell the width of the widest name, wherever it
// stands: no name is cut short while the list has room for it.
TEST_F(FileListTest, TheListViewsCellsFitTheWidestName)
{
    const std::string wide = "Deep analysis of a rather long name.txt";
    const int32_t d = AddVolume("Shown", {"a", wide, "z"});
    TfrFileList list;
    list.resize(900, 300);
    list.show();
    list.ChangeViewCategory(vcFiles);
    list.ChangeViewStyle(3);
    list.AddFilesToList(Entry(d, "Shown"), -1, false);
    ASSERT_EQ(Names(list).size(), 3);
    auto* view = list.findChild<QListView*>();
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->viewMode(), QListView::ListMode);
    QCoreApplication::processEvents();
    const QString name = QString::fromStdString(wide);
    int row = -1;
    for (int r = 0; r < view->model()->rowCount(); ++r)
        if (view->model()->index(r, 0).data().toString() == name) row = r;
    ASSERT_GE(row, 0);
    const QRect cell = view->visualRect(view->model()->index(row, 0));
    EXPECT_GE(cell.width(), view->fontMetrics().horizontalAdvance(name));

    // A wider name added later widens them again.
    const std::string wider = wide + " and then some more of it";
    TFileInfo info;
    TFiles::ClearInfo(info, d);
    info.strName = wider;
    info.FirstCluster = 900;
    info.aSize = 10;
    Files.Add(info, CLUSTER_ROOT_DIR, false);
    list.AddFileToList(Entry(d, wider), false);
    QCoreApplication::processEvents();
    const QString longer = QString::fromStdString(wider);
    for (int r = 0; r < view->model()->rowCount(); ++r)
        if (view->model()->index(r, 0).data().toString() == longer) row = r;
    EXPECT_GE(view->visualRect(view->model()->index(row, 0)).width(),
              view->fontMetrics().horizontalAdvance(longer));
    EXPECT_GE(view->visualRect(view->model()->index(0, 0)).width(),
              view->fontMetrics().horizontalAdvance(longer));
}
