// Help topics, web addresses and remembered dialog positions (no window here;
// foundation/gui/uFormPos.h opens and places windows with them).
#pragma once

#include <string>
#include <vector>

// The program runs from inside a ZIP archive: no language folder beside it
// and ".zip/" in its folder's path.
bool IsRunningFromArchivePath(bool languageFolderExists, const std::string& programFolder);
std::string StripUrlScheme(const std::string& address);

// The language setting is "russian" or "ukrainian" (any case).
bool IsRussianOrUkrainian();
// The maker's addresses for the current language: those two languages have
// their own, every other language the defaults.
std::string GetWebsiteUrl();
// The website without scheme and final "/", for display.
std::string GetWebsiteCaption();
// The website with "http://" in front unless it has a scheme.
std::string GetWebsiteLink();
std::string GetSupportPageUrl();
std::string GetSupportEmail();
// The page of social network 0..4; empty while the program has none.
std::string GetCommunityUrl(int network);
// HTML file of a help topic in the Help/ folder beside the program: the
// topic's page (a topic may name its ".htm" page), else the help's start page
// index.html; empty when the help is not installed.
std::string HelpTopicFile(const std::string& helpFolder, const std::string& topic);
// Every topic the windows open, without extension; each has its own page.
const std::vector<std::string>& HelpTopicNames();

struct TFormPosition {
    std::string Name;
    int Left = 0;
    int Top = 0;
};
// Remembered positions of dialogs, by their object name, for this run.
extern std::vector<TFormPosition> FormPositions;
TFormPosition* FindFormPosition(const std::string& name);
void StoreFormPosition(const std::string& name, int left, int top);
