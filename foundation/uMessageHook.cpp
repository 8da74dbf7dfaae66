#include "foundation/uMessageHook.h"

#include "foundation/uCaughtFault.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uFunctions.h"

#include <sys/statfs.h>
#include <sys/stat.h>

const char* const ApplicationTitle = "Tarnwick 3.8";

std::function<int(const std::string&, int, int)> OnShowMessageBox;
std::function<int(const std::string&, const std::string&, int, int, bool&)> OnShowMessageWithCheckBox;
std::function<int(bool, std::string&)> OnShowRename;
std::function<std::string()> OnBrowseForFolder;

// The engine asks through this hook from inside its own routines: a fault in
// the window's answer is named here and the engine gets the Cancel it knows.
int ShowMessageBox(const std::string& text, int icon, int buttons)
{
    if (!OnShowMessageBox) return IDCANCEL;
    try {
        return OnShowMessageBox(text, icon, buttons);
    } catch (...) {
        ReportCaughtFault("message box");
        return IDCANCEL;
    }
}

int ShowMessageWithCheckBox(const std::string& text, const std::string& checkCaption, int icon, int buttons,
                            bool& checked, bool onlyOnOK)
{
    if (!OnShowMessageWithCheckBox) return IDCANCEL;
    bool state = checked;
    const int result = OnShowMessageWithCheckBox(text, checkCaption, icon, buttons, state);
    if (!onlyOnOK || result == IDOK) checked = state;
    return result;
}

void ShowInvalidCharsMessage()
{
    ShowMessageBox(FormatText(Lang_e_Message[10], {"\\ / : * ? \" < > |"}), MB_ICONWARNING, MB_OK);
}

// Asked from the recovery's naming inside the engine's walk: as ShowMessageBox,
// a fault in the dialog is named here and the answer is No.
int ShowRename(bool isFolder, std::string& name)
{
    if (!OnShowRename) return IDNO;
    try {
        const int result = OnShowRename(isFolder, name);
        return result == 0 ? IDNO : result;
    } catch (...) {
        ReportCaughtFault("rename dialog");
        return IDNO;
    }
}

void BrowseForCustomFolder(std::string& path)
{
    path = OnBrowseForFolder ? OnBrowseForFolder() : std::string();
    if (!CanBeCustomFolder(path)) path.clear();
}

bool CanBeCustomFolder(const std::string& path)
{
    if (path.empty() || path == "/") return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // A mount point is the root of its file system, like a drive root.
    struct stat parent {};
    const std::string up = path + "/..";
    if (::stat(up.c_str(), &parent) == 0 && parent.st_dev != st.st_dev) return false;
    struct statfs fs {};
    if (::statfs(path.c_str(), &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969:      // NFS
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x517B:      // SMB
    case 0x9660:      // ISO 9660
    case 0x15013346:  // UDF
        return false;
    default:
        return true;
    }
}
