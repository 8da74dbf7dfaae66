#include "platform/SplitImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <numeric>

#include "platform/BlockSource.h"
#include "tests/support/Fixtures.h"

namespace {

// Which names start a split image, and of how many parts, with which missing.
TEST(SplitImage, FirstPartsAndTheirSeries)
{
    const std::string dir = MakeTempDir("split-names");
    const std::vector<uint8_t> bytes(1024, 7);
    for (const char* name : {"a.001", "a.002", "b.000", "b.001", "c.001", "d.1", "d.2", "e.01", "e.03", "f.img", "g.002",
                             "g.003"})
        ASSERT_TRUE(WriteWholeFile(dir + "/" + name, bytes));
    const struct {
        const char* name;
        size_t parts;
        std::vector<size_t> missing;
    } cases[] = {
        {"a.001", 2, {}},  {"a.002", 0, {}},  // a later part is a file of its own
        {"b.000", 2, {}},  {"c.001", 0, {}},  // a part alone is no split image
        {"d.1", 0, {}},    {"f.img", 0, {}},  // one digit, no digits
        {"e.01", 3, {1}},                     // the middle part is missing
        {"g.002", 0, {}},                     // the series lacks its first part
    };
    for (const auto& c : cases) {
        const TSplitImage image = FindSplitImage(dir + "/" + c.name);
        EXPECT_EQ(image.Parts.size(), c.parts) << c.name;
        EXPECT_EQ(image.MissingParts(), c.missing) << c.name;
        if (c.parts) EXPECT_EQ(image.Size(), int64_t(c.parts) * 1024) << c.name;
    }
}

// The parts read as one source across their borders; a missing part, and the
// bytes a short part lacks, fail their reads while later parts keep their places.
TEST(SplitImage, ReadsAcrossPartsAndFailsWhereBytesAreMissing)
{
    const std::string dir = MakeTempDir("split-read");
    std::vector<uint8_t> whole(4 * 1000);
    std::iota(whole.begin(), whole.end(), uint8_t(1));
    for (int k = 0; k < 4; ++k)
        ASSERT_TRUE(WriteWholeFile(dir + "/disk.00" + std::to_string(k + 1),
                                   std::vector<uint8_t>(whole.begin() + k * 1000, whole.begin() + (k + 1) * 1000)));
    auto source = OpenFileBlockSource(dir + "/disk.001");
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->Size(), 4000);
    std::vector<uint8_t> got(4000);
    EXPECT_EQ(source->ReadAt(0, got.data(), 4000), 4000);
    EXPECT_EQ(got, whole);
    EXPECT_EQ(source->ReadAt(3990, got.data(), 100), 10);  // the end of the image

    // The second part cut to 600 bytes, the third gone.
    ASSERT_TRUE(WriteWholeFile(dir + "/disk.002", std::vector<uint8_t>(whole.begin() + 1000, whole.begin() + 1600)));
    ASSERT_EQ(std::remove((dir + "/disk.003").c_str()), 0);
    const TSplitImage image = FindSplitImage(dir + "/disk.001");
    EXPECT_EQ(image.MissingParts(), std::vector<size_t>{2});
    EXPECT_EQ(image.ShortParts(), std::vector<size_t>{1});
    source = OpenFileBlockSource(dir + "/disk.001");
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->Size(), 4000);
    EXPECT_EQ(source->ReadAt(1500, got.data(), 200), 100);  // up to the short part's end
    EXPECT_EQ(source->ReadAt(1600, got.data(), 100), -1);
    EXPECT_EQ(source->ReadAt(2500, got.data(), 100), -1);  // the missing part
    ASSERT_EQ(source->ReadAt(3000, got.data(), 1000), 1000);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 1000, whole.begin() + 3000));
}

}  // namespace
