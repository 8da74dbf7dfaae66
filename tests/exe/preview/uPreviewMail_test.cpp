/*
 * Drives the mail and contact viewers, first through a bare preview host and then through the
 * preview panel with its attachment commands. A test adds a file to the catalog under a chosen
 * name, shows it and reads the outcome from the dump's named values. A dump is a snapshot, so it
 * has to be taken again after another list row is selected. Saving asks a hook for the target
 * path, which lets a test cancel, redirect or count the questions and then look at the disk. The
 * last test calls the name cleaner by itself, without host or catalog.
 */
#include "exe/preview/uPreviewMail.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QListWidget>
#include <QMenu>
#include <QTest>
#include <QTextBrowser>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <map>

#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFiles.h"
#include "exe/preview/uPreviewContact.h"
#include "exe/preview/uPreviewLink.h"
#include "exe/preview/uPreview_main.h"
#include "exe/preview/uPreview.h"
#include "foundation/uMessageHook.h"
#include "tests/exe/preview/PreviewCatalog.h"
#include "tests/support/Fixtures.h"

namespace {

// Reads the fixture as raw bytes, so no line ending or encoding is changed on the way. A missing
// or empty file is reported as a failure, but the test goes on with an empty string.
std::string FixtureText(const std::string& name)
{
    const std::vector<uint8_t> bytes = ReadWholeFile(FixturePath(name));
    EXPECT_FALSE(bytes.empty()) << name;
    return std::string(bytes.begin(), bytes.end());
}

// The catalog of PreviewCatalogTest and a host.
class MailViewerTest : public PreviewCatalogTest {
protected:
    void SetUp() override
    {
        PreviewCatalogTest::SetUp();
        host = std::make_unique<TfrPreview_main>();
        host->SetTimerIntervals(1, 400);
    }
    void TearDown() override
    {
        // The host shows entries of the catalog, so it is destroyed before the base fixture is
        // torn down.
        host.reset();
        PreviewCatalogTest::TearDown();
    }

    // Takes a string so that messages can be written inline. This name hides the base class's Add,
    // which is why the call below is qualified; without that it would not reach the version that
    // takes bytes.
    int64_t Add(const std::string& name, const std::string& bytes)
    {
        return PreviewCatalogTest::Add(name, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }
    std::vector<std::string> Show(int64_t n) { return PreviewCatalogTest::Show(*host, n); }

    // The cast is not checked at run time, so it relies on ptMail naming a viewer of exactly this
    // class.
    TfrPreviewMail& Mail() { return *static_cast<TfrPreviewMail*>(host->Viewer(ptMail)); }
    TfrPreviewContact& Contact() { return *static_cast<TfrPreviewContact*>(host->Viewer(ptContact)); }

    std::unique_ptr<TfrPreview_main> host;
};

// Rows run against the file's order: with five messages, row r holds file index 4 - r. Row 0 is
// index 4, "Message 5", and row 3 is index 1, "Message 2". The status line counts rows from 1, so
// row 3 reads "Mail: 4".
TEST_F(MailViewerTest, MailboxListsTheNewestFirstAndSingleMessagesShowNoList)
{
    auto lines = Show(Add("Inbox", FixtureText("mail/Inbox")));
    EXPECT_EQ(Line(lines, "viewer"), "mail");
    EXPECT_EQ(Line(lines, "mails"), "5");
    EXPECT_EQ(Line(lines, "mail_list"), "shown");
    EXPECT_EQ(Line(lines, "mail_shown"), "4") << "the file's last message is at the top and selected";
    EXPECT_EQ(Line(lines, "mail_subject"), "Message 5");
    EXPECT_EQ(Line(lines, "mail_status"), "Mail: 1    Total: 5");
    ASSERT_EQ(Mail().MessageList()->topLevelItemCount(), 5);
    // Column 3 holds the subject, and the last row holds the first message of the file.
    EXPECT_EQ(Mail().MessageList()->topLevelItem(4)->text(3).toStdString(), "Message 1");

    // The second message of the file is fourth in the list.
    Mail().MessageList()->setCurrentItem(Mail().MessageList()->topLevelItem(3));
    lines = host->TestDump();
    EXPECT_EQ(Line(lines, "mail_subject"), "Message 2");
    EXPECT_EQ(Line(lines, "mail_status"), "Mail: 4    Total: 5");
    EXPECT_EQ(Line(lines, "mail_attachments"), "from.bin");

    lines = Show(Add("two-to.eml", FixtureText("mail/two-to.eml")));
    EXPECT_EQ(Line(lines, "viewer"), "mail");
    EXPECT_EQ(Line(lines, "mail_list"), "hidden");
    EXPECT_EQ(Line(lines, "mail_to"), "Bob <bob@example.org>, carl@example.org");
    EXPECT_EQ(Line(lines, "mail_body"), "Grüße aus Köln, schöne Tage!");
    EXPECT_EQ(Line(lines, "mail_html"), "0");

    // A mailbox exported with an extension is the same mailbox.
    for (const char* name : {"inbox.mbox", "Saved.MBX"}) {
        // The second name has its extension in capitals, so the match must not depend on case.
        lines = Show(Add(name, FixtureText("mail/inbox.mbox")));
        EXPECT_EQ(Line(lines, "viewer"), "mail") << name;
        EXPECT_EQ(Line(lines, "mails"), "3") << name;
        EXPECT_EQ(Line(lines, "mail_subject"), "Exported 3") << name;
        EXPECT_EQ(Line(lines, "mail_status"), "Mail: 1    Total: 3") << name;
    }

    // No mailbox, no message: the file's icon.
    lines = Show(Add("README", "just some words, no separator at all\n"));
    EXPECT_NE(Line(lines, "viewer"), "mail");
}

TEST_F(MailViewerTest, HtmlHasNoScriptsAndLoadsPicturesOnlyFromAttachments)
{
    const std::string dir = MakeTempDir("mail-html");
    // The local picture is 5 x 5 and the attached one 8 x 8, so the size of a loaded image tells
    // which of the two it came from.
    QImage local(5, 5, QImage::Format_RGB32);
    local.fill(Qt::green);
    ASSERT_TRUE(local.save(QString::fromStdString(dir + "/local.png")));
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImage red(8, 8, QImage::Format_RGB32);
        red.fill(Qt::red);
        red.save(&buffer, "PNG");
    }
    // The page asks for three pictures, by content identifier, by local path and by web address,
    // while the message carries a single attachment. The script holds the word "scripted", so
    // finding that word in the body would mean that its source or its output got through.
    const std::string html =
        "From: news@example.org\r\nSubject: Newsletter\r\nContent-Type: multipart/related; boundary=R\r\n\r\n"
        "--R\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>HTML <b>version</b></p>"
        "<script>document.write('scripted')</script><img src=\"cid:logo-1\"><img src=\"file://" + dir +
        "/local.png\"><img src=\"http://example.org/x.png\">\r\n"
        "--R\r\nContent-Type: image/png; name=logo.png\r\nContent-Transfer-Encoding: base64\r\n"
        "X-Attachment-Id: logo-1\r\n\r\n" + png.toBase64().toStdString() + "\r\n--R--\r\n";

    const auto lines = Show(Add("news.eml", html));
    EXPECT_EQ(Line(lines, "mail_html"), "1");
    EXPECT_NE(Line(lines, "mail_body").find("HTML version"), std::string::npos);
    EXPECT_EQ(Line(lines, "mail_body").find("scripted"), std::string::npos);
    EXPECT_EQ(Line(lines, "mail_attachments"), "logo.png");

    THtmlMailView* view = Mail().HtmlView();
    // The view is asked for each resource directly, so the answers can be checked without
    // depending on how the page is laid out.
    const QImage logo = view->loadResource(QTextDocument::ImageResource, QUrl("cid:logo-1")).value<QImage>();
    EXPECT_EQ(logo.size(), QSize(8, 8)) << "the attachment whose X-Attachment-Id is the content identifier";
    const QImage path =
        view->loadResource(QTextDocument::ImageResource, QUrl::fromLocalFile(QString::fromStdString(dir + "/local.png")))
            .value<QImage>();
    // The check is on the size and not on a null image, because a picture without a matching
    // identifier may be given an attachment instead.
    EXPECT_NE(path.size(), QSize(5, 5)) << "a local path is never read";
    EXPECT_TRUE(view->loadResource(QTextDocument::StyleSheetResource, QUrl("http://example.org/a.css")).isNull());
    // Pictures without a matching identifier take the attachments in request order.
    view->ImageRequests = 0;
    EXPECT_EQ(view->loadResource(QTextDocument::ImageResource, QUrl("http://example.org/x.png")).value<QImage>().size(),
              QSize(8, 8));
    EXPECT_TRUE(view->loadResource(QTextDocument::ImageResource, QUrl("http://example.org/y.png")).isNull());
}

TEST_F(MailViewerTest, SaveAllStopsAtACancelAndNamesNeverClimbOut)
{
    Show(Add("nested.eml", FixtureText("mail/nested.eml")));
    ASSERT_EQ(Mail().AttachmentList()->count(), 4);
    const std::string dir = MakeTempDir("mail-save");
    std::vector<QString> proposed;
    Mail().OnAskSaveName = [&](const QString& name) {
        proposed.push_back(name);
        // The name is stored before the test of the size, so the second question gets the empty
        // string that means cancel. The first and third questions get a real path in the temporary
        // folder.
        return proposed.size() == 2 ? QString() : QString::fromStdString(dir) + "/" + name;
    };
    Mail().SaveAllAttach();
    // There are four attachments but two questions: a cancel ends the whole run and does not just
    // skip one file.
    ASSERT_EQ(proposed.size(), 2u);
    EXPECT_EQ(proposed[0], "notes.txt");
    EXPECT_EQ(ReadWholeFile(dir + "/notes.txt").size(), 31u);
    EXPECT_TRUE(ReadWholeFile(dir + "/inner.bin").empty()) << "cancelled";

    Mail().AttachmentList()->setCurrentRow(3);
    Mail().SaveAttach();
    ASSERT_EQ(proposed.size(), 3u);
    // The name offered to the user has already been cleaned, so the hook can append it to the
    // folder as it is.
    EXPECT_EQ(proposed[2], "_name.txt");
    EXPECT_EQ(ReadWholeFile(dir + "/_name.txt").size(), 8u);

    for (const char* name : {"../../x", "a\\..\\b", "..", "/", "ok.pdf"}) {
        const QString safe = SafeAttachName(QString::fromUtf8(name));
        EXPECT_FALSE(safe.contains('/') || safe.contains('\\') || safe.contains("..") || safe.isEmpty()) << name;
    }
}

TEST_F(MailViewerTest, HeaderIndexShowsTheNoteAndThumbnailsAreDrawn)
{
    const std::string index = FixtureText("../fuzz/corpus/fuzz_mail_base/index.tbn");
    auto lines = Show(Add("Inbox.tbn", index));
    EXPECT_EQ(Line(lines, "viewer"), "mail");
    EXPECT_EQ(Line(lines, "mails"), "2");
    EXPECT_EQ(Line(lines, "mail_subject"), "Grüße");
    EXPECT_EQ(Line(lines, "mail_note"), "1");
    EXPECT_EQ(Line(lines, "mail_attachments"), "") << "an index holds no attachment contents";

    // This mailbox is added but not shown: a thumbnail is made from the catalog entry alone and
    // stored back in it.
    const int64_t box = Add("Inbox", FixtureText("mail/Inbox"));
    bool aborting = false, byPreview = false;
    EXPECT_TRUE(host->GetThumbnail(box, aborting, byPreview, 256, 70, 80));
    EXPECT_FALSE(Files.Get(box).FileInfo.Thumbnail.Image.empty());
}

TEST_F(MailViewerTest, ContactsShowListDetailsAndOnlyEmbeddedPictures)
{
    auto lines = Show(Add("contacts.vcf", FixtureText("mail/contacts.vcf")));
    EXPECT_EQ(Line(lines, "viewer"), "contact");
    EXPECT_EQ(Line(lines, "contacts"), "3");
    // The file has four cards but three listed contacts, and the status line's total follows the
    // list, not the cards.
    EXPECT_EQ(Line(lines, "contact_cards"), "4");
    EXPECT_EQ(Line(lines, "contact_list"), "shown");
    EXPECT_EQ(Line(lines, "contact_status"), "Contact: 1    Total: 3");
    EXPECT_EQ(Line(lines, "contact_name"), "Jürgen Müller");
    EXPECT_NE(Line(lines, "contact_details").find("Work address|Main St 1|Town|12345|Land"), std::string::npos);
    EXPECT_EQ(Line(lines, "contact_picture"), "default");

    Contact().ContactList()->setCurrentRow(1);
    lines = host->TestDump();
    EXPECT_EQ(Line(lines, "contact_name"), "Jane Smith");
    EXPECT_EQ(Line(lines, "contact_picture"), "embedded");
    Contact().ContactList()->setCurrentRow(2);
    EXPECT_EQ(Line(host->TestDump(), "contact_picture"), "default") << "a picture path is never opened";

    lines = Show(Add("Erik.contact", FixtureText("mail/Erik.contact")));
    EXPECT_EQ(Line(lines, "contact_list"), "hidden");
    EXPECT_EQ(Line(lines, "contact_name"), "Erik Sörensen");
    EXPECT_EQ(Line(lines, "contact_picture"), "embedded");

    lines = Show(Add("bomb.contact", FixtureText("mail/bomb.contact")));
    EXPECT_EQ(Line(lines, "viewer"), "contact");
    // Whatever this file holds, the name that is shown must stay under 100 bytes.
    EXPECT_LT(Line(lines, "contact_name").size(), 100u);

    // The elements are not closed and the prefix is not bound to a namespace, so this is not
    // well-formed contact XML and another viewer has to take the file.
    lines = Show(Add("broken.contact", "<c:contact><unclosed>"));
    EXPECT_NE(Line(lines, "viewer"), "contact");

    const int64_t card = Add("one.vcf", "BEGIN:VCARD\r\nFN:Solo\r\nEMAIL:s@x\r\nEND:VCARD\r\n");
    bool aborting = false, byPreview = false;
    EXPECT_TRUE(host->GetThumbnail(card, aborting, byPreview, 256, 70, 80));
    EXPECT_FALSE(Files.Get(card).FileInfo.Thumbnail.Image.empty());
}

// The panel's attachment commands: enabled while an attachment is selected,
// the attachment list's menu, and no write over what is being read.
class MailPanelTest : public PreviewCatalogTest {
protected:
    void SetUp() override
    {
        PreviewCatalogTest::SetUp();
        panel = std::make_unique<TfrPreview>();
        panel->Host()->SetTimerIntervals(1, 400);
        savedBox = OnShowMessageBox;
        // The global message box hook is replaced so that a message is recorded as text and
        // answered with IDOK at once, with no user needed.
        OnShowMessageBox = [this](const std::string& text, int, int) {
            messages.push_back(text);
            return IDOK;
        };
    }
    void TearDown() override
    {
        // The hook captures this fixture, so the old one is put back before the panel and the
        // fixture go away.
        OnShowMessageBox = savedBox;
        panel.reset();
        PreviewCatalogTest::TearDown();
    }
    TfrPreviewMail& Mail() { return *static_cast<TfrPreviewMail*>(panel->Host()->Viewer(ptMail)); }
    std::vector<std::string> Show(int64_t n) { return PreviewCatalogTest::Show(*panel->Host(), n); }

    std::unique_ptr<TfrPreview> panel;
    std::function<int(const std::string&, int, int)> savedBox;
    std::vector<std::string> messages;
};

TEST_F(MailPanelTest, SaveCommandFollowsTheAttachmentSelection)
{
    QAction* save = panel->actMailSaveAttach;
    QAction* saveAll = panel->actMailSaveAllAttach;
    EXPECT_EQ(save->text(), "Save attach to file");
    EXPECT_EQ(saveAll->text(), "Save all");
    EXPECT_EQ(panel->pmMail->actions(), (QList<QAction*>{save, saveAll}));

    auto lines = Show(AddFixture("mail/nested.eml", "nested.eml"));
    ASSERT_EQ(Line(lines, "viewer"), "mail");
    EXPECT_FALSE(save->isEnabled()) << "no attachment selected yet";
    EXPECT_TRUE(saveAll->isEnabled());
    std::vector<QString> asked;
    Mail().OnAskSaveName = [&](const QString& name) {
        asked.push_back(name);
        // An empty name counts as a cancel, so the test can count questions without writing a
        // file.
        return QString();
    };
    // Qt ignores trigger on a disabled action, so the save hook must not be reached here.
    save->trigger();
    EXPECT_TRUE(asked.empty()) << "a disabled command asks nothing";

    Mail().AttachmentList()->setCurrentRow(0);
    EXPECT_TRUE(save->isEnabled());
    save->trigger();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], "notes.txt");
    // clearSelection leaves the current row as it is, so the command has to follow the selection
    // and not the current item.
    Mail().AttachmentList()->clearSelection();
    EXPECT_FALSE(save->isEnabled());

    // Another message (here one without attachments) starts with nothing selected.
    Mail().AttachmentList()->setCurrentRow(1);
    // The command must be enabled before the next message is shown, or the check after it would
    // prove nothing.
    ASSERT_TRUE(save->isEnabled());
    lines = Show(AddFixture("mail/two-to.eml", "two-to.eml"));
    ASSERT_EQ(Line(lines, "viewer"), "mail");
    EXPECT_FALSE(save->isEnabled());
    EXPECT_EQ(Line(panel->TestDump(), "mail_save"), "0");
}

TEST_F(MailPanelTest, NeverWritesOverASourceOrAnythingButAFile)
{
    Show(AddFixture("mail/nested.eml", "nested.eml"));
    ASSERT_EQ(Mail().AttachmentList()->count(), 4);
    const std::string dir = MakeTempDir("mail-source");
    const std::string image = dir + "/disk.img";
    // A file filled with one known byte lets the later comparisons notice a change to its content
    // or length.
    const std::vector<uint8_t> original(4096, 0xA5);
    {
        FILE* f = std::fopen(image.c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(original.data(), 1, original.size(), f);
        std::fclose(f);
    }
    TDriveInfo drive;
    drive.Caption = "disk.img";
    drive.Drive = image;
    drive.DeviceKind = dkImageFile;
    // This entry is what makes the image a source being read; without it the path would be an
    // ordinary existing file.
    Drives.List.push_back(drive);

    // The three targets are an image listed as a source, a folder and a device node. Each must be
    // refused with exactly one message, so the messages are cleared on every pass.
    for (const std::string& target : {image, dir, std::string("/dev/null")}) {
        messages.clear();
        Mail().OnAskSaveName = [&](const QString&) { return QString::fromStdString(target); };
        Mail().AttachmentList()->setCurrentRow(0);
        panel->actMailSaveAttach->trigger();
        EXPECT_EQ(messages.size(), 1u) << target << ": the refusal is said";
    }
    EXPECT_EQ(ReadWholeFile(image), original);

    // Save all stops at the refused one; a fresh name beside the image is written.
    int asked = 0;
    Mail().OnAskSaveName = [&](const QString& name) {
        // The first question gets a new file beside the image, the second the image itself. The
        // refusal there ends the run, so asked stays at 2 although there are four attachments.
        return ++asked == 1 ? QString::fromStdString(dir) + "/" + name : QString::fromStdString(image);
    };
    panel->actMailSaveAllAttach->trigger();
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(ReadWholeFile(dir + "/notes.txt").size(), 31u);
    EXPECT_EQ(ReadWholeFile(image), original);
}

// The cases show the rules together: the part after the last slash of either kind is kept, control
// characters are dropped, and each ".." turns into "_", so "...." gives "__". A name that is
// blank, "." or empty after its last slash becomes "attachment".
TEST(MailAttachName, HostileNamesBecomeAPlainFileName)
{
    // The limit is 255 bytes with the extension kept: ".txt" takes 4, so 251 of the 300 letters
    // remain.
    const std::string longStem(300, 'a');
    QString umlauts;
    // Each "ü" takes two bytes in UTF-8. Beside the 4 bytes of ".pdf" there is room for 251, so
    // 125 letters fit and the name has 254 bytes; one more letter would make 256.
    for (int i = 0; i < 200; ++i) umlauts += QChar(0xFC);
    const struct {
        QString Name, Expected;
    } cases[] = {
        {"../../x", "x"},
        {"a\\..\\b", "b"},
        {"..\\..\\etc\\passwd", "passwd"},
        {"C:\\Users\\me\\evil.exe", "evil.exe"},
        {"/", "attachment"},
        {"x/", "attachment"},
        {"..", "_"},
        {"....", "__"},
        {".", "attachment"},
        {"   ", "attachment"},
        {"report..pdf", "report_pdf"},
        {QString::fromUtf8("a\x01" "b\tc\x7f.txt"), "abc.txt"},
        {QString::fromUtf8("new\nline/../.hidden"), ".hidden"},
        {"ok.pdf", "ok.pdf"},
        {QString::fromStdString(longStem) + ".txt", QString::fromStdString(std::string(251, 'a')) + ".txt"},
        {umlauts + ".pdf", umlauts.left(125) + ".pdf"},
    };
    for (const auto& c : cases) {
        const QString safe = SafeAttachName(c.Name);
        EXPECT_EQ(safe, c.Expected) << c.Name.toStdString();
        // The length is measured in UTF-8 bytes, as Linux file systems commonly limit a name, and
        // not in characters.
        EXPECT_LE(safe.toUtf8().size(), 255);
    }
}

}  // namespace
