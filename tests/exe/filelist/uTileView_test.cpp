// Tiles of the file list: the lines of drives and files, the cached usage
// bars, and what a painted tile holds.
#include "exe/filelist/uTileView.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QStandardItemModel>

#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/catalog/e_uFolders.h"
#include "engine/fat/e_uFAT.h"
#include "foundation/gui/uDrawing.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uFunctions.h"

namespace {

class TileViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LoadCommonLanguage("English"));
        savedDrives_.swap(Drives.List);
        Files.ClearAll();
        Folders.Reset();
        volume_ = AddDrive("Data", dtVolume, 1 << 20);         // 1 MiB free of 2 MiB
        disk_ = AddDrive("Disk 0", dtPhysical, -1);
        unknown_ = AddDrive("Card", dtVolume, -1);             // free space not known
        odd_ = AddDrive("Odd", dtVolume, int64_t(8) << 20);    // more free than the drive holds
        for (int32_t d : {volume_, disk_, unknown_, odd_}) roots_.push_back(AddRoot(d));
        file_ = AddFile("photo.jpg", false, 300 << 10);
        folder_ = AddFile("docs", true, 0);
    }
    void TearDown() override
    {
        Folders.Reset();
        Files.ClearAll();
        Drives.List.swap(savedDrives_);
    }

    static int32_t AddDrive(const std::string& caption, TDriveType type, int64_t freeSize)
    {
        TDriveInfo drive;
        drive.Caption = caption;
        drive.DriveTypes = {type};
        drive.FileSystem = type == dtPhysical ? fsUnknown : fsFAT32;
        drive.BytesPerSector = 512;
        drive.SectorsCount = 4096;
        drive.aFreeSize = freeSize;
        Drives.List.push_back(drive);
        return static_cast<int32_t>(Drives.List.size()) - 1;
    }
    static int64_t AddRoot(int32_t drive)
    {
        TFileInfo info;
        TFiles::ClearInfo(info, drive);
        info.strName = Drives.List[static_cast<size_t>(drive)].Caption;
        info.blnFolder = true;
        info.FirstCluster = CLUSTER_ROOT_DIR;
        return Files.Add(info, CLUSTER_UNSELECTED, false);
    }
    int64_t AddFile(const std::string& name, bool folder, int64_t size)
    {
        TFileInfo info;
        TFiles::ClearInfo(info, volume_);
        info.strName = name;
        info.blnFolder = folder;
        info.FirstCluster = 100 + Files.Count();
        info.aSize = size;
        return Files.Add(info, CLUSTER_ROOT_DIR, false);
    }

    TDriveList savedDrives_;
    int32_t volume_ = -1, disk_ = -1, unknown_ = -1, odd_ = -1;
    std::vector<int64_t> roots_;
    int64_t file_ = -1, folder_ = -1;
};

TEST_F(TileViewTest, LinesOfDrivesAndFiles)
{
    const TTileLines drive = TileLinesOf(roots_[0], true);
    EXPECT_EQ(drive.Caption, QStringLiteral("Data"));
    EXPECT_EQ(drive.BarDrive, volume_);
    EXPECT_EQ(drive.Line3.toStdString(), FormatDriveSize(int64_t(2) << 20) + " [FAT32]");

    const TTileLines photo = TileLinesOf(file_, false);
    EXPECT_EQ(photo.Caption, QStringLiteral("photo.jpg"));
    EXPECT_EQ(photo.BarDrive, -1);
    EXPECT_EQ(photo.Line2.toStdString(), Files.GetType("photo.jpg"));
    EXPECT_EQ(photo.Line3.toStdString(), FormatSize(300 << 10, 0));

    const TTileLines docs = TileLinesOf(folder_, false);
    EXPECT_EQ(docs.Line2.toStdString(), Lang_e_General[6]);
    EXPECT_TRUE(docs.Line3.isEmpty());

    // A drive's root shown among files is a folder like any other; a bad number gives nothing.
    EXPECT_EQ(TileLinesOf(roots_[0], false).BarDrive, -1);
    EXPECT_TRUE(TileLinesOf(Files.Count() + 5, true).Caption.isEmpty());
}

TEST_F(TileViewTest, UsageBarsOnlyForDrivesWithAKnownFreeSpace)
{
    TTileUsageBars bars;
    struct Case {
        const char* what;
        int32_t drive;
        bool bar;
    };
    const Case cases[] = {
        {"volume with free space", volume_, true},
        {"physical disk", disk_, false},
        {"free space unknown", unknown_, false},
        {"free space above the size", odd_, false},
        {"no such drive", 99, false},
    };
    for (const Case& c : cases) {
        const QPixmap* bar = bars.Get(c.drive, 120);
        EXPECT_EQ(bar != nullptr, c.bar) << c.what;
        if (bar) EXPECT_EQ(bar->width(), 120) << c.what;
    }
    const QPixmap* first = bars.Get(volume_, 120);
    EXPECT_EQ(bars.Get(volume_, 120)->cacheKey(), first->cacheKey());  // drawn once
    EXPECT_EQ(bars.Get(volume_, 200)->width(), 200);                   // redrawn at the new width
    EXPECT_EQ(bars.Count(), 4u);  // one entry per drive, those without a bar too
    bars.Clear();
    EXPECT_EQ(bars.Count(), 0u);
}

TEST_F(TileViewTest, PaintedTileShowsTheBarOnlyWhereThereIsOne)
{
    QStandardItemModel model;
    for (int64_t n : roots_) {
        auto* item = new QStandardItem(QString::number(n));
        item->setData(QVariant::fromValue<qlonglong>(n), Qt::UserRole);
        model.appendRow(item);
    }
    TTileDelegate delegate;
    delegate.DriveContent = [] { return true; };
    const QColor used = BgrColor(ColorUsageUsed);
    const auto usedPixels = [&](int row) {
        QImage image(240, 60, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        QStyleOptionViewItem option;
        option.rect = image.rect();
        option.state = QStyle::State_Enabled;
        delegate.paint(&painter, option, model.index(row, 0));
        painter.end();
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) count += image.pixelColor(x, y) == used;
        return count;
    };
    EXPECT_GT(usedPixels(0), 100);  // half of a bar about 170 pixels wide
    EXPECT_EQ(usedPixels(1), 0);
    EXPECT_EQ(usedPixels(2), 0);
}

}  // namespace
