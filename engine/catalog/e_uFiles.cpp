/*
 * Holds the catalog of found files and folders as numbered records in a store, with lookups that
 * find an entry again by drive and cluster. Add appends a record and then enters it in the drive's
 * parent index and the folder lookup; names, sizes, icons and filters are read back by file
 * number. Deletions go through DeleteRuns, which closes the gaps and so changes the numbers of
 * later entries. A change to a field that serves as a lookup key has to drop the lookups.
 * DoBeforeAnalyse has to run before a drive is scanned and DoAfterAnalyse after it, because the
 * second uses the folder keys gathered in between to find children whose folder is missing.
 */
#include "engine/catalog/e_uFiles.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>
#include <unordered_map>
#include <unordered_set>

#include "engine/catalog/e_uFileStore.h"
#include "engine/catalog/e_uFileSystems.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uMessageLoop.h"
#include "engine/base/e_uParentClusters.h"
#include "foundation/uFunctions.h"
#include "engine/base/e_uCaught.h"

TFiles Files;

namespace {

// Children lists shorter than this are searched directly.
constexpr size_t ADDED_LOOKUP_THRESHOLD = 32;

// A cluster number means something within one drive only, so lookups pair it with the drive. The
// key is a folder's own first cluster in the folder lookup and the parent's cluster in the lookup
// of added entries.
struct TDriveKey {
    int32_t drive;
    int64_t key;
    bool operator==(const TDriveKey&) const = default;
};

struct TDriveKeyHash {
    size_t operator()(const TDriveKey& k) const
    {
        // Unsigned arithmetic wraps, so negative keys hash without overflow. The drive passes
        // through uint32_t so that a drive of -1 does not spread its sign over the upper half of
        // the hash.
        uint64_t h = static_cast<uint64_t>(k.key) * 0x9E3779B97F4A7C15ull;
        return static_cast<size_t>(h ^ (static_cast<uint64_t>(static_cast<uint32_t>(k.drive)) << 1));
    }
};

// Folds v into h in a way that depends on the order, so callers must mix the same fields in the
// same sequence when storing and when asking.
uint64_t Mix(uint64_t h, uint64_t v)
{
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return h;
}

// Hashes to the first file number given for each, in one array probed in
// turn (no node per entry), at most half full.
class THashNumbers {
public:
    // Keeps the number already stored when the hash is known. The number must not be negative,
    // since a negative one marks a free slot.
    void TryEmplace(uint64_t hash, int64_t number)
    {
        // Growing before the search guarantees a free slot, without which Find would not end. With
        // 64 slots and 32 entries, 33 * 2 = 66 exceeds 64 and the table doubles; the first call
        // finds 0 slots and makes 64.
        if ((count_ + 1) * 2 > slots_.size()) Grow();
        TSlot& slot = slots_[Find(hash)];
        if (slot.Number >= 0) return;
        slot = {hash, number};
        ++count_;
    }
    // The number of the hash; -1 when none.
    int64_t Get(uint64_t hash) const { return slots_.empty() ? -1 : slots_[Find(hash)].Number; }

private:
    // A slot is free while Number is negative. Hash cannot tell this, as 0 is a possible hash.
    struct TSlot {
        uint64_t Hash = 0;
        int64_t Number = -1;
    };
    // Gives the slot that holds the hash, or else the free slot where it belongs. The table must
    // not be empty, its size must be a power of two for the mask to work, and one slot must be
    // free.
    size_t Find(uint64_t hash) const
    {
        const size_t mask = slots_.size() - 1;
        // The mask keeps the low bits alone, so higher bits are folded into them first. Probing
        // wraps at the end: with 64 slots, slot 63 is followed by slot 0.
        size_t i = static_cast<size_t>(hash ^ (hash >> 29)) & mask;
        while (slots_[i].Number >= 0 && slots_[i].Hash != hash) i = (i + 1) & mask;
        return i;
    }
    // Entries are placed anew because their slot depends on the table size. The count stays as it
    // is, and doubling from 64 keeps the size a power of two.
    void Grow()
    {
        std::vector<TSlot> old(std::max<size_t>(slots_.size() * 2, 64));
        // After the swap, old holds the previous entries and slots_ the larger empty table that
        // Find now works on.
        old.swap(slots_);
        for (const TSlot& slot : old)
            if (slot.Number >= 0) slots_[Find(slot.Hash)] = slot;
    }
    std::vector<TSlot> slots_;
    size_t count_ = 0;
};

// Lookup of equal entries under one parent, covering the first `covered`
// children of its index list. Built when a large folder is first asked.
struct TAddedLookup {
    size_t covered = 0;
    // The file number at position covered - 1 of the index list, kept to notice that the list has
    // changed since.
    int64_t lastCovered = -1;
    THashNumbers byCluster;  // hash -> lowest file number
    THashNumbers bySector;
};

// "%s" / "%d" of a language text take the value; a text without either gets
// the value alone, so that a name is never empty.
std::string FormatOrValue(const std::string& format, const std::string& value)
{
    const bool placeholder = format.find("%s") != std::string::npos || format.find("%d") != std::string::npos;
    return placeholder ? FormatText(format, {value}) : value;
}

// Strips spaces and control characters from both ends. The unsigned cast keeps UTF-8 bytes from
// 0x80 up, which a signed char would make negative and so strip. The result points into the
// caller's text, which must outlive it.
std::string_view Trim(std::string_view s)
{
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
    return s;
}

// The sign is tested before the cast, since a negative number cast to size_t would become a huge
// one.
bool ValidDrive(int64_t drive)
{
    return drive >= 0 && static_cast<size_t>(drive) < Drives.List.size();
}


// The runs of neighbouring records for which remove(record) holds; remove may
// also change the records it keeps.
template <typename Remove>
TFileRenumbering RemovedRuns(TFileStore& store, Remove remove)
{
    TFileRenumbering renumbering;
    int64_t runStart = -1;
    const int64_t count = store.Count();
    // The loop runs one step past the last record so that a run reaching the end is closed too. If
    // records 2, 3 and 5 of 6 go, step 4 closes the run (2, 2) and step 6 the run (5, 1). Each
    // record is passed to remove exactly once, which matters because Clear changes drive numbers
    // in it.
    for (int64_t n = 0; n <= count; ++n) {
        const bool removed = n < count && remove(store.Record(n));
        if (removed && runStart < 0) runStart = n;
        if (!removed && runStart >= 0) {
            renumbering.AddRemovedRun(runStart, n - runStart);
            runStart = -1;
        }
    }
    return renumbering;
}
}  // namespace

// Lookups derived from the records. They hold nothing of their own, so they can be dropped at any
// time and are filled again when next asked.
struct TFileLookups {
    // The first folder of each (drive, key); rebuilt after a deletion.
    std::unordered_map<TDriveKey, int64_t, TDriveKeyHash> folders;
    // Starts true because an empty map is right for an empty store. While false, Add leaves the
    // map alone and FindFolder fills it from all records.
    bool foldersValid = true;
    // One lookup for each large folder that was asked for, by drive and parent cluster.
    std::unordered_map<TDriveKey, TAddedLookup, TDriveKeyHash> added;

    // Leaves out top-level entries and folders that are their own parent, which would send a climb
    // in a circle. Records are noted in rising order of their numbers, and try_emplace keeps the
    // first, so of several folders with the same key the lowest number stays.
    void NoteFolder(const TFileRecord& r, int64_t n)
    {
        if (!(r.Flags & frfFolder) || r.ParentCluster == CLUSTER_UNSELECTED || r.ParentCluster == r.FirstCluster)
            return;
        folders.try_emplace(TDriveKey{r.aDriveNumber, r.FirstCluster}, n);
    }

    void Invalidate()
    {
        folders.clear();
        foldersValid = false;
        added.clear();
    }
};

TFiles::TFiles() : store_(std::make_unique<TFileStore>()), lookups_(std::make_unique<TFileLookups>()) {}

// Defined here because deleting through unique_ptr needs the complete TFileLookups, which is
// declared in this source only.
TFiles::~TFiles() = default;

void TFiles::ClearInfo(TFileInfo& fileInfo, int32_t driveNumber)
{
    fileInfo = TFileInfo{};
    fileInfo.aDriveNumber = driveNumber;
}

// Without a hook, or when it fails, the answer is -1, which UpdateIcon and Add read as "no icon
// yet".
int32_t TFiles::Icon(TCatalogIcon icon) const
{
    if (!OnGetIcon) return -1;
    try {
        return OnGetIcon(icon);
    } catch (...) {
        NoteCaughtException("engine", "TFiles::Icon");
        return -1;
    }
}

int64_t TFiles::AddRecord(const TFileInfo& fileInfo, int64_t parentCluster, bool& ramFull, int32_t iconIndex)
{
    // Set before the append and reset after it: if Append throws, the flag stays true, and the
    // caller can tell a failed store from an entry that was refused.
    ramFull = true;
    int64_t n = store_->Append(fileInfo, parentCluster, iconIndex);
    ramFull = false;
    return n;
}

// Works in two stages. A refusal or a fault before the record is stored gives -1. Once it is
// stored the number is returned even when a hook or an index step fails, because the record then
// exists.
int64_t TFiles::Add(const TFileInfo& fileInfo, int64_t parentCluster, bool& ramFull, bool canIncFoundCount)
{
    ramFull = false;
    int64_t n = -1;
    try {
        // A folder that is its own parent would make a loop in the tree.
        if (fileInfo.blnFolder && fileInfo.FirstCluster == parentCluster) return -1;
        if (OnCanBeAdded && !OnCanBeAdded(fileInfo)) return -1;
        // In this mode an equal entry already under the parent is reused: its number is returned,
        // and neither the hooks nor the found count see it a second time.
        if (IsFullPartRecAnalyse()) {
            int64_t existing = GetAddedNumber(fileInfo, parentCluster);
            if (existing >= 0) return existing;
        }
        int32_t icon = fileInfo.IconIndex;
        // Files keep the index they came with, even a negative one; UpdateIcon fills it in later.
        if (fileInfo.blnFolder && icon < 0) icon = Icon(fileInfo.blnDeleted ? ciDeletedFolder : ciFolder);
        n = AddRecord(fileInfo, parentCluster, ramFull, icon);
    } catch (...) {
        NoteCaughtException("engine", "TFiles::Add");
        return -1;
    }
    try {
        TFileRecord& r = store_->Record(n);
        const bool folder = r.Flags & frfFolder;
        // The hook runs before the parent index knows the entry, so a hook that asks for the
        // parent's children does not get it yet.
        if (OnAdded) OnAdded(n);
        if (ValidDrive(fileInfo.aDriveNumber)) {
            TDriveIndexes& indexes = DriveIndexesOf(Drives.List[fileInfo.aDriveNumber]);
            // DoAfterAnalyse compares these folder keys with the parents that children were filed
            // under.
            if (folder) indexes.FileFirstClusters.push_back(fileInfo.FirstCluster);
            indexes.ParentClusters.Add(parentCluster, n);
        }
        // When the lookup is not valid nothing is lost by skipping this, as the next FindFolder
        // reads all records, this one included.
        if (lookups_->foldersValid) lookups_->NoteFolder(store_->Record(n), n);
        if (canIncFoundCount) {
            ++FoundCount;
            if (folder && OnFolderCounted) OnFolderCounted();
        }
        if (folder && fileInfo.aDeepAnalyse && OnAddDeep) OnAddDeep(n);
    } catch (...) {
        NoteCaughtException("engine", "TFiles::Add");
    }
    return n;
}

int64_t TFiles::Add(const TFileInfo& fileInfo, int64_t parentCluster, bool canIncFoundCount)
{
    bool ramFull = false;
    return Add(fileInfo, parentCluster, ramFull, canIncFoundCount);
}

// Stores an entry with CLUSTER_UNSELECTED as its parent, the mark of the top level. It passes by
// the OnCanBeAdded check, the parent index, the folder lookup and the found count.
int64_t TFiles::AddTopLevel(const TFileInfo& fileInfo)
{
    try {
        bool ramFull = false;
        return AddRecord(fileInfo, CLUSTER_UNSELECTED, ramFull, fileInfo.IconIndex);
    } catch (...) {
        NoteCaughtException("engine", "TFiles::AddTopLevel");
        return -1;
    }
}

// Finds an entry under the parent with the same name, the same folder flag and either the same
// first cluster or the same data sector; -1 when there is none. Short lists are scanned. Longer
// ones use a hash lookup that is extended by the children added since the last call, so a large
// folder is not scanned again for each new entry.
int64_t TFiles::GetAddedNumber(const TFileInfo& fileInfo, int64_t parentCluster)
{
    if (!ValidDrive(fileInfo.aDriveNumber)) return -1;
    const TChildList* children = ParentIndexOf(Drives.List[fileInfo.aDriveNumber]).Find(parentCluster);
    if (!children || children->empty()) return -1;

    auto matches = [&](int64_t n) {
        if (IsWrongNumber(n)) return false;
        const TFileRecord& r = store_->Record(n);
        // The sector counts only when it is known. Without the test, two entries that both lack
        // one would be equal by name alone.
        const bool sameKey = r.FirstCluster == fileInfo.FirstCluster ||
                             (fileInfo.DataStartingSector >= 0 &&
                              store_->Placement(r).DataStartingSector == fileInfo.DataStartingSector);
        return sameKey && bool(r.Flags & frfFolder) == fileInfo.blnFolder && store_->Name(r) == fileInfo.strName;
    };
    auto linear = [&]() -> int64_t {
        for (int64_t n : *children)
            if (matches(n)) return n;
        return -1;
    };
    if (children->size() < ADDED_LOOKUP_THRESHOLD) return linear();

    const std::hash<std::string_view> hashName;
    auto hashOf = [&](int64_t key, bool folder, std::string_view name) {
        return Mix(Mix(static_cast<uint64_t>(key), folder), hashName(name));
    };
    TAddedLookup& lookup = lookups_->added[TDriveKey{fileInfo.aDriveNumber, parentCluster}];
    // The index list may have been shortened or renumbered since the lookup was built. If 40
    // children were covered and the one at position 39 was 120 but is now 97, the stored numbers
    // are stale and the lookup starts again from nothing.
    if (lookup.covered > children->size() ||
        (lookup.covered > 0 && (*children)[lookup.covered - 1] != lookup.lastCovered))
        lookup = TAddedLookup{};
    // Continues where the last call stopped: with 40 covered and 43 in the list, three children
    // are hashed.
    for (; lookup.covered < children->size(); ++lookup.covered) {
        int64_t n = (*children)[lookup.covered];
        // Noted even for a number that is skipped below, since the check above compares it with
        // whatever stands at that position.
        lookup.lastCovered = n;
        if (IsWrongNumber(n)) continue;
        const TFileRecord& r = store_->Record(n);
        const bool folder = r.Flags & frfFolder;
        lookup.byCluster.TryEmplace(hashOf(r.FirstCluster, folder, store_->Name(r)), n);
        if (const int64_t sector = store_->Placement(r).DataStartingSector; sector >= 0)
            lookup.bySector.TryEmplace(hashOf(sector, folder, store_->Name(r)), n);
    }

    int64_t best = -1;
    bool collision = false;
    auto consider = [&](const THashNumbers& map, int64_t key) {
        const int64_t n = map.Get(hashOf(key, fileInfo.blnFolder, fileInfo.strName));
        if (n < 0) return;
        // The table compares hashes, not names. A hit that does not match may hide the real entry
        // behind the same hash, so the answer then comes from a full scan.
        if (!matches(n)) {
            collision = true;
            return;
        }
        // The cluster and the sector can lead to different entries. If they give 57 and 41, the
        // result is 41.
        if (best < 0 || n < best) best = n;
    };
    consider(lookup.byCluster, fileInfo.FirstCluster);
    if (fileInfo.DataStartingSector >= 0) consider(lookup.bySector, fileInfo.DataStartingSector);
    return collision ? linear() : best;
}

// Needed when a child in the middle of the list is replaced: the length and the last covered child
// stay the same, so the check in GetAddedNumber cannot notice it.
void TFiles::ForgetAddedLookup(int32_t driveNumber, int64_t parentCluster)
{
    lookups_->added.erase(TDriveKey{driveNumber, parentCluster});
}

// File numbers are positions from 0 to Count() - 1. They do not stay with an entry for good,
// because a deletion moves later entries down.
bool TFiles::IsWrongNumber(int64_t fileNumber) const
{
    return fileNumber < 0 || fileNumber >= store_->Count();
}

bool TFiles::IsRootDir(int64_t fileNumber) const
{
    return !IsWrongNumber(fileNumber) && store_->Record(fileNumber).FirstCluster == CLUSTER_ROOT_DIR;
}

// Known by its reserved first cluster, not by its name, which UpdateLanguage replaces.
bool TFiles::IsLostAndFound(int64_t fileNumber) const
{
    return !IsWrongNumber(fileNumber) && store_->Record(fileNumber).FirstCluster == CLUSTER_LOST_AND_FOUND;
}

bool TFiles::IsDeepAnalyse(int64_t fileNumber) const
{
    return !IsWrongNumber(fileNumber) && store_->Record(fileNumber).FirstCluster == CLUSTER_DEEP_ANALYSE;
}

bool TFiles::IsUnselected(int64_t fileNumber) const
{
    return !IsWrongNumber(fileNumber) && store_->Record(fileNumber).FirstCluster == CLUSTER_UNSELECTED;
}

// A custom folder sits at the top level like a drive's root but does not have the root's first
// cluster.
bool TFiles::IsCustomFolder(int64_t fileNumber) const
{
    if (IsWrongNumber(fileNumber)) return false;
    const TFileRecord& r = store_->Record(fileNumber);
    return r.ParentCluster == CLUSTER_UNSELECTED && r.FirstCluster != CLUSTER_ROOT_DIR;
}

// Accepts a folder directly under the given parent, ignoring the case of ASCII letters. "?ECYCLER"
// is the name with its first character lost, as happens to deleted entries on FAT, and the last
// prefix takes names that end in a user number, such as ".Trash-1000".
bool TFiles::IsRecycleBin(const TFile& file, int64_t parentCluster)
{
    if (!file.FileInfo.blnFolder || file.ParentCluster != parentCluster) return false;
    const std::string name = UpperCaseAscii(file.FileInfo.strName);
    return name == "$RECYCLE.BIN" || name == "RECYCLER" || name == "?ECYCLER" || name == ".TRASHES" ||
           name.starts_with(".TRASH-");
}

// A file in a deleted folder counts as deleted, whatever its own state.
bool TFiles::IsFiltered(bool fileDeleted, bool parentDeleted, bool showExisting, bool showDeleted)
{
    return fileDeleted || parentDeleted ? showDeleted : showExisting;
}

// Decides whether an entry is shown. Custom folders pass whatever the filter says. Categories are
// tested for files only, after the test for deleted or existing, so a file must pass both.
bool TFiles::IsFiltered(int64_t fileNumber, bool parentDeleted, const TFileFilter& filter) const
{
    try {
        if (IsWrongNumber(fileNumber)) return false;
        if (IsCustomFolder(fileNumber)) return true;
        const TFileRecord& r = store_->Record(fileNumber);
        const bool folder = r.Flags & frfFolder;
        bool passes;
        if ((r.Flags & frfDeleted) || parentDeleted)
            passes = filter.Deleted;
        else if (folder)
            passes = filter.Existing || filter.Deleted;
        else
            passes = filter.Existing;
        if (!passes || folder || filter.AllFiles) return passes;

        std::string_view name = store_->Name(r);
        size_t dot = name.rfind('.');
        if (dot == std::string_view::npos) return false;
        const std::string ext = LowerCaseAscii(std::string(name.substr(dot + 1)));
        // The enum value is the index here, so this order must be that of TFileCategory from
        // fcArchive to fcVideo, with fcArchive as 0.
        const bool flags[] = {filter.Archive, filter.Audio, filter.Database,
                              filter.Document, filter.Image, filter.Video};
        for (int c = fcArchive; c <= fcVideo; ++c)
            if (flags[c] && IsExtensionInCategory(static_cast<TFileCategory>(c), ext)) return true;
        return false;
    } catch (...) {
        NoteCaughtException("engine", "TFiles::IsFiltered");
        return false;
    }
}

// Gives 0 for a usable name, otherwise the position, counted from 1, of a forbidden character.
// They are tried in the order of the list, so it need not be the leftmost: "a?b:c" gives 4 for the
// colon, not 2 for the question mark.
int32_t TFiles::RightName(std::string_view fileName)
{
    for (char bad : std::string_view("\\/:*?\"<>|")) {
        size_t pos = fileName.find(bad);
        if (pos == std::string_view::npos) continue;
        // Position in characters: UTF-8 continuation bytes do not count.
        int32_t chars = 0;
        // Counts up to and including the bad byte. In "é:" the colon is byte 3, but the second
        // byte of "é" is skipped and the result is 2.
        for (size_t i = 0; i <= pos; ++i)
            if ((static_cast<unsigned char>(fileName[i]) & 0xC0) != 0x80) ++chars;
        return chars;
    }
    return 0;
}

// Looks for a description in the FileTypes cache, then asks the hook, then builds a general text
// from the extension. The cache is keyed by the extension with its dot and in its own case, so
// ".JPG" and ".jpg" have separate entries.
std::string TFiles::GetType(const std::string& fileName)
{
    try {
        std::string_view name = fileName;
        size_t dot = name.rfind('.');
        // A dot inside a folder part of a path is not an extension.
        if (dot != std::string_view::npos && name.find('/', dot) != std::string_view::npos) dot = std::string_view::npos;
        const std::string ext(Trim(dot == std::string_view::npos ? std::string_view{} : name.substr(dot)));
        for (const TFileTypes& t : FileTypes)
            if (t.sExt == ext) return t.sType;

        std::string description;
        // The trimmed view is copied into a string within the same expression, while a temporary
        // returned by the hook still exists.
        if (!ext.empty() && OnGetTypeDescription) description = std::string(Trim(OnGetTypeDescription(ext)));
        if (description.empty()) {
            if (!ext.empty())
                description = FormatOrValue(Lang_e_General[7], UpperCaseAscii(ext.substr(1)));
            else
                description = Lang_e_General[5];
        }
        // An empty text is not cached, so a later call tries again.
        if (!description.empty()) FileTypes.push_back({ext, description});
        return description;
    } catch (...) {
        NoteCaughtException("engine", "TFiles::GetType");
        return {};
    }
}

std::string TFiles::StatusText(bool deleted, TOverwriteState overwritten)
{
    if (!deleted) return Lang_e_Files[0];
    // A language file without the overwritten texts still says "deleted", never less.
    if (overwritten == owWhole && !Lang_e_Files[2].empty()) return Lang_e_Files[2];
    if (overwritten == owPartly && !Lang_e_Files[3].empty()) return Lang_e_Files[3];
    return Lang_e_Files[1];
}

std::string TFiles::StatusText(int64_t fileNumber, bool allDeleted) const
{
    return StatusText(allDeleted || IsDeleted(fileNumber), Overwritten(fileNumber));
}

std::string TFiles::GetSizeInKB(int64_t fileNumber) const
{
    try {
        if (IsWrongNumber(fileNumber)) return {};
        const TFileRecord& r = store_->Record(fileNumber);
        if (r.Flags & frfFolder) return {};
        // nearbyint rounds halves to the even number in the default mode: 1536 bytes are 1.5 and
        // show as 2 KB, and 2560 bytes are 2.5 and also show as 2 KB.
        auto kb = static_cast<int64_t>(std::nearbyint(static_cast<double>(r.aSize) / 1024.0));
        // A file with bytes never reads as empty: below half a KB it shows 1 KB.
        if (kb == 0 && r.aSize > 0) kb = 1;
        return FormatThousands(kb) + " " + Lang_e_General[1];
    } catch (...) {
        NoteCaughtException("engine", "TFiles::GetSizeInKB");
        return {};
    }
}

int64_t TFiles::GetSizeOnDisk(const TFile& file) const { return GetFileSizeOnDisk(file); }

void TFiles::GetProperties(const TFile& file, std::vector<std::string>& result)
{
    result.clear();
    try {
        const TAtributes& a = file.FileInfo.Atributes;
        // The order must match the texts from Lang_e_Files[5] on: read-only takes 5 and encrypted,
        // the last, takes 10.
        const bool set[] = {a.blnReadOnly, a.blnHidden, a.blnSystem, a.blnArchive, a.blnCompressed, a.blnEncrypted};
        for (size_t i = 0; i < 6; ++i)
            if (set[i]) result.push_back(Lang_e_Files[5 + i]);
    } catch (...) {
        NoteCaughtException("engine", "TFiles::GetProperties");
    }
}

std::string TFiles::GetProperties(const TFile& file)
{
    std::vector<std::string> parts;
    GetProperties(file, parts);
    std::string out;
    for (const std::string& p : parts) {
        if (!out.empty()) out += ", ";
        out += p;
    }
    return out;
}

// A folder keeps an icon it already has, so a special one survives. A file's icon is replaced by
// whatever the hook gives; the common icon only fills a negative index.
void TFiles::UpdateIcon(TFileInfo& fileInfo) const
{
    if (fileInfo.blnFolder) {
        if (fileInfo.IconIndex < 0) fileInfo.IconIndex = Icon(fileInfo.blnDeleted ? ciDeletedFolder : ciFolder);
        return;
    }
    // The window's hook names a file's icon; without it, or when it fails, the common one.
    if (OnGetFileIcon) {
        try {
            fileInfo.IconIndex = OnGetFileIcon(fileInfo.strName, fileInfo.blnDeleted);
            return;
        } catch (...) {
            NoteCaughtException("engine", "TFiles::UpdateIcon");
        }
    }
    if (fileInfo.IconIndex < 0) fileInfo.IconIndex = Icon(fileInfo.blnDeleted ? ciDeletedFile : ciFile);
}

// Builds a TFileInfo with just the fields the other UpdateIcon reads, and stores the index it
// leaves there.
void TFiles::UpdateIcon(int64_t fileNumber)
{
    if (IsWrongNumber(fileNumber)) return;
    TFileRecord& r = store_->Record(fileNumber);
    TFileInfo info;
    info.blnFolder = r.Flags & frfFolder;
    info.blnDeleted = r.Flags & frfDeleted;
    // The present index must be passed on, or a folder with its own icon, such as a recycle bin,
    // would get the common one.
    info.IconIndex = store_->IconIndex(r);
    if (!info.blnFolder) info.strName = std::string(store_->Name(r));
    UpdateIcon(info);
    try {
        store_->SetIconIndex(r, info.IconIndex);
    } catch (...) {
        NoteCaughtException("engine", "TFiles::UpdateIcon");
    }
}

// Renames the entries whose names come from the language texts, finding them by their reserved
// clusters.
void TFiles::UpdateLanguage()
{
    try {
        const std::string systemData = "$\u00A0" + Lang_e_General[19];
        for (int64_t n = 0; n < store_->Count(); ++n) {
            TFileRecord& r = store_->Record(n);
            if (r.FirstCluster == CLUSTER_NTFS_SYSTEM_DATA)
                store_->SetName(r, systemData);
            else if (r.FirstCluster == CLUSTER_LOST_AND_FOUND)
                store_->SetName(r, Lang_e_General[17]);
            else if (r.FirstCluster == CLUSTER_DEEP_ANALYSE)
                store_->SetName(r, Lang_e_General[18]);
            // Folders made for lost children are named after their key in the same way as in
            // DoAfterAnalyse. This is a separate test because it looks at the parent, not at the
            // entry's own cluster.
            if (r.ParentCluster == CLUSTER_LOST_AND_FOUND)
                store_->SetName(r, FormatOrValue(Lang_e_General[8], std::to_string(r.FirstCluster)));
        }
    } catch (...) {
        NoteCaughtException("engine", "TFiles::UpdateLanguage");
    }
}

// Starts the list of known folder keys afresh for a scan. The root and the NTFS system folder are
// in it from the start, so that their children do not count as lost.
void TFiles::DoBeforeAnalyse(int32_t driveNumber)
{
    if (!ValidDrive(driveNumber)) return;
    DriveIndexesOf(Drives.List[driveNumber]).FileFirstClusters = {CLUSTER_ROOT_DIR, CLUSTER_NTFS_SYSTEM_DATA};
}

// Finds parent clusters that have children but no folder and makes a folder for each under the
// lost-and-found one. If children were filed under 50 and 90 and only folder 50 was found, a
// folder with first cluster 90 is added. The children of 90 then belong to it without being
// changed, as they are tied to it by that key.
void TFiles::DoAfterAnalyse(int32_t driveNumber)
{
    if (!ValidDrive(driveNumber)) return;
    try {
        // Recycle bins directly under the root get their icon.
        if (OnGetIcon) {
            TInt64DynArray rootChildren = GetParentClusters(Drives.List[driveNumber], CLUSTER_ROOT_DIR);
            for (int64_t n : rootChildren) {
                TFile file;
                if (Get(n, file) && IsRecycleBin(file, CLUSTER_ROOT_DIR)) SetIconIndex(n, Icon(ciRecycleBin));
            }
        }

        LostAndFoundNumbers.clear();
        // A copy is sorted for the binary search below; the drive's own list keeps its order.
        TInt64DynArray known = DriveIndexesOf(Drives.List[driveNumber]).FileFirstClusters;
        std::sort(known.begin(), known.end());
        for (int64_t key : GetFoundPosParentClusters(Drives.List[driveNumber])) {
            if (key == CLUSTER_UNSELECTED || std::binary_search(known.begin(), known.end(), key)) continue;
            // A folder already in the catalog from an earlier run is not lost either.
            if (FindFolder(driveNumber, key) >= 0) continue;
            // The keys are gathered first and added afterwards, because Add changes the parent
            // index they are taken from.
            LostAndFoundNumbers.push_back(key);
        }

        if (!LostAndFoundNumbers.empty()) {
            AddLostAndFoundDir(driveNumber);
            const TDateTime now = NowLocal();
            for (int64_t key : LostAndFoundNumbers) {
                TFileInfo info;
                ClearInfo(info, driveNumber);
                info.blnFolder = true;
                info.blnDeleted = true;
                info.FirstCluster = key;
                info.strName = FormatOrValue(Lang_e_General[8], std::to_string(key));
                info.TimeStamp.dtCreated = info.TimeStamp.dtModified = info.TimeStamp.dtAccessed = now;
                Add(info, CLUSTER_LOST_AND_FOUND, false);
                // Lets waiting messages be handled during a long list. Handlers may run here, and
                // the drive number is checked again before the clean-up below.
                ProcessMessages();
            }
        }
    } catch (...) {
        NoteCaughtException("engine", "TFiles::DoAfterAnalyse");
    }
    // Placed after the catch, so the lists are emptied after a failure too.
    LostAndFoundNumbers.clear();
    if (ValidDrive(driveNumber)) {
        DriveIndexesOf(Drives.List[driveNumber]).FileFirstClusters.clear();
        // clear() alone would keep the memory, which is large after a scan with many folders.
        DriveIndexesOf(Drives.List[driveNumber]).FileFirstClusters.shrink_to_fit();
    }
}

int64_t TFiles::AddLostAndFoundDir(int32_t driveNumber)
{
    TFileInfo info;
    ClearInfo(info, driveNumber);
    info.blnFolder = true;
    info.blnDeleted = true;
    info.strName = Lang_e_General[17];
    info.FirstCluster = CLUSTER_LOST_AND_FOUND;
    const TDateTime now = NowLocal();
    info.TimeStamp.dtCreated = info.TimeStamp.dtModified = info.TimeStamp.dtAccessed = now;
    // The false keeps this made-up folder out of the found count.
    return Add(info, CLUSTER_ROOT_DIR, false);
}

// Returns the drive's folder for carved files and creates it at the first call. ClearDeep leaves
// this folder in place, so later runs find it here.
int64_t TFiles::AddDeepAnalyseDir(int32_t driveNumber, bool canAddNil)
{
    try {
        int64_t existing = FindFolder(driveNumber, CLUSTER_DEEP_ANALYSE);
        if (existing >= 0) return existing;
        TFileInfo info;
        ClearInfo(info, driveNumber);
        info.blnFolder = true;
        info.aDeepAnalyse = true;
        info.FirstCluster = CLUSTER_DEEP_ANALYSE;
        info.strName = Lang_e_General[18];
        // Set beforehand, since Add would otherwise choose the plain folder icon.
        info.IconIndex = Icon(ciDeepAnalyse);
        const TDateTime now = NowLocal();
        info.TimeStamp.dtCreated = info.TimeStamp.dtModified = info.TimeStamp.dtAccessed = now;
        return Add(info, CLUSTER_ROOT_DIR, false);
    } catch (...) {
        NoteCaughtException("engine", "TFiles::AddDeepAnalyseDir");
        return -1;
    }
}

// Removes the runs and moves later entries down: without 2 and 3 in a catalog of 6, entry 4
// becomes 2 and 5 becomes 3. All deletions of single runs or whole drives end here, so that
// indexes, store and listeners change together.
void TFiles::DeleteRuns(const TFileRenumbering& renumbering)
{
    if (renumbering.Empty()) return;
    std::vector<bool> removed(static_cast<size_t>(store_->Count()), false);
    // Map gives a negative number for an entry that goes. This is worked out before the store is
    // compacted, while the old numbers still hold.
    for (int64_t n = 0; n < store_->Count(); ++n) removed[n] = renumbering.Map(n) < 0;
    // Removed numbers leave every index; the others move down.
    MoveParentClusters(renumbering);
    store_->Compact(removed);
    lookups_->Invalidate();
    // Told last, when the store and the indexes already use the new numbers.
    if (OnFilesRenumbered) OnFilesRenumbered(renumbering);
}

void TFiles::DeleteFiles(int64_t first, int64_t count)
{
    try {
        // The whole range must exist; a range that runs past the end deletes nothing.
        if (count <= 0 || first < 0 || IsWrongNumber(first + count - 1)) return;
        TFileRenumbering renumbering;
        renumbering.AddRemovedRun(first, count);
        DeleteRuns(renumbering);
    } catch (...) {
        NoteCaughtException("engine", "TFiles::DeleteFiles");
    }
}

// Gives the entries of one drive to another by changing the drive number in the records. The
// parent indexes of the two drives are not touched here.
void TFiles::MoveDrive(int32_t from, int32_t to)
{
    try {
        if (from == to) return;
        for (int64_t n = 0; n < store_->Count(); ++n) {
            TFileRecord& r = store_->Record(n);
            if (r.aDriveNumber != from) continue;
            // Leaves out just the root entry, which stays with its drive; custom folders move
            // although they too are at the top level.
            if (r.ParentCluster != CLUSTER_UNSELECTED || IsCustomFolder(n)) r.aDriveNumber = to;
        }
        lookups_->Invalidate();
    } catch (...) {
        NoteCaughtException("engine", "TFiles::MoveDrive");
    }
}

// Removes a drive's entries. With deleteDrive its top-level entries go as well, and the drives
// behind it move up by one; otherwise the top-level entries stay, and the drive can be scanned
// again.
void TFiles::Clear(int32_t driveNumber, bool deleteDrive)
{
    try {
        if (OnBeforeCleared) OnBeforeCleared(driveNumber);
        if (ValidDrive(driveNumber)) {
            TDriveInfo& drive = Drives.List[driveNumber];
            drive.Analysed = aiNone;
            drive.DeepAnalysed = aiNone;
            ClearParentClusters(drive);
        }
        DeleteRuns(RemovedRuns(*store_, [&](TFileRecord& r) {
            if (r.aDriveNumber == driveNumber) return deleteDrive || r.ParentCluster != CLUSTER_UNSELECTED;
            // This both tests and changes: when drive 1 is deleted, the entries of drive 2 get 1
            // and those of drive 3 get 2.
            if (deleteDrive && r.aDriveNumber > driveNumber) --r.aDriveNumber;
            return false;
        }));
        // DeleteRuns returns early when no entry is removed, but drive numbers may have changed
        // all the same, and they are part of the lookup keys.
        if (deleteDrive) lookups_->Invalidate();
        if (driveNumber == Drives.Current && OnRefreshFileList) OnRefreshFileList();
    } catch (...) {
        NoteCaughtException("engine", "TFiles::Clear");
    }
}

void TFiles::ClearDeep(int32_t driveNumber)
{
    try {
        if (OnBeforeDeepCleared) OnBeforeDeepCleared(driveNumber);
        if (ValidDrive(driveNumber)) Drives.List[driveNumber].DeepAnalysed = aiNone;
        DeleteRuns(RemovedRuns(*store_, [&](const TFileRecord& r) {
            // The folder for carved files is itself marked as deep, so it has to be excepted by
            // its cluster.
            return r.aDriveNumber == driveNumber && (r.Flags & frfDeepAnalyse) && r.FirstCluster != CLUSTER_DEEP_ANALYSE;
        }));
        if (driveNumber == Drives.Current && OnRefreshFileList) OnRefreshFileList();
    } catch (...) {
        NoteCaughtException("engine", "TFiles::ClearDeep");
    }
}

void TFiles::ClearAll()
{
    for (TDriveInfo& drive : Drives.List) ClearParentClusters(drive);
    store_->Clear();
    lookups_->Invalidate();
    // Invalidate asks for a rebuild, but with an empty store the empty map is already complete,
    // and Add can go on noting folders.
    lookups_->foldersValid = true;
    LostAndFoundNumbers.clear();
    FoundCount = 0;
}

int64_t TFiles::Count() const
{
    return store_->Count();
}

TFile TFiles::Get(int64_t fileNumber) const
{
    TFile file;
    Get(fileNumber, file);
    return file;
}

// On a wrong number or a fault the result is reset, so a caller that reuses one TFile does not see
// the previous entry or a half-read one.
bool TFiles::Get(int64_t fileNumber, TFile& result) const
{
    if (IsWrongNumber(fileNumber)) {
        result = TFile{};
        return false;
    }
    try {
        store_->Read(fileNumber, result);
        return true;
    } catch (...) {
        NoteCaughtException("engine", "TFiles::Get");
        result = TFile{};
        return false;
    }
}

// This and the following short getters read one field from the record without filling a whole
// TFile. A wrong number gives a neutral value such as CLUSTER_UNSELECTED, -1, false, 0 or an empty
// text.
int64_t TFiles::ParentCluster(int64_t fileNumber) const
{
    return IsWrongNumber(fileNumber) ? CLUSTER_UNSELECTED : store_->Record(fileNumber).ParentCluster;
}

int64_t TFiles::FirstCluster(int64_t fileNumber) const
{
    return IsWrongNumber(fileNumber) ? CLUSTER_UNSELECTED : store_->Record(fileNumber).FirstCluster;
}

int32_t TFiles::DriveNumber(int64_t fileNumber) const
{
    return IsWrongNumber(fileNumber) ? -1 : store_->Record(fileNumber).aDriveNumber;
}

bool TFiles::IsFolder(int64_t fileNumber) const
{
    return !IsWrongNumber(fileNumber) && (store_->Record(fileNumber).Flags & frfFolder);
}

bool TFiles::IsDeleted(int64_t fileNumber) const
{
    return !IsWrongNumber(fileNumber) && (store_->Record(fileNumber).Flags & frfDeleted);
}

TOverwriteState TFiles::Overwritten(int64_t fileNumber) const
{
    return IsWrongNumber(fileNumber) ? owNone : OverwriteStateOf(store_->Record(fileNumber).Flags);
}

void TFiles::SetOverwritten(int64_t fileNumber, TOverwriteState state)
{
    if (IsWrongNumber(fileNumber)) return;
    uint16_t& flags = store_->Record(fileNumber).Flags;
    // Both bits are cleared first, so that going from partly to wholly overwritten does not leave
    // the two set together.
    flags = static_cast<uint16_t>((flags & ~(frfPartlyOverwritten | frfOverwritten)) | OverwriteFlagsOf(state));
}

bool TFiles::IsDeepAnalyseEntry(int64_t fileNumber) const
{
    return !IsWrongNumber(fileNumber) && (store_->Record(fileNumber).Flags & frfDeepAnalyse);
}

int64_t TFiles::Size(int64_t fileNumber) const
{
    return IsWrongNumber(fileNumber) ? 0 : store_->Record(fileNumber).aSize;
}

TTimeStamp TFiles::TimeStamp(int64_t fileNumber) const
{
    if (IsWrongNumber(fileNumber)) return {};
    return store_->Times(store_->Record(fileNumber));
}

// Gives a view, not a copy; make a string of it before changing the catalog.
std::string_view TFiles::Name(int64_t fileNumber) const
{
    return IsWrongNumber(fileNumber) ? std::string_view{} : store_->Name(store_->Record(fileNumber));
}

// The first call after an invalidation goes through all records, later ones are a hash lookup.
// Top-level entries are not in it, so asking for them gives -1.
int64_t TFiles::FindFolder(int32_t driveNumber, int64_t firstCluster) const
{
    try {
        if (!lookups_->foldersValid) {
            lookups_->folders.clear();
            for (int64_t n = 0; n < store_->Count(); ++n) lookups_->NoteFolder(store_->Record(n), n);
            lookups_->foldersValid = true;
        }
        auto it = lookups_->folders.find(TDriveKey{driveNumber, firstCluster});
        return it == lookups_->folders.end() ? -1 : it->second;
    } catch (...) {
        NoteCaughtException("engine", "TFiles::FindFolder");
        return -1;
    }
}

// Lists the folders above an entry, the nearest first and without the root. For a file in folder
// 90, which lies in folder 50 under the root, the result is the numbers of 90 and then 50. A
// missing folder ends the climb with what was found so far.
TInt64DynArray TFiles::GetAncestors(int64_t fileNumber) const
{
    TInt64DynArray result;
    try {
        if (IsWrongNumber(fileNumber)) return result;
        const int32_t drive = store_->Record(fileNumber).aDriveNumber;
        std::unordered_set<int64_t> seen;
        // With its own key noted, a folder that turns up among its own ancestors ends the climb.
        if (store_->Record(fileNumber).Flags & frfFolder) seen.insert(store_->Record(fileNumber).FirstCluster);
        int64_t key = store_->Record(fileNumber).ParentCluster;
        // Every step visits a new key, so the climb ends within the catalog's size.
        while (key != CLUSTER_ROOT_DIR && key != CLUSTER_UNSELECTED && seen.insert(key).second) {
            int64_t parent = FindFolder(drive, key);
            if (parent < 0) break;
            result.push_back(parent);
            key = store_->Record(parent).ParentCluster;
        }
    } catch (...) {
        NoteCaughtException("engine", "TFiles::GetAncestors");
    }
    return result;
}

bool TFiles::SetFileInfo(int64_t fileNumber, const TFileInfo& fileInfo)
{
    if (IsWrongNumber(fileNumber)) return false;
    try {
        store_->Write(fileNumber, fileInfo);
        // The new values may change the drive, cluster or name, which the lookups are built from.
        lookups_->Invalidate();
        return true;
    } catch (...) {
        NoteCaughtException("engine", "TFiles::SetFileInfo");
        return false;
    }
}

void TFiles::SetName(int64_t fileNumber, std::string_view name)
{
    if (IsWrongNumber(fileNumber)) return;
    try {
        store_->SetName(store_->Record(fileNumber), name);
        // Names are hashed in this lookup only; folders are keyed by drive and cluster and stay
        // valid.
        lookups_->added.clear();
    } catch (...) {
        NoteCaughtException("engine", "TFiles::SetName");
    }
}

void TFiles::SetFirstCluster(int64_t fileNumber, int64_t firstCluster)
{
    if (IsWrongNumber(fileNumber)) return;
    store_->Record(fileNumber).FirstCluster = firstCluster;
    // The first cluster is part of both lookups, so both are dropped.
    lookups_->Invalidate();
}

void TFiles::SetChecked(int64_t fileNumber, bool checked)
{
    if (IsWrongNumber(fileNumber)) return;
    uint16_t& flags = store_->Record(fileNumber).Flags;
    flags = checked ? (flags | frfChecked) : (flags & ~frfChecked);
}

void TFiles::SetIconIndex(int64_t fileNumber, int32_t iconIndex)
{
    if (IsWrongNumber(fileNumber)) return;
    try {
        store_->SetIconIndex(store_->Record(fileNumber), iconIndex);
    } catch (...) {
        NoteCaughtException("engine", "TFiles::SetIconIndex");
    }
}

void TFiles::SetThumbnail(int64_t fileNumber, const TThumbnail& thumbnail)
{
    if (IsWrongNumber(fileNumber)) return;
    try {
        store_->MakeExtra(store_->Record(fileNumber)).Thumbnail = thumbnail;
    } catch (...) {
        NoteCaughtException("engine", "TFiles::SetThumbnail");
    }
}

size_t TFiles::MemoryUsage() const
{
    return store_->MemoryUsage();
}

// Takes a drive by its number; a wrong one gives an empty list.
TInt64DynArray GetParentClusters(int32_t driveNumber, int64_t number)
{
    if (Drives.IsWrongNumber(driveNumber)) return {};
    return GetParentClusters(Drives.List[size_t(driveNumber)], number);
}

// Does nothing unless both numbers are in the drive list.
void MergeParentClusters(int32_t sourceNumber, int32_t destNumber)
{
    if (Drives.IsWrongNumber(sourceNumber) || Drives.IsWrongNumber(destNumber)) return;
    MergeParentClusters(Drives.List[size_t(sourceNumber)], Drives.List[size_t(destNumber)]);
}
