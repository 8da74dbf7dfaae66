/*
 * Shows the raw bytes of a drive or a file in a modal window, with an information panel on the
 * left, a list of areas on the right and a search. The hex control asks for bytes through
 * HexViewerReadBuffer and reports scrolling and selection back, which the status line shows.
 * FTable holds the area rows, THexAreaModel presents them to the tree, and selecting a row that
 * has a target moves the hex control there. FormShow does the real opening on the first show:
 * panels, drive information, source, then tables. The drive is looked up anew by Drive() when
 * needed, as a pointer into the drive list may not outlast a change of the list.
 */
#include "exe/hexview/uHexViewer.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QScopeGuard>
#include <QFileInfo>
#include <QScrollArea>
#include <QScrollBar>
#include <QScreen>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>
#include <QStyle>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cstring>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/drives/e_uDrives.h"
#include "engine/raid/e_uRaid.h"
#include "engine/catalog/e_uFileSystems.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/sectors/e_uHexSearch.h"
#include "engine/drives/e_uRaidLayouts.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/drives/e_uRecognition.h"
#include "exe/hexview/uBinHex.h"
#include "exe/hexview/uGoTo.h"
#include "foundation/gui/uFormPos.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uFunctions.h"
#include "foundation/uMessageLoop.h"
#include "foundation/uSettings.h"

namespace {
// The one open viewer, or null. It points to a local object of ShowHexViewer, so it is valid only
// while that call runs.
TfHexViewer* fHexViewer = nullptr;

QString LangText(const std::string& text, const char* fallback)
{
    return text.empty() ? QString::fromUtf8(fallback) : QString::fromStdString(text);
}
// i is a slot of Lang_s_HexViewer; the fallback is shown when the loaded language leaves that slot
// empty.
QString HV(int i, const char* fallback) { return LangText(Lang_s_HexViewer[size_t(i)], fallback); }

QString SizeText(int64_t size) { return QString::fromStdString(FormatSize(size)); }
QString Number(int64_t v) { return QString::fromStdString(FormatThousands(v)); }
// A disk's partition style, an array's RAID type.
QString PartitionStyle(const TDriveInfo& drive)
{
    if (TDrives::IsRaid(drive)) return QString::fromStdString(TRaid::GetType(drive.Details().RaidInfo.RaidType, true, false));
    return QString::fromStdString(GetPhysicalPartitionStyle(drive));
}
const QColor kCaptionColor(0x5A, 0x67, 0x79);
const QColor kValueColor(0x1E, 0x39, 0x5B);
}  // namespace

QString FindCalculator()
{
    // The order is the preference: the first program found on the search path wins. An empty
    // result makes CreateActions hide the calculator button.
    for (const char* name : {"gnome-calculator", "kcalc", "galculator", "xcalc"}) {
        const QString path = QStandardPaths::findExecutable(QString::fromUtf8(name));
        if (!path.isEmpty()) return path;
    }
    return QString();
}

TfHexViewer* OpenHexViewer() { return fHexViewer; }

void ShowHexViewerForEntry(int64_t fileNumber, const std::string& location, QWidget* parent)
{
    if (Files.IsWrongNumber(fileNumber)) return;
    const int32_t drive = Files.DriveNumber(fileNumber);
    if (Drives.IsWrongNumber(drive)) return;
    THexViewerInfo info;
    // The identity is kept instead of the index, which could mean another drive once the list
    // changes.
    info.DriveIdentity = Drives.List[size_t(drive)].Identity;
    // A root directory stands for its whole drive, a file opens its own contents, and another
    // folder opens nothing.
    if (Files.IsRootDir(fileNumber)) {
        info.HexViewerObject = hvoDrive;
    } else if (!Files.IsFolder(fileNumber)) {
        info.HexViewerObject = hvoFile;
        info.aFile = Files.Get(fileNumber);
        info.Location = location;
    } else {
        return;
    }
    ShowHexViewer(info, 0, parent);
}

void ShowHexViewer(const THexViewerInfo& info, int64_t offset, QWidget* parent)
{
    // A call while a viewer is open does nothing; the open window keeps its source.
    if (fHexViewer) return;
    TfHexViewer window(info, offset, parent);
    fHexViewer = &window;
    // Declared after the window and so destroyed before it: the global pointer is cleared before
    // the object it points to goes away, also when exec throws.
    const auto closed = qScopeGuard([] { fHexViewer = nullptr; });
    window.exec();
}

// ---- Status line -------------------------------------------------------------------

TfrmHexViewerStatusBar::TfrmHexViewerStatusBar(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("frmHexViewerStatusBar"));
    setFixedHeight(29);
    setFrameShape(QFrame::NoFrame);
    setStyleSheet(QStringLiteral("TfrmHexViewerStatusBar { border-top: 1px solid #F7F7F7; }"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 0, 8, 0);
    auto label = [this](const QString& text, const QColor& color) {
        auto* l = new QLabel(text, this);
        l->setTextFormat(Qt::PlainText);
        l->setStyleSheet(QStringLiteral("color: %1").arg(color.name()));
        return l;
    };
    lblCaption0 = label(QStringLiteral("Sector:"), kCaptionColor);
    lblValue0 = label(QStringLiteral("0 of 0"), kValueColor);
    lblCaption1 = label(QStringLiteral("Selection:"), kCaptionColor);
    lblValue1 = label(QStringLiteral("0 - 0"), kValueColor);
    lblValue1->setMinimumWidth(120);
    lblCaption2 = label(QStringLiteral("Selection size:"), kCaptionColor);
    lblValue2 = label(QStringLiteral("0 bytes"), kValueColor);
    lblValue2->setMinimumWidth(100);
    auto line = [this] {
        auto* f = new QFrame(this);
        f->setFrameShape(QFrame::VLine);
        f->setStyleSheet(QStringLiteral("color: #F7F7F7"));
        return f;
    };
    layout->addWidget(lblCaption0);
    layout->addWidget(lblValue0);
    layout->addStretch();
    layout->addWidget(line());
    layout->addWidget(lblCaption2);
    layout->addWidget(lblValue2);
    layout->addWidget(line());
    layout->addWidget(lblCaption1);
    layout->addWidget(lblValue1);
    ChangeLanguage();
}

void TfrmHexViewerStatusBar::ChangeSector(int64_t sectorNumber, int64_t sectorsCount)
{
    const std::string format = Lang_s_HexViewer[8].empty() ? std::string("%s of %s") : Lang_s_HexViewer[8];
    // A sector beyond the known count is shown alone: with a count of 0, sector 12 reads "12" and
    // not "12 of 0".
    const QString text = sectorNumber > sectorsCount
                             ? Number(sectorNumber)
                             : QString::fromStdString(FormatLang(format, FormatThousands(sectorNumber), FormatThousands(sectorsCount)));
    // This runs on every scroll; leaving an equal text alone saves needless layout and painting.
    if (lblValue0->text() != text) lblValue0->setText(text);
}

void TfrmHexViewerStatusBar::ChangeSelection(int64_t selStart, int64_t selSize)
{
    // Both ends are inclusive and in hex: start 512 with size 16 gives "200 - 20F". Without a
    // selection the range is empty, and only the size is shown.
    const QString range = selSize > 0 ? QStringLiteral("%1 - %2")
                                            .arg(QString::number(static_cast<qulonglong>(selStart), 16).toUpper(),
                                                 QString::number(static_cast<qulonglong>(selStart + selSize - 1), 16).toUpper())
                                      : QString();
    if (lblValue1->text() != range) lblValue1->setText(range);
    const QString size = SizeText(selSize);
    if (lblValue2->text() != size) lblValue2->setText(size);
}

void TfrmHexViewerStatusBar::ChangeLanguage()
{
    lblCaption0->setText(HV(7, "Sector:"));
    lblCaption2->setText(HV(9, "Selection size:"));
    lblCaption1->setText(HV(10, "Selection:"));
}

// ---- Tree model ----------------------------------------------------------------------

void THexAreaModel::SetTable(const THexAreaTable* table)
{
    // The reset drops the view's indexes and expanded rows. Since the model only borrows the
    // table, callers pass null before they clear or rebuild it and hand it back afterwards.
    beginResetModel();
    FTable = table;
    endResetModel();
}

QModelIndex THexAreaModel::index(int row, int column, const QModelIndex& parent) const
{
    if (!FTable || row < 0 || column < 0 || column > 1) return QModelIndex();
    // The internal id tells the levels apart: 0 for a root row, the root's row plus 1 for a child.
    // Child 2 of root 1 is row 2 with id 2, from which parent() gets root row 1. The plus 1 keeps
    // the children of root 0 from looking like roots.
    if (!parent.isValid()) return row < FTable->RootCount() ? createIndex(row, column, quintptr(0)) : QModelIndex();
    // The tree has two levels, so a child has no rows beneath it.
    if (parent.internalId() != 0) return QModelIndex();
    if (row >= FTable->ChildCount(parent.row())) return QModelIndex();
    return createIndex(row, column, quintptr(parent.row()) + 1);
}

QModelIndex THexAreaModel::parent(const QModelIndex& child) const
{
    if (!child.isValid() || child.internalId() == 0) return QModelIndex();
    // The parent is given in column 0, the column under which rowCount reports children.
    return createIndex(int(child.internalId() - 1), 0, quintptr(0));
}

int THexAreaModel::rowCount(const QModelIndex& parent) const
{
    if (!FTable) return 0;
    // The table counts in 64 bits, Qt in int; the limit keeps a huge count from turning negative.
    if (!parent.isValid()) return int(std::min<int64_t>(FTable->RootCount(), INT32_MAX));
    if (parent.internalId() != 0 || parent.column() != 0) return 0;
    return int(std::min<int64_t>(FTable->ChildCount(parent.row()), INT32_MAX));
}

// The physical view puts everything into one column; the other kinds have two.
int THexAreaModel::columnCount(const QModelIndex&) const { return FTable && FTable->State == tsPhysical ? 1 : 2; }

void THexAreaModel::RowOf(const QModelIndex& index, int64_t& root, int64_t& child)
{
    // Undoes the packing of index(): child is -1 for a root row, the form in which the table's
    // methods take rows. The index must be valid.
    if (index.internalId() == 0) {
        root = index.row();
        child = -1;
    } else {
        root = int64_t(index.internalId()) - 1;
        child = index.row();
    }
}

QVariant THexAreaModel::data(const QModelIndex& index, int role) const
{
    if (!FTable || !index.isValid()) return QVariant();
    int64_t root = 0, child = 0;
    RowOf(index, root, child);
    switch (role) {
        case Qt::DisplayRole: return QString::fromStdString(FTable->Text(root, child, index.column()));
        case Qt::ToolTipRole: {
            // A hint from the window comes first; when there is none, the tooltip repeats the
            // cell, which helps where the text is cut.
            const QString hint = OnRowHint ? OnRowHint(root, child) : QString();
            return hint.isEmpty() ? QString::fromStdString(FTable->Text(root, child, index.column())) : hint;
        }
        case Qt::ForegroundRole:
            // Red is tested first and only for column 0, so a row that is both red and faded has a
            // red first cell and a faded second one.
            if (FTable->IsRed(root, child) && index.column() == 0) return QColor(0xFF, 0, 0);
            if (FTable->IsFaded(root, child)) return QColor(0x6B, 0x86, 0xA8);
            return index.column() == 0 ? kValueColor : kCaptionColor;
        case Qt::SizeHintRole:
            // Room for the taller rows of the volumes on a disk; the tree has uniform heights
            // switched off so that this hint counts.
            if (FTable->State == tsPhysical) return QSize(100, 80);
            return QVariant();
        default: return QVariant();
    }
}

// ---- Window ------------------------------------------------------------------------

TfHexViewer::TfHexViewer(const THexViewerInfo& info, int64_t offset, QWidget* parent)
    : QDialog(parent), FHexViewerInfo(info), FOffset(offset)
{
    setObjectName(QStringLiteral("fHexViewer"));
    setWindowFlags(Qt::Window | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setMinimumSize(800, 600);
    // The actions come first because the layout puts them on its toolbars, and ChangeLanguage
    // comes last because it sets texts on both.
    CreateActions();
    CreateLayout();
    // Each move or resize starts the timer again, so the position is stored once, 300 ms after the
    // last change, and not at every step of a drag.
    tmrSetWindowPos.setSingleShot(true);
    tmrSetWindowPos.setInterval(300);
    connect(&tmrSetWindowPos, &QTimer::timeout, this, [this] { StoreWindowPos(); });
    OnNotFound = [this] {
        QMessageBox::information(this, windowTitle(), HV(62, "The data was not found."));
    };
    ChangeLanguage();
}

TfHexViewer::~TfHexViewer()
{
    if (fHexViewer == this) fHexViewer = nullptr;
    // FTable is destroyed before the child widgets are, so the view lets go of the model here and
    // cannot ask it for rows of a dead table.
    vstRightInfo->setModel(nullptr);
}

TDriveInfo* TfHexViewer::Drive() const
{
    // A drive brought along by the caller takes precedence over the list. Otherwise the result
    // points into Drives.List, or is null when the drive has gone; use it briefly and call again
    // after anything that may change the list.
    if (FHexViewerInfo.OwnDrive) return FHexViewerInfo.OwnDrive.get();
    const int32_t n = Drives.FindByIdentity(FHexViewerInfo.DriveIdentity);
    return n < 0 ? nullptr : &Drives.List[size_t(n)];
}

void TfHexViewer::CreateActions()
{
    auto make = [this](const char* name, const char* shortcut, QStyle::StandardPixmap icon) {
        auto* a = new QAction(this);
        a->setObjectName(QString::fromUtf8(name));
        if (*shortcut) a->setShortcut(QKeySequence(QString::fromUtf8(shortcut), QKeySequence::PortableText));
        a->setShortcutContext(Qt::WindowShortcut);
        a->setIcon(style()->standardIcon(icon));
        // A shortcut works only once its action belongs to a widget; adding it to the window also
        // serves actions that sit on no toolbar.
        addAction(a);
        return a;
    };
    actGoTo = make("actGoTo", "Ctrl+G", QStyle::SP_ArrowForward);
    actFind = make("actFind", "Ctrl+F", QStyle::SP_FileDialogContentsView);
    actFind->setCheckable(true);
    actFindNext = make("actFindNext", "F3", QStyle::SP_ArrowDown);
    // Stays off until StartSearch has stored options that can be repeated.
    actFindNext->setEnabled(false);
    actCalc = make("actCalc", "Ctrl+L", QStyle::SP_ComputerIcon);
    actInfo = make("actInfo", "", QStyle::SP_FileDialogInfoView);
    actInfo->setCheckable(true);
    actRightInfo = make("actRightInfo", "", QStyle::SP_FileDialogListView);
    actRightInfo->setCheckable(true);
    actHelp = make("actHelp", "F1", QStyle::SP_DialogHelpButton);
    actClose = make("actClose", "", QStyle::SP_DialogCloseButton);
    actRightInfoGotoSector = make("actRightInfoGotoSector", "", QStyle::SP_ArrowForward);
    actRightInfoProperties = make("actRightInfoProperties", "", QStyle::SP_FileDialogDetailedView);
    // Held as a replaceable function, so that RightInfoProperties can run with something other
    // than the real dialog.
    OnShowProperties = [this](const TPropertiesInfo& info, bool canEdit) { return ShowProperties(info, canEdit, this); };

    connect(actGoTo, &QAction::triggered, this, [this] {
        int64_t position = 0;
        TGotoType type = gtByte;
        TGotoOffsetType offsetType = gotAbsolute;
        if (!ShowGoTo(position, type, offsetType, this)) return;
        // All three targets take the same flag; false makes the number count from the control's
        // current place.
        const bool absolute = offsetType == gotAbsolute;
        if (type == gtSector) HexViewer->GoToSector(position, true, absolute);
        else if (type == gtLine) HexViewer->GoToLine(position, true, absolute);
        else HexViewer->GoToByte(position, true, absolute);
    });
    connect(actFind, &QAction::triggered, this, [this](bool on) {
        frmSearch->setVisible(on);
        if (on) {
            // Placed after it becomes visible and raised last, because it lies over its sibling
            // widgets and not in a layout.
            PlaceSearchFrame();
            frmSearch->raise();
            frmSearch->FocusText();
        }
    });
    connect(actFindNext, &QAction::triggered, this, [this] { FindNext(); });
    const QString calculator = FindCalculator();
    actCalc->setVisible(!calculator.isEmpty());
    // The path is captured by value, as the local variable is gone when the button is pressed.
    connect(actCalc, &QAction::triggered, this, [this, calculator] {
        HideSearch();
        if (!calculator.isEmpty()) QProcess::startDetached(calculator, {});
    });
    connect(actInfo, &QAction::triggered, this, [this] {
        HideSearch();
        ToggleInfo();
    });
    connect(actRightInfo, &QAction::triggered, this, [this] {
        HideSearch();
        ToggleRightInfo();
    });
    connect(actHelp, &QAction::triggered, this, [this] {
        HideSearch();
        ShowHelpTopic("using_hex_editor");
    });
    connect(actClose, &QAction::triggered, this, [this] { reject(); });
    connect(actRightInfoGotoSector, &QAction::triggered, this, [this] { RightInfoGotoSector(); });
    connect(actRightInfoProperties, &QAction::triggered, this, [this] { RightInfoProperties(); });
}

void TfHexViewer::CreateLayout()
{
    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(0);

    auto* menu = new QHBoxLayout();
    auto* tbMain = new QToolBar(this);
    tbMain->addAction(actGoTo);
    tbMain->addAction(actFind);
    tbMain->addAction(actFindNext);
    tbMain->addAction(actCalc);
    menu->addWidget(tbMain);
    auto* lblEncoding = new QLabel(this);
    lblEncoding->setObjectName(QStringLiteral("lblEncoding"));
    cmbEncoding = new QComboBox(this);
    cmbEncoding->setFixedWidth(280);
    cmbEncoding->setMaxVisibleItems(14);
    menu->addWidget(lblEncoding);
    menu->addWidget(cmbEncoding);
    menu->addStretch();
    auto* tbAdditional = new QToolBar(this);
    tbAdditional->addAction(actInfo);
    tbAdditional->addAction(actRightInfo);
    tbAdditional->addAction(actHelp);
    menu->addWidget(tbAdditional);
    main->addLayout(menu);
    auto* shTop = new QFrame(this);
    shTop->setObjectName(QStringLiteral("shTop"));
    shTop->setFrameShape(QFrame::HLine);
    shTop->setStyleSheet(QStringLiteral("color: #F7F7F7"));
    main->addWidget(shTop);

    auto* body = new QHBoxLayout();
    body->setSpacing(0);
    // The information panel scrolls when its rows are taller than the window.
    sbInfo = new QScrollArea(this);
    sbInfo->setObjectName(QStringLiteral("sbInfo"));
    sbInfo->setFrameShape(QFrame::NoFrame);
    sbInfo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sbInfo->setWidgetResizable(true);
    sbInfo->setFixedWidth(242);
    pnInfo = new QWidget(sbInfo);
    pnInfo->setObjectName(QStringLiteral("pnInfo"));
    FInfoLayout = new QVBoxLayout(pnInfo);
    FInfoLayout->setContentsMargins(8, 0, 8, 8);
    // This stretch stays the last item and pushes the rows to the top; the AddInfo methods insert
    // at count minus 1, just before it.
    FInfoLayout->addStretch();
    sbInfo->setWidget(pnInfo);
    body->addWidget(sbInfo);

    HexViewer = new TATBinHex(this);
    HexViewer->setObjectName(QStringLiteral("HexViewer"));
    HexViewer->setFrameShape(QFrame::NoFrame);
    HexViewer->TextColorHex = palette().color(QPalette::Text);
    HexViewer->TextColorHex2 = palette().color(QPalette::Text);
    HexViewer->TextColorHexBack = palette().color(QPalette::Base);
    HexViewer->TextColorBackOffset = QColor(0xF5, 0xF6, 0xF7);
    HexViewer->TextColorLines = QColor(0xD9, 0xD9, 0xD9);
    // Set before FormShow calls OpenBuf, since the control has no other way to get its bytes.
    HexViewer->OnReadBuffer = [this](uint8_t* b, int32_t c, uint32_t& r, int64_t p) { return HexViewerReadBuffer(b, c, r, p); };
    HexViewer->OnScroll = [this] { HexViewerScroll(); };
    HexViewer->OnSelectionChange = [this] { HexViewerSelectionChange(); };
    HexViewer->FillEncodingsList(cmbEncoding, QStringLiteral("--------------------"));
    body->addSpacing(8);
    body->addWidget(HexViewer, 1);

    pnRightInfo = new QWidget(this);
    pnRightInfo->setObjectName(QStringLiteral("pnRightInfo"));
    pnRightInfo->setFixedWidth(270);
    auto* right = new QVBoxLayout(pnRightInfo);
    right->setContentsMargins(8, 12, 8, 8);
    lblRightInfo = new QLabel(this);
    lblRightInfo->setStyleSheet(QStringLiteral("color: #5A6779"));
    vstRightInfo = new QTreeView(this);
    vstRightInfo->setObjectName(QStringLiteral("vstRightInfo"));
    vstRightInfo->setHeaderHidden(true);
    vstRightInfo->setIndentation(8);
    vstRightInfo->setUniformRowHeights(false);
    vstRightInfo->setSelectionBehavior(QAbstractItemView::SelectRows);
    vstRightInfo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    FModel = new THexAreaModel(this);
    // An MFT record row names the file its record describes.
    FModel->OnRowHint = [this](int64_t root, int64_t child) {
        TFile file;
        TDriveInfo* drive = Drive();
        // An empty string means no hint, and the model then shows the cell's own text. Only NTFS
        // tables have record rows, and a record that does not decode gives no hint either.
        if (FTable.State != tsNTFS || !drive || !FTable.DecodeMFTRecord(*drive, root, child, file)) return QString();
        const std::string format = Lang_s_HexViewer[49].empty() ? std::string("MFT record %s") : Lang_s_HexViewer[49];
        return QString::fromStdString(FormatLang(format, FormatThousands(file.FileInfo.FirstCluster)) + ": " + file.FileInfo.strName);
    };
    vstRightInfo->setModel(FModel);
    // setModel creates a new selection model, so this connection has to follow it; another
    // setModel would leave it tied to the old one.
    connect(vstRightInfo->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { AreaSelectionChanged(); });
    pmRightInfo = new QMenu(this);
    pmRightInfo->setObjectName(QStringLiteral("pmRightInfo"));
    pmRightInfo->addAction(actRightInfoProperties);
    // Off until UpdateAreaActions finds that the current row has something to offer.
    vstRightInfo->setContextMenuPolicy(Qt::NoContextMenu);
    connect(vstRightInfo, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (vstRightInfo->currentIndex().isValid()) pmRightInfo->popup(vstRightInfo->viewport()->mapToGlobal(at));
    });
    // The tree would otherwise keep Enter and the Menu key for itself; eventFilter gives them
    // their meaning here.
    vstRightInfo->installEventFilter(this);
    right->addWidget(lblRightInfo);
    right->addWidget(vstRightInfo, 1);
    body->addWidget(pnRightInfo);
    main->addLayout(body, 1);

    frmStatusBar = new TfrmHexViewerStatusBar(this);
    main->addWidget(frmStatusBar);

    // Not added to any layout: it floats over the body, and PlaceSearchFrame sets its size and
    // place.
    frmSearch = new TfrmHexViewerSearch(this);
    frmSearch->hide();
    frmSearch->OnClose = [this] { HideSearch(); };
    frmSearch->OnFind = [this] { StartSearch(); };
}

void TfHexViewer::ChangeLanguage()
{
    setWindowTitle(HV(0, "Hex Viewer"));
    if (auto* l = findChild<QLabel*>(QStringLiteral("lblEncoding"))) l->setText(HV(1, "Encoding:"));
    actGoTo->setToolTip(LangText(Lang_s_Goto[0], "Go to"));
    actGoTo->setText(actGoTo->toolTip());
    actFind->setToolTip(HV(4, "Find data or specific text"));
    actFind->setText(actFind->toolTip());
    actFindNext->setText(QStringLiteral("Find next"));
    actCalc->setToolTip(HV(5, "Calculator"));
    actCalc->setText(actCalc->toolTip());
    actHelp->setToolTip(HV(6, "Documentation"));
    actHelp->setText(actHelp->toolTip());
    actInfo->setToolTip(FLeftInfo ? HV(3, "Hide info") : HV(2, "Show info"));
    actClose->setText(LangText(Lang_e_Controls[11], "Close"));
    actRightInfoGotoSector->setText(QStringLiteral("Go to MFT record"));
    actRightInfoProperties->setText(LangText(Lang_e_Controls[36], "Properties"));
    HexViewer->lngByte = LangText(Lang_s_Goto[9], "Byte in sector: %s");
    HexViewer->lngSector = LangText(Lang_s_Goto[10], "Sector: %s");
    HexViewer->lngFromStart = LangText(Lang_s_Goto[11], "Byte from start: %s");
    frmSearch->ChangeLanguage();
    frmStatusBar->ChangeLanguage();
}

void TfHexViewer::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Show events come again, for instance after minimizing, but the source must be opened only
    // once. The flag is set before FormShow and also lets moves and resizes be stored from then
    // on.
    if (FShown) return;
    FShown = true;
    FormShow();
}

int TfHexViewer::NormalWidth() const
{
    // A line: offsets of ten digits (a disk of a terabyte), 16 bytes in hex and as text.
    const int digit = std::max(1, HexViewer->fontMetrics().horizontalAdvance(QLatin1Char('0')));
    // In digit widths: 10 for the offset, 3 for each of 16 hex bytes, 4 as gap, 16 as text, and 2
    // spare. With digits 8 pixels wide that is 78 * 8 + 16 = 640, plus the margin of 2.
    const int line = HexViewer->Margin() + (10 + 3 * 16 + 4 + 16) * digit + 2 * digit;
    const int control = line + HexViewer->verticalScrollBar()->sizeHint().width() + 2 * HexViewer->frameWidth();
    const QMargins m = layout() ? layout()->contentsMargins() : QMargins();
    // Both panels have a fixed width, so their maximum is that width, and it counts even while a
    // panel is hidden.
    const int panels = sbInfo->maximumWidth() + 8 + pnRightInfo->maximumWidth();
    return std::max(SettingHexViewerWidth, m.left() + panels + control + m.right());
}

void TfHexViewer::FormShow()
{
    // Holds back painting while the window is resized and filled, so the steps are not seen one by
    // one; it must be switched on again at the end on every path.
    setUpdatesEnabled(false);
    // Layout as stored; each panel is toggled once from the opposite state.
    if (!testAttribute(Qt::WA_DontShowOnScreen)) {
        // Never narrower than a whole line of the hex control beside both panels, nor larger than the screen.
        QRect normal(SettingHexViewerLeft, SettingHexViewerTop, NormalWidth(), SettingHexViewerHeight);
        if (const QScreen* s = screen()) {
            const QRect room = s->availableGeometry();
            // The screen limits the size first and the minimum then has the last word: in a room
            // 560 high, a stored 900 becomes 560 and then 600.
            normal.setSize(normal.size().boundedTo(room.size()).expandedTo(minimumSize()));
            // A rectangle that is not wholly on the screen, say one stored on a monitor no longer
            // connected, moves to the top left corner.
            if (!room.contains(normal)) normal.moveTopLeft(room.topLeft());
        }
        setGeometry(normal);
        // The geometry is set before maximizing, so that restoring the window returns to the
        // stored size.
        if (SettingHexViewerMaximize) setWindowState(windowState() | Qt::WindowMaximized);
    }
    FLeftInfo = !SettingHexViewerInfoIsOn;
    ToggleInfo();
    FRightInfo = !SettingHexViewerGotoIsOn;
    ToggleRightInfo();

    TDriveInfo* drive = Drive();
    // A folder has no byte stream to show, so the control gets no source and the panels stay
    // unfilled.
    const bool folder = FHexViewerInfo.HexViewerObject == hvoFile && FHexViewerInfo.aFile.FileInfo.blnFolder;
    if (drive && !folder) {
        if (!FHexViewerInfo.OwnDrive) {
            const int32_t n = Drives.FindByIdentity(FHexViewerInfo.DriveIdentity);
            // Fills in the drive's details before they are shown. The pointer is fetched again
            // afterwards, since one into the list may not survive work on the list.
            Drives.GetInfo(n, true, true, false);
            drive = Drive();
        } else {
            GetInfo(*drive, true, true, false);
        }
    }
    if (drive && !folder) {
        // A sector size of 0 means unknown: the sector layer's default.
        const int32_t bytesPerSector = DriveSectorSize(*drive);
        HexViewer->SetBytesPerSector(bytesPerSector);
        if (FHexViewerInfo.HexViewerObject == hvoFile) {
            // A negative size is treated as an empty file.
            const int64_t size = std::max<int64_t>(FHexViewerInfo.aFile.FileInfo.aSize, 0);
            HexViewer->OpenBuf(size, true);
            // Rounded up, so that a partial last sector counts: 1025 bytes in sectors of 512 give
            // 2 + 1 = 3.
            FSectorsCount = size / bytesPerSector + (size % bytesPerSector ? 1 : 0);
        } else {
            HexViewer->OpenBuf(Drives.GetSize(*drive, true), true);
            FSectorsCount = drive->SectorsCount;
        }
        frmStatusBar->ChangeSector(0, FSectorsCount);
        frmStatusBar->ChangeSelection(0, 0);
        FillInfo();
        FillTable();
        // A volume opens on its boot sector, and its row says so.
        if (FOffset == 0 && FTable.RootCount() > 0 && FTable.Text(0, -1, 0) == "Boot sector" && FTable.ChildCount(0) > 0)
            SelectAreaRow(0, 0);
        // The row selection above may itself move the view, but it happens only for offset 0, so
        // it cannot override an offset asked for here.
        if (FOffset > 0) HexViewer->GoToByte(FOffset, true, true);
    } else {
        UpdateRightPanel();
    }
    setUpdatesEnabled(true);
    if (HexViewer->isVisible()) HexViewer->setFocus();
}

bool TfHexViewer::HexViewerReadBuffer(uint8_t* buffer, int32_t count, uint32_t& bytesRead, int64_t position)
{
    // Set first, so that every failing path reports nothing read.
    bytesRead = 0;
    if (count <= 0 || !buffer) return false;
    TByteDynArray data;
    // A file is read by position within its main stream, a drive by position from its first byte.
    // When the drive has gone, data stays empty and the read fails.
    if (FHexViewerInfo.HexViewerObject == hvoFile) {
        ReadFileData(data, FHexViewerInfo.aFile, ADS_UNNAMED, position, count);
    } else if (TDriveInfo* drive = Drive()) {
        data = GetDriveData(*drive, position, count);
    }
    // Nothing read is a read error, never a page of zeros.
    if (data.empty()) return false;
    // The smaller of the two lengths, so that neither the control's buffer nor the data read is
    // overrun.
    const size_t n = std::min<size_t>(data.size(), size_t(count));
    std::memcpy(buffer, data.data(), n);
    bytesRead = uint32_t(count);  // a short read shows zeros after what was read
    return true;
}

// ---- Information panel -------------------------------------------------------------------

void TfHexViewer::AddInfoHeader(const QString& name, const QString& kind)
{
    auto* header = new QWidget(pnInfo);
    auto* l = new QVBoxLayout(header);
    l->setContentsMargins(0, 8, 0, 0);
    auto* lblMain = new QLabel(name, header);
    lblMain->setTextFormat(Qt::PlainText);
    lblMain->setWordWrap(true);
    QFont f = lblMain->font();
    f.setBold(true);
    lblMain->setFont(f);
    auto* lblType = new QLabel(kind, header);
    lblType->setTextFormat(Qt::PlainText);
    lblType->setStyleSheet(QStringLiteral("color: #5A6779"));
    l->addWidget(lblMain);
    l->addWidget(lblType);
    // Goes in before the closing stretch, so the rows keep the order of the calls.
    FInfoLayout->insertWidget(FInfoLayout->count() - 1, header);
    // FInfoRows mirrors the texts shown, with the header's name and kind stored as a pair like any
    // other row.
    FInfoRows.emplace_back(name, kind);
}

void TfHexViewer::AddInfoBlock()
{
    auto* line = new QFrame(pnInfo);
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color: #F7F7F7"));
    // The index is worked out anew for each insertion, as the first one moves the stretch; the gap
    // thus ends up above the line.
    FInfoLayout->insertSpacing(FInfoLayout->count() - 1, 18);
    FInfoLayout->insertWidget(FInfoLayout->count() - 1, line);
}

void TfHexViewer::AddInfoRow(const QString& caption, const QString& value)
{
    // The caption above its value: a location or a date has the panel's whole
    // width and wraps (paths after their separators) instead of being cut.
    auto* row = new QWidget(pnInfo);
    auto* l = new QVBoxLayout(row);
    l->setContentsMargins(0, 0, 0, 2);
    l->setSpacing(0);
    auto* c = new QLabel(caption, row);
    c->setTextFormat(Qt::PlainText);
    c->setStyleSheet(QStringLiteral("color: #1E395B"));
    c->setWordWrap(true);
    l->addWidget(c);
    // A null value means a caption alone, while an empty but not null one still gets its value
    // label. Callers choose between QString() and QString("") for this.
    if (!value.isNull()) {
        QString shown = value;
        // A zero-width space after each slash gives the label places to wrap a long path. The
        // tooltip and FInfoRows keep the value without these additions.
        shown.replace(QLatin1Char('/'), QStringLiteral("/\u200B"));
        auto* v = new QLabel(shown, row);
        v->setObjectName(QStringLiteral("lblInfoValue"));
        v->setTextFormat(Qt::PlainText);
        v->setStyleSheet(QStringLiteral("color: #5A6779"));
        v->setWordWrap(true);
        v->setToolTip(value);
        v->setTextInteractionFlags(Qt::TextSelectableByMouse);
        l->addWidget(v);
    }
    FInfoLayout->insertWidget(FInfoLayout->count() - 1, row);
    FInfoRows.emplace_back(caption, value);
}

void TfHexViewer::FillInfo()
{
    // Fills the panel in one of three forms: file, physical disk or array, volume. It only appends
    // and never clears, so it must run once per window, as FormShow does.
    TDriveInfo* drive = Drive();
    if (!drive) return;
    if (FHexViewerInfo.HexViewerObject == hvoFile) {
        const TFile& file = FHexViewerInfo.aFile;
        const TFileInfo& info = file.FileInfo;
        AddInfoHeader(QString::fromStdString(info.strName), QString::fromStdString(Files.GetType(info.strName)));
        AddInfoBlock();
        // Slot 1 is the text for deleted, slot 0 for existing.
        AddInfoRow(HV(23, "Status:"), LangText(Lang_e_Files[info.blnDeleted ? 1 : 0], info.blnDeleted ? "Deleted" : "Existing"));
        if (!FHexViewerInfo.Location.empty()) AddInfoRow(HV(24, "Location:"), QString::fromStdString(FHexViewerInfo.Location));
        AddInfoBlock();
        AddInfoRow(HV(25, "Size:"), SizeText(info.aSize));
        AddInfoRow(HV(26, "Size on disk:"), SizeText(GetFileSizeOnDisk(file)));
        AddInfoBlock();
        auto date = [](const char* format, TDateTime t) { return QString::fromStdString(FormatFileDate(format, t)); };
        AddInfoRow(HV(27, "Created:"), date("c", info.TimeStamp.dtCreated));
        AddInfoRow(HV(28, "Modified:"), date("c", info.TimeStamp.dtModified));
        const std::string group = FileSystemGroupName(drive->FileSystem);
        // FAT keeps only the day of the last access.
        if (drive->FileSystem != fsUnknown && group != "Btrfs" && group != "HikvisionFS")
            AddInfoRow(HV(29, "Accessed:"), date(group == "FAT" || group == "exFAT" ? "ddddd" : "c", info.TimeStamp.dtAccessed));
        if (FilesHaveAttributes(drive->FileSystem)) {
            std::vector<std::string> attributes;
            TFiles::GetProperties(file, attributes);
            AddInfoBlock();
            // The first attribute stands beside the caption, the rest follow as rows without a
            // value. With none, the empty string keeps the value line in place.
            AddInfoRow(HV(30, "Attributes:"), attributes.empty() ? QString("") : QString::fromStdString(attributes[0]));
            for (size_t i = 1; i < attributes.size(); ++i) AddInfoRow(QString::fromStdString(attributes[i]), QString());
        }
        return;
    }
    const QString unknown = HV(31, "Unknown");
    if (TDrives::IsPhysical(*drive)) {
        const bool raid = TDrives::IsRaid(*drive);
        AddInfoHeader(raid ? QString::fromStdString(drive->Caption)
                           : QString::fromStdString(FormatLang(Lang_s_HexViewer[42].empty() ? std::string("Disk %s") : Lang_s_HexViewer[42], drive->Drive)),
                      QString::fromStdString(TDrives::GetDriveTypeCaption(*drive)));
        // An array is no single device, so volume name, serial number and partition style are left
        // out; FillRaidInfo adds its layout instead.
        if (!raid) {
            AddInfoBlock();
            AddInfoRow(HV(11, "Volume name:"), QString::fromStdString(TDrives::GetVolumeName(*drive)));
            const std::string serial = drive->Details().Serial;
            AddInfoRow(HV(12, "Serial number:"), serial.empty() ? unknown : QString::fromStdString(serial));
        }
        AddInfoBlock();
        AddInfoRow(HV(13, "Size:"), SizeText(Drives.GetSize(*drive, false)));
        AddInfoRow(HV(14, "Sectors:"), Number(drive->SectorsCount));
        AddInfoRow(HV(15, "Bytes per sector:"), Number(DriveSectorSize(*drive)));
        if (!raid) {
            AddInfoBlock();
            AddInfoRow(HV(48, "Partition style:"), PartitionStyle(*drive));
        }
        FillRaidInfo(*drive);
        return;
    }
    AddInfoHeader(QString::fromStdString(drive->Caption), QString::fromStdString(TDrives::GetDriveTypeCaption(*drive)));
    AddInfoBlock();
    AddInfoRow(HV(11, "Volume name:"), QString::fromStdString(TDrives::GetVolumeName(*drive)));
    AddInfoRow(HV(16, "File system:"), QString::fromStdString(TDrives::GetSystemNameBySystem(*drive, true)));
    AddInfoBlock();
    const int64_t size = Drives.GetSize(*drive, false);
    const int64_t free = drive->aFreeSize;
    // The percentage needs a positive size and a free space between 0 and that size; otherwise it
    // would divide by zero or leave the range 0 to 100.
    const bool usage = size > 0 && free >= 0 && size >= free;
    // Rounded down: size 1000 with 250 free gives 75%, and 1 free gives 99%.
    AddInfoRow(HV(17, "Used space:"), usage ? QStringLiteral("%1%").arg(int((size - free) * 100 / size)) : unknown);
    // A negative free size means it is not known; 0 is a real value and is shown.
    AddInfoRow(HV(18, "Free space:"), free < 0 ? unknown : SizeText(free));
    AddInfoRow(HV(13, "Size:"), SizeText(size));
    AddInfoBlock();
    AddInfoRow(HV(19, "First sector:"), Number(drive->FirstSector));
    AddInfoRow(HV(14, "Sectors:"), Number(drive->SectorsCount));
    AddInfoRow(HV(15, "Bytes per sector:"), Number(DriveSectorSize(*drive)));
    int64_t perCluster = 0;
    // Without a known cluster size both rows are left out. 8 sectors of 512 bytes give a cluster
    // of 4096.
    if (Drives.GetSectorsPerCluster(*drive, perCluster) && perCluster > 0) {
        AddInfoBlock();
        const bool blocks = HaveBlocks(drive->FileSystem);
        AddInfoRow(blocks ? LangText(Lang_s_Properties[60], "Sectors per block:") : HV(20, "Sectors per cluster:"),
                   Number(perCluster));
        AddInfoRow(blocks ? LangText(Lang_s_Properties[61], "Block size:") : HV(21, "Cluster size:"),
                   Number(perCluster * DriveSectorSize(*drive)));
    }
    // The one disk the volume lies on.
    const int32_t self = FHexViewerInfo.OwnDrive ? -1 : Drives.FindByIdentity(FHexViewerInfo.DriveIdentity);
    // A drive of the caller's own has no number in the list to search by, and an LVM volume is
    // left out. With several parent disks no disk block is shown either.
    const std::vector<int32_t> disks = self < 0 || TDrives::IsLVM(*drive) ? std::vector<int32_t>()
                                                                          : GetParentPhysicalDrives(self);
    if (disks.size() == 1) {
        TDriveInfo& disk = Drives.List[size_t(disks[0])];
        AddInfoBlock();
        AddInfoRow(HV(22, "Physical drive:"), QString::fromStdString(disk.Caption));
        AddInfoRow(HV(13, "Size:"), SizeText(Drives.GetSize(disk, false)));
        AddInfoRow(HV(14, "Sectors:"), Number(disk.SectorsCount));
        AddInfoRow(TDrives::IsRaid(disk) ? LangText(Lang_s_Properties[2], "RAID type:")
                                         : HV(48, "Partition style:"),
                   PartitionStyle(disk));
    }
    FillRaidInfo(*drive);
}

void TfHexViewer::FillRaidInfo(TDriveInfo& drive)
{
    // HasRaidLayout requires this variable, but this read-only panel makes no use of the answer.
    bool canEdit = false;
    const int32_t number = FHexViewerInfo.OwnDrive ? -1 : Drives.FindByIdentity(FHexViewerInfo.DriveIdentity);
    // A drive without a layout, or without loaded details, adds no rows, which lets FillInfo call
    // this for every disk and volume.
    if (!HasRaidLayout(drive, canEdit, number) || !drive.HasDetails()) return;
    const TRaidInfo& r = drive.Details().RaidInfo;
    const auto text = [](const std::string& s) { return QString::fromStdString(s); };
    AddInfoBlock();
    AddInfoRow(text(Lang_e_Raid[17]), text(TRaid::GetType(r.RaidType, true, true)));
    // The rows from here on depend on the RAID type: a parameter that the type does not have is
    // left out, not shown empty.
    if (TRaid::HasBlockOrders(r.RaidType))
        AddInfoRow(text(Lang_e_Raid[18]), text(TRaid::GetBlockOrderForProperties(r.RaidType, r.BlockOrder)));
    // A block size that is not positive is shown as a language text instead of a number.
    if (TRaid::HasBlockSizes(r.RaidType))
        AddInfoRow(text(Lang_e_Raid[19]), r.BlockSize > 0 ? SizeText(r.BlockSize) : text(Lang_e_Raid[9]));
    if (TRaid::HasDisksInGroup(r.RaidType)) AddInfoRow(text(Lang_e_Raid[20]), Number(TRaid::GetDisksInGroup(r)));
    if (TRaid::HasParityGroupOffset(r.RaidType))
        AddInfoRow(text(Lang_e_Raid[21]), text(r.ParityGroupOffset ? Lang_e_General[21] : Lang_e_General[22]));
    if (TRaid::HasRotateParity(r.RaidType) && r.RotateParity > 0) AddInfoRow(text(Lang_e_Raid[22]), Number(r.RotateParity));
    if (r.ByteOrder == rbo4ByteReverse) AddInfoRow(text(Lang_e_Raid[31]), QStringLiteral("4-byte reverse"));
    if (r.Disks.empty()) return;
    // The members in column order; a missing one by its placeholder text.
    AddInfoBlock();
    AddInfoRow(text(Lang_e_Raid[24].empty() ? std::string("RAID disks:") : Lang_e_Raid[24]), QString());
    for (const TRaidDisk& d : r.Disks)
        AddInfoRow(Drives.IsWrongNumber(d.DriveNumber) ? text(Lang_e_Raid[16])
                                                       : text(Drives.List[size_t(d.DriveNumber)].Caption),
                   QString());
}

// ---- Drive-area panel ---------------------------------------------------------------------

void TfHexViewer::FillTable()
{
    // Detached before clearing, because the tree would otherwise hold indexes to rows that no
    // longer exist. The second SetTable makes it read the finished table, and the selection is
    // lost on the way.
    FModel->SetTable(nullptr);
    FTable.Clear();
    TDriveInfo* drive = Drive();
    if (drive) {
        if (FHexViewerInfo.HexViewerObject == hvoFile) FTable.BuildForFile(FHexViewerInfo.aFile, drive);
        else FTable.BuildForDrive(*drive, FHexViewerInfo.PhysicalVolumes, FHexViewerInfo.OwnVolumes);
    }
    FModel->SetTable(&FTable);
    // LabelText is both the language slot and the key to the English fallback, so the two must be
    // changed together.
    lblRightInfo->setText(HV(FTable.LabelText, FTable.LabelText == 43 ? "Volumes" : FTable.LabelText == 44 ? "No volumes"
                                               : FTable.LabelText == 46 ? "File fragments"
                                               : FTable.LabelText == 47 ? "No file fragments" : "Drive areas"));
    vstRightInfo->setVisible(FTable.RootCount() > 0);
    if (FTable.State == tsBtrfs && FTable.RootCount() > 0) vstRightInfo->expand(FModel->index(0, 0));
    // A physical table has a single column, for which these two-column widths would make no sense.
    if (FTable.State != tsPhysical) {
        vstRightInfo->header()->setStretchLastSection(true);
        vstRightInfo->setColumnWidth(0, 118);
    }
    // Both follow the rebuild, as they read the new State and the now empty selection.
    UpdateRightPanel();
    UpdateAreaActions();
}

void TfHexViewer::UpdateRightPanel()
{
    const bool known = FTable.State != tsUnknown;
    // FRightInfo keeps the user's choice even while a table of unknown kind hides the panel and
    // its button, so the choice returns with a usable table.
    actRightInfo->setVisible(known);
    pnRightInfo->setVisible(known && FRightInfo);
    actRightInfo->setChecked(FRightInfo);
    const bool physical = FTable.State == tsPhysical, file = FTable.State == tsFile;
    // Three pairs of texts, for volumes, file fragments and drive areas; the tooltip names what
    // the next click will do.
    const int shown = physical ? 33 : file ? 37 : 35, hidden = physical ? 32 : file ? 36 : 34;
    actRightInfo->setToolTip(FRightInfo ? HV(shown, "Hide right panel") : HV(hidden, "Show right panel"));
}

QStringList TfHexViewer::TestDump() const
{
    // Describes the visible state as plain lines: view offset, sector text and, if a row is
    // current, its area. A root row has child -1, so its own text appears on both sides of the
    // slash.
    QStringList lines;
    lines << QStringLiteral("offset=%1").arg(HexViewer->PosOffset());
    lines << QStringLiteral("sector=") + frmStatusBar->lblValue0->text();
    const QModelIndex index = vstRightInfo->currentIndex();
    if (index.isValid()) {
        int64_t root = 0, child = 0;
        THexAreaModel::RowOf(index, root, child);
        lines << QStringLiteral("area=%1/%2").arg(QString::fromStdString(FTable.Text(root, -1, 0)),
                                                   QString::fromStdString(FTable.Text(root, child, 0)));
    }
    return lines;
}

void TfHexViewer::SelectAreaRow(int64_t root, int64_t child)
{
    QModelIndex index = FModel->index(int(root), 0);
    // A child needs its parent's index, and the parent is expanded so that the selected row can be
    // seen. A child of -1 selects the root itself.
    if (child >= 0) {
        vstRightInfo->expand(index);
        index = FModel->index(int(child), 0, index);
    }
    // This triggers AreaSelectionChanged, so selecting from code moves the hex view just as a
    // click does.
    vstRightInfo->setCurrentIndex(index);
}

void TfHexViewer::AreaSelectionChanged()
{
    // The actions are brought up to date first, because the jump below is decided by the action's
    // enabled state.
    UpdateAreaActions();
    if (actRightInfoGotoSector->isEnabled()) RightInfoGotoSector();
}

void TfHexViewer::UpdateAreaActions()
{
    // With no current row all three stay false, which switches off both actions and the context
    // menu.
    bool jump = false, visible = false, enabled = false;
    const QModelIndex index = vstRightInfo->currentIndex();
    if (index.isValid()) {
        int64_t root = 0, child = 0;
        THexAreaModel::RowOf(index, root, child);
        jump = FTable.JumpEnabled(root, child);
        if (FTable.State == tsPhysical) {
            // Only root rows stand for volumes, and the check against the list makes the indexing
            // in RightInfoProperties valid.
            visible = enabled = child < 0 && root >= 0 && root < int64_t(FTable.Volumes().size());
        } else if (FTable.State == tsNTFS) {
            // The records of an MFT fragment; one that does not decode has nothing to show.
            visible = root >= 1 && child >= 0;
            TFile file;
            TDriveInfo* drive = Drive();
            // The record is really decoded to find out whether it has anything to show, so each
            // selection of such a row can cost a read from the drive.
            enabled = visible && drive && FTable.DecodeMFTRecord(*drive, root, child, file);
        }
    }
    actRightInfoGotoSector->setEnabled(jump);
    actRightInfoProperties->setVisible(visible);
    actRightInfoProperties->setEnabled(visible && enabled);
    // With nothing to offer the tree has no menu at all; eventFilter reads the same policy for the
    // Menu key.
    vstRightInfo->setContextMenuPolicy(jump || visible ? Qt::CustomContextMenu : Qt::NoContextMenu);
}

void TfHexViewer::RightInfoGotoSector()
{
    const QModelIndex index = vstRightInfo->currentIndex();
    if (!index.isValid()) return;
    int64_t root = 0, child = 0;
    THexAreaModel::RowOf(index, root, child);
    int64_t sector = 0;
    // Tested again, as the selection may call this directly and a row may be jumpable in kind but
    // yield no target sector.
    if (!FTable.JumpEnabled(root, child) || !FTable.Target(root, child, sector)) return;
    HideSearch();
    // The target is a sector counted from the start of the source, hence absolute.
    HexViewer->GoToSector(sector, true, true);
}

void TfHexViewer::RightInfoProperties()
{
    HideSearch();
    // Worked out afresh, so the checks below see the present row; they also guarantee a valid
    // index and a root within the volume list.
    UpdateAreaActions();
    if (!actRightInfoProperties->isVisible() || !actRightInfoProperties->isEnabled() || !OnShowProperties) return;
    int64_t root = 0, child = 0;
    THexAreaModel::RowOf(vstRightInfo->currentIndex(), root, child);
    TPropertiesInfo info;
    if (FTable.State == tsPhysical) {
        // Copied by value, because FillTable below rebuilds the list it comes from.
        const uint64_t volume = FTable.Volumes()[size_t(root)];
        info.PropertiesObject = poDrive;
        info.DriveIdentity = volume;
        if (FHexViewerInfo.OwnVolumes) {
            // The dialog gets its own copy of the volumes, with the viewed drive added at the end,
            // so nothing it does to them reaches the viewer's set. Such drives are opened without
            // the right to edit.
            info.OwnDrives = std::make_shared<std::vector<TDriveInfo>>(*FHexViewerInfo.OwnVolumes);
            if (FHexViewerInfo.OwnDrive) info.OwnDrives->push_back(*FHexViewerInfo.OwnDrive);
        }
        if (!OnShowProperties(info, !info.OwnDrives)) return;
        // Confirmed changes: the panel again, on the same volume.
        FillTable();
        const auto& volumes = FTable.Volumes();
        // The rebuilt list may have another order or lack the volume, so it is found by identity
        // and not by its old row; if it is gone, nothing is selected.
        const auto at = std::find(volumes.begin(), volumes.end(), volume);
        if (at != volumes.end()) {
            const QModelIndex row = FModel->index(int(at - volumes.begin()), 0);
            vstRightInfo->setCurrentIndex(row);
            vstRightInfo->scrollTo(row);
        }
        UpdateAreaActions();
        vstRightInfo->setFocus();
        return;
    }
    TDriveInfo* drive = Drive();
    TFile file;
    // Decoded once more, as UpdateAreaActions keeps only whether it worked and not the file.
    if (!drive || !FTable.DecodeMFTRecord(*drive, root, child, file)) return;
    const std::string format = Lang_s_HexViewer[49].empty() ? std::string("MFT record %s") : Lang_s_HexViewer[49];
    info.PropertiesObject = poFileByBuffer;
    // 0 stands for a drive that has no identity in the list.
    info.DriveIdentity = FHexViewerInfo.OwnDrive ? 0 : FHexViewerInfo.DriveIdentity;
    info.aFile = file;
    info.IsFileDeleted = file.FileInfo.blnDeleted;
    // FirstCluster is used here as the record's number, which takes the place of a folder path.
    info.Location = FormatLang(format, FormatThousands(file.FileInfo.FirstCluster));
    OnShowProperties(info, true);
}

bool TfHexViewer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != vstRightInfo || event->type() != QEvent::KeyPress) return QDialog::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    // Tested before the plain Enter, which would otherwise catch it and jump. The key is swallowed
    // even when there are no properties to show.
    if (enter && (key->modifiers() & Qt::AltModifier)) {
        if (actRightInfoProperties->isVisible()) actRightInfoProperties->trigger();
        return true;
    }
    if (enter) {
        if (actRightInfoGotoSector->isEnabled()) actRightInfoGotoSector->trigger();
        // False lets the tree handle Enter as well, after the jump.
        return false;
    }
    if (key->key() == Qt::Key_Menu) {
        const QModelIndex index = vstRightInfo->currentIndex();
        if (vstRightInfo->contextMenuPolicy() == Qt::CustomContextMenu && index.isValid()) {
            const QRect r = vstRightInfo->visualRect(index);
            // The menu opens half a row height in from the row's top left corner, so that it
            // visibly belongs to that row.
            const int half = r.height() / 2;
            pmRightInfo->popup(vstRightInfo->viewport()->mapToGlobal(r.topLeft() + QPoint(half, half)));
        }
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// ---- Events of the hex control and the panels ------------------------------------------------

void TfHexViewer::HexViewerScroll()
{
    int64_t sector = 0;
    // y = 0 asks for the sector of the topmost line. If none can be told, the status line keeps
    // its last text.
    if (HexViewer->GetCurrentSector(0, sector)) frmStatusBar->ChangeSector(sector, FSectorsCount);
}

void TfHexViewer::HexViewerSelectionChange() { frmStatusBar->ChangeSelection(HexViewer->SelStart(), HexViewer->SelLength()); }

void TfHexViewer::ToggleInfo()
{
    // Callers that want a given state set the opposite first, as FormShow does; this always flips.
    FLeftInfo = !FLeftInfo;
    sbInfo->setVisible(FLeftInfo);
    actInfo->setChecked(FLeftInfo);
    actInfo->setToolTip(FLeftInfo ? HV(3, "Hide info") : HV(2, "Show info"));
}

void TfHexViewer::ToggleRightInfo()
{
    FRightInfo = !FRightInfo;
    UpdateRightPanel();
}

void TfHexViewer::HideSearch()
{
    if (!frmSearch->isVisible()) return;
    frmSearch->hide();
    // The action's handler listens to triggered, which setChecked does not emit, so this does not
    // run it again.
    actFind->setChecked(false);
}

void TfHexViewer::PlaceSearchFrame()
{
    const QWidget* line = findChild<QFrame*>(QStringLiteral("shTop"));
    const int top = line ? line->geometry().top() : 0;
    // Its own size (every row and the direction group whole), over the bytes:
    // the right panel's titles stay visible.
    frmSearch->resize(frmSearch->sizeHint().expandedTo(QSize(340, 0)));
    // The right edge is the right panel's left side, or the window's edge when that is hidden:
    // with the panel at 930 and a frame of 340, it lands at x = 590.
    const int right = pnRightInfo->isVisible() ? pnRightInfo->geometry().left() : width();
    frmSearch->move(std::max(0, right - frmSearch->width()), top);
}

void TfHexViewer::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // The frame is not in a layout and would be left in the wrong place, so it closes on a resize
    // and is placed for the next time.
    HideSearch();
    PlaceSearchFrame();
    // Events before the first show carry provisional sizes, which must not overwrite the stored
    // ones.
    if (FShown) tmrSetWindowPos.start();
}

void TfHexViewer::moveEvent(QMoveEvent* event)
{
    QDialog::moveEvent(event);
    if (FShown) tmrSetWindowPos.start();
}

void TfHexViewer::StoreWindowPos()
{
    SettingHexViewerMaximize = isMaximized();
    // A maximized or minimized window leaves the stored rectangle alone, so the normal size
    // survives for the next opening.
    if (windowState() == Qt::WindowNoState) {
        SettingHexViewerTop = geometry().top();
        SettingHexViewerLeft = geometry().left();
        SettingHexViewerWidth = geometry().width();
        SettingHexViewerHeight = geometry().height();
    }
}

void TfHexViewer::closeEvent(QCloseEvent* event)
{
    SettingHexViewerInfoIsOn = FLeftInfo;
    SettingHexViewerGotoIsOn = FRightInfo;
    // The model lets go of the table before it is emptied, as in FillTable.
    FModel->SetTable(nullptr);
    FTable.Clear();
    // The records decoded for the panel leave caches in the drive's reader.
    if (const TDriveInfo* drive = Drive()) ClearReaderMemory(*drive);
    QDialog::closeEvent(event);
}

void TfHexViewer::reject()
{
    // Escape closes an open search frame first; a second press closes the window.
    if (frmSearch->isVisible()) {
        HideSearch();
        return;
    }
    // Stored here as well as in closeEvent, because rejecting a dialog hides it without a close
    // event.
    SettingHexViewerInfoIsOn = FLeftInfo;
    SettingHexViewerGotoIsOn = FRightInfo;
    QDialog::reject();
}

// ---- Search ---------------------------------------------------------------------------

void TfHexViewer::StartSearch()
{
    HideSearch();
    // The options are kept in FFindOptions so that FindNext can repeat the search with the frame
    // closed.
    frmSearch->GetSearchOptions(FFindOptions);
    actFindNext->setEnabled(true);
    RunSearchWithProgress();
}

void TfHexViewer::FindNext()
{
    // Before the first search there is nothing to repeat.
    if (FFindOptions.Text.empty()) return;
    RunSearchWithProgress();
}

void TfHexViewer::RunSearchWithProgress()
{
    FMatchFound = false;
    // The search goes on while this is true: the chunk callback returns it, and clearing it ends
    // the search at the next chunk.
    IsSearching = true;
    bool cancelled = false;
    {
        // The work is passed to the window's constructor, before the window can be named. The
        // lambda therefore refers to this pointer, which is filled in after construction and
        // tested before use.
        TfHexViewerSearchProgress* progress = nullptr;
        TfHexViewerSearchProgress window(this, [this, &progress] {
            RunSearch([&progress](int64_t sector, int64_t sectors) {
                if (progress) progress->SetProgress(sectors, sector);
                // The search occupies this thread, so events are handled between chunks; without
                // this the window would not repaint or notice a click on cancel.
                QCoreApplication::processEvents();
                return IsSearching;
            });
        });
        progress = &window;
        window.exec();
        cancelled = window.Cancelled();
    }
    // The run flag ends with the search.
    IsSearching = false;
    // A cancelled search says nothing, as the data was neither found nor shown to be absent.
    if (cancelled) return;
    if (FMatchFound) HexViewer->setFocus();
    else if (OnNotFound) OnNotFound();
}

bool TfHexViewer::RunSearch(const std::function<bool(int64_t sector, int64_t sectors)>& onChunk)
{
    FMatchFound = false;
    TDriveInfo* drive = Drive();
    // An empty text, a drive that has gone or an empty source ends here, and the caller reports it
    // as not found.
    if (FFindOptions.Text.empty() || !drive || HexViewer->FileSize() <= 0) return false;
    const bool isFile = FHexViewerInfo.HexViewerObject == hvoFile;
    // A file must belong to a listed drive unless the caller brought one along.
    if (isFile && Drives.IsWrongNumber(FHexViewerInfo.aFile.FileInfo.aDriveNumber) && !FHexViewerInfo.OwnDrive) return false;
    THexSearchPattern pattern;
    if (FFindOptions.HexData) {
        std::vector<uint8_t> bytes;
        // Text that is not valid hex ends the search without a match.
        if (!HexTextToBytes(FFindOptions.Text, bytes)) return false;
        pattern = BytesPattern(bytes);
    } else if (!TextPattern(FFindOptions.Text, HexViewer->TextEncoding(), HexViewer->FileUnicodeFormat() == vbUnicodeFmtBE,
                            FFindOptions.CaseSensitive, FFindOptions.WholeWords, pattern)) {
        return false;
    }
    const int32_t sectorSize = DriveSectorSize(*drive);
    THexSearchRequest request;
    request.Size = HexViewer->FileSize();
    request.SectorSize = sectorSize;
    request.Backward = FFindOptions.Backward;
    int64_t top = 0;
    // If the control names no top sector, it is worked out from the view's offset; the maximum
    // guards the division against 0.
    if (!HexViewer->GetCurrentSector(0, top)) top = HexViewer->PosOffset() / std::max(sectorSize, 1);
    // The search starts just outside the selection, so a repeat does not find the same match
    // again. For a selection of 4 bytes at 100, forward starts at 104 and backward at 99.
    if (HexViewer->SelLength() > 0) {
        request.Start = request.Backward ? HexViewer->SelStart() - 1 : HexViewer->SelStart() + HexViewer->SelLength();
    } else {
        // Without a selection the top sector decides. With 512 bytes per sector and sector 3 on
        // top, forward starts at 1536 and backward at 1535.
        request.Start = request.Backward ? top * sectorSize - 1 : top * sectorSize;
    }
    // Taken as a plain number, so that the reading thread does not need Drive() or the window's
    // fields; 0 makes the lookup below use the own drive.
    const uint64_t identity = FHexViewerInfo.OwnDrive ? 0 : FHexViewerInfo.DriveIdentity;
    // A drive's sectors are read ahead on a thread of their own; a file's bytes come
    // through its file system's reader, which stays on this thread.
    request.ReadAhead = !isFile;
    // Held for the search: the viewer may let its drive go while the search runs.
    const std::shared_ptr<TDriveInfo> own = FHexViewerInfo.OwnDrive;
    request.Read = [this, isFile, identity, sectorSize, own](int64_t offset, uint8_t* buffer, int64_t count) -> int64_t {
        if (isFile) {
            TByteDynArray data;
            ReadFileData(data, FHexViewerInfo.aFile, ADS_UNNAMED, offset, count);
            // A file may give fewer bytes than asked for, and the real count is returned, so
            // nothing beyond the data is searched.
            const int64_t n = std::min<int64_t>(int64_t(data.size()), count);
            if (n > 0) std::memcpy(buffer, data.data(), size_t(n));
            return n;
        }
        // The drive is looked up where the drive list cannot change.
        auto find = [identity, &own]() -> TDriveInfo* {
            if (!identity) return own.get();
            const int index = Drives.FindByIdentity(identity);
            return index < 0 ? nullptr : &Drives.List[size_t(index)];
        };
        // Unreadable sectors are searched as zeros. Whole sectors go straight into
        // the search's buffer; only a last partial sector needs room of its own.
        const int64_t sectors = (count + sectorSize - 1) / sectorSize;
        // The division drops any remainder, so the offset has to lie on a sector boundary for the
        // bytes to match it.
        const int64_t first = offset / sectorSize;
        bool found = false;
        if (sectors * sectorSize == count) {
            ReadSectorsOf(find, found, first, sectors, buffer);
            // 0 means that the drive was no longer there, unlike unreadable sectors, which still
            // count as read.
            return found ? count : 0;
        }
        std::vector<uint8_t> chunk(size_t(sectors * sectorSize));
        ReadSectorsOf(find, found, first, sectors, chunk.data());
        if (!found) return 0;
        std::memcpy(buffer, chunk.data(), size_t(count));
        return count;
    };
    request.OnChunk = onChunk;
    const THexSearchResult result = RunHexSearch(pattern, request);
    // No match leaves the selection and the view as they were.
    if (!result.Found) return false;
    FMatchFound = true;
    // Selects the match, scrolls to it and fires the selection event, which updates the status
    // line. This selection is also where the next search starts from.
    HexViewer->SetSelection(result.Position, result.Length, true, true, true);
    return true;
}
