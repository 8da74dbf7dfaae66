#include "exe/mainwindow/uMain.h"

#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/catalog/e_uFolders.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uFunctions.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSplitter>
#include <QTest>
#include <QWidget>

#include <cstdlib>
#include <filesystem>

// The user's folders that exist become custom folders with their captions;
// those the user does not have are left out.
TEST(MainWindow, DefaultCustomFolders)
{
    const std::string home = MakeTempDir("home");
    std::filesystem::create_directories(home + "/Desktop");
    std::filesystem::create_directories(home + "/Tunes");
    std::filesystem::create_directories(home + "/config");
    ASSERT_TRUE(WriteWholeFile(home + "/config/user-dirs.dirs",
                               std::vector<uint8_t>{'X', 'D', 'G', '_', 'M', 'U', 'S', 'I', 'C', '_', 'D', 'I', 'R', '=', '"',
                                                    '$', 'H', 'O', 'M', 'E', '/', 'T', 'u', 'n', 'e', 's', '"', '\n'}));
    const std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
    const std::string savedConfig = oldConfig ? oldConfig : "";
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    const auto savedCaptions = Lang_e_General;
    Lang_e_General[9] = "Desktop";
    Lang_e_General[13] = "Music";

    Files.ClearAll();
    Drives.Clear();
    Drives.Fill();  // the machine's mounts: the temporary folder lies on one of them
    TFolderTreeView view;
    Folders.Reset();
    Folders.AssignTreeView(&view);
    AddDefaultCustomFolders();
    std::vector<std::pair<std::string, std::string>> folders;
    for (const TCustomFolder& f : Folders.CustomFolders) folders.emplace_back(f.Caption, f.Path);
    EXPECT_EQ(folders, (std::vector<std::pair<std::string, std::string>>{{"Desktop", home + "/Desktop"},
                                                                         {"Music", home + "/Tunes"}}));
    EXPECT_NE(Folders.GetRootGroupNode(NODE_CUSTOM_FOLDERS), nullptr);

    Folders.Reset();
    Folders.AssignTreeView(nullptr);
    Files.ClearAll();
    Drives.Clear();
    Lang_e_General = savedCaptions;
    setenv("HOME", oldHome.c_str(), 1);
    if (oldConfig) setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
}

// The first layout gives the file list at least a third of the window; the
// side panels keep their stored widths when they fit and never go below their
// minimum.
TEST(MainWindow, FirstLayoutLeavesTheListAThird)
{
    struct Case {
        int total, tree, right;
        bool rightShown;
        TPanelWidths expected;
    } cases[] = {
        {1000, 280, 200, true, {280, 520, 200}},   // the defaults fit as stored
        {1000, 600, 500, true, {363, 334, 303}},   // too wide: both give way in proportion
        {1000, 600, 500, false, {600, 400, 0}},    // no right panels: the stored tree fits
        {1000, 800, 500, false, {667, 333, 0}},    // ... or gives way alone
        {500, 280, 200, true, {194, 167, 139}},
        {300, 280, 200, true, {130, 40, 130}},     // the minimum wins on a tiny window
        {1000, 50, 60, true, {130, 740, 130}},     // stored widths below the minimum
    };
    for (const Case& c : cases) {
        const TPanelWidths w = FirstPanelWidths(c.total, c.tree, c.right, c.rightShown);
        EXPECT_EQ(w.Tree, c.expected.Tree) << c.total << " " << c.tree << " " << c.right;
        EXPECT_EQ(w.List, c.expected.List) << c.total << " " << c.tree << " " << c.right;
        EXPECT_EQ(w.Right, c.expected.Right) << c.total << " " << c.tree << " " << c.right;
        if (c.total >= 500) {
            EXPECT_GE(w.List * 3, c.total - 2);
        }
    }
}

// The recovery list under the preview keeps its stored height: the handle
// between them is nobody's, so a height read back after a start and applied
// at the next (three times over) stays as it was; a height the splitter
// cannot hold leaves the upper panel its 100 pixels.
TEST(MainWindow, TheRecoveryListKeepsItsHeightOverRestarts)
{
    int stored = 417;
    for (int start = 0; start < 3; ++start) {
        SCOPED_TRACE(start);
        QSplitter splitter(Qt::Vertical);
        splitter.addWidget(new QWidget);
        splitter.addWidget(new QWidget);
        splitter.resize(300, 700);
        splitter.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&splitter));
        ASSERT_TRUE(SetLowerPanelHeight(splitter, stored));
        QCoreApplication::processEvents();
        EXPECT_EQ(splitter.sizes()[1], 417);
        stored = splitter.sizes()[1];
    }
    // Too tall for the splitter: the upper panel keeps its 100 pixels.
    QSplitter splitter(Qt::Vertical);
    splitter.addWidget(new QWidget);
    splitter.addWidget(new QWidget);
    splitter.resize(300, 400);
    splitter.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&splitter));
    ASSERT_TRUE(SetLowerPanelHeight(splitter, 250));
    EXPECT_EQ(splitter.sizes()[1], 250);
    ASSERT_TRUE(SetLowerPanelHeight(splitter, 900));
    EXPECT_EQ(splitter.sizes()[0], 100);
    EXPECT_EQ(splitter.sizes()[0] + splitter.sizes()[1] + splitter.handleWidth(), 400);
}
