// Help topics opened in the browser, links, and dialogs placed where they were.
#pragma once

#include <string>

class QWidget;

// Shows the fixed message and answers true when the program runs from a ZIP archive.
bool IsRunningFromArchive(bool showMessage);
// Opens Help/<topic>.html beside the program; says so when help is not installed.
bool ShowHelpTopic(const std::string& topic);
bool ShellOpen(const std::string& fileOrAddress);
// restore: the remembered place of the window, or centred on the main window.
void RestoreOrStoreFormPos(QWidget* form, bool restore);
