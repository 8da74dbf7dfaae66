// The main window's commands that save the analysis information to a ".dai"
// file and load one, under the modal progress dialog.
#pragma once

#include <functional>
#include <string>

class QAction;
class QWidget;

// Binds the main window's "Save analysis information" and "Load analysis
// information" commands; `afterLoad` runs after a load that completed (the
// file list is shown again). Their enabled state is the window's to set.
void ConnectSaveAnalysisCommands(QAction* save, QAction* load, QWidget* owner, std::function<void()> afterLoad);

// Saves the analysis to fileName, or loads fileName, as the commands do once
// their dialog named the file; afterLoad runs after a load that completed,
// before the closing message shows.
void RunSaveAnalysisCommand(QWidget* owner, bool saving, const std::string& fileName,
                            const std::function<void()>& afterLoad);
