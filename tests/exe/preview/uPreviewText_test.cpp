/*
 * Previews text, RTF and HTML held in memory and checks the viewer chosen, the guessed encoding,
 * the displayed text and the thumbnails. Add puts an entry into the global catalog and keeps its
 * bytes in data, from which the preview link's read callback answers by file number. Show starts a
 * preview, runs the event loop until the host is idle and returns the dump as a map. The HTML test
 * adds a loopback server and a file watch to see whether a page fetches anything. Drives, Files,
 * PreviewLink and OnProcessMessages are global, so set-up and tear-down must undo each other.
 */
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/formats/text/e_uTextEncoding.h"
#include "exe/preview/uPreviewHtml.h"
#include "exe/preview/uPreviewLink.h"
#include "exe/preview/uPreviewText.h"
#include "exe/preview/uPreview_main.h"
#include "exe/preview/uPreview.h"
#include "foundation/uMessageLoop.h"
#include "tests/support/Fixtures.h"

namespace {

// Found files whose bytes the test serves through the preview link.
class TextPreviewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        OnProcessMessages = [] { QCoreApplication::processEvents(); };
        // Swapped, not copied: the real drives wait in the member until TearDown swaps them back.
        savedDrives_.swap(Drives.List);
        Files.ClearAll();
        TDriveInfo drive;
        drive.Caption = "test";
        drive.DriveTypes = {dtVolume};
        Drives.List.push_back(drive);
        PreviewLink.ResetToDefaults();
        PreviewLink.OnGetFileData = [this](TByteDynArray& result, int64_t n, int64_t start, int64_t size) {
            // Noted before the checks, so a request that gets no bytes counts as well.
            largestRead = std::max(largestRead, size);
            result.clear();
            const auto it = data.find(n);
            // An unknown file, a start outside the file or a size that is not positive gives an
            // empty answer.
            if (it == data.end() || start < 0 || size <= 0 || start >= int64_t(it->second.size())) return;
            // Clipped at the file's end: of a 10-byte file, start 8 and size 5 give bytes 8 and 9.
            const int64_t end = std::min<int64_t>(int64_t(it->second.size()), start + size);
            result.assign(it->second.begin() + start, it->second.begin() + end);
        };
    }
    void TearDown() override
    {
        // Drops the read callback, which captures this fixture, before the fixture goes away.
        PreviewLink.ResetToDefaults();
        Files.ClearAll();
        Drives.List.swap(savedDrives_);
        OnProcessMessages = nullptr;
    }

    // Returns the catalog number, which is also the key of the bytes in data.
    int64_t Add(const std::string& name, const std::string& bytes)
    {
        TFileInfo info;
        TFiles::ClearInfo(info, 0);
        info.strName = name;
        info.blnFolder = false;
        // data grows with each file, so the entries get the clusters 100, 101 and so on.
        info.FirstCluster = 100 + int64_t(data.size());
        info.aSize = int64_t(bytes.size());
        const int64_t n = Files.Add(info, -8, false);
        data[n] = bytes;
        return n;
    }

    // Previews a file and waits until the host is idle; the dump of what shows.
    std::map<std::string, std::string> Show(TfrPreview_main& host, int64_t n)
    {
        host.PreviewFile(n, false);
        QElapsedTimer t;
        t.start();
        // The preview starts from a timer. Without this first wait both flags could still be unset
        // and the loop would end before any work began.
        QTest::qWait(20);
        while ((host.PreviewedFile.IsPrepearing || host.PreviewedFile.CanAbort) && t.elapsed() < 20000) QTest::qWait(10);
        std::map<std::string, std::string> dump;
        // Split at the first equals sign, so a value may contain more of them; lines without one
        // are dropped.
        for (const std::string& l : host.TestDump())
            if (const size_t eq = l.find('='); eq != std::string::npos) dump[l.substr(0, eq)] = l.substr(eq + 1);
        return dump;
    }

    // The cast is unchecked and holds only while the host keeps a TfrPreviewText under ptText.
    static TfrPreviewText& Text(TfrPreview_main& host) { return *static_cast<TfrPreviewText*>(host.Viewer(ptText)); }
    static TfrPreviewHtml& Html(TfrPreview_main& host) { return *static_cast<TfrPreviewHtml*>(host.Viewer(ptHtml)); }

    std::map<int64_t, std::string> data;
    int64_t largestRead = 0;
    TDriveList savedDrives_;
};

// Puts the byte order mark first, giving FF FE in little endian and FE FF in big endian, then
// writes each code unit as two bytes. Surrogate pairs pass through unchanged.
std::string Utf16(const std::u16string& s, bool bigEndian)
{
    std::string out;
    for (char16_t u : std::u16string(1, u'\uFEFF') + s) {
        out += char(bigEndian ? u >> 8 : u & 0xFF);
        out += char(bigEndian ? u & 0xFF : u >> 8);
    }
    return out;
}

// Text in a single-byte code page.
std::string Encode(TATEncoding encoding, const std::u32string& text)
{
    std::vector<uint8_t> out;
    // A character the code page lacks fails the test here, where the text would otherwise just
    // come out shorter.
    for (char32_t c : text) EXPECT_TRUE(EncodeCodePoint(encoding, c, false, out));
    return {out.begin(), out.end()};
}

}  // namespace

TEST_F(TextPreviewTest, PlainTextShowsInTheGuessedEncoding)
{
    TfrPreview_main host;
    // The first interval is cut to 1, well below the 20 ms that Show waits before it looks at the
    // flags.
    host.SetTimerIntervals(1, 400);
    // After 4095 one-byte letters, the first Cyrillic letter takes offsets 4095 and 4096. A guess
    // made from the first 4096 bytes sees half of it and must still say UTF-8.
    std::string across(4095, 'a');
    while (across.size() < 6000) across += "Жёлтый ";
    // In letter.txt a lone E9 byte is followed by a space, which is not valid UTF-8, so the guess
    // falls to ANSI. In mail.txt "+AKM-" is UTF-7 for U+00A3, the pound sign, and the closing
    // hyphen is not part of the text.
    struct Case {
        const char* name;
        std::string bytes;
        const char* encoding;
        QString start;
    } cases[] = {
        {"le.txt", Utf16(u"Привет, little end", false), "Unicode (UTF-16 LE)", "Привет, little end"},
        {"be.log", Utf16(u"Grüße, big end", true), "Unicode (UTF-16 BE)", "Grüße, big end"},
        {"letter.txt", "Le caf\xE9 est ferm\xE9.", "ANSI", "Le café est fermé."},
        {"across.ini", across, "Unicode (UTF-8)", QString(4095, 'a') + "Жёлтый"},
        {"mail.txt", "Cost +AKM-1 - paid", "Unicode (UTF-7)", "Cost £1 - paid"},
    };
    for (const Case& c : cases) {
        const auto dump = Show(host, Add(c.name, c.bytes));
        EXPECT_EQ(dump.at("viewer"), "text") << c.name;
        EXPECT_EQ(dump.at("text_type"), "plain") << c.name;
        EXPECT_EQ(dump.at("encoding"), c.encoding) << c.name;
        EXPECT_TRUE(Text(host).Editor()->toPlainText().startsWith(c.start)) << c.name;
        EXPECT_EQ(Text(host).EncodingList()->currentText().toStdString(), c.encoding) << c.name;
        // Asks whether the list would show if the viewer's frame did, since the host itself is
        // never shown.
        EXPECT_TRUE(Text(host).EncodingList()->isVisibleTo(host.ShownViewer()->Frame())) << c.name;
    }
    // The list offers the Unicode forms and the available code pages in groups.
    QComboBox& list = *Text(host).EncodingList();
    // Each entry carries its encoding as item data; findData gives -1 for one that is not offered.
    for (TATEncoding e : {vEncUnicode7, vEncUnicode8, vEncUnicodeLE, vEncUnicodeBE, vEncCyrWin, vEncEBUSCanada})
        EXPECT_GE(list.findData(int(e)), 0) << CodePageInfo(e).Name;
    int separators = 0;
    // A separator row has no item data, so an invalid value marks it.
    for (int i = 0; i < list.count(); ++i) separators += !list.itemData(i).isValid();
    EXPECT_GT(separators, 5);
}

TEST_F(TextPreviewTest, LogAboveTheReadAheadLimitIsGuessedFromItsOwnBytes)
{
    // 9 MiB of Windows-1251: over the text kind's 8 MiB read-ahead limit.
    std::string log;
    // One byte per character in this code page, so byte and character counts agree below.
    const std::string line = Encode(vEncCyrWin, U"Запись журнала: диск прочитан\n");
    while (log.size() < (size_t(9) << 20)) log += line;
    TfrPreview_main host;
    host.SetTimerIntervals(1, 400);
    const int64_t n = Add("big.log", log);
    const auto dump = Show(host, n);
    EXPECT_EQ(dump.at("viewer"), "text");
    EXPECT_EQ(dump.at("encoding"), "ANSI") << "not UTF-8: its bytes are not UTF-8";
    EXPECT_EQ(dump.at("chars"), std::to_string(TextShowBytes)) << "one character per byte, 512 KiB shown";
    EXPECT_LE(largestRead, TextShowBytes) << "never more than the shown part is read";
    // The ANSI guess gave the right number of characters but not the Cyrillic ones; a choice by
    // hand decodes the same bytes again.
    Text(host).SetEncoding(vEncCyrWin);
    EXPECT_TRUE(Text(host).Editor()->toPlainText().startsWith("Запись журнала: диск прочитан\n"));
    EXPECT_EQ(Text(host).EncodingList()->currentData().toInt(), int(vEncCyrWin));

    // Its thumbnail text comes from the same bytes.
    TfrPreview panel;
    bool abortedByPreview = false;
    ASSERT_TRUE(panel.GetThumbnail(n, abortedByPreview));
    EXPECT_FALSE(Files.Get(n).FileInfo.Thumbnail.Text.empty());
}

TEST_F(TextPreviewTest, RtfShowsFormattedAndGivesItsTextAsThumbnail)
{
    const std::string handWritten =
        "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red200\\green0\\blue0;}"
        "\\f0 Caf\\'e9 {\\b strong} {\\cf1 costs 5 \\u8364?}\\par second line}";
    const std::vector<uint8_t> lo = ReadWholeFile(FixturePath("text/libreoffice.rtf"));
    ASSERT_FALSE(lo.empty());
    TfrPreview_main host;
    host.SetTimerIntervals(1, 400);
    auto dump = Show(host, Add("hand.rtf", handWritten));
    EXPECT_EQ(dump.at("viewer"), "text");
    EXPECT_EQ(dump.at("text_type"), "rtf");
    // Kept over the later previews, which relies on the viewer reusing one editor.
    QTextEdit& editor = *Text(host).Editor();
    EXPECT_EQ(editor.toPlainText(), "Café strong costs 5 €\nsecond line");
    EXPECT_FALSE(Text(host).EncodingList()->isVisibleTo(host.ShownViewer()->Frame())) << "no encoding list for RTF";
    QTextCursor cursor(editor.document());
    // A cursor reports the format of the character before it, so it is placed one behind the
    // word's first letter.
    cursor.setPosition(editor.toPlainText().indexOf("strong") + 1);
    EXPECT_EQ(cursor.charFormat().fontWeight(), QFont::Bold);
    cursor.setPosition(editor.toPlainText().indexOf("costs") + 1);
    EXPECT_EQ(cursor.charFormat().foreground().color(), QColor(200, 0, 0));
    // The bold ended with its group's closing brace and must not run on into this one.
    EXPECT_NE(cursor.charFormat().fontWeight(), QFont::Bold);

    dump = Show(host, Add("libre.rtf", std::string(lo.begin(), lo.end())));
    EXPECT_EQ(dump.at("text_type"), "rtf");
    EXPECT_EQ(dump.at("first").substr(0, 17), "Recovered letter ");
    EXPECT_TRUE(editor.toPlainText().contains("Привет, мир: price 12 €."));

    // Thumbnails: an RTF file's text; a file named .rtf that is not RTF gives none.
    TfrPreview panel;
    bool abortedByPreview = false;
    const int64_t hand = Add("thumb.rtf", handWritten), fake = Add("fake.rtf", "just text");
    ASSERT_TRUE(panel.GetThumbnail(hand, abortedByPreview));
    // Five bytes for four letters, as the accented one takes two in UTF-8.
    EXPECT_EQ(Files.Get(hand).FileInfo.Thumbnail.Text.substr(0, 5), "Café");
    // The thumbnail is refused where the preview below falls back to plain text.
    EXPECT_FALSE(panel.GetThumbnail(fake, abortedByPreview));
    // A preview of the same not-RTF file shows its text.
    dump = Show(host, fake);
    EXPECT_EQ(dump.at("text_type"), "plain");
    EXPECT_EQ(editor.toPlainText(), "just text");
}

namespace {

// A loopback server that only counts the connections it is offered.
class TLoopbackServer {
public:
    TLoopbackServer()
    {
        // Non-blocking, so that accept returns at once when the queue is empty.
        FSocket = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in the address is still 0, which lets the system pick a free one; getsockname
        // then reads it back.
        bind(FSocket, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(FSocket, 16);
        socklen_t len = sizeof a;
        getsockname(FSocket, reinterpret_cast<sockaddr*>(&a), &len);
        Port = ntohs(a.sin_port);
    }
    ~TLoopbackServer() { close(FSocket); }
    int Connections()
    {
        int n = 0;
        // Empties the queue, so a second call counts only newer connections.
        for (int fd; (fd = accept(FSocket, nullptr, nullptr)) >= 0; ++n) close(fd);
        return n;
    }
    int Port = 0;

private:
    int FSocket = -1;
};

// Whether anything opened or read a file since the watch began.
class TFileWatch {
public:
    explicit TFileWatch(const std::string& path)
    {
        FFd = inotify_init1(IN_NONBLOCK);
        inotify_add_watch(FFd, path.c_str(), IN_OPEN | IN_ACCESS);
    }
    ~TFileWatch() { close(FFd); }
    bool Touched()
    {
        char buffer[4096];
        // Without an event the non-blocking read gives -1; a single event is enough for true.
        return read(FFd, buffer, sizeof buffer) > 0;
    }

private:
    int FFd = -1;
};

}  // namespace

TEST_F(TextPreviewTest, HtmlFetchesNothingFromTheNetworkOrTheDisk)
{
    TLoopbackServer server;
    ASSERT_GT(server.Port, 0);
    const std::string folder = MakeTempDir("html-preview");
    const std::string secret = folder + "/secret.png";
    // Saved before the watch begins, because writing it would count as a touch. It has to exist,
    // or a local fetch could not be noticed.
    QImage(8, 8, QImage::Format_RGB32).save(QString::fromStdString(secret), "PNG");
    TFileWatch watch(secret);
    const std::string remote = "http://127.0.0.1:" + std::to_string(server.Port);
    // Tries a stylesheet, a CSS background and pictures by remote address, file address, absolute
    // path and bare name, plus two links and a script.
    const std::string page =
        "<html><head><title>Bait page</title><meta name=\"author\" content=\"Mallory\">"
        "<link rel=\"stylesheet\" href=\"" + remote + "/style.css\"></head>"
        "<body bgcolor=\"#202020\"><p>Visible words</p>"
        "<img src=\"" + remote + "/pixel.png\"><img src=\"file://" + secret + "\"><img src=\"" + secret + "\">"
        "<img src=\"secret.png\"><p style=\"background-image: url(" + remote + "/bg.png)\">more</p>"
        "<a href=\"" + remote + "/next.html\">follow me</a> <a href=\"file://" + secret + "\">local</a>"
        "<script>document.write('scripted')</script></body></html>";
    TfrPreview_main host;
    host.SetTimerIntervals(1, 400);
    const int64_t n = Add("bait.html", page);
    TDetails details;
    host.OnShowDetails = [&](const TDetails& d) { details = d; };
    const auto dump = Show(host, n);
    EXPECT_EQ(dump.at("viewer"), "html");
    EXPECT_EQ(dump.at("title"), "Bait page");
    EXPECT_EQ(dump.at("first").substr(0, 13), "Visible words");
    // The page has four img elements; the stylesheet and the background may add to the count.
    EXPECT_GE(std::stoi(dump.at("refused")), 4) << "every picture was asked for and refused";
    bool author = false;
    for (const TDetail& d : details) author |= d.Value == "Mallory";
    EXPECT_TRUE(author);

    // Following the links by keyboard goes nowhere.
    TSealedBrowser& browser = *Html(host).Browser();
    // The browser takes the keyboard focus only in a window that is shown.
    host.show();
    browser.setFocus();
    // Three rounds for two links, so the focus also moves past the last one.
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(&browser, Qt::Key_Tab);
        QTest::keyClick(&browser, Qt::Key_Return);
    }
    QTest::qWait(100);
    // The page was set as text and has no address; a followed link would have given the browser
    // one.
    EXPECT_TRUE(browser.source().isEmpty());
    EXPECT_TRUE(browser.toPlainText().startsWith("Visible words"));
    // The word stands in the script's source, so the script was neither run nor shown as text.
    EXPECT_FALSE(browser.toPlainText().contains("scripted"));

    // The thumbnail renders the same page, again without fetching.
    TfrPreview panel;
    bool abortedByPreview = false;
    ASSERT_TRUE(panel.GetThumbnail(n, abortedByPreview));
    QImage thumbnail;
    const TThumbnail t = Files.Get(n).FileInfo.Thumbnail;
    ASSERT_TRUE(thumbnail.loadFromData(t.Image.data(), int(t.Image.size()), "JPEG"));
    EXPECT_EQ(thumbnail.size(), QSize(114, 114));
    const QColor inside = thumbnail.pixelColor(10, 10);
    // The background's red is 0x20, or 32. The limit of 80 leaves room for JPEG loss, while a
    // white page would give about 255.
    EXPECT_LT(inside.red(), 80) << "the page's dark background is kept";

    // Gives a late request time to arrive before the connections are counted.
    QTest::qWait(200);
    EXPECT_EQ(server.Connections(), 0);
    EXPECT_FALSE(watch.Touched()) << "a picture was read from the local disk";

    // Above the HTML limit nothing is read: an empty page.
    const int64_t big = Add("big.htm", std::string((size_t(8) << 20) + 1, ' '));
    const auto bigDump = Show(host, big);
    EXPECT_EQ(bigDump.at("viewer"), "html");
    // The file is one byte above 8 MiB, so it keeps its viewer but shows no characters.
    EXPECT_EQ(bigDump.at("chars"), "0");
}
