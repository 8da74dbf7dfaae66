/*
 * Takes the choices for a ZIP archive from the user, runs the recovery into it and words the
 * outcome. TfrmZIPOptions keeps part of its state in the shared settings through ApplySettings and
 * answers the rest from its controls. TfrmZIPProgress has to be prepared before a run, then passes
 * the caller's options to RecoverToZip and shows what the callbacks report. The result it keeps
 * has the type that ZipSummaryText turns into a sentence.
 */
#include "exe/wizards/uZIPPages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <cmath>

#include "engine/recovery/e_uRecoveryMasterLink.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uFunctions.h"
#include "foundation/uSettings.h"

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }
// An empty language string means the English fallback is shown, so a caption is not left blank by
// a missing translation.
QString T(const std::string& text, const char* fallback) { return Q(text.empty() ? fallback : text); }

}  // namespace

void KeepOneValidCharacter(QLineEdit* edit)
{
    // Two characters must fit for a moment: the old one and the one typed after it. The handler
    // then cuts the text back to one.
    edit->setMaxLength(2);
    // textEdited reports only the user's edits, so the setText calls below do not run the handler
    // again.
    QObject::connect(edit, &QLineEdit::textEdited, edit, [edit](const QString& text) {
        // The last valid content, kept on the box itself.
        const QString last = edit->property("lastValid").isValid() ? edit->property("lastValid").toString()
                                                                     : QStringLiteral("_");
        // Clearing the box is allowed. The null string stored here still counts as a valid
        // property, so a rejected character typed next leaves the box empty instead of bringing
        // back "_".
        if (text.isEmpty()) {
            edit->setProperty("lastValid", QString());
            return;
        }
        const QString typed = text.right(1);
        const std::u32string c = Utf8ToUtf32(typed.toStdString());
        // Names are checked by the Windows rules on every platform, and control characters below
        // 0x20 are refused too.
        const bool valid = c.size() == 1 && c[0] >= 0x20 && !IsInvalidFileNameChar(c[0], nrWindows);
        edit->setText(valid ? typed : last);
        edit->setProperty("lastValid", edit->text());
    });
}

// Only the number before the first blank counts; a unit written after it is ignored, as unitIndex
// decides. With a comma for thousands, "4,095 MB (FAT32)" and unit 2 become 4095 * 0x100000 =
// 4293918720 bytes, 1 MB under 4 GB.
int64_t ParseVolumeSize(const QString& given, int unitIndex, const QLocale& locale)
{
    QString text = given.trimmed();
    const int blank = text.indexOf(QLatin1Char(' '));
    if (blank >= 0) text = text.left(blank);
    text.remove(locale.groupSeparator());
    // Megabytes are the default, so index 2 and an index outside 0 to 3 both use this multiplier.
    int64_t multiplier = 0x100000;
    if (unitIndex == 0) multiplier = 1;
    if (unitIndex == 1) multiplier = 1024;
    if (unitIndex == 3) multiplier = 0x40000000;
    bool ok = false;
    int64_t result = 0;
    // Whole numbers stay in integers, so large sizes keep their last digits; only a text with a
    // decimal point goes through double.
    if (!text.contains(locale.decimalPoint())) {
        const qlonglong value = locale.toLongLong(text, &ok);
        // Dividing the limit instead of multiplying the value finds an overflow before it happens;
        // a size too large gives 0.
        if (ok && value > 0 && value <= INT64_MAX / multiplier) result = value * multiplier;
    } else {
        const double value = locale.toDouble(text, &ok);
        const double bytes = value * double(multiplier);
        // Halves go to the even neighbour.
        if (ok && bytes > 0 && bytes < 9.2e18) result = int64_t(std::nearbyint(bytes));
    }
    return result > 0 ? result : 0;
}

TfrmZIPOptions::TfrmZIPOptions(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(T(Lang_MasterZIPOptions[2], "File name:"), this));
    auto* row = new QHBoxLayout;
    edPath = new QLineEdit(this);
    btnPath = new QPushButton(QStringLiteral("..."), this);
    row->addWidget(edPath, 1);
    row->addWidget(btnPath);
    layout->addLayout(row);
    cbRestoreFolders = new QCheckBox(T(Lang_MasterZIPOptions[3], "Restore folders structure"), this);
    cbRestoreFolders->setChecked(true);
    layout->addWidget(cbRestoreFolders);
    auto* symbols = new QHBoxLayout;
    cbReplaceSymbols = new QCheckBox(T(Lang_MasterZIPOptions[4], "Replace all unknown symbols in filename with"), this);
    edUnknownSymbols = new QLineEdit(QStringLiteral("_"), this);
    edUnknownSymbols->setFixedWidth(25);
    // The boxes that depend on a check box start disabled to match its unchecked state, because
    // toggled fires only on a change.
    edUnknownSymbols->setEnabled(false);
    KeepOneValidCharacter(edUnknownSymbols);
    symbols->addWidget(cbReplaceSymbols);
    symbols->addWidget(edUnknownSymbols);
    symbols->addStretch(1);
    layout->addLayout(symbols);
    layout->addWidget(new QLabel(T(Lang_MasterZIPOptions[5], "Compression method:"), this));
    auto* methods = new QHBoxLayout;
    rbCompressionStore = new QRadioButton(T(Lang_MasterZIPOptions[6], "Store"), this);
    rbCompressionFast = new QRadioButton(T(Lang_MasterZIPOptions[7], "Fast"), this);
    rbCompressionNormal = new QRadioButton(T(Lang_MasterZIPOptions[8], "Normal"), this);
    rbCompressionBest = new QRadioButton(T(Lang_MasterZIPOptions[9], "Best"), this);
    rbCompressionNormal->setChecked(true);
    // The four radio buttons have the same parent, which makes them exclusive without a button
    // group.
    for (QRadioButton* b : {rbCompressionStore, rbCompressionFast, rbCompressionNormal, rbCompressionBest})
        methods->addWidget(b);
    methods->addStretch(1);
    layout->addLayout(methods);
    auto* volumes = new QHBoxLayout;
    cbVolumes = new QCheckBox(T(Lang_MasterZIPOptions[10], "Split to volumes"), this);
    cmbVolumes = new QComboBox(this);
    cmbVolumes->setEditable(true);
    cmbVolumesType = new QComboBox(this);
    const QString kb = T(Lang_e_General[1], "KB"), mb = T(Lang_e_General[2], "MB");
    // The FAT32 item is written with the locale's own group separator, so it
    // reads back as 4,095 MB everywhere.
    cmbVolumes->addItems({QStringLiteral("100 ") + kb, QStringLiteral("512 ") + kb, QStringLiteral("1 ") + mb,
                          QStringLiteral("5 ") + mb, QStringLiteral("100 ") + mb,
                          Locale.toString(4095) + QLatin1Char(' ') + mb + QStringLiteral(" (FAT32)")});
    cmbVolumes->setCurrentIndex(2);
    // The order is fixed: ParseVolumeSize takes the index in this list as the unit.
    cmbVolumesType->addItems({T(Lang_e_General[0], "bytes"), kb, mb, T(Lang_e_General[3], "GB")});
    cmbVolumesType->setCurrentIndex(2);
    cmbVolumes->setEnabled(false);
    cmbVolumesType->setEnabled(false);
    volumes->addWidget(cbVolumes);
    volumes->addWidget(cmbVolumes);
    volumes->addWidget(cmbVolumesType);
    volumes->addStretch(1);
    layout->addLayout(volumes);
    auto* password = new QHBoxLayout;
    cbPassword = new QCheckBox(T(Lang_MasterZIPOptions[11], "Set password"), this);
    edPassword = new QLineEdit(this);
    edPassword->setEnabled(false);
    password->addWidget(cbPassword);
    password->addWidget(edPassword, 1);
    layout->addLayout(password);
    layout->addStretch(1);

    connect(btnPath, &QPushButton::clicked, this, [this] {
        const std::string name = OnBrowse ? OnBrowse() : std::string();
        if (!name.empty()) edPath->setText(Q(name));
    });
    connect(cbPassword, &QCheckBox::toggled, edPassword, &QWidget::setEnabled);
    connect(cbVolumes, &QCheckBox::toggled, this, [this](bool on) {
        cmbVolumes->setEnabled(on);
        cmbVolumesType->setEnabled(on);
    });
    connect(cbReplaceSymbols, &QCheckBox::toggled, this, [this](bool on) {
        edUnknownSymbols->setEnabled(on);
        // ApplySettings can check this box while the page is still hidden; the focus moves only
        // when the page is on screen.
        if (on && isVisible()) edUnknownSymbols->setFocus();
    });
    // Connected last, so filling the list and choosing its first entry above do not reach
    // VolumesTextChanged.
    connect(cmbVolumes, &QComboBox::currentTextChanged, this, [this](const QString& t) { VolumesTextChanged(t); });
}

// Runs for typed text and for chosen items alike. "4,095 MB (FAT32)" is lowered, cut after the
// first blank to "mb (fat32)" and again to "mb", which selects the MB entry. A word that matches
// no unit leaves the unit as it was, so half-typed text does no harm.
void TfrmZIPOptions::VolumesTextChanged(const QString& given)
{
    // "2 gb" chooses the unit GB; a number alone leaves the unit.
    QString text = given.toLower().trimmed();
    const int blank = text.indexOf(QLatin1Char(' '));
    if (blank < 0) return;
    QString word = text.mid(blank + 1).trimmed();
    const int next = word.indexOf(QLatin1Char(' '));
    if (next >= 0) word = word.left(next);
    for (int i = 0; i < cmbVolumesType->count(); ++i)
        if (cmbVolumesType->itemText(i).toLower() == word) {
            cmbVolumesType->setCurrentIndex(i);
            return;
        }
}

void TfrmZIPOptions::PrepareInfo() { ApplySettings(true); }

// Compression, volumes and password take no part in either direction, so they last only as long as
// the page.
void TfrmZIPOptions::ApplySettings(bool toForm)
{
    if (toForm) {
        edPath->setText(Q(TrimText(SettingMasterZIPFile)));
        cbRestoreFolders->setChecked(SettingMasterRecoveryFolders);
        cbReplaceSymbols->setChecked(SettingMasterRecoveryCanReplaceSymbols);
        const std::u32string symbols = Utf8ToUtf32(SettingMasterRecoveryUnknownSymbols);
        // Only the first character is taken, counted in code points so that one outside ASCII is
        // not split. An empty setting leaves the box as it stands.
        if (!symbols.empty()) edUnknownSymbols->setText(Q(Utf32ToUtf8(symbols.substr(0, 1))));
        return;
    }
    SettingMasterZIPFile = TrimText(edPath->text().toStdString());
    SettingMasterRecoveryFolders = cbRestoreFolders->isChecked();
    SettingMasterRecoveryCanReplaceSymbols = cbReplaceSymbols->isChecked();
    SettingMasterRecoveryUnknownSymbols = edUnknownSymbols->text().toStdString();
}

void TfrmZIPOptions::SetFocusToPath()
{
    if (isVisible()) edPath->setFocus();
}

std::string TfrmZIPOptions::FileName() const { return TrimText(edPath->text().toStdString()); }

TZipCompression TfrmZIPOptions::CompressionMethod() const
{
    if (rbCompressionStore->isChecked()) return zcStore;
    if (rbCompressionFast->isChecked()) return zcFast;
    if (rbCompressionBest->isChecked()) return zcBest;
    return zcNormal;
}

int64_t TfrmZIPOptions::VolumeSize() const
{
    if (!cbVolumes->isChecked()) return 0;
    // The result is 0 both for an unchecked box and for a size that cannot be read.
    return ParseVolumeSize(cmbVolumes->currentText(), cmbVolumesType->currentIndex(), Locale);
}

std::string TfrmZIPOptions::Password() const
{
    if (!cbPassword->isChecked()) return {};
    // Blanks at its edges are part of a password; blanks alone are none.
    const std::string text = edPassword->text().toStdString();
    return TrimText(text).empty() ? std::string() : text;
}

bool TfrmZIPOptions::KeepFolders() const { return cbRestoreFolders->isChecked(); }

TfrmZIPProgress::TfrmZIPProgress(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    lblFile = new QLabel(this);
    // File names are shown as they are; the label's automatic format could take one with tags in
    // it for rich text.
    lblFile->setTextFormat(Qt::PlainText);
    pbMain = new QProgressBar(this);
    pbMain->setRange(0, 100);
    lblProgress = new QLabel(this);
    layout->addWidget(lblFile);
    layout->addWidget(pbMain);
    layout->addWidget(lblProgress);
    layout->addStretch(1);
}

// Has to run before each Recovery, since SetProgress only moves the bar up and would stay at the
// last run's position.
void TfrmZIPProgress::PrepareInfo()
{
    FResult = {};
    pbMain->setValue(0);
    lblProgress->setText(tr("Listing the files..."));
    lblFile->clear();
}

void TfrmZIPProgress::SetProgress(double fraction)
{
    // The fraction is cut, not rounded: 0.999 gives 99, so 100 appears only when the work is
    // complete.
    const int position = int(100 * std::clamp(fraction, 0.0, 1.0));
    // Equal or lower positions are dropped, which spares repaints and keeps the listing message
    // until the first full percent.
    if (position <= pbMain->value()) return;
    pbMain->setValue(position);
    lblProgress->setText(tr("Progress: %1%").arg(position));
}

void TfrmZIPProgress::Recovery(const TSelectedFiles& selection, const TFileFilter& filter,
                               const TZipRecoveryOptions& options, const TZipRecoveryLinks& given)
{
    // The copy lets this page put in its own two callbacks; the other links stay as the caller
    // gave them.
    TZipRecoveryLinks links = given;
    links.OnProgress = [this](double f) { SetProgress(f); };
    links.FileStarted = [this](const std::string& name) { lblFile->setText(Q(name)); };
    FResult = RecoverToZip(RecoveryMasterLink, selection, filter, options, links);
    // A run that failed or was stopped leaves the bar where it got to.
    if (FResult.Succeeded()) SetProgress(1);
}

// An error outranks a stop. With three volumes the text reads like "12 file(s) (3.4 MB) written
// into 3 volumes of a.zip."; a single volume is not counted.
std::string ZipSummaryText(const TZipRecoveryResult& r, const std::string& fileName)
{
    std::string text;
    if (!r.Error.empty())
        text = "The archive was not written: " + r.Error + ". Nothing of it was kept.";
    else if (r.Stopped)
        text = "The archive was stopped; nothing of it was kept.";
    else
        text = std::to_string(r.Files) + " file(s) (" + FormatSize(r.Bytes) + ") written into " +
               (r.Volumes.size() > 1 ? std::to_string(r.Volumes.size()) + " volumes of " : std::string()) + fileName +
               ".";
    // Appended after any of the three outcomes.
    if (!r.Incomplete.empty())
        text += " " + std::to_string(r.Incomplete.size()) + " file(s) are shorter than the catalog says: their source "
                "ended early.";
    return text;
}
