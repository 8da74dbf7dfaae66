/*
 * Keeps a row of captions and one active index, and measures tab rectangles from the captions
 * whenever they are needed, so painting and hit testing share one geometry. Mouse clicks, keys
 * caught by an application-wide event filter and direct calls change the index, and each accepted
 * change repaints and then raises the callback. Adding captions selects nothing: the index stays
 * -1 until a tab is chosen.
 */
#include "exe/mainwindow/uTabControl.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>

#include "foundation/gui/uDrawing.h"

namespace {

constexpr int StripHeight = 24;
constexpr uint32_t HoverColor = 0x00F9EAD8;

}  // namespace

TfrTabControl::TfrTabControl(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("frTabControl"));
    ApplySystemUIFont(this);
    setFixedHeight(StripHeight);
    // Qt gives focus by the Tab key only; TabClick takes it for the mouse.
    setFocusPolicy(Qt::TabFocus);
    // Without tracking, move events would arrive only while a button is held, and hovering would
    // not highlight.
    setMouseTracking(true);
    // Ctrl+Tab works wherever the focus is in the window.
    qApp->installEventFilter(this);
}

void TfrTabControl::AddButtons(const QStringList& captions)
{
    for (const QString& c : captions) AddButton(c);
}

void TfrTabControl::AddButton(const QString& caption)
{
    FCaptions << caption;
    update();
}

void TfrTabControl::RenameButtons(const QStringList& captions)
{
    for (int i = 0; i < captions.size() && i < FCaptions.size(); ++i) FCaptions[i] = captions[i];
    update();
}

QRect TfrTabControl::TabRect(int index) const
{
    int left = 0;
    for (int i = 0; i < FCaptions.size(); ++i) {
        // The 20 extra pixels leave room around the text, which paintEvent starts 10 pixels in.
        const int w = fontMetrics().horizontalAdvance(FCaptions[i]) + 20;
        if (i == index) return QRect(left, 0, w, height());
        left += w;
    }
    // The null rectangle for an unknown index is what paintEvent tests to see that no tab is
    // active.
    return {};
}

int TfrTabControl::TabAt(QPoint point) const
{
    for (int i = 0; i < FCaptions.size(); ++i)
        if (TabRect(i).contains(point)) return i;
    return -1;
}

void TfrTabControl::SetActiveTab(int index)
{
    if (index < 0 || index >= TabCount()) return;
    FActiveTab = index;
    Changed();
}

void TfrTabControl::CycleTab(int index)
{
    if (TabCount() == 0) return;
    FActiveTab = index < 0 ? TabCount() - 1 : index >= TabCount() ? 0 : index;
    Changed();
}

void TfrTabControl::TabClick(int index)
{
    // A click beside the tabs arrives as -1. Clicking the active tab raises no callback, unlike
    // SetActiveTab.
    if (index < 0 || index == FActiveTab) return;
    setFocus(Qt::MouseFocusReason);
    FActiveTab = index;
    // focusInEvent leaves the flag alone for the mouse reason, so a frame left from keyboard use
    // has to be cleared here.
    FShowFocus = false;
    Changed();
}

void TfrTabControl::Changed()
{
    update();
    if (OnActiveTabChanged) OnActiveTabChanged(FActiveTab);
}

bool TfrTabControl::HasKeyboardFocus() const { return QApplication::activeWindow() == window() && hasFocus(); }

bool TfrTabControl::HandleKey(int key, Qt::KeyboardModifiers modifiers)
{
    // Qt usually reports Shift+Tab as Key_Backtab; the next branch covers a plain Key_Tab with
    // Shift held.
    if (key == Qt::Key_Backtab && (modifiers & Qt::ControlModifier)) {
        CycleTab(FActiveTab - 1);
        return true;
    }
    if (key == Qt::Key_Tab && (modifiers & Qt::ControlModifier)) {
        CycleTab((modifiers & Qt::ShiftModifier) ? FActiveTab - 1 : FActiveTab + 1);
        return true;
    }
    if ((key == Qt::Key_Left || key == Qt::Key_Right) && modifiers == Qt::NoModifier && HasKeyboardFocus()) {
        const int next = FActiveTab + (key == Qt::Key_Left ? -1 : 1);
        // The arrows stop at the ends instead of wrapping, but the key still counts as handled
        // there.
        if (next >= 0 && next < TabCount()) SetActiveTab(next);
        return true;
    }
    return false;
}

bool TfrTabControl::eventFilter(QObject* watched, QEvent* event)
{
    // The filter sees events of every object in the application's main thread. The widget check
    // must come before the cast, and the window check leaves keys of other windows alone.
    // Returning true keeps a handled key from reaching its target.
    if (event->type() == QEvent::KeyPress && isVisible() && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == window()) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (HandleKey(key->key(), key->modifiers())) return true;
    }
    // The focus frame depends on the active window, so it is redrawn when the application gains or
    // loses activation.
    if (event->type() == QEvent::ApplicationActivate || event->type() == QEvent::ApplicationDeactivate) update();
    return QWidget::eventFilter(watched, event);
}

void TfrTabControl::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), BgrColor(ColorPanelBackground));
    const QColor line = BgrColor(ColorSeparatorLine);
    const int h = height();
    for (int i = 0; i < TabCount(); ++i) {
        const QRect r = TabRect(i);
        const int w = r.width();
        p.save();
        p.translate(r.left(), 0);
        const bool active = i == FActiveTab;
        if (active) p.fillRect(0, 0, w, h, palette().color(QPalette::Base));
        else if (i == FHoverTab) p.fillRect(0, 2, w, h - 2, BgrColor(HoverColor));
        p.setPen(BgrColor(ColorHeaderText));
        p.drawText(QRect(10, active ? 4 : 6, w - 10, h - 6), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                   FCaptions[i]);
        p.setPen(line);
        // Tabs left of the active one are outlined open to the right, later ones open to the left,
        // so neighbours share a single edge. With no active tab, all take the second form.
        if (FActiveTab >= 0 && i < FActiveTab) p.drawPolyline(QPolygon({QPoint(w, h - 1), QPoint(0, h - 1), QPoint(0, 2), QPoint(w, 2)}));
        else if (!active) p.drawPolyline(QPolygon({QPoint(-1, h - 1), QPoint(w - 1, h - 1), QPoint(w - 1, 2), QPoint(-1, 2)}));
        else {
            // The first tab needs no left edge, as it starts at the border of the strip.
            if (i > 0) p.drawLine(0, 0, 0, h);
            p.drawLine(w - 1, 0, w - 1, h);
        }
        if (active && ShowsFocus()) {
            p.setPen(QPen(Qt::black, 1, Qt::DotLine));
            p.setBrush(Qt::NoBrush);
            p.drawRect(3, 2, w - 7, h - 5);
        }
        p.restore();
    }
    // The line along the bottom, open under the active tab.
    const QRect active = TabRect(FActiveTab);
    p.setPen(line);
    if (active.isNull()) p.drawLine(0, h - 1, width(), h - 1);
    else {
        // QRect::right() is the last pixel inside: a tab at 0 with width 60 ends at 59, and the
        // line resumes at 60.
        p.drawLine(active.right() + 1, h - 1, width(), h - 1);
        if (active.left() > 0) p.drawLine(0, h - 1, active.left() - 1, h - 1);
    }
}

void TfrTabControl::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) TabClick(TabAt(event->pos()));
}

void TfrTabControl::mouseMoveEvent(QMouseEvent* event)
{
    const int hover = TabAt(event->pos());
    // Repaints only when the pointer crosses into another tab, not on every move.
    if (hover != FHoverTab) {
        FHoverTab = hover;
        update();
    }
}

void TfrTabControl::leaveEvent(QEvent*)
{
    FHoverTab = -1;
    update();
}

void TfrTabControl::focusInEvent(QFocusEvent* event)
{
    if (event->reason() != Qt::MouseFocusReason) FShowFocus = true;
    update();
}

void TfrTabControl::focusOutEvent(QFocusEvent*) { update(); }
