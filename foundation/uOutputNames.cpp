#include "foundation/uOutputNames.h"

#include <algorithm>
#include <filesystem>

namespace {
// A path that a new file (or folder) may take: nothing there, or for a folder a folder already there.
bool Usable(const std::string& path, bool folder)
{
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(path, ec);
    if (ec || status.type() == std::filesystem::file_type::not_found) return true;
    return folder && status.type() == std::filesystem::file_type::directory;
}
}  // namespace

TOutputNames::TOutputNames(std::string outputFolder, TNameRules rules)
    : root_(std::move(outputFolder)), rules_(rules)
{
    while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
}

std::unordered_set<std::string>& TOutputNames::TakenIn(std::string_view folder)
{
    if (lastTaken_ && folder == lastTakenFolder_) return *lastTaken_;
    lastTakenFolder_ = folder;
    lastTaken_ = &taken_[lastTakenFolder_];
    return *lastTaken_;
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
    return TakenIn(folder).count(std::string(name)) != 0;
}

void TOutputNames::Take(const std::string& path)
{
    const auto [folder, name] = SplitLast(path);
    TakenIn(folder).emplace(name);
}

std::string TOutputNames::Free(const std::string& parent, const std::string& valid, bool folder)
{
    std::string candidate = parent + "/" + valid;
    for (int k = 2; (IsTaken(candidate) || !Usable(candidate, folder)) && k < 1000000; ++k)
        candidate = parent + "/" + NumberedName(valid, k);
    Take(candidate);
    return candidate;
}

std::string TOutputNames::Folder(const std::string& parent, const std::string& name)
{
    const auto key = std::make_pair(parent, name);
    const auto it = folders_.find(key);
    if (it != folders_.end()) return it->second;
    const std::string path =
        Free(parent, MakeNameNotReserved(ReplaceInvalidFileNameChars(name, U'_', rules_)), true);
    folders_.emplace(key, path);
    return path;
}

std::string TOutputNames::FolderPath(std::span<const std::string> folders)
{
    if (haveLast_ && std::equal(folders.begin(), folders.end(), lastFolders_.begin(), lastFolders_.end()))
        return lastPath_;
    std::string parent = root_;
    for (const std::string& folder : folders) parent = Folder(parent, folder);
    lastFolders_.assign(folders.begin(), folders.end());
    lastPath_ = parent;
    haveLast_ = true;
    return parent;
}

std::string TOutputNames::ValidName(const std::string& name) const
{
    return MakeNameNotReserved(ReplaceInvalidFileNameChars(name, U'_', rules_));
}

std::string TOutputNames::FilePath(std::span<const std::string> folders, const std::string& name)
{
    return Free(FolderPath(folders), ValidName(name), false);
}
