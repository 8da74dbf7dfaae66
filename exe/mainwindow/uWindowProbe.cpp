/*
 * Turns what the screen shows at this moment into text lines that pair a key with screen
 * coordinates. The dump functions don't depend on one another and keep nothing between calls. They
 * share a pattern: walk the live widgets or their items, pass over what is hidden, take a point in
 * local coordinates and map it to global ones. Since they read widgets directly, they have to run
 * on the GUI thread.
 */
#include "exe/mainwindow/uWindowProbe.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>
#include <QWidget>
#include <functional>

#include "engine/catalog/e_uFolders.h"
#include "exe/filelist/uFolderTree.h"
#include "exe/mainwindow/uBreadcrumbs.h"
#include "foundation/gui/uHelpWindow.h"

namespace {
QString Point(const QPoint& p) { return QStringLiteral("%1,%2").arg(p.x()).arg(p.y()); }
// Menu texts carry an ampersand before the shortcut letter, so "&File" is reported as "File".
QString Caption(const QAction* a) { return QString(a->text()).remove(QLatin1Char('&')); }
}  // namespace

QStringList DumpShownWindows()
{
    QStringList lines;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() || w->objectName().isEmpty()) continue;
        const QRect r = w->geometry();
        lines << w->objectName() + QStringLiteral("=%1,%2,%3,%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
        // The search goes down through all descendants, which can include the button of another
        // dialog whose parent is w. Comparing window() with w keeps that button from being
        // reported under the wrong name.
        for (const QPushButton* help : w->findChildren<QPushButton*>(QStringLiteral("btnHelp")))
            if (help->isVisible() && help->window() == w) {
                lines << w->objectName() + QStringLiteral(".help=") + Point(help->mapToGlobal(help->rect().center()));
                break;
            }
    }
    const QWidget* modal = QApplication::activeModalWidget();
    lines << QStringLiteral("modal=") + (modal ? modal->objectName() : QString());
    return lines;
}

QStringList DumpHelpLinks(const THelpWindow& help)
{
    QStringList lines;
    lines << QStringLiteral("parent=") + (help.parentWidget() ? help.parentWidget()->objectName() : QString());
    if (const auto* back = help.findChild<QToolButton*>(QStringLiteral("btnBack")); back && back->isEnabled())
        lines << QStringLiteral("back=") + Point(back->mapToGlobal(back->rect().center()));
    const QTextBrowser* browser = help.Browser();
    QTextDocument* document = browser->document();
    const QRect inSight = browser->viewport()->rect();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            // A fragment is a run of text in one format, so a link that is partly bold yields
            // several lines with the same target.
            if (!fragment.isValid() || !fragment.charFormat().isAnchor() || fragment.charFormat().anchorHref().isEmpty())
                continue;
            QTextCursor cursor(document);
            // A fragment at position 40 with 10 characters puts the cursor at 45. cursorRect
            // answers in viewport coordinates, which is why the viewport, not the browser, does
            // the test and the mapping below.
            cursor.setPosition(fragment.position() + fragment.length() / 2);
            const QPoint middle = browser->cursorRect(cursor).center();
            if (!inSight.contains(middle)) continue;
            // The target comes last because it may contain commas itself; the first two commas
            // still separate the fields.
            lines << QStringLiteral("link=") + Point(browser->viewport()->mapToGlobal(middle)) + QLatin1Char(',') +
                         fragment.charFormat().anchorHref();
        }
    return lines;
}

QStringList DumpOpenMenus(const QMenuBar& bar)
{
    QStringList lines;
    for (QAction* a : bar.actions())
        if (a->isVisible() && !a->isSeparator())
            lines << QStringLiteral("bar=%1,%2").arg(Caption(a), Point(bar.mapToGlobal(bar.actionGeometry(a).center())));
    for (QWidget* w : QApplication::topLevelWidgets()) {
        const auto* menu = qobject_cast<const QMenu*>(w);
        if (!menu || !menu->isVisible()) continue;
        for (QAction* a : menu->actions())
            if (a->isVisible() && !a->isSeparator())
                lines << QStringLiteral("item=%1,%2,%3")
                             .arg(Caption(a), Point(menu->mapToGlobal(menu->actionGeometry(a).center())))
                             .arg(a->isChecked() ? 1 : 0);
    }
    return lines;
}

QStringList DumpAddressBar(const TfrBreadcrumbs& bar)
{
    QStringList lines;
    // From the right end, left of its buttons: the first point no crumb or button covers.
    const int y = bar.height() / 2;
    // A bar 200 pixels wide is probed at x 196, 192 and so on down to 4. If all those points are
    // covered, no "empty" line is written.
    for (int x = bar.width() - 4; x > 0; x -= 4) {
        const QWidget* at = bar.childAt(x, y);
        // childAt gives the deepest widget, which for an editable combo box is the line edit
        // inside it, so the parent is tested too.
        if (at && (qobject_cast<const QAbstractButton*>(at) || qobject_cast<const QComboBox*>(at) ||
                   (at->parentWidget() && qobject_cast<const QComboBox*>(at->parentWidget()))))
            continue;
        lines << QStringLiteral("empty=") + Point(bar.mapToGlobal(QPoint(x, y)));
        break;
    }
    lines << QStringLiteral("editor=%1").arg(bar.EditorShown() ? 1 : 0);
    return lines;
}

QStringList DumpTreeExpanders(const TfrFolderTree& tree)
{
    QStringList lines;
    const TFolderTreeModel* model = tree.Model();
    const QRect inSight = tree.viewport()->rect();
    // Depth first, in display order. It is a std::function because the lambda has to call itself.
    std::function<void(const QModelIndex&, const QString&)> walk = [&](const QModelIndex& parent, const QString& path) {
        for (int row = 0; row < model->rowCount(parent); ++row) {
            const QModelIndex i = model->index(row, 0, parent);
            const TTreeNode* node = model->Node(i);
            if (!node || node->Data == NODE_PLACEHOLDER || node->Data == NODE_SEPARATOR) continue;
            const QString here = (path.isEmpty() ? QString() : path + QLatin1Char('/')) + QString::fromStdString(node->Text);
            const QRect r = tree.visualRect(i);
            if (node->HasChildren() && r.isValid() && inSight.intersects(r)) {
                // The item's rectangle begins right of its expander, which sits in the indentation
                // column before it. With a left edge of 60 and an indentation of 20, the click
                // goes to x 50.
                const QPoint expander(r.left() - tree.indentation() / 2, r.center().y());
                lines << here + QLatin1Char('\t') + Point(tree.viewport()->mapToGlobal(expander)) +
                             QStringLiteral("\t%1\t%2").arg(tree.isExpanded(i) ? 1 : 0).arg(TFolders::NodeCanBeAnalysed(node) ? 1 : 0);
            }
            // This doesn't depend on the node being in sight: a parent scrolled off the top can
            // still have children on the screen.
            if (tree.isExpanded(i)) walk(i, here);
        }
    };
    walk({}, {});
    return lines;
}
