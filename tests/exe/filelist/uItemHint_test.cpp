/*
 * Checks the hint text of catalog entries, from the joining of names up to the escaped text the
 * file list shows, together with the main window's title and the list's keys and double clicks.
 * The fixture fills the global catalog with one volume and replaces the language texts the hints
 * are built from, so whole lines can be compared; TearDown puts the drives and texts back. Most
 * tests call GetItemHintText directly, the last two go through a TfrFileList.
 */
#include "exe/filelist/uItemHint.h"

#include <QAbstractItemView>
#include <QTreeView>
#include <QTest>
#include <gtest/gtest.h>

#include <map>

#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/catalog/e_uFolders.h"
#include "engine/fat/e_uFAT.h"
#include "exe/filelist/uFileList.h"
#include "exe/mainwindow/uStatusTexts.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uFunctions.h"
#include "foundation/uLanguage.h"

namespace {

TEST(ItemHint, NameLinesStopAtTheirLimitWithDots)
{
    struct Case {
        const char* what;
        std::vector<std::string> names;
        size_t limit;
        std::string expected;
    };
    const std::string ten = "abcdefghij";
    // The limit counts the caption too. In the third case "Folders: abcdefghij" has 19 characters
    // and the second name makes it 31, past 30, so that name stays whole, dots follow and the
    // other two are dropped. The fourth result has 15 characters, within 16, and gets no dots.
    const Case cases[] = {
        {"no names: no line", {}, 80, ""},
        {"short: every name, no trailing comma", {"a", "b", "c"}, 80, "Folders: a, b, c"},
        {"the name that passes the limit is the last, then dots", {ten, ten, ten, ten}, 30,
         "Folders: abcdefghij, abcdefghij..."},
        {"exactly at the limit goes on", {"ab", "cd"}, 16, "Folders: ab, cd"},
        {"one long name alone still shows whole", {std::string(100, 'x')}, 60, "Folders: " + std::string(100, 'x') + "..."},
    };
    for (const Case& c : cases) EXPECT_EQ(JoinHintNames("Folders:", c.names, c.limit), c.expected) << c.what;
}

TEST(MainTitle, ProgressWordAndPercentWhileAnalysing)
{
    // The text is global, so it is put back at the end; the checks in between are EXPECTs, which
    // do not leave the test early.
    const std::string saved = Lang_Main[6];
    Lang_Main[6] = "Analyse";
    EXPECT_EQ(MainTitleText(42), "Tarnwick 3.8 - Analyse 42%");
    EXPECT_EQ(MainTitleText(0), "Tarnwick 3.8 - Analyse 0%");
    // A negative percentage leaves the title without the progress part, while 0 still shows it.
    EXPECT_EQ(MainTitleText(-1), "Tarnwick 3.8");
    Lang_Main[6] = saved;
}

// One volume on drive 0: its root holds docs and Lost, and docs holds twelve subfolders, twelve
// existing files and one deleted file. Members keep the entry numbers the tests ask hints for.
class ItemHintTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedDrives_.swap(Drives.List);
        // The texts must be saved before the assignments below; the maps keep them under their own
        // index, so TearDown can write them back in a loop.
        for (int k : {9, 10, 11, 12, 13, 14}) savedMain_[k] = Lang_Main[k];
        for (int k : {25, 26, 27}) savedDriveTexts_[k] = Lang_e_Drives[k];
        // Positions 0, 1 and 2 here stand for texts 0, 1 and 14; TearDown relies on this order.
        savedFiles_ = {Lang_e_Files[0], Lang_e_Files[1], Lang_e_Files[14]};
        Lang_Main[9] = "Created: %s";
        Lang_Main[10] = "Location: %s";
        Lang_Main[11] = "Folders:";
        Lang_Main[12] = "Files:";
        Lang_Main[13] = "Type: %s";
        Lang_Main[14] = "Size: %s";
        Lang_e_Drives[25] = "Size: %s";
        Lang_e_Drives[26] = "Free space: %s";
        Lang_e_Drives[27] = "File system: %s";
        Lang_e_Files[0] = "Existing";
        Lang_e_Files[1] = "Deleted";
        Lang_e_Files[14] = "Status";
        Files.ClearAll();
        Folders.Reset();
        TDriveInfo drive;
        drive.Caption = "Volume";
        drive.DriveTypes = {dtVolume};
        drive.FileSystem = fsFAT32;
        drive.BytesPerSector = 512;
        drive.SectorsCount = 2048;
        drive.aFreeSize = 4096;
        Drives.List.push_back(drive);
        root_ = Add("Volume", true, CLUSTER_UNSELECTED, CLUSTER_ROOT_DIR);
        docs_ = Add("docs", true, CLUSTER_ROOT_DIR, 100);
        // Twelve names are enough to pass both line limits. With one-digit numbers, six subfolders
        // give a line of 79 characters and the seventh brings it to 91, past 80.
        for (int k = 0; k < 12; ++k) Add("subfolder" + std::to_string(k), true, 100, 200 + k);
        for (int k = 0; k < 12; ++k) Add("report" + std::to_string(k) + ".txt", false, 100, 300 + k);
        // Added right after report11.txt, so gone_ - 1 is that file's number. The markup in the
        // name serves the plain text test, the size of 1536 and the deleted mark the file hint.
        gone_ = Add("gone <b>.txt", false, 100, 400, 1536, true);
        lost_ = Add("Lost", true, CLUSTER_ROOT_DIR, CLUSTER_LOST_AND_FOUND);
    }
    void TearDown() override
    {
        Folders.Reset();
        Files.ClearAll();
        Drives.List.swap(savedDrives_);
        for (auto& [k, v] : savedMain_) Lang_Main[k] = v;
        for (auto& [k, v] : savedDriveTexts_) Lang_e_Drives[k] = v;
        Lang_e_Files[0] = savedFiles_[0];
        Lang_e_Files[1] = savedFiles_[1];
        Lang_e_Files[14] = savedFiles_[2];
    }

    // The entry goes to drive 0. ClearInfo comes first, since the fields set after it would
    // otherwise be at risk of being reset.
    int64_t Add(const std::string& name, bool folder, int64_t parent, int64_t key, int64_t size = 0, bool deleted = false)
    {
        TFileInfo info;
        TFiles::ClearInfo(info, 0);
        info.strName = name;
        info.blnFolder = folder;
        info.blnDeleted = deleted;
        info.FirstCluster = key;
        info.aSize = size;
        return Files.Add(info, parent, false);
    }

    // Splits at line breaks and keeps empty pieces: "a\n" gives "a" and "", and an empty text
    // gives one empty line. A stray break at the end of a hint therefore changes the line count
    // the tests compare.
    static std::vector<std::string> Lines(const std::string& text)
    {
        std::vector<std::string> lines;
        size_t start = 0;
        while (start <= text.size()) {
            const size_t end = text.find('\n', start);
            lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        return lines;
    }

    TDriveList savedDrives_;
    std::map<int, std::string> savedMain_, savedDriveTexts_;
    std::vector<std::string> savedFiles_;
    int64_t root_ = -1, docs_ = -1, gone_ = -1, lost_ = -1;
};

TEST_F(ItemHintTest, FolderListsItsChildrenWithinTheLineLimits)
{
    const TFileFilter all;
    // Status is asked for here, yet a folder's hint has just the two name lines.
    const std::vector<std::string> lines = Lines(GetItemHintText(docs_, false, true, false, all, nullptr));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("Folders: subfolder", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("Files: gone <b>.txt, report", 0), 0u) << lines[1];
    // 80 is the limit of the folder line and 60 that of the file line. The margin of 20 leaves
    // room for the rest of the last name and the dots, but not for a further name of this catalog.
    for (const auto& [line, limit] : {std::pair{lines[0], size_t(80)}, std::pair{lines[1], size_t(60)}}) {
        EXPECT_EQ(line.substr(line.size() - 3), "...") << line;
        EXPECT_GT(line.size(), limit) << line;           // the name that passed the limit is whole
        EXPECT_LT(line.size(), limit + 20) << line;      // and no name came after it
    }

    // Deleted files filtered out leave them out of the hint; a location line when asked.
    TFileFilter existing;
    existing.Deleted = false;
    // The second argument asks for the location, whose text comes from the callback.
    const std::string text = GetItemHintText(docs_, true, true, false, existing, [](int64_t) { return std::string("Volume/"); });
    EXPECT_EQ(text.find("gone"), std::string::npos);
    EXPECT_NE(text.find("Location: Volume/"), std::string::npos);
}

TEST_F(ItemHintTest, FileDriveAndSpecialFolders)
{
    const TFileFilter all;
    EXPECT_EQ(Lines(GetItemHintText(gone_, false, true, false, all, nullptr)),
              (std::vector<std::string>{"Type: " + Files.GetType("gone <b>.txt"), "Size: " + FormatSize(1536),
                                        "Status: Deleted"}));
    EXPECT_EQ(Lines(GetItemHintText(gone_, false, false, false, all, nullptr)).size(), 2u);  // no status asked
    const int64_t report = gone_ - 1;
    // The fourth argument marks the folder as deleted: the same existing file reads Deleted with
    // it and Existing without it.
    EXPECT_EQ(Lines(GetItemHintText(report, false, true, true, all, nullptr)).back(), "Status: Deleted");  // a deleted folder's file
    EXPECT_EQ(Lines(GetItemHintText(report, false, true, false, all, nullptr)).back(), "Status: Existing");

    // The root entry gets the hint of its drive instead of a list of children. Its size is 2048
    // sectors of 512 bytes, 1048576 bytes, and its free space the 4096 set in the fixture.
    EXPECT_EQ(Lines(GetItemHintText(root_, false, true, false, all, nullptr)),
              (std::vector<std::string>{"Free space: " + FormatDriveSize(4096), "Size: " + FormatDriveSize(2048 * 512),
                                        "File system: " + TDrives::GetSystemNameBySystem(Drives.List[0], false)}));
    EXPECT_EQ(GetItemHintText(lost_, false, true, false, all, nullptr), "");
    // Numbers below and above the catalog's range give an empty hint, as the lost and found folder
    // does.
    EXPECT_EQ(GetItemHintText(-1, false, true, false, all, nullptr), "");
    EXPECT_EQ(GetItemHintText(Files.Count() + 5, false, true, false, all, nullptr), "");
}

TEST_F(ItemHintTest, TheListShowsTheHintAsPlainText)
{
    TfrFileList list;
    const QString hint = list.ItemHint(gone_);
    EXPECT_TRUE(hint.contains(QStringLiteral("gone &lt;b&gt;.txt")) || hint.contains(QStringLiteral("Type:"))) << hint.toStdString();
    EXPECT_FALSE(hint.contains(QStringLiteral("<b>")));
    // The folder's hint lists the deleted file by name, so here the escaped form must appear; a
    // file's own hint may show its type without its name.
    EXPECT_TRUE(list.ItemHint(docs_).contains(QStringLiteral("gone &lt;b&gt;.txt")));
}

// Keys and double clicks of the list: Enter on a file previews it, a double
// click recovers it, a folder opens either way; Esc and Delete go to the window.
TEST_F(ItemHintTest, ListKeysAndDoubleClicks)
{
    TfrFileList list;
    list.resize(600, 400);
    list.show();
    list.ChangeViewStyle(1);
    list.ChangeViewCategory(vcFiles);
    list.ChangeViewStyle(1);
    list.AddFilesToList(docs_, -1, false);
    std::vector<std::string> events;
    list.OnOpen = [&](int64_t n) { events.push_back("open " + std::string(Files.Name(n))); };
    list.OnEnterFile = [&](int64_t n) { events.push_back("preview " + std::string(Files.Name(n))); };
    list.OnRecoverFile = [&](int64_t n) { events.push_back("recover " + std::string(Files.Name(n))); };
    // Keys passed on to the window are recorded too, so Enter reaching this callback would add
    // "other" and fail the comparison at the end.
    list.OnKey = [&](int key) {
        events.push_back(key == Qt::Key_Escape ? "esc" : key == Qt::Key_Delete ? "delete" : "other");
        return true;
    };
    QAbstractItemView* view = list.DetailsView();
    ASSERT_TRUE(view->isVisible());
    // Row r of the view stands for Items()[r], whatever the sort order. An entry that is not
    // listed gives an invalid index.
    auto rowOf = [&](int64_t n) {
        for (int r = 0; r < view->model()->rowCount(); ++r)
            if (list.Model()->Items()[size_t(r)] == n) return view->model()->index(r, 0);
        return QModelIndex();
    };
    // Looked up among the listed items, so the assertions below also prove that both entries are
    // in the list before keys are sent to them.
    const int64_t report = [&] {
        for (int64_t n : list.Model()->Items())
            if (std::string(Files.Name(n)) == "report0.txt") return n;
        return int64_t(-1);
    }();
    const int64_t sub = [&] {
        for (int64_t n : list.Model()->Items())
            if (std::string(Files.Name(n)) == "subfolder0") return n;
        return int64_t(-1);
    }();
    ASSERT_GE(report, 0);
    ASSERT_GE(sub, 0);
    list.SelectItem(report);
    QTest::keyClick(view, Qt::Key_Return);
    QTest::keyClick(view, Qt::Key_Escape);
    QTest::keyClick(view, Qt::Key_Delete);
    // The view's own double-click signal, as a double click on the row sends it.
    emit view->doubleClicked(rowOf(report));
    list.SelectItem(sub);
    QTest::keyClick(view, Qt::Key_Return);
    emit view->doubleClicked(rowOf(sub));
    // Comparing the whole sequence also shows that no action fired twice and that none called a
    // second callback.
    EXPECT_EQ(events, (std::vector<std::string>{"preview report0.txt", "esc", "delete", "recover report0.txt",
                                                "open subfolder0", "open subfolder0"}));
}

}  // namespace
