#include "exe/wizards/uFileExists.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/uFunctions.h"

TRenameResult ShowFileExists(const std::string& name, const std::string& folder, const std::string& proposal,
                             std::string& newName)
{
    QDialog dialog;
    dialog.setObjectName(QStringLiteral("fFileExists"));
    dialog.setWindowTitle(QObject::tr("File exists"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* text = new QLabel(QObject::tr("The folder %1 holds a file named %2 already.")
                                .arg(QString::fromStdString(folder), QString::fromStdString(name)),
                            &dialog);
    text->setWordWrap(true);
    layout->addWidget(text);
    layout->addWidget(new QLabel(QObject::tr("New name:"), &dialog));
    auto* edName = new QLineEdit(QString::fromStdString(proposal), &dialog);
    layout->addWidget(edName);
    auto* buttons = new QGridLayout;
    TRenameResult answer = rrSkip;
    const struct {
        const char* caption;
        TRenameResult result;
    } choices[] = {{"Rename", rrRename},   {"Rename all", rrRenameAll}, {"Replace", rrReplace},
                   {"Replace all", rrReplaceAll}, {"Skip", rrSkip},     {"Skip all", rrSkipAll}};
    int k = 0;
    for (const auto& c : choices) {
        auto* b = new QPushButton(QObject::tr(c.caption), &dialog);
        b->setObjectName(QString::fromLatin1(c.caption));
        buttons->addWidget(b, k % 2, k / 2);
        const TRenameResult result = c.result;
        QObject::connect(b, &QPushButton::clicked, &dialog, [&dialog, &answer, result] {
            answer = result;
            dialog.accept();
        });
        ++k;
    }
    layout->addLayout(buttons);
    // An empty typed name is no answer: Rename waits for one.
    QObject::connect(edName, &QLineEdit::textChanged, &dialog, [&dialog, edName] {
        dialog.findChild<QPushButton*>(QStringLiteral("Rename"))->setEnabled(!edName->text().trimmed().isEmpty());
    });
    if (dialog.exec() != QDialog::Accepted) return rrSkip;
    newName = TrimText(edName->text().toStdString());
    return answer;
}
