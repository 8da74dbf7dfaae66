/*
 * Builds, fills and applies a modal properties window for a drive, a file or the whole system.
 * ShowProperties creates the window, FillPages picks the pages for the object and fills them from
 * the global Drives and Files lists, and OkClick reads the edits back, checks them and only then
 * stores them. Drives are remembered by identity and looked up when needed. blnPropertiesChanged
 * separates a window the user has edited from one merely filled by code; OkClick applies the
 * volume, physical and file values only when it is set.
 */
#include "exe/properties/uProperties.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/drives/e_uDrives.h"
#include "engine/drives/e_uRaidLayouts.h"
#include "engine/catalog/e_uFileSystems.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/drives/e_uRecognition.h"
#include "exe/hexview/uBinHex.h"
#include "exe/properties/uPropertiesValues.h"
#include "exe/properties/uPropertiesTexts.h"
#include "foundation/gui/uFormPos.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uFunctions.h"
#include "foundation/uHelpLinks.h"
#include "foundation/uMessageHook.h"
#include "foundation/uOnThrow.h"
#include "foundation/uSettings.h"
#include "foundation/uSystemInfo.h"

std::function<void(int64_t, TDetails&)> OnGetDetails;

namespace {

// The window now open, or null. ShowProperties sets it, and a second call is refused as long as it
// is not null.
TfProperties* fProperties = nullptr;

QLineEdit* ReadOnlyEdit(QWidget* parent)
{
    auto* e = new QLineEdit(parent);
    e->setReadOnly(true);
    e->setFrame(false);
    return e;
}

// The validator only filters characters: an empty text or "1,,2" still passes it, so the number
// itself is judged later by ParseTypedCount.
QLineEdit* NumberEdit(QWidget* parent)
{
    auto* e = new QLineEdit(parent);
    // Digits and the group separators of any locale; letters cannot be typed.
    e->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[\\d\\s.,'\\x{2019}\\x{066C}\\x{00A0}\\x{202F}\\x{2009}]*")), e));
    return e;
}

// Rows have no children here, so the expander column is off; uniform heights let Qt measure one
// row instead of each.
QTreeWidget* ListView(QWidget* parent, const QStringList& columns)
{
    auto* v = new QTreeWidget(parent);
    v->setRootIsDecorated(false);
    v->setHeaderLabels(columns);
    v->setUniformRowHeights(true);
    return v;
}

// Lists of values with their numbers; the current value is chosen, appended
// when it is not listed, and "0" goes first.
void FillValueList(QComboBox* box, const std::vector<int64_t>& values, int64_t current)
{
    // Each item carries its number as data, so ChosenValue never has to parse the formatted text
    // back. With 512 and 4096 listed and a current value of 520, 520 is added as the third item
    // and chosen. Clearing, adding and choosing can each emit currentIndexChanged, so connected
    // handlers run while the box is still half filled.
    box->clear();
    for (int64_t v : values) box->addItem(QString::fromStdString(FormatThousands(v)), qlonglong(v));
    if (current == 0) box->insertItem(0, QStringLiteral("0"), qlonglong(0));
    else if (box->findData(qlonglong(current)) < 0)
        box->addItem(QString::fromStdString(FormatThousands(current)), qlonglong(current));
    box->setCurrentIndex(box->findData(qlonglong(current)));
}

const std::vector<int64_t>& SectorSizes()
{
    static const std::vector<int64_t> sizes{512, 4096};
    return sizes;
}

const std::vector<int64_t>& ClusterSectors()
{
    // Doubles from 1 to 65536, which gives 17 entries; the list is built once, on first use.
    static const std::vector<int64_t> counts = [] {
        std::vector<int64_t> c;
        for (int64_t v = 1; v <= 65536; v *= 2) c.push_back(v);
        return c;
    }();
    return counts;
}

// -1 stands for nothing chosen, which keeps it apart from 0, a value a list can really hold.
int64_t ChosenValue(const QComboBox* box)
{
    return box->currentIndex() < 0 ? -1 : box->currentData().toLongLong();
}

QString SizeText(int64_t bytes) { return QString::fromStdString(FormatSizeAndBytes(bytes)); }

// The disks that list `drive` among their volumes, hidden ones left out.
std::vector<uint64_t> ParentPhysicalDrives(const TDriveInfo& drive)
{
    // Volumes holds positions in Drives.List, so the drive is first turned into its own position.
    // A negative position or an LVM drive gives an empty result. What comes back are identities,
    // which FindDrive can resolve later.
    std::vector<uint64_t> result;
    const int32_t self = Drives.List.IndexOf(&drive);
    if (self < 0 || TDrives::IsLVM(drive)) return result;
    for (const TDriveInfo& d : Drives.List)
        if (TDrives::IsPhysical(d) && !TDrives::IsHidden(d) &&
            std::find(d.Volumes.begin(), d.Volumes.end(), self) != d.Volumes.end())
            result.push_back(d.Identity);
    return result;
}

// Null when no listed drive has the identity. The pointer leads into Drives.List itself, so a
// write through it changes the drive that the rest of the program sees.
TDriveInfo* DriveByIdentity(uint64_t identity)
{
    const int32_t n = Drives.FindByIdentity(identity);
    return n < 0 ? nullptr : &Drives.List[size_t(n)];
}

}  // namespace

TfProperties* OpenProperties() { return fProperties; }

// ---- Construction ----------------------------------------------------------------

TfProperties::TfProperties(const TPropertiesInfo& info, bool canEdit, QWidget* parent)
    : QDialog(parent), FPropertiesInfo(info), FCanEdit(canEdit)
{
    setObjectName(QStringLiteral("fProperties"));
    resize(520, 560);
    auto* layout = new QVBoxLayout(this);
    pcMain = new QTabWidget(this);
    layout->addWidget(pcMain, 1);
    BuildHardDrivePage();
    BuildPhysicalPage();
    BuildSystemPage();
    BuildFilePage();
    BuildRaidPage();
    BuildDetailsPage();
    BuildStreamsPage();

    auto* buttons = new QHBoxLayout();
    btnHelp = new QPushButton(PropText(ptHelp), this);
    btnReset = new QPushButton(PropText(ptReset), this);
    btnOk = new QPushButton(PropText(ptOk), this);
    btnCancel = new QPushButton(PropText(ptCancel), this);
    btnOk->setDefault(true);
    buttons->addWidget(btnHelp);
    buttons->addStretch(1);
    buttons->addWidget(btnReset);
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);
    connect(btnHelp, &QPushButton::clicked, this, [] { ShowHelpTopic("using_properties"); });
    AddHelpKey(this, [] { return std::string("using_properties"); });
    connect(btnReset, &QPushButton::clicked, this, [this] { ResetClick(); });
    connect(btnOk, &QPushButton::clicked, this, [this] { OkClick(); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Connected only after the pages and buttons exist, because PageChanged reaches btnReset and
    // compares page pointers.
    connect(pcMain, &QTabWidget::currentChanged, this, [this](int) { PageChanged(); });
    // Hidden until a fill decides that there is something to reset; a window for the system alone
    // keeps it hidden.
    btnReset->setVisible(false);
}

TfProperties::~TfProperties()
{
    // In ShowProperties the window is destroyed before the scope guard runs, so the marker is
    // cleared here first. The comparison leaves it alone when it names another window or none.
    if (fProperties == this) fProperties = nullptr;
    if (ADSViewer) ADSViewer->Close(false);
    // The readers drop what they cached for the streams shown.
    for (const TFileSystemReader* reader : AllFileSystemReaders())
        if (reader->ClearMemory) reader->ClearMemory();
}

// Combo boxes emit currentIndexChanged for choices made by code as well as by the user, so this
// ignores those that come while FFilling is set.
void TfProperties::Changing()
{
    if (!FFilling) blnPropertiesChanged = true;
}

void TfProperties::BuildHardDrivePage()
{
    tsHardDrive = new QWidget(this);
    auto* form = new QFormLayout(tsHardDrive);
    edHardName = new QLineEdit(tsHardDrive);
    edHardName->setReadOnly(true);
    form->addRow(edHardName);
    edHardType = ReadOnlyEdit(tsHardDrive);
    form->addRow(PropText(ptType), edHardType);
    imgHardUsed = new QProgressBar(tsHardDrive);
    // A thousand steps let the bar show tenths of a percent.
    imgHardUsed->setRange(0, 1000);
    edHardUsed = ReadOnlyEdit(tsHardDrive);
    auto* used = new QHBoxLayout();
    used->addWidget(imgHardUsed);
    used->addWidget(edHardUsed);
    form->addRow(PropText(ptUsed), used);
    edHardFree = ReadOnlyEdit(tsHardDrive);
    form->addRow(PropText(ptFree), edHardFree);
    edHardSize = ReadOnlyEdit(tsHardDrive);
    form->addRow(PropText(ptSize), edHardSize);
    cbHardFileSystem = new QComboBox(tsHardDrive);
    form->addRow(PropText(ptFileSystem), cbHardFileSystem);
    edHardFirstSector = NumberEdit(tsHardDrive);
    form->addRow(PropText(ptFirstSector), edHardFirstSector);
    edHardSectorsCount = NumberEdit(tsHardDrive);
    form->addRow(PropText(ptSectorsCount), edHardSectorsCount);
    cbHardBytesPerSector = new QComboBox(tsHardDrive);
    form->addRow(PropText(ptBytesPerSector), cbHardBytesPerSector);
    cbHardSectorsPerCluster = new QComboBox(tsHardDrive);
    lblHardSectorsPerCluster = new QLabel(tsHardDrive);
    form->addRow(lblHardSectorsPerCluster, cbHardSectorsPerCluster);
    edHardClusterSize = ReadOnlyEdit(tsHardDrive);
    lblHardCaptionClusterSize = new QLabel(tsHardDrive);
    form->addRow(lblHardCaptionClusterSize, edHardClusterSize);
    connect(cbHardFileSystem, &QComboBox::currentIndexChanged, this, [this](int) {
        HardFileSystemChange();
        Changing();
    });
    // HardClusterChange calls Changing itself, so these two connections need no call of their own,
    // unlike the file system box above.
    connect(cbHardSectorsPerCluster, &QComboBox::currentIndexChanged, this, [this](int) { HardClusterChange(); });
    connect(cbHardBytesPerSector, &QComboBox::currentIndexChanged, this, [this](int) { HardClusterChange(); });
    // textEdited comes only from typing, not from setText, so filling the edit does not count as a
    // change.
    connect(edHardFirstSector, &QLineEdit::textEdited, this, [this] { Changing(); });
    connect(edHardSectorsCount, &QLineEdit::textEdited, this, [this] { Changing(); });
}

void TfProperties::BuildPhysicalPage()
{
    tsPhysicalDrive = new QWidget(this);
    auto* form = new QFormLayout(tsPhysicalDrive);
    edPhysicalName = ReadOnlyEdit(tsPhysicalDrive);
    cbPhysicalName = new QComboBox(tsPhysicalDrive);
    auto* names = new QVBoxLayout();
    names->addWidget(edPhysicalName);
    names->addWidget(cbPhysicalName);
    form->addRow(names);
    edPhysicalType = ReadOnlyEdit(tsPhysicalDrive);
    form->addRow(PropText(ptType), edPhysicalType);
    edPhysicalSize = ReadOnlyEdit(tsPhysicalDrive);
    form->addRow(PropText(ptSize), edPhysicalSize);
    edPhysicalSectorsCount = NumberEdit(tsPhysicalDrive);
    form->addRow(PropText(ptSectorsCount), edPhysicalSectorsCount);
    cbPhysicalBytesPerSector = new QComboBox(tsPhysicalDrive);
    form->addRow(PropText(ptBytesPerSector), cbPhysicalBytesPerSector);
    edPhysicalSerialNumber = ReadOnlyEdit(tsPhysicalDrive);
    form->addRow(PropText(ptSerialNumber), edPhysicalSerialNumber);
    lblPhysicalDrives = new QLabel(PropText(ptDrives), tsPhysicalDrive);
    form->addRow(lblPhysicalDrives);
    lvPhysicalDrives = ListView(tsPhysicalDrive, {PropText(ptDrive), PropText(ptSizeColumn)});
    form->addRow(lvPhysicalDrives);
    // Picking another disk refills the page with that disk's stored values and is not an edit, so
    // Changing is not called. Nothing typed gets lost: the sector fields are locked whenever there
    // is more than one disk to pick from.
    connect(cbPhysicalName, &QComboBox::currentIndexChanged, this, [this](int) {
        if (FFilling) return;
        if (TDriveInfo* d = ChosenPhysicalDrive()) FillPhysicalDrive(*d, false);
    });
    connect(cbPhysicalBytesPerSector, &QComboBox::currentIndexChanged, this, [this](int) { Changing(); });
    connect(edPhysicalSectorsCount, &QLineEdit::textEdited, this, [this] { Changing(); });
}

void TfProperties::BuildSystemPage()
{
    tsSystem = new QWidget(this);
    auto* v = new QVBoxLayout(tsSystem);
    lblSystemName = new QLabel(tsSystem);
    // Without this QLabel would guess the format, and a name that looks like markup would be drawn
    // as rich text.
    lblSystemName->setTextFormat(Qt::PlainText);
    v->addWidget(lblSystemName);
    auto* form = new QFormLayout();
    edSystemComputer = ReadOnlyEdit(tsSystem);
    form->addRow(PropText(ptComputer), edSystemComputer);
    edSystemUser = ReadOnlyEdit(tsSystem);
    form->addRow(PropText(ptUserName), edSystemUser);
    v->addLayout(form);
    auto* links = new QHBoxLayout();
    // Flat buttons used as links: each turns the stack below to one list, 0 for volumes and 1 for
    // physical drives. The numbers follow the order in which the two lists are added to the stack.
    lblSystemDrives = new QPushButton(PropText(ptSystemDrives), tsSystem);
    lblSystemPhysicalDrives = new QPushButton(PropText(ptSystemPhysicalDrives), tsSystem);
    lblSystemDrives->setFlat(true);
    lblSystemPhysicalDrives->setFlat(true);
    links->addWidget(lblSystemDrives);
    links->addWidget(lblSystemPhysicalDrives);
    links->addStretch(1);
    v->addLayout(links);
    lblSystemListCaption = new QLabel(tsSystem);
    v->addWidget(lblSystemListCaption);
    pnSystemLists = new QStackedWidget(tsSystem);
    lvSystemDrives = ListView(pnSystemLists, {PropText(ptDrive), PropText(ptSizeColumn)});
    lvSystemPhysicalDrives = ListView(pnSystemLists, {PropText(ptDrive), PropText(ptSizeColumn)});
    pnSystemLists->addWidget(lvSystemDrives);
    pnSystemLists->addWidget(lvSystemPhysicalDrives);
    v->addWidget(pnSystemLists, 1);
    connect(lblSystemDrives, &QPushButton::clicked, this, [this] { ShowSystemDrivesList(0); });
    connect(lblSystemPhysicalDrives, &QPushButton::clicked, this, [this] { ShowSystemDrivesList(1); });
}

void TfProperties::BuildFilePage()
{
    tsFile = new QWidget(this);
    auto* form = new QFormLayout(tsFile);
    edFileName = ReadOnlyEdit(tsFile);
    form->addRow(edFileName);
    edFileType = ReadOnlyEdit(tsFile);
    form->addRow(PropText(ptFileType), edFileType);
    edFileStatus = ReadOnlyEdit(tsFile);
    form->addRow(PropText(ptFileStatus), edFileStatus);
    edFileLocation = ReadOnlyEdit(tsFile);
    form->addRow(PropText(ptLocation), edFileLocation);
    edFileSize = ReadOnlyEdit(tsFile);
    // The size row holds two edits, one for reading and this one for typing. ChangeFileSizeClick
    // swaps them, so the typing edit starts hidden.
    edChangeFileSize = NumberEdit(tsFile);
    edChangeFileSize->setVisible(false);
    sbtnChangeFileSize = new QToolButton(tsFile);
    sbtnChangeFileSize->setText(QStringLiteral("..."));
    sbtnChangeFileSize->setToolTip(PropText(ptChangeFileSize));
    auto* size = new QHBoxLayout();
    size->addWidget(edFileSize, 1);
    size->addWidget(edChangeFileSize, 1);
    size->addWidget(sbtnChangeFileSize);
    form->addRow(PropText(ptSize), size);
    edFileOnDisk = ReadOnlyEdit(tsFile);
    lblFileCaptionOnDisk = new QLabel(PropText(ptOnDisk), tsFile);
    form->addRow(lblFileCaptionOnDisk, edFileOnDisk);
    edFileCreated = ReadOnlyEdit(tsFile);
    form->addRow(PropText(ptCreated), edFileCreated);
    edFileModified = ReadOnlyEdit(tsFile);
    form->addRow(PropText(ptModified), edFileModified);
    edFileAccessed = ReadOnlyEdit(tsFile);
    form->addRow(PropText(ptAccessed), edFileAccessed);
    lblFileAttributes = new QLabel(tsFile);
    lblFileAttributes->setTextFormat(Qt::PlainText);
    form->addRow(PropText(ptAttributes), lblFileAttributes);
    connect(sbtnChangeFileSize, &QToolButton::clicked, this, [this] { ChangeFileSizeClick(); });
    connect(edChangeFileSize, &QLineEdit::textEdited, this, [this] { Changing(); });
    connect(edChangeFileSize, &QLineEdit::returnPressed, this, [this] { ChangeFileSizeClick(); });
    // The filter sees a key before the edit does, which lets Escape close the edit instead of the
    // whole window.
    edChangeFileSize->installEventFilter(this);
}

// Only an empty tree is made here; PageChanged calls FillDetailsOnDemand once the tab comes to the
// front, so opening the window does not wait for the details.
void TfProperties::BuildDetailsPage()
{
    tsDetails = new QWidget(this);
    auto* v = new QVBoxLayout(tsDetails);
    lvDetails = new QTreeWidget(tsDetails);
    lvDetails->setHeaderLabels({PropText(ptProperty), PropText(ptValue)});
    lvDetails->setUniformRowHeights(true);
    v->addWidget(lvDetails);
}

// ---- Pages -------------------------------------------------------------------------

TDriveInfo* TfProperties::Drive() const { return FindDrive(FPropertiesInfo.DriveIdentity); }

// Drives handed over in OwnDrives are searched before the global list, so an identity found in
// both gives the caller's own drive. The result is null when neither has it.
TDriveInfo* TfProperties::FindDrive(uint64_t identity) const
{
    if (FPropertiesInfo.OwnDrives)
        for (TDriveInfo& d : *FPropertiesInfo.OwnDrives)
            if (d.Identity == identity) return &d;
    return DriveByIdentity(identity);
}

void TfProperties::AddCaption(const QString& caption) { Captions.push_back(caption); }

void TfProperties::UpdateCaption()
{
    const int i = pcMain->currentIndex();
    // The tab position doubles as the index into Captions, so the order of the AddCaption calls
    // decides which title a tab shows. A tab beyond the end of the list leaves the title as it
    // was.
    if (i >= 0 && size_t(i) < Captions.size()) setWindowTitle(Captions[size_t(i)]);
}

// Greys the button out on pages without values to go back to, and for a file handed over as a
// buffer. Whether the button is shown at all is decided separately by the fills.
void TfProperties::UpdateResetButton()
{
    QWidget* page = pcMain->currentWidget();
    const bool enabled = page == tsHardDrive || page == tsPhysicalDrive || page == tsRaid ||
                         (page == tsFile && FPropertiesInfo.PropertiesObject == poFile);
    btnReset->setEnabled(enabled);
}

void TfProperties::PageChanged()
{
    UpdateCaption();
    UpdateResetButton();
    if (pcMain->currentWidget() == tsDetails) FillDetailsOnDemand();
}

void TfProperties::ShowPages(const std::vector<QWidget*>& pages)
{
    // removeTab takes a page off the tab row but does not delete the widget, so the pages are
    // built once and used again at each refill.
    FFilling = true;
    while (pcMain->count() > 0) pcMain->removeTab(0);
    // A page left out stays a child of the window: hidden, it draws nothing over the tab row.
    for (QWidget* page : {tsHardDrive, tsPhysicalDrive, tsFile, tsSystem, tsRaid, tsDetails, tsADS}) page->hide();
    for (QWidget* page : pages) {
        // The physical and system pages change title with their place: at the front they are the
        // main page and read ptGeneral, behind another page they get a title of their own.
        QString title;
        if (page == tsHardDrive || page == tsFile) title = PropText(ptGeneral);
        else if (page == tsPhysicalDrive) title = pages.front() == page ? PropText(ptGeneral) : PropText(ptPhysicalTab);
        else if (page == tsSystem) title = pages.front() == page ? PropText(ptGeneral) : PropText(ptSystemTab);
        else if (page == tsRaid) title = QStringLiteral("RAID");
        else if (page == tsDetails) title = PropText(ptDetails);
        else if (page == tsADS) title = PropText(ptDataStreams);
        pcMain->addTab(page, title);
    }
    pcMain->setCurrentIndex(0);
    FFilling = false;
}

// useDefaultRaid reaches the volume, physical and RAID fills: false shows the current values, as
// on opening, and true the detected defaults, as on Reset. The result is false when the drive or
// file can no longer be found, and ShowProperties then does not show the window.
bool TfProperties::FillPages(bool useDefaultRaid)
{
    // ShowPages rebuilds the tabs and goes to the first one, so the active tab is remembered here
    // and chosen again at the end if that position still exists.
    const int active = pcMain->currentIndex();
    Captions.clear();
    FFilling = true;
    bool result = true;
    // These flags tell OkClick which pages hold values of this object. They are cleared before
    // each fill, so a page that is not shown is never read back into a drive.
    FVolumeShown = FPhysicalShown = FRaidShown = false;
    switch (FPropertiesInfo.PropertiesObject) {
        case poSystem:
            ShowPages({tsSystem});
            FillSystem();
            break;
        case poDrive: {
            TDriveInfo* drive = Drive();
            if (!drive) {
                result = false;
                break;
            }
            bool raidCanEdit = false;
            const bool raid = HasRaidLayout(*drive, raidCanEdit, Drives.List.IndexOf(drive));
            // Editing the layout needs both the layout's own consent and the right to edit this
            // window; OkClick tests the combined flag before it calls ApplyRaid.
            FRaidCanEdit = raidCanEdit && FCanEdit;
            if (TDrives::IsPhysical(*drive)) {
                // A physical drive is the only entry of its own list, which is the case where
                // FillPhysicalDrives unlocks the sector fields.
                FPhysicalDrives = {drive->Identity};
                std::vector<QWidget*> pages{tsPhysicalDrive};
                if (raid) pages.push_back(tsRaid);
                pages.push_back(tsSystem);
                ShowPages(pages);
                FPhysicalShown = true;
                FillPhysicalDrives(useDefaultRaid);
                if (raid) {
                    FRaidShown = true;
                    FillRaid(useDefaultRaid);
                }
            } else {
                // For a volume the list holds the disks it lies on, plus the physical drives among
                // the caller's own ones. If it stays empty, the physical page is left out.
                FPhysicalDrives = ParentPhysicalDrives(*drive);
                if (FPropertiesInfo.OwnDrives)
                    for (const TDriveInfo& d : *FPropertiesInfo.OwnDrives)
                        if (TDrives::IsPhysical(d) && d.Identity != drive->Identity) FPhysicalDrives.push_back(d.Identity);
                std::vector<QWidget*> pages{tsHardDrive};
                if (raid) pages.push_back(tsRaid);
                if (!FPhysicalDrives.empty()) pages.push_back(tsPhysicalDrive);
                pages.push_back(tsSystem);
                ShowPages(pages);
                FVolumeShown = true;
                FillHardDrive(useDefaultRaid);
                if (raid) {
                    FRaidShown = true;
                    FillRaid(useDefaultRaid);
                }
                if (!FPhysicalDrives.empty()) {
                    FPhysicalShown = true;
                    FillPhysicalDrives(useDefaultRaid);
                }
            }
            FillSystem();
            break;
        }
        case poFile:
        case poFileByBuffer:
            if (!GetCurrentFile()) {
                result = false;
                break;
            }
            ShowPages({tsFile});
            FillFile();
            break;
    }
    if (result) {
        ShowSystemDrivesList(0);
        if (active >= 0 && active < pcMain->count()) pcMain->setCurrentIndex(active);
        UpdateCaption();
        UpdateResetButton();
    }
    FFilling = false;
    // Cleared last on purpose: the fills set combo boxes, whose signals reach Changing, and
    // ShowPages has already put FFilling back to false. From here on only later changes count.
    blnPropertiesChanged = false;
    return result;
}

// ---- Volume page -------------------------------------------------------------------

void TfProperties::FillHardDrive(bool detected)
{
    TDriveInfo* drive = Drive();
    if (!drive) return;
    btnReset->setVisible(FCanEdit);
    if (!detected) ::GetInfo(*drive, true, false, false);
    const TVolumeValues v = detected ? DetectedVolumeValues(*drive) : CurrentVolumeValues(*drive);
    AddCaption(PropText(ptCaption).arg(QString::fromStdString(drive->Caption)));
    edHardName->setText(QString::fromStdString(TDrives::GetVolumeName(*drive)));
    edHardType->setText(QString::fromStdString(TDrives::GetDriveTypeCaption(*drive)));

    cbHardFileSystem->clear();
    // Values without a name are skipped, so row numbers differ from file system numbers; the
    // number itself travels as item data. 0 is left out here and added below only when needed.
    for (int fs = 1; fs < FILE_SYSTEM_LIMIT; ++fs) {
        const std::string name = FileSystemName(TFileSystem(fs));
        if (!name.empty()) cbHardFileSystem->addItem(QString::fromStdString(name), fs);
    }
    // A file system that is not in the list gets an extra first row with the data 0 and the
    // caption for fsUnknown, so the box always has a choice.
    int chosen = cbHardFileSystem->findData(int(v.FileSystem));
    if (chosen < 0) {
        cbHardFileSystem->insertItem(0, QString::fromStdString(TDrives::GetSystemNameBySystem(fsUnknown, true)), 0);
        chosen = 0;
    }
    cbHardFileSystem->setCurrentIndex(chosen);

    const int64_t size = Drives.GetSize(*drive, false);
    const int64_t free = drive->aFreeSize;
    edHardSize->setText(SizeText(size));
    edHardFree->setText(free < 0 ? PropText(ptUnknown) : SizeText(free));
    // Free space below 0 means unknown, and a size of 0 would divide by zero below. In these
    // cases, or when more is free than the drive holds, the text takes the place of the bar.
    const bool bar = size > 0 && free >= 0 && free <= size;
    imgHardUsed->setVisible(bar);
    edHardUsed->setVisible(!bar);
    edHardUsed->setText(PropText(ptUnknown));
    // Counts used space in thousandths: with a size of 1000 and 250 free the bar stands at 1000 -
    // 250 = 750.
    if (bar) imgHardUsed->setValue(int(1000 - (free * 1000) / size));

    edHardFirstSector->setText(QString::fromStdString(FormatThousands(v.FirstSector)));
    edHardSectorsCount->setText(QString::fromStdString(FormatThousands(v.SectorsCount)));
    FillValueList(cbHardBytesPerSector, SectorSizes(), v.BytesPerSector);
    FillValueList(cbHardSectorsPerCluster, ClusterSectors(), v.SectorsPerCluster);

    for (QLineEdit* e : {edHardFirstSector, edHardSectorsCount}) e->setReadOnly(!FCanEdit);
    for (QComboBox* c : {cbHardFileSystem, cbHardBytesPerSector, cbHardSectorsPerCluster}) c->setEnabled(FCanEdit);
    // Both are called once more now that all boxes hold their final values, since the signals
    // during the fill came while some of them were empty or still had old choices.
    HardFileSystemChange();
    HardClusterChange();
}

// Shows the cluster rows only for file systems that have clusters or blocks, and not for an LVM
// drive with an unknown file system. OkClick relies on this: it reads the cluster box only when it
// is not hidden.
void TfProperties::HardFileSystemChange()
{
    const auto fs = TFileSystem(std::max<int64_t>(0, ChosenValue(cbHardFileSystem)));
    TDriveInfo* drive = Drive();
    const bool clusters = HaveClustersOrBlocks(fs) && !(drive && TDrives::IsLVM(*drive) && fs == fsUnknown);
    for (QWidget* w : std::initializer_list<QWidget*>{cbHardSectorsPerCluster, lblHardSectorsPerCluster,
                                                      lblHardCaptionClusterSize, edHardClusterSize})
        w->setVisible(clusters);
    const bool blocks = HaveBlocks(fs);
    lblHardSectorsPerCluster->setText(PropText(blocks ? ptSectorsPerBlock : ptSectorsPerCluster));
    lblHardCaptionClusterSize->setText(PropText(blocks ? ptBlockSize : ptClusterSize));
}

void TfProperties::HardClusterChange()
{
    // Either value is -1 while its box is being refilled, and the size text then stays as it was.
    // Otherwise 512 bytes and 8 sectors give a cluster of 4096 bytes.
    const int64_t bps = ChosenValue(cbHardBytesPerSector), spc = ChosenValue(cbHardSectorsPerCluster);
    if (bps >= 0 && spc >= 0) edHardClusterSize->setText(SizeText(bps * spc));
    Changing();
}

// ---- Physical page -----------------------------------------------------------------

TDriveInfo* TfProperties::ChosenPhysicalDrive() const
{
    // The box holds the identity even when only one disk is known and the box itself is hidden, so
    // this works for one disk as for several.
    if (cbPhysicalName->currentIndex() < 0) return nullptr;
    return FindDrive(cbPhysicalName->currentData().toULongLong());
}

void TfProperties::FillPhysicalDrives(bool detected)
{
    btnReset->setVisible(FCanEdit);
    // Sector values can be changed only when exactly one disk is involved. OkClick checks the
    // read-only state of the edit set here to decide whether the physical values are to be stored.
    const bool one = FPhysicalDrives.size() == 1;
    edPhysicalSectorsCount->setReadOnly(!(FCanEdit && one));
    cbPhysicalBytesPerSector->setEnabled(FCanEdit && one);
    cbPhysicalName->clear();
    for (uint64_t identity : FPhysicalDrives)
        if (const TDriveInfo* d = FindDrive(identity))
            cbPhysicalName->addItem(QString::fromStdString(TDrives::GetVolumeName(*d)), qulonglong(identity));
    // With none or one disk the name stands in a plain edit; from two on the box appears so that
    // the user can choose.
    edPhysicalName->setVisible(FPhysicalDrives.size() < 2);
    cbPhysicalName->setVisible(FPhysicalDrives.size() > 1);
    cbPhysicalName->setCurrentIndex(cbPhysicalName->count() > 0 ? 0 : -1);
    if (TDriveInfo* d = ChosenPhysicalDrive()) FillPhysicalDrive(*d, detected);
}

void TfProperties::FillPhysicalDrive(TDriveInfo& drive, bool detected)
{
    // This also runs when the user picks another disk, when FFilling is false. Setting it keeps
    // the new values from counting as edits, and the former state is put back because a caller may
    // be filling already.
    const bool filling = FFilling;
    FFilling = true;
    AddCaption(PropText(ptCaption).arg(QString::fromStdString(drive.Caption)));
    edPhysicalName->setText(QString::fromStdString(TDrives::GetVolumeName(drive)));
    edPhysicalType->setText(QString::fromStdString(TDrives::GetDriveTypeCaption(drive)));
    edPhysicalSize->setText(SizeText(Drives.GetSize(drive, false)));
    const TDriveDetails& details = drive.Details();
    // Reset shows the defaults kept in the details; nothing is written to the drive until OkClick.
    const int64_t count = detected ? details.DefaultSectorsCount : drive.SectorsCount;
    const int64_t bps = detected ? details.DefaultBytesPerSector : drive.BytesPerSector;
    edPhysicalSectorsCount->setText(QString::fromStdString(FormatThousands(count)));
    FillValueList(cbPhysicalBytesPerSector, SectorSizes(), bps);
    edPhysicalSerialNumber->setText(details.Serial.empty() ? PropText(ptUnknown) : QString::fromStdString(details.Serial));
    lvPhysicalDrives->clear();
    const bool mounted = TDrives::IsMounted(drive);
    lblPhysicalDrives->setVisible(!mounted);
    lvPhysicalDrives->setVisible(!mounted);
    if (!mounted) {
        if (FPropertiesInfo.PhysicalVolumes.empty())
            for (int32_t n : drive.Volumes)
                if (!Drives.IsWrongNumber(n) && !Drives.IsHidden(n))
                    FPropertiesInfo.PhysicalVolumes.push_back(Drives.List[size_t(n)].Identity);
        for (uint64_t identity : FPropertiesInfo.PhysicalVolumes)
            if (TDriveInfo* v = FindDrive(identity))
                new QTreeWidgetItem(lvPhysicalDrives, {QString::fromStdString(v->Caption),
                                                       QString::fromStdString(FormatSize(Drives.GetSize(*v, false)))});
    }
    FFilling = filling;
}

// ---- System page -------------------------------------------------------------------

void TfProperties::FillSystem()
{
    AddCaption(PropText(ptSystemCaption));
    lblSystemName->setText(QString::fromStdString(SystemInfo.OSName));
    edSystemComputer->setText(QString::fromStdString(SystemInfo.ComputerName));
    edSystemUser->setText(QString::fromStdString(SystemInfo.UserName));
    lvSystemDrives->clear();
    lvSystemPhysicalDrives->clear();
    for (int32_t n = 0; n < Drives.Count(); ++n) {
        TDriveInfo& d = Drives.List[size_t(n)];
        // Hidden drives and those that fail IsReally are left out of both lists. What is neither a
        // volume nor an unmounted physical drive is dropped below.
        if (TDrives::IsHidden(d) || !TDrives::IsReally(d)) continue;
        QTreeWidget* list = nullptr;
        if (Drives.IsVolume(n)) list = lvSystemDrives;
        else if (TDrives::IsPhysical(d) && !TDrives::IsMounted(d)) list = lvSystemPhysicalDrives;
        if (!list) continue;
        // For a floppy GetSize is not called and the size column stays empty.
        const QString size = TDrives::IsFloppy(d) ? QString() : QString::fromStdString(FormatSize(Drives.GetSize(d, false)));
        auto* row = new QTreeWidgetItem(list, {QString::fromStdString(d.Caption), size});
        row->setData(0, Qt::UserRole, n);
    }
}

void TfProperties::ShowSystemDrivesList(int which)
{
    pnSystemLists->setCurrentIndex(which);
    lblSystemListCaption->setText(PropText(which == 0 ? ptVolumesCaption : ptPhysicalCaption));
}

// ---- File page ---------------------------------------------------------------------

const TFile* TfProperties::GetCurrentFile() const
{
    // A file handed over as a buffer is used as it is. For poFile the record is fetched from Files
    // on each call and kept in aFile, hence the const_cast. The returned pointer leads to that one
    // buffer, so the next call overwrites what an earlier pointer shows.
    if (FPropertiesInfo.PropertiesObject == poFileByBuffer) return &FPropertiesInfo.aFile;
    if (FPropertiesInfo.PropertiesObject != poFile || Files.IsWrongNumber(FPropertiesInfo.FileNumber)) return nullptr;
    auto& self = const_cast<TfProperties&>(*this);
    self.FPropertiesInfo.aFile = Files.Get(FPropertiesInfo.FileNumber);
    return &FPropertiesInfo.aFile;
}

void TfProperties::FillFile()
{
    const TFile* file = GetCurrentFile();
    if (!file) return;
    const TFileInfo& f = file->FileInfo;
    const bool byBuffer = FPropertiesInfo.PropertiesObject == poFileByBuffer;
    // Only a real file in Files has a default size to go back to, so folders and buffered files
    // get no Reset.
    btnReset->setVisible(!byBuffer && FCanEdit && !f.blnFolder);
    const QString name = QString::fromStdString(f.strName);
    AddCaption(PropText(ptCaption).arg(name));
    edFileName->setText(name);
    // The root entry stands for the drive itself: its type reads as a disk, its size appears only
    // when above 0, and the size on disk is hidden.
    const bool isDrive = TFiles::IsRootDir(f);
    lblFileCaptionOnDisk->setVisible(!isDrive);
    edFileOnDisk->setVisible(!isDrive);
    if (isDrive || f.blnFolder) {
        edFileType->setText(PropText(isDrive ? ptDiskType : ptFolderType));
        edFileSize->setText(isDrive && f.aSize > 0 ? SizeText(f.aSize) : QString());
        edFileOnDisk->clear();
    } else {
        edFileType->setText(QString::fromStdString(Files.GetType(f.strName)));
        edFileSize->setText(SizeText(f.aSize));
        // Filled even though the edit is hidden: OkClick reads the size from here, also when the
        // user never opened it.
        edChangeFileSize->setText(QString::fromStdString(FormatThousands(f.aSize)));
        edFileOnDisk->setText(SizeText(GetFileSizeOnDisk(*file)));
    }
    edFileLocation->setText(QString::fromStdString(FPropertiesInfo.Location));
    // Overwritten matters only for a deleted file; one that is not deleted reads as existing
    // whatever that field says.
    const bool deleted = FPropertiesInfo.IsFileDeleted || f.blnDeleted;
    edFileStatus->setText(PropText(!deleted                       ? ptExisting
                                   : f.Overwritten == owWhole     ? ptOverwritten
                                   : f.Overwritten == owPartly    ? ptPartlyOverwritten
                                                                  : ptDeleted));
    edFileCreated->setText(QString::fromStdString(FormatFileDate("c", f.TimeStamp.dtCreated)));
    edFileModified->setText(QString::fromStdString(FormatFileDate("c", f.TimeStamp.dtModified)));
    // 0 means that no access time is known. The text is then empty, and the loop at the end hides
    // the field.
    edFileAccessed->setText(
        f.TimeStamp.dtAccessed != 0 ? QString::fromStdString(FormatFileDate("c", f.TimeStamp.dtAccessed)) : QString());
    const TDriveInfo* drive = Drives.IsWrongNumber(f.aDriveNumber) ? nullptr : &Drives.List[size_t(f.aDriveNumber)];
    lblFileAttributes->setVisible(drive && FilesHaveAttributes(drive->FileSystem));
    lblFileAttributes->setText(QString::fromStdString(TFiles::GetProperties(*file)));
    // The button also serves as a mark for OkClick, which stores a file size only if it is not
    // hidden.
    sbtnChangeFileSize->setVisible(FCanEdit && FPropertiesInfo.PropertiesObject == poFile && !isDrive && !f.blnFolder);
    if (!f.blnFolder) {
        // Folders have no details or streams. ShowPages has just emptied the tab row, so this
        // cannot add the tab twice.
        pcMain->addTab(tsDetails, PropText(ptDetails));
        FillStreams();
    }
    for (QLineEdit* e : {edFileStatus, edFileLocation, edFileSize, edFileOnDisk, edFileCreated, edFileModified, edFileAccessed})
        if (e->text().trimmed().isEmpty()) e->setVisible(false);
}

// The button and the Return key share this handler, which works in two steps: the first call opens
// the typing edit, the next one parses the text and closes it again. The new size is only shown
// here; Files changes when OkClick stores it.
void TfProperties::ChangeFileSizeClick()
{
    if (!edChangeFileSize->isVisible()) {
        edFileSize->setVisible(false);
        edChangeFileSize->setVisible(true);
        edChangeFileSize->setFocus();
        // While a size is being typed Return has to confirm the number, so OK stops being the
        // default button. Confirming and Escape both make it the default again.
        btnOk->setDefault(false);
        return;
    }
    int64_t value = 0;
    const TTypedNumber parsed = ParseTypedCount(edChangeFileSize->text(), value);
    // After a refused number the edit stays open with its text, so the user can correct it.
    if (parsed != tnOk) {
        ShowMessageBox(TypedNumberMessage(parsed, PropText(ptSize)).toStdString(), MB_ICONWARNING, MB_OK);
        return;
    }
    edFileSize->setText(SizeText(value));
    edChangeFileSize->setText(QString::fromStdString(FormatThousands(value)));
    edChangeFileSize->setVisible(false);
    edFileSize->setVisible(true);
    btnOk->setDefault(true);
}

// Returning true swallows the key, so neither the watched widget nor the window sees it; all other
// events go on to QDialog.
bool TfProperties::eventFilter(QObject* watched, QEvent* event)
{
    // Left to the dialog, Escape would close the whole window as a cancel; here it only closes the
    // size edit.
    if (watched == edChangeFileSize && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        edChangeFileSize->setVisible(false);
        edFileSize->setVisible(true);
        btnOk->setDefault(true);
        return true;
    }
    if (watched == edRaidRotateParity && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Up and Down change the rotation by 1, with Ctrl by 10; Ctrl+Down thus passes -10 to
        // StepRotateParity.
        const int times = key->modifiers() & Qt::ControlModifier ? 10 : 1;
        if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) {
            StepRotateParity(key->key() == Qt::Key_Up ? times : -times);
            return true;
        }
    }
    if (watched == lvRaidDrives && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // With Ctrl held, Up, Down and O trigger the same actions as the commands of the list.
        // Without Ctrl the list keeps its own use of the keys, and other Ctrl combinations pass
        // through.
        if (key->modifiers() & Qt::ControlModifier) {
            if (key->key() == Qt::Key_Up) actRaidUp->trigger();
            else if (key->key() == Qt::Key_Down) actRaidDown->trigger();
            else if (key->key() == Qt::Key_O) actRaidEditInfo->trigger();
            else return QDialog::eventFilter(watched, event);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// ---- Reset and OK ------------------------------------------------------------------

void TfProperties::ResetClick()
{
    // A running analysis blocks Reset, just as OkClick refuses changed values while one runs.
    if (IsAnalysing) {
        ShowMessageBox(PropText(ptAnalysisRuns).toStdString(), MB_ICONWARNING, MB_OK);
        return;
    }
    const int active = pcMain->currentIndex();
    if (FPropertiesInfo.PropertiesObject == poDrive) {
        FillPages(true);
        if (active >= 0 && active < pcMain->count()) pcMain->setCurrentIndex(active);
        // FillPages ends by clearing the flag, so it has to be set after that call; otherwise OK
        // would take the defaults for an untouched window and not store them.
        blnPropertiesChanged = true;
        return;
    }
    if (FPropertiesInfo.PropertiesObject == poFile && !Files.IsWrongNumber(FPropertiesInfo.FileNumber)) {
        // Both edits get the default size: the visible one for the user, the hidden one because
        // OkClick reads it. The record in Files is not touched yet.
        const int64_t size = Files.Get(FPropertiesInfo.FileNumber).FileInfo.DefaultSize;
        edChangeFileSize->setVisible(false);
        edFileSize->setVisible(true);
        edChangeFileSize->setText(QString::fromStdString(FormatThousands(size)));
        edFileSize->setText(SizeText(size));
        blnPropertiesChanged = true;
    }
}

namespace {

// Reads a count edit; on failure tells the user and focuses it.
bool ReadCount(QLineEdit* edit, const QString& field, int64_t& value)
{
    const TTypedNumber parsed = ParseTypedCount(edit->text(), value);
    if (parsed == tnOk) return true;
    ShowMessageBox(TypedNumberMessage(parsed, field).toStdString(), MB_ICONWARNING, MB_OK);
    edit->setFocus();
    // With the text selected, the next key typed replaces the refused number.
    edit->selectAll();
    return false;
}

// The result is always false, so OkClick can show the reason, move the focus and leave in one
// statement. A null focus is allowed.
bool Refuse(const std::string& why, QWidget* focus)
{
    ShowMessageBox(why, MB_ICONWARNING, MB_OK);
    if (focus) focus->setFocus();
    return false;
}

}  // namespace

bool TfProperties::OkClick()
{
    // Without the right to edit, OK merely closes the window. It does so as a reject, so
    // ShowProperties answers false, which means nothing was changed.
    if (!FCanEdit) {
        reject();
        return false;
    }
    // An untouched window may still be closed with OK while an analysis runs.
    if (blnPropertiesChanged && IsAnalysing) {
        ShowMessageBox(PropText(ptAnalysisRuns).toStdString(), MB_ICONWARNING, MB_OK);
        return false;
    }
    TDriveInfo* drive = Drive();
    // Everything typed is read and checked first; nothing is stored while any value is refused.
    TVolumeValues volume;
    // Each of these conditions is worked out once and used twice, first for checking and later for
    // storing, so no value is stored that was not read.
    const bool applyVolume = blnPropertiesChanged && FVolumeShown && drive;
    if (applyVolume) {
        volume.FileSystem = TFileSystem(std::max<int64_t>(0, ChosenValue(cbHardFileSystem)));
        volume.BytesPerSector = int32_t(ChosenValue(cbHardBytesPerSector));
        if (!ReadCount(edHardFirstSector, PropText(ptFirstSector), volume.FirstSector)) return false;
        if (!ReadCount(edHardSectorsCount, PropText(ptSectorsCount), volume.SectorsCount)) return false;
        // isHidden asks whether the box itself was hidden, while isVisible would also be false
        // when another tab is in front. If it is hidden, SectorsPerCluster keeps its initial
        // value.
        if (!cbHardSectorsPerCluster->isHidden()) volume.SectorsPerCluster = std::max<int64_t>(0, ChosenValue(cbHardSectorsPerCluster));
        // The answer is the reason for refusing, or an empty string when the values fit the
        // device.
        const std::string why = CheckVolumeValues(volume, DeviceBytesOf(*drive));
        if (!why.empty()) return Refuse(why, edHardSectorsCount);
    }
    TDriveInfo* physical = FPhysicalShown ? ChosenPhysicalDrive() : nullptr;
    int64_t physicalCount = 0, physicalBps = 0;
    // A read-only edit means several disks or no right to edit, and then the sector values on the
    // page are for reading only.
    const bool applyPhysical = blnPropertiesChanged && physical && !edPhysicalSectorsCount->isReadOnly();
    if (applyPhysical) {
        physicalBps = ChosenValue(cbPhysicalBytesPerSector);
        if (!ReadCount(edPhysicalSectorsCount, PropText(ptSectorsCount), physicalCount)) return false;
        const std::string why = CheckPhysicalValues(physicalCount, int32_t(physicalBps), DeviceBytesOf(*physical));
        if (!why.empty()) return Refuse(why, edPhysicalSectorsCount);
    }
    // Reset and typing both leave their size in edChangeFileSize, so one read serves the two.
    int64_t fileSize = -1;
    const bool applyFile = blnPropertiesChanged && FPropertiesInfo.PropertiesObject == poFile &&
                           !Files.IsWrongNumber(FPropertiesInfo.FileNumber) && !sbtnChangeFileSize->isHidden();
    if (applyFile) {
        if (!ReadCount(edChangeFileSize, PropText(ptSize), fileSize)) return false;
        // A file cannot hold more than its drive: the recovery would read that much.
        const int32_t fileDrive = Files.DriveNumber(FPropertiesInfo.FileNumber);
        // 0 stands for a drive that is not known, and the limit is then not applied. On a drive of
        // 1000 bytes a file of 1001 is refused and one of 1000 accepted.
        const int64_t driveBytes = Drives.IsWrongNumber(fileDrive) ? 0 : Drives.GetSize(fileDrive, false);
        if (driveBytes > 0 && fileSize > driveBytes)
            return Refuse("A file of " + FormatThousands(fileSize) + " bytes does not fit its drive of " +
                              FormatThousands(driveBytes) + " bytes.",
                          edChangeFileSize);
    }

    {
        // Values half applied close the window as a cancel would.
        TOnThrow cancel([this] { reject(); });
        if (applyVolume) ApplyVolumeValues(*drive, volume);
        if (applyPhysical) {
            // Written straight into the drive that FindDrive gave, either one of the caller's own
            // or the one in Drives.List.
            physical->BytesPerSector = int32_t(physicalBps);
            physical->SectorsCount = physicalCount;
        }
        if (FRaidShown && FRaidCanEdit && drive) ApplyRaid(*drive);
        if (applyFile) {
            // The whole record is copied, changed in one field and written back, so the other
            // fields keep their values.
            TFileInfo info = Files.Get(FPropertiesInfo.FileNumber).FileInfo;
            info.aSize = fileSize;
            Files.SetFileInfo(FPropertiesInfo.FileNumber, info);
        }
    }
    // Reached only after everything has been stored; this is what makes ShowProperties answer
    // true.
    accept();
    return true;
}

// ---- Showing ------------------------------------------------------------------------

bool ShowProperties(const TPropertiesInfo& info, bool canEdit, QWidget* parent)
{
    // One window at a time: a call made while one is open gives false and leaves the open one
    // alone.
    if (fProperties) return false;
    if (OnTimePause) OnTimePause();
    // The open-window marker and the paused clock are restored however the window ends.
    const auto closed = qScopeGuard([] {
        fProperties = nullptr;
        if (OnTimeContinue) OnTimeContinue();
    });
    // Declared after the guard and so destroyed before it: the clock goes on only once the window
    // is gone.
    TfProperties window(info, canEdit, parent);
    fProperties = &window;
    // The window is never shown in this case, yet the guard still clears the marker and continues
    // the clock.
    if (!window.FillPages(false)) return false;
    RestoreOrStoreFormPos(&window, true);
    const bool result = window.exec() == QDialog::Accepted;
    RestoreOrStoreFormPos(&window, false);
    return result;
}

// A root entry opens the properties of its drive and so needs a valid drive number. Any other
// entry opens as a file even without a known drive; DriveIdentity then keeps its initial value.
bool ShowPropertiesForEntry(int64_t fileNumber, const std::string& location, bool canEdit, QWidget* parent)
{
    if (Files.IsWrongNumber(fileNumber)) return false;
    const int32_t drive = Files.DriveNumber(fileNumber);
    TPropertiesInfo info;
    if (!Drives.IsWrongNumber(drive)) info.DriveIdentity = Drives.List[size_t(drive)].Identity;
    if (Files.IsRootDir(fileNumber)) {
        if (Drives.IsWrongNumber(drive)) return false;
        info.PropertiesObject = poDrive;
    } else {
        info.PropertiesObject = poFile;
        info.FileNumber = fileNumber;
        info.IsFileDeleted = Files.IsDeleted(fileNumber);
        info.Location = location;
    }
    return ShowProperties(info, canEdit, parent);
}
