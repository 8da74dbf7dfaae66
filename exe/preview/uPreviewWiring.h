// Joins the preview panel to the main window: the selection is previewed,
// "Preview in full screen" and Enter on a file open the full-screen window,
// the file list gets its thumbnails, the properties window its details and
// the status bar the previewed picture's size.
#pragma once

class TfMain;

void ConnectPreview(TfMain& main);
// Previews the file list's single selected file, or clears the panel.
void PreviewSelectedFile(TfMain& main);
// "Preview in full screen" offered for exactly one selected file of a folder's content.
void UpdatePreviewActions(TfMain& main);
