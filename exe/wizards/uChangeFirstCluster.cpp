/*
 * Shows a modal dialog listing a file's candidate first clusters beside the bytes found at the
 * selected one, and writes the choice into the caller's TFile. Selecting a row reads the data
 * through a copy made in FirstBytes; when the preview may change, the caller's file is also
 * switched to that row for the moment. After exec the result decides: OK commits the selected row,
 * and cancelling puts back the value noted just before. Two globals carry the tick box and the
 * last answer over to later calls.
 */
#include "exe/wizards/uChangeFirstCluster.h"

#include <QCheckBox>
#include <QDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/catalog/e_uFileSystems.h"
#include "engine/recovery/e_uFileWriter.h"
#include "engine/base/e_uReaderTable.h"
#include "foundation/gui/uFormPos.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uLanguage.h"

bool ChangeFirstClusterDontShow = false;
// Stays 0 until the dialog has been shown once.
int ChangeFirstClusterLastResult = 0;

namespace {

// The first 512 bytes a recovery from `candidate` would read, as hex and text.
QString FirstBytes(const TFile& file, int64_t candidate)
{
    // Works on a copy, so looking at a candidate does not move the caller's file to it.
    TFile probe = file;
    probe.FileInfo.FirstCluster = candidate;
    TByteDynArray data;
    // Reads no more than the file holds: 100 bytes for a 100-byte file, 512 for a larger one, and
    // 0 for a negative size.
    ReadFileData(data, probe, ADS_UNNAMED, 0, std::min<int64_t>(512, std::max<int64_t>(file.FileInfo.aSize, 0)));
    QString text;
    for (size_t row = 0; row < data.size(); row += 8) {
        // Eight bytes at three characters each need 24 plus the terminator, which fits.
        char hex[40] = {};
        std::string chars;
        int at = 0;
        // Runs over the full row even past the end of the data, so the blanks keep the text column
        // aligned. 100 bytes give 13 rows, the last with 4 bytes and 4 blanks.
        for (size_t i = row; i < row + 8; ++i) {
            if (i < data.size()) {
                at += std::snprintf(hex + at, sizeof hex - at, "%02X ", data[i]);
                chars += data[i] >= 32 && data[i] <= 126 ? char(data[i]) : '.';
            } else {
                at += std::snprintf(hex + at, sizeof hex - at, "   ");
            }
        }
        text += QString::fromLatin1(hex) + QStringLiteral(" ") + QString::fromStdString(chars) + QStringLiteral("\n");
    }
    return text;
}

std::string LangOr(const std::string& text, const char* fallback) { return text.empty() ? fallback : text; }

}  // namespace

int ShowChangeFirstCluster(TFile& file, bool dontShowSensitive, bool canChangePreview)
{
    // With one candidate or none there is nothing to choose; file and both globals stay as they
    // are.
    if (file.FileInfo.FirstClusters.size() <= 1 || (dontShowSensitive && ChangeFirstClusterDontShow))
        return ChangeFirstClusterLastResult;
    QDialog dialog;
    dialog.setObjectName(QStringLiteral("fChangeFirstCluster"));
    dialog.setWindowTitle(QString::fromStdString(
        FormatLang(LangOr(Lang_s_ChangeFirstCluster[0], "Beginning of file %s"), file.FileInfo.strName)));
    dialog.resize(473, 323);
    auto* layout = new QVBoxLayout(&dialog);
    auto* row = new QHBoxLayout;
    auto* lbClusters = new QListWidget(&dialog);
    lbClusters->setFixedWidth(129);
    auto* dgData = new QPlainTextEdit(&dialog);
    dgData->setReadOnly(true);
    dgData->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    row->addWidget(lbClusters);
    row->addWidget(dgData, 1);
    auto* captions = new QHBoxLayout;
    auto* lblFileBeginning = new QLabel(QString::fromStdString(LangOr(Lang_s_ChangeFirstCluster[2], "Beginning of the file")), &dialog);
    lblFileBeginning->setFixedWidth(129);
    captions->addWidget(lblFileBeginning);
    captions->addWidget(new QLabel(QString::fromStdString(LangOr(Lang_s_ChangeFirstCluster[3], "Content from there")), &dialog), 1);
    layout->addLayout(captions);
    layout->addLayout(row, 1);
    auto* cbDontShow = new QCheckBox(QString::fromStdString(LangOr(Lang_s_ChangeFirstCluster[1], "Don't show in this session")), &dialog);
    cbDontShow->setChecked(ChangeFirstClusterDontShow);
    // The tick box and Save All are offered only to callers that pass dontShowSensitive.
    cbDontShow->setVisible(dontShowSensitive);
    layout->addWidget(cbDontShow);
    auto* buttons = new QHBoxLayout;
    auto* btnSaveAll = new QPushButton(QString::fromStdString(LangOr(Lang_e_Controls[4], "Save All")), &dialog);
    auto* btnOk = new QPushButton(QString::fromStdString(LangOr(Lang_e_Controls[0], "Ok")), &dialog);
    auto* btnCancel = new QPushButton(QString::fromStdString(LangOr(Lang_e_Controls[1], "Cancel")), &dialog);
    btnSaveAll->setVisible(dontShowSensitive);
    btnOk->setDefault(true);
    buttons->addStretch(1);
    for (QPushButton* b : {btnSaveAll, btnOk, btnCancel}) buttons->addWidget(b);
    layout->addLayout(buttons);

    // The file's current candidate is shown first; the choice is applied
    // only on OK, so Cancel leaves the file as it was.
    int current = 0;
    for (size_t i = 0; i < file.FileInfo.FirstClusters.size(); ++i) {
        const int64_t c = file.FileInfo.FirstClusters[i];
        // Twelve hex digits padded with zeros: cluster 0x1A2B is listed as 000000001A2B.
        lbClusters->addItem(QStringLiteral("%1").arg(qulonglong(c), 12, 16, QLatin1Char('0')).toUpper());
        if (c == file.FileInfo.FirstCluster) current = int(i);
    }
    QObject::connect(lbClusters, &QListWidget::currentRowChanged, &dialog, [&](int r) {
        // Qt reports row -1 when no item is current, which must not be used as an index.
        if (r < 0) return;
        dgData->setPlainText(FirstBytes(file, file.FileInfo.FirstClusters[size_t(r)]));
        if (canChangePreview && OnChangePreview) {
            file.FileInfo.FirstCluster = file.FileInfo.FirstClusters[size_t(r)];
            OnChangePreview();
        }
    });
    // Selected after the connection is made, so the first row shown fills the byte view through
    // the same handler.
    lbClusters->setCurrentRow(current);
    // Starts as cancelled: the close box and Escape set no result and so count as Cancel.
    int result = SAVE_CANCELLED;
    QObject::connect(btnSaveAll, &QPushButton::clicked, &dialog, [&] {
        result = SAVE_ALL_CANDIDATES;
        dialog.accept();
    });
    QObject::connect(btnOk, &QPushButton::clicked, &dialog, [&] {
        result = 1;
        dialog.accept();
    });
    QObject::connect(btnCancel, &QPushButton::clicked, &dialog, [&] { dialog.reject(); });
    const int64_t before = file.FileInfo.FirstCluster;
    RestoreOrStoreFormPos(&dialog, true);
    dialog.exec();
    RestoreOrStoreFormPos(&dialog, false);
    if (result == 1 && lbClusters->currentRow() >= 0)
        file.FileInfo.FirstCluster = file.FileInfo.FirstClusters[size_t(lbClusters->currentRow())];
    else if (result == SAVE_CANCELLED)
        file.FileInfo.FirstCluster = before;
    // The tick is kept whichever way the dialog was closed, but only if the box was visible to the
    // user.
    if (dontShowSensitive) ChangeFirstClusterDontShow = cbDontShow->isChecked();
    ChangeFirstClusterLastResult = result;
    return result;
}
