// Message boxes as the engine and the windows ask for them. The interface sets
// the On... hooks to its own dialogs; without a hook (tools, engine tests
// without a fake) every box answers 2 (Cancel).
#pragma once

#include <functional>
#include <string>

// Icon codes.
constexpr int MB_ICONERROR = 16;
constexpr int MB_ICONQUESTION = 32;
constexpr int MB_ICONWARNING = 48;
constexpr int MB_ICONINFORMATION = 64;
// Button codes.
constexpr int MB_OK = 0;
constexpr int MB_OKCANCEL = 1;
constexpr int MB_ABORTRETRYIGNORE = 2;
constexpr int MB_YESNOCANCEL = 3;
constexpr int MB_YESNO = 4;
constexpr int MB_RETRYCANCEL = 5;
// Results: the pressed button.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// Title of every box.
extern const char* const ApplicationTitle;

// Shows a box with the text, the icon and the buttons; returns the pressed button.
extern std::function<int(const std::string& text, int icon, int buttons)> OnShowMessageBox;
// A box with a check box that starts in `checked`; returns the pressed button and
// leaves the box's final state in `checked`.
extern std::function<int(const std::string& text, const std::string& checkCaption, int icon, int buttons,
                         bool& checked)>
    OnShowMessageWithCheckBox;
// The rename dialog of recovery: edits `name` (always, whatever the button) and
// returns the modal result.
extern std::function<int(bool isFolder, std::string& name)> OnShowRename;
// The folder prompt: the chosen folder, empty when cancelled.
extern std::function<std::string()> OnBrowseForFolder;

// The routines callers use; none throws.
int ShowMessageBox(const std::string& text, int icon, int buttons);
// The check state is written back always, or only on OK when onlyOnOK is set.
int ShowMessageWithCheckBox(const std::string& text, const std::string& checkCaption, int icon, int buttons,
                            bool& checked, bool onlyOnOK);
// The warning that a name holds a character file names cannot have.
void ShowInvalidCharsMessage();
// Modal rename dialog; 0 from the dialog becomes 7 (No), and so does a missing dialog.
int ShowRename(bool isFolder, std::string& name);
// Asks for a folder that may become a custom folder; empty when cancelled or refused.
void BrowseForCustomFolder(std::string& path);
// A folder may become a custom folder: not empty, not a file-system root, on a
// local disk (not a network or optical file system).
bool CanBeCustomFolder(const std::string& path);
