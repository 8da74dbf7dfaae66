// The RAID page of the properties window: an array's layout shown and edited;
// OK stores it in the drive's RaidInfo (and the segments of a volume manager).
#include <QAction>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "engine/drives/e_uDrives.h"
#include "engine/raid/e_uRaid.h"
#include "exe/raid/uRaidInfo.h"
#include "exe/properties/uProperties.h"
#include "exe/properties/uPropertiesTexts.h"
#include "exe/properties/uPropertiesValues.h"
#include "foundation/uFunctions.h"
#include "foundation/uMessageHook.h"

namespace {

// Returns -1 when nothing is selected. The automatic and "none" entries of some lists also carry
// -1, so callers that cast the result to an enum clamp it to 0 first.
int64_t Chosen(const QComboBox* box) { return box->currentIndex() < 0 ? -1 : box->currentData().toLongLong(); }

// A value missing from the list leaves the selection as it was. The fill methods therefore select
// entry 0 first, and that entry stays the fallback.
void Choose(QComboBox* box, int64_t value)
{
    const int i = box->findData(qlonglong(value));
    if (i >= 0) box->setCurrentIndex(i);
}

// Indexes the drive list directly, so n must already have passed Drives.IsWrongNumber, as
// FillRaidDiskRow makes sure.
std::string RaidMemberName(int32_t n)
{
    const TDriveInfo& d = Drives.List[size_t(n)];
    if (TDrives::IsMounted(d) || TDrives::IsLVM(d)) return d.Caption;
    return d.Drive + " " + d.Caption;
}

}  // namespace

// Default of the replaceable hook. EditRaidDisk tests it for empty before calling, so clearing it
// turns the member dialog off.
std::function<bool(int64_t&, int64_t&, int32_t)> OnShowRaidInfo = [](int64_t& offset, int64_t& size, int32_t drive) {
    return ShowRaidInfo(offset, size, drive);
};

// Creates the widgets and connects them, but puts in no values; FillRaid does that later. The
// actions belong to the window and act on whatever rows are selected when they are triggered.
void TfProperties::BuildRaidPage()
{
    tsRaid = new QWidget(this);
    auto* v = new QVBoxLayout(tsRaid);
    auto* form = new QFormLayout();
    cbRaidType = new QComboBox(tsRaid);
    form->addRow(PropText(ptRaidType), cbRaidType);
    cbRaidBlockOrder = new QComboBox(tsRaid);
    form->addRow(PropText(ptRaidBlockOrder), cbRaidBlockOrder);
    cbRaidBlockSize = new QComboBox(tsRaid);
    form->addRow(PropText(ptRaidBlockSize), cbRaidBlockSize);
    cbRaidDisksInGroup = new QComboBox(tsRaid);
    form->addRow(PropText(ptRaidDisksInGroup), cbRaidDisksInGroup);
    cbRaidParityGroupOffset = new QComboBox(tsRaid);
    form->addRow(PropText(ptRaidParityGroupOffset), cbRaidParityGroupOffset);
    edRaidRotateParity = new QLineEdit(tsRaid);
    udRaidUp = new QToolButton(tsRaid);
    udRaidUp->setArrowType(Qt::UpArrow);
    udRaidDown = new QToolButton(tsRaid);
    udRaidDown->setArrowType(Qt::DownArrow);
    auto* rotate = new QHBoxLayout();
    rotate->addWidget(edRaidRotateParity, 1);
    rotate->addWidget(udRaidUp);
    rotate->addWidget(udRaidDown);
    form->addRow(PropText(ptRaidRotateParity), rotate);
    v->addLayout(form);
    pnRaidStatus = new QWidget(tsRaid);
    auto* status = new QFormLayout(pnRaidStatus);
    status->setContentsMargins(0, 0, 0, 0);
    edRaidStatus = new QLineEdit(pnRaidStatus);
    edRaidStatus->setReadOnly(true);
    status->addRow(PropText(ptRaidStatus), edRaidStatus);
    v->addWidget(pnRaidStatus);
    v->addWidget(new QLabel(PropText(ptRaidDisks), tsRaid));
    lvRaidDrives = new QTreeWidget(tsRaid);
    lvRaidDrives->setRootIsDecorated(false);
    lvRaidDrives->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvRaidDrives->setHeaderLabels(
        {PropText(ptStreamName), PropText(ptRaidSerial), PropText(ptRaidOffset), PropText(ptSizeColumn)});
    lvRaidDrives->installEventFilter(this);
    v->addWidget(lvRaidDrives, 1);
    actRaidEditInfo = new QAction(PropText(ptRaidEditInfo), this);
    actRaidUp = new QAction(PropText(ptRaidUp), this);
    actRaidDown = new QAction(PropText(ptRaidDown), this);
    lvRaidDrives->setContextMenuPolicy(Qt::ActionsContextMenu);
    lvRaidDrives->addActions({actRaidEditInfo, actRaidUp, actRaidDown});

    // RaidTypeChange rebuilds the other lists and ends by clearing FFilling. Running it while
    // FillRaid is still at work would drop that guard too early, hence the test.
    connect(cbRaidType, &QComboBox::currentIndexChanged, this, [this](int) {
        if (!FFilling) RaidTypeChange();
    });
    for (QComboBox* box : {cbRaidBlockOrder, cbRaidBlockSize, cbRaidDisksInGroup, cbRaidParityGroupOffset})
        connect(box, &QComboBox::currentIndexChanged, this, [this](int) { Changing(); });
    // textEdited fires for typing only, not for setText, so replacing a typed 0 by the "none" text
    // does not call this handler again. Text that is no number also converts to 0 but leaves ok
    // false, and stays as typed.
    connect(edRaidRotateParity, &QLineEdit::textEdited, this, [this](const QString& text) {
        bool ok = false;
        if (text.toInt(&ok) == 0 && ok) SetRotateParity(0);
        Changing();
    });
    edRaidRotateParity->installEventFilter(this);
    connect(udRaidUp, &QToolButton::clicked, this, [this] { StepRotateParity(1); });
    connect(udRaidDown, &QToolButton::clicked, this, [this] { StepRotateParity(-1); });
    connect(lvRaidDrives, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateRaidActions(); });
    connect(actRaidUp, &QAction::triggered, this, [this] { MoveSelectedRaidDisksUp(); });
    connect(actRaidDown, &QAction::triggered, this, [this] { MoveSelectedRaidDisksDown(); });
    connect(actRaidEditInfo, &QAction::triggered, this, [this] { EditRaidDisk(); });
}

// Shows either the detected layout or the stored one. The choices offered always come from the
// detected layout, and only the selected entries come from the source. The type must be filled
// first, because the other lists are built from the type currently chosen.
void TfProperties::FillRaid(bool useDefaultRaid)
{
    TDriveInfo* drive = Drive();
    if (!drive) return;
    // The previous value is put back at the end rather than false, so a caller that is itself
    // filling the window keeps its guard.
    const bool filling = FFilling;
    FFilling = true;
    btnReset->setVisible(FCanEdit);
    // Only switches controls off. The fill methods below decide again for the dependent lists and
    // the arrows, but the type list gets its state here alone.
    for (QWidget* w : std::initializer_list<QWidget*>{cbRaidType, cbRaidBlockOrder, cbRaidBlockSize, cbRaidDisksInGroup,
                                                      cbRaidParityGroupOffset, udRaidUp, udRaidDown})
        if (!FRaidCanEdit) w->setEnabled(false);
    edRaidRotateParity->setReadOnly(!FRaidCanEdit);
    AddCaption(PropText(ptRaidCaption).arg(QString::fromStdString(drive->Caption)));
    const TDriveDetails& details = drive->Details();
    const TRaidInfo& detected = details.DefaultRaidInfo;
    const TRaidInfo& source = useDefaultRaid ? detected : details.RaidInfo;
    // Working copy of the members: offsets and sizes are edited here and reach the drive only
    // through ApplyRaid. It must be set before FillRaidDisksInGroup, which counts it.
    FRaidDisks = source.Disks;

    FillRaidTypes(source, detected);
    FillRaidBlockOrders(detected);
    Choose(cbRaidBlockOrder, source.BlockOrder);
    FillRaidBlockSizes(detected);
    // A size of 0 or less means no fixed block size, so the first entry stays selected.
    if (source.BlockSize > 0) Choose(cbRaidBlockSize, source.BlockSize);
    FillRaidDisksInGroup();
    if (cbRaidDisksInGroup->isEnabled() && source.DisksInGroup > 0) Choose(cbRaidDisksInGroup, source.DisksInGroup);
    FillRaidParityGroupOffset();
    if (cbRaidParityGroupOffset->isEnabled()) Choose(cbRaidParityGroupOffset, source.ParityGroupOffset ? 1 : 0);
    UpdateRotateParity();
    SetRotateParity(source.RotateParity);
    QString status = QString::fromStdString(TRaid::GetStatus(source.Status));
    static const char* const statusWords[] = {"", "Good", "Recoverable", "Broken"};
    // When GetStatus has no text, the status value picks a word from the table. Value 0 picks the
    // empty word, and an empty text hides the whole status row.
    if (status.isEmpty() && source.Status <= rsBroken) status = QString::fromUtf8(statusWords[source.Status]);
    edRaidStatus->setText(status);
    pnRaidStatus->setVisible(!status.isEmpty());
    FillRaidDisks();
    UpdateRaidActions();
    FFilling = filling;
}

// The automatic entry is offered only when detection itself left the type open. Once a type was
// detected, the user can pick another concrete type but cannot return to automatic.
void TfProperties::FillRaidTypes(const TRaidInfo& source, const TRaidInfo& detected)
{
    cbRaidType->clear();
    if (detected.RaidType == rtAuto) cbRaidType->addItem(QString::fromStdString(TRaid::GetType(rtAuto, true, true)), 0);
    for (int t = rt0; t <= rtJbod; ++t)
        cbRaidType->addItem(QString::fromStdString(TRaid::GetType(TRaidType(t), true, true)), t);
    cbRaidType->setCurrentIndex(0);
    Choose(cbRaidType, source.RaidType);
}

// Offers the orders of the chosen type, while the automatic entry depends on the detected type and
// order. The list can therefore hold an automatic entry although the chosen type has no orders; it
// is then disabled.
void TfProperties::FillRaidBlockOrders(const TRaidInfo& detected)
{
    const auto type = TRaidType(std::max<int64_t>(0, Chosen(cbRaidType)));
    cbRaidBlockOrder->clear();
    if (detected.BlockOrder == rboNone && TRaid::HasBlockOrders(detected.RaidType))
        cbRaidBlockOrder->addItem(PropText(ptRaidAuto), 0);
    for (TRaidBlockOrder order : TRaid::GetBlockOrders(type))
        cbRaidBlockOrder->addItem(QString::fromStdString(TRaid::GetBlockOrder(order)), int(order));
    // Keeps the list from being empty, so Chosen finds an entry with value 0 here and not -1.
    if (cbRaidBlockOrder->count() == 0) cbRaidBlockOrder->addItem(QString::fromStdString(TRaid::GetBlockOrder(rboNone)), 0);
    cbRaidBlockOrder->setCurrentIndex(0);
    cbRaidBlockOrder->setEnabled(FRaidCanEdit && TRaid::HasBlockOrders(type));
}

// Both the automatic and the "none" entry carry -1, which ApplyRaid stores unchanged as the block
// size.
void TfProperties::FillRaidBlockSizes(const TRaidInfo& detected)
{
    const auto type = TRaidType(std::max<int64_t>(0, Chosen(cbRaidType)));
    cbRaidBlockSize->clear();
    if (detected.BlockSize < 1 && TRaid::HasBlockSizes(detected.RaidType)) cbRaidBlockSize->addItem(PropText(ptRaidAuto), -1);
    const std::vector<int32_t> sizes = TRaid::GetAllBlockSizes(type, true, detected.BlockSize);
    for (int32_t s : sizes) cbRaidBlockSize->addItem(QString::fromStdString(FormatSize(s)), s);
    if (sizes.empty()) cbRaidBlockSize->addItem(PropText(ptRaidNone), -1);
    cbRaidBlockSize->setCurrentIndex(0);
    cbRaidBlockSize->setEnabled(FRaidCanEdit && !sizes.empty());
}

// The possible group sizes depend on the type and on the number of members. Moving or editing
// members does not change that number, so only a new type calls for a refill.
void TfProperties::FillRaidDisksInGroup()
{
    const auto type = TRaidType(std::max<int64_t>(0, Chosen(cbRaidType)));
    cbRaidDisksInGroup->clear();
    std::vector<int32_t> counts;
    if (TRaid::HasDisksInGroup(type)) counts = TRaid::GetDisksInGroup(type, int32_t(FRaidDisks.size()));
    for (int32_t c : counts) cbRaidDisksInGroup->addItem(QString::fromStdString(FormatThousands(c)), c);
    if (counts.empty()) cbRaidDisksInGroup->addItem(PropText(ptRaidNone), -1);
    cbRaidDisksInGroup->setCurrentIndex(0);
    cbRaidDisksInGroup->setEnabled(FRaidCanEdit && !counts.empty());
}

// Yes and No are stored as 1 and 0. A type without this setting gets a single -1 entry and a
// disabled list, which tells ApplyRaid to leave the stored flag alone.
void TfProperties::FillRaidParityGroupOffset()
{
    const auto type = TRaidType(std::max<int64_t>(0, Chosen(cbRaidType)));
    cbRaidParityGroupOffset->clear();
    const bool has = TRaid::HasParityGroupOffset(type);
    if (has) {
        cbRaidParityGroupOffset->addItem(PropText(ptNo), 0);
        cbRaidParityGroupOffset->addItem(PropText(ptYes), 1);
    } else {
        cbRaidParityGroupOffset->addItem(PropText(ptRaidNone), -1);
    }
    cbRaidParityGroupOffset->setCurrentIndex(0);
    cbRaidParityGroupOffset->setEnabled(FRaidCanEdit && has);
}

void TfProperties::UpdateRotateParity()
{
    const auto type = TRaidType(std::max<int64_t>(0, Chosen(cbRaidType)));
    const bool has = TRaid::HasRotateParity(type);
    // Enabled here means that the type has this value, not that it may be edited; read-only mode
    // covers that. GetRotateParity and ApplyRaid rely on this meaning.
    edRaidRotateParity->setEnabled(has);
    udRaidUp->setEnabled(FRaidCanEdit && has);
    udRaidDown->setEnabled(FRaidCanEdit && has);
    if (!has) SetRotateParity(0);
}

// Rebuilds everything that depends on the type. The dependent lists fall back to their first
// entries, a rotate value survives if the new type has one, and the members stay as they are.
void TfProperties::RaidTypeChange()
{
    const TDriveInfo* drive = Drive();
    if (!drive) return;
    const TRaidInfo& detected = drive->Details().DefaultRaidInfo;
    // Clearing and filling a combo box emits index changes. The flag marks them as not coming from
    // the user, and Changing is called once at the end.
    FFilling = true;
    FillRaidBlockOrders(detected);
    FillRaidBlockSizes(detected);
    FillRaidDisksInGroup();
    // The offset list belongs to the type as much as the others.
    FillRaidParityGroupOffset();
    UpdateRotateParity();
    FFilling = false;
    Changing();
}

// Returns 0 for "no rotation": a disabled field, text that is no number, or a value below 1. For
// example " 12 " gives 12, while "-3" and the "none" text give 0.
int32_t TfProperties::GetRotateParity() const
{
    if (!edRaidRotateParity->isEnabled()) return 0;
    bool ok = false;
    const int32_t v = edRaidRotateParity->text().trimmed().toInt(&ok);
    return ok && v >= 1 ? v : 0;
}

void TfProperties::SetRotateParity(int32_t value)
{
    edRaidRotateParity->setText(value >= 1 ? QString::number(value) : PropText(ptRaidNone));
}

void TfProperties::StepRotateParity(int32_t step)
{
    if (!edRaidRotateParity->isEnabled() || edRaidRotateParity->isReadOnly()) return;
    // "None" counts as 1 here, so a step up from it gives 2 and a step down gives 0, shown as
    // "none" again. From 5 the steps give 6 and 4. The 64-bit sum cannot overflow at INT32_MAX; a
    // result beyond it becomes "none".
    const int64_t v = int64_t(step) + std::max<int64_t>(GetRotateParity(), 1);
    SetRotateParity(v >= 1 && v <= INT32_MAX ? int32_t(v) : 0);
    Changing();
}

// A member whose drive number is not in the list is shown as missing, without serial or offset,
// though its size still appears if known. A size of 0 reads "0" for a present drive and stays
// blank for a missing one.
void TfProperties::FillRaidDiskRow(QTreeWidgetItem* row, const TRaidDisk& disk)
{
    const bool present = !Drives.IsWrongNumber(disk.DriveNumber);
    if (present) {
        const TDriveInfo& d = Drives.List[size_t(disk.DriveNumber)];
        row->setText(0, QString::fromStdString(RaidMemberName(disk.DriveNumber)));
        row->setText(1, QString::fromStdString(d.Details().Serial));
    } else {
        row->setText(0, PropText(ptRaidMissing));
        row->setText(1, QString());
    }
    row->setText(2, present && disk.Offset > 0 ? QString::fromStdString(FormatThousands(disk.Offset)) : QString());
    row->setText(3, disk.Size > 0 ? QString::fromStdString(FormatDriveSize(disk.Size)) : present ? QStringLiteral("0") : QString());
}

void TfProperties::FillRaidDisks()
{
    lvRaidDrives->clear();
    for (size_t i = 0; i < FRaidDisks.size(); ++i) {
        auto* row = new QTreeWidgetItem(lvRaidDrives);
        // Each row remembers its index in FRaidDisks. Moving rows never reorders that vector, so
        // this index is the only link between a shown row and its member.
        row->setData(0, Qt::UserRole, qulonglong(i));
        FillRaidDiskRow(row, FRaidDisks[i]);
    }
}

void TfProperties::UpdateRaidActions()
{
    const TDriveInfo* drive = Drive();
    // Members of such a drive can be neither moved nor edited, whatever FRaidCanEdit says.
    if (drive && TDrives::IsWSS(*drive)) {
        lvRaidDrives->setContextMenuPolicy(Qt::NoContextMenu);
        for (QAction* a : {actRaidEditInfo, actRaidUp, actRaidDown}) a->setEnabled(false);
        return;
    }
    lvRaidDrives->setContextMenuPolicy(Qt::ActionsContextMenu);
    // Collected from top to bottom, so front and back are the outermost selected rows. With rows 0
    // and 2 of four selected, moving up is off and moving down is on.
    std::vector<int> rows;
    for (int i = 0; i < lvRaidDrives->topLevelItemCount(); ++i)
        if (lvRaidDrives->topLevelItem(i)->isSelected()) rows.push_back(i);
    actRaidEditInfo->setEnabled(FRaidCanEdit && rows.size() == 1);
    actRaidUp->setEnabled(FRaidCanEdit && !rows.empty() && rows.front() != 0);
    actRaidDown->setEnabled(FRaidCanEdit && !rows.empty() && rows.back() != lvRaidDrives->topLevelItemCount() - 1);
}

void TfProperties::MoveSelectedRaidDisks(int target)
{
    // target: the index among the rows left once the selected ones are taken out; negative: the end.
    QTreeWidgetItem* focused = lvRaidDrives->currentItem();
    // Gathered in shown order, so scattered rows keep their relative order when they are put back
    // as one block.
    std::vector<QTreeWidgetItem*> moving;
    for (int i = 0; i < lvRaidDrives->topLevelItemCount(); ++i)
        if (lvRaidDrives->topLevelItem(i)->isSelected()) moving.push_back(lvRaidDrives->topLevelItem(i));
    if (moving.empty()) return;
    // Taking a row out does not delete it; the tree hands over ownership until insertTopLevelItem
    // gives it back. The index is looked up each time because earlier removals shift the rows.
    for (QTreeWidgetItem* row : moving) lvRaidDrives->takeTopLevelItem(lvRaidDrives->indexOfTopLevelItem(row));
    int at = target < 0 ? lvRaidDrives->topLevelItemCount() : std::min(target, lvRaidDrives->topLevelItemCount());
    for (QTreeWidgetItem* row : moving) lvRaidDrives->insertTopLevelItem(at++, row);
    // Rows lose their selection on leaving the tree. It is restored so that the same block can be
    // moved again at once.
    for (QTreeWidgetItem* row : moving) row->setSelected(true);
    // NoUpdate moves the keyboard focus back without touching the selection just restored.
    if (focused) lvRaidDrives->setCurrentItem(focused, 0, QItemSelectionModel::NoUpdate);
    Changing();
    UpdateRaidActions();
}

// No selected row lies above the first one, so i - 1 means the same place before and after the
// removal. With C and E selected in A B C D E, the target is 1 and the result is A C E B D.
void TfProperties::MoveSelectedRaidDisksUp()
{
    if (!FRaidCanEdit) return;
    for (int i = 0; i < lvRaidDrives->topLevelItemCount(); ++i)
        if (lvRaidDrives->topLevelItem(i)->isSelected()) {
            if (i > 0) MoveSelectedRaidDisks(i - 1);
            return;
        }
}

// The block lands below the row that followed the last selected one. With A and C selected in A B
// C D E, last is 2 and the target is 2 + 2 - 2 = 2 among B D E, which gives B D A C E.
void TfProperties::MoveSelectedRaidDisksDown()
{
    if (!FRaidCanEdit) return;
    const int count = lvRaidDrives->topLevelItemCount();
    int last = -1, selected = 0;
    for (int i = 0; i < count; ++i)
        if (lvRaidDrives->topLevelItem(i)->isSelected()) {
            last = i;
            ++selected;
        }
    if (last < 0 || last == count - 1) return;
    // Past the row below the last selected one: index last + 2 before the selected rows leave.
    MoveSelectedRaidDisks(last == count - 2 ? -1 : last + 2 - selected);
}

void TfProperties::EditRaidDisk()
{
    const QList<QTreeWidgetItem*> rows = lvRaidDrives->selectedItems();
    if (!FRaidCanEdit || rows.size() != 1 || !OnShowRaidInfo) return;
    // The member is found by the stored index, because after a move the row's position no longer
    // matches FRaidDisks.
    const size_t i = rows.front()->data(0, Qt::UserRole).toULongLong();
    if (i >= FRaidDisks.size()) return;
    TRaidDisk& disk = FRaidDisks[i];
    // The dialog works on copies, so cancelling leaves the member untouched.
    int64_t offset = disk.Offset, size = disk.Size;
    if (!OnShowRaidInfo(offset, size, disk.DriveNumber)) return;
    if (offset != disk.Offset || size != disk.Size) Changing();
    disk.Offset = offset;
    disk.Size = size;
    FillRaidDiskRow(rows.front(), disk);
}

// Turns the row order into the member order. If the third of three disks was moved up once, the
// rows carry 0, 2, 1 and the disks are returned in that order.
std::vector<TRaidDisk> TfProperties::ShownRaidDisks() const
{
    std::vector<TRaidDisk> disks;
    for (int r = 0; r < lvRaidDrives->topLevelItemCount(); ++r) {
        const size_t i = lvRaidDrives->topLevelItem(r)->data(0, Qt::UserRole).toULongLong();
        if (i < FRaidDisks.size()) disks.push_back(FRaidDisks[i]);
    }
    return disks;
}

// Writes the page into the stored layout, then derives the array size from it, then passes the
// layout on to the segments. Each stage reads what the one before has written, so the order
// matters.
void TfProperties::ApplyRaid(TDriveInfo& drive)
{
    TDriveDetails& details = drive.Details();
    TRaidInfo& raid = details.RaidInfo;
    const bool changed = blnPropertiesChanged;
    // The old status described the old layout. The flag covers the whole window, so a change on
    // another page resets it too.
    if (changed) raid.Status = rsUnknown;
    else if (!pnRaidStatus->isHidden()) raid.Status = details.DefaultRaidInfo.Status;
    raid.RaidType = TRaidType(std::max<int64_t>(0, Chosen(cbRaidType)));
    raid.BlockOrder = TRaidBlockOrder(std::max<int64_t>(0, Chosen(cbRaidBlockOrder)));
    raid.BlockSize = int32_t(Chosen(cbRaidBlockSize));
    // A disabled control means that the setting does not apply or may not be edited; the stored
    // value is then kept instead of being overwritten by a placeholder. The same holds for the
    // next two settings.
    if (cbRaidDisksInGroup->isEnabled()) raid.DisksInGroup = int32_t(std::max<int64_t>(0, Chosen(cbRaidDisksInGroup)));
    if (cbRaidParityGroupOffset->isEnabled()) raid.ParityGroupOffset = Chosen(cbRaidParityGroupOffset) == 1;
    if (edRaidRotateParity->isEnabled()) raid.RotateParity = GetRotateParity();
    raid.Disks = ShownRaidDisks();
    // The sector size is edited on the physical drive page, so it is taken over only if
    // FPhysicalShown is set and an entry is selected there.
    const QComboBox* physicalBps = FPhysicalShown && cbPhysicalBytesPerSector->currentIndex() >= 0 ? cbPhysicalBytesPerSector : nullptr;
    if (physicalBps) raid.BytesPerSector = int32_t(Chosen(physicalBps));
    // Any change of the layout changes the array's size: the array's sector count follows.
    if (changed && TDrives::IsPhysical(drive)) {
        const int64_t bps = raid.BytesPerSector > 0 ? raid.BytesPerSector : drive.BytesPerSector;
        const int64_t size = TRaid::GetSize(raid);
        // Without a positive size and sector size the former values stay, which also avoids a
        // division by zero. The division drops a partial last sector: 1,000,000 bytes at 512 give
        // 1953 sectors.
        if (bps > 0 && size > 0) {
            raid.Size = size;
            drive.SectorsCount = size / bps;
        }
    }
    // Copies the layout settings but not the disks, size or status, which each segment keeps as
    // its own. Settings whose controls are disabled are left alone here as well.
    auto copyInto = [&](TRaidInfo& segment) {
        segment.RaidType = raid.RaidType;
        segment.BlockOrder = raid.BlockOrder;
        segment.BlockSize = raid.BlockSize;
        if (cbRaidDisksInGroup->isEnabled()) segment.DisksInGroup = raid.DisksInGroup;
        if (cbRaidParityGroupOffset->isEnabled()) segment.ParityGroupOffset = raid.ParityGroupOffset;
        if (edRaidRotateParity->isEnabled()) segment.RotateParity = raid.RotateParity;
        if (physicalBps) segment.BytesPerSector = raid.BytesPerSector;
    };
    if (TDrives::IsWSS(drive))
        for (TWSSSegment& s : details.WSSInfo.Segments) copyInto(s.Raid);
    if (TDrives::IsLVM(drive) && !details.LVMInfo.Segments.empty()) {
        // The first segment takes the complete layout including the member list, since that is
        // what the page edited. The later ones keep their own disks.
        details.LVMInfo.Segments[0].Raid = raid;
        for (size_t i = 1; i < details.LVMInfo.Segments.size(); ++i) copyInto(details.LVMInfo.Segments[i].Raid);
    }
}
