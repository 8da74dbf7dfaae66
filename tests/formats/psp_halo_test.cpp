// Paint Shop Pro and Dr. Halo CUT pictures written around ImageMagick's
// pixels (tools/fixtures/make-psp-halo-fixtures.py), and cut or bent copies.
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

#include "engine/formats/picture/halo.h"
#include "engine/formats/picture/psp.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TestPaths.h"

namespace {

std::vector<uint8_t> Picture(const std::string& name)
{
    static const std::string dir = [] {
        const std::string tar = FixturePath("psp-halo.tar");
        const std::string out = MakeTempDir("psp-halo");
        if (tar.empty() || std::system(("tar -C '" + out + "' -xf '" + tar + "'").c_str()) != 0) return std::string();
        return out;
    }();
    return dir.empty() ? std::vector<uint8_t>() : ReadWholeFile(dir + "/psp-halo/" + name);
}

struct TRgb {
    int R, G, B;
};

TRgb At(const TRasterPicture& p, int x, int y)
{
    const uint8_t* px = p.Pixels.data() + (size_t(y) * size_t(p.Width) + size_t(x)) * 3;
    return {px[0], px[1], px[2]};
}

::testing::AssertionResult Near(const TRasterPicture& p, int x, int y, TRgb want, int tolerance = 0)
{
    const TRgb got = At(p, x, y);
    if (std::abs(got.R - want.R) <= tolerance && std::abs(got.G - want.G) <= tolerance &&
        std::abs(got.B - want.B) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << x << "," << y << ") is " << got.R << "," << got.G << "," << got.B
                                         << " not " << want.R << "," << want.G << "," << want.B;
}

TEST(PspPicture, LayersDrawnWithTheirMaskOverWhiteHiddenOnesLeftOut)
{
    const std::vector<uint8_t> bytes = Picture("layers.psp");
    ASSERT_FALSE(bytes.empty());
    const TRasterPicture p = DecodePsp(bytes);
    ASSERT_EQ(p.Status, rsOk);
    ASSERT_EQ(p.Width, 48);
    ASSERT_EQ(p.Height, 32);
    // The run-length coded background: red at the top, blue at the bottom (the hidden black layer is not drawn).
    EXPECT_TRUE(Near(p, 40, 0, {255, 0, 0}, 2));
    EXPECT_TRUE(Near(p, 40, 31, {0, 0, 255}, 2));
    // The deflated lime square at (8, 10): its mask keeps the left half only.
    EXPECT_TRUE(Near(p, 8, 10, {0, 255, 0}));
    EXPECT_TRUE(Near(p, 15, 21, {0, 255, 0}));
    EXPECT_EQ(At(p, 16, 15).G, 0);
    EXPECT_EQ(At(p, 7, 15).G, 0);
    EXPECT_EQ(At(p, 10, 22).G, 0);

    // Palette pictures: 8 bits in rows padded to 4 bytes, 1 bit in unpadded rows.
    const TRasterPicture old = DecodePsp(Picture("old.psp"));
    ASSERT_EQ(old.Status, rsOk);
    ASSERT_EQ(old.Width, 38);
    ASSERT_EQ(old.Height, 30);
    EXPECT_TRUE(Near(old, 18, 0, {255, 0, 0}));
    EXPECT_TRUE(Near(old, 19, 29, {0, 0, 255}));
    const TRasterPicture mono = DecodePsp(Picture("mono.psp"));
    ASSERT_EQ(mono.Status, rsOk);
    ASSERT_EQ(mono.Width, 13);
    ASSERT_EQ(mono.Height, 5);
    for (const int y : {0, 4}) {
        EXPECT_TRUE(Near(mono, 5, y, {0, 0, 128}));
        EXPECT_TRUE(Near(mono, 6, y, {255, 165, 0}));
        EXPECT_TRUE(Near(mono, 12, y, {255, 165, 0}));
    }
}

TEST(HaloCut, PaletteBesideItColoursThePictureWithoutItGrey)
{
    const std::vector<uint8_t> cut = Picture("picture.cut"), pal = Picture("picture.pal");
    ASSERT_FALSE(cut.empty());
    ASSERT_FALSE(pal.empty());
    const TRasterPicture p = DecodeHaloCut(cut, pal);
    ASSERT_EQ(p.Status, rsOk);
    ASSERT_EQ(p.Width, 40);
    ASSERT_EQ(p.Height, 30);
    // Yellow lies past the palette's first 512-byte block; the maxima are 63.
    const TRgb yellow{255, 255, 0}, navy{0, 0, 129};
    EXPECT_TRUE(Near(p, 0, 0, yellow));
    EXPECT_TRUE(Near(p, 39, 29, navy));
    // The checker line's literal runs.
    for (int x = 0; x < 8; ++x) EXPECT_TRUE(Near(p, x, 14, x % 2 && x < 6 ? navy : yellow));

    // No palette, or a file that is none: the highest index used is white.
    std::vector<uint8_t> bent = pal;
    bent[0] = 'X';
    for (const std::vector<uint8_t>& palette : {std::vector<uint8_t>(), bent}) {
        const TRasterPicture grey = DecodeHaloCut(cut, palette);
        ASSERT_EQ(grey.Status, rsOk);
        EXPECT_TRUE(Near(grey, 0, 0, {255, 255, 255}));
        EXPECT_TRUE(Near(grey, 0, 29, {3, 3, 3}));
    }

    // The picture and its palette travel as one block and come apart whole.
    const std::vector<uint8_t> packed = PackHaloCut(cut, pal);
    std::span<const uint8_t> cutPart, palPart;
    ASSERT_TRUE(SplitHaloCut(packed, cutPart, palPart));
    EXPECT_TRUE(std::equal(cutPart.begin(), cutPart.end(), cut.begin(), cut.end()));
    EXPECT_TRUE(std::equal(palPart.begin(), palPart.end(), pal.begin(), pal.end()));
    EXPECT_FALSE(SplitHaloCut(std::span(packed).first(3), cutPart, palPart));
    std::vector<uint8_t> lying = packed;
    lying[0] = 0xFF;  // a palette longer than the block
    EXPECT_FALSE(SplitHaloCut(lying, cutPart, palPart));
}

// Cut copies keep their size where the header survives; missing data is
// named, never shown as a whole picture; bent bytes never crash.
TEST(PspAndHaloCut, CutAndBentFilesAreNamedNotTrusted)
{
    const std::vector<uint8_t> psp = Picture("layers.psp"), cut = Picture("picture.cut");
    ASSERT_FALSE(psp.empty());
    ASSERT_FALSE(cut.empty());
    const struct {
        size_t length;
        TRasterStatus status;
    } pspCases[] = {
        {20, rsNotThisFormat},  // the signature cut
        {PspFileHeaderSize, rsDamaged},  // no attributes
        {90, rsDamaged},                 // the attributes cut
        {106, rsDamaged},                // attributes, no layer
        {740, rsTruncated},              // the square's green channel cut, its blue one missing
    };
    for (const auto& c : pspCases)
        EXPECT_EQ(DecodePsp(std::span(psp).first(c.length)).Status, c.status) << c.length;
    // What was read shows: the background whole, the square's missing channels black.
    const TRasterPicture cutPsp = DecodePsp(std::span(psp).first(740));
    ASSERT_TRUE(cutPsp.Shows());
    EXPECT_TRUE(Near(cutPsp, 40, 0, {255, 0, 0}, 2));
    EXPECT_EQ(At(cutPsp, 8, 21).B, 0);
    const TRasterPicture half = DecodeHaloCut(std::span(cut).first(cut.size() / 2), {});
    ASSERT_EQ(half.Status, rsTruncated);
    ASSERT_EQ(half.Height, 30);
    EXPECT_TRUE(Near(half, 0, 29, {0, 0, 0}));
    EXPECT_EQ(DecodeHaloCut(std::span(cut).first(5), {}).Status, rsNotThisFormat);
    EXPECT_EQ(DecodeHaloCut(std::span(cut).first(7), {}).Status, rsDamaged);

    // Sizes over the cap; a layer whose rectangle spans 2^32 by 2^32 pixels is left out.
    EXPECT_EQ(DecodePsp(psp, 48 * 31).Status, rsTooLarge);
    const std::vector<uint8_t> vast =
        ReadWholeFile(std::string(TARNWICK_FIXTURE_DIR) + "/../fuzz/corpus/fuzz_psp/layer-rectangle-overflows");
    ASSERT_FALSE(vast.empty());
    const TRasterPicture vastLayer = DecodePsp(vast);
    if (vastLayer.Shows()) EXPECT_EQ(vastLayer.Pixels.size(), size_t(vastLayer.Width) * size_t(vastLayer.Height) * 3);
    EXPECT_EQ(DecodeHaloCut(cut, {}, 40 * 29).Status, rsTooLarge);

    // Every byte of the headers and the first blocks bent in turn.
    for (size_t i = 0; i < 300; ++i)
        for (const uint8_t value : {uint8_t(0x00), uint8_t(0xFF)}) {
            std::vector<uint8_t> bent = psp;
            bent[i] = value;
            const TRasterPicture p = DecodePsp(bent);
            if (p.Shows()) EXPECT_EQ(p.Pixels.size(), size_t(p.Width) * size_t(p.Height) * 3) << i;
            if (i < cut.size()) {
                std::vector<uint8_t> bentCut = cut;
                bentCut[i] = value;
                const TRasterPicture h = DecodeHaloCut(bentCut, {});
                if (h.Shows()) EXPECT_EQ(h.Pixels.size(), size_t(h.Width) * size_t(h.Height) * 3) << i;
            }
        }
}

}  // namespace
