#include "foundation/gui/uProgressDialog.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "foundation/uCommonLanguage.h"

namespace {

class TfrmProgress : public QDialog {
public:
    TfrmProgress(QWidget* owner, const std::string& header) : QDialog(owner)
    {
        setObjectName(QStringLiteral("frmProgress"));
        setWindowTitle(QString::fromStdString(header));
        setModal(true);
        auto* layout = new QVBoxLayout(this);
        lblHeader = new QLabel(QString::fromStdString(header), this);
        lblHeader->setTextFormat(Qt::PlainText);
        pbProgress = new QProgressBar(this);
        pbProgress->setRange(0, 1000);
        pbProgress->setTextVisible(false);
        lblInfo = new QLabel(this);
        lblInfo->setTextFormat(Qt::PlainText);
        btnCancel = new QPushButton(QString::fromStdString(Lang_e_Controls[1].empty() ? "Cancel" : Lang_e_Controls[1]), this);
        layout->addWidget(lblHeader);
        layout->addWidget(pbProgress);
        layout->addWidget(lblInfo);
        layout->addWidget(btnCancel, 0, Qt::AlignRight);
        setMinimumWidth(420);
    }
    QLabel* lblHeader;
    QLabel* lblInfo;
    QProgressBar* pbProgress;
    QPushButton* btnCancel;
};

QPointer<TfrmProgress> Dialog;

}  // namespace

bool IsProgressDialogShowing() { return Dialog && Dialog->isVisible(); }

void SetProgressDialogPosition(double fraction)
{
    if (!Dialog) return;
    Dialog->pbProgress->setValue(static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 1000));
}

void ShowProgressDialog(QWidget* owner, const std::string& header, std::function<std::string()> info,
                        std::function<void()> onCancel, std::function<void()> run)
{
    if (Dialog) return;
    if (!owner) owner = QApplication::activeWindow();
    TfrmProgress dialog(owner, header);
    Dialog = &dialog;
    QTimer infoTimer;
    infoTimer.setInterval(500);
    auto showInfo = [&] {
        if (info) dialog.lblInfo->setText(QString::fromStdString(info()));
    };
    QObject::connect(&infoTimer, &QTimer::timeout, &dialog, showInfo);
    QObject::connect(dialog.btnCancel, &QPushButton::clicked, &dialog, [&] {
        dialog.btnCancel->setEnabled(false);
        if (onCancel) onCancel();
    });
    // Closing the window cancels too; the dialog ends when the run code returns.
    QObject::connect(&dialog, &QDialog::rejected, &dialog, [&] {
        if (onCancel) onCancel();
    });
    bool finished = false;
    QTimer::singleShot(0, &dialog, [&] {
        showInfo();
        infoTimer.start();
        try {
            if (run) run();
        } catch (...) {
        }
        finished = true;
        infoTimer.stop();
        dialog.done(QDialog::Accepted);
    });
    while (!finished) dialog.exec();
    Dialog = nullptr;
}
