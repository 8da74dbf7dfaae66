/*
 * Builds and runs two small modal windows, one with a banner, a version and clickable links, the
 * other with a row of network buttons. Each constructor creates its widgets with the translated
 * texts still blank and ends with ChangeLanguage, which fills in the title, the OK caption and the
 * labels, so it can be run again when the language changes. The Show functions keep the dialog on
 * the stack, run it until it closes and handle its position before and after.
 */
#include "exe/dialogs/uAbout.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "exe/dialogs/uDialogPictures.h"
#include "foundation/gui/uFormPos.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uHelpLinks.h"
#include "foundation/uFunctions.h"

namespace {

constexpr const char* ProductName = "Tarnwick";
constexpr const char* ProductVersion = "3.8";
constexpr const char* MakerName = "Brellmoor";

QString Q(const std::string& text) { return QString::fromStdString(text); }

// The default OK button at the right of a row below the dialog's contents; it closes the dialog.
QPushButton* AddOkRow(QDialog& dialog, QVBoxLayout& layout)
{
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    // Created without a caption; the pointer is returned so that each dialog's ChangeLanguage can
    // set it.
    auto* ok = new QPushButton(&dialog);
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    buttons->addWidget(ok);
    layout.addLayout(buttons);
    return ok;
}

// A label that opens an address when clicked and is underlined under the mouse.
class TLinkLabel : public QLabel {
public:
    // The address is held apart from the text shown: the support label shows GetSupportEmail but
    // opens GetSupportPageUrl.
    TLinkLabel(std::string address, QWidget* parent) : QLabel(parent), FAddress(std::move(address))
    {
        setCursor(Qt::PointingHandCursor);
        setTextFormat(Qt::PlainText);
        setStyleSheet(QStringLiteral("color: palette(link)"));
    }

protected:
    void mouseReleaseEvent(QMouseEvent*) override { ShellOpen(FAddress); }
    void enterEvent(QEnterEvent*) override { SetUnderline(true); }
    void leaveEvent(QEvent*) override { SetUnderline(false); }

private:
    void SetUnderline(bool on)
    {
        // The change is made on a copy of the font, so it takes effect only through setFont.
        QFont f = font();
        f.setUnderline(on);
        setFont(f);
    }
    std::string FAddress;
};

// The position in this array is the number passed to GetCommunityUrl and OpenCommunityLink, so the
// order must match theirs.
const char* const NetworkNames[CommunityNetworkCount] = {"Facebook", "X", "YouTube", "LinkedIn", "Reddit"};

}  // namespace

TfAbout::TfAbout(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("fAbout"));
    auto* layout = new QVBoxLayout(this);
    // The picture spans the window's top; the window is as wide as it.
    const QPixmap picture = BannerPicture(420, 120, ThemeIconOr("drive-harddisk", QStyle::SP_DriveHDIcon),
                                          QString::fromUtf8(ProductName));
    imgMain = new QLabel(this);
    imgMain->setObjectName(QStringLiteral("imgMain"));
    imgMain->setPixmap(picture);
    const QMargins margins = layout->contentsMargins();
    // The left, top and right margins go to zero so the picture reaches the window's edges; the
    // inner layout takes over the side margins for the texts.
    layout->setContentsMargins(0, 0, 0, margins.bottom());
    layout->addWidget(imgMain);
    setFixedWidth(picture.width());
    auto* information = new QVBoxLayout;
    information->setContentsMargins(margins.left(), 0, margins.right(), 0);
    layout->addLayout(information);
    lblVersion = new QLabel(this);
    lblVersion->setTextFormat(Qt::PlainText);
    information->addWidget(lblVersion);
    lblWeb = new TLinkLabel(GetWebsiteLink(), this);
    lblSupport = new TLinkLabel(GetSupportPageUrl(), this);
    information->addWidget(lblWeb);
    information->addWidget(lblSupport);
    auto* notice = new QLabel(QStringLiteral("© %1").arg(QString::fromUtf8(MakerName)), this);
    notice->setStyleSheet(QStringLiteral("color: #5A6779"));
    information->addWidget(notice);
    btnOk = AddOkRow(*this, *information);
    // Must come last: it writes through btnOk and the label pointers, which hold nothing usable
    // until the lines above have set them.
    ChangeLanguage();
}

void TfAbout::ChangeLanguage()
{
    setWindowTitle(Q(FormatLang(Lang_s_About[0], ProductName)));
    btnOk->setText(Q(Lang_e_Controls[0]));
    lblVersion->setText(Q(FormatLang(Lang_s_About[2], ProductVersion)));
    lblWeb->setText(Q(GetWebsiteCaption()));
    lblSupport->setText(Q(GetSupportEmail()));
}

TfCommunity::TfCommunity(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("fCommunity"));
    auto* layout = new QVBoxLayout(this);
    lblInfo = new QLabel(this);
    lblInfo->setWordWrap(true);
    lblInfo->setTextFormat(Qt::PlainText);
    layout->addWidget(lblInfo);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    for (int k = 0; k < CommunityNetworkCount; ++k) {
        auto* b = new QPushButton(QString::fromUtf8(NetworkNames[k]), this);
        b->setToolTip(QString::fromUtf8(NetworkNames[k]));
        b->setCursor(Qt::PointingHandCursor);
        // A network with an empty URL still gets a button, but a hidden one, so FButtons keeps one
        // entry per network in the same order.
        b->setVisible(!GetCommunityUrl(k).empty());
        // The number is captured by value because the click comes after the loop variable is gone.
        connect(b, &QPushButton::clicked, this, [k] { OpenCommunityLink(k); });
        row->addWidget(b);
        FButtons.push_back(b);
    }
    row->addStretch(1);
    layout->addLayout(row);
    btnOk = AddOkRow(*this, *layout);
    ChangeLanguage();
}

void TfCommunity::ChangeLanguage()
{
    setWindowTitle(Q(FormatLang(Lang_s_Community[2], MakerName)));
    btnOk->setText(Q(Lang_e_Controls[0]));
    lblInfo->setText(Q(Lang_s_Community[3]));
}

std::vector<QPushButton*> TfCommunity::VisibleButtons() const
{
    std::vector<QPushButton*> shown;
    // Tests the button's own hidden flag. With isVisible the list would be empty until the dialog
    // itself is on screen.
    for (QPushButton* b : FButtons)
        if (!b->isHidden()) shown.push_back(b);
    return shown;
}

void ShowAbout(QWidget* parent)
{
    TfAbout about(parent);
    RestoreOrStoreFormPos(&about, true);
    about.exec();
    // Runs after exec returns but before the dialog is destroyed at the end of the scope, as it
    // still needs the window.
    RestoreOrStoreFormPos(&about, false);
}

void ShowCommunity(QWidget* parent)
{
    TfCommunity community(parent);
    RestoreOrStoreFormPos(&community, true);
    community.exec();
    RestoreOrStoreFormPos(&community, false);
}
