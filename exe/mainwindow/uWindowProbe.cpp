#include "exe/mainwindow/uWindowProbe.h"

#include <QApplication>
#include <QPushButton>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>
#include <QWidget>

#include "foundation/gui/uHelpWindow.h"

namespace {
QString Point(const QPoint& p) { return QStringLiteral("%1,%2").arg(p.x()).arg(p.y()); }
}  // namespace

QStringList DumpShownWindows()
{
    QStringList lines;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() || w->objectName().isEmpty()) continue;
        const QRect r = w->geometry();
        lines << w->objectName() + QStringLiteral("=%1,%2,%3,%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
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
            if (!fragment.isValid() || !fragment.charFormat().isAnchor() || fragment.charFormat().anchorHref().isEmpty())
                continue;
            QTextCursor cursor(document);
            cursor.setPosition(fragment.position() + fragment.length() / 2);
            const QPoint middle = browser->cursorRect(cursor).center();
            if (!inSight.contains(middle)) continue;
            lines << QStringLiteral("link=") + Point(browser->viewport()->mapToGlobal(middle)) + QLatin1Char(',') +
                         fragment.charFormat().anchorHref();
        }
    return lines;
}
