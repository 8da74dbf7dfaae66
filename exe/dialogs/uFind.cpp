/*
 * Collects search criteria in a dialog and tests catalog entries against them. FindClick copies
 * the controls to the saved settings and to the shared FindData before the dialog is accepted;
 * IsFindMatch then checks an entry in stages: the name first, then, with the advanced part on,
 * attributes, size and date. Cancelling leaves FindData and the search settings as they were. A
 * second small dialog runs the search work from a timer on the GUI thread, so its Cancel button
 * reacts only while that work lets messages through.
 */
#include "exe/dialogs/uFind.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QScreen>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <limits>

#include "engine/catalog/e_uFiles.h"
#include "foundation/gui/uFormPos.h"
#include "foundation/gui/uDrawing.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uLanguage.h"
#include "foundation/uMessageLoop.h"
#include "foundation/uSettings.h"

// Criteria of the last accepted dialog, written by FindClick and read by GetFindText and the
// one-argument IsFindMatch. Before the first search the empty Text puts no limit on names.
TFilledData FindData;

namespace {

// An empty language entry gives way to the English fallback, so no control ends up without a
// caption.
QString LangText(const std::string& text, const char* fallback)
{
    return text.empty() ? QString::fromUtf8(fallback) : QString::fromStdString(text);
}

// Set while ShowFindFile runs its dialog, to refuse a second one. A QPointer turns null when the
// dialog is destroyed, so it does not dangle even if an exception leaves ShowFindFile early.
QPointer<TfFind> OpenFind;

constexpr double WEEK_DAYS = 7.0;
// A twelfth of the average year below: 365.25 / 12 = 30.4375.
constexpr double MONTH_DAYS = 30.4375;
constexpr double YEAR_DAYS = 365.25;
// TDateTime day 0 is 1899-12-30.
const QDate DAY_ZERO(1899, 12, 30);

// Whole days on the scale of the file stamps: 1900-01-01 gives 2.0.
double DaysOf(const QDate& date) { return static_cast<double>(DAY_ZERO.daysTo(date)); }

// Matches name from ni against mask from mi and succeeds when both are used up together. Plain
// characters, '?' and sets take one name character each in the loop; a '*' tries the rest of the
// mask at each remaining position by recursion. For "abc" and "a*c", 'a' matches, then "c" is
// tried at 1, where it meets 'b' and fails, and at 2, where it fits.
bool MaskFrom(const QString& name, qsizetype ni, const QString& mask, qsizetype mi, Qt::CaseSensitivity cs, int depth)
{
    // Each run of stars can add one level, so this bounds the stack for a typed mask. A mask that
    // would need to go deeper counts as no match.
    if (depth > 64) return false;
    while (mi < mask.size()) {
        const QChar m = mask[mi];
        if (m == u'*') {
            while (mi < mask.size() && mask[mi] == u'*') ++mi;
            // A trailing star takes whatever is left of the name, even nothing.
            if (mi == mask.size()) return true;
            for (qsizetype k = ni; k <= name.size(); ++k)
                if (MaskFrom(name, k, mask, mi, cs, depth + 1)) return true;
            return false;
        }
        // From here on the mask needs a name character, so "ab" does not match "ab?".
        if (ni >= name.size()) return false;
        if (m == u'?') {
            ++ni;
            ++mi;
            continue;
        }
        if (m == u'[') {
            // A set needs at least one character between its brackets. "[]", or a '[' that is not
            // closed, fails the test below and the '[' is compared as a plain character.
            const qsizetype close = mask.indexOf(u']', mi + 1);
            if (close > mi + 1) {
                qsizetype p = mi + 1;
                const bool negate = mask[p] == u'!' || mask[p] == u'^';
                if (negate) ++p;
                const QChar c = cs == Qt::CaseSensitive ? name[ni] : name[ni].toUpper();
                bool in = false;
                for (; p < close; ++p) {
                    QChar lo = mask[p], hi = mask[p];
                    // A range needs its end before the closing bracket: in "[a-f]" lo is 'a' and
                    // hi is 'f', while "[a-]" holds the two single characters 'a' and '-'. p lands
                    // on the range's end and the loop steps past it.
                    if (p + 2 < close && mask[p + 1] == u'-') {
                        hi = mask[p + 2];
                        p += 2;
                    }
                    if (cs != Qt::CaseSensitive) {
                        lo = lo.toUpper();
                        hi = hi.toUpper();
                    }
                    if (c >= lo && c <= hi) in = true;
                }
                // Refuses a character outside a plain set or inside a negated one.
                if (in == negate) return false;
                ++ni;
                mi = close + 1;
                continue;
            }
        }
        if (QString::compare(QString(name[ni]), QString(m), cs) != 0) return false;
        ++ni;
        ++mi;
    }
    // The mask must cover the whole name: "ab" does not match "abc".
    return ni == name.size();
}

}  // namespace

bool MatchesMask(const QString& name, const QString& mask, Qt::CaseSensitivity cs)
{
    return MaskFrom(name, 0, mask, 0, cs, 0);
}

int64_t ParseSizeBound(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty()) return 0;
    int64_t value = 0;
    for (QChar c : t) {
        // One character other than a digit voids the whole text: "12a" and "-5" both give 0.
        if (c < u'0' || c > u'9') return 0;
        const int digit = c.unicode() - u'0';
        // Tested before multiplying, since signed overflow is undefined. At the last digit of
        // 9223372036854775807, value is 922337203685477580 and (max - 7) / 10 equals it, so the
        // step is allowed. With a last digit of 8 the quotient is one lower and the maximum is
        // returned.
        if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) return std::numeric_limits<int64_t>::max();
        value = value * 10 + digit;
    }
    return value;
}

const std::string& GetFindText() { return FindData.Text; }

// A chain of early refusals: an entry matches when no active criterion turns it down. Text and
// UpperText must be filled together, as FillFindData does, because an empty UpperText would be
// found in any name when case is ignored. now is a day number on the same scale as the file
// stamps.
bool IsFindMatch(const TFileInfo& file, const TFilledData& data, double now)
{
    // Entries marked as deep analysis or lost and found are refused whatever the criteria say.
    if (TFiles::IsDeepAnalyse(file) || TFiles::IsLostAndFound(file) || file.aDeepAnalyse) return false;
    if (!data.Text.empty()) {
        const QString name = QString::fromStdString(file.strName);
        const QString text = data.CaseSensitive ? QString::fromStdString(data.Text) : data.UpperText;
        // Case is ignored by upper-casing both sides, which is why the mask call below can compare
        // case-sensitively. A set like [a-z] has already become [A-Z] in UpperText.
        const QString subject = data.CaseSensitive ? name : name.toUpper();
        // Whole words means the complete name, without masks: "report" does not find "report.txt".
        // Otherwise containment is tried first, so "port" finds "Report.txt", and "*.txt" goes on
        // to the mask.
        if (data.WholeWords) {
            if (subject != text) return false;
        } else if (!subject.contains(text) && !MatchesMask(subject, text, Qt::CaseSensitive)) {
            return false;
        }
    }
    // Without the advanced part its criteria are ignored even if still ticked, so hidden and
    // system files pass.
    if (!data.Advanced) return true;
    if (file.Atributes.blnHidden && !data.Hidden) return false;
    if (file.Atributes.blnSystem && !data.System) return false;
    if (data.Size) {
        if (file.blnFolder) return false;
        const int64_t size = file.aSize;
        switch (data.SizeType) {
        case stSmall:
            if (size > FIND_SMALL_MAX) return false;
            break;
        case stNotBig:
            // Both limits are included: 102400 bytes passes here as well as under stSmall, and
            // 1048576 is the last size below stBig.
            if (size < FIND_SMALL_MAX || size > FIND_BIG_MIN) return false;
            break;
        case stBig:
            if (size <= FIND_BIG_MIN) return false;
            break;
        case stSpecify: {
            // A negative bound counts as 0. The limit is checked before KiB become bytes: 100
            // gives 102400, and a value above max / 1024 is held at the maximum. Both directions
            // below include the bound itself.
            const int64_t kib = std::max<int64_t>(data.SizeValue, 0);
            const int64_t bound =
                kib > std::numeric_limits<int64_t>::max() / 1024 ? std::numeric_limits<int64_t>::max() : kib * 1024;
            if (data.SizeSpecify == 0 && size < bound) return false;
            if (data.SizeSpecify == 1 && size > bound) return false;
            break;
        }
        }
    }
    if (data.Date) {
        const double stamp = data.DateCreated == 0   ? file.TimeStamp.dtCreated
                             : data.DateCreated == 1 ? file.TimeStamp.dtModified
                                                     : file.TimeStamp.dtAccessed;
        // A NaN or infinite time cannot be compared, so the entry is refused while a date is asked
        // for.
        if (!std::isfinite(stamp) || !std::isfinite(now)) return false;
        const double date = std::floor(stamp);
        // The stamp is cut to midnight while now keeps its time. With now at 45000.75, a stamp of
        // 44994.2 counts as 44994 and is 6.75 days away, within the week; 44993.9 counts as 44993
        // and is 7.75 away, outside it. The absolute value treats stamps in the future alike.
        const double distance = std::fabs(now - date);
        switch (data.DateType) {
        case dtLastWeek:
            if (!(distance < WEEK_DAYS)) return false;
            break;
        case dtLastMonth:
            if (!(distance < MONTH_DAYS)) return false;
            break;
        case dtLastYear:
            if (!(distance < YEAR_DAYS)) return false;
            break;
        case dtSpecify:
            // Both end days count in full: with DateTo at 45000, a file stamped 45000.9 still
            // passes.
            if (date < std::floor(data.DateFrom) || date > std::floor(data.DateTo)) return false;
            break;
        }
    }
    return true;
}

// ---- Dialog ----

TfFind::TfFind(const QString& place, QWidget* parent) : QDialog(parent), FPlace(place)
{
    setObjectName(QStringLiteral("fFind"));
    auto* layout = new QVBoxLayout(this);
    lblText = new QLabel(this);
    cmbText = new QComboBox(this);
    cmbText->setEditable(true);
    // Enter adds no item by itself; the history grows through AddComboBoxHistory in FindClick.
    cmbText->setInsertPolicy(QComboBox::NoInsert);
    cbCaseSensitive = new QCheckBox(this);
    cbWholeWords = new QCheckBox(this);
    layout->addWidget(lblText);
    layout->addWidget(cmbText);
    layout->addWidget(cbCaseSensitive);
    layout->addWidget(cbWholeWords);

    gbProperties = new QGroupBox(this);
    auto* props = new QVBoxLayout(gbProperties);
    cbHidden = new QCheckBox(gbProperties);
    cbSystem = new QCheckBox(gbProperties);
    props->addWidget(cbHidden);
    props->addWidget(cbSystem);
    // The advanced choices in two columns, so that the dialog stays low enough for small screens.
    auto* advanced = new QHBoxLayout;
    auto* advancedLeft = new QVBoxLayout;
    advancedLeft->addWidget(gbProperties);
    advanced->addLayout(advancedLeft);
    layout->addLayout(advanced);

    gbSize = new QGroupBox(this);
    auto* size = new QGridLayout(gbSize);
    cbSize = new QCheckBox(gbSize);
    rbtnSmall = new QRadioButton(gbSize);
    rbtnNotBig = new QRadioButton(gbSize);
    rbtnBig = new QRadioButton(gbSize);
    rbtnSpecifySize = new QRadioButton(gbSize);
    cmbAtLeast = new QComboBox(gbSize);
    // Empty items hold the places that ChangeLanguage fills by index.
    cmbAtLeast->addItems({QString(), QString()});
    edSize = new QLineEdit(gbSize);
    // Eighteen digits fit an int64_t, so ParseSizeBound does not saturate on this edit; the
    // conversion to bytes in IsFindMatch still can.
    edSize->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,18}")), edSize));
    size->addWidget(cbSize, 0, 0, 1, 3);
    size->addWidget(rbtnSmall, 1, 0, 1, 3);
    size->addWidget(rbtnNotBig, 2, 0, 1, 3);
    size->addWidget(rbtnBig, 3, 0, 1, 3);
    size->addWidget(rbtnSpecifySize, 4, 0);
    size->addWidget(cmbAtLeast, 4, 1);
    size->addWidget(edSize, 4, 2);
    advancedLeft->addWidget(gbSize);
    advancedLeft->addStretch(1);

    gbDate = new QGroupBox(this);
    auto* date = new QGridLayout(gbDate);
    cbDate = new QCheckBox(gbDate);
    cmbCreated = new QComboBox(gbDate);
    cmbCreated->addItems({QString(), QString(), QString()});
    rbtnLastWeek = new QRadioButton(gbDate);
    rbtnLastMonth = new QRadioButton(gbDate);
    rbtnLastYear = new QRadioButton(gbDate);
    rbtnSpecifyDate = new QRadioButton(gbDate);
    lblFrom = new QLabel(gbDate);
    lblTo = new QLabel(gbDate);
    dtpFrom = new QDateEdit(QDate::currentDate(), gbDate);
    dtpTo = new QDateEdit(QDate::currentDate(), gbDate);
    dtpFrom->setCalendarPopup(true);
    dtpTo->setCalendarPopup(true);
    date->addWidget(cbDate, 0, 0);
    date->addWidget(cmbCreated, 0, 1, 1, 3);
    date->addWidget(rbtnLastWeek, 1, 0, 1, 4);
    date->addWidget(rbtnLastMonth, 2, 0, 1, 4);
    date->addWidget(rbtnLastYear, 3, 0, 1, 4);
    date->addWidget(rbtnSpecifyDate, 4, 0, 1, 4);
    date->addWidget(lblFrom, 5, 0);
    date->addWidget(dtpFrom, 5, 1);
    date->addWidget(lblTo, 5, 2);
    date->addWidget(dtpTo, 5, 3);
    advanced->addWidget(gbDate, 0, Qt::AlignTop);

    auto* buttons = new QHBoxLayout;
    btnAdvanced = new QPushButton(this);
    btnFind = new QPushButton(this);
    btnFind->setDefault(true);
    btnCancel = new QPushButton(this);
    btnHelp = new QPushButton(this);
    buttons->addWidget(btnAdvanced);
    buttons->addStretch(1);
    buttons->addWidget(btnFind);
    buttons->addWidget(btnCancel);
    buttons->addWidget(btnHelp);
    layout->addLayout(buttons);
    // Ties the dialog's size to its layout, so it grows and shrinks as SetAdvanced shows or hides
    // the groups.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(btnAdvanced, &QPushButton::clicked, this, [this] { SetAdvanced(!FAdvanced); });
    connect(btnFind, &QPushButton::clicked, this, [this] { FindClick(); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnHelp, &QPushButton::clicked, this, [] { ShowHelpTopic("using_search"); });
    AddHelpKey(this, [] { return std::string("using_search"); });
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{cbSize, cbDate, rbtnSmall, rbtnNotBig, rbtnBig,
                                                                       rbtnSpecifySize, rbtnLastWeek, rbtnLastMonth,
                                                                       rbtnLastYear, rbtnSpecifyDate})
        connect(b, &QAbstractButton::toggled, this, [this] { UpdateEnabled(); });
    // The dialog is still hidden here, so the SetAdvanced calls inside these two do not try to
    // move it.
    ChangeLanguage();
    TransferSettings(true);
    cmbText->setFocus();
}

// Can be called again at run time, as it changes captions and none of the user's choices. It ends
// in SetAdvanced because that button's caption depends on the current state.
void TfFind::ChangeLanguage()
{
    setWindowTitle(LangText(FormatLang(Lang_FindFile[25].empty() ? std::string("Find in %s") : Lang_FindFile[25],
                                       FPlace.toStdString()),
                            "Find File"));
    lblText->setText(LangText(Lang_FindFile[3], "Part of filename or full filename:"));
    cbCaseSensitive->setText(LangText(Lang_FindFile[4], "Case sensitive"));
    cbWholeWords->setText(LangText(Lang_FindFile[5], "Whole words only"));
    cbHidden->setText(LangText(Lang_FindFile[6], "Search in Hidden files"));
    cbSystem->setText(LangText(Lang_FindFile[7], "Search in System files"));
    cbSize->setText(LangText(Lang_FindFile[8], "Search by Size"));
    rbtnSmall->setText(LangText(Lang_FindFile[9], "Small (less than 100 KB)"));
    rbtnNotBig->setText(LangText(Lang_FindFile[10], "Not Big (less than 1 MB)"));
    rbtnBig->setText(LangText(Lang_FindFile[11], "Big (more than 1 MB)"));
    rbtnSpecifySize->setText(LangText(Lang_FindFile[12], "Specify a size (in KB)"));
    cmbAtLeast->setItemText(0, LangText(Lang_FindFile[13], "at Least"));
    cmbAtLeast->setItemText(1, LangText(Lang_FindFile[14], "at Most"));
    cbDate->setText(LangText(Lang_FindFile[15], "Search by Date"));
    cmbCreated->setItemText(0, LangText(Lang_FindFile[16], "Created"));
    cmbCreated->setItemText(1, LangText(Lang_FindFile[17], "Modified"));
    cmbCreated->setItemText(2, LangText(Lang_FindFile[18], "Accessed"));
    rbtnLastWeek->setText(LangText(Lang_FindFile[19], "Last Week"));
    rbtnLastMonth->setText(LangText(Lang_FindFile[20], "Last Month"));
    rbtnLastYear->setText(LangText(Lang_FindFile[21], "Last Year"));
    rbtnSpecifyDate->setText(LangText(Lang_FindFile[22], "Specify a date"));
    lblFrom->setText(LangText(Lang_FindFile[23], "from"));
    lblTo->setText(LangText(Lang_FindFile[24], "to"));
    btnFind->setText(LangText(Lang_e_Controls[15], "Find"));
    btnCancel->setText(LangText(Lang_e_Controls[1], "Cancel"));
    btnHelp->setText(LangText(Lang_e_Controls[2], "Help"));
    SetAdvanced(FAdvanced);
}

void TfFind::SetAdvanced(bool value)
{
    FAdvanced = value;
    btnAdvanced->setText(value ? LangText(Lang_FindFile[2], "Advanced") + QStringLiteral(" <<")
                               : LangText(Lang_FindFile[1], "Advanced") + QStringLiteral(" >>"));
    gbProperties->setVisible(value);
    gbSize->setVisible(value);
    gbDate->setVisible(value);
    // Grown while shown: moved up as far as needed to keep its buttons on the screen.
    if (!isVisible()) return;
    // Applies the pending layout now; otherwise the frame measured below could still have its old
    // height.
    layout()->activate();
    const QScreen* shown = screen();
    if (!shown) return;
    const QRect available = shown->availableGeometry();
    const QRect frame = frameGeometry();
    // With the frame's bottom at 1100, the screen's at 1040 and y at 300, the dialog moves up by
    // 60 to 240. A dialog too tall for the screen stops at the top edge.
    if (frame.bottom() > available.bottom())
        move(x(), std::max(available.top(), y() - (frame.bottom() - available.bottom())));
}

void TfFind::UpdateEnabled()
{
    const bool size = cbSize->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{rbtnSmall, rbtnNotBig, rbtnBig, rbtnSpecifySize}) w->setEnabled(size);
    // The detail controls need both the group's box and its "specify" button.
    const bool specifySize = size && rbtnSpecifySize->isChecked();
    cmbAtLeast->setEnabled(specifySize);
    edSize->setEnabled(specifySize);
    const bool date = cbDate->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{rbtnLastWeek, rbtnLastMonth, rbtnLastYear, rbtnSpecifyDate, cmbCreated})
        w->setEnabled(date);
    const bool specifyDate = date && rbtnSpecifyDate->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{dtpFrom, dtpTo, lblFrom, lblTo}) w->setEnabled(specifyDate);
}

void TfFind::TransferSettings(bool toControls)
{
    QRadioButton* sizes[] = {rbtnSmall, rbtnNotBig, rbtnBig, rbtnSpecifySize};
    QRadioButton* dates[] = {rbtnLastWeek, rbtnLastMonth, rbtnLastYear, rbtnSpecifyDate};
    if (toControls) {
        SetAdvanced(SettingFindAdvanced);
        cmbText->setEditText(QString::fromStdString(SettingFindText));
        cbCaseSensitive->setChecked(SettingFindCaseSensitive);
        cbWholeWords->setChecked(SettingFindWholeWords);
        cbHidden->setChecked(SettingFindHiddenFiles);
        cbSystem->setChecked(SettingFindSystemFiles);
        cbSize->setChecked(SettingFindBySize);
        // Saved numbers are clamped before they serve as an index, so an out-of-range setting
        // picks the nearest choice: 7 becomes 3.
        sizes[std::clamp(SettingFindSizeType, 0, 3)]->setChecked(true);
        cmbAtLeast->setCurrentIndex(std::clamp(SettingFindSizeAtLeast, 0, 1));
        edSize->setText(QString::number(std::clamp(SettingFindSizeSpecify, 0, 32767)));
        cbDate->setChecked(SettingFindByDate);
        cmbCreated->setCurrentIndex(std::clamp(SettingFindDateCreated, 0, 2));
        dates[std::clamp(SettingFindDateType, 0, 3)]->setChecked(true);
        // setChecked signals only a change, so settings equal to the initial state would leave the
        // controls' enabling undone without this call.
        UpdateEnabled();
        return;
    }
    SettingFindAdvanced = FAdvanced;
    SettingFindText = cmbText->currentText().trimmed().toStdString();
    SettingFindCaseSensitive = cbCaseSensitive->isChecked();
    SettingFindWholeWords = cbWholeWords->isChecked();
    SettingFindHiddenFiles = cbHidden->isChecked();
    SettingFindSystemFiles = cbSystem->isChecked();
    SettingFindBySize = cbSize->isChecked();
    // The array follows the order of TSizeType, and dates that of TDateType, so the stored index
    // brings back the same button on loading.
    for (int k = 0; k < 4; ++k)
        if (sizes[k]->isChecked()) SettingFindSizeType = k;
    SettingFindSizeAtLeast = cmbAtLeast->currentIndex();
    // Capped at the 32767 that loading accepts. FillFindData reads the edit itself, so the search
    // is not held to this cap.
    SettingFindSizeSpecify = static_cast<int32_t>(std::min<int64_t>(ParseSizeBound(edSize->text()), 32767));
    SettingFindByDate = cbDate->isChecked();
    SettingFindDateCreated = cmbCreated->currentIndex();
    for (int k = 0; k < 4; ++k)
        if (dates[k]->isChecked()) SettingFindDateType = k;
}

// Reads the controls without changing them or the settings. Criteria of a hidden advanced part are
// copied too; Advanced tells IsFindMatch to skip them.
void TfFind::FillFindData(TFilledData& data) const
{
    data.Text = cmbText->currentText().trimmed().toStdString();
    data.UpperText = QString::fromStdString(data.Text).toUpper();
    data.CaseSensitive = cbCaseSensitive->isChecked();
    data.WholeWords = cbWholeWords->isChecked();
    data.Hidden = cbHidden->isChecked();
    data.System = cbSystem->isChecked();
    data.Advanced = FAdvanced;
    data.Size = cbSize->isChecked();
    data.SizeType = rbtnNotBig->isChecked() ? stNotBig : rbtnBig->isChecked() ? stBig : rbtnSpecifySize->isChecked() ? stSpecify : stSmall;
    data.SizeSpecify = cmbAtLeast->currentIndex();
    data.SizeValue = ParseSizeBound(edSize->text());
    data.Date = cbDate->isChecked();
    data.DateCreated = cmbCreated->currentIndex();
    data.DateType = rbtnLastMonth->isChecked() ? dtLastMonth : rbtnLastYear->isChecked() ? dtLastYear : rbtnSpecifyDate->isChecked() ? dtSpecify : dtLastWeek;
    data.DateFrom = DaysOf(dtpFrom->date());
    data.DateTo = DaysOf(dtpTo->date());
}

void TfFind::FindClick()
{
    const QString text = cmbText->currentText().trimmed();
    // Newest text first, without duplicates.
    cmbText->setEditText(text);
    AddComboBoxHistory(cmbText);
    // Settings and FindData are complete before accept ends exec, so the caller of ShowFindFile
    // can search at once.
    TransferSettings(false);
    FillFindData(FindData);
    accept();
}

int ShowFindFile(const QString& place, QWidget* parent)
{
    if (OpenFind) return QDialog::Rejected;
    TfFind dialog(place, parent);
    OpenFind = &dialog;
    RestoreOrStoreFormPos(&dialog, true);
    // exec runs its own event loop, in which a second call can arrive; OpenFind is set before it
    // for that reason.
    const int result = dialog.exec();
    RestoreOrStoreFormPos(&dialog, false);
    OpenFind = nullptr;
    return result;
}

// ---- Progress ----

TfSearchProgress::TfSearchProgress(const QString& text, std::function<void()> onCancel,
                                   std::function<void()> onRunCode, QWidget* parent)
    : QDialog(parent), FOnCancel(std::move(onCancel)), FOnRunCode(std::move(onRunCode))
{
    setObjectName(QStringLiteral("fSearchProgress"));
    setStyleSheet(QStringLiteral("QDialog { background: #F5F6F7; border: 1px solid #D9D9D9 }"));
    auto* layout = new QVBoxLayout(this);
    lblHeader = new QLabel(this);
    const QString t = text.trimmed();
    lblHeader->setText(t.isEmpty() ? LangText(Lang_StatusBar[4], "Searching...")
                                   : QString::fromStdString(FormatLang(
                                         Lang_StatusBar[5].empty() ? std::string("Searching for \"%s\"...") : Lang_StatusBar[5],
                                         t.toStdString())));
    btnCancel = new QPushButton(LangText(Lang_e_Controls[1], "Cancel"), this);
    layout->addWidget(lblHeader);
    layout->addWidget(btnCancel, 0, Qt::AlignRight);
    connect(btnCancel, &QPushButton::clicked, this, [this] {
        if (FOnCancel) FOnCancel();
        ProcessMessages();
    });
    if (parent) {
        // The size must be settled before centring. An owner at left 100 and 800 wide with a 300
        // wide window gives 100 + (800 - 300) / 2 = 350.
        adjustSize();
        const QRect o = parent->frameGeometry();
        move(o.left() + (o.width() - width()) / 2, o.top() + (o.height() - height()) / 2);
    }
}

void TfSearchProgress::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A dialog can be shown more than once; the flag keeps the work from starting again.
    if (FStarted) return;
    FStarted = true;
    // Run straight from here, the work would hold up the event loop that exec is about to enter.
    // The timer lets that loop start first, and with this as its context it is dropped if the
    // window is destroyed earlier.
    QTimer::singleShot(1, this, [this] {
        // The window closes however the search ends.
        const auto close = qScopeGuard([this] { accept(); });
        if (FOnRunCode) FOnRunCode();
    });
}

// Blocks until the window has closed, so it must be called from the GUI thread.
void ShowSearchProgress(QWidget* owner, const QString& text, std::function<void()> onCancel,
                        std::function<void()> onRunCode)
{
    TfSearchProgress window(text, std::move(onCancel), std::move(onRunCode), owner);
    window.exec();
}
