/*
 * Lets the user type where an array member begins on its disk and how long it is. FOffset and
 * FSize hold the last valid numbers in the unit chosen beside them; Offset and Size turn them into
 * bytes on reading. Typing goes through EditChanged, while arrows, Reset and the setters write
 * through SetField, which blocks the edit's signals so the two paths do not feed each other. Both
 * end in UpdateState, which refreshes the Reset button and the warning. ShowRaidInfo runs the
 * dialog and hands back bytes only on OK.
 */
#include "exe/raid/uRaidInfo.h"

#include <QAction>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "engine/drives/e_uDrives.h"
#include "exe/raid/uRaidManualLogic.h"
#include "foundation/gui/uFormPos.h"
#include "foundation/uCommonLanguage.h"

namespace {

QString T(const std::string& text, const char* fallback) { return QString::fromStdString(text.empty() ? fallback : text); }

// The index of an entry is the unit code passed to ParseRaidNumber and RaidNumberBytes, so the
// order of the names matters. The selection survives a refill; an empty box reports -1 and gets
// the first unit, bytes. Signals are blocked so that refilling does not count as a change of unit.
void FillUnits(QComboBox* box)
{
    const int keep = box->currentIndex();
    const QString names[RAID_SIZE_UNITS] = {T(Lang_s_DiskSize[5], "Byte"), T(Lang_s_DiskSize[6], "Kb"),
                                            T(Lang_s_DiskSize[7], "Mb"),   T(Lang_s_DiskSize[8], "Gb"),
                                            T(Lang_s_DiskSize[9], "Tb"),   T(Lang_s_DiskSize[4], "Sector")};
    box->blockSignals(true);
    box->clear();
    for (int i = 0; i < RAID_SIZE_UNITS; ++i) box->addItem(names[i], i);
    box->setCurrentIndex(keep >= 0 && keep < RAID_SIZE_UNITS ? keep : 0);
    box->blockSignals(false);
}

}  // namespace

TfRaidInfo::TfRaidInfo(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("fRaidInfo"));
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    lblOffset = new QLabel(this);
    lblSize = new QLabel(this);
    edOffset = new QLineEdit(this);
    edSize = new QLineEdit(this);
    cmbOffsetType = new QComboBox(this);
    cmbSizeType = new QComboBox(this);
    // Takes the member pointers by reference and fills them, so one lambda builds both arrow
    // pairs.
    auto upDown = [this](QToolButton*& up, QToolButton*& down) {
        auto* box = new QVBoxLayout;
        box->setSpacing(0);
        up = new QToolButton(this);
        down = new QToolButton(this);
        up->setArrowType(Qt::UpArrow);
        down->setArrowType(Qt::DownArrow);
        for (QToolButton* b : {up, down}) {
            b->setFixedSize(16, 11);
            box->addWidget(b);
        }
        return box;
    };
    grid->addWidget(lblOffset, 0, 0);
    grid->addWidget(edOffset, 0, 1);
    grid->addLayout(upDown(udOffsetUp, udOffsetDown), 0, 2);
    grid->addWidget(cmbOffsetType, 0, 3);
    grid->addWidget(lblSize, 1, 0);
    grid->addWidget(edSize, 1, 1);
    grid->addLayout(upDown(udSizeUp, udSizeDown), 1, 2);
    grid->addWidget(cmbSizeType, 1, 3);
    layout->addLayout(grid);
    lblAttention = new QLabel(this);
    lblAttention->setWordWrap(true);
    lblAttention->setStyleSheet(QStringLiteral("color: #FF0000"));
    // Reserves two lines for the wrapped warning.
    lblAttention->setMinimumHeight(lblAttention->fontMetrics().height() * 2);
    layout->addWidget(lblAttention);
    auto* buttons = new QHBoxLayout;
    btnReset = new QPushButton(this);
    btnOk = new QPushButton(this);
    btnCancel = new QPushButton(this);
    btnOk->setDefault(true);
    buttons->addWidget(btnReset);
    buttons->addStretch();
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);

    UpdateTexts();
    // The edits' Up and Down keys are caught in eventFilter.
    edOffset->installEventFilter(this);
    edSize->installEventFilter(this);
    // textChanged also fires on setText, which is why SetField and EditChanged block signals
    // around their own writes.
    connect(edOffset, &QLineEdit::textChanged, this, [this] { EditChanged(true); });
    connect(edSize, &QLineEdit::textChanged, this, [this] { EditChanged(false); });
    // A new unit leaves the typed number alone and reads it again: 4 stays 4 but now counts in the
    // other unit.
    connect(cmbOffsetType, &QComboBox::currentIndexChanged, this, [this] { EditChanged(true); });
    connect(cmbSizeType, &QComboBox::currentIndexChanged, this, [this] { EditChanged(false); });
    connect(udOffsetUp, &QToolButton::clicked, this, [this] { Step(true, 1); });
    connect(udOffsetDown, &QToolButton::clicked, this, [this] { Step(true, -1); });
    connect(udSizeUp, &QToolButton::clicked, this, [this] { Step(false, 1); });
    connect(udSizeDown, &QToolButton::clicked, this, [this] { Step(false, -1); });
    connect(btnReset, &QPushButton::clicked, this, [this] { Reset(); });
    connect(btnOk, &QPushButton::clicked, this, [this] { TryAccept(); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    UpdateEnabled();
    UpdateState();
}

void TfRaidInfo::UpdateTexts()
{
    setWindowTitle(QStringLiteral("RAID disk options"));
    btnOk->setText(T(Lang_e_Controls[0], "OK"));
    btnCancel->setText(T(Lang_e_Controls[1], "Cancel"));
    btnReset->setText(QStringLiteral("Reset"));
    lblOffset->setText(QStringLiteral("Offset:"));
    lblSize->setText(QStringLiteral("Size:"));
    lblAttention->setText(QStringLiteral("Attention! The disk offset + size is larger then the real disk size!"));
    FillUnits(cmbOffsetType);
    FillUnits(cmbSizeType);
}

// Sector size for the sector unit; a missing member or a drive without a positive value counts as
// 512.
int32_t TfRaidInfo::SectorBytes() const
{
    if (Drives.IsWrongNumber(FDriveNumber)) return 512;
    const int32_t bps = Drives.List[size_t(FDriveNumber)].BytesPerSector;
    return bps > 0 ? bps : 512;
}

// A missing member has size 0, which is also what Reset then enters.
int64_t TfRaidInfo::DiskSize() const { return Drives.IsWrongNumber(FDriveNumber) ? 0 : Drives.GetSize(FDriveNumber, false); }

// Writes a number in the current unit, raising negatives to 0 and clearing the invalid mark. It
// does not call UpdateState, so Reset can set both fields and refresh once; callers must do that
// themselves.
void TfRaidInfo::SetField(bool offset, int64_t value)
{
    value = std::max<int64_t>(value, 0);
    (offset ? FOffset : FSize) = value;
    QLineEdit* edit = offset ? edOffset : edSize;
    const QSignalBlocker block(edit);
    edit->setText(QString::number(value));
    (offset ? FOffsetInvalid : FSizeInvalid) = false;
    Paint(edit, false);
}

void TfRaidInfo::SetOffset(int64_t value)
{
    SetField(true, value);
    UpdateState();
}

void TfRaidInfo::SetSize(int64_t value)
{
    SetField(false, value);
    UpdateState();
}

// Converts the stored number with the current unit; when RaidNumberBytes reports failure the bare
// number is returned.
int64_t TfRaidInfo::Offset() const
{
    int64_t bytes = 0;
    return RaidNumberBytes(FOffset, cmbOffsetType->currentIndex(), SectorBytes(), bytes) ? bytes : FOffset;
}

int64_t TfRaidInfo::Size() const
{
    int64_t bytes = 0;
    return RaidNumberBytes(FSize, cmbSizeType->currentIndex(), SectorBytes(), bytes) ? bytes : FSize;
}

void TfRaidInfo::SetDriveNumber(int32_t drive)
{
    FDriveNumber = drive;
    UpdateEnabled();
    UpdateState();
}

void TfRaidInfo::UpdateEnabled()
{
    // A missing member can only get a size.
    const bool valid = !Drives.IsWrongNumber(FDriveNumber);
    for (QWidget* w : std::initializer_list<QWidget*>{lblOffset, edOffset, udOffsetUp, udOffsetDown, cmbOffsetType})
        w->setEnabled(valid);
}

void TfRaidInfo::Paint(QLineEdit* edit, bool invalid)
{
    QPalette p = edit->palette();
    // The normal colour comes from the dialog's palette, because the edit's own may still be red
    // from an earlier call.
    p.setColor(QPalette::Text, invalid ? QColor(0xFF, 0, 0) : palette().color(QPalette::Text));
    edit->setPalette(p);
}

void TfRaidInfo::EditChanged(bool offset)
{
    QLineEdit* edit = offset ? edOffset : edSize;
    QComboBox* unit = offset ? cmbOffsetType : cmbSizeType;
    int64_t value = 0;
    const std::string text = edit->text().toStdString();
    // The stored number changes only when the text parses, so Step and the warning go on working
    // with the last valid one.
    if (ParseRaidNumber(text, unit->currentIndex(), SectorBytes(), value)) {
        (offset ? FOffset : FSize) = value;
        (offset ? FOffsetInvalid : FSizeInvalid) = false;
        Paint(edit, false);
        // A negative number shows as the 0 it became.
        if (edit->text().trimmed().startsWith(QLatin1Char('-'))) {
            // Without the blocker this setText would call EditChanged again.
            const QSignalBlocker block(edit);
            edit->setText(QStringLiteral("0"));
        }
    } else {
        // Kept out of the field: the last valid number stays.
        (offset ? FOffsetInvalid : FSizeInvalid) = true;
        Paint(edit, true);
    }
    UpdateState();
}

// Steps the last valid number by whole units, so 5 Kb becomes 6 Kb. If the edit holds invalid
// text, the step replaces it.
void TfRaidInfo::Step(bool offset, int64_t step)
{
    int64_t v = offset ? FOffset : FSize;
    // A step that overflows, or whose byte count RaidNumberBytes rejects, is ignored and the field
    // stays as it was.
    if (__builtin_add_overflow(v, step, &v)) return;
    int64_t bytes = 0;
    if (!RaidNumberBytes(std::max<int64_t>(v, 0), (offset ? cmbOffsetType : cmbSizeType)->currentIndex(), SectorBytes(), bytes))
        return;
    SetField(offset, v);
    UpdateState();
}

bool TfRaidInfo::eventFilter(QObject* watched, QEvent* event)
{
    if ((watched == edOffset || watched == edSize) && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) {
            // Ctrl makes an arrow key count tenfold; returning true keeps the key from the edit
            // itself.
            const int64_t step = (key->key() == Qt::Key_Up ? 1 : -1) * (key->modifiers() & Qt::ControlModifier ? 10 : 1);
            Step(watched == edOffset, step);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TfRaidInfo::UpdateState()
{
    const int64_t disk = DiskSize();
    const int64_t offset = Offset(), size = Size();
    btnReset->setEnabled(!(offset == 0 && size == disk));
    int64_t end = 0;
    // An overflowing sum counts as past the end. Offset 1000 and size 500 on a disk of 1200 end at
    // 1500 and bring up the warning, while an end of exactly 1200 does not. A missing member has
    // no disk to compare with, so it gets no warning.
    const bool beyond = __builtin_add_overflow(offset, size, &end) || end > disk;
    lblAttention->setVisible(!Drives.IsWrongNumber(FDriveNumber) && beyond);
}

// Units go to bytes first, since the numbers written below are bytes. Their signals are blocked so
// the old text is not read in the new unit.
void TfRaidInfo::Reset()
{
    cmbOffsetType->blockSignals(true);
    cmbSizeType->blockSignals(true);
    cmbOffsetType->setCurrentIndex(rsuByte);
    cmbSizeType->setCurrentIndex(rsuByte);
    cmbOffsetType->blockSignals(false);
    cmbSizeType->blockSignals(false);
    SetField(true, 0);
    SetField(false, DiskSize());
    UpdateState();
}

// An invalid edit keeps the dialog open; its red text is the only message.
void TfRaidInfo::TryAccept()
{
    if (FOffsetInvalid || FSizeInvalid) return;
    accept();
}

// The form position is stored after Cancel too, but offset and size are written only on OK. A
// fresh dialog starts in bytes, so the values passed in are shown unconverted.
bool ShowRaidInfo(int64_t& offset, int64_t& size, int32_t driveNumber, QWidget* parent)
{
    TfRaidInfo dialog(parent);
    dialog.SetDriveNumber(driveNumber);
    dialog.SetOffset(offset);
    dialog.SetSize(size);
    RestoreOrStoreFormPos(&dialog, true);
    dialog.OffsetEdit()->setFocus();
    dialog.OffsetEdit()->selectAll();
    const bool ok = dialog.exec() == QDialog::Accepted;
    RestoreOrStoreFormPos(&dialog, false);
    if (!ok) return false;
    offset = dialog.Offset();
    size = dialog.Size();
    return true;
}
