// The help window: the program's HTML help pages, their links, Back and Forward.
#pragma once

#include <QDialog>
#include <functional>
#include <string>

class QTextBrowser;
class QToolButton;

class THelpWindow : public QDialog {
    Q_OBJECT
public:
    explicit THelpWindow(QWidget* parent = nullptr);
    // Shows the page file (an HTML file of the help folder).
    void OpenFile(const std::string& file);
    // The page shown, as a local file path; empty before the first.
    std::string ShownFile() const;
    QString PageTitle() const;
    QTextBrowser* Browser() const { return tbPage; }

private:
    QTextBrowser* tbPage;
    QToolButton* btnBack;
    QToolButton* btnForward;
    QToolButton* btnContents;
};

// The one help window of the program, made on first use.
THelpWindow* HelpWindow();
// When set, ShowHelpTopic hands the page's file here instead of the window.
extern std::function<void(const std::string& file)> OnShowHelpFile;
