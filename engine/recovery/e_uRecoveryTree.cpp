/*
 * Turns a selection from the catalog into a flat vector of nodes linked by index, walking folders
 * breadth first and settling names on the way. Build clears the tree, lets Append add the nodes,
 * drops empty folders the filter hides and sorts; Append by itself does none of those other steps.
 * nodes_, top_ and names_ describe the same tree, so a change to a name, a parent or a position
 * must reach each of them that holds it. Parents stand before their children in nodes_, which the
 * pruning relies on.
 */
#include "engine/recovery/e_uRecoveryTree.h"

#include <algorithm>
#include <deque>
#include <set>
#include <utility>

#include "engine/recovery/e_uRecoveryMasterLink.h"
#include "foundation/uFunctions.h"
#include "foundation/uIcuLibrary.h"
#include "foundation/uUnicode.h"

// Keys in names_ and the sort order both come from here, so lookups and sorting agree on which
// names are equal. Without ICU, or when ICU reports an error, the result is that of
// LowerCaseAscii.
std::string FoldName(const std::string& name)
{
    const TIcuLibrary* icu = IcuLibrary();
    if (!icu) return LowerCaseAscii(name);
    const std::u16string wide = Utf8ToUtf16(name);
    // One UTF-16 unit can fold to three, as the single "ffi" ligature becomes the letters "ffi",
    // so three times the length holds the result. The extra unit keeps the buffer from being empty
    // for an empty name.
    std::u16string folded(wide.size() * 3 + 1, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = icu->StrFoldCase(reinterpret_cast<UChar*>(folded.data()), int32_t(folded.size()),
                                         reinterpret_cast<const UChar*>(wide.data()), int32_t(wide.size()),
                                         U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status)) return LowerCaseAscii(name);
    // Cut to the length ICU returned; the unused NULs would otherwise become part of the key and
    // no two lookups of different buffer sizes would match.
    folded.resize(size_t(length));
    return Utf16ToUtf8(folded);
}

std::string MakeOutputName(const std::string& name, const std::string& replacement)
{
    const std::u32string r = Utf8ToUtf32(replacement);
    // The replacement counts only when it is exactly one code point that may itself stand in a
    // name: "-" is used, while "", "ab" and "*" give "_".
    char32_t with = r.size() == 1 && !IsInvalidFileNameChar(r[0], nrWindows) && r[0] >= 0x20 ? r[0] : U'_';
    std::string result = ReplaceInvalidFileNameChars(SanitizeUtf8(name), with, nrWindows);
    // Control characters (a line feed would end a server command).
    for (char& c : result)
        if (static_cast<unsigned char>(c) < 0x20) c = '_';
    // Comes last so that the test for reserved names sees the name after all replacements.
    return MakeNameNotReserved(result);
}

namespace {

// The Windows rules hold here whatever the target is, with control characters refused on top of
// them.
bool IsNameUsable(const std::string& name)
{
    if (!IsValidOutputName(name, nrWindows)) return false;
    // The cast matters where char is signed: the bytes of a non-ASCII UTF-8 letter are negative
    // there and would pass for control characters.
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20) return false;
    return true;
}

// The part from the last dot on, dot included: "a.tar.gz" gives ".gz". A name whose only dot comes
// first, such as ".profile", has no extension.
std::string Extension(const std::string& name)
{
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
}

}  // namespace

void TRecoveryTree::Clear()
{
    nodes_.clear();
    top_.clear();
    names_.clear();
    skipped_ = 0;
}

// The top level, parent -1, gets key 0. The lookup creates a missing level, which is why the const
// FindChild searches names_ itself.
std::unordered_map<std::string, int32_t>& TRecoveryTree::SiblingIndex(int32_t parent) { return names_[parent + 1]; }

// emplace keeps an entry that is already there, so if two siblings fold alike the first one stays
// the one FindChild returns.
void TRecoveryTree::Index(int32_t parent, int32_t node) { SiblingIndex(parent).emplace(FoldName(Node(node).Name), node); }

// Needs the node's old name to find the entry, so it must run before the name changes. The entry
// is erased only if it belongs to this node, not to a sibling that folds to the same key.
void TRecoveryTree::Unindex(int32_t parent, int32_t node)
{
    auto& index = SiblingIndex(parent);
    auto it = index.find(FoldName(Node(node).Name));
    if (it != index.end() && it->second == node) index.erase(it);
}

int32_t TRecoveryTree::FindChild(int32_t parent, const std::string& name) const
{
    auto level = names_.find(parent + 1);
    if (level == names_.end()) return -1;
    auto it = level->second.find(FoldName(name));
    return it == level->second.end() ? -1 : it->second;
}

// Returns the index of the new node, which is the handle to keep: a reference into nodes_ may
// dangle after the next Add. The parent must already exist, and this gives children higher indices
// than their parents.
int32_t TRecoveryTree::Add(int32_t parent, const std::string& name, bool isFolder, int64_t fileNumber, bool deleted)
{
    const int32_t index = int32_t(nodes_.size());
    TRecoveryNode node;
    node.FileNumber = fileNumber;
    node.Parent = parent;
    node.Name = name;
    node.IsFolder = isFolder;
    node.Deleted = deleted;
    // Stored before the parent's list is touched, because push_back may move the whole vector and
    // with it the parent's Children. Index reads the name from the stored node, so it follows too.
    nodes_.push_back(std::move(node));
    (parent < 0 ? top_ : nodes_[size_t(parent)].Children).push_back(index);
    Index(parent, index);
    return index;
}

// Climbs from the node to the top and joins the names in reverse, so c inside b inside a gives
// "a/b/c", with no leading slash.
std::string TRecoveryTree::Path(int32_t node) const
{
    std::vector<const std::string*> parts;
    for (int32_t n = node; n >= 0; n = Node(n).Parent) parts.push_back(&Node(n).Name);
    std::string path;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        if (!path.empty()) path += '/';
        path += **it;
    }
    return path;
}

// The answers that outlast a single question. Append makes a new one per call, so an answer for
// all does not carry over to the next Append.
struct TRecoveryTree::TBuild {
    const TRecoveryMasterLink& link;
    const TRecoveryTreeLinks& links;
    TNameAnswer nameAnswer = naOk;
    TRenameResult renameResult = rrSkip;
    bool askedAll = false;

    // The name usable in the output, or false when the item is left out.
    bool UsableName(bool isFolder, std::string& name)
    {
        if (IsNameUsable(name)) return true;
        // Any other refusal leaves out just this item, and the next bad name asks again.
        if (nameAnswer == naSkipAll) return false;
        if (links.CheckName) {
            nameAnswer = links.CheckName(isFolder, name);
            if (nameAnswer != naOk) return false;
        }
        // Whatever the answer holds, nothing invalid goes further.
        name = MakeOutputName(name);
        return true;
    }
};

bool TRecoveryTree::Build(const TRecoveryMasterLink& link, const TSelectedFiles& selection, const TFileFilter& filter,
                          bool keepFolders, const TRecoveryTreeLinks& links)
{
    Clear();
    const bool whole = Append(link, selection, filter, keepFolders, links, -1);
    // A stopped build keeps its empty folders, since they may be empty merely because the walk had
    // not reached their contents. Sorting comes after the pruning, which renumbers the nodes.
    if (whole && (!filter.Existing || !filter.Deleted)) RemoveFilteredEmptyFolders(filter);
    Sort();
    return whole;
}

// Each selected folder is walked breadth first with a queue. With keepFolders false the walk is
// the same, but no folder nodes are made and every file lands directly below `under`, where equal
// names from different folders then collide.
bool TRecoveryTree::Append(const TRecoveryMasterLink& link, const TSelectedFiles& selection, const TFileFilter& filter,
                           bool keepFolders, const TRecoveryTreeLinks& links, int32_t under)
{
    TBuild b{link, links};
    const auto proceed = [&] { return !links.Continue || links.Continue(); };

    // A file under parent: a collision asks (or follows an answer for all).
    const auto addFile = [&](int64_t fileNumber, int32_t parent) {
        std::string name = link.GetFileName(fileNumber);
        if (!b.UsableName(false, name)) {
            ++skipped_;
            return;
        }
        const bool deleted = link.GetFileDeleted(fileNumber);
        // Goes round again after each new name, as that name may be taken too. A proposal is free
        // by construction, so only typed names can cause further rounds; the cap ends the loop
        // when they stay taken.
        for (int round = 0; FindChild(parent, name) >= 0; ++round) {
            const int32_t sibling = FindChild(parent, name);
            if (round > 1000) {
                ++skipped_;
                return;
            }
            const std::string ext = Extension(name);
            const std::string base = name.substr(0, name.size() - ext.size());
            std::string proposal;
            // Counts from 2 until a numbered name is free among the siblings.
            for (int k = 2;; ++k) {
                proposal = NumberedName(base + ext, k);
                if (FindChild(parent, proposal) < 0) break;
            }
            // Stands when no FileExists is set, so collisions are then numbered without a
            // question.
            TRenameResult answer = rrRenameAll;
            std::string typed;
            if (b.askedAll)
                answer = b.renameResult;
            else if (links.FileExists)
                answer = links.FileExists(base + ext, parent < 0 ? "/" : "/" + Path(parent), proposal, typed);
            b.renameResult = answer;
            b.askedAll = b.askedAll || answer == rrRenameAll || answer == rrSkipAll || answer == rrReplaceAll;
            if (answer == rrSkip || answer == rrSkipAll) {
                ++skipped_;
                return;
            }
            // With a folder as the sibling this test fails and the file takes the proposal below,
            // even after an answer to replace.
            if ((answer == rrReplace || answer == rrReplaceAll) && !Node(sibling).IsFolder) {
                // The earlier file of that name is left out; this one takes its place.
                TRecoveryNode& taken = nodes_[size_t(sibling)];
                // The node keeps its index, name and place in the sibling list, so names_ stays
                // right. The one counted as skipped is the earlier file.
                taken.FileNumber = fileNumber;
                taken.Deleted = deleted;
                taken.Checked = true;
                ++skipped_;
                return;
            }
            if (answer == rrRename) {
                name = typed;
                // A typed name passes the same check as a name from disk, then the loop tests it
                // for a collision.
                if (!b.UsableName(false, name)) {
                    ++skipped_;
                    return;
                }
            } else {
                name = proposal;
            }
        }
        Add(parent, name, false, fileNumber, deleted);
    };
    // A folder under parent: a taken name becomes "name (2)" without asking.
    const auto addFolder = [&](std::string name, int32_t parent, bool deleted) {
        if (FindChild(parent, name) >= 0) {
            std::string numbered;
            for (int k = 2;; ++k) {
                numbered = name + " (" + std::to_string(k) + ")";
                if (FindChild(parent, numbered) < 0) break;
            }
            name = numbered;
        }
        return Add(parent, name, true, -1, deleted);
    };

    struct TQueued {
        int64_t fileNumber;
        int32_t node;  // the folder's node; -1 without folders
        bool deleted;
    };
    for (const TSelectedFile& entry : selection) {
        const int64_t top = entry.FileIndex;
        if (link.IsFileWrongNumber(top)) continue;
        if (!link.GetFileIsFolder(top)) {
            if (link.IsFiltered(top, entry.blnDeleted, filter)) addFile(top, under);
            if (!proceed()) return false;
            continue;
        }
        const bool topDeleted = entry.blnDeleted || link.GetFileDeleted(top);
        int32_t topNode = under;
        if (keepFolders) {
            std::string name = link.GetFileName(top);
            if (!b.UsableName(true, name)) continue;
            topNode = addFolder(name, under, topDeleted);
            // addFolder makes its nodes with number -1, so the catalog's number is filled in here.
            nodes_[size_t(topNode)].FileNumber = top;
        }
        // Folders walked, by drive and key: a damaged catalog whose folders
        // hold each other ends instead of going round.
        std::set<std::pair<int32_t, int64_t>> visited;
        // The set and the queue start anew for each selected entry, so a folder picked both by
        // itself and inside another appears in both places.
        std::deque<TQueued> queue{{top, topNode, topDeleted}};
        while (!queue.empty()) {
            const TQueued head = queue.front();
            queue.pop_front();
            const int32_t drive = link.GetFileDriveNumber(head.fileNumber);
            const int64_t key = link.GetFileFirstCluster(head.fileNumber);
            if (!visited.emplace(drive, key).second) continue;
            for (int64_t child : link.GetParentClusters(drive, key)) {
                // A folder may list itself among its children, as the root of an NTFS volume does.
                if (child == head.fileNumber || link.IsFileWrongNumber(child)) continue;
                if (!link.GetFileIsFolder(child)) {
                    if (link.IsFiltered(child, head.deleted, filter)) addFile(child, head.node);
                    continue;
                }
                // The metafiles only when the user picks them.
                if (link.GetFileFirstCluster(child) == CLUSTER_NTFS_SYSTEM_DATA) continue;
                // A deep-analysis folder before any carving holds nothing to recover.
                if (link.GetFileFirstCluster(child) == CLUSTER_DEEP_ANALYSE &&
                    link.GetParentClusters(link.GetFileDriveNumber(child), CLUSTER_DEEP_ANALYSE).empty())
                    continue;
                // Deletion is inherited: whatever lies below a deleted folder is judged as deleted
                // by the filter.
                const bool deleted = head.deleted || link.GetFileDeleted(child);
                int32_t node = under;
                if (keepFolders) {
                    const int32_t d = link.GetFileDriveNumber(child);
                    // Tested before the node is made; the test on leaving the queue would come too
                    // late and leave an empty folder behind.
                    if (visited.count({d, link.GetFileFirstCluster(child)})) continue;
                    std::string name = link.GetFileName(child);
                    if (!b.UsableName(true, name)) continue;
                    node = addFolder(name, head.node, deleted);
                    nodes_[size_t(node)].FileNumber = child;
                }
                queue.push_back({child, node, deleted});
            }
            if (!proceed()) return false;
        }
    }
    return true;
}

// All checks come before the first change, so a refused name leaves the tree as it was. The
// siblings are not sorted again.
bool TRecoveryTree::Rename(int32_t node, const std::string& newName, std::string* reason)
{
    const auto refuse = [&](const char* why) {
        if (reason) *reason = why;
        return false;
    };
    if (node < 0 || node >= Count()) return refuse("no such entry");
    if (TrimText(newName).empty()) return refuse("the name is empty");
    if (!IsNameUsable(newName)) return refuse("the name holds a character names may not hold");
    const int32_t parent = Node(node).Parent;
    if (FindChild(parent, newName) >= 0) return refuse("an entry of that name exists");
    // Order matters: the old key is found through the old name, the new key through the new one.
    Unindex(parent, node);
    nodes_[size_t(node)].Name = newName;
    Index(parent, node);
    return true;
}

// Uses its own stack rather than recursion, so deep trees do not use up the call stack.
void TRecoveryTree::SetChecked(int32_t node, bool checked)
{
    if (node < 0 || node >= Count()) return;
    std::vector<int32_t> stack{node};
    while (!stack.empty()) {
        const int32_t n = stack.back();
        stack.pop_back();
        nodes_[size_t(n)].Checked = checked;
        for (int32_t c : Node(n).Children) stack.push_back(c);
    }
    // A checked entry needs its folders in the output. Unchecking leaves the folders above as they
    // are.
    if (checked)
        for (int32_t p = Node(node).Parent; p >= 0; p = Node(p).Parent) nodes_[size_t(p)].Checked = true;
}

void TRecoveryTree::SetAllChecked(bool checked)
{
    for (TRecoveryNode& n : nodes_) n.Checked = checked;
}

// Reorders only the index lists; the nodes stay in place, so names_ and indices held elsewhere
// remain valid.
void TRecoveryTree::Sort()
{
    // Each name is folded once here instead of twice in every comparison.
    std::vector<std::string> folded(nodes_.size());
    for (size_t i = 0; i < nodes_.size(); ++i) folded[i] = FoldName(nodes_[i].Name);
    const auto less = [&](int32_t a, int32_t b) {
        if (Node(a).IsFolder != Node(b).IsFolder) return Node(a).IsFolder;
        return folded[size_t(a)] < folded[size_t(b)];
    };
    std::stable_sort(top_.begin(), top_.end(), less);
    for (TRecoveryNode& n : nodes_) std::stable_sort(n.Children.begin(), n.Children.end(), less);
}

// Indices change when something is removed, so callers must fetch them again.
void TRecoveryTree::RemoveFilteredEmptyFolders(const TFileFilter& filter)
{
    if (filter.Existing && filter.Deleted) return;
    // Children come after their parents in nodes_, so one pass from the end
    // judges every folder after all of its children.
    std::vector<bool> removed(nodes_.size(), false);
    std::vector<int32_t> remaining(nodes_.size(), 0);
    for (size_t i = 0; i < nodes_.size(); ++i) remaining[i] = int32_t(nodes_[i].Children.size());
    // With deleted folders hidden, an empty deleted folder 1 inside deleted folder 0 goes first;
    // remaining[0] drops from 1 to 0, and folder 0 goes in the same pass.
    for (size_t i = nodes_.size(); i-- > 0;) {
        const TRecoveryNode& n = nodes_[i];
        const bool shown = n.Deleted ? filter.Deleted : filter.Existing;
        if (!n.IsFolder || remaining[i] > 0 || shown) continue;
        removed[i] = true;
        if (n.Parent >= 0) --remaining[size_t(n.Parent)];
    }
    if (std::find(removed.begin(), removed.end(), true) == removed.end()) return;
    // Maps old indices to new ones, -1 for removed nodes: with node 1 of three removed it reads 0,
    // -1, 1.
    std::vector<int32_t> renumber(nodes_.size(), -1);
    std::vector<TRecoveryNode> kept;
    for (size_t i = 0; i < nodes_.size(); ++i)
        if (!removed[i]) {
            renumber[i] = int32_t(kept.size());
            kept.push_back(std::move(nodes_[i]));
        }
    const auto map = [&](std::vector<int32_t>& list) {
        std::vector<int32_t> out;
        for (int32_t c : list)
            if (renumber[size_t(c)] >= 0) out.push_back(renumber[size_t(c)]);
        list = std::move(out);
    };
    for (TRecoveryNode& n : kept) {
        // The parent of a kept node was kept as well, because its count of remaining children
        // never reached zero.
        if (n.Parent >= 0) n.Parent = renumber[size_t(n.Parent)];
        map(n.Children);
    }
    map(top_);
    nodes_ = std::move(kept);
    // Built anew, since both the keys and the values are node indices that may have moved.
    names_.clear();
    for (int32_t i = 0; i < Count(); ++i) Index(Node(i).Parent, i);
}

TRecoveryTree::TCounters TRecoveryTree::CheckedCounters(const TRecoveryMasterLink& link) const
{
    TCounters c;
    for (const TRecoveryNode& n : nodes_) {
        if (!n.Checked) continue;
        if (n.IsFolder) {
            ++c.Folders;
        } else {
            ++c.Files;
            // A file whose number the catalog does not accept still counts as a file, but adds no
            // bytes.
            if (!link.IsFileWrongNumber(n.FileNumber)) c.Bytes += link.GetFileSize(n.FileNumber);
        }
    }
    return c;
}

std::vector<int32_t> TRecoveryTree::Ordered() const
{
    std::vector<int32_t> result;
    result.reserve(nodes_.size());
    // Lists are pushed in reverse so that the first entry is popped first: top level a, b with c,
    // d inside a gives a, c, d, b.
    std::vector<int32_t> stack(top_.rbegin(), top_.rend());
    while (!stack.empty()) {
        const int32_t n = stack.back();
        stack.pop_back();
        result.push_back(n);
        const auto& children = Node(n).Children;
        stack.insert(stack.end(), children.rbegin(), children.rend());
    }
    return result;
}
