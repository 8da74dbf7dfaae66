/*
 * Runs the page on which an array is described by hand. FModel holds the parameters and members,
 * and the widgets only mirror it: a handler changes the model, ShowModel refills the boxes,
 * UpdateGraphics redraws the layout table and StartUpdateResult restarts a short timer. When that
 * fires, UpdateResult looks for volumes on the described array and lists their files in the tree.
 * FLoading and FUpdating hold the timer back, and FResultUpdating keeps a rebuild, which pumps
 * messages, from starting inside itself. Call PrepareInfo first, then PostInfo.
 */
#include "exe/raid/uRaidManual.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QScopeGuard>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/drives/e_uDrives.h"
#include "engine/drives/e_uRaidLayouts.h"
#include "engine/catalog/e_uFileSystems.h"
#include "exe/hexview/uHexViewer.h"
#include "exe/raid/uRaidGraphics.h"
#include "exe/raid/uRaidInfo.h"
#include "exe/properties/uProperties.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uFunctions.h"
#include "foundation/uLanguage.h"
#include "foundation/uMessageLoop.h"

namespace {

QString T(const std::string& text, const char* fallback) { return QString::fromStdString(text.empty() ? fallback : text); }
QString Q(const std::string& text) { return QString::fromStdString(text); }

// Kept while the program runs, never written to the settings.
QList<int> RaidManualPanes = {440, 440};    // selected | available
QList<int> RaidManualResults = {440, 440};  // result tree | grid
QList<int> RaidManualBottom = {200, 260};   // member lists | previews
// These two remember the update box and the order mode between pages; PrepareInfo reads them back.
bool RaidManualUpdate = true;
bool RaidManualOrderAuto = false;

bool Valid(int32_t drive) { return !Drives.IsWrongNumber(drive); }

// Groups of the available list: ordinary disks, mounted images, volume-manager volumes.
constexpr int kRoleGroup = Qt::UserRole + 1;
// The numeric order is the order of the groups in the list, since AddAvailableDrive sorts by these
// values. 0 is kept for a list without groups.
enum : int { kGroupDisks = 7, kGroupImages = 8, kGroupVolumes = 9 };
// The LVM test comes first, so a drive that is both LVM and mounted goes with the volumes.
int AvailableGroup(int32_t d) { return Drives.IsLVM(d) ? kGroupVolumes : Drives.IsMounted(d) ? kGroupImages : kGroupDisks; }
QString AvailableGroupCaption(int group)
{
    switch (group) {
        case kGroupImages: return T(Lang_e_Drives[3], "Disk images");
        case kGroupVolumes: return T(Lang_RaidManual[12], "Volume-manager volumes");
        default: return T(Lang_e_Drives[1], "Physical drives");
    }
}

// Indexes the drive list unchecked, as DriveCaption does, so callers test the number with Valid
// first.
QString Serial(int32_t drive)
{
    const TDriveInfo& d = Drives.List[size_t(drive)];
    return d.HasDetails() ? Q(d.Details().Serial) : QString();
}

QString DriveCaption(int32_t d)
{
    const TDriveInfo& info = Drives.List[size_t(d)];
    if (Drives.IsMounted(d) || Drives.IsLVM(d)) return Q(info.Caption);
    return Q(info.Drive + " " + info.Caption);
}

// Entries keep the order of list.Items, so a box index can be used directly as a model index,
// which the Choose methods rely on. The value itself travels as item data for ChooseValue. Pass a
// null label when something else decides whether it is enabled.
void FillBox(QComboBox* box, QLabel* label, const TRaidChoiceList& list)
{
    const QSignalBlocker block(box);
    box->clear();
    for (const TRaidChoice& c : list.Items) box->addItem(Q(c.Text), c.Value);
    box->setCurrentIndex(list.Selected);
    box->setEnabled(list.Enabled);
    if (label) label->setEnabled(list.Enabled);
}

}  // namespace

// ---- The member lists' drops ----

void TRaidDiskList::dragEnterEvent(QDragEnterEvent* event)
{
    // The source is null when the drag comes from another program, so OnAccept must cope with
    // null.
    if (OnAccept && OnAccept(qobject_cast<QWidget*>(event->source()))) event->acceptProposedAction();
    else event->ignore();
}

void TRaidDiskList::dragMoveEvent(QDragMoveEvent* event)
{
    // Asked again on each move, because Qt lets a target change its answer while the drag is over
    // it.
    if (OnAccept && OnAccept(qobject_cast<QWidget*>(event->source()))) event->acceptProposedAction();
    else event->ignore();
}

void TRaidDiskList::dropEvent(QDropEvent* event)
{
    // Repeats the acceptance test before anything is reported to the page.
    QWidget* source = qobject_cast<QWidget*>(event->source());
    if (!OnAccept || !OnAccept(source)) {
        event->ignore();
        return;
    }
    const QModelIndex at = indexAt(event->position().toPoint());
    // The rows move on the page's terms, never through the view's own drop.
    event->setDropAction(Qt::IgnoreAction);
    // With IgnoreAction the source view sees no move and does not delete its dragged rows; the
    // page updates both lists from the model instead.
    event->accept();
    // A drop below the last row has no index and is passed on as -1, meaning append.
    if (OnDropped) OnDropped(source, at.isValid() ? at.row() : -1);
}

// ---- The page ----

TfrmRaidManual::TfrmRaidManual(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("frmRaidManual"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);

    // Parameters: two columns of four.
    auto* params = new QGridLayout;
    // A pair takes two neighbouring grid columns: logical column 1 puts the label in grid column 2
    // and the box in column 3.
    auto combo = [this](QComboBox*& box, QLabel*& label, int row, int column, QGridLayout* grid) {
        label = new QLabel(this);
        box = new QComboBox(this);
        box->setMinimumWidth(180);
        grid->addWidget(label, row, column * 2);
        grid->addWidget(box, row, column * 2 + 1);
    };
    combo(cmbRaidType, lblRaidType, 0, 0, params);
    combo(cmbBlockOrder, lblBlockOrder, 1, 0, params);
    combo(cmbBlockSize, lblBlockSize, 2, 0, params);
    combo(cmbDisksInGroup, lblDisksInGroup, 3, 0, params);
    combo(cmbParityGroupOffset, lblParityGroupOffset, 0, 1, params);
    lblRotateParity = new QLabel(this);
    // Built by hand because this field is an edit with two arrows; it goes into row 1, columns 2
    // and 3, the place a second-column pair would take.
    auto* rotate = new QHBoxLayout;
    rotate->setSpacing(0);
    edRotateParity = new QLineEdit(this);
    udRotateUp = new QToolButton(this);
    udRotateDown = new QToolButton(this);
    udRotateUp->setArrowType(Qt::UpArrow);
    udRotateDown->setArrowType(Qt::DownArrow);
    rotate->addWidget(edRotateParity);
    rotate->addWidget(udRotateUp);
    rotate->addWidget(udRotateDown);
    params->addWidget(lblRotateParity, 1, 2);
    params->addLayout(rotate, 1, 3);
    combo(cmbBytesPerSector, lblBytesPerSector, 2, 1, params);
    combo(cmbByteOrder, lblByteOrder, 3, 1, params);
    // The empty fifth column takes the spare width, so the boxes stay together on the left.
    params->setColumnStretch(4, 1);
    layout->addLayout(params);

    auto* orderRow = new QHBoxLayout;
    auto* stRaidDisks = new QLabel(T(Lang_e_Raid[24], "RAID disks:"), this);
    rbOrderManual = new QRadioButton(T(Lang_RaidManual[5], "Use the specified disks order"), this);
    rbOrderAuto = new QRadioButton(T(Lang_RaidManual[6], "Detect disks order automatically"), this);
    rbOrderManual->setChecked(true);
    orderRow->addWidget(stRaidDisks);
    orderRow->addStretch();
    orderRow->addWidget(rbOrderManual);
    orderRow->addWidget(rbOrderAuto);
    layout->addLayout(orderRow);

    auto* vertical = new QSplitter(Qt::Vertical, this);
    auto* spMain = new QSplitter(Qt::Horizontal, vertical);
    // Builds one titled member list. The header layout is handed back through tools, because the
    // buttons that go there need actions created further down.
    auto listPane = [this](QWidget* parent, const QString& title, TRaidDiskList*& list, const QStringList& columns,
                           QHBoxLayout*& tools) {
        auto* pane = new QWidget(parent);
        auto* v = new QVBoxLayout(pane);
        v->setContentsMargins(0, 0, 0, 0);
        auto* head = new QHBoxLayout;
        head->addWidget(new QLabel(title, pane));
        head->addStretch();
        tools = head;
        v->addLayout(head);
        list = new TRaidDiskList(pane);
        list->setColumnCount(int(columns.size()));
        list->setHeaderLabels(columns);
        list->setRootIsDecorated(false);
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        list->setSelectionBehavior(QAbstractItemView::SelectRows);
        list->setDragEnabled(true);
        list->setAcceptDrops(true);
        list->setDropIndicatorShown(true);
        list->setDragDropMode(QAbstractItemView::DragDrop);
        list->setContextMenuPolicy(Qt::ActionsContextMenu);
        // Lets the page's eventFilter see the list's keys before the list does.
        list->installEventFilter(this);
        v->addWidget(list);
        return pane;
    };
    QHBoxLayout *leftTools = nullptr, *rightTools = nullptr;
    listPane(spMain, T(Lang_RaidManual[2], "Selected disks"), lvSelected,
                                   {T(Lang_s_Properties[42], "Name"), T(Lang_e_Raid[25], "Serial"),
                                    T(Lang_e_Raid[26], "Offset"), T(Lang_s_Properties[43], "Size")},
                                   leftTools);
    listPane(spMain, T(Lang_RaidManual[3], "Available disks"), lvAvailable,
             {T(Lang_s_Properties[42], "Name"), T(Lang_e_Raid[25], "Serial"), T(Lang_s_Properties[43], "Size"),
              T(Lang_s_Properties[44], "Type")},
             rightTools);
    const int selectedWidths[] = {240, 140, 120, 120}, availableWidths[] = {240, 140, 120, 80};
    for (int c = 0; c < 4; ++c) {
        lvSelected->setColumnWidth(c, selectedWidths[c]);
        lvAvailable->setColumnWidth(c, availableWidths[c]);
    }
    // A child of the viewport, so it lies over the empty rows; mouse events pass through it to the
    // list. UpdateActions sizes it and hides it once there are members.
    lblDisksHint = new QLabel(T(Lang_RaidManual[4], "Add your RAID disks here"), lvSelected->viewport());
    lblDisksHint->setStyleSheet(QStringLiteral("color: #5A6779"));
    lblDisksHint->setAlignment(Qt::AlignCenter);
    lblDisksHint->setAttribute(Qt::WA_TransparentForMouseEvents);
    spMain->setSizes(RaidManualPanes);

    auto* spResult = new QSplitter(Qt::Horizontal, vertical);
    auto* resultPane = new QWidget(spResult);
    auto* rv = new QVBoxLayout(resultPane);
    rv->setContentsMargins(0, 0, 0, 0);
    auto* resultHead = new QHBoxLayout;
    resultHead->addWidget(new QLabel(T(Lang_RaidManual[9], "Resulted RAID:"), resultPane));
    resultHead->addStretch();
    cbUpdate = new QCheckBox(T(Lang_RaidManual[10], "Update automatically"), resultPane);
    cbUpdate->setChecked(RaidManualUpdate);
    resultHead->addWidget(cbUpdate);
    rv->addLayout(resultHead);
    tvResult = new QTreeWidget(resultPane);
    tvResult->setHeaderHidden(true);
    tvResult->setContextMenuPolicy(Qt::ActionsContextMenu);
    rv->addWidget(tvResult);
    frmRaidGraphics = new TfrmRaidGraphics(spResult);
    spResult->setSizes(RaidManualResults);
    vertical->setSizes(RaidManualBottom);
    // The panes keep their sizes while the program runs.
    connect(spMain, &QSplitter::splitterMoved, this, [spMain] { RaidManualPanes = spMain->sizes(); });
    connect(spResult, &QSplitter::splitterMoved, this, [spResult] { RaidManualResults = spResult->sizes(); });
    connect(vertical, &QSplitter::splitterMoved, this, [vertical] { RaidManualBottom = vertical->sizes(); });
    layout->addWidget(vertical, 1);

    // The object name is what Action looks up later. Some keys serve several actions, Ctrl+H three
    // of them; the shortcut context ties a key to the widget the action was added to and its
    // children, so the focus decides which one runs.
    auto action = [this](QAction*& a, const QString& text, const QKeySequence& key, const char* name) {
        a = new QAction(text, this);
        a->setObjectName(QString::fromLatin1(name));
        a->setToolTip(text);
        if (!key.isEmpty()) a->setShortcut(key);
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    };
    const QString hex = T(Lang_s_HexViewer[0], "Hex Viewer"), props = T(Lang_e_Controls[36], "Properties");
    action(actLeftAdd, T(Lang_RaidManual[7], "Add empty disk"), QKeySequence(Qt::CTRL | Qt::Key_N), "actLeftAdd");
    action(actLeftRemove, T(Lang_RaidManual[8], "Remove disk"), QKeySequence(Qt::Key_Delete), "actLeftRemove");
    action(actLeftEditInfo, T(Lang_e_Raid[27], "Edit disk offset/size"), QKeySequence(Qt::CTRL | Qt::Key_O), "actLeftEditInfo");
    action(actLeftUp, T(Lang_e_Raid[28], "Move up"), QKeySequence(Qt::CTRL | Qt::Key_Up), "actLeftUp");
    action(actLeftDown, T(Lang_e_Raid[29], "Move down"), QKeySequence(Qt::CTRL | Qt::Key_Down), "actLeftDown");
    action(actLeftHexViewer, hex, QKeySequence(Qt::CTRL | Qt::Key_H), "actLeftHexViewer");
    action(actLeftProperties, props, QKeySequence(Qt::ALT | Qt::Key_Return), "actLeftProperties");
    action(actRightAdd, T(Lang_e_Controls[35], "Add"), QKeySequence(Qt::CTRL | Qt::Key_Left), "actRightAdd");
    action(actRightRemove, T(Lang_RaidManual[8], "Remove disk"), QKeySequence(Qt::CTRL | Qt::Key_Right), "actRightRemove");
    action(actRightHexViewer, hex, QKeySequence(Qt::CTRL | Qt::Key_H), "actRightHexViewer");
    action(actRightProperties, props, QKeySequence(Qt::ALT | Qt::Key_Return), "actRightProperties");
    action(actResultUpdate, T(Lang_RaidManual[11], "Update"), QKeySequence(), "actResultUpdate");
    action(actResultHexViewer, hex, QKeySequence(Qt::CTRL | Qt::Key_H), "actResultHexViewer");
    action(actResultProperties, props, QKeySequence(Qt::ALT | Qt::Key_Return), "actResultProperties");
    auto separator = [this] {
        auto* s = new QAction(this);
        s->setSeparator(true);
        return s;
    };
    // With ActionsContextMenu the actions added to a widget are both its right-click menu and its
    // shortcuts, so the order here is the menu's order.
    lvSelected->addActions({actLeftAdd, actLeftRemove, actLeftEditInfo, separator(), actLeftUp, actLeftDown, separator(),
                            actLeftHexViewer, actLeftProperties});
    lvAvailable->addActions({actRightAdd, separator(), actRightHexViewer, actRightProperties});
    tvResult->addActions({actResultUpdate, actResultHexViewer, separator(), actResultProperties});
    for (QAction* a : {actLeftAdd, actLeftRemove, actLeftEditInfo, actLeftUp, actLeftDown}) {
        auto* b = new QToolButton(this);
        b->setDefaultAction(a);
        b->setAutoRaise(true);
        leftTools->addWidget(b);
    }
    // actRightRemove sits beside the available list but acts on the rows selected in the other
    // one; it has a button here and no menu entry.
    for (QAction* a : {actRightAdd, actRightRemove}) {
        auto* b = new QToolButton(this);
        b->setDefaultAction(a);
        b->setAutoRaise(true);
        rightTools->addWidget(b);
    }
    auto* updateButton = new QToolButton(resultPane);
    updateButton->setDefaultAction(actResultUpdate);
    resultHead->addWidget(updateButton);

    // StartUpdateResult restarts this timer, so a burst of changes leads to one rebuild, 100 ms
    // after the last of them.
    tmrUpdateResult = new QTimer(this);
    tmrUpdateResult->setSingleShot(true);
    tmrUpdateResult->setInterval(100);
    // Lets the drop event return before the rows it came from are deleted or rebuilt.
    tmrSelectedDropped = new QTimer(this);
    tmrSelectedDropped->setSingleShot(true);
    tmrSelectedDropped->setInterval(1);
    // Held as a function so that another can stand in for the dialog; EditDiskInfo does nothing
    // while it is empty.
    OnEditDisk = [this](int64_t& offset, int64_t& size, int32_t drive) { return ShowRaidInfo(offset, size, drive, window()); };

    lblRaidType->setText(T(Lang_e_Raid[17], "RAID type:"));
    lblBlockOrder->setText(T(Lang_e_Raid[18], "Block order:"));
    lblBlockSize->setText(T(Lang_e_Raid[19], "Block size:"));
    lblDisksInGroup->setText(T(Lang_e_Raid[20], "Disks in group:"));
    lblParityGroupOffset->setText(T(Lang_e_Raid[21], "Parity group offset:"));
    lblRotateParity->setText(T(Lang_e_Raid[22], "Rotate parity count:"));
    lblBytesPerSector->setText(T(Lang_s_Properties[18], "Bytes per sector:"));
    lblByteOrder->setText(T(Lang_e_Raid[31], "Byte order:"));

    // activated fires for the user's choice only, not when ShowModel fills the boxes, so model
    // updates do not come back as choices.
    connect(cmbRaidType, &QComboBox::activated, this, [this](int i) { ChooseType(i); });
    connect(cmbBlockOrder, &QComboBox::activated, this, [this](int i) { ChooseOrder(i); });
    connect(cmbBlockSize, &QComboBox::activated, this, [this](int i) { ChooseBlockSize(i); });
    connect(cmbDisksInGroup, &QComboBox::activated, this, [this](int i) { ChooseDisksInGroup(i); });
    connect(cmbParityGroupOffset, &QComboBox::activated, this, [this](int i) { ChooseGroupOffset(i); });
    connect(cmbBytesPerSector, &QComboBox::activated, this, [this](int i) { ChooseBytesPerSector(i); });
    connect(cmbByteOrder, &QComboBox::activated, this, [this](int i) { ChooseByteOrder(i); });
    connect(rbOrderAuto, &QRadioButton::clicked, this, [this] { SetOrderAuto(true); });
    connect(rbOrderManual, &QRadioButton::clicked, this, [this] { SetOrderAuto(false); });
    edRotateParity->installEventFilter(this);
    // textEdited, unlike textChanged, stays silent when ShowRotate sets the text.
    connect(edRotateParity, &QLineEdit::textEdited, this, [this](const QString& text) {
        // A pasted text that is no whole number counts as none.
        FModel.SetRotateText(text.trimmed().toStdString());
        ShowRotate();
        UpdateGraphics();
        StartUpdateResult();
    });
    auto step = [this](int32_t s) {
        if (!edRotateParity->isEnabled()) return;
        FModel.StepRotate(s);
        ShowRotate();
        UpdateGraphics();
        StartUpdateResult();
    };
    connect(udRotateUp, &QToolButton::clicked, this, [step] { step(1); });
    connect(udRotateDown, &QToolButton::clicked, this, [step] { step(-1); });

    // Drive -1 adds a placeholder for a missing disk, and index -1 puts it at the end.
    connect(actLeftAdd, &QAction::triggered, this, [this] { AddSelectedDisk(-1, -1, 0, 0); });
    connect(actLeftRemove, &QAction::triggered, this, [this] { RemoveSelectedDisks(); });
    connect(actRightRemove, &QAction::triggered, this, [this] { RemoveSelectedDisks(); });
    connect(actLeftEditInfo, &QAction::triggered, this, [this] { EditDiskInfo(); });
    connect(actLeftUp, &QAction::triggered, this, [this] { MoveUp(); });
    connect(actLeftDown, &QAction::triggered, this, [this] { MoveDown(); });
    connect(actRightAdd, &QAction::triggered, this, [this] { MoveAvailableToSelected(-1); });
    connect(actLeftHexViewer, &QAction::triggered, this, [this] {
        const int32_t d = SelectedMemberDrive();
        const std::vector<int> rows = SelectedRows();
        if (d < 0 || rows.size() != 1) return;
        // Opens where the member begins on its disk, not at the start of the disk.
        ShowHex(d, FModel.Records[size_t(FModel.Rows[size_t(rows[0])])].Offset);
    });
    connect(actLeftProperties, &QAction::triggered, this, [this] { ShowDriveProperties(SelectedMemberDrive()); });
    // Gives -1 unless exactly one row is selected; ShowHex and ShowDriveProperties ignore -1.
    auto availableDrive = [this] {
        const QList<QTreeWidgetItem*> items = lvAvailable->selectedItems();
        return items.size() == 1 ? items[0]->data(0, Qt::UserRole).toInt() : -1;
    };
    connect(actRightHexViewer, &QAction::triggered, this, [this, availableDrive] { ShowHex(availableDrive(), 0); });
    connect(actRightProperties, &QAction::triggered, this, [this, availableDrive] { ShowDriveProperties(availableDrive()); });
    connect(actResultUpdate, &QAction::triggered, this, [this] { UpdateResult(); });
    connect(actResultHexViewer, &QAction::triggered, this, [this] {
        const THexViewerInfo info = ResultHexViewerInfo();
        // OwnDrive stays null for a file node or when nothing is current, and then no window
        // opens.
        if (info.OwnDrive) ShowHexViewer(info, 0, window());
    });
    connect(actResultProperties, &QAction::triggered, this, [this] {
        const TPropertiesInfo info = ResultPropertiesInfo();
        if (info.OwnDrives) ShowProperties(info, false, window());
    });
    connect(lvSelected, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateActions(); });
    connect(lvAvailable, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateActions(); });
    connect(tvResult, &QTreeWidget::currentItemChanged, this, [this] { UpdateActions(); });
    connect(lvSelected, &QTreeWidget::itemDoubleClicked, this, [this] { EditDiskInfo(); });
    connect(tvResult, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
        // A folder of the listing shows its button, but only listed children open.
        if (item->childCount() == 0 || item->child(0)->text(0).isEmpty()) item->setExpanded(false);
    });
    // The array's own node is opened again at once, so its volumes cannot be folded away.
    connect(tvResult, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) {
        if (!item->parent()) item->setExpanded(true);
    });
    // Ticking the box starts a rebuild. Unticking leaves the tree as it is and enables the manual
    // update; the next change then clears it in ResultTimer.
    connect(cbUpdate, &QCheckBox::clicked, this, [this] {
        RaidManualUpdate = cbUpdate->isChecked();
        if (!FLoading) UpdateActions();
        if (cbUpdate->isChecked()) StartUpdateResult();
    });
    connect(tmrUpdateResult, &QTimer::timeout, this, [this] { ResultTimer(); });

    // Accepts whatever is dragged here; the timer handler below acts only on drags from one of the
    // two member lists.
    lvSelected->OnAccept = [](QWidget*) { return true; };
    // Only members can be dropped on this side, and such a drop means removal.
    lvAvailable->OnAccept = [this](QWidget* source) { return source == lvSelected; };
    // Just notes the source and row; the work is done when the 1 ms timer fires.
    lvSelected->OnDropped = [this](QWidget* source, int row) {
        FDragSource = source;
        FDropRow = row;
        tmrSelectedDropped->start();
    };
    lvAvailable->OnDropped = [this](QWidget*, int) { RemoveSelectedDisks(); };
    connect(tmrSelectedDropped, &QTimer::timeout, this, [this] {
        tmrSelectedDropped->stop();
        // The selection is tested again here, since it is read only now and not at the moment of
        // the drop.
        if (FDragSource == lvAvailable && !lvAvailable->selectedItems().isEmpty()) MoveAvailableToSelected(FDropRow);
        else if (FDragSource == lvSelected && !lvSelected->selectedItems().isEmpty()) MoveSelectedDisks(FDropRow);
        FModel.FillDisksInGroup(0);
        ShowModel();
    });

    // Starts the page with no array given.
    PrepareInfo(nullptr);
}

// Finds an action by the object name it got in the constructor, for instance "actLeftUp"; null
// when there is none of that name.
QAction* TfrmRaidManual::Action(const char* name) const { return findChild<QAction*>(QString::fromLatin1(name)); }

// Loads a found array, or a blank description for null, without starting a rebuild: FLoading makes
// StartUpdateResult return, and the scope guard clears it on the way out. The timer is stopped
// first so that an earlier change cannot fire into the new description.
void TfrmRaidManual::PrepareInfo(const TRaidFound* raid)
{
    FLoading = true;
    const auto loaded = qScopeGuard([this] { FLoading = false; });
    tmrUpdateResult->stop();
    ClearResult();
    FModel.Prepare(nullptr);
    cbUpdate->setChecked(RaidManualUpdate);
    rbOrderAuto->setChecked(RaidManualOrderAuto);
    rbOrderManual->setChecked(!RaidManualOrderAuto);
    // Written after Prepare, here and again below, so the mode remembered from the last page is
    // the one that stands.
    FModel.OrderAuto = RaidManualOrderAuto;
    if (raid) {
        // Members whose drive is gone keep their column as placeholders.
        FModel.Prepare(&raid->Info);
        FModel.OrderAuto = RaidManualOrderAuto;
    }
    // Must follow Prepare, because drives that are already members are left out of the available
    // list.
    FillAvailable();
    FillSelectedRows({});
    ShowModel();
    UpdateActions();
    UpdateGraphics();
}

// Runs after PrepareInfo has returned, as StartUpdateResult does nothing while FLoading is set. It
// also brings the owner's Next button up to date, which PrepareInfo leaves alone.
void TfrmRaidManual::PostInfo()
{
    StartUpdateResult();
    UpdateNextEnabled();
    UpdateNextCaption();
    UpdateGraphics();
}

// Copies one way, from the model to the widgets, so a change made only in a box is lost here.
void TfrmRaidManual::ShowModel()
{
    FillBox(cmbRaidType, lblRaidType, FModel.Types);
    FillBox(cmbBlockOrder, lblBlockOrder, FModel.Orders);
    FillBox(cmbBlockSize, lblBlockSize, FModel.Sizes);
    FillBox(cmbDisksInGroup, lblDisksInGroup, FModel.Groups);
    FillBox(cmbParityGroupOffset, lblParityGroupOffset, FModel.GroupOffsets);
    // These two pass no label: UpdateActions, called below, sets box and label together from
    // SectorsEnabled and so has the last word.
    FillBox(cmbBytesPerSector, nullptr, FModel.Sectors);
    FillBox(cmbByteOrder, nullptr, FModel.ByteOrders);
    ShowRotate();
    UpdateActions();
}

void TfrmRaidManual::ShowRotate()
{
    lblRotateParity->setEnabled(FModel.RotateEnabled);
    edRotateParity->setEnabled(FModel.RotateEnabled);
    udRotateUp->setEnabled(FModel.RotateEnabled);
    udRotateDown->setEnabled(FModel.RotateEnabled);
    // The text is replaced only when it differs, since setText would send the cursor to the end
    // while the user types.
    if (edRotateParity->text() != Q(FModel.RotateText)) {
        const QSignalBlocker block(edRotateParity);
        edRotateParity->setText(Q(FModel.RotateText));
    }
}

// Serves the rotate edit and both member lists. Returning true consumes a key; keys not handled
// here go on to the widget.
bool TfrmRaidManual::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const bool ctrl = key->modifiers() & Qt::ControlModifier;
    if (watched == edRotateParity && (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down)) {
        // Up and Down step by 1, or by 10 with Ctrl, and then follow the same path as the arrow
        // buttons.
        FModel.StepRotate((key->key() == Qt::Key_Up ? 1 : -1) * (ctrl ? 10 : 1));
        ShowRotate();
        UpdateGraphics();
        StartUpdateResult();
        return true;
    }
    if (watched == edRotateParity) {
        if (ctrl && key->key() == Qt::Key_A) return edRotateParity->selectAll(), true;
        const QString typed = key->text();
        // Drops printable characters other than digits. Ctrl combinations and unprintable keys
        // such as Backspace pass, so editing and pasting work; a paste can therefore still bring
        // in letters, which SetRotateText has to deal with.
        if (!ctrl && !typed.isEmpty() && typed[0].isPrint() && !typed[0].isDigit()) return true;
    }
    if (watched == lvSelected) {
        if (ctrl && key->key() == Qt::Key_Up) return MoveUp(), true;
        if (ctrl && key->key() == Qt::Key_Down) return MoveDown(), true;
        // Ctrl+Right moves members towards the available list, which is the same as deleting them.
        if ((ctrl && key->key() == Qt::Key_Right) || key->key() == Qt::Key_Delete) return RemoveSelectedDisks(), true;
        if (ctrl && key->key() == Qt::Key_A) return lvSelected->selectAll(), true;
        if (ctrl && key->key() == Qt::Key_N) return AddSelectedDisk(-1, -1, 0, 0), true;
        if (ctrl && key->key() == Qt::Key_O) return EditDiskInfo(), true;
    }
    if (watched == lvAvailable) {
        if (ctrl && key->key() == Qt::Key_Left) return MoveAvailableToSelected(-1), true;
        if (ctrl && key->key() == Qt::Key_A) return lvAvailable->selectAll(), true;
        // Adds an empty member to the selected list even though the focus is on the available one.
        if (ctrl && key->key() == Qt::Key_N) return AddSelectedDisk(-1, -1, 0, 0), true;
    }
    return QWidget::eventFilter(watched, event);
}

// ---- Parameter choices ----

bool TfrmRaidManual::ChooseValue(QComboBox* box, int32_t value)
{
    // Picks an entry by its value, as if the user had chosen it; false when the value is not
    // offered or the box is disabled.
    const int i = box->findData(value);
    if (i < 0 || !box->isEnabled()) return false;
    // The box index is not set here: the Choose methods end in ShowModel, which selects whatever
    // the model settled on.
    if (box == cmbRaidType) ChooseType(i);
    else if (box == cmbBlockOrder) ChooseOrder(i);
    else if (box == cmbBlockSize) ChooseBlockSize(i);
    else if (box == cmbDisksInGroup) ChooseDisksInGroup(i);
    else if (box == cmbParityGroupOffset) ChooseGroupOffset(i);
    else if (box == cmbBytesPerSector) ChooseBytesPerSector(i);
    else if (box == cmbByteOrder) ChooseByteOrder(i);
    else return false;
    return true;
}

// Refreshes the Next button as well, which the other parameter choices do not do.
void TfrmRaidManual::ChooseType(int index)
{
    FModel.ChangeType(index);
    ShowModel();
    UpdateNextEnabled();
    AfterParameter(true);
}

void TfrmRaidManual::ChooseOrder(int index)
{
    // While FUpdating is set, StartUpdateResult returns at once. It has to be cleared before
    // AfterParameter, or the new order would not lead to a rebuild.
    FUpdating = true;
    FModel.ChangeOrder(index);
    ShowModel();
    FUpdating = false;
    AfterParameter(true);
}

void TfrmRaidManual::ChooseBlockSize(int index)
{
    // An index outside the list leaves the model's choice as it was; the page is refreshed either
    // way.
    if (index >= 0 && size_t(index) < FModel.Sizes.Items.size()) FModel.Sizes.Selected = index;
    AfterParameter(true);
}

void TfrmRaidManual::ChooseDisksInGroup(int index)
{
    if (index >= 0 && size_t(index) < FModel.Groups.Items.size()) FModel.Groups.Selected = index;
    AfterParameter(true);
}

void TfrmRaidManual::ChooseGroupOffset(int index)
{
    if (index >= 0 && size_t(index) < FModel.GroupOffsets.Items.size()) FModel.GroupOffsets.Selected = index;
    AfterParameter(true);
}

void TfrmRaidManual::ChooseBytesPerSector(int index)
{
    if (index >= 0 && size_t(index) < FModel.Sectors.Items.size()) FModel.Sectors.Selected = index;
    // False skips the layout table, which is not redrawn for the sector size or the byte order,
    // though the result is rebuilt.
    AfterParameter(false);
}

void TfrmRaidManual::ChooseByteOrder(int index)
{
    if (index >= 0 && size_t(index) < FModel.ByteOrders.Items.size()) FModel.ByteOrders.Selected = index;
    AfterParameter(false);
}

// The choice is remembered for later pages only when it is made outside loading.
void TfrmRaidManual::SetOrderAuto(bool value)
{
    FModel.OrderAuto = value;
    rbOrderAuto->setChecked(value);
    rbOrderManual->setChecked(!value);
    if (!FLoading) RaidManualOrderAuto = value;
    AfterParameter(false);
}

// The common tail of the parameter choices: boxes first, then the Next caption, the table if asked
// for, and last the delayed rebuild.
void TfrmRaidManual::AfterParameter(bool graphics)
{
    ShowModel();
    UpdateNextCaption();
    if (graphics) UpdateGraphics();
    StartUpdateResult();
}

// Works everything out afresh from the model and the current selections, so it can follow whatever
// change was made and needs no earlier state.
void TfrmRaidManual::UpdateActions()
{
    const bool rows = !FModel.Rows.empty();
    const bool sectors = FModel.SectorsEnabled();
    for (QWidget* w : std::initializer_list<QWidget*>{lblBytesPerSector, cmbBytesPerSector, lblByteOrder, cmbByteOrder})
        w->setEnabled(sectors);
    rbOrderManual->setEnabled(FModel.OrderChoiceEnabled());
    rbOrderAuto->setEnabled(FModel.OrderChoiceEnabled());
    const std::vector<int> selected = SelectedRows();
    const int32_t memberDrive = SelectedMemberDrive();
    // A missing member has no drive to show, so these two are off for it, while removing it and
    // editing its offset and size stay possible.
    actLeftHexViewer->setEnabled(memberDrive >= 0);
    actLeftProperties->setEnabled(memberDrive >= 0);
    actLeftRemove->setEnabled(!selected.empty());
    actRightRemove->setEnabled(!selected.empty());
    actLeftEditInfo->setEnabled(selected.size() == 1);
    const int available = int(lvAvailable->selectedItems().size());
    actRightHexViewer->setEnabled(available == 1);
    actRightProperties->setEnabled(available == 1);
    actRightAdd->setEnabled(available >= 1);
    // SelectedRows is ascending, so front and back are the topmost and lowest rows. In a list of
    // five, rows 1 and 4 can move up, but not down, because 4 is already last.
    actLeftUp->setEnabled(!selected.empty() && selected.front() > 0);
    actLeftDown->setEnabled(!selected.empty() && selected.back() < int(FModel.Rows.size()) - 1);
    lblDisksHint->setVisible(!rows);
    // The hint is in no layout, so it has to follow the viewport's size by hand.
    lblDisksHint->setGeometry(lvSelected->viewport()->rect());
    // The manual update is for the time when automatic updating is off, and it is blocked while a
    // rebuild runs.
    actResultUpdate->setEnabled(!cbUpdate->isChecked() && !FResultUpdating);
    const QTreeWidgetItem* node = tvResult->currentItem();
    // The array's node has no parent and a volume's node has no grandparent; files lie deeper and
    // have no drive of their own.
    const bool drive = node && (!node->parent() || !node->parent()->parent());
    actResultHexViewer->setEnabled(drive);
    actResultProperties->setEnabled(drive);
}

void TfrmRaidManual::UpdateNextEnabled()
{
    // The owner may leave this callback unset, as with the caption below.
    if (OnSetNextEnabled) OnSetNextEnabled(FModel.NextEnabled());
}

void TfrmRaidManual::UpdateNextCaption()
{
    if (OnSetNextCaption) OnSetNextCaption(Q(FModel.NextCaption()));
}

void TfrmRaidManual::UpdateGraphics()
{
    frmRaidGraphics->UpdateTable(FModel.GetInfo());
}

// ---- Member lists ----

void TfrmRaidManual::FillAvailable()
{
    // Keeps UpdateActions from running against a half-filled list.
    const QSignalBlocker block(lvAvailable);
    lvAvailable->clear();
    // Whether group rows are needed has to be known before the first insertion, so the drives are
    // gathered first and added in a second loop.
    FAvailableGroups = false;
    std::vector<int32_t> candidates;
    for (int32_t d = 0; d < Drives.Count(); ++d) {
        // Disks, images and logical volumes; not the unallocated space of an image.
        const bool candidate = (Drives.IsLVM(d) || (!Drives.IsHidden(d) && (Drives.IsPhysical(d) || Drives.IsMounted(d)))) &&
                               !Drives.IsRaid(d) && Drives.List[size_t(d)].ReceivedType != rtByUnallocatedSpace;
        // An LVM volume qualifies even when hidden; other drives must be visible and either
        // physical or mounted. Arrays are left out.
        if (!candidate) continue;
        // Counted before the test for membership, so the group rows do not depend on which drives
        // have already been moved across.
        FAvailableGroups |= AvailableGroup(d) != kGroupDisks;
        if (!FModel.IsDriveSelected(d)) candidates.push_back(d);
    }
    for (int32_t d : candidates) AddAvailableDrive(d);
}

void TfrmRaidManual::AddAvailableDrive(int32_t drive)
{
    // Ignores numbers outside the drive list, so a missing member that is removed does not turn up
    // here.
    if (!Valid(drive)) return;
    const int64_t size = Drives.GetSize(drive, false);
    auto* item = new QTreeWidgetItem(QStringList{DriveCaption(drive), Serial(drive), size > 0 ? Q(FormatDriveSize(size)) : QString(),
                                      Q(GetPhysicalPartitionStyle(Drives.List[size_t(drive)]))});
    item->setData(0, Qt::UserRole, drive);
    // Group 0 means there are only ordinary disks, and then no group rows are made.
    const int group = FAvailableGroups ? AvailableGroup(drive) : 0;
    item->setData(0, kRoleGroup, group);
    // By group, then by drive number, whatever the captions say; a group row (drive -1) leads its group.
    const auto before = [this](int at, int group, int32_t drive) {
        const QTreeWidgetItem* other = lvAvailable->topLevelItem(at);
        const int g = other->data(0, kRoleGroup).toInt();
        return g < group || (g == group && other->data(0, Qt::UserRole).toInt() < drive);
    };
    if (group != 0) {
        bool present = false;
        // A group row is told from a drive of the same group by its negative number.
        for (int i = 0; i < lvAvailable->topLevelItemCount() && !present; ++i)
            present = lvAvailable->topLevelItem(i)->data(0, kRoleGroup).toInt() == group &&
                      lvAvailable->topLevelItem(i)->data(0, Qt::UserRole).toInt() < 0;
        if (!present) {
            auto* header = new QTreeWidgetItem(QStringList{AvailableGroupCaption(group)});
            header->setData(0, Qt::UserRole, -1);
            header->setData(0, kRoleGroup, group);
            // Enabled but not selectable, so a group row cannot get into the selection that is
            // moved or dragged.
            header->setFlags(Qt::ItemIsEnabled);
            QFont bold = header->font(0);
            bold.setBold(true);
            header->setFont(0, bold);
            int at = 0;
            while (at < lvAvailable->topLevelItemCount() && before(at, group, -1)) ++at;
            lvAvailable->insertTopLevelItem(at, header);
            // Done after the insertion, because spanning takes effect only on an item that is in a
            // tree.
            header->setFirstColumnSpanned(true);
        }
    }
    // The insertion point is found by walking past smaller rows. After a group row, drive 0 and
    // drive 2, drive 1 lands at index 2, since the group row counts as -1.
    int at = 0;
    while (at < lvAvailable->topLevelItemCount() && before(at, group, drive)) ++at;
    lvAvailable->insertTopLevelItem(at, item);
}

// Removes group rows that have lost their last drive. The list is sorted by group, so a group row
// is empty when it is followed by nothing or by a row of another group.
void TfrmRaidManual::PruneAvailableGroups()
{
    // Goes backwards so that a removal does not shift the rows still to be visited.
    for (int i = lvAvailable->topLevelItemCount() - 1; i >= 0; --i) {
        const QTreeWidgetItem* item = lvAvailable->topLevelItem(i);
        if (item->data(0, Qt::UserRole).toInt() >= 0) continue;
        const QTreeWidgetItem* next = lvAvailable->topLevelItem(i + 1);
        if (!next || next->data(0, kRoleGroup).toInt() != item->data(0, kRoleGroup).toInt())
            delete lvAvailable->takeTopLevelItem(i);
    }
}

// Rebuilds the member list from FModel and then selects the given rows. Signals are blocked, so
// callers that change the selection have to call UpdateActions, directly or through ShowModel.
void TfrmRaidManual::FillSelectedRows(const std::vector<int>& selectRows)
{
    const QSignalBlocker block(lvSelected);
    lvSelected->clear();
    for (size_t row = 0; row < FModel.Rows.size(); ++row) {
        // Rows holds the order of the members as indexes into Records, so reordering leaves the
        // records where they are.
        const int record = FModel.Rows[row];
        if (record < 0 || size_t(record) >= FModel.Records.size()) continue;
        const TRaidDisk& disk = FModel.Records[size_t(record)];
        const bool valid = Valid(disk.DriveNumber);
        auto* item = new QTreeWidgetItem(lvSelected);
        item->setText(0, valid ? DriveCaption(disk.DriveNumber) : T(Lang_e_Raid[16], "Missing disk"));
        item->setText(1, valid ? Serial(disk.DriveNumber) : QString());
        item->setText(2, valid && disk.Offset > 0 ? Q(FormatThousands(disk.Offset)) : QString());
        // A real disk without a size shows 0, while a missing one shows nothing; an offset of 0 is
        // left blank above.
        item->setText(3, disk.Size > 0 ? Q(FormatDriveSize(disk.Size)) : valid ? QStringLiteral("0") : QString());
        item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        item->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
        item->setData(0, Qt::UserRole, record);
        if (!valid) item->setForeground(0, QColor(0xFF, 0, 0));
    }
    for (int r : selectRows)
        if (r >= 0 && r < lvSelected->topLevelItemCount()) lvSelected->topLevelItem(r)->setSelected(true);
    // The last given row also becomes current, so the arrow keys go on from there. NoUpdate leaves
    // the selection just made alone.
    if (!selectRows.empty() && selectRows.back() < lvSelected->topLevelItemCount())
        lvSelected->setCurrentItem(lvSelected->topLevelItem(selectRows.back()), 0, QItemSelectionModel::NoUpdate);
}

// Walks the list from the top, so the result is ascending; selectedItems promises no order, and
// callers use front and back as the ends of the selection.
std::vector<int> TfrmRaidManual::SelectedRows() const
{
    std::vector<int> rows;
    for (int i = 0; i < lvSelected->topLevelItemCount(); ++i)
        if (lvSelected->topLevelItem(i)->isSelected()) rows.push_back(i);
    return rows;
}

// The drive of the single selected member, or -1 when none or several are selected, an index does
// not fit the model, or the drive is gone.
int32_t TfrmRaidManual::SelectedMemberDrive() const
{
    const std::vector<int> rows = SelectedRows();
    if (rows.size() != 1 || size_t(rows[0]) >= FModel.Rows.size()) return -1;
    const int record = FModel.Rows[size_t(rows[0])];
    if (record < 0 || size_t(record) >= FModel.Records.size()) return -1;
    const int32_t d = FModel.Records[size_t(record)].DriveNumber;
    return Valid(d) ? d : -1;
}

void TfrmRaidManual::SelectAvailable(const std::vector<int32_t>& drives)
{
    // Replaces the selection; drives that are not in the list are passed over.
    lvAvailable->clearSelection();
    for (int i = 0; i < lvAvailable->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = lvAvailable->topLevelItem(i);
        if (std::find(drives.begin(), drives.end(), item->data(0, Qt::UserRole).toInt()) != drives.end())
            item->setSelected(true);
    }
}

void TfrmRaidManual::SelectSelected(const std::vector<int>& rows)
{
    lvSelected->clearSelection();
    for (int r : rows)
        if (r >= 0 && r < lvSelected->topLevelItemCount()) lvSelected->topLevelItem(r)->setSelected(true);
}

// The common tail when members come or go. FillDisksInGroup runs before ShowModel, which copies
// the model's lists into the boxes.
void TfrmRaidManual::AfterMembers()
{
    FModel.FillDisksInGroup(0);
    ShowModel();
    UpdateNextEnabled();
    UpdateNextCaption();
    UpdateGraphics();
    StartUpdateResult();
}

void TfrmRaidManual::AddSelectedDisk(int32_t drive, int index, int64_t size, int64_t offset)
{
    FModel.AddSelectedDisk(drive, index, size, offset);
    // The rows are rebuilt without a selection.
    FillSelectedRows({});
    AfterMembers();
}

// Moves the selected drives in list order to the given position, or to the end for -1.
void TfrmRaidManual::MoveAvailableToSelected(int index)
{
    // The numbers are collected before the items holding them are deleted below.
    std::vector<int32_t> drives;
    for (int i = 0; i < lvAvailable->topLevelItemCount(); ++i)
        if (lvAvailable->topLevelItem(i)->isSelected()) drives.push_back(lvAvailable->topLevelItem(i)->data(0, Qt::UserRole).toInt());
    if (drives.empty()) return;
    for (int i = lvAvailable->topLevelItemCount() - 1; i >= 0; --i)
        if (lvAvailable->topLevelItem(i)->isSelected()) delete lvAvailable->takeTopLevelItem(i);
    PruneAvailableGroups();
    for (int32_t d : drives) {
        FModel.AddSelectedDisk(d, index, 0, 0);
        // Keeps the order on insertion: two drives dropped at row 2 become rows 2 and 3. With -1
        // they are simply appended one after the other.
        if (index >= 0) ++index;
    }
    FillSelectedRows({});
    AfterMembers();
}

void TfrmRaidManual::RemoveSelectedDisks()
{
    const std::vector<int> rows = SelectedRows();
    if (rows.empty()) return;
    // RemoveRows returns the drives to be offered again on the other side.
    const std::vector<int32_t> back = FModel.RemoveRows(rows);
    // Selects the row that moved up into the gap, or the last one left. Removing rows 2 and 3 of
    // four gives min(2, 1) = 1; an emptied list gives -1 and no selection.
    const int focus = std::min(rows.front(), int(FModel.Rows.size()) - 1);
    FillSelectedRows(focus >= 0 ? std::vector<int>{focus} : std::vector<int>{});
    {
        const QSignalBlocker block(lvAvailable);
        for (int32_t d : back) AddAvailableDrive(d);
    }
    AfterMembers();
}

// The index is the row to insert before, counted as the list stands before the move, with -1 for
// the end. MoveRows returns the new positions, or none when nothing moved. The number of members
// is unchanged, so the group sizes are not refilled.
void TfrmRaidManual::MoveSelectedDisks(int index)
{
    const std::vector<int> placed = FModel.MoveRows(SelectedRows(), index);
    if (placed.empty()) return;
    FillSelectedRows(placed);
    UpdateActions();
    UpdateGraphics();
    StartUpdateResult();
}

void TfrmRaidManual::MoveUp()
{
    const std::vector<int> rows = SelectedRows();
    if (!rows.empty() && rows.front() > 0) MoveSelectedDisks(rows.front() - 1);
}

void TfrmRaidManual::MoveDown()
{
    const std::vector<int> rows = SelectedRows();
    const int last = int(FModel.Rows.size()) - 1;
    if (rows.empty() || rows.back() >= last) return;
    // Because the index counts rows before the move, going down by one means inserting before the
    // row after next: row 1 of four gives 3. Row 2 would give 4, past the end, so it is passed as
    // -1.
    MoveSelectedDisks(rows.back() == last - 1 ? -1 : rows.back() + 2);
}

void TfrmRaidManual::EditDiskInfo()
{
    const std::vector<int> rows = SelectedRows();
    if (rows.size() != 1 || !OnEditDisk) return;
    const int record = FModel.Rows[size_t(rows[0])];
    if (record < 0 || size_t(record) >= FModel.Records.size()) return;
    TRaidDisk& disk = FModel.Records[size_t(record)];
    // The dialog works on copies, so cancelling leaves the record untouched.
    int64_t offset = disk.Offset, size = disk.Size;
    if (!OnEditDisk(offset, size, disk.DriveNumber)) return;
    // Negative results are stored as 0. The dialog is opened for missing members as well, which
    // need a size to take part.
    disk.Offset = std::max<int64_t>(offset, 0);
    disk.Size = std::max<int64_t>(size, 0);
    FillSelectedRows(rows);
    UpdateGraphics();
    StartUpdateResult();
}

void TfrmRaidManual::ShowHex(int32_t drive, int64_t offset)
{
    // Callers pass -1 for no drive, which ends here without a message.
    if (!Valid(drive)) return;
    THexViewerInfo info;
    info.HexViewerObject = hvoDrive;
    info.DriveIdentity = Drives.List[size_t(drive)].Identity;
    ShowHexViewer(info, offset, window());
}

// Maps the current tree node to a drive: the top node to the array, its direct children to volumes
// by the index in their data, files to null. The pointer leads into the page's own members and is
// good only until the next rebuild, so callers copy from it at once.
const TDriveInfo* TfrmRaidManual::ResultNodeDrive() const
{
    const QTreeWidgetItem* item = tvResult->currentItem();
    if (!item) return nullptr;
    if (!item->parent()) return &FResultPhysical;
    const int volume = item->data(0, Qt::UserRole).toInt();
    if (item->parent()->parent() || volume < 0 || size_t(volume) >= FResultDrives.size()) return nullptr;
    return &FResultDrives[size_t(volume)];
}

THexViewerInfo TfrmRaidManual::ResultHexViewerInfo() const
{
    THexViewerInfo info;
    info.HexViewerObject = hvoDrive;
    const TDriveInfo* drive = ResultNodeDrive();
    if (!drive) return info;
    // The viewer gets a copy, so a later rebuild of the result cannot pull the drive from under an
    // open window.
    info.OwnDrive = std::make_shared<TDriveInfo>(*drive);
    // The array shows the volumes found on it.
    if (drive == &FResultPhysical) {
        info.OwnVolumes = std::make_shared<std::vector<TDriveInfo>>(FResultDrives);
        for (const TDriveInfo& v : FResultDrives) info.PhysicalVolumes.push_back(v.Identity);
    }
    return info;
}

TPropertiesInfo TfrmRaidManual::ResultPropertiesInfo() const
{
    TPropertiesInfo info;
    info.PropertiesObject = poDrive;
    const TDriveInfo* drive = ResultNodeDrive();
    if (!drive) return info;
    info.DriveIdentity = drive->Identity;
    // Neither the array nor its volumes are in the drive list: the window gets them all.
    info.OwnDrives = std::make_shared<std::vector<TDriveInfo>>(FResultDrives);
    // The array goes last, after the volumes, and is found by its identity rather than by
    // position.
    info.OwnDrives->push_back(FResultPhysical);
    if (drive == &FResultPhysical)
        for (const TDriveInfo& v : FResultDrives) info.PhysicalVolumes.push_back(v.Identity);
    return info;
}

void TfrmRaidManual::ShowDriveProperties(int32_t drive)
{
    if (!Valid(drive)) return;
    TPropertiesInfo info;
    info.PropertiesObject = poDrive;
    // The window is given the drive's identity, not its number in the list.
    info.DriveIdentity = Drives.List[size_t(drive)].Identity;
    ShowProperties(info, false, window());
}

// ---- The result tree ----

void TfrmRaidManual::StartUpdateResult()
{
    // Changes made while a page loads or the model is being refilled do not start a rebuild.
    if (FLoading || FUpdating) return;
    // Stopping and starting counts the delay from the latest change.
    tmrUpdateResult->stop();
    tmrUpdateResult->start();
}

// True from a change until its rebuild has finished, including the wait on the timer.
bool TfrmRaidManual::ResultPending() const { return tmrUpdateResult->isActive() || FResultUpdating; }

// Tree and drives are cleared together, since the volume nodes hold indexes into FResultDrives.
void TfrmRaidManual::ClearResult()
{
    tvResult->clear();
    FResultDrives.clear();
}

void TfrmRaidManual::ResultTimer()
{
    tmrUpdateResult->stop();
    // With automatic updating off, the shown result no longer fits the changed parameters, so it
    // is removed and not rebuilt.
    if (!cbUpdate->isChecked()) {
        ClearResult();
    } else if (FResultUpdating) {
        // The running rebuild stops at its next test; a fresh one follows.
        IsAnalysing = false;
        // Tries again after 100 ms, and as often as needed, until the running rebuild has ended.
        tmrUpdateResult->start();
    } else {
        UpdateResult();
    }
}

void TfrmRaidManual::UpdateResult()
{
    // ProcessMessages below can deliver the timer or a click while a rebuild is under way, so a
    // second call has to turn back here.
    if (FResultUpdating) return;
    FResultUpdating = true;
    // Tells the guard whether the wait cursor was set, as an unmatched restore could undo someone
    // else's override.
    bool waiting = false;
    {
        // Undoes the flags and the cursor however the block is left. The block closes before
        // UpdateActions, which has to see FResultUpdating cleared to enable the manual update
        // again.
        const auto done = qScopeGuard([&waiting, this] {
            if (waiting) QApplication::restoreOverrideCursor();
            IsAnalysing = false;
            FResultUpdating = false;
        });
        // With a parameter still on automatic, or with no members, there is no definite array to
        // search, so the tree is only emptied.
        if (FModel.HasAutomaticMode() || FModel.Rows.empty()) {
            ClearResult();
        } else {
            actResultUpdate->setEnabled(false);
            QApplication::setOverrideCursor(Qt::WaitCursor);
            waiting = true;
            // Lets the wait cursor and the greyed action appear before the long work begins.
            ProcessMessages();
            IsAnalysing = true;
            // Taken after the messages were handled, so a change made by then is included; a later
            // one restarts the timer, which stops this run.
            const TRaidInfo info = FModel.GetInfo();
            FResultPhysical = TRaid::GetRaidPhysical(info);
            ClearResult();
            auto* root = new QTreeWidgetItem(tvResult);
            root->setText(0, QStringLiteral("%1 (%2)").arg(Q(TRaid::GetType(info.RaidType, true, false)),
                                                             Q(FormatSize(TRaid::GetSize(info)))));
            root->setData(0, Qt::UserRole, -1);
            std::vector<TDriveInfo> volumes = Raid.FindDrives(info, false);
            std::vector<TFileArray> listings(volumes.size());
            // Ends early once ResultTimer clears IsAnalysing. Volumes not reached keep an empty
            // listing but still appear in the tree.
            for (size_t v = 0; v < volumes.size() && IsAnalysing; ++v) {
                listings[v] = TRaid::FindRootFiles(volumes[v]);
                // Pumped once per volume, so that a change or a click gets through between two
                // listings.
                ProcessMessages();
            }
            // The position in this vector is stored in the volume nodes below, where
            // ResultNodeDrive reads it.
            FResultDrives = std::move(volumes);
            for (size_t v = 0; v < FResultDrives.size(); ++v) {
                auto* node = new QTreeWidgetItem(root);
                node->setData(0, Qt::UserRole, int(v));
                const TFileArray& files = listings[v];
                const std::vector<TRaidResultNode> tree = RaidResultTree(files);
                // Runs parallel to the tree entries, so a child finds its parent's item by index;
                // that requires a parent to come before its children. A negative parent means the
                // entry belongs directly under the volume.
                std::vector<QTreeWidgetItem*> items(tree.size(), nullptr);
                int children = 0;
                for (size_t k = 0; k < tree.size(); ++k) {
                    QTreeWidgetItem* parent = tree[k].Parent < 0 ? node : items[size_t(tree[k].Parent)];
                    if (!parent) continue;
                    items[k] = new QTreeWidgetItem(parent);
                    // A negative number marks a node that is no volume.
                    items[k]->setData(0, Qt::UserRole, -2);
                    // An entry without a file keeps an empty text; the itemExpanded handler takes
                    // an empty first child as a sign that the folder must stay closed.
                    if (tree[k].File >= 0) items[k]->setText(0, Q(files[size_t(tree[k].File)].FileInfo.strName));
                    // Counts only the entries directly under the volume, for its caption.
                    if (tree[k].Parent < 0) ++children;
                }
                node->setText(0, Q(TRaid::GetDriveCaption(FResultDrives[v], children)));
            }
            root->setExpanded(!FResultDrives.empty());
        }
    }
    // Runs for the emptied tree too, so the result actions match the new current node.
    UpdateActions();
}
