/*
 * Runs TfrRecoveryList against a catalog filled by analysing an ext4 and a FAT16 image, and checks
 * the list through its rows, actions, callbacks and model. Tests look up catalog numbers by path,
 * pass them to the list, trigger an action or change the catalog, then compare the row order in
 * FileNumbers() with what they expect. Files, Drives, the Setting values and the Lang_ texts are
 * globals shared with the list, so whatever a test changes there has to be put back for the tests
 * that follow. Catalog numbers hold only until the catalog is renumbered.
 */
#include "exe/filelist/uRecoveryList.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QListView>
#include <QMenu>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "engine/ext/e_uExtX.h"
#include "engine/fat/e_uFAT.h"
#include "exe/filelist/uFileDrag.h"
#include "foundation/uLanguage.h"
#include "foundation/uSettings.h"
#include "tests/engine/EngineTestSupport.h"

namespace {

using engine_test::Entry;

// Gives each test a new catalog with both volumes and a new, empty list. The helpers translate
// between paths, catalog numbers and rows.
class RecoveryListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Settings and the hook are saved before the first ASSERT, so TearDown has real values to
        // restore even when an image fails to analyse.
        savedWidths_ = SettingRecoveryListColumnWidths;
        savedStyle_ = {SettingRecoveryListViewStyle, SettingRecoveryListSortIndex, SettingRecoveryListSortRevers};
        savedHook_ = Files.OnFilesRenumbered;
        // With the hook cleared, nothing left from outside the test is called while the two
        // volumes are analysed.
        Files.OnFilesRenumbered = nullptr;
        state_ = std::make_unique<engine_test::EngineState>();
        ext_ = engine_test::AnalyseVolume(FixturePath("ext4.img"), fsExt4);
        fat_ = engine_test::AnalyseVolume(FixturePath("fat16.img"), fsFAT16);
        ASSERT_GE(ext_, 0);
        ASSERT_GE(fat_, 0);
        // Created last, because the list works on the catalog that the lines above have filled.
        list_ = std::make_unique<TfrRecoveryList>();
    }
    void TearDown() override
    {
        // Reverse order of SetUp: the list goes while the catalog it refers to still exists, and
        // the hook and settings are restored after that, so nothing the list does while being
        // destroyed can overwrite them.
        list_.reset();
        state_.reset();
        Files.OnFilesRenumbered = savedHook_;
        SettingRecoveryListColumnWidths = savedWidths_;
        SettingRecoveryListViewStyle = savedStyle_[0];
        SettingRecoveryListSortIndex = savedStyle_[1];
        SettingRecoveryListSortRevers = savedStyle_[2];
    }

    // The catalog number of the entry at path on a drive; -1 when absent.
    static std::vector<std::pair<std::string, int64_t>> Numbered(int32_t drive)
    {
        // Pairs paths with catalog numbers by position: the k-th entry of EntriesOf() belongs to
        // the k-th number kept here. This holds only while both run in the same order and both
        // leave out the drive's root, which is the entry whose parent is CLUSTER_UNSELECTED. If
        // one list is shorter, the surplus of the other is dropped.
        std::vector<int64_t> numbers;
        for (int64_t n = 0; n < Files.Count(); ++n)
            if (Files.DriveNumber(n) == drive && Files.ParentCluster(n) != CLUSTER_UNSELECTED) numbers.push_back(n);
        const std::vector<Entry> entries = engine_test::EntriesOf(drive);
        std::vector<std::pair<std::string, int64_t>> result;
        for (size_t k = 0; k < entries.size() && k < numbers.size(); ++k) result.emplace_back(entries[k].path, numbers[k]);
        return result;
    }
    // Looks a path up in a pairing built afresh on each call, so the number is right for the
    // catalog as it is now. Tests check for -1 before using the result where a missing entry would
    // make them meaningless.
    static int64_t At(int32_t drive, const std::string& path)
    {
        for (const auto& [p, n] : Numbered(drive))
            if (p == path) return n;
        return -1;
    }
    // Leaves folders out, so that tests can compare names and sizes of real files.
    static std::vector<int64_t> FilesOf(int32_t drive)
    {
        std::vector<int64_t> result;
        for (const auto& [p, n] : Numbered(drive))
            if (!Files.IsFolder(n)) result.push_back(n);
        return result;
    }
    // Names in row order, for checks where the sort order matters.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (int64_t n : list_->FileNumbers()) names.emplace_back(Files.Name(n));
        return names;
    }
    // Rows are positions in the current sort order, not catalog numbers. The old selection is
    // cleared once, then each row is added to it; clearing inside the loop would leave just the
    // last row selected.
    void SelectRows(std::initializer_list<int> rows)
    {
        QItemSelectionModel* sel = list_->View()->selectionModel();
        sel->clearSelection();
        for (int r : rows)
            sel->select(list_->View()->model()->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    std::function<void(const TFileRenumbering&)> savedHook_;
    // savedStyle_ holds view style, sort column and sort direction in that order; TearDown reads
    // them back by the same indexes.
    std::array<int32_t, 3> savedWidths_{}, savedStyle_{};
    std::unique_ptr<engine_test::EngineState> state_;
    // Indexes into Drives.List. They shift when a drive before them is erased, so a test that
    // closes a drive must correct them.
    int32_t ext_ = -1, fat_ = -1;
    // Declared after state_, so it is destroyed first even if TearDown did not reset it.
    std::unique_ptr<TfrRecoveryList> list_;
};

TEST_F(RecoveryListTest, AddsEachFileOnceAndIgnoresWrongNumbers)
{
    const int64_t readme = At(ext_, "README.txt");
    ASSERT_GE(readme, 0);
    // Four inputs, one row: the repeated number, the negative one and the one past the end of the
    // catalog are all skipped. The second call checks for duplicates against rows already there,
    // not just within one call.
    list_->AddFiles({readme, readme, -1, Files.Count() + 5});
    list_->AddFiles({readme});
    EXPECT_EQ(list_->FileNumbers(), std::vector<int64_t>{readme});
    EXPECT_EQ(list_->View()->model()->rowCount(), 1);
    EXPECT_TRUE(list_->actClear->isEnabled());
    // Delete needs a selection, and adding files does not make one; Clear needs only rows.
    EXPECT_FALSE(list_->actDelete->isEnabled());
}

TEST_F(RecoveryListTest, SortsFoldersFirstAscendingAndLargestFileFirstDescending)
{
    const int64_t docs = At(ext_, "docs"), readme = At(ext_, "README.txt"), notes = At(ext_, "docs/notes.txt"),
                  one = At(ext_, "one.bin"), empty = At(ext_, "empty.txt");
    ASSERT_TRUE(docs >= 0 && readme >= 0 && notes >= 0 && one >= 0 && empty >= 0);
    list_->AddFiles({readme, notes, docs, one, empty});
    // Clicking the column already in use reverses the direction, while a different column starts
    // ascending, as the next call shows although the direction was -1 just before.
    list_->SortByColumn(0);  // already by name: flips to descending
    EXPECT_EQ(list_->lvSortRevers, -1);
    list_->SortByColumn(2);  // size, ascending
    EXPECT_EQ(list_->FileNumbers(), (std::vector<int64_t>{docs, empty, one, readme, notes}));
    list_->SortByColumn(2);  // size, descending: largest first, folders after every file
    // The exact reverse of the ascending order, so the folder moves from the first row to the
    // last.
    EXPECT_EQ(list_->FileNumbers(), (std::vector<int64_t>{notes, readme, one, empty, docs}));
    EXPECT_TRUE(list_->actSortDescending->isChecked());
    EXPECT_TRUE(list_->actSortBySize->isChecked());
    list_->SetSortDirection(1);
    list_->actSortByName->trigger();
    // README.txt comes after one.bin, so names compare without regard to case; by character code
    // the capital R would put it ahead of the other files.
    EXPECT_EQ(Names(), (std::vector<std::string>{"docs", "empty.txt", "notes.txt", "one.bin", "README.txt"}));
}

// Entries name the same files after another drive is re-analysed or closed.
TEST_F(RecoveryListTest, RowsSurviveRenumberingOfAnotherDrive)
{
    list_->SetSortDirection(1);
    const std::vector<int64_t> fatFiles = FilesOf(fat_);
    ASSERT_GE(fatFiles.size(), 2u);
    const int64_t extFile = At(ext_, "docs/notes.txt");
    ASSERT_GE(extFile, 0);
    // Name and size identify a file here because its catalog number is about to change.
    std::vector<std::pair<std::string, int64_t>> before;
    for (int64_t n : fatFiles) before.emplace_back(std::string(Files.Name(n)), Files.Size(n));
    std::vector<int64_t> all = fatFiles;
    all.push_back(extFile);
    list_->AddFiles(all);
    ASSERT_EQ(list_->Items().size(), fatFiles.size() + 1);

    // Reads the FAT rows through the numbers the list holds at this moment, so a row left with a
    // stale number shows up as a wrong number, name or size. The result is sorted, which makes the
    // comparison independent of row order. fat_ is read at each call, so its later correction
    // takes effect.
    auto fatRows = [&] {
        std::vector<std::pair<std::string, int64_t>> rows;
        for (int64_t n : list_->FileNumbers()) {
            EXPECT_FALSE(Files.IsWrongNumber(n));
            if (Files.DriveNumber(n) == fat_) rows.emplace_back(std::string(Files.Name(n)), Files.Size(n));
        }
        std::sort(rows.begin(), rows.end());
        return rows;
    };
    std::sort(before.begin(), before.end());

    // Re-analysis starts by clearing the drive's entries: ext's rows go, FAT's move down.
    Files.Clear(ext_, false);
    EXPECT_EQ(list_->Items().size(), fatFiles.size());
    EXPECT_EQ(fatRows(), before);
    // Adding a FAT file again is still recognised as present.
    const size_t count = list_->Items().size();
    // The list is given its own numbers back. If the rows had been renumbered but the check for
    // duplicates still used the old numbers, the count would grow.
    list_->AddFiles(list_->FileNumbers());
    EXPECT_EQ(list_->Items().size(), count);

    // Closing the drive renumbers the drives as well.
    Files.Clear(ext_, true);
    // Files.Clear() comes first because it needs ext_ to be still a valid index. Erasing then
    // moves each later drive down by one: with ext_ 0 and fat_ 1, fat_ becomes 0 on the next line.
    Drives.List.erase(Drives.List.begin() + ext_);
    fat_ -= fat_ > ext_ ? 1 : 0;
    EXPECT_EQ(fatRows(), before);
    EXPECT_EQ(list_->View()->model()->rowCount(), static_cast<int>(before.size()));
}

TEST_F(RecoveryListTest, DeleteSelectsNextRowAndEmptyListDisablesEverything)
{
    bool rows = false;
    list_->OnRowsChanged = [&](bool has) { rows = has; };
    // These four calls end in size order, ascending, whichever column was in use before: the
    // second SortByColumn(2) may flip the direction, so the last call sets it again. Row 2 is then
    // notes.txt, the largest of the three.
    list_->SetSortDirection(1);
    list_->SortByColumn(2);
    list_->SortByColumn(2);
    list_->SetSortDirection(1);
    const int64_t readme = At(ext_, "README.txt"), one = At(ext_, "one.bin"), notes = At(ext_, "docs/notes.txt");
    list_->AddFiles({readme, one, notes});
    ASSERT_EQ(list_->FileNumbers(), (std::vector<int64_t>{one, readme, notes}));
    EXPECT_TRUE(rows);
    // Deleting the last of three rows leaves no row 2, so the selection has to fall back to row 1,
    // README.txt.
    SelectRows({2});
    list_->actDelete->trigger();
    EXPECT_EQ(list_->FileNumbers(), (std::vector<int64_t>{one, readme}));
    EXPECT_EQ(list_->SelectedFiles(), std::vector<int64_t>{readme});  // the new last row
    // With both remaining rows gone there is no next row to select, so the selection must be empty
    // and OnRowsChanged must report false.
    SelectRows({0, 1});
    list_->actDelete->trigger();
    EXPECT_TRUE(list_->Items().empty());
    EXPECT_TRUE(list_->SelectedFiles().empty());
    for (QAction* a : {list_->actDelete, list_->actClear, list_->actPreview, list_->actProperties, list_->actHexViewer})
        EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
    EXPECT_FALSE(rows);
}

TEST_F(RecoveryListTest, FolderHasPropertiesButNoPreviewOrHexView)
{
    const int64_t docs = At(ext_, "docs"), readme = At(ext_, "README.txt");
    list_->AddFiles({docs, readme});
    // -1 is no valid catalog number, so a variable still at -1 proves that its callback did not
    // run.
    int64_t previewed = -1, inspected = -1, hexed = -1;
    list_->OnPreview = [&](int64_t n) { previewed = n; };
    list_->OnProperties = [&](int64_t n) { inspected = n; };
    list_->OnHexViewer = [&](int64_t n) { hexed = n; };
    list_->SelectFile(docs);
    EXPECT_TRUE(list_->actProperties->isEnabled());
    EXPECT_FALSE(list_->actHexViewer->isEnabled());
    // The three actions are triggered with the folder selected; only the properties may reach
    // their callback. The same triggers on README.txt below show that the callbacks are connected
    // at all.
    list_->actPreview->trigger();
    list_->actProperties->trigger();
    list_->actHexViewer->trigger();
    EXPECT_EQ(previewed, -1);
    EXPECT_EQ(inspected, docs);
    EXPECT_EQ(hexed, -1);
    list_->SelectFile(readme);
    EXPECT_TRUE(list_->actHexViewer->isEnabled());
    list_->actPreview->trigger();
    list_->actHexViewer->trigger();
    EXPECT_EQ(previewed, readme);
    EXPECT_EQ(hexed, readme);
}

TEST_F(RecoveryListTest, ClearingADriveRemovesOnlyItsEntries)
{
    const int64_t readme = At(ext_, "README.txt");
    // Checked first because front() on an empty vector is undefined.
    ASSERT_FALSE(FilesOf(fat_).empty());
    const int64_t fatFile = FilesOf(fat_).front();
    list_->AddFiles({readme, fatFile});
    list_->ClearDeepFiles(ext_);  // no deep-analysis entries: nothing goes
    EXPECT_EQ(list_->Items().size(), 2u);
    list_->ClearFiles(ext_);
    // ClearFiles() takes rows out of the list without renumbering the catalog, so the FAT file
    // still has the number it was added with.
    EXPECT_EQ(list_->FileNumbers(), std::vector<int64_t>{fatFile});
    EXPECT_EQ(list_->View()->model()->rowCount(), 1);
}

TEST_F(RecoveryListTest, DetailsWidthsSurviveOtherStylesAndTheButtonCycles)
{
    list_->ChangeListViewStyle(1);
    list_->View()->setColumnWidth(0, 333);
    list_->View()->setColumnWidth(2, 77);
    // Leaving the details view, style 1, is the moment its widths go into the settings; that is
    // why the setting can be checked here.
    list_->ChangeListViewStyle(3);
    EXPECT_EQ(list_->IconView()->viewMode(), QListView::ListMode);
    EXPECT_TRUE(list_->actViewList->isChecked());
    EXPECT_EQ(SettingRecoveryListColumnWidths[0], 333);
    list_->View()->setColumnWidth(0, 60);  // hidden view: not the user's widths
    list_->ChangeListViewStyle(1);
    EXPECT_EQ(list_->View()->columnWidth(0), 333);
    EXPECT_EQ(list_->View()->columnWidth(2), 77);
    list_->ChangeLanguage();  // a language switch keeps them too
    EXPECT_EQ(list_->View()->columnWidth(0), 333);

    std::vector<int32_t> cycle;
    // Starts from a known style, so that five clicks show the whole cycle: 0 to 2, 3, 1, 4 and
    // back to 0. The icon checks below rely on ending at style 0.
    list_->ChangeListViewStyle(0);
    for (int k = 0; k < 5; ++k) {
        list_->tbtnView->click();
        cycle.push_back(list_->lvStyle);
    }
    EXPECT_EQ(cycle, (std::vector<int32_t>{2, 3, 1, 4, 0}));
    EXPECT_EQ(list_->IconView()->viewMode(), QListView::IconMode);
    EXPECT_EQ(list_->IconView()->iconSize(), QSize(48, 48));
}

// A drop carries the file list's rows; it adds only while recovering is allowed.
TEST_F(RecoveryListTest, DropAddsFileListSelectionWhenRecoveryIsAllowed)
{
    const int64_t readme = At(ext_, "README.txt"), one = At(ext_, "one.bin");
    bool allowed = false;
    // The callback is asked at each drop and reads allowed by reference, so changing the variable
    // is enough to permit the next drop.
    list_->OnCanAdd = [&] { return allowed; };
    std::unique_ptr<QMimeData> mime(MakeCatalogFilesMime({readme, one}));
    EXPECT_EQ(ReadCatalogFilesMime(mime.get()), (std::vector<int64_t>{readme, one}));
    QAbstractItemModel* model = list_->View()->model();
    // Row and column -1 with an invalid parent is how Qt reports a drop on the view itself instead
    // of on an item.
    EXPECT_FALSE(model->canDropMimeData(mime.get(), Qt::CopyAction, -1, -1, {}));
    EXPECT_FALSE(model->dropMimeData(mime.get(), Qt::CopyAction, -1, -1, {}));
    EXPECT_TRUE(list_->Items().empty());
    allowed = true;
    // canDropMimeData() only answers the question; dropMimeData() has to refuse by itself too, as
    // tested above, and here it adds both files.
    EXPECT_TRUE(model->dropMimeData(mime.get(), Qt::CopyAction, -1, -1, {}));
    EXPECT_EQ(list_->Items().size(), 2u);
    // Foreign or cut data is refused.
    QMimeData other;
    other.setText(QStringLiteral("README.txt"));
    EXPECT_FALSE(model->canDropMimeData(&other, Qt::CopyAction, -1, -1, {}));
    QMimeData cut;
    // The length is given because the data contains zero bytes, and without it QByteArray would
    // stop at the first. Data that ends too early must give an empty list, not part of one.
    cut.setData(CatalogFilesMimeType(), QByteArray("\x00\x00\x00\x09\x00", 5));
    EXPECT_TRUE(ReadCatalogFilesMime(&cut).empty());
}

}  // namespace

// The header's Recover button and the list's menu run the window's command;
// the close button hides the list; each row's hint names the file and where it is.
// In the default 200-pixel right panel the title row and the commands' row
// show every button whole, side by side: no caption is squeezed.
TEST_F(RecoveryListTest, TheHeaderFitsTheDefaultPanelWithoutSqueezingACaption)
{
    QAction recover;
    list_->SetRecoverAction(&recover);
    list_->ChangeLanguage();
    list_->resize(200, 300);
    list_->show();
    // Button geometry is settled only once the window is laid out and shown.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list_.get()));
    std::vector<QToolButton*> buttons{list_->tbtnRecovery, list_->tbtnMenu, list_->tbtnView, list_->tbtnSort,
                                      list_->sbtnClose};
    for (size_t i = 0; i < buttons.size(); ++i) {
        QToolButton* b = buttons[i];
        ASSERT_NE(b, nullptr);
        SCOPED_TRACE(b->objectName().toStdString());
        EXPECT_TRUE(b->isVisible());
        EXPECT_GE(b->width(), b->sizeHint().width()) << "squeezed";
        // Converted to the panel's coordinates, since buttons with different parents could not be
        // compared otherwise.
        const QRect here(b->mapTo(list_.get(), QPoint(0, 0)), b->size());
        EXPECT_TRUE(list_->rect().contains(here)) << "cut off by the panel's edge";
        // Starting at i + 1 compares each pair once: ten pairs for five buttons.
        for (size_t j = i + 1; j < buttons.size(); ++j) {
            const QRect there(buttons[j]->mapTo(list_.get(), QPoint(0, 0)), buttons[j]->size());
            EXPECT_FALSE(here.intersects(there)) << "overlaps " << buttons[j]->objectName().toStdString();
        }
    }
}

TEST_F(RecoveryListTest, RecoverMenuCloseButtonsAndRowHints)
{
    // The texts are globals. They are replaced with strings unlike any real caption before
    // ChangeLanguage() reads them, so a match proves which entry a button uses.
    const auto savedTexts = Lang_RecoveryList;
    const std::string savedHide = Lang_Menu[30], savedHex = Lang_Menu[73], savedWhere = Lang_Main[10];
    Lang_Main[10] = "Location: %s";
    Lang_RecoveryList[1] = "Recover!";
    Lang_RecoveryList[4] = "Menu!";
    Lang_Menu[30] = "Hide it";
    Lang_Menu[73] = "Hex!";
    QAction recover;
    int recovered = 0;
    QObject::connect(&recover, &QAction::triggered, [&] { ++recovered; });
    // Disabled before it is handed over, to show that the button takes on the action's state at
    // once and then follows it when it changes.
    recover.setEnabled(false);
    list_->SetRecoverAction(&recover);
    list_->ChangeLanguage();
    ASSERT_NE(list_->tbtnRecovery, nullptr);
    // The action itself has no text, so the caption comes from the language table and must not be
    // replaced by the action's.
    EXPECT_EQ(list_->tbtnRecovery->text(), "Recover!");
    EXPECT_EQ(list_->tbtnMenu->text(), "Menu!");
    EXPECT_EQ(list_->actHexViewer->text(), "Hex!");
    EXPECT_TRUE(list_->sbtnClose->toolTip().contains("Hide it"));
    EXPECT_FALSE(list_->tbtnRecovery->isEnabled());
    recover.setEnabled(true);
    EXPECT_TRUE(list_->tbtnRecovery->isEnabled());
    list_->tbtnRecovery->click();
    EXPECT_EQ(recovered, 1);
    const QList<QAction*> items = list_->pmMain->actions();
    ASSERT_FALSE(items.isEmpty());
    // Compares pointers: the menu holds the window's own action, not a copy, so its state and its
    // handler are shared.
    EXPECT_EQ(items.first(), &recover);
    for (QAction* a : {list_->actPreview, list_->actHexViewer, list_->actProperties, list_->actDelete, list_->actClear})
        EXPECT_TRUE(items.contains(a)) << a->objectName().toStdString();
    bool hidden = false;
    list_->OnHide = [&] { hidden = true; };
    list_->sbtnClose->click();
    EXPECT_TRUE(hidden);

    const int64_t notes = At(ext_, "docs/notes.txt");
    // Stands in for the window, which knows the folder; the hint must contain what this returns.
    list_->OnGetFileLocation = [](int64_t) { return std::string("/volume/docs/"); };
    const QString hint = list_->ItemHint(notes);
    EXPECT_TRUE(hint.contains("/volume/docs/")) << hint.toStdString();
    EXPECT_TRUE(list_->ItemHint(-5).isEmpty());
    Lang_RecoveryList = savedTexts;
    Lang_Menu[30] = savedHide;
    Lang_Menu[73] = savedHex;
    Lang_Main[10] = savedWhere;
}
