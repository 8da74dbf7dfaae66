/*
 * Creates the main window's commands and checks their shortcuts, enabling, check groups, menus,
 * captions and hints. Create builds the actions under an owner object, after which they are looked
 * up by name. Captions come from global language tables, which are read in Create and again in
 * ChangeLanguage, so the tests change a text first and call one of these after. Tests that change
 * a table put the old texts back at the end.
 */
#include "exe/uMainActions.h"

#include "foundation/uCommonLanguage.h"
#include "foundation/uLanguage.h"

#include <QAction>
#include <QMenu>
#include <QObject>
#include <gtest/gtest.h>

TEST(MainActions, ShortcutsOfTheCommands)
{
    QObject owner;
    TMainActions actions;
    actions.Create(&owner);
    const std::pair<const char*, QKeySequence> expected[] = {
        {"actProperties", QKeySequence(Qt::ALT | Qt::Key_Return)},
        {"actMaster", QKeySequence(Qt::CTRL | Qt::Key_M)},
        {"actRecovery", QKeySequence(Qt::CTRL | Qt::Key_R)},
        {"actRecoveryFromList", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_R)},
        {"actHexViewer", QKeySequence(Qt::CTRL | Qt::Key_H)},
        {"actFindPartitions", QKeySequence(Qt::CTRL | Qt::Key_P)},
        {"actSelectAll", QKeySequence(Qt::CTRL | Qt::Key_A)},
        {"actCreateVirtualPartition", QKeySequence(Qt::CTRL | Qt::Key_N)},
        {"actFindFile", QKeySequence(Qt::CTRL | Qt::Key_F)},
        {"actHelp", QKeySequence(Qt::Key_F1)},
        {"actExit", QKeySequence(Qt::ALT | Qt::Key_F4)},
        {"actRefresh", QKeySequence(Qt::Key_F5)},
    };
    for (const auto& [name, keys] : expected) {
        // Stops the test before a missing action is dereferenced.
        ASSERT_NE(actions[name], nullptr) << name;
        EXPECT_EQ(actions[name]->shortcut(), keys) << name;
    }
    // No two commands share a shortcut.
    std::map<QString, std::string> seen;
    for (const auto& [name, action] : actions.All()) {
        if (action->shortcut().isEmpty()) continue;
        // emplace keeps the first entry of a shortcut, so on a clash it->second names the command
        // that had it before.
        const auto [it, fresh] = seen.emplace(action->shortcut().toString(), name);
        EXPECT_TRUE(fresh) << name << " and " << it->second;
    }
}

TEST(MainActions, LaterCommandsStayDisabledAndGroupsExcludeEachOther)
{
    QObject owner;
    TMainActions actions;
    actions.Create(&owner);
    for (const TActionSpec& spec : MainActionSpecs()) {
        // Asking to enable a command marked Later has no effect, while the others follow the call.
        actions.SetEnabled(spec.Name, true);
        EXPECT_EQ(actions[spec.Name]->isEnabled(), !spec.Later) << spec.Name;
    }
    actions.SetEnabled("actMountImage", false);
    EXPECT_FALSE(actions["actMountImage"]->isEnabled());

    // Details is checked from the start; triggering another view must uncheck it, as in an
    // exclusive group.
    EXPECT_TRUE(actions["actViewDetails"]->isChecked());
    actions["actViewList"]->trigger();
    EXPECT_TRUE(actions["actViewList"]->isChecked());
    EXPECT_FALSE(actions["actViewDetails"]->isChecked());
    actions["actSortDescending"]->trigger();
    EXPECT_FALSE(actions["actSortAscending"]->isChecked());
    // Filters are not a radio group: existing and deleted can both be on.
    EXPECT_TRUE(actions["actFilterExisting"]->isChecked() && actions["actFilterDeleted"]->isChecked());

    QMenu menu;
    actions.AddTo(&menu, {"actOpen", "|", "actExit", "noSuchAction"});
    // Four entries give three actions: Open, a separator for the bar, and Exit; the unknown name
    // is skipped.
    ASSERT_EQ(menu.actions().size(), 3);
    EXPECT_TRUE(menu.actions()[1]->isSeparator());
}

TEST(MainActions, CaptionsFollowTheLanguage)
{
    QObject owner;
    TMainActions actions;
    const std::string saved = Lang_Menu[16];
    // An empty entry counts as a missing text and leaves the default caption.
    Lang_Menu[16] = "";
    actions.Create(&owner);
    EXPECT_EQ(actions["actSelectAll"]->text(), QStringLiteral("Select &all"));  // no text: the default
    Lang_Menu[16] = "Alles &auswählen";
    actions.ChangeLanguage();
    EXPECT_EQ(actions["actSelectAll"]->text(), QString::fromUtf8("Alles &auswählen"));
    Lang_Menu[16] = saved;
}

TEST(MainActions, SortCommandsFollowTheListContent)
{
    QObject owner;
    TMainActions actions;
    actions.Create(&owner);
    struct Case {
        bool drives;
        int column;
        const char* checked;
    };
    const Case cases[] = {
        {true, 3, "actSortByFreeSize"}, {false, 3, "actSortByStatus"}, {true, 4, "actSortByFileSystem"},
        {false, 4, "actSortByModified"}, {false, 5, "actSortByCreated"}, {true, 0, "actSortByName"},
        {false, 2, "actSortBySize"},
    };
    for (const Case& c : cases) {
        // The same column number means different things: column 3 is the free size for drives and
        // the status for files, so the content is set before the column.
        actions.ShowForContent(c.drives);
        EXPECT_EQ(actions["actViewThumbnails"]->isVisible(), !c.drives);
        EXPECT_EQ(actions["actSortByFreeSize"]->isVisible(), c.drives);
        // Starts each case from a command that none of the cases expects, so that a check left
        // from the previous case cannot pass for a result.
        actions["actSortByType"]->setChecked(true);
        actions.CheckSortAction(c.column);
        EXPECT_TRUE(actions[c.checked]->isChecked()) << c.checked << (c.drives ? " of drives" : " of files");
    }
    actions["actSortByType"]->setChecked(true);
    actions.CheckSortAction(9);  // no such column: nothing changes
    EXPECT_TRUE(actions["actSortByType"]->isChecked());
}

TEST(MainActions, CaptionsFromOtherSectionsAndPlainHints)
{
    QObject owner;
    TMainActions actions;
    actions.Create(&owner);
    const std::string savedName = Lang_e_Files[11], savedClose = Lang_e_Controls[34], savedHint = Lang_Menu[55];
    Lang_e_Files[11] = "Nom";
    Lang_e_Controls[34] = "Fermer le disque";
    Lang_Menu[55] = "Ouvre <b>une</b> image";
    actions.ChangeLanguage();
    EXPECT_EQ(actions["actSortByName"]->text(), QStringLiteral("Nom"));
    EXPECT_EQ(actions["actCloseDisk"]->text(), QStringLiteral("Fermer le disque"));
    // One text serves two commands, so both captions must change.
    EXPECT_EQ(actions["actFoldersCloseDisk"]->text(), QStringLiteral("Fermer le disque"));
    // The hint's markup arrives escaped, so the tool tip shows it as text.
    EXPECT_TRUE(actions["actMountImage"]->toolTip().contains(QStringLiteral("&lt;b&gt;une&lt;/b&gt;")));
    Lang_e_Files[11] = "";  // no text: the default caption again
    actions.ChangeLanguage();
    EXPECT_EQ(actions["actSortByName"]->text(), QStringLiteral("&Name"));
    Lang_e_Files[11] = savedName;
    Lang_e_Controls[34] = savedClose;
    Lang_Menu[55] = savedHint;
}
