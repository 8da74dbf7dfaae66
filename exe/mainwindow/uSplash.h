// TfSplash: shown while the program starts, at least a second in all.
#pragma once

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

// Builds a frameless splash window of fixed size with one centred, bold title; the constructor
// only lays it out, so showing it, timing it and closing it are left to the code that creates it.
class TfSplash : public QWidget {
public:
    TfSplash() : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint)
    {
        setObjectName(QStringLiteral("fSplash"));
        setFixedSize(420, 200);
        setStyleSheet(QStringLiteral("background: #F5F6F7; color: #1E395B;"));
        auto* layout = new QVBoxLayout(this);
        auto* title = new QLabel(QStringLiteral("Tarnwick 3.8"), this);
        QFont f = title->font();
        f.setPointSize(22);
        f.setBold(true);
        title->setFont(f);
        title->setAlignment(Qt::AlignCenter);
        layout->addWidget(title);
    }
};
