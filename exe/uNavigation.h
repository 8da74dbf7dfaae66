// TfrNavigation: the Back, Forward and Up buttons of the address bar. Its
// history comes with the navigation history; until then the buttons are shown
// and stay disabled.
#pragma once

#include <QHBoxLayout>
#include <QToolButton>
#include <QWidget>

class TfrNavigation : public QWidget {
public:
    explicit TfrNavigation(QWidget* parent = nullptr) : QWidget(parent)
    {
        setObjectName(QStringLiteral("frNavigation"));
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        for (auto [button, arrow] : {std::pair{&btnBack, Qt::LeftArrow}, std::pair{&btnForward, Qt::RightArrow},
                                     std::pair{&btnUp, Qt::UpArrow}}) {
            *button = new QToolButton(this);
            (*button)->setArrowType(arrow);
            (*button)->setAutoRaise(true);
            (*button)->setEnabled(false);
            layout->addWidget(*button);
        }
    }
    void ClearHistory() {}
    QToolButton* btnBack = nullptr;
    QToolButton* btnForward = nullptr;
    QToolButton* btnUp = nullptr;
};
