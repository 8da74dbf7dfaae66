/*
 * Builds the search panel that lies over the hex bytes and the small dialog under which a search
 * runs. The panel searches nothing itself: its buttons, Escape and a focus change end in the
 * OnFind and OnClose callbacks, and the choices are read back through GetSearchOptions. The dialog
 * is handed the search as a function and starts it from its first showEvent. While that function
 * runs it reports through SetProgress, which only stores numbers; a timer turns them into text.
 * Both classes take their captions from the language tables, with English fallbacks.
 */
#include "exe/hexview/uHexViewerSearch.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QVBoxLayout>

#include "engine/analysis/e_uAnalyse.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uFunctions.h"

namespace {
// An empty language entry yields the fallback, so a control never ends up without a caption.
QString LangText(const std::string& text, const char* fallback)
{
    return text.empty() ? QString::fromUtf8(fallback) : QString::fromStdString(text);
}
}  // namespace

TfrmHexViewerSearch::TfrmHexViewerSearch(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("frmHexViewerSearch"));
    setFrameShape(QFrame::Box);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(0xF5, 0xF6, 0xF7));
    p.setColor(QPalette::WindowText, palette().color(QPalette::WindowText));
    setPalette(p);
    // The frame lies over the hex bytes: its style sheet paints the fill too,
    // since a style sheet's border alone leaves the background unpainted.
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("#frmHexViewerSearch { border: 1px solid #D9D9D9; background-color: #F5F6F7; }"));
    resize(340, 240);
    auto* layout = new QVBoxLayout(this);
    lblText = new QLabel(this);
    cmbText = new QComboBox(this);
    cmbText->setEditable(true);
    // Enter in the box adds no entry; the history grows only in the Find handler below, which also
    // keeps it free of duplicates.
    cmbText->setInsertPolicy(QComboBox::NoInsert);
    rbtnHexData = new QRadioButton(this);
    rbtnText = new QRadioButton(this);
    rbtnText->setChecked(true);
    cbCaseSensitive = new QCheckBox(this);
    cbWholeWords = new QCheckBox(this);
    gbDirection = new QGroupBox(this);
    auto* direction = new QHBoxLayout(gbDirection);
    // Radio buttons exclude each other among children of one parent. With the group box as parent,
    // this pair stays independent of the hex/text pair, whose parent is the frame.
    rbDirectionUp = new QRadioButton(gbDirection);
    rbDirectionDown = new QRadioButton(gbDirection);
    rbDirectionDown->setChecked(true);
    direction->addWidget(rbDirectionUp);
    direction->addWidget(rbDirectionDown);
    btnFind = new QPushButton(this);
    btnFind->setDefault(true);
    // The box starts empty, so Find starts disabled; the editTextChanged handler below enables it
    // with the first character.
    btnFind->setEnabled(false);
    btnCancel = new QPushButton(this);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    buttons->addWidget(btnFind);
    buttons->addWidget(btnCancel);
    layout->addWidget(lblText);
    layout->addWidget(cmbText);
    layout->addWidget(rbtnHexData);
    layout->addWidget(rbtnText);
    layout->addWidget(cbCaseSensitive);
    layout->addWidget(cbWholeWords);
    layout->addWidget(gbDirection);
    layout->addLayout(buttons);

    connect(cmbText, &QComboBox::editTextChanged, this,
            [this](const QString& text) { btnFind->setEnabled(!text.isEmpty()); });
    // One connection serves both buttons: they are exclusive, so choosing either one toggles this
    // one.
    connect(rbtnHexData, &QRadioButton::toggled, this, [this] { KindChanged(); });
    connect(btnFind, &QPushButton::clicked, this, [this] {
        // The text goes to the top of the history.
        const QString text = cmbText->currentText();
        // The text is copied before this, because removing the current entry changes what the box
        // shows. With a history of AB, CD, EF, finding CD removes index 1 and inserts it at 0,
        // giving CD, AB, EF. The match is case sensitive, so "ab" and "AB" stay separate entries.
        const int old = cmbText->findText(text);
        if (old >= 0) cmbText->removeItem(old);
        cmbText->insertItem(0, text);
        cmbText->setCurrentIndex(0);
        // Called last, so a handler that calls GetSearchOptions finds the searched text back in
        // the box.
        if (OnFind) OnFind();
    });
    connect(btnCancel, &QPushButton::clicked, this, [this] {
        if (OnClose) OnClose();
    });
    // The box has the focus and hands its keys to its line edit itself, past any filter there.
    cmbText->installEventFilter(this);
    // Leaving the frame closes it.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        // Qt passes a null "now" when the whole application loses the focus, so switching to
        // another program leaves the frame open. Moves between the frame's own controls don't
        // close it either.
        if (isVisible() && old && isAncestorOf(old) && now && now != this && !isAncestorOf(now) && OnClose) OnClose();
    });
    // rbtnText was checked before the toggled signal was connected, so the first state has to be
    // set by hand.
    KindChanged();
    ChangeLanguage();
}

void TfrmHexViewerSearch::KindChanged()
{
    cbCaseSensitive->setEnabled(rbtnText->isChecked());
    cbWholeWords->setEnabled(rbtnText->isChecked());
}

// The options are a plain snapshot of the controls. Hex input is passed on as typed, neither
// parsed nor checked, and the two text options keep their ticks while disabled, so they can be
// true together with HexData.
void TfrmHexViewerSearch::GetSearchOptions(THexViewerSearchOptions& options) const
{
    options.Text = cmbText->currentText().toStdString();
    options.HexData = rbtnHexData->isChecked();
    options.CaseSensitive = cbCaseSensitive->isChecked();
    options.WholeWords = cbWholeWords->isChecked();
    options.Backward = rbDirectionUp->isChecked();
}

// Touches captions only, so it can run again after a language change without losing the typed text
// or the choices.
void TfrmHexViewerSearch::ChangeLanguage()
{
    btnFind->setText(LangText(Lang_e_Controls[15], "Find"));
    btnCancel->setText(LangText(Lang_e_Controls[1], "Cancel"));
    lblText->setText(LangText(Lang_s_HexViewer[52], "Text for search:"));
    rbtnHexData->setText(LangText(Lang_s_HexViewer[53], "Search hex value"));
    rbtnText->setText(LangText(Lang_s_HexViewer[54], "Search text"));
    cbCaseSensitive->setText(LangText(Lang_s_HexViewer[55], "Case sensitive"));
    cbWholeWords->setText(LangText(Lang_s_HexViewer[56], "Whole words only"));
    gbDirection->setTitle(QLatin1Char(' ') + LangText(Lang_s_HexViewer[57], "Direction") + QLatin1Char(' '));
    rbDirectionUp->setText(QLatin1Char(' ') + LangText(Lang_s_HexViewer[58], "Up") + QLatin1Char(' '));
    rbDirectionDown->setText(QLatin1Char(' ') + LangText(Lang_s_HexViewer[59], "Down") + QLatin1Char(' '));
}

void TfrmHexViewerSearch::FocusText()
{
    cmbText->setFocus();
    // With everything selected, typing replaces the previous search text.
    cmbText->lineEdit()->selectAll();
}

bool TfrmHexViewerSearch::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == cmbText && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        if (OnClose) OnClose();
        // Escape is consumed even when OnClose is empty, so neither the box nor its line edit sees
        // it.
        return true;
    }
    return QFrame::eventFilter(watched, event);
}

TfHexViewerSearchProgress::TfHexViewerSearchProgress(QWidget* owner, std::function<void()> run)
    : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint), FRun(std::move(run))
{
    setObjectName(QStringLiteral("fHexViewerSearchProgress"));
    setFixedSize(300, 130);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(0xF5, 0xF6, 0xF7));
    setPalette(p);
    auto* layout = new QVBoxLayout(this);
    lblHeader = new QLabel(LangText(Lang_s_HexViewer[61], "Searching..."), this);
    lblInfo = new QLabel(this);
    lblInfo->setWordWrap(true);
    lblInfo->setStyleSheet(QStringLiteral("color: gray"));
    // Stays hidden until the first timer tick, so a search that ends sooner shows only the header.
    lblInfo->hide();
    btnCancel = new QPushButton(LangText(Lang_e_Controls[1], "Cancel"), this);
    btnCancel->setDefault(true);
    layout->addWidget(lblHeader);
    layout->addWidget(lblInfo);
    layout->addStretch();
    layout->addWidget(btnCancel, 0, Qt::AlignRight);
    tmrProgress.setInterval(300);
    connect(&tmrProgress, &QTimer::timeout, this, [this] {
        lblInfo->setText(InfoText());
        lblInfo->show();
    });
    connect(btnCancel, &QPushButton::clicked, this, [this] {
        // Cancel only sets flags. The window stays open until FRun returns.
        FCancelled = true;
        IsSearching = false;
    });
    if (owner) {
        const QRect r = owner->frameGeometry();
        // Centres the dialog: an owner frame of 1000 x 700 at (100, 50) puts it at 100 + 700 / 2 =
        // 450 and 50 + 570 / 2 = 335.
        move(r.left() + (r.width() - width()) / 2, r.top() + (r.height() - height()) / 2);
    }
}

void TfHexViewerSearchProgress::SetProgress(int64_t sectorsCount, int64_t sectorNumber)
{
    FSectorsCount = sectorsCount;
    FSectorNumber = sectorNumber;
    // Started only when idle: a restart on each call would keep pushing the tick back, and calls
    // less than 300 ms apart would never let the label update.
    if (!tmrProgress.isActive()) tmrProgress.start();
}

QString TfHexViewerSearchProgress::InfoText() const
{
    const std::string format = Lang_s_HexViewer[60].empty() ? std::string("Sector %s of %s") : Lang_s_HexViewer[60];
    // The current sector comes first and the total second, the reverse of SetProgress's
    // parameters.
    return QString::fromStdString(FormatLang(format, FormatThousands(FSectorNumber), FormatThousands(FSectorsCount)));
}

void TfHexViewerSearchProgress::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A dialog that is hidden and shown again gets another showEvent; the search must not start
    // twice.
    if (FStarted) return;
    FStarted = true;
    // The search runs once the window is on screen, so its Cancel button works.
    QTimer::singleShot(1, this, [this] {
        // The window closes however the search ends.
        const auto close = qScopeGuard([this] {
            // Runs on leaving the lambda, also when FRun throws.
            tmrProgress.stop();
            accept();
        });
        // Runs on the GUI thread, so the timer and Cancel respond only while FRun lets events be
        // processed.
        if (FRun) FRun();
    });
}
