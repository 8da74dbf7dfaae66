/*
 * Lets a test operate the open wizard with text commands and read its state back as lines. Both
 * functions reach the dialog through fRecoveryMaster and do nothing without it. Commands go first
 * to the verbs common to the wizard dialogs, then to "folder" and "pace" here; "pace" works by
 * setting OnPieceWritten, which the wizard's progress hook calls during a run.
 */
#include "exe/wizards/uRecoveryMasterHooks.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>

#include <algorithm>
#include <cstdlib>

#include "engine/base/e_uRunState.h"
#include "exe/wizards/uRecoveryMaster.h"
#include "exe/wizards/uRecoveryPages.h"
#include "foundation/uMessageLoop.h"

bool RecoveryMasterTestCommand(const std::string& command)
{
    TfRecoveryMaster* master = fRecoveryMaster;
    if (!master) return false;
    const auto [verb, argument] = SplitTestCommand(command);
    if (master->RunTestVerb(verb)) return true;
    if (verb == "folder") {
        // The page object stays after the user leaves it, so its existence alone does not show
        // that it is the active one.
        if (!master->SaveOptionsPage() || master->ActivePage() != rpSaveOptions) return false;
        master->SaveOptionsPage()->PathEdit()->setText(QString::fromStdString(argument));
    } else if (verb == "pace") {
        // Every piece written waits this many milliseconds, as on a slow target:
        // a run long enough to be interrupted. The window keeps answering (a stop
        // signal reaches it), and a stop ends the wait at once.
        const int ms = std::max(0, std::atoi(argument.c_str()));
        // The lambda outlives this call, so it holds its own copy of ms.
        auto wait = [ms] {
            QElapsedTimer clock;
            clock.start();
            while (clock.elapsed() < ms && IsRecovering) {
                ProcessMessagesNow();
                QThread::msleep(5);
            }
        };
        // Text that is no number reads as 0 and negative values are raised to 0; both remove the
        // wait.
        master->OnPieceWritten = ms > 0 ? std::function<void()>(wait) : nullptr;
    } else
        return false;
    return true;
}

std::vector<std::string> RecoveryMasterTestDump()
{
    std::vector<std::string> lines;
    TfRecoveryMaster* m = fRecoveryMaster;
    if (!m) return lines;
    m->DumpPage(lines);
    lines.push_back(std::string("running=") + (m->IsRunning() ? "yes" : "no"));
    lines.push_back("sender=" + std::to_string(int(m->Sender())));
    lines.push_back("counted=" + std::to_string(m->Counted().Files));
    if (m->SaveProgressPage()) lines.push_back("bar=" + std::to_string(m->SaveProgressPage()->Bar()->value()));
    // The result outlives its page: after Back it still holds the previous run, so it is reported
    // only on the finish page.
    if (m->ActivePage() == rpFinish && m->FinishPage()) {
        const TRecoveryResult& r = m->Result();
        lines.push_back("written=" + std::to_string(r.FilesWritten));
        lines.push_back("bytes=" + std::to_string(r.BytesWritten));
        lines.push_back("failed=" + std::to_string(r.Failed.size()));
        lines.push_back("incomplete=" + std::to_string(r.Incomplete.size()));
        lines.push_back("overwritten=" + std::to_string(r.Overwritten.size()));
        lines.push_back(std::string("stopped=") + (r.Stopped ? "yes" : "no"));
        lines.push_back(std::string("succeeded=") + (r.Succeeded() ? "yes" : "no"));
        // simplified() turns line breaks into spaces, so a summary of several lines stays one
        // key=value line.
        lines.push_back("summary=" + m->FinishPage()->SummaryLabel()->text().simplified().toStdString());
        QListWidget* problems = m->FinishPage()->Problems();
        for (int i = 0; i < problems->count(); ++i) lines.push_back("problem=" + problems->item(i)->text().simplified().toStdString());
    }
    return lines;
}
