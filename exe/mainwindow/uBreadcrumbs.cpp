/*
 * Shows a path as a row of crumbs that can be swapped for an editable box, and reports through
 * callbacks where the user wants to go. SetPath records the edit text and the history at once,
 * then has ApplyPath rebuild the crumbs either immediately or when a timer fires. ApplyPath keeps
 * FElements and FCrumbs matched index for index, and LayOutCrumbs hides the leading crumbs that
 * don't fit. Clicks, menus and keys never change the path themselves: they call OnGoToElement or
 * OnGoToPath, and a new path appears only through SetPath.
 */
#include "exe/mainwindow/uBreadcrumbs.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QStyle>
#include <QToolButton>
#include <algorithm>

#include "foundation/gui/uDrawing.h"
#include "foundation/gui/uSystemIcons.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uFunctions.h"
#include "foundation/uLanguage.h"

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Captions come from disk: shown as they are, "&" never taken as a mnemonic.
QString MenuCaption(const std::string& text) { return Q(text).replace(QLatin1Char('&'), QStringLiteral("&&")); }

std::string MenuOr(size_t n, const char* fallback) { return Lang_Menu[n].empty() ? std::string(fallback) : Lang_Menu[n]; }

qint64 SteadyMs()
{
    // Starts with the first call, which therefore reads about 0. Only differences between readings
    // mean anything, and changes to the wall clock don't disturb them.
    static QElapsedTimer clock;
    if (!clock.isValid()) clock.start();
    return clock.elapsed();
}

QIcon ImageIcon(int32_t index)
{
    // Missing image lists or an index out of range, such as the default -1, give an empty icon.
    return frGeneral && index >= 0 && index < frGeneral->ilFiles16.Count() ? frGeneral->ilFiles16.GetIcon(index) : QIcon();
}

}  // namespace

TfrBreadcrumbs::TfrBreadcrumbs(QWidget* parent) : QWidget(parent), Clock(SteadyMs)
{
    setObjectName(QStringLiteral("frBreadcrumbs"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    setStyleSheet(QStringLiteral("TfrBreadcrumbs { border: 1px solid ") + BgrColor(ColorSeparatorLine).name() +
                  QStringLiteral("; }"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    pnObjects = new QWidget(this);
    loObjects = new QHBoxLayout(pnObjects);
    loObjects->setContentsMargins(0, 0, 0, 0);
    loObjects->setSpacing(0);
    btnBack = new QToolButton(pnObjects);
    btnBack->setText(QStringLiteral("\u00AB"));
    btnBack->setAutoRaise(true);
    btnBack->hide();
    connect(btnBack, &QToolButton::clicked, this, [this] {
        if (QMenu* menu = BuildCrumbMenu(0)) menu->popup(btnBack->mapToGlobal(QPoint(0, btnBack->height())));
    });
    loObjects->addWidget(btnBack);
    // The stretch must stay the last item: ApplyPath inserts new crumbs just before it, which
    // keeps them packed to the left.
    loObjects->addStretch(1);
    cbMain = new QComboBox(this);
    cbMain->setEditable(true);
    cbMain->setMaxVisibleItems(14);
    cbMain->setInsertPolicy(QComboBox::NoInsert);
    cbMain->hide();
    // The typed text goes as it was typed: no history entry completes it.
    cbMain->setCompleter(nullptr);
    // The box has the focus and hands its keys to its line edit itself, past any filter there.
    cbMain->installEventFilter(this);
    // The activated signal comes only from a user's choice, so the setCurrentIndex in AddToHistory
    // causes no jump. Entries with data 0 just close the box.
    connect(cbMain, QOverload<int>::of(&QComboBox::activated), this, [this](int index) {
        const uint64_t data = cbMain->itemData(index).toULongLong();
        ShowEditor(false);
        if (data && OnGoToElement) OnGoToElement(data);
    });
    // textEdited ignores text set by code, so filling the box in ShowEditor does not swap Refresh
    // for the go button; only typing does.
    connect(cbMain->lineEdit(), &QLineEdit::textEdited, this, [this](const QString& text) {
        sbGoto->setToolTip(PlainToolTip(text.trimmed().isEmpty() ? Q(MenuOr(65, "Go to the address"))
                                                                 : Q(FormatLang(MenuOr(66, "Go to \"%s\""), text.trimmed().toStdString()))));
        sbGoto->show();
        sbRefresh->hide();
    });
    sbRefresh = new QToolButton(this);
    sbRefresh->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    sbRefresh->setAutoRaise(true);
    connect(sbRefresh, &QToolButton::clicked, this, [this] {
        if (OnRefresh) OnRefresh();
    });
    sbGoto = new QToolButton(this);
    sbGoto->setIcon(style()->standardIcon(QStyle::SP_ArrowForward));
    sbGoto->setAutoRaise(true);
    sbGoto->hide();
    connect(sbGoto, &QToolButton::clicked, this, [this] {
        const std::string path = cbMain->currentText().toStdString();
        // The box closes before the callback runs, so whatever the callback does to the bar is not
        // undone afterwards.
        ShowEditor(false);
        if (OnGoToPath) OnGoToPath(path);
    });
    layout->addWidget(pnObjects, 1);
    layout->addWidget(cbMain, 1);
    layout->addWidget(sbRefresh);
    layout->addWidget(sbGoto);

    // The bar takes the focus as one control; its crumbs are walked with the arrow keys.
    setFocusPolicy(Qt::TabFocus);
    btnBack->setFocusPolicy(Qt::NoFocus);
    sbRefresh->setFocusPolicy(Qt::NoFocus);
    sbGoto->setFocusPolicy(Qt::NoFocus);
    tmrSetPath.setSingleShot(true);
    tmrSetPath.setInterval(SetPathIntervalMs);
    connect(&tmrSetPath, &QTimer::timeout, this, [this] { ApplyPath(FNextElements); });
}

void TfrBreadcrumbs::SetPath(const QString& text)
{
    // Data 0 makes the crumb inert: clicking it goes nowhere and it gets no child menu.
    SetPath({TCrumbElement{text.toStdString(), -1, 0}}, text.toStdString(), false);
}

void TfrBreadcrumbs::SetPath(const TCrumbElements& elements, const std::string& editPath, bool showLastArrow)
{
    // The edit text and the history are not delayed, so Path() can be ahead of the crumbs while an
    // update is waiting.
    FEditPath = editPath;
    FShowLastArrow = showLastArrow;
    AddToHistory(elements, editPath);
    const qint64 now = Clock();
    // FEverSet is needed because the clock starts near 0, like FLastSetPath, and the first path
    // would look too recent. With a path applied at 1000, one at 1100 is only 100 ms later and
    // waits for the timer until about 1300; another at 1150 replaces it, and only that one is
    // shown.
    if (!tmrSetPath.isActive() && (!FEverSet || now - FLastSetPath >= SetPathIntervalMs)) {
        ApplyPath(elements);
    } else {
        FNextElements = elements;
        // A running timer is not restarted, so a steady stream of changes still shows up at
        // intervals instead of being put off until it stops.
        if (!tmrSetPath.isActive()) tmrSetPath.start();
    }
}

void TfrBreadcrumbs::AddToHistory(const TCrumbElements& elements, const std::string& editPath)
{
    if (elements.empty()) return;
    const TCrumbElement& last = elements.back();
    // Runs backwards so that a removal does not shift entries still to be checked. Plain texts
    // (data 0) and older entries of the same node go: with data 7, 0, 3 in the list, adding 7
    // leaves 7, 3.
    for (int i = cbMain->count() - 1; i >= 0; --i) {
        const uint64_t data = cbMain->itemData(i).toULongLong();
        if (data == 0 || data == last.Data) cbMain->removeItem(i);
    }
    cbMain->insertItem(0, ImageIcon(last.ImageIndex), Q(editPath), QVariant::fromValue<qulonglong>(last.Data));
    cbMain->setCurrentIndex(0);
    sbRefresh->setToolTip(PlainToolTip(TrimText(last.Caption).empty() ? Q(MenuOr(70, "Refresh"))
                                                                      : Q(FormatLang(MenuOr(71, "Refresh \"%s\""), TrimText(last.Caption)))));
}

void TfrBreadcrumbs::ApplyPath(const TCrumbElements& elements)
{
    // The old place counted crumbs of the old path, so the keyboard returns to the leading crumb.
    // A value of -1 stays, as the bar has no focus then.
    if (FFocusControl > 0) FFocusControl = 0;
    // Must come before the menus are built: BuildCrumbMenu and the click handlers read FElements.
    FElements = elements;
    // Buttons are reused and only the difference is deleted or created: going from five levels to
    // three deletes two.
    while (FCrumbs.size() > elements.size()) {
        delete FCrumbs.back();
        FCrumbs.pop_back();
    }
    while (FCrumbs.size() < elements.size()) {
        auto* crumb = new QToolButton(pnObjects);
        crumb->setAutoRaise(true);
        crumb->setFocusPolicy(Qt::NoFocus);
        crumb->setToolButtonStyle(Qt::ToolButtonTextOnly);
        // Fixed for the button's lifetime and counted from 1. The handler looks the element up
        // when clicked, so a reused button follows the current path.
        const int index = static_cast<int>(FCrumbs.size()) + 1;
        connect(crumb, &QToolButton::clicked, this, [this, index] {
            const size_t i = static_cast<size_t>(index - 1);
            if (i < FElements.size() && FElements[i].Data && OnGoToElement) OnGoToElement(FElements[i].Data);
        });
        connect(crumb, &QToolButton::triggered, this, [](QAction*) {});
        loObjects->insertWidget(loObjects->count() - 1, crumb);
        FCrumbs.push_back(crumb);
    }
    for (size_t i = 0; i < elements.size(); ++i) {
        QToolButton* crumb = FCrumbs[i];
        crumb->setText(MenuCaption(elements[i].Caption));
        // The last crumb gets an arrow only on request: three elements give two arrows, or three
        // with FShowLastArrow.
        const bool arrow = FShowLastArrow || i + 1 < elements.size();
        crumb->setPopupMode(arrow ? QToolButton::MenuButtonPopup : QToolButton::DelayedPopup);
        // setMenu does not take ownership and the menus are children of the bar, so without this
        // each new path would leave its old menus behind.
        delete crumb->menu();
        // Menus are filled here, not when opened, so OnGetChildElements runs on every applied path
        // for each crumb that has an arrow and nonzero data.
        crumb->setMenu(arrow ? BuildCrumbMenu(static_cast<int>(i) + 1) : nullptr);
    }
    // Measured after the captions and arrows are set, since both change a crumb's width.
    LayOutCrumbs();
    UpdateCrumbStates();
    // A newly applied path closes the box, even while the user is typing in it.
    ShowEditor(false);
    FLastSetPath = Clock();
    FEverSet = true;
    ++FApplied;
}

// Crumb 0 is the leading one and n stands for FElements[n - 1], so n must not exceed the number of
// elements. Returns null when there is nothing to list; otherwise the menu is a child of the bar
// and lives as long as it does unless the caller arranges its deletion.
QMenu* TfrBreadcrumbs::BuildCrumbMenu(int crumb)
{
    auto* menu = new QMenu(this);
    if (crumb == 0) {
        // The hidden levels, deepest first, above the top level.
        for (size_t i = 0; i < FCrumbs.size() && FCrumbs[i]->isHidden(); ++i) {
            QAction* a = new QAction(MenuCaption(FElements[i].Caption), menu);
            // Copied into the action, so an open menu still leads to the right node if the path
            // changes meanwhile.
            const uint64_t data = FElements[i].Data;
            connect(a, &QAction::triggered, this, [this, data] {
                if (data && OnGoToElement) OnGoToElement(data);
            });
            menu->insertAction(menu->actions().isEmpty() ? nullptr : menu->actions().front(), a);
        }
        if (!menu->actions().isEmpty()) menu->addSeparator();
    }
    const uint64_t parent = crumb == 0 ? 0 : FElements[static_cast<size_t>(crumb - 1)].Data;
    // The child the path runs through, shown in bold; 0 for the last crumb, where no child is
    // marked.
    const uint64_t next = static_cast<size_t>(crumb) < FElements.size() ? FElements[static_cast<size_t>(crumb)].Data : 0;
    // A crumb without data must not ask, because 0 means the top level and would list the wrong
    // places.
    if (OnGetChildElements && (crumb == 0 || parent))
        for (const TCrumbElement& child : OnGetChildElements(parent)) {
            QAction* a = menu->addAction(ImageIcon(child.ImageIndex), MenuCaption(child.Caption));
            if (child.Data == next && next) {
                QFont bold = a->font();
                bold.setBold(true);
                a->setFont(bold);
            }
            const uint64_t data = child.Data;
            connect(a, &QAction::triggered, this, [this, data] {
                if (data && OnGoToElement) OnGoToElement(data);
            });
        }
    if (menu->actions().isEmpty()) {
        delete menu;
        return nullptr;
    }
    return menu;
}

void TfrBreadcrumbs::LayOutCrumbs()
{
    // From the last crumb back, as many as fit; the ones before are hidden.
    int room = std::max(pnObjects->width() - btnBack->sizeHint().width() - 16, 0);
    bool hiding = false;
    for (size_t i = FCrumbs.size(); i-- > 0;) {
        const int w = FCrumbs[i]->sizeHint().width();
        // The last crumb is shown even when too wide. Once one is hidden, all before it are too,
        // even narrow ones, which keeps the hidden run unbroken for BuildCrumbMenu.
        if (!hiding && (w <= room || i + 1 == FCrumbs.size())) {
            room -= w;
            FCrumbs[i]->show();
        } else {
            hiding = true;
            FCrumbs[i]->hide();
        }
    }
    btnBack->setVisible(hiding);
}

QStringList TfrBreadcrumbs::ShownCrumbs() const
{
    QStringList shown;
    // isHidden looks at the widget's own state, so the answer holds even while the bar itself is
    // not on screen.
    if (!btnBack->isHidden()) shown << QStringLiteral("<<");
    for (const QToolButton* c : FCrumbs)
        if (!c->isHidden()) shown << c->text().replace(QStringLiteral("&&"), QStringLiteral("&"));
    return shown;
}

void TfrBreadcrumbs::DeleteFromHistory(uint64_t data)
{
    for (int i = cbMain->count() - 1; i >= 0; --i)
        if (cbMain->itemData(i).toULongLong() == data) cbMain->removeItem(i);
}

void TfrBreadcrumbs::ClearHistory() { cbMain->clear(); }

void TfrBreadcrumbs::UpdateLanguage()
{
    // Without the callback there are no new captions to fetch, so nothing is rebuilt.
    if (!OnGetElementCaption) return;
    for (TCrumbElement& e : FElements) OnGetElementCaption(e.Data, e.Caption);
    // Applied directly, without the delay SetPath may impose.
    ApplyPath(FElements);
}

void TfrBreadcrumbs::ShowEditor(bool show)
{
    // Opening always starts from the current path; text left over from an earlier edit is dropped.
    if (show) cbMain->setEditText(Q(FEditPath));
    cbMain->setVisible(show);
    pnObjects->setVisible(!show);
    sbRefresh->show();
    sbGoto->hide();
    if (show) {
        // The box is already visible here, so it can take the focus at once; selecting everything
        // lets typing replace the path.
        cbMain->setFocus();
        cbMain->lineEdit()->selectAll();
    }
}

bool TfrBreadcrumbs::EditorShown() const { return !cbMain->isHidden(); }

void TfrBreadcrumbs::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    LayOutCrumbs();
}

void TfrBreadcrumbs::mousePressEvent(QMouseEvent* event)
{
    // A click beside the crumbs opens the path box.
    ShowEditor(true);
    QWidget::mousePressEvent(event);
}

void TfrBreadcrumbs::UpdateCrumbStates()
{
    btnBack->setAutoRaise(FFocusControl != 0);
    // A crumb stands out when auto-raise is off. Place 2 marks FCrumbs[1], and -1 matches nothing,
    // so all are flat without the focus.
    for (size_t i = 0; i < FCrumbs.size(); ++i) FCrumbs[i]->setAutoRaise(FFocusControl != static_cast<int>(i) + 1);
}

void TfrBreadcrumbs::MoveFocusedCrumb(int direction)
{
    // Place 0 is the leading crumb, always there; place i + 1 is crumb i when shown.
    std::vector<int> places{0};
    for (size_t i = 0; i < FCrumbs.size(); ++i)
        if (!FCrumbs[i]->isHidden()) places.push_back(static_cast<int>(i) + 1);
    auto at = std::find(places.begin(), places.end(), FFocusControl);
    // A resize can hide the crumb the keyboard was on; the place then falls back to the leading
    // crumb.
    if (at == places.end()) {
        FFocusControl = 0;
    } else if (direction > 0) {
        FFocusControl = std::next(at) == places.end() ? places.front() : *std::next(at);
    } else {
        FFocusControl = at == places.begin() ? places.back() : *std::prev(at);
    }
    UpdateCrumbStates();
}

void TfrBreadcrumbs::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    FFocusControl = 0;
    UpdateCrumbStates();
}

void TfrBreadcrumbs::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    // With -1, keyPressEvent leaves keys to the base class.
    FFocusControl = -1;
    UpdateCrumbStates();
}

void TfrBreadcrumbs::keyPressEvent(QKeyEvent* event)
{
    if (FFocusControl < 0) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Null here means the leading place, where Enter opens the path box and Up or Down opens the
    // top-level menu.
    QToolButton* crumb = FFocusControl > 0 && static_cast<size_t>(FFocusControl) <= FCrumbs.size()
                             ? FCrumbs[static_cast<size_t>(FFocusControl - 1)]
                             : nullptr;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Goes through the same handler as a mouse click.
        if (crumb) crumb->click();
        else ShowEditor(true);
        return;
    case Qt::Key_Left:
        MoveFocusedCrumb(-1);
        return;
    case Qt::Key_Right:
        MoveFocusedCrumb(1);
        return;
    case Qt::Key_Up:
    case Qt::Key_Down:
        // The crumb's list of places below it.
        if (crumb && crumb->menu()) crumb->showMenu();
        else if (!crumb)
            if (QMenu* menu = BuildCrumbMenu(0)) {
                // This menu is built for one use, so it deletes itself on closing; the crumbs' own
                // menus are replaced in ApplyPath.
                menu->setAttribute(Qt::WA_DeleteOnClose);
                menu->popup(mapToGlobal(QPoint(0, height())));
            }
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

bool TfrBreadcrumbs::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == cbMain) {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                // The typed text exactly as it was typed.
                const std::string path = cbMain->lineEdit()->text().toStdString();
                ShowEditor(false);
                if (OnGoToPath) OnGoToPath(path);
                return true;
            }
            if (key->key() == Qt::Key_Escape) {
                // Escape discards the typed text by putting the current path back.
                cbMain->setEditText(Q(FEditPath));
                ShowEditor(false);
                return true;
            }
            // Once the list is open, the arrow keys must reach it to move through the entries, so
            // they are caught only while it is closed.
            if ((key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) && !cbMain->view()->isVisible()) {
                // The places shown before drop down; choosing one goes there.
                cbMain->showPopup();
                return true;
            }
        } else if (event->type() == QEvent::FocusOut && !cbMain->view()->isVisible()) {
            // Checked after the focus change has settled, so a box that regains the focus at once
            // stays open. Opening the list also takes the focus away, which is why a visible list
            // is excluded above.
            QTimer::singleShot(0, this, [this] {
                if (!cbMain->hasFocus()) ShowEditor(false);
            });
        }
    }
    return QWidget::eventFilter(watched, event);
}
