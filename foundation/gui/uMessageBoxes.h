// The Qt side of the message-box hooks: QMessageBox with the program's title,
// a check box where asked, and the folder prompt.
#pragma once

#include <QString>
#include <string>

class QWidget;

// Points OnShowMessageBox, OnShowMessageWithCheckBox, OnBrowseForFolder and
// OnShowRename at the dialogs below and in uRename.h. Call once the QApplication exists.
void InstallMessageBoxHooks();

int QtShowMessageBox(const std::string& text, int icon, int buttons);
int QtShowMessageWithCheckBox(const std::string& text, const std::string& checkCaption, int icon, int buttons,
                              bool& checked);
std::string QtBrowseForFolder();

// Texts with the language files' line breaks (#10#13) as Qt shows them.
QString ToDisplayText(const std::string& text);

// Separators and date formats of the user's locale into FormatSettings.
void ApplyLocaleFormatSettings();
