/*
 * Lets the user type a position and hands it back with its unit and offset type. The edit, the
 * arrow buttons and the keys all end in SetPosition, which holds the number in FPosition and
 * rewrites the text in the current base, while PositionChanged parses what is typed and marks bad
 * text red. ShowGoTo wraps the dialog: it fills it from the file-level remembered answer, runs it,
 * and updates that memory and the caller's variables only on acceptance.
 */
#include "exe/hexview/uGoTo.h"

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

#include "foundation/gui/uFormPos.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uFunctions.h"

namespace {
// Written by ShowGoTo after an accepted dialog and by ResetGoToMemory; a cancelled dialog leaves
// all four values as they were.
bool GotoLastHexMode = false;
int64_t GotoLastPosition = 0;
TGotoType GotoLastType = gtByte;
TGotoOffsetType GotoLastOffsetType = gotAbsolute;

QString LangText(const std::string& text, const char* fallback)
{
    return text.empty() ? QString::fromUtf8(fallback) : QString::fromStdString(text);
}
}  // namespace

void ResetGoToMemory()
{
    GotoLastHexMode = false;
    GotoLastPosition = 0;
    GotoLastType = gtByte;
    GotoLastOffsetType = gotAbsolute;
}

TfGoTo::TfGoTo(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("fGoTo"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(394, 220);
    lblPosition = new QLabel(this);
    lblPosition->move(16, 16);
    edPosition = new QLineEdit(this);
    edPosition->setGeometry(16, 40, 128, 22);
    auto* up = new QToolButton(this);
    up->setArrowType(Qt::UpArrow);
    up->setGeometry(144, 39, 17, 12);
    auto* down = new QToolButton(this);
    down->setArrowType(Qt::DownArrow);
    down->setGeometry(144, 51, 17, 12);
    cmbBytes = new QComboBox(this);
    cmbBytes->setGeometry(174, 40, 105, 22);
    cmbBytes->addItems({QStringLiteral("Byte"), QStringLiteral("Sector"), QStringLiteral("Line")});
    cbHex = new QCheckBox(QStringLiteral("Hex mode"), this);
    cbHex->move(292, 42);
    rbAbsolute = new QRadioButton(QStringLiteral("Absolute offset"), this);
    rbAbsolute->setGeometry(16, 82, 200, 20);
    rbAbsolute->setChecked(true);
    rbRelative = new QRadioButton(QStringLiteral("Relative offset"), this);
    rbRelative->setGeometry(16, 110, 200, 20);
    btnGo = new QPushButton(QStringLiteral("Go"), this);
    btnGo->setGeometry(219, 182, 75, 25);
    btnGo->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setGeometry(305, 182, 75, 25);
    setTabOrder(edPosition, cmbBytes);
    setTabOrder(cmbBytes, cbHex);
    setTabOrder(cbHex, rbAbsolute);
    setTabOrder(rbAbsolute, rbRelative);
    setTabOrder(rbRelative, btnGo);
    setTabOrder(btnGo, btnCancel);

    // Taken before any text can be marked invalid, so that SetInvalid has the true normal colour
    // to go back to.
    FNormalFontColor = edPosition->palette().color(QPalette::Text);
    connect(edPosition, &QLineEdit::textChanged, this, [this] { PositionChanged(); });
    connect(up, &QToolButton::clicked, this, [this] { Step(1, false); });
    connect(down, &QToolButton::clicked, this, [this] { Step(-1, false); });
    // Rewrites the held number in the new base: 255 becomes FF and back. Text that did not parse
    // is replaced by the last valid number.
    connect(cbHex, &QCheckBox::toggled, this, [this] { SetPosition(FPosition); });
    connect(btnGo, &QPushButton::clicked, this, [this] { TryGo(); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    edPosition->installEventFilter(this);
    SetPosition(0);
    ChangeLanguage();
}

void TfGoTo::ChangeLanguage()
{
    setWindowTitle(LangText(Lang_s_Goto[0], "Goto"));
    btnGo->setText(LangText(Lang_s_Goto[1], "Go"));
    btnCancel->setText(LangText(Lang_e_Controls[1], "Cancel"));
    lblPosition->setText(LangText(Lang_s_Goto[2], "Position:"));
    // No layout manages these widgets, so a label has to be resized after its text changes or a
    // longer translation would be cut.
    lblPosition->adjustSize();
    const int index = cmbBytes->currentIndex();
    cmbBytes->setItemText(0, LangText(Lang_s_Goto[3], "Byte"));
    cmbBytes->setItemText(1, LangText(Lang_s_Goto[4], "Sector"));
    cmbBytes->setItemText(2, LangText(Lang_s_Goto[5], "Line"));
    cmbBytes->setCurrentIndex(index);
    cbHex->setText(LangText(Lang_s_Goto[6], "Hex mode"));
    cbHex->adjustSize();
    rbAbsolute->setText(LangText(Lang_s_Goto[7], "Absolute offset"));
    rbRelative->setText(LangText(Lang_s_Goto[8], "Relative offset"));
}

bool TfGoTo::HexMode() const { return cbHex->isChecked(); }
void TfGoTo::SetHexMode(bool on) { cbHex->setChecked(on); }

TGotoType TfGoTo::GotoType() const
{
    switch (cmbBytes->currentIndex()) {
        case 1: return gtSector;
        case 2: return gtLine;
        default: return gtByte;
    }
}

// The enum value is used as the list index, so the order of TGotoType, of the items added in the
// constructor and of the cases in GotoType must stay the same.
void TfGoTo::SetGotoType(TGotoType type) { cmbBytes->setCurrentIndex(int(type)); }
TGotoOffsetType TfGoTo::OffsetType() const { return rbRelative->isChecked() ? gotRelative : gotAbsolute; }

void TfGoTo::SetOffsetType(TGotoOffsetType type)
{
    // The two buttons exclude each other, so the wanted one is checked; unchecking the other would
    // not switch them.
    if (type == gotRelative) rbRelative->setChecked(true);
    else rbAbsolute->setChecked(true);
}

bool TfGoTo::IsInvalid() const { return FInvalid; }

void TfGoTo::SetInvalid(bool invalid)
{
    FInvalid = invalid;
    QPalette p = edPosition->palette();
    p.setColor(QPalette::Text, invalid ? QColor(255, 0, 0) : FNormalFontColor);
    edPosition->setPalette(p);
}

void TfGoTo::SetPosition(int64_t value)
{
    // Negative values become 0, so FPosition is never below zero; Step and the unsigned hex output
    // count on that.
    FPosition = value < 0 ? 0 : value;
    // setText emits textChanged at once; the flag makes PositionChanged ignore it, otherwise the
    // two methods would call each other.
    FUpdating = true;
    edPosition->setText(HexMode() ? QString::number(static_cast<qulonglong>(FPosition), 16).toUpper()
                                  : QString::number(static_cast<qlonglong>(FPosition)));
    FUpdating = false;
    SetInvalid(false);
}

void TfGoTo::PositionChanged()
{
    if (FUpdating) return;
    QString text = edPosition->text();
    // Grouped numbers can be pasted: where the locale groups with a comma, "1,234" is read as
    // 1234.
    text.remove(QLocale().groupSeparator());
    text.remove(QLatin1Char(' '));
    // An empty edit counts as a valid 0 but is left empty, so that the user can clear it and type
    // on without a 0 appearing.
    if (text.isEmpty()) {
        FPosition = 0;
        SetInvalid(false);
        return;
    }
    int64_t value = 0;
    bool ok = false;
    if (HexMode()) {
        ok = TryHexToInt64(text.toStdString(), value);
    } else {
        value = text.toLongLong(&ok);
    }
    // FPosition keeps the last number that parsed; the red text blocks TryGo until the input is
    // valid again.
    if (!ok) {
        SetInvalid(true);
        return;
    }
    // Canonical form: upper-case digits, no leading zeros, no separators.
    const int cursor = edPosition->cursorPosition();
    // Rewriting the text moves the cursor, so it is put back and held within the new length: "007"
    // with the cursor at 3 becomes "7" with the cursor at 1.
    SetPosition(value);
    edPosition->setCursorPosition(std::min(cursor, int(edPosition->text().size())));
}

void TfGoTo::Step(int direction, bool large)
{
    // The large step changes the second digit from the right in either base: 16 in hex mode, 10 in
    // decimal.
    const int64_t step = large ? (HexMode() ? 16 : 10) : 1;
    // The upper limit is tested before adding, because a signed overflow is undefined. Going down
    // cannot overflow, as FPosition is at least 0; 5 minus 10 gives -5, which then becomes 0.
    const int64_t next = direction > 0 ? (FPosition > INT64_MAX - step ? INT64_MAX : FPosition + step) : FPosition - step;
    SetPosition(next < 0 ? 0 : next);
}

void TfGoTo::TryGo()
{
    // Invalid text keeps the dialog open, with no message beyond the red colour.
    if (!FInvalid) accept();
}

bool TfGoTo::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == edPosition && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // The edit would pass these keys by, so the filter takes them first and returns true to
        // stop further handling.
        if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) {
            Step(key->key() == Qt::Key_Up ? 1 : -1, key->modifiers() & Qt::ControlModifier);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TfGoTo::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // With the offered number selected, the first key typed replaces it.
    edPosition->setFocus();
    edPosition->selectAll();
}

bool ShowGoTo(int64_t& position, TGotoType& type, TGotoOffsetType& offsetType, QWidget* parent)
{
    TfGoTo dialog(parent);
    // The mode goes before the position, so that SetPosition writes the remembered number in the
    // right base.
    dialog.SetHexMode(GotoLastHexMode);
    dialog.SetPosition(GotoLastPosition);
    dialog.SetGotoType(GotoLastType);
    dialog.SetOffsetType(GotoLastOffsetType);
    RestoreOrStoreFormPos(&dialog, true);
    const bool ok = dialog.exec() == QDialog::Accepted;
    // The caller's variables stay untouched on cancel, so they must not be read unless the result
    // is true.
    if (ok) {
        GotoLastHexMode = dialog.HexMode();
        GotoLastPosition = dialog.Position();
        GotoLastType = dialog.GotoType();
        GotoLastOffsetType = dialog.OffsetType();
        position = GotoLastPosition;
        type = GotoLastType;
        offsetType = GotoLastOffsetType;
    }
    RestoreOrStoreFormPos(&dialog, false);
    return ok;
}
