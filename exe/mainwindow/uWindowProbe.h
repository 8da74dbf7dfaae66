// Where the shown windows, their Help buttons and the help window's links lie
// on the screen: the test channel's dump, for clicks made through the X server.
#pragma once

#include <QStringList>

class QMenuBar;
class THelpWindow;
class TfrBreadcrumbs;
class TfrFolderTree;

// "NAME=X,Y,W,H" per shown top-level window that has a name, "NAME.help=X,Y"
// (the centre of its shown Help button), then "modal=NAME" (empty: none).
QStringList DumpShownWindows();
// "parent=NAME" (the window the help belongs to), "back=X,Y" (the centre of
// Back, while it is enabled), then "link=X,Y,HREF" per link of the shown page
// whose middle lies in sight.
QStringList DumpHelpLinks(const THelpWindow& help);
// "bar=CAPTION,X,Y" per item of the menu bar, then "item=CAPTION,X,Y,CHECKED"
// (1 or 0) per item of every menu that is open, in the order they opened.
QStringList DumpOpenMenus(const QMenuBar& bar);
// "empty=X,Y" (a point of the address bar beside its crumbs, where a click
// opens the path box) and "editor=1" while the path box shows, else 0.
QStringList DumpAddressBar(const TfrBreadcrumbs& bar);
// One line per node in sight that can be opened: its captions from the top
// joined by "/", a tab, "X,Y" of its expander, a tab, 1 or 0 for expanded,
// a tab, 1 or 0 for never read (its only child is the placeholder).
QStringList DumpTreeExpanders(const TfrFolderTree& tree);
