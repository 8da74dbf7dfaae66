/*
 * Asks for a new name when an item's name holds characters that are not accepted. The constructor
 * fills the boxes from the name and the stored replacement settings, and RenameClick checks or
 * corrects the text before it accepts. The buttons leave their result in FAnswer, which
 * QtShowRename reads after exec() together with the edited name. FirstRejected serves both the
 * check and the selection of the offending character.
 */
#include "foundation/gui/uRename.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "foundation/gui/uMessageBoxes.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uFunctions.h"
#include "foundation/uMessageHook.h"
#include "foundation/uSettings.h"

namespace {

// Travels through Answer() beside IDOK, IDNO and IDCANCEL, so it must differ from all three.
constexpr int ANSWER_SKIP_ALL = 13;

QString LangOr(const std::string& text, const char* fallback)
{
    return text.empty() ? QString::fromLatin1(fallback) : ToDisplayText(text);
}

// Control characters and the punctuation Windows forbids in file names. The validator of
// edUnknownSymbols spells out the same set; change both together.
bool RejectedChar(QChar c)
{
    return c.unicode() < 0x20 || QStringLiteral("\\/:*?\"<>|").contains(c);
}

int FirstRejected(const QString& text)
{
    for (int i = 0; i < text.size(); ++i)
        if (RejectedChar(text[i])) return i;
    return -1;
}

}  // namespace

TfRename::TfRename(bool isFolder, const std::string& name, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("fRename"));
    setWindowTitle(LangOr(Lang_s_Rename[0], "Rename"));
    auto* layout = new QGridLayout(this);
    auto* info = new QLabel(LangOr(Lang_s_Rename[isFolder ? 2 : 1], "This name holds characters names cannot have:"), this);
    info->setWordWrap(true);
    layout->addWidget(info, 0, 0, 1, 3);
    // A name from disk is shown as it is, never as markup.
    edOldFileName = new QLineEdit(QString::fromStdString(name), this);
    edOldFileName->setObjectName(QStringLiteral("edOldFileName"));
    edOldFileName->setReadOnly(true);
    edOldFileName->setEnabled(false);
    layout->addWidget(edOldFileName, 1, 0, 1, 3);
    layout->addWidget(new QLabel(LangOr(Lang_s_Rename[3], "New name:"), this), 2, 0);
    edNewFileName = new QLineEdit(this);
    edNewFileName->setObjectName(QStringLiteral("edNewFileName"));
    layout->addWidget(edNewFileName, 2, 1, 1, 2);
    cbReplaceSymbols =
        new QCheckBox(LangOr(Lang_MasterSaveOptions[6], "Replace all unknown symbols in filename with"), this);
    edUnknownSymbols = new QLineEdit(QStringLiteral("_"), this);
    edUnknownSymbols->setObjectName(QStringLiteral("edUnknownSymbols"));
    edUnknownSymbols->setFixedWidth(32);
    edUnknownSymbols->setEnabled(false);
    // The star also admits an empty box; RenameClick then falls back to an underscore.
    edUnknownSymbols->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[^\\\\/:*?\"<>|\\x00-\\x1f]*")), this));
    layout->addWidget(cbReplaceSymbols, 3, 0, 1, 2);
    layout->addWidget(edUnknownSymbols, 3, 2);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    layout->addWidget(line, 4, 0, 1, 3);
    auto* buttons = new QHBoxLayout;
    btnSkip = new QPushButton(LangOr(Lang_e_Controls[7], "Skip"), this);
    btnSkipAll = new QPushButton(LangOr(Lang_e_Controls[8], "Skip All"), this);
    btnRename = new QPushButton(LangOr(Lang_e_Controls[9], "Rename"), this);
    btnSkip->setObjectName(QStringLiteral("btnSkip"));
    btnSkipAll->setObjectName(QStringLiteral("btnSkipAll"));
    btnRename->setObjectName(QStringLiteral("btnRename"));
    // Enter should go to Rename, not to a skip button that happens to hold the focus.
    btnSkip->setAutoDefault(false);
    btnSkipAll->setAutoDefault(false);
    btnRename->setDefault(true);
    buttons->addStretch(1);
    for (QPushButton* b : {btnRename, btnSkip, btnSkipAll}) buttons->addWidget(b);
    layout->addLayout(buttons, 5, 0, 1, 3);

    connect(cbReplaceSymbols, &QCheckBox::toggled, this, [this](bool on) {
        edUnknownSymbols->setEnabled(on);
        // The constructor also ticks the box from the settings; the focus moves only for a click
        // in the visible dialog.
        if (on && isVisible()) edUnknownSymbols->setFocus();
    });
    // A typed character replaces the one the box holds.
    connect(edUnknownSymbols, &QLineEdit::textEdited, this, [this](const QString& text) {
        // With "_" in the box, "-" typed behind it gives "_-", which is cut to "-". setText does
        // not emit textEdited, so the handler is not entered again.
        if (text.size() > 1) edUnknownSymbols->setText(text.right(1));
    });
    connect(edNewFileName, &QLineEdit::textChanged, this,
            [this](const QString& text) { btnRename->setEnabled(!text.trimmed().isEmpty()); });
    connect(btnSkip, &QPushButton::clicked, this, [this] {
        // Skipping closes with accept() as well; callers tell the buttons apart by FAnswer, which
        // keeps its initial 2 when the dialog is closed otherwise.
        FAnswer = IDNO;
        accept();
    });
    connect(btnSkipAll, &QPushButton::clicked, this, [this] {
        FAnswer = ANSWER_SKIP_ALL;
        accept();
    });
    connect(btnRename, &QPushButton::clicked, this, [this] { RenameClick(); });

    cbReplaceSymbols->setChecked(SettingMasterRecoveryCanReplaceSymbols);
    edUnknownSymbols->setEnabled(cbReplaceSymbols->isChecked());
    edUnknownSymbols->setText(QString::fromStdString(SettingMasterRecoveryUnknownSymbols));
    edNewFileName->setText(QString::fromStdString(TrimText(name)));
    // An empty name leaves the edit unchanged, so textChanged does not fire and the button needs
    // its state set here.
    btnRename->setEnabled(!edNewFileName->text().trimmed().isEmpty());
}

// Selects the first rejected character, so that typing replaces it: for "a:b" the colon at
// position 1.
void TfRename::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    edNewFileName->setFocus();
    SelectFirstInvalid();
}

void TfRename::SelectFirstInvalid()
{
    const int at = FirstRejected(edNewFileName->text());
    if (at >= 0) edNewFileName->setSelection(at, 1);
}

std::string TfRename::NewName() const { return edNewFileName->text().toStdString(); }

void TfRename::RenameClick()
{
    QString text = edNewFileName->text().trimmed();
    // Written back because NewName() reads the edit, not this local text.
    edNewFileName->setText(text);
    if (text.isEmpty()) return;
    if (FirstRejected(text) >= 0) {
        if (!cbReplaceSymbols->isChecked()) {
            edNewFileName->setFocus();
            ShowInvalidCharsMessage();
            // Comes after the message, so the user returns to the edit with the offending
            // character selected.
            SelectFirstInvalid();
            return;
        }
        const QString with = edUnknownSymbols->text();
        // The box may be empty, and its text may come from the stored setting instead of typing,
        // so its first character is tested again.
        const QChar replacement = with.isEmpty() || RejectedChar(with[0]) ? QLatin1Char('_') : with[0];
        // With "_" as replacement, "a:b?.txt" becomes "a_b_.txt"; the length stays the same.
        for (QChar& c : text)
            if (RejectedChar(c)) c = replacement;
        edNewFileName->setText(text);
    }
    // Remembered for the next dialog after a successful Rename; skipping or closing leaves the
    // settings alone.
    SettingMasterRecoveryCanReplaceSymbols = cbReplaceSymbols->isChecked();
    SettingMasterRecoveryUnknownSymbols = edUnknownSymbols->text().toStdString();
    FAnswer = IDOK;
    accept();
}

int QtShowRename(bool isFolder, std::string& name)
{
    // Without an application no dialog can be shown: the item counts as skipped and the name stays
    // untouched.
    if (!qApp) return IDNO;
    int result = IDNO;
    TfRename dialog(isFolder, name, QApplication::activeWindow());
    dialog.exec();
    result = dialog.Answer();
    // Even a skipped item can come back with a different name, because the edit was filled from
    // TrimText(name).
    name = dialog.NewName();
    return result == 0 ? IDNO : result;
}
