// The picture viewer over pictures made by real tools: which decoder takes a
// file (by extension first, then by content), the size it reports, the icon
// where nothing decodes, transparency on white, rotation with its shadow,
// camera raw through LibRaw straight from the link, thumbnails and details.
#include "exe/preview/uPreviewPicture.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <cstdlib>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <libraw.h>
#include <map>

#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/formats/picture/halo.h"
#include "exe/preview/uPreviewLink.h"
#include "exe/preview/uPreviewRaw.h"
#include "exe/preview/uPreview_main.h"
#include "exe/preview/uPreview.h"
#include "exe/preview/uSandboxDecode.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uMessageLoop.h"
#include "tests/support/Fixtures.h"

namespace {

// The pictures of tools/fixtures/make-picture-fixtures.sh, by name.
const std::map<std::string, std::string>& Pictures()
{
    // Built on first use and kept for the whole process, so the archive is unpacked once. A
    // missing archive or a failing tar gives an empty map, which SetUp turns into a test failure.
    static const std::map<std::string, std::string> pictures = [] {
        std::map<std::string, std::string> result;
        const std::string tar = FixturePath("pictures.tar");
        if (tar.empty()) return result;
        const std::string dir = MakeTempDir("pictures");
        if (std::system(("tar -C '" + dir + "' -xf '" + tar + "'").c_str()) != 0) return result;
        for (const char* name : {"alpha.png", "anim.gif", "cmyk.psd", "cmyk16.tif", "fax.tif", "photo.pcd", "tiff.g4",
                                 "jpegbytes.tif", "palette.pcx", "pcxbytes.bmp", "photo.jpg",
                                 "plain.bmp", "plain.pbm", "plain.pgm", "plain.ppm", "plain.psd", "plain.sgi",
                                 "plain.tga", "plain.tif", "rle.tga", "targa.pcc", "tiny.dng", "truecolor.pcx",
                                 "two.ico"}) {
            const std::vector<uint8_t> bytes = ReadWholeFile(dir + "/pictures/" + name);
            result[name] = std::string(bytes.begin(), bytes.end());
        }
        return result;
    }();
    return pictures;
}

// Replaces the program's global drive list, catalogue and file link with ones held in memory. A
// test adds bytes under a file name, previews the index it gets back and reads the outcome from
// the host's text dump or its picture viewer.
class PreviewPictureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(Pictures().empty()) << "tests/fixtures/pictures.tar.zst";
        SetSandboxProgram(TARNWICK_DECODE_PROGRAM);
        // A minute leaves room for a slow machine. Tests that need a time-out to happen set a
        // shorter one themselves, and TearDown puts 20000 back.
        SetSandboxTimeout(60000);
        // Keeps Qt events flowing whenever the code under test calls this hook during long work.
        OnProcessMessages = [] { QCoreApplication::processEvents(); };
        // Swapping with the still empty member both saves the real list and clears the global one,
        // so the drive added below is the only one.
        savedDrives_.swap(Drives.List);
        Files.ClearAll();
        TDriveInfo drive;
        drive.Caption = "test";
        drive.DriveTypes = {dtVolume};
        Drives.List.push_back(drive);
        PreviewLink.ResetToDefaults();
        // Stands in for reading from a drive: the file index selects the bytes, and start and size
        // select a range of them. An unknown index, a negative start, a size of zero or less, or a
        // start at or past the end leaves the result empty.
        PreviewLink.OnGetFileData = [this](TByteDynArray& result, int64_t n, int64_t start, int64_t size) {
            result.clear();
            ++reads;
            // Runs before any bytes are handed over, so a test can change state in the middle of a
            // decoder's read.
            if (onRead) onRead();
            auto it = data.find(n);
            if (it == data.end() || start < 0 || size <= 0 || start >= int64_t(it->second.size())) return;
            // A range reaching past the end is shortened: for 100 bytes, start 90 with size 50
            // returns the last 10.
            const int64_t end = std::min<int64_t>(int64_t(it->second.size()), start + size);
            result.assign(it->second.begin() + start, it->second.begin() + end);
        };
    }
    void TearDown() override
    {
        // The link's handler captures this fixture, so it has to be dropped before the fixture is
        // destroyed.
        PreviewLink.ResetToDefaults();
        Files.ClearAll();
        Drives.List.swap(savedDrives_);
        OnProcessMessages = nullptr;
        SetSandboxProgram({});
        SetSandboxTimeout(20000);
    }

    // Registers a file in the catalogue and stores its bytes under the index the catalogue
    // returns. That index is what the preview passes to the link, so both must agree.
    int64_t Add(const std::string& name, const std::string& bytes)
    {
        TFileInfo info;
        TFiles::ClearInfo(info, 0);
        info.strName = name;
        info.blnFolder = false;
        // Grows with the number of stored files, so they do not share a start: the first gets 100,
        // the second 101.
        info.FirstCluster = 100 + int64_t(data.size());
        info.aSize = int64_t(bytes.size());
        const int64_t n = Files.Add(info, -8, false);
        data[n] = bytes;
        return n;
    }

    // Starts a preview and keeps the event loop turning until the host is neither preparing nor
    // abortable, for at most about ten seconds. After that the dump is returned as it stands, so a
    // stuck load shows up as a failed comparison in the caller.
    static std::vector<std::string> Preview(TfrPreview_main& host, int64_t n)
    {
        host.PreviewFile(n, false);
        QElapsedTimer t;
        t.start();
        // Gives the host's short timers a chance to fire before the flags are polled; otherwise
        // both could still be clear because nothing had begun.
        QTest::qWait(20);
        while ((host.PreviewedFile.IsPrepearing || host.PreviewedFile.CanAbort) && t.elapsed() < 10000)
            QTest::qWait(5);
        return host.TestDump();
    }

    // Finds the first "key=value" line and returns the value: "width=40" gives "40" for "width".
    // The equals sign is part of the match, so a longer key with the same beginning is not taken.
    // A missing key gives "?", which differs from an empty value.
    static std::string Line(const std::vector<std::string>& lines, const std::string& key)
    {
        for (const std::string& l : lines)
            if (l.rfind(key + "=", 0) == 0) return l.substr(key.size() + 1);
        return "?";
    }

    static TfrPreviewImage& ImageViewer(TfrPreview_main& host)
    {
        return *dynamic_cast<TfrPreviewImage*>(host.Viewer(ptImage));
    }

    // File contents by catalogue index, filled by Add and served by the link.
    std::map<int64_t, std::string> data;
    // Counts every request to the link, including those answered with nothing.
    int reads = 0;
    // Optional step run at each read; empty unless a test sets it.
    std::function<void()> onRead;
    // Holds the real drive list between SetUp and TearDown.
    TDriveList savedDrives_;
};

TEST_F(PreviewPictureTest, EachPictureShowsWithItsSizeOrTheIcon)
{
    TfrPreview_main host;
    host.SetTimerIntervals(1, 400);
    std::string badIcon = Pictures().at("two.ico");
    // An icon directory has a 6 byte header and 16 bytes for each picture, and byte 18 begins the
    // first picture's offset. With two pictures the directory ends at 6 + 2 * 16 = 38, and
    // flipping this bit turns an offset of 38 into 102.
    badIcon[18] ^= 0x40;  // the first image's offset no longer follows the directory
    struct Case {
        std::string name;
        std::string bytes;
        const char* size;     // reported size; "" for the icon
        const char* decoder;  // which decoder took it
    } cases[] = {
        {"photo.jpg", "", "40x30", "jpeg"},
        {"alpha.png", "", "24x16", "png"},
        {"anim.gif", "", "20x10", "gif"},
        {"plain.bmp", "", "17x9", "bmp"},
        {"plain.tif", "", "21x13", "tiff"},
        {"plain.tga", "", "19x11", "tga"},
        {"rle.tga", "", "18x12", "tga"},
        {"plain.ppm", "", "13x7", "ppm"},
        {"plain.pgm", "", "14x8", "ppm"},
        {"plain.pbm", "", "15x9", "ppm"},
        {"palette.pcx", "", "33x21", "pcx"},
        {"truecolor.pcx", "", "31x19", "pcx"},
        {"two.ico", "", "32x32", "ico"},  // the largest of its pictures
        {"tiny.dng", "", "64x48", "raw"},
        // Extensions that do not match the content: TIFF falls back to the
        // content, a bitmap name is read by content before as a bitmap.
        {"jpegbytes.tif", "", "40x30", "jpeg"},
        {"pcxbytes.bmp", "", "33x21", "pcx"},
        {"targa.pcc", "", "19x11", "tga"},
        // A bitmap without its "BM" file header (a packed DIB), by its info header.
        {"packed.dib", Pictures().at("plain.bmp").substr(14), "17x9", "bmp"},
        {"whole.dib", Pictures().at("plain.bmp"), "17x9", "bmp"},
        // Only the extension's decoder is tried for these.
        {"photo.png", Pictures().at("photo.jpg"), "", ""},
        {"alpha.jpg", Pictures().at("alpha.png"), "", ""},
        // Decoded by the decoder process.
        {"plain.psd", "", "29x17", "sandbox"},
        {"plain.sgi", "", "27x15", "sandbox"},
        {"plain.pdd", Pictures().at("plain.psd"), "29x17", "sandbox"},
        {"plain.rgb", Pictures().at("plain.sgi"), "27x15", "sandbox"},
        // The decoder process is told the format by the extension, never guesses another.
        {"sgibytes.psd", Pictures().at("plain.sgi"), "", ""},
        {"bad.ico", badIcon, "", ""},
        {"cut.dng", Pictures().at("tiny.dng").substr(0, 600), "", ""},
        {"photo.nef", Pictures().at("photo.jpg"), "", ""},
        {"empty.png", "", "", ""},
    };
    for (Case& c : cases) {
        // An empty bytes column means the fixture of the same name. "empty.png" is not among the
        // fixtures, so the count check keeps at() from throwing and the file really is empty.
        const std::string bytes = c.bytes.empty() && Pictures().count(c.name) ? Pictures().at(c.name) : c.bytes;
        const std::vector<std::string> dump = Preview(host, Add(c.name, bytes));
        // Looks at the first character of the size: an empty string begins with its terminator,
        // which marks a case expected to end at the icon.
        const bool shown = *c.size != 0;
        EXPECT_EQ(Line(dump, "viewer"), shown ? "picture" : "icon") << c.name;
        // With the icon there is no decoded picture, so size and decoder are not compared.
        if (!shown) continue;
        EXPECT_EQ(Line(dump, "width") + "x" + Line(dump, "height"), c.size) << c.name;
        EXPECT_EQ(Line(dump, "decoder"), c.decoder) << c.name;
    }
}

TEST_F(PreviewPictureTest, TransparentPartsShowOnWhite)
{
    TfrPreview_main host;
    host.SetTimerIntervals(1, 400);
    Preview(host, Add("alpha.png", Pictures().at("alpha.png")));
    const QImage shown = ImageViewer(host).Picture();
    ASSERT_EQ(shown.size(), QSize(24, 16));
    // One point is taken in the transparent left part and one in the opaque right part, so
    // painting everything white would fail as well.
    EXPECT_EQ(shown.pixelColor(2, 8), QColor(Qt::white));
    EXPECT_EQ(shown.pixelColor(20, 8), QColor(Qt::red));
}

TEST_F(PreviewPictureTest, DecodedRowsRunTopDownAsImageMagickDrewThem)
{
    // Vertical gradients: the first colour at the top, the second at the bottom.
    const QColor red(255, 0, 0), blue(0, 0, 255), lime(0, 255, 0), purple(128, 0, 128);
    const struct {
        const char* name;
        QColor top, bottom;
    } cases[] = {
        {"plain.tga", red, blue},     {"rle.tga", red, blue},         {"plain.ppm", red, blue},
        {"palette.pcx", lime, purple}, {"truecolor.pcx", lime, purple}, {"plain.psd", lime, purple},
        {"plain.sgi", lime, purple},
    };
    TfrPreview_main host;
    host.SetTimerIntervals(1, 400);
    // Compares channel by channel and allows 12 steps: a red of 243 passes for 255, 242 does not.
    auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) <= 12 && std::abs(a.green() - b.green()) <= 12 &&
               std::abs(a.blue() - b.blue()) <= 12;
    };
    for (const auto& c : cases) {
        Preview(host, Add(c.name, Pictures().at(c.name)));
        const QImage shown = ImageViewer(host).Picture();
        ASSERT_FALSE(shown.isNull()) << c.name;
        // Both ends of the first and last rows are read, so a row that is only partly filled is
        // noticed, not just a picture that is upside down.
        for (int x : {0, shown.width() - 1}) {
            EXPECT_TRUE(near(shown.pixelColor(x, 0), c.top)) << c.name << " " << x;
            EXPECT_TRUE(near(shown.pixelColor(x, shown.height() - 1), c.bottom)) << c.name << " " << x;
        }
    }
}

TEST_F(PreviewPictureTest, RotationTurnsTheShownPictureAndItsShadow)
{
    // A 3 x 2 picture whose six pixels all differ.
    QImage picture(3, 2, QImage::Format_RGB32);
    // Six different colours make every turn recognisable, and unequal sides reveal a turn that
    // moves pixels without swapping width and height.
    const QRgb a = qRgb(255, 0, 0), b = qRgb(0, 255, 0), c = qRgb(0, 0, 255), d = qRgb(255, 255, 0),
               e = qRgb(0, 255, 255), f = qRgb(255, 0, 255);
    const QRgb rows[2][3] = {{a, b, c}, {d, e, f}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) picture.setPixel(x, y, rows[y][x]);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // PNG loses nothing, so the pixels can later be compared exactly.
    picture.save(&buffer, "PNG");

    TfrPreview_main host;
    // The host gets a size and is shown so that the picture box has a real area to lay the picture
    // out in.
    host.resize(400, 300);
    host.show();
    host.SetTimerIntervals(1, 400);
    Preview(host, Add("small.png", png.toStdString()));
    TfrPreviewImage& viewer = ImageViewer(host);
    // Asks the viewer for its picture on every call, so it returns the state after the turns made
    // so far.
    auto pixels = [&viewer] {
        std::vector<std::vector<QRgb>> out;
        const QImage shown = viewer.Picture();
        for (int y = 0; y < shown.height(); ++y) {
            out.emplace_back();
            // Forces the alpha byte to opaque, leaving only the colours to decide the comparison
            // with the qRgb values.
            for (int x = 0; x < shown.width(); ++x) out.back().push_back(shown.pixel(x, y) | 0xFF000000u);
        }
        return out;
    };
    using Table = std::vector<std::vector<QRgb>>;
    const Table original = {{a, b, c}, {d, e, f}};
    ASSERT_EQ(pixels(), original);
    // A right turn reads the columns from bottom to top: the left column a over d becomes the
    // first row d, a. The longer sequences check that turns add up, with four right turns or a
    // left and a right one ending at the original.
    const struct {
        std::vector<TViewerCommand> commands;
        Table result;
    } cases[] = {
        {{vcRotateRight}, {{d, a}, {e, b}, {f, c}}},
        {{vcRotateLeft}, {{c, f}, {b, e}, {a, d}}},
        {{vcRotate180}, {{f, e, d}, {c, b, a}}},
        {{vcRotateLeft, vcRotateLeft}, {{f, e, d}, {c, b, a}}},
        {{vcRotateRight, vcRotateRight, vcRotateRight, vcRotateRight}, original},
        {{vcRotateLeft, vcRotateRight}, original},
    };
    for (const auto& c : cases) {
        // Previewing the file again brings back the unturned picture; without it each case would
        // start from the turns of the one before.
        Preview(host, Add("small.png", png.toStdString()));
        for (TViewerCommand command : c.commands) host.Command(command);
        EXPECT_EQ(pixels(), c.result) << c.commands.size() << " turns";
        // The shadow frame is 3 pixels larger than the turned picture as shown.
        const QSize shown = viewer.Box()->PictureRect().size();
        // So small a picture is shown unscaled. After a right turn it is 2 x 3, which makes the
        // shadow 5 x 6.
        EXPECT_EQ(shown, viewer.Picture().size());
        EXPECT_EQ(viewer.Box()->Shadow().size(), shown + QSize(3, 3));
    }
}

TEST_F(PreviewPictureTest, LargePicturesFitTheControlWithoutEnlargingSmallOnes)
{
    QImage big(1000, 500, QImage::Format_RGB32);
    big.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    big.save(&buffer, "PNG");
    TfrPreview_main host;
    host.resize(424, 324);
    host.show();
    host.SetTimerIntervals(1, 400);
    const std::vector<std::string> dump = Preview(host, Add("big.png", png.toStdString()));
    EXPECT_EQ(Line(dump, "width"), "1000");
    TPictureBox* box = ImageViewer(host).Box();
    // The box keeps a margin of 12 pixels on each side, so the picture may use 24 less than its
    // width and height.
    const QRect area = box->rect().adjusted(12, 12, -12, -12);
    const QRect shown = box->PictureRect();
    EXPECT_TRUE(area.contains(shown));
    EXPECT_EQ(shown.width(), area.width()) << "wider than high: the width is the limit";
    // The picture is twice as wide as high and must stay so: an area 400 wide would show it at 400
    // x 200.
    EXPECT_EQ(shown.height(), area.width() / 2);
    Preview(host, Add("photo.jpg", Pictures().at("photo.jpg")));
    // The same box shows a picture smaller than its area at its own size.
    EXPECT_EQ(box->PictureRect().size(), QSize(40, 30));
}

TEST_F(PreviewPictureTest, CameraRawIsReadFromTheLinkAndStopsWhenAborted)
{
    TfrPreview_main host;
    host.SetTimerIntervals(1, 400);
    const int64_t dng = Add("tiny.dng", Pictures().at("tiny.dng"));
    const std::vector<std::string> dump = Preview(host, dng);
    EXPECT_EQ(Line(dump, "viewer"), "picture");
    // Decoded at half size; the size reported is the camera's.
    EXPECT_EQ(Line(dump, "shown"), "32x24");
    EXPECT_EQ(Line(dump, "width") + "x" + Line(dump, "height"), "64x48");
    // Proves that the bytes came through the link's handler.
    EXPECT_GT(reads, 0);
    // The developed picture carries the mosaic's gradient: red grows to the right.
    const QImage shown = ImageViewer(host).Picture();
    // Both points lie in the same row near opposite edges, so only the horizontal gradient can
    // make them differ in this direction.
    EXPECT_GT(shown.pixelColor(30, 12).red(), shown.pixelColor(1, 12).red());

    // A new selection during the decoding stops it: nothing is shown.
    int count = 0;
    // The flag goes up during the first read, when the decoder is already at work, rather than
    // before it starts.
    onRead = [&] {
        ++count;
        host.PreviewedFile.CanAbort = true;
    };
    TRawPicture raw;
    host.PreviewedFile.FileIndex = dng;
    // Cleared so that the load begins normally; the callback passed below reads this same flag.
    host.PreviewedFile.CanAbort = false;
    // Called directly, without the viewer, so that the return value can be checked. The first read
    // sets the flag, the callback then reports it, and the load has to give up with false and no
    // picture.
    EXPECT_FALSE(LoadRawPicture(dng, false, raw, [&] { return host.PreviewedFile.CanAbort; }));
    EXPECT_TRUE(raw.Picture.isNull());
    EXPECT_EQ(count, 1) << "no read after the abort";
}

TEST(PreviewRaw, ResultBufferMustHoldTheWholePicture)
{
    // Holds 4 * 3 * 3 = 36 bytes, exactly one 4 x 3 picture with three colours of 8 bits. The
    // sizes in the table are what the function is told, so none of them claims more than is there.
    const std::vector<uint8_t> pixels(4 * 3 * 3, 200);
    // The accepted cases need 36 and 12 bytes. Four colours would need 48, and 65535 x 65535 with
    // three colours needs 12,884,508,675, more than 32 bits can hold, so a product computed in 32
    // bits would not give the true need.
    const struct {
        int type, width, height, colors, bits;
        uint64_t size;
        bool ok;
    } cases[] = {
        {LIBRAW_IMAGE_BITMAP, 4, 3, 3, 8, 36, true},
        {LIBRAW_IMAGE_BITMAP, 4, 3, 1, 8, 12, true},
        {LIBRAW_IMAGE_BITMAP, 4, 3, 3, 8, 35, false},  // one byte short
        {LIBRAW_IMAGE_BITMAP, 4, 3, 3, 16, 36, false}, // 16 bits would need 72
        {LIBRAW_IMAGE_BITMAP, 4, 3, 4, 8, 36, false},
        {LIBRAW_IMAGE_BITMAP, 0, 3, 3, 8, 36, false},
        {LIBRAW_IMAGE_BITMAP, 65535, 65535, 3, 8, 36, false},
        {LIBRAW_IMAGE_JPEG, 4, 3, 3, 8, 36, false},    // not JPEG bytes
        {7, 4, 3, 3, 8, 36, false},
    };
    for (const auto& c : cases) {
        const QImage image = RawResultToImage(c.type, c.width, c.height, c.colors, c.bits, pixels.data(), c.size);
        // A refused buffer must come back as a null image, not as a partly filled one.
        EXPECT_EQ(!image.isNull(), c.ok) << c.width << "x" << c.height << "x" << c.colors << " " << c.size;
        if (c.ok) {
            EXPECT_EQ(image.size(), QSize(c.width, c.height));
        }
    }
}

TEST_F(PreviewPictureTest, ThumbnailsAndDetailsOfPicturesAndCameraRaw)
{
    TfrPreview panel;
    for (size_t i = 0; i < Lang_s_PreviewDetails.size(); ++i) Lang_s_PreviewDetails[i] = "L" + std::to_string(i);
    // Has to follow the loop, which would otherwise replace this format text with a plain label.
    Lang_s_PreviewDetails[28] = "%d px";
    const struct {
        const char* name;
        QSize thumbnail;
        const char* details;
    } cases[] = {
        {"tiny.dng", QSize(32, 24), "64 x 48"},  // the camera's embedded preview
        {"pcxbytes.bmp", QSize(33, 21), "33 x 21"},
        {"two.ico", QSize(32, 32), "32 x 32"},
    };
    for (const auto& c : cases) {
        const int64_t n = Add(c.name, Pictures().at(c.name));
        bool abortedByPreview = true;
        ASSERT_TRUE(panel.GetThumbnail(n, abortedByPreview)) << c.name;
        // GetThumbnail leaves its result in the catalogue entry, as JPEG bytes, so it is read from
        // there and decoded again to learn its size.
        const TThumbnail t = Files.Get(n).FileInfo.Thumbnail;
        QImage back;
        ASSERT_TRUE(back.loadFromData(t.Image.data(), int(t.Image.size()), "JPEG")) << c.name;
        EXPECT_EQ(back.size(), c.thumbnail) << c.name;
        const TDetails details = panel.GetDetails(n);
        ASSERT_EQ(details.size(), 4u) << c.name;
        // The second row holds the picture's own size, which can differ from the thumbnail's:
        // "tiny.dng" has a 32 x 24 thumbnail but is listed as 64 x 48.
        EXPECT_EQ(details[1].Value, c.details) << c.name;
    }
    // The picture's context menu offers the panel's commands.
    const QList<QAction*> menu = panel.Host()->Viewer(ptImage)->Frame()->actions();
    for (QAction* command : {panel.actRotate90Left, panel.actRotate180, panel.actRotate90Right})
        EXPECT_TRUE(menu.contains(command));
    const int64_t psd = Add("plain.psd", Pictures().at("plain.psd"));
    bool abortedByPreview = true;
    ASSERT_TRUE(panel.GetThumbnail(psd, abortedByPreview));
    EXPECT_EQ(panel.GetDetails(psd)[1].Value, "29 x 17");
    // A PSD header takes 26 bytes, so 40 bytes keep the header with the size but none of the
    // pixels.
    const int64_t broken = Add("broken.psd", Pictures().at("plain.psd").substr(0, 40));
    abortedByPreview = false;
    EXPECT_FALSE(panel.GetThumbnail(broken, abortedByPreview));
    // The failure is recorded in the catalogue entry itself, not just returned to the caller.
    EXPECT_TRUE(Files.Get(broken).FileInfo.Thumbnail.Broken);
}

// Pictures made here by ImageMagick and LibreOffice, in formats only the decoder process reads.
TEST_F(PreviewPictureTest, PicturesOfTheDecoderProcessShowAtTheirSize)
{
    const std::string dir = MakeTempDir("sandboxed-pictures");
    const std::string svg = dir + "/drawing.svg";
    {
        FILE* f = std::fopen(svg.c_str(), "w");
        ASSERT_TRUE(f);
        std::fputs("<svg xmlns='http://www.w3.org/2000/svg' width='200' height='100'>"
                   "<rect x='0' y='0' width='200' height='100' fill='red'/></svg>",
                   f);
        std::fclose(f);
    }
    // LibreOffice gets its home and profile inside the temporary folder, so a running instance or
    // the user's settings do not interfere. The text ends after the option's name, and each call
    // below appends the target format and the source file.
    const std::string lo = "cd '" + dir + "' && HOME='" + dir + "' soffice -env:UserInstallation=file://" + dir +
                           "/profile --headless --convert-to ";
    ASSERT_EQ(std::system(("convert -size 64x48 gradient:red-blue '" + dir + "/photo.pcd'").c_str()), 0);
    // The black rectangle covers columns 0 to 863, exactly half of the 1728.
    ASSERT_EQ(std::system(("convert -size 1728x40 xc:white -fill black -draw 'rectangle 0,0 863,39' '" + dir +
                           "/page.g3'").c_str()), 0);
    ASSERT_EQ(std::system((lo + "wmf drawing.svg >/dev/null 2>&1").c_str()), 0);
    ASSERT_EQ(std::system((lo + "emf drawing.svg >/dev/null 2>&1").c_str()), 0);
    TfrPreview_main host;
    host.SetTimerIntervals(1, 400);
    const struct {
        const char* name;
        int width, height;  // 0: whatever the metafile's frame gives
    } cases[] = {
        {"photo.pcd", 768, 512},  // Photo CD keeps its base picture at 768 x 512
        {"page.g3", 0, 40},       // fax lines: 40 of them
        {"drawing.wmf", 0, 0},
        {"drawing.emf", 0, 0},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> bytes = ReadWholeFile(dir + "/" + c.name);
        // Catches a converter that reported success without writing its file, which would
        // otherwise look like a decoding failure.
        ASSERT_FALSE(bytes.empty()) << c.name;
        const std::vector<std::string> dump = Preview(host, Add(c.name, std::string(bytes.begin(), bytes.end())));
        ASSERT_EQ(Line(dump, "viewer"), "picture") << c.name;
        EXPECT_EQ(Line(dump, "decoder"), "sandbox") << c.name;
        const int width = std::stoi(Line(dump, "width")), height = std::stoi(Line(dump, "height"));
        // A width or height of zero in the table skips the check, because the converter or the
        // format decides it.
        if (c.width) EXPECT_EQ(width, c.width) << c.name;
        if (c.height) EXPECT_EQ(height, c.height) << c.name;
        // The drawings: the red of the rectangle fills the middle; the fax page is black on the left, white on the right.
        const QImage shown = ImageViewer(host).Picture();
        ASSERT_FALSE(shown.isNull()) << c.name;
        const QColor middle = shown.pixelColor(shown.width() / 2, shown.height() / 2);
        if (std::string(c.name).find("drawing") == 0) {
            EXPECT_GT(width, 20) << c.name;
            EXPECT_GT(middle.red(), 200) << c.name;
            EXPECT_LT(middle.green(), 60) << c.name;
        } else if (std::string(c.name) == "page.g3") {
            // Samples the middle of each half, in the middle row of the 40: at the full width of
            // 1728 these are columns 432 and 1296.
            EXPECT_LT(shown.pixelColor(shown.width() / 4, 20).value(), 60);
            EXPECT_GT(shown.pixelColor(shown.width() * 3 / 4, 20).value(), 200);
        }
    }
}

// Colours stored other than as RGB (CMYK Photoshop, 16-bit CMYK TIFF, Photo
// CD's YCC: red at the top, blue at the bottom) and Group 4 fax TIFF (black
// on the left half) show their true colours, in the preview and the thumbnail.
TEST_F(PreviewPictureTest, PicturesStoredOtherThanRgbShowTheirTrueColours)
{
    TfrPreview panel;
    panel.Host()->SetTimerIntervals(1, 400);
    // Serves both the preview and the smaller thumbnail, so it picks its points as shares of the
    // size and uses wide limits instead of exact colours, which JPEG would not keep.
    const auto expectColours = [](const QImage& p, bool gradient, const std::string& what) {
        ASSERT_FALSE(p.isNull()) << what;
        if (gradient) {
            // Stays a twentieth of the height away from the edges: with 512 rows these are rows 25
            // and 486.
            const QColor top = p.pixelColor(p.width() / 2, p.height() / 20);
            const QColor bottom = p.pixelColor(p.width() / 2, p.height() - 1 - p.height() / 20);
            EXPECT_TRUE(top.red() > 180 && top.green() < 80 && top.blue() < 80) << what << " top " << top.name().toStdString();
            EXPECT_TRUE(bottom.blue() > 180 && bottom.red() < 80 && bottom.green() < 80)
                << what << " bottom " << bottom.name().toStdString();
        } else {
            EXPECT_LT(p.pixelColor(p.width() / 4, p.height() / 2).value(), 60) << what;
            EXPECT_GT(p.pixelColor(p.width() * 3 / 4, p.height() / 2).value(), 200) << what;
        }
    };
    const struct {
        const char* name;
        bool gradient;
        const char* size;
    } cases[] = {{"cmyk.psd", true, "64"}, {"cmyk16.tif", true, "64"}, {"photo.pcd", true, "768"},
                 {"fax.tif", false, "1728"}, {"tiff.g4", false, "1728"}};
    for (const auto& c : cases) {
        const int64_t n = Add(c.name, Pictures().at(c.name));
        const std::vector<std::string> dump = Preview(*panel.Host(), n);
        ASSERT_EQ(Line(dump, "viewer"), "picture") << c.name;
        EXPECT_EQ(Line(dump, "width"), c.size) << c.name;
        expectColours(ImageViewer(*panel.Host()).Picture(), c.gradient, c.name);
        // The preview is closed first, so the thumbnail is made with no picture open in the panel.
        panel.ClearPreview();
        bool abortedByPreview = true;
        ASSERT_TRUE(panel.GetThumbnail(n, abortedByPreview)) << c.name;
        const TThumbnail t = Files.Get(n).FileInfo.Thumbnail;
        QImage back;
        ASSERT_TRUE(back.loadFromData(t.Image.data(), int(t.Image.size()), "JPEG")) << c.name;
        expectColours(back, c.gradient, std::string(c.name) + " thumbnail");
    }
}

// Paint Shop Pro and Dr. Halo pictures (tools/fixtures/make-psp-halo-fixtures.py)
// by the decoder process: a known pixel's colour in the preview and the
// thumbnail; a Dr. Halo picture coloured by the palette beside it, grey
// without one; cut files leave the icon.
TEST_F(PreviewPictureTest, PaintShopProAndDrHaloShowTheirTrueColours)
{
    const std::string dir = MakeTempDir("psp-halo");
    const std::string tar = FixturePath("psp-halo.tar");
    ASSERT_FALSE(tar.empty()) << "tests/fixtures/psp-halo.tar.zst";
    ASSERT_EQ(std::system(("tar -C '" + dir + "' -xf '" + tar + "'").c_str()), 0);
    const auto file = [&dir](const char* name) {
        const std::vector<uint8_t> bytes = ReadWholeFile(dir + "/psp-halo/" + name);
        return std::string(bytes.begin(), bytes.end());
    };
    TfrPreview_main host;  // the preview
    host.SetTimerIntervals(1, 400);
    TfrPreview panel;  // the thumbnails
    // Must be in the catalogue before "picture.cut" is decoded, which looks there for a palette
    // with its own base name. "lonely.cut" has the same bytes but no such companion, and so comes
    // out grey.
    Add("Picture.PAL", file("picture.pal"));  // the palette's name in another letter case
    struct TPixel {
        // Shares let one table serve the preview and a thumbnail of another size: 0.9 and 0.02 of
        // 48 x 32 is the pixel at column 43, row 0.
        double x, y;  // where, as a share of the width and the height
        QColor colour;
    };
    const QColor red(255, 0, 0), blue(0, 0, 255), lime(0, 255, 0), yellow(255, 255, 0), navy(0, 0, 129);
    const struct {
        const char* name;
        std::string bytes;
        const char* size;  // "" for the icon
        std::vector<TPixel> pixels;
    } cases[] = {
        {"layers.psp", file("layers.psp"), "48x32", {{0.9, 0.02, red}, {0.9, 0.98, blue}, {0.25, 0.5, lime}}},
        {"old.psp", file("old.psp"), "38x30", {{0.1, 0.5, red}, {0.9, 0.5, blue}}},
        {"picture.cut", file("picture.cut"), "40x30", {{0.5, 0.1, yellow}, {0.5, 0.9, navy}}},
        {"lonely.cut", file("picture.cut"), "40x30", {{0.5, 0.1, Qt::white}, {0.5, 0.9, QColor(3, 3, 3)}}},
        {"cutoff.psp", file("layers.psp").substr(0, 106), "", {}},
        {"cutoff.cut", file("picture.cut").substr(0, 7), "", {}},  // the header and a line's length
    };
    const auto expectPixels = [](const QImage& p, const std::vector<TPixel>& pixels, int tolerance, const std::string& what) {
        ASSERT_FALSE(p.isNull()) << what;
        for (const TPixel& px : pixels) {
            // A share of 1.0 would land one past the last column or row, so the position is
            // limited to the last one.
            const QColor got = p.pixelColor(std::min(p.width() - 1, int(px.x * p.width())),
                                            std::min(p.height() - 1, int(px.y * p.height())));
            EXPECT_TRUE(std::abs(got.red() - px.colour.red()) <= tolerance &&
                        std::abs(got.green() - px.colour.green()) <= tolerance &&
                        std::abs(got.blue() - px.colour.blue()) <= tolerance)
                << what << " at " << px.x << "," << px.y << ": " << got.name().toStdString() << " not "
                << px.colour.name().toStdString();
        }
    };
    for (const auto& c : cases) {
        const int64_t n = Add(c.name, c.bytes);
        const std::vector<std::string> dump = Preview(host, n);
        const bool shown = *c.size != 0;
        ASSERT_EQ(Line(dump, "viewer"), shown ? "picture" : "icon") << c.name;
        bool abortedByPreview = true;
        // The thumbnail has to succeed or fail together with the preview, so the cut files are
        // tried here as well before the loop skips the rest.
        EXPECT_EQ(panel.GetThumbnail(n, abortedByPreview), shown) << c.name;
        if (!shown) continue;
        EXPECT_EQ(Line(dump, "width") + "x" + Line(dump, "height"), c.size) << c.name;
        EXPECT_EQ(Line(dump, "decoder"), "sandbox") << c.name;
        expectPixels(ImageViewer(host).Picture(), c.pixels, 2, c.name);
        const TThumbnail t = Files.Get(n).FileInfo.Thumbnail;
        QImage back;
        ASSERT_TRUE(back.loadFromData(t.Image.data(), int(t.Image.size()), "JPEG")) << c.name;
        // The thumbnail has been through JPEG, so it is allowed 40 steps in each channel where the
        // preview is allowed 2.
        expectPixels(back, c.pixels, 40, std::string(c.name) + " thumbnail");
    }

    // Scaled down in the process when asked, the own size kept.
    const std::string psp = file("layers.psp");
    const std::vector<uint8_t> cut = ReadWholeFile(dir + "/psp-halo/picture.cut");
    const std::vector<uint8_t> pal = ReadWholeFile(dir + "/psp-halo/picture.pal");
    // The CUT entry carries picture and palette packed into one buffer, because the process takes
    // a single block of input. Heights follow the proportions and are rounded down: 48 x 32 at
    // width 16 gives 10.67, so 10, while 40 x 30 at width 20 gives 15.
    const struct {
        const char* format;
        std::vector<uint8_t> bytes;
        uint32_t width, height, ownWidth;
    } scaled[] = {
        {"PSP", std::vector<uint8_t>(psp.begin(), psp.end()), 16, 10, 48},
        {"CUT", PackHaloCut(cut, pal), 20, 15, 40},
    };
    for (const auto& c : scaled) {
        const TSandboxRun run = RunSandbox(TSandboxJob::Picture, c.format, c.width, c.bytes);
        // Has to stop the test on failure, since the lines below read the reply, which is expected
        // only with this outcome.
        ASSERT_EQ(run.Outcome, TSandboxOutcome::Replied) << c.format;
        ASSERT_EQ(run.Reply->Status, TSandboxStatus::Ok) << c.format;
        EXPECT_EQ(run.Reply->Width, c.width) << c.format;
        EXPECT_EQ(run.Reply->Height, c.height) << c.format;
        EXPECT_EQ(run.Reply->OwnWidth, c.ownWidth) << c.format;
    }
}

// A decoder process that dies, hangs, answers garbage or is missing leaves
// the icon, and the next picture shows as before.
TEST_F(PreviewPictureTest, AFailingDecoderProcessLeavesTheIcon)
{
    const std::string dir = MakeTempDir("bad-decoders");
    // Writes a small shell script, marks it executable and returns its path, to be used as the
    // decoder program.
    auto script = [&](const std::string& name, const std::string& body) {
        const std::string path = dir + "/" + name;
        FILE* f = std::fopen(path.c_str(), "w");
        std::fputs(("#!/bin/sh\n" + body + "\n").c_str(), f);
        std::fclose(f);
        ::chmod(path.c_str(), 0755);
        return path;
    };
    // The hanging script uses exec so that sleep takes over the shell's process, and killing that
    // process leaves no child behind. The two that answer read all their input first, so the
    // failure comes from their reply and not from a broken pipe.
    const struct {
        std::string program;
        TSandboxOutcome outcome;
    } cases[] = {
        {script("killed", "kill -9 $$"), TSandboxOutcome::Failed},
        {script("hangs", "exec sleep 60"), TSandboxOutcome::TimedOut},
        {script("garbage", "cat >/dev/null; head -c 3000 /dev/urandom"), TSandboxOutcome::Garbage},
        // A picture reply whose pixels do not match its size.
        {script("lies", "cat >/dev/null; printf 'TWRP\\000\\000\\000\\000\\377\\000\\000\\000\\001\\000\\000\\000'"),
         TSandboxOutcome::Garbage},
        {dir + "/missing", TSandboxOutcome::NoProgram},
    };
    // Short, so that the hanging script runs into the limit quickly.
    SetSandboxTimeout(500);
    TfrPreview_main host;
    host.SetTimerIntervals(1, 400);
    const std::string& psd = Pictures().at("plain.psd");
    // Only a view of the fixture's bytes; it stays valid because the map of pictures is static.
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(psd.data()), psd.size());
    for (const auto& c : cases) {
        SetSandboxProgram(c.program);
        // The direct run tells the failures apart, while the preview after it has to answer all of
        // them with the same icon.
        EXPECT_EQ(RunSandbox(TSandboxJob::Picture, "PSD", 0, bytes).Outcome, c.outcome) << c.program;
        EXPECT_EQ(Line(Preview(host, Add("plain.psd", psd)), "viewer"), "icon") << c.program;
        // JPEG is decoded without the decoder process, so it must show even while that program is
        // broken, and right after a failed picture.
        EXPECT_EQ(Line(Preview(host, Add("photo.jpg", Pictures().at("photo.jpg"))), "viewer"), "picture") << c.program;
    }
    // Aborting kills the process at once, long before its time is up.
    SetSandboxProgram(cases[1].program);
    SetSandboxTimeout(60000);
    QElapsedTimer t;
    t.start();
    int asked = 0;
    // The callback says no three times and yes at the fourth call, so the run has to keep asking
    // while it waits.
    EXPECT_EQ(RunSandbox(TSandboxJob::Picture, "PSD", 0, bytes, [&] { return ++asked > 3; }).Outcome,
              TSandboxOutcome::Aborted);
    // Half of both the time limit and the script's sleep, so only the abort can have ended the run
    // this early.
    EXPECT_LT(t.elapsed(), 30000);
}

}  // namespace
