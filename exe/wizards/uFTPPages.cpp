#include "exe/wizards/uFTPPages.h"

#include <QCheckBox>
#include <QDateTime>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTime>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

#include "engine/recovery/e_uRecoveryMasterLink.h"
#include "exe/wizards/uZIPPages.h"
#include "foundation/gui/uSystemIcons.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uFunctions.h"
#include "foundation/uMessageLoop.h"
#include "foundation/uSettings.h"

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }
QString T(const std::string& text, const char* fallback) { return Q(text.empty() ? fallback : text); }

constexpr int NodeRole = Qt::UserRole + 1;

// A history line of the browser from the language file.
std::string H(size_t n, const char* fallback) { return Lang_MasterFTPClient[n].empty() ? fallback : Lang_MasterFTPClient[n]; }

std::string SizeText(int64_t size)
{
    // size / 1024 with up to two decimals, trailing zeros dropped.
    QString text = QLocale().toString(double(size) / 1024.0, 'f', 2);
    const QString point = QLocale().decimalPoint();
    while (text.endsWith(QLatin1Char('0'))) text.chop(1);
    if (text.endsWith(point)) text.chop(point.size());
    return text.toStdString() + " KB";
}

}  // namespace

// ---- Recovery options ----

TfrmFTPRecoveryOptions::TfrmFTPRecoveryOptions(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    cbRestoreFolders = new QCheckBox(T(Lang_MasterFTPRecoveryOptions[3], "Restore folders structure"), this);
    cbRestoreFolders->setChecked(true);
    auto* row = new QHBoxLayout;
    cbReplaceSymbols =
        new QCheckBox(T(Lang_MasterFTPRecoveryOptions[4], "Replace all unknown symbols in filename with"), this);
    edUnknownSymbols = new QLineEdit(QStringLiteral("_"), this);
    edUnknownSymbols->setFixedWidth(25);
    edUnknownSymbols->setEnabled(false);
    KeepOneValidCharacter(edUnknownSymbols);
    row->addWidget(cbReplaceSymbols);
    row->addWidget(edUnknownSymbols);
    row->addStretch(1);
    layout->addWidget(cbRestoreFolders);
    layout->addLayout(row);
    layout->addStretch(1);
    connect(cbReplaceSymbols, &QCheckBox::toggled, edUnknownSymbols, &QWidget::setEnabled);
}

void TfrmFTPRecoveryOptions::ApplySettings(bool toForm)
{
    if (toForm) {
        cbRestoreFolders->setChecked(SettingMasterRecoveryFolders);
        cbReplaceSymbols->setChecked(SettingMasterRecoveryCanReplaceSymbols);
        const std::u32string symbols = Utf8ToUtf32(SettingMasterRecoveryUnknownSymbols);
        if (!symbols.empty()) edUnknownSymbols->setText(Q(Utf32ToUtf8(symbols.substr(0, 1))));
        return;
    }
    SettingMasterRecoveryFolders = cbRestoreFolders->isChecked();
    SettingMasterRecoveryCanReplaceSymbols = cbReplaceSymbols->isChecked();
    SettingMasterRecoveryUnknownSymbols = edUnknownSymbols->text().toStdString();
}

// ---- Files to upload ----

TfrmFTPFiles::TfrmFTPFiles(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    auto* tools = new QHBoxLayout;
    btnSelectAll = new QPushButton(T(Lang_e_Controls[27], "Select All"), this);
    btnClearSelection = new QPushButton(T(Lang_e_Controls[28], "Clear Selection"), this);
    btnRename = new QPushButton(T(Lang_e_Controls[9], "Rename"), this);
    for (QPushButton* b : {btnSelectAll, btnClearSelection, btnRename}) tools->addWidget(b);
    tools->addStretch(1);
    vstFiles = new QTreeWidget(this);
    vstFiles->setHeaderHidden(true);
    vstFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
    vstFiles->setEditTriggers(QAbstractItemView::EditKeyPressed);
    lblInfo = new QLabel(this);
    layout->addLayout(tools);
    layout->addWidget(vstFiles, 1);
    layout->addWidget(lblInfo);
    connect(btnSelectAll, &QPushButton::clicked, this, [this] {
        FTree.SetAllChecked(true);
        SyncChecks();
    });
    connect(btnClearSelection, &QPushButton::clicked, this, [this] {
        FTree.SetAllChecked(false);
        SyncChecks();
    });
    connect(btnRename, &QPushButton::clicked, this, [this] {
        if (QTreeWidgetItem* item = vstFiles->currentItem()) vstFiles->editItem(item);
    });
    pmMain = new QMenu(this);
    pmMain->setObjectName(QStringLiteral("pmMain"));
    miSelect = pmMain->addAction(T(Lang_e_Controls[24], "Select"));
    pmMain->addSeparator();
    miSelectAll = pmMain->addAction(T(Lang_e_Controls[27], "Select all"));
    miClearSelection = pmMain->addAction(T(Lang_e_Controls[28], "Clear selection"));
    pmMain->addSeparator();
    miExpandAll = pmMain->addAction(T(Lang_e_Controls[29], "Expand all"));
    miCollapseAll = pmMain->addAction(T(Lang_e_Controls[30], "Collapse all"));
    pmMain->addSeparator();
    miRename = pmMain->addAction(T(Lang_e_Controls[9], "Rename"));
    connect(miSelect, &QAction::triggered, this, [this] { ToggleSelected(); });
    connect(miSelectAll, &QAction::triggered, btnSelectAll, &QPushButton::click);
    connect(miClearSelection, &QAction::triggered, btnClearSelection, &QPushButton::click);
    connect(miExpandAll, &QAction::triggered, this, [this] {
        vstFiles->expandAll();
        ValidateButtons();
    });
    connect(miCollapseAll, &QAction::triggered, this, [this] {
        vstFiles->collapseAll();
        ValidateButtons();
    });
    connect(miRename, &QAction::triggered, btnRename, &QPushButton::click);
    vstFiles->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(vstFiles, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // The node under the mouse is the one the menu acts on.
        if (QTreeWidgetItem* item = vstFiles->itemAt(at); item && !item->isSelected()) {
            vstFiles->setCurrentItem(item);
        }
        ValidateButtons();
        pmMain->popup(vstFiles->viewport()->mapToGlobal(at));
    });
    connect(vstFiles, &QTreeWidget::currentItemChanged, this, [this] { ValidateButtons(); });
    connect(vstFiles, &QTreeWidget::itemSelectionChanged, this, [this] { ValidateButtons(); });
    connect(vstFiles, &QTreeWidget::itemExpanded, this, [this] { ValidateButtons(); });
    connect(vstFiles, &QTreeWidget::itemCollapsed, this, [this] { ValidateButtons(); });
    connect(vstFiles, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int) {
        if (FSyncing) return;
        const int32_t node = item->data(0, NodeRole).toInt();
        const bool checked = item->checkState(0) == Qt::Checked;
        if (FTree.Node(node).Checked != checked) {
            FTree.SetChecked(node, checked);
            SyncChecks();
        }
        const std::string text = item->text(0).toStdString();
        if (text != FTree.Node(node).Name) RenameItem(item, text);
    });
}

void TfrmFTPFiles::PrepareInfo()
{
    FTree.Clear();
    Fill();
}

void TfrmFTPFiles::AddFiles(const TSelectedFiles& selection, const TFileFilter& filter, const TRecoveryTreeLinks& links)
{
    // No run is going on while the tree is built: a stopped run before does
    // not cut it short.
    FTree.Build(RecoveryMasterLink, selection, filter, SettingMasterRecoveryFolders, links);
    Fill();
}

void TfrmFTPFiles::Fill()
{
    FSyncing = true;
    vstFiles->clear();
    FItems.assign(size_t(FTree.Count()), nullptr);
    for (int32_t n : FTree.Ordered()) {
        const TRecoveryNode& node = FTree.Node(n);
        auto* item = node.Parent < 0 ? new QTreeWidgetItem(vstFiles) : new QTreeWidgetItem(FItems[size_t(node.Parent)]);
        item->setText(0, Q(node.Name));
        item->setData(0, NodeRole, n);
        if (SystemIcons && frGeneral) {
            const int icon = node.IsFolder ? SystemIcons->FolderNormal
                                           : SystemIcons->GetFileIcon(RecoveryMasterLink.GetFileName(node.FileNumber), false);
            if (icon >= 0) item->setIcon(0, frGeneral->ilFiles16.GetIcon(icon));
        }
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsEditable);
        item->setCheckState(0, node.Checked ? Qt::Checked : Qt::Unchecked);
        FItems[size_t(n)] = item;
    }
    if (FTree.TopLevel().size() == 1 && !FItems.empty()) FItems[size_t(FTree.TopLevel()[0])]->setExpanded(true);
    FSyncing = false;
    ValidateCounters();
}

void TfrmFTPFiles::ToggleSelected()
{
    const QList<QTreeWidgetItem*> selected = vstFiles->selectedItems();
    std::vector<int32_t> nodes;
    for (QTreeWidgetItem* item : selected) nodes.push_back(item->data(0, NodeRole).toInt());
    if (nodes.empty() && vstFiles->currentItem()) nodes.push_back(vstFiles->currentItem()->data(0, NodeRole).toInt());
    if (nodes.empty()) return;
    // The first one decides: every one takes its opposite state.
    const bool check = !FTree.Node(nodes.front()).Checked;
    for (int32_t n : nodes) FTree.SetChecked(n, check);
    SyncChecks();
}

void TfrmFTPFiles::ValidateButtons()
{
    bool anyChecked = false, anyUnchecked = false, anyCollapsed = false, anyExpanded = false;
    for (QTreeWidgetItem* item : FItems) {
        if (!item) continue;
        (item->checkState(0) == Qt::Checked ? anyChecked : anyUnchecked) = true;
        if (item->childCount() > 0) (item->isExpanded() ? anyExpanded : anyCollapsed) = true;
    }
    QTreeWidgetItem* current = vstFiles->currentItem();
    const QList<QTreeWidgetItem*> selected = vstFiles->selectedItems();
    QTreeWidgetItem* decides = selected.isEmpty() ? current : selected.front();
    const bool canRename = current != nullptr;
    btnSelectAll->setEnabled(anyUnchecked);
    miSelectAll->setEnabled(anyUnchecked);
    btnClearSelection->setEnabled(anyChecked);
    miClearSelection->setEnabled(anyChecked);
    btnRename->setEnabled(canRename);
    miRename->setEnabled(canRename);
    miSelect->setEnabled(decides != nullptr);
    miSelect->setText(decides && decides->checkState(0) == Qt::Checked ? T(Lang_e_Controls[25], "Unselect")
                                                                       : T(Lang_e_Controls[24], "Select"));
    miExpandAll->setEnabled(anyCollapsed);
    miCollapseAll->setEnabled(anyExpanded);
}

void TfrmFTPFiles::SyncChecks()
{
    FSyncing = true;
    for (int32_t n = 0; n < FTree.Count(); ++n)
        FItems[size_t(n)]->setCheckState(0, FTree.Node(n).Checked ? Qt::Checked : Qt::Unchecked);
    FSyncing = false;
    ValidateCounters();
}

bool TfrmFTPFiles::RenameItem(QTreeWidgetItem* item, const std::string& newName)
{
    const int32_t node = item->data(0, NodeRole).toInt();
    std::string reason;
    const bool ok = FTree.Rename(node, newName, &reason);
    FSyncing = true;
    item->setText(0, Q(FTree.Node(node).Name));
    FSyncing = false;
    if (!ok && OnWarning) OnWarning("\"" + newName + "\" cannot be used: " + reason + ".");
    return ok;
}

bool TfrmFTPFiles::ExistSelection() const { return FCounters.Files + FCounters.Folders > 0; }

void TfrmFTPFiles::ValidateCounters()
{
    FCounters = FTree.CheckedCounters(RecoveryMasterLink);
    lblInfo->setText(Q(FormatLang(Lang_MasterFTPFiles[4].empty() ? std::string("Added Size: %s (files: %s, folders: %s)")
                                                                   : Lang_MasterFTPFiles[4],
                                  FormatSize(FCounters.Bytes), FormatThousands(FCounters.Files),
                                  FormatThousands(FCounters.Folders))));
    ValidateButtons();
}

// ---- Server options ----

TfrmFTPOptions::TfrmFTPOptions(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    auto* ftp = new QGroupBox(T(Lang_MasterFTPOptions[2], " FTP options "), this);
    auto* grid = new QGridLayout(ftp);
    edServerName = new QLineEdit(ftp);
    edUserName = new QLineEdit(ftp);
    edPassword = new QLineEdit(ftp);
    edPassword->setEchoMode(QLineEdit::Password);
    edRemoteDir = new QLineEdit(ftp);
    cbPassiveMode = new QCheckBox(T(Lang_MasterFTPOptions[4], "Passive mode"), ftp);
    cbPassiveMode->setChecked(true);
    cbRememberPassword = new QCheckBox(T(Lang_MasterFTPOptions[7], "Remember password"), ftp);
    grid->addWidget(new QLabel(T(Lang_MasterFTPOptions[3], "Server [:port]"), ftp), 0, 0);
    grid->addWidget(edServerName, 0, 1);
    grid->addWidget(cbPassiveMode, 0, 2);
    grid->addWidget(new QLabel(T(Lang_MasterFTPOptions[5], "User name:"), ftp), 1, 0);
    grid->addWidget(edUserName, 1, 1);
    grid->addWidget(new QLabel(T(Lang_MasterFTPOptions[6], "Password:"), ftp), 2, 0);
    grid->addWidget(edPassword, 2, 1);
    grid->addWidget(cbRememberPassword, 2, 2);
    grid->addWidget(new QLabel(T(Lang_MasterFTPOptions[8], "Remote dir:"), ftp), 3, 0);
    grid->addWidget(edRemoteDir, 3, 1);
    auto* proxy = new QGroupBox(T(Lang_MasterFTPOptions[9], " Proxy options "), this);
    auto* pgrid = new QGridLayout(proxy);
    cbUseProxy = new QCheckBox(T(Lang_MasterFTPOptions[10], "Use proxy"), proxy);
    edProxyServerName = new QLineEdit(proxy);
    edProxyServerName->setPlaceholderText(QStringLiteral("http://proxy:3128"));
    edProxyUserName = new QLineEdit(proxy);
    edProxyPassword = new QLineEdit(proxy);
    edProxyPassword->setEchoMode(QLineEdit::Password);
    cbProxyRememberPassword = new QCheckBox(T(Lang_MasterFTPOptions[7], "Remember password"), proxy);
    pgrid->addWidget(cbUseProxy, 0, 0, 1, 2);
    pgrid->addWidget(new QLabel(T(Lang_MasterFTPOptions[3], "Server [:port]"), proxy), 1, 0);
    pgrid->addWidget(edProxyServerName, 1, 1);
    pgrid->addWidget(new QLabel(T(Lang_MasterFTPOptions[5], "User name:"), proxy), 2, 0);
    pgrid->addWidget(edProxyUserName, 2, 1);
    pgrid->addWidget(new QLabel(T(Lang_MasterFTPOptions[6], "Password:"), proxy), 3, 0);
    pgrid->addWidget(edProxyPassword, 3, 1);
    pgrid->addWidget(cbProxyRememberPassword, 3, 2);
    layout->addWidget(ftp);
    layout->addWidget(proxy);
    layout->addStretch(1);
    const auto proxyEnabled = [this, proxy](bool on) {
        for (QWidget* w : proxy->findChildren<QWidget*>())
            if (w != cbUseProxy) w->setEnabled(on);
    };
    connect(cbUseProxy, &QCheckBox::toggled, this, proxyEnabled);
    proxyEnabled(false);
}

void TfrmFTPOptions::ApplySettings(bool toForm)
{
    if (toForm) {
        edServerName->setText(Q(SettingMasterFTPServerName));
        edUserName->setText(Q(SettingMasterFTPUserName));
        edPassword->setText(Q(SettingMasterFTPPassword));
        cbRememberPassword->setChecked(SettingMasterFTPRememberPassword);
        edRemoteDir->setText(Q(SettingMasterFTPRemoteDir));
        cbPassiveMode->setChecked(SettingMasterFTPPassiveMode);
        cbUseProxy->setChecked(SettingMasterFTPProxyUse);
        edProxyServerName->setText(Q(SettingMasterFTPProxyServerName));
        edProxyUserName->setText(Q(SettingMasterFTPProxyUserName));
        edProxyPassword->setText(Q(SettingMasterFTPProxyPassword));
        cbProxyRememberPassword->setChecked(SettingMasterFTPProxyRememberPassword);
        return;
    }
    // The settings file keeps these scrambled; a password only when asked to.
    SettingMasterFTPServerName = edServerName->text().toStdString();
    SettingMasterFTPUserName = edUserName->text().toStdString();
    SettingMasterFTPRememberPassword = cbRememberPassword->isChecked();
    SettingMasterFTPPassword = cbRememberPassword->isChecked() ? edPassword->text().toStdString() : std::string();
    SettingMasterFTPRemoteDir = edRemoteDir->text().toStdString();
    SettingMasterFTPPassiveMode = cbPassiveMode->isChecked();
    SettingMasterFTPProxyUse = cbUseProxy->isChecked();
    SettingMasterFTPProxyServerName = edProxyServerName->text().toStdString();
    SettingMasterFTPProxyUserName = edProxyUserName->text().toStdString();
    SettingMasterFTPProxyRememberPassword = cbProxyRememberPassword->isChecked();
    SettingMasterFTPProxyPassword =
        cbProxyRememberPassword->isChecked() ? edProxyPassword->text().toStdString() : std::string();
}

void TfrmFTPOptions::ShowInfo() { edServerName->setFocus(); }

std::string TfrmFTPOptions::ServerName() const { return edServerName->text().toStdString(); }
std::string TfrmFTPOptions::RemoteDir() const { return TrimText(edRemoteDir->text().toStdString()); }

TFtpSettings TfrmFTPOptions::Settings() const
{
    TFtpSettings s;
    SplitServerName(ServerName(), 21, s.Host, s.Port);
    s.UserName = edUserName->text().toStdString();
    s.Password = edPassword->text().toStdString();
    s.Passive = cbPassiveMode->isChecked();
    s.UseProxy = cbUseProxy->isChecked();
    // No port: the proxy protocol's default.
    SplitServerName(edProxyServerName->text().toStdString(), 0, s.ProxyHost, s.ProxyPort);
    s.ProxyUserName = edProxyUserName->text().toStdString();
    s.ProxyPassword = edProxyPassword->text().toStdString();
    return s;
}

// ---- Browser ----

TfrmFTPClient::TfrmFTPClient(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    auto* tools = new QHBoxLayout;
    btnRefresh = new QPushButton(T(Lang_MasterFTPClient[2], "Refresh"), this);
    btnSave = new QPushButton(T(Lang_MasterFTPClient[3], "Save"), this);
    btnNewDir = new QPushButton(T(Lang_MasterFTPClient[4], "New folder"), this);
    btnDelete = new QPushButton(T(Lang_MasterFTPClient[5], "Delete"), this);
    btnRename = new QPushButton(T(Lang_MasterFTPClient[6], "Rename"), this);
    for (QPushButton* b : {btnRefresh, btnSave, btnNewDir, btnDelete, btnRename}) tools->addWidget(b);
    tools->addStretch(1);
    lvFiles = new QTreeWidget(this);
    lvFiles->setRootIsDecorated(false);
    lvFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvFiles->setHeaderLabels({T(Lang_MasterFTPClient[7], "Name"), T(Lang_MasterFTPClient[8], "Size"),
                              T(Lang_MasterFTPClient[9], "Date")});
    lvFiles->setColumnWidth(0, 300);
    lvHistory = new QListWidget(this);
    lvHistory->setMaximumHeight(80);
    auto* bottom = new QHBoxLayout;
    edDestPath = new QLabel(this);
    edDestPath->setTextFormat(Qt::PlainText);
    bottom->addWidget(new QLabel(T(Lang_MasterFTPClient[11], "Destination path:"), this));
    bottom->addWidget(edDestPath, 1);
    layout->addLayout(tools);
    layout->addWidget(lvFiles, 1);
    layout->addWidget(lvHistory);
    layout->addLayout(bottom);
    FClient.OnIdle = [] {
        ProcessMessagesNow();
        return true;
    };
    connect(btnRefresh, &QPushButton::clicked, this, [this] { Refresh(); });
    connect(btnSave, &QPushButton::clicked, this, [this] { DownloadSelected(); });
    connect(btnNewDir, &QPushButton::clicked, this, [this] { NewFolder(); });
    connect(btnDelete, &QPushButton::clicked, this, [this] { DeleteSelected(); });
    connect(btnRename, &QPushButton::clicked, this, [this] {
        const auto rows = SelectedRows();
        if (rows.size() == 1 && rows[0] > 0) lvFiles->editItem(lvFiles->topLevelItem(rows[0]), 0);
    });
    // Keys of the list: Backspace goes up, F5 reads the folder again, Delete and F2.
    const auto key = [this](int k, std::function<void()> action) {
        auto* shortcut = new QShortcut(QKeySequence(k), lvFiles);
        shortcut->setContext(Qt::WidgetShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, action] {
            if (FControlsEnabled && FClient.Active()) action();
        });
    };
    key(Qt::Key_Backspace, [this] { OpenFolder(".."); });
    key(Qt::Key_F5, [this] { Refresh(); });
    key(Qt::Key_Delete, [this] { DeleteSelected(); });
    key(Qt::Key_F2, [this] { btnRename->click(); });
    key((Qt::CTRL | Qt::Key_S).toCombined(), [this] {
        if (btnSave->isEnabled()) btnSave->click();
    });
    // Ctrl+A: every entry but "..", when there is one.
    key((Qt::CTRL | Qt::Key_A).toCombined(), [this] {
        if (lvFiles->topLevelItemCount() < 2) return;
        const QSignalBlocker block(lvFiles);
        lvFiles->clearSelection();
        for (int i = 1; i < lvFiles->topLevelItemCount(); ++i) lvFiles->topLevelItem(i)->setSelected(true);
        UpdateDestPath();
        UpdateActions();
    });
    pmMain = new QMenu(this);
    pmMain->setObjectName(QStringLiteral("pmMain"));
    for (QPushButton* b : {btnRefresh, btnSave, btnNewDir, btnDelete, btnRename}) {
        QAction* item = pmMain->addAction(b->text());
        item->setEnabled(b->isEnabled());
        connect(item, &QAction::triggered, b, &QPushButton::click);
    }
    lvFiles->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(lvFiles, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        UpdateActions();
        pmMain->popup(lvFiles->viewport()->mapToGlobal(at));
    });
    lvFiles->header()->setSortIndicatorShown(true);
    lvFiles->header()->setSectionsClickable(true);
    connect(lvFiles->header(), &QHeaderView::sectionClicked, this, [this](int column) { SortBy(column); });
    connect(lvFiles, &QTreeWidget::itemSelectionChanged, this, [this] {
        UpdateDestPath();
        UpdateActions();
    });
    connect(lvFiles, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem*, int) { NextClick(); });
    connect(lvFiles, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int) {
        const int row = lvFiles->indexOfTopLevelItem(item);
        if (row > 0 && row < int(FShown.size()) && item->text(0).toStdString() != FShown[size_t(row)].Name)
            RenameSelected(item->text(0).toStdString());
    });
    UpdateActions();
}

TfrmFTPClient::~TfrmFTPClient() { FClient.Abort(); }

void TfrmFTPClient::AddHistory(const std::string& text)
{
    lvHistory->addItem(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("  ") + Q(text));
    lvHistory->scrollToBottom();
}

void TfrmFTPClient::PrepareInfo(const TFtpSettings& settings, const std::string& remoteDir)
{
    Disconnect();
    FClient.Settings = settings;
    FRemoteDir = TrimText(remoteDir);
    FCurrentDir.clear();
    FShown.clear();
    lvFiles->clear();
    lvHistory->clear();
    FControlsEnabled = true;
    UpdateDestPath();
    UpdateActions();
}

void TfrmFTPClient::Connect()
{
    AddHistory(FormatLang(H(13, "Connecting to %s..."), FClient.Settings.Host));
    ProcessMessagesNow();
    AddHistory(H(17, "Logging in..."));
    FClient.ClearAbort();
    if (!FClient.Open()) {
        AddHistory(H(15, "The connection failed.") + " " + FClient.Error());
        UpdateActions();
        return;
    }
    AddHistory(H(14, "Connected."));
    // An empty start folder is the login folder, as the server names it.
    FCurrentDir = FClient.LoginFolder();
    if (!FRemoteDir.empty()) OpenFolder(FRemoteDir.front() == '/' ? FRemoteDir : JoinFtpPath(FCurrentDir, FRemoteDir));
    else RefreshList();
}

void TfrmFTPClient::Disconnect()
{
    if (!FClient.Active()) return;
    AddHistory(H(57, "Closing the connection..."));
    FClient.Abort();
    FClient.Close();
    AddHistory(H(58, "The connection is closed."));
    FShown.clear();
    lvFiles->clear();
    FCurrentDir.clear();
    UpdateDestPath();
    UpdateActions();
}

bool TfrmFTPClient::IsConnected() const { return FClient.Active(); }

std::string TfrmFTPClient::PathOf(const std::string& name) const { return JoinFtpPath(FCurrentDir, name); }

bool TfrmFTPClient::RefreshList()
{
    std::vector<TFtpEntry> entries;
    if (!FClient.List(FCurrentDir, entries)) {
        AddHistory(FClient.Error());
        return false;
    }
    FShown.clear();
    FShown.push_back({true, "..", 0, 0});
    for (TFtpEntry& e : entries)
        if (IsPlainFtpName(e.Name)) FShown.push_back(std::move(e));
    FillList();
    lvFiles->setCurrentItem(lvFiles->topLevelItem(0));
    UpdateDestPath();
    UpdateActions();
    return true;
}

void TfrmFTPClient::SortBy(int column)
{
    FSortDescending = column == FSortColumn ? !FSortDescending : false;
    FSortColumn = column;
    FillList();
    UpdateDestPath();
    UpdateActions();
}

void TfrmFTPClient::FillList()
{
    // ".." first; folders before files, by the sorted column; descending
    // order turns the whole comparison round.
    const int column = FSortColumn;
    const bool descending = FSortDescending;
    std::stable_sort(FShown.begin() + 1, FShown.end(), [column, descending](const TFtpEntry& a, const TFtpEntry& b) {
        int order = 0;
        if (a.IsFolder != b.IsFolder) order = a.IsFolder ? -1 : 1;
        else if (column == 1 && a.Size != b.Size) order = a.Size < b.Size ? -1 : 1;
        else if (column == 2 && a.Modified != b.Modified) order = a.Modified < b.Modified ? -1 : 1;
        else order = FoldName(a.Name).compare(FoldName(b.Name));
        return descending ? order > 0 : order < 0;
    });
    const QSignalBlocker block(lvFiles);
    lvFiles->clear();
    for (const TFtpEntry& e : FShown) {
        auto* item = new QTreeWidgetItem(lvFiles);
        item->setText(0, Q(e.Name));
        // ".." has the picture for going up; folders and files theirs.
        if (SystemIcons && frGeneral) {
            const int icon = &e == &FShown.front() ? SystemIcons->Up
                             : e.IsFolder          ? SystemIcons->FolderNormal
                                                   : SystemIcons->GetFileIcon(e.Name, false);
            if (icon >= 0) item->setIcon(0, frGeneral->ilFiles20.GetIcon(icon));
        }
        if (&e != &FShown.front()) {
            item->setFlags(item->flags() | Qt::ItemIsEditable);
            if (!e.IsFolder) item->setText(1, Q(SizeText(e.Size)));
            item->setText(2, Q(FormatFileDate("ddddd t", e.Modified)));
        }
    }
    lvFiles->header()->setSortIndicator(FSortColumn, FSortDescending ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void TfrmFTPClient::Refresh()
{
    if (!FClient.Active()) {
        Connect();
        return;
    }
    AddHistory(H(18, "Reading the folder..."));
    if (RefreshList()) AddHistory(H(20, "Done."));
    else AddHistory(H(19, "The folder cannot be read."));
}

void TfrmFTPClient::OpenFolder(const std::string& name)
{
    const std::string remember = name == ".." ? FCurrentDir.substr(FCurrentDir.rfind('/') + 1) : std::string();
    const std::string target = name == ".." ? FtpParentFolder(FCurrentDir)
                               : name.front() == '/' ? name
                                                     : PathOf(name);
    const bool up = name == "..";
    AddHistory(up ? H(21, "Going up...") : H(18, "Reading the folder..."));
    if (!FClient.ChangeDir(target)) {
        AddHistory((up ? H(22, "The folder above cannot be opened.") : H(19, "The folder cannot be read.")) + " " +
                   FClient.Error());
        return;
    }
    const std::string before = FCurrentDir;
    FCurrentDir = target;
    if (!RefreshList()) {
        // The folder shown stays the one that was listed.
        FCurrentDir = before;
        AddHistory(up ? H(22, "The folder above cannot be opened.") : H(19, "The folder cannot be read."));
        return;
    }
    if (!remember.empty()) SelectName(remember);
    AddHistory(H(20, "Done."));
}

void TfrmFTPClient::SelectName(const std::string& name)
{
    for (int i = 1; i < lvFiles->topLevelItemCount(); ++i)
        if (FShown[size_t(i)].Name == name) {
            lvFiles->clearSelection();
            lvFiles->setCurrentItem(lvFiles->topLevelItem(i));
            lvFiles->topLevelItem(i)->setSelected(true);
            return;
        }
}

bool TfrmFTPClient::NextClick()
{
    if (!lvFiles->hasFocus() || !FControlsEnabled) return false;
    const auto rows = SelectedRows();
    if (rows.empty()) return true;
    const TFtpEntry& e = FShown[size_t(rows[0])];
    if (e.IsFolder) OpenFolder(e.Name);
    else DownloadSelected();
    return true;
}

std::vector<int> TfrmFTPClient::SelectedRows() const
{
    std::vector<int> rows;
    for (int i = 0; i < lvFiles->topLevelItemCount(); ++i)
        if (lvFiles->topLevelItem(i)->isSelected()) rows.push_back(i);
    return rows;
}

void TfrmFTPClient::UpdateDestPath()
{
    std::string text = FCurrentDir;
    const auto rows = SelectedRows();
    if (!rows.empty() && rows[0] > 0 && rows[0] < int(FShown.size()) && FShown[size_t(rows[0])].IsFolder)
        text = JoinFtpPath(text, FShown[size_t(rows[0])].Name);
    FDestPath = text;
    edDestPath->setText(Q(text));
}

void TfrmFTPClient::UpdateActions()
{
    const auto rows = SelectedRows();
    const bool some = !rows.empty() && rows[0] > 0;
    btnRefresh->setEnabled(FControlsEnabled);
    btnSave->setEnabled(FControlsEnabled && some);
    btnDelete->setEnabled(FControlsEnabled && some);
    btnNewDir->setEnabled(FControlsEnabled && FClient.Active());
    btnRename->setEnabled(FControlsEnabled && rows.size() == 1 && rows[0] > 0);
    lvFiles->setEnabled(FControlsEnabled);
    if (pmMain) {
        const QList<QAction*> items = pmMain->actions();
        const QPushButton* buttons[] = {btnRefresh, btnSave, btnNewDir, btnDelete, btnRename};
        for (int i = 0; i < items.size() && i < 5; ++i) items[i]->setEnabled(buttons[i]->isEnabled());
    }
    if (OnSetNextEnabled) OnSetNextEnabled(FControlsEnabled && !FDestPath.empty() && FClient.Active());
}

void TfrmFTPClient::NewFolder()
{
    std::string name = "New folder";
    if (!AskNewFolderName || !AskNewFolderName(name)) return;
    name = TrimText(name);
    if (name.empty() || !IsPlainFtpName(name)) {
        AddHistory("No folder was created: the name cannot be used.");
        return;
    }
    AddHistory("Creating folder " + name);
    if (!FClient.MakeDir(PathOf(name))) {
        AddHistory("No folder was created: " + FClient.Error());
        return;
    }
    AddHistory("The folder was created.");
    RefreshList();
    SelectName(name);
}

void TfrmFTPClient::RenameSelected(const std::string& given)
{
    const auto rows = SelectedRows();
    if (rows.size() != 1 || rows[0] <= 0) return;
    const TFtpEntry old = FShown[size_t(rows[0])];
    const std::string name = TrimText(given);
    if (name.empty() || !IsPlainFtpName(name)) {
        AddHistory("Renaming " + old.Name + " was not done: the name cannot be used.");
        const QSignalBlocker block(lvFiles);
        lvFiles->topLevelItem(rows[0])->setText(0, Q(old.Name));
        return;
    }
    AddHistory("Renaming " + old.Name);
    if (!FClient.Rename(PathOf(old.Name), PathOf(name))) AddHistory("Renaming was not done: " + FClient.Error());
    else AddHistory("Renamed.");
    RefreshList();
    SelectName(name);
}

void TfrmFTPClient::DeleteSelected()
{
    auto rows = SelectedRows();
    rows.erase(std::remove(rows.begin(), rows.end(), 0), rows.end());
    if (rows.empty()) return;
    const std::string question = rows.size() == 1 ? "Delete " + FShown[size_t(rows[0])].Name + "?"
                                                  : "Delete the " + std::to_string(rows.size()) + " selected entries?";
    if (!Confirm || !Confirm(question)) return;
    FControlsEnabled = false;
    UpdateActions();
    const std::vector<TFtpEntry> shown = FShown;
    TFtpCommandLinks links;
    links.History = [this](const std::string& text) { AddHistory(text); };
    bool failed = false;
    for (auto it = rows.rbegin(); it != rows.rend() && !FClient.Aborted(); ++it) {
        const TFtpEntry& e = shown[size_t(*it)];
        AddHistory("Deleting " + e.Name);
        const bool ok = e.IsFolder ? DeleteFtpFolderTree(FClient, PathOf(e.Name), links) : FClient.Delete(PathOf(e.Name));
        if (!ok) {
            AddHistory("Deleting " + e.Name + " failed. " + FClient.Error());
            failed = true;
            if (!e.IsFolder) break;
        } else {
            AddHistory("Deleted.");
        }
    }
    FControlsEnabled = true;
    if (!failed || FClient.Active()) RefreshList();
    UpdateActions();
}

void TfrmFTPClient::DownloadSelected()
{
    auto rows = SelectedRows();
    rows.erase(std::remove(rows.begin(), rows.end(), 0), rows.end());
    if (rows.empty()) return;
    TFtpCommandLinks links;
    links.History = [this](const std::string& text) { AddHistory(text); };
    links.FileExists = FileExists;
    const std::vector<TFtpEntry> shown = FShown;
    FControlsEnabled = false;
    UpdateActions();
    if (rows.size() == 1 && !shown[size_t(rows[0])].IsFolder) {
        const std::string target = AskSaveFile ? AskSaveFile(shown[size_t(rows[0])].Name) : std::string();
        if (!target.empty()) {
            // The save dialog asked before overwriting.
            TRenameResult answer = rrReplaceAll;
            const std::filesystem::path p(target);
            DownloadFtpFile(FClient, PathOf(shown[size_t(rows[0])].Name), p.parent_path().string(),
                            p.filename().string(), answer, links);
        }
    } else {
        const std::string folder = AskFolder ? AskFolder() : std::string();
        if (!folder.empty()) {
            TRenameResult answer = rrSkip;
            for (int row : rows) {
                if (FClient.Aborted()) break;
                const TFtpEntry& e = shown[size_t(row)];
                // Each entry by its own path: a failure inside one never moves the next.
                if (e.IsFolder) DownloadFtpFolder(FClient, PathOf(e.Name), folder, answer, links);
                else DownloadFtpFile(FClient, PathOf(e.Name), folder, e.Name, answer, links);
            }
        }
    }
    AddHistory("The download has ended.");
    FControlsEnabled = true;
    UpdateActions();
}

// ---- Upload ----

TfrmFTPFinalAction::TfrmFTPFinalAction(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(T(Lang_MasterFTPFinalAction[3], "Progress:"), this));
    lblProgressValue = new QLabel(QStringLiteral("0%"), this);
    row->addWidget(lblProgressValue);
    row->addStretch(1);
    pbMain = new QProgressBar(this);
    pbMain->setRange(0, 100);
    lvLog = new QListWidget(this);
    cbAutoClose = new QCheckBox(T(Lang_MasterFTPFinalAction[7], "Automatic close Master when complete success"), this);
    layout->addLayout(row);
    layout->addWidget(pbMain);
    layout->addWidget(new QLabel(T(Lang_MasterFTPFinalAction[4], "Uploading log:"), this));
    layout->addWidget(lvLog, 1);
    layout->addWidget(cbAutoClose);
    connect(cbAutoClose, &QCheckBox::toggled, this, [](bool on) { SettingMasterAutoClose = on; });
}

void TfrmFTPFinalAction::PrepareInfo()
{
    cbAutoClose->setChecked(SettingMasterAutoClose);
    lvLog->clear();
    pbMain->setValue(0);
    lblProgressValue->setText(QStringLiteral("0%"));
    FResult = {};
}

void TfrmFTPFinalAction::SetProgress(double fraction)
{
    const int position = int(100 * std::clamp(fraction, 0.0, 1.0));
    if (position == pbMain->value()) return;
    pbMain->setValue(position);
    lblProgressValue->setText(QStringLiteral("%1%").arg(position));
}

void TfrmFTPFinalAction::DoActions(const TRecoveryTree& tree, const TFtpSettings& settings,
                                   const std::string& destination, const TFtpUploadLinks& given)
{
    TFtpUploadLinks links = given;
    links.Log = [this, given](const std::string& text, TFtpLogKind kind) {
        const QString prefix = kind == flError ? QStringLiteral("✗ ") : kind == flSkipped ? QStringLiteral("– ") : QString();
        lvLog->addItem(prefix + Q(text) + QStringLiteral("    ") + QTime::currentTime().toString(QStringLiteral("HH:mm:ss")));
        lvLog->scrollToBottom();
        if (given.Log) given.Log(text, kind);
    };
    links.OnProgress = [this, given](double f) {
        SetProgress(f);
        if (given.OnProgress) given.OnProgress(f);
    };
    if (!links.ProcessMessages) links.ProcessMessages = [] { ProcessMessagesNow(); };
    FUpload = std::make_unique<TFtpUpload>(RecoveryMasterLink, tree, settings, destination, links);
    FResult = FUpload->Run();
    SetProgress(1);
}

void TfrmFTPFinalAction::AbortActions()
{
    if (FUpload) FUpload->Abort();
}
