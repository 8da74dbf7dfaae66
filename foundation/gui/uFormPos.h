// Help topics opened in the help window, links, and dialogs placed where they were.
#pragma once

#include <functional>
#include <string>

#include <QList>
#include <QString>
#include <QRect>

class QWidget;

// Shows the fixed message and answers true when the program runs from a ZIP archive.
bool IsRunningFromArchive(bool showMessage);
// Opens the topic's page of the help folder in the help window; says so when
// the help is not installed.
bool ShowHelpTopic(const std::string& topic);
bool ShellOpen(const std::string& fileOrAddress);
// Opens the page of social network 0..4 when it has an address.
void OpenCommunityLink(int network);
class QPushButton;
// A Help button (language text) that opens the topic, and F1 on the dialog doing the same.
QPushButton* AddHelpButton(QWidget* dialog, const std::string& topic);
// F1 anywhere in the window opens the topic the function names at that moment.
void AddHelpKey(QWidget* window, std::function<std::string()> topic);
// The folder a file dialog of that kind opens in: the folder last chosen in
// one of them this run, else the home folder (never the program's folder).
QString FileDialogFolder(const std::string& kind);
// Remembers where a chosen file (or folder) lies, for the dialogs of that kind.
void RememberFileDialogFolder(const std::string& kind, const QString& chosen);
// restore: the remembered place of the window, or centred on the main window.
void RestoreOrStoreFormPos(QWidget* form, bool restore);

// Where a window stored at `saved` goes on the screens there are now: kept when
// a usable part of it (its title bar) lies on a screen, else centred on the
// first screen; never smaller than minimum nor larger than that screen.
QRect FitWindowToScreens(const QRect& saved, const QList<QRect>& screens, const QSize& minimum);
