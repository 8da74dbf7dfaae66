// TfrRecoveryList: the files put aside for recovery, under the preview. The
// list exists and starts empty; adding to it comes with the recovery list.
#pragma once

#include <QListWidget>
#include <QVBoxLayout>
#include <QWidget>

class TfrRecoveryList : public QWidget {
public:
    explicit TfrRecoveryList(QWidget* parent = nullptr) : QWidget(parent)
    {
        setObjectName(QStringLiteral("frRecoveryList"));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        lvFiles = new QListWidget(this);
        lvFiles->setFrameShape(QFrame::NoFrame);
        layout->addWidget(lvFiles);
    }
    void ClearFiles(int32_t) {}
    QListWidget* lvFiles;
};
