// The deep analysis of a drive alone: the confirmation page lists the
// carver's own file types, and the types left unchecked there are kept out
// of the catalog by the carver.
#include "exe/wizards/uDeepAnalyseRun.h"

#include <gtest/gtest.h>

#include <QRadioButton>
#include <QTreeWidget>

#include <set>

#include "engine/carver/e_uAllFS.h"
#include "engine/carver/e_uSignatures.h"
#include "exe/wizards/uMasterFileTypes.h"
#include "foundation/uCommonLanguage.h"
#include "tests/engine/EngineTestSupport.h"

namespace {

// Brings both spellings of an extension to one form, so ".jpg" and "JPG" compare equal. Only one
// leading dot is removed, and an empty string stays empty.
std::string UpperNoDot(std::string ext)
{
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    for (char& c : ext) c = char(std::toupper(static_cast<unsigned char>(c)));
    return ext;
}

TEST(DeepAnalyseOfADrive, ThePageListsTheCarversTypes)
{
    TfDeepAnalyseMessage dialog;
    QTreeWidget* tree = dialog.Page()->Tree();
    const TFileSignatures& table = FileSignatures();
    ASSERT_FALSE(table.MasterFileTypes.empty());
    EXPECT_EQ(size_t(tree->topLevelItemCount()), table.MasterFileTypeGroupsLanguageID.size());
    // Multisets, because two types may share a caption; a set would hide a missing or doubled row.
    std::multiset<std::string> shown, wanted;
    for (int g = 0; g < tree->topLevelItemCount(); ++g)
        for (int i = 0; i < tree->topLevelItem(g)->childCount(); ++i)
            shown.insert(tree->topLevelItem(g)->child(i)->text(0).toStdString());
    for (const TMasterFileType& t : table.MasterFileTypes) wanted.insert(t.Caption);
    EXPECT_EQ(shown, wanted);
    // The page's extensions are the carver's, without their dot.
    const TMasterFileTypeList list = CarverMasterFileTypes();
    // The sizes must agree before the loop indexes both lists. The comparison goes by position, so
    // the page's list has to keep the order of the carver's table.
    ASSERT_EQ(list.Types.size(), table.MasterFileTypes.size());
    for (size_t i = 0; i < list.Types.size(); ++i) EXPECT_EQ(list.Types[i].Ext, UpperNoDot(table.MasterFileTypes[i].Ext));
}

// Runs the analysis on an image file registered as a drive. The globals it touches, the language
// strings and the file choice, are put back after each test.
class DeepAnalyseRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Saved before the first assertion: googletest calls TearDown even when SetUp fails, and
        // TearDown writes saved_ back whatever happened.
        saved_ = Lang_e_General;
        Lang_e_General[5] = "File";
        Lang_e_General[7] = "%s file";
        Lang_e_General[18] = "Deep analysis";
        // An empty choice lets every type through, so a test starts without a filter from an
        // earlier one.
        DeepAnalyseFileChoice = {};
        const std::string image = FixturePath("carver.img");
        ASSERT_FALSE(image.empty());
        TDriveInfo record = ImageFileRecord(image, int64_t(ReadWholeFile(image).size()), 512, dtPhysical);
        record.DriveTypes.Include(dtMounted);
        drive_ = Drives.Add(record, false);
        IsAnalysing = false;
    }
    void TearDown() override
    {
        DeepAnalyseFileChoice = {};
        Lang_e_General = saved_;
    }
    // The upper-case extensions of the carved files of the drive.
    std::multiset<std::string> Carved() const
    {
        // Kept with repeats, so that the comparison with the manifest also notices a file carved
        // twice or lost.
        std::multiset<std::string> exts;
        for (int64_t n = 0; n < Files.Count(); ++n)
            if (Files.DriveNumber(n) == drive_ && !Files.IsFolder(n)) {
                const std::string name(Files.Name(n));
                // The last dot counts: "a.b.jpg" gives "JPG".
                exts.insert(UpperNoDot(name.substr(name.rfind('.'))));
            }
        return exts;
    }
    // The status hook: the run flag, and every call noted.
    std::function<void(int32_t, bool)> Status()
    {
        // The returned function holds `this` and writes calls_, so it may be used only while the
        // fixture lives. It also drives the global run flag, as the run itself only reports its
        // start and end here.
        return [this](int32_t d, bool on) {
            EXPECT_EQ(d, drive_);
            IsAnalysing = on;
            calls_.push_back(on);
        };
    }

    engine_test::EngineState state_;
    decltype(Lang_e_General) saved_;
    int32_t drive_ = -1;
    std::vector<bool> calls_;
};

TEST_F(DeepAnalyseRun, AnUncheckedTypeIsKeptOutAndTheFilterIsClearedAfterwards)
{
    std::multiset<std::string> manifest;
    // The third column of the manifest holds the extension of each file expected in the image.
    for (const auto& row : engine_test::ReadManifestFields("carver.manifest.tsv")) manifest.insert(UpperNoDot(row[2]));
    // With no JPEG in the image, leaving that type unchecked would prove nothing.
    ASSERT_GE(manifest.count("JPG"), 2u);
    // The types the page can offer. A file whose extension is not among them cannot be checked, so
    // it is expected to be missing from the filtered run as well.
    std::set<std::string> listed;
    for (const TMasterFileTypeItem& t : CarverMasterFileTypes().Types) listed.insert(t.Ext);

    // Every type but JPEG checked on the dialog's page, then OK.
    const auto confirm = [] {
        const TMasterFileTypeList list = CarverMasterFileTypes();
        TfDeepAnalyseMessage dialog;
        TfrmMasterFileTypes* page = dialog.Page();
        // The types have to be chosen before any is checked, since the tree counts only in this
        // mode.
        page->FileTypesButton()->setChecked(true);
        page->SelectAll(true);
        bool found = false;
        // The wildcard with the recursive flag returns groups and types alike. Groups have no
        // parent and are passed over; a type's user data is its index in the carver's list, which
        // leads to its extension.
        for (QTreeWidgetItem* item : page->Tree()->findItems(QStringLiteral("*"), Qt::MatchWildcard | Qt::MatchRecursive))
            if (item->parent() && list.Types.at(size_t(item->data(0, Qt::UserRole).toInt())).Ext == "JPG") {
                item->setCheckState(0, Qt::Unchecked);
                found = true;
            }
        EXPECT_TRUE(found);
        // The dialog is never executed; accept() alone runs its checks and sets the result that is
        // handed back as the answer.
        dialog.accept();
        return dialog.result() == QDialog::Accepted;
    };
    ASSERT_TRUE(RunDeepAnalyseOfDrive(drive_, Status(), confirm));
    // One start and one end, in this order.
    EXPECT_EQ(calls_, (std::vector<bool>{true, false}));
    // AllFS is global, so a filter left in place would also apply to later runs.
    EXPECT_FALSE(AllFS.OnCanFileBeAdded) << "the filter outlived the run";
    std::multiset<std::string> expected;
    for (const std::string& ext : manifest)
        if (ext != "JPG" && listed.count(ext)) expected.insert(ext);
    EXPECT_EQ(Carved(), expected);
    // Guards against a comparison of two nearly empty sets.
    EXPECT_GT(expected.size(), 5u);

    // "All files" confirmed afterwards lets every carved file through again.
    calls_.clear();
    // The choice is reset inside the confirmation, where the page would store it, so the run has
    // to read it after the question and not before.
    ASSERT_TRUE(RunDeepAnalyseOfDrive(drive_, Status(), [] {
        DeepAnalyseFileChoice = {};
        return true;
    }));
    // Equal to the manifest, not the manifest plus the first run's files: the second run's results
    // replace the earlier ones of this drive.
    EXPECT_EQ(Carved(), manifest);
}

TEST_F(DeepAnalyseRun, NothingRunsUnlessConfirmed)
{
    // A refusal must come before any effect: the status hook is not called even once and no file
    // is added.
    EXPECT_FALSE(RunDeepAnalyseOfDrive(drive_, Status(), [] { return false; }));
    EXPECT_TRUE(calls_.empty());
    EXPECT_TRUE(Carved().empty());
}

}  // namespace
