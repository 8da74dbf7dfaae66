// TfrNavigation: Back, Forward, the recent places and Up at the left of the
// address bar. It knows nothing of folders: the main window tells it each new
// place, answers its questions and carries out the jumps.
#pragma once

#include <QAction>
#include <QElapsedTimer>
#include <QMenu>
#include <QToolButton>
#include <QWidget>
#include <functional>
#include <string>

#include "exe/mainwindow/uNavHistory.h"

class TfrNavigation : public QWidget {
public:
    explicit TfrNavigation(QWidget* parent = nullptr);

    void SetPath(const std::string& caption, uint64_t data);
    // Before a tree node goes; the menus are rebuilt.
    void DeleteFromHistory(uint64_t data);
    void ClearHistory();
    // Back, else Up (the file list's Backspace).
    void BackClicked();
    void GoToElement(int index);
    void SetMainMenuParentItem(QMenu* menu);
    void ChangeLanguage();
    void UpdateLanguage();
    bool Processing() const { return FProcessing; }
    const TNavHistory& History() const { return FHistory; }

    std::function<void(uint64_t data, std::string& caption)> OnGetElementCaption;
    std::function<bool(std::string& caption)> OnGetUpEnabled;
    std::function<void(uint64_t data)> OnGoToElement;
    std::function<void()> OnGoUp;
    // While search results are shown Back returns to the place the search started from.
    std::function<bool()> OnIsShowingSearchResults;

    QAction* actBack;
    QAction* actForward;
    QAction* actUp;
    QToolButton* btnBack;
    QToolButton* btnForward;
    QToolButton* btnRecent;
    QToolButton* btnUp;

private:
    void Rebuild();
    void ClearRecentMenu();
    void BuildRecentMenu();
    void UpdateActions();

    TNavHistory FHistory;
    bool FProcessing = false;
    QMenu* pmMain;
    QMenu* FMainMenuParentItem = nullptr;
    QList<QAction*> FMainMenuRecent;
};
