/*
 * Checks the main window's commands without opening the window: Create fills a TMainActions for a
 * plain QObject owner, and the tests then look up its QActions by name and read their state. They
 * cover shortcuts, enabled and checked marks, captions, hints and the sort commands that suit the
 * list shown. CanRecover and DiskImageFilter need no actions and are tested as plain functions
 * from tables of cases. Captions come from global language arrays, so a test that changes one
 * keeps the old text and puts it back at the end.
 */
#include "exe/mainwindow/uMainActions.h"

#include "foundation/uCommonLanguage.h"
#include "foundation/uLanguage.h"

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QRegularExpression>
#include <QStringList>
#include <gtest/gtest.h>

TEST(MainActions, ShortcutsOfTheCommands)
{
    // Declared before the actions and so destroyed after them, which keeps the pointer given to
    // Create valid for as long as they live.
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
        // A missing name has to stop the test here, because the next line dereferences the
        // pointer.
        ASSERT_NE(actions[name], nullptr) << name;
        EXPECT_EQ(actions[name]->shortcut(), keys) << name;
    }
    // No two commands share a shortcut.
    std::map<QString, std::string> seen;
    for (const auto& [name, action] : actions.All()) {
        // Commands without a shortcut would all share the empty key and be reported as clashes.
        if (action->shortcut().isEmpty()) continue;
        // emplace leaves an existing entry alone, so on a clash the iterator points to the command
        // that had the shortcut first and the message can name both.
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
        // A command marked Later must ignore this request, while the others must follow it.
        actions.SetEnabled(spec.Name, true);
        EXPECT_EQ(actions[spec.Name]->isEnabled(), !spec.Later) << spec.Name;
    }
    actions.SetEnabled("actMountImage", false);
    EXPECT_FALSE(actions["actMountImage"]->isEnabled());

    EXPECT_TRUE(actions["actViewDetails"]->isChecked());
    // A disabled QAction ignores trigger(), so this step also needs the view commands to be
    // enabled, as the loop above leaves them.
    actions["actViewList"]->trigger();
    EXPECT_TRUE(actions["actViewList"]->isChecked());
    EXPECT_FALSE(actions["actViewDetails"]->isChecked());
    actions["actSortDescending"]->trigger();
    EXPECT_FALSE(actions["actSortAscending"]->isChecked());
    // Filters are not a radio group: existing and deleted can both be on.
    EXPECT_TRUE(actions["actFilterExisting"]->isChecked() && actions["actFilterDeleted"]->isChecked());

    QMenu menu;
    // Four entries give three menu items: the bar becomes a separator and the unknown name is
    // skipped, without an empty item or a failure.
    actions.AddTo(&menu, {"actOpen", "|", "actExit", "noSuchAction"});
    ASSERT_EQ(menu.actions().size(), 3);
    EXPECT_TRUE(menu.actions()[1]->isSeparator());
}

TEST(MainActions, CaptionsFollowTheLanguage)
{
    QObject owner;
    TMainActions actions;
    const std::string saved = Lang_Menu[16];
    // Set before Create, which already takes the captions from the array. The second text is
    // assigned afterwards and needs ChangeLanguage to show up.
    Lang_Menu[16] = "";
    actions.Create(&owner);
    EXPECT_EQ(actions["actSelectAll"]->text(), QStringLiteral("Select &all"));  // no text: the default
    Lang_Menu[16] = "Alles &auswählen";
    actions.ChangeLanguage();
    EXPECT_EQ(actions["actSelectAll"]->text(), QString::fromUtf8("Alles &auswählen"));
    // The array is shared by the whole test program. The checks above are EXPECT, not ASSERT, so a
    // failed one still reaches this line.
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
    // The same column number means different things for drives and for files: column 3 is the free
    // size of a drive but the status of a file, and column 4 is the file system or the
    // modification time.
    const Case cases[] = {
        {true, 3, "actSortByFreeSize"}, {false, 3, "actSortByStatus"}, {true, 4, "actSortByFileSystem"},
        {false, 4, "actSortByModified"}, {false, 5, "actSortByCreated"}, {true, 0, "actSortByName"},
        {false, 2, "actSortBySize"},
    };
    for (const Case& c : cases) {
        // The kind of content has to be set before CheckSortAction, which gets only a column
        // number and needs the kind to choose between the two meanings.
        actions.ShowForContent(c.drives);
        EXPECT_EQ(actions["actViewThumbnails"]->isVisible(), !c.drives);
        EXPECT_EQ(actions["actSortByFreeSize"]->isVisible(), c.drives);
        // No case expects this command, so the mark has to be moved by CheckSortAction and cannot
        // be left over from the case before.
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
    // Two separate commands take their caption from the same text, so one change must reach both.
    EXPECT_EQ(actions["actFoldersCloseDisk"]->text(), QStringLiteral("Fermer le disque"));
    // Qt can show a tooltip as rich text, so the angle brackets of a hint must arrive escaped;
    // otherwise the tags would vanish and format the text.
    EXPECT_TRUE(actions["actMountImage"]->toolTip().contains(QStringLiteral("&lt;b&gt;une&lt;/b&gt;")));
    Lang_e_Files[11] = "";  // no text: the default caption again
    actions.ChangeLanguage();
    // The default must survive a translation: the caption goes from "Nom" back to "&Name" and does
    // not stay at the last text.
    EXPECT_EQ(actions["actSortByName"]->text(), QStringLiteral("&Name"));
    Lang_e_Files[11] = savedName;
    Lang_e_Controls[34] = savedClose;
    Lang_Menu[55] = savedHint;
}

// Recover is on only where there is something to recover: not for drives
// listed under "My Computer", not for a whole disk's root, not for a custom
// folder never read, never while busy.
TEST(MainActions, RecoverIsEnabledOnlyWithSomethingToRecover)
{
    struct Case {
        const char* what;
        TRecoverContext c;
        bool expected;
    };
    // Builds a context with three list entries and all other conditions at their defaults. A node
    // of -100 is this helper's own mark for no node: it makes HasNode false.
    auto make = [](size_t selected, int64_t node, bool search = false) {
        TRecoverContext c;
        c.Selected = selected;
        c.HasNode = node != -100;
        c.NodeData = node;
        c.SearchResults = search;
        c.ListCount = 3;
        return c;
    };
    // Takes the context by value and returns the changed copy, so a case can alter single fields
    // inside the table.
    auto with = [](TRecoverContext c, auto change) {
        change(c);
        return c;
    };
    // Several cases differ in one condition to show which one decides. One selected item under
    // node -4 gives false, but the same with search results gives true. A partition's root is
    // accepted with three entries and refused with none, while a whole disk's root is refused even
    // with three. Busy overrides the two selected files that the first case accepts.
    const Case cases[] = {
        {"files selected in a folder", make(2, 40), true},
        {"a drive selected under My Computer", make(1, -4), false},
        {"nothing selected on My Computer", make(0, -4), false},
        {"search results from My Computer", make(1, -4, true), true},
        {"no node, nothing selected", make(0, -100), false},
        {"no node, a selection", make(1, -100), true},
        {"a plain folder, nothing selected", make(0, 40), true},
        {"a partition's root with entries", with(make(0, 7), [](TRecoverContext& c) { c.NodeIsDriveRoot = true; }), true},
        {"a partition's root, empty list",
         with(make(0, 7), [](TRecoverContext& c) { c.NodeIsDriveRoot = true; c.ListCount = 0; }), false},
        {"a whole disk's root",
         with(make(0, 7), [](TRecoverContext& c) { c.NodeIsDriveRoot = c.DriveIsPhysical = true; }), false},
        {"a custom folder not read yet",
         with(make(0, 9), [](TRecoverContext& c) { c.NodeIsCustomFolder = c.NodeUnread = true; }), false},
        {"a custom folder read", with(make(0, 9), [](TRecoverContext& c) { c.NodeIsCustomFolder = true; }), true},
        {"busy", with(make(2, 40), [](TRecoverContext& c) { c.Busy = true; }), false},
    };
    for (const Case& c : cases) EXPECT_EQ(CanRecover(c.c), c.expected) << c.what;
}

// The mount dialog lists the images that are read as what they are, in
// either case, and no format that would be taken for raw sectors; every file
// stays one choice away.
TEST(MainActions, TheDiskImageFilterListsTheFormatsThatAreRead)
{
    const QString filter = DiskImageFilter(QStringLiteral("Disk images"), QStringLiteral("All files"));
    const QStringList parts = filter.split(QStringLiteral(";;"));
    // Qt separates the filters of a file dialog by two semicolons. Both parts are indexed below,
    // so a wrong count must end the test.
    ASSERT_EQ(parts.size(), 2);
    EXPECT_TRUE(parts[0].startsWith(QStringLiteral("Disk images (")));
    EXPECT_EQ(parts[1], QStringLiteral("All files (*)"));
    const struct {
        const char* name;
        bool listed;
    } cases[] = {{"disk.img", true}, {"sda.dd", true},    {"card.raw", true}, {"rom.bin", true},   {"cd.iso", true},
                 {"split.001", true}, {"split.000", true}, {"vm.vmdk", true},  {"vm.vhd", true},    {"mac.dsk", true},
                 {"CAMERA.IMG", true}, {"BIG.DD", true},   {"vm.vhdx", false}, {"vm.vdi", false},  {"mac.hdd", false}};
    // Matching is case sensitive, so CAMERA.IMG passes only if the filter itself has a pattern for
    // capitals. A wildcard must fit the whole name, so "*.vhd" does not let vm.vhdx in.
    for (const auto& c : cases) {
        bool matched = false;
        const int open = parts[0].indexOf(QLatin1Char('('));
        // Cuts out what stands between the brackets: "Disk images (*.img *.dd)" becomes "*.img"
        // and "*.dd". chopped drops the closing bracket, which would otherwise stick to the last
        // pattern.
        for (const QString& pattern : parts[0].mid(open + 1).chopped(1).split(QLatin1Char(' ')))
            matched = matched || QRegularExpression::fromWildcard(pattern, Qt::CaseSensitive)
                                     .match(QString::fromLatin1(c.name))
                                     .hasMatch();
        EXPECT_EQ(matched, c.listed) << c.name;
    }
}
