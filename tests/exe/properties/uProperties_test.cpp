/*
 * Runs the properties dialog TfProperties against copied disk images and built arrays, without
 * showing message boxes. A typical test mounts and analyses an image, describes the object in a
 * TPropertiesInfo, fills the pages, edits the widgets as a user would and calls OkClick or
 * ResetClick. It then compares the engine's own records in Drives and Files with what the dialog
 * showed or refused. The tests share process-wide state: the message and file-choice hooks, the
 * default locale, and the IsAnalysing and IsRecovering flags. A test that changes one of these
 * puts it back, since later tests build on it. Tests that mount a tmpfs or attach a loop device
 * are skipped without root.
 */
#include "exe/properties/uProperties.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProcess>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/discovery/e_uDiskImages.h"
#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFileSystems.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/raid/e_uRaid.h"
#include "exe/hexview/uBinHex.h"
#include "exe/properties/uPropertiesValues.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uFunctions.h"
#include "foundation/uMessageHook.h"
#include "platform/BlockSource.h"
#include "tests/engine/EngineTestSupport.h"

namespace {

using engine_test::EngineState;

// Message boxes are recorded, not shown.
struct Messages {
    // Each entry is the text and its icon, in the order shown, so a test can check both how many
    // messages came and how severe they were.
    std::vector<std::pair<std::string, int>> shown;
    // The initializer copies the hook before the constructor body replaces it; the destructor
    // needs that copy to put the earlier hook back.
    std::function<int(const std::string&, int, int)> saved = OnShowMessageBox;
    Messages()
    {
        // The lambda holds this, so the object must stay where it was built for as long as the
        // hook is set. Returning IDOK lets the calling code go on as if the user had pressed OK.
        OnShowMessageBox = [this](const std::string& text, int icon, int) {
            shown.push_back({text, icon});
            return IDOK;
        };
    }
    // Scoped recorders must end in the reverse order of their creation, as local variables do;
    // otherwise the hook of a dead object would be put back.
    ~Messages() { OnShowMessageBox = saved; }
};

// The image mounted as the program mounts it, then analysed; its drive number.
int32_t MountAndAnalyse(const std::string& path)
{
    // Returns -1 both when mounting fails and when no drive carries the path afterwards, so
    // callers check for n >= 0 before they index Drives.List.
    if (!Drives.Mount(path)) return -1;
    for (int32_t n = 0; n < Drives.Count(); ++n)
        if (Drives.List[size_t(n)].Drive == path) {
            // The flag is up only while AnalyseDrive runs. It has to be down again before a dialog
            // is used, because OkClick and ResetClick refuse to work while it is set.
            IsAnalysing = true;
            AnalyseDrive(n);
            IsAnalysing = false;
            return n;
        }
    return -1;
}

// The dialog is given the drive's identity rather than its number in the list. n must be a valid
// index, as it is not checked here.
TPropertiesInfo DriveObject(int32_t n)
{
    TPropertiesInfo info;
    info.PropertiesObject = poDrive;
    info.DriveIdentity = Drives.List[size_t(n)].Identity;
    return info;
}

// Reads the count the record holds at this moment, so a call after OkClick gives the stored
// override and not the detected value.
int64_t SectorsPerClusterOf(const TDriveInfo& d) { return CurrentVolumeValues(d).SectorsPerCluster; }

// Text as the user types it.
void Type(QLineEdit* edit, const QString& text)
{
    // setText alone does not emit textEdited, which Qt keeps for edits by the user, so the signal
    // is sent by hand for any handler that listens to it.
    edit->setText(text);
    emit edit->textEdited(text);
}

// Picks an entry by its data, not by its text or position. The value is wrapped as qlonglong to
// match the type of the stored data.
void Choose(QComboBox* box, int64_t value)
{
    const int i = box->findData(qlonglong(value));
    // A fatal assertion in a helper leaves only the helper: the test is marked as failed but its
    // remaining lines still run.
    ASSERT_GE(i, 0) << value;
    box->setCurrentIndex(i);
}

// Checks the parser and the message text together: the message is empty for tnOk and filled for
// each other result.
TEST(PropertiesValues, TypedCountsWithAnyGrouping)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    struct Case {
        QString text;
        TTypedNumber result;
        int64_t value;
    };
    // Under the US English locale a grouped number needs one kind of separator and three digits in
    // each group after the first: 2.048 reads as 2048, while 20,48 is refused. The values ending
    // in 807 and 808 sit on either side of INT64_MAX, so the first is taken and the second is
    // tnTooLarge.
    const Case cases[] = {
        {QStringLiteral("2048"), tnOk, 2048},
        {QStringLiteral(" 2 048 "), tnOk, 2048},
        {QStringLiteral("2\u00A0048"), tnOk, 2048},          // no-break space
        {QStringLiteral("2\u202F048"), tnOk, 2048},          // narrow no-break space
        {QStringLiteral("2\u2009048"), tnOk, 2048},          // thin space
        {QStringLiteral("2,048"), tnOk, 2048},
        {QStringLiteral("2.048"), tnOk, 2048},
        {QStringLiteral("2'048"), tnOk, 2048},
        {QStringLiteral("1\u00A0000\u00A0000"), tnOk, 1000000},
        {QStringLiteral("9,223,372,036,854,775,807"), tnOk, INT64_MAX},
        {QStringLiteral("0"), tnOk, 0},
        {QStringLiteral(""), tnEmpty, 0},
        {QStringLiteral("   "), tnEmpty, 0},
        {QStringLiteral("abc"), tnNotNumber, 0},
        {QStringLiteral("2.5"), tnNotNumber, 0},             // a fraction, not 25
        {QStringLiteral("20,48"), tnNotNumber, 0},
        {QStringLiteral("2,048 000"), tnNotNumber, 0},       // two kinds of separator
        {QStringLiteral("2,,048"), tnNotNumber, 0},
        {QStringLiteral("2048,"), tnNotNumber, 0},
        {QStringLiteral("-5"), tnNotNumber, 0},
        {QStringLiteral("+5"), tnNotNumber, 0},
        {QStringLiteral("0x10"), tnNotNumber, 0},
        {QStringLiteral("9223372036854775808"), tnTooLarge, 0},
        {QStringLiteral("99 999 999 999 999 999 999"), tnTooLarge, 0},
    };
    for (const Case& c : cases) {
        // -7 is a marker that no case expects as a result. If it is still there after a refused
        // text, the parser left the output untouched.
        int64_t value = -7;
        EXPECT_EQ(ParseTypedCount(c.text, value), c.result) << c.text.toStdString();
        EXPECT_EQ(value, c.result == tnOk ? c.value : -7) << c.text.toStdString();
        EXPECT_EQ(TypedNumberMessage(c.result, QStringLiteral("First sector")).isEmpty(), c.result == tnOk);
    }
    // A locale's own grouping that is not in threes.
    QLocale::setDefault(QLocale(QLocale::Hindi, QLocale::India));
    int64_t value = 0;
    // The locale formats the number itself, so the test shows that text written by the program in
    // that locale can be read back.
    EXPECT_EQ(ParseTypedCount(QLocale().toString(qlonglong(10000000)), value), tnOk);
    EXPECT_EQ(value, 10000000);
    // The default locale belongs to the whole process, so it is set back for the tests that
    // follow.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

// One real volume per row: the values shown, an override stored by OK with
// the sector size chosen in the same dialog, Reset back to what was detected.
TEST(Properties, OkAndResetOnRealVolumes)
{
    struct Row {
        const char* image;
        const char* fileSystem;
        QString separator;      // how the first sector is typed
        int64_t clusterSectors;  // chosen with 4096-byte sectors
    };
    const Row rows[] = {
        {"ext4.img", "Ext4", QStringLiteral("\u00A0"), 8},   // mkfs.ext4
        {"fat32.img", "FAT32", QStringLiteral("\u202F"), 8},  // mkfs.fat, files by mtools
        {"ntfs-data.img", "NTFS", QStringLiteral(","), 16},    // mkntfs, streams by ntfs-3g
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.image);
        EngineState state;
        IsAnalysing = false;
        Messages messages;
        const std::string path = engine_test::CopyOf(row.image);
        const int32_t n = MountAndAnalyse(path);
        ASSERT_GE(n, 0);
        // A reference into the list, not a copy: the checks after OkClick read what the dialog
        // stored in the record.
        TDriveInfo& d = Drives.List[size_t(n)];
        ASSERT_EQ(FileSystemName(d.FileSystem), row.fileSystem);
        // Taken before any edit, as the values that Reset has to bring back at the end of the row.
        const TVolumeValues detected = DetectedVolumeValues(d);
        ASSERT_GT(detected.SectorsPerCluster, 0);
        ASSERT_EQ(detected.BytesPerSector, 512);
        const int64_t deviceBytes = GetDeviceSize(path);

        {
            // The second argument makes the window editable; with false the fields are read-only
            // and OkClick stores nothing.
            TfProperties w(DriveObject(n), true);
            ASSERT_TRUE(w.FillPages(false));
            ASSERT_EQ(w.pcMain->count(), 2);  // volume, system
            EXPECT_EQ(w.pcMain->widget(0), w.tsHardDrive);
            EXPECT_EQ(w.cbHardFileSystem->currentText().toStdString(), row.fileSystem);
            EXPECT_EQ(w.edHardSectorsCount->text().toStdString(), FormatThousands(d.SectorsCount));
            EXPECT_EQ(w.cbHardBytesPerSector->currentData().toLongLong(), 512);
            EXPECT_EQ(w.cbHardSectorsPerCluster->currentData().toLongLong(), detected.SectorsPerCluster);
            // Filling the pages sets many widgets from code, and none of that may count as a
            // change by the user.
            EXPECT_FALSE(w.Changed());

            // 1024 sectors of 4096 bytes in, the rest of the image long.
            const int64_t count = deviceBytes / 4096 - 1024;
            // First sector plus count equals deviceBytes / 4096, so the range ends at the last
            // whole sector of the image. A 64 MiB image has 16384 such sectors, which leaves 15360
            // after the first 1024. The image must be larger than 4 MiB for the count to be
            // positive.
            Type(w.edHardFirstSector, QStringLiteral("1") + row.separator + QStringLiteral("024"));
            Type(w.edHardSectorsCount, QString::number(count));
            Choose(w.cbHardBytesPerSector, 4096);
            Choose(w.cbHardSectorsPerCluster, row.clusterSectors);
            // The shown cluster size has to follow both choices at once: 8 sectors give 32768
            // bytes and 16 give 65536.
            EXPECT_EQ(w.edHardClusterSize->text().toStdString(), FormatSizeAndBytes(row.clusterSectors * 4096));
            ASSERT_TRUE(w.OkClick());
            EXPECT_TRUE(messages.shown.empty());
            EXPECT_EQ(d.FirstSector, 1024);
            EXPECT_EQ(d.SectorsCount, count);
            EXPECT_EQ(d.BytesPerSector, 4096);
            // The cluster is counted in the sectors chosen with it: 8 x 4096, not 8 x 512.
            EXPECT_EQ(SectorsPerClusterOf(d) * d.BytesPerSector, row.clusterSectors * 4096);
        }
        {
            // A second dialog is opened on the same drive, which proves that the override is read
            // from the record and was not just left in the widgets of the first.
            TfProperties w(DriveObject(n), true);
            ASSERT_TRUE(w.FillPages(false));
            EXPECT_EQ(w.edHardFirstSector->text().toStdString(), FormatThousands(1024));
            w.ResetClick();
            // Reset shows what recognition found and leaves the record alone.
            EXPECT_EQ(w.cbHardFileSystem->currentText().toStdString(), row.fileSystem);
            EXPECT_EQ(w.edHardFirstSector->text().toStdString(), FormatThousands(detected.FirstSector));
            EXPECT_EQ(w.edHardSectorsCount->text().toStdString(), FormatThousands(detected.SectorsCount));
            EXPECT_EQ(w.cbHardBytesPerSector->currentData().toLongLong(), 512);
            EXPECT_EQ(w.cbHardSectorsPerCluster->currentData().toLongLong(), detected.SectorsPerCluster);
            EXPECT_EQ(d.FirstSector, 1024);
            EXPECT_EQ(d.BytesPerSector, 4096);
            // Only this OK carries the reset values into the record; the checks just above still
            // found 1024 and 4096 there.
            ASSERT_TRUE(w.OkClick());
            const TVolumeValues now = CurrentVolumeValues(d);
            EXPECT_EQ(now.FileSystem, detected.FileSystem);
            EXPECT_EQ(now.FirstSector, detected.FirstSector);
            EXPECT_EQ(now.SectorsCount, detected.SectorsCount);
            EXPECT_EQ(now.BytesPerSector, 512);
            EXPECT_EQ(now.SectorsPerCluster, detected.SectorsPerCluster);
        }
    }
}

// Values that cannot be stored are refused with a message, and nothing of
// the dialog reaches the record, not even the values that were fine.
TEST(Properties, RefusedValuesChangeNothing)
{
    EngineState state;
    IsAnalysing = false;
    const std::string path = engine_test::CopyOf("reiserfs.img");
    const int32_t n = MountAndAnalyse(path);
    ASSERT_GE(n, 0);
    TDriveInfo& d = Drives.List[size_t(n)];
    ASSERT_EQ(FileSystemName(d.FileSystem), "ReiserFS");
    // The snapshot that each refused case is compared with. As no refusal may store anything, all
    // cases start from the same record.
    const TVolumeValues before = CurrentVolumeValues(d);
    // The image length in whole 512-byte sectors, the largest count that fits when the first
    // sector is 0.
    const int64_t deviceSectors = GetDeviceSize(path) / 512;

    struct Case {
        const char* why;
        QString firstSector, sectorsCount;
        int64_t bytesPerSector, clusterSectors;
    };
    // The cases sit just over their limits where they can. 128 x 512 is 65536, one more than 16
    // bits hold; first sector 1 with the full count ends one sector past the image. INT64_MAX
    // sectors of 4096 bytes cannot be expressed in bytes in 64 bits, so the range check must not
    // rely on a wrapped product.
    const Case cases[] = {
        {"a 64 KiB block does not fit ReiserFS's 16 bits", "0", QString::number(deviceSectors), 512, 128},
        {"letters", "2.5", QString::number(deviceSectors), 512, 8},
        {"empty", "", QString::number(deviceSectors), 512, 8},
        {"past the image's end", "1", QString::number(deviceSectors), 512, 8},
        {"no sectors", "0", "0", 512, 8},
        {"overflow", "0", "9,223,372,036,854,775,807", 4096, 8},
        {"too large", "99999999999999999999", QString::number(deviceSectors), 512, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // A new recorder for each case starts with an empty list, so the size of 1 below means one
        // message for one press of OK.
        Messages messages;
        TfProperties w(DriveObject(n), true);
        ASSERT_TRUE(w.FillPages(false));
        Choose(w.cbHardFileSystem, d.FileSystem);
        Type(w.edHardFirstSector, c.firstSector);
        Type(w.edHardSectorsCount, c.sectorsCount);
        Choose(w.cbHardBytesPerSector, c.bytesPerSector);
        Choose(w.cbHardSectorsPerCluster, c.clusterSectors);
        EXPECT_FALSE(w.OkClick());
        ASSERT_EQ(messages.shown.size(), 1u);
        EXPECT_EQ(messages.shown[0].second, MB_ICONWARNING);
        // Valid fields were typed along with the bad one, so these comparisons would catch a
        // dialog that stores field by field before checking them all.
        const TVolumeValues after = CurrentVolumeValues(d);
        EXPECT_EQ(after.FirstSector, before.FirstSector);
        EXPECT_EQ(after.SectorsCount, before.SectorsCount);
        EXPECT_EQ(after.BytesPerSector, before.BytesPerSector);
        EXPECT_EQ(after.SectorsPerCluster, before.SectorsPerCluster);
    }
    // The largest block that fits is taken.
    Messages messages;
    TfProperties w(DriveObject(n), true);
    ASSERT_TRUE(w.FillPages(false));
    // 64 x 512 is 32768, the next power of two below the refused 65536. The other fields stay as
    // the dialog filled them.
    Choose(w.cbHardSectorsPerCluster, 64);
    EXPECT_TRUE(w.OkClick());
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_EQ(SectorsPerClusterOf(d) * d.BytesPerSector, 32768);
}

// Two separate reasons for storing nothing: a window opened as read-only, and an analysis that
// starts after an editable window was opened.
TEST(Properties, ReadOnlyWindowAndRunningAnalysisStoreNothing)
{
    EngineState state;
    IsAnalysing = false;
    const int32_t n = MountAndAnalyse(engine_test::CopyOf("ext4.img"));
    ASSERT_GE(n, 0);
    TDriveInfo& d = Drives.List[size_t(n)];
    const int64_t count = d.SectorsCount;
    {
        TfProperties w(DriveObject(n), false);
        ASSERT_TRUE(w.FillPages(false));
        EXPECT_TRUE(w.edHardSectorsCount->isReadOnly());
        // Type changes the text even in a read-only field, because that setting stops only the
        // user's keys. OkClick therefore has to refuse by itself.
        Type(w.edHardSectorsCount, QStringLiteral("100"));
        EXPECT_FALSE(w.OkClick());
        EXPECT_EQ(d.SectorsCount, count);
    }
    Messages messages;
    TfProperties w(DriveObject(n), true);
    ASSERT_TRUE(w.FillPages(false));
    Type(w.edHardSectorsCount, QStringLiteral("100"));
    // Raised only after the dialog is filled and edited, so the flag has to be looked at when OK
    // and Reset are pressed. Each of the two shows one message, which makes 2.
    IsAnalysing = true;
    EXPECT_FALSE(w.OkClick());
    w.ResetClick();
    EXPECT_EQ(messages.shown.size(), 2u);
    EXPECT_EQ(d.SectorsCount, count);
    IsAnalysing = false;
}

// The file page and Data Streams of an NTFS file with two named streams.
struct StreamFile {
    int32_t drive = -1;
    // Stays -1 when the drive or the file was not found. A value of 0 or more also means that
    // drive is valid, so tests check this one field.
    int64_t file = -1;
    std::string image;
    explicit StreamFile(const std::string& copy) : image(copy)
    {
        drive = MountAndAnalyse(image);
        if (drive < 0) return;
        for (int64_t n = 0; n < Files.Count(); ++n)
            if (Files.DriveNumber(n) == drive && Files.Name(n) == "host.txt" && !Files.IsFolder(n)) file = n;
    }
    // Indexes the list with drive, so it may be called only after the file was found.
    TPropertiesInfo Info() const
    {
        TPropertiesInfo info;
        info.PropertiesObject = poFile;
        info.FileNumber = file;
        info.DriveIdentity = Drives.List[size_t(drive)].Identity;
        info.Location = "streams";
        return info;
    }
};

// Gives the position in Streams(), the same number that the rows of lvADS keep under Qt::UserRole.
// The result is -1 for an unknown name.
int32_t StreamIndex(const TfProperties& w, const std::string& name)
{
    for (size_t i = 0; i < w.Streams().size(); ++i)
        if (w.Streams()[i].Name == name) return int32_t(i);
    return -1;
}

TEST(Properties, FilePageStreamsAndTheirBytes)
{
    EngineState state;
    IsAnalysing = false;
    StreamFile f(engine_test::CopyOf("ntfs-data.img"));
    ASSERT_GE(f.file, 0);
    TfProperties w(f.Info(), true);
    ASSERT_TRUE(w.FillPages(false));
    ASSERT_EQ(w.pcMain->count(), 3);  // file, details, streams
    EXPECT_EQ(w.pcMain->widget(2), w.tsADS);
    EXPECT_EQ(w.edFileName->text(), QStringLiteral("host.txt"));
    EXPECT_EQ(w.edFileLocation->text(), QStringLiteral("streams"));
    // With the language loaded, each row of the file page names its own value.
    {
        // The language is loaded before the second dialog is built, as its labels are read from
        // that dialog; w was built earlier and is not used for them.
        ASSERT_TRUE(LoadCommonLanguage("English"));
        TfProperties named(f.Info(), true);
        ASSERT_TRUE(named.FillPages(false));
        auto* form = qobject_cast<QFormLayout*>(named.tsFile->layout());
        ASSERT_NE(form, nullptr);
        // A field without a label gives an empty string, which fails the comparison below instead
        // of reading through a null pointer.
        const auto label = [form](QWidget* field) {
            auto* l = qobject_cast<QLabel*>(form->labelForField(field));
            return l ? l->text() : QString();
        };
        EXPECT_EQ(label(named.edFileType), QStringLiteral("Type:"));
        EXPECT_EQ(label(named.edFileStatus), QStringLiteral("File status:"));
        EXPECT_EQ(label(named.edFileLocation), QStringLiteral("Location:"));
        EXPECT_EQ(label(named.edFileCreated), QStringLiteral("Created:"));
        EXPECT_EQ(label(named.edFileModified), QStringLiteral("Modified:"));
        EXPECT_FALSE(named.edFileType->text().isEmpty());
// The included list calls LANG_SECTION once for each section, so this definition turns it into
// statements that empty each table. The loaded English text then does not carry over into dialogs
// opened later.
#define LANG_SECTION(name, highest) Lang_##name.fill({});
#include "foundation/uCommonLanguageSections.inc"
#undef LANG_SECTION
    }
    const int32_t blob = StreamIndex(w, "blob");
    ASSERT_GE(blob, 0);
    EXPECT_EQ(w.Streams()[size_t(blob)].aSize, 40000);
    EXPECT_GE(StreamIndex(w, "note"), 0);

    // The details page: the file's own group.
    w.pcMain->setCurrentWidget(w.tsDetails);
    ASSERT_GE(w.lvDetails->topLevelItemCount(), 1);
    EXPECT_EQ(w.lvDetails->topLevelItem(0)->child(0)->text(1), QStringLiteral("host.txt"));
    // The property names are whole in their column.
    for (int i = 0; i < w.lvDetails->topLevelItemCount(); ++i)
        for (int k = 0; k < w.lvDetails->topLevelItem(i)->childCount(); ++k) {
            const QString name = w.lvDetails->topLevelItem(i)->child(k)->text(0);
            EXPECT_GE(w.lvDetails->columnWidth(0), w.lvDetails->fontMetrics().horizontalAdvance(name))
                << name.toStdString();
        }

    // Choosing a stream shows its bytes, which are the stream's data.
    for (int i = 0; i < w.lvADS->topLevelItemCount(); ++i)
        if (w.lvADS->topLevelItem(i)->data(0, Qt::UserRole).toInt() == blob) w.lvADS->topLevelItem(i)->setSelected(true);
    // The viewer has the stream's size only if the selection made above reached it.
    EXPECT_EQ(w.ADSViewer->FileSize(), 40000);
    std::vector<uint8_t> shown(4096);
    uint32_t got = 0;
    ASSERT_TRUE(w.ReadStreamBuffer(shown.data(), 4096, got, 0));
    EXPECT_EQ(got, 4096u);
    // The same 4096 bytes are read through the engine, past the dialog, so the comparison does not
    // depend on the dialog's own reading.
    TByteDynArray data;
    ReadFileData(data, Files.Get(f.file), blob, 0, 4096);
    ASSERT_EQ(data.size(), 4096u);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), shown.begin()));

    // Saved, the file holds the stream.
    IsRecovering = true;
    const std::string out = MakeTempDir("stream-save") + "/blob.dat";
    std::string message;
    int icon = 0;
    EXPECT_TRUE(w.SaveStream(blob, out, message, icon));
    IsRecovering = false;
    EXPECT_EQ(icon, MB_ICONINFORMATION);
    EXPECT_EQ(ReadWholeFile(out).size(), 40000u);

    // A typed file size: refused beyond the drive's size, stored within it.
    {
        Messages messages;
        TfProperties size(f.Info(), true);
        ASSERT_TRUE(size.FillPages(false));
        // The size field is typed into only after its button was pressed, the way a user reaches
        // it.
        size.sbtnChangeFileSize->click();
        Type(size.edChangeFileSize, QStringLiteral("9 223 372 036 854 775 807"));
        EXPECT_FALSE(size.OkClick());
        EXPECT_EQ(messages.shown.size(), 1u);
        // 16 is the file's size from the image; the refused number must not have replaced it. The
        // same dialog then takes 1000, so a refusal does not end it.
        EXPECT_EQ(Files.Size(f.file), 16);
        Type(size.edChangeFileSize, QStringLiteral("1") + QChar(0x00A0) + QStringLiteral("000"));
        EXPECT_TRUE(size.OkClick());
        EXPECT_EQ(Files.Size(f.file), 1000);
    }

    // The image cut short: the stream reads as an error, and saving it says so.
    std::filesystem::resize_file(f.image, 0);
    // Handles opened before the cut are closed, so the next read has to open the shortened image
    // again.
    CloseDeviceHandles();
    std::vector<uint8_t> page(4096);
    // 36864 is 9 x 4096, the start of the stream's last page, which holds the final 3136 of its
    // 40000 bytes. w still has its stream list from before the cut, so blob remains a valid index.
    EXPECT_FALSE(w.ReadStreamBuffer(page.data(), 4096, got, 36864));
    IsRecovering = true;
    const std::string cut = MakeTempDir("stream-save") + "/cut.dat";
    // icon and message still hold the values of the successful save, so the checks below also fail
    // if SaveStream returns false without setting them.
    EXPECT_FALSE(w.SaveStream(blob, cut, message, icon));
    IsRecovering = false;
    EXPECT_NE(icon, MB_ICONINFORMATION);
    EXPECT_NE(message, "The stream was saved.");
}

// A full or read-only target is an error, never the success message.
TEST(Properties, StreamSaveToAFullOrReadOnlyTargetIsAnError)
{
    if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    EngineState state;
    IsAnalysing = false;
    StreamFile f(engine_test::CopyOf("ntfs-data.img"));
    ASSERT_GE(f.file, 0);
    const std::string full = MakeTempDir("tmpfs-full"), readOnly = MakeTempDir("tmpfs-ro");
    if (mount("tmpfs", full.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "tmpfs cannot be mounted here";
    ASSERT_EQ(mount("tmpfs", readOnly.c_str(), "tmpfs", MS_RDONLY, "size=1m"), 0);
    {
        // Fill the tmpfs to its last byte.
        std::ofstream filler(full + "/filler", std::ios::binary);
        const std::vector<char> chunk(65536, 'x');
        // 32 chunks of 64 KiB are 2 MiB, twice the size of the tmpfs, so the loop ends when a
        // write fails. The block closes the file before the saves begin.
        for (int i = 0; i < 32 && filler.write(chunk.data(), std::streamsize(chunk.size())); ++i) {
        }
    }
    for (const std::string& folder : {full, readOnly}) {
        SCOPED_TRACE(folder);
        Messages messages;
        TfProperties w(f.Info(), true);
        ASSERT_TRUE(w.FillPages(false));
        w.show();
        w.pcMain->setCurrentWidget(w.tsADS);
        const int32_t blob = StreamIndex(w, "blob");
        for (int i = 0; i < w.lvADS->topLevelItemCount(); ++i)
            if (w.lvADS->topLevelItem(i)->data(0, Qt::UserRole).toInt() == blob) w.lvADS->topLevelItem(i)->setSelected(true);
        const QString target = QString::fromStdString(folder + "/blob.dat");
        auto saved = OnChooseStreamFile;
        // Takes the place of the file dialog and answers with the target. It refers to a local
        // variable, so the saved hook is put back right after the click.
        OnChooseStreamFile = [&](QWidget*, const QString&) { return target; };
        w.SaveStreamClick();
        OnChooseStreamFile = saved;
        EXPECT_FALSE(IsRecovering);
        ASSERT_EQ(messages.shown.size(), 1u);
        EXPECT_EQ(messages.shown[0].second, MB_ICONERROR) << messages.shown[0].first;
        // A failed save may leave nothing behind, so a file that was created before its write
        // failed has to be gone as well.
        EXPECT_FALSE(std::filesystem::exists(target.toStdString()));
    }
    // Unmounting comes after the loop, when the dialogs and the filler stream no longer exist.
    umount(full.c_str());
    umount(readOnly.c_str());
}

// An array of four image members: the RAID page's recompute rules.
struct Array {
    int32_t drive = -1;
    std::vector<int32_t> members;
    // Builds the array without any disk recognition. Each member is an image of 1 MiB, or 2048
    // sectors of 512 bytes, filled with its own number.
    explicit Array(TRaidType type = rt5)
    {
        const std::string folder = MakeTempDir("raid-members");
        for (int i = 0; i < 4; ++i) {
            const std::string path = folder + "/m" + std::to_string(i);
            WriteWholeFile(path, std::vector<uint8_t>(1 << 20, uint8_t(i)));
            members.push_back(Drives.Add(ImageFileRecord(path, 1 << 20, 512, dtPhysical), false));
        }
        TRaidInfo info;
        TRaid::ClearInfo(info);
        info.RaidType = type;
        info.BlockOrder = rboLeftSynchronous;
        info.BlockSize = 65536;
        info.Status = rsGood;
        for (int32_t m : members) info.Disks.push_back({m, 0, 1 << 20});
        // The size is worked out from the type and the members, so both must be in place first.
        // RAID 5 over four members gives 3 x 1 MiB, as one member's worth goes to parity.
        info.Size = TRaid::GetSize(info);
        TDriveInfo record = TRaid::GetRaidPhysical(info);
        // Called on the finished record before it joins the list. The tests rely on this layout
        // coming back as the detected one after Reset.
        TDrives::SetDefaultInfo(record);
        drive = Drives.Add(record, false);
    }
    // Looks the record up by its number on each call, so no reference into the list is kept
    // between steps.
    TDriveInfo& Drive() { return Drives.List[size_t(drive)]; }
};

// Each block opens a new dialog on the array as the block before left it, so their order matters:
// change the type, reset it, shrink a member, then store without edits.
TEST(PropertiesRaid, PageShowsTheLayoutAndRecomputesTheSize)
{
    EngineState state;
    IsAnalysing = false;
    Array a;
    ASSERT_GE(a.drive, 0);
    ASSERT_EQ(a.Drive().SectorsCount, 3 * 2048);
    {
        TfProperties w(DriveObject(a.drive), true);
        ASSERT_TRUE(w.FillPages(false));
        ASSERT_EQ(w.pcMain->count(), 3);  // physical, RAID, system
        EXPECT_EQ(w.pcMain->widget(1), w.tsRaid);
        EXPECT_EQ(w.cbRaidType->currentData().toInt(), rt5);
        EXPECT_EQ(w.cbRaidType->findData(0), -1);  // a detected type offers no automatic entry
        EXPECT_EQ(w.cbRaidBlockSize->currentData().toInt(), 65536);
        EXPECT_EQ(w.lvRaidDrives->topLevelItemCount(), 4);
        EXPECT_FALSE(w.pnRaidStatus->isHidden());
        EXPECT_EQ(w.edRaidStatus->text(), QStringLiteral("Good"));
        EXPECT_FALSE(w.cbRaidParityGroupOffset->isEnabled());

        // RAID 50 has parity groups; back to RAID 5 it has none: the offset list follows the type.
        w.cbRaidType->setCurrentIndex(w.cbRaidType->findData(int(rt50)));
        EXPECT_TRUE(w.cbRaidParityGroupOffset->isEnabled());
        EXPECT_EQ(w.cbRaidParityGroupOffset->count(), 2);
        // RAID 0 has no parity, so the group offset, the block order and the parity rotation do
        // not apply and their fields are switched off.
        w.cbRaidType->setCurrentIndex(w.cbRaidType->findData(int(rt0)));
        EXPECT_FALSE(w.cbRaidParityGroupOffset->isEnabled());
        EXPECT_FALSE(w.cbRaidBlockOrder->isEnabled());
        EXPECT_FALSE(w.edRaidRotateParity->isEnabled());
        // The member sizes did not change, the type did: the size follows.
        Choose(w.cbRaidBlockSize, 65536);
        ASSERT_TRUE(w.OkClick());
    }
    EXPECT_EQ(a.Drive().Details().RaidInfo.RaidType, rt0);
    // Without parity all four members count: 4 x 2048 is 8192 sectors, up from 6144. The status
    // becomes rsUnknown because the stored layout is no longer the detected one.
    EXPECT_EQ(a.Drive().SectorsCount, 4 * 2048);
    EXPECT_EQ(a.Drive().Details().RaidInfo.Status, rsUnknown);
    {
        // Reset shows the detected layout; OK stores it and its size again.
        TfProperties w(DriveObject(a.drive), true);
        ASSERT_TRUE(w.FillPages(false));
        w.ResetClick();
        EXPECT_EQ(w.cbRaidType->currentData().toInt(), rt5);
        // The dialog shows RAID 5 again while the record still holds RAID 0, until OK is pressed.
        EXPECT_EQ(a.Drive().Details().RaidInfo.RaidType, rt0);
        ASSERT_TRUE(w.OkClick());
        EXPECT_EQ(a.Drive().Details().RaidInfo.RaidType, rt5);
        EXPECT_EQ(a.Drive().SectorsCount, 3 * 2048);
    }
    {
        // A member's size edited: the array shrinks to the smallest member.
        TfProperties w(DriveObject(a.drive), true);
        ASSERT_TRUE(w.FillPages(false));
        auto saved = OnShowRaidInfo;
        // Stands in for the member dialog: it writes the new size through the reference and
        // returns true to accept it.
        OnShowRaidInfo = [](int64_t&, int64_t& size, int32_t) {
            size = 512 * 1024;
            return true;
        };
        w.lvRaidDrives->topLevelItem(2)->setSelected(true);
        w.EditRaidDisk();
        OnShowRaidInfo = saved;
        ASSERT_TRUE(w.OkClick());
        // 512 KiB is 1024 sectors. The array uses only that much of each member, so three data
        // shares give 3072 sectors although the other members are still larger.
        EXPECT_EQ(a.Drive().SectorsCount, 3 * 1024);
    }
    {
        // Nothing changed: the detected status is written back.
        a.Drive().Details().RaidInfo.Status = rsBroken;
        TfProperties w(DriveObject(a.drive), true);
        ASSERT_TRUE(w.FillPages(false));
        ASSERT_TRUE(w.OkClick());
        EXPECT_EQ(a.Drive().Details().RaidInfo.Status, rsGood);
    }
}

// The rotation and the member order are edited in one dialog and stored by a single OK at the end,
// so each step starts from the result of the one before.
TEST(PropertiesRaid, RotateParityStepsAndMemberMoves)
{
    EngineState state;
    IsAnalysing = false;
    Array a;
    TfProperties w(DriveObject(a.drive), true);
    ASSERT_TRUE(w.FillPages(false));
    EXPECT_EQ(w.GetRotateParity(), 0);
    // Going up from 0 skips 1, as if the count began there: a step of 1 gives 2 and a step of 10
    // gives 11. Going down takes 2, 1, 0 in turn and stops at 0.
    w.StepRotateParity(1);
    EXPECT_EQ(w.GetRotateParity(), 2);
    w.StepRotateParity(-1);
    EXPECT_EQ(w.GetRotateParity(), 1);
    w.StepRotateParity(-1);
    EXPECT_EQ(w.GetRotateParity(), 0);
    w.StepRotateParity(-1);
    EXPECT_EQ(w.GetRotateParity(), 0);
    w.StepRotateParity(10);
    EXPECT_EQ(w.GetRotateParity(), 11);

    // Reads the order held by the dialog, which differs from the record until OkClick.
    auto order = [&] {
        std::vector<int32_t> drives;
        for (const TRaidDisk& d : w.ShownRaidDisks()) drives.push_back(d.DriveNumber);
        return drives;
    };
    const std::vector<int32_t> m = a.members;
    auto select = [&](std::initializer_list<int> rows) {
        // The old selection is cleared first, so a move affects just the rows named in the call.
        w.lvRaidDrives->clearSelection();
        for (int r : rows) w.lvRaidDrives->topLevelItem(r)->setSelected(true);
    };
    select({0});
    EXPECT_FALSE(w.actRaidUp->isEnabled());
    // The method is called although its action is disabled, to show that it leaves the order alone
    // by itself when the first row is selected.
    w.MoveSelectedRaidDisksUp();
    EXPECT_EQ(order(), m);
    select({2});
    w.MoveSelectedRaidDisksDown();  // the second-to-last goes to the end
    EXPECT_EQ(order(), (std::vector<int32_t>{m[0], m[1], m[3], m[2]}));
    // Two neighbouring rows move as a block: the order 0, 1, 3, 2 becomes 3, 0, 1, 2, with the
    // third row passing above both.
    select({0, 1});
    w.MoveSelectedRaidDisksDown();
    EXPECT_EQ(order(), (std::vector<int32_t>{m[3], m[0], m[1], m[2]}));
    // Row 2 now holds member 1, which changes places with member 0 and gives 3, 1, 0, 2, the order
    // that OK stores.
    select({2});
    w.MoveSelectedRaidDisksUp();
    EXPECT_EQ(order(), (std::vector<int32_t>{m[3], m[1], m[0], m[2]}));
    ASSERT_TRUE(w.OkClick());
    std::vector<int32_t> stored;
    for (const TRaidDisk& d : a.Drive().Details().RaidInfo.Disks) stored.push_back(d.DriveNumber);
    EXPECT_EQ(stored, (std::vector<int32_t>{m[3], m[1], m[0], m[2]}));
    EXPECT_EQ(a.Drive().Details().RaidInfo.RotateParity, 11);
    // Reordering a RAID 5 keeps its size.
    EXPECT_EQ(a.Drive().SectorsCount, 3 * 2048);
}

// A default TPropertiesInfo names no drive or file, so the system page is the only one.
TEST(Properties, SystemPageListsTheDrives)
{
    EngineState state;
    const std::string path = engine_test::CopyOf("ext4.img");
    ASSERT_GE(MountAndAnalyse(path), 0);
    TfProperties w(TPropertiesInfo{}, false);
    ASSERT_TRUE(w.FillPages(false));
    ASSERT_EQ(w.pcMain->count(), 1);
    EXPECT_EQ(w.pcMain->widget(0), w.tsSystem);
    // Mounted images are not the machine's own drives.
    for (int i = 0; i < w.lvSystemDrives->topLevelItemCount(); ++i)
        EXPECT_NE(w.lvSystemDrives->topLevelItem(i)->text(0).toStdString(), path);
}

// A volume on a loop device of 4096-byte sectors.
TEST(Properties, LoopDeviceOf4096ByteSectors)
{
    if (geteuid() != 0) GTEST_SKIP() << "loop devices need root";
    const std::string image = engine_test::CopyOf("ext4-4kn.img");
    QProcess losetup;
    losetup.start(QStringLiteral("losetup"),
                  {QStringLiteral("--sector-size"), QStringLiteral("4096"), QStringLiteral("--read-only"),
                   QStringLiteral("-f"), QStringLiteral("--show"), QString::fromStdString(image)});
    if (!losetup.waitForFinished(20000) || losetup.exitCode() != 0) GTEST_SKIP() << "no loop device here";
    // With --show, losetup prints the path of the device it attached. Trimming removes the line
    // end, which would otherwise become part of the path.
    const std::string device = losetup.readAllStandardOutput().trimmed().toStdString();
    {
        EngineState state;
        IsAnalysing = false;
        Messages messages;
        TDriveInfo record = ImageFileRecord(device, GetDeviceSize(device), 4096, dtVolume);
        // The record comes from the helper for image files, so its kind is changed to a volume
        // before it is added.
        record.DeviceKind = dkVolume;
        const int32_t n = Drives.Add(record, false);
        ASSERT_GE(n, 0);
        TDriveInfo& d = Drives.List[size_t(n)];
        ASSERT_TRUE(Drives.GetInfo(n, true, true, false));
        // Kept before the analysis, from the record as GetInfo filled it.
        TDrives::SetDefaultInfo(d);
        IsAnalysing = true;
        AnalyseDrive(n);
        IsAnalysing = false;
        ASSERT_EQ(FileSystemName(d.FileSystem), "Ext4");
        ASSERT_EQ(d.BytesPerSector, 4096);
        {
            TfProperties w(DriveObject(n), true);
            ASSERT_TRUE(w.FillPages(false));
            EXPECT_EQ(w.cbHardBytesPerSector->currentData().toLongLong(), 4096);
            EXPECT_EQ(w.cbHardSectorsPerCluster->currentData().toLongLong(), 1);  // 4 KiB blocks
            EXPECT_EQ(w.edHardClusterSize->text().toStdString(), FormatSizeAndBytes(4096));
            // Past the device's end in 4096-byte sectors is refused.
            Type(w.edHardSectorsCount, QString::number(GetDeviceSize(device) / 4096 + 1));
            EXPECT_FALSE(w.OkClick());
            EXPECT_EQ(messages.shown.size(), 1u);
            // One sector fewer than the refused count covers the device exactly and is accepted by
            // the same dialog. With clusters of 2 sectors the stored size becomes 2 x 4096, or
            // 8192 bytes.
            Type(w.edHardSectorsCount, QString::number(GetDeviceSize(device) / 4096));
            Choose(w.cbHardSectorsPerCluster, 2);
            ASSERT_TRUE(w.OkClick());
        }
        EXPECT_EQ(SectorsPerClusterOf(d) * d.BytesPerSector, 8192);
    }
    QProcess::execute(QStringLiteral("losetup"), {QStringLiteral("-d"), QString::fromStdString(device)});
}

}  // namespace
