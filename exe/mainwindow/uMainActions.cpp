/*
 * Builds the main window's commands from one static table and keeps their captions, check marks
 * and visibility up to date. Create() turns each row of MainActionSpecs() into a QAction, stores
 * it by name beside a pointer to its row, and ends with ChangeLanguage(), which fills in the texts
 * from the language lists. Later calls look actions up by name, so Create() has to run first;
 * until then a name finds nothing. CheckSortAction() depends on the visibility that
 * ShowForContent() sets. CanRecover() and DiskImageFilter() work from their arguments alone.
 */
#include "exe/mainwindow/uMainActions.h"

#include <QStringList>

#include <QAction>
#include <QActionGroup>
#include <QMenu>

#include "foundation/gui/uDrawing.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uLanguage.h"

// The table is built on the first call and lives until the program ends. TMainActions keeps
// pointers to its rows, so the vector must stay unchanged once built. Fields left off the end of a
// row take the defaults of TActionSpec: {"actOpen", 3, "&Open", ""} has no shortcut, no group and
// is not checkable. Names must be unique, as they become map keys; commands that share a caption,
// such as actRecovery and actFoldersRecovery, are separate rows with the same index.
const std::vector<TActionSpec>& MainActionSpecs()
{
    // clang-format off
    static const std::vector<TActionSpec> specs = {
        {"actMaster", 1, "&Analysis wizard...", "Ctrl+M"},
        {"actOpen", 3, "&Open", ""},
        {"actReopen", 4, "&Analyse again", ""},
        {"actFoldersReopen", 4, "&Analyse again", ""},
        {"actStopAnalyse", 7, "&Stop analysis", ""},
        {"actRecovery", 9, "&Recover...", "Ctrl+R", 0, false, false, false},
        {"actFoldersRecovery", 9, "&Recover...", "", 0, false, false, false},
        {"actAddToRecoveryList", 67, "&Add to recovery list", "", 0, false, false, false},
        {"actRecoveryFromList", 68, "Recover files from the &list...", "Ctrl+Alt+R", 0, false, false, false},
        {"actSaveAnalysisInfo", -1, "&Save analysis...", "", 0, false, false, false},
        {"actLoadAnalysisInfo", -1, "&Load analysis...", "", 0, false, false, false},
        {"actHexViewer", 73, "&Hex viewer", "Ctrl+H", 0, false, false, false},
        {"actFoldersHexViewer", 73, "&Hex viewer", "", 0, false, false, false},
        {"actPreviewFullScreen", 82, "Preview in &full screen", "", 0, false, false, true},
        {"actProperties", 13, "P&roperties", "Alt+Return", 0, false, false, false},
        {"actFoldersProperties", 13, "P&roperties", "", 0, false, false, false},
        {"actExit", 14, "E&xit", "Alt+F4"},
        {"actSelectAll", 16, "Select &all", "Ctrl+A"},
        {"actInvertSelection", 17, "&Invert selection", ""},
        {"actFindFile", 18, "&Find...", "Ctrl+F"},
        {"actFoundFileLocation", 81, "Open file location", ""},
        {"actFindFileBar", 18, "&Find...", "", 0, true, true},
        {"actImageBar", 25, "&Image bar", "", 0, true, true},
        {"actWhereBar", 77, "Where are my files?", "", 0, true, true},
        {"actPreview", 26, "Pre&view", "", 0, true},
        {"actRecoveryList", 28, "Recovery list", "", 0, true},
        {"actViewThumbnails", 83, "T&humbnails", "", 3, true},
        {"actViewLargeIcons", 32, "&Large icons", "", 3, true},
        {"actViewIcons", 33, "&Icons", "", 3, true},
        {"actViewList", 34, "&List", "", 3, true},
        {"actViewDetails", 35, "&Details", "", 3, true, true},
        {"actViewTile", 36, "&Tiles", "", 3, true},
        {"actSortByName", -1, "&Name", "", 4, true, true},
        {"actSortByType", -1, "&Type", "", 4, true},
        {"actSortBySize", -1, "&Size", "", 4, true},
        {"actSortByFreeSize", -1, "&Free space", "", 4, true},
        {"actSortByStatus", -1, "S&tatus", "", 4, true},
        {"actSortByFileSystem", -1, "File s&ystem", "", 4, true},
        {"actSortByModified", -1, "&Modified", "", 4, true},
        {"actSortByCreated", -1, "&Created", "", 4, true},
        {"actSortAscending", 38, "&Ascending", "", 5, true, true},
        {"actSortDescending", 39, "&Descending", "", 5, true},
        {"actFilterExisting", 78, "&Existing files", "", 0, true, true},
        {"actFilterDeleted", 79, "&Deleted files", "", 0, true, true},
        {"actFilterAllFiles", -1, "&All files", "", 0, true, true},
        {"actFilterArchive", -1, "Archives", "", 0, true},
        {"actFilterAudio", -1, "Audio", "", 0, true},
        {"actFilterDatabase", -1, "Databases", "", 0, true},
        {"actFilterDocument", -1, "Documents", "", 0, true},
        {"actFilterImage", -1, "Images", "", 0, true},
        {"actFilterVideo", -1, "Video", "", 0, true},
        {"actExpand", -1, "&Expand", ""},
        {"actRefresh", 70, "&Refresh", "F5"},
        {"actAddCustomFolder", -1, "Add &custom folder...", "", 0, false, false, false},
        {"actCreateImage", 52, "&Create disk image...", "", 0, false, false, false},
        {"actFoldersCreateImage", 52, "&Create disk image...", "", 0, false, false, false},
        {"actMountImage", 54, "&Mount disk image...", ""},
        {"actFoldersMountImage", 54, "&Mount disk image...", ""},
        {"actUnmountImage", 56, "&Unmount disk image", "", 0, false, false, false},
        {"actRaidMaster", 84, "&RAID constructor...", ""},
        {"actFindPartitions", 11, "&Find partitions...", "Ctrl+P", 0, false, false, false},
        {"actFoldersFindPartitions", 11, "&Find partitions...", "", 0, false, false, false},
        {"actCreateVirtualPartition", 72, "Create &virtual partition...", "Ctrl+N", 0, false, false, false},
        {"actFoldersCreateVirtualPartition", 72, "Create &virtual partition...", "", 0, false, false, false},
        {"actCloseDisk", -1, "&Close disk", "", 0, false, false, false},
        {"actFoldersCloseDisk", -1, "&Close disk", "", 0, false, false, false},
        {"actSettings", 58, "&Settings...", "", 0, false, false, false},
        {"actHelp", 60, "&Contents", "F1"},
        {"actFeedback", 76, "Send &feedback...", "", 0, false, false, false},
        {"actCommunity", -1, "Community", "", 0, false, false, false},
        {"actWhere", 77, "Where are my files?", ""},
        {"actAbout", 64, "&About %s...", ""},
        {"actEngineerRaidWriteBlocks", -1, "Write blocks to RAID", ""},
        {"actEngineerRaidReadBlocks", -1, "Read blocks from RAID", ""},
        {"actEngineerRaidsInfo", -1, "Show RAIDs info", ""},
    };
    // clang-format on
    return specs;
}

// Falls back in three cases: a negative index, an index past the end of Lang_Menu, and an entry
// that is there but empty. For actSortByName the index is -1, so the result is "&Name" until
// ChangeLanguage() finds a better text. A caller that passes "" as the fallback can tell from an
// empty result that there is no text.
QString MenuCaption(int index, const char* fallback)
{
    if (index >= 0 && static_cast<size_t>(index) < Lang_Menu.size() && !Lang_Menu[static_cast<size_t>(index)].empty())
        return QString::fromStdString(Lang_Menu[static_cast<size_t>(index)]);
    return QString::fromUtf8(fallback);
}

// The actions and their groups become children of owner, which deletes them; the maps hold plain
// pointers and must not be used after owner is gone. Captions are not set in the loop but by the
// ChangeLanguage() call at the end, which needs both maps filled.
void TMainActions::Create(QObject* owner)
{
    // Needed only while the rows are read: it finds the group that an earlier row with the same
    // number created. The groups themselves outlive it as children of owner.
    std::map<int, QActionGroup*> groups;
    for (const TActionSpec& spec : MainActionSpecs()) {
        auto* a = new QAction(owner);
        a->setObjectName(QString::fromUtf8(spec.Name));
        // Portable text makes "Ctrl+M" parse the same under any interface language. An empty
        // string leaves the action without a shortcut.
        if (*spec.Shortcut) a->setShortcut(QKeySequence(QString::fromUtf8(spec.Shortcut), QKeySequence::PortableText));
        // A group number alone makes a command checkable, as a radio group needs checkable members
        // to keep one of them checked.
        a->setCheckable(spec.Checkable || spec.Group);
        a->setChecked(spec.Checked);
        if (spec.Group) {
            // A reference into the map, so that the group created on the next line is stored
            // there. With a plain copy each member would get a group of its own, and checking one
            // would not uncheck the others.
            QActionGroup*& group = groups[spec.Group];
            if (!group) group = new QActionGroup(owner);
            group->addAction(a);
        }
        if (spec.Later) a->setEnabled(false);
        FActions[spec.Name] = a;
        // Points into the static table, not to a copy; this holds because the vector never grows
        // after it is built.
        FSpecs[spec.Name] = &spec;
    }
    ChangeLanguage();
}

// Uses find() rather than the map's own operator[], so an unknown name gives nullptr and adds no
// empty entry. Callers test the result before they use it.
QAction* TMainActions::operator[](const std::string& name) const
{
    const auto i = FActions.find(name);
    return i == FActions.end() ? nullptr : i->second;
}

namespace {

// Captions that the language files keep outside the menu section.
struct TOtherCaption {
    const char* Name;
    // A function instead of a stored string, so the text is read at each call and follows a
    // language switch. It also keeps this static table from touching the language lists while the
    // program's globals are still being set up.
    const std::string& (*Text)();
};
// Each command here has -1 as its menu index in MainActionSpecs(), so the first pass of
// ChangeLanguage() gives it the fallback and this table then replaces it. Commands with -1 and no
// row here, such as actExpand, keep the fallback. A new row must use an index that its language
// list has.
const TOtherCaption OtherCaptions[] = {
    {"actSortByName", []() -> const std::string& { return Lang_e_Files[11]; }},
    {"actSortByType", []() -> const std::string& { return Lang_e_Files[12]; }},
    {"actSortBySize", []() -> const std::string& { return Lang_e_Files[13]; }},
    {"actSortByStatus", []() -> const std::string& { return Lang_e_Files[14]; }},
    {"actSortByModified", []() -> const std::string& { return Lang_e_Files[15]; }},
    {"actSortByCreated", []() -> const std::string& { return Lang_e_Files[16]; }},
    {"actSortByFreeSize", []() -> const std::string& { return Lang_e_Drives[28]; }},
    {"actSortByFileSystem", []() -> const std::string& { return Lang_e_Drives[29]; }},
    {"actAddCustomFolder", []() -> const std::string& { return Lang_e_Controls[33]; }},
    {"actCloseDisk", []() -> const std::string& { return Lang_e_Controls[34]; }},
    {"actFoldersCloseDisk", []() -> const std::string& { return Lang_e_Controls[34]; }},
    {"actFilterAllFiles", []() -> const std::string& { return Lang_MasterFileTypes[2]; }},
    {"actFilterArchive", []() -> const std::string& { return Lang_MasterFileTypes[5]; }},
    {"actFilterAudio", []() -> const std::string& { return Lang_MasterFileTypes[6]; }},
    {"actFilterDatabase", []() -> const std::string& { return Lang_MasterFileTypes[7]; }},
    {"actFilterDocument", []() -> const std::string& { return Lang_MasterFileTypes[8]; }},
    {"actFilterImage", []() -> const std::string& { return Lang_MasterFileTypes[9]; }},
    {"actFilterVideo", []() -> const std::string& { return Lang_MasterFileTypes[10]; }},
    {"actCommunity", []() -> const std::string& { return Lang_s_Community[0]; }},
    {"actSaveAnalysisInfo", []() -> const std::string& { return Lang_s_SaveAnalysisInfo[0]; }},
    {"actLoadAnalysisInfo", []() -> const std::string& { return Lang_s_SaveAnalysisInfo[1]; }},
};

// Hints (plain-text tool tips) from the menu section.
const std::pair<const char*, int> MenuHints[] = {
    {"actMaster", 2},         {"actStopAnalyse", 8},  {"actRecovery", 10},      {"actFoldersRecovery", 10},
    {"actFindPartitions", 12}, {"actFindFile", 19},   {"actPreview", 27},       {"actCreateImage", 53},
    {"actMountImage", 55},    {"actUnmountImage", 57}, {"actHelp", 61},
};

}  // namespace

// Runs in passes whose order matters: first each action gets its menu caption or fallback, then
// OtherCaptions overrides some of them, then the tool tips are set. Because the first pass resets
// the texts, a string that is empty in the new language ends as the fallback and not as the
// caption of the language before.
void TMainActions::ChangeLanguage()
{
    for (const auto& [name, spec] : FSpecs) {
        QString text = MenuCaption(spec->MenuText, spec->Fallback);
        // The placeholder is a literal "%s", which QString::arg() would not fill, hence the plain
        // replace. A translation without it is left as it is.
        if (name == "actAbout") text.replace(QStringLiteral("%s"), QStringLiteral("Tarnwick"));
        // The name is sure to be in FActions, as Create() fills both maps with the same keys.
        FActions[name]->setText(text);
    }
    for (const TOtherCaption& c : OtherCaptions)
        if (QAction* a = (*this)[c.Name]; a && !c.Text().empty()) a->setText(QString::fromStdString(c.Text()));
    for (const auto& [name, index] : MenuHints)
        if (QAction* a = (*this)[name]) {
            // The empty fallback marks a missing hint. The tool tip is then reset to an empty
            // string, which also clears a hint left from the previous language.
            const QString hint = MenuCaption(index, "");
            // Without a hint Qt shows the caption; the text is never read as markup.
            a->setToolTip(hint.isEmpty() ? QString() : PlainToolTip(hint));
        }
    // This command has no row in MenuHints; its tool tip is the second string of the list whose
    // first string is its caption.
    if (QAction* a = (*this)["actCommunity"]; a && !Lang_s_Community[1].empty())
        a->setToolTip(PlainToolTip(QString::fromStdString(Lang_s_Community[1])));
}

// Looks in FSpecs first because the row's Later flag has the last word: for actPreviewFullScreen,
// enabled = true gives true && !true, so it stays off. An unknown name is ignored and must not
// reach FActions[name], which would insert a null pointer.
void TMainActions::SetEnabled(const std::string& name, bool enabled)
{
    const auto spec = FSpecs.find(name);
    if (spec == FSpecs.end()) return;
    FActions[name]->setEnabled(enabled && !spec->second->Later);
}

void TMainActions::SetVisible(const std::string& name, bool visible)
{
    if (QAction* a = (*this)[name]) a->setVisible(visible);
}

// Puts the shared QAction itself into the menu, so a later change of its caption, state or
// visibility shows in each menu that holds it. Names that are not known are skipped without a gap.
void TMainActions::AddTo(QMenu* menu, const std::vector<std::string>& names) const
{
    for (const std::string& name : names) {
        if (name == "|") menu->addSeparator();
        else if (QAction* a = (*this)[name]) menu->addAction(a);
    }
}

void TMainActions::CheckSortAction(int column)
{
    // The position in the outer list is the column number, 0 to 5. Where two commands share a
    // column, visibility picks one: for column 3, actSortByFreeSize is taken while drives are
    // listed, and after ShowForContent(false) has hidden it, actSortByStatus. So ShowForContent()
    // has to come before CheckSortAction() when the content changes.
    static const std::vector<std::vector<const char*>> byColumn = {
        {"actSortByName"},     {"actSortByType"},                         {"actSortBySize"},
        {"actSortByFreeSize", "actSortByStatus"}, {"actSortByFileSystem", "actSortByModified"}, {"actSortByCreated"}};
    if (column < 0 || static_cast<size_t>(column) >= byColumn.size()) return;
    for (const char* name : byColumn[static_cast<size_t>(column)])
        if (QAction* a = (*this)[name]; a && a->isVisible()) {
            // The radio group unchecks the previous sort command. setChecked() sends toggled() but
            // not triggered(), so slots tied to triggered() do not run. If the column has no
            // visible command, as column 5 while drives are listed, the check mark stays where it
            // was.
            a->setChecked(true);
            return;
        }
}

// Shows one set of commands and hides the other; commands in neither set are not touched. Only
// visibility changes here, so a command that gets hidden keeps its check mark until another of its
// group is checked.
void TMainActions::ShowForContent(bool drives)
{
    for (const char* name : {"actSortByFreeSize", "actSortByFileSystem"}) SetVisible(name, drives);
    for (const char* name : {"actSortByStatus", "actSortByModified", "actSortByCreated", "actViewList", "actViewThumbnails"})
        SetVisible(name, !drives);
}

// The order of the tests decides. A selection settles the answer before the node's own rules are
// looked at: two entries selected under a node with NodeData -1 give false, but true if they are
// search results, and true as well if there is no node at all.
bool CanRecover(const TRecoverContext& c)
{
    if (c.Busy) return false;
    // A selection in the list, unless it lists drives of a group (search results list files).
    if (c.Selected > 0) return !(c.HasNode && c.NodeData < 0 && !c.SearchResults);
    if (!c.HasNode || c.NodeData < 0) return false;
    // Tested before the custom folder rule, so a node flagged as both is judged as a drive root. A
    // physical drive gives false even when its list has entries.
    if (c.NodeIsDriveRoot) return !c.DriveIsPhysical && c.ListCount > 0;
    if (c.NodeIsCustomFolder) return !c.NodeUnread;
    return true;
}

// Gives a filter string in the form QFileDialog takes, with ";;" between the two entries: for the
// captions "Images" and "All" it starts "Images (*.img *.IMG *.dd *.DD" and ends ");;All (*)".
QString DiskImageFilter(const QString& imagesCaption, const QString& allCaption)
{
    // The formats that are read as what they are; nothing the reader would take for raw sectors.
    static const char* const extensions[] = {"img", "dd", "raw", "bin", "iso", "000", "001", "dsk", "vhd", "vmdk"};
    QStringList patterns;
    for (const char* ext : extensions) {
        // Both spellings are listed because a file dialog may match patterns by case. Extensions
        // made of digits have no upper case and simply appear twice.
        patterns << QStringLiteral("*.") + QLatin1String(ext);
        patterns << QStringLiteral("*.") + QString::fromLatin1(ext).toUpper();
    }
    // The arguments go into one arg() call, which fills the places in a single pass, so a caption
    // that happens to contain "%2" is not expanded again.
    return QStringLiteral("%1 (%2);;%3 (*)").arg(imagesCaption, patterns.join(QLatin1Char(' ')), allCaption);
}
