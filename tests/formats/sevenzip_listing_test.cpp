#include "engine/formats/sandbox/sevenzip_listing.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

// What `7z l -slt` printed for an ARJ archive (trimmed), with the archive's
// own block before the dashes, which holds no entry.
TEST(SevenZipListing, EntriesAfterTheDashesFoldersAndSizes)
{
    const std::string text =
        "7-Zip [64] 26.02\n\nListing archive: /dev/fd/3\n\n--\nPath = /dev/fd/3\nType = Arj\nName = plain.arj\n\n"
        "----------\n"
        "Path = top.txt\nFolder = -\nSize = 1024\nEncrypted = -\n\n"
        "Path = docs/sub dir/data.bin\nFolder = -\nSize = 4096\nAttributes = A\n\n"
        "Path = docs\nFolder = +\nSize = \n\n"
        "Path = /old/\r\nAttributes = D drwxr-xr-x\r\n\r\n"
        "Path = packed.bin\nSize = 12x\nEncrypted = +\n";  // no blank line at the end
    const TSevenZipListing listing = ParseSevenZipListing(text);
    ASSERT_EQ(listing.Entries.size(), 5u);
    const std::vector<std::tuple<std::string, bool, int64_t>> expected = {
        {"top.txt", false, 1024}, {"docs/sub dir/data.bin", false, 4096}, {"docs", true, -1},
        {"old", true, -1}, {"packed.bin", false, -1}};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(listing.Entries[i].Path, std::get<0>(expected[i])) << i;
        EXPECT_EQ(listing.Entries[i].IsFolder, std::get<1>(expected[i])) << i;
        EXPECT_EQ(listing.Entries[i].Size, std::get<2>(expected[i])) << i;
    }
    EXPECT_TRUE(listing.Encrypted);
    EXPECT_FALSE(listing.Full);
}

// A bare stream (LZMA86) has one block without a path; a failed listing has
// no dashes; a long listing stops at the cap; paths of "/" alone are no entry.
TEST(SevenZipListing, BareStreamsFailuresAndTheCap)
{
    const TSevenZipListing bare = ParseSevenZipListing("--\nType = lzma86\n\n----------\nSize = 2048\nPacked Size = \n\n");
    ASSERT_EQ(bare.Entries.size(), 1u);
    EXPECT_EQ(bare.Entries[0].Path, "");
    EXPECT_EQ(bare.Entries[0].Size, 2048);
    EXPECT_TRUE(ParseSevenZipListing("ERROR: /dev/fd/3\nCan not open the file as archive\n").Entries.empty());
    EXPECT_TRUE(ParseSevenZipListing("----------\nPath = /\nFolder = +\n\n").Entries.empty());
    std::string many = "----------\n";
    for (int i = 0; i < 10; ++i) many += "Path = f" + std::to_string(i) + "\nSize = 1\n\n";
    const TSevenZipListing capped = ParseSevenZipListing(many, 4);
    EXPECT_EQ(capped.Entries.size(), 4u);
    EXPECT_TRUE(capped.Full);
    EXPECT_EQ(SevenZipTypeOf("ARJ"), "arj");
    EXPECT_EQ(SevenZipTypeOf("CHM"), "");
}
