/*
 * Edits the program options in a modal dialog, and installs or removes the two files that add a
 * folder action to file managers. The constructor copies the global settings into check boxes and
 * keeps two snapshots: the colour option and the menu state found on disk. OkClick writes the
 * boxes back and compares them with those snapshots, so the colour callback and the file changes
 * run only on a difference. Cancelling leaves settings and files as they were.
 */
#include "exe/dialogs/uSettingsDialog.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTabWidget>
#include <QVBoxLayout>

#include "foundation/gui/uFormPos.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uLanguage.h"
#include "foundation/uSettings.h"

namespace {

// An empty language entry yields the built-in English text, so a control keeps a caption when a
// translation lacks it.
QString LangText(const std::string& text, const char* fallback)
{
    return text.empty() ? QString::fromUtf8(fallback) : QString::fromStdString(text);
}

QString DataHome()
{
    // A relative XDG_DATA_HOME is ignored, as the XDG base directory rules require; "data" or an
    // unset variable both lead to ~/.local/share.
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) return xdg;
    return QDir::homePath() + QStringLiteral("/.local/share");
}

// Single quotes for a POSIX shell.
QString ShellQuote(const QString& text)
{
    QString quoted = text;
    // Nothing can be escaped inside single quotes, so each quote closes the string, adds an
    // escaped quote and reopens it: it's becomes 'it'\''s'.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// A desktop-entry argument: quoted, with the reserved characters escaped.
QString DesktopQuote(const QString& text)
{
    QString q = text;
    // Backslashes go first, or those added by the later replacements would be multiplied again.
    // The value is unescaped twice, once as a desktop-entry string and once as a quoted Exec
    // argument, so one backslash is written as four and $ as \\$.
    q.replace(QLatin1Char('\\'), QStringLiteral("\\\\\\\\"));
    q.replace(QLatin1Char('"'), QStringLiteral("\\\\\""));
    q.replace(QLatin1Char('`'), QStringLiteral("\\\\`"));
    q.replace(QLatin1Char('$'), QStringLiteral("\\\\$"));
    // A single % would start a field code in Exec; doubled, it stands for itself.
    q.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

bool WriteFile(const QString& path, const QByteArray& content, bool executable, QString* error)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        if (error) *error = QStringLiteral("Cannot create the folder of %1").arg(path);
        return false;
    }
    // QSaveFile writes to a temporary file and puts it in place only on commit, so a failed write
    // leaves an earlier file at this path intact. The permissions can be set only after that, when
    // the new file exists under its final name.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit()) {
        if (error) *error = QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    if (executable)
        QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    return true;
}

// Shares its language entry with the check box in the dialog, but has its own English fallback,
// since it names the action itself.
QString MenuCaption() { return LangText(Lang_ProgramSettings[4], "Recover deleted files"); }

}  // namespace

std::vector<QString> FileManagerActionFiles()
{
    // The order matters: RegisterContextMenu writes the service menu to index 0 and the script to
    // index 1. Nautilus shows a script under its file name, so that caption stays the same in
    // every language.
    const QString home = DataHome();
    return {home + QStringLiteral("/kio/servicemenus/tarnwick-recover.desktop"),
            home + QStringLiteral("/nautilus/scripts/Recover deleted files")};
}

bool IsContextMenuRegistered()
{
    for (const QString& path : FileManagerActionFiles())
        if (!QFileInfo(path).isFile()) return false;
    return true;
}

bool RegisterContextMenu(bool install, const QString& program, QString* error)
{
    // Removal goes on after a failure, so one stubborn file doesn't keep the other; error then
    // names the last one that failed. A file that is already absent counts as removed.
    const std::vector<QString> files = FileManagerActionFiles();
    if (!install) {
        bool ok = true;
        for (const QString& path : files)
            if (QFileInfo::exists(path) && !QFile::remove(path)) {
                ok = false;
                if (error) *error = QStringLiteral("Cannot remove %1").arg(path);
            }
        return ok;
    }
    // Both values go into one arg call, which fills the placeholders in a single pass. A program
    // path containing %1 is therefore not expanded a second time, and %f, not being a numbered
    // placeholder, reaches the file manager as written.
    const QByteArray service = QStringLiteral(
                                   "[Desktop Entry]\n"
                                   "Type=Service\n"
                                   "MimeType=inode/directory;\n"
                                   "Actions=tarnwickRecover;\n"
                                   "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
                                   "\n"
                                   "[Desktop Action tarnwickRecover]\n"
                                   "Name=%1\n"
                                   "Exec=%2 path_%f\n")
                                   .arg(MenuCaption(), DesktopQuote(program))
                                   .toUtf8();
    // A relative name is completed with the current folder: Docs in /home/u is passed as
    // path_/home/u/Docs. exec replaces the shell, so the loop ends with its first argument, and
    // without arguments nothing starts.
    const QByteArray script = QStringLiteral(
                                  "#!/bin/sh\n"
                                  "# %1: opens the chosen folder in Tarnwick.\n"
                                  "for f in \"$@\"; do\n"
                                  "    case \"$f\" in /*) ;; *) f=\"$PWD/$f\" ;; esac\n"
                                  "    exec %2 \"path_$f\"\n"
                                  "done\n")
                                  .arg(MenuCaption(), ShellQuote(program))
                                  .toUtf8();
    // If either write fails, both files are deleted, including ones from an earlier installation,
    // so no half-installed action remains. The message from the failed write is kept.
    if (!WriteFile(files[0], service, true, error) || !WriteFile(files[1], script, true, error)) {
        for (const QString& path : files) QFile::remove(path);
        return false;
    }
    return true;
}

TfSettings::TfSettings(QWidget* parent) : QDialog(parent), Program(QCoreApplication::applicationFilePath())
{
    setObjectName(QStringLiteral("fSettings"));
    auto* layout = new QVBoxLayout(this);
    pcMain = new QTabWidget(this);
    auto* tsMain = new QWidget(pcMain);
    auto* main = new QVBoxLayout(tsMain);
    cbDontAskOnClose = new QCheckBox(tsMain);
    cbEncryptedInColor = new QCheckBox(tsMain);
    cbContextMenu = new QCheckBox(tsMain);
    main->addWidget(cbDontAskOnClose);
    main->addWidget(cbEncryptedInColor);
    main->addWidget(cbContextMenu);
    main->addStretch(1);
    auto* tsMaster = new QWidget(pcMain);
    auto* master = new QVBoxLayout(tsMaster);
    cbMasterShowOnStartup = new QCheckBox(tsMaster);
    cbMasterRemember = new QCheckBox(tsMaster);
    cbMasterAutoclose = new QCheckBox(tsMaster);
    master->addWidget(cbMasterShowOnStartup);
    master->addWidget(cbMasterRemember);
    master->addWidget(cbMasterAutoclose);
    master->addStretch(1);
    pcMain->addTab(tsMain, QString());
    pcMain->addTab(tsMaster, QString());
    layout->addWidget(pcMain);
    auto* buttons = new QHBoxLayout;
    btnOk = new QPushButton(this);
    btnOk->setDefault(true);
    btnCancel = new QPushButton(this);
    buttons->addStretch(1);
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);
    connect(btnOk, &QPushButton::clicked, this, [this] { OkClick(); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Needs all widgets and both tabs in place, because it fills in their captions; the tabs were
    // added with empty titles and are addressed by index.
    ChangeLanguage();
    // What showing does: first page, the options, the actions' state.
    pcMain->setCurrentIndex(0);
    TransferSettings(true);
    // OkClick compares against this value to learn whether the colour option changed.
    FEncryptedInColor = SettingMainEncryptedInColor;
    UpdateContextMenuOption();
}

void TfSettings::ChangeLanguage()
{
    setWindowTitle(LangText(Lang_ProgramSettings[0], "Program Settings"));
    pcMain->setTabText(0, LangText(Lang_ProgramSettings[1], "Main"));
    cbDontAskOnClose->setText(LangText(Lang_ProgramSettings[2], "Don't warn when closing"));
    cbEncryptedInColor->setText(LangText(Lang_ProgramSettings[3], "Show encrypted or compressed NTFS files in color"));
    cbContextMenu->setText(LangText(Lang_ProgramSettings[4], "Add \"Recover deleted files\" to the file manager's menu"));
    pcMain->setTabText(1, LangText(Lang_ProgramSettings[5], "Master dialog"));
    cbMasterShowOnStartup->setText(LangText(Lang_ProgramSettings[6], "Show Master on startup"));
    cbMasterRemember->setText(LangText(Lang_ProgramSettings[7], "Remember recovery choice"));
    cbMasterAutoclose->setText(LangText(Lang_ProgramSettings[8], "Automatic close when complete success"));
    btnOk->setText(LangText(Lang_e_Controls[0], "OK"));
    btnCancel->setText(LangText(Lang_e_Controls[1], "Cancel"));
}

void TfSettings::TransferSettings(bool toControls)
{
    // setting is a reference to the global variable, so one table serves both directions. The
    // context menu box is missing from it because its state comes from the files on disk.
    struct Pair {
        QCheckBox* box;
        bool& setting;
    };
    const Pair pairs[] = {{cbDontAskOnClose, SettingMainDontAskOnClose},
                          {cbEncryptedInColor, SettingMainEncryptedInColor},
                          {cbMasterShowOnStartup, SettingMasterShowOnStartup},
                          {cbMasterRemember, SettingMasterRecoveryRemember},
                          {cbMasterAutoclose, SettingMasterAutoClose}};
    for (const Pair& p : pairs) {
        if (toControls) p.box->setChecked(p.setting);
        else p.setting = p.box->isChecked();
    }
}

void TfSettings::UpdateContextMenuOption()
{
    // Without a program there is nothing to start, so the option is hidden and unchecked. Call
    // this again after changing Program. With only one of the two files present the box is
    // unchecked, and checking it writes both.
    cbContextMenu->setVisible(!Program.isEmpty());
    cbContextMenu->setChecked(!Program.isEmpty() && IsContextMenuRegistered());
    FContextMenu = cbContextMenu->isChecked();
}

void TfSettings::OkClick()
{
    // The settings are stored before the callback runs, so that a repaint already sees the new
    // colour option.
    TransferSettings(false);
    if (SettingMainEncryptedInColor != FEncryptedInColor && OnColorsChanged) OnColorsChanged();
    // An unchanged box leaves the files alone. A failure is only reported: the other options are
    // already stored and the dialog still closes.
    if (cbContextMenu->isChecked() != FContextMenu && !Program.isEmpty()) {
        QString error;
        if (!RegisterContextMenu(cbContextMenu->isChecked(), Program, &error))
            QMessageBox::warning(this, windowTitle(), error);
    }
    accept();
}

void ShowSettings(QWidget* parent, std::function<void()> onColorsChanged)
{
    TfSettings dialog(parent);
    // Set before exec, because OkClick calls it while the dialog is still running. The result of
    // exec is not needed, as OkClick has applied everything by then.
    dialog.OnColorsChanged = std::move(onColorsChanged);
    RestoreOrStoreFormPos(&dialog, true);
    dialog.exec();
    RestoreOrStoreFormPos(&dialog, false);
}
