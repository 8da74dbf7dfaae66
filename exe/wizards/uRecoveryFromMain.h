// The main window's recover command: the selected files of the file list, or
// else the folder selected in the folder tree, handed to the recovery wizard.
#pragma once

class TfMain;

void RunRecoveryFromMain(TfMain& main);
