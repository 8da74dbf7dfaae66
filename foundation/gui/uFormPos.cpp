/*
 * Helpers around windows: help topics, links opened by the desktop, start folders of file dialogs,
 * and window placement. A Help button and F1 both end in ShowHelpTopic, which finds the page file
 * and gives it to OnShowHelpFile when that is set, otherwise to the shared help window. Dialog
 * folders live in a map for the length of the run, while form positions are stored and found under
 * the form's object name.
 */
#include "foundation/gui/uFormPos.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QDesktopServices>
#include <QMainWindow>
#include <QPushButton>
#include <QShortcut>
#include <QUrl>
#include <QWidget>
#include <filesystem>
#include <map>

#include "foundation/gui/uHelpWindow.h"
#include "foundation/gui/uMessageBoxes.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uFunctions.h"
#include "foundation/uHelpLinks.h"
#include "foundation/uMessageHook.h"

bool IsRunningFromArchive(bool showMessage)
{
    std::error_code error;
    const bool languageFolder = std::filesystem::is_directory(GetLanguageFolder(), error);
    if (!IsRunningFromArchivePath(languageFolder, GetProgramFolder())) return false;
    if (showMessage) QtShowMessageBox("Please extract the archive for running the program.", MB_ICONERROR, MB_OK);
    return true;
}

bool ShellOpen(const std::string& fileOrAddress)
{
    if (fileOrAddress.empty()) return false;
    const QString text = QString::fromStdString(fileOrAddress);
    // Only text with "://" is read as an address; everything else, such as a plain path, becomes a
    // file URL.
    const QUrl url = text.contains(QStringLiteral("://")) ? QUrl(text) : QUrl::fromLocalFile(text);
    return QDesktopServices::openUrl(url);
}

void OpenCommunityLink(int network)
{
    const std::string address = TrimText(GetCommunityUrl(network));
    if (!address.empty()) ShellOpen(address);
}

bool ShowHelpTopic(const std::string& topic)
{
    const std::string file = HelpTopicFile(GetHelpFolder(), topic);
    if (file.empty()) {
        ShowMessageBox("The help is not installed.", MB_ICONINFORMATION, MB_OK);
        return false;
    }
    if (OnShowHelpFile) {
        OnShowHelpFile(file);
        return true;
    }
    THelpWindow* window = HelpWindow();
    // Over a modal dialog the help window is the dialog's own: a window of its
    // own would open behind it and take no input while the dialog runs.
    QWidget* modal = QApplication::activeModalWidget();
    // When the help window is itself the active modal widget, its present parent is kept, since a
    // widget cannot be its own parent.
    if (modal == window) modal = window->parentWidget();
    // setParent hides the window, so show() has to come after it; a null modal makes it a window
    // without an owner again.
    if (window->parentWidget() != modal) window->setParent(modal, Qt::Window);
    window->OpenFile(file);
    window->show();
    window->raise();
    window->activateWindow();
    return true;
}

QPushButton* AddHelpButton(QWidget* dialog, const std::string& topic)
{
    auto* button = new QPushButton(QString::fromStdString(Lang_e_Controls[2]), dialog);
    button->setObjectName(QStringLiteral("btnHelp"));
    // Push buttons in a dialog are auto-default, so Enter could otherwise open the help.
    button->setAutoDefault(false);
    QObject::connect(button, &QPushButton::clicked, dialog, [topic] { ShowHelpTopic(topic); });
    AddHelpKey(dialog, [topic] { return topic; });
    return button;
}

void AddHelpKey(QWidget* window, std::function<std::string()> topic)
{
    auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), window);
    f1->setObjectName(QStringLiteral("scHelp"));
    f1->setContext(Qt::WindowShortcut);
    QObject::connect(f1, &QShortcut::activated, window, [topic = std::move(topic)] { ShowHelpTopic(topic()); });
}

namespace {
std::map<std::string, QString>& DialogFolders()
{
    static std::map<std::string, QString> folders;
    return folders;
}
}  // namespace

QString FileDialogFolder(const std::string& kind)
{
    const auto found = DialogFolders().find(kind);
    // A remembered folder that has since been removed is passed over for the home folder.
    if (found != DialogFolders().end() && QFileInfo(found->second).isDir()) return found->second;
    return QDir::homePath();
}

void RememberFileDialogFolder(const std::string& kind, const QString& chosen)
{
    if (chosen.isEmpty()) return;
    const QFileInfo info(chosen);
    // A file, even one not yet created, leaves its parent: /data/list.txt stores /data, while the
    // folder /data stores itself.
    DialogFolders()[kind] = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
}

void RestoreOrStoreFormPos(QWidget* form, bool restore)
{
    if (!form || TrimText(form->objectName().toStdString()).empty()) return;
    const std::string name = form->objectName().toStdString();
    if (!restore) {
        StoreFormPosition(name, form->x(), form->y());
        return;
    }
    if (const TFormPosition* p = FindFormPosition(name)) {
        form->move(p->Left, p->Top);
        return;
    }
    QWidget* main = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow*>(w)) main = w;
    if (!main) return;
    // Half the difference in size goes on each side: a main window at x 100, 800 wide, puts a form
    // 300 wide at 100 + 250 = 350.
    form->move(main->x() + (main->width() - form->width()) / 2, main->y() + (main->height() - form->height()) / 2);
}

QRect FitWindowToScreens(const QRect& saved, const QList<QRect>& screens, const QSize& minimum)
{
    if (screens.isEmpty()) return saved;
    QRect rect = saved;
    // Enlarged first and limited to the screen later, so a screen smaller than minimum wins.
    rect.setSize(rect.size().expandedTo(minimum));
    // The title bar must be reachable: a strip at the top, 32 pixels high.
    const QRect title(rect.left(), rect.top(), rect.width(), 32);
    for (const QRect& screen : screens) {
        // At least 64 by 16 pixels of the strip must show. On a screen 1920 wide starting at 0, a
        // wide window at left 1856 shows 64 and stays; at 1880 it shows 40, which is not enough.
        if (screen.intersected(title).width() >= 64 && screen.intersected(title).height() >= 16) {
            rect.setSize(rect.size().boundedTo(screen.size()));
            return rect;
        }
    }
    const QRect& screen = screens.front();
    rect.setSize(rect.size().boundedTo(screen.size()));
    rect.moveCenter(screen.center());
    return rect;
}
