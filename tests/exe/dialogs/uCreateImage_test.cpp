// The disk image dialog writing a small image file drive to a temporary folder.
#include "exe/dialogs/uCreateImage.h"

#include <QDir>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "engine/discovery/e_uDiskImages.h"
#include "engine/drives/e_uDrives.h"
#include "foundation/uSettings.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/sectors/e_uReadSectors.h"
#include "foundation/uMessageHook.h"
#include "foundation/uMessageLoop.h"
#include "tests/support/Fixtures.h"

namespace {

namespace fs = std::filesystem;

// Gives an empty vector when the file cannot be opened, since a stream fails silently by default;
// compared with data that is not empty, a missing file then shows as a mismatch, not an exception.
std::vector<char> Bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The unnamed stream is destroyed at the end of the statement, which closes the file, so callers
// can use it straight after.
void Write(const std::string& path, const std::vector<char>& bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// A drive list with one image file drive of 1 MiB and the message boxes it asked.
struct ImageDrive {
    ImageDrive()
    {
        Drives.Clear();
        folder = MakeTempDir("create-image");
        source = folder + "/source.bin";
        data.resize(1 << 20);
        // The pattern has a period of 256 bytes, shifted by one for every 4096 bytes: byte 0 is 0
        // and byte 4096 is 28672 + 1, which cut to a byte is 1. Over 1 MiB the 256 blocks take 256
        // different shifts, so a block written to the wrong place shows up in a comparison.
        for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7 + i / 4096);
        Write(source, data);
        TDriveInfo d = ImageFileRecord(source, int64_t(data.size()), 512, dtPhysical);
        d.Caption = "Disk: a/b?";
        drive = Drives.Add(d, false);
        // The hook holds this, so the object must stay where it is and the destructor has to
        // unhook it.
        OnShowMessageBox = [this](const std::string& text, int icon, int) {
            asked.push_back(icon);
            texts.push_back(text);
            return answer;
        };
        LastImageFileName.clear();
    }
    ~ImageDrive()
    {
        OnShowMessageBox = nullptr;
        // A test may have set this to a lambda holding references to its own locals, which are
        // gone once the test returns.
        OnProcessMessages = nullptr;
        Files.ClearAll();
        Drives.Clear();
    }
    std::string folder, source;
    std::vector<char> data;
    int32_t drive = -1;
    int answer = IDCANCEL;
    std::vector<int> asked;
    std::vector<std::string> texts;
};

TEST(CreateImageDialog, DefaultNameLeavesOutWhatNamesMayNotHold)
{
    ImageDrive d;
    TfCreateImage dialog(d.drive);
    // The caption "Disk: a/b?" loses the colon, slash and question mark with nothing put in their
    // place, and keeps its space.
    EXPECT_TRUE(dialog.PathEdit()->text().endsWith(QStringLiteral("/Disk ab.dsk"))) << dialog.PathEdit()->text().toStdString();
    EXPECT_TRUE(dialog.SaveButton()->isEnabled());
    dialog.PathEdit()->setText(QStringLiteral("  "));
    EXPECT_FALSE(dialog.SaveButton()->isEnabled());
}

// The folder used last for images; without one (the setting's default "/",
// empty, or a folder that is gone) the home folder, never the root.
TEST(CreateImageDialog, ProposesTheFolderUsedLastElseTheHomeFolder)
{
    ImageDrive d;
    const std::string saved = SettingMountImageCreate;
    const QString home = QDir::homePath() + QStringLiteral("/Disk ab.dsk");
    // A folder saved with a closing slash must not give a doubled one in the proposed path, hence
    // the last two rows expecting the same text.
    const struct {
        std::string setting;
        QString proposed;
    } cases[] = {
        {"/", home},
        {"", home},
        {d.folder + "/gone", home},
        {d.folder, QString::fromStdString(d.folder) + QStringLiteral("/Disk ab.dsk")},
        {d.folder + "/", QString::fromStdString(d.folder) + QStringLiteral("/Disk ab.dsk")},
    };
    for (const auto& c : cases) {
        // Set before the dialog is built, because the proposal is read right after construction.
        // The checks are EXPECT, not ASSERT, so a failing row still reaches the line that restores
        // the setting.
        SettingMountImageCreate = c.setting;
        TfCreateImage dialog(d.drive);
        EXPECT_EQ(dialog.PathEdit()->text(), c.proposed) << c.setting;
    }
    SettingMountImageCreate = saved;
}

TEST(CreateImageDialog, WritesTheRegionToTheDskFileAndReportsSuccess)
{
    for (const bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "raw");
        ImageDrive d;
        TfCreateImage dialog(d.drive);
        dialog.PathEdit()->setText(QString::fromStdString(d.folder + "/out.img"));
        dialog.Compress()->setChecked(compressed);
        EXPECT_EQ(dialog.TargetFile(), d.folder + "/out.dsk");
        // click() runs the whole save before it returns, so the results can be checked without
        // waiting.
        dialog.SaveButton()->click();
        EXPECT_TRUE(d.asked.empty());
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(LastImageFileName, d.folder + "/out.dsk");
        EXPECT_FALSE(fs::exists(d.folder + "/out.img"));
        ASSERT_TRUE(fs::exists(d.folder + "/out.dsk"));
        // A compressed file is not a byte copy of the drive, so that pass is proved by mounting it
        // and reading it back.
        if (!compressed) { EXPECT_EQ(Bytes(d.folder + "/out.dsk"), d.data); }
        // The image reads back as the drive it was made of.
        ASSERT_TRUE(Drives.Mount(d.folder + "/out.dsk"));
        int32_t image = -1;
        // The path alone may fit more than one record, so IsPhysical picks the one for the whole
        // disk.
        for (int32_t k = 0; k < Drives.Count(); ++k)
            if (Drives.List[k].Drive == d.folder + "/out.dsk" && Drives.IsPhysical(k)) image = k;
        ASSERT_GE(image, 0);
        TDriveInfo& mounted = Drives.List[image];
        std::vector<uint8_t> back(d.data.size());
        // 1 MiB is 2048 sectors of 512 bytes; the count returned is in bytes, 1,048,576, not in
        // sectors.
        EXPECT_EQ(ReadSectors(&mounted, mounted.FirstSector, int64_t(back.size() / 512), back.data()), int64_t(back.size()));
        EXPECT_TRUE(std::equal(back.begin(), back.end(), d.data.begin(), [](uint8_t a, char b) { return a == uint8_t(b); }));
    }
}

TEST(CreateImageDialog, AsksBeforeReplacingTheFileThatWouldReallyBeWritten)
{
    struct Case {
        const char* typed;     // the path typed
        const char* existing;  // a file there before
        bool asked;
    };
    // The question is about the .dsk name: both img and img.raw lead to img.dsk. In the third row
    // only img.raw exists, which is not the target, so saving goes ahead unasked and leaves it
    // alone.
    for (const Case& c : {Case{"img", "img.dsk", true}, Case{"img.raw", "img.dsk", true}, Case{"img.raw", "img.raw", false}}) {
        SCOPED_TRACE(std::string(c.typed) + " with " + c.existing);
        ImageDrive d;
        const std::vector<char> old = {'o', 'l', 'd'};
        Write(d.folder + "/" + c.existing, old);
        d.answer = IDCANCEL;
        TfCreateImage dialog(d.drive);
        dialog.PathEdit()->setText(QString::fromStdString(d.folder + "/" + c.typed));
        dialog.SaveButton()->click();
        ASSERT_EQ(d.asked.size(), c.asked ? 1u : 0u);
        EXPECT_EQ(Bytes(d.folder + "/" + c.existing), old) << "a declined or other file stays as it was";
        if (c.asked) {
            EXPECT_EQ(d.asked[0], MB_ICONQUESTION);
            EXPECT_NE(dialog.result(), QDialog::Accepted);
        } else {
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
        }
    }
}

TEST(CreateImageDialog, AFailedOrRefusedSaveEndsWithAnErrorNotSuccess)
{
    struct Case {
        const char* what;
        // A function, since the target depends on the temporary folder, which exists only once the
        // row's ImageDrive is made.
        std::string (*target)(const ImageDrive&);
    };
    const std::vector<Case> cases = {
        {"folder missing", [](const ImageDrive& d) { return d.folder + "/missing/out.dsk"; }},
        {"the drive itself", [](const ImageDrive& d) {
             // The drive's own file, named as the image would be.
             const std::string self = d.folder + "/self.dsk";
             fs::rename(d.source, self);
             // The record has to follow the renamed file, so that source and target are the same
             // file when the save starts.
             Drives.List[d.drive].Drive = self;
             return self;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImageDrive d;
        // Questions are agreed to here, so what stops the save is the error and not a declined
        // box.
        d.answer = IDOK;
        const std::string target = c.target(d);
        TfCreateImage dialog(d.drive);
        dialog.PathEdit()->setText(QString::fromStdString(target));
        dialog.SaveButton()->click();
        ASSERT_FALSE(d.asked.empty());
        EXPECT_EQ(d.asked.back(), MB_ICONERROR);
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        EXPECT_TRUE(LastImageFileName.empty());
        EXPECT_FALSE(dialog.Working());
        if (fs::exists(target)) {
            EXPECT_EQ(Bytes(target), d.data) << "the drive's own file is untouched";
        }
    }
}

TEST(CreateImageDialog, StopKeepsTheDialogOpenWithoutSuccess)
{
    ImageDrive d;
    d.answer = IDOK;
    TfCreateImage dialog(d.drive);
    bool finished = false;
    QObject::connect(&dialog, &QDialog::finished, [&] { finished = true; });
    dialog.PathEdit()->setText(QString::fromStdString(d.folder + "/out.dsk"));
    // Close is pressed once the writing has begun.
    OnProcessMessages = [&] {
        // The click opens the stop question, which adds to asked, so the button is pressed only
        // once; without that test further rounds would press it again while the writing still
        // runs.
        if (dialog.Working() && d.asked.empty()) dialog.CloseButton()->click();
        QCoreApplication::processEvents();
    };
    dialog.SaveButton()->click();
    EXPECT_EQ(d.asked, std::vector<int>{MB_ICONQUESTION}) << "the stop question, and no other box";
    EXPECT_FALSE(finished);
    EXPECT_FALSE(dialog.Working());
    EXPECT_TRUE(LastImageFileName.empty());
    EXPECT_TRUE(dialog.SaveButton()->isEnabled());
}

}  // namespace
