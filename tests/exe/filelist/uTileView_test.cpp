// Tiles of the file list: the lines of drives and files, the cached usage
// bars, and what a painted tile holds.
#include "exe/filelist/uTileView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QKeyEvent>
#include <QListView>
#include <QPainter>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyle>

#include "exe/filelist/uFileList.h"

#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/catalog/e_uFolders.h"
#include "engine/fat/e_uFAT.h"
#include "foundation/gui/uDrawing.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uFunctions.h"

namespace {

// Swaps the global drive list and catalog for four made-up drives and two entries, one for each
// case the tile code tells apart: free space known, physical, unknown and impossible.
class TileViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LoadCommonLanguage("English"));
        // The real drives are kept aside by a swap, and TearDown swaps them back after clearing
        // the made-up entries.
        savedDrives_.swap(Drives.List);
        Files.ClearAll();
        Folders.Reset();
        volume_ = AddDrive("Data", dtVolume, 1 << 20);         // 1 MiB free of 2 MiB
        disk_ = AddDrive("Disk 0", dtPhysical, -1);
        unknown_ = AddDrive("Card", dtVolume, -1);             // free space not known
        odd_ = AddDrive("Odd", dtVolume, int64_t(8) << 20);    // more free than the drive holds
        // roots_ follows the order of this list: 0 is the volume, 1 the physical disk, 2 the card
        // and 3 the odd drive. The tests use these indexes directly.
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

    // Each drive has 4096 sectors of 512 bytes, 2 MiB in all, against which freeSize is judged; -1
    // means not known. Returns the index of the new drive in Drives.List.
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
    // A root has CLUSTER_UNSELECTED as parent and CLUSTER_ROOT_DIR as its own cluster. AddFile()
    // uses the latter as parent, which is what places its entries under the root of volume_.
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
        // The growing count gives each entry a cluster of its own: after four roots the photo gets
        // 104 and the folder 105. The tests that add entries themselves use 500 and 501, out of
        // this range.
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
    // The whole size, 4096 * 512 bytes = 2 MiB, not the 1 MiB that is free.
    EXPECT_EQ(drive.Line3.toStdString(), FormatDriveSize(int64_t(2) << 20) + " [FAT32]");

    const TTileLines photo = TileLinesOf(file_, false);
    EXPECT_EQ(photo.Caption, QStringLiteral("photo.jpg"));
    // -1 stands for no usage bar; files never have one.
    EXPECT_EQ(photo.BarDrive, -1);
    EXPECT_EQ(photo.Line2.toStdString(), Files.GetType("photo.jpg"));
    EXPECT_EQ(photo.Line3.toStdString(), FormatSize(300 << 10, 0));

    const TTileLines docs = TileLinesOf(folder_, false);
    // A folder shows its type text like a file does, but no size line.
    EXPECT_EQ(docs.Line2.toStdString(), Lang_e_General[6]);
    EXPECT_TRUE(docs.Line3.isEmpty());

    // A drive's root shown among files is a folder like any other; a bad number gives nothing.
    EXPECT_EQ(TileLinesOf(roots_[0], false).BarDrive, -1);
    // A number past the end of the catalog must give empty lines and not read beyond it.
    EXPECT_TRUE(TileLinesOf(Files.Count() + 5, true).Caption.isEmpty());
}

TEST_F(TileViewTest, UsageBarsOnlyForDrivesWithAKnownFreeSpace)
{
    TTileUsageBars bars;
    // One row for each reason to have a bar or not, so a failure names its case.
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
    // An equal cacheKey means the same pixmap came back; drawing it again would give a new key.
    EXPECT_EQ(bars.Get(volume_, 120)->cacheKey(), first->cacheKey());  // drawn once
    EXPECT_EQ(bars.Get(volume_, 200)->width(), 200);                   // redrawn at the new width
    // Five drive numbers were asked for, but 99 leaves no entry, and the two widths of volume_
    // share one, the later replacing the earlier.
    EXPECT_EQ(bars.Count(), 4u);  // one entry per drive, those without a bar too
    bars.Clear();
    EXPECT_EQ(bars.Count(), 0u);
}

TEST_F(TileViewTest, PaintedTileShowsTheBarOnlyWhereThereIsOne)
{
    QStandardItemModel model;
    for (int64_t n : roots_) {
        auto* item = new QStandardItem(QString::number(n));
        // The delegate finds the drive through the catalog number in UserRole; the item's text is
        // only a label.
        item->setData(QVariant::fromValue<qlonglong>(n), Qt::UserRole);
        model.appendRow(item);
    }
    TTileDelegate delegate;
    // Tells the delegate that the rows are drives; a root shown among files has no bar.
    delegate.DriveContent = [] { return true; };
    const QColor used = BgrColor(ColorUsageUsed);
    // Paints one row into an image of its own and counts the pixels that match the used colour
    // exactly. The painter is ended before the image is read, so the drawing is complete.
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
    // Half of 170 is 85 pixels in one line of the bar, so more than 100 takes at least two lines
    // and a single stray line would not pass.
    EXPECT_GT(usedPixels(0), 100);  // half of a bar about 170 pixels wide
    EXPECT_EQ(usedPixels(1), 0);
    EXPECT_EQ(usedPixels(2), 0);
}

// A selected tile keeps its caption: drawn in the highlighted text colour on
// the selection, where an unselected one has it in the text colour.
TEST_F(TileViewTest, SelectedTileKeepsItsCaption)
{
    QStandardItemModel model;
    auto* item = new QStandardItem(QStringLiteral("Disk"));
    // The physical disk is used because it has no usage bar, whose colours could be counted as
    // text or background.
    item->setData(QVariant::fromValue<qlonglong>(roots_[1]), Qt::UserRole);
    model.appendRow(item);
    TTileDelegate delegate;
    delegate.DriveContent = [] { return true; };
    // The unselected pass is the control: it shows that the method of counting finds a caption
    // where one surely is.
    for (const bool selected : {false, true}) {
        QImage image(240, 60, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        QStyleOptionViewItem option;
        option.rect = image.rect();
        option.palette = QApplication::palette();
        option.font = QApplication::font();
        // State_Active matters: the expected colours below come from the Active group of the
        // palette, and an inactive selection can have others.
        option.state = QStyle::State_Enabled | QStyle::State_Active | (selected ? QStyle::State_Selected : QStyle::State_None);
        delegate.paint(&painter, option, model.index(0, 0));
        painter.end();
        const QColor text = option.palette.color(QPalette::Active, selected ? QPalette::HighlightedText : QPalette::Text);
        const QColor background = selected ? option.palette.color(QPalette::Active, QPalette::Highlight) : QColor(Qt::white);
        // The caption's line, right of the 48-pixel icon.
        const auto near = [](const QColor& a, const QColor& b) {
            // Adds up the differences of the three channels, so the softened edges of letters
            // count too. Against black, (15, 15, 15) differs by 45 and counts; (25, 25, 25)
            // differs by 75 and does not.
            return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 60;
        };
        int textPixels = 0, backgroundPixels = 0;
        // Starting at x = 60 leaves out the icon and its margin. That leaves 180 by 60 pixels,
        // 10800 in all, of which the background must fill at least 1000.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 60; x < image.width(); ++x) {
                textPixels += near(image.pixelColor(x, y), text);
                backgroundPixels += image.pixelColor(x, y) == background;
            }
        EXPECT_GT(textPixels, 15) << "selected " << selected;
        EXPECT_GT(backgroundPixels, 1000) << "selected " << selected;
    }
}

// A text thumbnail (a document's first words, stored in place of a picture)
// is drawn in the thumbnail view: the words in faded text on the light shade.
TEST_F(TileViewTest, TextThumbnailsAreDrawnAsTheirWords)
{
    TFileInfo info;
    TFiles::ClearInfo(info, volume_);
    info.strName = "report.doc";
    info.FirstCluster = 501;
    info.aSize = 4096;
    // Received with Text set and no Image is what makes this a text thumbnail.
    info.Thumbnail.Received = true;
    info.Thumbnail.Text = "Quarterly report of the northern office: sales grew in every month of the year";
    const int64_t doc = Files.Add(info, CLUSTER_ROOT_DIR, false);

    // ViewCategory is global and ChangeViewCategory() below changes it, so it is put back at the
    // end.
    const TViewCategory savedCategory = ViewCategory;
    TfrFileList list;
    list.resize(700, 500);
    // The list is shown first, as the view needs its real size for the layout and the grab.
    list.show();
    list.ChangeViewCategory(vcFiles);
    list.ChangeViewStyle(5);
    list.AddFilesToList(roots_[0], -1, false);
    QListView* view = list.IconsView();
    // Lays the items out now; the view would otherwise put it off, and visualRect() could give
    // outdated cells.
    view->doItemsLayout();
    // Finds the file's cell and counts in a picture of the viewport the pixels of the light shade,
    // matched exactly, and those close to the faded text colour. visualRect() and the grab both
    // use viewport coordinates, so no conversion is needed.
    const auto cellCounts = [&](int64_t n) {
        const QModelIndex index = list.Model()->IndexOfFile(n);
        EXPECT_TRUE(index.isValid());
        const QRect cell = view->visualRect(index);
        const QImage shot = view->viewport()->grab().toImage();
        const QColor shade = GetWindowShadeLight(), faded = GetFadedTextColor();
        int shadePixels = 0, textPixels = 0;
        // Also limited by the picture's size, since a cell may reach past the visible part.
        for (int y = cell.top(); y <= cell.bottom() && y < shot.height(); ++y)
            for (int x = cell.left(); x <= cell.right() && x < shot.width(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                shadePixels += c.rgb() == shade.rgb();
                textPixels += std::abs(c.red() - faded.red()) + std::abs(c.green() - faded.green()) +
                                  std::abs(c.blue() - faded.blue()) < 40;
            }
        return std::pair{shadePixels, textPixels};
    };
    const auto [shade, text] = cellCounts(doc);
    const int size = view->iconSize().width();
    // The words cover part of the square, so half of its area is asked for; a plain icon below
    // must stay under a quarter.
    EXPECT_GT(shade, size * size / 2) << "the shaded square";
    EXPECT_GT(text, 40) << "the words on it";
    // A file without a thumbnail keeps its icon: no shaded square.
    EXPECT_LT(cellCounts(file_).first, size * size / 4);

    // The picture itself: the words start at the top left, the bottom right stays shade.
    const QImage picture = TextThumbnailPicture(info.Thumbnail.Text).toImage();
    EXPECT_EQ(picture.size(), QSize(114, 114));
    // Near the bottom right corner, whose last pixel is (113, 113): this text is too short to
    // reach it.
    EXPECT_EQ(picture.pixelColor(110, 110).rgb(), GetWindowShadeLight().rgb());
    bool ink = false;
    // Stops at the first pixel that differs from the shade, which is enough to prove that
    // something is written at the top left.
    for (int y = 6; y < 20 && !ink; ++y)
        for (int x = 6; x < 60 && !ink; ++x) ink = picture.pixelColor(x, y).rgb() != GetWindowShadeLight().rgb();
    EXPECT_TRUE(ink);
    ViewCategory = savedCategory;
}

// The thumbnail view draws a file's stored picture fitted into its square,
// whole and not cropped, with the file's name below it.
TEST_F(TileViewTest, ThumbnailsAreFittedWithTheNameBelow)
{
    // Twice as wide as high, so that fitting, cropping and stretching to a square each give a
    // different box.
    QImage picture(200, 100, QImage::Format_RGB32);
    picture.fill(QColor(220, 20, 20));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, "JPEG", 95));
    TFileInfo info;
    TFiles::ClearInfo(info, volume_);
    info.strName = "wide.jpg";
    info.FirstCluster = 500;
    info.aSize = jpeg.size();
    info.Thumbnail.Received = true;
    // The catalog keeps the encoded JPEG bytes, so this test also covers decoding them.
    info.Thumbnail.Image.assign(jpeg.begin(), jpeg.end());
    const int64_t wide = Files.Add(info, CLUSTER_ROOT_DIR, false);

    const TViewCategory savedCategory = ViewCategory;
    TfrFileList list;
    list.resize(700, 500);
    list.show();
    list.ChangeViewCategory(vcFiles);
    list.ChangeViewStyle(5);
    list.AddFilesToList(roots_[0], -1, false);
    QListView* view = list.IconsView();
    ASSERT_TRUE(view->isVisible());
    view->doItemsLayout();
    const QModelIndex index = list.Model()->IndexOfFile(wide);
    ASSERT_TRUE(index.isValid());
    EXPECT_EQ(index.data().toString(), QStringLiteral("wide.jpg"));
    const QRect cell = view->visualRect(index);
    const QImage shot = view->viewport()->grab().toImage();
    // The red picture's box within the cell, and text pixels below it.
    QRect red;
    for (int y = cell.top(); y <= cell.bottom() && y < shot.height(); ++y)
        for (int x = cell.left(); x <= cell.right() && x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            // JPEG does not keep colours exactly, and scaling blends the edges, so a range of reds
            // is accepted. Each hit widens the box, starting from an empty rectangle.
            if (c.red() > 180 && c.green() < 80 && c.blue() < 80) red |= QRect(x, y, 1, 1);
        }
    const int size = view->iconSize().width();
    EXPECT_NEAR(red.width(), size, 2) << "the picture's whole width";
    // With a square of 96 pixels, for example, the picture must be 96 wide and 48 high; cropped,
    // it would be 96 high.
    EXPECT_NEAR(red.height(), size / 2, 2) << "the picture's whole height, not cropped to a square";
    const QColor text = view->palette().color(QPalette::Text);
    int textPixels = 0;
    // Begins just below the picture, skipping a line for its blended edge, so that only the name
    // is counted.
    for (int y = red.bottom() + 2; y <= cell.bottom() && y < shot.height(); ++y)
        for (int x = cell.left(); x <= cell.right() && x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            textPixels += std::abs(c.red() - text.red()) + std::abs(c.green() - text.green()) + std::abs(c.blue() - text.blue()) < 60;
        }
    EXPECT_GT(textPixels, 20) << "the name under the picture";
    ViewCategory = savedCategory;
}

// The drive list in the icon and tile views: a header before each group of
// drives, on a line of its own as wide as the view; Left and Right stay
// within the focused drive's group, Down goes on to the next group.
TEST_F(TileViewTest, DriveListGroupsInEveryViewAndArrowKeysWithinAGroup)
{
    const TViewCategory savedCategory = ViewCategory;
    TfrFileList list;
    list.resize(900, 600);
    list.show();
    list.ChangeViewCategory(vcDrives);
    QListView* view = list.IconsView();
    const QString others = QString::fromStdString(Lang_e_Drives[2]);
    const QString physical = QString::fromStdString(Lang_e_Drives[1]);
    // The three styles share IconsView() but lay it out differently, so the rows are checked in
    // each one anew.
    for (const int32_t style : {4, 0, 2}) {
        SCOPED_TRACE(style);
        list.ChangeViewStyle(style);
        list.AddDrivesToList(-1);
        ASSERT_TRUE(view->isVisible());
        view->doItemsLayout();
        const QAbstractItemModel* model = view->model();
        QStringList headers;
        int lastHeaderBottom = -1;
        int32_t headerGroup = -1;
        // The top of the first drive met in each group, used below to compare the groups'
        // positions.
        std::map<int32_t, int> topOfGroup;
        for (int r = 0; r < model->rowCount(); ++r) {
            const QModelIndex index = model->index(r, 0);
            const QRect rect = view->visualRect(index);
            if (index.data(TFileListModel::GroupHeaderRole).toBool()) {
                headers << index.data().toString();
                EXPECT_FALSE(index.flags() & Qt::ItemIsSelectable);
                // A header has to fill its line, or a drive could be placed beside it. The
                // allowance covers a scroll bar and a few pixels of margin.
                EXPECT_GE(rect.width(), view->viewport()->width() - view->style()->pixelMetric(QStyle::PM_ScrollBarExtent) - 4);
                EXPECT_GT(rect.top(), lastHeaderBottom);
                lastHeaderBottom = rect.bottom();
                // -1 makes the next drive decide which group this header stands for; the drives
                // after it must then agree until another header comes.
                headerGroup = -1;
                continue;
            }
            const int64_t n = list.Model()->FileNumber(index);
            ASSERT_GE(n, 0);
            const int32_t group = Drives.GetViewGroup(Files.DriveNumber(n));
            if (headerGroup < 0) headerGroup = group;
            EXPECT_EQ(group, headerGroup) << "a header between every two groups";
            EXPECT_GT(rect.top(), lastHeaderBottom) << "drives below their header";
            if (!topOfGroup.count(group)) topOfGroup[group] = rect.top();
        }
        // Data, Card and Odd make the 3, Disk 0 the 1. The disk was added second but is listed
        // last, so the rows follow the groups and not the order in Drives.List.
        EXPECT_EQ(headers, (QStringList{others + QStringLiteral(" (3)"), physical + QStringLiteral(" (1)")}));
        EXPECT_GT(topOfGroup[7], topOfGroup[6]);
        // The model has six rows here, two of them headers.
        EXPECT_EQ(list.Dump().size(), 4) << "the dump lists drives only";
    }

    // Tiles of one group stand side by side; the keys walk them and stop at
    // the group's ends.
    list.ChangeViewStyle(4);
    // Filled again because the style has changed since the loop's last pass.
    list.AddDrivesToList(roots_[0]);
    view->doItemsLayout();
    view->setFocus();
    std::vector<int64_t> group6;
    // Collected in the order shown, so neighbours in group6 are neighbours for the arrow keys.
    for (int64_t n : list.Model()->Items())
        if (Drives.GetViewGroup(Files.DriveNumber(n)) == 6) group6.push_back(n);
    ASSERT_EQ(group6.size(), 3u);
    // sendEvent() handles the key before it returns, so the selection read next is already the new
    // one.
    auto press = [&](Qt::Key key) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(view, &event);
        return list.GetSelected();
    };
    list.SelectItem(group6[0]);
    EXPECT_EQ(press(Qt::Key_Right), group6[1]);
    EXPECT_EQ(press(Qt::Key_Right), group6[2]);
    EXPECT_EQ(press(Qt::Key_Right), group6[2]) << "the group's end";
    EXPECT_EQ(press(Qt::Key_Left), group6[1]);
    list.SelectItem(roots_[1]);
    // Left must not go back to the last volume, although that drive precedes this one in the list.
    EXPECT_EQ(press(Qt::Key_Left), roots_[1]) << "the physical drive is alone in its group";
    EXPECT_EQ(press(Qt::Key_Right), roots_[1]);
    // Clicking a header selects nothing.
    const QModelIndex header = view->model()->index(0, 0);
    ASSERT_TRUE(header.data(TFileListModel::GroupHeaderRole).toBool());
    // ClearAndSelect first drops the physical drive selected above. The header lacks
    // ItemIsSelectable, so nothing takes its place.
    view->selectionModel()->select(header, QItemSelectionModel::ClearAndSelect);
    EXPECT_TRUE(list.GetSelectedFiles().empty());
    ViewCategory = savedCategory;
}

}  // namespace
