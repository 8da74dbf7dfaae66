// The file list's two context menus (and the disk map's): one for files and folders, one for
// drives. Their items stand for the window's commands (text, state and
// trigger follow the command), but which of them show depends on the
// selection when the menu opens, without touching the main menu.
#pragma once

#include <string>

class QAction;
class QMenu;
class QWidget;
class TMainActions;

// The disk map's menu holds the drive commands only, shown as the commands are.
enum TListMenuKind { lmFiles, lmDrives, lmDiskMap };

// What decides the visible items when a menu opens.
struct TListMenuState {
    int Selected = 0;                  // list items selected
    bool CanAddCustomFolder = false;   // the window allows adding a custom folder here
};

// Whether the item of the named command shows, given the command's own
// visibility and enabled state. Items without a rule show as their command does.
bool ListMenuItemVisible(TListMenuKind kind, const std::string& command, const TListMenuState& state,
                         bool commandVisible, bool commandEnabled);

// The menu of a kind, bound to the window's commands; the "View" and
// "Sort by" submenus are named by view and sort.
QMenu* CreateListMenu(TListMenuKind kind, const TMainActions& actions, QWidget* parent);
// Makes every item follow its command, then applies the rules above.
void PrepareListMenu(QMenu* menu, TListMenuKind kind, const TListMenuState& state);
// The item of a command in the menu or its submenus; nullptr when none.
QAction* ListMenuItem(QMenu* menu, const std::string& command);
// Captions of the two submenus again (after a language switch).
void CaptionListMenu(QMenu* menu);
