/*
 * Builds the preview panel, a header, a viewer area and a menu bar whose tool groups change with
 * the previewed type, and the frameless window that shows the same panel over a whole screen. User
 * actions go down as direct calls to frPreview_main, which does the previewing. Its state comes
 * back through callbacks wired in the panel's constructor, and these set labels, icons and
 * visibility. The panel passes some of them on to its owner through its own callbacks, several of
 * which are checked for being set before use. The full-screen window starts its preview when it is
 * shown, and one global pointer keeps it to a single instance.
 */
#include "exe/preview/uPreview.h"

#include <QActionGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMenu>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRegularExpressionValidator>
#include <QScopeGuard>
#include <memory>
#include <QListWidget>
#include <QProgressBar>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <cmath>

#include "exe/preview/uPreviewLink.h"
#include "exe/preview/uPreviewMail.h"
#include "exe/preview/uPreviewPicture.h"
#include "exe/mainwindow/uCommands.h"
#include "foundation/gui/uDrawing.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uFunctions.h"
#include "foundation/uLanguage.h"
#include "foundation/uMessageHook.h"
#include "foundation/uMessageLoop.h"

// Does not own the window: ShowPreviewFullWindow() holds it on its stack and sets this back to
// null when the window closes.
TfPreviewFullWindow* fPreviewFullWindow = nullptr;

// Qt's own delivery of a key to the window's shortcuts (what its test library uses).
Q_GUI_EXPORT bool qt_sendShortcutOverrideEvent(QObject* o, ulong timestamp, int k, Qt::KeyboardModifiers mods,
                                               const QString& text = QString(), bool autorep = false, ushort count = 1);

namespace {

// The size is passed along, so the conversion does not stop at a zero byte inside the text.
QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

// The language text, or the built-in one while no language is loaded.
QString Text(const std::string& lang, const char* fallback) { return lang.empty() ? QString::fromUtf8(fallback) : Q(lang); }

// A label of the PDF bar that turns into a number edit on a click: Enter
// hands a typed number on and ends, Esc ends, leaving the edit ends too.
// Text that is no number changes nothing; the label keeps what it showed.
class TPdfNumberEdit : public QLineEdit {
public:
    // The edit watches its own label through an event filter, so a plain QLabel becomes clickable
    // without a subclass. It starts hidden, because label and edit stand next to each other in the
    // layout and take turns.
    TPdfNumberEdit(QLabel* label, std::function<int()> current, std::function<void(int)> apply, QWidget* parent)
        : QLineEdit(parent), FLabel(label), FCurrent(std::move(current)), FApply(std::move(apply))
    {
        // At most six digits, so the largest input, 999999, always fits an int. Empty text is
        // allowed too; toInt() then fails and Enter just closes the edit.
        setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,6}")), this));
        hide();
        label->installEventFilter(this);
    }
    void Begin()
    {
        // The width is taken while the label is still shown. A narrow label, say 25 pixels, still
        // gives an edit of 40.
        setFixedWidth(std::max(FLabel->width(), 40));
        setText(QString::number(FCurrent()));
        selectAll();
        FLabel->hide();
        show();
        // The edit needs the focus not just for typing: losing it is what closes the edit when the
        // user clicks elsewhere.
        setFocus();
    }
    void End()
    {
        // Hiding the focused edit moves the focus on, which calls End() again through
        // focusOutEvent(). By then the edit is no longer visible, so the nested call stops here.
        if (!isVisible()) return;
        hide();
        FLabel->show();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == FLabel && event->type() == QEvent::MouseButtonPress &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            Begin();
            // The press is used up here, so the label itself does not see it.
            return true;
        }
        return QLineEdit::eventFilter(watched, event);
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            bool ok = false;
            const int value = text().toInt(&ok);
            // The value is read before this and applied after it, so the label is already back
            // when FApply leads to a new label text.
            End();
            if (ok) FApply(value);
            return;
        }
        if (event->key() == Qt::Key_Escape) {
            End();
            // The key event stays accepted and does not travel up to the parents. In the
            // full-screen window it would otherwise reach keyPressEvent(), which closes the
            // preview on Esc.
            return;
        }
        QLineEdit::keyPressEvent(event);
    }
    void focusOutEvent(QFocusEvent* event) override
    {
        QLineEdit::focusOutEvent(event);
        End();
    }

private:
    QLabel* FLabel;
    std::function<int()> FCurrent;
    std::function<void(int)> FApply;
};

// Key-downs anywhere in one window go to the panel first, before the focused
// widget and the window's shortcuts see them.
class TWindowKeyHook : public QObject {
public:
    // The filter sits on the application, since the focused widget can be any widget of the
    // window. As a child of the panel the hook is deleted with it, and Qt then drops the filter.
    TWindowKeyHook(TfrPreview& panel, QWidget& window) : QObject(&panel), FPanel(panel), FWindow(window)
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Qt sends ShortcutOverride before it looks for a matching shortcut, so catching it lets
        // the panel come before the window's shortcuts. One key can therefore reach AppMessage()
        // twice, once with each event type.
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) return false;
        // Once per key: at the focus widget, not again as it goes up to the parents.
        auto* widget = qobject_cast<QWidget*>(watched);
        // Dialogs opened over the window have a window() of their own, so their keys pass
        // untouched, as do all keys while the panel is hidden.
        if (!widget || widget != QApplication::focusWidget() || widget->window() != &FWindow || !FPanel.isVisible())
            return false;
        // True swallows the event; false lets it go on to the focused widget.
        return FPanel.AppMessage(*static_cast<QKeyEvent*>(event));
    }

private:
    TfrPreview& FPanel;
    QWidget& FWindow;
};

// The player's strip: rewind, play, forward and stop at the left, the volume
// and the time at the right. The time stands whole: beside the buttons where
// it fits, else on a line of its own under them (the bar grows by that line).
class TMediaStrip : public QWidget {
public:
    // The grid has four columns: left buttons, an empty gap, right buttons, time. Place() decides
    // whether the gap or the time column takes the spare width.
    explicit TMediaStrip(QWidget* bar) : QWidget(bar), FBar(bar)
    {
        FGrid = new QGridLayout(this);
        FGrid->setContentsMargins(0, 0, 0, 0);
        FGrid->setVerticalSpacing(0);
        Left = new QToolBar(this);
        Right = new QToolBar(this);
        Time = new QLabel(QStringLiteral("0:00"), this);
        FGrid->addWidget(Left, 0, 0);
        FGrid->addWidget(Right, 0, 2);
        FGrid->addWidget(Time, 0, 3);
        Place(false);
    }
    // Beside the buttons or under them, by the width the strip has now.
    void Arrange()
    {
        // The width for one line: both button bars, the text, three column gaps and 4 spare
        // pixels. With bars of 100 and 30, a text of 60 and gaps of 6 this is 100 + 30 + 60 + 18 +
        // 4 = 212, so a strip of 212 keeps the time beside the buttons and one of 211 moves it
        // under them.
        const int needed = Left->sizeHint().width() + Right->sizeHint().width() +
                           Time->fontMetrics().horizontalAdvance(Time->text()) + 3 * FGrid->horizontalSpacing() + 4;
        // An empty time needs no line of its own, and a hidden strip must not make the shared bar
        // taller. isHidden() asks about the strip's own state, so a parent not yet shown does not
        // count as hidden.
        const bool under = !Time->text().isEmpty() && !isHidden() && width() < needed;
        // Arrange() runs on every resize, so the grid is rebuilt just when the placement really
        // changes. The height set below does not alter the width that decides it, so the resize it
        // causes gives the same answer.
        if (under != FUnder) Place(under);
        // With a time label 16 pixels high the bar becomes 28 + 16 = 44, and it goes back to 28
        // once the time fits again.
        FBar->setFixedHeight(BarHeight + (FUnder ? Time->sizeHint().height() : 0));
    }
    bool TimeUnder() const { return FUnder; }

    // Also the fixed height the panel gives its menu bar, so hiding the strip returns the bar to
    // exactly its normal size.
    static constexpr int BarHeight = 28;
    QToolBar* Left;
    QToolBar* Right;
    QLabel* Time;

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        Arrange();
    }
    void showEvent(QShowEvent* event) override
    {
        QWidget::showEvent(event);
        Arrange();
    }
    void hideEvent(QHideEvent* event) override
    {
        QWidget::hideEvent(event);
        // The bar is shared with the picture, PDF and archive tools, which would otherwise be left
        // in a bar with an empty second line.
        FBar->setFixedHeight(BarHeight);
    }

private:
    // The time (right-aligned) takes the room the buttons leave on their
    // line, or a line of its own, where the room between the buttons goes empty.
    void Place(bool under)
    {
        FUnder = under;
        FGrid->removeWidget(Time);
        // The second row spans the four columns, so the time has the full width of the strip.
        if (under) FGrid->addWidget(Time, 1, 0, 1, 4);
        else FGrid->addWidget(Time, 0, 3);
        // One column stretches at a time. With the time under the buttons the gap grows and pushes
        // the volume to the right edge; beside them the time column grows instead.
        FGrid->setColumnStretch(1, under ? 1 : 0);
        FGrid->setColumnStretch(3, under ? 0 : 1);
    }
    QWidget* FBar;
    QGridLayout* FGrid;
    bool FUnder = false;
};

}  // namespace

// Builds the widgets from top to bottom, then the actions, then the callbacks of frPreview_main.
// ChangeLanguage() comes last because it sets texts on nearly every action made here and asks
// frPreview_main whether media is playing.
TfrPreview::TfrPreview(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("frPreview"));
    ApplySystemUIFont(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* pnHeader = new QWidget(this);
    pnHeader->setObjectName(QStringLiteral("pnHeader"));
    pnHeader->setFixedHeight(23);
    // A child widget does not paint its palette background by itself; without this the header
    // colour would not show.
    pnHeader->setAutoFillBackground(true);
    QPalette header = pnHeader->palette();
    header.setColor(QPalette::Window, QColor(245, 246, 247));
    header.setColor(QPalette::WindowText, QColor(30, 57, 91));
    pnHeader->setPalette(header);
    auto* headerLayout = new QHBoxLayout(pnHeader);
    headerLayout->setContentsMargins(6, 0, 2, 0);
    lblHeader = new QLabel(QStringLiteral("Preview"), pnHeader);
    // The full-screen header contains a file name, and a name that looks like markup would
    // otherwise be drawn as rich text.
    lblHeader->setTextFormat(Qt::PlainText);
    pgMain = new QProgressBar(pnHeader);
    pgMain->setFixedSize(100, 13);
    pgMain->setTextVisible(false);
    pgMain->setRange(0, 100);
    pgMain->hide();
    sbtnFullScreen = new QToolButton(pnHeader);
    sbtnFullScreen->setAutoRaise(true);
    sbtnFullScreen->setIcon(style()->standardIcon(QStyle::SP_TitleBarMaxButton));
    sbtnFullScreen->setToolTip(QStringLiteral("Preview in full screen"));
    sbtnFullScreen->hide();
    sbtnClose = new QToolButton(pnHeader);
    sbtnClose->setAutoRaise(true);
    sbtnClose->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    sbtnClose->setToolTip(QStringLiteral("Hide Preview"));
    headerLayout->addWidget(lblHeader);
    headerLayout->addWidget(pgMain);
    headerLayout->addStretch(1);
    headerLayout->addWidget(sbtnFullScreen);
    headerLayout->addWidget(sbtnClose);
    layout->addWidget(pnHeader);
    auto* shTop = new QFrame(this);
    shTop->setFixedHeight(1);
    shTop->setAutoFillBackground(true);
    QPalette line = shTop->palette();
    line.setColor(QPalette::Window, QColor(217, 217, 217));
    shTop->setPalette(line);
    layout->addWidget(shTop);

    frPreview_main = new TfrPreview_main(this);
    layout->addWidget(frPreview_main, 1);

    pnMenu = new QWidget(this);
    pnMenu->setObjectName(QStringLiteral("pnMenu"));
    // The height is fixed here, and TMediaStrip raises it while the time needs a second line.
    pnMenu->setFixedHeight(TMediaStrip::BarHeight);
    auto* menuLayout = new QHBoxLayout(pnMenu);
    menuLayout->setContentsMargins(2, 0, 2, 0);
    tbChangeFirstCluster = new QToolBar(pnMenu);
    tbImage = new QToolBar(pnMenu);
    for (QToolBar* bar : {tbChangeFirstCluster, tbImage}) {
        bar->setIconSize(QSize(16, 16));
        menuLayout->addWidget(bar);
    }
    pnArchive = new QWidget(pnMenu);
    pnArchive->setObjectName(QStringLiteral("pnArchive"));
    auto* archiveLayout = new QHBoxLayout(pnArchive);
    archiveLayout->setContentsMargins(0, 0, 0, 0);
    tbtnArchiveView = new QToolButton(pnArchive);
    tbtnArchiveView->setAutoRaise(true);
    // The button has two parts: a click on its face goes to the next view style, the arrow beside
    // it opens the menu.
    tbtnArchiveView->setPopupMode(QToolButton::MenuButtonPopup);
    tbtnArchiveView->setIcon(style()->standardIcon(QStyle::SP_FileDialogListView));
    lblArchiveInfo = new QLabel(QStringLiteral("Items: 0"), pnArchive);
    lblArchiveInfo->setObjectName(QStringLiteral("lblArchiveInfo"));
    lblArchiveInfo->setTextFormat(Qt::PlainText);
    archiveLayout->addWidget(tbtnArchiveView);
    archiveLayout->addStretch(1);
    archiveLayout->addWidget(lblArchiveInfo);
    menuLayout->addWidget(pnArchive, 1);
    pnArchive->hide();
    // An action group is exclusive by default, so checking one style unchecks the one before.
    auto* archiveStyles = new QActionGroup(this);
    auto* pmArchive = new QMenu(tbtnArchiveView);
    // The number is the style value frPreview_main works with, not the position in the menu:
    // Details is 1 although it comes last. OnArchiveViewStyleChanged below maps the same numbers
    // back, so both places must change together.
    const std::pair<QAction**, std::pair<const char*, int>> styles[] = {
        {&actArchiveLargeIcons, {"Large icons", 0}}, {&actArchiveIcons, {"Icons", 2}},
        {&actArchiveList, {"List", 3}},              {&actArchiveDetails, {"Details", 1}}};
    for (const auto& [action, text] : styles) {
        *action = new QAction(QString::fromUtf8(text.first), archiveStyles);
        (*action)->setCheckable(true);
        pmArchive->addAction(*action);
        // A copy for the lambda, which lives on after the loop and its table are gone.
        const int style = text.second;
        connect(*action, &QAction::triggered, this, [this, style] { frPreview_main->ArchiveChangeViewStyle(style); });
    }
    tbtnArchiveView->setMenu(pmArchive);
    connect(tbtnArchiveView, &QToolButton::clicked, this, [this] { frPreview_main->ArchiveSetNextViewStyle(); });
    pnPDF = new QWidget(pnMenu);
    pnPDF->setObjectName(QStringLiteral("pnPDF"));
    auto* pdfLayout = new QHBoxLayout(pnPDF);
    pdfLayout->setContentsMargins(0, 0, 0, 0);
    // Each call adds one more toolbar to the PDF layout. Separate small bars let the page and zoom
    // labels stand between the buttons.
    auto pdfBar = [this, pdfLayout](std::initializer_list<QAction*> actions) {
        auto* bar = new QToolBar(pnPDF);
        bar->setIconSize(QSize(16, 16));
        for (QAction* a : actions) bar->addAction(a);
        pdfLayout->addWidget(bar);
    };
    actPDFFirstPage = new QAction(style()->standardIcon(QStyle::SP_MediaSkipBackward), QStringLiteral("First page"), this);
    actPDFPrevPage = new QAction(style()->standardIcon(QStyle::SP_MediaSeekBackward), QStringLiteral("Previous page"), this);
    actPDFNextPage = new QAction(style()->standardIcon(QStyle::SP_MediaSeekForward), QStringLiteral("Next page"), this);
    actPDFLastPage = new QAction(style()->standardIcon(QStyle::SP_MediaSkipForward), QStringLiteral("Last page"), this);
    // The zoom actions have no icon, so these signs are what the bar shows. ChangeLanguage()
    // therefore translates their tooltips and leaves the text alone.
    actPDFZoomOut = new QAction(QStringLiteral("\u2212"), this);
    actPDFZoomIn = new QAction(QStringLiteral("+"), this);
    actPDFZoomWidth = new QAction(QStringLiteral("\u2194"), this);
    actPDFZoomPage = new QAction(QStringLiteral("\u2195"), this);
    lblPDFPages = new QLabel(QStringLiteral("1 / 1"), pnPDF);
    lblPDFPages->setObjectName(QStringLiteral("lblPDFPages"));
    lblPDFZoom = new QLabel(QStringLiteral("100%"), pnPDF);
    lblPDFZoom->setObjectName(QStringLiteral("lblPDFZoom"));
    // The edit starts from the current page number and not from the label, whose text also holds
    // the page count, as in "3 / 12".
    auto* edPDFPages = new TPdfNumberEdit(
        lblPDFPages, [this] { return frPreview_main->PDFGetCurrentPage(); },
        [this](int page) { frPreview_main->PDFGoPage(page); }, pnPDF);
    edPDFPages->setObjectName(QStringLiteral("edPDFPages"));
    auto* edPDFZoom = new TPdfNumberEdit(
        lblPDFZoom, [this] { return frPreview_main->PDFGetCurrentZoom(); },
        [this](int zoom) { frPreview_main->PDFSetZoom(zoom); }, pnPDF);
    edPDFZoom->setObjectName(QStringLiteral("edPDFZoom"));
    pdfBar({actPDFFirstPage, actPDFPrevPage});
    pdfLayout->addWidget(lblPDFPages);
    // Added right after its label, so that the edit appears in the same place when the two swap.
    pdfLayout->addWidget(edPDFPages);
    pdfBar({actPDFNextPage, actPDFLastPage});
    pdfLayout->addStretch(1);
    pdfBar({actPDFZoomOut});
    pdfLayout->addWidget(lblPDFZoom);
    pdfLayout->addWidget(edPDFZoom);
    pdfBar({actPDFZoomIn});
    pdfBar({actPDFZoomWidth, actPDFZoomPage});
    menuLayout->addWidget(pnPDF, 1);
    pnPDF->hide();
    // The player's strip: rewind, play, forward and stop; the volume and the time at the right.
    auto* strip = new TMediaStrip(pnMenu);
    // The strip is kept under its base type. The handler for the time casts it back to
    // TMediaStrip, so nothing else may be stored here.
    pnMultimedia = strip;
    tbMultimedia = strip->Left;
    tbMultimediaRight = strip->Right;
    for (QToolBar* bar : {tbMultimedia, tbMultimediaRight}) bar->setIconSize(QSize(16, 16));
    lblMultimediaInfo = strip->Time;
    lblMultimediaInfo->setObjectName(QStringLiteral("lblMultimediaInfo"));
    menuLayout->addWidget(pnMultimedia, 1);
    pnMultimedia->hide();
    menuLayout->addStretch(1);
    layout->addWidget(pnMenu);
    pnMenu->hide();

    actChangeFirstCluster = new QAction(style()->standardIcon(QStyle::SP_FileDialogDetailedView),
                                        QStringLiteral("Change first cluster"), this);
    actRotate90Left = new QAction(style()->standardIcon(QStyle::SP_ArrowLeft), QStringLiteral("Rotate 90 left"), this);
    actRotate180 = new QAction(style()->standardIcon(QStyle::SP_BrowserReload), QStringLiteral("Rotate 180"), this);
    actRotate90Right = new QAction(style()->standardIcon(QStyle::SP_ArrowRight), QStringLiteral("Rotate 90 right"), this);
    tbChangeFirstCluster->addAction(actChangeFirstCluster);
    tbImage->addActions({actRotate90Left, actRotate180, actRotate90Right});
    tbChangeFirstCluster->hide();
    tbImage->hide();
    actMultimediaPlay = new QAction(style()->standardIcon(QStyle::SP_MediaPlay), QStringLiteral("Play"), this);
    actMultimediaStop = new QAction(style()->standardIcon(QStyle::SP_MediaStop), QStringLiteral("Stop"), this);
    actMultimediaRew = new QAction(style()->standardIcon(QStyle::SP_MediaSeekBackward), QStringLiteral("Rewind"), this);
    actMultimediaFwd = new QAction(style()->standardIcon(QStyle::SP_MediaSeekForward), QStringLiteral("Forward"), this);
    actMultimediaVolume =
        new QAction(style()->standardIcon(QStyle::SP_MediaVolume), QStringLiteral("Volume: 100%"), this);
    tbMultimedia->addActions({actMultimediaRew, actMultimediaPlay, actMultimediaFwd, actMultimediaStop});
    tbMultimediaRight->addAction(actMultimediaVolume);
    // The buttons never go behind an overflow button: on a narrow panel the
    // time text moves under them, and the item count gives way (its hint keeps it whole).
    for (QToolBar* bar : {tbMultimedia, tbMultimediaRight}) bar->setMinimumWidth(bar->sizeHint().width());
    for (QLabel* info : {lblMultimediaInfo, lblArchiveInfo}) {
        // With the Ignored policy a long text does not force the panel to be wider. The full text
        // is also set as the tooltip, for when the label is cut off.
        info->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        info->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    // Disabled until OnMultimediaStopped reports false; Play stays enabled so that it can start
    // the playback.
    for (QAction* action : {actMultimediaRew, actMultimediaFwd, actMultimediaStop}) action->setEnabled(false);
    connect(actMultimediaPlay, &QAction::triggered, this, [this] { frPreview_main->MultimediaPlay(); });
    connect(actMultimediaStop, &QAction::triggered, this, [this] { frPreview_main->MultimediaStop(); });
    connect(actMultimediaRew, &QAction::triggered, this, [this] { frPreview_main->MultimediaRew(); });
    connect(actMultimediaFwd, &QAction::triggered, this, [this] { frPreview_main->MultimediaFwd(); });
    connect(actMultimediaVolume, &QAction::triggered, this, [this] {
        QWidget* button = tbMultimediaRight->widgetForAction(actMultimediaVolume);
        // The button's centre is turned into a screen position, and its x is handed on for placing
        // the volume control.
        if (button) frPreview_main->MultimediaShowVolume(button->mapToGlobal(button->rect().center()).x());
    });

    connect(actRotate90Left, &QAction::triggered, this, [this] { frPreview_main->Command(vcRotateLeft); });
    connect(actRotate180, &QAction::triggered, this, [this] { frPreview_main->Command(vcRotate180); });
    connect(actRotate90Right, &QAction::triggered, this, [this] { frPreview_main->Command(vcRotateRight); });
    // The picture viewer's context menu holds the same commands.
    if (TPreviewViewer* image = frPreview_main->Viewer(ptImage)) {
        auto* separator = new QAction(this);
        separator->setSeparator(true);
        image->Frame()->setContextMenuPolicy(Qt::ActionsContextMenu);
        // The same action objects serve bar and menu, so a change of text, visibility or enabled
        // state shows in both at once.
        image->Frame()->addActions({actChangeFirstCluster, separator, actRotate90Left, actRotate180, actRotate90Right});
    }
    // The PDF pages' context menu: the same commands as the bar.
    if (TPreviewViewer* pdf = frPreview_main->Viewer(ptPDF))
        if (QWidget* view = pdf->Frame()->findChild<QWidget*>(QStringLiteral("WPViewPDF"))) {
            // Each separator has to be an action of its own: a widget holds a given action just
            // once, and adding it again would move it instead of repeating it.
            auto separator = [this] {
                auto* line = new QAction(this);
                line->setSeparator(true);
                return line;
            };
            view->setContextMenuPolicy(Qt::ActionsContextMenu);
            view->addActions({actChangeFirstCluster, separator(), actPDFFirstPage, actPDFPrevPage, actPDFNextPage,
                              actPDFLastPage, separator(), actPDFZoomOut, actPDFZoomIn, actPDFZoomWidth, actPDFZoomPage});
        }
    connect(actPDFFirstPage, &QAction::triggered, this, [this] { frPreview_main->PDFGoFirstPage(); });
    connect(actPDFPrevPage, &QAction::triggered, this, [this] { frPreview_main->PDFGoPrevPage(); });
    connect(actPDFNextPage, &QAction::triggered, this, [this] { frPreview_main->PDFGoNextPage(); });
    connect(actPDFLastPage, &QAction::triggered, this, [this] { frPreview_main->PDFGoLastPage(); });
    connect(actPDFZoomOut, &QAction::triggered, this, [this] { frPreview_main->PDFZoomOut(); });
    connect(actPDFZoomIn, &QAction::triggered, this, [this] { frPreview_main->PDFZoomIn(); });
    connect(actPDFZoomWidth, &QAction::triggered, this, [this] { frPreview_main->PDFZoomFitWidth(); });
    connect(actPDFZoomPage, &QAction::triggered, this, [this] { frPreview_main->PDFZoomFitPage(); });
    // The viewer reports which moves are possible, and the buttons follow it without comparing
    // page numbers themselves. Page 3 of 12 shows as "3 / 12".
    frPreview_main->OnPDFSetNavigate = [this](bool first, bool prev, bool next, bool last, int page, int count) {
        actPDFFirstPage->setEnabled(first);
        actPDFPrevPage->setEnabled(prev);
        actPDFNextPage->setEnabled(next);
        actPDFLastPage->setEnabled(last);
        lblPDFPages->setText(QStringLiteral("%1 / %2").arg(page).arg(count));
    };
    frPreview_main->OnPDFSetZoom = [this](int zoom) { lblPDFZoom->setText(QStringLiteral("%1%").arg(zoom)); };
    connect(actChangeFirstCluster, &QAction::triggered, this, [this] {
        // The index is read at the moment of the click, so the request is about the file previewed
        // then. With no valid file nothing is sent.
        const int64_t n = frPreview_main->PreviewedFile.FileIndex;
        if (!PreviewLink.IsFileWrongNumber(n) && OnChangeFirstCluster) OnChangeFirstCluster(n);
    });
    connect(sbtnFullScreen, &QToolButton::clicked, this, [this] {
        if (OnFullScreen)
            OnFullScreen(frPreview_main->PreviewedFile.FileIndex, frPreview_main->PreviewedFile.IsRecoveryList);
    });
    connect(sbtnClose, &QToolButton::clicked, this, [this] {
        // The same button has two meanings: in the full-screen window it clears the preview and
        // closes, in the embedded panel it asks the owner to hide the panel. Clearing comes before
        // OnClose, while the window is still open, and waiting messages are handled in between.
        if (IsFullScreen) {
            ClearPreview();
            ProcessMessagesNow();
            if (OnClose) OnClose();
        } else if (OnHidePreview) {
            OnHidePreview();
        }
    });

    frPreview_main->OnGetIsFullWindowShowing = [] { return IsPreviewFullWindowShowing(); };
    // TypeChanged() looks at the toolbar's own visibility to decide on the whole menu bar, so
    // action and toolbar are switched together. The action's flag also covers the context menus
    // that share it.
    frPreview_main->OnSetChangeFirstClusterVisible = [this](bool value) {
        actChangeFirstCluster->setVisible(value);
        tbChangeFirstCluster->setVisible(value);
    };
    frPreview_main->OnStatusChanged = [this](bool finished) { StatusChanged(finished); };
    frPreview_main->OnTypeChanged = [this](TPreviewType type) { TypeChanged(type); };
    frPreview_main->OnProgressChanged = [this](double x) { ProgressChanged(x); };
    // The owner's full-screen command is off from the start of a preview until its finish is
    // reported.
    frPreview_main->OnPreviewStart = [this](int64_t) {
        if (OnFullScreenEnabled) OnFullScreenEnabled(false);
    };
    frPreview_main->OnPreviewFinish = [this](int64_t) {
        if (OnFullScreenEnabled) OnFullScreenEnabled(true);
    };
    // OnGetIcon is looked up at each call, so the owner may set it after the panel is built. Until
    // then the answer is false and the picture is left as it was.
    frPreview_main->OnGetIcon = [this](QPixmap& picture, const QColor& background, bool recoveryList) {
        return OnGetIcon ? OnGetIcon(picture, background, recoveryList) : false;
    };
    frPreview_main->OnArchiveViewStyleChanged = [this](int style) {
        // Any number other than 0, 1 and 2 ends up as List.
        QAction* action = style == 0 ? actArchiveLargeIcons : style == 1 ? actArchiveDetails
                        : style == 2 ? actArchiveIcons : actArchiveList;
        // setChecked() does not emit triggered, so marking the style here does not send it back to
        // frPreview_main as a new choice.
        action->setChecked(true);
        tbtnArchiveView->setToolTip(Text(Lang_Menu[69], "View: %s").replace(QStringLiteral("%s"), action->text().remove(QLatin1Char('&'))));
    };
    frPreview_main->OnArchiveInfoChanged = [this](int64_t count, bool showSize, int64_t size) {
        QString text = Text(Lang_s_PreviewMain[39], "Items: %s").replace(QStringLiteral("%s"), Q(FormatThousands(count)));
        if (showSize) text += Text(Lang_s_PreviewMain[40], ", size: %s").replace(QStringLiteral("%s"), Q(FormatSize(size)));
        lblArchiveInfo->setText(text);
        lblArchiveInfo->setToolTip(text);
    };
    frPreview_main->OnMultimediaTimeChanged = [this](const QString& value) {
        lblMultimediaInfo->setText(value);
        lblMultimediaInfo->setToolTip(value);
        lblMultimediaInfo->setVisible(!value.isEmpty());
        // After the text and its visibility are set, since both decide whether the time still fits
        // beside the buttons. A longer time can move it to the second line without any resize of
        // the panel.
        static_cast<TMediaStrip*>(pnMultimedia)->Arrange();
    };
    frPreview_main->OnMultimediaPaused = [this](bool paused) { MultimediaPaused(paused); };
    frPreview_main->OnMultimediaStopped = [this](bool stopped) {
        for (QAction* action : {actMultimediaRew, actMultimediaFwd, actMultimediaStop}) action->setEnabled(!stopped);
    };
    frPreview_main->OnMultimediaGetVolumeButton = [this]() -> QWidget* {
        return tbMultimediaRight->widgetForAction(actMultimediaVolume);
    };
    frPreview_main->OnMultimediaVolumeChanged = [this](bool mute, double volume) {
        MultimediaVolumeChanged(mute, volume);
    };
    actMailSaveAttach = new QAction(QStringLiteral("Save attach to file"), this);
    actMailSaveAllAttach = new QAction(QStringLiteral("Save all"), this);
    actMailSaveAttach->setEnabled(false);
    pmMail = new QMenu(this);
    pmMail->addActions({actMailSaveAttach, actMailSaveAllAttach});
    connect(actMailSaveAttach, &QAction::triggered, this, [this] { frPreview_main->MailSaveAttach(); });
    connect(actMailSaveAllAttach, &QAction::triggered, this, [this] { frPreview_main->MailSaveAllAttach(); });
    frPreview_main->OnMailSaveAttachEnabled = [this](bool enabled) { actMailSaveAttach->setEnabled(enabled); };
    frPreview_main->AddMailPopup(pmMail);
    frPreview_main->OnImageReceived = [this](const QImage& picture) {
        // Pictures of files from the recovery list are not passed on to the owner.
        if (OnImageReceived && !frPreview_main->PreviewedFile.IsRecoveryList) OnImageReceived(picture);
    };
    ChangeLanguage();
}

TfrPreview::~TfrPreview() = default;

void TfrPreview::PreviewFile(int64_t fileIndex, bool isRecoveryList)
{
    frPreview_main->PreviewFile(fileIndex, isRecoveryList);
}

void TfrPreview::ClearPreview()
{
    // Done before frPreview_main is cleared: if that reports a type change, TypeChanged() finds
    // the toolbar already off and does not keep the menu bar open for it.
    actChangeFirstCluster->setVisible(false);
    tbChangeFirstCluster->setVisible(false);
    sbtnFullScreen->hide();
    frPreview_main->ClearPreview();
}

bool TfrPreview::GetThumbnail(int64_t fileNumber, bool& abortedByPreview)
{
    // Reset first, so the early return below does not leave the caller with an old value. A wrong
    // number, a folder or a file whose thumbnail was already received gives false without any
    // work.
    abortedByPreview = false;
    if (PreviewLink.IsFileWrongNumber(fileNumber) || PreviewLink.GetFileIsFolder(fileNumber) ||
        PreviewLink.GetFileThumbnailReceived(fileNumber))
        return false;
    bool isAborting = false;
    return frPreview_main->GetThumbnail(fileNumber, isAborting, abortedByPreview, 256, 70, 90);
}

void TfrPreview::AbortThumbnail()
{
    frPreview_main->AbortThumbnail();
}

TDetails TfrPreview::GetDetails(int64_t fileIndex)
{
    return frPreview_main->GetDetails(fileIndex);
}

// Gives an empty QImage unless a picture is what is being previewed, so the caller has to check
// for null.
QImage TfrPreview::GetImage() const
{
    const auto* viewer = dynamic_cast<const TfrPreviewImage*>(frPreview_main->Viewer(ptImage));
    return viewer && IsPreviewedImage() ? viewer->Picture() : QImage();
}

// To be called before the first preview: TypeChanged() and StatusChanged() read IsFullScreen to
// decide on the full-screen button and the header text. ChangeLanguage() runs again because the
// close button's tooltip depends on the flag.
void TfrPreview::SetFrameToFullScreen()
{
    IsFullScreen = true;
    frPreview_main->IsFullScreen = true;
    sbtnFullScreen->hide();
    ChangeLanguage();
}

void TfrPreview::SetHeader(const QString& text)
{
    // The label keeps its place left of the progress bar.
    lblHeader->setText(text);
}

// Can be called again at any time. The header goes back to the bare title, and in the full-screen
// window the file name returns with the next finished status.
void TfrPreview::ChangeLanguage()
{
    SetHeader(Text(Lang_Preview[0], "Preview"));
    sbtnClose->setToolTip(IsFullScreen ? Text(Lang_Preview[1], "Close") : Text(Lang_Preview[2], "Hide Preview"));
    // The text is a menu caption, and in a tooltip its shortcut mark "&" would be shown as a
    // character.
    sbtnFullScreen->setToolTip(Text(Lang_Menu[82], "Preview in full screen").remove(QLatin1Char('&')));
    const QString change = Text(Lang_Preview[3], "Change first cluster");
    actChangeFirstCluster->setText(change);
    actChangeFirstCluster->setToolTip(change);
    actRotate90Left->setText(Text(Lang_s_PreviewMain[0], "Rotate 90 left"));
    actRotate180->setText(Text(Lang_s_PreviewMain[1], "Rotate 180"));
    actRotate90Right->setText(Text(Lang_s_PreviewMain[2], "Rotate 90 right"));
    actArchiveLargeIcons->setText(Text(Lang_Menu[32], "Large icons"));
    actArchiveIcons->setText(Text(Lang_Menu[33], "Icons"));
    actArchiveList->setText(Text(Lang_Menu[34], "List"));
    actArchiveDetails->setText(Text(Lang_Menu[35], "Details"));
    actPDFFirstPage->setText(Text(Lang_s_PreviewMain[10], "First page"));
    actPDFLastPage->setText(Text(Lang_s_PreviewMain[11], "Last page"));
    actPDFPrevPage->setText(Text(Lang_s_PreviewMain[12], "Previous page"));
    actPDFNextPage->setText(Text(Lang_s_PreviewMain[13], "Next page"));
    actPDFZoomIn->setToolTip(Text(Lang_s_PreviewMain[14], "Zoom in"));
    actPDFZoomOut->setToolTip(Text(Lang_s_PreviewMain[15], "Zoom out"));
    actPDFZoomWidth->setToolTip(Text(Lang_s_PreviewMain[16], "Fit to page width"));
    actPDFZoomPage->setToolTip(Text(Lang_s_PreviewMain[17], "Fit to page"));
    // Play and volume depend on state, so they go through the methods that also serve the
    // callbacks. The play state is asked from frPreview_main; the volume comes from the values
    // kept at its last change.
    MultimediaPaused(!frPreview_main->IsMultimediaPlaying());
    actMultimediaStop->setText(Text(Lang_s_PreviewMain[5], "Stop"));
    actMultimediaRew->setText(Text(Lang_s_PreviewMain[6], "Rewind"));
    actMultimediaFwd->setText(Text(Lang_s_PreviewMain[7], "Forward"));
    MultimediaVolumeChanged(MultimediaMute, MultimediaVolume);
    actMailSaveAttach->setText(Text(Lang_s_PreviewMain[51], "Save attach to file"));
    actMailSaveAllAttach->setText(Text(Lang_s_PreviewMain[52], "Save all"));
}

// Adds what only the panel knows to the lines of frPreview_main: the time label as it is really
// shown, empty while it is hidden, and the state of the mail save actions.
std::vector<std::string> TfrPreview::TestDump() const
{
    std::vector<std::string> lines = frPreview_main->TestDump();
    if (frPreview_main->FPreviewType == ptMultimedia)
        lines.push_back("media.shown=" + (lblMultimediaInfo->isVisible() ? lblMultimediaInfo->text().toStdString() : ""));
    if (frPreview_main->FPreviewType == ptMail) {
        lines.push_back(std::string("mail_save=") + (actMailSaveAttach->isEnabled() ? "1" : "0"));
        lines.push_back(std::string("mail_saveall=") + (actMailSaveAllAttach->isEnabled() ? "1" : "0"));
        lines.push_back("mail_message=" + FTestMessage);
    }
    return lines;
}

// Drives the panel by text commands. The order of the checks matters: "focus" and "key " work with
// any viewer, the mail commands need the mail viewer and do nothing without it.
void TfrPreview::TestCommand(const std::string& command)
{
    std::string rest;
    if (command == "focus") {
        window()->activateWindow();
        frPreview_main->SetFocusToShowed();
        return;
    }
    if (MatchCommandPrefix(command, "key ", rest)) {
        // As the keyboard gives it: the shortcut override first (a shortcut
        // of the window may take the key), then the key-down and key-up.
        const QKeySequence sequence(Q(rest));
        // If no widget of the application has the focus, the one this window remembers as its
        // focus widget is used.
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window()->focusWidget();
        if (sequence.isEmpty() || !target) return;
        // Just the first combination is sent; further ones in a sequence of several keys are
        // ignored.
        const QKeyCombination combination = sequence[0];
        const int key = combination.key();
        const Qt::KeyboardModifiers modifiers = combination.keyboardModifiers();
        // Space, Backspace and Return carry the text a keyboard would give. Other keys go out with
        // empty text, so a letter sent this way works as a key but types nothing into an edit.
        const QString text = key == Qt::Key_Space ? QStringLiteral(" ") : key == Qt::Key_Backspace ? QStringLiteral("\b")
                           : key == Qt::Key_Return ? QStringLiteral("\r") : QString();
        // True means that a shortcut took the key, and then no key-down follows, just as with a
        // real keyboard.
        if (qt_sendShortcutOverrideEvent(target, 0, key, modifiers, text)) return;
        QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
        // The key-down may have moved the focus or closed the window, so the release goes to
        // whatever has the focus now, if anything.
        if (QWidget* now = QApplication::focusWidget()) QApplication::sendEvent(now, &release);
        return;
    }
    auto* mail = dynamic_cast<TfrPreviewMail*>(frPreview_main->Viewer(ptMail));
    if (!mail) return;
    if (MatchCommandPrefix(command, "mail select ", rest)) {
        mail->AttachmentList()->setCurrentRow(std::atoi(rest.c_str()));
        return;
    }
    // The trailing space keeps the two commands apart: "mail saveall x" does not begin with "mail
    // save ", as an "a" stands where the space should be.
    const bool all = MatchCommandPrefix(command, "mail saveall ", rest);
    if (!all && !MatchCommandPrefix(command, "mail save ", rest)) return;
    const QString answer = Q(rest);
    // The mail viewer's own question for a file name is set aside here and put back at the end, so
    // later saves by the user ask again.
    auto ask = std::move(mail->OnAskSaveName);
    mail->OnAskSaveName = [all, answer](const QString& proposed) {
        // For all attachments the answer is a folder: "out" with the proposed name "a.txt" gives
        // "out/a.txt". For a single one it is the complete file name.
        return all ? answer + QLatin1Char('/') + proposed : answer;
    };
    // A message box would wait for a click: its text goes to the dump.
    auto box = std::move(OnShowMessageBox);
    // Cleared before the save, so the dump does not show the message of an earlier command.
    FTestMessage.clear();
    OnShowMessageBox = [this](const std::string& text, int, int) {
        FTestMessage = text;
        return IDOK;
    };
    (all ? actMailSaveAllAttach : actMailSaveAttach)->trigger();
    OnShowMessageBox = std::move(box);
    mail->OnAskSaveName = std::move(ask);
}

// The button shows what a click will do next, not the present state: Play while paused, Pause
// while playing.
void TfrPreview::MultimediaPaused(bool paused)
{
    actMultimediaPlay->setIcon(style()->standardIcon(paused ? QStyle::SP_MediaPlay : QStyle::SP_MediaPause));
    actMultimediaPlay->setText(paused ? Text(Lang_s_PreviewMain[3], "Play") : Text(Lang_s_PreviewMain[4], "Pause"));
}

void TfrPreview::MultimediaVolumeChanged(bool mute, double volume)
{
    const QString format = Text(Lang_s_PreviewMain[8], "Volume: %s");
    // The volume is a fraction, with 1.0 as 100%. Rounding matters, since 0.29 * 100 comes out
    // slightly below 29 as a double and cutting it off would show 28%.
    const QString value = mute ? Text(Lang_s_PreviewMain[9], "Mute")
                               : QString::number(static_cast<int>(std::lround(volume * 100))) + QLatin1Char('%');
    QString caption = format;
    caption.replace(QStringLiteral("%s"), value);
    actMultimediaVolume->setIcon(style()->standardIcon(mute ? QStyle::SP_MediaVolumeMuted : QStyle::SP_MediaVolume));
    actMultimediaVolume->setText(caption);
    actMultimediaVolume->setToolTip(caption);
    // Kept for ChangeLanguage(), which builds the caption again in the new language. The volume is
    // stored even while muted.
    MultimediaMute = mute;
    MultimediaVolume = volume;
}

// Shows the tools that belong to the new type and then decides on the menu bar around them.
// Picture and media tools always bring the bar up; PDF and archive do so if their viewer can show
// buttons.
void TfrPreview::TypeChanged(TPreviewType type)
{
    // The menu bar may be hidden at this point, and isVisible() would then be false for everything
    // in it. isVisibleTo() tells whether the toolbar would show once the bar does. Its state is
    // read just here, so it has to be set before the type changes.
    const bool changeFirstCluster = tbChangeFirstCluster->isVisibleTo(pnMenu);
    tbImage->setVisible(type == ptImage);
    pnArchive->setVisible(type == ptArchive && frPreview_main->ViewerCanShowMenuButtons(type));
    pnPDF->setVisible(type == ptPDF && frPreview_main->ViewerCanShowMenuButtons(ptPDF));
    pnMultimedia->setVisible(type == ptMultimedia);
    sbtnFullScreen->setVisible(!IsFullScreen && type != ptClear);
    const bool buttons = frPreview_main->ViewerCanShowMenuButtons(type);
    pnMenu->setVisible(changeFirstCluster || type == ptImage || type == ptMultimedia ||
                       ((type == ptPDF || type == ptArchive) && buttons));
}

void TfrPreview::StatusChanged(bool finished)
{
    // The bar is hidden here as well, in case the progress never reached 1. The file name goes
    // into the header in the full-screen window alone, as "Preview   [name]"; the embedded panel
    // keeps its title.
    if (finished) {
        pgMain->hide();
        const int64_t n = frPreview_main->PreviewedFile.FileIndex;
        if (IsFullScreen && !PreviewLink.IsFileWrongNumber(n))
            SetHeader(Text(Lang_Preview[0], "Preview") + QStringLiteral("   [") + Q(PreviewLink.GetFileName(n)) +
                      QStringLiteral("]"));
    } else if (IsFullScreen) {
        SetHeader(Text(Lang_Preview[0], "Preview"));
    }
}

void TfrPreview::ProgressChanged(double x)
{
    // Progress is a fraction and may overshoot 1. With the range of 0 to 100, 0.5 becomes position
    // 50, and 0.999 is cut to 99.
    x = std::min(x, 1.0);
    const int position = static_cast<int>(x * pgMain->maximum());
    // Reports that do not reach the next whole step leave the bar and its tooltip untouched.
    if (position != pgMain->value()) {
        pgMain->setValue(position);
        pgMain->setToolTip(QStringLiteral("%1%").arg(static_cast<int>(x * 100)));
    }
    // Both ends are left out: the bar is hidden at 0 and again once 1 is reached.
    pgMain->setVisible(x > 0 && x < 1);
}

// Only the first call creates the hook, so the panel stays bound to that window; a second hook
// would hand each key over twice.
void TfrPreview::HookKeysOf(QWidget& window)
{
    if (!FKeyHook) FKeyHook = new TWindowKeyHook(*this, window);
}

// True means the key is used up. Esc closes the full-screen preview before the viewers see it;
// without OnClose, or in the embedded panel, it goes to them like other keys.
bool TfrPreview::AppMessage(QKeyEvent& key)
{
    // The type is checked because TWindowKeyHook also passes ShortcutOverride here, and the window
    // should close on the key-down itself.
    if (key.type() == QEvent::KeyPress && key.key() == Qt::Key_Escape && IsFullScreen && OnClose) {
        ClearPreview();
        ProcessMessagesNow();
        OnClose();
        return true;
    }
    return frPreview_main->AppMessage(key);
}

// ---- Full-screen window ----

TfPreviewFullWindow::TfPreviewFullWindow(int64_t fileNumber, bool recoveryList)
    : QDialog(nullptr, Qt::Window | Qt::FramelessWindowHint), FFileNumber(fileNumber), FRecoveryList(recoveryList)
{
    setObjectName(QStringLiteral("fPreviewFullWindow"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    frPreview = new TfrPreview(this);
    layout->addWidget(frPreview);
    frPreview->SetFrameToFullScreen();
    // reject() ends the exec() in ShowPreviewFullWindow(), which then destroys the window.
    frPreview->OnClose = [this] { reject(); };
    tmrSetFocus.setInterval(200);
    connect(&tmrSetFocus, &QTimer::timeout, this, [this] {
        // A viewer that takes the focus late still gets it.
        frPreview->SetFocusToShowed();
        // With an interval of 200 ms the focus is set about 200, 400, 600 and 800 ms after
        // showing, and then the timer stops. Going on would keep pulling the focus back from
        // whatever the user chose.
        if (++FSetFocusTimerCount >= 4) tmrSetFocus.stop();
    });
}

TfPreviewFullWindow::~TfPreviewFullWindow()
{
    // The timer stops first, so it cannot ask for the focus while the preview is being cleared.
    // The panel is a child widget and is deleted later, by the base class, so it is still valid
    // here.
    tmrSetFocus.stop();
    frPreview->ClearPreview();
}

void TfPreviewFullWindow::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    frPreview->ChangeLanguage();
    // The preview starts on showing and not in the constructor, when ShowPreviewFullWindow() has
    // already given the window its screen size.
    frPreview->PreviewFile(FFileNumber, FRecoveryList);
    FSetFocusTimerCount = 0;
    tmrSetFocus.start();
}

void TfPreviewFullWindow::keyPressEvent(QKeyEvent* event)
{
    // Receives keys the focused widget left unused. The panel comes before QDialog, whose own Esc
    // handling would close the window without clearing the preview first.
    if (frPreview->AppMessage(*event)) return;
    QDialog::keyPressEvent(event);
}

// Blocks until the window is closed. A call while one is open returns at once and leaves that
// window with its file.
void ShowPreviewFullWindow(int64_t fileNumber, bool recoveryList)
{
    if (fPreviewFullWindow) return;
    const auto window = std::make_unique<TfPreviewFullWindow>(fileNumber, recoveryList);
    fPreviewFullWindow = window.get();
    // Declared after the window, so it runs before the window is destroyed, and the global pointer
    // never refers to a window being torn down.
    const auto closed = qScopeGuard([] { fPreviewFullWindow = nullptr; });
    // The whole screen of the window it comes from, with or without a window manager.
    const QWidget* from = QApplication::activeWindow();
    // Without an active window the primary screen is used; with no screen at all the window keeps
    // its default geometry.
    const QScreen* screen = from && from->screen() ? from->screen() : QGuiApplication::primaryScreen();
    if (screen) window->setGeometry(screen->geometry());
    window->exec();
}

// The pointer is set shortly before exec() shows the window, so the visibility is checked as well.
bool IsPreviewFullWindowShowing() { return fPreviewFullWindow && fPreviewFullWindow->isVisible(); }
