#include "exe/wizards/uRecoveryMasterHooks.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "exe/wizards/uRecoveryMaster.h"
#include "exe/wizards/uRecoveryPages.h"

bool RecoveryMasterTestCommand(const std::string& command)
{
    TfRecoveryMaster* master = fRecoveryMaster;
    if (!master) return false;
    const size_t space = command.find(' ');
    const std::string verb = command.substr(0, space);
    const std::string argument = space == std::string::npos ? std::string() : command.substr(space + 1);
    // Queued, so that a run started here does not hold the command's caller.
    if (verb == "next") QTimer::singleShot(0, master, [master] { master->NextClick(); });
    else if (verb == "back") master->BackClick();
    else if (verb == "close") QTimer::singleShot(0, master, [master] { master->reject(); });
    else if (verb == "folder") {
        if (!master->SaveOptionsPage() || master->ActivePage() != rpSaveOptions) return false;
        master->SaveOptionsPage()->PathEdit()->setText(QString::fromStdString(argument));
    } else
        return false;
    return true;
}

std::vector<std::string> RecoveryMasterTestDump()
{
    std::vector<std::string> lines;
    TfRecoveryMaster* m = fRecoveryMaster;
    if (!m) return lines;
    lines.push_back("page=" + std::to_string(m->ActivePage()));
    lines.push_back(std::string("next=") + (m->NextButton()->isEnabled() ? "on" : "off"));
    lines.push_back(std::string("running=") + (m->IsRunning() ? "yes" : "no"));
    lines.push_back("sender=" + std::to_string(int(m->Sender())));
    lines.push_back("counted=" + std::to_string(m->Counted().Files));
    if (m->SaveProgressPage()) lines.push_back("bar=" + std::to_string(m->SaveProgressPage()->Bar()->value()));
    if (m->ActivePage() == rpFinish && m->FinishPage()) {
        const TRecoveryResult& r = m->Result();
        lines.push_back("written=" + std::to_string(r.FilesWritten));
        lines.push_back("bytes=" + std::to_string(r.BytesWritten));
        lines.push_back("failed=" + std::to_string(r.Failed.size()));
        lines.push_back("incomplete=" + std::to_string(r.Incomplete.size()));
        lines.push_back("overwritten=" + std::to_string(r.Overwritten.size()));
        lines.push_back(std::string("stopped=") + (r.Stopped ? "yes" : "no"));
        lines.push_back(std::string("succeeded=") + (r.Succeeded() ? "yes" : "no"));
        lines.push_back("summary=" + m->FinishPage()->SummaryLabel()->text().simplified().toStdString());
        QListWidget* problems = m->FinishPage()->Problems();
        for (int i = 0; i < problems->count(); ++i) lines.push_back("problem=" + problems->item(i)->text().simplified().toStdString());
    }
    return lines;
}
