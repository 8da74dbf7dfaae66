/*
 * Lets the user look for partitions in a region of a drive and pick one of those found. ShowFrame
 * moves the dialog between options, search and results. FindClicked runs the search in place,
 * while the global Drives object reports back through two callbacks, to PartitionFound and
 * ProgressChanged, that are set just for the search frame. A stop is recorded in stopRequested_
 * and passed on by setting Drives.CanSearch to false; once the search call returns, the results
 * are shown. Picking an entry closes the dialog, and ShowFindPartitions returns its drive number.
 */
#include "exe/dialogs/uFindPartitions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QScrollBar>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/drives/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "engine/discovery/e_uFindPartitions.h"
#include "engine/base/e_uReaderTable.h"
#include "exe/dialogs/uDiskSize.h"
#include "foundation/gui/uFormPos.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uFunctions.h"
#include "foundation/uMessageHook.h"
#include "foundation/uMessageLoop.h"

namespace {

QString Text(const std::string& text) { return QString::fromStdString(text); }

// One step is a tenth of a percent, so the bar moves more finely than the whole percents of the
// label.
constexpr int kProgressSteps = 1000;

// The check boxes: caption and the file systems each stands for (FAT12 is not searched).
struct TSystemBox {
    // Shown untranslated. The constructor also compares it with "ReFS", so changing that caption
    // would change the default as well.
    const char* Caption;
    // Names for FileSystemByName. Unknown ones are dropped, and a box left with none is not
    // created.
    std::vector<const char*> Systems;
    bool Checked;
};
const std::vector<TSystemBox>& SystemBoxList()
{
    static const std::vector<TSystemBox> boxes = {
        {"NTFS", {"NTFS"}, true},
        {"exFAT", {"exFAT"}, true},
        {"FAT", {"FAT16", "FAT32"}, true},
        {"Ext2/3/4", {"Ext2", "Ext3", "Ext4"}, true},
        {"XFS", {"XFS"}, true},
        {"Btrfs", {"Btrfs"}, true},
        {"ReiserFS", {"ReiserFS"}, false},
        {"APFS", {"APFS"}, false},
        {"HFS+", {"HFS+"}, false},
        {"ReFS", {"ReFS"}, false},
        {"UFS", {"UFS1", "UFS2"}, false},
        {"HikvisionFS", {"HikvisionFS"}, false},
    };
    return boxes;
}

}  // namespace

// Members are initialised in the order the class declares them, so options_, results_ and
// pnProgress_ must be declared ahead of the widgets that take them as parent. The drive and region
// are set after the widgets are built, because UpdateButtons reads the boxes, the drive and the
// region together.
TfFindPartitions::TfFindPartitions(int32_t driveNumber, QWidget* parent)
    : QDialog(parent),
      options_(new QWidget(this)),
      results_(new QWidget(this)),
      cbDrives_(new QComboBox(options_)),
      frDiskSize_(new TfrDiskSize(options_)),
      lvPartitions_(new QTreeWidget(results_)),
      pnProgress_(new QWidget(results_)),
      pgMain_(new QProgressBar(pnProgress_)),
      lblProgress_(new QLabel(QStringLiteral("0%"), pnProgress_)),
      lblNothing_(new QLabel(results_)),
      btnFind_(new QPushButton(this)),
      btnCancel_(new QPushButton(this))
{
    setObjectName(QStringLiteral("fFindPartitions"));
    setWindowTitle(Text(Lang_s_FindPartitions[0]));
    auto* layout = new QVBoxLayout(this);

    // Options: the drive, the file systems, the region.
    auto* optionsLayout = new QVBoxLayout(options_);
    optionsLayout->setContentsMargins(0, 0, 0, 0);
    auto* drives = new QGroupBox(Text(" " + Lang_s_FindPartitions[3] + " "), options_);
    (new QVBoxLayout(drives))->addWidget(cbDrives_);
    auto* systems = new QGroupBox(Text(" " + Lang_s_FindPartitions[2] + " "), options_);
    auto* grid = new QGridLayout(systems);
    int column = 0, row = 0;
    for (const TSystemBox& b : SystemBoxList()) {
        TFileSystems set;
        for (const char* name : b.Systems)
            if (const TFileSystem fs = FileSystemByName(name); fs != fsUnknown) set.Include(fs);
        if (set.Empty()) continue;  // no reader for it in this build
        auto* box = new QCheckBox(QString::fromUtf8(b.Caption), systems);
        // ReFS is looked for by default only on server systems.
        box->setChecked(b.Checked || (std::string(b.Caption) == "ReFS" && IsServerOS()));
        // Connected after the first setChecked, so a default tick does not call UpdateButtons
        // while the dialog is half built.
        connect(box, &QCheckBox::toggled, this, [this] { UpdateButtons(); });
        grid->addWidget(box, row, column);
        // Four boxes to a row: the fifth one created starts row 1 at column 0.
        if (++column == 4) column = 0, ++row;
        // boxes_ and boxSystems_ share an index, so they must grow together; a skipped box enters
        // neither.
        boxes_.push_back(box);
        boxSystems_.push_back(set);
    }
    auto* size = new QGroupBox(Text(" " + Lang_s_FindPartitions[1] + " "), options_);
    (new QVBoxLayout(size))->addWidget(frDiskSize_);
    optionsLayout->addWidget(drives);
    optionsLayout->addWidget(systems);
    optionsLayout->addWidget(size);

    // Results: the list and the progress.
    auto* resultsLayout = new QVBoxLayout(results_);
    resultsLayout->setContentsMargins(0, 0, 0, 0);
    lvPartitions_->setRootIsDecorated(false);
    lvPartitions_->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvPartitions_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvPartitions_->setHeaderLabels(
        {Text(Lang_s_FindPartitions[4]), Text(Lang_s_FindPartitions[7]), Text(Lang_s_FindPartitions[5])});
    // The name takes what the system and size columns leave; those two are
    // as wide as their texts (80 pixels at least), so neither is ever cut.
    QHeaderView* header = lvPartitions_->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    header->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    header->setMinimumSectionSize(80);
    lvPartitions_->setMinimumWidth(160 + 80 + 80 + lvPartitions_->verticalScrollBar()->sizeHint().width() +
                                   2 * lvPartitions_->frameWidth());
    lvPartitions_->headerItem()->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    connect(lvPartitions_, &QTreeWidget::itemActivated, this, [this] { Pick(); });
    auto* progress = new QHBoxLayout(pnProgress_);
    progress->setContentsMargins(0, 0, 0, 0);
    pgMain_->setRange(0, kProgressSteps);
    pgMain_->setTextVisible(false);
    progress->addWidget(pgMain_, 1);
    progress->addWidget(lblProgress_);
    resultsLayout->addWidget(lvPartitions_, 1);
    resultsLayout->addWidget(pnProgress_);
    lblNothing_->setWordWrap(true);
    lblNothing_->setText(Text(Lang_s_FindPartitions[8].empty()
                                  ? std::string("No partition was found in the region. Tick more file systems, or "
                                                "analyse the whole disk with the full analysis of the analysis wizard.")
                                  : Lang_s_FindPartitions[8]));
    lblNothing_->hide();
    resultsLayout->addWidget(lblNothing_);

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(btnFind_, QDialogButtonBox::ActionRole);
    buttons->addButton(btnCancel_, QDialogButtonBox::RejectRole);
    buttons->addButton(AddHelpButton(this, "using_find_partitions.htm"), QDialogButtonBox::HelpRole);
    btnFind_->setDefault(true);
    layout->addWidget(options_);
    layout->addWidget(results_);
    layout->addWidget(buttons);
    connect(btnFind_, &QPushButton::clicked, this, [this] { FindClicked(); });
    connect(btnCancel_, &QPushButton::clicked, this, [this] { reject(); });

    // A volume is searched on its disk, over its own extent.
    const bool volume = !Drives.IsWrongNumber(driveNumber) && !Drives.IsPhysical(driveNumber);
    // Filled before currentIndexChanged is connected, so filling does not call DriveChosen; the
    // explicit call below handles the first selection.
    const int32_t disk = FillDiskList(*cbDrives_, driveNumber);
    frDiskSize_->PrepareInfo(!volume);
    frDiskSize_->OnChanged = [this] { UpdateButtons(); };
    connect(cbDrives_, &QComboBox::currentIndexChanged, this, [this] { DriveChosen(); });
    DriveChosen();
    // When the disk meant is not listed, another drive is selected and the volume's extent would
    // not belong to it. DriveChosen has to run first, as it sets drive_ and gives the region its
    // disk size.
    if (drive_ == disk) ShowVolumeRegion(*frDiskSize_, driveNumber, disk);
    ShowFrame(frOptions);
    if (btnFind_->isEnabled()) btnFind_->setFocus();
}

TfFindPartitions::~TfFindPartitions()
{
    // A search still running stops; the hooks go with the dialog.
    Drives.CanSearch = false;
    // The callbacks capture this and sit in a global object, so they would call into a destroyed
    // dialog if left behind.
    Drives.OnFound = nullptr;
    Drives.OnFindProgressChanged = nullptr;
}

TFileSystems TfFindPartitions::FileSystems() const
{
    TFileSystems result;
    for (size_t i = 0; i < boxes_.size(); ++i)
        if (boxes_[i]->isChecked()) result = TFileSystems::FromRaw(result.Raw() | boxSystems_[i].Raw());
    return result;
}

// Ticks a box that shares at least one file system with the set. Passing just FAT16 ticks the FAT
// box, and FileSystems then answers FAT16 and FAT32.
void TfFindPartitions::SetFileSystems(const TFileSystems& systems)
{
    for (size_t i = 0; i < boxes_.size(); ++i) boxes_[i]->setChecked((systems.Raw() & boxSystems_[i].Raw()) != 0);
}

void TfFindPartitions::DriveChosen()
{
    const QVariant data = cbDrives_->currentData();
    // Without a current item the data is invalid and the drive becomes -1. A size of 0 disables
    // the boxes here and the Find button in UpdateButtons.
    drive_ = data.isValid() ? data.toInt() : -1;
    const bool valid = !Drives.IsWrongNumber(drive_);
    const int64_t size = valid ? Drives.GetSize(drive_, false) : 0;
    for (QCheckBox* box : boxes_) box->setEnabled(size > 0);
    frDiskSize_->SetDisk(size, valid ? Drives.GetBytesPerSector(drive_) : 512);
    UpdateButtons();
}

// Switches all that depends on the frame: visibility, callbacks, buttons and focus. stopRequested_
// must be cleared before frSearch is entered, since the ProgressChanged(0) below would otherwise
// pass an old stop on.
void TfFindPartitions::ShowFrame(TFindPartitionFrame frame)
{
    frame_ = frame;
    options_->setVisible(frame == frOptions);
    results_->setVisible(frame != frOptions);
    const bool searching = frame == frSearch;
    pnProgress_->setVisible(searching);
    // A search that ran to its end and found nothing says so; a stopped one does not.
    lblNothing_->setVisible(frame == frResults && !stopRequested_ && lvPartitions_->topLevelItemCount() == 0);
    if (searching) {
        lvPartitions_->clear();
        ProgressChanged(0);
        Drives.OnFound = [this](int32_t n) { PartitionFound(n); };
        Drives.OnFindProgressChanged = [this](double p) { ProgressChanged(p); };
    } else {
        Drives.CanSearch = false;
        Drives.OnFound = nullptr;
        Drives.OnFindProgressChanged = nullptr;
    }
    UpdateButtons();
    if (frame == frResults && btnCancel_->isEnabled()) btnCancel_->setFocus();
    // Shows the new frame before a search gets to work. A stop can already arrive among the events
    // handled here, so FindClicked tests stopRequested_ afterwards.
    ProcessMessagesNow();
}

void TfFindPartitions::UpdateButtons()
{
    switch (frame_) {
    case frOptions:
        btnFind_->setText(Text(Lang_e_Controls[15]));
        btnCancel_->setText(Text(Lang_e_Controls[1]));
        // Needs a ticked file system, a valid drive with a size and a region of at least one
        // sector. Changes to the boxes, the drive and the region lead back here.
        btnFind_->setEnabled(!FileSystems().Empty() && !Drives.IsWrongNumber(drive_) && Drives.GetSize(drive_, false) > 0 &&
                             frDiskSize_->SectorsCount() > 0);
        break;
    case frSearch:
        btnFind_->setEnabled(false);
        btnCancel_->setText(Text(Lang_e_Controls[12]));
        break;
    case frResults:
        btnFind_->setEnabled(true);
        btnFind_->setText(Text(Lang_e_Controls[17]));
        btnCancel_->setText(Text(Lang_e_Controls[11]));
        break;
    }
}

// Starts a search from the options and goes back to them from the results. The search is called
// directly, so this method is still on the stack while stops and picks are handled.
void TfFindPartitions::FindClicked()
{
    if (frame_ == frResults) {
        ShowFrame(frOptions);  // a new search
        return;
    }
    if (frame_ != frOptions || Drives.IsWrongNumber(drive_)) return;
    // Copied because events are handled before the search starts, and drive_ follows the drive
    // list.
    const int32_t drive = drive_;
    stopRequested_ = false;
    ShowFrame(frSearch);
    // Runs on every way out, the early return and an exception included, so the dialog does not
    // stay in the search frame with its callbacks set.
    const auto results = qScopeGuard([this] { ShowFrame(frResults); });
    // A stop asked for before the search began is kept.
    if (stopRequested_) return;
    if (Drives.IsVMware(drive)) Drives.FillVMwareStructure(drive);
    // The region counts from the disk's start; the search takes sectors of the device.
    FindPartitions(drive, Drives.List[drive].FirstSector + frDiskSize_->FirstSector(), frDiskSize_->SectorsCount(),
                   FileSystems());
}

// A drive already listed is recognised by the number in its item data and refreshed in place, so a
// repeated report does not add a second row.
void TfFindPartitions::PartitionFound(int32_t driveNumber)
{
    if (Drives.IsWrongNumber(driveNumber)) return;
    const TDriveInfo& d = Drives.List[driveNumber];
    QTreeWidgetItem* item = nullptr;
    for (int i = 0; i < lvPartitions_->topLevelItemCount() && !item; ++i)
        if (lvPartitions_->topLevelItem(i)->data(0, Qt::UserRole).toInt() == driveNumber)
            item = lvPartitions_->topLevelItem(i);
    const bool added = !item;
    if (added) item = new QTreeWidgetItem();
    item->setText(0, Text(d.Caption));
    item->setText(1, Text(TDrives::GetSystemNameBySystem(d.FileSystem, true)));
    item->setText(2, Text(FormatSize(Drives.GetSize(driveNumber, false))));
    item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    item->setData(0, Qt::UserRole, driveNumber);
    // The tree takes ownership of a new item. The view scrolls for new rows only, so a refresh
    // does not move it.
    if (added) {
        lvPartitions_->addTopLevelItem(item);
        lvPartitions_->scrollToItem(item);
    }
}

void TfFindPartitions::ProgressChanged(double fraction)
{
    // Repeats a recorded stop at each report, so it takes effect even if CanSearch has become true
    // since.
    if (stopRequested_) Drives.CanSearch = false;
    const double f = std::clamp(fraction, 0.0, 1.0);
    // Cut, not rounded: 0.4567 gives step 456 and "45%", and 0.999 still shows 99%. The
    // comparisons skip writes that would change nothing.
    const int position = int(std::trunc(kProgressSteps * f));
    if (pgMain_->value() != position) pgMain_->setValue(position);
    const QString text = QStringLiteral("%1%").arg(int(std::trunc(f * 100)));
    if (lblProgress_->text() != text) lblProgress_->setText(text);
}

// An answer other than OK lets the search go on.
bool TfFindPartitions::ConfirmStop()
{
    return ShowMessageBox(Lang_e_Message[4], MB_ICONQUESTION, MB_OKCANCEL) == IDOK;
}

void TfFindPartitions::Pick()
{
    if (frame_ == frSearch && !ConfirmStop()) return;
    stopRequested_ = true;
    Drives.CanSearch = false;
    ProcessMessagesNow();
    QTreeWidgetItem* item = lvPartitions_->currentItem();
    if (!item) return;
    // Stored before accept, because ShowFindPartitions reads it once exec has returned. accept
    // does not pass through reject, so the question about stopping is not asked twice.
    picked_ = item->data(0, Qt::UserRole).toInt();
    accept();
}

// Escape and the window's close button arrive here too, as QDialog routes them to reject.
void TfFindPartitions::reject()
{
    // While searching the button stops the search; the dialog stays with what was found.
    if (frame_ == frSearch) {
        // The flag catches a search that is about to start, CanSearch one that is running. The
        // frame changes when FindClicked unwinds, not here.
        if (ConfirmStop()) {
            stopRequested_ = true;
            Drives.CanSearch = false;
        }
        return;
    }
    Drives.CanSearch = false;
    QDialog::reject();
}

// Returns the picked drive's number, or -1 when the dialog was closed without a pick. adjustSize
// comes before the restore so that it cannot undo a restored size.
int32_t ShowFindPartitions(int32_t driveNumber, QWidget* parent)
{
    TfFindPartitions dialog(driveNumber, parent);
    dialog.adjustSize();
    RestoreOrStoreFormPos(&dialog, true);
    const bool picked = dialog.exec() == QDialog::Accepted;
    RestoreOrStoreFormPos(&dialog, false);
    return picked ? dialog.PickedDrive() : -1;
}
