// The ZIP and FTP outputs of the recovery wizard under the offscreen
// platform: volume sizes in every locale, the options pages and their
// settings, an archive and an upload of the NTFS fixture made through the
// wizard's pages, the upload tree after a stopped run, and the FTP
// browser's commands against a real server on loopback.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <algorithm>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "engine/catalog/e_uFiles.h"
#include "engine/recovery/e_uRecoveryMasterLink.h"
#include "exe/wizards/uFTPPages.h"
#include "exe/wizards/uRecoveryMaster.h"
#include "exe/wizards/uRecoveryPages.h"
#include "exe/wizards/uZIPPages.h"
#include "foundation/gui/uSystemIcons.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uMessageHook.h"
#include "foundation/uSettings.h"
#include "tests/engine/FtpServerSupport.h"
#include "tests/engine/ntfs/ntfs_data_support.h"
#include "tests/support/Sha256.h"

namespace fs = std::filesystem;
using namespace ntfs_data_test;

namespace {

// The units count up in powers of 1024 from plain bytes at 0 to GB at 3, and text after the number
// is ignored: "100 KB" in unit 1 gives 100 * 1024 = 102,400. The same digits need the right
// locale, as 4,095 and 4.095 both mean 4095 MB, or 4095 * 1,048,576 bytes. Half a byte goes to the
// even neighbour, so 1.5 and 2.5 both give 2. Text without a number, an empty text and a negative
// one give 0.
TEST(ZipOptions, VolumeSizesReadTheLocalesOwnSeparators)
{
    const QLocale en(QLocale::English, QLocale::UnitedStates), de(QLocale::German, QLocale::Germany);
    struct Case {
        const char* text;
        int unit;
        const QLocale* locale;
        int64_t bytes;
    } cases[] = {
        {"4,095 MB (FAT32)", 2, &en, 0xFFF00000LL}, {"4.095 MB (FAT32)", 2, &de, 0xFFF00000LL},
        {"1.5", 3, &en, 1610612736LL},              {"1,5", 3, &de, 1610612736LL},
        {"1.5", 0, &en, 2},                         {"2.5", 0, &en, 2},
        {"100 KB", 1, &en, 102400},                 {"abc", 2, &en, 0},
        {"", 2, &en, 0},                            {"-5", 2, &en, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseVolumeSize(QString::fromUtf8(c.text), c.unit, *c.locale), c.bytes);
    }
    // The FAT32 item of the box is 4,095 MB whatever the locale writes.
    for (const QLocale* locale : {&en, &de}) {
        // The page is built under this default locale and also told it directly, so the texts of
        // its items and the reading of them agree.
        QLocale::setDefault(*locale);
        TfrmZIPOptions page;
        page.Locale = *locale;
        page.VolumesBox()->setChecked(true);
        page.VolumesCombo()->setCurrentIndex(5);
        EXPECT_EQ(page.VolumeSize(), 0xFFF00000LL) << page.VolumesCombo()->currentText().toStdString();
        // A unit typed after the number moves the unit box, in lower case too: "gb" selects index
        // 3.
        page.VolumesCombo()->setEditText(QStringLiteral("2 gb"));
        EXPECT_EQ(page.VolumesUnit()->currentIndex(), 3);
    }
    // The default locale belongs to the whole process, so it is set to the plain C one for the
    // tests that follow.
    QLocale::setDefault(QLocale::c());
}

// Blanks at the ends are part of a password and must survive, because an archive locked with them
// opens only with them. A text of blanks alone counts as no password, and so does any text while
// the box is unticked.
TEST(ZipOptions, APasswordKeepsItsEdgeBlanksAndBlanksAloneAreNone)
{
    TfrmZIPOptions page;
    page.PasswordBox()->setChecked(true);
    page.PasswordEdit()->setText(QStringLiteral(" secret "));
    EXPECT_EQ(page.Password(), " secret ");
    page.PasswordEdit()->setText(QStringLiteral("   "));
    EXPECT_EQ(page.Password(), "");
    page.PasswordBox()->setChecked(false);
    page.PasswordEdit()->setText(QStringLiteral("x"));
    EXPECT_EQ(page.Password(), "");
}

TEST(ZipOptions, TheReplacementBoxHoldsOneCharacterThatNamesMayHold)
{
    TfrmZIPOptions page;
    QLineEdit* edit = page.SymbolEdit();
    page.ReplaceBox()->setChecked(true);
    edit->setText(QStringLiteral("_"));
    // With the cursor behind the underscore, an ordinary edit would turn a typed hyphen into "_-".
    // The box must end up with the hyphen alone.
    edit->setCursorPosition(1);
    // Typed as key presses, since setText would bypass the checks made on a user's input.
    QTest::keyClicks(edit, QStringLiteral(":"));
    EXPECT_EQ(edit->text(), QStringLiteral("_")) << "a colon changes nothing";
    QTest::keyClicks(edit, QStringLiteral("-"));
    EXPECT_EQ(edit->text(), QStringLiteral("-")) << "a hyphen replaces the content";
}

TEST(FtpOptions, APasswordIsStoredOnlyWhenRemembered)
{
    // The page fills itself from the settings, so a password or tick left over from elsewhere
    // would blur what is tested.
    ResetSettings();
    TfrmFTPOptions page;
    page.PrepareInfo();
    // The port is written behind the host in one field; Settings() must take them apart into the
    // name and 2121.
    page.edServerName->setText(QStringLiteral("ftp.example.org:2121"));
    page.edPassword->setText(QStringLiteral("pw"));
    page.cbUseProxy->setChecked(true);
    page.edProxyServerName->setText(QStringLiteral("proxy.local"));
    EXPECT_TRUE(page.edProxyUserName->isEnabled());
    page.ApplySettings(false);
    EXPECT_EQ(SettingMasterFTPPassword, "");
    // The settings of the run are read from the page's fields, so the password is there although
    // the stored setting is still blank.
    const TFtpSettings s = page.Settings();
    EXPECT_EQ(s.Host, "ftp.example.org");
    EXPECT_EQ(s.Port, 2121);
    EXPECT_EQ(s.Password, "pw") << "used for this run all the same";
    EXPECT_EQ(s.ProxyPort, 0) << "no port: the proxy protocol's default";
    // The same call now stores the password; the tick is the only thing that changed in between.
    page.cbRememberPassword->setChecked(true);
    page.ApplySettings(false);
    EXPECT_EQ(SettingMasterFTPPassword, "pw");
    ResetSettings();
}

// The same analysed image and scratch folder for the runs that end in an archive or on a server.
// All settings are reset before and after each test, because the wizard writes its choices back to
// them.
class OutputWizard : public ::testing::Test {
protected:
    void SetUp() override
    {
        drive_ = AnalyseImage(FixturePath("ntfs-basic.img"));
        out_ = MakeTempDir("outwiz");
        ResetSettings();
    }
    void TearDown() override
    {
        IsRecovering = false;
        NTFS.ClearMemory();
        // Paths, output type and server data stored by a run would otherwise preset the next
        // test's pages.
        ResetSettings();
    }
    TRecoverySelection Docs() const
    {
        int64_t docs = -1;
        for (int64_t n : GetParentClusters(drive_, CLUSTER_ROOT_DIR))
            if (Files.IsFolder(n) && Files.Name(n) == "docs") docs = n;
        // The loop leaves -1 when no folder of that name exists; that fails the test here, before
        // the number is used for a selection.
        EXPECT_GE(docs, 0);
        return [docs](TSelectedFiles& s, TFileFilter&) { s = {{int32_t(docs), false}}; };
    }
    // Every file of the fixture's docs folder, by path, with its sha256.
    std::map<std::string, std::string> DocsFiles() const
    {
        std::map<std::string, std::string> files;
        // Deleted files are left out, so tests using this map check the existing files only. The
        // folder's name stays in each path, and an archive or upload holds the files under that
        // same folder.
        for (const ManifestRow& row : ReadManifest("ntfs-basic.manifest.tsv"))
            if (row.kind == "file" && !row.deleted && row.path.rfind("docs/", 0) == 0) files[row.path] = row.sha256;
        return files;
    }
    ntfs_test::EngineState state_;
    int32_t drive_ = -1;
    std::string out_;
    std::vector<std::string> asked_;
};

TEST_F(OutputWizard, AFolderGoesIntoAZipArchiveThroughThePagesAndAnOldArchiveIsReplacedOnlyWhenAgreed)
{
    ASSERT_GE(drive_, 0);
    const std::string archive = out_ + "/docs.zip";
    // Any file of that name is enough to raise the question; its content needn't be an archive.
    std::ofstream(archive) << "old";
    TfRecoveryMaster master(rsFolders, Docs());
    int answer = IDCANCEL;
    master.Ask = [&](const std::string& text, int, int) {
        asked_.push_back(text);
        // Read through a reference at each question, so the test answers Cancel first and OK later
        // without setting a new handler.
        return answer;
    };
    master.show();
    ASSERT_TRUE(master.TypePage()->ZipButton()->isEnabled());
    master.TypePage()->ZipButton()->setChecked(true);
    master.NextClick();
    ASSERT_EQ(master.ActivePage(), rpZipOptions);
    master.ZipOptionsPage()->PathEdit()->setText(QString::fromStdString(archive));
    master.ZipOptionsPage()->StoreButton()->setChecked(true);
    master.NextClick();
    EXPECT_EQ(master.ActivePage(), rpZipOptions) << "Cancel keeps the old archive";
    EXPECT_EQ(asked_.size(), 1u);
    answer = IDOK;
    // The second click starts over from the same page with the path still in place, and this time
    // the run goes through to the result.
    master.NextClick();
    ASSERT_EQ(master.ActivePage(), rpFinish);
    EXPECT_TRUE(master.Result().Succeeded()) << master.Result().Error;
    // The path is remembered for the next wizard once the run was agreed to.
    EXPECT_EQ(SettingMasterZIPFile, archive);
    // Unpacked by unzip: byte-exact.
    const std::string unpacked = out_ + "/unpacked";
    fs::create_directories(unpacked);
    // An independent program reads the archive, so an error shared by the wizard's writer and a
    // reader of its own couldn't hide. Zero means that both the change of folder and the unpacking
    // succeeded.
    ASSERT_EQ(std::system(("cd '" + unpacked + "' && unzip -q '" + archive + "'").c_str()), 0);
    for (const auto& [path, sha] : DocsFiles()) {
        // The long-named file is not compared; the others are checked byte for byte through their
        // hashes.
        if (path.find("long-") != std::string::npos) continue;
        SCOPED_TRACE(path);
        EXPECT_EQ(Sha256OfFile(unpacked + "/" + path), sha);
    }
}

// An unrelated file with a volume's name is asked about before the run,
// as an old archive is: Cancel keeps it and runs nothing, OK replaces it.
TEST_F(OutputWizard, AVolumeNameTakenByAnotherFileIsAskedAboutBeforeTheRun)
{
    ASSERT_GE(drive_, 0);
    const std::string archive = out_ + "/x.zip";
    // Only a name that a later volume would need is taken. The archive's own name is free, so the
    // question can't come from there.
    std::ofstream(archive + ".004") << "kept";
    TfRecoveryMaster master(rsFolders, Docs());
    int answer = IDCANCEL;
    master.Ask = [&](const std::string& text, int, int) {
        asked_.push_back(text);
        return answer;
    };
    master.show();
    master.TypePage()->ZipButton()->setChecked(true);
    master.NextClick();
    ASSERT_EQ(master.ActivePage(), rpZipOptions);
    master.ZipOptionsPage()->PathEdit()->setText(QString::fromStdString(archive));
    master.ZipOptionsPage()->StoreButton()->setChecked(true);
    master.ZipOptionsPage()->VolumesBox()->setChecked(true);
    // Index 0 is plain bytes, so the 8000 typed next means volumes of 8000 bytes. A volume .004
    // then appears once the archive passes 3 * 8000 = 24,000 bytes.
    master.ZipOptionsPage()->VolumesUnit()->setCurrentIndex(0);
    master.ZipOptionsPage()->VolumesCombo()->setEditText(QStringLiteral("8000"));
    // Checked before the run, since with another size there might be no fourth volume and the test
    // would lose its point.
    ASSERT_EQ(master.ZipOptionsPage()->VolumeSize(), 8000);
    master.NextClick();
    EXPECT_EQ(master.ActivePage(), rpZipOptions) << "Cancel runs nothing";
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_NE(asked_[0].find(archive + ".004"), std::string::npos) << asked_[0];
    // The planted file is still the only entry: neither a volume nor a temporary file was begun
    // before the answer.
    EXPECT_EQ(std::distance(fs::directory_iterator(out_), fs::directory_iterator()), 1);
    answer = IDOK;
    master.NextClick();
    ASSERT_EQ(master.ActivePage(), rpFinish);
    EXPECT_TRUE(master.Result().Succeeded()) << master.Result().Error;
    EXPECT_TRUE(master.Result().Failed.empty());
    ASSERT_TRUE(fs::exists(archive + ".004"));
    std::ifstream fourth(archive + ".004");
    std::string head(4, '\0');
    // The planted file held exactly these four letters, so reading four bytes is enough to tell it
    // from a volume.
    fourth.read(head.data(), 4);
    EXPECT_NE(head, "kept") << "the volume took the name";
    // isHidden() reports whether the panel itself was hidden, whatever the state of the window
    // around it.
    EXPECT_FALSE(master.FinishPage()->SharePanel()->isHidden());
}

TEST_F(OutputWizard, AStoppedZipRunKeepsNothingAndEndsOnAFailure)
{
    ASSERT_GE(drive_, 0);
    TfRecoveryMaster master(rsFolders, Docs());
    master.Ask = [](const std::string&, int, int) { return IDOK; };
    // Stop, answered OK, once the writing has begun.
    bool stopped = false;
    master.OnFileDone = [&] {
        // Files are also reported before the progress page exists or its bar has moved; a stop
        // that early wouldn't test an archive already begun. The flag goes up before the click,
        // because the click can lead back into this handler.
        if (!stopped && master.ZipProgressPage() && master.ZipProgressPage()->Bar()->value() > 0) {
            stopped = true;
            master.NextClick();
        }
    };
    master.show();
    master.TypePage()->ZipButton()->setChecked(true);
    master.NextClick();
    master.ZipOptionsPage()->PathEdit()->setText(QString::fromStdString(out_ + "/stopped.zip"));
    // Returns only after the stopped run has been wound up, so the result can be read at once.
    master.NextClick();
    ASSERT_EQ(master.ActivePage(), rpFinish);
    EXPECT_TRUE(master.Result().Stopped);
    EXPECT_FALSE(master.Result().Succeeded());
    // Neither the unfinished archive nor a temporary file may stay behind.
    EXPECT_TRUE(fs::is_empty(out_));
    // The result counts nothing of an archive that is gone and names every file of the run.
    EXPECT_EQ(master.Result().FilesWritten, 0);
    EXPECT_EQ(master.Result().BytesWritten, 0);
    std::set<std::string> named;
    for (const TRecoveryNote& n : master.Result().Failed) named.insert(n.Path);
    // Checked one way only: each existing file must be named, while the list may hold more, such
    // as the deleted files of the folder.
    for (const auto& [path, sha] : DocsFiles()) EXPECT_TRUE(named.count(path)) << path << " is not named";
    const QString summary = master.FinishPage()->SummaryLabel()->text();
    EXPECT_FALSE(summary.contains(QStringLiteral("stopped.zip"))) << summary.toStdString();
    // The result page shows one row for each failure.
    EXPECT_EQ(master.FinishPage()->Problems()->count(), int(master.Result().Failed.size()));
    EXPECT_TRUE(master.FinishPage()->SharePanel()->isHidden());

    // The same wizard, now the FTP output: the upload tree holds every subfolder.
    // Even with the run flag down, as a stop leaves it.
    IsRecovering = false;
    // From the result page this leads back to the choice of output, with the same selection still
    // in place.
    master.BackClick();
    master.TypePage()->FtpButton()->setChecked(true);
    master.NextClick();
    ASSERT_EQ(master.ActivePage(), rpFtpRecoveryOptions);
    master.NextClick();
    ASSERT_EQ(master.ActivePage(), rpFtpFiles);
    const TRecoveryTree& tree = master.FtpFilesPage()->Tree();
    std::set<std::string> paths;
    // The set holds folders as well as files; only the presence of each expected file is tested.
    for (int32_t n = 0; n < tree.Count(); ++n) paths.insert(tree.Path(n));
    for (const auto& [path, sha] : DocsFiles()) EXPECT_TRUE(paths.count(path)) << path;
}

TEST_F(OutputWizard, TheUploadTreeRefusesAnEmptyNameAndCountsWhatIsChecked)
{
    ASSERT_GE(drive_, 0);
    TfRecoveryMaster master(rsFolders, Docs());
    master.Ask = [&](const std::string& text, int, int) {
        asked_.push_back(text);
        return IDOK;
    };
    master.show();
    master.TypePage()->FtpButton()->setChecked(true);
    master.NextClick();
    // The second click passes the recovery options with their defaults and builds the upload tree.
    master.NextClick();
    ASSERT_EQ(master.ActivePage(), rpFtpFiles);
    TfrmFTPFiles* page = master.FtpFilesPage();
    QTreeWidget* list = page->FileList();
    ASSERT_EQ(list->topLevelItemCount(), 1);
    QTreeWidgetItem* docs = list->topLevelItem(0);
    // With more than one child, the first and the last are different nodes, which the test of the
    // sibling's name below relies on.
    ASSERT_GT(docs->childCount(), 1);
    QTreeWidgetItem* child = docs->child(docs->childCount() - 1);
    const QString before = child->text(0);
    // Blanks alone count as no name: the node keeps its text and the user gets one message.
    EXPECT_FALSE(page->RenameItem(child, "  "));
    EXPECT_EQ(child->text(0), before);
    EXPECT_EQ(asked_.size(), 1u);
    // Names that differ only in case are treated as the same within a folder, so taking the first
    // child's name in capitals must fail.
    EXPECT_FALSE(page->RenameItem(child, docs->child(0)->text(0).toUpper().toStdString()))
        << "a sibling's name in another case";
    EXPECT_TRUE(page->RenameItem(child, "renamed.txt"));
    // Taken while everything is still checked, as the total to compare with later.
    const int64_t all = page->TreeSize();
    // Unchecking the folder unchecks what lies below it, which leaves nothing to upload.
    docs->setCheckState(0, Qt::Unchecked);
    EXPECT_FALSE(page->ExistSelection());
    master.NextClick();
    EXPECT_EQ(master.ActivePage(), rpFtpFiles) << "nothing checked: the wizard stays";
    // Checking goes upwards, as a file can't be uploaded without its folder, but not sideways: the
    // siblings stay unchecked, so the size ends below the full total.
    child->setCheckState(0, Qt::Checked);
    EXPECT_EQ(docs->checkState(0), Qt::Checked) << "a checked file checks its folder";
    EXPECT_TRUE(page->ExistSelection());
    EXPECT_LT(page->TreeSize(), all);
}

// The upload tree's menu and buttons act on the tree and are enabled only
// where they would change something; the counter is the language's text.
TEST_F(OutputWizard, TheUploadTreesMenuAndButtonsFollowTheTree)
{
    ASSERT_GE(drive_, 0);
    CreateSharedImageLists();  // the nodes' pictures
    TfRecoveryMaster master(rsFolders, Docs());
    master.Ask = [](const std::string&, int, int) { return IDOK; };
    master.show();
    master.TypePage()->FtpButton()->setChecked(true);
    master.NextClick();
    master.NextClick();
    ASSERT_EQ(master.ActivePage(), rpFtpFiles);
    TfrmFTPFiles* page = master.FtpFilesPage();
    QTreeWidget* list = page->FileList();
    QTreeWidgetItem* docs = list->topLevelItem(0);
    ASSERT_NE(docs, nullptr);
    std::vector<std::string> items;
    // Separators are actions too, so they are skipped before the entries are counted.
    for (QAction* a : page->PopupMenu()->actions())
        if (!a->isSeparator()) items.push_back(a->text().toStdString());
    EXPECT_EQ(items.size(), 6u);
    EXPECT_FALSE(docs->icon(0).isNull()) << "a folder's icon";
    EXPECT_FALSE(docs->child(docs->childCount() - 1)->icon(0).isNull()) << "a file's icon";
    EXPECT_TRUE(page->InfoLabel()->text().startsWith(QStringLiteral("Added Size:"))) << page->InfoLabel()->text().toStdString();

    // Everything checked at first: nothing to select, something to clear.
    EXPECT_FALSE(page->SelectAllButton()->isEnabled());
    EXPECT_FALSE(page->miSelectAll->isEnabled());
    EXPECT_TRUE(page->ClearSelectionButton()->isEnabled());
    // Triggering the menu's action takes the same path as a user's click, so the states of
    // buttons, menu and counter must follow without further help.
    page->miClearSelection->trigger();
    EXPECT_FALSE(page->ExistSelection());
    EXPECT_TRUE(page->miSelectAll->isEnabled());
    EXPECT_FALSE(page->ClearSelectionButton()->isEnabled());
    EXPECT_NE(page->InfoLabel()->text().indexOf(QStringLiteral("files: 0")), -1) << page->InfoLabel()->text().toStdString();

    // Select on the current node checks it (and its folder); its caption turns to Unselect.
    list->clearSelection();
    QTreeWidgetItem* file = docs->child(docs->childCount() - 1);
    // NoUpdate makes the file current without selecting it. The checks after it therefore show
    // that Rename and Select go by the current node, not by the selection.
    list->setCurrentItem(file, 0, QItemSelectionModel::NoUpdate);
    // The selection didn't change, so the buttons are brought up to date by an explicit call.
    page->ValidateButtons();
    EXPECT_TRUE(page->RenameButton()->isEnabled());
    EXPECT_EQ(page->miSelect->text().toStdString(), "Select");
    page->miSelect->trigger();
    EXPECT_EQ(file->checkState(0), Qt::Checked);
    EXPECT_EQ(docs->checkState(0), Qt::Checked);
    // The caption follows the check state: the same entry would now uncheck the node.
    EXPECT_EQ(page->miSelect->text().toStdString(), "Unselect");
    EXPECT_TRUE(page->ExistSelection());

    // Expand all, then Collapse all: each enabled only while it applies.
    page->miExpandAll->trigger();
    EXPECT_FALSE(page->miExpandAll->isEnabled());
    EXPECT_TRUE(page->miCollapseAll->isEnabled());
    // Opening and closing are mirror images: once the tree is closed, closing has nothing left to
    // do and goes off.
    page->miCollapseAll->trigger();
    EXPECT_FALSE(docs->isExpanded());
    EXPECT_FALSE(page->miCollapseAll->isEnabled());
}

TEST_F(OutputWizard, AFolderIsUploadedThroughThePagesToTheFolderChosenInTheBrowser)
{
    ASSERT_GE(drive_, 0);
    if (!ftp_test::HavePyftpdlib()) GTEST_SKIP() << "python3-pyftpdlib is not installed";
    // The login starts in /home rather than at the root, so a wrong guess of the starting folder
    // would show up in the paths below.
    ftp_test::Server server({"--start", "/home"});
    ASSERT_TRUE(server.Ready());
    // Made directly on disk: the server's root is a local folder, and the upload is checked there
    // as well.
    fs::create_directories(server.Root() + "/home/target");
    TfRecoveryMaster master(rsFolders, Docs());
    master.Ask = [&](const std::string& text, int, int) {
        asked_.push_back(text);
        return IDOK;
    };
    master.show();
    master.TypePage()->FtpButton()->setChecked(true);
    master.NextClick();
    master.NextClick();
    // Three clicks lead from the choice of output through the recovery options and the tree to the
    // connection page.
    master.NextClick();
    ASSERT_EQ(master.ActivePage(), rpFtpOptions);
    // Without a server there is nothing to connect to, so the wizard must stay on this page.
    master.NextClick();
    EXPECT_EQ(master.ActivePage(), rpFtpOptions) << "no server name";
    TfrmFTPOptions* options = master.FtpOptionsPage();
    options->edServerName->setText(QString("127.0.0.1:%1").arg(server.Port()));
    options->edUserName->setText(QStringLiteral("tester"));
    options->edPassword->setText(QStringLiteral("secret pass"));
    // The connection is made within this click; the browser page is already connected when it
    // comes up.
    master.NextClick();
    ASSERT_EQ(master.ActivePage(), rpFtpClient);
    TfrmFTPClient* client = master.FtpClientPage();
    ASSERT_TRUE(client->IsConnected());
    EXPECT_EQ(client->CurrentDir(), "/home") << "the login folder, as the server names it";
    // A selected folder becomes the destination without being opened: the current folder stays
    // /home, the destination is /home/target.
    client->SelectName("target");
    EXPECT_EQ(client->DestPath(), "/home/target");
    // The upload runs to its end inside this click, so the files can be compared right after it.
    master.NextClick();
    ASSERT_EQ(master.ActivePage(), rpFtpUpload);
    EXPECT_FALSE(fs::exists(server.Root() + "/home/docs")) << "into the folder chosen, not the login folder";
    EXPECT_TRUE(master.FtpUploadPage()->FinalSuccess());
    for (const auto& [path, sha] : DocsFiles()) {
        SCOPED_TRACE(path);
        // The paths already begin with the folder's name, so the files are expected in
        // /home/target/docs. The long-named file is compared here too.
        EXPECT_EQ(Sha256OfFile(server.Root() + "/home/target/" + path), sha);
    }
    // The button that stops a running upload must have its ordinary caption back once the upload
    // is over.
    EXPECT_EQ(master.NextButton()->text().toStdString().find("Stop"), std::string::npos);
}

TEST(FtpBrowser, NewFolderRenameDeleteAndDownloadFromThePage)
{
    if (!ftp_test::HavePyftpdlib()) GTEST_SKIP() << "python3-pyftpdlib is not installed";
    ftp_test::Server server;
    ASSERT_TRUE(server.Ready());
    fs::create_directories(server.Root() + "/pub/files");
    std::ofstream(server.Root() + "/pub/files/a.txt") << "a";
    std::ofstream(server.Root() + "/pub/b.txt") << "bb";
    TfrmFTPClient page;
    // The handlers stand in for the dialogs a user would answer, which would otherwise block the
    // test. The blanks around the name are there on purpose: the folder must be created as
    // "fresh".
    page.AskNewFolderName = [](std::string& name) {
        name = "  fresh  ";
        return true;
    };
    page.Confirm = [](const std::string&) { return true; };
    const std::string local = MakeTempDir("browser-local");
    page.AskFolder = [&] { return local; };
    // Server and starting folder must be given before Connect(), which uses them.
    page.PrepareInfo(server.Settings(), "/pub");
    page.Connect();
    ASSERT_EQ(page.CurrentDir(), "/pub");
    // The way up leads the list whenever there is a parent folder, and later sorting must keep it
    // there.
    ASSERT_EQ(page.List()->topLevelItem(0)->text(0), QStringLiteral(".."));
    page.NewFolder();
    EXPECT_TRUE(fs::is_directory(server.Root() + "/pub/fresh"));
    page.SelectName("fresh");
    // The folder must keep its old name on the server, not only in the list.
    page.RenameSelected("   ");
    EXPECT_TRUE(fs::is_directory(server.Root() + "/pub/fresh")) << "an empty name is refused";
    page.RenameSelected("renamed");
    EXPECT_TRUE(fs::is_directory(server.Root() + "/pub/renamed"));
    // The renamed entry is picked by its new name, so the list must have been read again or
    // updated after the rename.
    page.SelectName("renamed");
    page.DeleteSelected();
    EXPECT_FALSE(fs::exists(server.Root() + "/pub/renamed"));
    // Two entries into a folder: the folder with its files, the file.
    page.SelectName("files");
    // Added to the selection already made, so a folder and a file are downloaded together.
    for (int i = 0; i < page.List()->topLevelItemCount(); ++i)
        if (page.List()->topLevelItem(i)->text(0) == QStringLiteral("b.txt")) page.List()->topLevelItem(i)->setSelected(true);
    page.DownloadSelected();
    // A download that failed leaves the stream unopened and the text empty, and the comparisons
    // below then fail.
    std::ifstream a(local + "/files/a.txt"), b(local + "/b.txt");
    std::string textA, textB;
    a >> textA;
    b >> textB;
    EXPECT_EQ(textA, "a");
    EXPECT_EQ(textB, "bb");
    // By size, descending: files before folders, ".." still first.
    page.SortBy(1);
    // The first call sorts by size upwards, the second on the same column turns the order round.
    page.SortBy(1);
    ASSERT_GE(page.List()->topLevelItemCount(), 3);
    EXPECT_EQ(page.List()->topLevelItem(0)->text(0), QStringLiteral(".."));
    EXPECT_EQ(page.List()->topLevelItem(1)->text(0), QStringLiteral("b.txt"));
    // By name, "b.txt" would come before "files" in the alphabet; the folder is first because
    // folders are kept ahead of files.
    page.SortBy(0);
    EXPECT_EQ(page.List()->topLevelItem(1)->text(0), QStringLiteral("files"));
    // Up by "..": the folder just left is selected.
    page.OpenFolder("files");
    EXPECT_EQ(page.CurrentDir(), "/pub/files");
    page.OpenFolder("..");
    EXPECT_EQ(page.CurrentDir(), "/pub");
    // The folder just left counts as the selected one, so the destination still points into it
    // although the list shows its parent.
    EXPECT_EQ(page.DestPath(), "/pub/files");
    page.Disconnect();
    EXPECT_FALSE(page.IsConnected());
}

// The browser's pop-up menu follows its buttons, its entries have pictures
// (".." the one for going up), Ctrl+A selects all but "..", Ctrl+S saves,
// and the history speaks the language file's texts.
TEST(FtpBrowser, PopupMenuIconsKeysAndHistoryTexts)
{
    if (!ftp_test::HavePyftpdlib()) GTEST_SKIP() << "python3-pyftpdlib is not installed";
    // The texts checked in the history come from the loaded language file, so it must be read
    // before the page writes to its history.
    ASSERT_TRUE(LoadCommonLanguage("English"));
    ftp_test::Server server;
    ASSERT_TRUE(server.Ready());
    fs::create_directories(server.Root() + "/pub/files");
    std::ofstream(server.Root() + "/pub/b.txt") << "bb";
    std::ofstream(server.Root() + "/pub/c.txt") << "ccc";
    CreateSharedImageLists();
    TfrmFTPClient page;
    std::vector<std::string> saved;
    page.AskSaveFile = [&](const std::string& name) {
        // The name goes on record, and the empty answer stands for a cancelled dialog, so nothing
        // is written locally.
        saved.push_back(name);
        return std::string();  // cancelled
    };
    page.AskFolder = [&] {
        // A fixed word marks that a folder was asked for rather than a file name.
        saved.push_back("folder");
        return std::string();
    };
    page.PrepareInfo(server.Settings(), "/pub");
    // The window has to be shown, since the key presses further down need it active.
    page.show();
    page.Connect();
    ASSERT_EQ(page.CurrentDir(), "/pub");
    QTreeWidget* list = page.List();
    // Four rows: the way up, one folder and two files.
    ASSERT_EQ(list->topLevelItemCount(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(list->topLevelItem(i)->icon(0).isNull()) << i;
    // Two icons made from different pictures have different cache keys. Row 1 is the folder, as
    // folders come before files.
    EXPECT_NE(list->topLevelItem(0)->icon(0).cacheKey(), list->topLevelItem(1)->icon(0).cacheKey())
        << "\"..\" is not a folder's picture";

    std::vector<std::string> history;
    for (int i = 0; i < page.History()->count(); ++i) history.push_back(page.History()->item(i)->text().toStdString());
    // A line counts when it contains the text anywhere, so anything the page puts around it
    // doesn't matter.
    const auto has = [&](const std::string& text) {
        return std::any_of(history.begin(), history.end(), [&](const std::string& h) { return h.find(text) != std::string::npos; });
    };
    // This text has a place for the host, so it is filled in before the comparison.
    EXPECT_TRUE(has(FormatLang(Lang_MasterFTPClient[13], server.Settings().Host)));
    EXPECT_TRUE(has(Lang_MasterFTPClient[14]));
    EXPECT_TRUE(has(Lang_MasterFTPClient[20]));

    // Nothing but ".." selected: Save, Delete and Rename are off in the menu as on the bar.
    QMenu* menu = page.PopupMenu();
    // The entries are addressed by position below, so their number is made sure of first.
    ASSERT_EQ(menu->actions().size(), 5);
    EXPECT_TRUE(menu->actions()[0]->isEnabled()) << "Refresh";
    EXPECT_FALSE(menu->actions()[1]->isEnabled()) << "Save";
    EXPECT_FALSE(menu->actions()[3]->isEnabled()) << "Delete";

    page.activateWindow();
    // Key presses reach the list only in an active window, so the test waits for that before
    // setting the focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    list->setFocus();
    QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    const QList<QTreeWidgetItem*> selected = list->selectedItems();
    // Four rows less the way up leave three.
    EXPECT_EQ(selected.size(), 3);
    EXPECT_FALSE(list->topLevelItem(0)->isSelected()) << "Ctrl+A leaves \"..\" out";
    EXPECT_TRUE(menu->actions()[1]->isEnabled());
    EXPECT_TRUE(menu->actions()[3]->isEnabled());
    EXPECT_FALSE(menu->actions()[4]->isEnabled()) << "Rename takes one entry";
    QTest::keyClick(list, Qt::Key_S, Qt::ControlModifier);
    // Several entries are saved into one folder, so there is a single question for a folder and
    // none for a file name.
    EXPECT_EQ(saved, std::vector<std::string>{"folder"}) << "Ctrl+S saves the selection";

    page.Disconnect();
    // The parting line must be the last one in the history, not just somewhere in it.
    EXPECT_EQ(page.History()->item(page.History()->count() - 1)->text().toStdString().find(Lang_MasterFTPClient[58]) !=
                  std::string::npos,
              true);
}

}  // namespace
