#include "exe/preview/uPreviewExe.h"

#include <QImage>

#include "tests/exe/preview/PreviewCatalog.h"

namespace {

class PreviewExeTest : public PreviewCatalogTest {};

}  // namespace

// Executables made by mingw-w64 with icons from icotool (tools/fixtures/make-pe-fixtures.sh).
TEST_F(PreviewExeTest, ShowsTheBestIconAndTheVersionStrings)
{
    TfrPreview_main host;
    struct Case {
        const char* fixture;
        const char* name;
        const char* icon;    // as the dump gives it
        QRgb colour;         // a corner pixel of the icon shown (0: the system icon)
        const char* company;
        const char* comments;
    };
    const Case cases[] = {
        {"pe/full.exe", "Setup.EXE", "own 48x48", qRgb(0xC0, 0x30, 0x20), "Tarnwick Test Works", "Comments of the fixture"},
        // Only 8- and 4-bit 32 x 32 images: the 8-bit one.
        {"pe/small-icons.exe", "small.exe", "own 32x32", qRgb(0x20, 0xA0, 0x40), "Tarnwick Test Works", "Only small icons"},
        {"pe/far-header.exe", "far.dll", "own 48x48", qRgb(0xC0, 0x30, 0x20), "Tarnwick Test Works",
         "Comments of the fixture"},
        {"pe/past-end.exe", "past.exe", "system", 0, "Tarnwick Test Works", "Section past the end"},
        {"pe/no-rsrc.exe", "plain.exe", "system", 0, "", ""},
        {"pe/eight-paragraphs.exe", "eight.exe", "system", 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const auto lines = Show(host, AddFixture(c.fixture, c.name));
        EXPECT_EQ(Line(lines, "viewer"), "executable");
        EXPECT_EQ(Line(lines, "exe.icon").rfind(c.icon, 0), 0u) << Line(lines, "exe.icon");
        EXPECT_EQ(Line(lines, "exe.CompanyName"), c.company);
        EXPECT_EQ(Line(lines, "exe.Comments"), c.comments);
        EXPECT_EQ(Line(lines, "exe.PrivateBuild"), "");
        if (c.colour) {
            const TExeScan scan = ScanExecutable(host.PreviewedFile.FileIndex, {}, {}, 0);
            ASSERT_FALSE(scan.Icon.isNull());
            EXPECT_EQ(scan.Icon.pixel(1, 1) & 0xFFFFFF, c.colour & 0xFFFFFF);
        }
    }
}

TEST_F(PreviewExeTest, ThumbnailIsDrawnAndSkipsHugeSections)
{
    TfrPreview_main host;
    const int64_t n = AddFixture("pe/full.exe", "tool.exe");
    bool aborting = false, byPreview = false;
    ASSERT_TRUE(host.GetThumbnail(n, aborting, byPreview, 256, 70, 90));
    QImage thumbnail;
    const TThumbnail t = Files.Get(n).FileInfo.Thumbnail;
    ASSERT_TRUE(thumbnail.loadFromData(t.Image.data(), static_cast<int>(t.Image.size()), "JPEG"));
    EXPECT_EQ(thumbnail.size(), QSize(114, 114));
    // The icon at (6, 6), 24 pixels: the red of the 48 x 48 image.
    const QColor c = thumbnail.pixelColor(8, 8);
    EXPECT_GT(c.red(), 150);
    EXPECT_LT(c.green(), 100);

    // A resource section that claims 16 MiB or more is not scanned for a thumbnail
    // (one whose first window holds the version block).
    std::vector<uint8_t> bytes = ReadWholeFile(FixturePath("pe/past-end.exe"));
    const uint32_t lfanew = bytes[0x3C] | bytes[0x3D] << 8;
    const uint16_t sections = bytes[lfanew + 6] | bytes[lfanew + 7] << 8;
    const uint16_t optional = bytes[lfanew + 20] | bytes[lfanew + 21] << 8;
    for (int i = 0; i < sections; ++i) {
        const size_t s = lfanew + 24 + optional + 40 * i;
        if (std::string(reinterpret_cast<const char*>(&bytes[s]), 5) == ".rsrc") bytes[s + 19] = 0x01;  // +16 MiB
    }
    const int64_t huge = Add("huge.exe", bytes);
    Reads = 0;
    const TExeScan skipped = ScanExecutable(huge, {}, {}, 16777216);
    EXPECT_TRUE(skipped.Icon.isNull());
    EXPECT_LE(Reads, 2);
    // Without the limit (the preview) the same file is scanned up to its short read.
    EXPECT_EQ(ScanExecutable(huge, {}, {}, 0).Values[0], "Tarnwick Test Works");
}
