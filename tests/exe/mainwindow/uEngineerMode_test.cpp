// The engineer commands: the memo of an autodetected array, the list window,
// the write submenu and its gating, and the write and read tests as the user
// runs them (question, messages) on sparse member images.
#include "exe/mainwindow/uEngineerMode.h"

#include <fcntl.h>
#include <unistd.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "engine/drives/e_uDrives.h"
#include "engine/raid/e_uEngineerMode.h"
#include "engine/raid/e_uRaid.h"
#include "exe/filelist/uListMenus.h"
#include "exe/mainwindow/uMainActions.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uMessageHook.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/Fixtures.h"

namespace {

using namespace engine_test;

// One message box as the hook received it; the tests check wording, icon and button flags
// separately.
struct Box {
    std::string Text;
    int Icon;
    int Buttons;
};

// Message boxes recorded; the question gets `answer`.
struct Boxes {
    std::vector<Box> Shown;
    // The answer applies to questions alone, so IDCANCEL makes the user decline while plain
    // notices still return IDOK.
    explicit Boxes(int answer)
    {
        // The hook is one global slot and captures this object, so keep one Boxes alive at a time:
        // a second would take over the slot, and its end would leave no hook for the first.
        OnShowMessageBox = [this, answer](const std::string& text, int icon, int buttons) {
            Shown.push_back({text, icon, buttons});
            // The OK/Cancel button set is what marks a box as the question.
            return buttons == MB_OKCANCEL ? answer : IDOK;
        };
    }
    // Without this reset the global hook would keep a pointer to a destroyed recorder, and the
    // next message box would write through it.
    ~Boxes() { OnShowMessageBox = nullptr; }
};

// Makes a file of the given length without writing data, so a 16 MiB member costs almost no disk
// space. Failures are reported with EXPECT because the ASSERT macros cannot be used in a function
// that returns a value.
std::string SparseImage(const std::string& dir, const std::string& name, int64_t bytes)
{
    const std::string path = dir + "/" + name;
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    EXPECT_GE(fd, 0);
    // Growing an empty file leaves a hole that reads back as zeros, which is why the tests can
    // compare an untouched image with a zero-filled buffer.
    EXPECT_EQ(::ftruncate(fd, bytes), 0);
    ::close(fd);
    return path;
}

// Mounts an image and returns the index of its disk node in the drive list, or -1 if there is
// none. A node must both carry the image's path and be physical. Callers assert on the index
// before using it.
int32_t MountedDisk(const std::string& path)
{
    EXPECT_TRUE(Drives.Mount(path));
    for (int32_t n = 0; n < Drives.Count(); ++n)
        if (Drives.List[size_t(n)].Drive == path && Drives.IsPhysical(n)) return n;
    return -1;
}

// Adds a bare list entry and opens no device, so names such as /dev/sdb need not exist on the
// machine. The size is nominal, 1000 sectors of 512 bytes. The return value serves as the drive
// number in member lists.
int32_t AddListedDrive(const std::string& caption, const std::string& device)
{
    TDriveInfo d;
    d.Caption = caption;
    d.Drive = device;
    d.DriveTypes.Include(dtPhysical);
    d.SectorsCount = 1000;
    d.BytesPerSector = 512;
    return Drives.Add(d, false);
}

// The submenu items' captions, "-" for a separator.
std::vector<std::string> Captions(QMenu* menu)
{
    std::vector<std::string> captions;
    for (QAction* item : menu->actions()) captions.push_back(item->isSeparator() ? "-" : item->text().toStdString());
    return captions;
}

// Returns nullptr both when the list menu lacks the command and when the command has no submenu
// attached.
QMenu* WriteSubmenu(QMenu* listMenu)
{
    QAction* item = ListMenuItem(listMenu, "actEngineerRaidWriteBlocks");
    return item ? item->menu() : nullptr;
}

// Finds an entry by the number stored in its data, not by its caption, so the lookup does not
// depend on the language. Separators are skipped because their empty data also converts to 0. The
// write test uses the result unchecked, so the tag asked for must exist.
QAction* SubmenuItem(QMenu* sub, int32_t tag)
{
    for (QAction* item : sub->actions())
        if (!item->isSeparator() && item->data().toInt() == tag) return item;
    return nullptr;
}

}  // namespace

// Compares whole memos, blank lines included, so a line added, dropped or moved for any of these
// array types fails the case named in the message.
TEST(EngineerRaidInfo, MemoLinesOfAnItem)
{
    EngineState state;
    ASSERT_TRUE(LoadCommonLanguage("English"));
    const int32_t sdb = AddListedDrive("Disk 1", "/dev/sdb");
    const int32_t sdc = AddListedDrive("Disk 2", "/dev/sdc");
    // The device name is blank but not empty. Such a member is listed by its caption, without the
    // word "Drive" that precedes a device path.
    const int32_t noDevice = AddListedDrive("Member image", "  ");

    // Sets the fields that every case needs; a case assigns the rest afterwards, and what it
    // leaves alone shows how the memo prints defaults. An on-disk order of -1 stands for none and
    // drops that line, while 0 is printed as a real value.
    auto item = [](const char* function, TRaidManufacturer maker, const char* version, bool big, TRaidType type,
                   const char* ondiskType, int32_t ondiskOrder, std::vector<TRaidDisk> disks) {
        TRaidVendors::TEngineerItem i;
        i.ReceivedFunction = function;
        i.Version = version;
        i.BigEndian = big;
        i.OndiskRaidType = ondiskType;
        i.OndiskBlockOrder = ondiskOrder;
        i.RaidInfo.Manufacturer = maker;
        i.RaidInfo.RaidType = type;
        i.RaidInfo.Disks = std::move(disks);
        return i;
    };
    struct Case {
        const char* name;
        TRaidVendors::TEngineerItem item;
        std::vector<std::string> lines;
    };
    std::vector<Case> cases;

    // Each member is drive number, offset and size in bytes: 1048576 must come out as "1,048,576
    // bytes". A mirror has no stripes, so neither a block order nor a block size line is expected.
    TRaidVendors::TEngineerItem mirror = item("Linux", rmLinux, "1", false, rt1, "1", 0,
                                              {{sdb, 1048576, 1073741824}, {sdc, 1048576, 1073741824}});
    mirror.RaidInfo.Name = "md0";
    mirror.RaidInfo.Status = rsGood;
    cases.push_back({"mirror", mirror,
                     {"Received function: Linux", "Manufacturer: Linux", "Version: 1", "Byte order: LE", "",
                      "Name: md0", "Status: Good", "Raid type: RAID 1", "", "On-disk structure:", "  Raid type: 1",
                      "  Block order: 0", "", "Disks:",
                      "  Drive /dev/sdb (offset: 1,048,576 bytes, size: 1,073,741,824 bytes)",
                      "  Drive /dev/sdc (offset: 1,048,576 bytes, size: 1,073,741,824 bytes)"}});

    // The big-endian flag turns into "BE", and the block size is shown in KB (65536 / 1024 = 64)
    // while member offsets and sizes stay in bytes.
    TRaidVendors::TEngineerItem parity = item("DDF", rmDDF, "02.00.00", true, rt5, "5", 3,
                                              {{sdb, 0, 65536}, {noDevice, 512, 65536}, {sdc, 0, 65536}});
    parity.RaidInfo.Name = "Parity set";
    parity.RaidInfo.Status = rsBroken;
    parity.RaidInfo.BlockOrder = rboLeftAsynchronous;
    parity.RaidInfo.BlockSize = 65536;
    parity.RaidInfo.RotateParity = 16;
    cases.push_back({"RAID 5 with rotate parity", parity,
                     {"Received function: DDF", "Manufacturer: DDF", "Version: 02.00.00", "Byte order: BE", "",
                      "Name: Parity set", "Status: Broken", "Raid type: RAID 5", "Block order: Left Asynchronous",
                      "Block size: 64 KB", "Rotate parity count: 16", "", "On-disk structure:", "  Raid type: 5",
                      "  Block order: 3", "", "Disks:", "  Drive /dev/sdb (offset: 0 bytes, size: 65,536 bytes)",
                      "  Member image (offset: 512 bytes, size: 65,536 bytes)",
                      "  Drive /dev/sdc (offset: 0 bytes, size: 65,536 bytes)"}});

    // Six members with three per group make two parity groups; the same three drives serve both,
    // the second time from offset 4096. Block order and rotate count are left unset, and for this
    // type they still print, as "Automatic" and 0.
    TRaidVendors::TEngineerItem nested =
        item("Intel", rmIntel, "", false, rt50, "50", -1,
             {{sdb, 0, 4096}, {sdc, 0, 4096}, {noDevice, 0, 4096}, {sdb, 4096, 4096}, {sdc, 4096, 4096},
              {noDevice, 4096, 4096}});
    nested.RaidInfo.BlockSize = 131072;
    nested.RaidInfo.ParityGroupOffset = true;
    nested.RaidInfo.DisksInGroup = 3;
    cases.push_back({"nested", nested,
                     {"Received function: Intel", "Manufacturer: Intel", "Version:", "Byte order: LE", "", "Name:",
                      "Status:", "Raid type: RAID 50", "Block order: Automatic", "Block size: 128 KB",
                      "Parity group offset: Yes", "Rotate parity count: 0", "Disks in group: 3", "",
                      "On-disk structure:", "  Raid type: 50", "", "Disks:",
                      "  Drive /dev/sdb (offset: 0 bytes, size: 4,096 bytes)",
                      "  Drive /dev/sdc (offset: 0 bytes, size: 4,096 bytes)",
                      "  Member image (offset: 0 bytes, size: 4,096 bytes)",
                      "  Drive /dev/sdb (offset: 4,096 bytes, size: 4,096 bytes)",
                      "  Drive /dev/sdc (offset: 4,096 bytes, size: 4,096 bytes)",
                      "  Member image (offset: 4,096 bytes, size: 4,096 bytes)"}});

    // Drive numbers -1 and 77 both fail to name a listed drive, and both print as "Empty" with
    // their offset and size kept. The on-disk type "1" beside a RAID 0 array shows that the stored
    // text is printed as it stands, not derived from the array's type.
    TRaidVendors::TEngineerItem missing =
        item("Windows", rmWindows, "", true, rt0, "1", -1, {{sdb, 0, 1000000}, {-1, 0, 1000000}, {77, 32256, 0}});
    missing.RaidInfo.BlockSize = 65536;
    cases.push_back({"missing member", missing,
                     {"Received function: Windows", "Manufacturer: Microsoft", "Version:", "Byte order: BE", "", "Name:",
                      "Status:", "Raid type: RAID 0", "Block size: 64 KB", "", "On-disk structure:",
                      "  Raid type: 1", "", "Disks:", "  Drive /dev/sdb (offset: 0 bytes, size: 1,000,000 bytes)",
                      "  Empty  (offset: 0 bytes, size: 1,000,000 bytes)",
                      "  Empty  (offset: 32,256 bytes, size: 0 bytes)"}});

    // An empty member list still gets its heading, followed by a notice in place of the drives.
    cases.push_back({"no disks", item("Linux LVM", rmUnknown, "", false, rtJbod, "linear", -1, {}),
                     {"Received function: Linux LVM", "Manufacturer:", "Version:", "Byte order: LE", "", "Name:",
                      "Status:", "Raid type: JBOD", "", "On-disk structure:", "  Raid type: linear", "", "Disks:",
                      "  no disks detected"}});

    for (const Case& c : cases) EXPECT_EQ(EngineerRaidInfoLines(c.item), c.lines) << c.name;
}

// Covers both faces of the window: tabs numbered from 0 when there are arrays, and a notice in
// place of the tabs when there are none.
TEST(EngineerRaidInfo, OnePagePerItemOrTheEmptyNotice)
{
    EngineState state;
    TRaidVendors::TEngineerItem a, b;
    a.ReceivedFunction = "Linux";
    a.RaidInfo.RaidType = rt1;
    b.ReceivedFunction = "DDF";
    b.RaidInfo.RaidType = rt5;
    TfEngineerRaidInfo form({a, b});
    ASSERT_EQ(form.Pages()->count(), 2);
    EXPECT_EQ(form.Pages()->tabText(0), QStringLiteral("RAID Array 0"));
    EXPECT_EQ(form.Pages()->tabText(1), QStringLiteral("RAID Array 1"));
    // The window has not been shown yet, so isVisible would be false for all its children.
    // isHidden tells whether the widget itself was hidden.
    EXPECT_FALSE(form.Pages()->isHidden());
    EXPECT_TRUE(form.NoItems()->isHidden());
    QPlainTextEdit* memo = form.Memo(1);
    ASSERT_NE(memo, nullptr);
    EXPECT_TRUE(memo->isReadOnly());
    QStringList expected;
    // The memo has to match the line function's output exactly, so the texts checked in the table
    // test hold for the window as well.
    for (const std::string& line : EngineerRaidInfoLines(b)) expected << QString::fromStdString(line);
    EXPECT_EQ(memo->toPlainText(), expected.join(QLatin1Char('\n')));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Autodetected RAIDs"));

    // Escape in the memo closes the window.
    form.show();
    // The second page is brought to the front first, so that the memo receiving the key is the one
    // on display.
    form.Pages()->setCurrentIndex(1);
    memo->setFocus();
    QTest::keyClick(memo, Qt::Key_Escape);
    EXPECT_FALSE(form.isVisible());

    TfEngineerRaidInfo empty({});
    EXPECT_EQ(empty.Pages()->count(), 0);
    EXPECT_TRUE(empty.Pages()->isHidden());
    EXPECT_FALSE(empty.NoItems()->isHidden());
    EXPECT_EQ(empty.NoItems()->text(), QStringLiteral("No RAIDs detected"));
    EXPECT_EQ(empty.OkButton()->text(), QStringLiteral("Ok"));
    EXPECT_TRUE(empty.OkButton()->isDefault());
}

// Two separate showings in one run: the second has to open where the first was left, so the
// position must outlive the window.
TEST(EngineerRaidInfo, KeepsItsPositionForTheRun)
{
    EngineState state;
    RaidVendors.Clear();
    std::vector<QPoint> opened;
    // Each showing: note where it opened, move it the first time, close it with Ok.
    auto closeSoon = [&opened](const QPoint& moveTo) {
        // RaidShowInfo blocks while its window is open, so the closing step is queued beforehand
        // and runs inside the modal loop. The target point is captured by value because the
        // caller's temporary is gone by the time the timer fires.
        QTimer::singleShot(0, [&opened, moveTo] {
            auto* form = dynamic_cast<TfEngineerRaidInfo*>(QApplication::activeModalWidget());
            ASSERT_NE(form, nullptr);
            opened.push_back(form->pos());
            // A default QPoint is (0, 0) and counts as null, so the second showing is left where
            // it opened.
            if (!moveTo.isNull()) form->move(moveTo);
            form->OkButton()->click();
        });
    };
    closeSoon(QPoint(137, 91));
    TEngineerCommands::RaidShowInfo(nullptr);
    closeSoon(QPoint());
    TEngineerCommands::RaidShowInfo(nullptr);
    ASSERT_EQ(opened.size(), 2u);
    // The first position is not checked, as it may vary with the platform; what counts is that the
    // second equals the point moved to.
    EXPECT_EQ(opened[1], QPoint(137, 91));
}

// Runs the same checks on three kinds of list menu that share one set of actions, so a state left
// over from one menu would show up in the next.
TEST(EngineerMenus, CommandsFollowTheSetting)
{
    QObject owner;
    TMainActions actions;
    actions.Create(&owner);
    TEngineerCommands engineer;
    const std::vector<std::string> sizes = {"2 KB",   "4 KB",   "8 KB", "16 KB", "32 KB", "64 KB", "128 KB",
                                            "256 KB", "512 KB", "1 MB", "2 MB",  "-",     "RAID 1", "JBOD"};
    ASSERT_TRUE(LoadCommonLanguage("English"));
    for (const TListMenuKind kind : {lmFiles, lmDrives, lmDiskMap}) {
        // The menu is created without a parent, so the unique_ptr is what deletes it at the end of
        // each round.
        std::unique_ptr<QMenu> menu(CreateListMenu(kind, actions, nullptr));
        QMenu* sub = WriteSubmenu(menu.get());
        ASSERT_NE(sub, nullptr) << kind;
        TListMenuState selection;
        selection.Selected = 1;
        // The repeated true catches entries added twice, false must empty the submenu, and the
        // last true must fill it again.
        for (const bool on : {true, true, false, true}) {
            engineer.PrepareMenu(menu.get(), actions, on);
            // The general preparation runs after the engineer one, as the visibility checked below
            // must survive it.
            PrepareListMenu(menu.get(), kind, selection);
            for (const char* command : {"actEngineerRaidWriteBlocks", "actEngineerRaidReadBlocks", "actEngineerRaidsInfo"})
                EXPECT_EQ(ListMenuItem(menu.get(), command)->isVisible(), on) << kind << command;
            if (!on) {
                EXPECT_TRUE(sub->actions().isEmpty()) << kind;
                continue;
            }
            EXPECT_EQ(sub->menuAction()->text(), QStringLiteral("Write blocks to RAID"));
            ASSERT_EQ(Captions(sub), sizes) << kind;
            std::vector<int> tags;
            for (QAction* item : sub->actions()) tags.push_back(item->data().toInt());
            // The tags are block sizes in bytes, from 2 KB = 2048 to 2 MB = 2097152. The separator
            // has no data and reads as 0. RAID 1 and JBOD are not sizes and carry negative tags,
            // which cannot clash with a byte count.
            EXPECT_EQ(tags, (std::vector<int>{2048, 4096, 8192, 16384, 32768, 65536, 131072, 262144, 524288, 1048576,
                                              2097152, 0, -1, -2}));
        }
    }
    EXPECT_EQ(actions["actEngineerRaidReadBlocks"]->text(), QStringLiteral("Read blocks from RAID"));
    EXPECT_EQ(actions["actEngineerRaidsInfo"]->text(), QStringLiteral("Show RAIDs info"));
}

// Three passes over one image, in an order that matters: the refused one must leave zeros, the 64
// KiB one is compared against a zero background, and the 2 KiB one then writes over its result.
TEST(EngineerMode, WriteTestThroughTheSubmenu)
{
    EngineState state;
    ASSERT_TRUE(LoadCommonLanguage("English"));
    const std::string dir = MakeTempDir("engineer-gui");
    // 16 MiB is 16777216 bytes, exactly 256 blocks of 64 KiB, so the larger step runs off the end
    // of the disk while the 2 KiB step does not.
    const int64_t size = 16 << 20;
    const std::string path = SparseImage(dir, "member.img", size);
    const int32_t disk = MountedDisk(path);
    ASSERT_GE(disk, 0);
    const std::string caption = Drives.List[size_t(disk)].Caption;
    TEngineerCommands engineer;
    engineer.OnGetSelectedDrive = [disk] { return disk; };
    QMenu sub;
    engineer.RaidWriteBlocksCreateMenu(&sub);
    const std::vector<uint8_t> zeros(size_t(size), 0);

    {
        Boxes boxes(IDCANCEL);
        SubmenuItem(&sub, 2048)->trigger();
        // After Cancel the question is the sole box: no result message follows, and the file is
        // unchanged.
        ASSERT_EQ(boxes.Shown.size(), 1u);
        EXPECT_EQ(boxes.Shown[0].Text, caption + " will be modified. Do you want to continue?");
        EXPECT_EQ(boxes.Shown[0].Icon, MB_ICONQUESTION);
        EXPECT_EQ(boxes.Shown[0].Buttons, MB_OKCANCEL);
        // Comparing inside EXPECT_TRUE keeps a failure from printing the contents of two 16 MiB
        // buffers.
        EXPECT_TRUE(ReadWholeFile(path) == zeros);
    }
    {
        // 64 KiB steps: markers 0 .. 255 and the last sector's fit, 256 .. 510 lie past the end.
        Boxes boxes(IDOK);
        SubmenuItem(&sub, 65536)->trigger();
        ASSERT_EQ(boxes.Shown.size(), 2u);
        // 256 block markers plus the one in the last sector make 257. Marker 255 starts at
        // 16711680, and marker 256 would start at 16777216, which is already the size of the disk.
        EXPECT_EQ(boxes.Shown[1].Text, caption + " has been partially updated. Only 257 sectors was written from 512");
        EXPECT_EQ(boxes.Shown[1].Icon, MB_ICONWARNING);
        const std::vector<uint8_t> image = ReadWholeFile(path);
        ASSERT_EQ(int64_t(image.size()), size);
        std::vector<uint8_t> expected = zeros;
        // A marker takes the first 8 bytes at its position. As the whole image is compared, any
        // other byte changed by the write would fail the test.
        for (int32_t i = 0; i < 256; ++i)
            std::memcpy(expected.data() + int64_t(i) * 65536, TEngineerMode::GetBlockMarker(i).data(), 8);
        // Marker 511 does not follow the block step. It goes to the last sector, here at 16777216
        // - 512 = 16776704, which is clear of marker 255.
        std::memcpy(expected.data() + size - 512, TEngineerMode::GetBlockMarker(511).data(), 8);
        EXPECT_TRUE(image == expected);
    }
    {
        // 2 KiB steps all fit: every marker written.
        Boxes boxes(IDOK);
        SubmenuItem(&sub, 2048)->trigger();
        ASSERT_EQ(boxes.Shown.size(), 2u);
        EXPECT_EQ(boxes.Shown[1].Text, caption + " has been successfully updated.");
        EXPECT_EQ(boxes.Shown[1].Icon, MB_ICONINFORMATION);
        const std::vector<uint8_t> image = ReadWholeFile(path);
        // Marker 510 lies at 510 * 2048 = 1044480, well inside the disk. Just the marker positions
        // are compared here, because the image was no longer blank when this pass began.
        for (int32_t i = 0; i < 511; ++i)
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.data()) + int64_t(i) * 2048, 8),
                      TEngineerMode::GetBlockMarker(i));
    }
}

// A refusal comes after the question has been accepted, so two boxes are expected and the second
// is the warning.
TEST(EngineerMode, WriteTestRefusalsAreWarnings)
{
    EngineState state;
    const std::string dir = MakeTempDir("engineer-gui-refused");
    const std::string path = SparseImage(dir, "small.img", 1 << 20);
    const int32_t disk = MountedDisk(path);
    ASSERT_GE(disk, 0);
    const std::string caption = Drives.List[size_t(disk)].Caption;
    // The path lies in the fresh temporary directory and is never created, so the drive is listed
    // but cannot be opened.
    const int32_t gone = AddListedDrive("Vanished disk", dir + "/no-such-device");
    struct Case {
        int32_t drive;
        int32_t blockSize;
        std::string text;
    };
    const Case cases[] = {
        // A JBOD step of a disk under 64 GiB is 0.
        {disk, TEngineerMode::kJbodBlock, "Unknown error: block size <= 0"},
        {gone, 4096, "Cannot write information on Vanished disk."},
    };
    for (const Case& c : cases) {
        Boxes boxes(IDOK);
        TEngineerCommands::RaidWriteBlocks(c.drive, c.blockSize);
        ASSERT_EQ(boxes.Shown.size(), 2u) << c.text;
        // Just the beginning is compared, which leaves room for further detail after the sentence.
        EXPECT_EQ(boxes.Shown[1].Text.substr(0, c.text.size()), c.text);
        EXPECT_EQ(boxes.Shown[1].Icon, MB_ICONWARNING);
    }
    // The small disk was the target of the refused JBOD write, so it must still be all zeros.
    EXPECT_TRUE(ReadWholeFile(path) == std::vector<uint8_t>(1 << 20, 0));
    // No drive chosen: nothing is asked.
    Boxes boxes(IDOK);
    // With -1 both commands return without a box, neither a question nor a warning.
    TEngineerCommands::RaidWriteBlocks(-1, 4096);
    TEngineerCommands::RaidReadBlocks(-1);
    EXPECT_TRUE(boxes.Shown.empty());
}

// The markers are stamped straight into the member files instead of by the write test, so the read
// verdict is checked on its own.
TEST(EngineerMode, ReadTestVerdictOfAMirror)
{
    EngineState state;
    const std::string dir = MakeTempDir("engineer-gui-mirror");
    const int64_t size = 16 << 20;
    std::vector<std::string> paths = {SparseImage(dir, "m0.img", size), SparseImage(dir, "m1.img", size)};
    TRaidFound found;
    found.Info.RaidType = rt1;
    found.Info.BytesPerSector = 512;
    for (const std::string& path : paths) {
        const int32_t n = MountedDisk(path);
        ASSERT_GE(n, 0);
        found.Info.Disks.push_back({n, 0, size});
    }
    // Size and status are computed from the member list, so these calls must come after the loop
    // that fills it.
    found.Info.Size = TRaid::GetSize(found.Info);
    found.Info.Status = TRaid::GetStatus(found.Info);
    // The markers of 64 KiB blocks on both members: 256 of the 511 fit, and the last sector's.
    auto stamp = [&](bool lastSector) {
        for (const std::string& path : paths) {
            // Starting from a blank image each time removes the last sector's marker left by the
            // round before.
            std::vector<uint8_t> image(size_t(size), 0);
            for (int32_t i = 0; i < 256; ++i)
                std::memcpy(image.data() + int64_t(i) * 65536, TEngineerMode::GetBlockMarker(i).data(), 8);
            if (lastSector) std::memcpy(image.data() + size - 512, TEngineerMode::GetBlockMarker(511).data(), 8);
            ASSERT_TRUE(WriteWholeFile(path, image));
        }
    };
    const int32_t array = Raid.AddRaid(found, Drives, false);
    ASSERT_GE(array, 0);
    // 256 of 511 block markers is 50.1 percent, and 257 of 512 with the last sector is 50.2, so
    // both rounds show 50. The members are simply too small: marker 510 would start at 33423360,
    // past their 16777216 bytes.
    const std::string broken = "The RAID is broken (50% match)";
    for (const bool lastSector : {true, false}) {
        stamp(lastSector);
        // The files were just rewritten behind the engine's back, so handles opened earlier are
        // dropped before the array is read.
        CloseDeviceHandles();
        Boxes boxes(IDOK);
        TEngineerCommands::RaidReadBlocks(array);
        ASSERT_EQ(boxes.Shown.size(), 1u);
        // The percentage is the same in both rounds; a missing marker in the last sector adds the
        // remark about the size.
        EXPECT_EQ(boxes.Shown[0].Text, lastSector ? broken : broken + "\r\n\r\nAttention! The size is different");
        EXPECT_EQ(boxes.Shown[0].Icon, MB_ICONWARNING);
    }
    // A plain disk has no layout to test.
    Boxes boxes(IDOK);
    // This passes the number of the first member, not of the array built from it.
    TEngineerCommands::RaidReadBlocks(found.Info.Disks[0].DriveNumber);
    ASSERT_EQ(boxes.Shown.size(), 1u);
    EXPECT_EQ(boxes.Shown[0].Text, "The selected RAID has unknown parameters!");
    EXPECT_EQ(boxes.Shown[0].Icon, MB_ICONWARNING);
}
