// The commands of the main window: one QAction per command, named as the
// design names it, with its shortcut, its caption from the language files and
// its menus. Commands whose window comes later (properties, hex viewer, the
// wizards, partition search ...) are present and stay disabled until then.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QObject;

struct TActionSpec {
    const char* Name;
    int MenuText;          // Lang_Menu index of the caption; -1: Fallback only
    const char* Fallback;  // caption when the language file has none
    const char* Shortcut;  // portable text; empty for none
    int Group = 0;         // radio group; 0 none
    bool Checkable = false;
    bool Checked = false;
    bool Later = false;    // its window comes with a later piece of work
};

const std::vector<TActionSpec>& MainActionSpecs();

class TMainActions {
public:
    void Create(QObject* owner);
    QAction* operator[](const std::string& name) const;
    // Captions from the language files, for the start and every switch.
    void ChangeLanguage();
    // Enabled, as the run state allows; a later command never turns on.
    void SetEnabled(const std::string& name, bool enabled);
    void SetVisible(const std::string& name, bool visible);
    // Menu items bound to the named actions; "|" is a separator.
    void AddTo(QMenu* menu, const std::vector<std::string>& names) const;
    // Checks the sort command of a list column: the first visible one of the
    // column's commands (free space or status share column 3, file system or
    // modified column 4).
    void CheckSortAction(int column);
    // The sort and view commands that only one kind of list content offers.
    void ShowForContent(bool drives);
    const std::map<std::string, QAction*>& All() const { return FActions; }

private:
    std::map<std::string, QAction*> FActions;
    std::map<std::string, const TActionSpec*> FSpecs;
};

// The caption of a menu text of the language files, "&" kept as the mnemonic.
QString MenuCaption(int index, const char* fallback);

// What decides whether Recover is on: the run state, the list's selection and
// the tree's node.
struct TRecoverContext {
    bool Busy = false;
    size_t Selected = 0;
    bool SearchResults = false;
    bool HasNode = false;
    int64_t NodeData = -1;
    bool NodeIsDriveRoot = false;
    bool DriveIsPhysical = false;
    bool NodeIsCustomFolder = false;
    bool NodeUnread = false;
    int64_t ListCount = 0;
};
// Selected entries may be recovered unless they are drives listed under a
// group; without a selection the node's folder, a drive's root only when it
// is not a whole disk and shows something, a custom folder once read.
bool CanRecover(const TRecoverContext& context);

// The mount dialog's filter: disk images (raw images by their usual names and
// the virtual disks), then every file.
QString DiskImageFilter(const QString& imagesCaption, const QString& allCaption);
