/*
 * Tests the shared icon lists and the lookups that turn a file, folder or path into an index in
 * them. The lists are created once for the whole suite, and lookups may append pictures, so the
 * tests compare indexes and counts with each other instead of fixed totals. One index must mean
 * the same icon in each size, which is checked again after lookups. Check-box pictures and arrows
 * are compared pixel by pixel with their source lists.
 */
#include "foundation/gui/uSystemIcons.h"

#include <QImage>
#include <QPainter>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {
class SharedImageLists : public ::testing::Test {
protected:
    static void SetUpTestSuite() { CreateSharedImageLists(); }
    static void TearDownTestSuite() { FreeSharedImageLists(); }

    // An index is handed out once and used with the 16, 20, 32 and 48 pixel lists alike. If an
    // icon were added to only some of them, the later indexes would point to different pictures.
    static void ExpectParallel()
    {
        const int n = frGeneral->ilFiles16.Count();
        EXPECT_EQ(frGeneral->ilFiles20.Count(), n);
        EXPECT_EQ(frGeneral->ilFiles32.Count(), n);
        EXPECT_EQ(frGeneral->ilFiles48.Count(), n);
    }
};

// Converts to ARGB32 so that each pixel has an alpha value, then stops at the first one not fully
// transparent. An empty pixmap has no rows and gives false.
bool HasVisiblePixels(const QPixmap& p)
{
    const QImage image = p.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0) return true;
    return false;
}

TEST_F(SharedImageLists, FixedIconsExistInEveryList)
{
    ASSERT_NE(SystemIcons, nullptr);
    const int n = frGeneral->ilFiles16.Count();
    for (int index : {SystemIcons->Up, SystemIcons->Deleted, SystemIcons->Desktop, SystemIcons->MyComputer,
                      SystemIcons->RecycleBin, SystemIcons->Search, SystemIcons->DeepAnalyse, SystemIcons->FileNormal,
                      SystemIcons->FileDeleted, SystemIcons->FolderNormal, SystemIcons->FolderDeleted,
                      SystemIcons->DiskNormal, SystemIcons->DiskDeleted, SystemIcons->DiskRemovable,
                      SystemIcons->DiskRemovableDeleted}) {
        // Both bounds are asserted, because Get is called with this index straight after.
        ASSERT_GE(index, 0);
        ASSERT_LT(index, n);
        EXPECT_TRUE(HasVisiblePixels(frGeneral->ilFiles16.Get(index))) << index;
        EXPECT_EQ(frGeneral->ilFiles48.Get(index).width(), 48);
    }
    // A mounted disk has no picture of its own and shares the index of a normal one.
    EXPECT_EQ(SystemIcons->DiskMounted, SystemIcons->DiskNormal);
    EXPECT_NE(SystemIcons->FileNormal, SystemIcons->FileDeleted);
    // The deleted look differs from the normal one.
    EXPECT_NE(frGeneral->ilFiles32.Get(SystemIcons->FolderNormal).toImage(),
              frGeneral->ilFiles32.Get(SystemIcons->FolderDeleted).toImage());
    EXPECT_EQ(frGeneral->ilFolders20.Count(), frGeneral->ilFiles20.Count());
    ExpectParallel();
}

TEST_F(SharedImageLists, FileTypesShareOneIndexPerLook)
{
    // Only the extension counts, whatever its case: a.TXT, b.txt and dir.d/c.Txt share one index,
    // and the deleted look has a second one.
    const int txt = SystemIcons->GetFileIcon("a.TXT", false);
    EXPECT_EQ(SystemIcons->GetFileIcon("b.txt", false), txt);
    EXPECT_EQ(SystemIcons->GetFileIcon("dir.d/c.Txt", false), txt);
    const int txtDeleted = SystemIcons->GetFileIcon("b.txt", true);
    EXPECT_NE(txtDeleted, txt);
    EXPECT_EQ(SystemIcons->GetFileIcon("d.txt", true), txtDeleted);
    EXPECT_EQ(SystemIcons->GetFileIcon("noextension", false), SystemIcons->FileNormal);
    // The dot belongs to the folder dir.d, so the name still has no extension and gets the plain
    // deleted file icon.
    EXPECT_EQ(SystemIcons->GetFileIcon("dir.d/noextension", true), SystemIcons->FileDeleted);
    const int before = frGeneral->ilFiles16.Count();
    for (const char* name : {"a.png", "b.pdf", "c.zip", "d.mp3", "e.weird-unknown-type", "f.png"})
        SystemIcons->GetFileIcon(name, false);
    SystemIcons->GetFileIcon("g.png", true);
    // Not strictly greater, since a type may get an index that is already in the lists.
    EXPECT_GE(frGeneral->ilFiles16.Count(), before);
    const int png = SystemIcons->GetFileIcon("x.png", false);
    EXPECT_EQ(SystemIcons->GetFileIcon("y.PNG", false), png);
    // With an icon theme, pictures and texts look different.
    if (QIcon::hasThemeIcon(QStringLiteral("image-x-generic")) && QIcon::hasThemeIcon(QStringLiteral("text-x-generic"))) {
        EXPECT_NE(png, txt);
    }
    ExpectParallel();
}

TEST_F(SharedImageLists, FolderAndPathIcons)
{
    // A path that does not exist falls back to the plain folder icon in the normal or deleted
    // look.
    EXPECT_EQ(SystemIcons->GetFolderIconByFullPath("/no/such/folder", false), SystemIcons->FolderNormal);
    EXPECT_EQ(SystemIcons->GetFolderIconByFullPath("/no/such/folder", true), SystemIcons->FolderDeleted);
    const int tmp = SystemIcons->GetFolderIconByFullPath("/tmp", false);
    EXPECT_GE(tmp, 0);
    // Asking twice must give the same index, because views keep the number and a new one each time
    // would make the lists grow.
    EXPECT_EQ(SystemIcons->GetFolderIconByFullPath("/tmp", false), tmp);
    EXPECT_GE(SystemIcons->GetFileIconByFullPath("/etc/hostname", false), 0);
    EXPECT_EQ(SystemIcons->GetFileIconByFullPath("", true), SystemIcons->FileDeleted);
    // Lookups may have added file icons, so the folder list is updated before its length is
    // compared.
    SystemIcons->UpdateFolderList();
    EXPECT_EQ(frGeneral->ilFolders20.Count(), frGeneral->ilFiles20.Count());
    ExpectParallel();
}

TEST_F(SharedImageLists, CheckBoxPicturesAndArrows)
{
    ASSERT_EQ(frGeneral->ilCheckBoxes.Count(), 4);
    ASSERT_EQ(frGeneral->ilLanguage.Count(), 12);
    // Each state draws its own picture of the list.
    const bool states[4][2] = {{true, true}, {false, true}, {true, false}, {false, false}};
    // The rows follow the order of the pictures: the first flag being false adds 1 and the second
    // being false adds 2, so {true, false} is picture 2.
    for (int i = 0; i < 4; ++i) {
        QImage canvas(13, 13, QImage::Format_ARGB32);
        // A new QImage has undefined pixels, so it is cleared before the comparison.
        canvas.fill(Qt::transparent);
        QPainter painter(&canvas);
        frGeneral->DrawCheckBoxImage(painter, 0, 0, states[i][0], states[i][1]);
        // Painting has to be finished before the canvas is read.
        painter.end();
        EXPECT_EQ(canvas, frGeneral->ilCheckBoxes.Get(i).toImage().convertToFormat(QImage::Format_ARGB32)) << i;
    }
    EXPECT_NE(frGeneral->ilCheckBoxes.Get(0).toImage(), frGeneral->ilCheckBoxes.Get(1).toImage());
    QToolButton button;
    frGeneral->GetArrow(&button, arDown);
    // The button takes the icon size from the arrow, 11 by 5, and arDown is picture 1 of the
    // horizontal arrow list.
    EXPECT_EQ(button.iconSize(), QSize(11, 5));
    EXPECT_EQ(button.icon().pixmap(QSize(11, 5)).toImage().convertToFormat(QImage::Format_ARGB32),
              frGeneral->ilMenuHorArrows.Get(1).toImage().convertToFormat(QImage::Format_ARGB32));
    // A null button is accepted; the test only needs the call to return.
    frGeneral->GetArrow(nullptr, arLeft);
}
}  // namespace
