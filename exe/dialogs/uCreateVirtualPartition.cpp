/*
 * Lets the user pick a physical drive and a region of it, and makes a new drive from that region.
 * The constructor builds the controls, lists the disks and shows the starting region; a change in
 * the list then goes through DriveChosen, which gives the region frame the size and sector size of
 * the disk. Create passes the chosen region on and closes the dialog only when a drive was made.
 */
#include "exe/dialogs/uCreateVirtualPartition.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "engine/drives/e_uDrives.h"
#include "engine/discovery/e_uSubDrives.h"
#include "exe/dialogs/uDiskSize.h"
#include "foundation/gui/uFormPos.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uMessageLoop.h"

namespace {

QString Text(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

TfCreateVirtualPartition::TfCreateVirtualPartition(int32_t driveNumber, QWidget* parent)
    : QDialog(parent),
      cbDrives_(new QComboBox(this)),
      frDiskSize_(new TfrDiskSize(this)),
      btnCreate_(new QPushButton(Text(Lang_e_Controls[13]), this)),
      btnCancel_(new QPushButton(Text(Lang_e_Controls[11]), this))
{
    setObjectName(QStringLiteral("fCreateVirtualPartition"));
    setWindowTitle(Text(Lang_s_CreateVirtual[0]));
    auto* layout = new QVBoxLayout(this);
    auto* drives = new QGroupBox(Text(" " + Lang_s_CreateVirtual[1] + " "), this);
    (new QVBoxLayout(drives))->addWidget(cbDrives_);
    auto* size = new QGroupBox(Text(" " + Lang_s_CreateVirtual[2] + " "), this);
    (new QVBoxLayout(size))->addWidget(frDiskSize_);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(btnCreate_, QDialogButtonBox::AcceptRole);
    buttons->addButton(btnCancel_, QDialogButtonBox::RejectRole);
    buttons->addButton(AddHelpButton(this, "using_virtual_partition.htm"), QDialogButtonBox::HelpRole);
    btnCreate_->setDefault(true);
    layout->addWidget(drives);
    layout->addWidget(size);
    layout->addWidget(buttons);
    connect(btnCancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnCreate_, &QPushButton::clicked, this, [this] { Create(); });

    // A volume is shown on its disk, with its own extent as the region.
    const int32_t disk = FillDiskList(*cbDrives_, driveNumber);
    frDiskSize_->PrepareInfo(false);
    // Connected after the list is filled, so filling it does not run DriveChosen; the call below
    // does that once for the starting choice.
    connect(cbDrives_, &QComboBox::currentIndexChanged, this, [this] { DriveChosen(); });
    DriveChosen();
    // When the volume's disk is not in the list, another disk is selected, and the volume's extent
    // would mean nothing on it.
    if (selected_ == disk) ShowVolumeRegion(*frDiskSize_, driveNumber, disk);
    cbDrives_->setFocus();
}

void TfCreateVirtualPartition::DriveChosen()
{
    const QVariant data = cbDrives_->currentData();
    // An empty list has no current data and gives -1, which leaves a size of 0 and the button
    // disabled.
    selected_ = data.isValid() ? data.toInt() : -1;
    const bool valid = !Drives.IsWrongNumber(selected_);
    const int64_t size = valid ? Drives.GetSize(selected_, false) : 0;
    frDiskSize_->SetDisk(size, valid ? Drives.GetBytesPerSector(selected_) : 512);
    btnCreate_->setEnabled(valid && size > 0);
}

void TfCreateVirtualPartition::Create()
{
    // Disabled before pending messages run, so a second click waiting among them cannot start
    // Create again.
    btnCreate_->setEnabled(false);
    ProcessMessagesNow();
    if (Drives.IsWrongNumber(selected_)) return;
    // The region counts from the disk's start; the new drive's sectors are absolute on the device.
    const int64_t first = Drives.List[selected_].FirstSector + frDiskSize_->FirstSector();
    created_ = CreateVirtual(selected_, first, frDiskSize_->SectorsCount());
    // A negative number means no drive was made, and the dialog stays open.
    if (created_ >= 0) accept();
}

int32_t ShowCreateVirtualPartition(int32_t driveNumber, QWidget* parent)
{
    TfCreateVirtualPartition dialog(driveNumber, parent);
    dialog.adjustSize();
    RestoreOrStoreFormPos(&dialog, true);
    const bool created = dialog.exec() == QDialog::Accepted;
    RestoreOrStoreFormPos(&dialog, false);
    return created ? dialog.CreatedDrive() : -1;
}
