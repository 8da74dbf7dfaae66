#include "exe/hexview/uHexViewer.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QTest>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QTreeView>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "engine/raid/e_uRaid.h"
#include "foundation/uCommonLanguage.h"
#include "engine/discovery/e_uDiskImages.h"
#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/sectors/e_uHexSearch.h"
#include "engine/fat/e_uFAT.h"
#include "exe/hexview/uBinHex.h"
#include "foundation/uFunctions.h"
#include "foundation/uSettings.h"
#include "tests/engine/EngineTestSupport.h"

namespace {

using engine_test::EngineState;

THexViewerInfo DriveInfoOf(int32_t n)
{
    THexViewerInfo info;
    info.HexViewerObject = hvoDrive;
    info.DriveIdentity = Drives.List[size_t(n)].Identity;
    return info;
}

// A viewer shown off screen, its panels as stored.
struct Shown {
    TfHexViewer window;
    explicit Shown(const THexViewerInfo& info, int64_t offset = 0) : window(info, offset)
    {
        window.setAttribute(Qt::WA_DontShowOnScreen);
        window.resize(1000, 700);
        window.show();
        QCoreApplication::processEvents();
    }
};

// An image of two 1 MiB halves: the viewer shows the first as a volume; the second plays the next partition.
struct SearchImage {
    std::string path;
    int32_t drive = -1;
    SearchImage()
    {
        std::vector<uint8_t> data(2 << 20, 0x20);
        auto plant = [&](int64_t at, const std::vector<uint8_t>& bytes) { std::memcpy(data.data() + at, bytes.data(), bytes.size()); };
        plant(65536 - 2, {0xDE, 0xAD, 0xBE, 0xEF, 0x01});     // across the first chunk border
        plant(3 * 65536 - 3, {'D', 0, 'a', 0, 'T', 0, 'e', 0, 'N', 0});  // UTF-16LE, across the third
        plant((1 << 20) - 2, {0xCA, 0xFE, 0xBA, 0xBE});       // across the volume's end
        plant((1 << 20) + 100, {0xCA, 0xFE, 0xBA, 0xBE});     // in the next partition
        path = MakeTempDir("hexsearch") + "/disk.img";
        WriteWholeFile(path, data);
        TDriveInfo record = ImageFileRecord(path, 1 << 20, 512, dtVolume);
        record.SectorsCount = 2048;
        drive = Drives.Add(record, false);
    }
};

TEST(HexViewer, AnArrayShowsItsLayoutAndMembersMissingOnesByName)
{
    EngineState state;
    const std::string path = FixturePath("ntfs-basic.img");
    const int32_t member = Drives.Add(ImageFileRecord(path, GetDeviceSize(path), 512, dtVolume), false);
    TDriveInfo array;
    array.Caption = array.Drive = "RAID 1";
    array.DriveTypes.Include(dtRaid);
    array.DriveTypes.Include(dtPhysical);
    TRaidInfo& r = array.Details().RaidInfo;
    r.RaidType = rt5;
    r.BlockOrder = rboLeftSynchronous;
    r.BlockSize = 65536;
    r.Disks = {{member, 0, 1 << 20}, {-1, 0, 0}, {member, 0, 1 << 20}};
    array.SectorsCount = 4096;
    const int32_t n = Drives.Add(array, false);
    Shown s(DriveInfoOf(n));
    const auto rows = s.window.InfoRows();
    const auto has = [&](const std::string& caption, const std::string& value) {
        return std::find(rows.begin(), rows.end(), std::make_pair(QString::fromStdString(caption),
                                                                  QString::fromStdString(value))) != rows.end();
    };
    EXPECT_TRUE(has(Lang_e_Raid[17], TRaid::GetType(rt5, true, true)));
    EXPECT_TRUE(has(Lang_e_Raid[18], "Left Synchronous"));
    EXPECT_FALSE(has(Lang_e_Raid[20], "0")) << "no groups for RAID 5";
    const std::string heading = Lang_e_Raid[24].empty() ? "RAID disks:" : Lang_e_Raid[24];
    const auto at = std::find_if(rows.begin(), rows.end(), [&](const auto& row) {
        return row.first == QString::fromStdString(heading) && row.second.isNull();
    });
    ASSERT_NE(at, rows.end());
    ASSERT_GE(rows.end() - at, 4);
    EXPECT_EQ((at + 1)->first.toStdString(), Drives.List[size_t(member)].Caption);
    EXPECT_EQ((at + 2)->first.toStdString(), Lang_e_Raid[16]);
}

// At the window's normal size (as first stored) the information panel cuts no row
// (it scrolls instead) and the hex control shows its text column without
// scrolling sideways.
TEST(HexViewer, TheNormalSizeShowsEveryInfoRowAndTheTextColumn)
{
    EngineState state;
    const std::string path = FixturePath("ntfs-basic.img");
    const int32_t member = Drives.Add(ImageFileRecord(path, GetDeviceSize(path), 512, dtVolume), false);
    TDriveInfo array;
    array.Caption = array.Drive = "RAID 5";
    array.DriveTypes.Include(dtRaid);
    array.DriveTypes.Include(dtPhysical);
    TRaidInfo& r = array.Details().RaidInfo;
    r.RaidType = rt5;
    r.BlockOrder = rboLeftSynchronous;
    r.BlockSize = 65536;
    r.Disks = {{member, 0, 1 << 20}, {member, 0, 1 << 20}, {member, 0, 1 << 20}, {member, 0, 1 << 20}};
    array.SectorsCount = 8192;
    const int32_t n = Drives.Add(array, false);
    TfHexViewer w(DriveInfoOf(n), 0);
    w.setAttribute(Qt::WA_DontShowOnScreen);
    EXPECT_GE(w.NormalWidth(), SettingHexViewerWidth);
    w.resize(w.NormalWidth(), SettingHexViewerHeight);
    w.show();
    QCoreApplication::processEvents();
    ASSERT_FALSE(w.InfoRows().empty());
    ASSERT_TRUE(w.InfoScroller()->isVisible());
    EXPECT_GE(w.InfoPanel()->height(), w.InfoPanel()->minimumSizeHint().height()) << "rows squeezed";
    for (const QLabel* label : w.InfoPanel()->findChildren<QLabel*>()) {
        if (label->text().isEmpty()) continue;
        EXPECT_GE(label->height(), label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height())
            << label->text().toStdString();
    }
    // The last row can be scrolled into sight.
    const QList<QLabel*> labels = w.InfoPanel()->findChildren<QLabel*>();
    ASSERT_FALSE(labels.isEmpty());
    w.InfoScroller()->ensureWidgetVisible(labels.last());
    QCoreApplication::processEvents();
    const QRect seen(w.InfoScroller()->viewport()->mapToGlobal(QPoint(0, 0)), w.InfoScroller()->viewport()->size());
    EXPECT_TRUE(seen.contains(QRect(labels.last()->mapToGlobal(QPoint(0, 0)), labels.last()->size())));
    EXPECT_EQ(w.HexViewer->horizontalScrollBar()->maximum(), 0) << "the text column lies past the control's edge";
}

TEST(HexViewer, OpensADriveWithItsAreasAndStatus)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EngineState state;
    const std::string path = FixturePath("ntfs-basic.img");
    const int32_t n = Drives.Add(ImageFileRecord(path, GetDeviceSize(path), 512, dtVolume), false);
    ASSERT_GE(n, 0);
    Shown s(DriveInfoOf(n));
    TfHexViewer& w = s.window;
    const int64_t sectors = Drives.List[size_t(n)].SectorsCount;
    EXPECT_EQ(w.SectorsCount(), sectors);
    EXPECT_EQ(w.frmStatusBar->lblValue0->text(), QString::fromStdString("0 of " + FormatThousands(sectors)));
    EXPECT_EQ(w.HexViewer->FileSize(), sectors * 512);
    EXPECT_EQ(w.HexViewer->LinesPerSector(), 32);
    ASSERT_EQ(w.AreaTable().State, tsNTFS);
    EXPECT_TRUE(w.vstRightInfo->isVisibleTo(&w));
    EXPECT_FALSE(w.InfoRows().empty());
    // Every value of the left panel is whole: its label wraps within the panel.
    for (const QLabel* value : w.InfoPanel()->findChildren<QLabel*>(QStringLiteral("lblInfoValue"))) {
        EXPECT_TRUE(value->wordWrap());
        EXPECT_LE(value->geometry().right(), w.InfoPanel()->width()) << value->toolTip().toStdString();
        EXPECT_GE(value->height(), value->heightForWidth(value->width())) << value->toolTip().toStdString();
    }
    // It opens on sector 0 with the boot sector's row chosen.
    EXPECT_EQ(w.HexViewer->PosOffset(), 0);
    int64_t root = -1, child = -1;
    THexAreaModel::RowOf(w.vstRightInfo->currentIndex(), root, child);
    EXPECT_EQ(root, 0);
    EXPECT_EQ(child, 0);

    // Choosing a row moves the view to its sector; the status follows.
    const int64_t mft = [&] {
        int64_t sector = 0;
        w.AreaTable().Target(1, 0, sector);
        return sector;
    }();
    w.SelectAreaRow(1, 0);
    EXPECT_EQ(w.HexViewer->PosOffset(), mft * 512);
    EXPECT_EQ(w.frmStatusBar->lblValue0->text(), QString::fromStdString(FormatThousands(mft) + " of " + FormatThousands(sectors)));
    w.SelectAreaRow(0, 0);
    EXPECT_EQ(w.HexViewer->PosOffset(), 0);

    // The selection in the status line, in hexadecimal.
    w.HexViewer->SetSelection(16, 3, false, true, true);
    EXPECT_EQ(w.frmStatusBar->lblValue1->text(), QStringLiteral("10 - 12"));

}

TEST(HexViewer, OneWindowAtATime)
{
    EngineState state;
    SearchImage image;
    bool secondReturned = false;
    TfHexViewer* open = nullptr;
    QTimer::singleShot(0, [&] {
        open = OpenHexViewer();
        ShowHexViewer(DriveInfoOf(image.drive), 0);  // returns at once
        secondReturned = true;
        if (open) open->reject();
    });
    ShowHexViewer(DriveInfoOf(image.drive), 0);
    EXPECT_TRUE(secondReturned);
    EXPECT_NE(open, nullptr);
    EXPECT_EQ(OpenHexViewer(), nullptr);
}

TEST(HexViewer, StartOffsetAndMissingDrive)
{
    EngineState state;
    SearchImage image;
    Shown s(DriveInfoOf(image.drive), 4096);
    EXPECT_EQ(s.window.HexViewer->PosOffset(), 4096);

    // The drive goes away: reads answer "not read", the view shows the read error.
    Drives.Clear();
    s.window.HexViewer->GoToByte(900000, true, true);
    EXPECT_FALSE(s.window.HexViewer->FileReadOK());

    // No drive at all: a closed view and the designed status texts.
    THexViewerInfo none;
    Shown empty(none);
    EXPECT_FALSE(empty.window.HexViewer->HasSource());
    EXPECT_EQ(empty.window.frmStatusBar->lblValue0->text(), QStringLiteral("0 of 0"));
    EXPECT_EQ(empty.window.frmStatusBar->lblValue1->text(), QStringLiteral("0 - 0"));
    EXPECT_FALSE(empty.window.actRightInfo->isVisible());
}

TEST(HexViewer, AFileOnADriveOfUnknownSectorSize)
{
    // A record that is not in the drive list and says 0 bytes per sector: the
    // sector layer's size stands in, nothing is divided by 0.
    EngineState state;
    SearchImage image;
    THexViewerInfo info;
    info.HexViewerObject = hvoFile;
    info.OwnDrive = std::make_shared<TDriveInfo>(ImageFileRecord(image.path, 1 << 20, 512, dtVolume));
    info.OwnDrive->BytesPerSector = 0;
    info.aFile.FileInfo.blnFolder = false;
    info.aFile.FileInfo.aSize = 513;
    info.aFile.FileInfo.aDriveNumber = -1;
    Shown s(info);
    EXPECT_EQ(s.window.SectorsCount(), 2);
    EXPECT_EQ(s.window.HexViewer->FileSize(), 513);
    EXPECT_EQ(s.window.HexViewer->LinesPerSector(), 0);  // under 700 bytes: no sector lines
    // Its bytes cannot be read: the view says so instead of showing zeros.
    EXPECT_FALSE(s.window.HexViewer->FileReadOK());

    // A file of 0 bytes: an empty view and "0 of 0".
    info.aFile.FileInfo.aSize = 0;
    Shown empty(info);
    EXPECT_EQ(empty.window.SectorsCount(), 0);
    EXPECT_EQ(empty.window.frmStatusBar->lblValue0->text(), QStringLiteral("0 of 0"));
}

TEST(HexViewer, SearchesBytesAndTextAcrossChunks)
{
    EngineState state;
    SearchImage image;
    ASSERT_GE(image.drive, 0);
    Shown s(DriveInfoOf(image.drive));
    TfHexViewer& w = s.window;
    auto always = [](int64_t, int64_t) { return true; };

    w.FFindOptions = {};
    w.FFindOptions.HexData = true;
    w.FFindOptions.Text = "de ad be ef 01";
    ASSERT_TRUE(w.RunSearch(always));
    EXPECT_EQ(w.HexViewer->SelStart(), 65534);
    EXPECT_EQ(w.HexViewer->SelLength(), 5);
    // Again: nothing after it.
    EXPECT_FALSE(w.RunSearch(always));
    // Backward from the selection's start finds nothing before it; from the end it finds it.
    w.FFindOptions.Backward = true;
    EXPECT_FALSE(w.RunSearch(always));
    w.HexViewer->SetSelection((1 << 20) - 1, 1, false, false, false);
    ASSERT_TRUE(w.RunSearch(always));
    EXPECT_EQ(w.HexViewer->SelStart(), 65534);

    // A pattern that crosses the volume's end or lies in the next partition is not found.
    w.HexViewer->SelectNone(false);
    w.HexViewer->GoToByte(0, false, true);
    w.FFindOptions = {};
    w.FFindOptions.HexData = true;
    w.FFindOptions.Text = "0xCAFEBABE";
    EXPECT_FALSE(w.RunSearch(always));
    w.FFindOptions.Text = "CA FE BA";  // three bytes: the last would lie past the end
    EXPECT_FALSE(w.RunSearch(always));

    // Text in UTF-16 LE, any case, found across a chunk border.
    w.cmbEncoding->setCurrentIndex(w.cmbEncoding->findData(int(vEncUnicodeLE)));
    ASSERT_EQ(w.HexViewer->TextEncoding(), vEncUnicodeLE);
    w.FFindOptions = {};
    w.FFindOptions.Text = "daten";
    ASSERT_TRUE(w.RunSearch(always));
    EXPECT_EQ(w.HexViewer->SelStart(), 3 * 65536 - 3);
    EXPECT_EQ(w.HexViewer->SelLength(), 10);
    w.HexViewer->SelectNone(false);
    w.HexViewer->GoToByte(0, false, true);
    w.FFindOptions.CaseSensitive = true;
    EXPECT_FALSE(w.RunSearch(always));

    // Stopping after the first read: no match, the selection stays; a whole run reads on to the end.
    w.FFindOptions = {};
    w.FFindOptions.HexData = true;
    w.FFindOptions.Text = "CAFEBABE";
    int chunks = 0;
    EXPECT_FALSE(w.RunSearch([&](int64_t, int64_t) { return ++chunks < 1; }));
    EXPECT_EQ(chunks, 1);
    EXPECT_EQ(w.HexViewer->SelLength(), 0);
    chunks = 0;
    EXPECT_FALSE(w.RunSearch([&](int64_t, int64_t) { return ++chunks > 0; }));
    EXPECT_EQ(chunks, (1 << 20) / (HEX_SEARCH_READ_CHUNKS * 65536) - 1);
}

TEST(HexViewer, SearchWithProgressWindowAndFindNext)
{
    EngineState state;
    SearchImage image;
    Shown s(DriveInfoOf(image.drive));
    TfHexViewer& w = s.window;
    int notFound = 0;
    w.OnNotFound = [&] { ++notFound; };
    w.frmSearch->rbtnHexData->setChecked(true);
    w.frmSearch->cmbText->setEditText(QStringLiteral("DEADBEEF"));
    EXPECT_TRUE(w.frmSearch->btnFind->isEnabled());
    EXPECT_FALSE(w.actFindNext->isEnabled());
    w.frmSearch->btnFind->click();
    EXPECT_EQ(notFound, 0);
    EXPECT_EQ(w.HexViewer->SelStart(), 65534);
    EXPECT_FALSE(IsSearching);  // the run flag ends with the search
    ASSERT_TRUE(w.actFindNext->isEnabled());
    w.actFindNext->trigger();
    EXPECT_EQ(notFound, 1);
    EXPECT_FALSE(IsSearching);
    // Invalid hex: no search, the not-found message.
    w.frmSearch->cmbText->setEditText(QStringLiteral("4G"));
    w.frmSearch->btnFind->click();
    EXPECT_EQ(notFound, 2);
}

TEST(HexViewer, SearchFrameClosesWhenLeft)
{
    EngineState state;
    SearchImage image;
    Shown s(DriveInfoOf(image.drive));
    TfHexViewer& w = s.window;
    QApplication::setActiveWindow(&w);
    w.actFind->trigger();
    ASSERT_TRUE(w.frmSearch->isVisible());
    EXPECT_TRUE(w.actFind->isChecked());
    // The frame has room for every row, the direction group's buttons too, and
    // lies over the bytes, not over the right panel's titles.
    EXPECT_GE(w.frmSearch->height(), w.frmSearch->sizeHint().height());
    EXPECT_GE(w.frmSearch->rbDirectionUp->height(), w.frmSearch->rbDirectionUp->sizeHint().height());
    if (w.RightPanel()->isVisible())
        EXPECT_LE(w.frmSearch->geometry().right(), w.RightPanel()->geometry().left());
    QCoreApplication::processEvents();
    w.frmSearch->cmbText->setFocus();
    QCoreApplication::processEvents();
    w.HexViewer->setFocus();
    QCoreApplication::processEvents();
    EXPECT_FALSE(w.frmSearch->isVisible());
    EXPECT_FALSE(w.actFind->isChecked());
    // Esc in the view's window hides a shown frame first, then closes.
    w.actFind->trigger();
    w.reject();
    EXPECT_FALSE(w.frmSearch->isVisible());
    EXPECT_TRUE(w.isVisible());
}

TEST(HexViewer, ShowsAFoundFile)
{
    EngineState state;
    const int32_t n = engine_test::AnalyseVolume(FixturePath("fat12.img"), fsFAT12);
    ASSERT_GE(n, 0);
    const std::vector<engine_test::Entry> entries = engine_test::EntriesOf(n);
    const engine_test::Entry* e = nullptr;
    for (const engine_test::Entry& entry : entries)
        if (!e && !entry.file.FileInfo.blnFolder && !entry.file.FileInfo.blnDeleted && entry.file.FileInfo.aSize == 3000) e = &entry;
    ASSERT_NE(e, nullptr);
    THexViewerInfo info = DriveInfoOf(n);
    info.HexViewerObject = hvoFile;
    info.aFile = e->file;
    Shown s(info);
    TfHexViewer& w = s.window;
    EXPECT_EQ(w.HexViewer->FileSize(), 3000);
    EXPECT_EQ(w.SectorsCount(), 6);
    ASSERT_EQ(w.AreaTable().State, tsFile);
    ASSERT_GE(w.AreaTable().RootCount(), 1);
    int64_t total = 0;
    for (int64_t r = 0; r < w.AreaTable().RootCount(); ++r) total += w.AreaTable().ChildCount(r);
    EXPECT_GE(total, 6);
    // The view shows the file's own bytes.
    uint8_t first[16] = {};
    uint32_t read = 0;
    ASSERT_TRUE(w.HexViewerReadBuffer(first, 16, read, 0));
    const TByteDynArray data = engine_test::ReadData(e->file, 0, 16);
    ASSERT_EQ(data.size(), 16u);
    EXPECT_EQ(std::memcmp(first, data.data(), 16), 0);
}

bool HasRow(const std::vector<std::pair<QString, QString>>& rows, const std::string& caption, const std::string& value)
{
    return std::find(rows.begin(), rows.end(),
                     std::make_pair(QString::fromStdString(caption), QString::fromStdString(value))) != rows.end();
}

// The disk of a mounted image and its first volume.
struct MountedDisk {
    int32_t disk = -1, volume = -1;
    explicit MountedDisk(const std::string& path)
    {
        if (!Drives.Mount(path)) return;
        for (int32_t n = 0; n < Drives.Count(); ++n)
            if (Drives.List[size_t(n)].Drive == path && TDrives::IsPhysical(Drives.List[size_t(n)]) &&
                !Drives.List[size_t(n)].Volumes.empty()) {
                disk = n;
                volume = Drives.List[size_t(n)].Volumes[0];
            }
    }
};

TEST(HexViewer, ADiskShowsItsPartitionStyleAndAVolumeTheDiskItLiesOn)
{
    ASSERT_TRUE(LoadCommonLanguage("English"));
    EngineState state;
    const std::string style = Lang_s_HexViewer[48], physical = Lang_s_HexViewer[22];
    ASSERT_FALSE(style.empty());
    for (const auto& [fixture, expected] : {std::pair<const char*, const char*>{"disk-ntfs-mbr.img", "MBR"},
                                            {"disk-ntfs-gpt.img", "GPT"}}) {
        SCOPED_TRACE(fixture);
        const MountedDisk m(FixturePath(fixture));
        ASSERT_GE(m.disk, 0);
        ASSERT_GE(m.volume, 0);
        Shown disk(DriveInfoOf(m.disk));
        EXPECT_TRUE(HasRow(disk.window.InfoRows(), style, expected));

        Shown volume(DriveInfoOf(m.volume));
        const auto rows = volume.window.InfoRows();
        const TDriveInfo& d = Drives.List[size_t(m.disk)];
        const auto at = std::find(rows.begin(), rows.end(), std::make_pair(QString::fromStdString(physical),
                                                                           QString::fromStdString(d.Caption)));
        ASSERT_NE(at, rows.end()) << "the disk block";
        ASSERT_GE(rows.end() - at, 4);
        EXPECT_EQ((at + 1)->second.toStdString(), FormatSize(Drives.GetSize(m.disk, false)));
        EXPECT_EQ((at + 2)->second.toStdString(), FormatThousands(d.SectorsCount));
        EXPECT_EQ(*(at + 3), std::make_pair(QString::fromStdString(style), QString::fromUtf8(expected)));
    }
    // A volume on no disk of the list has no disk block.
    const std::string path = FixturePath("ntfs-basic.img");
    const int32_t alone = Drives.Add(ImageFileRecord(path, GetDeviceSize(path), 512, dtVolume), false);
    Shown s(DriveInfoOf(alone));
    for (const auto& row : s.window.InfoRows()) EXPECT_NE(row.first.toStdString(), physical);
}

TEST(HexViewer, DriveAreaPropertiesForAVolumeOfADisk)
{
    ASSERT_TRUE(LoadCommonLanguage("English"));
    EngineState state;
    const MountedDisk m(FixturePath("disk-ntfs-mbr.img"));
    ASSERT_GE(m.disk, 0);
    Shown s(DriveInfoOf(m.disk));
    TfHexViewer& w = s.window;
    ASSERT_EQ(w.AreaTable().State, tsPhysical);
    ASSERT_GE(w.AreaTable().Volumes().size(), 1u);
    EXPECT_EQ(w.actRightInfoProperties->text().toStdString(), Lang_e_Controls[36]);
    ASSERT_EQ(w.pmRightInfo->actions().size(), 1);
    EXPECT_EQ(w.pmRightInfo->actions()[0], w.actRightInfoProperties);

    std::vector<std::pair<TPropertiesInfo, bool>> shown;
    w.OnShowProperties = [&](const TPropertiesInfo& info, bool canEdit) {
        shown.emplace_back(info, canEdit);
        return true;  // changes confirmed
    };
    const int64_t last = int64_t(w.AreaTable().Volumes().size()) - 1;
    const uint64_t volume = w.AreaTable().Volumes()[size_t(last)];
    w.SelectAreaRow(last, -1);
    EXPECT_TRUE(w.actRightInfoProperties->isVisible());
    EXPECT_TRUE(w.actRightInfoProperties->isEnabled());
    EXPECT_EQ(w.vstRightInfo->contextMenuPolicy(), Qt::CustomContextMenu);
    QTest::keyClick(w.vstRightInfo, Qt::Key_Return, Qt::AltModifier);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first.PropertiesObject, poDrive);
    EXPECT_EQ(shown[0].first.DriveIdentity, volume);
    EXPECT_TRUE(shown[0].second);
    // The panel was built again, on the same volume.
    int64_t root = -1, child = -1;
    THexAreaModel::RowOf(w.vstRightInfo->currentIndex(), root, child);
    EXPECT_EQ(root, last);
    EXPECT_EQ(child, -1);
    EXPECT_TRUE(w.actRightInfoProperties->isEnabled());
}

TEST(HexViewer, DriveAreaPropertiesOfAnMFTRecordOnlyWhenItDecodes)
{
    ASSERT_TRUE(LoadCommonLanguage("English"));
    // A copy of the volume whose MFT record 20 lost its signature: its row
    // is still listed, but has nothing to show.
    EngineState state;
    const std::string path = MakeTempDir("hexprops") + "/ntfs.img";
    std::vector<uint8_t> bytes = ReadWholeFile(FixturePath("ntfs-basic.img"));
    ASSERT_GT(bytes.size(), 0x48u);
    const int64_t cluster = int64_t(bytes[0x0B] | bytes[0x0C] << 8) * bytes[0x0D];
    int64_t mftCluster = 0;
    std::memcpy(&mftCluster, &bytes[0x30], 8);
    const size_t record20 = size_t(mftCluster * cluster + 20 * 1024);
    ASSERT_LT(record20 + 4, bytes.size());
    ASSERT_EQ(std::memcmp(&bytes[record20], "FILE", 4), 0);
    std::memset(&bytes[record20], 0, 4);
    ASSERT_TRUE(WriteWholeFile(path, bytes));
    const int32_t n = Drives.Add(ImageFileRecord(path, GetDeviceSize(path), 512, dtVolume), false);
    Shown s(DriveInfoOf(n));
    TfHexViewer& w = s.window;
    ASSERT_EQ(w.AreaTable().State, tsNTFS);
    ASSERT_GT(w.AreaTable().ChildCount(1), 20);
    std::vector<TPropertiesInfo> shown;
    w.OnShowProperties = [&](const TPropertiesInfo& info, bool) {
        shown.push_back(info);
        return false;
    };

    // A boot sector row jumps, but has no Properties; the menu stays attached for the jump.
    w.SelectAreaRow(0, 0);
    EXPECT_TRUE(w.actRightInfoGotoSector->isEnabled());
    EXPECT_FALSE(w.actRightInfoProperties->isVisible());
    EXPECT_EQ(w.vstRightInfo->contextMenuPolicy(), Qt::CustomContextMenu);
    QTest::keyClick(w.vstRightInfo, Qt::Key_Return, Qt::AltModifier);
    EXPECT_TRUE(shown.empty());
    // The root row of the MFT: neither.
    w.SelectAreaRow(1, -1);
    EXPECT_FALSE(w.actRightInfoGotoSector->isEnabled());
    EXPECT_FALSE(w.actRightInfoProperties->isVisible());
    EXPECT_EQ(w.vstRightInfo->contextMenuPolicy(), Qt::NoContextMenu);

    // Record 0 decodes: its properties, by its number.
    w.SelectAreaRow(1, 0);
    EXPECT_TRUE(w.actRightInfoProperties->isVisible());
    EXPECT_TRUE(w.actRightInfoProperties->isEnabled());
    w.actRightInfoProperties->trigger();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].PropertiesObject, poFileByBuffer);
    EXPECT_EQ(shown[0].aFile.FileInfo.strName, "$MFT");
    EXPECT_EQ(shown[0].DriveIdentity, Drives.List[size_t(n)].Identity);
    EXPECT_EQ(shown[0].Location, FormatLang(Lang_s_HexViewer[49], std::string("0")));

    // Record 20 does not: visible, disabled, and Alt+Enter does nothing.
    w.SelectAreaRow(1, 20);
    EXPECT_TRUE(w.actRightInfoProperties->isVisible());
    EXPECT_FALSE(w.actRightInfoProperties->isEnabled());
    QTest::keyClick(w.vstRightInfo, Qt::Key_Return, Qt::AltModifier);
    w.actRightInfoProperties->trigger();
    EXPECT_EQ(shown.size(), 1u);
}

}  // namespace

// The search frame lies over the hex bytes: it paints its own fill, so its
// labels and buttons are never drawn over the bytes beneath.
TEST(HexViewer, SearchFramePaintsItsBackground)
{
    QWidget under;
    under.resize(400, 300);
    under.setAutoFillBackground(true);
    QPalette p = under.palette();
    p.setColor(QPalette::Window, Qt::black);
    under.setPalette(p);
    auto* frame = new TfrmHexViewerSearch(&under);
    frame->move(10, 10);
    under.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&under));
    const QImage image = under.grab().toImage();
    // Inside the border, in the frame's bottom right corner, where no control lies.
    const QPoint inside = frame->geometry().bottomRight() - QPoint(3, 3);
    EXPECT_EQ(image.pixelColor(inside), QColor(0xF5, 0xF6, 0xF7));
}
