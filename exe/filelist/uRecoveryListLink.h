// Joins the recovery list to the main window: its add and recover commands,
// drops from the file list, and the recovery wizard started from the list.
#pragma once

class TfMain;

void ConnectRecoveryList(TfMain& main);
// The tree popup's Recover: the folder of the tree's node, whatever the list selects.
void RunFolderRecovery(TfMain& main);
