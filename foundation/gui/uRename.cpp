#include "foundation/gui/uRename.h"

#include "foundation/uCommonLanguage.h"
#include "foundation/gui/uMessageBoxes.h"
#include "foundation/uMessageHook.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

int QtShowRename(bool isFolder, std::string& name)
{
    if (!qApp) return IDNO;
    QDialog dialog(QApplication::activeWindow());
    dialog.setObjectName(QStringLiteral("fRename"));
    dialog.setWindowTitle(ToDisplayText(Lang_s_Rename[0]));
    auto* layout = new QVBoxLayout(&dialog);
    auto* info = new QLabel(ToDisplayText(Lang_s_Rename[isFolder ? 2 : 1]));
    info->setWordWrap(true);
    layout->addWidget(info);
    // A name from disk is never markup.
    auto* oldName = new QLabel(QString::fromUtf8(name));
    oldName->setTextFormat(Qt::PlainText);
    oldName->setObjectName(QStringLiteral("lblOldName"));
    layout->addWidget(oldName);
    layout->addWidget(new QLabel(ToDisplayText(Lang_s_Rename[3])));
    auto* edit = new QLineEdit(QString::fromUtf8(name));
    edit->setObjectName(QStringLiteral("edNewName"));
    layout->addWidget(edit);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    if (!Lang_e_Controls[0].empty()) buttons->button(QDialogButtonBox::Ok)->setText(ToDisplayText(Lang_e_Controls[0]));
    if (!Lang_e_Controls[1].empty())
        buttons->button(QDialogButtonBox::Cancel)->setText(ToDisplayText(Lang_e_Controls[1]));
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    edit->setFocus();
    edit->selectAll();
    const int result = dialog.exec() == QDialog::Accepted ? IDOK : IDCANCEL;
    name = edit->text().toStdString();
    return result;
}
