/*
 * Asks the user what to do about a name that is already taken and hands back one answer together
 * with the typed name. ShowFileExists builds the dialog, runs it modally and reads the result once
 * it has closed. The buttons store their answer through Answer, which also closes the dialog;
 * Rename first passes RenameClick, which refuses an empty name. Showing the dialog presets the
 * answer to skip, so leaving without a button counts as a skip. The name and folder labels cut
 * themselves to the width they are given, so a long path cannot stretch the window.
 */
#include "exe/wizards/uFileExists.h"

#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "foundation/gui/uDrawing.h"
#include "foundation/gui/uMessageBoxes.h"
#include "foundation/gui/uSystemIcons.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uFunctions.h"
#include "foundation/uMessageHook.h"

namespace {

// The language table may hold an empty entry, for example before a language is loaded, and the
// English fallback then fills in. The fallback is read as Latin-1, so keep it to plain ASCII.
QString LangOr(const std::string& text, const char* fallback)
{
    return text.empty() ? QString::fromLatin1(fallback) : ToDisplayText(text);
}

// A label for a text from disk: never markup, cut with an ellipsis to the
// width the dialog gives it (never widening the dialog), the full text as its
// hint while it is cut.
class TCutLabel : public QLabel {
public:
    TCutLabel(const std::string& text, QWidget* parent) : QLabel(parent), FFull(QString::fromStdString(text))
    {
        setTextFormat(Qt::PlainText);
        setMinimumWidth(1);
        // Ignored takes the text's own width out of the layout's sums; with the default policy a
        // long path would push the dialog wider.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setText(FFull);
    }

protected:
    // Cut once it has the width the shown dialog gives it.
    void showEvent(QShowEvent* event) override
    {
        QLabel::showEvent(event);
        Fit();
    }
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        // Before the first show the width is not final, so cutting waits for showEvent.
        if (isVisible()) Fit();
    }
    void changeEvent(QEvent* event) override
    {
        QLabel::changeEvent(event);
        // The width of the text depends on the font, so a change such as the bold set on the name
        // label needs a new cut.
        if (event->type() == QEvent::FontChange && isVisible()) Fit();
    }

private:
    // Measures the full text, not the one on display, so characters come back when the label
    // grows. The text is set only when it differs, because setting it can start another layout
    // pass and with it another resize.
    void Fit()
    {
        const QString shown = fontMetrics().elidedText(FFull, Qt::ElideRight, contentsRect().width());
        if (shown != text()) setText(shown);
        setToolTip(shown == FFull ? QString() : PlainToolTip(FFull));
    }
    QString FFull;
};

}  // namespace

std::string FileExistsShownPath(const std::string& path)
{
    // "/a/b//" becomes "/a/b" and "/" stays as it is, since the last character is never removed. A
    // lone backslash, also what is left of several, is shown as nothing.
    std::string shown = path;
    while (shown.size() > 1 && (shown.back() == '/' || shown.back() == '\\')) shown.pop_back();
    return shown == "\\" ? std::string() : shown;
}

int FileExistsNamePartLength(const QString& text)
{
    // "archive.tar.gz" gives 11, the length of "archive.tar". In "dir.d/readme" the dot at 3 lies
    // before the slash at 5, so the whole length, 12, is returned. Without a dot or separator both
    // positions are -1 and the whole text counts too. ".profile" gives 0.
    const int dot = int(text.lastIndexOf(QLatin1Char('.')));
    const int separator = int(std::max({text.lastIndexOf(QLatin1Char('/')), text.lastIndexOf(QLatin1Char('\\')),
                                        text.lastIndexOf(QLatin1Char(':'))}));
    return dot > separator ? dot : int(text.size());
}

TfFileExists::TfFileExists(const std::string& name, const std::string& folder, const std::string& proposal,
                           bool canReplace, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("fFileExists"));
    setWindowTitle(LangOr(Lang_s_FileExists[0], "This file already exists"));
    auto* layout = new QVBoxLayout(this);
    auto* top = new QWidget(this);
    top->setObjectName(QStringLiteral("pnTop"));
    top->setAutoFillBackground(true);
    QPalette white = top->palette();
    white.setColor(QPalette::Window, Qt::white);
    top->setPalette(white);
    top->setFixedHeight(70);
    auto* topRow = new QHBoxLayout(top);
    auto* texts = new QVBoxLayout;
    lblName = new TCutLabel(name, top);
    lblName->setObjectName(QStringLiteral("lblName"));
    QFont bold = lblName->font();
    bold.setBold(true);
    bold.setPixelSize(13);
    lblName->setFont(bold);
    lblPath = new TCutLabel(FileExistsShownPath(folder), top);
    lblPath->setObjectName(QStringLiteral("lblPath"));
    texts->addWidget(lblName);
    texts->addWidget(lblPath);
    topRow->addLayout(texts, 1);
    imgLogo = new QLabel(top);
    imgLogo->setObjectName(QStringLiteral("imgLogo"));
    imgLogo->setFixedSize(48, 48);
    // Both globals can be null, and the icon lookup can return a negative index; the logo then
    // stays empty.
    if (SystemIcons && frGeneral) {
        const int icon = SystemIcons->GetFileIcon(name, false);
        if (icon >= 0) imgLogo->setPixmap(frGeneral->ilFiles48.Get(icon));
    }
    topRow->addWidget(imgLogo);
    layout->addWidget(top);

    edNewFileName = new QLineEdit(QString::fromStdString(proposal), this);
    edNewFileName->setObjectName(QStringLiteral("edNewFileName"));
    // Characters names may not hold are refused while typing.
    edNewFileName->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[^\\\\/:*?\"<>|\\x00-\\x1f]*")), this));
    layout->addWidget(edNewFileName);

    auto* bottom = new QHBoxLayout;
    // Builds one column of two stacked buttons. The button members are passed by reference because
    // they are created in here; the numbers are positions in Lang_e_Controls.
    const auto column = [&](const char* name, QPushButton*& upper, int upperText, const char* upperDefault,
                            QPushButton*& lower, int lowerText, const char* lowerDefault) {
        auto* panel = new QWidget(this);
        panel->setObjectName(QString::fromLatin1(name));
        auto* v = new QVBoxLayout(panel);
        v->setContentsMargins(0, 0, 0, 0);
        upper = new QPushButton(LangOr(Lang_e_Controls[size_t(upperText)], upperDefault), panel);
        lower = new QPushButton(LangOr(Lang_e_Controls[size_t(lowerText)], lowerDefault), panel);
        // Buttons in a dialog are auto-default unless told otherwise, and a focused one would then
        // take Enter away from Rename, the default set below.
        upper->setAutoDefault(false);
        lower->setAutoDefault(false);
        v->addWidget(upper);
        v->addWidget(lower);
        bottom->addWidget(panel);
        return panel;
    };
    pnReplace = column("pnReplace", btnReplace, 5, "Replace", btnReplaceAll, 6, "Replace All");
    column("pnSkip", btnSkip, 7, "Skip", btnSkipAll, 8, "Skip All");
    column("pnRename", btnRename, 9, "Rename", btnRenameAll, 10, "Rename All");
    btnReplace->setObjectName(QStringLiteral("btnReplace"));
    btnReplaceAll->setObjectName(QStringLiteral("btnReplaceAll"));
    btnSkip->setObjectName(QStringLiteral("btnSkip"));
    btnSkipAll->setObjectName(QStringLiteral("btnSkipAll"));
    btnRename->setObjectName(QStringLiteral("btnRename"));
    btnRenameAll->setObjectName(QStringLiteral("btnRenameAll"));
    btnRename->setDefault(true);
    layout->addLayout(bottom);
    adjustSize();
    // The width is taken while the Replace column still counts in the hint. Measured after hiding,
    // it would already lack the column, and the subtraction below would take it off twice.
    const int width = sizeHint().width();
    pnReplace->setVisible(canReplace);
    if (!canReplace) resize(width - pnReplace->sizeHint().width(), height());

    connect(btnReplace, &QPushButton::clicked, this, [this] { Answer(rrReplace); });
    connect(btnReplaceAll, &QPushButton::clicked, this, [this] { Answer(rrReplaceAll); });
    connect(btnSkip, &QPushButton::clicked, this, [this] { Answer(rrSkip); });
    connect(btnSkipAll, &QPushButton::clicked, this, [this] { Answer(rrSkipAll); });
    connect(btnRenameAll, &QPushButton::clicked, this, [this] { Answer(rrRenameAll); });
    connect(btnRename, &QPushButton::clicked, this, [this] { RenameClick(); });
    connect(edNewFileName, &QLineEdit::returnPressed, this, [this] { RenameClick(); });
    OnWarning = [](const std::string& text) { ShowMessageBox(text, MB_ICONWARNING, MB_OK); };
}

void TfFileExists::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Closing by the title bar or Escape answers Skip.
    FRenameResult = rrSkip;
    edNewFileName->setFocus();
    // "photo.jpg" gets its first 5 characters selected, so typing replaces the name and keeps the
    // extension.
    edNewFileName->setSelection(0, FileExistsNamePartLength(edNewFileName->text()));
}

std::string TfFileExists::NewName() const { return TrimText(edNewFileName->text().toStdString()); }

void TfFileExists::Answer(TRenameResult result)
{
    // Stored before accept, because that ends exec and the caller then reads the result.
    FRenameResult = result;
    accept();
}

void TfFileExists::RenameClick()
{
    // The trimmed name is written back first, so a name of spaces alone becomes empty and is
    // refused below with the dialog still open.
    edNewFileName->setText(QString::fromStdString(NewName()));
    if (edNewFileName->text().isEmpty()) {
        if (OnWarning) OnWarning(Lang_s_FileExists[1].empty() ? "Type the new name." : Lang_s_FileExists[1]);
        edNewFileName->setFocus();
        return;
    }
    Answer(rrRename);
}

TRenameResult ShowFileExists(const std::string& name, const std::string& folder, const std::string& proposal,
                             bool canReplace, std::string& newName)
{
    TRenameResult result = rrSkip;
    TfFileExists dialog(name, folder, proposal, canReplace, QApplication::activeWindow());
    dialog.exec();
    result = dialog.RenameResult();
    // With the Replace column hidden such an answer is not expected; should one arrive, it is
    // turned into a skip, so a caller that cannot replace never receives it.
    if (!canReplace && (result == rrReplace || result == rrReplaceAll)) result = rrSkip;
    newName = dialog.NewName();
    return result;
}
