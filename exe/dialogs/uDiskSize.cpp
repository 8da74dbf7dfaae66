/*
 * Lets the user choose a whole disk or a run of sectors on it. TDiskRegion keeps the run in whole
 * sectors and converts it to and from the chosen unit, TRegionBar shows it as two handles at
 * fractions from 0 to 1, and TfrDiskSize ties both to the edits. Typing, dragging and the setters
 * change the region, bring the controls in line and then call OnChanged. SetDisk must come before
 * a region is set, because it resets the region to the whole disk. Two helpers fill a disk list
 * and show a volume's extent.
 */
#include "exe/dialogs/uDiskSize.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/drives/e_uDrives.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uFunctions.h"

namespace {

// A number as the edits show it: thousands separators allowed, the locale's decimal separator.
bool ParseNumber(const std::string& text, long double& value)
{
    // The text is rewritten for strtold: with comma and point as separators, "1,234.5" becomes
    // "1234.5". The thousands separator is tested first, so it wins if both are the same.
    std::string plain;
    const std::string& thousands = FormatSettings.ThousandSeparator;
    const std::string& decimal = FormatSettings.DecimalSeparator;
    for (size_t i = 0; i < text.size();) {
        if (!thousands.empty() && text.compare(i, thousands.size(), thousands) == 0) {
            i += thousands.size();
        } else if (!decimal.empty() && text.compare(i, decimal.size(), decimal) == 0) {
            plain += '.';
            i += decimal.size();
        } else {
            plain += text[i++];
        }
    }
    // A cleared edit is no number rather than zero, so the caller keeps the region it had.
    if (plain.empty()) return false;
    char* end = nullptr;
    value = std::strtold(plain.c_str(), &end);
    // The whole text must be used up: "1.2.3" stops at the second point and is refused, as are
    // infinities and negative values.
    return end && *end == '\0' && std::isfinite(value) && value >= 0;
}

}  // namespace

// ---- The region ----

int64_t TDiskRegion::Multiplier() const
{
    // Bytes in one unit. For sectors this is the sector size of the current disk, so the result
    // changes with SetDisk.
    switch (unit_) {
    case suSectors: return bytesPerSector_;
    case suBytes: return 1;
    case suKB: return int64_t(1) << 10;
    case suMB: return int64_t(1) << 20;
    case suGB: return int64_t(1) << 30;
    case suTB: return int64_t(1) << 40;
    }
    return 1;
}

void TDiskRegion::SetDisk(int64_t diskBytes, int64_t bytesPerSector)
{
    // A negative size counts as an empty disk and a missing sector size as 512, which keeps later
    // divisions by the sector size valid.
    diskBytes_ = std::max<int64_t>(0, diskBytes);
    bytesPerSector_ = bytesPerSector > 0 ? bytesPerSector : 512;
    first_ = 0;
    count_ = DiskSectors();
}

int64_t TDiskRegion::ToSectors(long double value) const
{
    // Part sectors are dropped: with 512-byte sectors, 1.5 MB gives 3072 sectors and 1000 bytes
    // give 1.
    const long double sectors = value * (long double)Multiplier() / (long double)bytesPerSector_;
    // Written as a negated test so that a NaN also ends up as 0.
    if (!(sectors >= 0)) return 0;
    // Compared before the cast, since a huge typed value would not fit into int64_t.
    return sectors >= (long double)DiskSectors() ? DiskSectors() : int64_t(sectors);
}

void TDiskRegion::TypeStart(long double value) { SetFirstSector(ToSectors(value)); }

void TDiskRegion::TypeSize(long double value) { SetSectorsCount(ToSectors(value)); }

void TDiskRegion::SetFirstSector(int64_t sector)
{
    // The start wins and the size gives way, so the region never runs past the disk. On 1000
    // sectors, moving a region of 500 to start 800 cuts it to 200.
    first_ = std::clamp<int64_t>(sector, 0, DiskSectors());
    count_ = std::min(count_, DiskSectors() - first_);
}

void TDiskRegion::SetSectorsCount(int64_t count)
{
    // Here the size wins and the start moves back: on 1000 sectors with start 800, a size of 500
    // puts the start at 500.
    count_ = std::clamp<int64_t>(count, 0, DiskSectors());
    first_ = std::min(first_, DiskSectors() - count_);
}

std::string TDiskRegion::InUnit(int64_t sectors) const
{
    const int64_t bytes = sectors * bytesPerSector_;
    if (unit_ == suSectors) return FormatThousands(sectors);
    if (unit_ == suBytes) return FormatThousands(bytes);
    return FormatFloatTrimmed((long double)bytes / (long double)Multiplier(), 15, 2, false);
}

std::string TDiskRegion::StartText() const { return InUnit(first_); }
std::string TDiskRegion::SizeText() const { return InUnit(count_); }

std::string TDiskRegion::DiskText() const
{
    // Uses the disk's byte size itself, not a sector count multiplied back as InUnit does.
    if (unit_ == suBytes) return FormatThousands(diskBytes_);
    if (unit_ == suSectors) return FormatThousands(DiskSectors());
    return FormatFloatTrimmed((long double)diskBytes_ / (long double)Multiplier(), 15, 2, false);
}

// ---- The bar ----

TRegionBar::TRegionBar(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("tbSize"));
    // Move events must arrive with no button held, so that the cursor can change over a handle.
    setMouseTracking(true);
    setMinimumWidth(2 * kHandleWidth + 40);
}

QSize TRegionBar::sizeHint() const { return {240, 22}; }

// The pixels a handle can travel: the width less both handles and a 3-pixel margin at each side.
// At least 1, because mouseMoveEvent divides by it.
int TRegionBar::TrackLength() const { return std::max(1, width() - 2 * kHandleWidth - 6); }

QRect TRegionBar::LeftHandle() const
{
    return {3 + int(std::trunc(start_ * TrackLength())), 0, kHandleWidth, height()};
}

QRect TRegionBar::RightHandle() const
{
    // Shifted by one handle width against the left handle, so equal start and end put the two side
    // by side instead of on top of each other. At 1.0 it stops 3 pixels from the right edge.
    return {3 + kHandleWidth + int(std::trunc(end_ * TrackLength())), 0, kHandleWidth, height()};
}

void TRegionBar::SetRegion(double start, double end)
{
    // Values that are not finite fall back to the full range. The start is settled first because
    // it is the lower limit for the end.
    start_ = std::clamp(std::isfinite(start) ? start : 0.0, 0.0, 1.0);
    end_ = std::clamp(std::isfinite(end) ? end : 1.0, start_, 1.0);
    update();
}

void TRegionBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QPalette& pal = palette();
    const int mid = height() / 2;
    const QRect track(3 + kHandleWidth / 2, mid - 3, width() - 6 - kHandleWidth, 6);
    painter.fillRect(track, pal.color(QPalette::Mid));
    const QRect left = LeftHandle(), right = RightHandle();
    // Handles that touch leave no gap, and the width is kept from going below 0.
    const QRect shaded(left.right() + 1, mid - 5, std::max(0, right.left() - left.right() - 1), 10);
    painter.fillRect(shaded, isEnabled() ? pal.color(QPalette::Highlight) : pal.color(QPalette::Dark));
    for (const QRect& handle : {left, right}) {
        painter.fillRect(handle.adjusted(0, 1, 0, -1), pal.color(QPalette::Button));
        painter.setPen(pal.color(isEnabled() ? QPalette::WindowText : QPalette::Dark));
        painter.drawRect(handle.adjusted(0, 1, -1, -2));
    }
}

void TRegionBar::mousePressEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    dragging_ = 0;
    if (event->button() != Qt::LeftButton) return;
    if (RightHandle().contains(at)) {
        dragging_ = 2;
        // Remembers where inside the handle it was gripped, so the handle does not jump to the
        // pointer on the first move.
        grab_ = at.x() - RightHandle().left();
    } else if (LeftHandle().contains(at)) {
        dragging_ = 1;
        grab_ = at.x() - LeftHandle().left();
    }
}

void TRegionBar::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    const bool overHandle = LeftHandle().contains(at) || RightHandle().contains(at);
    setCursor(dragging_ || overHandle ? Qt::SizeHorCursor : Qt::ArrowCursor);
    if (!dragging_ || !(event->buttons() & Qt::LeftButton)) return;
    const double length = TrackLength();
    double start = start_, end = end_;
    if (dragging_ == 1) {
        // The left handle can go no further than touching the right one.
        const int x = std::clamp(at.x() - grab_, 3, RightHandle().left() - kHandleWidth);
        // The reverse of LeftHandle: on a track of 200 pixels, x = 53 gives 50 / 200 = 0.25.
        start = std::clamp((x - 3) / length, 0.0, end_);
    } else {
        const int x = std::clamp(at.x() - grab_, LeftHandle().right() + 1, width() - 3 - kHandleWidth);
        end = std::clamp((x - 3 - kHandleWidth) / length, start_, 1.0);
    }
    // Pointer moves that leave the handle where it is, such as vertical ones, do not reach the
    // listener.
    if (start == start_ && end == end_) return;
    SetRegion(start, end);
    // The bar already shows the new position here; the listener gets only the end that moved.
    if (OnDragged) OnDragged(dragging_ == 1, dragging_ == 1 ? start : end);
}

void TRegionBar::mouseReleaseEvent(QMouseEvent*) { dragging_ = 0; }

// ---- The frame ----

TfrDiskSize::TfrDiskSize(QWidget* parent)
    : QWidget(parent),
      rbFullData_(new QRadioButton(this)),
      rbPartialContent_(new QRadioButton(this)),
      cmbUnits_(new QComboBox(this)),
      lblStart_(new QLabel(this)),
      lblSize_(new QLabel(this)),
      edStart_(new QLineEdit(this)),
      edSize_(new QLineEdit(this)),
      lblStartData_(new QLabel(QStringLiteral("0"), this)),
      lblEndData_(new QLabel(this)),
      tbSize_(new TRegionBar(this))
{
    auto* layout = new QGridLayout(this);
    layout->addWidget(rbFullData_, 0, 0, 1, 3);
    layout->addWidget(rbPartialContent_, 1, 0, 1, 2);
    layout->addWidget(cmbUnits_, 1, 2);
    layout->addWidget(lblStart_, 2, 0);
    layout->addWidget(edStart_, 2, 1, 1, 2);
    layout->addWidget(lblSize_, 3, 0);
    layout->addWidget(edSize_, 3, 1, 1, 2);
    layout->addWidget(tbSize_, 4, 0, 1, 3);
    layout->addWidget(lblStartData_, 5, 0);
    layout->addWidget(lblEndData_, 5, 2, Qt::AlignRight);
    tbSize_->OnDragged = [this](bool leftHandle, double fraction) { Dragged(leftHandle, fraction); };
    // Six empty entries are added before the signal is connected; PrepareInfo gives them their
    // names. Their order has to match TSizeUnit, as UnitChanged casts the index to it.
    for (int i = 0; i < 6; ++i) cmbUnits_->addItem(QString());
    rbFullData_->setChecked(true);
    // The two radio buttons exclude each other, so watching one of them covers both directions.
    connect(rbFullData_, &QRadioButton::toggled, this, [this] {
        UpdateEnabled();
        if (OnChanged) OnChanged();
    });
    connect(cmbUnits_, &QComboBox::currentIndexChanged, this, [this] { UnitChanged(); });
    connect(edStart_, &QLineEdit::textEdited, this, [this] { Typed(true); });
    connect(edSize_, &QLineEdit::textEdited, this, [this] { Typed(false); });
    // Finishing an edit shows what the region became (clipped, whole sectors).
    connect(edStart_, &QLineEdit::editingFinished, this, [this] { ShowRegion(); });
    connect(edSize_, &QLineEdit::editingFinished, this, [this] { ShowRegion(); });
    // Called by hand to install the first validators and fill the edits, as no index change has
    // been signalled yet.
    UnitChanged();
}

void TfrDiskSize::PrepareInfo(bool fullDataByDefault)
{
    rbFullData_->setText(QString::fromStdString(Lang_s_DiskSize[0]));
    rbPartialContent_->setText(QString::fromStdString(Lang_s_DiskSize[1]));
    lblStart_->setText(QString::fromStdString(Lang_s_DiskSize[2]));
    lblSize_->setText(QString::fromStdString(Lang_s_DiskSize[3]));
    for (int i = 0; i < 6; ++i) cmbUnits_->setItemText(i, QString::fromStdString(Lang_s_DiskSize[size_t(4 + i)]));
    (fullDataByDefault ? rbFullData_ : rbPartialContent_)->setChecked(true);
    cmbUnits_->setCurrentIndex(0);
    // Needed even after setChecked, which signals nothing when the button was already checked.
    UpdateEnabled();
}

void TfrDiskSize::SetFrameEnabled(bool enabled)
{
    enabled_ = enabled;
    UpdateEnabled();
}

void TfrDiskSize::UpdateEnabled()
{
    // An empty disk disables the whole frame, whatever SetFrameEnabled was given.
    const bool any = enabled_ && region_.DiskBytes() > 0;
    rbFullData_->setEnabled(any);
    rbPartialContent_->setEnabled(any);
    const bool part = any && rbPartialContent_->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{cmbUnits_, lblStart_, lblSize_, edStart_, edSize_, lblStartData_,
                                                     lblEndData_, tbSize_})
        w->setEnabled(part);
}

void TfrDiskSize::SetDisk(int64_t diskBytes, int64_t bytesPerSector)
{
    region_.SetDisk(diskBytes, bytesPerSector);
    // The controls are brought in line before OnChanged, so a listener reads the new state.
    ShowRegion();
    UpdateEnabled();
    if (OnChanged) OnChanged();
}

void TfrDiskSize::SetFirstSector(int64_t sector)
{
    region_.SetFirstSector(sector);
    ShowRegion();
    if (OnChanged) OnChanged();
}

void TfrDiskSize::SetSectorsCount(int64_t count)
{
    region_.SetSectorsCount(count);
    ShowRegion();
    if (OnChanged) OnChanged();
}

// With the whole disk chosen, the stored region is passed over but not changed, so going back to
// the partial choice brings it back.
int64_t TfrDiskSize::FirstSector() const { return rbFullData_->isChecked() ? 0 : region_.FirstSector(); }

int64_t TfrDiskSize::SectorsCount() const
{
    return rbFullData_->isChecked() ? region_.DiskSectors() : region_.SectorsCount();
}

void TfrDiskSize::ShowRegion()
{
    // While this is set, Typed returns at once, so texts written by the code are not read back as
    // input.
    updating_ = true;
    edStart_->setText(QString::fromStdString(region_.StartText()));
    edSize_->setText(QString::fromStdString(region_.SizeText()));
    lblEndData_->setText(QString::fromStdString(region_.DiskText()));
    updating_ = false;
    // With no sectors there is nothing to divide by, and the bar shows its full range.
    const double disk = double(region_.DiskSectors());
    if (disk > 0)
        tbSize_->SetRegion(double(region_.FirstSector()) / disk,
                           double(region_.FirstSector() + region_.SectorsCount()) / disk);
    else
        tbSize_->SetRegion(0, 1);
}

void TfrDiskSize::Dragged(bool leftHandle, double fraction)
{
    const int64_t disk = region_.DiskSectors();
    if (disk <= 0) return;
    // Each handle moves its own end of the region; the other end stays on its sector.
    const int64_t at = std::clamp<int64_t>(int64_t(fraction * double(disk)), 0, disk);
    const int64_t first = region_.FirstSector(), last = first + region_.SectorsCount();
    if (leftHandle) {
        // The left handle may not pass the end of the region, so the size cannot go negative.
        // Moving the start of sectors 200 to 700 to 300 gives start 300 and size 400, and the end
        // stays at 700.
        const int64_t newFirst = std::min(at, last);
        region_.SetSectorsCount(0);
        region_.SetFirstSector(newFirst);
        region_.SetSectorsCount(last - newFirst);
    } else {
        region_.SetSectorsCount(std::max(at, first) - first);
    }
    // Only the edits are refreshed, as the bar has already moved its own handle.
    updating_ = true;
    edStart_->setText(QString::fromStdString(region_.StartText()));
    edSize_->setText(QString::fromStdString(region_.SizeText()));
    updating_ = false;
    if (OnChanged) OnChanged();
}

void TfrDiskSize::UnitChanged()
{
    // A list without a selection gives index -1, which becomes the first unit.
    region_.SetUnit(TSizeUnit(std::clamp(cmbUnits_->currentIndex(), 0, 5)));
    // Digits and the thousands separator; the decimal separator only in units above bytes.
    QString allowed = QStringLiteral("[0-9") + QRegularExpression::escape(QString::fromStdString(FormatSettings.ThousandSeparator));
    if (!region_.IsIntegerUnit()) allowed += QRegularExpression::escape(QString::fromStdString(FormatSettings.DecimalSeparator));
    // The star also accepts an empty text, so an edit can be cleared while typing.
    allowed += QStringLiteral("]*");
    for (QLineEdit* edit : {edStart_, edSize_})
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression(allowed), edit));
    // The region keeps its sectors when the unit changes; only the texts are written anew.
    ShowRegion();
}

void TfrDiskSize::Typed(bool start)
{
    if (updating_) return;
    long double value = 0;
    // Text that is not a number yet leaves the last valid region in place.
    if (!ParseNumber((start ? edStart_ : edSize_)->text().toStdString(), value)) return;
    if (start)
        region_.TypeStart(value);
    else
        region_.TypeSize(value);
    // The other edit follows at once; the one being typed in shows the clipped value when it is left.
    updating_ = true;
    (start ? edSize_ : edStart_)->setText(QString::fromStdString(start ? region_.SizeText() : region_.StartText()));
    updating_ = false;
    // ShowRegion is not used here, because it would rewrite the edit being typed in.
    const double disk = double(region_.DiskSectors());
    if (disk > 0)
        tbSize_->SetRegion(double(region_.FirstSector()) / disk,
                           double(region_.FirstSector() + region_.SectorsCount()) / disk);
    if (OnChanged) OnChanged();
}

int32_t FillDiskList(QComboBox& list, int32_t driveNumber)
{
    // A physical drive stands for itself. A wrong number also passes through, is not found in the
    // list and leads to the first entry.
    int32_t disk = driveNumber;
    if (!Drives.IsWrongNumber(driveNumber) && !Drives.IsPhysical(driveNumber)) {
        // A volume: the first physical drive that lists it.
        disk = -1;
        for (int32_t k = 0; k < Drives.Count() && disk < 0; ++k) {
            const std::vector<int32_t>& volumes = Drives.List[k].Volumes;
            if (Drives.IsPhysical(k) && std::find(volumes.begin(), volumes.end(), driveNumber) != volumes.end()) disk = k;
        }
    }
    // Hidden disks are left out, so the returned disk may differ from the one selected; the caller
    // has to compare them. Each entry carries its drive number as data, as its index can differ
    // from it.
    for (int32_t k = 0; k < Drives.Count(); ++k)
        if (Drives.IsPhysical(k) && !Drives.IsHidden(k)) list.addItem(QString::fromStdString(Drives.List[k].Caption), k);
    const int index = list.findData(disk);
    list.setCurrentIndex(index >= 0 ? index : (list.count() > 0 ? 0 : -1));
    return disk;
}

void ShowVolumeRegion(TfrDiskSize& frame, int32_t volume, int32_t disk)
{
    // A physical drive has no extent to show on a disk, and a volume that no disk lists arrives
    // here with disk -1.
    if (Drives.IsWrongNumber(volume) || Drives.IsPhysical(volume) || Drives.IsWrongNumber(disk)) return;
    // Volume sectors are absolute while the frame counts from the disk's start: a volume at 5048
    // on a disk starting at 3000 gives 2048.
    frame.SetFirstSector(Drives.List[volume].FirstSector - Drives.List[disk].FirstSector);
    frame.SetSectorsCount(Drives.List[volume].SectorsCount);
}
