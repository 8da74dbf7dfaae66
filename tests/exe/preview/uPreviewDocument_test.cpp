/*
 * Checks the document viewer at two levels: plain functions that tidy extracted text and judge a
 * file by its first bytes, and a whole preview host fed with fixture files. A host test adds a
 * file to the catalog under a chosen name, previews it, and reads the outcome from the host's
 * dump, the viewer's widgets or the details event. The tests that answer a password question first
 * clear the global password and install a global hook, then preview and click the button. They
 * reset both at the end, because the hook refers to local variables of the test.
 */
#include "exe/preview/uPreviewDocument.h"

#include <QKeyEvent>
#include <QPushButton>
#include <QTextEdit>

#include "exe/preview/uPreviewPassword.h"
#include "foundation/uCommonLanguage.h"
#include "tests/exe/preview/FoundFilesTest.h"
#include "tests/support/SavedWithPassword.h"

namespace {

class DocumentViewerTest : public FoundFilesTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up first and torn down last, so the captions and the host's
        // event are changed only while it is in place.
        FoundFilesTest::SetUp();
        // The caption table is a global, so the whole table is copied before two entries are
        // overwritten, and TearDown puts it back for later tests.
        saved = Lang_s_PreviewDetails;
        Lang_s_PreviewDetails[5] = "Title";
        Lang_s_PreviewDetails[9] = "Application";
        // Each event replaces the stored list, so details holds what the last event brought.
        host.OnShowDetails = [this](const TDetails& d) { details = d; };
    }
    void TearDown() override
    {
        Lang_s_PreviewDetails = saved;
        FoundFilesTest::TearDown();
    }
    // Takes the first entry with this caption that is not a group heading. The result "?" means no
    // such entry, which keeps it apart from an entry whose value is empty.
    std::string Detail(const std::string& caption) const
    {
        for (const TDetail& d : details)
            if (!d.IsGroup && d.Caption == caption) return d.Value;
        return "?";
    }
    // Looks the text box up by object name. findChild gives null when there is no such widget.
    QTextEdit* Edit() { return host.Viewer(ptDocument)->Frame()->findChild<QTextEdit*>(QStringLiteral("reMain")); }

    TfrPreview_main host;
    TDetails details;
    // decltype takes the type from the global itself, so the copy still fits if the table's size
    // changes.
    decltype(Lang_s_PreviewDetails) saved;
};

// In the first case eleven lines become five: the blanks at both ends go, the three between "One"
// and "Two" shrink to one, and the picture name goes without leaving a second blank before
// "Three".
TEST(DocumentText, CleaningDropsPictureNamesAndExtraBlankLines)
{
    struct Case {
        std::vector<std::string> in, out;
    } cases[] = {
        {{"", "One", "", "", "", "Two", "Pictures/10000201.png", "", "Three", "", ""},
         {"One", "", "Two", "", "Three"}},
        // A name without a three-letter extension is text.
        {{"Pictures/readme", "x"}, {"Pictures/readme", "x"}},
        // Nothing but blanks and picture names: the text stays as it was.
        {{" ", "Pictures/a.jpg", ""}, {" ", "Pictures/a.jpg", ""}},
        {{}, {}},
    };
    for (auto& c : cases) {
        std::vector<std::string> lines = c.in;
        CleanDocumentText(lines);
        EXPECT_EQ(lines, c.out);
    }
}

TEST(DocumentText, SignatureDecidesBeforeAnyParsing)
{
    // The samples are just a few bytes long, so each verdict has to come from the leading bytes
    // and the extension.
    const TByteDynArray zip = {0x50, 0x4B, 0x03, 0x04, 0x14, 0}, ole = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1};
    const TByteDynArray write = {0x99, 0xBE, 0x00, 0x00, 0}, short3 = {1, 2, 3};
    const TByteDynArray wp = {0xFF, 0x57, 0x50, 0x43, 0x10};
    struct Case {
        const TByteDynArray& data;
        const char* ext;
        // False means that the signature gives no reason to refuse the file, not that it is a
        // readable document: the three-byte sample also gets false.
        bool wrong;
    } cases[] = {
        {zip, "doc", true},   {zip, "docx", false}, {zip, "odt", false}, {ole, "doc", false}, {ole, "dot", false},
        {ole, "docx", false},  // a protected docx: a compound file holding the encrypted package
        {write, "wri", false}, {zip, "wri", true},  {zip, "pdb", false}, {short3, "doc", false},
        {wp, "wpd", false},   {ole, "wpd", true},    {ole, "asd", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsWrongDocument(c.data, c.ext), c.wrong) << c.ext;
}

TEST_F(DocumentViewerTest, ShowsTheParagraphsAndDetailsOfEachFormat)
{
    struct Case {
        const char* name;
        const char* fixture;
        const char* first;
        // "?" means that the application detail is not compared for this file; it does not claim
        // that the detail is missing.
        const char* app;
        bool twoPages;  // the two-page letter with its title
    } cases[] = {
        {"letter.doc", "letter.doc", "Tarnwick reads lost documents back.", "?", true},
        {"letter.docx", "letter.docx", "Tarnwick reads lost documents back.", "?", true},
        {"letter.odt", "letter.odt", "Tarnwick reads lost documents back.", "OpenOffice Document", true},
        {"sheet.ods", "sheet.ods", "Name", "OpenOffice Spreadsheet", false},
        {"letter.wpd", "letter.wpd", "Tarnwick reads WordPerfect documents.", "WordPerfect Document", false},
    };
    for (const Case& c : cases) {
        // The list changes only when an event arrives. Without this reset, a format that sends no
        // details would be judged by those of the file before it.
        details.clear();
        Preview(host, AddFixture(c.name, c.fixture));
        const auto dump = host.TestDump();
        EXPECT_EQ(Line(dump, "viewer"), "document") << c.name;
        EXPECT_EQ(Line(dump, "first"), c.first) << c.name;
        EXPECT_EQ(Line(dump, "password"), "0") << c.name;
        if (std::string(c.app) != "?") EXPECT_EQ(Detail("Application"), c.app) << c.name;
        if (c.twoPages) {
            EXPECT_EQ(Detail("Title"), "Recovery notes") << c.name;
            // One paragraph per line, the second page's included.
            const QStringList text = Edit()->toPlainText().split(QLatin1Char('\n'));
            // contains compares whole list entries, so this passes only if the paragraph stands
            // alone on its line.
            EXPECT_TRUE(text.contains(QStringLiteral("The second paragraph has two sentences. It ends here."))) << c.name;
            EXPECT_EQ(text.back(), QStringLiteral("The second page starts with these words.")) << c.name;
        }
    }
}

TEST_F(DocumentViewerTest, RefusedFilesFallBackToTheIconAndEncryptedWordShowsTheNotice)
{
    // A docx renamed .doc: refused by its first bytes, never parsed.
    Preview(host, AddFixture("renamed.doc", "letter.docx"));
    EXPECT_EQ(Line(host.TestDump(), "viewer"), "icon");
    // The document viewer still exists while the icon is shown, so its own text box is checked for
    // leftovers too.
    EXPECT_TRUE(Edit()->toPlainText().isEmpty());
    // A WordPerfect document with a password, or one that is a Word file inside: refused.
    Preview(host, AddFixture("locked.wpd", "letter-encrypted.wpd"));
    EXPECT_EQ(Line(host.TestDump(), "viewer"), "icon");
    Preview(host, AddFixture("word.wpd", "letter.doc"));
    EXPECT_EQ(Line(host.TestDump(), "viewer"), "icon");
    // A compound file without a Word stream is no document either.
    Preview(host, AddFixture("book.doc", "sheet.xls"));
    EXPECT_EQ(Line(host.TestDump(), "viewer"), "icon");

    const int64_t locked = AddFixture("locked.doc", "letter-encrypted.doc");
    Preview(host, locked);
    auto dump = host.TestDump();
    // Unlike the refused files above, a locked one stays in the document viewer, with the password
    // flag set and no paragraphs.
    EXPECT_EQ(Line(dump, "viewer"), "document");
    EXPECT_EQ(Line(dump, "password"), "1");
    EXPECT_EQ(Line(dump, "paragraphs"), "0");

    TThumbnailRequest request;
    // The thumbnail call succeeds for a locked file and reports the protection in the request,
    // with the text left empty.
    EXPECT_TRUE(Thumbnail(host, ptDocument, locked, request));
    EXPECT_TRUE(request.IsPasswordProtected);
    EXPECT_TRUE(request.Text.empty());
}

// A Word 97 file whose flag says encrypted but that has no encryption header
// shows the notice without a button; an encrypted package (Word 2007) asks.
// The package's container is the one of the protected workbook fixture,
// which serves here under a docx name.
TEST_F(DocumentViewerTest, OnlyAnEncryptedPackageAsksForItsPassword)
{
    const std::string saved38 = Lang_s_PreviewMain[38];
    Lang_s_PreviewMain[38] = "wrong password";
    DocumentPassword.clear();
    int asked = 0;
    OnAskPassword = [&](const QString&, const QString&) -> std::optional<std::string> {
        ++asked;
        return std::string("not it");
    };
    auto* button = host.Viewer(ptDocument)->Frame()->findChild<QPushButton*>(QStringLiteral("btnPassword"));
    ASSERT_NE(button, nullptr);
    Preview(host, AddFixture("locked.doc", "letter-encrypted.doc"));
    EXPECT_EQ(Line(host.TestDump(), "password"), "1");
    // isHidden reads the widget's own hidden state, so the check works even when the host window
    // is not on screen, where isVisible would be false.
    EXPECT_TRUE(button->isHidden());

    Preview(host, AddFixture("locked.docx", "book-protected.xlsx"));
    EXPECT_EQ(Line(host.TestDump(), "viewer"), "document");
    EXPECT_EQ(Line(host.TestDump(), "password"), "1");
    EXPECT_FALSE(button->isHidden());
    button->click();
    // The count covers both previews and the click, so a preview that asked by itself would push
    // it above one.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(Line(host.TestDump(), "password"), "1");
    EXPECT_EQ(Line(host.TestDump(), "password.message"), "wrong password");
    // The hook holds a reference to the local counter, so it must be gone before the test returns.
    OnAskPassword = nullptr;
    DocumentPassword.clear();
    Lang_s_PreviewMain[38] = saved38;
}

// An OpenDocument spreadsheet LibreOffice protects while the test runs (each
// member AES-256 encrypted under a PBKDF2 key): locked, a wrong password
// refused, the right one shows the cells' text.
TEST_F(DocumentViewerTest, AnOpenDocumentProtectedAtTestTimeOpensWithItsPasswordOnly)
{
    std::string why;
    const std::vector<uint8_t> locked = SaveWithPassword("documents/book.ods", "ods", "calc8", "Grün 7", why);
    // An empty result means the protected file could not be made. The test then skips with the
    // reason, before it has touched the global hook or password.
    if (locked.empty()) GTEST_SKIP() << why;
    DocumentPassword.clear();
    // The answers differ only in the case of the first letter, and the "ü" makes the encoding of
    // the password matter as well.
    std::vector<std::string> answers = {"grün 7", "Grün 7"};
    int asked = 0;
    OnAskPassword = [&](const QString&, const QString&) -> std::optional<std::string> {
        // Each question takes the next answer, and asked moves on only when one is given. It
        // therefore ends at 2 once both are used; a further question gets nullopt, which is no
        // answer.
        return asked < int(answers.size()) ? std::optional<std::string>(answers[size_t(asked++)]) : std::nullopt;
    };
    auto* button = host.Viewer(ptDocument)->Frame()->findChild<QPushButton*>(QStringLiteral("btnPassword"));
    ASSERT_NE(button, nullptr);
    Preview(host, Add("saved-now.ods", locked));
    EXPECT_EQ(Line(host.TestDump(), "password"), "1");
    EXPECT_FALSE(button->isHidden());
    button->click();
    EXPECT_EQ(Line(host.TestDump(), "password"), "1");
    button->click();
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(Line(host.TestDump(), "password"), "0");
    ASSERT_NE(Edit(), nullptr);
    for (const char* text : {"Seagate", "Total bytes", "Recovered"})
        EXPECT_TRUE(Edit()->toPlainText().contains(QString::fromUtf8(text))) << text;
    OnAskPassword = nullptr;
    DocumentPassword.clear();
}

// A Word 97 file encrypted with RC4: a wrong password is refused, the right one shows the text.
TEST_F(DocumentViewerTest, AnRc4WordFileOpensWithThePassword)
{
    const std::string saved38 = Lang_s_PreviewMain[38];
    Lang_s_PreviewMain[38] = "wrong password";
    DocumentPassword.clear();
    std::vector<std::string> answers = {"not it", "tarnwick"};
    int asked = 0;
    OnAskPassword = [&](const QString&, const QString&) -> std::optional<std::string> {
        return asked < int(answers.size()) ? std::optional<std::string>(answers[size_t(asked++)]) : std::nullopt;
    };
    auto* button = host.Viewer(ptDocument)->Frame()->findChild<QPushButton*>(QStringLiteral("btnPassword"));
    ASSERT_NE(button, nullptr);
    const int64_t locked = AddFixture("locked.doc", "letter-rc4.doc");
    Preview(host, locked);
    EXPECT_EQ(Line(host.TestDump(), "password"), "1");
    // Here the button is offered, unlike for letter-encrypted.doc above, which has nothing to
    // check a password against.
    EXPECT_FALSE(button->isHidden());
    button->click();
    EXPECT_EQ(Line(host.TestDump(), "password"), "1");
    EXPECT_EQ(Line(host.TestDump(), "password.message"), "wrong password");
    button->click();
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(Line(host.TestDump(), "password"), "0");
    ASSERT_NE(Edit(), nullptr);
    EXPECT_TRUE(Edit()->toPlainText().contains(QStringLiteral("The second page starts with these words.")));
    TThumbnailRequest request;
    EXPECT_TRUE(Thumbnail(host, ptDocument, locked, request));
    // The preview has been unlocked by now, yet the thumbnail must still report the file as
    // protected.
    EXPECT_TRUE(request.IsPasswordProtected);
    OnAskPassword = nullptr;
    DocumentPassword.clear();
    Lang_s_PreviewMain[38] = saved38;
}

TEST_F(DocumentViewerTest, ThumbnailIsTheFirstCharactersAndDetailsComeWithoutTheEvent)
{
    const int64_t n = AddFixture("letter.docx", "letter.docx");
    TThumbnailRequest request;
    request.CharsCount = 20;
    request.WantDetails = true;
    ASSERT_TRUE(Thumbnail(host, ptDocument, n, request));
    // The first 20 characters end with the space after "lost"; the expected text has 19, so that
    // trailing space is dropped.
    EXPECT_EQ(request.Text, "Tarnwick reads lost");
    // The details must arrive in the request alone: had the host raised its event, the fixture's
    // handler would have filled this list.
    EXPECT_TRUE(details.empty());
    bool titled = false;
    for (const TDetail& d : request.Details) titled = titled || (d.Caption == "Title" && d.Value == "Recovery notes");
    EXPECT_TRUE(titled);
}

}  // namespace
