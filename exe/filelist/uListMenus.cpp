/*
 * Builds the context menus of the lists from the main window's actions and keeps them in step.
 * CreateListMenu makes a menu once, with items that remember their source action in a property.
 * PrepareListMenu has to run before each showing: it copies the current state of the sources,
 * decides by menu kind and selection what is visible, and then tidies the separators. Clicking an
 * item triggers its source, so the command itself stays in one place.
 */
#include "exe/filelist/uListMenus.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QPointer>
#include <vector>

#include "exe/mainwindow/uMainActions.h"
#include "foundation/uLanguage.h"

namespace {

// Dynamic properties tie an item to its source action, or a submenu to its fixed name, so later
// passes need no table beside the menu.
const char* const SourceProperty = "listMenuSource";
const char* const SubmenuProperty = "listMenuSubmenu";

// An item that stands for a command: triggering it triggers the command.
QAction* AddItem(QMenu* menu, QAction* source, QActionGroup* group)
{
    // A separate action rather than the source itself, because each menu hides items by its own
    // rules and that must not hide the command elsewhere.
    auto* item = new QAction(menu);
    item->setObjectName(source->objectName());
    item->setProperty(SourceProperty, QVariant::fromValue(static_cast<QObject*>(source)));
    // The enabled state is asked again at the click, since the item holds only a copy from the
    // last Sync. The source is also the connection's context, so the link ends with it.
    QObject::connect(item, &QAction::triggered, source, [source = QPointer<QAction>(source)] {
        if (source && source->isEnabled()) source->trigger();
    });
    if (group) group->addAction(item);
    menu->addAction(item);
    return item;
}

// The name "|" adds a separator and ends the current radio group; names without an action are
// skipped.
void AddItems(QMenu* menu, const TMainActions& actions, const std::vector<std::string>& names, bool radio)
{
    QActionGroup* group = nullptr;
    for (const std::string& name : names) {
        if (name == "|") {
            menu->addSeparator();
            group = nullptr;
            continue;
        }
        QAction* source = actions[name];
        if (!source) continue;
        // The group is made only when a grouped source turns up. In the sort list the "|"
        // therefore gives columns and directions separate groups, and checking a direction does
        // not uncheck the column.
        if (radio && !group && source->actionGroup()) group = new QActionGroup(menu);
        AddItem(menu, source, radio ? group : nullptr);
    }
}

QMenu* AddSubmenu(QMenu* parent, const char* which)
{
    // Left without a caption here; CaptionListMenu finds it by the property and sets the text.
    QMenu* sub = parent->addMenu(QString());
    sub->menuAction()->setProperty(SubmenuProperty, QString::fromUtf8(which));
    return sub;
}

// A submenu that stands for a command: its items come from elsewhere, its
// caption and state follow the command.
QMenu* AddCommandSubmenu(QMenu* parent, QAction* source)
{
    QMenu* sub = parent->addMenu(QString());
    // The command's object name lets ListMenuItem find the submenu and PrepareListMenu apply the
    // rule for that command.
    sub->menuAction()->setObjectName(source->objectName());
    sub->menuAction()->setProperty(SourceProperty, QVariant::fromValue(static_cast<QObject*>(source)));
    return sub;
}

void Sync(QMenu* menu)
{
    for (QAction* item : menu->actions()) {
        // Items without the property, such as separators, give null here.
        auto* source = qobject_cast<QAction*>(item->property(SourceProperty).value<QObject*>());
        if (QMenu* sub = item->menu()) {
            // Done before the source is looked at, because the View and Sort by submenus have no
            // source but their items do.
            Sync(sub);
            if (source) {
                item->setText(source->text());
                item->setEnabled(source->isEnabled());
                item->setVisible(source->isVisible());
            }
            continue;
        }
        if (!source) continue;
        item->setText(source->text());
        item->setIcon(source->icon());
        item->setShortcut(source->shortcut());
        // Set before the checked state, which has a meaning only for a checkable action.
        item->setCheckable(source->isCheckable());
        item->setChecked(source->isChecked());
        item->setEnabled(source->isEnabled());
        item->setVisible(source->isVisible());
    }
}

// Hides separators that have nothing shown before them or that follow another.
void TidySeparators(QMenu* menu)
{
    // A separator is held back until a visible item follows, so one at the end stays hidden as
    // well. In "A | hidden | B" the second separator finds nothing shown since the first; the
    // first is still pending and appears when B is reached.
    QAction* pending = nullptr;
    bool shownSince = false;
    for (QAction* item : menu->actions()) {
        if (item->isSeparator()) {
            item->setVisible(false);
            if (shownSince) pending = item;
            shownSince = false;
            continue;
        }
        if (!item->isVisible()) continue;
        if (pending) pending->setVisible(true);
        pending = nullptr;
        shownSince = true;
    }
}

}  // namespace

bool ListMenuItemVisible(TListMenuKind kind, const std::string& command, const TListMenuState& state,
                         bool commandVisible, bool commandEnabled)
{
    // The disk map ignores the selection and follows the command alone.
    if (kind == lmDiskMap) return commandVisible;
    const bool one = state.Selected == 1, none = state.Selected == 0;
    if (command == "actReopen") return commandVisible && one;
    // Judged by enabled rather than visible, so an unusable command disappears instead of showing
    // grey.
    if (command == "actHexViewer") return commandEnabled && one;
    // These concern the list as a whole and show only when nothing is selected.
    if (command == "View" || command == "Sort by" || command == "actRefresh") return none;
    if (kind == lmFiles) {
        if (command == "actStopAnalyse") return commandVisible && none;
        // Any selection is enough, whatever the command's own visibility; the item may still be
        // greyed by Sync.
        if (command == "actRecovery") return state.Selected > 0;
        if (command == "actAddCustomFolder") return none && state.CanAddCustomFolder;
        return commandVisible;
    }
    // From here on the rules are for the drive list. With two drives selected, actFindPartitions,
    // actCreateImage and actMountImage are all hidden, while actOpen still follows its command.
    if (command == "actFindPartitions") return one;
    if (command == "actCreateVirtualPartition" || command == "actCloseDisk") return commandVisible && one;
    if (command == "actCreateImage") return commandEnabled && one;
    if (command == "actMountImage") return none;
    return commandVisible;
}

QMenu* CreateListMenu(TListMenuKind kind, const TMainActions& actions, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    // Shared by the file and drive menus; columns that do not suit a list are left to the
    // visibility of their source actions.
    const std::vector<std::string> sorts = {"actSortByName", "actSortByType", "actSortBySize", "actSortByFreeSize",
                                            "actSortByStatus", "actSortByFileSystem", "actSortByModified",
                                            "actSortByCreated", "|", "actSortAscending", "actSortDescending"};
    const std::vector<std::string> views = {"actViewLargeIcons", "actViewIcons", "actViewList", "actViewDetails",
                                            "actViewTile"};
    if (kind == lmFiles) {
        AddItems(menu, actions, {"actOpen", "actReopen", "actStopAnalyse", "|", "actRecovery", "actAddToRecoveryList",
                                 "|", "actAddCustomFolder", "|"}, false);
        QMenu* view = AddSubmenu(menu, "View");
        // Added without a radio group, so thumbnails can be switched independently of the view
        // styles that follow.
        AddItems(view, actions, {"actViewThumbnails", "|"}, false);
        AddItems(view, actions, views, true);
        AddItems(AddSubmenu(menu, "Sort by"), actions, sorts, true);
        AddItems(menu, actions, {"actRefresh", "|", "actHexViewer", "|", "actPreviewFullScreen", "actFoundFileLocation",
                                 "actProperties"}, false);
    } else if (kind == lmDiskMap) {
        // This menu has no View or Sort by submenu and no refresh item.
        AddItems(menu, actions, {"actOpen", "actReopen", "|", "actCreateImage", "actMountImage", "|",
                                 "actFindPartitions", "actCreateVirtualPartition", "actCloseDisk", "|", "actHexViewer",
                                 "|", "actProperties"}, false);
    } else {
        AddItems(menu, actions, {"actOpen", "actReopen", "|", "actCreateImage", "actMountImage", "|",
                                 "actFindPartitions", "actCreateVirtualPartition", "actCloseDisk", "|"}, false);
        AddItems(AddSubmenu(menu, "View"), actions, views, true);
        AddItems(AddSubmenu(menu, "Sort by"), actions, sorts, true);
        AddItems(menu, actions, {"actRefresh", "|", "actHexViewer", "|", "actProperties"}, false);
    }
    // The engineer commands close every list menu; they show only in engineer mode.
    menu->addSeparator();
    // Skipped when the action table has no such command.
    if (QAction* write = actions["actEngineerRaidWriteBlocks"]) AddCommandSubmenu(menu, write);
    AddItems(menu, actions, {"actEngineerRaidReadBlocks", "actEngineerRaidsInfo"}, false);
    // Qt marks the default action in the menu, usually in bold. The search is by object name, so
    // it must come after the items are added.
    if (QAction* open = ListMenuItem(menu, "actOpen")) menu->setDefaultAction(open);
    // Needed because the submenus were created with empty captions. It only overwrites texts, so
    // it can be called again on a finished menu.
    CaptionListMenu(menu);
    return menu;
}

void PrepareListMenu(QMenu* menu, TListMenuKind kind, const TListMenuState& state)
{
    // The order matters: Sync overwrites visibility with that of the sources, the loop then
    // applies the rules of this menu, and the separators are judged last by the final result.
    Sync(menu);
    for (QAction* item : menu->actions()) {
        if (item->isSeparator()) continue;
        const QString submenu = item->property(SubmenuProperty).toString();
        // Submenus named by property are passed to the rule under that name, such as "View"; other
        // items go by their object name.
        const std::string command = submenu.isEmpty() ? item->objectName().toStdString() : submenu.toStdString();
        auto* source = qobject_cast<QAction*>(item->property(SourceProperty).value<QObject*>());
        // Read from the source, not from the item. An item without a source counts as visible and
        // enabled, so only the rule can hide it.
        const bool visible = source ? source->isVisible() : true;
        const bool enabled = source ? source->isEnabled() : true;
        item->setVisible(ListMenuItemVisible(kind, command, state, visible, enabled));
    }
    TidySeparators(menu);
}

QAction* ListMenuItem(QMenu* menu, const std::string& command)
{
    // Searches depth first, testing an item before its submenu; the first match wins, and null
    // means that there is none.
    for (QAction* item : menu->actions()) {
        if (item->objectName().toStdString() == command) return item;
        if (QMenu* sub = item->menu())
            if (QAction* found = ListMenuItem(sub, command)) return found;
    }
    return nullptr;
}

void CaptionListMenu(QMenu* menu)
{
    for (QAction* item : menu->actions()) {
        // Empty for items without the property, so their texts are left alone.
        const QString which = item->property(SubmenuProperty).toString();
        // Uses the language's own text for View if there is one, otherwise the general menu
        // caption with its English default.
        if (which == QLatin1String("View"))
            item->setText(Lang_Main[2].empty() ? MenuCaption(22, "&View") : QString::fromStdString(Lang_Main[2]));
        else if (which == QLatin1String("Sort by")) item->setText(MenuCaption(37, "&Sort by"));
    }
}
