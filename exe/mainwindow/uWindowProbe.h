// Where the shown windows, their Help buttons and the help window's links lie
// on the screen: the test channel's dump, for clicks made through the X server.
#pragma once

#include <QStringList>

class THelpWindow;

// "NAME=X,Y,W,H" per shown top-level window that has a name, "NAME.help=X,Y"
// (the centre of its shown Help button), then "modal=NAME" (empty: none).
QStringList DumpShownWindows();
// "parent=NAME" (the window the help belongs to), "back=X,Y" (the centre of
// Back, while it is enabled), then "link=X,Y,HREF" per link of the shown page
// whose middle lies in sight.
QStringList DumpHelpLinks(const THelpWindow& help);
