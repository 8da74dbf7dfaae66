#include "exe/wizards/uRecoveryPages.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <sys/statvfs.h>

#include <filesystem>

#include "foundation/uFunctions.h"
#include "foundation/uSettings.h"

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

std::string Bytes(int64_t bytes)
{
    const char* units[] = {"bytes", "KB", "MB", "GB", "TB"};
    double value = double(bytes);
    int unit = 0;
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    char text[64];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, units[unit]);
    return text;
}

}  // namespace

TfrmCheckRecoverType::TfrmCheckRecoverType(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    lblInfo = new QLabel(this);
    rbFolder = new QRadioButton(tr("Save to a folder on a disk"), this);
    rbZip = new QRadioButton(tr("Save into a ZIP archive"), this);
    rbFtp = new QRadioButton(tr("Upload to an FTP server"), this);
    rbFolder->setChecked(true);
    layout->addWidget(lblInfo);
    for (QRadioButton* b : {rbFolder, rbZip, rbFtp}) layout->addWidget(b);
    layout->addStretch(1);
}

void TfrmCheckRecoverType::PrepareInfo(int64_t selectedCount)
{
    lblInfo->setText(tr("%n item(s) selected. Where should they be saved?", nullptr, int(selectedCount)));
}

TRecoveryOutput TfrmCheckRecoverType::Output() const
{
    if (rbZip->isChecked()) return roZip;
    if (rbFtp->isChecked()) return roFtp;
    return roFolder;
}

TfrmSaveOptions::TfrmSaveOptions(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Output folder:"), this));
    auto* row = new QHBoxLayout;
    edPath = new QLineEdit(this);
    edPath->setObjectName(QStringLiteral("edPath"));
    btnBrowse = new QPushButton(tr("Browse..."), this);
    row->addWidget(edPath, 1);
    row->addWidget(btnBrowse);
    layout->addLayout(row);
    cbFolders = new QCheckBox(tr("Keep the folder structure"), this);
    cbADS = new QCheckBox(tr("Also save alternate data streams"), this);
    lblRequired = new QLabel(this);
    lblFree = new QLabel(this);
    for (QWidget* w : std::initializer_list<QWidget*>{cbFolders, cbADS, lblRequired, lblFree}) layout->addWidget(w);
    layout->addStretch(1);
    connect(btnBrowse, &QPushButton::clicked, this, [this] {
        const std::string folder = OnBrowse ? OnBrowse() : std::string();
        if (!folder.empty()) edPath->setText(Q(folder));
    });
    connect(edPath, &QLineEdit::textChanged, this, [this] { UpdateFree(); });
}

void TfrmSaveOptions::PrepareInfo(int64_t required)
{
    ApplySettings(true);
    lblRequired->setText(tr("Space required: %1").arg(Q(Bytes(required))));
    UpdateFree();
}

void TfrmSaveOptions::ApplySettings(bool toForm)
{
    if (toForm) {
        edPath->setText(Q(SettingMasterRecoveryPath));
        cbFolders->setChecked(SettingMasterRecoveryFolders);
        cbADS->setChecked(SettingMasterRecoveryADS);
        return;
    }
    SettingMasterRecoveryPath = Folder();
    SettingMasterRecoveryFolders = cbFolders->isChecked();
    SettingMasterRecoveryADS = cbADS->isChecked();
}

std::string TfrmSaveOptions::Folder() const { return TrimText(edPath->text().toStdString()); }
bool TfrmSaveOptions::KeepFolders() const { return cbFolders->isChecked(); }
bool TfrmSaveOptions::SaveStreams() const { return cbADS->isChecked(); }

void TfrmSaveOptions::UpdateFree()
{
    // The free space of the nearest existing folder at or above the path.
    std::error_code ec;
    std::filesystem::path p(Folder());
    while (!p.empty() && !std::filesystem::exists(p, ec) && p != p.root_path()) p = p.parent_path();
    struct statvfs st {};
    if (Folder().empty() || p.empty() || ::statvfs(p.c_str(), &st) != 0) {
        lblFree->setText(tr("Free space: unknown"));
        return;
    }
    lblFree->setText(tr("Free space: %1").arg(Q(Bytes(int64_t(st.f_bavail) * int64_t(st.f_frsize)))));
}

TfrmSaveProgress::TfrmSaveProgress(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    lblRecoveryFile = new QLabel(this);
    pbMain = new QProgressBar(this);
    pbMain->setRange(0, 100);
    lblProgress = new QLabel(this);
    layout->addWidget(lblRecoveryFile);
    layout->addWidget(pbMain);
    layout->addWidget(lblProgress);
    layout->addStretch(1);
}

void TfrmSaveProgress::PrepareInfo(int64_t total)
{
    FTotal = total;
    FWritten = 0;
    pbMain->setValue(0);
    lblProgress->setText(tr("%1% done").arg(0));
    lblRecoveryFile->setText(tr("Preparing..."));
}

void TfrmSaveProgress::AddWritten(int64_t bytes)
{
    FWritten += bytes;
    const double fraction = FTotal > 0 ? std::min(1.0, double(FWritten) / double(FTotal)) : 0.0;
    const int position = int(100 * fraction);
    if (position <= pbMain->value()) return;
    pbMain->setValue(position);
    lblProgress->setText(tr("%1% done").arg(position));
}

void TfrmSaveProgress::ShowFile(const std::string& name) { lblRecoveryFile->setText(tr("Saving %1").arg(Q(name))); }

TfrmRecoveryFinish::TfrmRecoveryFinish(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    lblSummary = new QLabel(this);
    lblSummary->setWordWrap(true);
    lvProblems = new QListWidget(this);
    layout->addWidget(lblSummary);
    layout->addWidget(lvProblems, 1);
}

std::string RecoverySummaryText(const TRecoveryResult& r, const std::string& folder)
{
    std::string text;
    if (!r.Error.empty())
        text = "The recovery failed: " + r.Error + ". ";
    else if (r.Stopped)
        text = "The recovery was stopped. ";
    text += std::to_string(r.FilesWritten) + " file(s) recovered whole (" + Bytes(r.BytesWritten) + ") into " +
            folder + ".";
    if (!r.Incomplete.empty())
        text += " " + std::to_string(r.Incomplete.size()) +
                " file(s) written incomplete: parts that could not be read are zeros, or are missing.";
    if (!r.Overwritten.empty())
        text += " " + std::to_string(r.Overwritten.size()) +
                " deleted file(s) written although other files overwrote their data, wholly or in part: "
                "their contents may be another file's.";
    if (!r.Failed.empty()) text += " " + std::to_string(r.Failed.size()) + " file(s) could not be written.";
    if (r.Skipped > 0) text += " " + std::to_string(r.Skipped) + " file(s) skipped.";
    return text;
}

void TfrmRecoveryFinish::PrepareInfo(const TRecoveryResult& result, const std::string& folder)
{
    lblSummary->setText(Q(RecoverySummaryText(result, folder)));
    lvProblems->clear();
    for (const TRecoveryNote& n : result.Failed) lvProblems->addItem(Q("Failed: " + n.Path + ": " + n.Reason));
    for (const TRecoveryNote& n : result.Incomplete)
        lvProblems->addItem(Q("Incomplete: " + n.Path + ": " + n.Reason));
    for (const TRecoveryNote& n : result.Overwritten)
        lvProblems->addItem(Q("Overwritten: " + n.Path + ": " + n.Reason));
    lvProblems->setVisible(lvProblems->count() > 0);
}
