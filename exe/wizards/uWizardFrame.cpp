/*
 * Builds the window the wizards share and routes its buttons. BuildWizardFrame creates the widgets
 * under the dialog, which deletes them with itself, and hands back plain pointers that the
 * TWizardDialog constructor copies into its members. From then on a derived wizard drives the run
 * through BackClick and NextClick. It also has to set FActivePage and FHelpPage, as nothing here
 * changes them. The test verbs end in the same calls as the buttons.
 */
#include "exe/wizards/uWizardFrame.h"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

#include "foundation/gui/uFormPos.h"

TWizardFrame BuildWizardFrame(QDialog* dialog, int pageCount)
{
    TWizardFrame f;
    // Naming the title bar's parts one by one leaves out those not listed, such as the minimize
    // and maximize buttons.
    dialog->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    dialog->resize(714, 491);
    dialog->setMinimumSize(600, 400);

    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* pnTop = new QFrame(dialog);
    pnTop->setFixedHeight(61);
    // A child widget does not paint its own Window colour unless this is on; without it the white
    // palette below would not show.
    pnTop->setAutoFillBackground(true);
    QPalette white = pnTop->palette();
    white.setColor(QPalette::Window, Qt::white);
    white.setColor(QPalette::WindowText, Qt::black);
    pnTop->setPalette(white);
    auto* top = new QHBoxLayout(pnTop);
    auto* texts = new QVBoxLayout;
    f.Heading = new QLabel(pnTop);
    QFont bold = f.Heading->font();
    bold.setBold(true);
    f.Heading->setFont(bold);
    f.Comments = new QLabel(pnTop);
    f.Comments->setWordWrap(true);
    texts->addWidget(f.Heading);
    texts->addWidget(f.Comments, 1);
    f.Logo = new QLabel(pnTop);
    f.Logo->setObjectName(QStringLiteral("imgLogo"));
    f.Logo->setPixmap(dialog->style()->standardIcon(QStyle::SP_DriveHDIcon).pixmap(48, 48));
    top->addLayout(texts, 1);
    top->addWidget(f.Logo);
    layout->addWidget(pnTop);

    f.Pages = new QStackedWidget(dialog);
    // The sheets get no layout here, because DockWizardPage takes a sheet that has one as already
    // filled.
    for (int i = 0; i < pageCount; ++i) f.Pages->addWidget(new QWidget(f.Pages));
    layout->addWidget(f.Pages, 1);

    auto* bvBottom = new QFrame(dialog);
    bvBottom->setFrameShape(QFrame::HLine);
    bvBottom->setFrameShadow(QFrame::Sunken);
    layout->addWidget(bvBottom);
    auto* pnButtons = new QHBoxLayout;
    pnButtons->setContentsMargins(8, 8, 8, 8);
    f.Help = new QPushButton(dialog);
    f.Help->setObjectName(QStringLiteral("btnHelp"));
    f.Back = new QPushButton(dialog);
    f.Next = new QPushButton(dialog);
    f.Close = new QPushButton(dialog);
    f.Back->setObjectName(QStringLiteral("btnBack"));
    f.Next->setObjectName(QStringLiteral("btnNext"));
    f.Close->setObjectName(QStringLiteral("btnClose"));
    // Push buttons in a QDialog are auto-default, so Enter in an edit box would otherwise press
    // one of them.
    for (QPushButton* b : {f.Help, f.Back, f.Next, f.Close}) b->setAutoDefault(false);
    pnButtons->addWidget(f.Help);
    pnButtons->addStretch(1);
    pnButtons->addWidget(f.Back);
    pnButtons->addWidget(f.Next);
    pnButtons->addSpacing(8);
    pnButtons->addWidget(f.Close);
    layout->addLayout(pnButtons);
    return f;
}

TWizardDialog::TWizardDialog(int pageCount, QWidget* parent) : QDialog(parent)
{
    const TWizardFrame frame = BuildWizardFrame(this, pageCount);
    lblHeading = frame.Heading;
    lblComments = frame.Comments;
    pcMain = frame.Pages;
    imgLogo = frame.Logo;
    btnHelp = frame.Help;
    btnBack = frame.Back;
    btnNext = frame.Next;
    btnClose = frame.Close;
    // FHelpPage is read at the click, not now, so a wizard can change it with each page.
    connect(btnHelp, &QPushButton::clicked, this, [this] { ShowHelpTopic(FHelpPage); });
    // F1 opens the page of the page shown.
    AddHelpKey(this, [this] { return FHelpPage; });
    connect(btnBack, &QPushButton::clicked, this, [this] { BackClick(); });
    connect(btnNext, &QPushButton::clicked, this, [this] { NextClick(); });
    connect(btnClose, &QPushButton::clicked, this, [this] { reject(); });
}

QString TWizardDialog::Heading() const { return lblHeading->text(); }
QString TWizardDialog::Comments() const { return lblComments->text(); }

bool TWizardDialog::RunTestVerb(const std::string& verb)
{
    // The zero timer runs the step from the event loop, after this call has returned true; "back"
    // runs before the return.
    if (verb == "next") QTimer::singleShot(0, this, [this] { NextClick(); });
    else if (verb == "back") BackClick();
    else if (verb == "close") QTimer::singleShot(0, this, [this] { reject(); });
    else
        return false;
    return true;
}

void TWizardDialog::DumpPage(std::vector<std::string>& lines) const
{
    lines.push_back("page=" + std::to_string(FActivePage));
    lines.push_back(std::string("next=") + (btnNext->isEnabled() ? "on" : "off"));
}

std::pair<std::string, std::string> SplitTestCommand(const std::string& command)
{
    const size_t space = command.find(' ');
    // Without a space, find gives npos and substr takes the whole command as the verb. "open a b"
    // gives "open" and "a b".
    return {command.substr(0, space), space == std::string::npos ? std::string() : command.substr(space + 1)};
}
