/*
 * Keeps a set of catalog file numbers in ShownItems and shows it through one model and one shared
 * selection in two views: a tree for the details style, an icon list for the other four. Files
 * arrive through AddFiles, by call or by drop, pass a duplicate check against FPresent and are
 * sorted before the views are reset. ShownItems changes first and the model is told afterwards, so
 * code that removes or renumbers entries must also bring FPresent in line, reset the model and
 * refresh the actions. Style, sort order and column widths come from the global settings and
 * return there in the destructor.
 */
#include "exe/filelist/uRecoveryList.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QActionGroup>
#include <QMimeData>
#include <QToolButton>
#include <QToolTip>
#include <QHelpEvent>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "engine/catalog/e_uFiles.h"
#include "engine/base/e_uParentClusters.h"
#include "exe/filelist/uFileDrag.h"
#include "exe/filelist/uItemHint.h"
#include "foundation/gui/uDrawing.h"
#include "foundation/gui/uSystemIcons.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uLanguage.h"
#include "foundation/uSettings.h"

namespace {

// A caption from the language table, or the built-in English one while the table's entry is empty.
QString Text(const std::string& loaded, const char* fallback)
{
    return loaded.empty() ? QString::fromUtf8(fallback) : QString::fromStdString(loaded);
}

// Folders get one fixed type name, so a sort by type leaves them equal and orders them by name.
std::string TypeOf(int64_t n)
{
    if (Files.IsFolder(n)) return Lang_e_General[6].empty() ? std::string("Folder") : Lang_e_General[6];
    return Files.GetType(std::string(Files.Name(n)));
}

}  // namespace

// Reads the sort values once per item into keys, sorts the keys and writes the items back, so the
// comparisons don't go to the catalog. Any sortRevers of 0 or more sorts ascending.
void SortShownItems(std::vector<TShownItem>& items, int32_t sortIndex, int32_t sortRevers)
{
    struct TKey {
        TShownItem Item;
        bool IsFile;
        QString Caption;
        QString Type;
        int64_t Size;
    };
    std::vector<TKey> keys;
    keys.reserve(items.size());
    for (const TShownItem& item : items) {
        const int64_t n = item.FileNumber;
        // A number the catalog no longer knows stays in the list: it keeps an empty caption and
        // counts as a non-file, which places it among the folders.
        const bool valid = !Files.IsWrongNumber(n);
        TKey key{item, valid && !Files.IsFolder(n), {}, {}, 0};
        if (valid) {
            key.Caption = QString::fromUtf8(Files.Name(n).data(), static_cast<qsizetype>(Files.Name(n).size()));
            // A real entry without a name gets a blank, which sorts after the empty caption of an
            // unknown number.
            if (key.Caption.isEmpty()) key.Caption = QStringLiteral(" ");
            if (sortIndex == 1) key.Type = QString::fromStdString(TypeOf(n));
            if (sortIndex == 2) key.Size = Files.Size(n);
        }
        keys.push_back(std::move(key));
    }
    // Folders and files are separated first, then the chosen column decides, and equal types or
    // sizes fall back to the name without regard to case.
    auto less = [sortIndex](const TKey& a, const TKey& b) {
        if (a.IsFile != b.IsFile) return !a.IsFile;
        if (sortIndex == 1) {
            const int c = a.Type.compare(b.Type, Qt::CaseInsensitive);
            if (c != 0) return c < 0;
        } else if (sortIndex == 2 && a.Size != b.Size) {
            return a.Size < b.Size;
        }
        return a.Caption.compare(b.Caption, Qt::CaseInsensitive) < 0;
    };
    // Descending swaps the arguments instead of negating the result, which keeps the ordering
    // strict and turns the folder rule round too. With folder A and files b (10) and c (5),
    // sorting by size gives A, c, b ascending and b, c, A descending. Being stable, both sorts
    // leave equal entries in their former order.
    if (sortRevers < 0)
        std::stable_sort(keys.begin(), keys.end(), [&](const TKey& a, const TKey& b) { return less(b, a); });
    else
        std::stable_sort(keys.begin(), keys.end(), less);
    for (size_t k = 0; k < keys.size(); ++k) items[k] = keys[k].Item;
}

// ---- Model ----

int TRecoveryListModel::rowCount(const QModelIndex& parent) const
{
    // The table is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

int TRecoveryListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

QVariant TRecoveryListModel::data(const QModelIndex& index, int role) const
{
    // The row is checked against the vector because ShownItems may already be shorter than the row
    // count the views last saw, until Reset() runs.
    if (!index.isValid() || index.row() >= static_cast<int>(items_.size())) return {};
    const TShownItem& item = items_[static_cast<size_t>(index.row())];
    const int64_t n = item.FileNumber;
    // An entry the catalog no longer knows shows as an empty row.
    if (Files.IsWrongNumber(n)) return {};
    switch (role) {
    case Qt::DisplayRole:
        if (index.column() == 0) return QString::fromStdString(std::string(Files.Name(n)));
        if (index.column() == 1) return QString::fromStdString(TypeOf(n));
        return Files.IsFolder(n) ? QString() : QString::fromStdString(Files.GetSizeInKB(n));
    case Qt::DecorationRole:
        // Without the shared image lists, or with an index outside them, the row simply has no
        // icon.
        if (index.column() != 0 || !frGeneral || item.ImageIndex < 0 || item.ImageIndex >= frGeneral->ilFiles20.Count())
            return {};
        return frGeneral->ilFiles20.GetIcon(item.ImageIndex);
    case Qt::TextAlignmentRole:
        if (index.column() == 2) return int(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    case Qt::ForegroundRole: {
        // Type and size are drawn in the greyed text colour, so the colours below apply to the
        // name alone.
        if (index.column() != 0) return QApplication::palette().color(QPalette::Disabled, QPalette::Text);
        if (!SettingMainEncryptedInColor) return {};
        const TAtributes a = Files.Get(n).FileInfo.Atributes;
        // Compression is tested first, so an entry with both attributes is blue, not green.
        if (a.blnCompressed) return QColor(0, 0, 0xFF);
        if (a.blnEncrypted) return QColor(0x13, 0x92, 0x0D);
        return {};
    }
    default:
        return {};
    }
}

QVariant TRecoveryListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section > 2) return {};
    // The captions sit in the language table from entry 18 on, the same ones the sort commands
    // use: section 2 reads entry 20, "Size".
    static const char* const fallback[] = {"Name", "Type", "Size"};
    return Text(Lang_RecoveryList[static_cast<size_t>(18 + section)], fallback[section]);
}

// Only the root accepts drops: files are dropped on the list as a whole, never into a row, and
// dropMimeData passes no position on.
Qt::ItemFlags TRecoveryListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) return Qt::ItemIsDropEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QStringList TRecoveryListModel::mimeTypes() const { return {CatalogFilesMimeType()}; }

bool TRecoveryListModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int, const QModelIndex&) const
{
    // Without an OnCanDrop hook, any data in the catalog's own format is accepted.
    return data && data->hasFormat(CatalogFilesMimeType()) && (!OnCanDrop || OnCanDrop());
}

bool TRecoveryListModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                      const QModelIndex& parent)
{
    // The test is repeated at the moment of the drop, since the hook's answer may have changed
    // during the drag.
    if (!canDropMimeData(data, action, row, column, parent)) return false;
    if (OnDrop) OnDrop(ReadCatalogFilesMime(data));
    return true;
}

// ---- Frame ----

TfrRecoveryList::TfrRecoveryList(QWidget* parent)
    : QWidget(parent), FSelf(std::make_shared<TfrRecoveryList*>(this))
{
    setObjectName(QStringLiteral("frRecoveryList"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* pnHeader = new QWidget(this);
    pnHeader->setAutoFillBackground(true);
    pnHeader->setStyleSheet(QStringLiteral("background: #F5F6F7"));
    auto* header = new QHBoxLayout(pnHeader);
    header->setContentsMargins(6, 2, 2, 2);
    lblHeader = new QLabel(pnHeader);
    lblHeader->setStyleSheet(QStringLiteral("color: #1E395B"));
    header->addWidget(lblHeader, 1);
    layout->addWidget(pnHeader);
    // The commands' row under the title: Recover and Menu, then the view and
    // sort buttons; the other commands are in the menu. It fits the narrowest
    // right panel without squeezing a caption.
    pnMenu = new QWidget(this);
    pnMenu->setObjectName(QStringLiteral("pnMenu"));
    pnMenu->setAutoFillBackground(true);
    pnMenu->setStyleSheet(QStringLiteral("background: #F7F6F5"));
    auto* menuRow = new QHBoxLayout(pnMenu);
    menuRow->setContentsMargins(2, 0, 2, 2);
    menuRow->setSpacing(2);
    menuRow->addStretch(1);
    layout->addWidget(pnMenu);

    // Adding the action to the widget itself is what makes its shortcut work without the menu
    // being open.
    auto make = [this](const char* name, bool checkable = false) {
        auto* a = new QAction(this);
        a->setObjectName(QString::fromLatin1(name));
        a->setCheckable(checkable);
        addAction(a);
        return a;
    };
    actDelete = make("actDelete");
    actDelete->setShortcut(QKeySequence::Delete);
    // Delete acts only while the focus is in this widget or one of its children, so the key stays
    // free for the rest of the window.
    actDelete->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    actClear = make("actClear");
    actPreview = make("actPreview");
    actProperties = make("actProperties");
    actHexViewer = make("actHexViewer");
    actSortByName = make("actSortByName", true);
    actSortByType = make("actSortByType", true);
    actSortBySize = make("actSortBySize", true);
    actSortAscending = make("actSortAscending", true);
    actSortDescending = make("actSortDescending", true);

    // The model holds a reference to ShownItems, not a copy. It can't notice changes to the
    // vector, so each one needs a Reset() before the views show it.
    model_ = new TRecoveryListModel(ShownItems, this);
    model_->OnCanDrop = [this] { return !OnCanAdd || OnCanAdd(); };
    // The numbers carried by the drag are used only when no selection hook is set.
    model_->OnDrop = [this](const std::vector<int64_t>& dropped) {
        // The file list's selection is what a drop adds.
        if (OnGetSelectedFiles) AddFiles(OnGetSelectedFiles());
        else AddFiles(dropped);
    };
    lvMain = new QTreeView(this);
    lvMain->setObjectName(QStringLiteral("lvMain"));
    lvMain->setModel(model_);
    lvMain->setRootIsDecorated(false);
    lvMain->setUniformRowHeights(true);
    lvMain->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvMain->setFrameShape(QFrame::NoFrame);
    lvMain->setAcceptDrops(true);
    lvMain->viewport()->setAcceptDrops(true);
    lvMain->setDropIndicatorShown(false);
    lvMain->setDragDropMode(QAbstractItemView::DropOnly);
    lvMain->header()->setMinimumSectionSize(50);
    lvMain->header()->setStretchLastSection(false);
    lvMain->header()->setSectionsClickable(true);
    lvMain->header()->setSortIndicatorShown(true);
    // Stored widths are raised to the header's minimum of 50, so a stored 0 can't hide a column. A
    // settings array shorter than three leaves the remaining columns at their default width.
    for (int c = 0; c < 3 && c < static_cast<int>(SettingRecoveryListColumnWidths.size()); ++c)
        lvMain->setColumnWidth(c, std::max(50, SettingRecoveryListColumnWidths[static_cast<size_t>(c)]));
    lvIcons = new QListView(this);
    lvIcons->setObjectName(QStringLiteral("lvIcons"));
    lvIcons->setModel(model_);
    // Both views work on the tree's selection model, so the selection stays when the style
    // changes, and the other methods need to ask only lvMain.
    lvIcons->setSelectionModel(lvMain->selectionModel());
    lvIcons->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvIcons->setFrameShape(QFrame::NoFrame);
    lvIcons->setResizeMode(QListView::Adjust);
    lvIcons->setAcceptDrops(true);
    lvIcons->viewport()->setAcceptDrops(true);
    lvIcons->setDropIndicatorShown(false);
    lvIcons->setDragDropMode(QAbstractItemView::DropOnly);
    FViews = new QStackedWidget(this);
    FViews->addWidget(lvMain);
    FViews->addWidget(lvIcons);
    layout->addWidget(FViews, 1);

    actViewLargeIcons = make("actViewLargeIcons", true);
    actViewDetails = make("actViewDetails", true);
    actViewIcons = make("actViewIcons", true);
    actViewList = make("actViewList", true);
    actViewTile = make("actViewTile", true);
    auto* views = new QActionGroup(this);
    auto* pmView = new QMenu(this);
    // The position in this array is the style number that ChangeListViewStyle takes; the array
    // there must keep the same order.
    QAction* const styles[] = {actViewLargeIcons, actViewDetails, actViewIcons, actViewList, actViewTile};
    for (int k = 0; k < 5; ++k) {
        views->addAction(styles[k]);
        connect(styles[k], &QAction::triggered, this, [this, k] { ChangeListViewStyle(k); });
    }
    // The menu lists the styles in an order of its own, not by style number.
    for (QAction* a : {actViewLargeIcons, actViewIcons, actViewList, actViewDetails, actViewTile}) pmView->addAction(a);
    auto* sorts = new QActionGroup(this);
    auto* directions = new QActionGroup(this);
    auto* pmSort = new QMenu(this);
    tbtnView = new QToolButton(pnMenu);
    tbtnView->setObjectName(QStringLiteral("tbtnView"));
    tbtnView->setMenu(pmView);
    tbtnView->setPopupMode(QToolButton::MenuButtonPopup);
    tbtnView->setAutoRaise(true);
    // Pictures with the command in their hint: the row keeps to the panel's width.
    tbtnView->setToolButtonStyle(Qt::ToolButtonIconOnly);
    tbtnView->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    // With MenuButtonPopup a click on the button itself steps to the next style, and only its
    // arrow opens the menu.
    connect(tbtnView, &QToolButton::clicked, this, [this] { SetNextViewStyle(); });
    tbtnSort = new QToolButton(pnMenu);
    tbtnSort->setObjectName(QStringLiteral("tbtnSort"));
    tbtnSort->setMenu(pmSort);
    tbtnSort->setPopupMode(QToolButton::MenuButtonPopup);
    tbtnSort->setAutoRaise(true);
    tbtnSort->setToolButtonStyle(Qt::ToolButtonIconOnly);
    tbtnSort->setIcon(style()->standardIcon(QStyle::SP_ArrowUp));
    // Steps through name, type, size and back to name. The next column always differs from the
    // current one, so SortByColumn starts it ascending.
    connect(tbtnSort, &QToolButton::clicked, this, [this] { SortByColumn((lvSortIndex + 1) % 3); });
    menuRow->addWidget(tbtnView);
    menuRow->addWidget(tbtnSort);
    FSortMenu = pmSort;
    // Group 0 holds the columns and group 1 the directions. They are separate because each group
    // is exclusive, and one column and one direction are checked together.
    FSortGroups = {sorts, directions};

    connect(lvMain->header(), &QHeaderView::sectionClicked, this, [this](int c) { SortByColumn(c); });
    connect(lvMain->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { CheckActionsEnabled(); });
    connect(actDelete, &QAction::triggered, this, [this] { DeleteSelected(); });
    connect(actClear, &QAction::triggered, this, [this] { ClearAll(); });
    // SingleSelected gives -1 unless exactly one row is selected, so a multiple selection ends
    // here without a call. Folders are refused here and for the hex viewer, but not for the
    // properties.
    connect(actPreview, &QAction::triggered, this, [this] {
        const int64_t n = SingleSelected();
        if (!Files.IsWrongNumber(n) && !Files.IsFolder(n) && OnPreview) OnPreview(n);
    });
    connect(actProperties, &QAction::triggered, this, [this] {
        const int64_t n = SingleSelected();
        if (!Files.IsWrongNumber(n) && OnProperties) OnProperties(n);
    });
    connect(actHexViewer, &QAction::triggered, this, [this] {
        const int64_t n = SingleSelected();
        if (!Files.IsWrongNumber(n) && !Files.IsFolder(n) && OnHexViewer) OnHexViewer(n);
    });
    connect(actSortByName, &QAction::triggered, this, [this] { SortByColumn(0); });
    connect(actSortByType, &QAction::triggered, this, [this] { SortByColumn(1); });
    connect(actSortBySize, &QAction::triggered, this, [this] { SortByColumn(2); });
    connect(actSortAscending, &QAction::triggered, this, [this] { SetSortDirection(1); });
    connect(actSortDescending, &QAction::triggered, this, [this] { SetSortDirection(-1); });

    for (QAction* a : {actSortByName, actSortByType, actSortBySize}) {
        FSortGroups[0]->addAction(a);
        FSortMenu->addAction(a);
    }
    FSortMenu->addSeparator();
    for (QAction* a : {actSortAscending, actSortDescending}) {
        FSortGroups[1]->addAction(a);
        FSortMenu->addAction(a);
    }
    // The list's own menu: the Menu button and the context menu of the rows.
    pmMain = new QMenu(this);
    pmMain->setObjectName(QStringLiteral("pmMain"));
    pmMain->addAction(actPreview);
    pmMain->addAction(actHexViewer);
    pmMain->addAction(actProperties);
    pmMain->addSeparator();
    pmMain->addAction(actDelete);
    pmMain->addAction(actClear);
    pmMain->addSeparator();
    // The same two menus serve the tool buttons and appear here as submenus, so a check mark set
    // in one place shows in the other.
    miView = pmMain->addMenu(pmView);
    miSort = pmMain->addMenu(FSortMenu);
    tbtnMenu = new QToolButton(pnMenu);
    tbtnMenu->setObjectName(QStringLiteral("tbtnMenu"));
    tbtnMenu->setMenu(pmMain);
    tbtnMenu->setPopupMode(QToolButton::InstantPopup);
    tbtnMenu->setAutoRaise(true);
    // Goes to position 0, left of the stretch. SetRecoverAction later inserts there too, which
    // gives Recover, Menu, stretch, View, Sort.
    menuRow->insertWidget(0, tbtnMenu);
    sbtnClose = new QToolButton(pnHeader);
    sbtnClose->setObjectName(QStringLiteral("sbtnClose"));
    sbtnClose->setAutoRaise(true);
    sbtnClose->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    header->addWidget(sbtnClose);
    connect(sbtnClose, &QToolButton::clicked, this, [this] {
        if (OnHide) OnHide();
    });
    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(lvMain), static_cast<QAbstractItemView*>(lvIcons)}) {
        view->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint& at) {
            CheckActionsEnabled();
            pmMain->popup(view->viewport()->mapToGlobal(at));
        });
        // Tool-tip events of an item view go to its viewport, so that is where eventFilter has to
        // listen.
        view->viewport()->installEventFilter(this);
        // Goes through the Preview action, so a double click obeys its enabled state and its
        // checks: on a folder nothing happens.
        connect(view, &QAbstractItemView::doubleClicked, this, [this] {
            if (actPreview->isEnabled()) actPreview->trigger();
        });
    }
    // The stored values are brought into range here because the sort index is later used as a
    // column number and the direction is flipped by its sign.
    lvSortIndex = std::clamp(SettingRecoveryListSortIndex, 0, 2);
    lvSortRevers = SettingRecoveryListSortRevers < 0 ? -1 : 1;

    // Follow the catalog when it drops entries: earlier hooks run first.
    std::weak_ptr<TfrRecoveryList*> self = FSelf;
    auto previous = Files.OnFilesRenumbered;
    Files.OnFilesRenumbered = [previous, self](const TFileRenumbering& r) {
        if (previous) previous(r);
        if (auto s = self.lock(); s && *s) (*s)->Renumber(r);
    };
    // Sets lvStyle, which ChangeLanguage needs before it will apply the style again. The captions
    // are still empty at this point, so the view button's hint gets its text only from that second
    // pass.
    ChangeListViewStyle(std::clamp(SettingRecoveryListViewStyle, 0, 4));
    ChangeLanguage();
    CheckActionsEnabled();
}

// Applies a style and checks its action. setChecked doesn't emit triggered, so this doesn't call
// itself again. Numbers outside 0 to 4 are ignored.
void TfrRecoveryList::ChangeListViewStyle(int32_t style)
{
    if (style < 0 || style > 4) return;
    // The widths must be saved before lvStyle changes, as it tells whether the tree was the view
    // in use. When details is applied again, as on a language switch, this also keeps the user's
    // current widths from being overwritten by older ones.
    if (lvStyle == 1)
        for (int c = 0; c < 3; ++c) SettingRecoveryListColumnWidths[static_cast<size_t>(c)] = lvMain->columnWidth(c);
    lvStyle = style;
    if (style == 1) {
        for (int c = 0; c < 3; ++c)
            lvMain->setColumnWidth(c, std::max(50, SettingRecoveryListColumnWidths[static_cast<size_t>(c)]));
        FViews->setCurrentWidget(lvMain);
    } else {
        // Simple icons use 32 pixels, the list 20, and large icons and tiles share 48.
        const int size = style == 2 ? 32 : style == 3 ? 20 : 48;
        lvIcons->setIconSize(QSize(size, size));
        lvIcons->setViewMode(style == 0 || style == 2 ? QListView::IconMode : QListView::ListMode);
        lvIcons->setFlow(style == 3 ? QListView::TopToBottom : QListView::LeftToRight);
        lvIcons->setWrapping(true);
        // Tiles get fixed cells of 220 by 56; the empty size puts the other styles back to cells
        // that follow their contents.
        lvIcons->setGridSize(style == 4 ? QSize(220, 56) : QSize());
        FViews->setCurrentWidget(lvIcons);
    }
    QAction* const styles[] = {actViewLargeIcons, actViewDetails, actViewIcons, actViewList, actViewTile};
    styles[style]->setChecked(true);
    tbtnView->setToolTip(QString::fromStdString(FormatLang(
        Lang_RecoveryList[10].empty() ? std::string("View: %s") : Lang_RecoveryList[10], styles[style]->text().toStdString())));
}

void TfrRecoveryList::SetNextViewStyle()
{
    // Indexed by the current style, the value is the next one. From 0 the cycle runs 2, 3, 1, 4
    // and back to 0.
    static constexpr int32_t next[] = {2, 4, 3, 1, 0};  // large → simple → list → details → tile → large
    ChangeListViewStyle(lvStyle < 0 ? 0 : next[lvStyle]);
}

// The shared pointer is cleared first, so a renumbering can't reach a half-destroyed list. Column
// widths are read only in the details style, because leaving that style has already stored them.
TfrRecoveryList::~TfrRecoveryList()
{
    *FSelf = nullptr;
    if (lvStyle == 1)
        for (int c = 0; c < 3; ++c) SettingRecoveryListColumnWidths[static_cast<size_t>(c)] = lvMain->columnWidth(c);
    if (lvStyle >= 0) SettingRecoveryListViewStyle = lvStyle;
    SettingRecoveryListSortIndex = lvSortIndex;
    SettingRecoveryListSortRevers = lvSortRevers;
}

// The action texts are set before the hints, since the hints of the View and Sort buttons are
// built from the texts of the checked style and column.
void TfrRecoveryList::ChangeLanguage()
{
    lblHeader->setText(Text(Lang_RecoveryList[0], "Recovery list"));
    actDelete->setText(Text(Lang_RecoveryList[2], "Delete"));
    actClear->setText(Text(Lang_RecoveryList[3], "Clear list"));
    actProperties->setText(Text(Lang_RecoveryList[7], "Properties"));
    actPreview->setText(Text(Lang_RecoveryList[8], "Preview"));
    actHexViewer->setText(Lang_Menu[73].empty() ? QStringLiteral("&Hex viewer") : QString::fromStdString(Lang_Menu[73]));
    tbtnMenu->setText(Text(Lang_RecoveryList[4], "Menu"));
    // The Recover button exists only after SetRecoverAction, which sets the caption itself.
    if (tbtnRecovery) tbtnRecovery->setText(Text(Lang_RecoveryList[1], "Recover"));
    sbtnClose->setToolTip(PlainToolTip(Lang_Menu[30].empty() ? QStringLiteral("Hide the recovery list")
                                                             : QString::fromStdString(Lang_Menu[30])));
    miView->setText(Text(Lang_RecoveryList[9], "View"));
    miSort->setText(Text(Lang_RecoveryList[16], "Sort by"));
    actSortByName->setText(Text(Lang_RecoveryList[18], "Name"));
    actSortByType->setText(Text(Lang_RecoveryList[19], "Type"));
    actSortBySize->setText(Text(Lang_RecoveryList[20], "Size"));
    actSortAscending->setText(Text(Lang_RecoveryList[21], "Ascending"));
    actSortDescending->setText(Text(Lang_RecoveryList[22], "Descending"));
    actViewLargeIcons->setText(Text(Lang_RecoveryList[11], "Large icons"));
    actViewIcons->setText(Text(Lang_RecoveryList[12], "Simple icons"));
    actViewList->setText(Text(Lang_RecoveryList[13], "List"));
    actViewDetails->setText(Text(Lang_RecoveryList[14], "Details"));
    actViewTile->setText(Text(Lang_RecoveryList[15], "Tile"));
    tbtnView->setText(Text(Lang_RecoveryList[9], "View"));
    tbtnSort->setText(Text(Lang_RecoveryList[16], "Sort by"));
    if (lvStyle >= 0) ChangeListViewStyle(lvStyle);
    UpdateSortHint();
    // The header captions come from headerData, so the view only has to be told to read them
    // again.
    emit model_->headerDataChanged(Qt::Horizontal, 0, 2);
}

// Appends one entry without telling the views; AddFiles does that once for the whole batch. The
// number is checked first, so an invalid one never enters FPresent, and the insert itself detects
// duplicates.
bool TfrRecoveryList::AddFile(int64_t fileNumber)
{
    if (Files.IsWrongNumber(fileNumber) || !FPresent.insert(fileNumber).second) return false;
    ShownItems.push_back({fileNumber, Files.Get(fileNumber).FileInfo.IconIndex});
    return true;
}

void TfrRecoveryList::AddFiles()
{
    if (OnGetSelectedFiles) AddFiles(OnGetSelectedFiles());
}

void TfrRecoveryList::AddFiles(const std::vector<int64_t>& fileNumbers)
{
    const bool many = fileNumbers.size() > 512;
    {
        if (many) QApplication::setOverrideCursor(Qt::WaitCursor);
        // Restores the cursor however the block is left. It closes before CheckActionsEnabled, so
        // OnRowsChanged runs with the normal cursor.
        const auto cursor = qScopeGuard([many] {
            if (many) QApplication::restoreOverrideCursor();
        });
        bool added = false;
        // The |= evaluates AddFile for every number, where || would stop at the first success.
        // With 7 already listed, {5, 5, 7} adds one entry.
        for (int64_t n : fileNumbers) added |= AddFile(n);
        // If nothing new came in, the list isn't reset, and selection and scroll position stay as
        // they were.
        if (added) Resort(-1);
    }
    CheckActionsEnabled();
}

// Sorts, resets the views and brings sort arrow and check marks in line with the sort fields. A
// reset drops the selection, so one entry is selected again by its file number: the given one or,
// for a negative argument, the single selected one. A multiple selection is lost.
void TfrRecoveryList::Resort(int64_t keepSelected)
{
    // Must be read before the sort, while the selected row still points to its own entry. AddFile
    // only appends, so rows selected before an addition still match here.
    if (keepSelected < 0) keepSelected = SingleSelected();
    SortShownItems(ShownItems, lvSortIndex, lvSortRevers);
    model_->Reset();
    lvMain->header()->setSortIndicator(lvSortIndex, lvSortRevers > 0 ? Qt::AscendingOrder : Qt::DescendingOrder);
    actSortByName->setChecked(lvSortIndex == 0);
    actSortByType->setChecked(lvSortIndex == 1);
    actSortBySize->setChecked(lvSortIndex == 2);
    actSortAscending->setChecked(lvSortRevers > 0);
    actSortDescending->setChecked(lvSortRevers < 0);
    UpdateSortHint();
    if (keepSelected >= 0) SelectFile(keepSelected);
    else if (!ShownItems.empty()) lvMain->scrollToTop();
}

void TfrRecoveryList::SortByColumn(int32_t column)
{
    if (column < 0 || column > 2) return;
    // From name ascending, choosing name again gives name descending, and choosing size then gives
    // size ascending.
    if (column == lvSortIndex) lvSortRevers = -lvSortRevers;
    else {
        lvSortIndex = column;
        lvSortRevers = 1;
    }
    Resort(-1);
    // Resort reaches this only through SelectFile, so after a lost multiple selection the commands
    // would keep their old state without it.
    CheckActionsEnabled();
}

void TfrRecoveryList::SetSortDirection(int32_t direction)
{
    // Sets the direction outright: choosing the current one again keeps it, unlike a second click
    // on the same column.
    lvSortRevers = direction < 0 ? -1 : 1;
    tbtnSort->setIcon(style()->standardIcon(lvSortRevers < 0 ? QStyle::SP_ArrowDown : QStyle::SP_ArrowUp));
    Resort(-1);
}

// Selects the entry in whichever row it now has and scrolls to it. A number that isn't in the list
// leaves nothing selected.
void TfrRecoveryList::SelectFile(int64_t fileNumber)
{
    lvMain->selectionModel()->clearSelection();
    for (size_t k = 0; k < ShownItems.size(); ++k)
        if (ShownItems[k].FileNumber == fileNumber) {
            const QModelIndex i = model_->index(static_cast<int>(k), 0);
            // The Rows flag selects all columns, which selectedRows() requires before it counts a
            // row.
            lvMain->selectionModel()->setCurrentIndex(i, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            lvMain->scrollTo(i);
            break;
        }
    CheckActionsEnabled();
}

// The file number of the only selected row, or -1 when none or several are selected or the row
// lies past the end of the list.
int64_t TfrRecoveryList::SingleSelected() const
{
    const QModelIndexList rows = lvMain->selectionModel()->selectedRows();
    if (rows.size() != 1 || rows[0].row() >= static_cast<int>(ShownItems.size())) return -1;
    return ShownItems[static_cast<size_t>(rows[0].row())].FileNumber;
}

std::vector<int64_t> TfrRecoveryList::SelectedFiles() const
{
    std::vector<int64_t> result;
    for (const QModelIndex& i : lvMain->selectionModel()->selectedRows())
        if (i.row() < static_cast<int>(ShownItems.size())) result.push_back(ShownItems[static_cast<size_t>(i.row())].FileNumber);
    return result;
}

// In the order shown, so the current sort decides it.
std::vector<int64_t> TfrRecoveryList::FileNumbers() const
{
    std::vector<int64_t> result;
    result.reserve(ShownItems.size());
    for (const TShownItem& item : ShownItems) result.push_back(item.FileNumber);
    return result;
}

// Removes the selected rows and selects the entry that moves into the place of the topmost one.
// From A, B, C, D with B and C deleted, first is 1 and D is selected; with only D deleted, first
// is 3, is cut to 2, and C is selected.
void TfrRecoveryList::DeleteSelected()
{
    QModelIndexList rows = lvMain->selectionModel()->selectedRows();
    if (rows.isEmpty()) return;
    int first = static_cast<int>(ShownItems.size());
    std::vector<bool> drop(ShownItems.size(), false);
    for (const QModelIndex& i : rows)
        if (i.row() < static_cast<int>(ShownItems.size())) {
            drop[static_cast<size_t>(i.row())] = true;
            first = std::min(first, i.row());
        }
    std::vector<TShownItem> kept;
    for (size_t k = 0; k < ShownItems.size(); ++k)
        if (!drop[k]) kept.push_back(ShownItems[k]);
    ShownItems.swap(kept);
    RebuildIndex();
    const int64_t next = ShownItems.empty() ? -1
                                            : ShownItems[static_cast<size_t>(std::min<int>(first, static_cast<int>(ShownItems.size()) - 1))].FileNumber;
    // Comes before Resort so that the views forget the removed rows and the old selection. For an
    // emptied list it is the only reset.
    model_->Reset();
    if (next >= 0) Resort(next);
    CheckActionsEnabled();
}

void TfrRecoveryList::ClearAll()
{
    ShownItems.clear();
    // Has to be emptied with the list, or AddFile would refuse the same files afterwards as
    // duplicates.
    FPresent.clear();
    model_->Reset();
    CheckActionsEnabled();
}

// Removes the entries the test accepts. The rest keep their order, so no new sort is needed.
void TfrRecoveryList::RemoveIf(const std::function<bool(int64_t)>& remove)
{
    const size_t before = ShownItems.size();
    std::erase_if(ShownItems, [&](const TShownItem& item) { return remove(item.FileNumber); });
    // When nothing matched, the selection is left alone.
    if (ShownItems.size() == before) return;
    RebuildIndex();
    model_->Reset();
    CheckActionsEnabled();
}

void TfrRecoveryList::ClearFiles(int32_t driveNumber)
{
    // Unknown numbers go too, whichever drive is cleared. They are tested first, so the drive is
    // asked only for valid entries.
    RemoveIf([driveNumber](int64_t n) { return Files.IsWrongNumber(n) || Files.DriveNumber(n) == driveNumber; });
}

void TfrRecoveryList::ClearDeepFiles(int32_t driveNumber)
{
    RemoveIf([driveNumber](int64_t n) {
        return Files.IsWrongNumber(n) || (Files.DriveNumber(n) == driveNumber && Files.IsDeepAnalyseEntry(n));
    });
}

// Called from the catalog hook set in the constructor. Each entry takes its new number, and those
// mapped to a negative one are dropped; icons and order stay.
void TfrRecoveryList::Renumber(const TFileRenumbering& renumbering)
{
    if (renumbering.Empty() || ShownItems.empty()) return;
    std::vector<TShownItem> kept;
    kept.reserve(ShownItems.size());
    for (TShownItem item : ShownItems) {
        item.FileNumber = renumbering.Map(item.FileNumber);
        if (item.FileNumber >= 0) kept.push_back(item);
    }
    ShownItems.swap(kept);
    // FPresent still holds the old numbers. Left so, it would refuse files that aren't listed and
    // let listed ones in twice.
    RebuildIndex();
    model_->Reset();
    CheckActionsEnabled();
}

void TfrRecoveryList::RebuildIndex()
{
    FPresent.clear();
    for (const TShownItem& item : ShownItems) FPresent.insert(item.FileNumber);
}

// Brings the commands in line with rows and selection. It is called explicitly after a reset
// because the selection model clears itself then without emitting selectionChanged.
void TfrRecoveryList::CheckActionsEnabled()
{
    const bool hasRows = !ShownItems.empty();
    const bool selected = hasRows && lvMain->selectionModel()->hasSelection();
    const int64_t one = SingleSelected();
    actClear->setEnabled(hasRows);
    actDelete->setEnabled(selected);
    actPreview->setEnabled(selected);
    actProperties->setEnabled(selected);
    actHexViewer->setEnabled(!Files.IsWrongNumber(one) && !Files.IsFolder(one));
    // An empty list can't take the focus by click or Tab.
    lvMain->setFocusPolicy(hasRows ? Qt::StrongFocus : Qt::NoFocus);
    // Reported on every call, not just when the state changes, so the handler must cope with
    // repeats.
    if (OnRowsChanged) OnRowsChanged(hasRows);
}

void TfrRecoveryList::UpdateSortHint()
{
    QAction* const sorts[] = {actSortByName, actSortByType, actSortBySize};
    tbtnSort->setToolTip(QString::fromStdString(FormatLang(
        Lang_RecoveryList[17].empty() ? std::string("Sort by: %s") : Lang_RecoveryList[17],
        sorts[std::clamp(lvSortIndex, 0, 2)]->text().toStdString())));
}

// Takes effect once: a null action or a second call is ignored.
void TfrRecoveryList::SetRecoverAction(QAction* recover)
{
    if (!recover || tbtnRecovery) return;
    tbtnRecovery = new QToolButton(pnMenu);
    tbtnRecovery->setObjectName(QStringLiteral("tbtnRecovery"));
    tbtnRecovery->setAutoRaise(true);
    tbtnRecovery->setToolButtonStyle(Qt::ToolButtonTextOnly);
    connect(tbtnRecovery, &QToolButton::clicked, recover, &QAction::trigger);
    // The button has its own caption and copies only the enabled state of the command, once now
    // and then on each change.
    auto follow = [this, recover] { tbtnRecovery->setEnabled(recover->isEnabled()); };
    connect(recover, &QAction::changed, tbtnRecovery, follow);
    follow();
    if (auto* row = qobject_cast<QHBoxLayout*>(pnMenu->layout())) row->insertWidget(0, tbtnRecovery);
    // Inserted before the current first item. The command is then item 0 and the former first item
    // is item 1, so the separator goes in between them.
    pmMain->insertAction(pmMain->actions().value(0), recover);
    pmMain->insertSeparator(pmMain->actions().value(1));
    tbtnRecovery->setText(Text(Lang_RecoveryList[1], "Recover"));
}

bool TfrRecoveryList::eventFilter(QObject* watched, QEvent* event)
{
    // Everything but tool-tips goes on to the default handling.
    if (event->type() != QEvent::ToolTip) return QWidget::eventFilter(watched, event);
    auto* view = qobject_cast<QAbstractItemView*>(watched->parent());
    if (!view || watched != view->viewport()) return QWidget::eventFilter(watched, event);
    auto* help = static_cast<QHelpEvent*>(event);
    const QModelIndex index = view->indexAt(help->pos());
    // Over empty space the number is -1, which gives an empty hint and hides a tip still showing.
    const int64_t n = index.isValid() && size_t(index.row()) < ShownItems.size() ? ShownItems[size_t(index.row())].FileNumber : -1;
    const QString text = ItemHint(n);
    if (text.isEmpty()) QToolTip::hideText();
    else QToolTip::showText(help->globalPos(), text, view->viewport(), view->visualRect(index), 10000);
    // The event is consumed, so the view doesn't show a tip of its own.
    return true;
}

QString TfrRecoveryList::ItemHint(int64_t fileNumber) const
{
    if (Files.IsWrongNumber(fileNumber)) return {};
    const std::string text = GetItemHintText(fileNumber, true, true, false, TFileFilter{}, OnGetFileLocation);
    return text.empty() ? QString() : PlainToolTip(QString::fromStdString(text));
}
