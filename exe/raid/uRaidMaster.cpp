/*
 * Runs the RAID wizard: the user picks a method, member disks, controller makers or a manual
 * layout, and the arrays built go into the drive list. TfRaidMaster makes a page when it is first
 * needed; its Next and Back handlers ask unit functions which page or action follows. A search
 * runs inside NextClick and feeds the progress page through callbacks; that page's configurations
 * then go to the result page, whose checked ones BuildRaids adds. Pages report back through
 * callbacks such as OnSetNextEnabled, which count only while the page is current. The global
 * IsAnalysing is set during a search and cleared by a stop.
 */
#include "exe/raid/uRaidMaster.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QScopeGuard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <map>
#include <set>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFileSystems.h"
#include "engine/discovery/e_uSubDrives.h"
#include "engine/raid/e_uRaidVendors.h"
#include "exe/hexview/uHexViewer.h"
#include "exe/raid/uRaidGraphics.h"
#include "exe/properties/uProperties.h"
#include "exe/wizards/uWizardFrame.h"
#include "foundation/gui/uApplication.h"
#include "foundation/gui/uFormPos.h"
#include "foundation/gui/uMessageBoxes.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uFunctions.h"
#include "foundation/uLanguage.h"
#include "foundation/uMessageHook.h"
#include "foundation/uMessageLoop.h"
#include "foundation/uSettings.h"

// Points at the wizard while it runs and is null otherwise. ShowRaidMaster uses it to refuse a
// second wizard.
TfRaidMaster* fRaidMaster = nullptr;

namespace {
// The identities of the arrays the last wizard run built, for the test dump.
std::vector<uint64_t> LastBuilt;
}  // namespace

// The identities stay from the last build that had something to add; the next such build clears
// and refills the same vector, so a caller that needs the old values must copy them.
const std::vector<uint64_t>& RaidMasterLastBuilt() { return LastBuilt; }

namespace {

// Language strings may be empty, for instance when a language lacks the entry, so each caption
// brings its own English fallback.
QString T(const std::string& text, const char* fallback) { return QString::fromStdString(text.empty() ? fallback : text); }
QString Q(const std::string& text) { return QString::fromStdString(text); }

// The window placement, kept while the program runs.
QRect RaidMasterRect;
// Kept apart from the rectangle: a maximized window leaves RaidMasterRect alone, so the size to
// restore to is still the last normal one.
bool RaidMasterMaximized = false;

// The question is a replaceable function, so a caller can answer in place of a message box. The
// wizard hands its own Ask down to the pages that ask something.
TRaidAsk DefaultAsk()
{
    return [](const std::string& text, int icon, int buttons) { return QtShowMessageBox(text, icon, buttons); };
}

// A mounted image is named by its caption alone. Any other drive gets its drive text first: with
// Drive "1" and Caption "Data" the result is "Disk 1 (Data)". The number must be valid, as it
// indexes the list without a check.
std::string DiskCaption(int32_t n)
{
    const TDriveInfo& d = Drives.List[size_t(n)];
    if (Drives.IsMounted(n)) return d.Caption;
    return FormatLang(Lang_e_Drives[21].empty() ? std::string("Disk %s") : Lang_e_Drives[21], d.Drive) + " (" +
           d.Caption + ")";
}

// A drive the member page offers: a disk, a partition or volume, a mounted
// image (whatever file system shows at its start), but no array of its own,
// nothing inside an array and no unallocated space between partitions.
bool CanBeMember(int32_t n)
{
    // The number check must stay first, since the list is indexed right after it and members of
    // found arrays may carry the number of a lost drive.
    if (Drives.IsWrongNumber(n) || Drives.IsRaid(n) || Drives.IsLVM(n) || Drives.IsWSS(n) || Drives.IsHidden(n))
        return false;
    const TDriveInfo& d = Drives.List[size_t(n)];
    if (d.SectorsCount <= 0 || d.ReceivedType == rtByUnallocatedSpace) return false;
    // Whole disks and mounted images pass even when they are marked as sub-drives; other drives
    // pass only when they are not.
    return Drives.IsPhysical(n) || Drives.IsMounted(n) || !d.IsSubDrive;
}

}  // namespace

std::string RaidDiskCaption(int32_t n) { return DiskCaption(n); }

// ---- The list of found configurations ----

TfrRaidConfig::TfrRaidConfig(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    pnShowAll = new QWidget(this);
    auto* showAll = new QHBoxLayout(pnShowAll);
    showAll->setContentsMargins(0, 0, 0, 0);
    cbShowAll = new QCheckBox(T(Lang_RaidProgress[9], "Show all variants"), pnShowAll);
    showAll->addWidget(cbShowAll);
    showAll->addStretch();
    pnShowAll->hide();
    layout->addWidget(pnShowAll);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    auto* left = new QWidget(splitter);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->addWidget(new QLabel(T(Lang_RaidProgress[4], "Found configurations:"), left));
    clbConfig = new QListWidget(left);
    clbConfig->setObjectName(QStringLiteral("clbConfig"));
    leftLayout->addWidget(clbConfig);
    auto* middle = new QWidget(splitter);
    auto* middleLayout = new QVBoxLayout(middle);
    middleLayout->setContentsMargins(0, 0, 0, 0);
    middleLayout->addWidget(new QLabel(T(Lang_RaidProgress[5], "RAID volumes:"), middle));
    tvFiles = new QTreeWidget(middle);
    tvFiles->setHeaderHidden(true);
    middleLayout->addWidget(tvFiles);
    pnProperties = new QWidget(splitter);
    auto* rightLayout = new QVBoxLayout(pnProperties);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->addWidget(new QLabel(T(Lang_RaidProgress[6], "RAID properties:"), pnProperties));
    lblPropertiesText = new QLabel(pnProperties);
    lblPropertiesText->setTextFormat(Qt::RichText);
    lblPropertiesText->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    lblPropertiesText->setWordWrap(true);
    rightLayout->addWidget(lblPropertiesText, 1);
    splitter->setSizes({180, 300, 260});
    layout->addWidget(splitter, 1);

    pnButtons = new QWidget(this);
    auto* buttons = new QHBoxLayout(pnButtons);
    buttons->setContentsMargins(0, 0, 0, 0);
    actSelect = new QAction(T(Lang_e_Controls[24], "Select"), this);
    actSelectAll = new QAction(T(Lang_e_Controls[27], "Select All"), this);
    actSelectNormal = new QAction(T(Lang_RaidProgress[7], "Select non-broken"), this);
    actClearSelection = new QAction(T(Lang_e_Controls[28], "Clear Selection"), this);
    actHexViewer = new QAction(T(Lang_s_HexViewer[0], "Hex Viewer"), this);
    actProperties = new QAction(T(Lang_e_Controls[36], "Properties"), this);
    // The two shortcuts belong to the volume tree and work only while it has the focus, because
    // the same keys are used by buttons on the member page.
    actHexViewer->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    actProperties->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Return));
    for (QAction* a : {actHexViewer, actProperties}) a->setShortcutContext(Qt::WidgetShortcut);
    tvFiles->addActions({actHexViewer, actProperties});
    btnSelectAll = new QPushButton(actSelectAll->text(), pnButtons);
    btnSelectNormal = new QPushButton(actSelectNormal->text(), pnButtons);
    btnClearSelection = new QPushButton(actClearSelection->text(), pnButtons);
    for (QPushButton* b : {btnSelectAll, btnSelectNormal, btnClearSelection}) {
        b->setFlat(true);
        buttons->addWidget(b);
    }
    buttons->addStretch();
    layout->addWidget(pnButtons);
    pnButtons->hide();

    // The configuration list's menu (with check boxes only): Select first, as the default.
    pmConfig = new QMenu(this);
    pmConfig->addAction(actSelect);
    pmConfig->setDefaultAction(actSelect);
    pmConfig->addSeparator();
    pmConfig->addActions({actSelectAll, actSelectNormal, actClearSelection});
    clbConfig->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(clbConfig, &QListWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // Without check boxes, as on the progress page, the list offers no menu.
        if (!FShowCheckBoxes || clbConfig->count() == 0) return;
        // The clicked row becomes current first, so that Select acts on it and UpdateActions gives
        // the right caption.
        if (QListWidgetItem* item = clbConfig->itemAt(at)) clbConfig->setCurrentItem(item);
        UpdateActions();
        pmConfig->popup(clbConfig->viewport()->mapToGlobal(at));
    });
    // The volume tree's menu: the hex viewer and the properties of the array or of one of its volumes.
    pmFiles = new QMenu(this);
    pmFiles->addAction(actHexViewer);
    pmFiles->addSeparator();
    pmFiles->addAction(actProperties);
    tvFiles->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tvFiles, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (!FShowCheckBoxes) return;
        if (QTreeWidgetItem* item = tvFiles->itemAt(at)) tvFiles->setCurrentItem(item);
        UpdateActions();
        pmFiles->popup(tvFiles->viewport()->mapToGlobal(at));
    });
    // Shows the array or one of its volumes from a copy of its record, because neither is in the
    // drive list yet. The copies are shared with the viewer and so do not depend on this frame's
    // lists.
    connect(actHexViewer, &QAction::triggered, this, [this] {
        const TNodeDrives nodes = SelectedNodeDrives();
        if (nodes.Drives.empty()) return;
        THexViewerInfo info;
        info.HexViewerObject = hvoDrive;
        info.OwnDrive = std::make_shared<TDriveInfo>(nodes.Drives[nodes.Shown]);
        // The array stands last in the list, so this holds only when the array itself is shown; a
        // single volume gets no volumes of its own.
        if (nodes.Shown + 1 == nodes.Drives.size()) {
            // The array shows the volumes found on it.
            info.OwnVolumes = std::make_shared<std::vector<TDriveInfo>>(nodes.Drives.begin(), nodes.Drives.end() - 1);
            for (size_t v = 0; v + 1 < nodes.Drives.size(); ++v) info.PhysicalVolumes.push_back(nodes.Drives[v].Identity);
        }
        ShowHexViewer(info, 0, window());
    });
    connect(actProperties, &QAction::triggered, this, [this] {
        TNodeDrives nodes = SelectedNodeDrives();
        if (nodes.Drives.empty()) return;
        TPropertiesInfo info;
        info.PropertiesObject = poDrive;
        info.DriveIdentity = nodes.Drives[nodes.Shown].Identity;
        // As in the hex viewer, the volume identities are passed only for the array itself. This
        // must come before the list is moved away below.
        if (nodes.Shown + 1 == nodes.Drives.size())
            for (size_t v = 0; v + 1 < nodes.Drives.size(); ++v) info.PhysicalVolumes.push_back(nodes.Drives[v].Identity);
        // Neither the array nor its volumes are in the drive list: the window gets them all.
        info.OwnDrives = std::make_shared<std::vector<TDriveInfo>>(std::move(nodes.Drives));
        ShowProperties(info, false, window());
    });
    connect(tvFiles, &QTreeWidget::currentItemChanged, this, [this] { UpdateActions(); });
    // Uses clicked and not toggled, because setChecked does not emit clicked: PrepareInfo and
    // AddRaids can set the box without starting another refill.
    connect(cbShowAll, &QCheckBox::clicked, this, [this] { FillRaids(); });
    connect(clbConfig, &QListWidget::currentRowChanged, this, [this] { ShowSelectedRaid(); });
    // Fires for a click on a check box and for SetChecked when the state changes. From then on
    // FillRaids keeps the user's checks. FillRaids blocks this signal while it sets its own
    // checks, which would otherwise count as the user's.
    connect(clbConfig, &QListWidget::itemChanged, this, [this] {
        FUserChecked = true;
        UpdateActions();
    });
    connect(actSelect, &QAction::triggered, this, [this] {
        const int row = clbConfig->currentRow();
        if (!FShowCheckBoxes || row < 0) return;
        FUserChecked = true;
        SetChecked(size_t(row), !IsChecked(size_t(row)));
    });
    connect(actSelectAll, &QAction::triggered, this, [this] { SelectAll(true); });
    connect(actClearSelection, &QAction::triggered, this, [this] { SelectAll(false); });
    connect(actSelectNormal, &QAction::triggered, this, [this] { SelectNormal(); });
    connect(btnSelectAll, &QPushButton::clicked, actSelectAll, &QAction::trigger);
    connect(btnClearSelection, &QPushButton::clicked, actClearSelection, &QAction::trigger);
    connect(btnSelectNormal, &QPushButton::clicked, actSelectNormal, &QAction::trigger);
}

// Finds what the current tree node stands for: the root is the array, its children are the
// volumes, and anything deeper is a file. Files, a missing selection and a frame without check
// boxes give an empty list, which callers read as nothing to show.
TfrRaidConfig::TNodeDrives TfrRaidConfig::SelectedNodeDrives() const
{
    TNodeDrives nodes;
    QTreeWidgetItem* item = tvFiles->currentItem();
    const int row = clbConfig->currentRow();
    // The row's data holds the index into FRaidsFound; the row number itself differs as soon as a
    // hidden configuration is left out.
    const int index = row >= 0 ? clbConfig->item(row)->data(Qt::UserRole).toInt() : -1;
    if (!FShowCheckBoxes || !item || index < 0 || size_t(index) >= FRaidsFound.size()) return nodes;
    const int level = item->parent() ? (item->parent()->parent() ? 2 : 1) : 0;
    const TRaidFound& r = FRaidsFound[size_t(index)];
    // The position under the root is the index into the configuration's Drives, so the volume
    // nodes must stay in the order ShowSelectedRaid adds them and must not be sorted.
    const int volume = level == 1 ? item->parent()->indexOfChild(item) : -1;
    if (level > 1 || (level == 1 && (volume < 0 || size_t(volume) >= r.Drives.size()))) return nodes;
    // The volumes, then the array as one drive (made here: it is in no drive list).
    nodes.Drives = r.Drives;
    nodes.Drives.push_back(TRaid::GetRaidPhysical(r.Info));
    // With two volumes the list is volume 0, volume 1, array: the root gives 2 and the second
    // volume gives 1.
    nodes.Shown = level == 0 ? nodes.Drives.size() - 1 : size_t(volume);
    return nodes;
}

// Empties the frame before a new search. FUserChecked goes back to false so that the new results
// get the automatic check again, and the final FillRaids clears the widgets.
void TfrRaidConfig::PrepareInfo()
{
    FLoading = true;
    FRaidsFound.clear();
    FFiles.clear();
    FUserChecked = false;
    pnShowAll->hide();
    cbShowAll->setChecked(false);
    FillRaids();
    FLoading = false;
}

// Merges configurations into the kept list and refills the widgets. AddFoundRaid decides whether
// each one is dropped, added or put in the place of a known one, and returns its index in `at`.
// FFiles is read by the same index as FRaidsFound, so the two must change together.
void TfrRaidConfig::AddRaids(const TRaidsFound& raids, const TFilesArray& files)
{
    // Stays true while no kept configuration of this call may be shown normally.
    bool allHidden = true;
    for (size_t i = 0; i < raids.size(); ++i) {
        size_t at = 0;
        const TRaidAddResult added = AddFoundRaid(FRaidsFound, raids[i], &at);
        if (added == rarDropped) continue;
        if (raids[i].CanShow) allHidden = false;
        // The listing of the configuration's volumes: given, or read now (the
        // kept volumes then take their labels into their captions).
        std::vector<TFileArray> listing;
        // The result page passes the listings the progress page has already read. The progress
        // page passes none, so each new configuration has its volumes read here.
        if (i < files.size()) {
            listing = files[i];
        } else {
            for (TDriveInfo& volume : FRaidsFound[at].Drives) listing.push_back(TRaid::FindRootFiles(volume));
        }
        // An added configuration must add exactly one listing, even an empty one, or the later
        // indexes of FFiles would point at the wrong configuration.
        if (added == rarAdded) FFiles.push_back(std::move(listing));
        else if (at < FFiles.size()) FFiles[at] = std::move(listing);  // replaced in place
    }
    // Tests isHidden and not isVisible, because the page may not be on screen yet and isVisible
    // would then be false for a panel already switched on. When the panel first appears and this
    // call brought only hidden configurations, the box starts checked, so the list is not empty.
    if (pnShowAll->isHidden() && HasHiddenRaids()) {
        pnShowAll->show();
        cbShowAll->setChecked(allHidden);
    }
    FillRaids();
}

// Without check boxes the answer is no even when hidden configurations exist, so the progress page
// does not offer to show them.
bool TfrRaidConfig::HasHiddenRaids() const
{
    return FShowCheckBoxes &&
           std::any_of(FRaidsFound.begin(), FRaidsFound.end(), [](const TRaidFound& r) { return !r.CanShow; });
}

// Counts the configurations shown normally, whether or not "Show all variants" is checked. Both
// the found counter and the question in Stop rest on this number.
int TfrRaidConfig::TotalRaids() const
{
    return int(std::count_if(FRaidsFound.begin(), FRaidsFound.end(), [](const TRaidFound& r) { return r.CanShow; }));
}

// Rebuilds the list from FRaidsFound and keeps the current configuration and the user's checks.
// Both are remembered by index into FRaidsFound and not by row, as rows move when hidden
// configurations come or go.
void TfrRaidConfig::FillRaids()
{
    const int currentRow = clbConfig->currentRow();
    const int remembered = currentRow >= 0 ? clbConfig->item(currentRow)->data(Qt::UserRole).toInt() : -1;
    // Clearing and refilling would otherwise fire row and item signals, which would redraw the
    // details repeatedly and set FUserChecked. The price is that ShowSelectedRaid has to be called
    // by hand at the end.
    const QSignalBlocker block(clbConfig);
    // The user's checks stay; until the user checks, only the best good configuration is checked.
    std::set<int> checked;
    // Only listed rows can be read, so a hidden configuration that was checked loses its check
    // when "Show all variants" is switched off.
    if (FUserChecked)
        for (int row = 0; row < clbConfig->count(); ++row)
            if (clbConfig->item(row)->checkState() == Qt::Checked) checked.insert(clbConfig->item(row)->data(Qt::UserRole).toInt());
    // Takes the first configuration in rank order that is listed and not broken. If the ranking is
    // 2, 0, 1 and configuration 2 is broken, 0 is checked; when none qualifies, nothing is.
    if (!FUserChecked)
        for (size_t i : RankedRaids(FRaidsFound))
            if ((FRaidsFound[i].CanShow || cbShowAll->isChecked()) && !TRaid::IsRaidBroken(FRaidsFound[i].Info)) {
                checked.insert(int(i));
                break;
            }
    clbConfig->clear();
    int select = -1;
    for (size_t i = 0; i < FRaidsFound.size(); ++i) {
        const TRaidFound& r = FRaidsFound[i];
        if (!r.CanShow && !cbShowAll->isChecked()) continue;
        // The number counts listed rows and not indexes: with configuration 0 hidden,
        // configuration 1 is captioned as the first. The count is read before the new item joins
        // the list.
        const QString text = QStringLiteral("%1 (%2)")
                                 .arg(T(FormatLang(Lang_RaidProgress[8], clbConfig->count() + 1), "Configuration"))
                                 .arg(Q(TRaid::GetType(r.Info.RaidType, false, false)));
        auto* item = new QListWidgetItem(text, clbConfig);
        // Each row carries its index into FRaidsFound; the other methods go by this value and not
        // by the row.
        item->setData(Qt::UserRole, int(i));
        if (FShowCheckBoxes) {
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(checked.count(int(i)) ? Qt::Checked : Qt::Unchecked);
        }
        if (TRaid::IsRaidBroken(r.Info)) item->setForeground(QColor(0xFF, 0, 0));
        // The item has just been appended, so its row is the count less one.
        if (int(i) == remembered) select = clbConfig->count() - 1;
    }
    // Falls back to the first row when the remembered configuration is no longer listed.
    if (clbConfig->count() > 0) clbConfig->setCurrentRow(select >= 0 ? select : 0);
    ShowSelectedRaid();
}

// Fills the volume tree and the properties for the current row. With no row, both are emptied and
// UpdateActions switches off the node actions.
void TfrRaidConfig::ShowSelectedRaid()
{
    const int row = clbConfig->currentRow();
    const int index = row >= 0 ? clbConfig->item(row)->data(Qt::UserRole).toInt() : -1;
    tvFiles->clear();
    if (index >= 0 && size_t(index) < FRaidsFound.size()) {
        const TRaidFound& r = FRaidsFound[size_t(index)];
        auto* root = new QTreeWidgetItem(tvFiles, {Q(TRaid::GetType(r.Info.RaidType, true, false))});
        for (size_t v = 0; v < r.Drives.size(); ++v) {
            auto* volume = new QTreeWidgetItem(root);
            int children = 0;
            // A configuration may lack a listing for a volume; the volume is then shown without
            // children.
            if (size_t(index) < FFiles.size() && v < FFiles[size_t(index)].size()) {
                const TFileArray& files = FFiles[size_t(index)][v];
                const std::vector<TRootFileNode> tree = BuildRootFileTree(files);
                std::vector<QTreeWidgetItem*> items(tree.size(), nullptr);
                for (size_t k = 0; k < tree.size(); ++k) {
                    // The items are made in tree order, so BuildRootFileTree has to put a folder
                    // before its children; otherwise the parent looked up here would still be
                    // null.
                    QTreeWidgetItem* parent = tree[k].Parent < 0 ? volume : items[size_t(tree[k].Parent)];
                    items[k] = new QTreeWidgetItem(parent, {Q(files[tree[k].File].FileInfo.strName)});
                    // Only entries directly under the volume count for its caption, not those
                    // inside folders.
                    if (tree[k].Parent < 0) ++children;
                }
                // Sorts the files below the volume only. The volumes keep their order, on which
                // SelectedNodeDrives depends.
                volume->sortChildren(0, Qt::AscendingOrder);
            }
            volume->setText(0, Q(TRaid::GetDriveCaption(r.Drives[v], children)));
        }
        root->setExpanded(!r.Drives.empty());
    }
    FillProperties(index);
    UpdateActions();
}

void TfrRaidConfig::FillProperties(int index)
{
    // An index of -1 or beyond the list hides the whole pane.
    if (index < 0 || size_t(index) >= FRaidsFound.size()) {
        lblPropertiesText->clear();
        pnProperties->setVisible(false);
        return;
    }
    pnProperties->setVisible(true);
    const TRaidFound& found = FRaidsFound[size_t(index)];
    const TRaidInfo& r = found.Info;
    QString html = QStringLiteral("<table>");
    // Caption and value are escaped, as drive and language texts may hold characters such as "<".
    // All three arguments go into one arg call, which replaces the markers in one pass, so a "%1"
    // inside a value is not taken for a marker.
    auto row = [&](const std::string& caption, const std::string& value, bool error) {
        html += QStringLiteral("<tr><td>%1</td><td style='padding-left:8px;%3'>%2</td></tr>")
                    .arg(Q(caption).toHtmlEscaped(), Q(value).toHtmlEscaped(),
                         error ? QStringLiteral("color:#FF0000") : QString());
    };
    row(Lang_e_Raid[17], TRaid::GetType(r.RaidType, true, true), false);
    row(Lang_s_Properties[9].empty() ? "Size:" : Lang_s_Properties[9], FormatSize(TRaid::GetSize(r)), false);
    // Each parameter gets a row only when the RAID type has it, so a mirror, say, is not shown
    // with a setting that means nothing for its type.
    if (TRaid::HasBlockOrders(r.RaidType)) row(Lang_e_Raid[18], TRaid::GetBlockOrder(r.BlockOrder), false);
    if (TRaid::HasBlockSizes(r.RaidType)) row(Lang_e_Raid[19], FormatSize(r.BlockSize), false);
    if (TRaid::HasDisksInGroup(r.RaidType)) row(Lang_e_Raid[20], FormatThousands(r.DisksInGroup), false);
    if (TRaid::HasRotateParity(r.RaidType) && r.RotateParity > 0)
        row(Lang_e_Raid[22], FormatThousands(r.RotateParity), false);
    if (TRaid::HasParityGroupOffset(r.RaidType))
        row(Lang_e_Raid[21].empty() ? "Parity group offset:" : Lang_e_Raid[21],
            r.ParityGroupOffset ? (Lang_e_General[21].empty() ? "Yes" : Lang_e_General[21])
                                : (Lang_e_General[22].empty() ? "No" : Lang_e_General[22]),
            false);
    row(Lang_s_Properties[18].empty() ? "Bytes per sector:" : Lang_s_Properties[18], FormatThousands(r.BytesPerSector),
        false);
    // Only the 4-byte reverse order is mentioned; other orders add no row.
    if (r.ByteOrder == rbo4ByteReverse)
        row(Lang_e_Raid[31].empty() ? "Byte order:" : Lang_e_Raid[31],
            Lang_e_Raid[33].empty() ? "4-byte reverse" : TRaid::GetByteOrder(r.ByteOrder), false);
    row(Lang_e_Raid[23], TRaid::GetStatus(r.Status), TRaid::IsRaidBroken(r));
    html += QStringLiteral("</table><p>%1</p>").arg(T(Lang_e_Raid[24], "RAID disks:").toHtmlEscaped());
    // Disks are listed in array order. A lost member has no valid drive number, and the check
    // comes before DiskCaption because that function indexes the drive list.
    for (const TRaidDisk& d : r.Disks) {
        const std::string text = Drives.IsWrongNumber(d.DriveNumber)
                                     ? (Lang_e_Raid[16].empty() ? std::string("Missing disk") : Lang_e_Raid[16])
                                     : DiskCaption(d.DriveNumber) + ", " +
                                           FormatDriveSize(Drives.GetSize(d.DriveNumber, false));
        html += Q(text).toHtmlEscaped() + QStringLiteral("<br>");
    }
    lblPropertiesText->setText(html);
}

QString TfrRaidConfig::PropertiesText() const { return lblPropertiesText->text(); }

std::vector<size_t> TfrRaidConfig::ListedRaids() const
{
    std::vector<size_t> out;
    for (int i = 0; i < clbConfig->count(); ++i) out.push_back(size_t(clbConfig->item(i)->data(Qt::UserRole).toInt()));
    return out;
}

// Without check boxes each listed row counts as checked, so GetCheckedRaids then returns the whole
// list. A row beyond the list is not checked.
bool TfrRaidConfig::IsChecked(size_t row) const
{
    return row < size_t(clbConfig->count()) && (!FShowCheckBoxes || clbConfig->item(int(row))->checkState() == Qt::Checked);
}

// A change of state reaches the itemChanged handler, which marks the checks as the user's. Without
// check boxes, or for a row beyond the list, nothing happens.
void TfrRaidConfig::SetChecked(size_t row, bool checked)
{
    if (!FShowCheckBoxes || row >= size_t(clbConfig->count())) return;
    clbConfig->item(int(row))->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    UpdateActions();
}

void TfrRaidConfig::SelectAll(bool checked)
{
    for (int i = 0; i < clbConfig->count(); ++i) SetChecked(size_t(i), checked);
    UpdateActions();
}

// Sets both ways: configurations that are not broken get checked and broken ones lose their check.
void TfrRaidConfig::SelectNormal()
{
    for (int i = 0; i < clbConfig->count(); ++i) {
        const int index = clbConfig->item(i)->data(Qt::UserRole).toInt();
        const bool valid = index >= 0 && size_t(index) < FRaidsFound.size();
        SetChecked(size_t(i), valid && !TRaid::IsRaidBroken(FRaidsFound[size_t(index)].Info));
    }
}

// Returns copies in list order; configurations not listed at the moment are left out.
TRaidsFound TfrRaidConfig::GetCheckedRaids() const
{
    TRaidsFound out;
    const std::vector<size_t> listed = ListedRaids();
    for (size_t row = 0; row < listed.size(); ++row)
        if (listed[row] < FRaidsFound.size() && IsChecked(row)) out.push_back(FRaidsFound[listed[row]]);
    return out;
}

void TfrRaidConfig::SetShowCheckBoxes(bool value)
{
    // The flag must be set first, as HasHiddenRaids and FillRaids both read it.
    FShowCheckBoxes = value;
    pnButtons->setVisible(value);
    if (value && pnShowAll->isHidden() && HasHiddenRaids()) pnShowAll->show();
    FillRaids();
}

// Brings the menu, the buttons and the wizard's Next in line with the checks. It runs after each
// change of row, node or check, and the buttons copy the state of their actions here.
void TfrRaidConfig::UpdateActions()
{
    bool anyChecked = false, anyUnchecked = false, anyNormalUnchecked = false;
    for (int i = 0; i < clbConfig->count(); ++i) {
        const bool checked = IsChecked(size_t(i));
        anyChecked = anyChecked || checked;
        anyUnchecked = anyUnchecked || !checked;
        const int index = clbConfig->item(i)->data(Qt::UserRole).toInt();
        if (!checked && index >= 0 && size_t(index) < FRaidsFound.size() &&
            !TRaid::IsRaidBroken(FRaidsFound[size_t(index)].Info))
            anyNormalUnchecked = true;
    }
    const int row = clbConfig->currentRow();
    actSelect->setText(row >= 0 && IsChecked(size_t(row)) ? T(Lang_e_Controls[25], "Unselect") : T(Lang_e_Controls[24], "Select"));
    actSelect->setEnabled(FShowCheckBoxes && row >= 0);
    actSelectAll->setEnabled(FShowCheckBoxes && anyUnchecked);
    actClearSelection->setEnabled(FShowCheckBoxes && anyChecked);
    actSelectNormal->setEnabled(FShowCheckBoxes && anyNormalUnchecked);
    btnSelectAll->setEnabled(actSelectAll->isEnabled());
    btnClearSelection->setEnabled(actClearSelection->isEnabled());
    btnSelectNormal->setEnabled(actSelectNormal->isEnabled());
    const bool node = !SelectedNodeDrives().Drives.empty();
    actHexViewer->setEnabled(node);
    actProperties->setEnabled(node);
    // At least one checked configuration is needed to go on. The progress page has no check boxes,
    // so its frame leaves Next alone.
    if (FShowCheckBoxes && OnSetNextEnabled) OnSetNextEnabled(anyChecked);
}

// ---- Welcome ----

TfrmRaidWelcome::TfrmRaidWelcome(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->addStretch();
    cbShowOnStartup = new QCheckBox(this);
    layout->addWidget(cbShowOnStartup);
    // The setting changes at the click and stays changed when the wizard is cancelled.
    connect(cbShowOnStartup, &QCheckBox::clicked, this, [](bool on) { SettingMasterShowOnStartup = on; });
}

void TfrmRaidWelcome::PrepareInfo()
{
    cbShowOnStartup->setText(T(Lang_RaidWelcome[2], "Show the File Recovery Wizard at start-up"));
    cbShowOnStartup->setChecked(SettingMasterShowOnStartup);
}

// ---- Method ----

TfrmRaidAnalyseType::TfrmRaidAnalyseType(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    rbSearchAuto = new QRadioButton(this);
    rbSearchVendor = new QRadioButton(this);
    rbBuildManual = new QRadioButton(this);
    rbAutodetected = new QRadioButton(this);
    auto* group = new QButtonGroup(this);
    for (QRadioButton* b : {rbSearchAuto, rbSearchVendor, rbBuildManual, rbAutodetected}) {
        group->addButton(b);
        layout->addWidget(b);
    }
    // Must come before the toggled signals are connected: UpdateInfo writes to lblInfo and the
    // autodetected widgets, which are made further down.
    rbSearchAuto->setChecked(true);
    lblInfo = new QLabel(this);
    lblInfo->setWordWrap(true);
    layout->addWidget(lblInfo);
    pnAutodetected = new QWidget(this);
    auto* auto_ = new QHBoxLayout(pnAutodetected);
    lbAutodetected = new QListWidget(pnAutodetected);
    tvAutodetected = new QTreeWidget(pnAutodetected);
    tvAutodetected->setHeaderHidden(true);
    auto_->addWidget(lbAutodetected);
    auto_->addWidget(tvAutodetected);
    layout->addWidget(pnAutodetected, 1);
    // One change of method fires twice, once for the button that goes off and once for the one
    // that comes on. UpdateInfo reads the state anew each time, so the last call leaves the right
    // text.
    for (QRadioButton* b : {rbSearchAuto, rbSearchVendor, rbBuildManual, rbAutodetected})
        connect(b, &QRadioButton::toggled, this, [this] { UpdateInfo(); });
    // Shows the chosen autodetected array as a root node with its size and status, and its volumes
    // below. Clearing the list leaves no current item, and the tree then stays empty.
    connect(lbAutodetected, &QListWidget::currentRowChanged, this, [this] {
        tvAutodetected->clear();
        const TRaidFound* r = AutodetectedRaid();
        if (!r) return;
        // The size stored with the array is preferred; when there is none, it is worked out from
        // the layout.
        const int64_t size = r->Info.Size > 0 ? r->Info.Size : TRaid::GetSize(r->Info);
        std::string detail = size > 0 ? FormatLang(Lang_e_Drives[25].empty() ? std::string("Size: %s") : Lang_e_Drives[25],
                                                   FormatSize(size))
                                      : std::string();
        // The comma appears only when a size came before it; an unknown status adds nothing.
        if (r->Info.Status != rsUnknown)
            detail += (detail.empty() ? "" : ", ") + FormatLang(Lang_e_Raid[11].empty() ? std::string("Status: %s")
                                                                                        : Lang_e_Raid[11],
                                                                TRaid::GetStatus(r->Info.Status));
        auto* root = new QTreeWidgetItem(tvAutodetected, {QStringLiteral("%1 (%2)").arg(
                                                             Q(TRaid::GetType(r->Info.RaidType, true, false)), Q(detail))});
        for (const TDriveInfo& d : r->Drives) new QTreeWidgetItem(root, {Q(TRaid::GetDriveCaption(d, -1))});
        root->setExpanded(true);
    });
}

// Takes its own copy of the arrays, since the volume captions are completed in it. Pointers from
// AutodetectedRaid lead into this copy and hold until the next call. Any array found makes "Use
// autodetected RAIDs" the chosen method, whatever was chosen before.
void TfrmRaidAnalyseType::PrepareInfo(const TRaidsFound& autodetected)
{
    FAutodetected = autodetected;
    // Volumes are captioned with their labels, as on the other pages.
    for (TRaidFound& found : FAutodetected)
        for (TDriveInfo& volume : found.Drives) TRaid::DescribeVolume(volume);
    rbSearchAuto->setText(T(Lang_RaidAnalyseType[2], "Search RAIDs fully automatically"));
    rbSearchVendor->setText(T(Lang_RaidAnalyseType[4], "Search RAIDs by manufacturer"));
    rbBuildManual->setText(T(Lang_RaidAnalyseType[6], "Build RAID manually"));
    rbAutodetected->setText(T(Lang_RaidAnalyseType[8], "Use autodetected RAIDs"));
    const bool any = !FAutodetected.empty();
    rbAutodetected->setVisible(any);
    pnAutodetected->setVisible(any);
    lbAutodetected->clear();
    if (any) {
        // Running counters for the names: they live outside the loop so that each array's name can
        // depend on those before it.
        int32_t raids = 0, jbods = 0;
        for (size_t i = 0; i < FAutodetected.size(); ++i) {
            const TRaidInfo& info = FAutodetected[i].Info;
            auto* item = new QListWidgetItem(
                Q(TDrives::AddRaidManufacturer(info, Drives.GetRaidName(info, false, raids, jbods))), lbAutodetected);
            // The list is sorted below, so a row no longer tells the array; the index is kept with
            // the item.
            item->setData(Qt::UserRole, int(i));
        }
        lbAutodetected->sortItems();
        lbAutodetected->setCurrentRow(0);
        rbAutodetected->setChecked(true);
    }
    UpdateInfo();
}

// When none of the other three buttons is checked, the fully automatic search is the answer.
TRaidAnalyseType TfrmRaidAnalyseType::RaidAnalyseType() const
{
    if (rbSearchVendor->isChecked()) return ratSearchVendor;
    if (rbBuildManual->isChecked()) return ratBuildManual;
    if (rbAutodetected->isChecked()) return ratAutodetected;
    return ratSearchAuto;
}

void TfrmRaidAnalyseType::SetRaidAnalyseType(TRaidAnalyseType value)
{
    switch (value) {
        case ratSearchVendor: rbSearchVendor->setChecked(true); break;
        case ratBuildManual: rbBuildManual->setChecked(true); break;
        // Without autodetected arrays the button is hidden, so the choice falls through to the
        // automatic search.
        case ratAutodetected:
            if (AutodetectedOffered()) {
                rbAutodetected->setChecked(true);
                break;
            }
            [[fallthrough]];
        default: rbSearchAuto->setChecked(true);
    }
}

bool TfrmRaidAnalyseType::AutodetectedOffered() const { return !FAutodetected.empty(); }

// Returns null when nothing is chosen. The pointer belongs to this page.
const TRaidFound* TfrmRaidAnalyseType::AutodetectedRaid() const
{
    const QListWidgetItem* item = lbAutodetected->currentItem();
    if (!item) return nullptr;
    const int i = item->data(Qt::UserRole).toInt();
    return i >= 0 && size_t(i) < FAutodetected.size() ? &FAutodetected[size_t(i)] : nullptr;
}

// Explains the chosen method, and enables the array list only for the method that uses it.
void TfrmRaidAnalyseType::UpdateInfo()
{
    const bool autodetected = rbAutodetected->isChecked();
    lbAutodetected->setEnabled(autodetected);
    tvAutodetected->setEnabled(autodetected);
    switch (RaidAnalyseType()) {
        case ratSearchVendor:
            lblInfo->setText(T(Lang_RaidAnalyseType[5], "Tries the layouts of the chosen controller makers."));
            break;
        case ratBuildManual: lblInfo->setText(T(Lang_RaidAnalyseType[7], "You give the layout of the array.")); break;
        case ratAutodetected:
            lblInfo->setText(T(FormatLang(Lang_RaidAnalyseType[9], Lang_e_Controls[18]),
                               "Choose an array found on the disks and press Next."));
            break;
        default:
            lblInfo->setText(T(Lang_RaidAnalyseType[3], "Tries every layout the number of disks allows."));
    }
}

// ---- Member disks ----

TfrmRaidSelectDrives::TfrmRaidSelectDrives(QWidget* parent) : QWidget(parent)
{
    Ask = DefaultAsk();
    auto* layout = new QVBoxLayout(this);
    auto* countRow = new QHBoxLayout;
    countRow->addWidget(new QLabel(T(Lang_RaidSelectDrives[2], "Specify the number of disks (including lost drives):"), this));
    edCount = new QLineEdit(this);
    edCount->setObjectName(QStringLiteral("edCount"));
    edCount->setValidator(nullptr);
    edCount->setMaximumWidth(80);
    countRow->addWidget(edCount);
    countRow->addStretch();
    layout->addLayout(countRow);
    layout->addWidget(new QLabel(T(Lang_RaidSelectDrives[3], "Select RAID disks:"), this));
    lvDisks = new QTreeWidget(this);
    lvDisks->setRootIsDecorated(false);
    lvDisks->setHeaderLabels({T(Lang_s_Properties[42], "Name"), T(Lang_e_Raid[25], "Serial"),
                              T(Lang_s_Properties[43], "Size"), T(Lang_s_Properties[44], "Type")});
    lvDisks->header()->resizeSection(0, 300);
    layout->addWidget(lvDisks, 1);
    auto* actions = new QHBoxLayout;
    btnHexViewer = new QPushButton(T(Lang_s_HexViewer[0], "Hex Viewer"), this);
    btnProperties = new QPushButton(T(Lang_e_Controls[36], "Properties"), this);
    btnHexViewer->setShortcut(QKeySequence(QStringLiteral("Ctrl+H")));
    btnProperties->setShortcut(QKeySequence(QStringLiteral("Alt+Return")));
    for (QPushButton* b : {btnHexViewer, btnProperties}) {
        b->setFlat(true);
        actions->addWidget(b);
    }
    actions->addStretch();
    layout->addLayout(actions);
    // Gives -1 with no current row, and also when the row's number is no longer valid in the drive
    // list.
    const auto selectedDrive = [this] {
        const QTreeWidgetItem* item = lvDisks->currentItem();
        const int32_t n = item ? item->data(0, Qt::UserRole).toInt() : -1;
        return Drives.IsWrongNumber(n) ? -1 : n;
    };
    connect(btnHexViewer, &QPushButton::clicked, this, [this, selectedDrive] {
        const int32_t n = selectedDrive();
        if (n < 0) return;
        THexViewerInfo info;
        info.HexViewerObject = hvoDrive;
        info.DriveIdentity = Drives.List[size_t(n)].Identity;
        ShowHexViewer(info, 0, window());
    });
    connect(btnProperties, &QPushButton::clicked, this, [this, selectedDrive] {
        const int32_t n = selectedDrive();
        if (n < 0) return;
        TPropertiesInfo info;
        info.PropertiesObject = poDrive;
        info.DriveIdentity = Drives.List[size_t(n)].Identity;
        // When the properties window reports a change, captions and sizes are read again for each
        // listed drive. FLoading keeps the itemChanged handler from running UpdateState for every
        // text set.
        if (ShowProperties(info, true, window())) {
            FLoading = true;
            for (int i = 0; i < lvDisks->topLevelItemCount(); ++i) {
                QTreeWidgetItem* item = lvDisks->topLevelItem(i);
                const int32_t d = item->data(0, Qt::UserRole).toInt();
                if (Drives.IsWrongNumber(d)) continue;
                const int64_t size = Drives.GetSize(d, false);
                item->setText(0, Q(DiskCaption(d)));
                item->setText(2, size > 0 ? Q(FormatDriveSize(size)) : QString());
            }
            FLoading = false;
        }
    });
    connect(lvDisks, &QTreeWidget::currentItemChanged, this, [this] { UpdateState(); });
    // Keeps digits only: "1a2" becomes "12" and the count 12. textEdited fires for typing and not
    // for setText, so neither the correction here nor SetCount calls this handler again.
    connect(edCount, &QLineEdit::textEdited, this, [this](const QString& text) {
        QString digits;
        for (QChar c : text)
            if (c.isDigit()) digits += c;
        if (digits != text) edCount->setText(digits);
        bool ok = false;
        const int value = digits.trimmed().toInt(&ok);
        // An empty text or a number too large for an int gives 0, which UpdateState shows as
        // invalid and CanGoNext refuses once a disk is checked.
        FCount = ok ? value : 0;
        UpdateState();
    });
    connect(lvDisks, &QTreeWidget::itemChanged, this, [this] {
        if (!FLoading) UpdateState();
    });
}

// FLoading holds back UpdateState while the rows are made, as each new check mark fires
// itemChanged. SetCount calls UpdateState itself, so the state is right at the end.
void TfrmRaidSelectDrives::PrepareInfo()
{
    FLoading = true;
    SetCount(2);
    FillDisks();
    // The count covers the disks checked, and the lost members of the array they belong to.
    SetCount(std::max(FMarkedCount, CheckedCount()));
    FLoading = false;
}

int32_t TfrmRaidSelectDrives::CheckedCount() const
{
    int32_t checked = 0;
    for (int i = 0; i < lvDisks->topLevelItemCount(); ++i) checked += lvDisks->topLevelItem(i)->checkState(0) == Qt::Checked;
    return checked;
}

// The count is not set below 2, although the user can type less.
void TfrmRaidSelectDrives::SetCount(int32_t n)
{
    FCount = std::max(n, 2);
    edCount->setText(QString::number(FCount));
    UpdateState();
}

// Lists the possible members and decides which start checked. FMarkedCount is the size of the
// array the checks come from, lost members included, and PrepareInfo uses it for the number of
// disks.
void TfrmRaidSelectDrives::FillDisks()
{
    lvDisks->clear();
    // Only the members of one array are checked: those the first autodetected
    // array with a listed member names, else those whose content marks them;
    // none when nothing marks any disk.
    std::set<int32_t> marked;
    FMarkedCount = 0;
    for (const TRaidFound& found : RaidVendors.AutodetectedRaids()) {
        for (const TRaidDisk& member : found.Info.Disks)
            if (CanBeMember(member.DriveNumber)) marked.insert(member.DriveNumber);
        // An array with no member in the list is passed over, and the next one gets its turn.
        if (marked.empty()) continue;
        // Counts the array's disks and not the marks, so a lost member still adds to the number.
        FMarkedCount = int32_t(found.Info.Disks.size());
        break;
    }
    // Without metadata, the drives whose content lines up as one array's members.
    if (marked.empty()) {
        std::vector<int32_t> listed;
        for (int32_t n = 0; n < Drives.Count(); ++n)
            if (CanBeMember(n)) listed.push_back(n);
        for (int32_t n : TRaidSearch::MembersByContent(listed)) marked.insert(n);
        // Content shows only disks that are present, so here the count is simply the number
        // marked.
        FMarkedCount = int32_t(marked.size());
    }
    for (int32_t n = 0; n < Drives.Count(); ++n) {
        if (!CanBeMember(n)) continue;
        const TDriveInfo& d = Drives.List[size_t(n)];
        const int64_t size = Drives.GetSize(n, false);
        auto* item = new QTreeWidgetItem(lvDisks, QStringList{Q(DiskCaption(n)), Q(d.HasDetails() ? d.Details().Serial : std::string()),
                                                               size > 0 ? Q(FormatDriveSize(size)) : QString(),
                                                               Q(Drives.IsPhysical(n) ? std::string() : TDrives::GetDriveTypeCaption(d))});
        // The row keeps the drive number, as unsuitable drives are skipped and rows and numbers
        // differ.
        item->setData(0, Qt::UserRole, n);
        item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        item->setCheckState(0, marked.count(n) ? Qt::Checked : Qt::Unchecked);
    }
}

std::vector<int32_t> TfrmRaidSelectDrives::ListedDrives() const
{
    std::vector<int32_t> out;
    for (int i = 0; i < lvDisks->topLevelItemCount(); ++i) out.push_back(lvDisks->topLevelItem(i)->data(0, Qt::UserRole).toInt());
    return out;
}

// Returns false when the drive is not offered in the list, so a caller can tell that from a check
// that took effect.
bool TfrmRaidSelectDrives::SetDriveChecked(int32_t drive, bool checked)
{
    for (int i = 0; i < lvDisks->topLevelItemCount(); ++i)
        if (lvDisks->topLevelItem(i)->data(0, Qt::UserRole).toInt() == drive) {
            lvDisks->topLevelItem(i)->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
            UpdateState();
            return true;
        }
    return false;
}

bool TfrmRaidSelectDrives::IsDriveChecked(int32_t drive) const
{
    for (int i = 0; i < lvDisks->topLevelItemCount(); ++i)
        if (lvDisks->topLevelItem(i)->data(0, Qt::UserRole).toInt() == drive)
            return lvDisks->topLevelItem(i)->checkState(0) == Qt::Checked;
    return false;
}

// Next needs only one checked disk here; whether the typed number covers the checked disks is
// tested when Next is pressed. A count of 1 or less turns red as a warning.
void TfrmRaidSelectDrives::UpdateState()
{
    btnHexViewer->setEnabled(lvDisks->currentItem() != nullptr);
    btnProperties->setEnabled(lvDisks->currentItem() != nullptr);
    QPalette p = edCount->palette();
    p.setColor(QPalette::Text, FCount <= 1 ? QColor(0xFF, 0, 0) : palette().color(QPalette::Text));
    edCount->setPalette(p);
    bool any = false;
    for (int i = 0; i < lvDisks->topLevelItemCount(); ++i) any = any || lvDisks->topLevelItem(i)->checkState(0) == Qt::Checked;
    if (OnSetNextEnabled) OnSetNextEnabled(any);
}

// Refuses to leave the page while fewer disks are given than are checked. A larger number is
// allowed: the difference stands for lost drives.
bool TfrmRaidSelectDrives::CanGoNext()
{
    int checked = 0;
    for (int i = 0; i < lvDisks->topLevelItemCount(); ++i) checked += lvDisks->topLevelItem(i)->checkState(0) == Qt::Checked;
    if (FCount < checked) {
        Ask(FormatLang(Lang_RaidSelectDrives[4].empty() ? std::string("The number of disks cannot be below %s, the disks checked.")
                                                        : Lang_RaidSelectDrives[4],
                       FormatThousands(FCount)),
            MB_ICONINFORMATION, MB_OK);
        return false;
    }
    return true;
}

// Returns the checked drives in list order with their sizes. With `includeEmpty`, placeholders
// with drive number -1 and size 0 are appended up to the given count: three checked disks and a
// count of 5 give five entries, the last two empty.
std::vector<TRaidDisk> TfrmRaidSelectDrives::GetCheckedDisks(bool includeEmpty) const
{
    std::vector<TRaidDisk> disks;
    for (int i = 0; i < lvDisks->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = lvDisks->topLevelItem(i);
        if (item->checkState(0) != Qt::Checked) continue;
        const int32_t n = item->data(0, Qt::UserRole).toInt();
        if (Drives.IsWrongNumber(n)) continue;
        disks.push_back({n, 0, Drives.GetSize(n, false)});
    }
    if (includeEmpty)
        while (int32_t(disks.size()) < FCount) disks.push_back({-1, 0, 0});
    return disks;
}

// ---- Controller makers ----

TfrmRaidVendor::TfrmRaidVendor(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    tvMain = new QTreeWidget(this);
    tvMain->setHeaderHidden(true);
    layout->addWidget(tvMain, 1);
    actSelect = new QAction(this);
    actSelectAll = new QAction(this);
    actClearSelection = new QAction(this);
    actInvertSelection = new QAction(this);
    pmMain = new QMenu(this);
    pmMain->addActions({actSelect, actSelectAll, actClearSelection, actInvertSelection});
    auto* buttons = new QHBoxLayout;
    for (QAction* a : {actSelect, actSelectAll, actClearSelection, actInvertSelection}) {
        auto* b = new QPushButton(this);
        b->setFlat(true);
        // The button follows its action's text and state.
        const auto follow = [a, b] {
            b->setText(a->text());
            b->setEnabled(a->isEnabled());
        };
        connect(a, &QAction::changed, b, follow);
        connect(b, &QPushButton::clicked, a, &QAction::trigger);
        follow();
        buttons->addWidget(b);
    }
    buttons->addStretch();
    layout->addLayout(buttons);
    // Called after the connections, so the new captions reach the buttons through the changed
    // signal.
    UpdateTexts();
    connect(tvMain, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) {
        // SyncChecks and FillTree change items too; without this test their changes would come
        // back here as the user's clicks.
        if (FSyncing) return;
        const int node = item->data(0, Qt::UserRole).toInt();
        // FTree holds the true state. The click goes there first, and SyncChecks then writes every
        // node back, so nodes that FTree changed along with this one are shown correctly.
        FTree.SetChecked(node, item->checkState(0) == Qt::Checked);
        SyncChecks();
    });
    connect(tvMain, &QTreeWidget::currentItemChanged, this, [this] { UpdateState(); });
    // A right click selects the node under the mouse first.
    tvMain->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tvMain, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (QTreeWidgetItem* item = tvMain->itemAt(at)) tvMain->setCurrentItem(item);
        UpdateState();
        pmMain->popup(tvMain->viewport()->mapToGlobal(at));
    });
    connect(actSelect, &QAction::triggered, this, [this] { ToggleSelected(); });
    connect(actSelectAll, &QAction::triggered, this, [this] { FTree.CheckAll(true); SyncChecks(); });
    connect(actClearSelection, &QAction::triggered, this, [this] { FTree.CheckAll(false); SyncChecks(); });
    connect(actInvertSelection, &QAction::triggered, this, [this] { FTree.Invert(); SyncChecks(); });
}

void TfrmRaidVendor::UpdateTexts()
{
    actSelectAll->setText(T(Lang_e_Controls[27], "Select All"));
    actClearSelection->setText(T(Lang_e_Controls[28], "Clear Selection"));
    actInvertSelection->setText(T(Lang_e_Controls[26], "Invert Selection"));
}

// Reads the state from FTree and not from the widget. With no current node nothing happens.
void TfrmRaidVendor::ToggleSelected()
{
    QTreeWidgetItem* item = tvMain->currentItem();
    if (!item) return;
    const int node = item->data(0, Qt::UserRole).toInt();
    if (node < 0 || size_t(node) >= FTree.Nodes().size()) return;
    FTree.SetChecked(node, !FTree.Nodes()[size_t(node)].Checked);
    SyncChecks();
}

// Rebuilds the nodes on each call, handing FTree the makers recognized on the disks along with the
// full list.
void TfrmRaidVendor::PrepareInfo()
{
    UpdateTexts();
    FTree.Fill(FillRaidVendors(), RaidVendors.AutodetectedVendors());
    FillTree();
}

// Builds the widget items from FTree. FItems[i] is the item of node i, and a parent has to come
// before its children in the node list, as its item is looked up while the loop runs.
void TfrmRaidVendor::FillTree()
{
    FSyncing = true;
    tvMain->clear();
    FItems.assign(FTree.Nodes().size(), nullptr);
    const auto& nodes = FTree.Nodes();
    for (size_t i = 0; i < nodes.size(); ++i) {
        QTreeWidgetItem* item = nodes[i].Parent < 0 ? new QTreeWidgetItem(tvMain)
                                                    : new QTreeWidgetItem(FItems[size_t(nodes[i].Parent)]);
        item->setText(0, Q(nodes[i].Text));
        // Sorting below changes the order of the items, so each one carries its node index.
        item->setData(0, Qt::UserRole, int(i));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        FItems[i] = item;
    }
    tvMain->sortItems(0, Qt::AscendingOrder);
    FSyncing = false;
    SyncChecks();
}

// Copies the checks from FTree to the widget, never the other way. It has to follow each change of
// FTree, as it also refreshes the actions and Next.
void TfrmRaidVendor::SyncChecks()
{
    FSyncing = true;
    const auto& nodes = FTree.Nodes();
    for (size_t i = 0; i < nodes.size() && i < FItems.size(); ++i)
        FItems[i]->setCheckState(0, nodes[i].Checked ? Qt::Checked : Qt::Unchecked);
    FSyncing = false;
    UpdateState();
}

// Checks the first node with the given text. A node's text may begin with a space, which the
// caller need not know. Returns false when no node matches.
bool TfrmRaidVendor::CheckNode(const std::string& text, bool checked)
{
    const auto& nodes = FTree.Nodes();
    for (size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i].Text == " " + text || nodes[i].Text == text) {
            FTree.SetChecked(int(i), checked);
            SyncChecks();
            return true;
        }
    return false;
}

// Select and its caption follow the current node, while the other actions and Next follow the
// checks of the whole tree.
void TfrmRaidVendor::UpdateState()
{
    const bool any = tvMain->isEnabled() && !FTree.Nodes().empty();
    QTreeWidgetItem* item = tvMain->currentItem();
    const int node = item ? item->data(0, Qt::UserRole).toInt() : -1;
    const bool selected = node >= 0 && size_t(node) < FTree.Nodes().size();
    const bool checked = selected && FTree.Nodes()[size_t(node)].Checked;
    actSelect->setText(checked ? T(Lang_e_Controls[25], "Unselect") : T(Lang_e_Controls[24], "Select"));
    actSelect->setEnabled(any && selected);
    actSelectAll->setEnabled(any && FTree.AnyUnchecked());
    actClearSelection->setEnabled(any && FTree.AnyChecked());
    actInvertSelection->setEnabled(any);
    if (OnSetNextEnabled) OnSetNextEnabled(FTree.AnyChecked());
}

// ---- Search progress ----

TfrmRaidProgress::TfrmRaidProgress(QWidget* parent, TMasterClock clock) : QWidget(parent), FDisplay(std::move(clock))
{
    Ask = DefaultAsk();
    auto* layout = new QVBoxLayout(this);
    auto* top = new QWidget(this);
    top->setFixedHeight(120);
    auto* topLayout = new QVBoxLayout(top);
    lblFound = new QLabel(top);
    lblTimeElapsed = new QLabel(top);
    pbMain = new QProgressBar(top);
    pbMain->setRange(0, 100);
    pbMain->setTextVisible(false);
    lblProgress = new QLabel(QStringLiteral("0%"), top);
    lblProgress->setAlignment(Qt::AlignRight);
    for (QWidget* w : std::initializer_list<QWidget*>{lblFound, lblTimeElapsed, pbMain, lblProgress}) topLayout->addWidget(w);
    layout->addWidget(top);
    frRaidConfig = new TfrRaidConfig(this);
    // The frame serves as a plain view here: without check boxes it has no selection buttons and
    // does not touch Next.
    frRaidConfig->SetShowCheckBoxes(false);
    frRaidConfig->hide();
    layout->addWidget(frRaidConfig, 1);
    tmrTime = new QTimer(this);
    tmrTime->setInterval(1000);
    tmrShowResult = new QTimer(this);
    tmrShowResult->setInterval(1000);
    // One shot: the list appears a second after the first configuration worth showing, together
    // with the count.
    tmrShowResult->setSingleShot(true);
    tmrSetComments = new QTimer(this);
    tmrSetComments->setInterval(1000);
    tmrSetComments->setSingleShot(true);
    connect(tmrTime, &QTimer::timeout, this, [this] { UpdateTime(); });
    connect(tmrShowResult, &QTimer::timeout, this, [this] {
        frRaidConfig->show();
        UpdateFound();
    });
    connect(tmrSetComments, &QTimer::timeout, this, [this] {
        if (OnSetComments) OnSetComments(Lang_RaidProgress[2].empty() ? "A configuration was found." : Lang_RaidProgress[2]);
    });
}

void TfrmRaidProgress::UpdateTime()
{
    const std::string format = Lang_MasterProgress[6].empty() ? std::string("Time elapsed: %s") : Lang_MasterProgress[6];
    lblTimeElapsed->setText(Q(FormatLang(format, FormatClockTime(FDisplay.ElapsedSeconds()))));
}

void TfrmRaidProgress::UpdateFound()
{
    const std::string format = Lang_RaidProgress[3].empty() ? std::string("Found RAID configurations: %s") : Lang_RaidProgress[3];
    lblFound->setText(Q(FormatLang(format, FormatThousands(frRaidConfig->TotalRaids()))));
}

// Resets the page for a new search. The found list is emptied before UpdateFound reads its total,
// and the clock starts before the first time is shown.
void TfrmRaidProgress::PrepareInfo()
{
    frRaidConfig->PrepareInfo();
    frRaidConfig->hide();
    UpdateFound();
    DoTaskbarProgressState(2);  // normal
    FDisplay.Start();
    pbMain->setValue(0);
    lblProgress->setText(QStringLiteral("0%"));
    UpdateTime();
    tmrTime->start();
}

// `position` is the fraction done, with 1 for the end as CloseInfo passes it. FDisplay reports
// whether the shown values changed, which spares redrawing for small steps.
void TfrmRaidProgress::ProgressChanged(double position)
{
    if (!FDisplay.Changed(position)) return;
    pbMain->setValue(FDisplay.Bar());
    lblProgress->setText(QStringLiteral("%1%").arg(FDisplay.Percent()));
    DoTaskbarProgressValue(FDisplay.Bar());
}

// Called by the search for each configuration it finds. Faults are caught and reported here, so
// trouble in showing one configuration does not end the search.
void TfrmRaidProgress::RaidFound(const TRaidFound& found)
{
    try {
        frRaidConfig->AddRaids({found}, {});
        // Before the list is on view, the first configuration that may be shown starts the timer.
        // A running timer is left alone, because starting it again with each find would put off
        // the list as long as finds keep coming.
        if (frRaidConfig->isVisible() || !found.CanShow) UpdateFound();
        else if (!tmrShowResult->isActive()) tmrShowResult->start();
        // The heading's comment changes once, for the first configuration that is not broken; when
        // the list is already on view, it does so without the delay.
        if (FCanSetComments && !TRaid::IsRaidBroken(found.Info)) {
            FCanSetComments = false;
            if (frRaidConfig->isVisible()) tmrSetComments->setInterval(0);
            tmrSetComments->start();
        }
    } catch (...) {
        ReportCaughtFault("found array");
    }
}

// Asks before stopping only when no normally shown configuration was found, as otherwise there are
// results to go on with. Returns false when the user wants to continue.
bool TfrmRaidProgress::Stop()
{
    if (frRaidConfig->TotalRaids() == 0) {
        // The clock stands still while the question is open, so the waiting does not count as
        // search time.
        TimePause();
        const int answer = Ask(Lang_e_Message[4].empty() ? "Do you want to stop?" : Lang_e_Message[4], MB_ICONQUESTION,
                               MB_OKCANCEL);
        TimeContinue();
        if (answer != IDOK) return false;
    }
    // Marks the search as stopped. SearchFinished reads the same flag and then leaves out the
    // message that nothing was found.
    IsAnalysing = false;
    ProcessMessages();
    return true;
}

void TfrmRaidProgress::TimePause()
{
    FDisplay.Pause();
    tmrTime->stop();
}

void TfrmRaidProgress::TimeContinue()
{
    FDisplay.Continue();
    tmrTime->start();
}

// Brings the page to its final state: full bar, stopped clock, last count and time.
void TfrmRaidProgress::CloseInfo()
{
    DoTaskbarProgressState(0);  // none
    ProgressChanged(1);
    tmrTime->stop();
    // A search that ended within a second of its first find would leave the list hidden, so the
    // pending step is done at once.
    if (tmrShowResult->isActive()) {
        tmrShowResult->stop();
        frRaidConfig->show();
    }
    UpdateFound();
    UpdateTime();
}

// ---- Found arrays ----

TfrmRaidResult::TfrmRaidResult(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 16, 0, 0);
    frRaidConfig = new TfrRaidConfig(this);
    frRaidConfig->SetShowCheckBoxes(true);
    frRaidConfig->OnSetNextEnabled = [this](bool enabled) {
        if (OnSetNextEnabled) OnSetNextEnabled(enabled);
    };
    layout->addWidget(frRaidConfig);
}

void TfrmRaidResult::PrepareInfo(const TRaidsFound& raids, const TFilesArray& files)
{
    // Reading the volumes' listings counts as analysis, so the flag is on meanwhile; the guard
    // clears it even when an exception leaves the method.
    IsAnalysing = true;
    const auto done = qScopeGuard([] { IsAnalysing = false; });
    frRaidConfig->PrepareInfo();
    frRaidConfig->AddRaids(raids, files);
}

// ---- The wizard ----

TfRaidMaster::TfRaidMaster(int32_t editDrive, QWidget* parent)
    : TWizardDialog(RAID_PAGE_COUNT, parent), FEditDrive(editDrive)
{
    setObjectName(QStringLiteral("fRaidMaster"));
    Ask = DefaultAsk();
    setMinimumSize(900, 700);
}

TfRaidMaster::~TfRaidMaster()
{
    // ShowRaidMaster clears the pointer too; the test keeps this destructor from clearing one that
    // belongs to another wizard.
    if (fRaidMaster == this) fRaidMaster = nullptr;
    RaidMasterMaximized = isMaximized();
    if (!isMaximized()) RaidMasterRect = geometry();
}

// True when the wizard was opened on an existing array. BuildRaids sets FEditDrive to -1 after
// removing that array, and from then on this is false.
bool TfRaidMaster::Editing() const { return !Drives.IsWrongNumber(FEditDrive) && Drives.IsRaid(FEditDrive); }

void TfRaidMaster::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The pages are prepared at the first showing only; a window that is hidden and shown again
    // keeps its state. The flag is set before showMaximized, which may itself cause a show event.
    if (FShown) return;
    FShown = true;
    // An empty rectangle is not valid, so the first wizard of a run keeps its default size.
    if (RaidMasterRect.isValid()) setGeometry(RaidMasterRect);
    if (RaidMasterMaximized) showMaximized();
    if (!Editing()) {
        PrepareWelcomePage();
        SetActivePage(rpWelcome);
    } else {
        FEditRaid = TRaidFound{};
        FEditRaid.Info = Drives.List[size_t(FEditDrive)].Details().RaidInfo;
        PrepareAnalyseTypePage();
        // Must follow PrepareAnalyseTypePage, which would otherwise leave the autodetected method
        // chosen. The method decides where Next and Back lead from the manual page.
        frmRaidAnalyseType->SetRaidAnalyseType(ratBuildManual);
        PrepareManualPage(&FEditRaid);
        SetActivePage(rpManual);
        frmRaidManual->PostInfo();
    }
    if (btnNext->isVisible() && btnNext->isEnabled()) btnNext->setFocus();
}

TRaidAnalyseType TfRaidMaster::Method() const
{
    return frmRaidAnalyseType ? frmRaidAnalyseType->RaidAnalyseType() : ratSearchAuto;
}


// Switches the page, then sets the buttons from the page's entry and the texts last, as
// UpdateTexts goes by FActivePage. An index out of range keeps the current page but still
// refreshes the buttons. The Next state set here is only the start; the page may change it
// afterwards.
void TfRaidMaster::SetActivePage(int index)
{
    if (index >= 0 && index < RAID_PAGE_COUNT) pcMain->setCurrentIndex(index);
    FActivePage = pcMain->currentIndex();
    const TRaidButtons b = RaidPageButtons(FActivePage, Editing());
    FHelpPage = b.HelpTopic;
    btnBack->setVisible(b.BackVisible);
    btnBack->setEnabled(b.BackEnabled);
    btnNext->setEnabled(b.NextEnabled);
    btnNext->setText(b.NextIsFinish ? T(Lang_e_Controls[35], "Finish")
                                    : T(Lang_e_Controls[18], "Next") + QStringLiteral(" >"));
    UpdateTexts();
}

void TfRaidMaster::UpdateTexts()
{
    setWindowTitle(T(Lang_RaidWizard[0], "RAID Constructor Wizard"));
    btnHelp->setText(T(Lang_e_Controls[2], "Help"));
    btnBack->setText(QStringLiteral("< ") + T(Lang_e_Controls[17], "Back"));
    btnClose->setText(T(Lang_e_Controls[1], "Cancel"));
    struct Texts {
        const std::string* Heading;
        const std::string* Comment;
        const char* DefaultHeading;
    };
    // The rows stand in page number order, since FActivePage indexes them. A new page needs its
    // row at the same position.
    const Texts texts[RAID_PAGE_COUNT] = {
        {&Lang_RaidWelcome[0], &Lang_RaidWelcome[1], "Welcome to the RAID Constructor Wizard"},
        {&Lang_RaidAnalyseType[0], &Lang_RaidAnalyseType[1], "How to find the array"},
        {&Lang_RaidSelectDrives[0], &Lang_RaidSelectDrives[1], "Member disks"},
        {&Lang_RaidVendor[0], &Lang_RaidVendor[1], "Controller makers"},
        {&Lang_RaidManual[0], &Lang_RaidManual[1], "RAID parameters"},
        {&Lang_RaidProgress[0], &Lang_RaidProgress[1], "Searching"},
        {&Lang_RaidResult[0], &Lang_RaidResult[1], "Found arrays"},
    };
    if (FActivePage < 0 || FActivePage >= RAID_PAGE_COUNT) return;
    const Texts& t = texts[FActivePage];
    lblHeading->setText(T(*t.Heading, t.DefaultHeading));
    // The comments of these two pages name the button to press, so its caption, Next or Finish, is
    // put into the text.
    if (FActivePage == rpWelcome) lblComments->setText(Q(FormatLang(*t.Comment, Lang_e_Controls[18])));
    else if (FActivePage == rpResult) lblComments->setText(Q(FormatLang(*t.Comment, Lang_e_Controls[35])));
    else lblComments->setText(Q(*t.Comment));
}

// Accepts a page's wish for the Next button only while that page is on view. A page prepared in
// advance reports its state too, and that must not change the button of the page the user sees.
void TfRaidMaster::SetNextEnabled(QWidget* sender, bool enabled)
{
    if (!sender || pcMain->currentIndex() < 0 || sender->parentWidget() != pcMain->currentWidget()) return;
    // On the remaining pages Next keeps the state that SetActivePage gave it.
    if (FActivePage == rpSelectDrives || FActivePage == rpVendor || FActivePage == rpManual || FActivePage == rpResult)
        btnNext->setEnabled(enabled);
}

// Makes the page at its first use and puts it into the stack; later calls return the same page, so
// callbacks need to be set only once.
template <typename Page>
static Page* Dock(Page*& page, QStackedWidget* stack, int index, QWidget* owner)
{
    if (!page) {
        page = new Page(owner);
        DockWizardPage(page, stack, index);
    }
    return page;
}

void TfRaidMaster::PrepareWelcomePage()
{
    Dock(frmRaidWelcome, pcMain, rpWelcome, this)->PrepareInfo();
}

void TfRaidMaster::PrepareAnalyseTypePage()
{
    Dock(frmRaidAnalyseType, pcMain, rpAnalyseType, this)->PrepareInfo(RaidVendors.AutodetectedRaids());
}

void TfRaidMaster::PrepareSelectDrivesPage()
{
    if (!frmRaidSelectDrives) {
        Dock(frmRaidSelectDrives, pcMain, rpSelectDrives, this);
        // Goes through the wizard's Ask at the time of the question, so replacing that one also
        // covers the pages already made.
        frmRaidSelectDrives->Ask = [this](const std::string& text, int icon, int buttons) { return Ask(text, icon, buttons); };
        frmRaidSelectDrives->OnSetNextEnabled = [this](bool on) { SetNextEnabled(frmRaidSelectDrives, on); };
    }
    frmRaidSelectDrives->PrepareInfo();
}

void TfRaidMaster::PrepareVendorPage()
{
    if (!frmRaidVendor) {
        Dock(frmRaidVendor, pcMain, rpVendor, this);
        frmRaidVendor->OnSetNextEnabled = [this](bool on) { SetNextEnabled(frmRaidVendor, on); };
    }
    frmRaidVendor->PrepareInfo();
}

// With null the page starts a new array; otherwise it starts with the given one.
void TfRaidMaster::PrepareManualPage(const TRaidFound* raid)
{
    if (!frmRaidManual) {
        Dock(frmRaidManual, pcMain, rpManual, this);
        frmRaidManual->OnSetNextEnabled = [this](bool on) { SetNextEnabled(frmRaidManual, on); };
        frmRaidManual->OnSetNextCaption = [this](const QString& caption) {
            // The page may report a caption while another page is on view, whose Next has its own
            // text.
            if (FActivePage == rpManual) btnNext->setText(caption);
        };
    }
    frmRaidManual->PrepareInfo(raid);
}

void TfRaidMaster::PrepareProgressPage()
{
    if (!frmRaidProgress) {
        // Made without Dock, because this page also takes the clock.
        frmRaidProgress = new TfrmRaidProgress(this, Clock);
        DockWizardPage(frmRaidProgress, pcMain, rpProgress);
        frmRaidProgress->Ask = [this](const std::string& text, int icon, int buttons) { return Ask(text, icon, buttons); };
        frmRaidProgress->OnSetComments = [this](const std::string& text) {
            if (FActivePage == rpProgress) lblComments->setText(Q(text));
        };
    }
    frmRaidProgress->PrepareInfo();
}

void TfRaidMaster::PrepareResultPage()
{
    if (!frmRaidResult) {
        Dock(frmRaidResult, pcMain, rpResult, this);
        frmRaidResult->OnSetNextEnabled = [this](bool on) { SetNextEnabled(frmRaidResult, on); };
    }
    // Hands over the listings read during the search, so the volumes need not be read again.
    frmRaidResult->PrepareInfo(frmRaidProgress ? frmRaidProgress->GetAllRaids() : TRaidsFound{},
                               frmRaidProgress ? frmRaidProgress->GetFiles() : TFilesArray{});
}

void TfRaidMaster::NextClick()
{
    // The search runs inside this method and messages are handled meanwhile, so a second press
    // must not start anything.
    if (FSearching) return;
    if (FActivePage == rpSelectDrives && frmRaidSelectDrives && !frmRaidSelectDrives->CanGoNext()) return;
    const TRaidAnalyseType method = Method();
    // The step depends on the page, the method and, on the manual page, whether something is left
    // to detect: then a search follows, else the array is built.
    const TRaidNextStep step = RaidNextStep(FActivePage, method, frmRaidManual && frmRaidManual->HasAutomaticMode());
    switch (step.Action) {
        case rnaShow:
            if (step.Page == rpAnalyseType) PrepareAnalyseTypePage();
            if (step.Page == rpSelectDrives) PrepareSelectDrivesPage();
            if (step.Page == rpVendor) PrepareVendorPage();
            if (step.Page == rpManual)
                PrepareManualPage(method == ratAutodetected && frmRaidAnalyseType ? frmRaidAnalyseType->AutodetectedRaid()
                                                                                  : nullptr);
            SetActivePage(step.Page);
            // PostInfo follows SetActivePage, because before that the page is not current:
            // SetNextEnabled would ignore its report, and SetActivePage would set Next anew.
            if (step.Page == rpSelectDrives) frmRaidSelectDrives->PostInfo();
            if (step.Page == rpVendor) frmRaidVendor->PostInfo();
            if (step.Page == rpManual) frmRaidManual->PostInfo();
            break;
        case rnaSearch:
            PrepareProgressPage();
            // The progress page must be on view before RunSearch, which returns only when the
            // search is over.
            SetActivePage(rpProgress);
            RunSearch();
            break;
        case rnaBuild:
            // Ends analysis still marked as running and lets waiting messages through before the
            // drive list changes.
            if (FActivePage == rpManual) {
                IsAnalysing = false;
                ProcessMessages();
            }
            BuildRaids();
            accept();
            break;
        case rnaNone: break;
    }
}

// Returns to a page without preparing it again, so the user's entries are still there. The
// button's state is tested because the method can also be called without a click.
void TfRaidMaster::BackClick()
{
    if (FSearching || !btnBack->isVisible() || !btnBack->isEnabled()) return;
    const int to = RaidBackPage(FActivePage, Method());
    if (to == FActivePage) return;
    SetActivePage(to);
    if (to == rpSelectDrives && frmRaidSelectDrives) frmRaidSelectDrives->PostInfo();
    if (to == rpVendor && frmRaidVendor) frmRaidVendor->PostInfo();
    if (to == rpManual && frmRaidManual) frmRaidManual->PostInfo();
}

void TfRaidMaster::CancelClick()
{
    if (FActivePage == rpProgress) {
        // Cancel here ends the search and not the wizard: RunSearch then goes on to
        // SearchFinished, which picks the next page.
        if (frmRaidProgress) frmRaidProgress->Stop();
        return;
    }
    if (FActivePage == rpResult) {
        const std::string question = Lang_RaidResult[4].empty() ? "Close the wizard without adding the arrays?" : Lang_RaidResult[4];
        // Found arrays would be lost with the window, so the user has to confirm.
        if (Ask(question, MB_ICONQUESTION, MB_OKCANCEL) != IDOK) return;
    }
    QDialog::reject();
}

// Escape and the window's close button arrive here, so they get the same treatment as Cancel.
// CancelClick calls QDialog::reject directly, as calling this one would not end.
void TfRaidMaster::reject() { CancelClick(); }

// Gathers what the method needs, runs the search to its end and moves on to the next page. The
// progress page must exist, as the callbacks use it. FSearching blocks Next and Back all the
// while.
void TfRaidMaster::RunSearch()
{
    FSearching = true;
    IsAnalysing = true;
    try {
        const TRaidAnalyseType method = Method();
        TRaidVendorTypes families;
        std::vector<TRaidDisk> disks;
        // -1 leaves the group size open, and the disk order is detected; only the manual page can
        // set either.
        int32_t disksInGroup = -1;
        bool detectOrder = true;
        if (method == ratSearchAuto) {
            // Placeholders are included, so the search knows the full number of members even when
            // some drives are lost.
            disks = frmRaidSelectDrives->GetCheckedDisks(true);
            families = TRaidSearch::SearchFamilies(TRaidSearchChoice{}, disks);
        } else if (method == ratSearchVendor) {
            disks = frmRaidSelectDrives->GetCheckedDisks(true);
            families = TRaidSearch::SearchFamilies(frmRaidVendor->GetCheckedRaids(), -1, rboAuto);
        } else if (frmRaidManual) {
            bool detectOffset = false;
            const TRaidInfo info = frmRaidManual->GetInfo(detectOrder, detectOffset);
            disks = info.Disks;
            disksInGroup = info.DisksInGroup;
            families = TRaidSearch::SearchFamilies(TRaidSearch::ChoiceOf(info, detectOffset), disks);
        }
        TRaidSearch search;
        TfrmRaidProgress* progress = frmRaidProgress;
        search.FindRaids(families, disks, disksInGroup, detectOrder, [progress](const TRaidFound& f) { progress->RaidFound(f); },
                         [progress](double p) { progress->ProgressChanged(p); });
    } catch (...) {
        // After a fault the method goes on: configurations found before it can still be shown.
        ReportCaughtFault("array search");
    }
    {
        // The flags fall only after SearchFinished, which reads IsAnalysing to tell a completed
        // search from a stopped one and may open a message box, during which Next and Back must
        // stay blocked.
        const auto done = qScopeGuard([this] {
            IsAnalysing = false;
            FSearching = false;
        });
        SearchFinished();
    }
    // Has to come after SearchFinished, which starts the clock's timer again after its message;
    // this call stops it for good.
    if (frmRaidProgress) frmRaidProgress->CloseInfo();
    // The result page reported its checks while it was being prepared, before it was current, so
    // SetNextEnabled ignored them. The state is therefore set here.
    if (FActivePage == rpResult) {
        // Next follows the result list's checks.
        btnNext->setEnabled(frmRaidResult && !frmRaidResult->GetRaids().empty());
    }
}

void TfRaidMaster::SearchFinished()
{
    const TRaidsFound all = frmRaidProgress ? frmRaidProgress->GetAllRaids() : TRaidsFound{};
    const TRaidAnalyseType method = Method();
    if (all.empty()) {
        // A user who stopped the search already knows, so the message appears only when the search
        // ended by itself.
        if (IsAnalysing) {
            frmRaidProgress->TimePause();
            const std::string text = (Lang_RaidResult[2].empty() ? std::string("No RAID configuration was found.") : Lang_RaidResult[2]) +
                                     "\n" + (Lang_RaidResult[3].empty() ? std::string("Check the member disks and try other settings.")
                                                                        : Lang_RaidResult[3]);
            Ask(text, MB_ICONINFORMATION, MB_OK);
            frmRaidProgress->TimeContinue();
        }
        // With nothing found the wizard goes back to a page where the settings can be changed;
        // which one depends on the method.
        const int to = RaidPageAfterSearch(false, method);
        SetActivePage(to);
        if (to == rpSelectDrives && frmRaidSelectDrives) frmRaidSelectDrives->PostInfo();
        if (to == rpManual && frmRaidManual) frmRaidManual->PostInfo();
        return;
    }
    PrepareResultPage();
    SetActivePage(rpResult);
}

// Adds the array of the manual page, or the checked ones of the result page, to the drive list.
// When an existing array is edited, the old one is removed first and its name and manufacturer
// pass to the new ones.
void TfRaidMaster::BuildRaids()
{
    TRaidsFound list;
    if (FActivePage == rpManual && frmRaidManual && frmRaidManual->HasRaid()) {
        bool order = false, offset = false;
        TRaidFound one;
        one.Info = frmRaidManual->GetInfo(order, offset);
        one.Drives = frmRaidManual->GetDrives();
        // When the page has no volumes for the array yet, they are looked for now.
        if (one.Drives.empty()) one.Drives = Raid.FindDrives(one.Info, true);
        one.CanShow = true;
        list.push_back(std::move(one));
    } else if (FActivePage == rpResult && frmRaidResult) {
        list = frmRaidResult->GetRaids();
    }
    // Leaves before anything changes: with nothing to add, the edited array stays in the list and
    // LastBuilt keeps its contents.
    if (list.empty()) return;
    if (Editing()) {
        // A reference into the drive list, so it must not be used after DeleteDrive below. The
        // name is a copy for that reason as well.
        const TRaidInfo& old = Drives.List[size_t(FEditDrive)].Details().RaidInfo;
        const std::string name = old.Name.empty() ? Drives.List[size_t(FEditDrive)].Drive : old.Name;
        for (TRaidFound& r : list) {
            r.Info.Name = name;
            r.Info.Manufacturer = old.Manufacturer;
            // The volumes carry their own copy of the array's record, which needs the same name
            // and manufacturer.
            for (TDriveInfo& v : r.Drives)
                if (v.HasDetails()) {
                    v.Details().RaidInfo.Name = name;
                    v.Details().RaidInfo.Manufacturer = old.Manufacturer;
                }
        }
        // Removing the old drive moves every later number: go by identity.
        const TRaidMemberIds ids = MemberIdentities(list);
        // The identities must be taken before this call and turned back into numbers after it. If
        // the old array is drive 3, a member with number 5 becomes 4 and the stored number would
        // mean another drive.
        DeleteDrive(FEditDrive);
        RestoreMembers(list, ids);
        FEditDrive = -1;
    }
    FBuilt.clear();
    LastBuilt.clear();
    for (const TRaidFound& r : list) {
        // A negative number means the array was not added; it is left out and the others still
        // follow.
        const int32_t n = Raid.AddRaid(r, Drives, true);
        if (n < 0) continue;
        FBuilt.push_back(n);
        // FBuilt holds drive numbers, which move when drives are removed; identities do not, so
        // they are what is kept after the wizard closes.
        LastBuilt.push_back(Drives.List[size_t(n)].Identity);
    }
}

// ---- Running and testing ----

void ShowRaidMaster(int32_t driveNumber, QWidget* parent)
{
    // exec handles messages while the wizard is open, so this can be called again; the second call
    // does nothing.
    if (fRaidMaster) return;
    TfRaidMaster master(driveNumber, parent);
    fRaidMaster = &master;
    // Destroyed before `master`, so the pointer is already null when the wizard's destructor runs,
    // and it is cleared even when exec throws.
    const auto closed = qScopeGuard([] { fRaidMaster = nullptr; });
    master.exec();
}
