/*
 * Lets the user choose which file types a signature search should look for, and answers later
 * whether an extension belongs to that choice. CarverMasterFileTypes turns the signature table
 * into a plain list, from which PrepareInfo builds a tree of groups with their types. Check
 * changes by the user run through NodeChecked, which brings related items into line and refreshes
 * the actions. When the dialog is accepted, PostInfo collects the checked types and the result is
 * copied to DeepAnalyseFileChoice, which DeepAnalyseCanFileBeAdded reads.
 */
#include "exe/wizards/uMasterFileTypes.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "engine/carver/e_uSignatures.h"
#include "foundation/gui/uFormPos.h"
#include "foundation/gui/uMessageBoxes.h"
#include "foundation/gui/uTreeChecks.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uLanguage.h"
#include "foundation/uMessageHook.h"

// Source of the list the dialog offers. It can be replaced, and if it is emptied the dialog shows
// a tree without entries.
std::function<TMasterFileTypeList()> OnGetMasterFileTypes = CarverMasterFileTypes;
// The choice last confirmed with OK. Cancelling leaves it as it was.
TMasterFile DeepAnalyseFileChoice;

namespace {

// The dialog now open, or null. It does not own the dialog, which lives on the stack of
// ShowDeepAnalyseMessage.
TfDeepAnalyseMessage* fDeepAnalyseMessage = nullptr;
// Holds an index into FList.Groups on a top-level item and into FList.Types on a child, so check
// for a parent before using it. It stays valid when sorting moves the rows.
enum : int { RoleIndex = Qt::UserRole };

QString Text(const std::string& text, const char* fallback)
{
    return QString::fromStdString(text.empty() ? std::string(fallback) : text);
}

// Brings extensions to one form for comparing: ".jpg" and "jpg" both become "JPG". Only one
// leading dot is removed. The cast to unsigned char is needed because toupper is undefined for
// negative values, which bytes above 127 can be.
std::string UpperNoDot(std::string ext)
{
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return ext;
}

}  // namespace

TMasterFileTypeList CarverMasterFileTypes()
{
    TMasterFileTypeList list;
    const TFileSignatures& table = FileSignatures();
    // These are positions in Lang_MasterFileTypes, not captions; PrepareInfo looks up the text, so
    // it follows the language loaded at that time.
    list.Groups.assign(table.MasterFileTypeGroupsLanguageID.begin(), table.MasterFileTypeGroupsLanguageID.end());
    for (const TMasterFileType& t : table.MasterFileTypes) list.Types.push_back({UpperNoDot(t.Ext), t.Caption, t.Group});
    return list;
}

bool MasterFileCanBeAdded(const TMasterFile& choice, const std::string& ext)
{
    // Any choice other than fcTypes lets every extension through. With fcTypes and an empty list
    // nothing passes. With "JPG" in the list, ".jpg" passes and "jpeg" does not, as whole
    // extensions are compared.
    if (choice.FileChoice != fcTypes) return true;
    const std::string wanted = UpperNoDot(ext);
    for (const std::string& t : choice.FileTypes)
        if (UpperNoDot(t) == wanted) return true;
    return false;
}

TfrmMasterFileTypes::TfrmMasterFileTypes(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("frmMasterFileTypes"));
    auto* layout = new QVBoxLayout(this);
    rbAllFiles = new QRadioButton(this);
    rbFileTypes = new QRadioButton(this);
    rbAllFiles->setChecked(true);
    tvFileTypes = new QTreeWidget(this);
    tvFileTypes->setHeaderHidden(true);
    tvFileTypes->setIndentation(19);
    // Matches the "All files" button checked above; the tree becomes usable once the other button
    // is chosen.
    tvFileTypes->setEnabled(false);
    tvFileTypes->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(rbAllFiles);
    layout->addWidget(rbFileTypes);
    layout->addWidget(tvFileTypes, 1);

    // Each of these actions serves both a tool button and a menu entry, so UpdateActions enables
    // or disables the two together.
    actSelectAll = new QAction(this);
    actClearSelection = new QAction(this);
    actInvertSelection = new QAction(this);
    auto* buttons = new QHBoxLayout;
    for (QAction* a : {actSelectAll, actClearSelection, actInvertSelection}) {
        auto* b = new QToolButton(this);
        b->setDefaultAction(a);
        b->setAutoRaise(true);
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);

    pmMain = new QMenu(this);
    miSelect = pmMain->addAction(QString());
    pmMain->addSeparator();
    pmMain->addAction(actSelectAll);
    pmMain->addAction(actClearSelection);
    pmMain->addAction(actInvertSelection);
    pmMain->addSeparator();
    miExpandAll = pmMain->addAction(QString());
    miCollapseAll = pmMain->addAction(QString());

    connect(actSelectAll, &QAction::triggered, this, [this] { SelectAll(true); });
    connect(actClearSelection, &QAction::triggered, this, [this] { SelectAll(false); });
    connect(actInvertSelection, &QAction::triggered, this, [this] { InvertSelection(); });
    connect(miExpandAll, &QAction::triggered, this, [this] {
        tvFileTypes->expandAll();
        // Expanding moves the rows apart and can push the current item out of view.
        if (tvFileTypes->currentItem()) tvFileTypes->scrollToItem(tvFileTypes->currentItem());
    });
    connect(miCollapseAll, &QAction::triggered, tvFileTypes, &QTreeWidget::collapseAll);
    connect(miSelect, &QAction::triggered, this, [this] {
        QTreeWidgetItem* node = tvFileTypes->currentItem();
        if (!node) return;
        // Muting itemChanged here makes the toggle reach NodeChecked once, through the direct call
        // below, and not a second time through the signal.
        FUpdating = true;
        node->setCheckState(0, node->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
        FUpdating = false;
        NodeChecked(node);
    });
    // A click on a box and the Space key both come here.
    connect(tvFileTypes, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* node, int) {
        // The signal also fires for text, data and check changes made by the code itself.
        // FUpdating marks those, so only changes by the user are passed on.
        if (!FUpdating) NodeChecked(node);
    });
    connect(tvFileTypes, &QTreeWidget::currentItemChanged, this, [this] { UpdateActions(); });
    connect(tvFileTypes, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // Makes the clicked item current, so that Select acts on it and its caption is refreshed
        // before the menu opens. A click on empty space keeps the current item.
        if (QTreeWidgetItem* node = tvFileTypes->itemAt(at)) tvFileTypes->setCurrentItem(node);
        pmMain->exec(tvFileTypes->viewport()->mapToGlobal(at));
    });
    // The two radio buttons exclude each other, so this one signal reports switching in both
    // directions.
    connect(rbFileTypes, &QRadioButton::toggled, this, [this](bool on) {
        tvFileTypes->setEnabled(on);
        UpdateActions();
    });
}

void TfrmMasterFileTypes::PrepareInfo(const TMasterFileTypeList& list)
{
    // Kept as a member because the tree items store only indices into it, which PostInfo resolves
    // later.
    FList = list;
    rbAllFiles->setText(Text(Lang_MasterFileTypes[2], "All files"));
    rbFileTypes->setText(Text(Lang_MasterFileTypes[4], "Chosen file types"));
    actSelectAll->setText(Text(Lang_e_Controls[27], "Select all"));
    actClearSelection->setText(Text(Lang_e_Controls[28], "Clear selection"));
    actInvertSelection->setText(Text(Lang_e_Controls[26], "Invert selection"));
    miExpandAll->setText(Text(Lang_e_Controls[29], "Expand all"));
    miCollapseAll->setText(Text(Lang_e_Controls[30], "Collapse all"));

    // Filling the tree changes items that are already in it, and without the flag each change
    // would run NodeChecked on a half-built tree.
    FUpdating = true;
    tvFileTypes->setUpdatesEnabled(false);
    tvFileTypes->clear();
    std::vector<QTreeWidgetItem*> groups;
    for (size_t g = 0; g < FList.Groups.size(); ++g) {
        auto* node = new QTreeWidgetItem(tvFileTypes);
        node->setData(0, RoleIndex, static_cast<int>(g));
        // An index outside the language table, or one with an empty text, falls back to a numbered
        // name that counts from one: group 0 becomes "Group 1".
        const int32_t caption = FList.Groups[g];
        node->setText(0, caption >= 0 && size_t(caption) < Lang_MasterFileTypes.size() && !Lang_MasterFileTypes[size_t(caption)].empty()
                             ? QString::fromStdString(Lang_MasterFileTypes[size_t(caption)])
                             : QStringLiteral("Group %1").arg(g + 1));
        // No auto-tristate flag is set, so Qt does not link a group's box to its children;
        // NodeChecked, SelectAll and InvertSelection have to do that.
        node->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        node->setCheckState(0, Qt::Unchecked);
        groups.push_back(node);
    }
    for (size_t i = 0; i < FList.Types.size(); ++i) {
        const int32_t g = FList.Types[i].Group;
        // A type whose group does not exist gets no item and therefore cannot be chosen.
        if (g < 0 || size_t(g) >= groups.size()) continue;
        auto* node = new QTreeWidgetItem(groups[size_t(g)]);
        node->setData(0, RoleIndex, static_cast<int>(i));
        node->setText(0, QString::fromStdString(FList.Types[i].Caption));
        node->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        node->setCheckState(0, Qt::Unchecked);
    }
    // Each fill starts again from "All files". If the other button was on, this also disables the
    // tree through its toggled handler.
    rbAllFiles->setChecked(true);
    tvFileTypes->collapseAll();
    // Sorted only after the fill: the loops above rely on the table's order, while the stored
    // indices do not depend on the row.
    tvFileTypes->sortItems(0, Qt::AscendingOrder);
    tvFileTypes->setUpdatesEnabled(true);
    FUpdating = false;
    UpdateActions();
}

void TfrmMasterFileTypes::NodeChecked(QTreeWidgetItem* node)
{
    if (!node) return;
    // Propagating changes further items, and each would call back into this method if the flag
    // were not set. It is a plain flag and not a counter, so do not call this from inside another
    // updating section: it would switch the signal back on too early.
    FUpdating = true;
    PropagateTreeItemCheck(node);
    FUpdating = false;
    UpdateActions();
}

void TfrmMasterFileTypes::SelectAll(bool checked)
{
    FUpdating = true;
    for (int i = 0; i < tvFileTypes->topLevelItemCount(); ++i) {
        SetTreeItemChecked(tvFileTypes->topLevelItem(i), checked);
        // The children need a call of their own, as checks do not spread by themselves while
        // FUpdating is set.
        SetTreeChildrenChecked(tvFileTypes->topLevelItem(i), checked);
    }
    FUpdating = false;
    UpdateActions();
}

void TfrmMasterFileTypes::InvertSelection()
{
    FUpdating = true;
    for (int i = 0; i < tvFileTypes->topLevelItemCount(); ++i) {
        QTreeWidgetItem* group = tvFileTypes->topLevelItem(i);
        // Children are flipped first and the group is settled afterwards. With a checked group
        // holding A checked and B unchecked, A goes off and B goes on; the group's own flip would
        // clear it, but B keeps it checked. If both had been checked, both go off and so does the
        // group.
        bool anyChild = false;
        for (int j = 0; j < group->childCount(); ++j) {
            QTreeWidgetItem* child = group->child(j);
            const bool now = child->checkState(0) != Qt::Checked;
            child->setCheckState(0, now ? Qt::Checked : Qt::Unchecked);
            anyChild = anyChild || now;
        }
        const bool own = group->checkState(0) != Qt::Checked;
        group->setCheckState(0, own || anyChild ? Qt::Checked : Qt::Unchecked);
    }
    FUpdating = false;
    UpdateActions();
}

void TfrmMasterFileTypes::UpdateActions()
{
    const QTreeWidgetItem* current = tvFileTypes->currentItem();
    // The caption names what the click will do, so a checked item offers "Unselect".
    miSelect->setText(current && current->checkState(0) == Qt::Checked ? Text(Lang_e_Controls[25], "Unselect")
                                                                        : Text(Lang_e_Controls[24], "Select"));
    bool checked = false, unchecked = false;
    // While "All files" is chosen the tree is disabled, and the three selection actions go off
    // with it.
    const bool usable = tvFileTypes->isEnabled() && tvFileTypes->topLevelItemCount() > 0;
    // Groups are looked at as well as types, and the walk stops once both states have been seen. A
    // partly checked box counts as unchecked, so "Select all" stays available for it.
    if (usable)
        for (QTreeWidgetItemIterator it(tvFileTypes); *it && !(checked && unchecked); ++it)
            ((*it)->checkState(0) == Qt::Checked ? checked : unchecked) = true;
    actSelectAll->setEnabled(usable && unchecked);
    actClearSelection->setEnabled(usable && checked);
    actInvertSelection->setEnabled(usable);
}

bool TfrmMasterFileTypes::IsFilesChosen() const
{
    // "All files" is a complete choice by itself. Otherwise at least one type must be checked; a
    // checked group without a checked type is not enough, since PostInfo collects types only.
    if (rbAllFiles->isChecked()) return true;
    for (QTreeWidgetItemIterator it(tvFileTypes); *it; ++it)
        if ((*it)->parent() && (*it)->checkState(0) == Qt::Checked) return true;
    return false;
}

void TfrmMasterFileTypes::PostInfo()
{
    FFileTypes.FileChoice = rbAllFiles->isChecked() ? fcAll : fcTypes;
    // Cleared before the early return, so types from an earlier call do not linger when "All
    // files" is chosen now.
    FFileTypes.FileTypes.clear();
    if (FFileTypes.FileChoice != fcTypes) return;
    for (QTreeWidgetItemIterator it(tvFileTypes); *it; ++it) {
        if (!(*it)->parent() || (*it)->checkState(0) != Qt::Checked) continue;
        // Leads from the sorted row back to the entry in FList, whose extension is what the later
        // comparison needs; the caption is for display only.
        const int index = (*it)->data(0, RoleIndex).toInt();
        if (index >= 0 && size_t(index) < FList.Types.size()) FFileTypes.FileTypes.push_back(FList.Types[size_t(index)].Ext);
    }
}

// ---- Confirmation dialog ----

TfDeepAnalyseMessage::TfDeepAnalyseMessage(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("fDeepAnalyseMessage"));
    resize(620, 443);
    // Kept as a replaceable function, so the warning in accept can be answered without a message
    // box.
    Ask = [](const std::string& text, int icon, int buttons) { return QtShowMessageBox(text, icon, buttons); };
    setWindowTitle(Text(Lang_e_General[18], "Deep analysis"));
    auto* layout = new QVBoxLayout(this);
    auto* info = new QLabel(Text(Lang_Message[4],
                                 "Using deep analysis, the program will search for deleted files based on signatures "
                                 "(file contents search). The task may take up to several hours (depending on the "
                                 "size of the drive)."),
                            this);
    info->setWordWrap(true);
    layout->addWidget(info);
    frmMasterFileTypes = new TfrmMasterFileTypes(this);
    layout->addWidget(frmMasterFileTypes, 1);
    auto* box = new QDialogButtonBox(this);
    QPushButton* help = box->addButton(Text(Lang_e_Controls[2], "Help"), QDialogButtonBox::HelpRole);
    QPushButton* ok = box->addButton(Text(Lang_e_Controls[0], "OK"), QDialogButtonBox::AcceptRole);
    box->addButton(Text(Lang_e_Controls[1], "Cancel"), QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    // QDialog::accept is virtual, so OK arrives in the override below and its check cannot be
    // bypassed.
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(help, &QPushButton::clicked, this, [] { ShowHelpTopic("using_content_aware.htm"); });
    AddHelpKey(this, [] { return std::string("using_content_aware"); });
    layout->addWidget(box);
    frmMasterFileTypes->PrepareInfo(OnGetMasterFileTypes ? OnGetMasterFileTypes() : TMasterFileTypeList{});
    // With "All files" preset and the focus on OK, pressing Enter at once confirms the search for
    // everything.
    ok->setFocus();
}

void TfDeepAnalyseMessage::accept()
{
    // Without a chosen type the dialog warns, puts the focus on the tree and stays open;
    // DeepAnalyseFileChoice is not touched.
    if (!frmMasterFileTypes->IsFilesChosen()) {
        Ask(Text(Lang_MasterFileTypes[12], "Choose at least one file type.").toStdString(), MB_ICONWARNING, MB_OK);
        frmMasterFileTypes->Tree()->setFocus();
        return;
    }
    // PostInfo must run before FileTypes is read, because it is what fills the stored choice from
    // the tree.
    frmMasterFileTypes->PostInfo();
    DeepAnalyseFileChoice = frmMasterFileTypes->FileTypes();
    QDialog::accept();
}

bool ShowDeepAnalyseMessage()
{
    // exec runs its own event loop, so a second request can arrive while the dialog is open. It
    // gets false, the same answer as a cancel.
    if (fDeepAnalyseMessage) return false;
    // Clears the pointer on every way out, including an exception, since a leftover value would
    // point to a destroyed dialog and block all later calls.
    const auto closed = qScopeGuard([] { fDeepAnalyseMessage = nullptr; });
    TfDeepAnalyseMessage dialog;
    fDeepAnalyseMessage = &dialog;
    RestoreOrStoreFormPos(&dialog, true);
    const bool result = dialog.exec() == QDialog::Accepted;
    // Runs after exec but while the dialog object still exists, and also after a cancel.
    RestoreOrStoreFormPos(&dialog, false);
    return result;
}

// The pointer is set shortly before exec shows the window, so visibility is tested as well.
bool IsDeepAnalyseMessageShowing() { return fDeepAnalyseMessage && fDeepAnalyseMessage->isVisible(); }

// Tests against the last confirmed choice, so a dialog that is still open has no influence yet.
bool DeepAnalyseCanFileBeAdded(const std::string& ext) { return MasterFileCanBeAdded(DeepAnalyseFileChoice, ext); }
