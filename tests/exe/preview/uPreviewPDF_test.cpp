/*
 * Drives the PDF viewer through its host: paging, zooming, document details, the password prompt
 * and thumbnails. The host reports back through callbacks, and the tests compare what these
 * recorded with what the host returns when asked. The password and the prompt are global, so they
 * are cleared before and after each test that uses the fixture.
 */
#include "exe/preview/uPreviewPDF.h"

#include <QPushButton>
#include <QScrollBar>
#include <optional>

#include "exe/preview/uPreviewDetails.h"
#include "exe/preview/uPreviewPassword.h"
#include "foundation/uCommonLanguage.h"
#include "tests/exe/preview/FoundFilesTest.h"

namespace {

// Owns a host of its own and records what its callbacks deliver: the last navigation state and
// details, but the full sequence of zooms and types.
class PdfViewerTest : public FoundFilesTest {
protected:
    void SetUp() override
    {
        FoundFilesTest::SetUp();
        PDFPassword.clear();
        OnAskPassword = nullptr;
        // The notices are replaced by short known texts, so the checks do not depend on the
        // language loaded. The old ones are kept for TearDown.
        saved34 = Lang_s_PreviewMain[34];
        saved38 = Lang_s_PreviewMain[38];
        Lang_s_PreviewMain[34] = "locked";
        Lang_s_PreviewMain[38] = "wrong password";
        host.OnPDFSetNavigate = [this](bool first, bool prev, bool next, bool last, int page, int count) {
            navigation = {first, prev, next, last, page, count};
        };
        host.OnPDFSetZoom = [this](int zoom) { zooms.push_back(zoom); };
        host.OnShowDetails = [this](const TDetails& d) { details = d; };
        host.OnTypeChanged = [this](TPreviewType type) { types.push_back(type); };
        // Shown, as in the panel: a page view that only fits once it has its size.
        host.resize(600, 800);
        host.show();
    }
    // A password left behind would open the protected file at once in a later test. The base class
    // is torn down last, in reverse of SetUp.
    void TearDown() override
    {
        PDFPassword.clear();
        OnAskPassword = nullptr;
        Lang_s_PreviewMain[34] = saved34;
        Lang_s_PreviewMain[38] = saved38;
        FoundFilesTest::TearDown();
    }
    TfrPreviewPDF& Pdf() { return *dynamic_cast<TfrPreviewPDF*>(host.Viewer(ptPDF)); }
    // Group headings are skipped, as one could carry the same caption as an entry. "?" means that
    // no such entry exists.
    std::string Detail(const std::string& caption) const
    {
        for (const TDetail& d : details)
            if (!d.IsGroup && d.Caption == caption) return d.Value;
        return "?";
    }

    struct Navigation {
        bool first, prev, next, last;
        int page, count;
        bool operator==(const Navigation&) const = default;
    };
    TfrPreview_main host;
    // Starts as all false with page 0 of 0, which no expected state equals, so a callback that
    // never came is noticed.
    Navigation navigation{};
    std::vector<int> zooms;
    std::vector<TPreviewType> types;
    TDetails details;
    std::string saved34, saved38;
};

TEST(PdfZoom, StepsAndLimits)
{
    // A zoom between two steps goes to the nearest step in the direction asked: 90 becomes 100 or
    // 75. Values outside 10 to 800 are brought back to the limit, so even zooming in from 1000
    // ends at 800.
    const std::tuple<int, int, int> cases[] = {
        // zoom, zoom in, zoom out
        {90, 100, 75}, {100, 125, 75}, {800, 800, 600}, {10, 20, 10}, {5, 10, 10}, {1000, 800, 800},
    };
    for (const auto& [zoom, in, out] : cases) {
        EXPECT_EQ(PDFZoomIn(zoom), in) << zoom;
        EXPECT_EQ(PDFZoomOut(zoom), out) << zoom;
    }
    EXPECT_EQ(PDFClampZoom(5), 10);
    EXPECT_EQ(PDFClampZoom(1000), 800);
    EXPECT_EQ(PDFClampZoom(333), 333);
}

TEST_F(PdfViewerTest, ShowsPagesNavigatesZoomsAndReportsDetails)
{
    const int64_t n = AddFixture("letter.pdf", "letter.pdf");
    Preview(host, n);
    const auto dump = host.TestDump();
    EXPECT_EQ(Line(dump, "viewer"), "pdf");
    EXPECT_EQ(Line(dump, "pages"), "2");
    EXPECT_EQ(Line(dump, "page"), "1");
    EXPECT_TRUE(Pdf().CanShowMenuButtons());
    // On page 1 of 2 the buttons for first and previous are off, those for next and last are on.
    EXPECT_EQ(navigation, (Navigation{false, false, true, true, 1, 2}));
    // Fitted to the width once shown: a US Letter page at about 600 pixels, whatever the first layout was.
    EXPECT_GT(host.PDFGetCurrentZoom(), 50);
    EXPECT_EQ(zooms.back(), host.PDFGetCurrentZoom());

    // Scrolling by hand moves the page shown.
    auto* bar = Pdf().Frame()->findChild<TPdfPageView*>()->verticalScrollBar();
    bar->setValue(bar->maximum());
    EXPECT_EQ(host.PDFGetCurrentPage(), 2);
    bar->setValue(0);
    EXPECT_EQ(host.PDFGetCurrentPage(), 1);
    ASSERT_FALSE(zooms.empty());
    EXPECT_EQ(zooms.back(), Pdf().GetCurrentZoom());

    host.PDFGoLastPage();
    EXPECT_EQ(host.PDFGetCurrentPage(), 2);
    EXPECT_EQ(navigation, (Navigation{true, true, false, false, 2, 2}));
    for (int first : {0, 1}) {
        // Going to the last page again in each round makes sure the jump to page 0 or 1 has a way
        // to go. Page 0 counts as the first page.
        host.PDFGoLastPage();
        host.PDFGoPage(first);
        EXPECT_EQ(host.PDFGetCurrentPage(), 1) << first;
    }

    host.PDFSetZoom(90);
    host.PDFZoomIn();
    EXPECT_EQ(host.PDFGetCurrentZoom(), 100);
    host.PDFSetZoom(5);
    EXPECT_EQ(host.PDFGetCurrentZoom(), 10);
    host.PDFZoomOut();
    EXPECT_EQ(host.PDFGetCurrentZoom(), 10);
    host.PDFSetZoom(1000);
    // The callback must report the limited zoom, not the 1000 that was asked for.
    EXPECT_EQ(zooms.back(), 800);
    host.PDFZoomIn();
    EXPECT_EQ(host.PDFGetCurrentZoom(), 800);
    // Fitting keeps the page shown.
    host.PDFGoLastPage();
    host.PDFZoomFitPage();
    EXPECT_EQ(host.PDFGetCurrentPage(), 2);
    EXPECT_LT(host.PDFGetCurrentZoom(), 100);
    EXPECT_EQ(zooms.back(), host.PDFGetCurrentZoom());

    // Information entries: the title as it stands, the dates converted.
    EXPECT_EQ(Detail("Title"), "Recovery notes");
    EXPECT_EQ(Detail("Author"), "Ada Tester");
    const std::string created = Detail("CreationDate");
    // Checked first, because the "?" of a missing entry would also pass the next test.
    EXPECT_NE(created, "?");
    // Dates inside a PDF start with "D:"; finding it at position 0 would mean that the raw text
    // was passed through.
    EXPECT_EQ(created.rfind("D:", 0), std::string::npos) << created;
}

TEST_F(PdfViewerTest, PasswordAskedWrongKeptRightOpensAndIsRemembered)
{
    const int64_t n = AddFixture("secret.pdf", "letter-password.pdf");
    Preview(host, n);
    auto dump = host.TestDump();
    EXPECT_EQ(Line(dump, "viewer"), "pdf");
    EXPECT_EQ(Line(dump, "password"), "1");
    EXPECT_EQ(Line(dump, "notice"), "locked");
    EXPECT_FALSE(Pdf().CanShowMenuButtons());

    auto* button = Pdf().Frame()->findChild<QPushButton*>(QStringLiteral("btnPassword"));
    ASSERT_NE(button, nullptr);
    std::string answer = "nope";
    int asked = 0;
    // The returned optional separates an answer from a cancel, which is nullopt.
    OnAskPassword = [&](const QString&, const QString&) -> std::optional<std::string> {
        ++asked;
        return answer;
    };
    button->click();
    dump = host.TestDump();
    EXPECT_EQ(Line(dump, "notice"), "wrong password");
    EXPECT_FALSE(Pdf().CanShowMenuButtons());

    // Cancel leaves the remembered password as it was.
    OnAskPassword = [&](const QString&, const QString&) -> std::optional<std::string> { return std::nullopt; };
    button->click();
    // The wrong password from the first try is still there: a failed attempt stores it, and a
    // cancel does not touch it.
    EXPECT_EQ(PDFPassword, "nope");

    OnAskPassword = [&](const QString&, const QString&) -> std::optional<std::string> { return "tarnwick"; };
    // Forgets the types reported so far, so that the list below holds only what the successful
    // unlock sends.
    types.clear();
    button->click();
    dump = host.TestDump();
    EXPECT_EQ(Line(dump, "password"), "0");
    EXPECT_EQ(Line(dump, "pages"), "2");
    EXPECT_TRUE(Pdf().CanShowMenuButtons());
    EXPECT_EQ(types, std::vector<TPreviewType>{ptPDF});
    // Only the first handler counts, so this shows that a wrong password leads to one question per
    // click and not to a loop.
    EXPECT_EQ(asked, 1);

    // Remembered: the next preview opens at once.
    host.ClearPreview();
    // The button is not clicked this time; the password kept from the last try has to be enough.
    Preview(host, n);
    dump = host.TestDump();
    EXPECT_EQ(Line(dump, "pages"), "2");
    EXPECT_EQ(Line(dump, "password"), "0");
}

TEST_F(PdfViewerTest, ThumbnailIsTheFirstPageOrTheLockAndBrokenFilesFallBackToTheIcon)
{
    const int64_t plain = AddFixture("letter.pdf", "letter.pdf");
    const int64_t locked = AddFixture("secret.pdf", "letter-password.pdf");
    const int64_t broken = Add("broken.pdf", std::string("%PDF-1.4\n1 0 obj << /Type /Catalog >> garbage"));

    TThumbnailRequest request;
    ASSERT_TRUE(Thumbnail(host, ptPDF, plain, request));
    EXPECT_FALSE(request.IsPasswordProtected);
    ASSERT_FALSE(request.Picture.isNull());
    EXPECT_GT(request.Picture.height(), request.Picture.width());  // a portrait page
    // The picture may be up to twice the 114 pixels of a thumbnail, 228, with one more allowed for
    // rounding.
    EXPECT_LE(request.Picture.height(), 2 * 114 + 1);
    // Text is drawn: not every pixel is white.
    int ink = 0;
    for (int y = 0; y < request.Picture.height(); ++y)
        for (int x = 0; x < request.Picture.width(); ++x) ink += qGray(request.Picture.pixel(x, y)) < 160;
    EXPECT_GT(ink, 20);

    TThumbnailRequest lockedRequest;
    // A locked file counts as a success without its page: the flag tells the caller to show the
    // lock. A broken file returns false instead.
    EXPECT_TRUE(Thumbnail(host, ptPDF, locked, lockedRequest));
    EXPECT_TRUE(lockedRequest.IsPasswordProtected);

    TThumbnailRequest brokenRequest;
    EXPECT_FALSE(Thumbnail(host, ptPDF, broken, brokenRequest));
    Preview(host, broken);
    EXPECT_EQ(Line(host.TestDump(), "viewer"), "icon");
}

}  // namespace
