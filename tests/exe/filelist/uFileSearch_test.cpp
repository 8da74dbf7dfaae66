/*
 * Checks the name search over a small catalog held in the global drive, file and folder lists. The
 * fixture sets the drives aside, builds one volume with two folders and a file in each, and puts
 * the drives back afterwards. Each test turns starting entries into a folder list with
 * CollectSearchFolders, then passes it to SearchFiles with a name and a callback that can stop the
 * walk.
 */
#include "exe/filelist/uFileSearch.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/catalog/e_uFolders.h"
#include "engine/fat/e_uFAT.h"

namespace {

class FileSearchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // savedDrives_ starts empty, so the swap also empties the global list: the drive pushed
        // below becomes number 0, the one Add passes to ClearInfo.
        savedDrives_.swap(Drives.List);
        Files.ClearAll();
        Folders.Reset();
        TDriveInfo drive;
        drive.Caption = "Volume";
        drive.DriveTypes = {dtVolume};
        drive.FileSystem = fsFAT32;
        drive.BytesPerSector = 512;
        drive.SectorsCount = 2048;
        Drives.List.push_back(drive);
        root_ = Add("Volume", true, CLUSTER_UNSELECTED, CLUSTER_ROOT_DIR);
        docs_ = Add("docs", true, CLUSTER_ROOT_DIR, 100);
        music_ = Add("music", true, CLUSTER_ROOT_DIR, 101);
        // The parent is given by its key, not its entry number: 100 puts report.txt in docs, 101
        // puts song.mp3 in music.
        Add("report.txt", false, 100, 300);
        Add("song.mp3", false, 101, 301);
    }
    void TearDown() override
    {
        Folders.Reset();
        Files.ClearAll();
        Drives.List.swap(savedDrives_);
    }

    int64_t Add(const std::string& name, bool folder, int64_t parent, int64_t key)
    {
        TFileInfo info;
        TFiles::ClearInfo(info, 0);
        info.strName = name;
        info.blnFolder = folder;
        info.FirstCluster = key;
        return Files.Add(info, parent, false);
    }

    // Sorting frees the tests from the walk's order and puts equal names side by side for
    // adjacent_find.
    std::vector<std::string> Names(const std::vector<int64_t>& numbers)
    {
        std::vector<std::string> names;
        for (int64_t n : numbers) names.emplace_back(Files.Name(n));
        std::sort(names.begin(), names.end());
        return names;
    }

    TDriveList savedDrives_;
    int64_t root_ = -1, docs_ = -1, music_ = -1;
};

TEST_F(FileSearchTest, EveryFolderOnceAndMatchesByNameIgnoringCase)
{
    // docs is given directly and also lies under the root, which is given twice, yet each folder
    // may come back once.
    const std::vector<int64_t> folders = CollectSearchFolders({root_, docs_, root_});
    EXPECT_EQ(Names(folders), (std::vector<std::string>{"Volume", "docs", "music"}));
    EXPECT_EQ(Names(SearchFiles(folders, "  REPORT ", nullptr)), (std::vector<std::string>{"report.txt"}));
    // An empty name matches every entry inside the folders. Volume is absent because its parent,
    // CLUSTER_UNSELECTED, is not among them.
    EXPECT_EQ(Names(SearchFiles(folders, "", nullptr)),
              (std::vector<std::string>{"docs", "music", "report.txt", "song.mp3"}));
}

// The message loop runs between folders: a drive read meanwhile adds entries
// numbered past the catalog the search started with. They are found like the
// others, and the walk never writes past what it sized at the start.
TEST_F(FileSearchTest, EntriesAddedWhileTheSearchRunsAreFoundOnce)
{
    const std::vector<int64_t> folders = CollectSearchFolders({root_});
    const int64_t countAtStart = Files.Count();
    int asked = 0;
    const std::vector<int64_t> found = SearchFiles(
        folders, "",
        [&] {
            if (++asked == 1)
                for (int k = 0; k < 64; ++k) Add("late" + std::to_string(k) + ".txt", false, 101, 1000 + k);
            return false;
        });
    EXPECT_GT(Files.Count(), countAtStart + 60);
    const std::vector<std::string> names = Names(found);
    EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.rfind("late", 0) == 0; }), 64);
    // The names in the catalog all differ, so two equal neighbours can only be one entry found
    // twice.
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end()) << "an entry was listed twice";
}

TEST_F(FileSearchTest, StopEndsTheWalkBeforeTheNextFolder)
{
    const std::vector<int64_t> folders = CollectSearchFolders({root_});
    EXPECT_TRUE(SearchFiles(folders, "", [] { return true; }).empty());
}

}  // namespace
