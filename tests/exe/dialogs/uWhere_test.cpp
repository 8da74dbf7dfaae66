/*
 * Checks the guide window that offers places to look for files. Three callbacks tell PrepareShow
 * which links to show, so it has to run before the links are looked at. A click on a link closes
 * the window and leaves the choice in WhereAction, while the check box is kept, inverted, in the
 * global SettingMainWhereBar.
 */
#include "exe/dialogs/uWhere.h"

#include "foundation/uSettings.h"

#include <QCheckBox>
#include <QLabel>
#include <QImage>
#include <QTest>
#include <gtest/gtest.h>

TEST(Where, LinksShowOnlyWhereThereIsSomethingToShow)
{
    struct Case {
        bool lost, deep, find;
    };
    for (const Case& c : {Case{false, false, true}, Case{true, false, false}, Case{true, true, true}}) {
        TfWhere where([&] { return c.lost; }, [&] { return c.deep; }, [&] { return c.find; });
        where.PrepareShow();
        // The folders block has no link at all, whatever the callbacks answer.
        EXPECT_EQ(where.Link(wtFolders), nullptr);
        // The window is never shown here, so isVisible would be false for each link; isHidden
        // tells only whether the link itself was hidden.
        EXPECT_EQ(!where.Link(wtLostAndFound)->isHidden(), c.lost);
        EXPECT_EQ(!where.Link(wtDeepAnalyse)->isHidden(), c.deep);
        EXPECT_EQ(!where.Link(wtFindFile)->isHidden(), c.find);
    }
    // A missing callback counts as the answer no.
    TfWhere noHooks(nullptr, nullptr, nullptr);
    noHooks.PrepareShow();
    EXPECT_TRUE(noHooks.Link(wtFindFile)->isHidden());
}

// The guide has its banner and a picture beside each of its four blocks, each its own.
TEST(Where, BannerAndAPictureForEachBlock)
{
    TfWhere where(nullptr, nullptr, nullptr);
    where.PrepareShow();
    where.show();
    // The isVisible checks below need the window to be on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&where));
    ASSERT_NE(where.HeaderPicture(), nullptr);
    EXPECT_FALSE(where.HeaderPicture()->pixmap().isNull());
    EXPECT_LE(where.HeaderPicture()->pixmap().width(), where.width());
    std::vector<QImage> pictures;
    for (TWhereType type : {wtFolders, wtLostAndFound, wtDeepAnalyse, wtFindFile}) {
        QLabel* picture = where.Picture(type);
        ASSERT_NE(picture, nullptr) << type;
        EXPECT_EQ(picture->pixmap().size(), QSize(48, 48)) << type;
        EXPECT_TRUE(picture->isVisible()) << type;
        pictures.push_back(picture->pixmap().toImage());
    }
    // Compares each pair once, six in all, by pixel content.
    for (size_t i = 0; i < pictures.size(); ++i)
        for (size_t j = i + 1; j < pictures.size(); ++j) EXPECT_NE(pictures[i], pictures[j]) << i << " " << j;
}

TEST(Where, LinkClickAndDontShowAgain)
{
    // The setting is global, so it is put back at the end for the other tests.
    const bool saved = SettingMainWhereBar;
    SettingMainWhereBar = true;
    {
        TfWhere where([] { return true; }, [] { return true; }, [] { return true; });
        where.PrepareShow();
        EXPECT_FALSE(where.DontShow()->isChecked());
        where.DontShow()->setChecked(true);
        where.show();
        QTest::mouseClick(where.Link(wtDeepAnalyse), Qt::LeftButton);
        EXPECT_EQ(where.WhereAction(), wtDeepAnalyse);
        EXPECT_FALSE(where.isVisible());
        EXPECT_FALSE(SettingMainWhereBar);
    }
    {
        TfWhere again(nullptr, nullptr, nullptr);
        again.PrepareShow();
        EXPECT_TRUE(again.DontShow()->isChecked());  // shown ticked the next time
        // Without a click the action is wtFolders; the choice made in the first window does not
        // carry over.
        EXPECT_EQ(again.WhereAction(), wtFolders);
    }
    SettingMainWhereBar = saved;
}
