/*
 * Connects the navigation buttons and the recent menus to the visit history. A new place arrives
 * through SetPath, while a jump runs through GoToElement, which moves the history first and then
 * asks the window to go there by callback. FProcessing is set during such a jump, so the place the
 * window reports back is not recorded as a new visit. Changes to the history end in Rebuild, which
 * remakes both recent menus and refreshes the enabled states and tooltips.
 */
#include "exe/mainwindow/uNavigation.h"

#include <QHBoxLayout>
#include <QScopeGuard>

#include "foundation/gui/uDrawing.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uFunctions.h"
#include "foundation/uLanguage.h"

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// An empty language entry falls back to the English text; n has to be a valid index of Lang_Menu.
std::string MenuOr(size_t n, const char* fallback) { return Lang_Menu[n].empty() ? std::string(fallback) : Lang_Menu[n]; }

}  // namespace

TfrNavigation::TfrNavigation(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("frNavigation"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    actBack = new QAction(this);
    actForward = new QAction(this);
    actUp = new QAction(this);
    actBack->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Left));
    actForward->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Right));
    actUp->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Up));
    for (QAction* a : {actBack, actForward, actUp}) a->setShortcutContext(Qt::WindowShortcut);
    pmMain = new QMenu(this);
    struct Button {
        QToolButton** button;
        Qt::ArrowType arrow;
        QAction* action;
    };
    for (const Button& b : {Button{&btnBack, Qt::LeftArrow, actBack}, Button{&btnForward, Qt::RightArrow, actForward},
                            Button{&btnRecent, Qt::DownArrow, nullptr}, Button{&btnUp, Qt::UpArrow, actUp}}) {
        auto* button = new QToolButton(this);
        button->setAutoRaise(true);
        // The button takes its enabled state and tooltip from its action, so UpdateActions sets
        // only the actions. btnRecent has no action and is set directly.
        if (b.action) button->setDefaultAction(b.action);
        button->setArrowType(b.arrow);
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        layout->addWidget(button);
        *b.button = button;
    }
    btnRecent->setMenu(pmMain);
    btnRecent->setPopupMode(QToolButton::InstantPopup);
    btnRecent->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));

    connect(actBack, &QAction::triggered, this, [this] {
        // While search results show, the jump goes to the current index itself, because the
        // history still stands at the place left for the search.
        const bool search = OnIsShowingSearchResults && OnIsShowingSearchResults();
        GoToElement(search ? FHistory.Current() : FHistory.Current() - 1);
    });
    connect(actForward, &QAction::triggered, this, [this] { GoToElement(FHistory.Current() + 1); });
    connect(actUp, &QAction::triggered, this, [this] {
        if (OnGoUp) OnGoUp();
    });
    ChangeLanguage();
    UpdateActions();
}

void TfrNavigation::SetPath(const std::string& caption, uint64_t data)
{
    if (FProcessing) return;  // the change came from a jump through the history
    FHistory.SetPath(caption, data);
    Rebuild();
}

void TfrNavigation::DeleteFromHistory(uint64_t data)
{
    FHistory.DeleteFromHistory(data);
    Rebuild();
}

void TfrNavigation::ClearHistory()
{
    FHistory.Clear();
    Rebuild();
}

void TfrNavigation::BackClicked()
{
    // The Up state comes from a callback and may have changed since the last rebuild, so it is
    // asked again before choosing.
    UpdateActions();
    if (actBack->isEnabled()) actBack->trigger();
    else if (actUp->isEnabled()) actUp->trigger();
}

void TfrNavigation::GoToElement(int index)
{
    if (FProcessing) return;
    // The guard resets the flag on every way out, exceptions included; a flag left set would make
    // SetPath ignore all later visits. Nested jumps return at the check above.
    FProcessing = true;
    const auto done = qScopeGuard([this] { FProcessing = false; });
    if (OnGoToElement && FHistory.GoTo(index)) {
        OnGoToElement(FHistory.At(index).Data);
        Rebuild();
    }
}

void TfrNavigation::SetMainMenuParentItem(QMenu* menu)
{
    // Must run while FMainMenuParentItem still names the old menu, since the recent entries are
    // removed from that one. The new pointer is kept without ownership, so a menu destroyed
    // earlier than this widget has to be detached by passing null.
    ClearRecentMenu();
    if (FMainMenuParentItem) FMainMenuParentItem->clear();
    FMainMenuParentItem = menu;
    if (!menu) return;
    menu->addAction(actBack);
    menu->addAction(actForward);
    menu->addAction(actUp);
    menu->addSeparator();
    Rebuild();
}

void TfrNavigation::ChangeLanguage()
{
    actBack->setText(Q(MenuOr(41, "Back")));
    actForward->setText(Q(MenuOr(43, "Forward")));
    actUp->setText(Q(MenuOr(46, "Up")));
    btnRecent->setToolTip(PlainToolTip(Q(MenuOr(45, "Recent locations"))));
    UpdateActions();
}

void TfrNavigation::UpdateLanguage()
{
    // The callback gets each stored caption by reference and may overwrite it in place; the
    // rebuild then shows the new texts.
    if (OnGetElementCaption)
        for (TNavElement& e : FHistory.Elements()) OnGetElementCaption(e.Data, e.Caption);
    Rebuild();
}

void TfrNavigation::Rebuild()
{
    // Clearing comes first, or the old entries would stay beside the new ones.
    ClearRecentMenu();
    BuildRecentMenu();
    UpdateActions();
}

void TfrNavigation::ClearRecentMenu()
{
    pmMain->clear();
    for (QAction* a : FMainMenuRecent) {
        if (FMainMenuParentItem) FMainMenuParentItem->removeAction(a);
        // removeAction only detaches the entry. Deletion is deferred because this can run inside
        // the entry's own triggered signal, by way of GoToElement and Rebuild.
        a->deleteLater();
    }
    FMainMenuRecent.clear();
}

void TfrNavigation::BuildRecentMenu()
{
    for (int k : FHistory.RecentIndexes()) {
        // Captions come from disk: menus show them as they are, with no mnemonic.
        QString caption = Q(FHistory.At(k).Caption);
        caption.replace(QLatin1Char('&'), QStringLiteral("&&"));
        for (QMenu* menu : {pmMain, FMainMenuParentItem}) {
            if (!menu) continue;
            QAction* a = menu->addAction(caption);
            a->setCheckable(true);
            a->setChecked(k == FHistory.Current());
            // Captures the index, not the element. That holds because the menus are rebuilt
            // whenever the history's indexes change.
            connect(a, &QAction::triggered, this, [this, k] { GoToElement(k); });
            if (menu == FMainMenuParentItem) FMainMenuRecent.push_back(a);
        }
    }
}

void TfrNavigation::UpdateActions()
{
    const int current = FHistory.Current();
    actBack->setEnabled(FHistory.CanBack());
    actForward->setEnabled(FHistory.CanForward());
    std::string above;
    // The callback also fills in the name of the place above. Without a callback Up is disabled
    // and its hint stays the plain text.
    actUp->setEnabled(OnGetUpEnabled && OnGetUpEnabled(above));
    btnRecent->setEnabled(FHistory.Count() > 1);

    // Below 1 covers both the first place and the empty history (-1), where there is no previous
    // element to name.
    const std::string back = current < 1 ? MenuOr(41, "Back") : FormatLang(MenuOr(42, "Back to %s"), FHistory.At(current - 1).Caption);
    const std::string forward = FHistory.CanForward() ? FormatLang(MenuOr(44, "Forward to %s"), FHistory.At(current + 1).Caption)
                                                      : MenuOr(43, "Forward");
    const std::string up = TrimText(above).empty() ? MenuOr(46, "Up") : FormatLang(MenuOr(47, "Up to %s"), above);
    auto hint = [](const std::string& text, QAction* a) {
        return PlainToolTip(Q(text) + QStringLiteral(" (") + a->shortcut().toString(QKeySequence::NativeText) + QLatin1Char(')'));
    };
    actBack->setToolTip(hint(back, actBack));
    actForward->setToolTip(hint(forward, actForward));
    actUp->setToolTip(hint(up, actUp));
}
