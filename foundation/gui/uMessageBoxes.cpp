/*
 * Qt message boxes and the folder choice, offered to other code through hooks, plus the locale's
 * number and date formats. InstallMessageBoxHooks puts the functions into the hooks; both box
 * functions run Prepare, wait for the answer, and turn the clicked button into an ID code with
 * ResultOf. ApplyLocaleFormatSettings fills the shared FormatSettings, translating Qt's patterns
 * with FromQtFormat.
 */
#include "foundation/gui/uMessageBoxes.h"

#include "foundation/gui/uFormPos.h"
#include "foundation/gui/uRename.h"
#include "foundation/uFunctions.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>

namespace {
QMessageBox::Icon IconOf(int icon)
{
    switch (icon) {
    case MB_ICONERROR: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONWARNING: return QMessageBox::Warning;
    case MB_ICONINFORMATION: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

QMessageBox::StandardButtons ButtonsOf(int buttons, bool withCheckBox)
{
    switch (buttons) {
    case MB_OKCANCEL: return QMessageBox::Ok | QMessageBox::Cancel;
    case MB_ABORTRETRYIGNORE:
        // The check-box box offers OK, Cancel and Retry instead.
        return withCheckBox ? QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Retry
                            : QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore;
    case MB_YESNOCANCEL: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case MB_YESNO: return QMessageBox::Yes | QMessageBox::No;
    case MB_RETRYCANCEL: return QMessageBox::Retry | QMessageBox::Cancel;
    default: return QMessageBox::Ok;
    }
}

// A null or unknown button falls to the default, so a box that ends without a choice counts as
// cancelled.
int ResultOf(QAbstractButton* clicked, const QMessageBox& box)
{
    switch (box.standardButton(clicked)) {
    case QMessageBox::Ok: return IDOK;
    case QMessageBox::Abort: return IDABORT;
    case QMessageBox::Retry: return IDRETRY;
    case QMessageBox::Ignore: return IDIGNORE;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    default: return IDCANCEL;
    }
}

void Prepare(QMessageBox& box, const std::string& text, int icon, int buttons, bool withCheckBox)
{
    box.setWindowTitle(QString::fromUtf8(ApplicationTitle));
    // Texts may hold names from disk: never render them as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(ToDisplayText(text));
    box.setIcon(IconOf(icon));
    box.setStandardButtons(ButtonsOf(buttons, withCheckBox));
    box.setWindowModality(Qt::ApplicationModal);
}

// Qt date tokens to ours: M -> m (month), m -> n (minute), H -> h.
std::string FromQtFormat(const QString& format)
{
    // Unquoted letters are translated one at a time: "dd.MM.yyyy" becomes "dd.mm.yyyy". Text
    // between quotes is copied with its quotes, so an M in it stays.
    std::string out;
    bool quoted = false;
    for (const QChar qc : format) {
        // toLatin1 gives 0 for a character outside Latin-1; the branch below copies such
        // characters whole as UTF-8.
        const char c = qc.toLatin1();
        if (c == '\'') {
            quoted = !quoted;
            out.push_back('\'');
            continue;
        }
        if (quoted || c == 0) {
            out += QString(qc).toStdString();
            continue;
        }
        switch (c) {
        case 'M': out.push_back('m'); break;
        case 'm': out.push_back('n'); break;
        case 'H': out.push_back('h'); break;
        case 'A': case 'a': case 't': break;  // no AM/PM or zone tokens of ours
        default: out.push_back(c);
        }
    }
    // "HH:mm:ss t" loses its zone letter and keeps a trailing blank, which is trimmed to give
    // "hh:nn:ss".
    return TrimText(out);
}
}  // namespace

QString ToDisplayText(const std::string& text)
{
    QString s = QString::fromUtf8(text);
    // Pairs go before the single CR: otherwise LF CR would turn into two line breaks instead of
    // one.
    s.replace(QLatin1String("\n\r"), QLatin1String("\n"));
    s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return s;
}

int QtShowMessageBox(const std::string& text, int icon, int buttons)
{
    // Without an application object no widget can be made, so the answer is a cancel.
    if (!qApp) return IDCANCEL;
    QMessageBox box(QApplication::activeWindow());
    Prepare(box, text, icon, buttons, false);
    box.exec();
    return ResultOf(box.clickedButton(), box);
}

int QtShowMessageWithCheckBox(const std::string& text, const std::string& checkCaption, int icon, int buttons,
                              bool& checked)
{
    if (!qApp) return IDCANCEL;
    QMessageBox box(QApplication::activeWindow());
    Prepare(box, text, icon, buttons, true);
    auto* check = new QCheckBox(QString::fromUtf8(checkCaption));
    check->setChecked(checked);
    box.setCheckBox(check);  // the box owns it
    box.exec();
    // Written back whichever button closed the box, so a caller that treats Cancel differently has
    // to look at the result too.
    checked = check->isChecked();
    return ResultOf(box.clickedButton(), box);
}

std::string QtBrowseForFolder()
{
    if (!qApp) return {};
    const QString folder = QFileDialog::getExistingDirectory(QApplication::activeWindow(), QString(),
                                                             FileDialogFolder("output"), QFileDialog::ShowDirsOnly);
    // A cancelled choice is an empty string: it leaves the remembered folder alone and goes back
    // to the caller as empty.
    RememberFileDialogFolder("output", folder);
    return folder.toStdString();
}

void InstallMessageBoxHooks()
{
    OnShowMessageBox = QtShowMessageBox;
    OnShowMessageWithCheckBox = QtShowMessageWithCheckBox;
    OnBrowseForFolder = QtBrowseForFolder;
    OnShowRename = QtShowRename;
}

void ApplyLocaleFormatSettings()
{
    const QLocale locale;
    FormatSettings.ThousandSeparator = locale.groupSeparator().toStdString();
    FormatSettings.DecimalSeparator = locale.decimalPoint().toStdString();
    // A format with month names ("d MMM yyyy" of the C locale) would print the
    // month as a number between spaces: the numeric default is clearer.
    const QString qtDate = locale.dateFormat(QLocale::ShortFormat);
    // The test also covers MMMM, as it contains MMM; the empty string selects the default below.
    const std::string date = qtDate.contains(QLatin1String("MMM")) ? std::string() : FromQtFormat(qtDate);
    const std::string time = FromQtFormat(locale.timeFormat(QLocale::LongFormat));
    // An empty date puts back the built-in default, whereas an empty time pattern below leaves the
    // present setting as it is.
    FormatSettings.ShortDateFormat = date.empty() ? TFormatSettings().ShortDateFormat : date;
    if (!time.empty()) FormatSettings.LongTimeFormat = time;
    const std::string shortTime = FromQtFormat(locale.timeFormat(QLocale::ShortFormat));
    if (!shortTime.empty()) FormatSettings.ShortTimeFormat = shortTime;
}
