/*
 * Tests the preview from the choice of a viewer by extension through reading the bytes to the
 * toolbars, details and thumbnails that result. PreviewTest puts files into the global catalog and
 * answers the preview link's reads from memory; it logs the requests and lets a test abort,
 * reselect or throw in the middle of one. PreviewFile only schedules the work, so tests call
 * WaitIdle, which runs the event loop, before they look at widgets or the dump. The global drives,
 * files and callbacks are replaced in SetUp and put back in TearDown. Other tests check the reader
 * device, the memory copy, the JPEG encoder and the details builder directly.
 */
#include "exe/preview/uPreview_main.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QThread>
#include <QToolBar>
#include <QToolButton>
#include <atomic>
#include <fcntl.h>
#include <unistd.h>
#include <QGuiApplication>
#include <QScreen>
#include <gtest/gtest.h>
#include <map>
#include <stdexcept>
#include <thread>

#include "engine/base/e_uReaderTable.h"
#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFiles.h"
#include "exe/preview/uPreviewDetails.h"
#include "exe/preview/uPreviewLink.h"
#include "exe/preview/uPreviewReader.h"
#include "exe/preview/uThumbnailJpeg.h"
#include "exe/filelist/uFileList.h"
#include "exe/preview/uPreview.h"
#include "foundation/uCaughtFault.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uMessageLoop.h"
#include "tests/support/Fixtures.h"

namespace {

// One plain colour encoded in memory: the tests need a valid JPEG of known dimensions, not its
// content.
QByteArray JpegOf(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(QColor(40, 120, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG", 80);
    return bytes;
}

std::string Pattern(size_t size)
{
    std::string s(size, '\0');
    // i * 7 alone repeats after 256 bytes, so a block read from the wrong place could go
    // unnoticed. The i / 256 term shifts each block by one: byte 0 is 0 and byte 256 is 1.
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    return s;
}

// A catalog of named files whose bytes the test serves through the link.
class PreviewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        OnProcessMessages = [] { QCoreApplication::processEvents(); };
        savedDrives_.swap(Drives.List);
        Files.ClearAll();
        TDriveInfo drive;
        drive.Caption = "test";
        drive.DriveTypes = {dtVolume};
        Drives.List.push_back(drive);
        PreviewLink.ResetToDefaults();
        PreviewLink.OnGetFileData = [this](TByteDynArray& result, int64_t n, int64_t start, int64_t size) {
            // Logged before the checks and before onRead may throw, so refused and failed reads
            // count too.
            reads.push_back({n, start, size});
            // Runs while the caller still waits for its bytes, which is how tests act in the
            // middle of a preview.
            if (onRead) onRead(n, start, size);
            result.clear();
            auto it = data.find(n);
            if (it == data.end() || start < 0 || size <= 0) return;
            // readableEnd takes the place of the file's length, and extra lengthens the answer but
            // never past that end. With 300000 bytes, a request for 131072 at 131072 and an extra
            // of 5000 ends at 267144.
            const int64_t end = std::min<int64_t>(readableEnd.count(n) ? readableEnd[n] : int64_t(it->second.size()),
                                                  start + size + extra);
            if (start >= end) return;
            result.assign(it->second.begin() + start, it->second.begin() + end);
        };
    }
    void TearDown() override
    {
        // Removes the callbacks that capture this fixture before it is destroyed.
        PreviewLink.ResetToDefaults();
        Files.ClearAll();
        Drives.List.swap(savedDrives_);
        OnProcessMessages = nullptr;
    }

    // A size that is given makes the entry claim another length than the bytes it has, smaller or
    // larger.
    int64_t Add(const std::string& name, const std::string& bytes, int64_t size = -1)
    {
        TFileInfo info;
        TFiles::ClearInfo(info, 0);
        info.strName = name;
        info.blnFolder = false;
        info.FirstCluster = 100 + static_cast<int64_t>(data.size());
        info.aSize = size >= 0 ? size : static_cast<int64_t>(bytes.size());
        const int64_t n = Files.Add(info, -8, false);
        data[n] = bytes;
        return n;
    }

    static void WaitIdle(TfrPreview_main& host, int ms = 5000)
    {
        QElapsedTimer t;
        t.start();
        // Neither flag is set until the start timer has fired, so the loop must not be the first
        // thing to run.
        QTest::qWait(30);
        while ((host.PreviewedFile.IsPrepearing || host.PreviewedFile.CanAbort) && t.elapsed() < ms) QTest::qWait(10);
        // Lets events still queued after the preview, such as layout and repaint, be handled.
        QTest::qWait(20);
    }

    static std::string Line(const std::vector<std::string>& lines, const std::string& key)
    {
        // The equals sign is part of the match, so a key does not match a longer one that begins
        // the same way.
        for (const std::string& l : lines)
            if (l.rfind(key + "=", 0) == 0) return l.substr(key.size() + 1);
        return "?";
    }

    struct Read {
        int64_t n, start, size;
    };
    std::map<int64_t, std::string> data;
    std::map<int64_t, int64_t> readableEnd;  // reads stop here (a read error)
    int64_t extra = 0;                       // the reader answers this much more than asked
    std::vector<Read> reads;
    std::function<void(int64_t, int64_t, int64_t)> onRead;
    TDriveList savedDrives_;
};

TEST(PreviewChoice, ExtensionPicksTheViewerInTheFixedOrder)
{
    // Case does not matter, as photo.JPG shows, and the last extension decides, as in a.b.vcf.
    // Inbox, which has no extension, and a name that ends in a dot count as mail, while an unknown
    // extension gives elNone and the clear type.
    struct Case {
        const char* name;
        TExtensionList list;
        TPreviewType type;
    } cases[] = {
        {"photo.JPG", elImage, ptImage},       {"archive.tar.gz", elArchive, ptArchive}, {"Inbox", elMail, ptMail},
        {"page.shtml", elHtml, ptHtml},        {"x.NEF", elRaw, ptImage},                {"file.unknownext", elNone, ptClear},
        {"song.mp3", elAudio, ptMultimedia},   {"clip.mkv", elVideo, ptMultimedia},      {"notes.txt", elText, ptText},
        {"a.b.vcf", elContact, ptContact},     {"setup.EXE", elExe, ptExe},              {"trailing.", elMail, ptMail},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ExtensionListOf(c.name), c.list) << c.name;
        // Several lists share one viewer: camera raw files go to the pictures, and sound and video
        // to one player.
        EXPECT_EQ(PreviewTypeOf(ExtensionListOf(c.name)), c.type) << c.name;
    }
}

TEST(PreviewChoice, PrefillLimitPerKind)
{
    constexpr int64_t MiB = 1 << 20;
    // The limit follows the kind of file: notes.TXT gets the 8 MiB of text in spite of its
    // capitals, Inbox the 512 MiB of mail, and an unknown extension 128 MiB.
    const std::pair<const char*, int64_t> cases[] = {
        {"photo.jpg", 64 * MiB},  {"x.nef", 128 * MiB},     {"song.mp3", 512 * MiB}, {"clip.mkv", 0},
        {"letter.doc", 128 * MiB}, {"book.xlsx", 64 * MiB}, {"a.pdf", 128 * MiB},    {"page.shtml", 8 * MiB},
        {"a.zip", 512 * MiB},     {"a.dll", 128 * MiB},     {"Inbox", 512 * MiB},    {"a.vcf", 128 * MiB},
        {"notes.TXT", 8 * MiB},   {"what.ever", 128 * MiB},
    };
    for (const auto& [name, limit] : cases) EXPECT_EQ(GetPrefillLimit(name), limit) << name;
}

TEST_F(PreviewTest, PrefillReadsChunksAndStopsAtTruncationErrorsAndTheEnd)
{
    // The prefill is called directly in this test, without PreviewFile, so FileIndex is set by
    // hand before each part.
    TfrPreview_main host;
    const std::string pattern = Pattern(300000);
    // Whole file, in 128 KiB chunks.
    host.PreviewedFile.FileIndex = Add("a.bin", pattern);
    ASSERT_TRUE(host.PrefillPreviewedFile(0, 0, false));
    EXPECT_EQ(std::string(host.PreviewedFile.Data.begin(), host.PreviewedFile.Data.end()), pattern);
    // 300000 bytes make two full chunks of 131072 and a last one of 37856.
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_EQ(reads[0].size, 131072);
    EXPECT_EQ(reads[2].start, 262144);
    EXPECT_EQ(reads[2].size, 300000 - 262144);
    // A reader that answers more than asked is clipped at the file's end.
    reads.clear();
    extra = 5000;
    // The entry claims 200000 of the 300000 stored bytes. The second request asks for 68928 and is
    // given 73928, and the surplus must not reach Data.
    const int64_t shorter = Add("b.bin", pattern, 200000);
    host.PreviewedFile.FileIndex = shorter;
    ASSERT_TRUE(host.PrefillPreviewedFile(0, 0, false));
    EXPECT_EQ(host.PreviewedFile.Data.size(), 200000u);
    extra = 0;
    // A read error in the middle keeps what arrived.
    readableEnd[shorter] = 131072;
    // The first chunk arrives whole and the next read, at 131072, comes back empty. What was read
    // is kept and the call still succeeds.
    ASSERT_TRUE(host.PrefillPreviewedFile(0, 0, false));
    EXPECT_EQ(host.PreviewedFile.Data.size(), 131072u);
    // Nothing at all: false.
    readableEnd[shorter] = 0;
    EXPECT_FALSE(host.PrefillPreviewedFile(0, 0, false));
    // Above the kind's limit: true, truncated, nothing read.
    reads.clear();
    // The claimed 10 MiB lie above the 8 MiB for text. The size alone decides, so the single
    // stored byte does not matter.
    host.PreviewedFile.FileIndex = Add("big.txt", "x", 10 << 20);
    ASSERT_TRUE(host.PrefillPreviewedFile(0, 0, false));
    EXPECT_TRUE(host.PreviewedFile.Truncated);
    EXPECT_TRUE(host.PreviewedFile.Data.empty());
    EXPECT_TRUE(reads.empty());
    // A wrong number.
    host.PreviewedFile.FileIndex = 999;
    // No entry has this number, and the call says so by its result.
    EXPECT_FALSE(host.PrefillPreviewedFile(0, 0, false));
}

TEST_F(PreviewTest, AbortFromInsideAReadStopsThePrefillAfterThatChunk)
{
    TfrPreview_main host;
    host.PreviewedFile.FileIndex = Add("a.bin", Pattern(1 << 20));
    onRead = [&](int64_t, int64_t start, int64_t) {
        // Raised while the second chunk is being read. That chunk is still kept, which makes 2 x
        // 131072 = 262144 bytes, and a third is never asked for. The call returns true, as after a
        // read error.
        if (start == 131072) host.PreviewedFile.CanAbort = true;
    };
    EXPECT_TRUE(host.PrefillPreviewedFile(0, 0, false));
    EXPECT_EQ(host.PreviewedFile.Data.size(), 262144u);
    EXPECT_EQ(reads.size(), 2u);
}

TEST_F(PreviewTest, PicturesShowInThePictureViewerAndEveryOtherFileItsIcon)
{
    TfrPreview_main host;
    host.SetTimerIntervals(1, 400);
    const QByteArray jpeg = JpegOf(640, 480);
    // The extension proposes a viewer and the bytes have to bear it out, or the icon takes its
    // place.
    struct Case {
        std::string name;
        std::string bytes;
        const char* viewer;
    } cases[] = {
        {"photo.JPG", jpeg.toStdString(), "picture"},
        {"broken.jpg", "not a picture", "icon"},
        {"x.NEF", jpeg.toStdString(), "icon"},  // a JPEG is no camera raw
        {"page.shtml", "<html></html>", "html"},
        {"Inbox", "From: a", "icon"},
        {"file.unknownext", "abc", "icon"},
    };
    for (const Case& c : cases) {
        const int64_t n = Add(c.name, c.bytes);
        host.PreviewFile(n, false);
        WaitIdle(host);
        const std::vector<std::string> dump = host.TestDump();
        EXPECT_EQ(Line(dump, "viewer"), c.viewer) << c.name;
        EXPECT_EQ(Line(dump, "file"), c.name);
        ASSERT_NE(host.ShownViewer(), nullptr) << c.name << ": the panel is never empty";
        // Asked relative to the host, which is not shown on screen in this test.
        EXPECT_TRUE(host.ShownViewer()->Frame()->isVisibleTo(&host));
        if (std::string(c.viewer) == "picture") {
            EXPECT_EQ(Line(dump, "width"), "640");
            EXPECT_EQ(Line(dump, "height"), "480");
        }
    }
    host.ClearPreview();
    EXPECT_EQ(host.ShownViewer(), nullptr);
    // -1 stands for no file.
    EXPECT_EQ(host.PreviewedFile.FileIndex, -1);
}

// A read that fails inside a viewer's parse is named at the preview's entry:
// the file shows its icon and the next file previews as usual.
TEST_F(PreviewTest, AFaultInAViewersParseIsNamedAndTheNextFileShows)
{
    TfrPreview_main host;
    host.SetTimerIntervals(1, 400);
    const std::string jpeg = JpegOf(64, 48).toStdString();
    const int64_t good = Add("next.jpg", jpeg);
    // One file for each of five extensions whose viewers read bytes, so that each parser meets the
    // failing read.
    const std::pair<const char*, std::string> cases[] = {
        {"photo.jpg", jpeg},
        {"page.shtml", "<html><body>x</body></html>"},
        {"card.vcf", "BEGIN:VCARD\nFN:A\nEND:VCARD\n"},
        {"letter.eml", "From: a\n\nbody"},
        {"notes.txt", "text"},
    };
    for (const auto& [name, bytes] : cases) {
        const int64_t n = Add(name, bytes);
        onRead = [n](int64_t file, int64_t, int64_t) {
            // Limited to the file under test. Its number is captured by value, as n belongs to one
            // round of the loop.
            if (file == n) throw std::runtime_error("sector unreadable");
        };
        // Compared with the count before, since earlier tests in the same process may have left
        // faults in it.
        const int64_t before = CaughtFaultCount();
        host.PreviewFile(n, false);
        WaitIdle(host);
        EXPECT_EQ(Line(host.TestDump(), "viewer"), "icon") << name;
        // Exactly one: the fault is caught in one place, and falling back to the icon raises no
        // second one.
        EXPECT_EQ(CaughtFaultCount(), before + 1) << name;
        EXPECT_EQ(LastCaughtFault(), "preview of a file: sector unreadable") << name;

        onRead = nullptr;
        // The same healthy picture follows each fault, to show that nothing of the failed preview
        // holds up the next.
        host.PreviewFile(good, false);
        WaitIdle(host);
        EXPECT_EQ(Line(host.TestDump(), "viewer"), "picture") << "after " << name;
    }
}

TEST_F(PreviewTest, QuickSelectionsShowOnlyTheLastFile)
{
    TfrPreview_main host;
    host.SetTimerIntervals(1, 400);
    const std::string jpeg = JpegOf(300, 200).toStdString();
    // The zeros behind the picture bring the file above three chunks of 131072 bytes, so reading
    // it whole would take at least four reads. The single read counted below therefore proves an
    // early stop.
    const int64_t first = Add("first.jpg", jpeg + std::string(400000, '\0'));
    const int64_t second = Add("second.jpg", jpeg);
    const int64_t third = Add("third.jpg", JpegOf(30, 20).toStdString());
    std::vector<int64_t> finished;
    host.OnPreviewFinish = [&](int64_t n) { finished.push_back(n); };
    // A new selection while the first file is being read: the first stops at its next test.
    onRead = [&](int64_t n, int64_t start, int64_t) {
        // PreviewFile is called from inside the running preview's own read. The test for start 0
        // limits this to the first chunk, and the third file's reads do not match first.
        if (n == first && start == 0) host.PreviewFile(third, false);
    };
    // No events run between these three calls, so each selection just replaces the one still
    // waiting.
    host.PreviewFile(first, false);
    host.PreviewFile(second, false);  // replaced before it starts
    host.PreviewFile(first, false);
    WaitIdle(host);
    const std::vector<std::string> dump = host.TestDump();
    EXPECT_EQ(Line(dump, "file"), "third.jpg");
    EXPECT_EQ(Line(dump, "width"), "30");
    // The second file was replaced before its turn and must not have been read at all.
    for (const Read& r : reads) EXPECT_NE(r.n, second);
    int64_t firstReads = 0;
    for (const Read& r : reads) firstReads += r.n == first;
    EXPECT_EQ(firstReads, 1) << "the first preview stops after the chunk it was reading";
    ASSERT_FALSE(finished.empty());
    // A replaced preview may report its end too, so only the last report is fixed.
    EXPECT_EQ(finished.back(), third);
}

TEST_F(PreviewTest, PanelShowsTheToolbarsOfTheShownType)
{
    TfrPreview panel;
    panel.resize(300, 400);
    panel.Host()->SetTimerIntervals(1, 400);
    const int64_t photo = Add("photo.jpg", JpegOf(64, 48).toStdString());
    // Two bytes that open a ZIP container but hold no workbook, so the panel falls back to the
    // icon.
    const int64_t sheet = Add("book.xlsx", "PK");
    bool candidates = false;
    // Reads the flag by reference, so each case below can change the answer without a new
    // callback.
    PreviewLink.OnGetFirstClusters = [&](int64_t) { return candidates; };
    // The menu strip is expected as soon as one of its toolbars applies: with the picture tools
    // alone, with the first cluster button alone, or with both.
    struct Case {
        int64_t n;
        bool candidates;
        bool menu, image, firstCluster, fullScreen;
    } cases[] = {
        {photo, false, true, true, false, true},
        {sheet, false, false, false, false, false},  // icon only until a spreadsheet viewer exists
        {sheet, true, true, false, true, false},
        {photo, true, true, true, true, true},
    };
    for (const Case& c : cases) {
        candidates = c.candidates;
        panel.PreviewFile(c.n, false);
        WaitIdle(*panel.Host());
        EXPECT_EQ(panel.pnMenu->isVisibleTo(&panel), c.menu) << c.n << " " << c.candidates;
        EXPECT_EQ(panel.tbImage->isVisibleTo(&panel), c.image);
        EXPECT_EQ(panel.tbChangeFirstCluster->isVisibleTo(&panel), c.firstCluster);
        EXPECT_EQ(panel.sbtnFullScreen->isVisibleTo(&panel), c.fullScreen);
        // The progress bar must be gone once the preview is done.
        EXPECT_FALSE(panel.pgMain->isVisibleTo(&panel));
    }
    // Relies on the last case having left the photo in the panel.
    EXPECT_TRUE(panel.IsPreviewedImage());
    EXPECT_EQ(panel.GetImage().size(), QSize(64, 48));
    panel.ClearPreview();
    EXPECT_FALSE(panel.sbtnFullScreen->isVisibleTo(&panel));
    EXPECT_FALSE(panel.IsPreviewedImage());
}

// At the main window's default panel width of 200 pixels the player's
// buttons all sit on the strip (none behind an overflow button), and every
// password notice and its button show whole.
TEST_F(PreviewTest, MediaStripAndPasswordPanelsFitTheDefaultWidth)
{
    TfrPreview panel;
    panel.resize(200, 420);
    panel.show();
    TfrPreview_main& host = *panel.Host();
    // The widget's whole rectangle, in the panel's coordinates, must lie within the panel, so a
    // button that is cut off fails.
    const auto inside = [&](QWidget* w) {
        return panel.rect().contains(QRect(w->mapTo(&panel, QPoint(0, 0)), w->size()));
    };
    // Called directly, so the strip appears without any media file being played.
    host.OnTypeChanged(ptMultimedia);
    host.OnMultimediaTimeChanged(QStringLiteral("00:00 / 01:02:00"));
    QTest::qWait(20);
    for (QAction* action : {panel.actMultimediaRew, panel.actMultimediaPlay, panel.actMultimediaFwd,
                            panel.actMultimediaStop, panel.actMultimediaVolume}) {
        QToolBar* bar = action == panel.actMultimediaVolume ? panel.tbMultimediaRight : panel.tbMultimedia;
        // An action moved behind the overflow button still has its own button here, but a hidden
        // one, so the visibility check below finds it.
        QWidget* button = bar->widgetForAction(action);
        ASSERT_TRUE(button) << action->text().toStdString();
        EXPECT_TRUE(button->isVisible() && inside(button)) << action->text().toStdString();
    }
    EXPECT_EQ(panel.lblMultimediaInfo->toolTip(), QStringLiteral("00:00 / 01:02:00"));
    // The time and duration show whole: under the buttons here, beside them on a wide panel.
    const auto whole = [&] {
        QLabel* time = panel.lblMultimediaInfo;
        // A label cuts long text without notice, so the text's width in pixels is compared with
        // the room inside the label.
        return time->isVisible() && inside(time) &&
               time->fontMetrics().horizontalAdvance(time->text()) <= time->contentsRect().width();
    };
    EXPECT_TRUE(whole()) << panel.lblMultimediaInfo->width();
    // Under the buttons at 200 pixels: the label's top lies lower than the toolbar's.
    EXPECT_GT(panel.lblMultimediaInfo->mapTo(&panel, QPoint(0, 0)).y(),
              panel.tbMultimedia->mapTo(&panel, QPoint(0, 0)).y());
    panel.resize(600, 420);
    QTest::qWait(20);
    EXPECT_TRUE(whole());
    // Beside the buttons at 600 pixels: both are centred on the same height, within less than 4
    // pixels.
    EXPECT_LT(std::abs(panel.lblMultimediaInfo->geometry().center().y() - panel.tbMultimedia->geometry().center().y()), 4);
    // Back to the narrow panel, which is the width the password pages are tested at.
    panel.resize(200, 420);
    QTest::qWait(20);

    for (const TPreviewType type : {ptArchive, ptDocument, ptSpreadsheet, ptPDF}) {
        SCOPED_TRACE(PreviewTypeName(type));
        // Hides the other viewers so that the one under test gets the space. Types without a
        // viewer give null and are skipped.
        for (int t = ptClear; t <= ptText; ++t)
            if (host.Viewer(TPreviewType(t))) host.Viewer(TPreviewType(t))->Frame()->hide();
        QWidget* frame = host.Viewer(type)->Frame();
        frame->show();
        auto* page = frame->findChild<QWidget*>(QStringLiteral("pnPassword"));
        ASSERT_TRUE(page);
        // The password page is one of several in a stack; raising it by hand needs no protected
        // file.
        qobject_cast<QStackedWidget*>(page->parentWidget())->setCurrentWidget(page);
        auto* notice = page->findChild<QLabel*>(QStringLiteral("lblPassword"));
        auto* button = page->findChild<QPushButton*>(QStringLiteral("btnPassword"));
        ASSERT_TRUE(notice && button);
        // A long notice, so that line wrapping matters at this width.
        notice->setText(QStringLiteral("The password is wrong or the archive is damaged"));
        button->setText(QStringLiteral("Enter password"));
        button->show();
        QTest::qWait(20);
        EXPECT_TRUE(notice->isVisible() && inside(notice));
        // heightForWidth is the height the wrapped text needs at the label's real width; with
        // less, the last lines would be cut off.
        EXPECT_GE(notice->height(), notice->heightForWidth(notice->width())) << "every line of the notice";
        EXPECT_TRUE(button->isVisible() && inside(button));
        EXPECT_GE(button->width(), button->sizeHint().width()) << "the button's whole caption";
    }
}

// The page and zoom labels of the PDF bar turn into edits: typed numbers go
// to the viewer clamped to its range, anything else leaves what was shown.
TEST_F(PreviewTest, PdfPageAndZoomAreTypedIntoTheirEdits)
{
    TfrPreview panel;
    panel.resize(500, 700);
    panel.show();
    panel.Host()->SetTimerIntervals(1, 400);
    const std::vector<uint8_t> pdf = ReadWholeFile(FixturePath("documents/letter.pdf"));
    panel.PreviewFile(Add("letter.pdf", std::string(pdf.begin(), pdf.end())), false);
    WaitIdle(*panel.Host());
    ASSERT_TRUE(panel.pnPDF->isVisibleTo(&panel));
    // The page cases below count on this document having two pages.
    ASSERT_EQ(panel.lblPDFPages->text(), QStringLiteral("1 / 2"));
    auto* pages = panel.findChild<QLineEdit*>(QStringLiteral("edPDFPages"));
    auto* zoom = panel.findChild<QLineEdit*>(QStringLiteral("edPDFZoom"));
    ASSERT_TRUE(pages && zoom);

    // The rows run in order and build on each other: page 2 is set, Esc keeps it, 0 is raised to
    // page 1, 99 is lowered to page 2 and an empty edit changes nothing. Zoom goes the same way,
    // where 5 becomes 10 and 2000 becomes 800.
    struct Case {
        QLabel* label;
        QLineEdit* edit;
        const char* typed;
        int key;
        const char* shown;  // the label afterwards
    } cases[] = {
        {panel.lblPDFPages, pages, "2", Qt::Key_Return, "2 / 2"},
        {panel.lblPDFPages, pages, "1", Qt::Key_Escape, "2 / 2"},  // Esc only ends
        {panel.lblPDFPages, pages, "0", Qt::Key_Return, "1 / 2"},
        {panel.lblPDFPages, pages, "99", Qt::Key_Enter, "2 / 2"},  // past the last page: the last
        {panel.lblPDFPages, pages, "", Qt::Key_Return, "2 / 2"},   // no number: nothing changes
        {panel.lblPDFZoom, zoom, "150", Qt::Key_Return, "150%"},
        {panel.lblPDFZoom, zoom, "5", Qt::Key_Return, "10%"},
        {panel.lblPDFZoom, zoom, "2000", Qt::Key_Return, "800%"},
        {panel.lblPDFZoom, zoom, "", Qt::Key_Return, "800%"},
        {panel.lblPDFZoom, zoom, "abc", Qt::Key_Return, "800%"},  // letters are not taken
    };
    for (const Case& c : cases) {
        QTest::mouseClick(c.label, Qt::LeftButton);
        ASSERT_TRUE(c.edit->isVisible()) << c.typed;
        EXPECT_FALSE(c.label->isVisible());
        // The edit starts with the current value, all selected: typing replaces it.
        EXPECT_EQ(c.edit->selectedText(), c.edit->text());
        // The edit holds the bare page number, without the total that the label shows.
        if (c.label == panel.lblPDFPages) EXPECT_EQ(c.edit->text(), QString::number(panel.Host()->PDFGetCurrentPage()));
        // Deletes the selected value first, so the cases that type nothing really end with an
        // empty edit.
        QTest::keyClick(c.edit, Qt::Key_Backspace);
        QTest::keyClicks(c.edit, QString::fromUtf8(c.typed));
        QTest::keyClick(c.edit, static_cast<Qt::Key>(c.key));
        QTest::qWait(20);
        EXPECT_FALSE(c.edit->isVisible()) << c.typed;
        EXPECT_TRUE(c.label->isVisible());
        EXPECT_EQ(c.label->text(), QString::fromUtf8(c.shown)) << c.typed;
    }
    // Asks the viewer itself, so the label cannot be right on its own.
    EXPECT_EQ(panel.Host()->PDFGetCurrentZoom(), 800);

    // Leaving the edit ends it without a change.
    QTest::mouseClick(panel.lblPDFZoom, Qt::LeftButton);
    // 20 is within the range, so only the missing Return keeps it from being applied.
    QTest::keyClicks(zoom, QStringLiteral("20"));
    // Takes the focus from the edit, which has to close it.
    panel.Host()->setFocus();
    QTest::qWait(20);
    EXPECT_FALSE(zoom->isVisible());
    EXPECT_EQ(panel.lblPDFZoom->text(), QStringLiteral("800%"));

    // The pages' context menu holds the bar's commands.
    auto* view = panel.findChild<QWidget*>(QStringLiteral("WPViewPDF"));
    ASSERT_NE(view, nullptr);
    // With this policy Qt builds the menu from the widget's own actions, so the list compared
    // below is the menu.
    EXPECT_EQ(view->contextMenuPolicy(), Qt::ActionsContextMenu);
    QStringList texts;
    // Separators become "-", so that the grouping is compared along with the order.
    for (QAction* a : view->actions()) texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(texts, (QStringList{panel.actChangeFirstCluster->text(), "-", panel.actPDFFirstPage->text(),
                                  panel.actPDFPrevPage->text(), panel.actPDFNextPage->text(), panel.actPDFLastPage->text(),
                                  "-", panel.actPDFZoomOut->text(), panel.actPDFZoomIn->text(),
                                  panel.actPDFZoomWidth->text(), panel.actPDFZoomPage->text()}));
    panel.actPDFFirstPage->trigger();
    // Checked without a wait: the label has to follow within the trigger call.
    EXPECT_EQ(panel.lblPDFPages->text(), QStringLiteral("1 / 2"));
}

TEST_F(PreviewTest, FullScreenWindowPreviewsItsFileAndEscCloses)
{
    const int64_t photo = Add("photo.jpg", JpegOf(64, 48).toStdString());
    std::vector<std::string> dump;
    bool wasShowing = false;
    // The call that opens the window returns only once it is closed, so the checks are queued
    // beforehand and run in the event loop while the window is open.
    QTimer::singleShot(0, [&] {
        ASSERT_NE(fPreviewFullWindow, nullptr);
        fPreviewFullWindow->Panel()->Host()->SetTimerIntervals(1, 400);
        // Leaves the preview time to finish before its dump is taken.
        QTimer::singleShot(300, [&] {
            wasShowing = IsPreviewFullWindowShowing();
            // The window covers the screen itself, whether a window manager maximises it or not.
            EXPECT_EQ(fPreviewFullWindow->geometry(), QGuiApplication::primaryScreen()->geometry());
            // Copied into the test's variable, because the window no longer exists when the values
            // are compared.
            dump = fPreviewFullWindow->Panel()->TestDump();
            EXPECT_EQ(fPreviewFullWindow->Panel()->lblHeader->text().toStdString(), "Preview   [photo.jpg]");
            ShowPreviewFullWindow(photo, false);  // a second request while open does nothing
            // Also what lets the opening call return, so it has to be the last step.
            QTest::keyClick(fPreviewFullWindow, Qt::Key_Escape);
        });
    });
    ShowPreviewFullWindow(photo, false);
    EXPECT_TRUE(wasShowing);
    // Closing must clear the global pointer, or a later request would take the window for open.
    EXPECT_EQ(fPreviewFullWindow, nullptr);
    EXPECT_EQ(Line(dump, "viewer"), "picture");
    EXPECT_EQ(Line(dump, "width"), "64");
}

TEST_F(PreviewTest, FileListAnswersItsOneSelectedFileInEveryView)
{
    // The preview, the icon viewer and Enter's full screen follow this answer.
    TfrFileList list;
    const int64_t a = Add("a.jpg", "x");
    const int64_t b = Add("b.txt", "y");
    list.ChangeViewCategory(vcSearchResults);
    list.AddFindFilesToList({a, b});
    // The styles are switched in mixed order, and the selection is made anew after each switch.
    for (int style : {1, 0, 5, 3, 4}) {
        list.ChangeViewStyle(style);
        // The second entry is chosen, so an answer that just gives the first row would fail.
        list.SelectItem(b);
        EXPECT_EQ(list.GetSelected(), b) << "view style " << style;
    }
}

TEST_F(PreviewTest, ReaderDeviceSeeksReadsAcrossTheEndAndAborts)
{
    const std::string pattern = Pattern(4096);
    const int64_t n = Add("p.bin", pattern);
    bool abort = false;
    std::vector<double> progress;
    // The first callback is the abort test and the second receives the progress as a fraction up
    // to 1.
    TPreviewReader reader(n, [&] { return abort; }, [&](double p) { progress.push_back(p); });
    // Without Unbuffered, QIODevice would read ahead into its own buffer and could serve later
    // reads from there, without asking the reader or its abort test.
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    EXPECT_EQ(reader.size(), 4096);
    EXPECT_FALSE(reader.isSequential());
    // The steps share one position. The first reads bytes 10 to 29 and stops at 30, so 100 from
    // there is 130. 22 before the end is 4074, with 22 bytes left. A seek to 5000, past the end,
    // is allowed, and the read there gives nothing.
    struct Step {
        int whence;  // 0 begin, 1 current, 2 end
        int64_t offset, count;
        int64_t wantAt, wantCount;
    } steps[] = {
        {0, 10, 20, 10, 20},     {1, 100, 50, 130, 50},  {2, -22, 100, 4074, 22}, {0, 1000, 65536, 1000, 3096},
        {1, 0, 10, 4096, 0},     {0, 5000, 10, 5000, 0}, {2, 0, 1, 4096, 0},      {0, 4095, 8, 4095, 1},
    };
    for (const Step& s : steps) {
        const int64_t base = s.whence == 0 ? 0 : s.whence == 1 ? reader.pos() : reader.size();
        ASSERT_TRUE(reader.seek(base + s.offset));
        EXPECT_EQ(reader.pos(), s.wantAt);
        const QByteArray got = reader.read(s.count);
        ASSERT_EQ(got.size(), s.wantCount) << "at " << s.wantAt;
        if (s.wantCount > 0) EXPECT_EQ(got.toStdString(), pattern.substr(static_cast<size_t>(s.wantAt), static_cast<size_t>(s.wantCount)));
    }
    // Only a negative target is refused, unlike one past the end.
    EXPECT_FALSE(reader.seek(-1));
    EXPECT_FALSE(progress.empty());
    // The last step read the final byte, so the progress must have arrived at the full value.
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);
    // Positioned reads of the callback adapters: 0 at and past the end.
    char buffer[16];
    // Six bytes remain from 4090 to 4096, so a request for 16 is shortened.
    EXPECT_EQ(reader.ReadAt(4090, buffer, 16), 6);
    EXPECT_EQ(reader.ReadAt(4096, buffer, 16), 0);
    EXPECT_EQ(reader.ReadAt(9000, buffer, 16), 0);
    // From here on reads give -1 and not 0, so a caller can tell an abort from the end of the
    // file.
    abort = true;
    reader.seek(0);
    EXPECT_EQ(reader.read(buffer, 16), -1);
    EXPECT_EQ(reader.ReadAt(0, buffer, 16), -1);
}

TEST_F(PreviewTest, ReadsFromALibraryThreadRunOnTheGuiThread)
{
    const std::string pattern = Pattern(300000);
    const int64_t n = Add("p.bin", pattern);
    std::vector<QThread*> readers;
    // Notes the thread each read is served on.
    onRead = [&](int64_t, int64_t, int64_t) { readers.push_back(QThread::currentThread()); };
    // Atomic because the worker sets it while this thread polls it. got needs no lock, as it is
    // read only after the join.
    std::atomic<bool> done{false};
    std::string got;
    std::thread worker([&] {
        TPreviewReader reader(n);
        reader.open(QIODevice::ReadOnly);
        // Five reads at 0, 70000 and so on up to 280000, the last of which gets the remaining
        // 20000 bytes.
        for (int64_t at = 0; at < reader.size(); at += 70000) {
            reader.seek(at);
            got += reader.read(70000).toStdString();
        }
        done = true;
    });
    // This thread has to keep processing events while the worker runs: the worker's reads are
    // carried out here, so joining straight away would leave both threads waiting. The time limit
    // ends the polling if a read is never answered.
    QElapsedTimer t;
    t.start();
    while (!done && t.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    worker.join();
    EXPECT_EQ(got, pattern);
    ASSERT_FALSE(readers.empty());
    // No read may have run on the worker, although it asked for all of them.
    for (QThread* thread : readers) EXPECT_EQ(thread, QCoreApplication::instance()->thread());
}

TEST_F(PreviewTest, MemoryCopyServesAPathAndClosesItsHandle)
{
    const std::string pattern = Pattern(300000);
    const int64_t n = Add("p.bin", pattern);
    int handle = -1;
    {
        TMemoryFileCopy copy;
        ASSERT_TRUE(copy.Create(n));
        // The number is kept beyond the inner block, where the object that owns the handle is
        // destroyed.
        handle = copy.Handle();
        QFile file(copy.Path());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll().toStdString(), pattern);
        // Sealed: nobody can change the copy under the library.
        const int writer = ::open(copy.Path().toLocal8Bit().constData(), O_WRONLY);
        // Either outcome will do: the open for writing is refused, or it succeeds and the write
        // fails.
        EXPECT_TRUE(writer < 0 || ::write(writer, "x", 1) < 0);
        if (writer >= 0) ::close(writer);
    }
    // fcntl gives -1 for a descriptor that is not open.
    EXPECT_EQ(fcntl(handle, F_GETFD), -1) << "the memory file is closed with its object";
    TMemoryFileCopy aborted;
    // The abort test is true from the start: no copy is made and no handle stays behind.
    EXPECT_FALSE(aborted.Create(n, [] { return true; }));
    EXPECT_EQ(aborted.Handle(), -1);
    EXPECT_FALSE(aborted.Create(-1));
}

TEST(PreviewThumbnails, SizesKeepTheAspectAndNeverReachZero)
{
    struct Case {
        // 4000 x 3000 in a box of 114 gives 3000 * 114 / 4000 = 85.5, cut to 85. 20000 x 10 would
        // give a height of 0, which is raised to 1. A picture that already fits keeps its size,
        // and a width of 0 gives an invalid size.
        int w, h, ww, wh;
    } cases[] = {{4000, 3000, 114, 85}, {3000, 4000, 85, 114}, {50, 50, 50, 50},     {20000, 10, 114, 1},
                 {10, 20000, 1, 114},   {114, 114, 114, 114},  {115, 114, 114, 113}, {0, 10, -1, -1}};
    for (const Case& c : cases) EXPECT_EQ(ThumbnailSize(c.w, c.h, 114, 114), QSize(c.ww, c.wh)) << c.w << "x" << c.h;
    TByteDynArray jpeg;
    QImage strip(20000, 10, QImage::Format_RGB32);
    strip.fill(Qt::red);
    ASSERT_TRUE(BitmapToThumbnail(strip, jpeg, 70, 114, 114));
    QImage back;
    ASSERT_TRUE(back.loadFromData(jpeg.data(), static_cast<int>(jpeg.size()), "JPEG"));
    // The stored JPEG has the height of 1 too, so the minimum also holds in the real scaling.
    EXPECT_EQ(back.size(), QSize(114, 1));
}

TEST(PreviewThumbnails, EncodeFailureIsAnErrorNotTheEndOfTheProcess)
{
    // Filled beforehand, to show that a failed encoding leaves the caller's buffer as it was.
    TByteDynArray jpeg{1, 2, 3};
    std::string error;
    QImage wide(70000, 1, QImage::Format_RGB32);  // beyond what JPEG can hold
    wide.fill(Qt::blue);
    EXPECT_FALSE(EncodeJpeg(wide, 70, jpeg, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(jpeg, (TByteDynArray{1, 2, 3}));
    // An image without pixels is refused as well.
    EXPECT_FALSE(BitmapToThumbnail(QImage(), jpeg, 70, 114, 114, &error));
}

TEST_F(PreviewTest, ThumbnailOfAPhotoIsStoredOnceWithTheEntry)
{
    TfrPreview panel;
    const int64_t photo = Add("big.jpg", JpegOf(4000, 3000).toStdString());
    const int64_t broken = Add("broken.png", "no picture here");
    const int64_t other = Add("song.mp3", "ID3");
    // Starts as true, so the check below proves that the call resets it.
    bool abortedByPreview = true;
    ASSERT_TRUE(panel.GetThumbnail(photo, abortedByPreview));
    EXPECT_FALSE(abortedByPreview);
    // The result goes into the catalog entry, so it is fetched from there.
    const TThumbnail t = Files.Get(photo).FileInfo.Thumbnail;
    EXPECT_TRUE(t.Received);
    EXPECT_FALSE(t.Broken);
    QImage back;
    ASSERT_TRUE(back.loadFromData(t.Image.data(), static_cast<int>(t.Image.size()), "JPEG"));
    EXPECT_EQ(back.size(), QSize(114, 85));
    reads.clear();
    EXPECT_FALSE(panel.GetThumbnail(photo, abortedByPreview)) << "made once";
    // The stored thumbnail is recognised before any byte is read. The call returns false because
    // it made nothing new.
    EXPECT_TRUE(reads.empty());
    for (int64_t n : {broken, other}) {
        EXPECT_FALSE(panel.GetThumbnail(n, abortedByPreview));
        // A failure is recorded as received and broken, which tells it apart from a request that
        // was never handled.
        EXPECT_TRUE(Files.Get(n).FileInfo.Thumbnail.Received);
        EXPECT_TRUE(Files.Get(n).FileInfo.Thumbnail.Broken);
    }
    // While a preview is being prepared, a request answers at once and is retried later.
    const int64_t later = Add("later.jpg", JpegOf(20, 20).toStdString());
    // Set by hand to imitate a preview in progress.
    panel.Host()->PreviewedFile.IsPrepearing = true;
    EXPECT_FALSE(panel.GetThumbnail(later, abortedByPreview));
    // This flag tells a postponed request from a failed one, and the entry stays unreceived so
    // that it can be asked for again.
    EXPECT_TRUE(abortedByPreview);
    EXPECT_FALSE(Files.Get(later).FileInfo.Thumbnail.Received);
    panel.Host()->PreviewedFile.IsPrepearing = false;
    // Details of a picture come from the same viewer.
    for (size_t i = 0; i < Lang_s_PreviewDetails.size(); ++i) Lang_s_PreviewDetails[i] = "L" + std::to_string(i);
    // This entry is used as a number format, so it needs its placeholder.
    Lang_s_PreviewDetails[28] = "%d px";
    const TDetails details = panel.GetDetails(photo);
    ASSERT_EQ(details.size(), 4u);
    EXPECT_TRUE(details[0].IsGroup);
    EXPECT_EQ(details[1].Value, "4000 x 3000");
    // A file without a picture gives no rows at all, not even a heading.
    EXPECT_TRUE(panel.GetDetails(other).empty());
}

TEST(PreviewDetails, RowsPerKind)
{
    // Numbered captions show which language entry a row uses, such as L5 in the document rows
    // below.
    for (size_t i = 0; i < Lang_s_PreviewDetails.size(); ++i) Lang_s_PreviewDetails[i] = "L" + std::to_string(i);
    Lang_s_PreviewDetails[28] = "%d px";
    const TDetails image = PreviewDetails.GetImageDetails(640, 480);
    ASSERT_EQ(image.size(), 4u);
    EXPECT_EQ(image[1].Value, "640 x 480");
    EXPECT_EQ(image[2].Value, "640 px");

    // Only the last extension is taken off the name. The text has 5 characters, as the line break
    // is not counted, and 2 lines.
    const TDetails text = PreviewDetails.GetTextDetails("notes.old.txt", "ab\ncde");
    ASSERT_EQ(text.size(), 5u);
    EXPECT_EQ(text[1].Value, "notes.old");
    EXPECT_EQ(text[3].Value, "5");
    EXPECT_EQ(text[4].Value, "2");

    // The null stands for missing summary information: its rows stay, but empty. The parts "abc"
    // and "de" add up to 5 characters.
    const TDetails doc = PreviewDetails.GetDocumentDetails(nullptr, {"abc", "de"}, "Writer");
    ASSERT_EQ(doc.size(), 5u);  // no third group without summary information
    EXPECT_EQ(doc[1].Caption, "L5");
    EXPECT_EQ(doc[1].Value, "");
    EXPECT_EQ(doc[2].Value, "Writer");
    EXPECT_EQ(doc[4].Value, "5");

    // Names and values are split at the equals sign, with or without spaces around it. A valid
    // date moves to a group of its own at the end, though it was given third here; a malformed one
    // stays among the plain rows, unchanged.
    const TDetails pdf = PreviewDetails.GetPDFDetails({"Title = Report", "Subject=", "CreationDate=D:20190304120000+01'00'",
                                                       "Bad=D:2019x304120000"});
    ASSERT_EQ(pdf.size(), 6u);
    EXPECT_EQ(pdf[2].Caption, "Subject");
    EXPECT_EQ(pdf[2].Value, "");
    EXPECT_EQ(pdf[3].Value, "D:2019x304120000");
    EXPECT_TRUE(pdf[4].IsGroup);
    EXPECT_EQ(pdf[5].Caption, "CreationDate");
    // Only the year is compared, so the way the date is written out does not matter.
    EXPECT_NE(pdf[5].Value.find("2019"), std::string::npos);
    EXPECT_TRUE(PreviewDetails.GetPDFDetails({}).empty());

    // The capitals in HEAD check that tag names are matched in either case.
    const std::string html = "<html><HEAD><meta name=\"author\" content=\"A. B.\"><meta charset=\"utf-8\"></head></html>";
    const TDetails h = PreviewDetails.GetHTMLDetails("T", html);
    ASSERT_GE(h.size(), 4u);
    EXPECT_EQ(h[2].Value, "A. B.");
    EXPECT_EQ(h[3].Value, "utf-8");
    // A heading at the very end would mean a group without rows.
    EXPECT_FALSE(h.back().IsGroup);
}

TEST_F(PreviewTest, FirstClusterCandidatesComeFromTheDrivesReaderOncePerFile)
{
    // A file system no reader serves, given a row for this test only.
    constexpr TFileSystem fs = TFileSystem(FILE_SYSTEM_LIMIT - 1);
    // A precondition: a reader already registered there would be overwritten and then removed at
    // the end.
    ASSERT_EQ(GetFileSystemReader(fs), nullptr);
    Drives.List[0].FileSystem = fs;
    const int64_t n = Add("photo.jpg", "\xFF\xD8");
    EXPECT_FALSE(PreviewLink.GetFirstClusters(n)) << "no row serves the drive";

    int calls = 0;
    // Two candidates, which is the least that makes a choice.
    std::vector<int64_t> found = {5, 5 + 65536};
    TFileSystemReader row;
    row.Variants = {{fs, "Test"}};
    // Counts its calls and writes the candidates into the file it is given. It reads found by
    // reference, so the list can be changed later without a new routine.
    row.PrepareRecovery = [&](TDriveContext drive, TFile& file) {
        ++calls;
        EXPECT_EQ(drive.Number, 0);
        file.FileInfo.FirstClusters = found;
        file.FileInfo.FirstClustersChanged = true;
    };
    ReplaceFileSystemReader(fs, row);
    EXPECT_TRUE(PreviewLink.GetFirstClusters(n));
    EXPECT_TRUE(PreviewLink.GetFirstClusters(n));
    EXPECT_EQ(calls, 1) << "the candidates are kept in the catalog";
    EXPECT_EQ(Files.Get(n).FileInfo.FirstClusters, found);

    // One candidate is no choice; a row without the routine is asked nothing.
    found = {5};
    const int64_t single = Add("single.jpg", "\xFF\xD8");
    // A single candidate gives false although the routine was called and found it.
    EXPECT_FALSE(PreviewLink.GetFirstClusters(single));
    row.PrepareRecovery = nullptr;
    // Registered again, now without the routine.
    ReplaceFileSystemReader(fs, row);
    const int64_t other = Add("other.jpg", "\xFF\xD8");
    EXPECT_FALSE(PreviewLink.GetFirstClusters(other));
    // The second call came from single.jpg; the file after it added none.
    EXPECT_EQ(calls, 2);
    // The reader table is global, so the row is taken out again for the tests that follow.
    RemoveFileSystemReader(fs);
}

}  // namespace
