// The recovery wizard driven as a user would on the analysed NTFS fixture,
// under the offscreen platform: a folder with deleted files recovered
// byte-exact, refused output folders, stop, and the hooks put back.
#include "exe/wizards/uRecoveryMaster.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <filesystem>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include "engine/recovery/e_uFileWriter.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/recovery/e_uRecoveryMasterLink.h"
#include "exe/wizards/uRecoveryPages.h"
#include "foundation/uMessageHook.h"
#include "foundation/uSettings.h"
#include "tests/engine/ntfs/ntfs_data_support.h"
#include "tests/support/Sha256.h"

namespace fs = std::filesystem;
using namespace ntfs_data_test;

namespace {

// Shared ground for the folder runs: a freshly analysed image, a folder of its own to write into
// and a record of the questions asked. The settings, the run flag and the catalog are
// process-wide, so what one test changes would otherwise reach the next.
class RecoveryWizard : public ::testing::Test {
protected:
    void SetUp() override
    {
        drive_ = AnalyseImage(FixturePath("ntfs-basic.img"));
        out_ = MakeTempDir("recwiz");
        // Blank at the start, so a test that later finds its own folder here knows the wizard
        // stored it.
        SettingMasterRecoveryPath = "";
        SettingMasterRecoveryFolders = true;
        SettingMasterRecoveryADS = true;
    }
    void TearDown() override
    {
        // Lowered here as well, since a test that ends early on a failed assertion would otherwise
        // leave it raised for the next one.
        IsRecovering = false;
        NTFS.ClearMemory();
    }
    // The folder "docs" of the fixture, as the folder tree would hand it over.
    TRecoverySelection Docs() const
    {
        int64_t docs = -1;
        for (int64_t n : GetParentClusters(drive_, CLUSTER_ROOT_DIR))
            if (Files.IsFolder(n) && Files.Name(n) == "docs") docs = n;
        // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a
        // value; a missing folder leaves -1 and fails the test here.
        EXPECT_GE(docs, 0);
        // The folder number is captured by value, so the selection outlives this call. The filter
        // is left as the wizard hands it over.
        return [docs](TSelectedFiles& s, TFileFilter&) { s = {{int32_t(docs), false}}; };
    }
    // Agrees to every question and keeps its text. The closure holds the fixture's address, which
    // is fine because each wizard is a local of the test body and goes before the fixture.
    TMasterAsk Asker()
    {
        return [this](const std::string& text, int, int) {
            asked_.push_back(text);
            return IDOK;
        };
    }

    ntfs_test::EngineState state_;
    int32_t drive_ = -1;
    std::string out_;
    std::vector<std::string> asked_;
};

TEST_F(RecoveryWizard, AFolderWithDeletedFilesIsRecoveredByteExact)
{
    ASSERT_GE(drive_, 0);
    TfRecoveryMaster master(rsFolders, Docs());
    master.Ask = Asker();
    master.show();
    ASSERT_EQ(master.ActivePage(), rpType);
    EXPECT_TRUE(master.TypePage()->FolderButton()->isChecked());
    EXPECT_TRUE(master.TypePage()->ZipButton()->isEnabled());
    EXPECT_TRUE(master.TypePage()->FtpButton()->isEnabled());

    master.NextClick();
    ASSERT_EQ(master.ActivePage(), rpSaveOptions);
    EXPECT_TRUE(master.CloseButton()->isEnabled());
    master.SaveOptionsPage()->PathEdit()->setText(QString::fromStdString(out_));
    // The whole recovery runs inside this click: when it returns, the result page is already up.
    master.NextClick();
    ASSERT_EQ(master.ActivePage(), rpFinish);
    EXPECT_TRUE(master.Result().Succeeded()) << master.Result().Error;
    EXPECT_EQ(SettingMasterRecoveryPath, out_);
    EXPECT_FALSE(master.CloseButton()->isEnabled()) << "the result page closes through Next";

    int files = 0, deleted = 0;
    for (const ManifestRow& row : ReadManifest("ntfs-basic.manifest.tsv")) {
        // The search from position 0 only is a prefix test. The long-named file isn't compared by
        // path here, so the totals below expect one more: 10 files compared would mean 11 counted
        // and 11 written.
        if (row.kind != "file" || row.path.rfind("docs/", 0) != 0 || row.path.find("long-") != std::string::npos)
            continue;
        SCOPED_TRACE(row.path);
        EXPECT_EQ(Sha256OfFile(out_ + "/" + row.path), row.sha256);
        ++files;
        deleted += row.deleted;
    }
    // Without a deleted row in the manifest the loop would pass and prove nothing about recovering
    // deleted files.
    EXPECT_GT(deleted, 0);
    EXPECT_EQ(master.Counted().Files, files + 1) << "the long name as well";
    EXPECT_EQ(master.Result().FilesWritten, files + 1);
    EXPECT_TRUE(asked_.empty());
}

TEST_F(RecoveryWizard, AnEmptyOrRelativeFolderIsRefusedOnItsPage)
{
    ASSERT_GE(drive_, 0);
    const std::string here = fs::current_path().string();
    // A folder accepted as "relative" would appear in the current directory, so its entries are
    // counted before and after.
    const auto before = std::distance(fs::directory_iterator(here), fs::directory_iterator());
    TfRecoveryMaster master(rsFolders, Docs());
    master.Ask = Asker();
    master.show();
    master.NextClick();
    for (const char* folder : {"", "   ", "relative"}) {
        SCOPED_TRACE(folder);
        // Emptied on each pass, so the count of one below belongs to this folder alone.
        asked_.clear();
        master.SaveOptionsPage()->PathEdit()->setText(folder);
        master.NextClick();
        // The asker answers OK, so the refusal can't depend on the answer given.
        EXPECT_EQ(master.ActivePage(), rpSaveOptions);
        EXPECT_EQ(asked_.size(), 1u);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(here), fs::directory_iterator()), before);
}

TEST_F(RecoveryWizard, StopAfterTheFirstFileEndsOnTheResultPage)
{
    ASSERT_GE(drive_, 0);
    TfRecoveryMaster master(rsFolders, Docs());
    master.Ask = Asker();
    int done = 0;
    master.OnFileDone = [&] {
        // This click comes from inside the outer NextClick, which is still running the recovery;
        // during a run the same button stops it. Counting to exactly one keeps later files from
        // asking again.
        if (++done == 1) master.NextClick();  // Stop, answered OK
    };
    master.show();
    master.NextClick();
    master.SaveOptionsPage()->PathEdit()->setText(QString::fromStdString(out_));
    master.NextClick();
    ASSERT_EQ(master.ActivePage(), rpFinish);
    EXPECT_TRUE(master.Result().Stopped);
    EXPECT_EQ(asked_.size(), 1u);
    int written = 0;
    // The recursion is needed because the files land in subfolders; directories add nothing to the
    // sum.
    for (const auto& e : fs::recursive_directory_iterator(out_)) written += e.is_regular_file();
    EXPECT_EQ(written, 1);
    EXPECT_FALSE(master.Result().Succeeded());
}

// The stop question holds the run, and with it the writing of the files read
// already: while it is open not one more file reaches the folder (but the one
// a writer had begun); stopped, the files read before it are written after.
TEST_F(RecoveryWizard, NothingIsWrittenWhileTheStopQuestionIsOpen)
{
    ASSERT_GE(drive_, 0);
    int64_t many = -1;
    for (int64_t n : GetParentClusters(drive_, CLUSTER_ROOT_DIR))
        if (Files.IsFolder(n) && Files.Name(n) == "many") many = n;
    ASSERT_GE(many, 0);
    TfRecoveryMaster master(rsFolders, [many](TSelectedFiles& s, TFileFilter&) { s = {{int32_t(many), false}}; });
    const auto writtenNow = [this] {
        int written = 0;
        for (const auto& e : fs::recursive_directory_iterator(out_)) written += e.is_regular_file();
        return written;
    };
    // Were the question never asked, both would stay -1 and their difference would pass as 0; the
    // assertion on the number of questions rules that out first.
    int atQuestion = -1, afterAWhile = -1;
    master.Ask = [&](const std::string& text, int, int) {
        asked_.push_back(text);
        atQuestion = writtenNow();
        // Keeps the event loop turning for 600 ms, long enough for a writer that ignores the open
        // question to show itself. With 20 files when asked, 21 later still passes and 22 fails.
        QTest::qWait(600);
        afterAWhile = writtenNow();
        return IDOK;
    };
    int done = 0;
    master.OnFileDone = [&] {
        // The 32nd small file hands a batch to a writer: the question comes right then.
        if (++done == 32) master.NextClick();
    };
    master.show();
    master.NextClick();
    master.SaveOptionsPage()->PathEdit()->setText(QString::fromStdString(out_));
    master.NextClick();
    ASSERT_EQ(master.ActivePage(), rpFinish);
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_TRUE(master.Result().Stopped);
    EXPECT_LE(afterAWhile - atQuestion, 1) << atQuestion << " written when asked, " << afterAWhile << " later";
    EXPECT_GE(writtenNow(), 32) << "the files read before the stop are written after it";
}

TEST_F(RecoveryWizard, EveryHookIsPutBackWhenTheWizardCloses)
{
    // One hook is set and others are empty beforehand, so the test covers both kinds of restoring:
    // the old handler back in place, and empty again.
    int ownProgress = 0, ownSelection = 0;
    OnRecoveryProgress = [&](int64_t) { ++ownProgress; };
    OnAddRecoveryProgress = nullptr;
    FileWriterLinks.ShowChangeFirstClusterForm = nullptr;
    RecoveryMasterLink.OnGetSelectedFiles = [&](TSelectedFiles&, TFileFilter&) { ++ownSelection; };
    {
        TfRecoveryMaster master(rsRecoveryList, Docs());
        EXPECT_TRUE(bool(OnAddRecoveryProgress));
        EXPECT_TRUE(bool(FileWriterLinks.ShowChangeFirstClusterForm));
        // While the wizard lives the call reaches its handler, not the test's, so the test's own
        // counter stays at 0.
        OnRecoveryProgress(1);
        EXPECT_EQ(ownProgress, 0);
    }
    // An assertion, because the next line calls the hook and an empty one can't be called.
    ASSERT_TRUE(bool(OnRecoveryProgress));
    OnRecoveryProgress(1);
    EXPECT_EQ(ownProgress, 1);
    EXPECT_FALSE(bool(OnAddRecoveryProgress));
    EXPECT_FALSE(bool(FileWriterLinks.ShowChangeFirstClusterForm));
    TSelectedFiles s;
    TFileFilter f;
    RecoveryMasterLink.GetSelectedFiles(s, f);
    EXPECT_EQ(ownSelection, 1);
    // The handlers refer to locals of this test, so they must be gone before those locals are.
    RecoveryMasterLink.OnGetSelectedFiles = nullptr;
    OnRecoveryProgress = nullptr;
}

}  // namespace

// A folder on a file system with less room than the files need: the wizard
// asks before anything is written; on OK it goes on, and the result counts
// only what was written whole.
TEST_F(RecoveryWizard, ATargetWithTooLittleRoomAsksFirstAndCountsOnlyWholeFiles)
{
    ASSERT_GE(drive_, 0);
    const std::string small = out_ + "/small";
    fs::create_directories(small);
    // Mounting normally needs root, so a refusal skips the test instead of failing it. The file
    // system holds 24 KiB, which is 24,576 bytes.
    if (::mount("tarnwick-test", small.c_str(), "tmpfs", 0, "size=24k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
    TfRecoveryMaster master(rsFolders, Docs());
    // Captured by reference: changing it between two clicks changes the reply to the same
    // question.
    int answer = IDCANCEL;
    master.Ask = [&](const std::string& text, int, int) {
        asked_.push_back(text);
        return answer;
    };
    master.show();
    master.NextClick();
    // A subfolder that doesn't exist yet, so its absence after Cancel shows that nothing was
    // created.
    master.SaveOptionsPage()->PathEdit()->setText(QString::fromStdString(small + "/out"));
    master.NextClick();
    EXPECT_EQ(master.ActivePage(), rpSaveOptions) << "Cancel keeps the page";
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_NE(asked_[0].find("free"), std::string::npos) << asked_[0];
    EXPECT_FALSE(fs::exists(small + "/out"));

    answer = IDOK;
    master.NextClick();
    ASSERT_EQ(master.ActivePage(), rpFinish);
    const TRecoveryResult& r = master.Result();
    EXPECT_FALSE(r.Succeeded());
    EXPECT_FALSE(r.Failed.empty());
    int64_t onDisk = 0;
    int64_t files = 0;
    // The result is checked against the disk itself, so a file cut short and left behind would
    // break the equality too.
    for (const auto& e : fs::recursive_directory_iterator(small + "/out"))
        if (e.is_regular_file()) onDisk += int64_t(e.file_size()), ++files;
    EXPECT_EQ(r.BytesWritten, onDisk);
    EXPECT_EQ(r.FilesWritten, files);
    ::umount2(small.c_str(), MNT_DETACH);
}

// "Automatic close" and "Remember my choice" hold for folder runs: the
// wizard opens on the folder page and closes itself after a run that did
// everything, but stays on the result after a stopped one.
TEST_F(RecoveryWizard, RememberedFolderOutputAndAutomaticCloseAfterACompleteRunOnly)
{
    ASSERT_GE(drive_, 0);
    SettingMasterRecoveryType = 0;
    SettingMasterRecoveryRemember = true;
    SettingMasterAutoClose = true;
    for (bool stop : {false, true}) {
        SCOPED_TRACE(stop);
        TfRecoveryMaster master(rsRecoveryList, Docs());
        master.Ask = Asker();
        master.OnFileDone = [&] {
            // Only the second pass stops, so the same settings are seen with both outcomes.
            if (stop) master.NextClick();
        };
        master.show();
        ASSERT_EQ(master.ActivePage(), rpSaveOptions) << "the type page is skipped";
        // A folder for each pass, so the second run doesn't meet the files of the first.
        master.SaveOptionsPage()->PathEdit()->setText(QString::fromStdString(out_ + (stop ? "/b" : "/a")));
        master.NextClick();
        EXPECT_EQ(master.ActivePage(), rpFinish);
        EXPECT_EQ(master.Result().Succeeded(), !stop);
        // The wizard closes its window but remains a live object here, so its page and result can
        // still be read after an automatic close.
        EXPECT_EQ(master.isVisible(), stop);
    }
    // SetUp doesn't touch these two, so they are put back here for the tests that follow.
    SettingMasterRecoveryRemember = false;
    SettingMasterAutoClose = false;
}
