// Help topics, web addresses and remembered dialog positions (no window here;
// foundation/gui/uFormPos.h opens and places windows with them).
#pragma once

#include <string>
#include <vector>

// The program runs from inside a ZIP archive: no language folder beside it
// and ".zip/" in its folder's path.
bool IsRunningFromArchivePath(bool languageFolderExists, const std::string& programFolder);
std::string StripUrlScheme(const std::string& address);
// HTML file of a help topic in the Help/ folder beside the program; empty
// when it is not installed.
std::string HelpTopicFile(const std::string& helpFolder, const std::string& topic);

struct TFormPosition {
    std::string Name;
    int Left = 0;
    int Top = 0;
};
// Remembered positions of dialogs, by their object name, for this run.
extern std::vector<TFormPosition> FormPositions;
TFormPosition* FindFormPosition(const std::string& name);
void StoreFormPosition(const std::string& name, int left, int top);
