// The manual RAID page under the offscreen platform: its parameter lists and
// Next button, the member rows, the member options dialog, the layout grid
// against the engine's own read plan, and the result tree's order.
#include "exe/raid/uRaidManual.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>
#include <filesystem>
#include <map>
#include <numeric>

#include "engine/drives/e_uDrives.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uLanguage.h"
#include "exe/hexview/uHexViewerAreas.h"
#include "exe/raid/uRaidGraphics.h"
#include "exe/raid/uRaidInfo.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/Fixtures.h"

namespace {

// Language strings come from tables that may hold no text, so expected captions go through this
// fallback. The tests then compare against whatever the tables give, or against the built-in
// English when an entry is empty.
std::string L(const std::string& text, const char* fallback) { return text.empty() ? fallback : text; }
std::string None() { return L(Lang_e_Raid[8], "None"); }
std::string Detect() { return L(Lang_e_Raid[10], "Detect automatically"); }
std::string NextText() { return L(Lang_e_Controls[18], "Next") + " >"; }
std::string AddText() { return L(Lang_e_Controls[35], "Add"); }

// The items of a list; "*" stands for the detect item, "-" for the not-applicable one.
std::vector<std::string> Texts(const QComboBox* box)
{
    std::vector<std::string> texts;
    for (int i = 0; i < box->count(); ++i) {
        const std::string t = box->itemText(i).toStdString();
        // Detect and not-applicable items are shortened to marks so that the expected lists in the
        // tests don't depend on the language. The other items keep their text, for example {"*",
        // "2", "3"} for a list with a detect item and two sizes.
        texts.push_back(t == Detect() ? "*" : t == None() ? "-" : t);
    }
    return texts;
}

// Fixture for the tests that need mounted disks. It owns the image files it writes through
// images_. Drive numbers are looked up after mounting and not assumed, because the drive list is a
// global shared with other code.
class RaidManualTest : public ::testing::Test {
protected:
    // Deletes just the image files recorded in images_. Fixture images mounted straight from their
    // own path must not be put in that list, or they would be deleted too.
    void TearDown() override
    {
        for (const std::string& p : images_) std::filesystem::remove(p);
    }
    // A blank image of `mib` MiB in the drive list, as a mounted disk.
    int32_t AddMember(const std::string& name, size_t mib = 2)
    {
        // The content is all zero bytes: the default 2 MiB is 2 << 20 = 2,097,152 of them. With no
        // partition table or file system in it, such a disk is expected to show as RAW.
        const std::string path = MakeTempDir("raidmanual") + "/" + name;
        if (!WriteWholeFile(path, std::vector<uint8_t>(mib << 20))) return -1;
        // Recorded before mounting, so that TearDown removes the file even when the mount fails.
        images_.push_back(path);
        if (!Drives.Mount(path)) return -1;
        // Mount is used here just for success or failure, so the number is found by searching for
        // the path. The first record with that path wins. A result of -1 covers a failed write, a
        // failed mount and a path not found in the list.
        for (int32_t n = 0; n < Drives.Count(); ++n)
            if (Drives.List[size_t(n)].Drive == path) return n;
        return -1;
    }
    std::vector<int32_t> AddMembers(int count)
    {
        std::vector<int32_t> drives;
        // A failed member stays in the result as -1 and does not shorten it, so indices keep
        // matching the names m0.img, m1.img and so on. A -1 passed on to the page would act as a
        // missing disk, not as an error.
        for (int i = 0; i < count; ++i) drives.push_back(AddMember("m" + std::to_string(i) + ".img"));
        return drives;
    }
    std::vector<std::string> images_;
};

// The available disks come grouped (mounted images, volume-manager volumes),
// in drive-number order within each group whatever their captions, and the
// Type column gives a disk's partition style.
TEST_F(RaidManualTest, AvailableDisksGroupedInDriveOrderWithTheirPartitionStyle)
{
    engine_test::EngineState state;
    // zebra is mounted first and alpha last, so caption order and mounting order disagree. A list
    // sorted by caption would put alpha ahead of zebra and fail the sorted check on drive numbers
    // below.
    const int32_t zebra = AddMember("zebra.img");
    ASSERT_TRUE(Drives.Mount(FixturePath("lvm/linear.0.img")));
    ASSERT_TRUE(Drives.Mount(FixturePath("lvm/linear.1.img")));
    ASSERT_TRUE(Drives.Mount(FixturePath("drives-gpt.img")));
    int32_t gpt = -1;
    std::vector<int32_t> volumes;
    for (int32_t n = 0; n < Drives.Count(); ++n) {
        // One image can have several records with the same path, so IsPhysical picks the disk
        // itself. The volumes are gathered in ascending drive number, which is the order the
        // second group must show.
        if (Drives.List[size_t(n)].Drive == FixturePath("drives-gpt.img") && Drives.IsPhysical(n)) gpt = n;
        if (Drives.IsLVM(n)) volumes.push_back(n);
    }
    const int32_t alpha = AddMember("alpha.img");
    ASSERT_TRUE(zebra >= 0 && gpt >= 0 && alpha >= 0);
    ASSERT_FALSE(volumes.empty());
    TfrmRaidManual page;
    page.PrepareInfo(nullptr);
    // Each group: its caption row, then its drives.
    std::vector<std::pair<std::string, std::vector<int32_t>>> groups;
    std::map<int32_t, std::string> type;
    for (int i = 0; i < page.AvailableList()->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = page.AvailableList()->topLevelItem(i);
        // Rows carry their drive number in the user role, and caption rows a negative value. A
        // caption row must set it explicitly: absent data would convert to 0 and pass for drive 0.
        const int32_t d = item->data(0, Qt::UserRole).toInt();
        if (d < 0) {
            // A caption row must not be selectable, otherwise it could be moved into the array as
            // if it were a disk.
            EXPECT_FALSE(item->flags() & Qt::ItemIsSelectable);
            groups.push_back({item->text(0).toStdString(), {}});
            continue;
        }
        ASSERT_FALSE(groups.empty()) << "a drive before any group row";
        groups.back().second.push_back(d);
        // Column 3 is the partition style. It is kept by drive number, so the checks below don't
        // depend on row positions.
        type[d] = item->text(3).toStdString();
    }
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].first, L(Lang_e_Drives[3], "Disk images"));
    EXPECT_EQ(groups[1].first, L(Lang_RaidManual[12], "Volume-manager volumes"));
    for (const auto& [caption, drives] : groups) EXPECT_TRUE(std::is_sorted(drives.begin(), drives.end())) << caption;
    // A count of exactly one catches a disk listed twice as well as one left out. Other disks in
    // the group are tolerated, because just these three are looked for.
    for (int32_t d : {zebra, gpt, alpha}) EXPECT_EQ(std::ranges::count(groups[0].second, d), 1) << d;
    EXPECT_EQ(groups[1].second, volumes);
    EXPECT_EQ(type[gpt], "GPT");
    EXPECT_EQ(type[zebra], "RAW");
    EXPECT_EQ(type[alpha], "RAW");
    // The style column must describe what is on the volume. That it comes from a volume manager is
    // already told by its group.
    for (int32_t v : volumes) EXPECT_NE(type[v], "LVM");

    // A group whose last drive becomes a member loses its row; it comes back with the drive.
    const auto captions = [&page] {
        int count = 0;
        for (int i = 0; i < page.AvailableList()->topLevelItemCount(); ++i)
            count += page.AvailableList()->topLevelItem(i)->data(0, Qt::UserRole).toInt() < 0;
        return count;
    };
    // All volumes are moved at once, which empties the second group, so just the caption of the
    // disk images remains.
    page.SelectAvailable(volumes);
    page.MoveAvailableToSelected(-1);
    EXPECT_EQ(captions(), 1);
    // The member list was empty before the move, so the volumes now fill rows 0 to n-1. Selecting
    // that whole range and removing it gives every volume back.
    std::vector<int> rows(volumes.size());
    std::iota(rows.begin(), rows.end(), 0);
    page.SelectSelected(rows);
    page.RemoveSelectedDisks();
    EXPECT_EQ(captions(), 2);
}

TEST_F(RaidManualTest, ParametersDecideTheListsTheSearchAndTheNextButton)
{
    const std::vector<int32_t> drives = AddMembers(6);
    for (int32_t d : drives) ASSERT_GE(d, 0);
    // Each row gives the choices made and the state the page must reach. RAID 10 on 6 members can
    // use groups of 2 or 3, so a detect item leads the list and Next searches. On 4 members 2 is
    // the sole size, so there is no detect item and nothing to search. RAID 50 on 6 members leaves
    // just 3, as a RAID 5 group needs three disks. RAID 1 has no block size to find and can be
    // built at once.
    struct Case {
        TRaidType Type;
        int32_t Order;  // -1: left as it is
        int32_t Size;   // -1: left on "detect"
        int Members;
        bool OrderEnabled, SizeEnabled, GroupEnabled, RotateEnabled;
        std::vector<std::string> Groups;
        bool Automatic;  // Next searches ("Next >"), else it builds
    } cases[] = {
        {rt0, -1, -1, 2, false, true, false, false, {"-"}, true},
        {rt0, -1, 65536, 2, false, true, false, false, {"-"}, false},
        {rt1, -1, -1, 2, false, false, false, false, {"-"}, false},
        {rt5, -1, 65536, 3, true, true, false, true, {"-"}, true},
        {rt5, rboLeftSynchronous, 65536, 3, true, true, false, true, {"-"}, false},
        {rt10, -1, 65536, 6, false, true, true, false, {"*", "2", "3"}, true},
        {rt10, -1, 65536, 4, false, true, true, false, {"2"}, false},
        {rt50, rboLeftSynchronous, 65536, 6, true, true, true, true, {"3"}, false},
    };
    for (const Case& c : cases) {
        // A fresh page for each case keeps the choices of one row from leaking into the next. The
        // drives are shared, since the page just refers to them by number.
        TfrmRaidManual page;
        QString caption;
        bool next = false;
        // The callbacks are set before PrepareInfo, so that the caption and state reported during
        // preparation are caught too.
        page.OnSetNextCaption = [&](const QString& text) { caption = text; };
        page.OnSetNextEnabled = [&](bool on) { next = on; };
        page.PrepareInfo(nullptr);
        const std::string what = TRaid::GetType(c.Type, false, false) + " on " + std::to_string(c.Members);
        // Arguments are the drive number, the position (-1 appends), then offset and size. The
        // members go in before the type is chosen, so the group sizes are worked out for the full
        // count.
        for (int i = 0; i < c.Members; ++i) page.AddSelectedDisk(drives[size_t(i)], -1, 0, 0);
        ASSERT_TRUE(page.ChooseValue(page.TypeBox(), c.Type)) << what;
        // Order and size are chosen after the type, because choosing a type puts both back to
        // detect and would discard them.
        if (c.Order >= 0) ASSERT_TRUE(page.ChooseValue(page.OrderBox(), c.Order)) << what;
        if (c.Size > 0) ASSERT_TRUE(page.ChooseValue(page.SizeBox(), c.Size)) << what;
        EXPECT_EQ(page.OrderBox()->isEnabled(), c.OrderEnabled) << what;
        EXPECT_EQ(page.SizeBox()->isEnabled(), c.SizeEnabled) << what;
        EXPECT_EQ(page.GroupBox()->isEnabled(), c.GroupEnabled) << what;
        EXPECT_EQ(page.RotateEdit()->isEnabled(), c.RotateEnabled) << what;
        EXPECT_EQ(Texts(page.GroupBox()), c.Groups) << what;
        EXPECT_TRUE(page.SectorBox()->isEnabled()) << what;
        EXPECT_EQ(page.SectorBox()->currentData().toInt(), 512) << what;
        EXPECT_EQ(page.HasAutomaticMode(), c.Automatic) << what;
        EXPECT_EQ(caption.toStdString(), c.Automatic ? NextText() : AddText()) << what;
        // Next is enabled in both modes: open parameters lead to a search and complete ones to
        // building. Just the caption tells the two apart.
        EXPECT_TRUE(next) << what;
        // A new type starts over: order and size detect, offset "No", no rotation.
        if (c.Type == rt50) {
            EXPECT_EQ(page.GroupOffsetBox()->currentData().toInt(), 0);
            EXPECT_EQ(page.RotateEdit()->text().toStdString(), None());
        }
    }
}

TEST_F(RaidManualTest, ANewPageWaitsForARealDiskAndTheOrderChoiceNeedsTwo)
{
    const std::vector<int32_t> drives = AddMembers(2);
    TfrmRaidManual page;
    // Starts as true, so the later check for false proves that the page really reported the
    // disabled state and that the variable was not simply left alone.
    bool next = true;
    QString caption;
    page.OnSetNextEnabled = [&](bool on) { next = on; };
    page.OnSetNextCaption = [&](const QString& text) { caption = text; };
    page.PrepareInfo(nullptr);
    page.PostInfo();
    EXPECT_EQ(page.TypeBox()->currentIndex(), 0);
    EXPECT_FALSE(page.OrderBox()->isEnabled());
    EXPECT_FALSE(page.SectorBox()->isEnabled());
    EXPECT_FALSE(page.ByteOrderBox()->isEnabled());
    // The byte order list is disabled but still holds a definite value, so reading the parameters
    // before a type is chosen gives the standard order.
    EXPECT_EQ(page.ByteOrderBox()->currentData().toInt(), int(rboStandard));
    // The page itself is not shown in this test, so isVisible() would be false for every child.
    // isVisibleTo() tells whether the hint would show if the page did.
    EXPECT_TRUE(page.DisksHint()->isVisibleTo(&page));
    EXPECT_FALSE(next);
    EXPECT_EQ(caption.toStdString(), NextText());

    // A placeholder alone cannot be built or searched.
    page.AddSelectedDisk(-1, -1, 0, 0);
    EXPECT_FALSE(next);
    EXPECT_EQ(page.SelectedList()->topLevelItem(0)->text(0).toStdString(), L(Lang_e_Raid[16], "Missing disk"));
    page.AddSelectedDisk(drives[0], -1, 0, 0);
    // One real disk is enough to enable Next, even beside a placeholder and with no type chosen
    // yet.
    EXPECT_TRUE(next);
    EXPECT_FALSE(page.DisksHint()->isVisibleTo(&page));

    // RAID 0 with a fixed block size has nothing left to detect. The automatic mode seen below can
    // therefore come just from the order choice.
    ASSERT_TRUE(page.ChooseValue(page.TypeBox(), rt0));
    ASSERT_TRUE(page.ChooseValue(page.SizeBox(), 65536));
    // The placeholder counts as a row here: with one real disk that makes two, the least for which
    // an order can be searched.
    page.SetOrderAuto(true);
    EXPECT_TRUE(page.OrderAutoButton()->isEnabled());
    EXPECT_TRUE(page.HasAutomaticMode());
    // One row less: the order choice is off and no longer makes the mode automatic.
    page.SelectSelected({0});
    page.RemoveSelectedDisks();
    EXPECT_FALSE(page.OrderAutoButton()->isEnabled());
    EXPECT_FALSE(page.HasAutomaticMode());
    page.SetOrderAuto(false);
}

TEST_F(RaidManualTest, GroupSizesRefillOnlyWhenTheMembersChange)
{
    const std::vector<int32_t> drives = AddMembers(6);
    TfrmRaidManual page;
    page.PrepareInfo(nullptr);
    // Five members are added first and the sixth after the type is chosen, so the list has to be
    // refilled by the member change and not just by the choice of type.
    for (int i = 0; i < 5; ++i) page.AddSelectedDisk(drives[size_t(i)], -1, 0, 0);
    ASSERT_TRUE(page.ChooseValue(page.TypeBox(), rt10));
    page.AddSelectedDisk(drives[5], -1, 0, 0);
    EXPECT_EQ(Texts(page.GroupBox()), (std::vector<std::string>{"*", "2", "3"}));
    EXPECT_EQ(page.GroupBox()->currentIndex(), 0);
    // Choosing 3 moves away from the detect item at index 0. A refill during the reordering below
    // would lose this choice and show up in the next check.
    ASSERT_TRUE(page.ChooseValue(page.GroupBox(), 3));
    // Reordering is no member change: the choice stays.
    page.SelectSelected({0});
    page.MoveDown();
    EXPECT_EQ(page.GroupBox()->currentData().toInt(), 3);
    EXPECT_EQ(page.Model().GetInfo().DisksInGroup, 3);
    page.SelectSelected({0, 1});
    // Six members become four, for which 3 is no longer a possible group size. The list is
    // refilled with 2 alone, and the model must follow it and not keep the stale 3.
    page.RemoveSelectedDisks();
    EXPECT_EQ(Texts(page.GroupBox()), (std::vector<std::string>{"2"}));
    EXPECT_EQ(page.Model().GetInfo().DisksInGroup, 2);
}

TEST_F(RaidManualTest, RotationCountStepsAndRefusesWhatIsNoNumber)
{
    TfrmRaidManual page;
    page.PrepareInfo(nullptr);
    ASSERT_TRUE(page.ChooseValue(page.TypeBox(), rt5));
    QLineEdit* ed = page.RotateEdit();
    EXPECT_EQ(ed->text().toStdString(), None());
    // This order brings its own rotation count of 16. Choosing an order without one must clear it
    // again, or the 16 would silently stay in the layout.
    ASSERT_TRUE(page.ChooseValue(page.OrderBox(), rboHP));
    EXPECT_EQ(ed->text().toStdString(), "16");
    EXPECT_EQ(page.Model().GetInfo().RotateParity, 16);
    ASSERT_TRUE(page.ChooseValue(page.OrderBox(), rboLeftSynchronous));
    EXPECT_EQ(ed->text().toStdString(), None());

    // A count of 1 is the same as no rotation, so the steps skip it: Up from "None" gives 2 and
    // Down from 1 gives "None". With Ctrl the step is 10, which takes 5 to 15.
    struct Step {
        std::string Before;
        Qt::KeyboardModifiers Modifiers;
        Qt::Key Key;
        std::string After;
    } steps[] = {
        {None(), Qt::NoModifier, Qt::Key_Up, "2"},
        {"1", Qt::NoModifier, Qt::Key_Down, None()},
        {"5", Qt::ControlModifier, Qt::Key_Up, "15"},
    };
    for (const Step& s : steps) {
        ed->setText(QString::fromStdString(s.Before));
        // setText() does not emit textEdited, the signal for changes made by the user. It is
        // emitted by hand so that the page takes the text as if it had been typed.
        emit ed->textEdited(ed->text());
        QTest::keyClick(ed, s.Key, s.Modifiers);
        EXPECT_EQ(ed->text().toStdString(), s.After) << s.Before;
    }
    QTest::keyClicks(ed, "x");  // typed letters are dropped
    EXPECT_EQ(ed->text().toStdString(), "15");
    // setText() gets round the filter on typed keys, so the field can hold text that is no number
    // as a whole. It must fall back to "None" and a count of 0, and not be read as 7.
    ed->setText(QStringLiteral("7x"));
    emit ed->textEdited(ed->text());
    EXPECT_EQ(ed->text().toStdString(), None());
    EXPECT_EQ(page.Model().GetInfo().RotateParity, 0);
}

TEST_F(RaidManualTest, PreparedArrayKeepsPlaceholdersSectorSizeBlockSizeAndItsQCoefficients)
{
    const std::vector<int32_t> drives = AddMembers(3);
    TRaidFound found;
    TRaid::ClearInfo(found.Info);
    found.Info.RaidType = rt6;
    found.Info.BlockOrder = rboLeftSynchronous;
    // 3000 is no usual block size. The page must add it to the list, where it becomes the last
    // item, and select it, so that a found array is not changed by being shown.
    found.Info.BlockSize = 3000;
    found.Info.BytesPerSector = 2048;
    found.Info.ParityQAbsoluteDiskNumbers = true;
    // The second member's number lies beyond the end of the drive list, as for a disk that is
    // gone. It must become a placeholder with number -1 and keep its size of 777216, so the
    // columns of the other members don't shift.
    found.Info.Disks = {{drives[0], 4096, 1 << 20}, {Drives.Count() + 7, 0, 777216}, {drives[1], 0, 1 << 20},
                        {drives[2], 0, 1 << 20}};
    TfrmRaidManual page;
    page.PrepareInfo(&found);
    EXPECT_EQ(page.SelectedList()->topLevelItemCount(), 4);
    EXPECT_EQ(page.SelectedList()->topLevelItem(1)->text(0).toStdString(), L(Lang_e_Raid[16], "Missing disk"));
    EXPECT_EQ(page.SizeBox()->currentData().toInt(), 3000);
    EXPECT_EQ(page.SizeBox()->currentIndex(), page.SizeBox()->count() - 1);
    // A sector size the table lacks is kept, not turned into 512.
    EXPECT_EQ(page.SectorBox()->currentData().toInt(), 2048);
    const TRaidInfo info = page.Model().GetInfo();
    ASSERT_EQ(info.Disks.size(), 4u);
    EXPECT_EQ(info.Disks[1].DriveNumber, -1);
    EXPECT_EQ(info.Disks[1].Size, 777216);
    EXPECT_EQ(info.Disks[0].Offset, 4096);
    EXPECT_EQ(info.BytesPerSector, 2048);
    EXPECT_TRUE(info.ParityQAbsoluteDiskNumbers);
    // The available list offers only what is not a member.
    for (int i = 0; i < page.AvailableList()->topLevelItemCount(); ++i) {
        // Caption rows give a negative number here, which matches no mounted member, so they need
        // no special case.
        const int32_t d = page.AvailableList()->topLevelItem(i)->data(0, Qt::UserRole).toInt();
        EXPECT_TRUE(std::find(drives.begin(), drives.end(), d) == drives.end()) << d;
    }

    // By hand, the same RAID 6 has plain Q coefficients, whatever the members are.
    page.PrepareInfo(nullptr);
    // The same page is prepared again without an array. The flag set by the found array must be
    // gone, although the type is again RAID 6 and the three disks are the same.
    for (int32_t d : drives) page.AddSelectedDisk(d, -1, 0, 0);
    ASSERT_TRUE(page.ChooseValue(page.TypeBox(), rt6));
    EXPECT_FALSE(page.Model().GetInfo().ParityQAbsoluteDiskNumbers);
}

TEST_F(RaidManualTest, MembersMoveBetweenAndWithinTheLists)
{
    const std::vector<int32_t> drives = AddMembers(4);
    TfrmRaidManual page;
    page.PrepareInfo(nullptr);
    auto order = [&page] {
        std::vector<int32_t> members;
        for (const TRaidDisk& d : page.Model().GetInfo().Disks) members.push_back(d.DriveNumber);
        return members;
    };
    // The drives are named in reverse on purpose: the move follows the rows of the available list,
    // not the order of the selection call.
    page.SelectAvailable({drives[2], drives[0]});
    page.MoveAvailableToSelected(-1);
    EXPECT_EQ(order(), (std::vector<int32_t>{drives[0], drives[2]}));  // list order
    page.SelectAvailable({drives[1], drives[3]});
    page.MoveAvailableToSelected(1);  // dropped on the second row: both in order there
    EXPECT_EQ(order(), (std::vector<int32_t>{drives[0], drives[1], drives[3], drives[2]}));
    // The placeholder goes to the end, so the moves below start from {0, 1, 3, 2, -1}.
    page.AddSelectedDisk(-1, -1, 0, 0);

    // The moves build on each other: each row starts from the order the one before it left, so
    // they can't be rearranged or removed singly. In the last one the list is {1, 0, 3, -1, 2} and
    // rows 0 and 4 are dropped at index 2, ahead of 3. Once they are taken out, just 0 is left in
    // front of that point, which gives {0, 1, 2, 3, -1}.
    struct Move {
        std::vector<int> Selected;
        int Action;  // 0 up, 1 down, 2 drop at Index
        int Index;
        std::vector<int> Order;  // indices into drives, -1 the placeholder
    } moves[] = {
        {{0}, 0, 0, {0, 1, 3, 2, -1}},        // the first row does not go up
        {{2}, 0, 0, {0, 3, 1, 2, -1}},
        {{0, 1}, 1, 0, {1, 0, 3, 2, -1}},
        {{3}, 1, 0, {1, 0, 3, -1, 2}},        // the second to last goes to the end
        {{4}, 1, 0, {1, 0, 3, -1, 2}},        // the last stays
        {{0, 4}, 2, 2, {0, 1, 2, 3, -1}},    // a drop counts rows of the list still holding them
    };
    for (const Move& m : moves) {
        page.SelectSelected(m.Selected);
        if (m.Action == 0) page.MoveUp();
        else if (m.Action == 1) page.MoveDown();
        else page.MoveSelectedDisks(m.Index);
        std::vector<int32_t> expected;
        for (int i : m.Order) expected.push_back(i < 0 ? -1 : drives[size_t(i)]);
        EXPECT_EQ(order(), expected) << "move of row " << m.Selected.front();
    }
    // Removing gives the drives back to the available list; the placeholder vanishes.
    page.SelectSelected({1, 4});
    page.RemoveSelectedDisks();
    EXPECT_EQ(order(), (std::vector<int32_t>{drives[0], drives[2], drives[3]}));
    bool back = false;
    for (int i = 0; i < page.AvailableList()->topLevelItemCount(); ++i)
        back |= page.AvailableList()->topLevelItem(i)->data(0, Qt::UserRole).toInt() == drives[1];
    EXPECT_TRUE(back);

    // Offset and size through the member options.
    page.OnEditDisk = [](int64_t& offset, int64_t& size, int32_t) {
        offset = 1048576;
        size = 1 << 20;
        return true;
    };
    page.SelectSelected({0});
    page.EditDiskInfo();
    EXPECT_EQ(page.Model().GetInfo().Disks[0].Offset, 1048576);
    // Column 2 shows the offset with thousands separators, while the model keeps the plain number
    // of bytes.
    EXPECT_EQ(page.SelectedList()->topLevelItem(0)->text(2).toStdString(), "1,048,576");
}

TEST_F(RaidManualTest, MemberOptionsTakeUnitsRefuseWhatIsNoNumberAndWarnWithoutBlocking)
{
    const int32_t disk = AddMember("options.img", 2);
    ASSERT_GE(disk, 0);
    const int64_t diskSize = Drives.GetSize(disk, false);
    // Unit is used as the index in the unit list, and the units are binary: 2 MB is 2 * 1024 *
    // 1024 = 2097152. An empty field counts as 0 and is valid. A negative number is replaced by 0
    // in the field itself, whereas spaces and invalid text stay as typed. 9000000 TB is about
    // 9.9e18 bytes, above the 9.2e18 a signed 64-bit value can hold.
    struct Case {
        const char* Text;
        int Unit;
        bool Invalid;
        int64_t Bytes;
        const char* Shown;
    } cases[] = {
        {"2", rsuMb, false, 2097152, "2"},
        {"  3 ", rsuKb, false, 3072, "  3 "},
        {"4", rsuSector, false, 2048, "4"},
        {"", rsuGb, false, 0, ""},
        {"-5", rsuByte, false, 0, "0"},
        {"abc", rsuByte, true, 0, "abc"},
        {"9000000", rsuTb, true, 0, "9000000"},  // would not fit 64 bits
        {"12abc", rsuByte, true, 0, "12abc"},
    };
    for (const Case& c : cases) {
        TfRaidInfo dialog;
        dialog.SetDriveNumber(disk);
        dialog.SetOffset(0);
        dialog.SetSize(0);
        dialog.SizeUnit()->setCurrentIndex(c.Unit);
        dialog.SizeEdit()->setText(QString::fromLatin1(c.Text));
        EXPECT_EQ(dialog.SizeInvalid(), c.Invalid) << c.Text;
        // Invalid input is marked by red text. Comparing the two truth values also proves that
        // valid input is not red.
        EXPECT_EQ(dialog.SizeEdit()->palette().color(QPalette::Text) == QColor(0xFF, 0, 0), c.Invalid) << c.Text;
        EXPECT_EQ(dialog.SizeEdit()->text().toStdString(), c.Shown) << c.Text;
        if (!c.Invalid) EXPECT_EQ(dialog.Size(), c.Bytes) << c.Text;
        // OK closes only on numbers.
        dialog.open();
        dialog.TryAccept();
        EXPECT_EQ(dialog.result() == QDialog::Accepted, !c.Invalid) << c.Text;
        dialog.close();
    }

    TfRaidInfo dialog;
    dialog.SetDriveNumber(disk);
    dialog.SetOffset(0);
    // Offset 0 and the full disk size are the defaults, so there is nothing to reset and nothing
    // to warn about.
    dialog.SetSize(diskSize);
    EXPECT_FALSE(dialog.ResetButton()->isEnabled());
    EXPECT_FALSE(dialog.Attention()->isVisibleTo(&dialog));
    // With the size still that of the whole disk, the member now ends 1024 bytes past the end of
    // it. This brings up the warning and makes Reset available.
    dialog.OffsetEdit()->setText(QStringLiteral("1024"));
    EXPECT_TRUE(dialog.ResetButton()->isEnabled());
    EXPECT_TRUE(dialog.Attention()->isVisibleTo(&dialog));
    dialog.open();
    dialog.TryAccept();  // the warning does not block
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.Offset(), 1024);
    EXPECT_EQ(dialog.Size(), diskSize);
    // The unit is changed first so that Reset has something to undo: it must restore the bytes
    // unit as well as the two values.
    dialog.SizeUnit()->setCurrentIndex(rsuKb);
    dialog.Reset();
    EXPECT_EQ(dialog.Offset(), 0);
    EXPECT_EQ(dialog.Size(), diskSize);
    EXPECT_EQ(dialog.SizeUnit()->currentIndex(), int(rsuByte));
    EXPECT_FALSE(dialog.ResetButton()->isEnabled());

    // A missing member: only a size; no warning; a sector is 512 bytes.
    TfRaidInfo missing;
    missing.SetDriveNumber(-1);
    EXPECT_FALSE(missing.OffsetEdit()->isEnabled());
    EXPECT_FALSE(missing.OffsetUnit()->isEnabled());
    missing.SizeUnit()->setCurrentIndex(rsuSector);
    missing.SizeEdit()->setText(QStringLiteral("10"));
    EXPECT_EQ(missing.Size(), 5120);
    EXPECT_FALSE(missing.Attention()->isVisibleTo(&missing));
}

// Builds a layout without any mounted disk: each member has number -1. The member offsets are 0, 1
// MiB, 2 MiB and so on, so a cell placed in the wrong column also gives a wrong byte offset. The
// member count is updated last, once the list is filled.
TRaidInfo Layout(TRaidType type, TRaidBlockOrder order, int members, int32_t group = 0)
{
    TRaidInfo info;
    TRaid::ClearInfo(info);
    info.RaidType = type;
    info.BlockOrder = order;
    info.BlockSize = 65536;
    info.DisksInGroup = group;
    for (int i = 0; i < members; ++i) info.Disks.push_back({-1, int64_t(i) * 1048576, 0});
    TRaid::UpdateDisksCount(info);
    return info;
}

TEST(RaidGrid, GoldenLayoutsAndTheNotice)
{
    // In the text form a letter names the stripe, a number the data block in it, and p and q the
    // parity. "B2 Bp B1" shows what left synchronous means: the parity moves one column left per
    // row, and the data starts right after it and wraps round. RAID 1E needs two rows per letter
    // on three members, and JBOD gives each member its own letter. Just the first Rows rows are
    // compared.
    struct Case {
        TRaidInfo Info;
        int Rows;
        const char* Text;
    } cases[] = {
        {Layout(rt5, rboLeftSynchronous, 3), 3, "A1 A2 Ap / B2 Bp B1 / Cp C1 C2"},
        {Layout(rt1e, rboNear, 3), 4, "A1 A1 A2 / A2 A3 A3 / B1 B1 B2 / B2 B3 B3"},
        {Layout(rt0, rboNone, 3), 2, "A1 A2 A3 / B1 B2 B3"},
        {Layout(rt1, rboNone, 2), 2, "A1 A1 / B1 B1"},
        {Layout(rt4, rboRightParity, 3), 2, "A1 A2 Ap / B1 B2 Bp"},
        {Layout(rt6, rboLeftSynchronous, 4), 2, "A1 A2 Ap Aq / B2 Bp Bq B1"},
        {Layout(rt10, rboNone, 4, 2), 2, "A1 A1 A2 A2 / B1 B1 B2 B2"},
        {Layout(rtJbod, rboNone, 2), 2, "A1 B1 / A2 B2"},
    };
    for (const Case& c : cases) {
        const TRaidGrid grid = BuildRaidGrid(c.Info, 0);
        ASSERT_TRUE(grid.CanShow) << TRaid::GetType(c.Info.RaidType, false, false);
        // A row count of 0 leaves the number to the grid, which must still draw at least five rows
        // even where the pattern repeats sooner.
        EXPECT_GE(grid.Rows.size(), 5u);
        EXPECT_EQ(RaidGridText(grid, c.Rows), c.Text) << TRaid::GetType(c.Info.RaidType, false, false);
    }
    // 5EE: one spare block per row, next to the parity.
    const TRaidGrid ee = BuildRaidGrid(Layout(rt5ee, rboLeftSynchronous, 4), 0);
    for (const std::vector<TRaidCell>& row : ee.Rows) {
        int p = 0, spare = 0;
        for (const TRaidCell& cell : row) p += cell.Type == rctP, spare += cell.Type == rctSpare;
        EXPECT_EQ(p, 1);
        EXPECT_EQ(spare, 1);
    }
    // Not drawable: no type, no order where the type has orders, no members.
    EXPECT_FALSE(BuildRaidGrid(Layout(rtAuto, rboNone, 3), 0).CanShow);
    EXPECT_FALSE(BuildRaidGrid(Layout(rt5, rboNone, 3), 0).CanShow);
    TRaidInfo none = Layout(rt0, rboNone, 0);
    // Makes sure the list is empty, whatever updating the member count left in it.
    none.Disks.clear();
    EXPECT_FALSE(BuildRaidGrid(none, 0).CanShow);
    // Rows: one whole rotation cycle, what fits, at most 1024.
    TRaidInfo hp = Layout(rt5, rboHP, 3);
    // The parity stays on a member for 16 rows, so one cycle over three members is 3 * 16 = 48
    // rows. Asking for 100 rows extends the grid beyond that. With 1000000 the cycle would be
    // 3000000 rows, which the limit cuts to 1024.
    hp.RotateParity = 16;
    EXPECT_EQ(BuildRaidGrid(hp, 0).Rows.size(), 48u);
    EXPECT_EQ(BuildRaidGrid(hp, 100).Rows.size(), 100u);
    hp.RotateParity = 1000000;
    EXPECT_EQ(BuildRaidGrid(hp, 0).Rows.size(), 1024u);
    // Letters repeat after Z.
    const TRaidGrid zero = BuildRaidGrid(Layout(rt0, rboNone, 2), 30);
    // Row 26 is the 27th, one past Z.
    EXPECT_EQ(zero.Rows[26][0].Text, "A1");
}

// Every data cell sits where the read plan reads that block, at the byte the
// hex viewer is opened at: kinds with spare rows and parity included.
TEST(RaidGrid, CellsAndOffsetsAgreeWithTheReadPlan)
{
    const TRaidInfo layouts[] = {
        Layout(rt0, rboNone, 3),
        Layout(rt4, rboLeftParity, 4),
        Layout(rt5, rboLeftSynchronous, 4),
        Layout(rt5, rboRightAsynchronous, 5),
        Layout(rt5e, rboLeftSynchronous, 4),
        Layout(rt5e, rboRightAsynchronous, 5),
        Layout(rt5ee, rboLeftAsynchronous, 5),
        Layout(rt6, rboRightAsynchronousQP, 5),
        Layout(rt6, rboLeftSynchronousP_Q, 6),
        Layout(rt50, rboLeftSynchronous, 6, 3),
        Layout(rt60, rboLeftAsynchronous, 8, 4),
        Layout(rt10, rboNone, 6, 2),
        Layout(rt01, rboNone, 4, 2),
        Layout(rt1e, rboNear, 3),
        Layout(rt1e, rboInterleaved, 4),
    };
    for (const TRaidInfo& info : layouts) {
        const std::string what = TRaid::GetType(info.RaidType, false, false) + " " + TRaid::GetBlockOrder(info.BlockOrder);
        const TRaidGrid grid = BuildRaidGrid(info, 12);
        ASSERT_TRUE(grid.CanShow) << what;
        // Sectors per block: 65536 / 512 = 128. Reads below are aligned to this and one block
        // long, so the plan must have exactly one part, even for mirrored types.
        const int64_t u = info.BlockSize / 512;
        int checked = 0;
        for (int64_t blk = 0; blk < 200; ++blk) {
            const TRaid::TRaidReadBlocks plan = TRaid::GetReadBlocks(info, blk * u, u, 512);
            ASSERT_EQ(plan.size(), 1u) << what;
            // The plan's sector counts from the start of the member's data, so dividing by the
            // block size in sectors gives the grid row. With 128 sectors per block, sector 256 is
            // row 2.
            const int64_t row = plan[0].StartingSector / u;
            // Ends the loop at the first block below the drawn rows. The 200 is just an upper
            // bound, which the 12 rows reach well before.
            if (row >= int64_t(grid.Rows.size())) break;
            const TRaidCell& cell = grid.Rows[size_t(row)][size_t(plan[0].Column)];
            EXPECT_EQ(cell.Type, rctData) << what << " block " << blk;
            EXPECT_FALSE(cell.Text.empty()) << what << " block " << blk;
            // The cell's offset is a byte on the disk, so it includes where the member starts on
            // it. Leaving out that start would go unnoticed on the first member, whose offset is
            // 0, but not on the others.
            EXPECT_EQ(RaidGridCellOffset(grid, int32_t(row), plan[0].Column),
                      plan[0].Offset + plan[0].StartingSector * 512)
                << what << " block " << blk;
            ++checked;
        }
        // Guards against an empty success: if the very first block fell outside the grid, the loop
        // would end without having compared anything.
        EXPECT_GT(checked, 10) << what;
    }
    // RAID 5E's spare rows hold nothing of the array.
    const TRaidGrid e = BuildRaidGrid(Layout(rt5e, rboLeftSynchronous, 4), 12);
    int spareRows = 0;
    // RAID 5E keeps its spare space in whole rows, unlike 5EE with its one spare cell per row.
    // Hence a row counts just when every cell in it is spare.
    for (const std::vector<TRaidCell>& row : e.Rows)
        spareRows += std::all_of(row.begin(), row.end(), [](const TRaidCell& c) { return c.Type == rctSpare; });
    EXPECT_GE(spareRows, 2);
}

TEST_F(RaidManualTest, GridPopupOpensAtTheCellsByteAndNotOnAMissingMember)
{
    const std::vector<int32_t> drives = AddMembers(2);
    TRaidInfo info = Layout(rt5, rboLeftSynchronous, 3);
    // The columns get different starts, and the middle one has no disk. A popup can so be checked
    // on a member that begins at 1 MiB, on one that is missing, and outside the table.
    info.Disks[0] = {drives[0], 1048576, 0};
    info.Disks[1] = {-1, 0, 0};
    info.Disks[2] = {drives[1], 0, 0};
    TfrmRaidGraphics frame;
    frame.resize(600, 400);
    frame.show();
    // Lets the pending show and resize events run, because the column widths are worked out from
    // the real size of the frame.
    QApplication::processEvents();
    frame.UpdateTable(info);
    ASSERT_TRUE(frame.TableShown());
    // Row 0 is the header, so 3 is the third block row, C, and column 0 is the first member. The
    // byte is that member's start plus two whole blocks: 1048576 + 2 * 65536 = 1179648.
    ASSERT_TRUE(frame.PreparePopup(3, 0));
    EXPECT_EQ(frame.PopupOffset(), 1048576 + 2 * 65536);
    EXPECT_TRUE(frame.HexViewerAction()->text().contains(QStringLiteral("Cp")));
    EXPECT_TRUE(frame.HexViewerAction()->isEnabled());
    // On the header the offset is that of the disk itself: 0, not the 1 MiB at which the member
    // starts.
    ASSERT_TRUE(frame.PreparePopup(0, 0));
    EXPECT_EQ(frame.PopupOffset(), 0);
    ASSERT_TRUE(frame.PreparePopup(2, 1));
    EXPECT_FALSE(frame.HexViewerAction()->isEnabled());
    EXPECT_FALSE(frame.PropertiesAction()->isEnabled());
    // Three members have columns 0 to 2, so column 5 names no cell and there is no popup to
    // prepare.
    EXPECT_FALSE(frame.PreparePopup(1, 5));
    // Widths: 40 members stop at 50 px; two members at 360 px, the last not widened.
    TRaidInfo wide = Layout(rt0, rboNone, 40);
    frame.UpdateTable(wide);
    // Sharing 600 px among 40 members would give 15 px each, too narrow to read, so the minimum
    // applies. Member columns are counted from 1 here, whereas PreparePopup counts them from 0.
    EXPECT_EQ(frame.ColumnWidth(1), 50);
    frame.resize(1200, 400);
    QApplication::processEvents();
    frame.UpdateTable(Layout(rt0, rboNone, 2));
    EXPECT_EQ(frame.ColumnWidth(1), 360);
    EXPECT_EQ(frame.ColumnWidth(2), 360);
    frame.UpdateTable(Layout(rtAuto, rboNone, 2));
    EXPECT_FALSE(frame.TableShown());
}

// Makes a file record with just the fields the tree is built from. A folder's first cluster is its
// identity: an entry belongs to the folder whose first cluster equals the entry's parent cluster.
TFile Entry(const std::string& name, int64_t parent, bool folder, int64_t first)
{
    TFile f;
    f.ParentCluster = parent;
    f.FileInfo.strName = name;
    f.FileInfo.blnFolder = folder;
    f.FileInfo.FirstCluster = first;
    return f;
}

TEST(RaidResultTree, FoldersFirstEachEntryOnceAndAnEmptyFolderShowsAPlaceholder)
{
    // "loop" and "data" share cluster 20, so following clusters alone would list "loop" inside
    // itself without end. As each entry is used once, the inner folder comes out empty and gets a
    // placeholder. "self" is not shown at all, since no path from the root leads to cluster 40.
    const TFileArray files = {
        Entry("readme.txt", CLUSTER_ROOT_DIR, false, 0),
        Entry("Docs", CLUSTER_ROOT_DIR, true, 30),
        Entry("data", CLUSTER_ROOT_DIR, true, 20),
        Entry("loop", 20, true, 20),  // names its own folder as its parent
        Entry("self", 40, true, 40),  // its own parent, reachable from nowhere
        Entry("a.bin", 20, false, 0),
    };
    const std::vector<TRaidResultNode> nodes = RaidResultTree(files);
    std::vector<std::string> shown;
    for (const TRaidResultNode& n : nodes) {
        int depth = 0;
        // Depth is the number of parents up to a negative index. The walk ends just because the
        // parent links between nodes form no circle, even though the clusters in the input do.
        for (int p = n.Parent; p >= 0; p = nodes[size_t(p)].Parent) ++depth;
        shown.push_back(std::string(size_t(depth), '>') + (n.File < 0 ? "()" : files[size_t(n.File)].FileInfo.strName));
    }
    // Sorting ignores case: "data" comes before "Docs", while a plain byte comparison would put
    // the capital D first.
    EXPECT_EQ(shown, (std::vector<std::string>{"data", ">loop", ">>()", ">a.bin", "Docs", ">()", "readme.txt"}));
}

TEST_F(RaidManualTest, ResultTreeStaysEmptyWhileTheSearchHasWorkAndFollowsTheChanges)
{
    const std::vector<int32_t> drives = AddMembers(2);
    TfrmRaidManual page;
    page.PrepareInfo(nullptr);
    page.PostInfo();
    for (int32_t d : drives) page.AddSelectedDisk(d, -1, 0, 0);
    ASSERT_TRUE(page.ChooseValue(page.TypeBox(), rt0));
    EXPECT_TRUE(page.ResultPending());
    // The tree is rebuilt after a delay, from the event loop. The wait has to outlast that delay,
    // otherwise an empty tree would prove nothing.
    QTest::qWait(250);
    EXPECT_EQ(page.ResultTree()->topLevelItemCount(), 0);  // the block size is still open
    ASSERT_TRUE(page.ChooseValue(page.SizeBox(), 65536));
    QTest::qWait(250);
    ASSERT_EQ(page.ResultTree()->topLevelItemCount(), 1);
    EXPECT_TRUE(page.ResultTree()->topLevelItem(0)->text(0).startsWith(QStringLiteral("RAID 0")));
    // Updating by hand makes no sense while the tree follows the changes itself, so the action is
    // off until the check box is cleared.
    EXPECT_FALSE(page.Action("actResultUpdate")->isEnabled());
    // Off: a change clears the tree, Update rebuilds it.
    page.UpdateCheck()->click();
    EXPECT_TRUE(page.Action("actResultUpdate")->isEnabled());
    ASSERT_TRUE(page.ChooseValue(page.SizeBox(), 32768));
    QTest::qWait(250);
    // Checked after the same wait as before, so a delayed rebuild that still went ahead would be
    // caught.
    EXPECT_EQ(page.ResultTree()->topLevelItemCount(), 0);
    // By hand the tree is built at once, without the delay, so no wait is needed before the check.
    page.Action("actResultUpdate")->trigger();
    EXPECT_EQ(page.ResultTree()->topLevelItemCount(), 1);
    page.UpdateCheck()->click();
}

// The result tree's Hex Viewer and Properties take the array, which is in no
// drive list yet, with the volumes found on it, and a volume; a file entry
// has neither.
TEST_F(RaidManualTest, ResultTreeHexViewerAndPropertiesTakeTheArrayWithItsVolumes)
{
    engine_test::EngineState state;
    const std::vector<uint8_t> volume = ReadWholeFile(FixturePath("raid/layout-ext4.img"));
    constexpr size_t kChunk = 65536;
    // Splits the volume into a two-disk RAID 0. Each half has room for one chunk more than half
    // the whole ones, which also takes in an odd or partial last chunk. With 5 chunks both get 5 /
    // 2 + 1 = 3: chunks 0, 2 and 4 go to the first, 1 and 3 to the second, and the unused rest
    // stays zero.
    std::vector<std::vector<uint8_t>> halves(2, std::vector<uint8_t>((volume.size() / (2 * kChunk) + 1) * kChunk, 0));
    // Chunk number modulo 2 picks the member, and divided by 2 gives the place on it: chunk 3 goes
    // to the second member at byte 65536. The last copy is cut to the bytes that are left.
    for (size_t at = 0; at < volume.size(); at += kChunk)
        std::copy_n(volume.begin() + std::ptrdiff_t(at), std::min(kChunk, volume.size() - at),
                    halves[(at / kChunk) % 2].begin() + std::ptrdiff_t(at / kChunk / 2 * kChunk));
    const std::string dir = MakeTempDir("raidmanualresult");
    std::vector<int32_t> members;
    for (size_t k = 0; k < 2; ++k) {
        const std::string path = dir + "/m" + std::to_string(k) + ".img";
        ASSERT_TRUE(WriteWholeFile(path, halves[k]));
        images_.push_back(path);
        ASSERT_TRUE(Drives.Mount(path));
        // The image's own record (the first member is listed as the volume it starts with).
        for (int32_t n = 0; n < Drives.Count(); ++n)
            if (Drives.List[size_t(n)].Drive == path && !Drives.List[size_t(n)].IsSubDrive) {
                members.push_back(n);
                break;
            }
    }
    ASSERT_EQ(members.size(), 2u);
    TfrmRaidManual page;
    page.PrepareInfo(nullptr);
    page.PostInfo();
    for (int32_t d : members) page.AddSelectedDisk(d, -1, 0, 0);
    ASSERT_TRUE(page.ChooseValue(page.TypeBox(), rt0));
    ASSERT_TRUE(page.ChooseValue(page.SizeBox(), int32_t(kChunk)));
    page.Action("actResultUpdate")->trigger();
    QTest::qWait(250);
    QTreeWidget* tree = page.ResultTree();
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* root = tree->topLevelItem(0);
    // The array has a single volume, which is found only if type, block size and member order all
    // match the way the halves were written.
    ASSERT_EQ(root->childCount(), 1);
    QTreeWidgetItem* volumeNode = root->child(0);
    ASSERT_GT(volumeNode->childCount(), 0);

    tree->setCurrentItem(root);
    EXPECT_TRUE(page.Action("actResultHexViewer")->isEnabled());
    EXPECT_TRUE(page.Action("actResultProperties")->isEnabled());
    const THexViewerInfo hex = page.ResultHexViewerInfo();
    // The array has no drive number to look up, so the info must bring the drive and its volumes
    // along. The area table is built from these and not from the global list.
    ASSERT_TRUE(hex.OwnDrive && hex.OwnVolumes);
    ASSERT_EQ(hex.PhysicalVolumes.size(), 1u);
    THexAreaTable areas;
    areas.BuildForDrive(*hex.OwnDrive, hex.PhysicalVolumes, hex.OwnVolumes);
    ASSERT_EQ(areas.State, tsPhysical);
    ASSERT_EQ(areas.RootCount(), 1);
    EXPECT_TRUE(areas.Text(0, -1, 0).find("Ext4") != std::string::npos) << areas.Text(0, -1, 0);
    // Starts at -1 so that the 0 checked below must have been written by Target(). It is 0 because
    // the volume begins at the first sector of the array, without a partition table before it.
    int64_t sector = -1;
    EXPECT_TRUE(areas.Target(0, -1, sector));
    EXPECT_EQ(sector, 0);
    {
        TfProperties w(page.ResultPropertiesInfo(), false);
        ASSERT_TRUE(w.FillPages(false));
        std::vector<QWidget*> pages;
        for (int i = 0; i < w.pcMain->count(); ++i) pages.push_back(w.pcMain->widget(i));
        // Pages are looked for among those in the tab widget, since a page object can exist
        // without being shown. Each must be there exactly once.
        EXPECT_EQ(std::ranges::count(pages, w.tsPhysicalDrive), 1);
        EXPECT_EQ(std::ranges::count(pages, w.tsRaid), 1);
        EXPECT_EQ(w.lvPhysicalDrives->topLevelItemCount(), 1);
    }

    tree->setCurrentItem(volumeNode);
    EXPECT_TRUE(page.Action("actResultProperties")->isEnabled());
    {
        const TPropertiesInfo info = page.ResultPropertiesInfo();
        TfProperties w(info, false);
        ASSERT_TRUE(w.FillPages(false));
        EXPECT_EQ(w.pcMain->widget(0), w.tsHardDrive);
        EXPECT_EQ(w.edHardFirstSector->text().toStdString(), "0");
        // The volume's disk is the array.
        bool physical = false;
        for (int i = 0; i < w.pcMain->count(); ++i) physical |= w.pcMain->widget(i) == w.tsPhysicalDrive;
        EXPECT_TRUE(physical);
    }
    // With a volume selected there is no list of volumes to hand over, unlike for the array
    // itself.
    EXPECT_FALSE(page.ResultHexViewerInfo().OwnVolumes);

    tree->setCurrentItem(volumeNode->child(0));
    EXPECT_FALSE(page.Action("actResultHexViewer")->isEnabled());
    EXPECT_FALSE(page.Action("actResultProperties")->isEnabled());
    // The info itself must be empty for a file entry too, so that nothing is opened even if the
    // disabled action is got round by a direct call.
    EXPECT_FALSE(page.ResultPropertiesInfo().OwnDrives);
}

}  // namespace
