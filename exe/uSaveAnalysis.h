// The main window's commands that save the analysis information to a ".dai"
// file and load one, under the modal progress dialog.
#pragma once

#include <functional>

class QMenu;
class QWidget;

// Adds "Save analysis information" and "Load analysis information" to `menu`;
// `afterLoad` runs after a load that completed (the file list is shown again).
void AddSaveAnalysisCommands(QMenu* menu, QWidget* owner, std::function<void()> afterLoad);
