/*
 * Checks the file search in three layers: the match rule, the dialog that collects the criteria,
 * and the window shown while a search runs. IsFindMatch takes a file record, the criteria and the
 * current time as arguments, so its own tests need no dialog and can fix the clock. TfFind starts
 * from the saved settings; Find writes the criteria to the global FindData and back to the
 * settings, while Cancel leaves both alone. The dialog tests share those globals, so their fixture
 * resets them around each test.
 */
#include "exe/dialogs/uFind.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <gtest/gtest.h>

#include <limits>

#include "engine/catalog/e_uFiles.h"
#include "foundation/uLanguage.h"
#include "foundation/uSettings.h"

namespace {

// ClearInfo has to come first, as it would wipe what is set before it. Cluster 100 stands for an
// ordinary file, unlike the CLUSTER_ values used below.
TFileInfo File(const std::string& name, int64_t size = 10, bool folder = false)
{
    TFileInfo f;
    TFiles::ClearInfo(f, 0);
    f.strName = name;
    f.blnFolder = folder;
    f.aSize = size;
    f.FirstCluster = 100;
    return f;
}

TFilledData Text(const std::string& text, bool caseSensitive = false, bool whole = false)
{
    TFilledData d;
    d.Text = text;
    // Kept in step with Text by hand. QString makes the upper case, so ü becomes Ü and can be
    // found in GRÜN.txt.
    d.UpperText = QString::fromStdString(text).toUpper();
    d.CaseSensitive = caseSensitive;
    d.WholeWords = whole;
    return d;
}

TEST(FindMatch, NamesMasksAndCase)
{
    struct Case {
        const char* text;
        bool caseSensitive, whole;
        const char* name;
        bool match;
    };
    // Plain text matches anywhere in the name; whole asks for the full name with its extension, so
    // report fits REPORT but not Annual REPORT.doc. In a mask ? takes exactly one character, so
    // a?c.txt refuses ac.txt, while * also takes none and so fits an empty name.
    const Case cases[] = {
        {"report", false, false, "Annual REPORT.doc", true},
        {"report", true, false, "Annual REPORT.doc", false},
        {"report", false, true, "Annual REPORT.doc", false},
        {"report", false, true, "report", true},
        {"report", false, true, "REPORT", true},
        {"*.jpg", false, false, "a.JPG", true},
        {"*.jpg", true, false, "a.JPG", false},
        {"a?c.txt", false, false, "abc.txt", true},
        {"a?c.txt", false, false, "ac.txt", false},
        {"[a-c]*.bin", false, false, "B1.bin", true},
        {"[!a-c]*.bin", false, false, "B1.bin", false},
        {"[!a-c]*.bin", false, false, "d1.bin", true},
        {"ü", false, false, "GRÜN.txt", true},
        {"", false, false, "anything", true},
        {"*", false, false, "", true},
        {"x*y*z", false, false, "xaaayaaaz", true},
        {"x*y*z", false, false, "xaaayaaa", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsFindMatch(File(c.name), Text(c.text, c.caseSensitive, c.whole), 45000.0), c.match)
            << c.text << " / " << c.name;
}

TEST(FindMatch, SpecialFoldersAndDeepFilesNeverMatch)
{
    TFileInfo lost = File("Lost", 0, true);
    lost.FirstCluster = CLUSTER_LOST_AND_FOUND;
    TFileInfo deepFolder = File("Deep", 0, true);
    deepFolder.FirstCluster = CLUSTER_DEEP_ANALYSE;
    TFileInfo deepFile = File("file0001.jpg");
    deepFile.aDeepAnalyse = true;
    // The empty text matches ordinary names, so a refusal here comes from the record: a special
    // cluster or aDeepAnalyse.
    for (const TFileInfo& f : {lost, deepFolder, deepFile}) EXPECT_FALSE(IsFindMatch(f, Text(""), 45000.0)) << f.strName;
}

TEST(FindMatch, SizeBoundaries)
{
    struct Case {
        TSizeType type;
        int32_t specify;
        int64_t value;
        int64_t size;
        bool match;
    };
    // max / 1024 + 1 is 2^53, and times 1,024 that is 2^63, one past the range. Wrapped, the bound
    // would be negative and a size of 1 would pass as at least.
    constexpr int64_t max = std::numeric_limits<int64_t>::max();
    // Small ends at 102,400 bytes and not big starts there, so that size passes both; not big ends
    // at 1,048,576 and big starts one byte later. A typed bound is in units of 1,024 bytes, 4
    // being 4,096, with specify 0 for at least and 1 for at most.
    const Case cases[] = {
        {stSmall, 0, 0, 102400, true},      {stSmall, 0, 0, 102401, false},    {stNotBig, 0, 0, 102400, true},
        {stNotBig, 0, 0, 102399, false},    {stNotBig, 0, 0, 1048576, true},   {stNotBig, 0, 0, 1048577, false},
        {stSmall, 0, 0, 1048577, false},    {stBig, 0, 0, 1048576, false},     {stBig, 0, 0, 1048577, true},
        {stBig, 0, 0, 5000000, true},       {stSpecify, 0, 0, 0, true},        {stSpecify, 0, 4, 4095, false},
        {stSpecify, 0, 4, 4096, true},      {stSpecify, 1, 4, 4096, true},     {stSpecify, 1, 4, 4097, false},
        // A bound beyond the 64-bit range saturates instead of wrapping negative.
        {stSpecify, 0, max, max - 1, false}, {stSpecify, 1, max, max - 1, true}, {stSpecify, 0, max / 1024 + 1, 1, false},
    };
    for (const Case& c : cases) {
        TFilledData d = Text("");
        d.Advanced = true;
        d.Size = true;
        d.SizeType = c.type;
        d.SizeSpecify = c.specify;
        d.SizeValue = c.value;
        EXPECT_EQ(IsFindMatch(File("f", c.size), d, 45000.0), c.match)
            << int(c.type) << " " << c.specify << " " << c.value << " " << c.size;
        EXPECT_FALSE(IsFindMatch(File("dir", 0, true), d, 45000.0));  // folders never pass a size test
        d.Advanced = false;  // advanced criteria set while hidden do not filter
        EXPECT_TRUE(IsFindMatch(File("f", c.size), d, 45000.0));
    }
}

TEST(FindMatch, DatesAreWholeDays)
{
    const double now = 45000.75;  // 18:00 on some day
    struct Case {
        TDateType type;
        int32_t stamp;  // 0 created, 1 modified, 2 accessed
        double daysAgo;
        bool match;
    };
    // Six days back is 44994.75, cut to 44994, which lies 6.75 days from now and passes. A stamp
    // three days ahead passes too, so only the far side is bounded.
    const Case cases[] = {
        {dtLastWeek, 2, 6.0, true},     {dtLastWeek, 2, 8.0, false},    {dtLastWeek, 0, 6.5, true},
        // The stamp is cut to its date, "now" keeps its time: 7.5 days back lies 7.75 days away.
        {dtLastWeek, 1, 7.5, false},    {dtLastMonth, 1, 29.0, true},  {dtLastMonth, 1, 31.0, false},
        {dtLastYear, 0, 364.0, true},   {dtLastYear, 0, 366.0, false}, {dtLastWeek, 2, -3.0, true},
    };
    for (const Case& c : cases) {
        TFilledData d = Text("");
        d.Advanced = true;
        d.Date = true;
        d.DateType = c.type;
        d.DateCreated = c.stamp;
        TFileInfo f = File("f");
        // The order matches the numbers of DateCreated, so c.stamp picks the field under test.
        TDateTime* stamps[] = {&f.TimeStamp.dtCreated, &f.TimeStamp.dtModified, &f.TimeStamp.dtAccessed};
        *stamps[c.stamp] = now - c.daysAgo;
        EXPECT_EQ(IsFindMatch(f, d, now), c.match) << int(c.type) << " " << c.daysAgo;
        // The other stamps are 0 (1899): they never pass a recent-date test.
        d.DateCreated = (c.stamp + 1) % 3;
        EXPECT_FALSE(IsFindMatch(f, d, now));
    }
    TFilledData range = Text("");
    range.Advanced = range.Date = true;
    range.DateType = dtSpecify;
    range.DateCreated = 1;
    range.DateFrom = 44990;
    range.DateTo = 44995;
    TFileInfo f = File("f");
    // The last day counts in full: 44995.99 is still inside, 44996.0 is the next midnight.
    for (auto [stamp, match] : {std::pair{44990.0, true}, {44995.99, true}, {44989.99, false}, {44996.0, false}}) {
        f.TimeStamp.dtModified = stamp;
        EXPECT_EQ(IsFindMatch(f, range, now), match) << stamp;
    }
    // NaN compares false with both ends, so a check that only refuses what is too early or too
    // late would let it through.
    f.TimeStamp.dtModified = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(IsFindMatch(f, range, now));
}

TEST(FindMatch, HiddenAndSystemOnlyWhenAllowed)
{
    TFileInfo hidden = File("h"), system = File("s");
    hidden.Atributes.blnHidden = true;
    system.Atributes.blnSystem = true;
    TFilledData d = Text("");
    d.Advanced = true;
    // System keeps its default, which allows system files, so the two flags are seen to act apart.
    d.Hidden = false;
    EXPECT_FALSE(IsFindMatch(hidden, d, 0));
    EXPECT_TRUE(IsFindMatch(system, d, 0));
    d.Hidden = true;
    d.System = false;
    EXPECT_TRUE(IsFindMatch(hidden, d, 0));
    EXPECT_FALSE(IsFindMatch(system, d, 0));
}

TEST(FindMatch, TypedSizeBound)
{
    EXPECT_EQ(ParseSizeBound(QStringLiteral(" 2048 ")), 2048);
    EXPECT_EQ(ParseSizeBound(QStringLiteral("")), 0);
    EXPECT_EQ(ParseSizeBound(QStringLiteral("12a")), 0);
    // Too many digits give the largest value, so an at-least bound stays strict; the 0 given for
    // text that is no number would let every size pass.
    EXPECT_EQ(ParseSizeBound(QStringLiteral("99999999999999999999999")), std::numeric_limits<int64_t>::max());
}

// Puts the settings and FindData into a known state and restores the settings afterwards. The
// tuple is filled in the order advanced, by size, size type, text, and TearDown reads it by
// position, so both must change together.
class FindDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = {SettingFindAdvanced, SettingFindBySize, SettingFindSizeType, SettingFindText};
        SettingFindAdvanced = false;
        SettingFindText = "old";
        SettingFindBySize = false;
        SettingFindSizeType = 0;
        FindData = {};
    }
    void TearDown() override
    {
        SettingFindAdvanced = std::get<0>(saved_);
        SettingFindBySize = std::get<1>(saved_);
        SettingFindSizeType = std::get<2>(saved_);
        SettingFindText = std::get<3>(saved_);
        FindData = {};
    }
    std::tuple<bool, bool, int32_t, std::string> saved_;
};

TEST_F(FindDialogTest, FindStoresCriteriaAndCancelChangesNothing)
{
    {
        TfFind dialog(QStringLiteral("disk"));
        EXPECT_EQ(dialog.cmbText->currentText(), QStringLiteral("old"));
        // isHidden(), because isVisible() is false for children of a dialog that is not shown.
        EXPECT_TRUE(dialog.gbSize->isHidden());
        dialog.btnAdvanced->click();
        EXPECT_FALSE(dialog.gbSize->isHidden());
        EXPECT_FALSE(dialog.edSize->isEnabled());
        dialog.cbSize->setChecked(true);
        dialog.rbtnSpecifySize->setChecked(true);
        EXPECT_TRUE(dialog.edSize->isEnabled());
        dialog.edSize->setText(QStringLiteral("64"));
        dialog.cmbAtLeast->setCurrentIndex(1);
        dialog.cmbText->setEditText(QStringLiteral("  *.JPG "));
        dialog.btnCancel->click();
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
    EXPECT_EQ(SettingFindText, "old");
    EXPECT_FALSE(SettingFindBySize);
    EXPECT_TRUE(FindData.Text.empty());

    TfFind dialog(QStringLiteral("disk"));
    // Opens the advanced part again, which works only because Cancel did not store it as open.
    dialog.btnAdvanced->click();
    dialog.cbSize->setChecked(true);
    dialog.rbtnBig->setChecked(true);
    dialog.cmbText->setEditText(QStringLiteral("  *.JPG "));
    dialog.btnFind->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(FindData.Text, "*.JPG");
    EXPECT_EQ(GetFindText(), "*.JPG");
    EXPECT_TRUE(FindData.Advanced && FindData.Size);
    EXPECT_EQ(FindData.SizeType, stBig);
    EXPECT_EQ(SettingFindText, "*.JPG");
    EXPECT_EQ(SettingFindSizeType, 2);
    EXPECT_TRUE(SettingFindAdvanced);
    // 2 << 20 is 2 MiB, above the 1 MiB where big starts, and 2 << 10 only 2 KiB; big.jpg also
    // shows that *.JPG is matched without regard to case.
    EXPECT_TRUE(IsFindMatch(File("big.jpg", 2 << 20), FindData, NowLocal()));
    EXPECT_FALSE(IsFindMatch(File("small.jpg", 2 << 10), FindData, NowLocal()));
}

TEST_F(FindDialogTest, AdvancedKeepsTheButtonsOnTheScreenAndTextsComeFromTheLanguage)
{
    ASSERT_TRUE(LoadLanguage("English"));
    TfFind dialog(QStringLiteral("disk"));
    EXPECT_EQ(dialog.btnAdvanced->text().toStdString(), Lang_FindFile[1] + " >>");
    EXPECT_EQ(dialog.cbHidden->text().toStdString(), Lang_FindFile[6]);
    EXPECT_EQ(dialog.rbtnSpecifyDate->text().toStdString(), Lang_FindFile[22]);
    dialog.show();
    const QRect available = dialog.screen()->availableGeometry();
    // Shown low on the screen, as a dialog centred on a main window near its bottom is.
    dialog.move(dialog.x(), available.bottom() - dialog.frameGeometry().height() - 4);
    dialog.btnAdvanced->click();
    EXPECT_EQ(dialog.btnAdvanced->text().toStdString(), Lang_FindFile[2] + " <<");
    EXPECT_FALSE(dialog.gbDate->isHidden());
    const QPoint findBottom = dialog.btnFind->mapToGlobal(QPoint(0, dialog.btnFind->height()));
    // height() points one pixel below the button and QRect::bottom() is the last row inside, hence
    // the + 1.
    EXPECT_LE(findBottom.y(), available.bottom() + 1);
    EXPECT_GE(dialog.y(), available.top());
    // The whole advanced dialog fits a screen 1000 pixels high with room for a panel.
    EXPECT_LT(dialog.sizeHint().height(), 900);
    dialog.hide();
}

TEST_F(FindDialogTest, TextHistoryKeepsEachTextOnceNewestFirst)
{
    TfFind dialog(QStringLiteral("disk"));
    dialog.cmbText->clear();
    // The typed text is trimmed to a and put first, both old entries of it go, and A stays because
    // the comparison minds case.
    dialog.cmbText->addItems({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("A")});
    dialog.cmbText->setEditText(QStringLiteral(" a "));
    dialog.btnFind->click();
    QStringList items;
    for (int i = 0; i < dialog.cmbText->count(); ++i) items << dialog.cmbText->itemText(i);
    EXPECT_EQ(items, (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("A")}));
    EXPECT_EQ(dialog.cmbText->currentText(), QStringLiteral("a"));
}

TEST(SearchProgress, RunsWorkOnceAndCancelReachesIt)
{
    int runs = 0;
    bool cancelled = false;
    // The call returns only after the work has run, and the window is modal meanwhile, which is
    // how activeModalWidget() finds it.
    ShowSearchProgress(nullptr, QStringLiteral("  x "), [&] { cancelled = true; }, [&] {
        ++runs;
        auto* window = qobject_cast<TfSearchProgress*>(QApplication::activeModalWidget());
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->lblHeader->text().contains(QStringLiteral("x")));
        window->btnCancel->click();
    });
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(cancelled);
}

}  // namespace
