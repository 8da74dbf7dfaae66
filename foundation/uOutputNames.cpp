/*
 * Turns folder and file names read from disk into output paths, numbering a name that is already
 * in use. FilePath resolves the folders from the root down through Folder, which remembers its
 * answer, and Free then picks and records the path. The names handed out sit in one TTaken table
 * per folder, found by the number FolderId gives. The last folder is cached in two places, so even
 * IsTaken changes shared state and calls from several threads need a lock.
 */
#include "foundation/uOutputNames.h"

#include <algorithm>
#include <filesystem>
#include <functional>

namespace {
// A path that a new file (or folder) may take: nothing there, or for a folder a folder already there.
bool Usable(const std::string& path, bool folder)
{
    std::error_code ec;
    // Links are not followed: a dangling link still occupies its name, and a link to a directory
    // does not pass as a folder.
    const auto status = std::filesystem::symlink_status(path, ec);
    if (ec || status.type() == std::filesystem::file_type::not_found) return true;
    return folder && status.type() == std::filesystem::file_type::directory;
}
}  // namespace

TOutputNames::TOutputNames(std::string outputFolder, TNameRules rules, size_t nameLimit)
    : root_(std::move(outputFolder)), rules_(rules), nameLimit_(nameLimit)
{
    while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
}

size_t TOutputNames::TTaken::Find(uint64_t hash, std::string_view name) const
{
    // Needs a non-empty table whose size is a power of two; Insert starts at 16 and doubles. The
    // probe ends because at least half of the slots are empty.
    const size_t mask = slots_.size() - 1;
    for (size_t i = size_t(hash) & mask;; i = (i + 1) & mask) {
        const TSlot& slot = slots_[i];
        if (slot.Offset == kEmpty) return i;
        if (slot.Hash == hash && slot.Length == name.size() &&
            std::string_view(text_).substr(size_t(slot.Offset), slot.Length) == name)
            return i;
    }
}

bool TOutputNames::TTaken::Contains(std::string_view name) const
{
    if (slots_.empty()) return false;
    return slots_[Find(std::hash<std::string_view>{}(name), name)].Offset != kEmpty;
}

void TOutputNames::TTaken::Insert(std::string_view name)
{
    // At most half full: probes stay short.
    if ((count_ + 1) * 2 > slots_.size()) {
        std::vector<TSlot> old = std::move(slots_);
        // The ninth name makes 18 > 16, so the table grows from 16 to 32 slots.
        slots_.assign(std::max<size_t>(16, old.size() * 2), TSlot());
        const size_t mask = slots_.size() - 1;
        for (const TSlot& slot : old) {
            if (slot.Offset == kEmpty) continue;
            // The stored names are distinct, so the first empty slot will do without comparing
            // text. Offsets into text_ stay valid.
            size_t i = size_t(slot.Hash) & mask;
            while (slots_[i].Offset != kEmpty) i = (i + 1) & mask;
            slots_[i] = slot;
        }
    }
    const uint64_t hash = std::hash<std::string_view>{}(name);
    TSlot& slot = slots_[Find(hash, name)];
    if (slot.Offset != kEmpty) return;
    // The offset is the length of text_ before the append, so this must come first.
    slot = {hash, text_.size(), name.size()};
    text_.append(name);
    ++count_;
}

uint32_t TOutputNames::FolderId(std::string_view folder)
{
    // The flag is needed because an empty folder would equal the initial lastTakenFolder_ before
    // any number exists.
    if (haveLastTaken_ && folder == lastTakenFolder_) return lastFolderId_;
    lastTakenFolder_ = folder;
    const auto it = folderIds_.try_emplace(lastTakenFolder_, uint32_t(folderIds_.size())).first;
    lastFolderId_ = it->second;
    // Numbers are dense from 0, and growing here lets callers index taken_ with the result
    // directly.
    if (taken_.size() <= lastFolderId_) taken_.resize(size_t(lastFolderId_) + 1);
    haveLastTaken_ = true;
    return lastFolderId_;
}

namespace {
// A path split at its last "/": the folder and the name in it.
std::pair<std::string_view, std::string_view> SplitLast(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {std::string_view(), path};
    return {std::string_view(path).substr(0, slash), std::string_view(path).substr(slash + 1)};
}
}  // namespace

bool TOutputNames::IsTaken(const std::string& path)
{
    const auto [folder, name] = SplitLast(path);
    return taken_[FolderId(folder)].Contains(name);
}

void TOutputNames::Take(const std::string& path)
{
    const auto [folder, name] = SplitLast(path);
    taken_[FolderId(folder)].Insert(name);
}

std::string TOutputNames::Free(const std::string& parent, const std::string& valid, bool folder)
{
    std::string candidate = parent + "/" + valid;
    // Both checks are needed: a path handed out may not be on disk yet, and one on disk may come
    // from elsewhere. Numbering starts at 2.
    for (int k = 2; (IsTaken(candidate) || !Usable(candidate, folder)) && k < 1000000; ++k)
        candidate = parent + "/" + NumberedName(valid, k);
    Take(candidate);
    return candidate;
}

std::string TOutputNames::Folder(const std::string& parent, const std::string& name)
{
    // Keyed by the name before mapping, so two names that become the same valid name still get
    // separate folders.
    const auto key = std::make_pair(parent, name);
    const auto it = folders_.find(key);
    if (it != folders_.end()) return it->second;
    const std::string path = Free(parent, ValidName(name), true);
    folders_.emplace(key, path);
    return path;
}

const std::string& TOutputNames::FolderPath(std::span<const std::string> folders)
{
    // Without haveLast_, an empty folder list would match at the first call and return an empty
    // path instead of root_.
    if (haveLast_ && std::equal(folders.begin(), folders.end(), lastFolders_.begin(), lastFolders_.end()))
        return lastPath_;
    std::string parent = root_;
    for (const std::string& folder : folders) parent = Folder(parent, folder);
    lastFolders_.assign(folders.begin(), folders.end());
    lastPath_ = std::move(parent);
    haveLast_ = true;
    return lastPath_;
}

std::string TOutputNames::ValidName(const std::string& name) const
{
    return FitNameLength(MakeNameNotReserved(ReplaceInvalidFileNameChars(name, U'_', rules_)), nameLimit_);
}

std::string TOutputNames::FilePath(std::span<const std::string> folders, const std::string& name)
{
    return Free(FolderPath(folders), ValidName(name), false);
}
