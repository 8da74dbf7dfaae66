// The frame the wizards share: a white heading strip with the logo, the stack
// of pages and the Help, Back, Next and Close row below a bevel.
#pragma once

#include <QVBoxLayout>
#include <QStackedWidget>

class QDialog;
class QLabel;
class QPushButton;

struct TWizardFrame {
    QLabel* Heading = nullptr;
    QLabel* Comments = nullptr;
    QStackedWidget* Pages = nullptr;
    QPushButton* Help = nullptr;
    QPushButton* Back = nullptr;
    QPushButton* Next = nullptr;
    QPushButton* Close = nullptr;
};

// Lays the frame out on dialog (714 x 491, at least 600 x 400) with
// pageCount empty sheets in the stack.
TWizardFrame BuildWizardFrame(QDialog* dialog, int pageCount);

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
