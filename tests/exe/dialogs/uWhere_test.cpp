#include "exe/dialogs/uWhere.h"

#include "foundation/uSettings.h"

#include <QCheckBox>
#include <QLabel>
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
        EXPECT_EQ(where.Link(wtFolders), nullptr);
        EXPECT_EQ(!where.Link(wtLostAndFound)->isHidden(), c.lost);
        EXPECT_EQ(!where.Link(wtDeepAnalyse)->isHidden(), c.deep);
        EXPECT_EQ(!where.Link(wtFindFile)->isHidden(), c.find);
    }
    TfWhere noHooks(nullptr, nullptr, nullptr);
    noHooks.PrepareShow();
    EXPECT_TRUE(noHooks.Link(wtFindFile)->isHidden());
}

TEST(Where, LinkClickAndDontShowAgain)
{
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
        EXPECT_EQ(again.WhereAction(), wtFolders);
    }
    SettingMainWhereBar = saved;
}
