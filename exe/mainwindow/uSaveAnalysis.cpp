/*
 * Runs saving and loading of the analysis information behind a progress dialog and reports the
 * result. The menu commands ask for a file name and RunSaveAnalysisCommand is given one; both end
 * in RunUnderDialog. The global SaveAnalysisInfo does the work and also carries the progress
 * callback, the abort flag, the drives added and the last error, which ShowOutcome reads
 * afterwards. Neither command starts while an analysis or a recovery runs.
 */
#include "exe/mainwindow/uSaveAnalysis.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QScopeGuard>
#include <QString>

#include "engine/analysis/e_uAnalyse.h"
#include "foundation/gui/uFormPos.h"
#include "engine/drives/e_uDrives.h"
#include "engine/savedanalysis/e_uSaveAnalysisInfo.h"
#include "foundation/gui/uProgressDialog.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uLanguage.h"
#include "foundation/uMessageHook.h"

namespace {

QString Text(int n) { return QString::fromStdString(Lang_SaveAnalysisInfo[n]); }

// The closing message: the drives saved or taken, or why nothing was.
void ShowOutcome(bool saving, bool completed)
{
    const std::vector<TDriveAdded>& drives = SaveAnalysisInfo.DrivesAdded();
    // A run that completed without any drive falls through to the failure text below.
    if (completed && !drives.empty()) {
        std::string text = saving ? Lang_SaveAnalysisInfo[6]
                                  : Lang_SaveAnalysisInfo[8] + "\n" + Lang_SaveAnalysisInfo[9];
        text += "\n";
        for (const TDriveAdded& a : drives)
            if (!Drives.IsWrongNumber(a.NewNumber)) text += "\n" + Drives.List[a.NewNumber].Caption;
        ShowMessageBox(text, MB_ICONINFORMATION, MB_OK);
        return;
    }
    // The dialog's abort callback sets this flag, so here it tells a cancelled run from a failed
    // one.
    if (SaveAnalysisInfo.CanAbort) return;  // cancelled: no message
    std::string text = saving ? Lang_SaveAnalysisInfo[7] : Lang_SaveAnalysisInfo[10];
    if (!saving && SaveAnalysisInfo.IncorrectVersion()) text += "\n" + Lang_SaveAnalysisInfo[11];
    if (!SaveAnalysisInfo.LastError().empty()) text += "\n\n" + SaveAnalysisInfo.LastError();
    ShowMessageBox(text, MB_ICONWARNING, MB_OK);
}

// The file list shows the loaded drives before the message box opens over it.
bool RunUnderDialog(QWidget* owner, bool saving, const std::string& fileName, const std::function<void()>& afterLoad)
{
    bool completed = false;
    SaveAnalysisInfo.OnProgress = [](double x) { SetProgressDialogPosition(x); };
    {
        // The callback is unhooked when this block ends, also by an exception, so progress
        // reported later cannot reach a dialog that is gone.
        const auto unhook = qScopeGuard([] { SaveAnalysisInfo.OnProgress = nullptr; });
        ShowProgressDialog(
            owner, Lang_SaveAnalysisInfo[saving ? 4 : 5],
            [] { return SaveAnalysisInfo.InfoText(Lang_SaveAnalysisInfo[12]); },
            [] { SaveAnalysisInfo.CanAbort = true; },
            [&] {
                completed = saving ? SaveAnalysisInfo.Save(fileName, false) : SaveAnalysisInfo.Load(fileName, false);
            });
    }
    if (!saving && completed && afterLoad) afterLoad();
    ShowOutcome(saving, completed);
    return completed;
}

}  // namespace

void RunSaveAnalysisCommand(QWidget* owner, bool saving, const std::string& fileName,
                            const std::function<void()>& afterLoad)
{
    // An empty name is refused here because no file dialog has filtered it out, as it does for the
    // menu commands.
    if (IsAnalysing || IsRecovering || fileName.empty()) return;
    RunUnderDialog(owner, saving, fileName, afterLoad);
}

void ConnectSaveAnalysisCommands(QAction* save, QAction* load, QWidget* owner, std::function<void()> afterLoad)
{
    // Qt separates the filters at ";;". The filter text is built once and copied into both
    // handlers, while the dialog titles are looked up at each click.
    const QString filter = Text(2) + QStringLiteral(" (*.dai);;") + Text(3) + QStringLiteral(" (*)");
    QObject::connect(save, &QAction::triggered, owner, [owner, filter] {
        if (IsAnalysing || IsRecovering) return;
        const QString name = QFileDialog::getSaveFileName(
            owner, Text(0),
            QDir(FileDialogFolder("analysis")).filePath(QString::fromStdString(TSaveAnalysisInfo::GetDefaultFileName("dai"))),
            filter);
        // An empty name means the dialog was cancelled; the remembered folder then stays as it
        // was.
        if (name.isEmpty()) return;
        RememberFileDialogFolder("analysis", name);
        RunUnderDialog(owner, true, name.toStdString(), nullptr);
    });
    QObject::connect(load, &QAction::triggered, owner, [owner, filter, afterLoad] {
        if (IsAnalysing || IsRecovering) return;
        const QString name = QFileDialog::getOpenFileName(owner, Text(1), FileDialogFolder("analysis"), filter);
        if (name.isEmpty()) return;
        RememberFileDialogFolder("analysis", name);
        RunUnderDialog(owner, false, name.toStdString(), afterLoad);
    });
}
