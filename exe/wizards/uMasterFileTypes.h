// The deep analysis's file-type choice: a tree of groups and file types with
// check boxes, and the confirmation dialog that holds it.
#pragma once

#include <QDialog>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;

// One entry of the carver's file-type list, as the page shows it.
struct TMasterFileTypeItem {
    std::string Ext;      // capitals, no dot
    std::string Caption;  // "JPEG image (jpg, jpeg)"
    int32_t Group = -1;   // index into the group list
};
// The file-type list and its groups (for each group, the index of its
// caption in the MasterFileTypes language section).
struct TMasterFileTypeList {
    std::vector<TMasterFileTypeItem> Types;
    std::vector<int32_t> Groups;
};
// The carver's deep-analysis file types and their groups.
TMasterFileTypeList CarverMasterFileTypes();
// The list the page shows; the carver's unless replaced (tests).
extern std::function<TMasterFileTypeList()> OnGetMasterFileTypes;

enum TMasterFileChoice : uint8_t { fcAll, fcTypes };

struct TMasterFile {
    TMasterFileChoice FileChoice = fcAll;
    std::vector<std::string> FileTypes;  // chosen extensions, as the list spells them
};

// Whether a file with this extension is kept under a choice: every file with
// fcAll, else when the extension (with or without its dot, any case) was chosen.
bool MasterFileCanBeAdded(const TMasterFile& choice, const std::string& ext);

class TfrmMasterFileTypes : public QWidget {
    Q_OBJECT
public:
    explicit TfrmMasterFileTypes(QWidget* parent = nullptr);
    void PrepareInfo(const TMasterFileTypeList& list);
    void PostInfo();
    bool IsFilesChosen() const;
    bool CanFileBeAdded(const std::string& ext) const { return MasterFileCanBeAdded(FFileTypes, ext); }
    const TMasterFile& FileTypes() const { return FFileTypes; }

    // A node's box changed through the user: ancestors and descendants follow.
    void NodeChecked(QTreeWidgetItem* node);
    void SelectAll(bool checked);
    void InvertSelection();

    QTreeWidget* Tree() const { return tvFileTypes; }
    QRadioButton* AllFilesButton() const { return rbAllFiles; }
    QRadioButton* FileTypesButton() const { return rbFileTypes; }
    QAction* SelectAllAction() const { return actSelectAll; }
    QAction* ClearSelectionAction() const { return actClearSelection; }
    QAction* InvertSelectionAction() const { return actInvertSelection; }

private:
    void UpdateActions();

    TMasterFileTypeList FList;
    TMasterFile FFileTypes;
    bool FUpdating = false;
    QRadioButton *rbAllFiles, *rbFileTypes;
    QTreeWidget* tvFileTypes;
    QMenu* pmMain;
    QAction *actSelectAll, *actClearSelection, *actInvertSelection, *miSelect, *miExpandAll, *miCollapseAll;
};

// The confirmation before a deep analysis of a drive alone.
class TfDeepAnalyseMessage : public QDialog {
    Q_OBJECT
public:
    explicit TfDeepAnalyseMessage(QWidget* parent = nullptr);
    TfrmMasterFileTypes* Page() const { return frmMasterFileTypes; }
    std::function<int(const std::string& text, int icon, int buttons)> Ask;

public slots:
    void accept() override;

private:
    TfrmMasterFileTypes* frmMasterFileTypes;
};

// The last confirmed choice; every file until a dialog is confirmed.
extern TMasterFile DeepAnalyseFileChoice;
// Modal; true only when confirmed with OK (false while one is open).
bool ShowDeepAnalyseMessage();
bool IsDeepAnalyseMessageShowing();
bool DeepAnalyseCanFileBeAdded(const std::string& ext);
