/*
 * Builds the wizard's welcome, drive and analysis-type pages and turns what the user picks into
 * values for the wizard. Each page creates its widgets in the constructor and gets its texts and
 * state in PrepareInfo, which must run before the page is shown. The drive page keeps a tree of
 * rows that carry indexes into Drives.List or Folders.CustomFolders, rebuilds it with Refill when
 * the lists change, and reads the choice back through ChosenObject. The type page keeps its check
 * boxes parallel to the list from AnalyseTypeBoxes. Both report through OnSetNextEnabled whether
 * Next may be pressed.
 */
#include "exe/wizards/uMasterPages.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QRadioButton>
#include <QScopeGuard>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/catalog/e_uFolders.h"
#include "engine/discovery/e_uSubDrives.h"
#include "exe/dialogs/uCreateImage.h"
#include "exe/dialogs/uCreateVirtualPartition.h"
#include "exe/dialogs/uFindPartitions.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uFunctions.h"
#include "foundation/uLanguage.h"
#include "foundation/uMessageHook.h"
#include "foundation/uSettings.h"

// The fallback is used when the language has no text for an entry, so a caption does not end up
// blank.
QString MasterText(const std::string& text, const char* fallback)
{
    return QString::fromStdString(text.empty() ? std::string(fallback) : text);
}

namespace {
// The same rule as MasterText, but kept as std::string for texts that go through FormatLang or are
// joined first.
std::string LangOr(const std::string& text, const char* fallback) { return text.empty() ? fallback : text; }
}  // namespace

// ---- Welcome ----

TfrmMasterWelcome::TfrmMasterWelcome(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("frmMasterWelcome"));
    auto* layout = new QVBoxLayout(this);
    lblInfo = new QLabel(this);
    lblInfo->setWordWrap(true);
    lblInfo->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    lblInfo->setTextFormat(Qt::PlainText);
    cbShowOnStartup = new QCheckBox(this);
    layout->addWidget(lblInfo, 1);
    layout->addWidget(cbShowOnStartup);
    // The setting follows the box at once; leaving the wizard in some other way does not undo it.
    connect(cbShowOnStartup, &QCheckBox::toggled, this, [](bool on) { SettingMasterShowOnStartup = on; });
}

void TfrmMasterWelcome::PrepareInfo()
{
    lblInfo->setText(MasterText(Lang_MasterWelcome[3], "This wizard finds existing and deleted files on a drive.") +
                     QStringLiteral("\n\n") +
                     MasterText(Lang_MasterWelcome[4], "Choose the drive, then the kind of analysis."));
    cbShowOnStartup->setText(MasterText(Lang_MasterWelcome[5], "Show the wizard on start-up"));
    // Showing the stored setting must not run the toggled handler, which would write it back.
    const QSignalBlocker block(cbShowOnStartup);
    cbShowOnStartup->setChecked(SettingMasterShowOnStartup);
    cbShowOnStartup->setVisible(true);
}

// ---- Drive or custom folder ----

namespace {

// Data kept in column 0 of each row. RoleNumber is an index whose meaning depends on RoleKind:
// into Drives.List for a drive, into Folders.CustomFolders for a custom folder. Headings carry
// RoleGroup instead, so check the kind before using the number.
enum : int { RoleKind = Qt::UserRole, RoleNumber, RoleGroup };
enum : int { kindGroup, kindDrive, kindCustomFolder };
// Shares one number range with the groups from Drives.GetViewGroup, because Group finds a heading
// by this number alone.
constexpr int32_t CUSTOM_FOLDER_GROUP = 3;

// Groups 1 and 2, which GroupOrder places last, have no case of their own and show as RAID, as
// does any unknown group.
QString GroupCaption(int32_t group)
{
    switch (group) {
    case CUSTOM_FOLDER_GROUP: return MasterText(Lang_e_General[10], "Custom folders");
    case 4: return MasterText(Lang_e_Drives[0], "Volumes");
    case 5: return MasterText(Lang_e_Drives[4], "Floppy and removable drives");
    case 6: return MasterText(Lang_e_Drives[2], "Found and other volumes");
    case 7: return MasterText(Lang_e_Drives[1], "Physical drives");
    case 8: return MasterText(Lang_e_Drives[3], "Disk images");
    default: return QStringLiteral("RAID");
    }
}

// Custom folders first, then the drive groups as the file list orders them.
int GroupOrder(int32_t group)
{
    // The position in this array is the sort key: group 4 gives 1, group 1 gives 6. A group not
    // listed gets 8, one past the end, and sorts last.
    static const int32_t order[] = {CUSTOM_FOLDER_GROUP, 4, 5, 6, 7, 8, 1, 2};
    const auto* at = std::find(std::begin(order), std::end(order), group);
    return static_cast<int>(at - std::begin(order));
}

// Finds the disk by its Drive field; a disk that FPhysicalDrives does not hold shows its file
// system name instead. The caller must pass a valid drive number.
QString PartitionStyleText(int32_t n)
{
    const TDriveInfo& d = Drives.List[size_t(n)];
    for (const TPhysicalDrive& disk : Drives.FPhysicalDrives)
        if (disk.Drive == d.Drive) switch (disk.PartitionStyle) {
            case PARTITION_STYLE_MBR: return QStringLiteral("MBR");
            case PARTITION_STYLE_GPT: return QStringLiteral("GPT");
            default: return QStringLiteral("RAW");
            }
    return QString::fromStdString(TDrives::GetSystemNameBySystem(d, false));
}

}  // namespace

TfrmMasterChooseDrive::TfrmMasterChooseDrive(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("frmMasterChooseDrive"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    lvMain = new QTreeWidget(this);
    lvMain->setObjectName(QStringLiteral("lvMain"));
    lvMain->setColumnCount(5);
    // The tree serves as a grouped list: with no decoration and no expanding by the user, the
    // groups stay open as Group and SortItems leave them.
    lvMain->setRootIsDecorated(false);
    lvMain->setItemsExpandable(false);
    lvMain->setSelectionMode(QAbstractItemView::SingleSelection);
    lvMain->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvMain->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvMain->header()->setSectionsClickable(false);
    const int widths[] = {200, 160, 90, 90, 110};
    for (int i = 0; i < 5; ++i) lvMain->setColumnWidth(i, widths[i]);
    lvMain->viewport()->installEventFilter(this);
    layout->addWidget(lvMain, 1);

    lblOptions = new QLabel(this);
    lblOptions->setObjectName(QStringLiteral("lblOptions"));
    lblOptions->setCursor(Qt::PointingHandCursor);
    // A label has no click signal, so its mouse presses are caught in eventFilter, which opens the
    // menu.
    lblOptions->installEventFilter(this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(lblOptions);
    layout->addLayout(buttons);

    pmMain = new QMenu(this);
    actCreateImage = pmMain->addAction(QString());
    actMountImage = pmMain->addAction(QString());
    pmMain->addSeparator();
    actFindPartitions = pmMain->addAction(QString());
    actCreateVirtualPartition = pmMain->addAction(QString());
    actCloseDisk = pmMain->addAction(QString());
    pmMain->addSeparator();
    actAddCustomFolder = pmMain->addAction(QString());

    // The count before mounting is taken as the number of the first new drive: with 4 drives
    // before and 5 after, drive 4 is chosen. If the count did not grow, the list and the choice
    // stay as they were.
    connect(actMountImage, &QAction::triggered, this, [this] {
        if (!OnMountImage) return;
        const int32_t before = Drives.Count();
        OnMountImage();
        if (Drives.Count() > before) {
            Refill();
            SelectDrive(before);
        }
        UpdateActions();
    });
    // The drive tools act on the chosen drive (-1 when a custom folder or nothing is chosen).
    auto chosenDrive = [this] {
        const TAnalyseChosenObject chosen = ChosenObject();
        return chosen.aType == actDrive && !Drives.IsWrongNumber(chosen.DriveNumber) ? chosen.DriveNumber : -1;
    };
    connect(actCloseDisk, &QAction::triggered, this, [this, chosenDrive] {
        const int32_t drive = chosenDrive();
        // The drive list's deleted event refreshes the page through the wizard.
        if (drive >= 0 && CanCloseDisk(drive)) CloseDisks({drive}, true);
        UpdateActions();
    });
    connect(actCreateImage, &QAction::triggered, this, [this, chosenDrive] {
        if (const int32_t drive = chosenDrive(); drive >= 0) ShowCreateImage(drive, window());
    });
    // Works without a chosen drive too, passing -1. There is no Refill here: SelectDrive can only
    // pick a row that is already in the tree, for example after DriveAdded.
    connect(actCreateVirtualPartition, &QAction::triggered, this, [this, chosenDrive] {
        const int32_t made = ShowCreateVirtualPartition(chosenDrive(), window());
        if (!Drives.IsWrongNumber(made)) SelectDrive(made);
        UpdateActions();
    });
    connect(actFindPartitions, &QAction::triggered, this, [this, chosenDrive] {
        const int32_t before = Drives.Count();
        int32_t found = -1;
        {
            // While the search runs, DriveAdded returns at once, so the tree is not rebuilt for
            // each drive that turns up. The guard clears the flag on leaving the block, and one
            // Refill below takes in all the new drives.
            FUpdating = true;
            const auto updated = qScopeGuard([this] { FUpdating = false; });
            found = ShowFindPartitions(chosenDrive(), window());
        }
        if (Drives.Count() != before) {
            Refill();
            UpdateActions();
            if (found < 0) found = before;  // the first new drive
        }
        if (!Drives.IsWrongNumber(found)) SelectDrive(found);
        UpdateActions();
    });
    // Nothing changes when no path comes back or when the handler returns a negative index.
    // Otherwise the index names the new folder, which can be chosen only after Refill has given it
    // a row.
    connect(actAddCustomFolder, &QAction::triggered, this, [this] {
        std::string path;
        BrowseForCustomFolder(path);
        if (path.empty() || !OnAddCustomFolder) return;
        const int32_t i = OnAddCustomFolder(path);
        if (i >= 0) {
            Refill();
            SelectCustomFolder(i);
        }
        UpdateActions();
    });
    // Clearing and refilling the tree also changes the selection; the flag keeps those passing
    // states from reaching the buttons.
    connect(lvMain, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (!FUpdating) UpdateActions();
    });
    // A double click on a row counts as pressing Next; group headings are left out.
    connect(lvMain, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
        if (item && item->isSelected() && item->data(0, RoleKind).toInt() != kindGroup && OnNextClick) OnNextClick(this);
    });
}

bool TfrmMasterChooseDrive::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == lblOptions && event->type() == QEvent::MouseButtonPress) {
        // The click that closed the menu must not open it again.
        const int64_t now = QDateTime::currentMSecsSinceEpoch();
        // The menu's exec returns when the menu closes, and that moment is stored. A press 20 ms
        // later is the one that closed it and is swallowed; a press 600 ms later opens the menu
        // again.
        if (now - FLastPopupClosedMs > 500) {
            pmMain->exec(lblOptions->mapToGlobal(QPoint(0, lblOptions->height())));
            FLastPopupClosedMs = QDateTime::currentMSecsSinceEpoch();
        }
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TfrmMasterChooseDrive::PrepareInfo()
{
    {
        // Refilling and choosing the default row change the selection several times. The flag
        // holds back the handler for these, and the single UpdateActions after the block reports
        // the final state.
        FUpdating = true;
        const auto updated = qScopeGuard([this] { FUpdating = false; });
        actFindPartitions->setText(MasterText(Lang_Menu[11], "Find partitions..."));
        actCreateVirtualPartition->setText(MasterText(Lang_Menu[72], "Create virtual partition..."));
        actCloseDisk->setText(MasterText(Lang_e_Controls[34], "Close disk"));
        actCreateImage->setText(MasterText(Lang_Menu[52], "Create disk image..."));
        actMountImage->setText(MasterText(Lang_Menu[54], "Mount disk image..."));
        actAddCustomFolder->setText(MasterText(Lang_e_Controls[33], "Add custom folder..."));
        // The anchor only gives the label the look of a link; the press itself is handled in
        // eventFilter. The text is escaped because it is placed inside HTML.
        lblOptions->setText(QStringLiteral("<a href=\"#\">%1</a>").arg(
            MasterText(Lang_e_Controls[32], "Options").toHtmlEscaped()));
        lvMain->setHeaderLabels({MasterText(Lang_e_Files[11], "Name"), MasterText(Lang_e_Files[12], "Type"),
                                 MasterText(Lang_e_Files[13], "Size"), MasterText(Lang_e_Drives[28], "Free space"),
                                 MasterText(Lang_e_Drives[29], "File system")});
        lvMain->headerItem()->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        lvMain->headerItem()->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
        Refill();
        SelectDefault(ViewCategory == vcDrives);
    }
    UpdateActions();
}

// Returns the heading of a group and creates it on first use, so a group without rows normally has
// no heading. The search goes by RoleGroup because the caption gets a row count added later.
QTreeWidgetItem* TfrmMasterChooseDrive::Group(int32_t group)
{
    for (int i = 0; i < lvMain->topLevelItemCount(); ++i)
        if (lvMain->topLevelItem(i)->data(0, RoleGroup).toInt() == group) return lvMain->topLevelItem(i);
    auto* item = new QTreeWidgetItem;
    item->setData(0, RoleKind, kindGroup);
    item->setData(0, RoleGroup, group);
    item->setText(0, GroupCaption(group));
    // Enabled but not selectable, so a heading cannot become the chosen row.
    item->setFlags(Qt::ItemIsEnabled);
    QFont bold = item->font(0);
    bold.setBold(true);
    item->setFont(0, bold);
    lvMain->addTopLevelItem(item);
    // Spanning and expanding are states of the view, so they take effect only once the item is in
    // the tree.
    item->setFirstColumnSpanned(true);
    item->setExpanded(true);
    return item;
}

// Adds one row under the drive's group heading, or none for drives that cannot be chosen here.
// Sub-drives have no row; SelectDrive leads to the drive that holds them. The caller must pass a
// valid number.
void TfrmMasterChooseDrive::AddDrive(int32_t n)
{
    TDriveInfo& d = Drives.List[size_t(n)];
    if (TDrives::IsHidden(d) || TDrives::IsSubDrive(d)) return;
    // An array whose layout is still being worked out cannot be read yet.
    if (TDrives::IsRaid(d) && d.HasDetails() &&
        (d.Details().RaidInfo.RaidType == rtAuto || d.Details().RaidInfo.BlockSize == 0))
        return;
    auto* item = new QTreeWidgetItem;
    item->setData(0, RoleKind, kindDrive);
    item->setData(0, RoleNumber, n);
    item->setText(0, QString::fromStdString(d.Caption));
    item->setText(1, QString::fromStdString(TDrives::GetDriveTypeCaption(d)));
    const int64_t size = Drives.GetSize(n, false);
    // A size of zero or less leaves the cell empty, while a free size of 0 is shown below, since
    // only a negative one counts as unknown.
    if (size > 0) item->setText(2, QString::fromStdString(FormatDriveSize(size)));
    if (d.DriveTypes.Contains(dtVolume) && d.aFreeSize >= 0)
        item->setText(3, QString::fromStdString(FormatDriveSize(d.aFreeSize)));
    // The floppy test comes first; a floppy with no sector size gets an empty cell instead of a
    // file system name.
    if (TDrives::IsFloppy(d))
        item->setText(4, d.BytesPerSector != 0 ? QString::fromStdString(TDrives::GetSystemNameBySystem(d, false)) : QString());
    else if (TDrives::IsPhysical(d))
        item->setText(4, PartitionStyleText(n));
    else
        item->setText(4, QString::fromStdString(TDrives::GetSystemNameBySystem(d, false)));
    item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    item->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
    const QColor grey = palette().color(QPalette::Disabled, QPalette::Text);
    for (int c = 1; c < 5; ++c) item->setForeground(c, grey);
    Group(Drives.GetViewGroup(n))->addChild(item);
}

// Rebuilds the whole tree from Folders and Drives. The old items are deleted and the choice is
// lost, so callers must keep numbers, not item pointers, and select again afterwards.
void TfrmMasterChooseDrive::Refill()
{
    // PrepareInfo calls this with the flag already set. Putting the earlier value back, not false,
    // keeps the outer block protected.
    const bool updating = FUpdating;
    FUpdating = true;
    lvMain->setUpdatesEnabled(false);
    lvMain->clear();
    for (size_t i = 0; i < Folders.CustomFolders.size(); ++i) {
        auto* item = new QTreeWidgetItem;
        item->setData(0, RoleKind, kindCustomFolder);
        item->setData(0, RoleNumber, static_cast<int>(i));
        item->setText(0, QString::fromStdString(Folders.CustomFolders[i].Caption));
        item->setText(1, MasterText(Lang_e_General[6], "Folder"));
        Group(CUSTOM_FOLDER_GROUP)->addChild(item);
    }
    for (int32_t n = 0; n < Drives.Count(); ++n) AddDrive(n);
    // The counts are known only now that the rows are in. The caption is built anew from the group
    // number, giving for example "Volumes (3)".
    for (int i = 0; i < lvMain->topLevelItemCount(); ++i) {
        QTreeWidgetItem* g = lvMain->topLevelItem(i);
        g->setText(0, QStringLiteral("%1 (%2)").arg(GroupCaption(g->data(0, RoleGroup).toInt())).arg(g->childCount()));
    }
    SortItems();
    lvMain->setUpdatesEnabled(true);
    FUpdating = updating;
}

void TfrmMasterChooseDrive::SortItems()
{
    // Taking the rows out loses the choice: it is chosen again afterwards.
    QTreeWidgetItem* chosen = IsSelected() ? lvMain->currentItem() : nullptr;
    // Runs when the function ends, after the rows are back in the tree. The pointer is still valid
    // then, because taking items out does not delete them.
    const auto reselect = qScopeGuard([this, chosen] {
        if (chosen) SelectItem(chosen);
    });
    // Items taken out belong to this list until addTopLevelItems hands them back, so returning
    // early in between would leak them.
    QList<QTreeWidgetItem*> groups;
    while (lvMain->topLevelItemCount() > 0) groups.append(lvMain->takeTopLevelItem(0));
    std::stable_sort(groups.begin(), groups.end(), [](QTreeWidgetItem* a, QTreeWidgetItem* b) {
        return GroupOrder(a->data(0, RoleGroup).toInt()) < GroupOrder(b->data(0, RoleGroup).toInt());
    });
    for (QTreeWidgetItem* g : groups) {
        QList<QTreeWidgetItem*> rows = g->takeChildren();
        // The stable sort keeps rows that compare equal in the order in which Refill added them. A
        // row with an invalid number compares as equal, so Drives.List is not read out of range.
        std::stable_sort(rows.begin(), rows.end(), [](QTreeWidgetItem* a, QTreeWidgetItem* b) {
            const bool fa = a->data(0, RoleKind).toInt() == kindCustomFolder;
            const bool fb = b->data(0, RoleKind).toInt() == kindCustomFolder;
            if (fa != fb) return fa;
            if (fa) return a->text(0).compare(b->text(0), Qt::CaseInsensitive) < 0;
            const int32_t na = a->data(0, RoleNumber).toInt(), nb = b->data(0, RoleNumber).toInt();
            if (Drives.IsWrongNumber(na) || Drives.IsWrongNumber(nb)) return false;
            return MasterDriveBefore(Drives.List[size_t(na)], Drives.List[size_t(nb)]);
        });
        g->addChildren(rows);
    }
    lvMain->addTopLevelItems(groups);
    // Taking the headings out of the tree dropped both view states, so they are set again.
    for (QTreeWidgetItem* g : groups) {
        g->setFirstColumnSpanned(true);
        g->setExpanded(true);
    }
}

// Makes the row both current and selected, because IsSelected asks for both.
void TfrmMasterChooseDrive::SelectItem(QTreeWidgetItem* item)
{
    if (!item) return;
    lvMain->setCurrentItem(item);
    item->setSelected(true);
    lvMain->scrollToItem(item);
}

// Selects the row for a drive and tells whether there was one. For a sub-drive it climbs first: if
// drive 5 is in the SubDrives of drive 2, the row of drive 2 is selected. On false the selection
// is left as it was, which lets SelectDefault try one candidate after another.
bool TfrmMasterChooseDrive::SelectDrive(int32_t number)
{
    if (Drives.IsWrongNumber(number)) return false;
    // A sub-drive is chosen through the drive it lies on.
    for (int guard = 0; guard < 64 && Drives.IsSubDrive(number); ++guard) {
        int32_t parent = -1;
        for (int32_t n = 0; n < Drives.Count() && parent < 0; ++n) {
            const auto& subs = Drives.List[size_t(n)].SubDrives;
            if (std::find(subs.begin(), subs.end(), number) != subs.end()) parent = n;
        }
        // A sub-drive that no drive lists has no row to stand for it.
        if (parent < 0) return false;
        number = parent;
    }
    for (int i = 0; i < lvMain->topLevelItemCount(); ++i) {
        QTreeWidgetItem* g = lvMain->topLevelItem(i);
        for (int j = 0; j < g->childCount(); ++j) {
            QTreeWidgetItem* item = g->child(j);
            if (item->data(0, RoleKind).toInt() == kindDrive && item->data(0, RoleNumber).toInt() == number) {
                SelectItem(item);
                return true;
            }
        }
    }
    return false;
}

bool TfrmMasterChooseDrive::SelectCustomFolder(int32_t index)
{
    QTreeWidgetItem* g = Group(CUSTOM_FOLDER_GROUP);
    for (int j = 0; j < g->childCount(); ++j)
        if (g->child(j)->data(0, RoleNumber).toInt() == index) {
            SelectItem(g->child(j));
            return true;
        }
    // Group may just have created the heading for this search. An empty one is removed again;
    // deleting the item also takes it out of the tree.
    if (g->childCount() == 0) delete g;
    return false;
}

void TfrmMasterChooseDrive::SelectDefault(bool drivesView)
{
    // The drive the window shows selected; else the first volume that is not
    // a floppy, else the current drive, else the first drive listed.
    if (OnGetPreferredDrive && SelectDrive(OnGetPreferredDrive())) return;
    // Each step counts only if SelectDrive succeeds, so a volume without a row, such as a hidden
    // one, is passed over and the search goes on.
    auto firstVolume = [this] {
        for (int32_t n = 0; n < Drives.Count(); ++n)
            if (Drives.IsVolume(n) && !Drives.IsFloppy(n) && SelectDrive(n)) return;
        if (SelectDrive(Drives.Current)) return;
        const std::vector<int32_t> listed = ListedDrives();
        if (!listed.empty()) SelectDrive(listed.front());
    };
    if (drivesView) {
        firstVolume();
        return;
    }
    // Outside the drives view, a custom folder on the current drive is preferred. It needs a valid
    // file entry and its TN set; failing that, the current drive is tried, then the first volume.
    for (size_t i = 0; i < Folders.CustomFolders.size(); ++i)
        if (Drives.Current >= 0 && Folders.CustomFolders[i].FileIndex >= 0 &&
            !Files.IsWrongNumber(Folders.CustomFolders[i].FileIndex) &&
            Files.DriveNumber(Folders.CustomFolders[i].FileIndex) == Drives.Current && Folders.CustomFolders[i].TN &&
            SelectCustomFolder(static_cast<int32_t>(i)))
            return;
    if (!SelectDrive(Drives.Current)) firstVolume();
}

// The current row can stay current after it is deselected, so both states are checked, and
// headings do not count.
bool TfrmMasterChooseDrive::IsSelected() const
{
    const QTreeWidgetItem* item = lvMain->currentItem();
    return item && item->isSelected() && item->data(0, RoleKind).toInt() != kindGroup;
}

// For a custom folder the drive is looked up through the folder's file entry, and stays at its
// default when that entry is not valid. With nothing selected the whole result is the default, so
// callers that need a real choice also check IsSelected or the number.
TAnalyseChosenObject TfrmMasterChooseDrive::ChosenObject() const
{
    TAnalyseChosenObject chosen;
    if (!IsSelected()) return chosen;
    const QTreeWidgetItem* item = lvMain->currentItem();
    const int32_t number = item->data(0, RoleNumber).toInt();
    if (item->data(0, RoleKind).toInt() == kindCustomFolder) {
        chosen.aType = actCustomFolder;
        chosen.CustomFolderNumber = number;
        if (number >= 0 && size_t(number) < Folders.CustomFolders.size()) {
            const int64_t file = Folders.CustomFolders[size_t(number)].FileIndex;
            if (!Files.IsWrongNumber(file)) chosen.DriveNumber = Files.DriveNumber(file);
        }
    } else {
        // The type is left at its default for a drive; chosenDrive and UpdateActions compare it
        // with actDrive.
        chosen.DriveNumber = number;
    }
    return chosen;
}

// Gives the drive numbers in the order shown, so the front one is the topmost drive row.
std::vector<int32_t> TfrmMasterChooseDrive::ListedDrives() const
{
    std::vector<int32_t> drives;
    for (int i = 0; i < lvMain->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* g = lvMain->topLevelItem(i);
        for (int j = 0; j < g->childCount(); ++j)
            if (g->child(j)->data(0, RoleKind).toInt() == kindDrive) drives.push_back(g->child(j)->data(0, RoleNumber).toInt());
    }
    return drives;
}

void TfrmMasterChooseDrive::FocusList() { lvMain->setFocus(); }

// Keeps the user's choice over the rebuild by remembering its number, since Refill deletes the
// items themselves.
void TfrmMasterChooseDrive::DriveAdded(int32_t)
{
    if (FUpdating) return;
    const TAnalyseChosenObject kept = ChosenObject();
    Refill();
    if (kept.aType == actCustomFolder) SelectCustomFolder(kept.CustomFolderNumber);
    else SelectDrive(kept.DriveNumber);
    UpdateActions();
}

// The earlier choice is not restored by number as in DriveAdded; the default is chosen anew.
// Unlike there, FUpdating does not hold this back.
void TfrmMasterChooseDrive::DriveDeleted(int32_t)
{
    Refill();
    SelectDefault(true);
    UpdateActions();
}

// Sets the menu and the Next button from the current choice, so it has to run after each change of
// the rows or the selection.
void TfrmMasterChooseDrive::UpdateActions()
{
    const bool any = Drives.Count() > 0;
    const TAnalyseChosenObject chosen = ChosenObject();
    // A chosen custom folder gives -1 here although ChosenObject knows its drive, so closing and
    // imaging stay off for folders.
    const int32_t drive = chosen.aType == actDrive && IsSelected() ? chosen.DriveNumber : -1;
    actFindPartitions->setEnabled(any);
    actCreateVirtualPartition->setEnabled(any);
    actCreateImage->setEnabled(!Drives.IsWrongNumber(drive) && !Drives.IsMounted(drive));
    actCloseDisk->setEnabled(!Drives.IsWrongNumber(drive) && CanCloseDisk(drive));
    actMountImage->setEnabled(static_cast<bool>(OnMountImage));
    actAddCustomFolder->setEnabled(any && static_cast<bool>(OnAddCustomFolder));
    if (OnSetNextEnabled) OnSetNextEnabled(this, IsSelected());
}

// ---- Analysis type ----

TfrmMasterAnalyseType::TfrmMasterAnalyseType(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("frmMasterAnalyseType"));
    auto* layout = new QVBoxLayout(this);
    lblDisk = new QLabel(this);
    lblDisk->setWordWrap(true);
    lblDisk->setTextFormat(Qt::PlainText);
    layout->addWidget(lblDisk);
    layout->addSpacing(12);
    rbFast = new QRadioButton(this);
    rbFull = new QRadioButton(this);
    rbFast->setChecked(true);
    layout->addWidget(rbFast);
    layout->addWidget(rbFull);
    auto* grid = new QGridLayout;
    grid->setContentsMargins(24, 4, 0, 0);
    // Read once and kept: FBoxes gets one check box per entry in the same order, and the loops
    // below rely on equal indexes.
    FBoxInfo = AnalyseTypeBoxes();
    // Rounds up to fill two columns from top to bottom: 11 boxes give 6 rows, so box 6 goes to row
    // 0 of column 1. With no boxes the loop does not run, and nothing is divided by zero.
    const int rows = static_cast<int>((FBoxInfo.size() + 1) / 2);
    for (size_t i = 0; i < FBoxInfo.size(); ++i) {
        auto* box = new QCheckBox(QString::fromStdString(FBoxInfo[i].Caption), this);
        box->setObjectName(QStringLiteral("cb") + QString::fromStdString(FBoxInfo[i].Name));
        grid->addWidget(box, static_cast<int>(i) % rows, static_cast<int>(i) / rows);
        FBoxes.push_back(box);
        connect(box, &QCheckBox::toggled, this, [this] { ReportNext(); });
    }
    cbDeep = new QCheckBox(this);
    cbDeep->setObjectName(QStringLiteral("cbDeep"));
    grid->addWidget(cbDeep, rows, 0, 1, 2);
    connect(cbDeep, &QCheckBox::toggled, this, [this] { ReportNext(); });
    layout->addLayout(grid);
    lblInfo = new QLabel(this);
    lblInfo->setWordWrap(true);
    lblAvailability = new QLabel(this);
    lblAvailability->setWordWrap(true);
    layout->addWidget(lblInfo);
    layout->addWidget(lblAvailability);
    layout->addStretch(1);
    // The two radio buttons exclude each other, so this one signal reports a change in either
    // direction.
    connect(rbFast, &QRadioButton::toggled, this, [this] {
        UpdateState();
        ReportNext();
    });
}

// Fills the page for one drive and resets the choices to that drive's proposal, so earlier ticks
// are lost. A wrong number gives an empty drive caption and no note about earlier runs.
void TfrmMasterAnalyseType::PrepareInfo(int32_t driveNumber)
{
    FDriveNumber = driveNumber;
    const std::string caption = Drives.IsWrongNumber(driveNumber) ? std::string() : Drives.List[size_t(driveNumber)].Caption;
    std::string disk =
        FormatLang(Lang_MasterAnalyseType[2].empty() ? std::string("Selected drive: %s") : Lang_MasterAnalyseType[2], caption);
    // A drive analysed before: what it had, and that a new run replaces it.
    if (!Drives.IsWrongNumber(driveNumber)) {
        const TDriveInfo& drive = Drives.List[size_t(driveNumber)];
        std::string done;
        // Puts a comma between the parts: a drive analysed both ways names the file system reading
        // first, then the signature search.
        const auto add = [&done](const std::string& text) { done += (done.empty() ? "" : ", ") + text; };
        if (drive.Analysed != aiNone) add(LangOr(Lang_MasterReAnalyse[1], "its file system was read"));
        if (drive.DeepAnalysed != aiNone) add(LangOr(Lang_MasterReAnalyse[2], "its files were searched by signatures"));
        if (!done.empty())
            disk += "\n" + FormatLang(LangOr(Lang_MasterReAnalyse[0], "This drive was analysed before: %s."), done) + " " +
                    LangOr(Lang_MasterReAnalyse[3], "A new analysis replaces what was found then.");
    }
    lblDisk->setText(QString::fromStdString(disk));
    // The captions are looked up again by name, as the constructor's ones reflect the language
    // texts of that time.
    for (size_t i = 0; i < FBoxes.size(); ++i)
        FBoxes[i]->setText(QString::fromStdString(AnalyseTypeBoxCaption(FBoxInfo[i].Name)));
    rbFull->setText(MasterText(Lang_MasterAnalyseType[10], "Full analysis (search all recoverable information)"));
    rbFast->setText(MasterText(Lang_MasterAnalyseType[11], "Fast scanning"));
    cbDeep->setText(MasterText(Lang_MasterAnalyseType[12], "Deep analysis (search files by signatures)"));

    const TAnalyseTypeDefaults d = AnalyseTypeDefaultsFor(driveNumber, FBoxInfo);
    // Both radio buttons stay silent until the function ends, so half-set states do not reach the
    // wizard. That is why UpdateState and ReportNext are called directly at the end.
    const QSignalBlocker b1(rbFast), b2(rbFull);
    for (size_t i = 0; i < FBoxes.size(); ++i) {
        const QSignalBlocker b(FBoxes[i]);
        FBoxes[i]->setChecked(d.Ticked[i]);
    }
    {
        const QSignalBlocker b(cbDeep);
        cbDeep->setChecked(d.Deep);
    }
    rbFast->setEnabled(d.FastEnabled);
    rbFast->setChecked(d.Fast);
    // A checked button of an exclusive pair ignores setChecked(false), so when the full analysis
    // is proposed this line makes the actual switch and unchecks the fast one.
    rbFull->setChecked(!d.Fast);
    UpdateState();
    ReportNext();
}

// Sets what is enabled and the two info texts from the chosen radio button and the engine's
// abilities. It does not change a tick, so going to fast and back keeps the boxes as they were.
void TfrmMasterAnalyseType::UpdateState()
{
    const bool full = rbFull->isChecked();
    // The full scan and the carver are offered once the engine has them;
    // the choice is kept either way.
    const bool scan = FullAnalyseAvailable();
    rbFull->setEnabled(scan);
    for (QCheckBox* box : FBoxes) box->setEnabled(full && scan);
    cbDeep->setEnabled(full && scan && DeepAnalyseAvailable());
    lblInfo->setText(full ? MasterText(Lang_MasterAnalyseType[15],
                                       "The whole drive is searched for the structures of the chosen file systems. "
                                       "This can take a long time.")
                          : MasterText(Lang_MasterAnalyseType[16],
                                       "The file system of the drive is read. This is the quickest way to find files."));
    // Only one reason is shown, and the missing full scan comes first because the deep analysis is
    // offered only as part of it.
    QString missing;
    if (!scan) missing = MasterText(Lang_MasterAnalyseType[13], "The full analysis is not available in this version.");
    else if (!DeepAnalyseAvailable())
        missing = MasterText(Lang_MasterAnalyseType[14], "The deep analysis is not available in this version.");
    lblAvailability->setText(missing);
    lblAvailability->setVisible(!missing.isEmpty());
}

// A fast analysis needs its button enabled. A full one needs something to look for: the deep box
// alone is enough if the carver is there, otherwise at least one file system must be ticked.
bool TfrmMasterAnalyseType::NextAllowed() const
{
    if (rbFast->isChecked()) return rbFast->isEnabled();
    if (!FullAnalyseAvailable()) return false;
    if (cbDeep->isChecked() && DeepAnalyseAvailable()) return true;
    return std::any_of(FBoxes.begin(), FBoxes.end(), [](const QCheckBox* b) { return b->isChecked(); });
}

// Sets the page from code with the words that ChosenType returns. An unknown word, or a kind that
// cannot run, gives false and leaves the page untouched.
bool TfrmMasterAnalyseType::ChooseType(const std::string& kind)
{
    if (kind == "fast") {
        if (!rbFast->isEnabled()) return false;
        rbFast->setChecked(true);
        return true;
    }
    if ((kind != "full" && kind != "deep") || !FullAnalyseAvailable()) return false;
    if (kind == "deep" && !DeepAnalyseAvailable()) return false;
    rbFull->setChecked(true);
    // Both "full" and "deep" search for all the file systems; they differ only in the deep box.
    for (QCheckBox* box : FBoxes) box->setChecked(true);
    cbDeep->setChecked(kind == "deep");
    // Boxes that already had the wanted state send no signal, so the result is reported here in
    // any case.
    ReportNext();
    return true;
}

// A ticked deep box makes a full analysis "deep", whichever file systems are ticked with it.
std::string TfrmMasterAnalyseType::ChosenType() const
{
    if (!rbFull->isChecked()) return "fast";
    return cbDeep->isChecked() ? "deep" : "full";
}

// Leaves the choice alone when the engine has no full scan.
void TfrmMasterAnalyseType::ChooseFull()
{
    if (FullAnalyseAvailable()) rbFull->setChecked(true);
}

void TfrmMasterAnalyseType::ReportNext()
{
    if (OnSetNextEnabled) OnSetNextEnabled(this, NextAllowed());
}

// A fast analysis returns the default values. For a full one the sets of the ticked boxes are
// joined bit by bit, so one box with several variants adds them all; with only the deep box ticked
// no file system is added.
TPartRecAnalyseInfo TfrmMasterAnalyseType::PartRecAnalyseInfo() const
{
    TPartRecAnalyseInfo info;
    if (!rbFull->isChecked()) return info;
    info.FullAnalyse = true;
    for (size_t i = 0; i < FBoxes.size(); ++i)
        if (FBoxes[i]->isChecked()) info.AnalyseTypes = TFileSystems::FromRaw(info.AnalyseTypes.Raw() | FBoxInfo[i].Systems.Raw());
    info.DeepAnalyse = cbDeep->isChecked();
    return info;
}
