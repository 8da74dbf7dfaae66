/*
 * Runs a piece of code on the GUI thread under a modal dialog. ShowProgressDialog builds the
 * dialog on its stack, publishes it through the Dialog pointer and enters exec(); a single-shot
 * timer then calls the run code from inside that loop. The run code reports through
 * SetProgressDialogPosition, while a timer pulls the information text. Both the repaint and Cancel
 * depend on the run code letting events through.
 */
#include "foundation/gui/uProgressDialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "foundation/uCommonLanguage.h"
#include "foundation/uMessageHook.h"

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
        lblHeader->setObjectName(QStringLiteral("lblHeader"));
        lblHeader->setTextFormat(Qt::PlainText);
        QFont bold = lblHeader->font();
        bold.setBold(true);
        lblHeader->setFont(bold);
        pgMain = new QProgressBar(this);
        pgMain->setObjectName(QStringLiteral("pgMain"));
        pgMain->setRange(0, 100);
        pgMain->setValue(0);
        pgMain->setTextVisible(false);
        // Set by hand because SetPosition returns early when the bar already stands at 0.
        pgMain->setToolTip(QStringLiteral("0%"));
        auto* bottom = new QHBoxLayout;
        lblInfo = new QLabel(this);
        lblInfo->setObjectName(QStringLiteral("lblInfo"));
        lblInfo->setTextFormat(Qt::PlainText);
        lblInfo->setWordWrap(true);
        lblInfo->setForegroundRole(QPalette::PlaceholderText);
        // Takes up no room until ShowInfo gets its first non-empty text; from then on it stays
        // visible, even if a later text is empty.
        lblInfo->hide();
        btnCancel = new QPushButton(this);
        btnCancel->setObjectName(QStringLiteral("btnCancel"));
        btnCancel->setDefault(true);
        btnCancel->setAutoDefault(true);
        bottom->addWidget(lblInfo, 1);
        bottom->addWidget(btnCancel, 0, Qt::AlignRight | Qt::AlignTop);
        layout->addWidget(lblHeader);
        layout->addWidget(pgMain);
        layout->addLayout(bottom);
        setMinimumWidth(320);
        tmrInfo.setInterval(300);
        connect(&tmrInfo, &QTimer::timeout, this, [this] { ShowInfo(); });
        connect(btnCancel, &QPushButton::clicked, this, [this] { AskCancel(); });
    }

    void ShowInfo()
    {
        if (!info) return;
        const QString text = QString::fromStdString(info());
        lblInfo->setText(text);
        if (!text.isEmpty()) lblInfo->show();
    }

    // Cancel, Esc and the close box: the question first; the dialog ends once the run code has returned.
    void AskCancel()
    {
        // Cancel, Esc or the close box can arrive again while the question is open; a second
        // question is not stacked on the first.
        if (asking) return;
        int answer;
        {
            asking = true;
            // The guard clears the flag even if the message box throws; otherwise Cancel would
            // stay dead for the rest of the run.
            const auto asked = qScopeGuard([this] { asking = false; });
            answer = ShowMessageBox(Lang_e_Message[4], MB_ICONQUESTION, MB_OKCANCEL);
        }
        if (answer != IDOK) return;
        if (onCancel) onCancel();
        QApplication::processEvents();
        done(QDialog::Rejected);
    }

    void SetPosition(double fraction)
    {
        if (!isVisible()) return;
        if (!(fraction <= 1.0)) fraction = 1.0;  // also a fraction that is not a number
        if (fraction < 0.0) fraction = 0.0;
        // Truncated, so 0.678 gives 67 and the bar reaches 100 at 1.0, not shortly before.
        const int position = static_cast<int>(std::trunc(fraction * pgMain->maximum()));
        if (position == pgMain->value()) return;
        pgMain->setValue(position);
        pgMain->setToolTip(QString::asprintf("%d%%", static_cast<int>(std::trunc(fraction * 100))));
    }

    void reject() override { AskCancel(); }
    void closeEvent(QCloseEvent* event) override
    {
        // The window must not close by itself: done() hides it after the question has been
        // confirmed.
        event->ignore();
        if (!closing) AskCancel();
    }
    void done(int result) override
    {
        // A close event sent from within QDialog::done must not bring the question up again.
        closing = true;
        QDialog::done(result);
        closing = false;
    }

    QLabel* lblHeader;
    QLabel* lblInfo;
    QProgressBar* pgMain;
    QPushButton* btnCancel;
    QTimer tmrInfo;
    std::function<std::string()> info;
    std::function<void()> onCancel;
    bool asking = false;
    bool closing = false;
};

// The target lives on the stack of ShowProgressDialog; QPointer turns null when it is destroyed,
// even if the function is left by an exception.
QPointer<TfrmProgress> Dialog;

}  // namespace

// Turns false once a confirmed Cancel has hidden the dialog, although the run code may still be
// working.
bool IsProgressDialogShowing() { return Dialog && Dialog->isVisible(); }

void SetProgressDialogPosition(double fraction)
{
    if (Dialog) Dialog->SetPosition(fraction);
}

void ShowProgressDialog(QWidget* owner, const std::string& header, std::function<std::string()> info,
                        std::function<void()> onCancel, std::function<void()> run)
{
    // One dialog at a time: a nested call returns without calling its run code.
    if (Dialog) return;
    if (!owner) owner = QApplication::activeWindow();
    TfrmProgress dialog(owner, header);
    Dialog = &dialog;
    dialog.info = std::move(info);
    dialog.onCancel = std::move(onCancel);
    dialog.btnCancel->setText(QString::fromStdString(Lang_e_Controls[1]));
    // The size must be settled before centring: an owner at 100, 800 wide, puts a 320 wide dialog
    // at 100 + 240 = 340.
    dialog.adjustSize();
    if (owner) {
        const QRect o = owner->window()->frameGeometry();
        dialog.move(o.left() + (o.width() - dialog.width()) / 2, o.top() + (o.height() - dialog.height()) / 2);
    }
    bool finished = false;
    // Fires once exec() has its loop going. The captured locals stay valid because the function
    // does not go on before finished is set.
    QTimer::singleShot(1, &dialog, [&] {
        // The dialog closes however the run code ends; a fault goes on to the application's boundary.
        const auto closed = qScopeGuard([&] {
            finished = true;
            dialog.tmrInfo.stop();
            dialog.done(QDialog::Accepted);
        });
        if (!run) return;
        if (dialog.info) dialog.tmrInfo.start();
        run();
    });
    // A Cancel confirmed while the run code runs ends the modal loop only once the code has returned.
    while (!finished) dialog.exec();
    dialog.tmrInfo.stop();
    Dialog = nullptr;
}
