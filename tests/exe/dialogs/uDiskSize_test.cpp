// The region chooser: clipping, units, whole drive and the enabled state.
#include "exe/dialogs/uDiskSize.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include "foundation/uCommonLanguage.h"

namespace {

// At 512 bytes a sector 1 MB is 2,048 sectors; at 4096 the same drive has 256,000 sectors.
constexpr int64_t kDisk = int64_t(1000) * 1024 * 1024;  // 1000 MiB, 2,048,000 sectors

TEST(DiskRegion, TypedValuesStayInsideTheDrive)
{
    struct Case {
        const char* what;
        TSizeUnit unit;
        long double start, size;  // typed in this order; negative: not typed
        int64_t first, count;
    };
    // Typing a start shrinks the size, while typing a size moves the start. 900 MB with 200 MB
    // would end at 1,100 MB, so the start drops to 800 MB, sector 1,638,400. Bytes round down:
    // 1000 / 512 and 1023 / 512 both give 1.
    const Case cases[] = {
        {"a size larger than the drive is the drive", suSectors, -1, 5000000, 0, 2048000},
        {"a start leaving too little room shrinks the size", suSectors, 2047000, -1, 2047000, 1000},
        {"a size running past the end moves the start back", suMB, 900, 200, 2048000 - 409600, 409600},
        {"1.5 MB is three thousand and seventy-two sectors", suMB, 1.5, 1.5, 3072, 3072},
        {"bytes are cut to whole sectors", suBytes, 1000, 1023, 1, 1},
        {"a start past the end is the end", suGB, 5, -1, 2048000, 0},
    };
    for (const Case& c : cases) {
        TDiskRegion region;
        region.SetDisk(kDisk, 512);
        region.SetUnit(c.unit);
        if (c.start >= 0) region.TypeStart(c.start);
        if (c.size >= 0) region.TypeSize(c.size);
        EXPECT_EQ(region.FirstSector(), c.first) << c.what;
        EXPECT_EQ(region.SectorsCount(), c.count) << c.what;
    }
}

TEST(DiskRegionFrame, UnitSwitchesKeepTheTypedSectors)
{
    TfrDiskSize frame;
    frame.PrepareInfo(false);
    frame.SetDisk(kDisk, 512);
    QTest::keyClicks(frame.Start(), "12345");
    frame.Start()->editingFinished();
    frame.Size()->selectAll();
    QTest::keyClicks(frame.Size(), "777");
    // 12,345 sectors are 6,320,640 bytes or 6.03 MB, shown as 0.01 GB. Reading that text back
    // would give 20,971 sectors, so the frame must keep the sectors apart from the rounded text.
    struct Step {
        int unit;
        const char* start;
        const char* size;
    };
    // Sectors, MB, GB and back: the region is still 12,345 and 777 sectors.
    for (const Step& step : {Step{3, "6.03", "0.38"}, Step{4, "0.01", "0"}, Step{1, "6,320,640", "397,824"},
                             Step{0, "12,345", "777"}}) {
        frame.Units()->setCurrentIndex(step.unit);
        EXPECT_EQ(frame.Start()->text().toStdString(), step.start) << step.unit;
        EXPECT_EQ(frame.Size()->text().toStdString(), step.size) << step.unit;
        EXPECT_EQ(frame.FirstSector(), 12345);
        EXPECT_EQ(frame.SectorsCount(), 777);
    }
}

TEST(DiskRegionFrame, DecimalsOnlyInUnitsAboveBytes)
{
    TfrDiskSize frame;
    frame.PrepareInfo(false);
    frame.SetDisk(kDisk, 512);
    // Indexes 0, 1 and 3 are sectors, bytes and MB. In the first two the point is refused as it is
    // typed, leaving 15.
    for (int unit : {0, 1, 3}) {
        frame.Units()->setCurrentIndex(unit);
        frame.Size()->clear();
        QTest::keyClicks(frame.Size(), "1.5");
        EXPECT_EQ(frame.Size()->text().toStdString(), unit == 3 ? "1.5" : "15") << unit;
    }
    // The loop ended on MB, so the typed 1.5 is 3 * 1,024 sectors.
    EXPECT_EQ(frame.SectorsCount(), 3072);
}

TEST(DiskRegionFrame, WholeDriveAndAnEmptyDrive)
{
    TfrDiskSize frame;
    frame.PrepareInfo(true);
    frame.SetDisk(kDisk, 4096);
    // Set while the whole drive is chosen, these values are kept aside and come into force once
    // PartialContent is checked.
    frame.SetFirstSector(100);
    frame.SetSectorsCount(10);
    // The whole drive is chosen: the edits do not count.
    EXPECT_EQ(frame.FirstSector(), 0);
    EXPECT_EQ(frame.SectorsCount(), kDisk / 4096);
    EXPECT_FALSE(frame.Start()->isEnabled());
    frame.PartialContent()->setChecked(true);
    EXPECT_TRUE(frame.Start()->isEnabled());
    EXPECT_EQ(frame.FirstSector(), 100);
    EXPECT_EQ(frame.SectorsCount(), 10);

    // With no sectors there is nothing to choose, so the choice itself is disabled too.
    frame.SetDisk(0, 512);
    EXPECT_FALSE(frame.FullData()->isEnabled());
    EXPECT_FALSE(frame.PartialContent()->isEnabled());
    EXPECT_FALSE(frame.Units()->isEnabled());
}

TEST(DiskRegionFrame, BarHandlesFollowTheEditsAndDragTheirOwnEnd)
{
    ASSERT_TRUE(LoadCommonLanguage("English"));
    TfrDiskSize frame;
    frame.PrepareInfo(false);
    EXPECT_EQ(frame.PartialContent()->text().toStdString(), Lang_s_DiskSize[1]);
    EXPECT_EQ(frame.Units()->itemText(3).toStdString(), Lang_s_DiskSize[7]);
    TRegionBar* bar = frame.Bar();
    // Besides the 1000 pixel track the width holds both handles and 3 pixels at either end, so one
    // pixel is also 1 MB.
    bar->resize(2 * TRegionBar::kHandleWidth + 6 + 1000, 22);  // one pixel per 2,048 sectors
    frame.SetDisk(kDisk, 512);
    int changes = 0;
    frame.OnChanged = [&] { ++changes; };

    frame.Units()->setCurrentIndex(3);  // MB
    frame.Start()->clear();
    QTest::keyClicks(frame.Start(), "250");
    frame.Size()->clear();
    QTest::keyClicks(frame.Size(), "500");
    EXPECT_DOUBLE_EQ(bar->Start(), 0.25);
    EXPECT_DOUBLE_EQ(bar->End(), 0.75);
    EXPECT_EQ(bar->LeftHandle().left(), 3 + 250);
    // The right handle sits one handle width further on, so at size 0 the two stand side by side
    // instead of covering each other.
    EXPECT_EQ(bar->RightHandle().left(), 3 + TRegionBar::kHandleWidth + 750);
    EXPECT_GT(changes, 0);

    struct Drag {
        const char* what;
        bool leftHandle;
        int dx;
        const char* start;
        const char* size;
        int64_t first, count;
    };
    // Each row goes on from the one before: 250 to 750 MB becomes 350 to 750, then 350 to 700. The
    // third drag would reach 1,250 MB, stops at the region's end, 700, and leaves size 0; the
    // fourth opens it to 1,000 and the last takes the start to 0.
    const Drag drags[] = {
        {"left handle 100 px right: the end stays", true, 100, "350", "400", 716800, 819200},
        {"right handle 50 px left: the start stays", false, -50, "350", "350", 716800, 716800},
        {"left handle past the right one: stops there", true, 900, "700", "0", 1433600, 0},
        {"right handle past the drive's end: stops there", false, 2000, "700", "300", 1433600, 614400},
        {"left handle before the drive: sector 0", true, -2000, "0", "1,000", 0, 2048000},
    };
    for (const Drag& d : drags) {
        changes = 0;
        const QRect handle = d.leftHandle ? bar->LeftHandle() : bar->RightHandle();
        const QPoint from = handle.center();
        QTest::mousePress(bar, Qt::LeftButton, {}, from);
        // Built by hand so that its button state says the left button is held, as during a real
        // drag.
        QMouseEvent move(QEvent::MouseMove, QPointF(from + QPoint(d.dx, 0)), bar->mapToGlobal(QPointF(from + QPoint(d.dx, 0))),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(bar, &move);
        QTest::mouseRelease(bar, Qt::LeftButton, {}, from + QPoint(d.dx, 0));
        EXPECT_EQ(frame.Start()->text().toStdString(), d.start) << d.what;
        EXPECT_EQ(frame.Size()->text().toStdString(), d.size) << d.what;
        EXPECT_EQ(frame.FirstSector(), d.first) << d.what;
        EXPECT_EQ(frame.SectorsCount(), d.count) << d.what;
        // One drag updates two fields and ends with a release at the same spot, yet it may report
        // only one change.
        EXPECT_EQ(changes, 1) << d.what;
    }

    // A press beside the handles drags nothing; the bar is off with the whole drive.
    changes = 0;
    // After the last drag the region is the whole drive, so the handles stand at the two ends and
    // x 600 lies between them.
    QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(bar->RightHandle().right() + 2 > bar->width() ? 1 : 600, 11));
    QMouseEvent move(QEvent::MouseMove, QPointF(700, 11), bar->mapToGlobal(QPointF(700, 11)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(bar, &move);
    EXPECT_EQ(changes, 0);
    frame.FullData()->setChecked(true);
    EXPECT_FALSE(bar->isEnabled());
}

}  // namespace
