// Pictures named by their first bytes, and the PCX and TGA decoders, over
// files ImageMagick and icotool wrote (tools/fixtures/make-picture-fixtures.sh)
// and cut or bent copies of them.
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <string>

#include "engine/formats/picture/autodesk.h"
#include "engine/formats/picture/pcx.h"
#include "engine/formats/picture/picture_content.h"
#include "engine/formats/picture/targa.h"
#include "tests/support/Fixtures.h"

namespace {

std::vector<uint8_t> Picture(const std::string& name)
{
    static const std::string dir = [] {
        const std::string tar = FixturePath("pictures.tar");
        const std::string out = MakeTempDir("format-pictures");
        if (tar.empty() || std::system(("tar -C '" + out + "' -xf '" + tar + "'").c_str()) != 0) return std::string();
        return out;
    }();
    return dir.empty() ? std::vector<uint8_t>() : ReadWholeFile(dir + "/pictures/" + name);
}

TEST(PictureContent, NamesTheFormatOfEachToolMadePicture)
{
    const std::map<std::string, std::string> cases = {
        {"photo.jpg", "jpeg"},     {"alpha.png", "png"},       {"anim.gif", "gif"},       {"plain.tif", "tiff"},
        {"plain.bmp", "bmp"},      {"plain.tga", "tga"},       {"rle.tga", "tga"},        {"plain.ppm", "pnm"},
        {"plain.pgm", "pnm"},      {"plain.pbm", "pnm"},       {"palette.pcx", "pcx"},    {"truecolor.pcx", "pcx"},
        {"plain.psd", "psd"},      {"plain.sgi", "sgi"},       {"two.ico", "ico"},        {"jpegbytes.tif", "jpeg"},
        {"pcxbytes.bmp", "pcx"},   {"tiny.dng", "tiff"},
    };
    for (const auto& [name, format] : cases) {
        const std::vector<uint8_t> bytes = Picture(name);
        ASSERT_FALSE(bytes.empty()) << name;
        EXPECT_EQ(PictureFormatName(PictureFormatFromContent(bytes)), format) << name;
    }
    // Too short for any header, and text.
    for (const std::string text : {"", "\x0A", "BM", "P7 1 1", "hello, world: no picture at all"}) {
        const std::vector<uint8_t> bytes(text.begin(), text.end());
        EXPECT_EQ(PictureFormatFromContent(bytes), pfNone) << text;
    }
}

// A .dib that is a bitmap without its 14-byte "BM" file header (a packed
// DIB) is named by its info header, and gets back the file header it lost.
TEST(PictureContent, PackedDibsAreNamedAndGetTheirFileHeaderBack)
{
    const std::vector<uint8_t> bmp = Picture("plain.bmp");
    ASSERT_GT(bmp.size(), 54u);
    const std::vector<uint8_t> dib(bmp.begin() + 14, bmp.end());
    EXPECT_EQ(PictureFormatFromContent(dib), pfPackedDib);
    std::vector<uint8_t> back = PackedDibAsBmp(dib);
    ASSERT_EQ(back.size(), bmp.size());
    std::fill(back.begin() + 6, back.begin() + 10, 0);  // the reserved fields
    std::vector<uint8_t> original = bmp;
    std::fill(original.begin() + 6, original.begin() + 10, 0);
    EXPECT_EQ(back, original);
    // Not an info header: a bad size, no plane, an odd depth, cut before the palette.
    for (size_t at : {size_t(0), size_t(12), size_t(14)}) {
        std::vector<uint8_t> bent = dib;
        bent[at] = at == 0 ? 41 : 3;  // header size 41; planes 3; 3 bits a pixel
        EXPECT_EQ(PictureFormatFromContent(bent), pfNone) << at;
        EXPECT_TRUE(PackedDibAsBmp(bent).empty()) << at;
    }
    EXPECT_EQ(PictureFormatFromContent(std::span(dib).first(40)), pfNone) << "no pixels";
}

TEST(PictureContent, CutPicturesKeepTheirSizeAndFillTheRestBlack)
{
    const std::vector<uint8_t> pcx = Picture("truecolor.pcx"), tga = Picture("plain.tga");
    ASSERT_FALSE(pcx.empty());
    ASSERT_FALSE(tga.empty());
    const TRasterPicture whole = DecodePcx(pcx);
    ASSERT_EQ(whole.Status, rsOk);
    EXPECT_EQ(whole.Width, 31);
    EXPECT_EQ(whole.Height, 19);

    // Only the header: every row missing.
    const TRasterPicture header = DecodePcx(std::span(pcx).first(PcxHeaderSize));
    EXPECT_EQ(header.Status, rsTruncated);
    ASSERT_EQ(header.Pixels.size(), size_t(31 * 19 * 3));
    EXPECT_EQ(header.Pixels[0] | header.Pixels[1] | header.Pixels[2], 0);

    // A top-down TGA cut in its middle: the top row as written, the bottom black.
    const TRasterPicture full = DecodeTarga(tga), cut = DecodeTarga(std::span(tga).first(18 + 19 * 5 * 3));
    ASSERT_EQ(full.Status, rsOk);
    ASSERT_EQ(cut.Status, rsTruncated);
    ASSERT_EQ(cut.Pixels.size(), full.Pixels.size());
    EXPECT_TRUE(std::equal(full.Pixels.begin(), full.Pixels.begin() + 19 * 5 * 4, cut.Pixels.begin()));
    const size_t last = cut.Pixels.size() - 4;
    EXPECT_EQ(cut.Pixels[last] | cut.Pixels[last + 1] | cut.Pixels[last + 2], 0);
}

TEST(PictureContent, HeadersOutsideTheFormatOrAboveTheCapDecodeNothing)
{
    std::vector<uint8_t> pcx = Picture("palette.pcx"), tga = Picture("rle.tga");
    ASSERT_FALSE(pcx.empty());
    ASSERT_FALSE(tga.empty());
    EXPECT_EQ(DecodePcx(pcx, 33 * 21 - 1).Status, rsTooLarge);
    EXPECT_EQ(DecodeTarga(tga, 18 * 12 - 1).Status, rsTooLarge);
    struct Bend {
        size_t offset;
        uint8_t value;
    };
    for (const Bend b : {Bend{3, 3}, Bend{65, 0}, Bend{66, 1}, Bend{2, 2}}) {
        std::vector<uint8_t> bent = pcx;
        bent[b.offset] = b.value;
        EXPECT_NE(DecodePcx(bent).Status, rsOk) << b.offset;
        EXPECT_TRUE(DecodePcx(bent).Pixels.empty()) << b.offset;
    }
    for (const Bend b : {Bend{2, 4}, Bend{16, 12}, Bend{17, 0xC0}, Bend{1, 1}, Bend{12, 0}}) {
        std::vector<uint8_t> bent = tga;
        bent[b.offset] = b.value;
        if (b.offset == 12) bent[13] = 0;
        EXPECT_EQ(DecodeTarga(bent).Status, rsNotThisFormat) << b.offset;
    }
}

}  // namespace

// Autodesk Animator cels, built here byte by byte (no tool of today writes
// them): the palette's six-bit colours widen to eight bits, rows run top-down,
// a cut cel keeps its size with black for the missing pixels.
TEST(AutodeskCel, PaletteColoursRowsAndCuts)
{
    std::vector<uint8_t> cel(32 + 768, 0);
    cel[0] = 0x19, cel[1] = 0x91;  // magic
    cel[2] = 3;                    // width
    cel[4] = 2;                    // height
    cel[10] = 8;                   // depth
    cel[12] = 6;                   // image size
    const uint8_t colours[3][3] = {{63, 0, 0}, {0, 63, 0}, {32, 32, 63}};
    for (int i = 0; i < 3; ++i)
        for (int c = 0; c < 3; ++c) cel[size_t(32 + (i + 1) * 3 + c)] = colours[i][c];
    for (uint8_t index : {1, 2, 3, 3, 2, 1}) cel.push_back(index);
    ASSERT_EQ(PictureFormatFromContent(cel), pfAutodesk);
    const TRasterPicture picture = DecodeAutodesk(cel);
    ASSERT_EQ(picture.Status, rsOk);
    EXPECT_EQ(picture.Width, 3);
    EXPECT_EQ(picture.Height, 2);
    const std::vector<uint8_t> expected = {255, 0, 0, 0, 255, 0, 130, 130, 255, 130, 130, 255, 0, 255, 0, 255, 0, 0};
    EXPECT_EQ(picture.Pixels, expected);

    std::vector<uint8_t> cut(cel.begin(), cel.end() - 4);
    const TRasterPicture part = DecodeAutodesk(cut);
    ASSERT_EQ(part.Status, rsTruncated);
    EXPECT_EQ(std::vector<uint8_t>(part.Pixels.begin() + 6, part.Pixels.end()), std::vector<uint8_t>(12, 0));
    EXPECT_FALSE(DecodeAutodesk(std::span(cel).first(500)).Shows());  // the palette cut
    std::vector<uint8_t> packed = cel;
    packed[11] = 1;
    EXPECT_EQ(DecodeAutodesk(packed).Status, rsUnsupported);
    std::vector<uint8_t> huge = cel;
    huge[2] = huge[3] = huge[4] = huge[5] = 0xFF;
    EXPECT_EQ(DecodeAutodesk(huge, 1 << 20).Status, rsTooLarge);
}
