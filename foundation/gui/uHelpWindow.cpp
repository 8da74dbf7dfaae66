/*
 * A window that shows local HTML pages in a QTextBrowser under a bar with Back, Forward and
 * Contents. OpenFile sets the browser's source; after that, clicked links, the history and
 * Contents move it on, and the browser's signals keep the buttons and the window title in step.
 * HelpWindow hands out one shared instance, which is deleted on close and made anew at a later
 * call.
 */
#include "foundation/gui/uHelpWindow.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPointer>
#include <QStyle>
#include <QTextBrowser>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "foundation/uFunctions.h"
#include "foundation/uHelpLinks.h"

std::function<void(const std::string& file)> OnShowHelpFile;

THelpWindow::THelpWindow(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("fHelp"));
    setWindowFlags(Qt::Window);
    resize(760, 560);
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    const auto button = [this, bar](const char* name, const QString& text, QStyle::StandardPixmap icon) {
        auto* b = new QToolButton(this);
        b->setObjectName(QString::fromLatin1(name));
        b->setText(text);
        b->setIcon(style()->standardIcon(icon));
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        bar->addWidget(b);
        return b;
    };
    btnBack = button("btnBack", tr("Back"), QStyle::SP_ArrowBack);
    btnForward = button("btnForward", tr("Forward"), QStyle::SP_ArrowForward);
    btnContents = button("btnContents", tr("Contents"), QStyle::SP_DirHomeIcon);
    bar->addStretch(1);
    layout->addLayout(bar);
    tbPage = new QTextBrowser(this);
    tbPage->setObjectName(QStringLiteral("tbPage"));
    // Pages of the help open here; addresses outside it go to the desktop's browser.
    tbPage->setOpenLinks(false);
    layout->addWidget(tbPage, 1);
    // There is no history before the first page; the two signals below enable the buttons as it
    // grows.
    btnBack->setEnabled(false);
    btnForward->setEnabled(false);
    connect(tbPage, &QTextBrowser::backwardAvailable, btnBack, &QToolButton::setEnabled);
    connect(tbPage, &QTextBrowser::forwardAvailable, btnForward, &QToolButton::setEnabled);
    connect(btnBack, &QToolButton::clicked, tbPage, &QTextBrowser::backward);
    connect(btnForward, &QToolButton::clicked, tbPage, &QTextBrowser::forward);
    // An empty name from HelpTopicFile makes OpenFile return at once, so the present page stays.
    connect(btnContents, &QToolButton::clicked, this,
            [this] { OpenFile(HelpTopicFile(GetHelpFolder(), "index")); });
    connect(tbPage, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
        if (url.scheme().isEmpty() || url.isLocalFile()) {
            // Relative links are resolved against the page shown: b.html on /help/a.html gives
            // /help/b.html. A target that is no existing file is not opened, so the present page
            // stays.
            const QUrl target = tbPage->source().resolved(url);
            if (target.isLocalFile() && QFileInfo(target.toLocalFile()).isFile()) tbPage->setSource(target);
            else if (!url.fragment().isEmpty() && url.path().isEmpty()) tbPage->scrollToAnchor(url.fragment());
        } else {
            QDesktopServices::openUrl(url);
        }
    });
    connect(tbPage, &QTextBrowser::sourceChanged, this, [this] { setWindowTitle(PageTitle()); });
}

void THelpWindow::OpenFile(const std::string& file)
{
    if (file.empty()) return;
    tbPage->setSource(QUrl::fromLocalFile(QString::fromStdString(file)));
    setWindowTitle(PageTitle());
}

std::string THelpWindow::ShownFile() const { return tbPage->source().toLocalFile().toStdString(); }

QString THelpWindow::PageTitle() const
{
    const QString title = tbPage->documentTitle();
    return title.isEmpty() ? tr("Help") : title;
}

THelpWindow* HelpWindow()
{
    // QPointer turns null once the window is deleted, by closing or together with a dialog that
    // became its parent, and the test below then makes a new one.
    static QPointer<THelpWindow> window;
    if (!window) {
        window = new THelpWindow;
        window->setAttribute(Qt::WA_DeleteOnClose);
    }
    return window;
}
