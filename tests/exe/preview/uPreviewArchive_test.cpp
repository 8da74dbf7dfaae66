#include "exe/preview/uPreviewArchive.h"

#include <QAbstractItemView>
#include <QAction>
#include <QHBoxLayout>
#include <QListWidget>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QTest>

#include "exe/preview/uPreviewPassword.h"
#include "exe/preview/uPreview.h"
#include "exe/preview/uSandboxDecode.h"
#include "tests/support/Fixtures.h"
#include "foundation/uFunctions.h"
#include "tests/exe/preview/PreviewCatalog.h"

namespace {

class PreviewArchiveTest : public PreviewCatalogTest {
protected:
    void SetUp() override
    {
        PreviewCatalogTest::SetUp();
        ArchivePassword.clear();
        SetSandboxProgram(TARNWICK_DECODE_PROGRAM);
        SetSandboxTimeout(60000);
    }
    void TearDown() override
    {
        OnAskPassword = nullptr;
        ArchivePassword.clear();
        SetSandboxProgram({});
        SetSandboxTimeout(20000);
        PreviewCatalogTest::TearDown();
    }
    static TfrPreviewArchive& Viewer(TfrPreview_main& host)
    {
        return *dynamic_cast<TfrPreviewArchive*>(host.Viewer(ptArchive));
    }
    static void Key(TfrPreview_main& host, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        Viewer(host).KeyDown(event);
    }
};

}  // namespace

// Real archives (tools/fixtures/make-archive-fixtures.sh) shown folder by folder.
TEST_F(PreviewArchiveTest, FoldersFirstThenNamesAndNavigationByKeys)
{
    TfrPreview_main host;
    struct Info {
        int64_t count = -1, size = -1;
        bool files = false;
    } info;
    host.OnArchiveInfoChanged = [&](int64_t count, bool files, int64_t size) { info = {count, size, files}; };
    for (const char* fixture : {"plain.zip", "plain.7z", "plain.tar.gz", "no-folders.zip", "plain.iso"}) {
        SCOPED_TRACE(fixture);
        auto lines = Show(host, AddFixture(std::string("archive/") + fixture, fixture));
        ASSERT_EQ(Line(lines, "viewer"), "archive");
        EXPECT_EQ(Line(lines, "archive.state"), "listed");
        EXPECT_EQ(Line(lines, "archive.items"), "docs|top.txt (1 KB)");
        EXPECT_EQ(info.count, 2);
        EXPECT_EQ(info.size, 1024);
        // Into docs: "..", the sub folder, then the files without regard to case.
        TfrPreviewArchive& viewer = Viewer(host);
        viewer.ShowFolder(-1);
        auto* view = viewer.Frame()->findChild<QAbstractItemView*>("lvMain");
        view->setCurrentIndex(view->model()->index(0, 0));
        view->selectionModel()->clearSelection();
        Key(host, Qt::Key_Return);
        lines = host.TestDump();
        EXPECT_EQ(Line(lines, "archive.folder"), "docs");
        EXPECT_EQ(Line(lines, "archive.items"), "..|sub dir|Readme.md (2 KB)|über.txt (0 KB)");
        EXPECT_EQ(info.count, 3);  // ".." never counts
        EXPECT_TRUE(info.files);
        EXPECT_EQ(info.size, 2051);
        // Ctrl+A selects all; the sum is the same.
        Key(host, Qt::Key_A, Qt::ControlModifier);
        EXPECT_EQ(info.count, 3);
        Key(host, Qt::Key_Backspace);
        EXPECT_EQ(Line(host.TestDump(), "archive.folder"), "/");
        Key(host, Qt::Key_Backspace);  // nothing above the top
        EXPECT_EQ(Line(host.TestDump(), "archive.folder"), "/");
    }
    // A format no reader here takes: the icon viewer.
    EXPECT_EQ(Line(Show(host, Add("old.arj", std::vector<uint8_t>(4096, 1))), "viewer"), "icon");
}

TEST_F(PreviewArchiveTest, PasswordPanelAsksAndKeepsThePasswordOfTheRun)
{
    TfrPreview_main host;
    // The encrypted zip lists its names without a password.
    EXPECT_EQ(Line(Show(host, AddFixture("archive/secret.zip", "secret.zip")), "archive.state"), "listed");
    // The encrypted 7z header does not: the panel, then the prompt.
    const int64_t n = AddFixture("archive/secret.7z", "secret.7z");
    auto lines = Show(host, n);
    ASSERT_EQ(Line(lines, "viewer"), "archive");
    EXPECT_EQ(Line(lines, "archive.state"), "password");
    EXPECT_FALSE(host.ViewerCanShowMenuButtons(ptArchive));
    int asked = 0;
    OnAskPassword = [&](const QString&, const QString&) -> std::optional<std::string> {
        ++asked;
        return std::string("Secret");
    };
    Viewer(host).BtnPasswordClick();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(ArchivePassword, "Secret");
    lines = host.TestDump();
    EXPECT_EQ(Line(lines, "archive.state"), "listed");
    EXPECT_EQ(Line(lines, "archive.items"), "docs|top.txt (1 KB)");
    EXPECT_TRUE(host.ViewerCanShowMenuButtons(ptArchive));

    // A wrong password: the panel says so and asks again; the run keeps the last one.
    ArchivePassword.clear();
    lines = Show(host, n);
    ASSERT_EQ(Line(lines, "archive.state"), "password");
    const std::string locked = Line(lines, "archive.message");
    OnAskPassword = [&](const QString&, const QString&) -> std::optional<std::string> {
        ++asked;
        return std::string("secret");
    };
    Viewer(host).BtnPasswordClick();
    EXPECT_EQ(asked, 2);
    lines = host.TestDump();
    EXPECT_EQ(Line(lines, "archive.state"), "password");
    EXPECT_NE(Line(lines, "archive.message"), locked) << "the wrong-password text";
    EXPECT_EQ(ArchivePassword, "secret");
    // Cancel keeps the password of the run.
    OnAskPassword = [](const QString&, const QString&) -> std::optional<std::string> { return std::nullopt; };
    Viewer(host).BtnPasswordClick();
    EXPECT_EQ(ArchivePassword, "secret");
    // The right one then opens it.
    OnAskPassword = [](const QString&, const QString&) -> std::optional<std::string> { return std::string("Secret"); };
    Viewer(host).BtnPasswordClick();
    EXPECT_EQ(Line(host.TestDump(), "archive.state"), "listed");
}

TEST_F(PreviewArchiveTest, SelfExtractorViewStylesAndThumbnail)
{
    TfrPreview_main host;
    // A stub with a zip appended (zip -A): the zip's entries.
    host.PreviewedFile.FileIndex = AddFixture("archive/setup.exe", "setup.exe");
    TfrPreviewArchive& viewer = Viewer(host);
    ASSERT_TRUE(viewer.PreviewSFXFile("setup.exe"));
    std::vector<std::string> lines;
    viewer.TestDump(lines);
    EXPECT_EQ(Line(lines, "archive.items"), "docs|top.txt (1 KB)");
    host.PreviewedFile.FileIndex = AddFixture("archive/plain.zip", "not-an.exe");
    EXPECT_FALSE(viewer.PreviewSFXFile("not-an.exe"));

    // 2 -> 3 -> 1 -> 0 -> 2, each told to the host.
    std::vector<int> styles;
    host.OnArchiveViewStyleChanged = [&](int style) { styles.push_back(style); };
    viewer.ChangeViewStyle(2);
    for (int i = 0; i < 4; ++i) host.ArchiveSetNextViewStyle();
    EXPECT_EQ(styles, (std::vector<int>{2, 3, 1, 0, 2}));

    bool aborting = false, byPreview = false;
    const int64_t zip = AddFixture("archive/plain.cab", "plain.cab");
    ASSERT_TRUE(host.GetThumbnail(zip, aborting, byPreview, 256, 70, 90));
    QImage thumbnail;
    const TThumbnail t = Files.Get(zip).FileInfo.Thumbnail;
    ASSERT_TRUE(thumbnail.loadFromData(t.Image.data(), static_cast<int>(t.Image.size()), "JPEG"));
    EXPECT_EQ(thumbnail.size(), QSize(114, 114));
    // The encrypted header: the password thumbnail.
    const int64_t secret = AddFixture("archive/secret.7z", "secret.7z");
    EXPECT_TRUE(host.GetThumbnail(secret, aborting, byPreview, 256, 70, 90));
    EXPECT_FALSE(Files.Get(secret).FileInfo.Thumbnail.Image.empty());
}

TEST_F(PreviewArchiveTest, PanelShowsTheViewButtonAndTheCount)
{
    TfrPreview panel;
    panel.PreviewFile(AddFixture("archive/plain.zip", "plain.zip"), false);
    const QString expected = QStringLiteral("Items: 2, size: ") + QString::fromStdString(FormatSize(1024));
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel.lblArchiveInfo->text() == expected; }, 20000))
        << panel.lblArchiveInfo->text().toStdString();
    EXPECT_TRUE(panel.pnArchive->isVisibleTo(&panel));
    EXPECT_TRUE(panel.actArchiveIcons->isChecked());
    panel.actArchiveDetails->trigger();
    EXPECT_TRUE(panel.actArchiveDetails->isChecked());
}

// Keys pressed in a window reach the panel's archive viewer while its list
// has the focus, before the list itself and the window's Select all; with
// the file list focused they stay with the file list.
TEST_F(PreviewArchiveTest, WindowKeysReachTheFocusedArchiveList)
{
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* fileList = new QListWidget(&window);
    fileList->addItems({QStringLiteral("one"), QStringLiteral("two")});
    auto* panel = new TfrPreview(&window);
    layout->addWidget(fileList);
    layout->addWidget(panel, 1);
    int selectAll = 0;
    QAction all(&window);
    all.setShortcut(QKeySequence::SelectAll);
    window.addAction(&all);
    QObject::connect(&all, &QAction::triggered, [&] { ++selectAll; });
    panel->HookKeysOf(window);
    window.resize(640, 400);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    TfrPreview_main& host = *panel->Host();
    Show(host, AddFixture("archive/plain.zip", "plain.zip"));
    auto* view = Viewer(host).Frame()->findChild<QAbstractItemView*>("lvMain");
    view->setFocus();
    view->setCurrentIndex(view->model()->index(0, 0));  // docs
    ASSERT_EQ(Line(host.TestDump(), "focused"), "1");
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_EQ(Line(host.TestDump(), "archive.folder"), "docs");
    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(view->selectionModel()->selectedRows().size(), 4) << "the archive's rows, '..' included";
    EXPECT_EQ(selectAll, 0) << "the window's Select all gave way";
    QTest::keyClick(view, Qt::Key_Backspace);
    EXPECT_EQ(Line(host.TestDump(), "archive.folder"), "/");

    // The file list has the focus: Enter and Select all are its own, the archive stays where it is.
    view->setCurrentIndex(view->model()->index(0, 0));
    fileList->setFocus();
    ASSERT_EQ(Line(host.TestDump(), "focused"), "0");
    QTest::keyClick(fileList, Qt::Key_Return);
    QTest::keyClick(fileList, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(Line(host.TestDump(), "archive.folder"), "/");
    EXPECT_EQ(selectAll, 1);
}

// Containers libarchive does not read, made here by their own tools: a
// compiled help file (chmcmd), a Windows image (wimlib) and an installer
// database (msitools); the first two through the decoder process.
TEST_F(PreviewArchiveTest, HelpFilesWindowsImagesAndInstallersListTheirEntries)
{
    const std::string dir = MakeTempDir("other-archives");
    const std::string script = "set -e; cd '" + dir + "'; mkdir -p help image/sub; "
        "printf '<html><body>a</body></html>' > help/index.html; printf 'body{}' > help/style.css; "
        "printf '[OPTIONS]\\nCompiled file=../help.chm\\nDefault topic=index.html\\n\\n[FILES]\\nindex.html\\nstyle.css\\n' > help/project.hhp; "
        "(cd help && chmcmd project.hhp >/dev/null); "
        "head -c 3000 /dev/zero > image/sub/inner.bin; printf hello > image/top.txt; "
        "wimlib-imagex capture image image.wim >/dev/null; "
        "printf payload > payload.txt; msibuild setup.msi -s Title Author ';1033' '{11111111-2222-3333-4444-555555555555}'; "
        "msibuild setup.msi -a Payload payload.txt";
    ASSERT_EQ(std::system(script.c_str()), 0);
    TfrPreview_main host;
    host.SetTimerIntervals(1, 400);
    auto show = [&](const std::string& name) {
        const std::vector<uint8_t> bytes = ReadWholeFile(dir + "/" + name);
        EXPECT_FALSE(bytes.empty()) << name;
        return Show(host, Add(name, bytes));
    };
    auto lines = show("help.chm");
    ASSERT_EQ(Line(lines, "viewer"), "archive");
    EXPECT_EQ(Line(lines, "archive.state"), "listed");
    const std::string help = Line(lines, "archive.items");
    EXPECT_NE(help.find("index.html (0 KB)"), std::string::npos) << help;
    EXPECT_NE(help.find("style.css (0 KB)"), std::string::npos) << help;

    lines = show("image.wim");
    ASSERT_EQ(Line(lines, "viewer"), "archive");
    EXPECT_EQ(Line(lines, "archive.items"), "sub|top.txt (0 KB)");
    auto* view = Viewer(host).Frame()->findChild<QAbstractItemView*>("lvMain");
    view->setCurrentIndex(view->model()->index(0, 0));
    view->selectionModel()->clearSelection();
    Key(host, Qt::Key_Return);
    EXPECT_EQ(Line(host.TestDump(), "archive.items"), "..|inner.bin (3 KB)");

    lines = show("setup.msi");
    ASSERT_EQ(Line(lines, "viewer"), "archive");
    const std::string streams = Line(lines, "archive.items");
    EXPECT_NE(streams.find("Payload (0 KB)"), std::string::npos) << streams;
    EXPECT_NE(streams.find("!_StringPool"), std::string::npos) << streams;  // a packed table name, unpacked

    // Damaged ones cannot be listed, and no password would help: the icon.
    std::vector<uint8_t> wim = ReadWholeFile(dir + "/image.wim");
    wim.resize(300);
    EXPECT_EQ(Line(Show(host, Add("cut.wim", wim)), "viewer"), "icon");
    // A decoder process that dies leaves the program running.
    SetSandboxProgram("/bin/false");
    EXPECT_EQ(Line(show("help.chm"), "viewer"), "icon");
}

// Formats only the 7-Zip program lists here (tools/fixtures/make-archive-fixtures.sh:
// arj, makensis, liblzma, make-udif.py): the decoder process runs it on its
// sealed copy of the file, handed over as an open descriptor.
TEST_F(PreviewArchiveTest, SevenZipProgramListsArjNsisDmgAndLzma86)
{
    TfrPreview_main host;
    struct Case {
        const char* Fixture;
        const char* Name;
        const char* Items;
    } cases[] = {
        {"archive/plain.arj", "plain.arj", "docs|top.txt (1 KB)"},
        {"archive/setup.nsis", "setup.nsis", "docs|top.txt (1 KB)"},
        {"archive/plain.dmg", "backup.dmg", "docs|top.txt (1 KB)"},
        {"archive/Readme.md.lzma86", "Readme.md.lzma86", "Readme.md (2 KB)"},
        {"archive/Readme.md.lzma86", "File0007.lzma86", "File0007 (2 KB)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        auto lines = Show(host, AddFixture(c.Fixture, c.Name));
        ASSERT_EQ(Line(lines, "viewer"), "archive");
        EXPECT_EQ(Line(lines, "archive.state"), "listed");
        EXPECT_EQ(Line(lines, "archive.items"), c.Items);
    }
    // Into the ARJ's folder: its sub folder (made from the paths) and its file.
    Show(host, AddFixture("archive/plain.arj", "again.arj"));
    auto* view = Viewer(host).Frame()->findChild<QAbstractItemView*>("lvMain");
    view->setCurrentIndex(view->model()->index(0, 0));
    view->selectionModel()->clearSelection();
    Key(host, Qt::Key_Return);
    EXPECT_EQ(Line(host.TestDump(), "archive.items"), "..|sub dir|Readme.md (2 KB)");
    // What 7-Zip cannot list, and what no password would open: the icon, never the password panel.
    for (const char* name : {"old.arj", "noise.nsis", "noise.dmg", "noise.lzma86", "noise.zip", "noise.7z"})
        EXPECT_EQ(Line(Show(host, Add(name, std::vector<uint8_t>(4096, 1))), "viewer"), "icon") << name;
}

// A bare gzip stream that keeps its file's name lists that name, whatever name
// and extension the file was found under; one that keeps none, the file's own.
TEST_F(PreviewArchiveTest, BareStreamsShowTheNameTheyKeep)
{
    TfrPreview_main host;
    for (const char* name : {"named.gz", "File0042.gz", "report.z"})
        EXPECT_EQ(Line(Show(host, AddFixture("archive/named.gz", name)), "archive.items"), "Bericht über 2024.txt")
            << name;
    EXPECT_EQ(Line(Show(host, AddFixture("archive/top.txt.gz", "File0043.gz")), "archive.items"), "File0043");
}

// Disk images found as files (tools/fixtures/make-disk-container-fixtures.sh:
// mkfs.fat, mtools, sfdisk, qemu-img): their partitions as folders holding
// each volume's root, a bare volume's root at the top, through the program's
// own partition-table and FAT readers.
TEST_F(PreviewArchiveTest, DiskImagesShowTheirPartitionsAndVolumes)
{
    TfrPreview_main host;
    const std::string partitions = "Partition 1 (FAT16)|Partition 2 (2,048 KB)";
    const std::string root = "docs|data.bin (5 KB)|top.txt (1 KB)";
    struct Case {
        const char* Fixture;
        const char* Name;
        std::string Items;
    };
    // A raw disk named .img (libarchive lists nothing), a dynamic and a fixed VHD.
    for (const Case& c : {Case{"archive/disk.img", "disk.img", partitions},
                          Case{"archive/disk-dynamic.vhd", "disk.vhd", partitions},
                          Case{"archive/volume-fixed.vhd", "volume.vhd", root}}) {
        SCOPED_TRACE(c.Name);
        const int64_t n = AddFixture(c.Fixture, c.Name);
        auto lines = Show(host, n);
        ASSERT_EQ(Line(lines, "viewer"), "archive");
        EXPECT_EQ(Line(lines, "archive.state"), "listed");
        EXPECT_EQ(Line(lines, "archive.items"), c.Items);
        bool aborting = false, byPreview = false;
        EXPECT_TRUE(host.GetThumbnail(n, aborting, byPreview, 256, 70, 90));
    }
    // Into the first partition and back.
    auto* view = Viewer(host).Frame()->findChild<QAbstractItemView*>("lvMain");
    Show(host, AddFixture("archive/disk.img", "again.img"));
    view->setCurrentIndex(view->model()->index(0, 0));
    view->selectionModel()->clearSelection();
    Key(host, Qt::Key_Return);
    EXPECT_EQ(Line(host.TestDump(), "archive.folder"), "Partition 1 (FAT16)");
    EXPECT_EQ(Line(host.TestDump(), "archive.items"), "..|" + root);
    // Its folders open at every depth, as an archive's do.
    const auto open = [&](int row, const std::string& folder, const std::string& items) {
        view->setCurrentIndex(view->model()->index(row, 0));
        Key(host, Qt::Key_Return);
        EXPECT_EQ(Line(host.TestDump(), "archive.folder"), folder);
        EXPECT_EQ(Line(host.TestDump(), "archive.items"), items);
    };
    open(1, "docs", "..|sub|Readme.md (2 KB)");
    open(1, "sub", "..|deep.txt (0 KB)");
    Key(host, Qt::Key_Backspace);
    Key(host, Qt::Key_Backspace);
    Key(host, Qt::Key_Backspace);
    EXPECT_EQ(Line(host.TestDump(), "archive.items"), partitions);
    // A bare FAT volume named .fat, as a found file: two folders deep too.
    Show(host, AddFixture("archive/volume.fat", "t.fat"));
    EXPECT_EQ(Line(host.TestDump(), "archive.items"), root);
    open(0, "docs", "..|sub|Readme.md (2 KB)");
    open(1, "sub", "..|deep.txt (0 KB)");

    // Neither a disk nor a volume: the icon; no password would open it.
    EXPECT_EQ(Line(Show(host, Add("noise.vhd", std::vector<uint8_t>(64 * 1024, 0x5A))), "viewer"), "icon");
}
