// The Details and Data Streams pages of the properties window.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QScopeGuard>
#include <QSplitter>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstring>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFileSystems.h"
#include "engine/recovery/e_uFileWriter.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/sectors/e_uReadSectors.h"
#include "exe/hexview/uBinHex.h"
#include "exe/hexview/uGoTo.h"
#include "exe/properties/uProperties.h"
#include "exe/properties/uPropertiesTexts.h"
#include "foundation/gui/uProgressDialog.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uFunctions.h"
#include "foundation/uMessageHook.h"
#include "foundation/uSettings.h"

namespace {

// The dialog asks by itself before an existing file is replaced, and returns an empty string when
// the user cancels. SaveStreamClick takes that empty string as the end of the save.
QString ChooseStreamFile(QWidget* parent, const QString& suggested)
{
    return QFileDialog::getSaveFileName(parent, PropText(ptSaveStreamHint), suggested, PropText(ptStreamFilter));
}

}  // namespace

// Called by SaveStreamClick in place of a direct dialog call, so another chooser can be assigned
// here. A replacement has to ask about overwriting itself, because SaveStream passes CanReplace as
// true. An empty function turns saving from the window off.
std::function<QString(QWidget*, const QString&)> OnChooseStreamFile = ChooseStreamFile;

// Creates the page but does not add it to the tabs: FillStreams does that once it has found
// streams. The upper pane holds the list, its "none found" label and the system filter, and the
// lower one the viewer with its toolbar.
void TfProperties::BuildStreamsPage()
{
    tsADS = new QWidget(this);
    auto* v = new QVBoxLayout(tsADS);
    auto* splitter = new QSplitter(Qt::Vertical, tsADS);
    auto* top = new QWidget(splitter);
    auto* tv = new QVBoxLayout(top);
    tv->setContentsMargins(0, 0, 0, 0);
    lvADS = new QTreeWidget(top);
    lvADS->setRootIsDecorated(false);
    lvADS->setHeaderLabels({PropText(ptStreamId), PropText(ptStreamName), PropText(ptStreamSize), PropText(ptStreamType)});
    // itemEntered, which sets the tooltips below, is emitted only while mouse tracking is on.
    lvADS->setMouseTracking(true);
    stNoADS = new QLabel(PropText(ptNoStreams), top);
    cbShowSystemADS = new QCheckBox(PropText(ptShowSystemStreams), top);
    // Set before the toggled signal is connected, so restoring the setting neither writes it back
    // nor fills the list.
    cbShowSystemADS->setChecked(SettingPropertiesSystemAttributes);
    tv->addWidget(lvADS, 1);
    tv->addWidget(stNoADS);
    tv->addWidget(cbShowSystemADS);
    auto* bottom = new QWidget(splitter);
    auto* bv = new QVBoxLayout(bottom);
    bv->setContentsMargins(0, 0, 0, 0);
    pnADSMenu = new QWidget(bottom);
    auto* menu = new QHBoxLayout(pnADSMenu);
    menu->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QToolBar(pnADSMenu);
    actADSGoTo = bar->addAction(PropText(ptGoto));
    actADSSave = bar->addAction(PropText(ptSaveStream));
    actADSSave->setToolTip(PropText(ptSaveStreamHint));
    actADSSave->setEnabled(false);
    cmbADSEncoding = new QComboBox(pnADSMenu);
    menu->addWidget(bar);
    menu->addStretch(1);
    menu->addWidget(cmbADSEncoding);
    ADSViewer = new TATBinHex(bottom);
    ADSViewer->TextColorBackOffset = QColor(0xF5, 0xF6, 0xF7);
    ADSViewer->TextColorLines = QColor(0xF7, 0xF6, 0xF5);
    ADSViewer->lngByte = QString::fromStdString(Lang_s_Goto[9]);
    ADSViewer->lngSector = QString::fromStdString(Lang_s_Goto[10]);
    ADSViewer->lngFromStart = QString::fromStdString(Lang_s_Goto[11]);
    // The viewer holds no stream of its own: it asks for bytes through this callback, which reads
    // whichever stream is selected at that moment. The selection must therefore be in place before
    // the viewer is opened.
    ADSViewer->OnReadBuffer = [this](uint8_t* b, int32_t c, uint32_t& r, int64_t p) { return ReadStreamBuffer(b, c, r, p); };
    ADSViewer->FillEncodingsList(cmbADSEncoding, QStringLiteral("--------------------"));
    ADSViewer->setContextMenuPolicy(Qt::ActionsContextMenu);
    // The same QAction objects serve the toolbar and both context menus, so enabling or disabling
    // one changes it everywhere.
    ADSViewer->addActions({actADSGoTo, actADSSave});
    lvADS->setContextMenuPolicy(Qt::ActionsContextMenu);
    lvADS->addAction(actADSSave);
    bv->addWidget(pnADSMenu);
    bv->addWidget(ADSViewer, 1);
    v->addWidget(splitter);
    // Nothing is selected yet, so the page starts with the viewer closed and its toolbar hidden.
    ShowStreamData(false);

    // The choice goes to the shared setting, so a window built later starts with the same filter.
    connect(cbShowSystemADS, &QCheckBox::toggled, this, [this](bool on) {
        SettingPropertiesSystemAttributes = on;
        FillStreamList();
    });
    connect(lvADS, &QTreeWidget::itemSelectionChanged, this, [this] {
        actADSSave->setEnabled(SelectedStream() >= 0);
        ShowStreamData(SelectedStream() >= 0);
    });
    connect(lvADS, &QTreeWidget::itemEntered, this, [this](QTreeWidgetItem* row, int column) {
        // The row carries its index in ADS, since its place in the list differs once system
        // streams are hidden. The range test covers a missing row and an index past the end.
        const int32_t i = row ? row->data(0, Qt::UserRole).toInt() : -1;
        if (i < 0 || size_t(i) >= ADS.size()) return;
        // The column shows the type in hexadecimal and the tooltip gives it in decimal: 0x80 in
        // the cell, 128 in the tooltip.
        if (column == 0) row->setToolTip(0, QString::number(ADS[size_t(i)].aType));
        else if (column == 2 && ADS[size_t(i)].aSize >= 1024)
            row->setToolTip(2, QString::fromStdString(FormatSizeInBytes(ADS[size_t(i)].aSize)));
    });
    connect(actADSSave, &QAction::triggered, this, [this] { SaveStreamClick(); });
    connect(actADSGoTo, &QAction::triggered, this, [this] {
        if (!ADSViewer->isVisible()) return;
        int64_t position = 0;
        TGotoType type = gtByte;
        TGotoOffsetType offset = gotAbsolute;
        // The three values are filled in by the dialog and used only if it was accepted. Any
        // offset type other than gotAbsolute makes the jump a relative one.
        if (!ShowGoTo(position, type, offset, this)) return;
        const bool absolute = offset == gotAbsolute;
        if (type == gtSector) ADSViewer->GoToSector(position, true, absolute);
        else if (type == gtLine) ADSViewer->GoToLine(position, true, absolute);
        else ADSViewer->GoToByte(position, true, absolute);
    });
    connect(cmbADSEncoding, &QComboBox::currentIndexChanged, this, [this](int i) { ADSViewer->EncodingListChange(i); });
}

// ---- Details ---------------------------------------------------------------------------

void TfProperties::FillDetailsOnDemand()
{
    // Details are collected at the first call that finds a file. The File group below is added
    // each time, so a filled tree is never empty and later calls stop here; without a current file
    // the tree stays empty and the next call tries again.
    if (lvDetails->topLevelItemCount() > 0) return;
    const TFile* file = GetCurrentFile();
    if (!file) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The guard restores the cursor on every way out, an exception from OnGetDetails included.
    const auto cursor = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
    QTreeWidgetItem* group = nullptr;
    if (OnGetDetails && FPropertiesInfo.PropertiesObject != poFileByBuffer) {
        TDetails details;
        OnGetDetails(FPropertiesInfo.FileNumber, details);
        for (const TDetail& d : details) {
            // A plain detail that comes before any group opens a group under its own caption and
            // is then added to it as a row. With "Width" = "640" first, the tree gets a group
            // "Width" holding the row "Width", "640", and the plain details after it join that
            // group until the next heading.
            if (d.IsGroup || !group) {
                group = new QTreeWidgetItem(lvDetails, {QString::fromStdString(d.Caption)});
                group->setFirstColumnSpanned(true);
                if (d.IsGroup) continue;
            }
            new QTreeWidgetItem(group, {QString::fromStdString(d.Caption), QString::fromStdString(d.Value)});
        }
    }
    const TFileInfo& f = file->FileInfo;
    auto* general = new QTreeWidgetItem(lvDetails, {PropText(ptFileGroup)});
    general->setFirstColumnSpanned(true);
    const std::pair<TPropText, std::string> rows[] = {
        {ptDetailName, f.strName},
        {ptDetailType, Files.GetType(f.strName)},
        {ptDetailLocation, FPropertiesInfo.Location},
        {ptDetailCreated, FormatFileDate("c", f.TimeStamp.dtCreated)},
        {ptDetailModified, FormatFileDate("c", f.TimeStamp.dtModified)},
        {ptDetailSize, FormatSize(f.aSize)}};
    for (const auto& [caption, value] : rows)
        new QTreeWidgetItem(general, {PropText(caption), QString::fromStdString(value)});
    // Expanding comes before the column is sized, because the tree measures only rows that are not
    // hidden in a collapsed group.
    lvDetails->expandAll();
    // The names of the properties whole ("Dimensions", not "Dimen..."); the values take the rest.
    lvDetails->resizeColumnToContents(0);
    // A value cut off by the column width can still be read whole in its tooltip.
    for (int i = 0; i < lvDetails->topLevelItemCount(); ++i)
        for (int k = 0; k < lvDetails->topLevelItem(i)->childCount(); ++k)
            lvDetails->topLevelItem(i)->child(k)->setToolTip(1, lvDetails->topLevelItem(i)->child(k)->text(1));
}

// ---- Data streams ----------------------------------------------------------------------

void TfProperties::FillStreams()
{
    const TFile* file = GetCurrentFile();
    if (!file) return;
    const TFileInfo& f = file->FileInfo;
    // The drive number is used as an index into Drives.List just below, so it has to be checked
    // first.
    if (Drives.IsWrongNumber(f.aDriveNumber)) return;
    const TFileSystemReader* reader = GetFileSystemReader(Drives.List[size_t(f.aDriveNumber)].FileSystem);
    if (!reader || !reader->FillADS) return;
    // For an object opened as poFile no streams are looked up when it came from deep analysis,
    // when its first cluster is negative (CLUSTER_NTFS_UNKNOWN_MFT excepted), or when its parent
    // is lost and found. The page is then not added at all.
    if (FPropertiesInfo.PropertiesObject == poFile &&
        (f.aDeepAnalyse || (f.FirstCluster < 0 && f.FirstCluster != CLUSTER_NTFS_UNKNOWN_MFT) ||
         file->ParentCluster == CLUSTER_LOST_AND_FOUND))
        return;
    // Rows refer to ADS by index, so the list must be rebuilt after this vector changes;
    // FillStreamList does that below.
    ADS.clear();
    FillADS(*file, ADS);
    // Tested before the system filter applies: a file with nothing but system streams still gets
    // the page, which then shows the label in place of the list.
    if (ADS.empty()) return;
    pcMain->addTab(tsADS, PropText(ptDataStreams));
    FillStreamList();
}

// Gives the index in ADS, or -1 when nothing usable is selected. With a hidden system stream at
// index 0 and a named one at index 1, the first row yields 1, not 0.
int32_t TfProperties::SelectedStream() const
{
    const QList<QTreeWidgetItem*> rows = lvADS->selectedItems();
    if (rows.isEmpty()) return -1;
    const int32_t i = rows.front()->data(0, Qt::UserRole).toInt();
    return i >= 0 && size_t(i) < ADS.size() ? i : -1;
}

void TfProperties::FillStreamList()
{
    // Read before clear(), which removes the rows along with the selection.
    const int32_t kept = SelectedStream();
    lvADS->clear();
    QTreeWidgetItem* keep = nullptr;
    for (size_t i = 0; i < ADS.size(); ++i) {
        const TADS& s = ADS[i];
        if (s.IsSystem && !cbShowSystemADS->isChecked()) continue;
        auto* row = new QTreeWidgetItem(lvADS, {QStringLiteral("0x") + QString::number(s.aType, 16).toUpper(),
                                                QString::fromStdString(s.Name),
                                                QString::fromStdString(FormatSize(s.aSize)),
                                                QString::fromStdString(s.sType)});
        row->setData(0, Qt::UserRole, int(i));
        // With no earlier selection kept is -1, which matches no index, so nothing is selected
        // again.
        if (int32_t(i) == kept) keep = row;
    }
    const bool any = lvADS->topLevelItemCount() > 0;
    lvADS->setVisible(any);
    stNoADS->setVisible(!any);
    if (keep) keep->setSelected(true);
    // Called directly as well as through the selection signal, so the viewer closes when the
    // filter has hidden the stream that was open.
    ShowStreamData(SelectedStream() >= 0);
}

void TfProperties::ShowStreamData(bool show)
{
    const int32_t i = SelectedStream();
    if (show && i >= 0) {
        const TADS& s = ADS[size_t(i)];
        const TDriveInfo* drive = Drive();
        // Sectors are passed on only for streams of type 128 on a known drive. Others get 0, and
        // max() keeps a negative sector size from reaching the viewer.
        ADSViewer->SetBytesPerSector(s.aType == 128 && drive ? std::max(drive->BytesPerSector, 0) : 0);
        ADSViewer->OpenBuf(s.aSize, true);
        ADSViewer->setVisible(true);
    } else {
        ADSViewer->setVisible(false);
        ADSViewer->Close(false);
    }
    pnADSMenu->setVisible(show && i >= 0);
}

bool TfProperties::ReadStreamBuffer(uint8_t* buffer, int32_t count, uint32_t& bytesRead, int64_t position)
{
    // Cleared first, so that each failing return reports no bytes.
    bytesRead = 0;
    const int32_t i = SelectedStream();
    const TFile* file = GetCurrentFile();
    if (i < 0 || !file || count <= 0) return false;
    TByteDynArray data;
    TReadReport report;
    ReadFileData(data, *file, i, position, count, &report);
    // A stream that cannot be read shows as a read error, never as zeros.
    if (data.empty() || report.Damaged()) return false;
    // The caller's buffer holds count bytes, so a longer result is cut to that.
    const size_t n = std::min<size_t>(data.size(), size_t(count));
    std::memcpy(buffer, data.data(), n);
    // A stream shorter on disk than its size reads as zeros to its end.
    if (n < size_t(count)) std::memset(buffer + n, 0, size_t(count) - n);
    // The zero padding counts as read: if 1000 bytes arrive for a request of 4096, the other 3096
    // are zeros and 4096 is reported.
    bytesRead = uint32_t(count);
    return true;
}

// Returns true only for a complete save. The caller shows message with icon unless it is empty; a
// missing file or a bad index leaves both as they were.
bool TfProperties::SaveStream(int32_t index, const std::string& fileName, std::string& message, int& icon)
{
    const TFile* file = GetCurrentFile();
    if (!file || index < 0 || size_t(index) >= ADS.size()) return false;
    TSaveOptions options;
    options.OutputFolder = QFileInfo(QString::fromStdString(fileName)).absolutePath().toStdString();
    options.CanReplace = true;  // the save dialog asked before overwriting
    TSaveReport report;
    const bool saved = SaveFileToDisk(*file, fileName, index, ADS[size_t(index)].aSize, options, &report);
    // The caller sets IsRecovering before the save and the progress dialog's cancel callback
    // clears it, so a cleared flag here means the user stopped. It is tested before saved, or a
    // cancel would be shown as an error.
    if (!IsRecovering) {
        message.clear();  // cancelled: no message
        return false;
    }
    if (!saved) {
        std::string why = report.Reason;
        // Reason and system error are joined with a colon when both exist; with neither, the
        // general read failure text is used.
        if (report.SystemError != 0) why += (why.empty() ? "" : ": ") + std::string(std::strerror(report.SystemError));
        if (why.empty()) why = PropText(ptStreamReadFailed).toStdString();
        message = PropText(ptStreamSaveFailed).arg(QString::fromStdString(why)).toStdString();
        icon = MB_ICONERROR;
        return false;
    }
    if (report.Incomplete()) {
        // Unreadable bytes and the part never written are added up. For a stream of 10000 bytes
        // with 512 unreadable and a short save of 8000, that is 512 + 2000 = 2512; max() keeps the
        // second part from going negative.
        const int64_t missing = report.UnreadableBytes + (report.Short ? std::max<int64_t>(0, ADS[size_t(index)].aSize - report.BytesWritten) : 0);
        message = PropText(ptStreamSaveIncomplete).arg(QString::fromStdString(FormatThousands(missing))).toStdString();
        icon = MB_ICONWARNING;
        return false;
    }
    message = PropText(ptStreamSaved).toStdString();
    icon = MB_ICONINFORMATION;
    return true;
}

void TfProperties::SaveStreamClick()
{
    // The action is shared with context menus, so the click counts only while the streams page is
    // in front and its list is shown.
    if (!isVisible() || pcMain->currentWidget() != tsADS || !lvADS->isVisible()) return;
    const int32_t i = SelectedStream();
    if (i < 0 || !OnChooseStreamFile) return;
    const QString suggested = QString::fromStdString(ADS[size_t(i)].Name.empty() ? "stream" : ADS[size_t(i)].Name) +
                              QStringLiteral(".dat");
    const QString target = OnChooseStreamFile(this, suggested);
    if (target.isEmpty()) return;
    std::string message;
    int icon = MB_ICONINFORMATION;
    // Must be set before the dialog starts the work, since SaveStream takes a cleared flag for a
    // cancel.
    IsRecovering = true;
    // The work captures message and icon by reference, and both are read right after this call, so
    // it has to return only when the work has ended.
    ShowProgressDialog(this, PropText(ptSavingStream).toStdString(), nullptr, [] { IsRecovering = false; },
                       [&] { SaveStream(i, target.toStdString(), message, icon); });
    IsRecovering = false;
    if (!message.empty()) ShowMessageBox(message, icon, MB_OK);
}
