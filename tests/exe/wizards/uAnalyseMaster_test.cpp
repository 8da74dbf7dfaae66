// The analysis wizard driven as a user would, on the NTFS fixture and on
// drives made by hand, under the offscreen platform.
#include "exe/wizards/uAnalyseMaster.h"

#include <QScopeGuard>
#include <QTest>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QTreeWidget>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>

#include "engine/base/e_uReaderTable.h"
#include "engine/discovery/e_uDiskImages.h"
#include "engine/catalog/e_uFolders.h"
#include "engine/base/e_uReaderTable.h"
#include "engine/ext/e_uExtX.h"
#include "engine/fat/e_uFAT.h"
#include "engine/ntfs/e_uNTFS.h"
#include "exe/wizards/uMasterPages.h"
#include "foundation/gui/uHelpWindow.h"
#include "exe/wizards/uMasterProgress.h"
#include "foundation/uMessageHook.h"
#include "tests/engine/EngineTestSupport.h"

namespace {

// The state of the wizard's buttons in one value, in the order Back visible, Back enabled, Next
// enabled, Close enabled; the default comparison lets a test check all four at once.
struct Buttons {
    bool backVisible, backEnabled, nextEnabled, closeEnabled;
    bool operator==(const Buttons&) const = default;
};

Buttons ButtonsOf(const TfAnalyseMaster& m)
{
    // isHidden reports whether the button itself was hidden, so the answer does not depend on its
    // parents being on screen.
    return {!m.BackButton()->isHidden(), m.BackButton()->isEnabled(), m.NextButton()->isEnabled(),
            m.CloseButton()->isEnabled()};
}

// Gives each test an empty folder tree, no analysis links and a way to answer the wizard's
// questions without a dialog. Drives, Files, Folders and the hooks are global, so whatever a test
// sets there has to be undone before the next one.
class WizardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Folders.Reset();
        Folders.AttachToCatalog();
        // The table's first use joins the carver to the links; these tests set their own.
        AllFileSystemReaders();
        savedLinks_ = AnalyseDriverLinks;
        // With the links empty, neither the partition search nor the carver is available until a
        // test sets them.
        AnalyseDriverLinks = {};
    }
    void TearDown() override
    {
        // The hooks set by tests capture locals of the test body, which are gone by now; they must
        // not be called again.
        Files.OnAdded = nullptr;
        Folders.Reset();
        // The links are joined once per process: later tests need them back.
        AnalyseDriverLinks = savedLinks_;
        OnAnalyseProgress = nullptr;
    }
    decltype(AnalyseDriverLinks) savedLinks_;

    // The NTFS fixture as a volume with its node in the tree, as the window adds it.
    int32_t AddNtfsVolume()
    {
        const std::string path = FixturePath("ntfs-basic.img");
        // -1 tells the caller that the fixture is not there; callers assert on it before using the
        // number.
        if (path.empty()) return -1;
        const int64_t bytes = static_cast<int64_t>(std::filesystem::file_size(path));
        TDriveInfo drive = ImageFileRecord(path, bytes, 512, dtVolume);
        drive.FileSystem = fsNTFS;
        drive.Caption = "ntfs-basic";
        const int32_t n = Drives.Add(drive, false);
        Folders.AddParent(drive.Caption, n, CLUSTER_ROOT_DIR, -1, Folders.AddMountedPartitions());
        return n;
    }
    // Adds a drive to the catalog only, without a node in the tree and without data behind it; the
    // number returned is its index in Drives.List.
    int32_t AddDrive(TDriveTypes types, TFileSystem fs, const std::string& caption)
    {
        TDriveInfo d;
        d.DriveTypes = types;
        d.FileSystem = fs;
        d.Caption = caption;
        return Drives.Add(d, false);
    }

    engine_test::EngineState state_;
    std::vector<std::string> asked_;
    // Answers the wizard's questions in turn (OK when the list runs out).
    std::vector<int> answers_;
    // The returned function records the question and takes the next prepared answer. It captures
    // the fixture, so a test may fill answers_ after handing it over, as long as this happens
    // before the question is asked.
    TMasterAsk Asker()
    {
        return [this](const std::string& text, int, int) {
            asked_.push_back(text);
            if (answers_.empty()) return IDOK;
            const int a = answers_.front();
            answers_.erase(answers_.begin());
            return a;
        };
    }
};

TEST_F(WizardTest, WalksEveryPageAndAnalysesTheChosenVolume)
{
    const int32_t ntfs = AddNtfsVolume();
    ASSERT_GE(ntfs, 0) << "fixture missing";
    AddDrive({dtPhysical}, fsUnknown, "Disk 0");
    int selectedComputer = 0;
    // Opened without a node, the wizard starts at the welcome page; the last argument is a
    // callback that is counted to see how often the wizard calls it.
    TfAnalyseMaster master(nullptr, {}, [&] { ++selectedComputer; });
    master.Ask = Asker();
    master.show();

    EXPECT_EQ(master.ActivePage(), mpWelcome);
    EXPECT_EQ(ButtonsOf(master), (Buttons{false, true, true, true}));

    master.NextClick();
    ASSERT_EQ(master.ActivePage(), mpChooseDrive);
    const std::vector<int32_t> listed = master.ChooseDrivePage()->ListedDrives();
    EXPECT_EQ(std::set<int32_t>(listed.begin(), listed.end()), (std::set<int32_t>{0, 1}));
    // Clears whatever the page chose by itself, to reach the state without a choice.
    master.ChooseDrivePage()->List()->clearSelection();
    EXPECT_EQ(ButtonsOf(master), (Buttons{true, true, false, true}));
    master.NextClick();  // without a choice: warned, still here
    EXPECT_EQ(master.ActivePage(), mpChooseDrive);
    EXPECT_EQ(asked_.size(), 1u);
    ASSERT_TRUE(master.ChooseDrivePage()->SelectDrive(ntfs));
    EXPECT_EQ(ButtonsOf(master), (Buttons{true, true, true, true}));

    master.NextClick();
    ASSERT_EQ(master.ActivePage(), mpAnalyseType);
    EXPECT_EQ(ButtonsOf(master), (Buttons{true, true, true, true}));
    EXPECT_TRUE(master.AnalyseTypePage()->FastButton()->isChecked());

    // Page 3 as it stands while the reader runs.
    std::optional<Buttons> running;
    QString stopCaption;
    // The reader calls this for added files while NextClick is still running, which is the moment
    // to see the progress page at work; later calls return at once because the state is already
    // stored.
    Files.OnAdded = [&](int64_t) {
        if (running) return;
        running = ButtonsOf(master);
        stopCaption = master.NextButton()->text();
        EXPECT_EQ(master.ActivePage(), mpProgress);
    };
    master.NextClick();
    ASSERT_TRUE(running.has_value());
    // During the run Next serves as the Stop button, so it stays enabled while Back and Close are
    // off.
    EXPECT_EQ(*running, (Buttons{true, false, true, false}));
    EXPECT_NE(stopCaption, master.BackButton()->text());

    EXPECT_EQ(master.ActivePage(), mpFinish);
    EXPECT_TRUE(master.MasterResult());
    EXPECT_EQ(selectedComputer, 1);
    EXPECT_EQ(master.AnalyseObject().DriveNumber, ntfs);
    EXPECT_FALSE(PartRecAnalyseInfo.FullAnalyse);
    EXPECT_EQ(Drives.List[size_t(ntfs)].Analysed, aiFull);
    std::set<std::string> paths;
    for (const engine_test::Entry& e : engine_test::EntriesOf(ntfs)) paths.insert(e.path);
    EXPECT_TRUE(paths.count("$dollar.txt") && paths.count("ads/host.txt")) << "the catalog holds the volume's files";
    EXPECT_EQ(master.ProgressPage()->Bar()->value(), 100);
    // isVisibleTo asks about the label relative to its page, so the answer holds even when the
    // page itself is not on screen.
    EXPECT_FALSE(master.FinishPage()->DrivesLabel()->isVisibleTo(master.FinishPage()))
        << "a fast analysis of a volume counts no drives";
    EXPECT_EQ(ButtonsOf(master), (Buttons{true, true, true, false}));
    EXPECT_EQ(master.Heading(), QStringLiteral("Analysis complete"));
    EXPECT_EQ(master.FinishPage()->InfoLabel()->text(), QStringLiteral("The analysis has ended."));

    // Back skips the progress and type pages and returns to the choice of the drive.
    master.BackClick();
    EXPECT_EQ(master.ActivePage(), mpChooseDrive);
    EXPECT_EQ(master.ChooseDrivePage()->ChosenObject().DriveNumber, ntfs) << "the choice is kept";
}

TEST_F(WizardTest, OpenedOnADriveStartsAtTheTypePageWithoutBack)
{
    const int32_t ntfs = AddNtfsVolume();
    ASSERT_GE(ntfs, 0);
    // A node passed to the constructor is the drive to analyse, so the welcome and drive pages are
    // left out and there is nothing for Back to lead to at first.
    TTreeNode* node = Folders.GetRootNode(ntfs);
    ASSERT_NE(node, nullptr);
    int selectedComputer = 0;
    TfAnalyseMaster master(node, {}, [&] { ++selectedComputer; });
    master.show();
    EXPECT_EQ(master.ActivePage(), mpAnalyseType);
    EXPECT_EQ(ButtonsOf(master), (Buttons{false, true, true, true}));
    master.NextClick();
    EXPECT_EQ(master.ActivePage(), mpFinish);
    EXPECT_EQ(selectedComputer, 0) << "the view stays where the user opened the drive";
    EXPECT_EQ(ButtonsOf(master), (Buttons{true, true, true, false})) << "Back leads to the type page";
    master.NextClick();
    EXPECT_EQ(master.result(), QDialog::Accepted);
}

TEST_F(WizardTest, TheDrivePageChoosesTheDriveTheWindowShowsSelected)
{
    // Whole-disk images only: no volume for the page's own default.
    const auto image = [](const char* fixture, const char* caption) {
        const std::string path = FixturePath(fixture);
        TDriveInfo d = ImageFileRecord(path, int64_t(std::filesystem::file_size(path)), 512, dtPhysical);
        d.DriveTypes.Include(dtMounted);
        d.Caption = caption;
        return Drives.Add(d, false);
    };
    const int32_t first = image("drives-mbr.img", "first image");
    const int32_t second = image("drives-gpt.img", "second image");
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    int32_t preferred = second;
    OnMasterPreferredDrive = [&preferred] { return preferred; };
    // Clears the hook on every way out, including a failed ASSERT, because it refers to the local
    // preferred.
    const auto reset = qScopeGuard([] { OnMasterPreferredDrive = nullptr; });
    // The second drive comes first, since the page's own default is the first one and would hide a
    // hook that is ignored. With -1 the hook names no drive and the page falls back to the first.
    for (const int32_t want : {second, first, int32_t(-1)}) {
        preferred = want;
        TfAnalyseMaster master(nullptr, {}, {});
        master.show();
        master.NextClick();
        ASSERT_EQ(master.ActivePage(), mpChooseDrive);
        EXPECT_EQ(master.ChooseDrivePage()->ListedDrives().size(), 2u);
        EXPECT_TRUE(master.NextButton()->isEnabled()) << "a drive is chosen, so Next is open";
        EXPECT_EQ(master.ChooseDrivePage()->ChosenObject().DriveNumber, want < 0 ? first : want);
    }
}

TEST_F(WizardTest, F1OpensThePageOfThePageShown)
{
    AddDrive({dtPhysical}, fsUnknown, "image");
    std::vector<std::string> pages;
    OnShowHelpFile = [&pages](const std::string& file) { pages.push_back(std::filesystem::path(file).filename()); };
    const auto unhook = qScopeGuard([] { OnShowHelpFile = nullptr; });
    TfAnalyseMaster master(nullptr, {}, {});
    master.show();
    master.activateWindow();
    // Activation is asynchronous and shortcuts depend on the active window, so the test waits
    // before it sends a key.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&master));
    QTest::keyClick(master.windowHandle(), Qt::Key_F1);
    master.NextClick();
    QTest::keyClick(master.windowHandle(), Qt::Key_F1);
    master.findChild<QPushButton*>(QStringLiteral("btnHelp"))->click();
    EXPECT_EQ(pages, (std::vector<std::string>{"master_introduction.html", "master_choose_drive.html",
                                               "master_choose_drive.html"}));
}

TEST_F(WizardTest, StopHalfwayKeepsTheBarWhereItStopped)
{
    const int32_t ntfs = AddNtfsVolume();
    ASSERT_GE(ntfs, 0);
    TTreeNode* node = Folders.GetRootNode(ntfs);
    TfAnalyseMaster master(node, {}, {});
    master.Ask = Asker();
    answers_ = {IDCANCEL, IDOK};  // the first Stop is taken back, the second stands
    master.show();
    int added = 0;
    double stoppedAt = -1;
    // Runs inside the reader, so both Stops come from within the NextClick that started the
    // analysis. At the 10th file Next is answered with Cancel and the run goes on; at the 40th
    // reject is answered with OK and the position is read right after it.
    Files.OnAdded = [&](int64_t) {
        ++added;
        if (added == 10) master.NextClick();  // Stop, answered Cancel: the run goes on
        if (added == 40) {
            master.reject();  // the close box: Stop with its question, not a close
            stoppedAt = master.ProgressPage()->AnalysePosition();
        }
    };
    master.NextClick();
    EXPECT_EQ(asked_.size(), 2u);
    EXPECT_GE(added, 40);
    // The reader may add some more files before it notices the Stop, so the bound leaves room
    // above 40.
    EXPECT_LT(added, 150) << "the run ended soon after the Stop";
    EXPECT_TRUE(master.isVisible()) << "closing during the run only stops it";
    EXPECT_EQ(master.ActivePage(), mpFinish);
    EXPECT_TRUE(master.MasterResult());
    EXPECT_NE(Drives.List[size_t(ntfs)].Analysed, aiFull);
    ASSERT_GT(stoppedAt, 0);
    ASSERT_LT(stoppedAt, 1);
    // The cast cuts off: a position of 0.379 gives 37 on the bar and in the label.
    EXPECT_EQ(master.ProgressPage()->Bar()->value(), static_cast<int>(stoppedAt * 100));
    EXPECT_EQ(master.ProgressPage()->ProgressLabel()->text(), QStringLiteral("%1%").arg(static_cast<int>(stoppedAt * 100)));
    // The result says it was stopped, and where; never that the analysis completed.
    EXPECT_EQ(master.Outcome(), moStopped);
    EXPECT_EQ(master.Heading(), QStringLiteral("Analysis stopped"));
    EXPECT_EQ(master.FinishPage()->InfoLabel()->text(),
              QStringLiteral("The analysis was stopped at %1. Only what was found until then is shown.")
                  .arg(master.ProgressPage()->ProgressLabel()->text()));
}

TEST_F(WizardTest, AFastAnalysisThatFindsNothingOnADiskOffersTheFullOne)
{
    const int32_t disk = AddDrive({dtPhysical}, fsUnknown, "wiped disk");
    // AddDrive makes no node, but this test opens the wizard through GetRootNode, so the disk gets
    // one here.
    Folders.AddParent("wiped disk", disk, CLUSTER_ROOT_DIR, -1, Folders.AddPhysicalDrives());
    const int32_t ntfs = AddNtfsVolume();
    ASSERT_GE(ntfs, 0);
    // An empty partition search is enough: the full analysis can be chosen once the link is set,
    // and the fast runs below need no result from it.
    AnalyseDriverLinks.PartRecCheckForNewPartition = [](int32_t, int64_t, const TByteDynArray&, int64_t) {};
    struct Case {
        int32_t drive;
        TMasterOutcome outcome;
        const char* info;
    } cases[] = {
        {disk, moNothingOnDisk, "No volume with a known file system was found on this disk"},
        {ntfs, moEnded, "The analysis has ended."},
    };
    // Both drives go through the same fast run. On the disk nothing is found, which moves the type
    // page to the full analysis; on the volume the run simply ends and the fast choice stays.
    for (const Case& c : cases) {
        TfAnalyseMaster master(Folders.GetRootNode(c.drive), {}, {});
        master.Ask = Asker();
        master.show();
        ASSERT_TRUE(master.AnalyseTypePage()->ChooseType("fast"));
        master.NextClick();
        ASSERT_EQ(master.ActivePage(), mpFinish);
        EXPECT_TRUE(master.BackButton()->isEnabled()) << "the page's advice needs Back";
        EXPECT_EQ(master.Outcome(), c.outcome);
        EXPECT_EQ(master.Heading(), QStringLiteral("Analysis complete"));
        EXPECT_TRUE(master.FinishPage()->InfoLabel()->text().startsWith(QString::fromUtf8(c.info)))
            << master.FinishPage()->InfoLabel()->text().toStdString();
        master.BackClick();
        ASSERT_EQ(master.ActivePage(), mpAnalyseType);
        // Nothing found: Back comes to the full analysis of the same drive.
        EXPECT_EQ(master.AnalyseTypePage()->FullButton()->isChecked(), c.outcome == moNothingOnDisk);
    }
    // The rule by itself, without a wizard: a first argument of true gives moStopped, although the
    // last one, 0, is the same in all three calls.
    EXPECT_EQ(MasterOutcome(false, false, false, 0), moNothing);
    EXPECT_EQ(MasterOutcome(false, true, true, 0), moEnded) << "a full analysis points nowhere else";
    EXPECT_EQ(MasterOutcome(true, false, true, 0), moStopped);
}

TEST_F(WizardTest, TheTestChannelChoosesEachAnalysisType)
{
    const int32_t ntfs = AddNtfsVolume();
    ASSERT_GE(ntfs, 0);
    TfrmMasterAnalyseType page;
    page.PrepareInfo(ntfs);
    EXPECT_EQ(page.ChosenType(), "fast");
    EXPECT_FALSE(page.ChooseType("full")) << "no full analysis without the partition search";
    AnalyseDriverLinks.PartRecCheckForNewPartition = [](int32_t, int64_t, const TByteDynArray&, int64_t) {};
    // The link set above opens the full analysis but not the deep one, which needs the two carver
    // links set further down.
    EXPECT_FALSE(page.ChooseType("deep")) << "no deep analysis without the carver";
    ASSERT_TRUE(page.ChooseType("full"));
    EXPECT_EQ(page.ChosenType(), "full");
    TPartRecAnalyseInfo info = page.PartRecAnalyseInfo();
    EXPECT_TRUE(info.FullAnalyse);
    EXPECT_FALSE(info.DeepAnalyse);
    // A box can stand for several file systems; masking with its set and comparing shows that the
    // whole set is included, not just a part. With bits 6 in the box, 7 passes and 5 does not.
    for (const TAnalyseTypeBox& box : page.Boxes())
        EXPECT_EQ(info.AnalyseTypes.Raw() & box.Systems.Raw(), box.Systems.Raw()) << box.Name << " is searched";
    AnalyseDriverLinks.DeepAnalyseSystem = [](const TByteDynArray&, int64_t, int64_t) {};
    AnalyseDriverLinks.DoBeforeDeepAnalyse = [](int32_t) { return true; };
    ASSERT_TRUE(page.ChooseType("deep"));
    EXPECT_EQ(page.ChosenType(), "deep");
    EXPECT_TRUE(page.PartRecAnalyseInfo().DeepAnalyse);
    ASSERT_TRUE(page.ChooseType("fast"));
    EXPECT_FALSE(page.PartRecAnalyseInfo().FullAnalyse);
    EXPECT_FALSE(page.ChooseType("quick"));
}

TEST_F(WizardTest, TypePageProposesByDriveKind)
{
    const int32_t fat = AddDrive({dtVolume}, fsFAT32, "fat");
    const int32_t ext = AddDrive({dtVolume}, fsExt4, "ext");
    const int32_t ntfs = AddDrive({dtVolume}, fsNTFS, "ntfs");
    const int32_t disk = AddDrive({dtPhysical}, fsUnknown, "disk");
    // The disk knows two volumes while the bare disk has none; both must still propose the fast
    // analysis.
    Drives.List[size_t(disk)].Volumes = {fat, ext};
    const int32_t bare = AddDrive({dtPhysical}, fsUnknown, "bare disk");
    const int32_t gap = AddDrive({dtVolume}, fsUnknown, "unallocated");

    // First as an engine without the partition search of the full scan
    // (registering the readers links it).
    AllFileSystemReaders();
    AnalyseDriverLinks.PartRecCheckForNewPartition = nullptr;
    TfrmMasterAnalyseType page;
    // SystemBoxes and Boxes run in parallel: the check box at index i belongs to the type at index
    // i.
    auto ticked = [&page] {
        std::set<std::string> names;
        for (size_t i = 0; i < page.SystemBoxes().size(); ++i)
            if (page.SystemBoxes()[i]->isChecked()) names.insert(page.Boxes()[i].Name);
        return names;
    };
    // Every file system the program reads is searched by default: a lost
    // partition need not be of the kind the drive shows now.
    std::set<std::string> every;
    for (const TAnalyseTypeBox& box : page.Boxes()) every.insert(box.Name);
    for (const char* name : {"FAT", "exFAT", "NTFS", "ReFS", "APFS", "HFS+", "Ext", "XFS", "Btrfs", "ReiserFS", "UFS",
                             "HikvisionFS"})
        EXPECT_TRUE(every.count(name)) << name;
    struct Case {
        int32_t drive;
        bool fast, fastEnabled;
    } cases[] = {
        {ntfs, true, true},
        {disk, true, true},
        {bare, true, true},
        {gap, false, false},
    };
    for (const Case& c : cases) {
        page.PrepareInfo(c.drive);
        const std::string caption = Drives.List[size_t(c.drive)].Caption;
        EXPECT_EQ(page.FastButton()->isChecked(), c.fast) << caption;
        EXPECT_EQ(page.FastButton()->isEnabled(), c.fastEnabled) << caption;
        EXPECT_EQ(ticked(), every) << caption;
        EXPECT_TRUE(page.DeepBox()->isChecked()) << caption;
        EXPECT_FALSE(page.FullButton()->isEnabled()) << caption << ": no full scan without the partition search";
    }

    // Once the engine scans, the full choice opens and drives the analysis info.
    AnalyseDriverLinks.PartRecCheckForNewPartition = [](int32_t, int64_t, const TByteDynArray&, int64_t) {};
    bool next = true;
    // The page reports through this callback whether Next may be used; next keeps the last report.
    page.OnSetNextEnabled = [&next](QWidget*, bool enabled) { next = enabled; };
    page.PrepareInfo(ntfs);
    for (QCheckBox* box : page.SystemBoxes()) EXPECT_FALSE(box->isEnabled()) << "greyed while fast";
    EXPECT_FALSE(page.PartRecAnalyseInfo().FullAnalyse);
    EXPECT_TRUE(page.PartRecAnalyseInfo().AnalyseTypes.Empty()) << "fast stores no set, whatever is ticked";
    page.FullButton()->setChecked(true);
    for (QCheckBox* box : page.SystemBoxes()) EXPECT_TRUE(box->isEnabled());
    EXPECT_FALSE(page.DeepBox()->isEnabled()) << "no carver yet";
    TPartRecAnalyseInfo info = page.PartRecAnalyseInfo();
    EXPECT_TRUE(info.FullAnalyse);
    EXPECT_TRUE(info.AnalyseTypes.Contains(fsNTFS));
    EXPECT_TRUE(info.AnalyseTypes.Contains(fsFAT32)) << "every file system is looked for";
    // The tick counts here, not the enabled state: the box is ticked but greyed without the
    // carver.
    EXPECT_TRUE(info.DeepAnalyse) << "the deep choice is stored for the carver";
    // The page reports the changes; with the last box off the set is empty and Next closes, and a
    // single tick opens it again.
    for (QCheckBox* box : page.SystemBoxes()) box->setChecked(false);
    EXPECT_FALSE(next) << "full with nothing to look for";
    page.SystemBoxes().back()->setChecked(true);
    EXPECT_TRUE(next);
}

TEST_F(WizardTest, TheMainWindowGetsTheProgressBackInEveryOutcome)
{
    std::vector<double> statusBar;
    auto hook = [&statusBar](double x) { statusBar.push_back(x); };
    // Each run replaces OnAnalyseProgress, as a wizard would, and ends in its own way: true, false
    // or an exception.
    const TMasterRun outcomes[] = {
        [](TAnalyseChosenObject&) {
            OnAnalyseProgress = [](double) {};
            return true;
        },
        [](TAnalyseChosenObject&) {
            OnAnalyseProgress = [](double) {};
            return false;
        },
        [](TAnalyseChosenObject&) -> bool {
            OnAnalyseProgress = [](double) {};
            throw std::runtime_error("wizard failed");
        },
    };
    // 1 shown, 0 closed, -1 a fault that goes on to the application's boundary.
    const int expected[] = {1, 0, -1};
    for (size_t i = 0; i < std::size(outcomes); ++i) {
        TAnalyseChosenObject chosen;
        statusBar.clear();
        // The exception has to come through, yet the hook must be restored on that way as well.
        if (expected[i] < 0) {
            EXPECT_THROW(RunAnalyseMasterFromMain(outcomes[i], hook, chosen), std::runtime_error);
        } else {
            EXPECT_EQ(RunAnalyseMasterFromMain(outcomes[i], hook, chosen), expected[i] == 1);
        }
        // Stops before an empty hook is called. The value sent through it must arrive in statusBar
        // once, which proves that the outer hook is back and not the one the run left behind.
        ASSERT_TRUE(OnAnalyseProgress) << i;
        OnAnalyseProgress(0.25);
        EXPECT_EQ(statusBar, std::vector<double>{0.25}) << i;
    }
}

}  // namespace

// The drive page's options: each tool follows the chosen drive, and closing
// a mounted image through the menu removes it from the page after the question.
TEST_F(WizardTest, DrivePageToolsFollowTheChosenDrive)
{
    const int32_t volume = AddDrive({dtVolume}, fsNTFS, "volume");
    const int32_t mounted = AddDrive({dtVolume, dtMounted}, fsFAT32, "mounted image");
    TfrmMasterChooseDrive page;
    page.PrepareInfo();
    // Finds a menu entry by the start of its caption with the accelerator marks removed, so that
    // the letter chosen or anything after the words does not matter; null if there is none.
    auto item = [&page](const char* caption) -> QAction* {
        for (QAction* a : page.OptionsMenu()->actions())
            if (a->text().remove(QLatin1Char('&')).startsWith(QString::fromUtf8(caption))) return a;
        return nullptr;
    };
    QAction* closeDisk = item("Close disk");
    QAction* createImage = item("Create disk image");
    QAction* findPartitions = item("Find partitions");
    ASSERT_TRUE(closeDisk && createImage && findPartitions);

    ASSERT_TRUE(page.SelectDrive(volume));
    EXPECT_TRUE(createImage->isEnabled());
    EXPECT_FALSE(closeDisk->isEnabled()) << "a volume of the system is not closed";
    EXPECT_TRUE(findPartitions->isEnabled());
    ASSERT_TRUE(page.SelectDrive(mounted));
    EXPECT_FALSE(createImage->isEnabled()) << "no image of an image";
    EXPECT_TRUE(closeDisk->isEnabled());

    std::vector<std::string> asked;
    int answer = IDCANCEL;
    // Without a wizard there is no Ask to set, so the question comes through the global message
    // hook; answer is captured by reference and can change between the two triggers.
    OnShowMessageBox = [&](const std::string& text, int, int) {
        asked.push_back(text);
        return answer;
    };
    closeDisk->trigger();
    EXPECT_EQ(Drives.Count(), 2);  // declined
    answer = IDOK;
    closeDisk->trigger();
    // Taken off before the ASSERT below can leave the test, since the hook refers to locals.
    OnShowMessageBox = nullptr;
    EXPECT_EQ(asked.size(), 2u);
    ASSERT_EQ(Drives.Count(), 1);
    EXPECT_EQ(Drives.List[0].Caption, "volume");
}
