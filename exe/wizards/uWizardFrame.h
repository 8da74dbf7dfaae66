// The frame the wizards share: a white heading strip with the logo, the stack
// of pages and the Help, Back, Next and Close row below a bevel.
#pragma once

#include <QDialog>
#include <QVBoxLayout>
#include <QStackedWidget>
#include <string>
#include <utility>
#include <vector>

class QLabel;
class QPushButton;

struct TWizardFrame {
    QLabel* Heading = nullptr;
    QLabel* Comments = nullptr;
    QStackedWidget* Pages = nullptr;
    QLabel* Logo = nullptr;  // the picture at the right of the heading strip
    QPushButton* Help = nullptr;
    QPushButton* Back = nullptr;
    QPushButton* Next = nullptr;
    QPushButton* Close = nullptr;
};

// Lays the frame out on dialog (714 x 491, at least 600 x 400) with
// pageCount empty sheets in the stack.
TWizardFrame BuildWizardFrame(QDialog* dialog, int pageCount);

// A wizard on that frame: Help opens FHelpPage, Back and Next call BackClick
// and NextClick, Close rejects (the wizards ask to stop a run there).
class TWizardDialog : public QDialog {
public:
    TWizardDialog(int pageCount, QWidget* parent);

    virtual void NextClick() = 0;
    virtual void BackClick() = 0;
    QPushButton* BackButton() const { return btnBack; }
    QPushButton* NextButton() const { return btnNext; }
    QPushButton* CloseButton() const { return btnClose; }
    QString Heading() const;
    QString Comments() const;
    int ActivePage() const { return FActivePage; }
    QLabel* Logo() const { return imgLogo; }

    // The test channel's verbs every wizard knows: "next" (queued, so that a
    // run it starts does not hold the caller), "back" and "close"; false for others.
    bool RunTestVerb(const std::string& verb);
    // The page and whether Next is on, as the test channel's first lines.
    void DumpPage(std::vector<std::string>& lines) const;

protected:
    int FActivePage = -1;
    std::string FHelpPage;
    QLabel* lblHeading = nullptr;
    QLabel* lblComments = nullptr;
    QStackedWidget* pcMain = nullptr;
    QLabel* imgLogo = nullptr;
    QPushButton *btnHelp = nullptr, *btnBack = nullptr, *btnNext = nullptr, *btnClose = nullptr;
};

// A test channel command as its verb and what follows the first space.
std::pair<std::string, std::string> SplitTestCommand(const std::string& command);

// Puts page on sheet `index` of the stack, filling it; returns page.
template <typename T>
T* DockWizardPage(T* page, QStackedWidget* stack, int index)
{
    QWidget* sheet = stack->widget(index);
    if (!sheet->layout()) {
        auto* layout = new QVBoxLayout(sheet);
        layout->setContentsMargins(8, 8, 8, 8);
        layout->addWidget(page);
    }
    return page;
}
