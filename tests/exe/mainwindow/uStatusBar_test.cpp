// The status bar's count of a selection names what was selected: files of
// the list are never called drives, nor drives files.
#include "exe/mainwindow/uStatusBar.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/catalog/e_uFiles.h"
#include "foundation/uLanguage.h"
#include "tests/engine/ntfs/ntfs_data_support.h"

using namespace ntfs_data_test;

namespace {

// Compares whole lines, so "12 files selected" does not pass for "2 files selected".
bool HasLine(const TfrStatusBar& bar, const std::string& text)
{
    const std::vector<std::string> lines = bar.Lines();
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

TEST(StatusBar, ASelectionCountSaysFilesOrDrivesAsTheyAre)
{
    ASSERT_TRUE(LoadLanguage("English"));
    ntfs_test::EngineState state;
    const int32_t drive = AnalyseImage(FixturePath("ntfs-basic.img"));
    ASSERT_GE(drive, 0);
    std::vector<int64_t> files;
    for (int64_t n : GetParentClusters(drive, CLUSTER_ROOT_DIR))
        if (!Files.IsFolder(n)) files.push_back(n);
    // With at least two files the expected text is sure to be the plural one.
    ASSERT_GE(files.size(), 2u);
    TfrStatusBar bar;
    bar.ShowFilesInfo(files, false, -1);
    EXPECT_TRUE(HasLine(bar, std::to_string(files.size()) + " files selected"));
    // Only a number is handed over here, no entries, and the line must still say files.
    bar.ShowSelectedCount(500);
    EXPECT_TRUE(HasLine(bar, "500 files selected"));
    // The same drive given twice counts as two, so one image is enough for the plural. The check
    // for "2 files selected" then shows that the drives were not called files.
    bar.ShowDrivesInfo({drive, drive});
    EXPECT_TRUE(HasLine(bar, "2 drives selected"));
    EXPECT_FALSE(HasLine(bar, "2 files selected"));
    NTFS.ClearMemory();
}

}  // namespace
