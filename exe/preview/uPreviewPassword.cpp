/*
 * Gets a password for a protected file from a hook or from a small modal dialog. Both forms of
 * AskPassword take one path: the one that fills a string calls the one that returns an optional,
 * which turns to the dialog only when no hook is set. Nothing here fills the four password strings
 * by itself; a caller passes one by reference to have it replaced.
 */
#include "exe/preview/uPreviewPassword.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/gui/uMessageBoxes.h"
#include "foundation/uCommonLanguage.h"

std::string ArchivePassword;
std::string PDFPassword;
std::string SpreadsheetPassword;
std::string DocumentPassword;
std::function<std::optional<std::string>(const QString& caption, const QString& prompt)> OnAskPassword;

namespace {

// An empty language entry gives the fallback, read as UTF-8, so a missing translation leaves no
// blank label or button.
QString Text(const std::string& lang, const char* fallback)
{
    return lang.empty() ? QString::fromUtf8(fallback) : ToDisplayText(lang);
}

}  // namespace

TfPreviewPasswordDialog::TfPreviewPasswordDialog(QWidget* parent, const QString& caption, const QString& prompt)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("fPreviewPasswordDialog"));
    setWindowTitle(caption.isEmpty() ? Text(Lang_s_PreviewMain[35], "File is password protected") : caption);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    lblCaption = new QLabel(
        prompt.isEmpty() ? Text(Lang_s_PreviewMain[36], "Please enter the password to open the file:") : prompt, this);
    lblCaption->setObjectName(QStringLiteral("lblCaption"));
    lblCaption->setWordWrap(true);
    edPassword = new QLineEdit(this);
    edPassword->setObjectName(QStringLiteral("edPassword"));
    edPassword->setEchoMode(QLineEdit::Password);
    btnOk = new QPushButton(Text(Lang_e_Controls[0], "Ok"), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setDefault(true);
    // The handler below runs only when the text changes, so the state for the still empty edit has
    // to be set here.
    btnOk->setEnabled(false);
    btnCancel = new QPushButton(Text(Lang_e_Controls[1], "Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    layout->addWidget(lblCaption);
    layout->addWidget(edPassword);
    layout->addStretch(1);
    layout->addLayout(buttons);
    connect(edPassword, &QLineEdit::textChanged, this, [this](const QString& text) { btnOk->setEnabled(!text.isEmpty()); });
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // The window cannot grow, so a longer prompt has to wrap within these measures.
    setFixedSize(334, 126);
    edPassword->setFocus();
}

std::optional<std::string> AskPassword(QWidget* parent, const QString& caption, const QString& prompt)
{
    // The hook's answer goes back unchanged and before a widget is needed; the check for empty
    // text below does not apply to it.
    if (OnAskPassword) return OnAskPassword(caption, prompt);
    // Widgets cannot exist without an application object, so this case counts as Cancel.
    if (!qApp) return std::nullopt;
    TfPreviewPasswordDialog dialog(parent ? parent : QApplication::activeWindow(), caption, prompt);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    // Enter in the edit accepts even with the button disabled: an empty text is no answer.
    const QString text = dialog.edPassword->text();
    if (text.isEmpty()) return std::nullopt;
    return text.toStdString();
}

bool AskPassword(std::string& password, QWidget* parent)
{
    std::optional<std::string> answer = AskPassword(parent, QString(), QString());
    // The caller's string is touched only after this check, which also keeps the empty optional
    // from being dereferenced.
    if (!answer) return false;
    password = std::move(*answer);
    return true;
}
