/*
 * Checks the context menus of the file and drive lists, whose items stand for the main window's
 * commands. One test runs the visibility rule alone over a table of selections and command states;
 * the other builds real menus, changes the commands, calls PrepareListMenu as on opening, and
 * looks at the items. An item's visibility is separate from its command's, so preparing a menu
 * must leave the commands untouched.
 */
#include "exe/filelist/uListMenus.h"

#include <QAction>
#include <QMenu>
#include <gtest/gtest.h>

#include "exe/mainwindow/uMainActions.h"

namespace {

// The commands are created before the menus that refer to them. All are enabled at first, so an
// item hidden for a disabled command is the doing of the test that disabled it.
struct Menus {
    QObject owner;
    TMainActions actions;
    QMenu* files;
    QMenu* drives;
    Menus()
    {
        actions.Create(&owner);
        for (const TActionSpec& spec : MainActionSpecs()) actions.SetEnabled(spec.Name, true);
        files = CreateListMenu(lmFiles, actions, nullptr);
        drives = CreateListMenu(lmDrives, actions, nullptr);
    }
    // The menus were created without a parent, so they are deleted here. The body runs before the
    // members are destroyed, so the commands still exist while the menus go.
    ~Menus()
    {
        delete files;
        delete drives;
    }
    // Looks for a command's item first, then for a submenu by the name kept in its property. An
    // absent item is reported as a failure, so it cannot pass for a hidden one.
    static bool Shown(QMenu* menu, const char* command)
    {
        if (QAction* item = ListMenuItem(menu, command)) return item->isVisible();
        for (QAction* item : menu->actions())
            if (item->menu() && item->property("listMenuSubmenu").toString() == QLatin1String(command)) return item->isVisible();
        ADD_FAILURE() << "no item " << command;
        return false;
    }
};

}  // namespace

TEST(ListMenus, ItemsShowByTheSelection)
{
    struct Case {
        TListMenuKind kind;
        const char* command;
        int selected;
        bool commandVisible;
        bool commandEnabled;
        bool canAddCustomFolder;
        bool shown;
    };
    // Rows differ in one input where possible, to show what decides. actReopen shows for one
    // selected entry but not for two, and not when its command is hidden. actHexViewer and
    // actCreateImage vanish when disabled, while actFindPartitions shows for one drive even with
    // its command hidden and disabled.
    const Case cases[] = {
        {lmFiles, "actReopen", 1, true, true, false, true},
        {lmFiles, "actReopen", 2, true, true, false, false},
        {lmFiles, "actReopen", 1, false, true, false, false},
        {lmFiles, "actStopAnalyse", 0, true, true, false, true},
        {lmFiles, "actStopAnalyse", 1, true, true, false, false},
        {lmFiles, "actRecovery", 3, true, true, false, true},
        {lmFiles, "actRecovery", 0, true, true, false, false},
        {lmFiles, "actAddCustomFolder", 0, false, true, true, true},
        {lmFiles, "actAddCustomFolder", 0, true, true, false, false},
        {lmFiles, "actAddCustomFolder", 1, true, true, true, false},
        {lmFiles, "View", 0, true, true, false, true},
        {lmFiles, "Sort by", 1, true, true, false, false},
        {lmFiles, "actRefresh", 2, true, true, false, false},
        {lmFiles, "actHexViewer", 1, true, false, false, false},
        {lmFiles, "actHexViewer", 1, true, true, false, true},
        {lmFiles, "actHexViewer", 0, true, true, false, false},
        {lmFiles, "actProperties", 0, false, true, false, false},
        {lmDrives, "actFindPartitions", 1, false, false, false, true},
        {lmDrives, "actFindPartitions", 0, true, true, false, false},
        {lmDrives, "actCloseDisk", 1, false, true, false, false},
        {lmDrives, "actCloseDisk", 1, true, true, false, true},
        {lmDrives, "actCreateVirtualPartition", 2, true, true, false, false},
        {lmDrives, "actCreateImage", 1, true, false, false, false},
        {lmDrives, "actCreateImage", 1, true, true, false, true},
        {lmDrives, "actMountImage", 0, true, true, false, true},
        {lmDrives, "actMountImage", 1, true, true, false, false},
        {lmDrives, "View", 0, true, true, false, true},
        {lmDiskMap, "actCloseDisk", 0, true, true, false, true},
        {lmDiskMap, "actCloseDisk", 0, false, true, false, false},
    };
    for (const Case& c : cases) {
        TListMenuState state;
        state.Selected = c.selected;
        state.CanAddCustomFolder = c.canAddCustomFolder;
        EXPECT_EQ(ListMenuItemVisible(c.kind, c.command, state, c.commandVisible, c.commandEnabled), c.shown)
            << c.kind << " " << c.command << " selected " << c.selected;
    }
}

TEST(ListMenus, ItemsFollowTheirCommandsWithoutChangingThem)
{
    Menus m;
    ASSERT_EQ(m.files->defaultAction(), ListMenuItem(m.files, "actOpen"));
    EXPECT_EQ(ListMenuItem(m.files, "actMountImage"), nullptr);  // a drive command is not among the files
    EXPECT_EQ(ListMenuItem(m.drives, "actRecovery"), nullptr);
    EXPECT_EQ(ListMenuItem(m.drives, "actViewThumbnails"), nullptr);  // no thumbnails of drives

    m.actions["actReopen"]->setVisible(true);
    m.actions["actHexViewer"]->setEnabled(false);
    m.actions["actSortBySize"]->trigger();
    // The state holds the number of selected entries, then whether a custom folder can be added.
    // One selected entry lets actReopen show and hides the View submenu.
    PrepareListMenu(m.files, lmFiles, TListMenuState{1, false});
    EXPECT_TRUE(Menus::Shown(m.files, "actReopen"));
    EXPECT_FALSE(Menus::Shown(m.files, "actHexViewer"));
    EXPECT_FALSE(Menus::Shown(m.files, "View"));
    EXPECT_TRUE(m.actions["actHexViewer"]->isVisible());  // the command itself stays as it was
    EXPECT_TRUE(ListMenuItem(m.files, "actSortBySize")->isChecked());

    // An item triggers its command; a disabled command is not run.
    int refreshed = 0;
    QObject::connect(m.actions["actRefresh"], &QAction::triggered, [&] { ++refreshed; });
    // Prepared again with nothing selected, because actRefresh is hidden as soon as something is.
    PrepareListMenu(m.files, lmFiles, TListMenuState{0, false});
    EXPECT_TRUE(Menus::Shown(m.files, "actRefresh"));
    ListMenuItem(m.files, "actRefresh")->trigger();
    EXPECT_EQ(refreshed, 1);
    m.actions["actRefresh"]->setEnabled(false);
    // The menu is not prepared again after the command was disabled, so the item must respect the
    // command's state at the moment it is triggered.
    ListMenuItem(m.files, "actRefresh")->trigger();
    EXPECT_EQ(refreshed, 1);
    ListMenuItem(m.files, "actViewList")->trigger();
    EXPECT_TRUE(m.actions["actViewList"]->isChecked());

    // Captions follow the commands' captions when the menu opens again.
    m.actions["actOpen"]->setText(QStringLiteral("Öffnen"));
    // Checked in the drives menu: both menus have an item for actOpen, and each takes its caption
    // from the same command.
    PrepareListMenu(m.drives, lmDrives, TListMenuState{1, false});
    EXPECT_EQ(ListMenuItem(m.drives, "actOpen")->text(), QStringLiteral("Öffnen"));

    // No separator opens the menu, ends it, or follows another.
    for (QMenu* menu : {m.files, m.drives}) {
        for (int selected : {0, 1, 2}) {
            PrepareListMenu(menu, menu == m.files ? lmFiles : lmDrives, TListMenuState{selected, false});
            // Starting with true makes a separator at the top fail like a doubled one. Still true
            // after the loop means the last visible item is a separator or nothing is visible at
            // all. Hidden items are skipped, since two separators with only hidden items between
            // them would appear as neighbours.
            bool lastWasSeparator = true;
            for (QAction* item : menu->actions()) {
                if (!item->isVisible()) continue;
                EXPECT_FALSE(item->isSeparator() && lastWasSeparator) << selected;
                lastWasSeparator = item->isSeparator();
            }
            EXPECT_FALSE(lastWasSeparator) << selected;
        }
    }
}
