/*
 * Shows a modal window that explains, in four numbered blocks, where files may be found, and
 * returns the place the user chose. The constructor builds the blocks, and PrepareShow asks the
 * callbacks which links to offer, so it has to run before exec. A click on a link passes through
 * eventFilter to SelectClick, which records the place and closes the window; ShowWhere then reads
 * it. Closing in another way gives wtFolders, and the check box is saved in either case.
 */
#include "exe/dialogs/uWhere.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include "exe/dialogs/uDialogPictures.h"
#include "foundation/gui/uDrawing.h"
#include "foundation/gui/uFormPos.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uLanguage.h"
#include "foundation/uSettings.h"

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Set while the window is open. exec runs its own event loop, so ShowWhere can be called again
// before the first call has returned.
bool g_WhereOpen = false;
constexpr int BlockPictureSize = 48;

}  // namespace

TfWhere::TfWhere(TWhereGet onGetLostAndFound, TWhereGet onGetDeepAnalyse, TWhereGet onGetFindFile, QWidget* parent)
    : QDialog(parent),
      FOnGetLostAndFound(std::move(onGetLostAndFound)),
      FOnGetDeepAnalyse(std::move(onGetDeepAnalyse)),
      FOnGetFindFile(std::move(onGetFindFile))
{
    setObjectName(QStringLiteral("fWhere"));
    ApplySystemUIFont(this);
    resize(560, 640);
    auto* layout = new QVBoxLayout(this);
    imgMain = new QLabel(this);
    imgMain->setObjectName(QStringLiteral("imgMain"));
    imgMain->setPixmap(BannerPicture(536, 90, ThemeIconOr("system-search", QStyle::SP_FileDialogContentsView),
                                     QString::fromUtf8("Tarnwick")));
    layout->addWidget(imgMain);
    lblHeader = new QLabel(this);
    lblHeader->setWordWrap(true);
    QFont big = lblHeader->font();
    // Scales the system font instead of fixing a size: 10 points become 13.
    big.setPointSizeF(big.pointSizeF() * 1.3);
    lblHeader->setFont(big);
    layout->addWidget(lblHeader);
    auto* sbMain = new QScrollArea(this);
    sbMain->setWidgetResizable(true);
    sbMain->setFrameShape(QFrame::NoFrame);
    auto* blocks = new QWidget(sbMain);
    auto* column = new QVBoxLayout(blocks);
    column->setSpacing(32);
    // The block pictures: the folders, lost and found, the deep analysis, the search.
    const QIcon pictures[] = {ThemeIconOr("folder", QStyle::SP_DirIcon),
                              ThemeIconOr("folder-open", QStyle::SP_DirOpenIcon),
                              ThemeIconOr("drive-harddisk", QStyle::SP_DriveHDIcon),
                              ThemeIconOr("system-search", QStyle::SP_FileDialogContentsView)};
    // The type's value is also the index into pictures, so the enumerators and that array must
    // stay in the same order. The order of this list sets the order on screen and the numbers
    // given in ChangeLanguage.
    for (TWhereType type : {wtFolders, wtLostAndFound, wtDeepAnalyse, wtFindFile}) {
        TInfoBlock block{type, new QLabel(blocks), new QLabel(blocks), new QLabel(blocks), new QLabel(blocks)};
        block.imgMain->setPixmap(FramedPicture(pictures[type], BlockPictureSize));
        block.imgMain->setAlignment(Qt::AlignTop);
        QFont bold = block.lblHeader->font();
        bold.setBold(true);
        block.lblHeader->setFont(bold);
        block.lblHeader->setStyleSheet(QStringLiteral("color: ") + BgrColor(ColorHeaderText).name());
        block.lblText->setStyleSheet(QStringLiteral("color: ") + BgrColor(ColorSecondaryText).name());
        for (QLabel* l : {block.lblHeader, block.lblText}) {
            l->setWordWrap(true);
            // Plain text keeps characters such as < in a translation from being read as markup.
            l->setTextFormat(Qt::PlainText);
        }
        block.lblSelect->setTextFormat(Qt::PlainText);
        block.lblSelect->setCursor(Qt::PointingHandCursor);
        QFont link = block.lblSelect->font();
        link.setUnderline(true);
        block.lblSelect->setFont(link);
        block.lblSelect->setStyleSheet(QStringLiteral("color: palette(link)"));
        block.lblSelect->setAlignment(Qt::AlignRight);
        // A plain-text QLabel has no click signal, so the dialog watches the label's mouse events
        // itself; see eventFilter.
        block.lblSelect->installEventFilter(this);
        auto* box = new QVBoxLayout;
        box->setSpacing(8);
        box->addWidget(block.lblHeader);
        box->addWidget(block.lblText);
        box->addWidget(block.lblSelect);
        box->addStretch(1);
        auto* row = new QHBoxLayout;
        row->setSpacing(32);
        row->addWidget(block.imgMain, 0, Qt::AlignTop);
        row->addLayout(box, 1);
        column->addLayout(row);
        FInfoBlocks.push_back(block);
    }
    // Takes up the spare height, so the blocks stay together at the top when the window is taller
    // than they are.
    column->addStretch(1);
    sbMain->setWidget(blocks);
    layout->addWidget(sbMain, 1);
    cbDontShow = new QCheckBox(this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(cbDontShow, 1);
    bottom->addWidget(buttons);
    layout->addLayout(bottom);
    // A click on a link goes to its place.
    for (const TInfoBlock& block : FInfoBlocks) block.lblSelect->setProperty("whereType", static_cast<int>(block.WhereType));
    // Has to come after the loop that fills FInfoBlocks, since it writes the captions into those
    // blocks.
    ChangeLanguage();
}

void TfWhere::ChangeLanguage()
{
    setWindowTitle(Q(Lang_Menu[77]));
    lblHeader->setText(Q(Lang_WhereFiles[0]));
    cbDontShow->setText(Q(Lang_WhereFiles[1]));
    // Numbers the headings in block order, starting at 1: the folders block gets 1 and the file
    // search 4.
    int n = 1;
    for (TInfoBlock& block : FInfoBlocks) {
        // Declared inside the loop so each block starts with empty strings; wtFolders sets no link
        // and its label gets an empty text. Lost and found and the deep analysis take their names
        // from one entry each, so the title and the link agree.
        std::string title, text, link;
        switch (block.WhereType) {
        case wtFolders:
            title = Lang_WhereFiles[3];
            text = Lang_WhereFiles[5];
            break;
        case wtLostAndFound:
            title = Lang_e_General[17];
            text = FormatLang(Lang_WhereFiles[6], Lang_e_General[17]);
            link = FormatLang(Lang_WhereFiles[9], Lang_e_General[17]);
            break;
        case wtDeepAnalyse:
            title = Lang_e_General[18];
            text = Lang_WhereFiles[7];
            link = FormatLang(Lang_WhereFiles[9], Lang_e_General[18]);
            break;
        case wtFindFile:
            title = Lang_WhereFiles[4];
            text = Lang_WhereFiles[8];
            link = Lang_WhereFiles[10];
            break;
        }
        block.lblHeader->setText(Q(FormatLang(Lang_WhereFiles[2], n++, title)));
        block.lblText->setText(Q(text));
        block.lblSelect->setText(Q(link));
    }
}

void TfWhere::PrepareShow()
{
    // The answer if no link is clicked, whether the window is closed with OK or dismissed.
    FWhereAction = wtFolders;
    // The setting says to show the window while the box says not to, so the value is inverted here
    // and again in done.
    cbDontShow->setChecked(!SettingMainWhereBar);
    for (const TInfoBlock& block : FInfoBlocks) {
        // A link appears only if its callback is set and returns true; the test comes first so
        // that an unset callback is not called. The folders block never offers a link.
        bool visible = false;
        switch (block.WhereType) {
        case wtLostAndFound: visible = FOnGetLostAndFound && FOnGetLostAndFound(); break;
        case wtDeepAnalyse: visible = FOnGetDeepAnalyse && FOnGetDeepAnalyse(); break;
        case wtFindFile: visible = FOnGetFindFile && FOnGetFindFile(); break;
        case wtFolders: break;
        }
        block.lblSelect->setVisible(visible);
    }
}

// Returns the picture label of the block, or null when no block has this type. The dialog keeps
// ownership.
QLabel* TfWhere::Picture(TWhereType type) const
{
    for (const TInfoBlock& block : FInfoBlocks)
        if (block.WhereType == type) return block.imgMain;
    return nullptr;
}

// Gives null for wtFolders, although that block has a label too, because it is never shown as a
// link. For the other types the label returned may be hidden, depending on PrepareShow.
QLabel* TfWhere::Link(TWhereType type) const
{
    for (const TInfoBlock& block : FInfoBlocks)
        if (block.WhereType == type && type != wtFolders) return block.lblSelect;
    return nullptr;
}

void TfWhere::SelectClick(TWhereType type)
{
    // Stored before accept, which ends exec and lets ShowWhere read the value.
    FWhereAction = type;
    accept();
}

// accept and reject both end here, so the check box is saved whether the user clicks OK, follows a
// link or presses Escape.
void TfWhere::done(int result)
{
    SettingMainWhereBar = !cbDontShow->isChecked();
    QDialog::done(result);
}

bool TfWhere::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        // Only the link labels carry this property, and its value names the place to go to. Events
        // from other objects have no valid value and go on to the base class.
        const QVariant type = watched->property("whereType");
        if (type.isValid()) {
            SelectClick(static_cast<TWhereType>(type.toInt()));
            // The click is used up, so the label doesn't handle it as well while the window is
            // closing.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

TWhereType ShowWhere(const TWhereGet& onGetLostAndFound, const TWhereGet& onGetDeepAnalyse, const TWhereGet& onGetFindFile,
                     QWidget* parent)
{
    // A nested call opens no second window and gives the same answer as one closed without a
    // choice.
    if (g_WhereOpen) return wtFolders;
    g_WhereOpen = true;
    // Clears the flag on every way out of the function, including an exception, or the window
    // could not be opened again.
    const auto closed = qScopeGuard([] { g_WhereOpen = false; });
    TfWhere window(onGetLostAndFound, onGetDeepAnalyse, onGetFindFile, parent);
    window.PrepareShow();
    RestoreOrStoreFormPos(&window, true);
    window.exec();
    RestoreOrStoreFormPos(&window, false);
    // The window lives on the stack, so its choice can still be read after exec has closed it.
    return window.WhereAction();
}
