// TfrDiskManager: the disk map beside the drive list. Until it draws the
// disks' layouts it shows the drive the list has selected.
#pragma once

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>

#include "engine/e_uDrives.h"

class TfrDiskManager : public QWidget {
public:
    explicit TfrDiskManager(QWidget* parent = nullptr) : QWidget(parent)
    {
        setObjectName(QStringLiteral("frDiskManager"));
        auto* layout = new QVBoxLayout(this);
        lblDrive = new QLabel(this);
        lblDrive->setTextFormat(Qt::PlainText);
        lblDrive->setAlignment(Qt::AlignCenter);
        layout->addWidget(lblDrive);
    }
    void SelectDrive(int32_t drive)
    {
        lblDrive->setText(Drives.IsWrongNumber(drive) ? QString() : QString::fromStdString(Drives.List[drive].Caption));
    }
    void UpdateDrives(int32_t) {}
    std::function<void(int32_t)> OnDriveNumberChanged;
    QLabel* lblDrive;
};
