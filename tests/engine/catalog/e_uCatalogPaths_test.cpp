/*
 * Builds small catalogs in memory and checks both directions between entries and paths: from a
 * path down to a file number, and from a file number up to its folder text. Entries are linked by
 * key, with each one naming its parent's key, while lookups return the number that Add gives back.
 * The climb also reports the key at which it stopped, which tells a complete path from a loop or a
 * lost parent.
 */
#include "engine/catalog/e_uCatalogPaths.h"

#include "tests/engine/CatalogTestSupport.h"

#include <gtest/gtest.h>

namespace {
class CatalogPaths : public CatalogTest {
protected:
    int64_t Add(int32_t d, int64_t key, int64_t parent, const std::string& name, bool folder = true)
    {
        TFileInfo info;
        // The info is cleared for its drive first; clearing it later would wipe the fields set
        // below.
        TFiles::ClearInfo(info, d);
        info.FirstCluster = key;
        info.blnFolder = folder;
        info.strName = name;
        return Files.Add(info, parent, false);
    }
};

TEST_F(CatalogPaths, FindFileByPathWalksFromTheRoot)
{
    const int32_t d = AddDrive();
    Drives.List[d].DriveLetter = "/media/usb stick";
    const int64_t dir = Add(d, 100, CLUSTER_ROOT_DIR, "Dir");
    // This differs from "Dir" only in case, so a lookup that ignored case could land on the wrong
    // folder.
    Add(d, 101, CLUSTER_ROOT_DIR, "dir");
    const int64_t sub = Add(d, 102, 100, "Sub");
    const int64_t file = Add(d, 103, 102, "file.txt", false);

    struct Case {
        std::string path;
        bool found;
        int64_t number;
    } cases[] = {
        {"/media/usb stick/Dir/Sub/file.txt", true, file},
        {"/media/usb stick/Dir", true, dir},
        {"/media/usb stick/Dir/Sub/", true, sub},
        {"sdb1/Dir/Sub", true, sub},         // a drive text without a mount point: its first part
        {"/media/usb stick", false, -1},     // the drive alone
        {"/media/usb stick/DIR/Sub", false, -1},  // names compare exactly
        {"/media/usb stick/Dir/Missing", false, -1},
        {"", false, -1},
    };
    for (const Case& c : cases) {
        // 77 is no expected result, so a failed lookup must itself set the number to -1.
        int64_t n = 77;
        EXPECT_EQ(FindFileByPath(d, c.path, n), c.found) << c.path;
        EXPECT_EQ(n, c.number) << c.path;
    }
    int64_t n = 77;
    EXPECT_FALSE(FindFileByPath(d + 5, "/media/usb stick/Dir", n));
    EXPECT_EQ(n, -1);
}

TEST_F(CatalogPaths, FolderTextClimbsToTheRootAndStopsOnLoops)
{
    const int32_t d = AddDrive();
    Add(d, 100, CLUSTER_ROOT_DIR, "A");
    Add(d, 101, 100, "B");
    const int64_t file = Add(d, 102, 101, "f.txt", false);
    int64_t stop = 0;
    EXPECT_EQ(GetCatalogFolderText(file, stop), "A/B/");
    EXPECT_EQ(stop, CLUSTER_ROOT_DIR);

    // Two folders that name each other as parent: the climb ends.
    Add(d, 200, 201, "X");
    // The climb from 202 adds X (200), then Y (201), whose parent 200 was already visited. It ends
    // there with "Y/X/" and reports 200.
    Add(d, 201, 200, "Y");
    const int64_t trapped = Add(d, 202, 200, "g.txt", false);
    EXPECT_EQ(GetCatalogFolderText(trapped, stop), "Y/X/");
    EXPECT_EQ(stop, 200);

    // No entry has key 999, so the text stays empty and the missing key is reported.
    const int64_t orphan = Add(d, 300, 999, "lost.txt", false);
    EXPECT_EQ(GetCatalogFolderText(orphan, stop), "");
    EXPECT_EQ(stop, 999);
    EXPECT_EQ(GetCatalogFolderText(-5, stop), "");
}
}  // namespace
