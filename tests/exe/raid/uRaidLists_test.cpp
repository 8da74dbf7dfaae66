// The RAID wizard's lists: the captions of a candidate's volumes on the
// method page, the manual page and the list of found configurations; that
// list's menus, property rows and Properties window; the makers page's Select
// / Unselect and its menu; the manual page's texts.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QMenu>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "engine/drives/e_uDrives.h"
#include "engine/ext/e_uExtX.h"
#include "exe/raid/uRaidManual.h"
#include "exe/raid/uRaidMaster.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uFunctions.h"
#include "foundation/uLanguage.h"
#include "foundation/uMessageLoop.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/raid/StripeImages.h"
#include "tests/support/Fixtures.h"

namespace {

using namespace stripe_images;

std::vector<std::string> Texts(const QMenu* menu)
{
    std::vector<std::string> texts;
    for (const QAction* a : menu->actions()) texts.push_back(a->isSeparator() ? "-" : a->text().toStdString());
    return texts;
}

class RaidListsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedRaid_ = Lang_e_Raid;
        Lang_e_Raid[15] = "%s, %s in root";
        Lang_e_Raid[30] = "Volume %s";
        OnProcessMessages = [] { QCoreApplication::processEvents(); };
    }
    void TearDown() override
    {
        OnProcessMessages = nullptr;
        Lang_e_Raid = savedRaid_;
    }
    // An md-style RAID 5 of three laid out from gap-disk (ext4 from 1 MiB to
    // 10 MiB, then 10 MiB no entry covers), with the volumes found on it.
    TRaidFound GapArray()
    {
        const std::vector<uint8_t> disk = ReadWholeFile(FixturePath("raid/gap-disk.img"));
        const std::vector<TRaidDisk> disks = MountMembers(LayOut(disk, 3, true), MakeTempDir("raidlists"));
        TRaidFound found;
        found.Info = StripeInfo(rt5, disks);
        found.CanShow = true;
        found.Recoverability = 1;
        found.Drives = Raid.FindDrives(found.Info, false);
        return found;
    }
    // The volume's caption with its label (GAPEXT4), its file system, size and root entries.
    std::string VolumeCaption(int32_t entries) const
    {
        return "Volume 0 (GAPEXT4) " + TDrives::GetSystemNameBySystem(fsExt4, false) + " (" +
               FormatSize(int64_t(9) << 20) +
               (entries >= 0 ? ", " + FormatThousands(entries) + " in root" : std::string()) + ")";
    }
    decltype(Lang_e_Raid) savedRaid_;
};

}  // namespace

// The one caption (label, file system, size, root entries) on all three
// pages, and the label in the drive list once the array is added.
TEST_F(RaidListsTest, ACandidatesVolumeIsCaptionedAlikeEverywhere)
{
    engine_test::EngineState state;
    const TRaidFound found = GapArray();
    ASSERT_EQ(found.Drives.size(), 2u);
    ASSERT_EQ(found.Drives[0].FileSystem, fsExt4);

    TfrmRaidResult result;
    result.PrepareInfo({found}, {});
    QTreeWidget* volumes = result.Config()->Volumes();
    ASSERT_EQ(volumes->topLevelItemCount(), 1);
    ASSERT_EQ(volumes->topLevelItem(0)->childCount(), 2);
    QTreeWidgetItem* volume = volumes->topLevelItem(0)->child(0);
    ASSERT_GE(volume->childCount(), 1);  // lost+found at least
    EXPECT_EQ(volume->text(0).toStdString(), VolumeCaption(volume->childCount()));

    TfrmRaidAnalyseType method;
    method.PrepareInfo({found});
    QTreeWidget* autodetected = method.AutodetectedTree();
    ASSERT_EQ(autodetected->topLevelItemCount(), 1);
    ASSERT_EQ(autodetected->topLevelItem(0)->childCount(), 2);
    EXPECT_EQ(autodetected->topLevelItem(0)->child(0)->text(0).toStdString(), VolumeCaption(-1));
    EXPECT_TRUE(autodetected->topLevelItem(0)->text(0).contains(QString::fromStdString(FormatSize(int64_t(20) << 20))));

    TfrmRaidManual manual;
    manual.PrepareInfo(&found);
    manual.UpdateResult();
    QTreeWidget* tree = manual.ResultTree();
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    ASSERT_GE(tree->topLevelItem(0)->childCount(), 1);
    QTreeWidgetItem* node = tree->topLevelItem(0)->child(0);
    EXPECT_EQ(node->text(0).toStdString(), VolumeCaption(node->childCount()));

    const int32_t array = Raid.AddRaid(found, Drives, false);
    ASSERT_GE(array, 0);
    ASSERT_EQ(Drives.List[size_t(array)].Volumes.size(), 2u);
    const TDriveInfo& listed = Drives.List[size_t(Drives.List[size_t(array)].Volumes[0])];
    EXPECT_EQ(listed.FileSystem, fsExt4);
    EXPECT_NE(listed.Caption.find("(GAPEXT4)"), std::string::npos) << listed.Caption;
}

// With check boxes the list has its menu (Select toggles the current item)
// and the volume tree its Hex Viewer and Properties; the pane shows the
// parity group offset of RAID 50 and 60 and a reversed byte order.
TEST_F(RaidListsTest, TheConfigurationListsMenusAndPropertyRows)
{
    engine_test::EngineState state;
    TRaidFound found = GapArray();
    found.Info.ByteOrder = rbo4ByteReverse;
    TRaidFound nested;
    TRaid::ClearInfo(nested.Info);
    nested.CanShow = true;
    nested.Recoverability = 0.9;
    nested.Info.RaidType = rt50;
    nested.Info.BlockOrder = rboLeftSynchronous;
    nested.Info.BlockSize = 65536;
    nested.Info.DisksInGroup = 3;
    nested.Info.ParityGroupOffset = true;
    nested.Info.Status = rsGood;
    nested.Info.Disks = {{-1, 0, 1 << 20}, {-1, 0, 1 << 20}, {-1, 0, 1 << 20},
                         {-1, 0, 1 << 20}, {-1, 0, 1 << 20}, {-1, 0, 1 << 20}};

    TfrmRaidResult page;
    page.PrepareInfo({found, nested}, {});
    TfrRaidConfig* config = page.Config();
    ASSERT_EQ(config->List()->count(), 2);
    const std::string yes = Lang_e_General[21].empty() ? "Yes" : Lang_e_General[21];
    const std::string reversed = Lang_e_Raid[33].empty() ? "4-byte reverse" : Lang_e_Raid[33];

    config->List()->setCurrentRow(0);
    QString pane = config->PropertiesText();
    EXPECT_TRUE(pane.contains(QString::fromStdString(reversed))) << pane.toStdString();
    EXPECT_FALSE(pane.contains(QString::fromStdString(yes))) << "RAID 5 has no parity group offset";
    config->List()->setCurrentRow(1);
    pane = config->PropertiesText();
    EXPECT_TRUE(pane.contains(QString::fromStdString(yes))) << pane.toStdString();
    EXPECT_FALSE(pane.contains(QString::fromStdString(reversed))) << "a standard byte order is not shown";

    // The list's menu: Select (the default) first; it toggles the current item's check.
    const std::vector<std::string> menu = Texts(config->ConfigMenu());
    ASSERT_EQ(menu.size(), 5u);
    EXPECT_EQ(menu[1], "-");
    EXPECT_EQ(config->ConfigMenu()->defaultAction(), config->ConfigMenu()->actions()[0]);
    QAction* select = config->ConfigMenu()->actions()[0];
    config->List()->setCurrentRow(1);
    const bool before = config->IsChecked(1);
    select->trigger();
    EXPECT_NE(config->IsChecked(1), before);
    const std::string selectText = Lang_e_Controls[24].empty() ? "Select" : Lang_e_Controls[24];
    const std::string unselectText = Lang_e_Controls[25].empty() ? "Unselect" : Lang_e_Controls[25];
    EXPECT_EQ(select->text().toStdString(), config->IsChecked(1) ? unselectText : selectText);
    select->trigger();
    EXPECT_EQ(config->IsChecked(1), before);

    // The tree's menu: Hex Viewer and Properties, for the array and its volumes only.
    config->List()->setCurrentRow(0);
    QMenu* files = config->VolumesMenu();
    ASSERT_EQ(files->actions().size(), 3u);
    QAction* hex = files->actions()[0];
    QAction* properties = files->actions()[2];
    QTreeWidget* tree = config->Volumes();
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    tree->setCurrentItem(tree->topLevelItem(0));
    EXPECT_TRUE(hex->isEnabled() && properties->isEnabled());
    tree->setCurrentItem(tree->topLevelItem(0)->child(0));
    EXPECT_TRUE(hex->isEnabled() && properties->isEnabled());
    ASSERT_GE(tree->topLevelItem(0)->child(0)->childCount(), 1);
    tree->setCurrentItem(tree->topLevelItem(0)->child(0)->child(0));
    EXPECT_FALSE(hex->isEnabled() || properties->isEnabled()) << "a file entry has neither";

    // Without check boxes (the progress page) the commands stay off.
    TfrmRaidProgress progress;
    progress.PrepareInfo();
    progress.RaidFound(found);
    progress.Config()->List()->setCurrentRow(0);
    progress.Config()->Volumes()->setCurrentItem(progress.Config()->Volumes()->topLevelItem(0));
    EXPECT_FALSE(progress.Config()->VolumesMenu()->actions()[0]->isEnabled());
    EXPECT_FALSE(progress.Config()->ConfigMenu()->actions()[0]->isEnabled());
    progress.CloseInfo();
}

// The makers page: Select / Unselect on the selected node, in the pop-up menu
// beside the three bulk commands, and the states that follow the checks.
TEST_F(RaidListsTest, TheMakersPageSelectsTheSelectedNode)
{
    engine_test::EngineState state;
    TfrmRaidVendor page;
    bool next = true;
    page.OnSetNextEnabled = [&](bool on) { next = on; };
    page.PrepareInfo();
    page.PostInfo();
    ASSERT_FALSE(page.Tree().AnyChecked());  // no maker's metadata on any disk
    EXPECT_FALSE(next);
    QMenu* menu = page.PopupMenu();
    ASSERT_EQ(menu->actions().size(), 4u);
    QAction* select = menu->actions()[0];
    QAction* selectAll = menu->actions()[1];
    QAction* clear = menu->actions()[2];
    EXPECT_FALSE(select->isEnabled()) << "nothing selected";

    QTreeWidget* tree = page.TreeView();
    ASSERT_GT(tree->topLevelItemCount(), 0);
    QTreeWidgetItem* maker = tree->topLevelItem(0);
    ASSERT_GT(maker->childCount(), 0);
    QTreeWidgetItem* layout = maker->child(0);
    tree->setCurrentItem(layout);
    EXPECT_TRUE(select->isEnabled());
    const std::string unselectText = Lang_e_Controls[25].empty() ? "Unselect" : Lang_e_Controls[25];
    EXPECT_NE(select->text().toStdString(), unselectText);
    select->trigger();
    // The layout and everything under it checked, its maker with it.
    EXPECT_EQ(layout->checkState(0), Qt::Checked);
    EXPECT_EQ(maker->checkState(0), Qt::Checked);
    for (int i = 0; i < layout->childCount(); ++i) EXPECT_EQ(layout->child(i)->checkState(0), Qt::Checked);
    EXPECT_EQ(select->text().toStdString(), unselectText);
    EXPECT_TRUE(next);
    EXPECT_TRUE(clear->isEnabled() && selectAll->isEnabled());
    EXPECT_FALSE(page.GetCheckedRaids().empty());
    select->trigger();
    EXPECT_EQ(layout->checkState(0), Qt::Unchecked);
    EXPECT_FALSE(page.Tree().AnyChecked());
    EXPECT_FALSE(next);
    EXPECT_FALSE(clear->isEnabled());
    selectAll->trigger();
    EXPECT_FALSE(selectAll->isEnabled());
    EXPECT_EQ(select->text().toStdString(), unselectText);
}

// The manual page's texts as they stand in the language file: the command
// that moves an available disk into the members is "Add", the choices left to
// the search read "Detect automatically", byte order and sector size too.
TEST_F(RaidListsTest, TheManualPagesTextsAddAndDetectAutomatically)
{
    ASSERT_TRUE(LoadLanguage("English"));
    ASSERT_TRUE(LoadCommonLanguage("English"));
    TfrmRaidManual page;
    page.PrepareInfo(nullptr);
    const QAction* add = page.Action("actRightAdd");
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->text().toStdString(), "Add");
    EXPECT_EQ(add->toolTip().toStdString(), "Add");
    for (const QComboBox* box : {page.TypeBox(), page.SectorBox(), page.ByteOrderBox()}) {
        ASSERT_GT(box->count(), 1);
        EXPECT_EQ(box->itemText(0).toStdString(), "Detect automatically");
    }
    // A type with every list of its own: each starts with the same choice.
    ASSERT_TRUE(page.ChooseValue(page.TypeBox(), rt50));
    for (const QComboBox* box : {page.OrderBox(), page.SizeBox(), page.GroupOffsetBox()})
        EXPECT_EQ(box->itemText(0).toStdString(), "Detect automatically");
}

// The Properties of a candidate array and of its volume: no page left out of
// the window's tabs lies over the tab row, and every tab shows whole.
TEST_F(RaidListsTest, ACandidatesPropertiesShowTheirTabRowWhole)
{
    engine_test::EngineState state;
    TRaidFound found = GapArray();
    TfrmRaidResult page;
    page.resize(900, 600);
    page.show();
    page.PrepareInfo({found}, {});
    TfrRaidConfig* config = page.Config();
    QAction* properties = config->VolumesMenu()->actions()[2];
    QTreeWidget* tree = config->Volumes();
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    ASSERT_GE(tree->topLevelItem(0)->childCount(), 1);
    for (QTreeWidgetItem* node : {tree->topLevelItem(0), tree->topLevelItem(0)->child(0)}) {
        tree->setCurrentItem(node);
        bool seen = false;
        QTimer::singleShot(200, [&seen, node] {
            QWidget* window = QApplication::activeModalWidget();
            if (!window) return;
            seen = true;
            const auto* tabs = window->findChild<QTabWidget*>();
            EXPECT_NE(tabs, nullptr);
            if (tabs) {
                const QTabBar* bar = tabs->tabBar();
                const QRect row(bar->mapTo(window, QPoint(0, 0)), bar->size());
                for (const QWidget* w : window->findChildren<QWidget*>()) {
                    if (!w->isVisible() || w == tabs || tabs->isAncestorOf(w)) continue;
                    const QRect at(w->mapTo(window, QPoint(0, 0)), w->size());
                    EXPECT_FALSE(at.intersects(row)) << node->text(0).toStdString() << ": a "
                                                     << w->metaObject()->className() << " lies over the tab row";
                }
                EXPECT_GE(tabs->count(), 2);
                EXPECT_LE(bar->tabRect(tabs->count() - 1).right(), bar->width());
            }
            window->close();
        });
        properties->trigger();
        EXPECT_TRUE(seen) << node->text(0).toStdString();
    }
}
