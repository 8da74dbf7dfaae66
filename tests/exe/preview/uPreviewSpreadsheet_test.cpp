/*
 * Catalogs spreadsheet fixtures, previews them by file number and checks what the viewer shows:
 * the sheet tabs, the table, the details rows, the password notice and the thumbnail. Results are
 * read back through the host's test dump and through child widgets looked up by object name. Some
 * language strings are replaced so that captions and messages are predictable, and put back at the
 * end. The password tests share the global SpreadsheetPassword and OnAskPassword, which are
 * cleared so that a password remembered by one test does not unlock the workbook of the next.
 */
#include "exe/preview/uPreviewSpreadsheet.h"

#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTextBrowser>

#include "exe/preview/uPreviewPassword.h"
#include "exe/preview/uSandboxDecode.h"
#include "tests/support/Fixtures.h"
#include "tests/support/SavedWithPassword.h"
#include "foundation/uCommonLanguage.h"
#include "tests/exe/preview/FoundFilesTest.h"

namespace {

class SpreadsheetViewerTest : public FoundFilesTest {
protected:
    void SetUp() override
    {
        FoundFilesTest::SetUp();
        // The whole table is copied because the viewer's captions come from it and Detail finds a
        // row by its caption.
        saved = Lang_s_PreviewDetails;
        Lang_s_PreviewDetails[9] = "Application";
        Lang_s_PreviewDetails[19] = "Sheet name";
        Lang_s_PreviewDetails[20] = "Rows";
        // Each report replaces the rows before it, so details describes the latest preview or tab
        // change.
        host.OnShowDetails = [this](const TDetails& d) { details = d; };
    }
    void TearDown() override
    {
        Lang_s_PreviewDetails = saved;
        FoundFilesTest::TearDown();
    }
    std::string Detail(const std::string& caption) const
    {
        // Group headings are passed over, and the first row with the caption wins.
        for (const TDetail& d : details)
            if (!d.IsGroup && d.Caption == caption) return d.Value;
        // A missing row reads as "?", so the comparison fails with a visible value.
        return "?";
    }
    TfrPreview_main host;
    TDetails details;
    // Declared through decltype, so the copy keeps matching if the type of the language table
    // changes.
    decltype(Lang_s_PreviewDetails) saved;
};

TEST_F(SpreadsheetViewerTest, EachFormatShowsItsSheetAsATableWithDetails)
{
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"book.xlsx", "sheet.xlsx", "Microsoft Excel"},
        {"book.xls", "sheet.xls", "Microsoft Excel 97-2003"},
    };
    for (const auto& [name, fixture, app] : cases) {
        // Both formats expect 4 rows, so rows left from the first one could hide a second preview
        // that reports nothing.
        details.clear();
        Preview(host, AddFixture(name, fixture));
        const auto dump = host.TestDump();
        EXPECT_EQ(Line(dump, "viewer"), "spreadsheet") << name;
        EXPECT_EQ(Line(dump, "sheets"), "1") << name;
        EXPECT_EQ(Line(dump, "rows"), "4") << name;
        EXPECT_EQ(Detail("Application"), app) << name;
        EXPECT_EQ(Detail("Rows"), "4") << name;
        // The lookup depends on the object name: a renamed widget gives null and ends the test at
        // the next line.
        auto* browser = host.Viewer(ptSpreadsheet)->Frame()->findChild<QTextBrowser*>(QStringLiteral("hvMain"));
        ASSERT_NE(browser, nullptr);
        EXPECT_TRUE(browser->toPlainText().contains(QStringLiteral("Enclosure"))) << name;
        auto* tabs = host.Viewer(ptSpreadsheet)->Frame()->findChild<QTabBar*>(QStringLiteral("tsMain"));
        ASSERT_NE(tabs, nullptr);
        EXPECT_EQ(tabs->count(), 1);
    }

    TThumbnailRequest request;
    ASSERT_TRUE(Thumbnail(host, ptSpreadsheet, AddFixture("thumb.xlsx", "sheet.xlsx"), request));
    // Only the size of the drawn page is compared, not its content.
    EXPECT_EQ(request.Picture.size(), QSize(228, 228));
}

TEST_F(SpreadsheetViewerTest, ThreeSheetsOpenOnTheActiveOneAndEachTabShowsItsSheet)
{
    for (const char* fixture : {"book.xls", "book.xlsx"}) {
        Preview(host, AddFixture(fixture, fixture));
        auto* tabs = host.Viewer(ptSpreadsheet)->Frame()->findChild<QTabBar*>(QStringLiteral("tsMain"));
        auto* browser = host.Viewer(ptSpreadsheet)->Frame()->findChild<QTextBrowser*>(QStringLiteral("hvMain"));
        ASSERT_TRUE(tabs && browser);
        // Fatal on a mismatch, because the lines below use the tab indexes 0 to 2.
        ASSERT_EQ(tabs->count(), 3) << fixture;
        EXPECT_EQ(tabs->tabText(2), QStringLiteral("Summary")) << fixture;
        // The fixture has its third sheet active, and the viewer has to open there, not on the
        // first tab.
        EXPECT_EQ(tabs->currentIndex(), 2) << fixture;
        EXPECT_EQ(Line(host.TestDump(), "sheet"), "Summary") << fixture;
        // The text has its thousands separators and three decimals, so the cell's number format
        // must be applied, not just its value read.
        EXPECT_TRUE(browser->toPlainText().contains(QStringLiteral("1,234,567.500"))) << fixture;
        // One text to find on each sheet: a date, a percentage and a boolean. Tab 2 comes last, so
        // going back to the sheet that was open at first is covered too.
        const std::pair<int, const char*> shown[] = {{0, "2019-03-04"}, {1, "87.5%"}, {2, "TRUE"}};
        for (const auto& [tab, text] : shown) {
            // Changing the index in code emits the same signal as a click. The page, the dump and
            // the details must all have followed when this call returns, as nothing waits for
            // them.
            tabs->setCurrentIndex(tab);
            EXPECT_EQ(Line(host.TestDump(), "sheet"), tabs->tabText(tab).toStdString()) << fixture;
            EXPECT_TRUE(browser->toPlainText().contains(QString::fromUtf8(text))) << fixture << " " << tab;
            EXPECT_EQ(Detail("Sheet name"), tabs->tabText(tab).toStdString()) << fixture;
        }
    }
}

TEST_F(SpreadsheetViewerTest, AProtectedWorkbookShowsTheNoticeAndTheLock)
{
    // Entry 34 is the notice of a locked workbook. This local copy hides the fixture's member of
    // the same name.
    const std::string saved = Lang_s_PreviewMain[34];
    Lang_s_PreviewMain[34] = "locked";
    for (const auto& [name, fixture] : {std::pair{"locked.xlsx", "book-protected.xlsx"}, std::pair{"locked.xls", "book-rc4.xls"}}) {
        const int64_t locked = AddFixture(name, fixture);
        Preview(host, locked);
        const auto dump = host.TestDump();
        EXPECT_EQ(Line(dump, "viewer"), "spreadsheet") << name;
        EXPECT_EQ(Line(dump, "password"), "1") << name;
        // A locked file stays with the spreadsheet viewer and does not fall back to the icon, but
        // it offers no sheets.
        EXPECT_EQ(Line(dump, "sheets"), "0") << name;
        auto* label = host.Viewer(ptSpreadsheet)->Frame()->findChild<QLabel*>(QStringLiteral("lblPassword"));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), QStringLiteral("locked")) << name;
        TThumbnailRequest request;
        // The request counts as answered although no page can be drawn; the flag tells the caller
        // why.
        EXPECT_TRUE(Thumbnail(host, ptSpreadsheet, locked, request)) << name;
        EXPECT_TRUE(request.IsPasswordProtected) << name;
    }
    Lang_s_PreviewMain[34] = saved;
}

// Both generations: the encrypted package of a protected xlsx and the RC4 of an Excel 97-2003 workbook.
TEST_F(SpreadsheetViewerTest, AProtectedWorkbookOpensWithThePasswordAndRefusesAWrongOne)
{
    // Entry 34 shows before an attempt and entry 38 after a refused one, so distinct texts tell
    // the two states apart.
    const std::string saved34 = Lang_s_PreviewMain[34], saved38 = Lang_s_PreviewMain[38];
    Lang_s_PreviewMain[34] = "locked";
    Lang_s_PreviewMain[38] = "wrong password";
    for (const auto& [name, again, fixture] : {std::tuple{"locked.xlsx", "again.xlsx", "book-protected.xlsx"},
                                               std::tuple{"locked.xls", "again.xls", "book-rc4.xls"}}) {
        // Both fixtures open with the same password, so one remembered from the first round would
        // unlock the second file before any click.
        SpreadsheetPassword.clear();
        std::vector<std::string> answers = {"not it", "tarnwick"};
        int asked = 0;
        // Takes the place of the dialog: each call hands out the next answer, and once both are
        // used it returns none.
        OnAskPassword = [&](const QString&, const QString&) -> std::optional<std::string> {
            return asked < int(answers.size()) ? std::optional<std::string>(answers[size_t(asked++)]) : std::nullopt;
        };
        Preview(host, AddFixture(name, fixture));
        auto& viewer = *dynamic_cast<TfrPreviewSpreadsheet*>(host.Viewer(ptSpreadsheet));
        auto* button = viewer.Frame()->findChild<QPushButton*>(QStringLiteral("btnPassword"));
        ASSERT_NE(button, nullptr);
        // isHidden looks at the button's own flag. isVisible would be false here, because the host
        // window is never shown.
        EXPECT_FALSE(button->isHidden()) << name;
        EXPECT_EQ(Line(host.TestDump(), "password.message"), "locked") << name;
        button->click();  // a wrong password
        EXPECT_EQ(Line(host.TestDump(), "password"), "1") << name;
        EXPECT_EQ(Line(host.TestDump(), "password.message"), "wrong password") << name;
        EXPECT_EQ(Line(host.TestDump(), "sheets"), "0") << name;
        button->click();  // the right one: the sheets of the plain workbook, its third one active
        const auto dump = host.TestDump();
        EXPECT_EQ(Line(dump, "password"), "0") << name;
        EXPECT_EQ(Line(dump, "sheets"), "3") << name;
        EXPECT_EQ(Line(dump, "sheet"), "Summary") << name;
        // One question per click: opening the file asks nothing by itself.
        EXPECT_EQ(asked, 2) << name;
        // The password of the run opens the next protected workbook at once.
        Preview(host, AddFixture(again, fixture));
        // Nothing is clicked and the answers are used up, so the three sheets can only come from
        // the remembered password.
        EXPECT_EQ(Line(host.TestDump(), "sheets"), "3") << name;
    }
    // The callback refers to locals of the loop body that no longer exist, so it must not stay
    // installed.
    OnAskPassword = nullptr;
    SpreadsheetPassword.clear();
    Lang_s_PreviewMain[34] = saved34;
    Lang_s_PreviewMain[38] = saved38;
}

// A workbook LibreOffice protects while the test runs (RC4 in an Excel 97-2003
// file): locked, a wrong password refused, the right one shows its sheets.
TEST_F(SpreadsheetViewerTest, AWorkbookProtectedAtTestTimeOpensWithItsPasswordOnly)
{
    std::string why;
    // An empty result means the file could not be made here; the test is then skipped with the
    // reason in why.
    const std::vector<uint8_t> locked = SaveWithPassword("documents/book.xls", "xls", "MS Excel 97", "Grün 7", why);
    if (locked.empty()) GTEST_SKIP() << why;
    SpreadsheetPassword.clear();
    // The two answers differ only in the case of their first letter, so the check must be
    // case-sensitive, and the umlaut must reach it in the right encoding.
    std::vector<std::string> answers = {"grün 7", "Grün 7"};
    int asked = 0;
    OnAskPassword = [&](const QString&, const QString&) -> std::optional<std::string> {
        return asked < int(answers.size()) ? std::optional<std::string>(answers[size_t(asked++)]) : std::nullopt;
    };
    Preview(host, Add("saved-now.xls", locked));
    auto& viewer = *dynamic_cast<TfrPreviewSpreadsheet*>(host.Viewer(ptSpreadsheet));
    auto* button = viewer.Frame()->findChild<QPushButton*>(QStringLiteral("btnPassword"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(Line(host.TestDump(), "password"), "1");
    EXPECT_FALSE(button->isHidden());
    button->click();
    EXPECT_EQ(Line(host.TestDump(), "password"), "1");
    EXPECT_EQ(Line(host.TestDump(), "sheets"), "0");
    button->click();
    const auto dump = host.TestDump();
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(Line(dump, "password"), "0");
    EXPECT_EQ(Line(dump, "sheets"), "3");
    EXPECT_EQ(Line(dump, "sheet"), "Summary");
    OnAskPassword = nullptr;
    SpreadsheetPassword.clear();
}

// FreeXL, for the workbooks the own reader does not take, runs in the decoder
// process: it reads LibreOffice's workbook there, and a workbook on which it
// overruns its own stack (found by fuzzing) costs only that process.
TEST_F(SpreadsheetViewerTest, FreeXLReadsInTheDecoderProcess)
{
    SetSandboxProgram(TARNWICK_DECODE_PROGRAM);
    const std::vector<uint8_t> book = ReadWholeFile(FixturePath("documents/book.xls"));
    ASSERT_FALSE(book.empty());
    // The own reader's result is the measure: FreeXL must give the same sheet names in the same
    // order. Its cells only have to be present.
    const TWorkbook own = ReadXlsWorkbook(book);
    const TWorkbook freexl = ReadXlsInSandbox(book);
    ASSERT_EQ(freexl.Status, TSheetStatus::Ok);
    ASSERT_EQ(freexl.Sheets.size(), own.Sheets.size());
    for (size_t i = 0; i < own.Sheets.size(); ++i) {
        EXPECT_EQ(freexl.Sheets[i].Name, own.Sheets[i].Name);
        EXPECT_FALSE(freexl.Sheets[i].Cells.empty());
    }
    // The direct call's result is ignored below, since surviving it is the test: an overrun in
    // this process would end the whole run.
    const std::vector<uint8_t> overrun =
        ReadWholeFile(std::string(TARNWICK_FIXTURE_DIR) + "/../fuzz/corpus/fuzz_xls/freexl-stack-overflow");
    ASSERT_FALSE(overrun.empty());
    (void)ReadXlsInSandbox(overrun);
    Preview(host, Add("overrun.xls", overrun));
    const std::string viewer = Line(host.TestDump(), "viewer");
    EXPECT_TRUE(viewer == "icon" || viewer == "spreadsheet") << viewer;
    // Without the decoder process the own reader's part stands alone.
    SetSandboxProgram("/nonexistent/tarnwick-decode");
    // A decoder that cannot be started gives the same status as a file that is no workbook, even
    // for the book read above.
    EXPECT_EQ(ReadXlsInSandbox(book).Status, TSheetStatus::NotWorkbook);
    // Reset, so that later tests do not inherit the path that leads nowhere.
    SetSandboxProgram({});
}

TEST_F(SpreadsheetViewerTest, AnXlsWithoutTheSummaryStreamIsRefusedUnread)
{
    // A Word file named .xls: a compound file, but without the workbook's summary stream name.
    std::vector<uint8_t> bytes = ReadWholeFile(FixturePath("documents/letter.doc"));
    // Byte 5 and "Doc" as two-byte characters. The length is given because the name holds zero
    // bytes, and 8 takes in the literal's terminator as the second byte of the "c".
    const std::string name = std::string("\x05\0D\0o\0c", 8);
    // Each match gets 6 for its first byte, which spoils the name and leaves the rest of the
    // compound file as it was.
    for (size_t i = 0; i + name.size() <= bytes.size(); ++i)
        if (std::equal(name.begin(), name.end(), bytes.begin() + i)) bytes[i] = 0x06;
    Preview(host, Add("renamed.xls", bytes));
    EXPECT_EQ(Line(host.TestDump(), "viewer"), "icon");
    // The same for the newer format: a Word package is a ZIP container too, but holds no workbook.
    Preview(host, AddFixture("text.xlsx", "letter.docx"));
    EXPECT_EQ(Line(host.TestDump(), "viewer"), "icon");
}

}  // namespace
