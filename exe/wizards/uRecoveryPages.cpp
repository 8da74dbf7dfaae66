/*
 * Builds the pages of a recovery wizard: choice of output, save options, progress and the final
 * report. The first two pages load the global settings into their controls in PrepareInfo and
 * write them back only when ApplySettings(false) is called, so a caller that skips that call loses
 * the user's choices. The progress page takes a total first and then byte counts that add up to a
 * percentage. The last page turns a TRecoveryResult into a summary, a list of problems and, after
 * a good run, an invitation to share. Captions come from the language arrays, with English
 * fallbacks for empty entries, and are set in PrepareInfo rather than in the constructors.
 */
#include "exe/wizards/uRecoveryPages.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QRegularExpressionValidator>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QVBoxLayout>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "foundation/gui/uFormPos.h"
#include "foundation/gui/uMessageBoxes.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uFunctions.h"
#include "foundation/uHelpLinks.h"
#include "foundation/uLanguage.h"
#include "foundation/uSettings.h"

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Unlike LangQ this skips ToDisplayText and stays a std::string, so the result can still serve as
// a format for FormatLang.
std::string Text(const std::string& text, const char* fallback) { return text.empty() ? fallback : text; }

// A language text as it stands (the fallback only while no language is loaded).
QString LangQ(const std::string& text, const char* fallback)
{
    return text.empty() ? QString::fromUtf8(fallback) : ToDisplayText(text);
}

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

// A 72 x 48 picture of an output: the drive, the archive or the network
// icon of the style on a tinted card.
QImage OutputPicture(const QStyle* style, TRecoveryOutput output)
{
    // The enum value is the index into both arrays, so their order has to stay in step with
    // TRecoveryOutput, and a new output needs an entry in each.
    static const QColor tints[3] = {QColor(0xDC, 0xEB, 0xFA), QColor(0xF6, 0xE7, 0xC8), QColor(0xDD, 0xF1, 0xDD)};
    static const QStyle::StandardPixmap icons[3] = {QStyle::SP_DriveHDIcon, QStyle::SP_FileDialogDetailedView,
                                                    QStyle::SP_DriveNetIcon};
    // AnimationStep reads the scan lines of this picture directly as QRgb, so the format must stay
    // a 32-bit one with an opaque alpha byte.
    QImage picture(72, 48, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tints[output]);
    painter.drawRoundedRect(QRectF(4, 2, 64, 44), 8, 8);
    style->standardIcon(icons[output]).paint(&painter, QRect(20, 8, 32, 32));
    return picture;
}

}  // namespace

// The pictures are drawn once, before the first call of Chosen, because StartAnimation takes its
// target from them. The three buttons share one parent, so Qt keeps them exclusive.
TfrmCheckRecoverType::TfrmCheckRecoverType(QWidget* parent) : QWidget(parent)
{
    for (TRecoveryOutput o : {roFolder, roZip, roFtp}) FPictures[o] = OutputPicture(style(), o);
    // A full fade is 128 ticks of 5 ms, about 640 ms if the timer keeps pace.
    tmrAnimation.setInterval(5);
    connect(&tmrAnimation, &QTimer::timeout, this, [this] { AnimationStep(); });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 48, 8, 8);
    rbSave = new QRadioButton(this);
    rbCreateZIP = new QRadioButton(this);
    rbUploadFTP = new QRadioButton(this);
    rbSave->setObjectName(QStringLiteral("rbSave"));
    rbCreateZIP->setObjectName(QStringLiteral("rbCreateZIP"));
    rbUploadFTP->setObjectName(QStringLiteral("rbUploadFTP"));
    for (QRadioButton* b : {rbSave, rbCreateZIP, rbUploadFTP}) layout->addWidget(b);
    layout->addSpacing(32);
    lblComments = new QLabel(this);
    lblComments->setWordWrap(true);
    lblComments->setMinimumHeight(77);
    lblComments->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(lblComments);
    layout->addStretch(1);
    cbRememberMyChoice = new QCheckBox(this);
    cbRememberMyChoice->setObjectName(QStringLiteral("cbRememberMyChoice"));
    layout->addWidget(cbRememberMyChoice);
    // The clicked signal comes from the user only, not from setChecked. Code that selects a button
    // must therefore call Chosen itself, as SetOutput does, or the comment text and the logo stay
    // behind.
    connect(rbSave, &QRadioButton::clicked, this, [this] { Chosen(roFolder); });
    connect(rbCreateZIP, &QRadioButton::clicked, this, [this] { Chosen(roZip); });
    connect(rbUploadFTP, &QRadioButton::clicked, this, [this] { Chosen(roFtp); });
    rbSave->setChecked(true);
    Chosen(roFolder);
}

void TfrmCheckRecoverType::PrepareInfo(bool showRemember)
{
    rbSave->setText(LangQ(Lang_MasterRecoverType[2], "Save to hard disk"));
    rbCreateZIP->setText(LangQ(Lang_MasterRecoverType[4], "Create ZIP archive"));
    rbUploadFTP->setText(LangQ(Lang_MasterRecoverType[6], "Upload via FTP"));
    cbRememberMyChoice->setText(LangQ(Lang_MasterRecoverType[8], "Remember my choice"));
    cbRememberMyChoice->setVisible(showRemember);
    ApplySettings(true);
}

// With toForm the settings go into the controls, otherwise the controls go into the settings. The
// stored type is 1 for ZIP and 2 for FTP; other numbers load as the folder, which is stored as 0.
void TfrmCheckRecoverType::ApplySettings(bool toForm)
{
    if (toForm) {
        SetOutput(SettingMasterRecoveryType == 1 ? roZip : SettingMasterRecoveryType == 2 ? roFtp : roFolder);
        cbRememberMyChoice->setChecked(SettingMasterRecoveryRemember);
        return;
    }
    SettingMasterRecoveryType = Output() == roZip ? 1 : Output() == roFtp ? 2 : 0;
    // isHidden tells whether the box itself was hidden by PrepareInfo, while isVisible would also
    // be false whenever the page is not on screen. A box that was not offered leaves the stored
    // choice alone.
    if (!cbRememberMyChoice->isHidden()) SettingMasterRecoveryRemember = cbRememberMyChoice->isChecked();
}

void TfrmCheckRecoverType::ShowInfo() { Chosen(Output()); }

void TfrmCheckRecoverType::SetOutput(TRecoveryOutput output)
{
    (output == roZip ? rbCreateZIP : output == roFtp ? rbUploadFTP : rbSave)->setChecked(true);
    Chosen(output);
}

// A choice made before there was a logo has not been drawn, so the current one is started here.
// The label is only borrowed: the page changes its pixmap and does not delete it.
void TfrmCheckRecoverType::SetLogo(QLabel* logo)
{
    imgLogo = logo;
    StartAnimation(Output());
}

QImage TfrmCheckRecoverType::Picture(TRecoveryOutput output) const { return FPictures[output]; }

// Sets the target and lets the timer fade the logo towards it through AnimationStep. Calling it
// again in the middle of a fade is fine: the target changes and the count restarts from the
// colours then on show.
void TfrmCheckRecoverType::StartAnimation(TRecoveryOutput output)
{
    if (!imgLogo) return;
    FAnimationTarget = FPictures[output];
    // A label without a pixmap gives an empty image, whose size differs from the target, so it too
    // takes the direct path below. Only equal sizes reach the timer, which AnimationStep needs
    // because it walks both images by the logo's width and height.
    const QImage current = imgLogo->pixmap().toImage();
    if (current.size() != FAnimationTarget.size()) {
        // A logo of another size (the frame's own) takes the picture at once.
        tmrAnimation.stop();
        imgLogo->setPixmap(QPixmap::fromImage(FAnimationTarget));
        return;
    }
    // From what the logo shows now, half faded or not.
    FAnimationIndex = 0;
    tmrAnimation.start();
}

// One tick of the fade; returns true while more ticks are to come. OnIsShowing is optional, and
// when it reports false the fade stops without touching the logo, which may then be showing
// something else.
bool TfrmCheckRecoverType::AnimationStep()
{
    if ((OnIsShowing && !OnIsShowing()) || !imgLogo) {
        tmrAnimation.stop();
        return false;
    }
    ++FAnimationIndex;
    // The last tick copies the target instead of blending. Since the blend cuts fractions off, a
    // channel that is 1 away would never arrive: 1 / 128 * 127 is below 1 and becomes 0.
    if (FAnimationIndex >= 128) {
        imgLogo->setPixmap(QPixmap::fromImage(FAnimationTarget));
        tmrAnimation.stop();
        return false;
    }
    // Each step moves every pixel a share of the way left; as the logo is its
    // own source, the colours come faster the later the step.
    QImage logo = imgLogo->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < logo.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(logo.scanLine(y));
        const auto* target = reinterpret_cast<const QRgb*>(FAnimationTarget.constScanLine(y));
        for (int x = 0; x < logo.width(); ++x) {
            if (row[x] == target[x]) continue;
            // The share is the tick number out of 128, taken from the distance still left. From 0
            // to 100, tick 1 adds int(0.78) = 0 and tick 2 adds int(1.56) = 1; at tick 64 half of
            // the remaining distance goes in one step. The cut is towards zero, so rising and
            // falling channels behave alike and neither overshoots.
            const auto step = [this](int from, int to) { return from + int((to - from) / 128.0 * FAnimationIndex); };
            row[x] = qRgb(step(qRed(row[x]), qRed(target[x])), step(qGreen(row[x]), qGreen(target[x])),
                          step(qBlue(row[x]), qBlue(target[x])));
        }
    }
    imgLogo->setPixmap(QPixmap::fromImage(logo));
    return true;
}

// Brings the logo and the explanation in line with a choice, but does not check a button;
// SetOutput does both.
void TfrmCheckRecoverType::Chosen(TRecoveryOutput output)
{
    StartAnimation(output);
    switch (output) {
    case roZip: lblComments->setText(LangQ(Lang_MasterRecoverType[5], "")); break;
    case roFtp: lblComments->setText(LangQ(Lang_MasterRecoverType[7], "")); break;
    default: lblComments->setText(LangQ(Lang_MasterRecoverType[3], "")); break;
    }
}

// The buttons themselves hold the choice, with no separate field to keep in step. The folder is
// the answer whenever neither of the other two is checked.
TRecoveryOutput TfrmCheckRecoverType::Output() const
{
    if (rbCreateZIP->isChecked()) return roZip;
    if (rbUploadFTP->isChecked()) return roFtp;
    return roFolder;
}

// The signals are connected last, after the labels and boxes that UpdateFree touches have been
// created.
TfrmSaveOptions::TfrmSaveOptions(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    lblPath = new QLabel(this);
    layout->addWidget(lblPath);
    auto* row = new QHBoxLayout;
    edPath = new QLineEdit(this);
    edPath->setObjectName(QStringLiteral("edPath"));
    btnBrowse = new QPushButton(QStringLiteral("..."), this);
    row->addWidget(edPath, 1);
    row->addWidget(btnBrowse);
    layout->addLayout(row);
    cbFolders = new QCheckBox(this);
    cbADS = new QCheckBox(this);
    cbADS->setObjectName(QStringLiteral("cbRecoveryADS"));
    auto* replaceRow = new QHBoxLayout;
    cbReplaceSymbols = new QCheckBox(this);
    cbReplaceSymbols->setObjectName(QStringLiteral("cbReplaceSymbols"));
    edUnknownSymbols = new QLineEdit(QStringLiteral("_"), this);
    edUnknownSymbols->setObjectName(QStringLiteral("edUnknownSymbols"));
    edUnknownSymbols->setFixedWidth(32);
    edUnknownSymbols->setEnabled(false);
    // One character that names may hold; a typed one replaces it.
    edUnknownSymbols->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[^\\\\/:*?\"<>|\\x00-\\x1f]*")), this));
    replaceRow->addWidget(cbReplaceSymbols);
    replaceRow->addWidget(edUnknownSymbols);
    replaceRow->addStretch(1);
    lblRequired = new QLabel(this);
    lblFree = new QLabel(this);
    layout->addWidget(cbFolders);
    layout->addWidget(cbADS);
    layout->addLayout(replaceRow);
    layout->addStretch(1);
    layout->addWidget(lblRequired);
    layout->addWidget(lblFree);
    connect(btnBrowse, &QPushButton::clicked, this, [this] {
        const std::string folder = OnBrowse ? OnBrowse() : std::string();
        // An empty answer leaves the path as it is. Setting a new one fires textChanged, which
        // refreshes the free space and the streams box.
        if (!folder.empty()) edPath->setText(Q(folder));
    });
    // textChanged also fires for setText, so typing, browsing and loading the settings all lead to
    // UpdateFree.
    connect(edPath, &QLineEdit::textChanged, this, [this] { UpdateFree(); });
    connect(cbReplaceSymbols, &QCheckBox::toggled, this, [this](bool on) {
        edUnknownSymbols->setEnabled(on);
        // toggled fires as well when ApplySettings sets the box. The visibility test keeps a page
        // that is not on screen from asking for the focus.
        if (on && isVisible()) edUnknownSymbols->setFocus();
    });
    // With "_" in the field, typing "-" at the end gives "_-", which is cut to "-". textEdited is
    // not sent for setText, so the correction does not call this handler again. A length limit of
    // 1 would refuse the second character instead of replacing the first.
    connect(edUnknownSymbols, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (text.size() > 1) edUnknownSymbols->setText(text.right(1));
    });
}

// Must run before the page is shown, as it supplies the captions and loads the settings. The
// required size is only displayed; it is not compared with the free space here.
void TfrmSaveOptions::PrepareInfo(int64_t required)
{
    lblPath->setText(LangQ(Lang_MasterSaveOptions[2], "Output folder:"));
    cbFolders->setText(LangQ(Lang_MasterSaveOptions[4], "Restore folders structure"));
    cbADS->setText(LangQ(Lang_MasterSaveOptions[5], "Recovery alternate data streams (NTFS only)"));
    cbReplaceSymbols->setText(LangQ(Lang_MasterSaveOptions[6], "Replace all unknown symbols in filename with"));
    ApplySettings(true);
    lblRequired->setText(Q(FormatLang(Text(Lang_MasterSaveOptions[9], "Space required: %s"), Bytes(required))));
    // Called outright because textChanged stays silent when the path is the same as before,
    // although the free space may have changed since.
    UpdateFree();
}

void TfrmSaveOptions::ApplySettings(bool toForm)
{
    if (toForm) {
        // A path of blanks counts as no path. With HOME set to "/home/user" and no language text
        // the default becomes "/home/user/Recovered files/"; without HOME it starts at the root.
        // Nothing is created on disk here.
        std::string path = TrimText(SettingMasterRecoveryPath);
        // No folder yet: one named by the language file in the home folder.
        if (path.empty())
            path = (std::getenv("HOME") ? std::string(std::getenv("HOME")) : std::string()) + "/" +
                   Text(Lang_MasterSaveOptions[8], "Recovered files") + "/";
        edPath->setText(Q(path));
        cbFolders->setChecked(SettingMasterRecoveryFolders);
        cbADS->setChecked(SettingMasterRecoveryADS);
        cbReplaceSymbols->setChecked(SettingMasterRecoveryCanReplaceSymbols);
        // toggled is sent only when the state changes, so the field's enabled state is set here
        // for the other case too.
        edUnknownSymbols->setEnabled(cbReplaceSymbols->isChecked());
        edUnknownSymbols->setText(Q(SettingMasterRecoveryUnknownSymbols));
        return;
    }
    SettingMasterRecoveryPath = Folder();
    SettingMasterRecoveryFolders = cbFolders->isChecked();
    // The box's own state is stored even while it is hidden. A target without streams therefore
    // does not wipe the user's choice; SaveStreams adds the test for hidden when the run asks.
    SettingMasterRecoveryADS = cbADS->isChecked();
    SettingMasterRecoveryCanReplaceSymbols = cbReplaceSymbols->isChecked();
    SettingMasterRecoveryUnknownSymbols = edUnknownSymbols->text().toStdString();
}

std::string TfrmSaveOptions::Folder() const { return TrimText(edPath->text().toStdString()); }
bool TfrmSaveOptions::KeepFolders() const { return cbFolders->isChecked(); }
// Streams where the target keeps them, or takes them as "name:stream" files
// (the box is hidden elsewhere).
bool TfrmSaveOptions::SaveStreams() const { return cbADS->isChecked() && !cbADS->isHidden(); }

// Runs at each change of the path, so it has to cope with half-typed, relative and empty paths. It
// decides both the free space label and whether the streams box is offered.
void TfrmSaveOptions::UpdateFree()
{
    // The free space of the nearest existing folder at or above the path.
    std::error_code ec;
    // The output folder need not exist yet, so the search climbs: from "/mnt/disk/a/b" to
    // "/mnt/disk" if that is the first one present. The root is its own parent, hence the stop
    // there, and a relative name such as "abc" ends as an empty path. The error_code form of
    // exists keeps a failed lookup from throwing.
    std::filesystem::path p(Folder());
    while (!p.empty() && !std::filesystem::exists(p, ec) && p != p.root_path()) p = p.parent_path();
    // The folder last examined is remembered, so typing further below the same existing folder
    // does not repeat the file system checks.
    if (p.string() != FStreamsFolder) {
        FStreamsFolder = p.string();
        // The box stays on offer if the target keeps streams or if the folder's name rules are
        // other than nrPosix. It goes away when neither holds, or when no existing folder was
        // found.
        cbADS->setHidden(p.empty() || (!TargetKeepsStreams(GetTargetKind(p.string())) &&
                                       GetNameRulesForFolder(p.string()) != nrPosix));
    }
    struct statvfs st {};
    // Only absolute paths get a figure. A relative one, or a failed statvfs, clears the label so
    // that no number from an earlier folder remains.
    if (Folder().empty() || Folder().front() != '/' || p.empty() || ::statvfs(p.c_str(), &st) != 0) {
        lblFree->clear();
        return;
    }
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 262144 blocks of
    // 4096 bytes show as "1.0 GB". Both are widened before the multiplication, so the product is
    // formed in 64 bits.
    lblFree->setText(Q(FormatLang(Text(Lang_MasterSaveOptions[10], "Space available: %s"),
                                  Bytes(int64_t(st.f_bavail) * int64_t(st.f_frsize)))));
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

// Call this before the first AddWritten of a run. The bar must go back to 0 here, because
// AddWritten ignores positions that are not above the bar's value and a second run would otherwise
// stay at the old mark.
void TfrmSaveProgress::PrepareInfo(int64_t total)
{
    FTotal = total;
    FWritten = 0;
    pbMain->setValue(0);
    lblProgress->setText(tr("%1% done").arg(0));
    lblRecoveryFile->setText(tr("Preparing..."));
}

// Takes the bytes written since the last call, not a running total.
void TfrmSaveProgress::AddWritten(int64_t bytes)
{
    FWritten += bytes;
    // A total of 0 keeps the bar at 0 instead of dividing by it, and writing more than announced
    // stops at 100%.
    const double fraction = FTotal > 0 ? std::min(1.0, double(FWritten) / double(FTotal)) : 0.0;
    const int position = int(100 * fraction);
    // Small writes mostly leave the whole percentage unchanged, and then nothing is redrawn. With
    // a total of 1000, 251 and 255 bytes are both 25%. The bar also never moves back within a run.
    if (position <= pbMain->value()) return;
    pbMain->setValue(position);
    lblProgress->setText(tr("%1% done").arg(position));
}

void TfrmSaveProgress::ShowFile(const std::string& name) { lblRecoveryFile->setText(tr("Saving %1").arg(Q(name))); }

namespace {

constexpr const char* PRODUCT_NAME = "Tarnwick";
constexpr const char* MAKER_NAME = "Brellmoor";
// The picture a shared post shows, on the maker's website.
constexpr const char* SHARE_PICTURE = "www.brellmoor.com/images/tarnwick-share.png";

}  // namespace

// Builds the address a share button opens. The tags are those of the FShare buttons: 0 and 1 have
// their own case and the rest take the last form, the only one that carries a picture and a title.
std::string ShareAddress(int tag, const std::string& message)
{
    const std::string site = GetWebsiteLink();
    switch (tag) {
    case 0: return "https://www.facebook.com/sharer/sharer.php?u=" + site;
    case 1: return "https://twitter.com/intent/tweet?text=" + message + " " + GetWebsiteUrl();
    default: {
        std::string image = SHARE_PICTURE;
        // rfind with position 0 tests only the start of the string. The constant has no scheme, so
        // one is put in front.
        if (image.rfind("https", 0) != 0) image = "https://" + image;
        return "https://vk.com/share.php?url=" + site + "&title=" + MAKER_NAME + "&description=" + message +
               "&image=" + image;
    }
    }
}

namespace {

constexpr int SHARE_WIDTH = 63, SHARE_HEIGHT = 69, SHARE_GAP = 9;
constexpr int PICTURE_SIZE = 250, SHADOW_HEIGHT = 10;

// The result page's picture: a disk whose files come back, with a check mark.
QPixmap FinishPicture()
{
    QPixmap picture(PICTURE_SIZE, PICTURE_SIZE);
    picture.fill(Qt::white);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient body(0, 60, 0, 200);
    body.setColorAt(0, QColor(0x8A, 0x9C, 0xB8));
    body.setColorAt(1, QColor(0x4A, 0x5D, 0x7E));
    p.setPen(QPen(QColor(0x31, 0x4A, 0x7F), 3));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(30, 70, 190, 130), 16, 16);
    p.setBrush(QColor(0xDD, 0xE3, 0xEE));
    p.drawEllipse(QPointF(110, 135), 48, 48);
    p.setBrush(QColor(0x31, 0x4A, 0x7F));
    p.drawEllipse(QPointF(110, 135), 8, 8);
    // Pages coming out of the disk.
    for (int k = 0; k < 3; ++k) {
        p.setPen(QPen(QColor(0x31, 0x4A, 0x7F), 2));
        p.setBrush(QColor(255, 255, 255));
        p.drawRect(QRectF(150 + 14 * k, 20 + 12 * k, 44, 56));
    }
    p.setPen(QPen(QColor(0x2E, 0x9E, 0x4F), 12, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF({QPointF(150, 200), QPointF(175, 225), QPointF(230, 160)}));
    return picture;
}

// The soft shadow under the picture.
QPixmap FinishShadow()
{
    QPixmap shadow(PICTURE_SIZE, SHADOW_HEIGHT);
    shadow.fill(Qt::white);
    QPainter p(&shadow);
    // The centre lies in the middle of the top edge and the radius is half the width, 125 pixels.
    // The grey therefore reaches white at both ends and merges with the white panel behind it.
    QRadialGradient g(QPointF(PICTURE_SIZE / 2.0, 0), PICTURE_SIZE / 2.0);
    g.setColorAt(0, QColor(0x90, 0x90, 0x90));
    g.setColorAt(1, QColor(255, 255, 255));
    p.fillRect(shadow.rect(), g);
    return shadow;
}

}  // namespace

QPixmap TfrmRecoveryFinish::ShareButtonPicture(int tag, bool hover)
{
    // The services' colours; under the mouse the tile lights up and rises.
    static const QColor colours[3] = {QColor(0x3B, 0x59, 0x98), QColor(0x1D, 0xA1, 0xF2), QColor(0x45, 0x66, 0x8E)};
    static const char* letters[3] = {"f", "t", "vk"};
    // Keeps the index within the two arrays whatever tag is passed.
    const int k = std::clamp(tag, 0, 2);
    QPixmap picture(SHARE_WIDTH, SHARE_HEIGHT);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    // The raised tile sits 5 pixels higher. At rest its shadow ends at 6 + 59 + 3 = 68, just
    // inside the height of 69; a larger shift would be cut off.
    const QRectF tile = hover ? QRectF(2, 1, 59, 59) : QRectF(2, 6, 59, 59);
    if (!hover) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 40));
        p.drawRoundedRect(tile.translated(0, 3), 10, 10);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(hover ? colours[k].lighter(125) : colours[k]);
    p.drawRoundedRect(tile, 10, 10);
    QFont font = p.font();
    font.setBold(true);
    font.setPixelSize(k == 2 ? 24 : 34);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(tile, Qt::AlignCenter, QString::fromLatin1(letters[k]));
    return picture;
}

// Swaps a share button's icon as the mouse enters or leaves it. The event is passed on to the base
// class and not swallowed, so the button still handles it.
bool TfrmRecoveryFinish::eventFilter(QObject* watched, QEvent* event)
{
    for (int tag = 0; tag < 3; ++tag)
        if (watched == FShare[tag] && (event->type() == QEvent::Enter || event->type() == QEvent::Leave))
            FShare[tag]->setIcon(ShareButtonPicture(tag, event->type() == QEvent::Enter));
    return QWidget::eventFilter(watched, event);
}

TfrmRecoveryFinish::TfrmRecoveryFinish(QWidget* parent) : QWidget(parent)
{
    // What the run did comes first, whole; the invitation to share follows it.
    auto* layout = new QVBoxLayout(this);
    lblSummary = new QLabel(this);
    lblSummary->setObjectName(QStringLiteral("lblSummary"));
    // The summary contains folder names and error texts, which must appear as they are and not be
    // read as markup.
    lblSummary->setTextFormat(Qt::PlainText);
    lblSummary->setWordWrap(true);
    lblSummary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblSummary->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QFont summaryFont = lblSummary->font();
    // pixelSize is -1 for a font given in points, so the maximum then yields 14; a larger pixel
    // size is kept.
    summaryFont.setPixelSize(std::max(summaryFont.pixelSize(), 14));
    lblSummary->setFont(summaryFont);
    layout->addWidget(lblSummary);
    lvProblems = new QListWidget(this);
    lvProblems->setObjectName(QStringLiteral("lvProblems"));
    lvProblems->setWordWrap(true);
    lvProblems->setTextElideMode(Qt::ElideNone);
    lvProblems->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    lvProblems->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    layout->addWidget(lvProblems, 1);
    layout->addStretch(0);
    pnShare = new QWidget(this);
    pnShare->setObjectName(QStringLiteral("pnShare"));
    // The picture and its shadow are painted on white, so the panel is filled white as well and
    // their edges do not show.
    pnShare->setAutoFillBackground(true);
    QPalette white = pnShare->palette();
    white.setColor(QPalette::Window, Qt::white);
    pnShare->setPalette(white);
    auto* row = new QHBoxLayout(pnShare);
    row->setContentsMargins(0, 8, 0, 0);
    auto* share = new QVBoxLayout;
    row->addLayout(share, 1);
    auto* image = new QVBoxLayout;
    image->setContentsMargins(24, 0, 0, 0);
    image->setSpacing(0);
    imgMain = new QLabel(pnShare);
    imgMain->setObjectName(QStringLiteral("imgMain"));
    imgMain->setPixmap(FinishPicture());
    imgMain->setFixedSize(PICTURE_SIZE, PICTURE_SIZE);
    imgShadow = new QLabel(pnShare);
    imgShadow->setObjectName(QStringLiteral("imgShadow"));
    imgShadow->setPixmap(FinishShadow());
    imgShadow->setFixedSize(PICTURE_SIZE, SHADOW_HEIGHT);
    image->addWidget(imgMain);
    image->addWidget(imgShadow);
    image->addStretch(1);
    row->addLayout(image);
    share->addStretch(1);
    lblMain = new QLabel(pnShare);
    lblMain->setObjectName(QStringLiteral("lblMain"));
    lblMain->setWordWrap(true);
    lblMain->setAlignment(Qt::AlignCenter);
    QFont big = lblMain->font();
    big.setPixelSize(18);
    lblMain->setFont(big);
    lblMain->setStyleSheet(QStringLiteral("color: #314A7F"));
    share->addWidget(lblMain);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(SHARE_GAP);
    buttons->addStretch(1);
    const char* names[3] = {"Facebook", "Twitter", "VK"};
    for (int tag = 0; tag < 3; ++tag) {
        // A picture button: its picture at rest, the other one under the mouse.
        FShare[tag] = new QPushButton(pnShare);
        FShare[tag]->setObjectName(QString::fromLatin1(names[tag]));
        FShare[tag]->setAccessibleName(QString::fromLatin1(names[tag]));
        FShare[tag]->setFlat(true);
        FShare[tag]->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; background: transparent; }"));
        FShare[tag]->setFixedSize(SHARE_WIDTH, SHARE_HEIGHT);
        FShare[tag]->setIconSize(QSize(SHARE_WIDTH, SHARE_HEIGHT));
        FShare[tag]->setIcon(ShareButtonPicture(tag, false));
        FShare[tag]->setToolTip(QString::fromLatin1(names[tag]));
        FShare[tag]->setCursor(Qt::PointingHandCursor);
        // Needed for the change under the mouse: eventFilter sees Enter and Leave only for objects
        // it is installed on.
        FShare[tag]->installEventFilter(this);
        buttons->addWidget(FShare[tag]);
        // tag is captured by value because the loop variable is gone by the time of a click. The
        // handler reads OnOpen at that moment, so an opener assigned after construction is used.
        connect(FShare[tag], &QPushButton::clicked, this, [this, tag] {
            // bounded(3) gives 0 to 2, so one of the texts 5, 6 and 7 is picked at random for each
            // click and filled with the product name.
            const std::string format = Lang_s_Community[size_t(5 + QRandomGenerator::global()->bounded(3))];
            const std::string address = ShareAddress(tag, FormatLang(format, PRODUCT_NAME));
            if (OnOpen) OnOpen(address);
        });
    }
    buttons->addStretch(1);
    share->addSpacing(24);
    share->addLayout(buttons);
    share->addStretch(1);
    layout->addWidget(pnShare);
    cbAutoClose = new QCheckBox(this);
    cbAutoClose->setObjectName(QStringLiteral("cbAutoClose"));
    layout->addWidget(cbAutoClose);
    // This choice is stored at the click, without an ApplySettings step. PrepareInfo's setChecked
    // does not send clicked, so loading the page does not write the setting.
    connect(cbAutoClose, &QCheckBox::clicked, this, [](bool on) { SettingMasterAutoClose = on; });
    OnOpen = [](const std::string& address) { ShellOpen(address); };
}

// Composes the report sentence by sentence, each only if it applies. The opening sentence ends
// with a blank and the later ones begin with one, so leaving out the sentence between them gives
// two blanks in a row, which the loop at the end reduces.
std::string RecoverySummaryText(const TRecoveryResult& r, const std::string& folder)
{
    const auto T = [](size_t n, const char* fallback) { return Text(Lang_MasterResult[n], fallback); };
    const auto count = [](size_t n) { return std::to_string(n); };
    std::string text;
    // An error takes precedence over a stop, so a run with both is reported as failed only.
    if (!r.Error.empty())
        text = FormatLang(T(0, "The recovery failed: %s."), r.Error) + " ";
    else if (r.Stopped)
        text = T(1, "The recovery was stopped.") + " ";
    // A run that ended early with nothing recovered names no output: an archive is gone then.
    if (r.FilesWritten > 0 || (r.Error.empty() && !r.Stopped))
        text += FormatLang(T(2, "%s file(s) recovered whole (%s) into %s."), std::to_string(r.FilesWritten),
                           Bytes(r.BytesWritten), folder);
    if (r.StreamsWritten > 0)
        text += " " + FormatLang(T(12, "%s alternate data stream(s) of these files written whole (%s)."),
                                 std::to_string(r.StreamsWritten), Bytes(r.StreamBytes));
    if (!r.Incomplete.empty())
        text += " " + FormatLang(T(3, "%s file(s) written incomplete: parts that could not be read are zeros, or are "
                                      "missing."),
                                 count(r.Incomplete.size()));
    if (!r.Overwritten.empty())
        text += " " + FormatLang(T(4, "%s deleted file(s) written although other files overwrote their data, wholly "
                                      "or in part: their contents may be another file's."),
                                 count(r.Overwritten.size()));
    if (!r.Failed.empty())
        text += " " + FormatLang(T(5, "%s file(s) not written (each is named below with its reason)."),
                                 count(r.Failed.size()));
    if (r.Skipped > 0) text += " " + FormatLang(T(6, "%s file(s) skipped."), std::to_string(r.Skipped));
    if (r.StreamsSkipped > 0)
        text += " " + FormatLang(T(7, "%s alternate data stream(s) not saved: the output folder's file system does "
                                      "not keep them."),
                                 std::to_string(r.StreamsSkipped));
    // One blank between sentences, whichever of them are there.
    for (size_t at; (at = text.find("  ")) != std::string::npos;) text.erase(at, 1);
    // Takes off the blank left at the end when an opening sentence stands alone, as after a stop
    // with nothing written.
    return TrimText(text);
}

// Fills the page from a finished run and may be called again for another one. The invitation to
// share also requires that no file failed, while incomplete or overwritten files do not hold it
// back.
void TfrmRecoveryFinish::PrepareInfo(const TRecoveryResult& result, const std::string& folder, bool vCentered)
{
    imgShadow->setVisible(vCentered);
    // Puts the tiles back to their resting picture, whatever the last mouse event left on them.
    for (int tag = 0; tag < 3; ++tag) FShare[tag]->setIcon(ShareButtonPicture(tag, false));
    lblMain->setText(LangQ(Lang_s_Community[4], "Like the result? Tell your friends about us"));
    cbAutoClose->setText(LangQ(Lang_MasterFinish[2], "Close the wizard when done"));
    cbAutoClose->setChecked(SettingMasterAutoClose);
    FShare[2]->setVisible(IsRussianOrUkrainian());
    lblSummary->setText(Q(RecoverySummaryText(result, folder)));
    lvProblems->clear();
    // Adds one line per note, such as "Failed: path: reason". The first argument is the label's
    // index in Lang_MasterResult, and the order of the calls below is the order in the list.
    const auto add = [this](size_t kind, const char* fallback, const std::vector<TRecoveryNote>& notes) {
        const std::string label = Text(Lang_MasterResult[kind], fallback);
        for (const TRecoveryNote& n : notes) lvProblems->addItem(Q(label + ": " + n.Path + ": " + n.Reason));
    };
    add(9, "Incomplete", result.Incomplete);
    add(10, "Overwritten", result.Overwritten);
    add(8, "Failed", result.Failed);
    add(11, "Stream skipped", result.StreamsNotSaved);
    // Runs after all the lines are in, so that each tooltip repeats the full text of its line.
    for (int i = 0; i < lvProblems->count(); ++i) lvProblems->item(i)->setToolTip(lvProblems->item(i)->text());
    lvProblems->setVisible(lvProblems->count() > 0);
    // The invitation only after a run that wrote files and neither failed nor was stopped.
    pnShare->setVisible(result.FilesWritten > 0 && result.Error.empty() && !result.Stopped && result.Failed.empty());
}
