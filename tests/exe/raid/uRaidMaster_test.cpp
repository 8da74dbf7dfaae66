// The RAID wizard driven as a user would, under the offscreen platform: the
// page flow per method, editing an array, and how a search ends (nothing
// found, stopped before and after a configuration).
#include "exe/raid/uRaidMaster.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <algorithm>
#include <filesystem>

#include "engine/drives/e_uDrives.h"
#include "exe/raid/uRaidManual.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uLanguage.h"
#include "foundation/uMessageHook.h"
#include "foundation/uMessageLoop.h"
#include "foundation/uSettings.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/Fixtures.h"

using engine_test::EngineState;

namespace {

struct Asked {
    std::string Text;
    int Icon;
};

class RaidWizardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        IsAnalysing = false;
        // The search lets the window's events run, as the program's loop does.
        OnProcessMessages = [] { QCoreApplication::processEvents(); };
    }
    void TearDown() override
    {
        OnProcessMessages = nullptr;
        for (const std::string& p : images_) std::filesystem::remove(p);
    }
    // A blank member image in the drive list, as a mounted disk.
    int32_t AddBlankMember(const std::string& name)
    {
        const std::string dir = MakeTempDir("raidwizard");
        const std::string path = dir + "/" + name;
        if (!WriteWholeFile(path, std::vector<uint8_t>(size_t(2) << 20))) return -1;
        images_.push_back(path);
        if (!Drives.Mount(path)) return -1;
        for (int32_t n = 0; n < Drives.Count(); ++n)
            if (Drives.List[size_t(n)].Drive == path) return n;
        return -1;
    }
    std::unique_ptr<TfRaidMaster> Open(int32_t edit = -1)
    {
        auto m = std::make_unique<TfRaidMaster>(edit);
        m->Ask = [this](const std::string& text, int icon, int) {
            asked_.push_back({text, icon});
            if (answers_.empty()) return IDOK;
            const int a = answers_.front();
            answers_.erase(answers_.begin());
            return a;
        };
        m->show();
        QApplication::processEvents();
        return m;
    }
    // Keeps only the given drives checked on the member page.
    static void CheckOnly(TfRaidMaster& m, const std::vector<int32_t>& drives)
    {
        for (int32_t n : m.SelectDrivesPage()->ListedDrives())
            m.SelectDrivesPage()->SetDriveChecked(n, std::find(drives.begin(), drives.end(), n) != drives.end());
    }
    std::vector<std::string> images_;
    std::vector<Asked> asked_;
    std::vector<int> answers_;
};

}  // namespace

TEST_F(RaidWizardTest, NextAndBackWalkThePagesOfEachMethod)
{
    EngineState state;
    IsAnalysing = false;
    struct Case {
        TRaidAnalyseType method;
        std::vector<int> forward;  // pages reached by Next from the method page
        std::vector<int> backward; // pages reached by Back from the last one
    } cases[] = {
        {ratSearchAuto, {rpSelectDrives}, {rpAnalyseType, rpWelcome}},
        {ratSearchVendor, {rpVendor, rpSelectDrives}, {rpVendor, rpAnalyseType, rpWelcome}},
        {ratBuildManual, {rpManual}, {rpAnalyseType, rpWelcome}},
    };
    for (const Case& c : cases) {
        auto m = Open();
        EXPECT_EQ(m->ActivePage(), rpWelcome);
        EXPECT_TRUE(m->BackButton()->isHidden());
        m->NextClick();
        ASSERT_EQ(m->ActivePage(), rpAnalyseType);
        m->AnalyseTypePage()->SetRaidAnalyseType(c.method);
        for (int page : c.forward) {
            m->NextClick();
            EXPECT_EQ(m->ActivePage(), page) << "method " << int(c.method);
        }
        for (int page : c.backward) {
            m->BackClick();
            EXPECT_EQ(m->ActivePage(), page) << "method " << int(c.method);
        }
    }
}

TEST_F(RaidWizardTest, NoAutodetectedArrayHidesTheFourthMethod)
{
    EngineState state;
    IsAnalysing = false;
    auto m = Open();
    m->NextClick();
    EXPECT_FALSE(m->AnalyseTypePage()->AutodetectedOffered());
    m->AnalyseTypePage()->SetRaidAnalyseType(ratAutodetected);
    EXPECT_EQ(m->AnalyseTypePage()->RaidAnalyseType(), ratSearchAuto);
}

TEST_F(RaidWizardTest, EditingOpensOnTheParametersWithoutBack)
{
    EngineState state;
    IsAnalysing = false;
    TDriveInfo array;
    array.Caption = array.Drive = "RAID 1";
    array.DriveTypes.Include(dtRaid);
    array.DriveTypes.Include(dtPhysical);
    array.Details().RaidInfo.RaidType = rt0;
    array.Details().RaidInfo.BlockSize = 65536;
    array.Details().RaidInfo.Disks = {{-1, 0, 1 << 20}, {-1, 0, 1 << 20}};
    const int32_t n = Drives.Add(array, false);
    auto m = Open(n);
    EXPECT_EQ(m->ActivePage(), rpManual);
    EXPECT_TRUE(m->BackButton()->isHidden());
    EXPECT_EQ(m->Method(), ratBuildManual);
    m->BackClick();
    EXPECT_EQ(m->ActivePage(), rpManual);
}

TEST_F(RaidWizardTest, MoreDisksCheckedThanCountedStaysOnThePage)
{
    EngineState state;
    IsAnalysing = false;
    const int32_t a = AddBlankMember("a.img"), b = AddBlankMember("b.img"), c = AddBlankMember("c.img");
    ASSERT_TRUE(a >= 0 && b >= 0 && c >= 0);
    auto m = Open();
    m->NextClick();
    m->NextClick();
    ASSERT_EQ(m->ActivePage(), rpSelectDrives);
    CheckOnly(*m, {a, b, c});
    EXPECT_EQ(m->SelectDrivesPage()->Count(), 2);
    m->NextClick();
    EXPECT_EQ(m->ActivePage(), rpSelectDrives);
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_EQ(asked_[0].Icon, MB_ICONINFORMATION);
    // Five counted, three checked: two missing members.
    m->SelectDrivesPage()->SetCount(5);
    const std::vector<TRaidDisk> disks = m->SelectDrivesPage()->GetCheckedDisks(true);
    ASSERT_EQ(disks.size(), 5u);
    EXPECT_EQ(disks[2].DriveNumber, c);
    EXPECT_EQ(disks[3].DriveNumber, -1);
    EXPECT_EQ(disks[4].DriveNumber, -1);
    // A count of 1 is allowed to be typed; it does not refuse Next by itself.
    CheckOnly(*m, {a});
    m->SelectDrivesPage()->SetCount(1);
    EXPECT_EQ(m->SelectDrivesPage()->Count(), 2);
}

// The member page checks the disks metadata marks as members of one array,
// and counts that array's members; nothing marked, nothing checked.
// The member page offers disks and images, never the unallocated space
// between an image's partitions; nor does the manual page's list of disks.
TEST_F(RaidWizardTest, UnallocatedSpaceIsNoMemberDisk)
{
    EngineState state;
    IsAnalysing = false;
    // 20 MiB: ext4 from 1 MiB to 10 MiB, then 10 MiB that no entry covers.
    const std::string path = FixturePath("raid/gap-disk.img");
    ASSERT_TRUE(Drives.Mount(path));
    int32_t disk = -1, gap = -1;
    for (int32_t n = 0; n < Drives.Count(); ++n) {
        if (Drives.List[size_t(n)].Drive != path) continue;
        if (Drives.IsPhysical(n)) disk = n;
        if (Drives.List[size_t(n)].ReceivedType == rtByUnallocatedSpace) gap = n;
    }
    ASSERT_GE(disk, 0);
    ASSERT_GE(gap, 0);
    auto m = Open();
    m->NextClick();
    m->AnalyseTypePage()->SetRaidAnalyseType(ratSearchAuto);
    m->NextClick();
    ASSERT_EQ(m->ActivePage(), rpSelectDrives);
    const std::vector<int32_t> listed = m->SelectDrivesPage()->ListedDrives();
    EXPECT_NE(std::find(listed.begin(), listed.end(), disk), listed.end());
    EXPECT_EQ(std::find(listed.begin(), listed.end(), gap), listed.end());

    TfrmRaidManual manual;
    manual.PrepareInfo(nullptr);
    bool diskOffered = false;
    QTreeWidget* available = manual.AvailableList();
    for (QTreeWidgetItemIterator it(available); *it; ++it) {
        const int32_t n = (*it)->data(0, Qt::UserRole).toInt();
        EXPECT_NE(n, gap);
        diskOffered = diskOffered || n == disk;
    }
    EXPECT_TRUE(diskOffered);
}

// The first page's box is the analysis wizard's start-up setting, and says so.
TEST_F(RaidWizardTest, TheWelcomeBoxIsTheAnalysisWizardsStartUpSetting)
{
    ASSERT_TRUE(LoadLanguage("English"));
    ASSERT_TRUE(LoadCommonLanguage("English"));
    const bool saved = SettingMasterShowOnStartup;
    for (const bool setting : {true, false}) {
        SettingMasterShowOnStartup = setting;
        TfrmRaidWelcome page;
        page.PrepareInfo();
        QCheckBox* box = page.findChild<QCheckBox*>();
        ASSERT_NE(box, nullptr);
        ASSERT_FALSE(Lang_Master[0].empty());
        EXPECT_NE(box->text().toStdString().find(Lang_Master[0]), std::string::npos) << box->text().toStdString();
        EXPECT_EQ(box->isChecked(), setting);
        box->click();
        EXPECT_EQ(SettingMasterShowOnStartup, !setting);
    }
    SettingMasterShowOnStartup = saved;
}

TEST_F(RaidWizardTest, OnlyMarkedMembersArePreChecked)
{
    EngineState state;
    IsAnalysing = false;
    const int32_t blank = AddBlankMember("blank.img");
    ASSERT_GE(blank, 0);
    {
        auto m = Open();
        m->NextClick();
        m->AnalyseTypePage()->SetRaidAnalyseType(ratSearchAuto);
        m->NextClick();
        ASSERT_EQ(m->ActivePage(), rpSelectDrives);
        EXPECT_FALSE(m->SelectDrivesPage()->IsDriveChecked(blank));
        EXPECT_EQ(m->SelectDrivesPage()->CheckedCount(), 0);
        EXPECT_EQ(m->SelectDrivesPage()->Count(), 2);
    }
    // Two of the four members of an md RAID 5 (left-asymmetric), among the blank image.
    std::vector<int32_t> members;
    for (int k : {1, 3}) {
        const std::string path = FixturePath("raid/r5-ra." + std::to_string(k) + ".img");
        ASSERT_TRUE(Drives.Mount(path));
        for (int32_t n = 0; n < Drives.Count(); ++n)
            if (Drives.List[size_t(n)].Drive == path && Drives.IsPhysical(n)) members.push_back(n);
    }
    ASSERT_EQ(members.size(), 2u);
    auto m = Open();
    m->NextClick();
    m->AnalyseTypePage()->SetRaidAnalyseType(ratSearchAuto);
    m->NextClick();
    ASSERT_EQ(m->ActivePage(), rpSelectDrives);
    for (int32_t n : members) EXPECT_TRUE(m->SelectDrivesPage()->IsDriveChecked(n)) << n;
    EXPECT_FALSE(m->SelectDrivesPage()->IsDriveChecked(blank));
    EXPECT_EQ(m->SelectDrivesPage()->CheckedCount(), 2);
    EXPECT_EQ(m->SelectDrivesPage()->Count(), 4);  // the two lost members counted
}

// Without metadata the members are told by their content: the two halves of
// an ext4 volume striped in 64 KiB chunks 1 MiB into two images of one size,
// among a blank image of that size and an image holding a volume of its own.
TEST_F(RaidWizardTest, MembersWithoutMetadataArePreCheckedByTheirContent)
{
    EngineState state;
    IsAnalysing = false;
    const std::vector<uint8_t> volume = ReadWholeFile(FixturePath("raid/layout-ext4.img"));
    ASSERT_GT(volume.size(), size_t(1) << 20);
    constexpr size_t kChunk = 65536, kOffset = size_t(1) << 20;
    const size_t rows = (volume.size() + 2 * kChunk - 1) / (2 * kChunk);
    std::vector<std::vector<uint8_t>> halves(2, std::vector<uint8_t>(kOffset + rows * kChunk, 0));
    for (size_t at = 0; at < volume.size(); at += kChunk)
        std::copy_n(volume.begin() + std::ptrdiff_t(at), std::min(kChunk, volume.size() - at),
                    halves[(at / kChunk) % 2].begin() + std::ptrdiff_t(kOffset + at / kChunk / 2 * kChunk));
    const std::string dir = MakeTempDir("raidcontent");
    const auto mount = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = dir + "/" + name;
        if (!WriteWholeFile(path, bytes) || !Drives.Mount(path)) return -1;
        images_.push_back(path);
        // The image's own record (one that starts with a volume is listed as that volume).
        for (int32_t n = 0; n < Drives.Count(); ++n)
            if (Drives.List[size_t(n)].Drive == path && !Drives.List[size_t(n)].IsSubDrive) return n;
        return -1;
    };
    const int32_t own = mount("own.img", volume);
    const int32_t first = mount("member-a.img", halves[0]);
    const int32_t blank = mount("blank.img", std::vector<uint8_t>(halves[0].size(), 0));
    const int32_t second = mount("member-b.img", halves[1]);
    for (int32_t n : {own, first, blank, second}) ASSERT_GE(n, 0);

    auto m = Open();
    m->NextClick();
    m->AnalyseTypePage()->SetRaidAnalyseType(ratSearchAuto);
    m->NextClick();
    ASSERT_EQ(m->ActivePage(), rpSelectDrives);
    TfrmRaidSelectDrives* page = m->SelectDrivesPage();
    for (int32_t n : {own, first, blank, second}) ASSERT_NE(std::ranges::count(page->ListedDrives(), n), 0) << n;
    EXPECT_TRUE(page->IsDriveChecked(first));
    EXPECT_TRUE(page->IsDriveChecked(second));
    EXPECT_FALSE(page->IsDriveChecked(own));
    EXPECT_FALSE(page->IsDriveChecked(blank));
    EXPECT_EQ(page->CheckedCount(), 2);
    EXPECT_EQ(page->Count(), 2);
}

TEST_F(RaidWizardTest, NothingFoundSaysSoAndGoesBackToTheDisks)
{
    EngineState state;
    IsAnalysing = false;
    const int32_t a = AddBlankMember("a.img"), b = AddBlankMember("b.img");
    auto m = Open();
    m->NextClick();
    m->NextClick();
    CheckOnly(*m, {a, b});
    m->NextClick();  // the search runs to its end here
    EXPECT_EQ(m->ActivePage(), rpSelectDrives);
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_EQ(asked_[0].Icon, MB_ICONINFORMATION);
    EXPECT_FALSE(IsAnalysing);
    EXPECT_EQ(m->ProgressPage()->Bar()->value(), 100);
    EXPECT_TRUE(m->NextButton()->isEnabled());
}

TEST_F(RaidWizardTest, CancelBeforeAnyConfigurationAsksAndStopsOnlyOnOk)
{
    EngineState state;
    IsAnalysing = false;
    const int32_t a = AddBlankMember("a.img"), b = AddBlankMember("b.img");
    auto m = Open();
    m->NextClick();
    m->NextClick();
    CheckOnly(*m, {a, b});
    answers_ = {IDCANCEL, IDOK};
    // Cancel twice while the search runs (once its progress moved): the first
    // answer keeps it going, the second stops it.
    bool cancelled = false, runningAfterFirst = false;
    const auto cancelTwice = [&] {
        if (cancelled || !IsAnalysing) return;
        cancelled = true;
        m->CancelClick();
        runningAfterFirst = IsAnalysing;
        m->CancelClick();
    };
    for (QStackedWidget* pages : m->findChildren<QStackedWidget*>())
        QObject::connect(pages, &QStackedWidget::currentChanged, m.get(), [&, pages] {
            TfrmRaidProgress* progress = m->ProgressPage();
            QWidget* shown = pages->currentWidget();
            if (progress && shown && (shown == progress || shown->isAncestorOf(progress)))
                QObject::connect(progress->Bar(), &QProgressBar::valueChanged, m.get(), cancelTwice);
        });
    m->NextClick();
    EXPECT_TRUE(cancelled) << "the search ended before its progress moved";
    EXPECT_TRUE(runningAfterFirst);
    ASSERT_EQ(asked_.size(), 2u);
    EXPECT_EQ(asked_[0].Icon, MB_ICONQUESTION);
    EXPECT_EQ(asked_[1].Icon, MB_ICONQUESTION);  // no "nothing found" after a stop
    EXPECT_EQ(m->ActivePage(), rpSelectDrives);
    EXPECT_FALSE(IsAnalysing);
}

TEST_F(RaidWizardTest, CancelAfterAConfigurationStopsWithoutAQuestion)
{
    EngineState state;
    int64_t now = 0;
    TfrmRaidProgress page(nullptr, [&] { return now; });
    std::vector<int> answers;
    page.Ask = [&](const std::string&, int, int) {
        now += 30000;  // the question stays open for half a minute
        answers.push_back(IDCANCEL);
        return IDCANCEL;
    };
    page.PrepareInfo();
    IsAnalysing = true;
    now += 4000;
    EXPECT_FALSE(page.Stop());
    EXPECT_TRUE(IsAnalysing);
    now += 1000;
    page.UpdateTime();
    EXPECT_NE(page.TimeLabel()->text().indexOf(QStringLiteral("0:00:05")), -1) << page.TimeLabel()->text().toStdString();

    TRaidFound found;
    found.CanShow = true;
    found.Recoverability = 1;
    found.Info.RaidType = rt5;
    found.Info.Status = rsGood;
    found.Info.Disks = {{-1, 0, 0}, {-1, 0, 0}, {-1, 0, 0}};
    page.RaidFound(found);
    EXPECT_TRUE(page.Stop());
    EXPECT_FALSE(IsAnalysing);
    EXPECT_EQ(answers.size(), 1u);
    // The progress page lists without check boxes: every listed one counts.
    EXPECT_EQ(page.Config()->GetCheckedRaids().size(), 1u);
}

TEST_F(RaidWizardTest, TheResultListChecksTheBestGoodOneAndNextFollowsTheChecks)
{
    EngineState state;
    TfrmRaidResult page;
    bool next = false;
    page.OnSetNextEnabled = [&](bool on) { next = on; };
    TRaidFound good, better, broken;
    good.CanShow = broken.CanShow = true;
    good.Recoverability = 0.8;
    broken.Recoverability = 0.95;  // scores best, but its members cannot give every byte
    good.Info.RaidType = rt5;
    good.Info.Status = rsGood;
    good.Info.Disks = {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
    better = good;
    better.Recoverability = 0.9;
    better.Info.BlockSize = 65536;
    better.Info.Disks = {{4, 0, 0}, {5, 0, 0}, {6, 0, 0}};  // other members: listed beside the first
    broken.Info = good.Info;
    broken.Info.RaidType = rt0;
    broken.Info.Status = rsBroken;
    page.PrepareInfo({good, broken, better}, {});
    // Only the best usable configuration is checked; Build adds only what is checked.
    ASSERT_EQ(page.GetRaids().size(), 1u);
    EXPECT_EQ(page.GetRaids()[0].Info.BlockSize, 65536);
    EXPECT_TRUE(next);
    EXPECT_EQ(page.Config()->List()->item(1)->foreground().color(), QColor(0xFF, 0, 0));
    page.Config()->SelectAll(true);
    EXPECT_EQ(page.GetRaids().size(), 3u);
    page.Config()->SelectNormal();
    ASSERT_EQ(page.GetRaids().size(), 2u);
    for (const TRaidFound& r : page.GetRaids()) EXPECT_EQ(r.Info.RaidType, rt5);
    page.Config()->SelectAll(false);
    EXPECT_FALSE(next);
    EXPECT_TRUE(page.GetRaids().empty());
}

TEST_F(RaidWizardTest, EditingReplacesTheArrayWithoutShiftingItsMembers)
{
    EngineState state;
    IsAnalysing = false;
    // The edited array comes before its members: removing it moves them down one number.
    TDriveInfo array;
    array.Caption = array.Drive = "Old array";
    array.DriveTypes.Include(dtRaid);
    array.DriveTypes.Include(dtPhysical);
    array.Details().RaidInfo.Name = "Old array";
    array.Details().RaidInfo.Manufacturer = rmLinux;
    array.Details().RaidInfo.RaidType = rt0;
    array.Details().RaidInfo.BlockSize = 65536;
    array.Details().RaidInfo.BytesPerSector = 512;
    const int32_t edited = Drives.Add(array, false);
    const int32_t x = AddBlankMember("x.img"), y = AddBlankMember("y.img");
    ASSERT_GT(x, edited);
    ASSERT_GT(y, x);
    const std::string xPath = Drives.List[size_t(x)].Drive, yPath = Drives.List[size_t(y)].Drive;
    Drives.List[size_t(edited)].Details().RaidInfo.Disks = {{x, 0, 2 << 20}, {y, 0, 2 << 20}};

    auto m = Open(edited);
    ASSERT_EQ(m->ActivePage(), rpManual);
    ASSERT_TRUE(m->NextButton()->isEnabled());
    m->NextClick();  // nothing to detect: the array is built at once
    ASSERT_EQ(m->Built().size(), 1u);
    const TDriveInfo& built = Drives.List[size_t(m->Built()[0])];
    EXPECT_EQ(built.Details().RaidInfo.Manufacturer, rmLinux);
    const auto& disks = built.Details().RaidInfo.Disks;
    ASSERT_EQ(disks.size(), 2u);
    ASSERT_FALSE(Drives.IsWrongNumber(disks[0].DriveNumber));
    ASSERT_FALSE(Drives.IsWrongNumber(disks[1].DriveNumber));
    EXPECT_EQ(Drives.List[size_t(disks[0].DriveNumber)].Drive, xPath);
    EXPECT_EQ(Drives.List[size_t(disks[1].DriveNumber)].Drive, yPath);
    for (const TDriveInfo& d : Drives.List) EXPECT_NE(d.Caption, "Old array") << "the edited drive is replaced";
}
