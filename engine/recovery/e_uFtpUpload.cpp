/*
 * Walks the checked nodes of a recovery tree into an FTP folder, and carries out the browser's
 * recursive delete and download. Run connects, makes sure the destination can be entered, then
 * builds each node's server path from its parent's; files go through UploadFile, which settles
 * name collisions and feeds the client from the recovery link. The stop flag, the handled marks
 * and the last folder listing are shared between these steps. The free functions keep no state:
 * client and collision answer are passed down the recursion.
 */
#include "engine/recovery/e_uFtpUpload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <unordered_set>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/recovery/e_uFileWriter.h"
#include "engine/recovery/e_uRecoveryMasterLink.h"
#include "foundation/uFunctions.h"

// link and tree are held by reference and must outlive this object.
TFtpUpload::TFtpUpload(const TRecoveryMasterLink& link, const TRecoveryTree& tree, TFtpSettings settings,
                       std::string destination, TFtpUploadLinks links)
    : link_(link), tree_(tree), destination_(std::move(destination)), links_(std::move(links))
{
    client_.Settings = std::move(settings);
    // The lambda holds this, so the object must stay at its address while the client can call
    // back. Messages are pumped before the flag is read, so an Abort made by one of them already
    // shows in the returned value.
    client_.OnIdle = [this] {
        if (links_.ProcessMessages) links_.ProcessMessages();
        return !aborted_;
    };
}

// Abort can run inside any call of this, through the message pump, so callers must expect aborted_
// to change across a log line.
void TFtpUpload::Log(const std::string& text, TFtpLogKind kind)
{
    if (links_.Log) links_.Log(text, kind);
    if (links_.ProcessMessages) links_.ProcessMessages();
}

void TFtpUpload::Abort()
{
    // Set before the client is cut, so that code seeing the broken call already finds the stop and
    // does not take it for a failure.
    aborted_ = true;
    client_.Abort();
}

void TFtpUpload::NotUploaded(TFtpUploadResult& result)
{
    // A stop leaves the rest untried; anything else that ended the run failed them.
    if (aborted_) return;
    // When the connection or destination failed, handled_ is still empty and grows to all false
    // here; marks from a started walk keep their values.
    handled_.resize(size_t(tree_.Count()), false);
    const std::string reason = result.Error.empty() ? "not uploaded" : result.Error;
    for (int32_t n = 0; n < tree_.Count(); ++n) {
        const TRecoveryNode& node = tree_.Node(n);
        if (!node.Checked || node.IsFolder || handled_[size_t(n)]) continue;
        handled_[size_t(n)] = true;
        result.Failed.push_back({node.FileNumber, tree_.Path(n), reason});
    }
}

TFtpUploadResult TFtpUpload::Run()
{
    TFtpUploadResult result;
    // Starts from the tree's own count; UploadFile adds the files skipped on a name collision.
    result.Skipped = tree_.Skipped();
    handled_.clear();
    working_ = true;
    aborted_ = false;
    try {
        Log("Connecting to " + client_.Settings.Host + "...");
        if (!client_.Open()) {
            working_ = false;
            // A stop during connecting is told apart first, so it is not reported as a connection
            // error.
            if (aborted_) {
                result.Stopped = true;
                return result;
            }
            result.Error = client_.Error();
            NotUploaded(result);
            Log("The connection failed: " + result.Error, flError);
            return result;
        }
        Log("Connected.");
        std::string destination = destination_.empty() ? client_.LoginFolder() : destination_;
        // The creation loop below starts searching at index 1 and so counts on a leading slash.
        if (destination.front() != '/') destination = JoinFtpPath(client_.LoginFolder(), destination);
        if (!client_.ChangeDir(destination) && !aborted_) {
            // A destination that does not exist is made, folder by folder.
            const std::string missing = client_.Error();
            Log("Creating the destination folder " + destination);
            // For "/a/b/c" this makes "/a", then "/a/b", then the whole path once no slash is
            // left. MakeDir's results are ignored because upper folders may exist already; the
            // ChangeDir after the loop decides.
            for (size_t slash = destination.find('/', 1); !aborted_; slash = destination.find('/', slash + 1)) {
                client_.MakeDir(slash == std::string::npos ? destination : destination.substr(0, slash));
                if (slash == std::string::npos) break;
            }
            if (!aborted_ && !client_.ChangeDir(destination)) {
                result.Error = "the destination folder " + destination + " cannot be opened or created: " +
                               (client_.Error().empty() ? missing : client_.Error());
                Log("The destination folder cannot be opened or created: " + client_.Error(), flError);
            }
        }
        // No file has been tried at this point: a destination error lists every checked file as
        // failed, a stop lists none.
        if (aborted_ || !result.Error.empty()) {
            result.Stopped = aborted_;
            NotUploaded(result);
            client_.Close();
            working_ = false;
            if (!aborted_) Log("The upload is not complete.", flError);
            return result;
        }
        const auto counters = tree_.CheckedCounters(link_);
        total_ = counters.Bytes;
        handled_.assign(size_t(tree_.Count()), false);
        // The folder of every node on the server, by node.
        std::vector<std::string> folderOf(size_t(tree_.Count()));
        // Relies on Ordered giving parents before their children, since a child reached first
        // would find an empty parent path in folderOf.
        for (int32_t n : tree_.Ordered()) {
            if (aborted_) break;
            const TRecoveryNode& node = tree_.Node(n);
            const std::string parent = node.Parent < 0 ? destination : folderOf[size_t(node.Parent)];
            // Stored before the Checked test, so nodes below an unchecked folder still get a full
            // path.
            folderOf[size_t(n)] = JoinFtpPath(parent, node.Name);
            if (!node.Checked) continue;
            if (node.IsFolder) {
                Log("Creating folder " + node.Name);
                // An existing folder is fine; one that cannot be made shows when its files fail.
                client_.MakeDir(folderOf[size_t(n)]);
                ++result.Folders;
                continue;
            }
            // Marked before the attempt, so a failure that UploadFile records is not listed a
            // second time by NotUploaded.
            handled_[size_t(n)] = true;
            // False comes back only after a stop; a failed file gives true and the walk continues.
            if (!UploadFile(n, parent, result)) break;
        }
    } catch (const std::exception& e) {
        // NotUploaded below gives this text as the reason for each checked file not yet marked.
        result.Error = e.what();
    }
    result.Stopped = aborted_;
    NotUploaded(result);
    client_.Close();
    // Sent after a stop or an error too, so progress ends at 1 whenever the walk was entered.
    if (links_.OnProgress) links_.OnProgress(1);
    if (aborted_)
        Log("Stopped by the user.", flError);
    else if (result.Succeeded())
        Log("All files were uploaded.");
    else
        Log("The upload is not complete.", flError);
    // Cleared after the closing log line, so handlers run by its message pump still see IsWorking
    // as true.
    working_ = false;
    return result;
}

// Returns whether the walk may go on, not whether the file arrived; the outcome is left in result
// as a count or a Failed entry.
bool TFtpUpload::UploadFile(int32_t n, const std::string& folder, TFtpUploadResult& result)
{
    const TRecoveryNode& node = tree_.Node(n);
    Log("Uploading " + node.Name);
    const auto failed = [&](const std::string& reason) {
        result.Failed.push_back({node.FileNumber, JoinFtpPath(folder, node.Name), reason});
        Log("Failed: " + node.Name + ": " + reason, flError);
        return !aborted_;
    };
    // The folder's names, read once per folder.
    if (listedFolder_ != folder) {
        // The folder name is set again only after a successful listing, so after a failure the
        // next file of this folder asks for it anew.
        listed_.clear();
        listedFolder_.clear();
        if (!client_.NameList(folder, listed_)) return failed(client_.Error());
        listedFolder_ = folder;
    }
    // Both sides are folded, so names that differ only in case collide.
    const auto taken = [&](const std::string& name) {
        const std::string folded = FoldName(name);
        return std::any_of(listed_.begin(), listed_.end(),
                           [&](const std::string& l) { return FoldName(l) == folded; });
    };
    std::string name = node.Name;
    if (taken(name)) {
        bool replace = false, skip = false;
        // Goes round again when a typed name is itself taken. An earlier answer for all is applied
        // without asking.
        for (int round = 0; taken(name) && !replace && !skip; ++round) {
            if (answeredAll_ && answer_ == rrSkipAll) skip = true;
            else if (answeredAll_ && answer_ == rrReplaceAll) replace = true;
            if (replace || skip || round > 1000) break;
            const size_t dot = name.rfind('.');
            const std::string ext = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
            std::string proposal;
            // Numbers start at 2; if the names for 2 and 3 are listed, the one for 4 is proposed.
            for (int k = 2;; ++k) {
                proposal = NumberedName(name, k);
                if (!taken(proposal)) break;
            }
            // Stays in force when no handler is set or rename-all was already chosen, so the free
            // proposal is taken silently.
            TRenameResult answer = rrRenameAll;
            std::string typed;
            if (links_.FileExists && !(answeredAll_ && answer_ == rrRenameAll))
                answer = links_.FileExists(name, client_.Settings.Host + folder, proposal, typed);
            // The handler may let Abort run while it waits for an answer, so the stop is tested
            // before that answer is used.
            if (aborted_) return false;
            answer_ = answer;
            // Once true it stays true, which carries an answer for all over to later files.
            answeredAll_ = answeredAll_ || answer == rrRenameAll || answer == rrSkipAll || answer == rrReplaceAll;
            // A blank typed name falls back to the proposal. A typed one is tested by the next
            // round, while the proposal is known to be free and ends the loop.
            if (answer == rrReplace || answer == rrReplaceAll) replace = true;
            else if (answer == rrSkip || answer == rrSkipAll) skip = true;
            else if (answer == rrRename) name = TrimText(typed).empty() ? proposal : typed;
            else name = proposal;
        }
        if (skip) {
            ++result.Skipped;
            Log("Skipped: " + node.Name, flSkipped);
            return true;
        }
        if (replace) {
            name = node.Name;
            Log("Replacing " + name + " on the server");
        } else {
            Log("Uploading " + node.Name + " as " + name);
        }
    }
    // Tested after the collision answers because a typed name enters there; one such as "a/b"
    // would point into another folder.
    if (!IsPlainFtpName(name)) return failed("the name cannot be sent");
    const int64_t size = std::max<int64_t>(link_.GetFileSize(node.FileNumber), 0);
    int64_t position = 0;
    bool shortRead = false;
    // Pieces straight from the bridge into the transfer: no whole-file buffer.
    TByteDynArray pending;
    // pending holds one piece and pendingAt how much of it was handed out; position counts bytes
    // read from the link, result.Bytes those given to the transfer.
    size_t pendingAt = 0;
    // Returns the bytes placed in buffer, 0 at the end. One piece may serve several calls: a
    // 300000-byte file is read as 131072, 131072 and 37856 bytes.
    const auto source = [&](uint8_t* buffer, size_t room) -> int64_t {
        if (pendingAt >= pending.size()) {
            if (position >= size || shortRead) return 0;
            const int64_t piece = std::min<int64_t>(SAVE_PIECE_SIZE, size - position);
            pending = link_.GetFileData(node.FileNumber, position, piece);
            // A longer answer is cut, so position cannot pass size.
            if (int64_t(pending.size()) > piece) pending.resize(size_t(piece));
            pendingAt = 0;
            position += int64_t(pending.size());
            // A short answer ends the reading: what came is still sent, the next request gets 0,
            // and the file is failed after the transfer.
            if (int64_t(pending.size()) < piece) shortRead = true;
            if (pending.empty()) return 0;
        }
        const size_t give = std::min(room, pending.size() - pendingAt);
        std::memcpy(buffer, pending.data() + pendingAt, give);
        pendingAt += give;
        result.Bytes += int64_t(give);
        if (links_.OnProgress && total_ > 0) links_.OnProgress(double(result.Bytes) / double(total_));
        return int64_t(give);
    };
    const std::string path = JoinFtpPath(folder, name);
    const bool sent = client_.Put(path, size, source);
    // Added even after a failed transfer, which may have left a part on the server; a later file
    // with this name then counts as a collision.
    if (std::find(listed_.begin(), listed_.end(), name) == listed_.end()) listed_.push_back(name);
    if (aborted_) return false;
    // Tested before sent, so the source is named as the cause whatever Put reported.
    if (shortRead)
        return failed("only " + std::to_string(position) + " of " + std::to_string(size) +
                      " bytes could be read from the source");
    if (!sent) return failed(client_.Error());
    ++result.Files;
    Log("Uploaded " + name);
    return true;
}

namespace {

void History(const TFtpCommandLinks& links, const std::string& text)
{
    if (links.History) links.History(text);
}

// lstat does not follow links, so a dangling symbolic link also counts as an existing name.
bool LocalExists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The rules are those of the folder that will hold the file. The reserved-name step runs last
// because it must see the text after replacement.
std::string LocalName(const std::string& folder, const std::string& name)
{
    const TNameRules rules = GetNameRulesForFolder(folder);
    return MakeNameNotReserved(ReplaceInvalidFileNameChars(name, U'_', rules));
}

}  // namespace

// Works depth first, since a folder has to be emptied before it can be removed. A failed entry is
// remembered in ok and the others are still tried.
bool DeleteFtpFolderTree(TFtpClient& client, const std::string& folder, const TFtpCommandLinks& links)
{
    if (client.Aborted()) return false;
    std::vector<TFtpEntry> entries;
    if (!client.List(folder, entries)) {
        History(links, client.Error());
        return false;
    }
    bool ok = true;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (client.Aborted()) return false;
        // Following ".." would take the recursion into the parent folder and delete its contents.
        if (!IsPlainFtpName(it->Name)) continue;
        const std::string path = JoinFtpPath(folder, it->Name);
        const bool done = it->IsFolder ? DeleteFtpFolderTree(client, path, links) : client.Delete(path);
        if (!done) {
            History(links, client.Error());
            ok = false;
        }
    }
    if (!client.RemoveDir(folder)) {
        History(links, client.Error());
        return false;
    }
    return ok;
}

// A skipped file returns true, so a folder download does not count it as failed. An answer for all
// is written back to answer for the files that follow.
bool DownloadFtpFile(TFtpClient& client, const std::string& remotePath, const std::string& localFolder,
                     const std::string& localName, TRenameResult& answer, const TFtpCommandLinks& links)
{
    if (client.Aborted()) return false;
    const std::string valid = LocalName(localFolder, localName);
    std::string name = valid;
    History(links, "Downloading " + name);
    bool replace = false;
    for (int round = 0; LocalExists(localFolder + "/" + name) && round < 1000; ++round) {
        if (answer == rrSkipAll) {
            History(links, "Skipped " + valid);
            return true;
        }
        if (answer == rrReplaceAll) {
            replace = true;
            break;
        }
        std::string proposal;
        for (int k = 2;; ++k) {
            // Numbered from the valid original name, not from a name typed in an earlier round.
            proposal = NumberedName(valid, k);
            if (!LocalExists(localFolder + "/" + proposal)) break;
        }
        TRenameResult a = rrRenameAll;
        std::string typed;
        if (links.FileExists && answer != rrRenameAll) a = links.FileExists(valid, localFolder, proposal, typed);
        if (a == rrRenameAll || a == rrSkipAll || a == rrReplaceAll) answer = a;
        if (a == rrSkip || a == rrSkipAll) {
            History(links, "Skipped " + valid);
            return true;
        }
        if (a == rrReplace || a == rrReplaceAll) {
            name = valid;
            replace = true;
            break;
        }
        // A typed name is made valid like a listed one, and the loop condition then tests it
        // again.
        name = a == rrRename ? LocalName(localFolder, typed) : proposal;
    }
    const std::string target = localFolder + "/" + name;
    // Without replace, O_EXCL makes the open fail if the name appeared since the last test.
    // O_NOFOLLOW refuses a symbolic link at the target.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (replace ? O_TRUNC : O_EXCL);
    const int fd = ::open(target.c_str(), flags, 0644);
    if (fd < 0) {
        History(links, target + " cannot be created: " + std::strerror(errno));
        return false;
    }
    bool writeFailed = false;
    const bool ok = client.Get(remotePath, [&](const uint8_t* data, size_t size) {
        while (size > 0) {
            // write may take less than asked: of 1000 bytes it may accept 600, and the loop then
            // offers the other 400. An interrupted call is repeated.
            const ssize_t done = ::write(fd, data, size);
            if (done < 0 && errno == EINTR) continue;
            if (done <= 0) {
                writeFailed = true;
                return false;
            }
            data += done;
            size -= size_t(done);
        }
        return true;
    });
    // close can be the first call to report a delayed write error, so its result counts towards
    // success.
    const bool closed = ::close(fd) == 0;
    if (!ok || !closed || writeFailed) {
        History(links, "The download of " + name + " failed: " + client.Error());
        ::unlink(target.c_str());
        return false;
    }
    return true;
}

bool DownloadFtpFolder(TFtpClient& client, const std::string& remoteFolder, const std::string& localFolder,
                       TRenameResult& answer, const TFtpCommandLinks& links)
{
    if (client.Aborted()) return false;
    std::string base = remoteFolder;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // "/pub/docs/" has become "/pub/docs" and gives "docs"; without a slash, npos + 1 is 0 and the
    // whole text is the name.
    const std::string remoteName = base.substr(base.rfind('/') + 1);
    if (!IsPlainFtpName(remoteName)) return false;
    const std::string target = localFolder + "/" + LocalName(localFolder, remoteName);
    std::error_code ec;
    std::filesystem::create_directories(target, ec);
    // create_directories accepts an existing folder, also one reached through a symbolic link; the
    // link is refused here.
    if (ec || std::filesystem::is_symlink(target, ec)) {
        History(links, target + " cannot be created");
        return false;
    }
    std::vector<TFtpEntry> entries;
    if (!client.List(base, entries)) {
        History(links, client.Error());
        return false;
    }
    bool ok = true;
    for (const TFtpEntry& e : entries) {
        if (client.Aborted()) return false;
        if (!IsPlainFtpName(e.Name)) {
            History(links, "Passed over the listed name " + e.Name);
            continue;
        }
        const std::string path = JoinFtpPath(base, e.Name);
        const bool done = e.IsFolder ? DownloadFtpFolder(client, path, target, answer, links)
                                     : DownloadFtpFile(client, path, target, e.Name, answer, links);
        // The entry has already run when ok is combined, so one failure does not keep later
        // entries from being downloaded.
        ok = ok && done;
    }
    return ok;
}
