/*
 * Lets the user write a region of a drive to an image file, raw or compressed. The size frame and
 * the path field feed UpdateSpaceRequired and PathChanged, which refresh the space labels and the
 * Save button. Save checks the target, then hands the work to the global Drives object.
 * Drives.CanSave and Drives.OnSaveProgressChanged are shared with that object: SetWorking sets
 * both before the write and resets them after it, and reject clears the flag to ask for a stop. A
 * finished image leaves its path in LastImageFileName, which ShowCreateImage reads for its closing
 * message.
 */
#include "exe/dialogs/uCreateImage.h"

#include <QCheckBox>
#include <QDir>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "engine/discovery/e_uDiskImages.h"
#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/recovery/e_uRecoveryWalk.h"
#include "exe/dialogs/uDiskSize.h"
#include "foundation/gui/uFormPos.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uFunctions.h"
#include "foundation/uMessageHook.h"
#include "foundation/uMessageLoop.h"
#include "foundation/uSettings.h"

// Full path of the last image written to the end. A failed or stopped save leaves the earlier
// value in place.
std::string LastImageFileName;

namespace {

namespace fs = std::filesystem;

QString Text(const std::string& text) { return QString::fromStdString(text); }

constexpr int kProgressSteps = 1000;

// A path of blanks alone becomes empty here, so CanSave and PathChanged treat it as no path.
std::string Trimmed(const QString& text) { return text.trimmed().toStdString(); }

std::string FolderOf(const std::string& path)
{
    // "/a/b.dsk" gives "/a", "/b.dsk" gives "/" rather than an empty string, and a bare "b.dsk"
    // gives ".", the current folder.
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The caption without the characters a file name may not hold.
std::string DefaultName(std::string caption)
{
    // The characters TFiles::RightName refuses, all of them ASCII.
    std::erase_if(caption, [](char c) { return std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos; });
    // Tested after the removal, since a caption made up of refused characters ends up empty.
    // "Disk: A" becomes "Disk A".
    return caption.empty() || TFiles::RightName(caption) != 0 ? std::string("image") : caption;
}

// Bytes free where the file would go: its nearest existing folder; -1 unknown.
int64_t FreeBytesAt(const std::string& path)
{
    std::error_code ec;
    fs::path folder = fs::path(FolderOf(path));
    // Climbs one level at a time: for "/home/u/new/x.dsk" with no "new" folder it settles on
    // "/home/u". The root is its own parent, so the comparison ends the loop there; a relative
    // path can instead run out to an empty one, which also gives -1.
    while (!folder.empty() && !fs::is_directory(folder, ec)) {
        if (folder == folder.parent_path()) return -1;
        folder = folder.parent_path();
    }
    int64_t size = -1;
    return !folder.empty() && TDrives::GetFreeSize(folder.string(), size) ? size : -1;
}

}  // namespace

// Members are initialised in the order the class declares them, not the order written here.
// gbSize_ must therefore be declared before frDiskSize_, and pnProgress_ before pbMain_ and
// lblProgress_, because they are passed on as parents.
TfCreateImage::TfCreateImage(int32_t driveNumber, QWidget* parent)
    : QDialog(parent),
      drive_(driveNumber),
      edPath_(new QLineEdit(this)),
      btnPath_(new QPushButton(QStringLiteral("..."), this)),
      cbCompressData_(new QCheckBox(Text(Lang_s_CreateImage[2]), this)),
      lblSpaceRequired_(new QLabel(this)),
      lblSpaceAvailable_(new QLabel(this)),
      gbSize_(new QGroupBox(Text(" " + Lang_s_CreateImage[6] + " "), this)),
      frDiskSize_(new TfrDiskSize(gbSize_)),
      pnProgress_(new QWidget(this)),
      pbMain_(new QProgressBar(pnProgress_)),
      lblProgress_(new QLabel(QStringLiteral("0%"), pnProgress_)),
      btnSave_(new QPushButton(Text(Lang_e_Controls[3]), this)),
      btnClose_(new QPushButton(Text(Lang_e_Controls[11]), this))
{
    // A wrong number still gives a complete dialog, but the required space stays 0 and so Save
    // stays disabled.
    const bool valid = !Drives.IsWrongNumber(drive_);
    setObjectName(QStringLiteral("fCreateImage"));
    setWindowTitle(Text(FormatLang(Lang_s_CreateImage[0], valid ? Drives.List[drive_].Caption : std::string())));
    auto* layout = new QVBoxLayout(this);
    auto* destination = new QGroupBox(Text(" " + Lang_s_CreateImage[1] + " "), this);
    auto* destinationLayout = new QVBoxLayout(destination);
    auto* pathRow = new QHBoxLayout();
    pathRow->addWidget(edPath_, 1);
    pathRow->addWidget(btnPath_);
    destinationLayout->addLayout(pathRow);
    destinationLayout->addWidget(cbCompressData_);
    destinationLayout->addWidget(lblSpaceRequired_);
    destinationLayout->addWidget(lblSpaceAvailable_);
    (new QVBoxLayout(gbSize_))->addWidget(frDiskSize_);
    auto* progress = new QHBoxLayout(pnProgress_);
    progress->setContentsMargins(0, 0, 0, 0);
    pbMain_->setRange(0, kProgressSteps);
    pbMain_->setTextVisible(false);
    progress->addWidget(pbMain_, 1);
    progress->addWidget(lblProgress_);
    auto* buttons = new QDialogButtonBox(this);
    // The role only places the button. The box's accepted signal is not connected, so the dialog
    // closes with success only when Save itself calls accept.
    buttons->addButton(btnSave_, QDialogButtonBox::AcceptRole);
    buttons->addButton(btnClose_, QDialogButtonBox::RejectRole);
    buttons->addButton(AddHelpButton(this, "using_disk_images.htm"), QDialogButtonBox::HelpRole);
    btnSave_->setDefault(true);
    layout->addWidget(destination);
    layout->addWidget(gbSize_);
    layout->addWidget(pnProgress_);
    layout->addWidget(buttons);

    connect(btnSave_, &QPushButton::clicked, this, [this] { Save(); });
    connect(btnClose_, &QPushButton::clicked, this, [this] { reject(); });
    connect(btnPath_, &QPushButton::clicked, this, [this] { ChoosePath(); });
    connect(cbCompressData_, &QCheckBox::toggled, this, [this] { UpdateSpaceRequired(); });
    connect(edPath_, &QLineEdit::textChanged, this, [this] { PathChanged(); });
    frDiskSize_->OnChanged = [this] { UpdateSpaceRequired(); };

    // The folder used last for images, else the home folder: the setting's
    // default "/" (the root, where a user cannot write) and a folder that is gone count as none.
    std::string folder = SettingMountImageCreate;
    std::error_code ec;
    if (folder.empty() || folder == "/" || !fs::is_directory(folder, ec)) folder = QDir::homePath().toStdString();
    // The file name is appended directly below, so the folder must end in one slash; "/" already
    // does.
    if (folder.back() != '/') folder += '/';
    frDiskSize_->PrepareInfo(true);
    if (valid) {
        Drives.GetInfo(drive_, true, false, false);
        frDiskSize_->SetDisk(Drives.GetSize(drive_, false), Drives.GetBytesPerSector(drive_));
    }
    // The textChanged connection is already in place, so this also runs PathChanged.
    edPath_->setText(Text(folder + DefaultName(valid ? Drives.List[drive_].Caption : std::string()) + ".dsk"));
    SetWorking(false);
    UpdateSpaceRequired();
    PathChanged();
}

TfCreateImage::~TfCreateImage()
{
    // The progress callback holds a pointer to this dialog. Left in place, it would be called on a
    // destroyed object by a later save.
    Drives.CanSave = false;
    Drives.OnSaveProgressChanged = nullptr;
}

std::string TfCreateImage::TargetFile() const
{
    // An empty path is returned as it is, so no name is made out of nothing. Otherwise the result
    // may differ from the typed text, and Save uses it for its checks, its questions and the write
    // alike.
    const std::string path = Trimmed(edPath_->text());
    return path.empty() ? path : ImageFileName(path);
}

bool TfCreateImage::CanSave() const { return !working_ && spaceRequired_ > 0 && !Trimmed(edPath_->text()).empty(); }

void TfCreateImage::UpdateSpaceRequired()
{
    const int64_t bps = Drives.IsWrongNumber(drive_) ? 0 : Drives.GetBytesPerSector(drive_);
    // Sectors times bytes per sector: 2048 sectors of 512 bytes need 1048576 bytes. This must be
    // set before CanSave is asked, which refuses a size of 0. Save later compares the raw file's
    // length with the same value.
    spaceRequired_ = frDiskSize_->SectorsCount() * bps;
    btnSave_->setEnabled(CanSave());
    const int index = cbCompressData_->isChecked() ? 4 : 3;
    lblSpaceRequired_->setText(Text(FormatLang(Lang_s_CreateImage[index], FormatSize(spaceRequired_))));
}

void TfCreateImage::PathChanged()
{
    // Done before the early returns below, because the button depends on the path even when the
    // folder has not changed.
    btnSave_->setEnabled(CanSave());
    const std::string path = Trimmed(edPath_->text());
    const std::string folder = path.empty() ? std::string() : FolderOf(path);
    if (folder.empty()) {
        lastFolder_.clear();
        spaceAvailable_ = -1;
        lblSpaceAvailable_->clear();
        return;
    }
    // Free space is looked up again only when the folder changes, so typing a file name does not
    // query the disk at each key.
    if (folder == lastFolder_) return;
    spaceAvailable_ = FreeBytesAt(path);
    if (spaceAvailable_ < 0) {
        // Forgetting the folder makes the next edit try the lookup again instead of taking the
        // unknown result as settled.
        lastFolder_.clear();
        lblSpaceAvailable_->clear();
        return;
    }
    lastFolder_ = folder;
    lblSpaceAvailable_->setText(Text(FormatLang(Lang_s_CreateImage[5], FormatSize(spaceAvailable_))));
}

void TfCreateImage::ChoosePath()
{
    const QString chosen = QFileDialog::getSaveFileName(this, QString(), edPath_->text(),
                                                        Text(FormatLang("%s (DSK)", Lang_s_CreateImage[7])) +
                                                            QStringLiteral(" (*.dsk)"));
    // An empty result means the user cancelled, and the path in the field stays.
    if (!chosen.isEmpty()) edPath_->setText(Text(ImageFileName(chosen.toStdString())));
}

void TfCreateImage::Save()
{
    if (!CanSave() || Drives.IsWrongNumber(drive_)) return;
    // The file that will really be written, with its ".dsk" name.
    const std::string target = TargetFile();
    const bool compressed = cbCompressData_->isChecked();
    // The required size is that of the uncompressed region, so it is compared only for a raw
    // image. An unknown free space of -1 does not block the save.
    if (!compressed && spaceAvailable_ > 0 && spaceAvailable_ < spaceRequired_) {
        ShowMessageBox(Lang_s_CreateImage[8] + "\n" + Lang_s_CreateImage[9], MB_ICONWARNING, MB_OK);
        return;
    }
    // An image written onto the drive it is made of would overwrite what it reads.
    const std::string& device = Drives.List[drive_].Drive;
    std::error_code ec;
    // Two cases: the folder lies on the device, or the target is the device itself under some
    // path. The existence test comes first because equivalent reports an error for a missing file.
    if (IsFolderOnDevice(FolderOf(target), device) || (fs::exists(target, ec) && fs::equivalent(target, device, ec))) {
        ShowMessageBox(Drives.List[drive_].Caption + ": the image cannot be written to the drive it is made of.",
                       MB_ICONERROR, MB_OK);
        return;
    }
    if (fs::exists(target, ec) &&
        ShowMessageBox(FormatLang(Lang_s_CreateImage[10] + "\n" + Lang_s_CreateImage[11], target), MB_ICONQUESTION,
                       MB_OKCANCEL) != IDOK)
        return;
    // Stored before the write, so the next dialog starts in this folder even if the save fails or
    // is stopped.
    SettingMountImageCreate = FolderOf(target);
    bool ok = false, stopped = false;
    std::string error;
    {
        // Raises Drives.CanSave and installs the progress callback, so it must come before
        // Drives.Save.
        SetWorking(true);
        // The dialog is usable again however the save ends.
        const auto idle = qScopeGuard([this] { SetWorking(false); });
        ProgressChanged(0);
        ProcessMessagesNow();
        const int64_t first = frDiskSize_->FirstSector(), count = frDiskSize_->SectorsCount();
        ok = Drives.Save(drive_, first, count, target, compressed);
        // Must be read inside this block: when the block ends the guard runs SetWorking(false),
        // which clears CanSave, and each save would then look stopped.
        stopped = !Drives.CanSave;
        error = Drives.LastSaveError;
        // A raw image holds every byte of the region; anything less is a failed save.
        if (ok && !stopped && !compressed) {
            const auto written = fs::file_size(target, ec);
            if (ec || int64_t(written) != spaceRequired_) {
                ok = false;
                error = "the image is shorter than the region";
            }
        }
        ProgressChanged(0);
        ProcessMessagesNow();
    }
    if (!ok) {
        ShowMessageBox(target + ": " + (error.empty() ? std::string("save failed") : error), MB_ICONERROR, MB_OK);
        return;
    }
    // A stopped save that reported no failure ends without a message; the dialog stays open for
    // another try.
    if (stopped) return;
    LastImageFileName = target;
    accept();
}

void TfCreateImage::SetWorking(bool working)
{
    // Set first, because CanSave further down reads it to decide on the Save button. While it is
    // true a second Save returns at once.
    working_ = working;
    Drives.CanSave = working;
    for (QWidget* w : std::initializer_list<QWidget*>{edPath_, btnPath_, cbCompressData_, lblSpaceRequired_,
                                                      lblSpaceAvailable_, gbSize_, frDiskSize_})
        w->setEnabled(!working);
    if (working)
        Drives.OnSaveProgressChanged = [this](double p) { ProgressChanged(p); };
    else
        Drives.OnSaveProgressChanged = nullptr;
    // The same button closes the dialog when idle and stops the save while working, so its caption
    // changes with the state.
    btnClose_->setText(Text(Lang_e_Controls[working ? 12 : 11]));
    pnProgress_->setVisible(working);
    btnSave_->setEnabled(CanSave());
    ProcessMessagesNow();
}

void TfCreateImage::ProgressChanged(double fraction)
{
    // Out-of-range fractions are clamped, then both figures are cut off, not rounded: 0.4567 gives
    // position 456 and "45%", and 100% appears only at a full 1.0. Unchanged values are skipped to
    // spare repaints.
    const double f = std::clamp(fraction, 0.0, 1.0);
    const int position = int(std::trunc(kProgressSteps * f));
    if (pbMain_->value() != position) pbMain_->setValue(position);
    const QString text = QStringLiteral("%1%").arg(int(std::trunc(f * 100)));
    if (lblProgress_->text() != text) lblProgress_->setText(text);
}

void TfCreateImage::reject()
{
    // While writing the button stops; the dialog stays open.
    if (working_) {
        // Only clears the flag. Save sees it after Drives.Save returns, and SetWorking(false) then
        // makes the dialog closable again. Escape and the window's close button come through here
        // too.
        if (ShowMessageBox(Lang_e_Message[4], MB_ICONQUESTION, MB_OKCANCEL) == IDOK) Drives.CanSave = false;
        return;
    }
    QDialog::reject();
}

bool ShowCreateImage(int32_t driveNumber, QWidget* parent)
{
    TfCreateImage dialog(driveNumber, parent);
    dialog.adjustSize();
    RestoreOrStoreFormPos(&dialog, true);
    const bool written = dialog.exec() == QDialog::Accepted;
    RestoreOrStoreFormPos(&dialog, false);
    if (!written) return false;
    const size_t slash = LastImageFileName.find_last_of('/');
    // Shows the name without its folder: "/a/b.dsk" gives "b.dsk", and a path with no slash is
    // shown whole.
    ShowMessageBox(FormatLang(Lang_s_CreateImage[12], LastImageFileName.substr(slash == std::string::npos ? 0 : slash + 1)),
                   MB_ICONINFORMATION, MB_OK);
    return true;
}
