// The FTP upload of a recovery, and the folder commands of the FTP browser.
//
// The upload walks the checked entries of a recovery tree into a folder on
// the server: folders are created, each file's data streams from the
// recovery bridge in 128 KiB pieces straight into the transfer, and names
// that exist on the server (case-insensitively, against a full listing of
// each folder read once) are settled by the file-exists answers. A file that
// cannot be read to its end fails and is reported; the walk goes on with
// the next file. Names are sent as the tree holds them, for every command.
//
// The browser's delete and download walks address every entry by its
// absolute path, so a folder that fails halfway never shifts where the next
// entry is looked for; names from a listing that are not one plain name
// ("..", "a/b") are passed over, and local names are made valid, so nothing
// is written outside the chosen local folder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/recovery/e_uFtpClient.h"
#include "engine/recovery/e_uRecoveryTree.h"
#include "engine/recovery/e_uRecoveryWalk.h"

class TRecoveryMasterLink;

enum TFtpLogKind : uint8_t { flInfo, flError, flSkipped };

struct TFtpUploadLinks {
    std::function<void()> ProcessMessages;
    std::function<void(const std::string& text, TFtpLogKind kind)> Log;
    // A name exists on the server: the answer (Replace offered), for
    // rrRename the new name in newName. Unset: the numbered proposal.
    std::function<TRenameResult(const std::string& name, const std::string& folder, const std::string& proposal,
                                std::string& newName)>
        FileExists;
    std::function<void(double)> OnProgress;
};

struct TFtpUploadResult {
    int64_t Files = 0;
    int64_t Folders = 0;
    int64_t Bytes = 0;
    int64_t Skipped = 0;
    std::vector<TRecoveryNote> Failed;
    bool Stopped = false;
    std::string Error;  // what ended the run (no connection, no destination)
    bool Succeeded() const { return Error.empty() && !Stopped && Failed.empty(); }
};

class TFtpUpload {
public:
    // destination: an absolute folder on the server; empty: the login folder.
    TFtpUpload(const TRecoveryMasterLink& link, const TRecoveryTree& tree, TFtpSettings settings,
               std::string destination, TFtpUploadLinks links = {});
    TFtpUploadResult Run();
    // Ends the run at its next step (the running transfer is cut).
    void Abort();
    bool IsWorking() const { return working_; }

private:
    bool UploadFile(int32_t node, const std::string& folder, TFtpUploadResult& result);
    void Log(const std::string& text, TFtpLogKind kind = flInfo);
    // Counts every checked file not tried yet as failed (not after a stop).
    void NotUploaded(TFtpUploadResult& result);

    const TRecoveryMasterLink& link_;
    const TRecoveryTree& tree_;
    TFtpClient client_;
    std::string destination_;
    TFtpUploadLinks links_;
    bool aborted_ = false;
    bool working_ = false;
    int64_t total_ = 0;
    std::vector<bool> handled_;  // by node: tried in this run
    TRenameResult answer_ = rrSkip;
    bool answeredAll_ = false;
    // The name list of the folder last listed.
    std::string listedFolder_;
    std::vector<std::string> listed_;
};

// The browser's commands on one connection.
struct TFtpCommandLinks {
    std::function<void(const std::string& text)> History;
    // A local file exists: as TFtpUploadLinks::FileExists.
    std::function<TRenameResult(const std::string& name, const std::string& folder, const std::string& proposal,
                                std::string& newName)>
        FileExists;
};

// Deletes a folder with everything below it. False when anything stayed.
bool DeleteFtpFolderTree(TFtpClient& client, const std::string& folder, const TFtpCommandLinks& links);
// Downloads one remote file into localFolder under localName (made valid
// there). answer carries the collision answer across one command.
bool DownloadFtpFile(TFtpClient& client, const std::string& remotePath, const std::string& localFolder,
                     const std::string& localName, TRenameResult& answer, const TFtpCommandLinks& links);
// Downloads a remote folder with everything below it into localFolder/name.
bool DownloadFtpFolder(TFtpClient& client, const std::string& remoteFolder, const std::string& localFolder,
                       TRenameResult& answer, const TFtpCommandLinks& links);
