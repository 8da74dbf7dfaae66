/*
 * Runs the settings dialog, and the context menu registration behind it, against a temporary home
 * folder. The fixture redirects the environment and saves five global settings, so that the tests
 * can write real files and change real options. RegisterContextMenu writes or removes a service
 * menu and a script, IsContextMenuRegistered looks for them, and FilesUnderHome shows what is
 * really on disk. The last test reaches the same functions through the dialog's check boxes and
 * its OK and Cancel buttons.
 */
#include "exe/dialogs/uSettingsDialog.h"

#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QPushButton>
#include <gtest/gtest.h>

#include "foundation/uSettings.h"
#include "tests/support/Fixtures.h"

namespace {

// Environment variables and settings belong to the whole process, so whatever a test changes here
// has to be put back in TearDown, or later tests would see it.
class SettingsDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        home_ = QString::fromStdString(MakeTempDir("settings-home"));
        oldHome_ = qgetenv("HOME");
        // Null when the variable is not set; TearDown relies on that to choose between unsetting
        // it and putting the old value back.
        oldXdg_ = qgetenv("XDG_DATA_HOME");
        qputenv("HOME", home_.toUtf8());
        // A value from the user's session would send the files outside home_.
        qunsetenv("XDG_DATA_HOME");
        // The order here must match the indexes used in TearDown.
        saved_ = {SettingMainDontAskOnClose, SettingMainEncryptedInColor, SettingMasterShowOnStartup,
                  SettingMasterRecoveryRemember, SettingMasterAutoClose};
    }
    void TearDown() override
    {
        qputenv("HOME", oldHome_);
        if (oldXdg_.isNull()) qunsetenv("XDG_DATA_HOME");
        else qputenv("XDG_DATA_HOME", oldXdg_);
        SettingMainDontAskOnClose = saved_[0];
        SettingMainEncryptedInColor = saved_[1];
        SettingMasterShowOnStartup = saved_[2];
        SettingMasterRecoveryRemember = saved_[3];
        SettingMasterAutoClose = saved_[4];
        QDir(home_).removeRecursively();
    }
    // Gives relative paths, sorted because the iterator promises no order, so that tests can
    // compare with a fixed list. Folders are not listed: empty ones left behind do not count.
    QStringList FilesUnderHome() const
    {
        QStringList files;
        // Without Hidden the iterator would not enter .local, and every list would come out empty.
        QDirIterator it(home_, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) files << QDir(home_).relativeFilePath(it.next());
        files.sort();
        return files;
    }

    QString home_;
    QByteArray oldHome_, oldXdg_;
    std::array<bool, 5> saved_{};
};

TEST_F(SettingsDialogTest, ActionsWriteAndRemoveExactlyTheirFiles)
{
    // Another program's service menu in the same folder stays.
    ASSERT_TRUE(QDir().mkpath(home_ + "/.local/share/kio/servicemenus"));
    QFile other(home_ + "/.local/share/kio/servicemenus/other.desktop");
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.close();

    EXPECT_FALSE(IsContextMenuRegistered());
    // The space in the path makes both files depend on correct quoting: double quotes in the Exec
    // line, single quotes in the shell script.
    const QString program = QStringLiteral("/opt/my tools/tarnwick");
    ASSERT_TRUE(RegisterContextMenu(true, program));
    EXPECT_TRUE(IsContextMenuRegistered());
    EXPECT_EQ(FilesUnderHome(), (QStringList{".local/share/kio/servicemenus/other.desktop",
                                             ".local/share/kio/servicemenus/tarnwick-recover.desktop",
                                             ".local/share/nautilus/scripts/Recover deleted files"}));
    QFile service(home_ + "/.local/share/kio/servicemenus/tarnwick-recover.desktop");
    ASSERT_TRUE(service.open(QIODevice::ReadOnly));
    EXPECT_TRUE(service.readAll().contains("Exec=\"/opt/my tools/tarnwick\" path_%f\n"));
    const QString script = home_ + "/.local/share/nautilus/scripts/Recover deleted files";
    // Nautilus runs only scripts that are marked executable.
    EXPECT_TRUE(QFile::permissions(script) & QFileDevice::ExeOwner);
    QFile scriptFile(script);
    ASSERT_TRUE(scriptFile.open(QIODevice::ReadOnly));
    EXPECT_TRUE(scriptFile.readAll().contains("exec '/opt/my tools/tarnwick' \"path_$f\""));

    // One file missing: not installed.
    ASSERT_TRUE(QFile::remove(script));
    EXPECT_FALSE(IsContextMenuRegistered());
    // The service menu is still there from the first call, so this also covers registering over an
    // existing file.
    ASSERT_TRUE(RegisterContextMenu(true, program));
    ASSERT_TRUE(RegisterContextMenu(false, program));
    EXPECT_FALSE(IsContextMenuRegistered());
    EXPECT_EQ(FilesUnderHome(), QStringList{".local/share/kio/servicemenus/other.desktop"});

    // XDG_DATA_HOME takes precedence over ~/.local/share.
    qputenv("XDG_DATA_HOME", (home_ + "/data").toUtf8());
    // The new data folder still lies under home_, so TearDown removes it too.
    ASSERT_TRUE(RegisterContextMenu(true, program));
    EXPECT_TRUE(QFile::exists(home_ + "/data/nautilus/scripts/Recover deleted files"));
}

TEST_F(SettingsDialogTest, AFailedWriteIsReportedAndLeavesNothing)
{
    // A folder where the script goes: the write fails even for root.
    ASSERT_TRUE(QDir().mkpath(home_ + "/.local/share/nautilus/scripts/Recover deleted files"));
    QString error;
    // The third argument receives the message, which must name the file that could not be written.
    EXPECT_FALSE(RegisterContextMenu(true, QStringLiteral("/usr/bin/tarnwick"), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("Recover deleted files"))) << error.toStdString();
    EXPECT_FALSE(IsContextMenuRegistered());
    // The blocking folder itself does not show up, since only files are listed.
    EXPECT_TRUE(FilesUnderHome().isEmpty());  // the service menu written first is taken back
}

TEST_F(SettingsDialogTest, OkStoresOptionsAndTogglesActionsCancelChangesNothing)
{
    // Each start value is the opposite of what a dialog below sets, so a stored change cannot be
    // mistaken for the old value.
    SettingMainDontAskOnClose = false;
    SettingMainEncryptedInColor = true;
    SettingMasterAutoClose = false;
    int repaints = 0;
    {
        TfSettings dialog;
        dialog.Program = QStringLiteral("/usr/bin/tarnwick");
        // Called after Program is set; the box then shows whether the actions are installed,
        // unticked here and ticked in the last dialog.
        dialog.UpdateContextMenuOption();
        EXPECT_TRUE(dialog.cbEncryptedInColor->isChecked());
        EXPECT_FALSE(dialog.cbContextMenu->isChecked());
        dialog.cbDontAskOnClose->setChecked(true);
        dialog.cbContextMenu->setChecked(true);
        dialog.cbEncryptedInColor->setChecked(false);
        dialog.btnCancel->click();
    }
    EXPECT_FALSE(SettingMainDontAskOnClose);
    EXPECT_TRUE(SettingMainEncryptedInColor);
    EXPECT_FALSE(IsContextMenuRegistered());

    {
        // Only the master options: no repaint, no actions written.
        TfSettings dialog;
        dialog.OnColorsChanged = [&] { ++repaints; };
        dialog.Program = QStringLiteral("/usr/bin/tarnwick");
        dialog.UpdateContextMenuOption();
        dialog.cbMasterAutoclose->setChecked(true);
        dialog.btnOk->click();
    }
    EXPECT_TRUE(SettingMasterAutoClose);
    // The colour option kept its value, so OK has no reason to call the hook.
    EXPECT_EQ(repaints, 0);
    EXPECT_TRUE(FilesUnderHome().isEmpty());

    {
        TfSettings dialog;
        dialog.OnColorsChanged = [&] { ++repaints; };
        dialog.Program = QStringLiteral("/usr/bin/tarnwick");
        dialog.UpdateContextMenuOption();
        dialog.cbEncryptedInColor->setChecked(false);
        dialog.cbContextMenu->setChecked(true);
        dialog.btnOk->click();
    }
    EXPECT_FALSE(SettingMainEncryptedInColor);
    // The counter was still 0 after the previous dialog, so 1 means a single call for this OK.
    EXPECT_EQ(repaints, 1);
    EXPECT_TRUE(IsContextMenuRegistered());

    // Opened while the actions are installed: unticking the box and pressing OK must remove both
    // files.
    TfSettings dialog;
    dialog.Program = QStringLiteral("/usr/bin/tarnwick");
    dialog.UpdateContextMenuOption();
    EXPECT_TRUE(dialog.cbContextMenu->isChecked());
    dialog.cbContextMenu->setChecked(false);
    dialog.btnOk->click();
    EXPECT_FALSE(IsContextMenuRegistered());
    EXPECT_TRUE(FilesUnderHome().isEmpty());
}

}  // namespace
