// The main window's side of the test channel (TARNWICK_TEST_HOOKS=1 only):
// the test_* commands and the state dump the end-to-end tests read.
#include "exe/mainwindow/uMain.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QSaveFile>
#include <QSplitter>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <cstdlib>

#include "engine/catalog/e_uFiles.h"
#include "engine/catalog/e_uFolders.h"
#include "exe/filelist/uFileList.h"
#include "exe/filelist/uFolderTree.h"
#include "exe/filelist/uRecoveryList.h"
#include "exe/hexview/uHexViewer.h"
#include "exe/mainwindow/uBreadcrumbs.h"
#include "exe/mainwindow/uCloseBox.h"
#include "exe/mainwindow/uCommands.h"
#include "exe/mainwindow/uSaveAnalysis.h"
#include "exe/mainwindow/uStatusBar.h"
#include "exe/mainwindow/uTabControl.h"
#include "exe/mainwindow/uWindowProbe.h"
#include "exe/preview/uPreview.h"
#include "exe/raid/uRaidMaster.h"
#include "exe/wizards/uAnalyseMaster.h"
#include "exe/wizards/uRecoveryFromMain.h"
#include "exe/wizards/uRecoveryMasterHooks.h"
#include "foundation/gui/uFormPos.h"
#include "foundation/gui/uHelpWindow.h"

namespace {
QString Q(const std::string& text) { return QString::fromStdString(text); }
}  // namespace

// Picks the branch by the command's prefix, with rest holding what follows it; a command that
// matches nothing is ignored without an answer. Steps that may open or end a modal window are
// queued with a zero timer, so this call returns first and the channel stays free for commands
// that act on that window. A test reads the outcome from a later "dump".
void TfMain::RunTestHook(const std::string& argument)
{
    std::string rest;
    if (MatchCommandPrefix(argument, "dump ", rest)) {
        // The result is dropped here, so a dump that could not be written shows only as a missing
        // or unchanged file.
        WriteTestDump(rest);
    } else if (MatchCommandPrefix(argument, "select ", rest)) {
        // Open each node of a caption path the way a click on its expander does.
        const TTreeNode* parent = nullptr;
        TTreeNode* node = nullptr;
        size_t start = 0;
        // Handles one caption per turn. For "Disk/Docs" the first turn finds the slash at 4 and
        // takes "Disk", then start is 5; the second finds no slash, takes "Docs" and leaves the
        // loop. A caption that contains a slash itself cannot be reached this way.
        while (start <= rest.size()) {
            const size_t slash = rest.find('/', start);
            const std::string caption = rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            node = nullptr;
            // There is no break, so among children with the same caption the last one wins.
            for (const auto& child : Folders.ChildrenOf(parent))
                if (child->Text == caption) node = child.get();
            // Tried only for the last part and only below a node that was found, because the turn
            // before selected that node and so the list is expected to show its content. Here the
            // first file with the name is taken.
            if (!node && slash == std::string::npos && parent) {
                // The last part names a file of the list: select it (the preview follows).
                for (int64_t n : frFileList->Model()->Items())
                    if (!Files.IsWrongNumber(n) && Files.Name(n) == caption) {
                        frFileList->SelectItem(n);
                        break;
                    }
                return;
            }
            // A missing part ends the command, but the nodes already selected and expanded on the
            // way stay so.
            if (!node) return;
            tvFolders->SelectNode(node);
            if (Folders.NodeCanBeAnalysed(node) && node->Data >= 0 && Files.IsRootDir(node->Data)) {
                // An unread drive is analysed here at once, without the wizard a user gets.
                const int64_t entry = node->Data;
                if (!Folders.AnalyseNode(node, true)) return;
                node = Folders.FindNode(entry);
                if (!node) return;
                // Selecting the node that is already selected would be no change, so in that case
                // the list is refreshed directly.
                if (node == tvFolders->SelectedNode()) RefreshFileListAndSelect(-1);
                else tvFolders->SelectNode(node);
            }
            tvFolders->expand(tvFolders->Model()->IndexOf(node));
            // Expanding may replace nodes as well, so the node is fetched again by its number. If
            // the lookup finds nothing, the pointer at hand is kept.
            node = Folders.FindNode(node->Data) ? Folders.FindNode(node->Data) : node;
            parent = node;
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        // Selects the end of the path once more, now through the pointer fetched after the
        // expansion.
        if (node) tvFolders->SelectNode(node);
    } else if (MatchCommandPrefix(argument, "action ", rest)) {
        // Queued: a command that opens a modal window does not hold the channel.
        if (QAction* action = FActions[rest]) QTimer::singleShot(0, this, [this, action] {
            // Runs when the timer fires and not when the command arrives, so the enabled state
            // tested next matches the window at that moment. A disabled command is not triggered,
            // just as a user could not choose it.
            CheckActionsEnabled();
            if (action->isEnabled()) action->trigger();
        });
    } else if (MatchCommandPrefix(argument, "recoverylist ", rest)) {
        // Any other word leaves the pointer null and nothing is clicked.
        QToolButton* button = rest == "recover" ? frRecoveryList->tbtnRecovery
                              : rest == "close" ? frRecoveryList->sbtnClose
                                                : nullptr;
        // The button is also the timer's context object, so the click is dropped if the button is
        // destroyed before the timer fires.
        if (button) QTimer::singleShot(0, button, [button] { button->click(); });
    } else if (MatchCommandPrefix(argument, "msgbox ", rest)) {
        // Answers the message box that is open: "ok" or "cancel"; another dialog open is cancelled.
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            // Any word other than "ok" asks for Cancel. button() gives null when the box has no
            // such button, and then the box stays open.
            QAbstractButton* answer = box->button(rest == "ok" ? QMessageBox::Ok : QMessageBox::Cancel);
            if (answer) QTimer::singleShot(0, answer, [answer] { answer->click(); });
        } else if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()); dialog && rest == "cancel") {
            // Dialogs that are not message boxes react to "cancel" alone; "ok" has no effect on
            // them.
            QTimer::singleShot(0, dialog, [dialog] { dialog->reject(); });
        }
    } else if (argument == "closebox") {
        // The window manager's close request to the main window, through the X server.
        SendCloseRequest(this);
    } else if (MatchCommandPrefix(argument, "analysis ", rest)) {
        // "save PATH" or "load PATH": the commands with their file dialog answered; queued, as the
        // closing message box is modal.
        std::string path;
        // The second prefix is tried only if this one fails, so path comes from whichever matched.
        // The lambda copies it, since the local is gone by the time the timer fires.
        const bool saving = MatchCommandPrefix(rest, "save ", path);
        if (saving || MatchCommandPrefix(rest, "load ", path))
            QTimer::singleShot(0, this, [this, saving, path] {
                RunSaveAnalysisCommand(this, saving, path, [this] { RefreshFileListAndSelect(-1); });
            });
    } else if (MatchCommandPrefix(argument, "shot ", rest)) {
        // grab() renders this window and its child widgets, not the screen, so separate dialogs in
        // front of it are not in the picture.
        grab().save(Q(rest), "PNG");
    } else if (MatchCommandPrefix(argument, "help ", rest)) {
        // "close", else a topic opened as a Help button opens it.
        if (rest != "close") ShowHelpTopic(rest);
        else
            for (QWidget* w : QApplication::topLevelWidgets())
                if (qobject_cast<THelpWindow*>(w)) w->close();
    } else if (MatchCommandPrefix(argument, "focus ", rest)) {
        // "recoverylist" or "filelist": the list that gets the keyboard focus.
        if (rest == "recoverylist") RecoveryListShownView()->setFocus(Qt::OtherFocusReason);
        else if (rest == "filelist") frFileList->SetFocusEx();
    } else if (MatchCommandPrefix(argument, "expand ", rest) || MatchCommandPrefix(argument, "dblclick ", rest)) {
        // A node of a caption path expanded as a click on its expander does,
        // or double-clicked with the mouse.
        const bool doubleClick = MatchCommandPrefix(argument, "dblclick ", rest);
        // Walks the path like "select" but neither selects nor analyses anything on the way, so it
        // reaches just those nodes that the tree already holds.
        const TTreeNode* node = nullptr;
        size_t start = 0;
        while (start <= rest.size()) {
            const size_t slash = rest.find('/', start);
            const std::string caption = rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            const TTreeNode* found = nullptr;
            for (const auto& child : Folders.ChildrenOf(node))
                if (child->Text == caption) found = child.get();
            node = found;
            // An unmatched part leaves node null, and then neither the double click nor the
            // expansion below takes place.
            if (!node || slash == std::string::npos) break;
            start = slash + 1;
        }
        if (node && doubleClick) {
            const QModelIndex index = tvFolders->Model()->IndexOf(node);
            // Has to come before visualRect(), which gives the position for the present scroll
            // state; without it the click could land outside the visible part of the tree.
            tvFolders->scrollTo(index);
            const QPointF at = tvFolders->visualRect(index).center();
            const QPointF global = tvFolders->viewport()->mapToGlobal(at);
            // The order in which Qt delivers a real double click: press, release, double click,
            // release. Sending the double click alone would skip what the view does on the first
            // press.
            for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                            QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
                // The held buttons are the state after the event, so a release reports none, while
                // the button that caused it is still the left one.
                const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
                QMouseEvent event(type, at, global, Qt::LeftButton, held, Qt::NoModifier);
                // sendEvent() delivers at once, so the view has handled all four events when the
                // loop ends. They go to the viewport because item views receive their mouse events
                // there.
                QApplication::sendEvent(tvFolders->viewport(), &event);
            }
        } else if (node) {
            tvFolders->expand(tvFolders->Model()->IndexOf(node));
        }
    } else if (MatchCommandPrefix(argument, "shotwindow ", rest)) {
        // "NAME PATH": a picture of the shown top-level window of that object name.
        const size_t space = rest.find(' ');
        // The first space ends the object name, so the path may contain spaces but the name may
        // not. If several visible windows share the name, each is saved to the same path and the
        // last one remains.
        if (space != std::string::npos)
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible() && w->objectName() == Q(rest.substr(0, space)))
                    w->grab().save(Q(rest.substr(space + 1)), "PNG");
    } else if (MatchCommandPrefix(argument, "tab ", rest)) {
        // atoi() gives 0 for text that is not a number, so a mistyped argument acts like "tab 0".
        frTabControl->SetActiveTab(std::atoi(rest.c_str()));
    } else if (MatchCommandPrefix(argument, "view ", rest)) {
        frFileList->ChangeViewStyle(std::atoi(rest.c_str()));
    } else if (MatchCommandPrefix(argument, "wizard ", rest)) {
        if (rest == "open") {
            // Ignored while a wizard is showing, so a repeated "open" does not start another one
            // over it.
            if (!IsMasterShowing()) QTimer::singleShot(0, this, [this] { ShowAnalyseMasterFor(nullptr); });
        } else {
            AnalyseMasterTestCommand(rest);
        }
    } else if (MatchCommandPrefix(argument, "raid ", rest)) {
        if (rest == "open") {
            // Uses the window pointer as the test for an open constructor; other words are handed
            // on to it unchanged.
            if (!fRaidMaster) QTimer::singleShot(0, this, [this] { RunRaidMaster(-1); });
        } else {
            RaidMasterTestCommand(rest);
        }
    } else if (MatchCommandPrefix(argument, "preview ", rest)) {
        frPreview->TestCommand(rest);
    } else if (MatchCommandPrefix(argument, "hex ", rest)) {
        // "open": the hex viewer of the selected drive node; "close"; else a picture of the viewer.
        if (rest == "open") QTimer::singleShot(0, this, [this] { FActions["actFoldersHexViewer"]->trigger(); });
        else if (TfHexViewer* viewer = OpenHexViewer()) rest == "close" ? viewer->reject() : void(viewer->grab().save(Q(rest), "PNG"));
    } else if (MatchCommandPrefix(argument, "recover ", rest)) {
        if (rest == "open") {
            if (!IsMasterShowing()) QTimer::singleShot(0, this, [this] { RunRecoveryFromMain(*this); });
        } else {
            RecoveryMasterTestCommand(rest);
        }
    } else if (argument == "quit") {
        // Set before the two ways out below, so it is in place whichever close() call runs.
        FForceClose = true;
        // Covers a wizard that is open but idle. While its work is running this branch is skipped
        // and the window is asked to close directly.
        if (fAnalyseMaster && !fAnalyseMaster->IsRunning()) {
            // The wizard's loop ends first; the window closes once it has.
            fAnalyseMaster->done(QDialog::Rejected);
            // Queued so that close() runs from the event loop, after done() has let the wizard's
            // own loop return.
            QTimer::singleShot(0, this, [this] { close(); });
            return;
        }
        close();
    }
}

// Collects the state as text lines under "[name]" headings and writes them in one go at the end.
// Most headings are there even when their section is empty, but "[hex]" and "[message]" appear
// only while such a window is open, so a reader should look for headings and not count them.
// Returns false if the file cannot be opened or put in place.
bool TfMain::WriteTestDump(const std::string& path)
{
    // QSaveFile writes to a temporary file and moves it to the path on commit(), so a test that
    // waits for the dump does not read half of it.
    QSaveFile file(Q(path));
    if (!file.open(QIODevice::WriteOnly)) return false;
    QStringList out;
    out << QStringLiteral("[tree]") << tvFolders->Dump();
    out << QStringLiteral("[list]") << frFileList->Dump();
    out << QStringLiteral("[listview]");
    out << QStringLiteral("style=%1").arg(frFileList->ViewStyle);
    out << QStringLiteral("selected=%1").arg(frFileList->SelectedCount());
    QStringList selection;
    // Wrong numbers are left out of the names, so "selected" above can be larger than the number
    // of names in "selection".
    for (int64_t n : frFileList->GetSelectedFiles())
        if (!Files.IsWrongNumber(n)) selection << QString::fromUtf8(Files.Name(n).data(), qsizetype(Files.Name(n).size()));
    out << QStringLiteral("selection=") + selection.join(QLatin1Char('|'));
    for (const QString& group : frFileList->DumpGroups()) out << QStringLiteral("group=") + group;
    out << QStringLiteral("[status]");
    for (const std::string& line : frStatusBar->Lines()) out << Q(line);
    out << QStringLiteral("[title]") << windowTitle();
    out << QStringLiteral("[address]") << frBreadcrumbs->Path();
    out << QStringLiteral("[wizard]");
    for (const std::string& line : AnalyseMasterTestDump()) out << Q(line);
    out << QStringLiteral("[raid]");
    for (const std::string& line : RaidMasterTestDump()) out << Q(line);
    if (const TfHexViewer* viewer = OpenHexViewer()) out << QStringLiteral("[hex]") << viewer->TestDump();
    out << QStringLiteral("[preview]");
    for (const std::string& line : frPreview->TestDump()) out << Q(line);
    out << QStringLiteral("[recovery]");
    for (const std::string& line : RecoveryMasterTestDump()) out << Q(line);
    // Each command: name=enabled,visible (1 or 0) as the menus show them now.
    CheckActionsEnabled();
    out << QStringLiteral("[actions]");
    // The map is sorted by name, so the order of these lines is the same in each dump. An enabled
    // but hidden command gives, for example, "actSortByName=1,0".
    for (const auto& [name, action] : FActions.All())
        out << Q(name) + QStringLiteral("=%1,%2").arg(action->isEnabled() ? 1 : 0).arg(action->isVisible() ? 1 : 0);
    out << QStringLiteral("[recoverylist]");
    out << QStringLiteral("rows=%1").arg(frRecoveryList->Items().size());
    out << QStringLiteral("shown=%1").arg(actRecoveryList->isChecked() ? 1 : 0);
    // A view has no selection model until it is given a model; that case is written as 0.
    out << QStringLiteral("selected=%1").arg(RecoveryListShownView()->selectionModel()
                                                 ? RecoveryListShownView()->selectionModel()->selectedRows().size()
                                                 : 0);
    if (frRecoveryList->tbtnRecovery)
        out << QStringLiteral("recover=%1,%2").arg(frRecoveryList->tbtnRecovery->isEnabled() ? 1 : 0)
                   .arg(frRecoveryList->tbtnRecovery->text());
    QStringList menu;
    // Mnemonic marks are removed, so "&Recover..." is written as "Recover..." and a test need not
    // know which letter is underlined.
    for (const QAction* a : frRecoveryList->pmMain->actions())
        if (!a->isSeparator()) menu << QString(a->text()).remove(QLatin1Char('&'));
    out << QStringLiteral("menu=") + menu.join(QLatin1Char('|'));
    // Looks at the modal window active at this moment; a message box covered by another modal
    // dialog is not reported.
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
        out << QStringLiteral("[message]") << box->text();
    out << QStringLiteral("[toolbars]");
    for (QToolBar* bar : {tbImage, tbWhere}) {
        QStringList names;
        for (const QAction* a : bar->actions()) names << a->objectName();
        // Gives the toolbar's name, its visibility and its commands in order, in the form
        // "name=1:actA,actB".
        out << bar->objectName() + QStringLiteral("=%1:").arg(bar->isVisible() ? 1 : 0) + names.join(QLatin1Char(','));
    }
    // The panels' sizes and the help window's page.
    out << QStringLiteral("[layout]");
    out << QStringLiteral("window=%1x%2").arg(width()).arg(height());
    const QList<int> panels = spMain->sizes();
    // The panels are read by position, so the count is checked before indexing. The right one is
    // written as 0 while it is hidden, whatever size the splitter reports.
    if (panels.size() == 3)
        out << QStringLiteral("tree=%1").arg(panels[0]) << QStringLiteral("list=%1").arg(panels[1])
            << QStringLiteral("right=%1").arg(spRight->isVisible() ? panels[2] : 0);
    // Written only when the preview and the recovery list are both visible, as only then does the
    // splitter divide its height or width between them.
    if (frPreview->isVisible() && frRecoveryList->isVisible() && spRight->sizes().size() == 2)
        out << QStringLiteral("recoverylist=%1").arg(spRight->sizes()[1]);
    out << QStringLiteral("[help]");
    // A help window that was closed may still exist as a hidden widget, so visibility is tested as
    // well as the type.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* help = qobject_cast<THelpWindow*>(w); help && help->isVisible())
            out << QStringLiteral("page=") + QFileInfo(Q(help->ShownFile())).fileName()
                << QStringLiteral("title=") + help->windowTitle() << DumpHelpLinks(*help);
    out << QStringLiteral("[windows]") << DumpShownWindows();
    // Where a user's mouse clicks: the menus, the address bar, the tree's expanders.
    out << QStringLiteral("[menus]") << DumpOpenMenus(*menuBar());
    out << QStringLiteral("[addressbar]") << DumpAddressBar(*frBreadcrumbs);
    out << QStringLiteral("[expanders]") << DumpTreeExpanders(*tvFolders);
    // join() puts line breaks between the entries only; the one added here ends the last line.
    file.write((out.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    // The old file at the path, if there is one, is replaced only here. commit() also reports an
    // error from the write above, whose own result is not checked.
    return file.commit();
}
