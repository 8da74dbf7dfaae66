#include "foundation/uOutputNames.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <vector>

#include "tests/support/Fixtures.h"

namespace {

// Names from disk that map to one valid name still get paths of their own,
// and a file never takes the path a folder needs (or the other way round).
TEST(OutputNames, DistinctEntriesNeverShareAPath)
{
    TOutputNames names("/out/", nrWindows);
    const std::vector<std::string> none;
    const std::vector<std::string> dotdot{".."};
    std::set<std::string> paths;
    const std::string file = names.FilePath(none, "..");
    const std::string inFolder = names.FilePath(dotdot, "inside.txt");
    const std::string literal = names.FilePath(none, "_..");
    const std::string colon = names.FilePath(none, "a:b");
    const std::string underscore = names.FilePath(none, "a_b");
    for (const std::string& p : {file, inFolder, literal, colon, underscore}) {
        EXPECT_EQ(p.rfind("/out/", 0), 0u) << p;
        EXPECT_TRUE(paths.insert(p).second) << "shared path " << p;
    }
    EXPECT_EQ(file, "/out/_..");
    const std::string folder = inFolder.substr(0, inFolder.rfind('/'));
    EXPECT_NE(folder, file) << "the folder \"..\" is not the file \"..\"";
    EXPECT_EQ(names.FilePath(dotdot, "second.txt"), folder + "/second.txt") << "one folder, one output folder";
    // The same name twice (a deleted file beside a live one) gets a numbered twin.
    EXPECT_EQ(names.FilePath(none, "report.doc"), "/out/report.doc");
    EXPECT_EQ(names.FilePath(none, "report.doc"), "/out/report (2).doc");
}

TEST(OutputNames, WhatIsAlreadyOnDiskIsLeftAlone)
{
    const std::string out = MakeTempDir("outnames");
    std::ofstream(out + "/taken.txt") << "earlier";
    TOutputNames names(out, nrPosix);
    const std::vector<std::string> none;
    EXPECT_EQ(names.FilePath(none, "taken.txt"), out + "/taken (2).txt");
}

// Names handed out in folders taken in turn, past the first sizes of their
// tables: each path once, a name taken in its own folder only.
TEST(OutputNames, ManyNamesInFoldersTakenInTurn)
{
    TOutputNames names("/out", nrPosix);
    const auto path = [](int folder, const std::string& name) { return "/out/d" + std::to_string(folder) + "/" + name; };
    for (int i = 0; i < 300; ++i)
        for (int f = 0; f < 3; ++f) {
            const std::string name = "file " + std::to_string(i) + ".txt";
            EXPECT_EQ(names.FilePath(std::vector<std::string>{"d" + std::to_string(f)}, name), path(f, name));
        }
    for (int i = 0; i < 300; i += 7)
        for (int f = 0; f < 3; ++f) EXPECT_TRUE(names.IsTaken(path(f, "file " + std::to_string(i) + ".txt")));
    EXPECT_FALSE(names.IsTaken(path(3, "file 1.txt")));
    EXPECT_FALSE(names.IsTaken(path(0, "file 1.tx")));
    EXPECT_FALSE(names.IsTaken(path(0, "file 300.txt")));
    EXPECT_EQ(names.FilePath(std::vector<std::string>{"d1"}, "file 299.txt"), path(1, "file 299 (2).txt"));
}

}  // namespace
