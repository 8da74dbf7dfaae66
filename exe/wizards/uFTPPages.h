// The FTP output of the recovery wizard: the recovery options, the checkable
// tree of what will be uploaded (with renaming), the server and proxy
// options, a small FTP browser that picks the destination and offers new
// folder, rename, delete and download, and the upload with its log.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/recovery/e_uFtpUpload.h"
#include "engine/recovery/e_uRecoveryTree.h"

class QAction;
class QCheckBox;
class QMenu;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class TfrmFTPRecoveryOptions : public QWidget {
    Q_OBJECT
public:
    explicit TfrmFTPRecoveryOptions(QWidget* parent = nullptr);
    void PrepareInfo() { ApplySettings(true); }
    void ApplySettings(bool toForm);
    QCheckBox* FoldersBox() const { return cbRestoreFolders; }

private:
    QCheckBox *cbRestoreFolders, *cbReplaceSymbols;
    QLineEdit* edUnknownSymbols;
};

class TfrmFTPFiles : public QWidget {
    Q_OBJECT
public:
    explicit TfrmFTPFiles(QWidget* parent = nullptr);
    void PrepareInfo();
    // Builds the tree from the selection (folders kept as the setting says).
    void AddFiles(const TSelectedFiles& selection, const TFileFilter& filter, const TRecoveryTreeLinks& links);
    bool ExistSelection() const;
    int64_t TreeSize() const { return FCounters.Bytes; }
    const TRecoveryTree& Tree() const { return FTree; }
    QTreeWidget* FileList() const { return vstFiles; }
    QLabel* InfoLabel() const { return lblInfo; }
    // Renames the entry of an item; false (after the warning) when refused.
    bool RenameItem(QTreeWidgetItem* item, const std::string& newName);
    // The tree's right-click menu: Select, Select all, Clear selection,
    // Expand all, Collapse all, Rename; enabled as they apply.
    QMenu* PopupMenu() const { return pmMain; }
    QAction *miSelect = nullptr, *miSelectAll = nullptr, *miClearSelection = nullptr, *miExpandAll = nullptr,
            *miCollapseAll = nullptr, *miRename = nullptr;
    QPushButton* SelectAllButton() const { return btnSelectAll; }
    QPushButton* ClearSelectionButton() const { return btnClearSelection; }
    QPushButton* RenameButton() const { return btnRename; }
    // Menu and buttons enabled as the tree stands now.
    void ValidateButtons();

    std::function<void(const std::string& text)> OnWarning;

private:
    void Fill();
    void SyncChecks();
    void ValidateCounters();
    // Select: the selected items (the first decides), else the current one, toggled.
    void ToggleSelected();

    TRecoveryTree FTree;
    TRecoveryTree::TCounters FCounters;
    QTreeWidget* vstFiles;
    QLabel* lblInfo;
    QPushButton *btnSelectAll, *btnClearSelection, *btnRename;
    QMenu* pmMain = nullptr;
    std::vector<QTreeWidgetItem*> FItems;  // by node
    bool FSyncing = false;
};

class TfrmFTPOptions : public QWidget {
    Q_OBJECT
public:
    explicit TfrmFTPOptions(QWidget* parent = nullptr);
    void PrepareInfo() { ApplySettings(true); }
    void ApplySettings(bool toForm);
    void ShowInfo();
    std::string ServerName() const;
    // The connection settings as typed (passwords also when not remembered).
    TFtpSettings Settings() const;
    std::string RemoteDir() const;

    QLineEdit *edServerName, *edUserName, *edPassword, *edRemoteDir;
    QLineEdit *edProxyServerName, *edProxyUserName, *edProxyPassword;
    QCheckBox *cbPassiveMode, *cbRememberPassword, *cbUseProxy, *cbProxyRememberPassword;
};

class TfrmFTPClient : public QWidget {
    Q_OBJECT
public:
    explicit TfrmFTPClient(QWidget* parent = nullptr);
    ~TfrmFTPClient() override;
    // Settings and the start folder (empty: the login folder).
    void PrepareInfo(const TFtpSettings& settings, const std::string& remoteDir);
    void Connect();
    void Disconnect();
    bool IsConnected() const;
    // Enter on the list opens the selected folder (true: the click is used).
    bool NextClick();
    const std::string& DestPath() const { return FDestPath; }
    const std::string& CurrentDir() const { return FCurrentDir; }

    void Refresh();
    void OpenFolder(const std::string& name);  // a name in the folder shown, or ".."
    void NewFolder();
    void RenameSelected(const std::string& newName);
    void DeleteSelected();
    void DownloadSelected();

    QTreeWidget* List() const { return lvFiles; }
    // Sorts by a column as a click on its header does.
    void SortBy(int column);
    QListWidget* History() const { return lvHistory; }
    // The list's pop-up menu: Refresh, Save, New folder, Delete, Rename, enabled as the buttons.
    QMenu* PopupMenu() const { return pmMain; }
    // Selects the item of that name (only it).
    void SelectName(const std::string& name);

    // Dialogs, replaceable by tests.
    std::function<bool(std::string& name)> AskNewFolderName;
    std::function<bool(const std::string& question)> Confirm;
    std::function<std::string(const std::string& suggested)> AskSaveFile;  // empty: cancelled
    std::function<std::string()> AskFolder;                                 // empty: cancelled
    std::function<TRenameResult(const std::string&, const std::string&, const std::string&, std::string&)> FileExists;
    std::function<void(bool)> OnSetNextEnabled;

private:
    bool RefreshList();
    void FillList();
    void AddHistory(const std::string& text);
    void UpdateDestPath();
    void UpdateActions();
    std::vector<int> SelectedRows() const;
    std::string PathOf(const std::string& name) const;

    TFtpClient FClient;
    std::string FRemoteDir, FCurrentDir, FDestPath;
    std::vector<TFtpEntry> FShown;  // row 0 is ".."
    bool FControlsEnabled = true;
    int FSortColumn = 0;
    bool FSortDescending = false;
    QTreeWidget* lvFiles;
    QListWidget* lvHistory;
    QLabel* edDestPath;
    QPushButton *btnRefresh, *btnSave, *btnNewDir, *btnDelete, *btnRename;
    QMenu* pmMain = nullptr;
};

class TfrmFTPFinalAction : public QWidget {
    Q_OBJECT
public:
    explicit TfrmFTPFinalAction(QWidget* parent = nullptr);
    void PrepareInfo();
    // The whole upload; returns when it ended.
    void DoActions(const TRecoveryTree& tree, const TFtpSettings& settings, const std::string& destination,
                   const TFtpUploadLinks& links);
    void AbortActions();
    bool IsWorking() const { return FUpload && FUpload->IsWorking(); }
    bool FinalSuccess() const { return FResult.Succeeded(); }
    const TFtpUploadResult& Result() const { return FResult; }
    QListWidget* Log() const { return lvLog; }
    QProgressBar* Bar() const { return pbMain; }

private:
    void SetProgress(double fraction);

    QLabel* lblProgressValue;
    QProgressBar* pbMain;
    QListWidget* lvLog;
    QCheckBox* cbAutoClose;
    std::unique_ptr<TFtpUpload> FUpload;
    TFtpUploadResult FResult;
};
