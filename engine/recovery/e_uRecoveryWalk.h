// The recovery walk: the files of a selection (files, folders with all below
// them, the recovery list) in the order the user sees them, once to count
// them and once to write them into an output folder. Every output shares it:
// it asks the recovery bridge for names, children and writes.
//
// Nothing is written outside the output folder; an existing file is replaced
// only when the user says so. The NTFS system-data folder is walked only when
// it is itself a selected entry, not as a folder below one. A catalog cycle ends, and both passes end when
// IsRecovering is cleared while the message loop runs. A file that does not
// fit is named and the next ones are tried; after a failure of the target
// itself the later files are named, not tried.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/e_uFileInfo.h"
#include "foundation/uFunctions.h"

class TRecoveryMasterLink;
struct TSaveReport;

// Answers of the file-exists dialog.
enum TRenameResult : uint8_t { rrReplace, rrReplaceAll, rrRename, rrRenameAll, rrSkip, rrSkipAll };

// Answers of the name check: the name is usable (possibly corrected), leave
// this item out, leave out every later item whose name is invalid.
enum TNameAnswer : uint8_t { naOk, naSkip, naSkipAll };

// What the file system of an output folder allows.
enum TTargetKind : uint8_t { tkOther, tkVfat, tkExfat, tkNtfs3, tkNtfs3g };
TTargetKind GetTargetKind(const std::string& folder);
// Whether files written as "name:stream" become named streams there: only an
// ntfs-3g mount stores them so; elsewhere they would be plain siblings.
inline bool TargetKeepsStreams(TTargetKind kind) { return kind == tkNtfs3g; }
// Whether folder lies on the block device `device` (a /dev path; partitions
// and their disk count as one device). An image file never does.
bool IsFolderOnDevice(const std::string& folder, const std::string& device);
// Free bytes for an unprivileged writer on the file system that holds
// `folder` (or its nearest existing parent); false when unknown.
bool TargetFreeSpace(const std::string& folder, int64_t& bytes);
// The largest file a FAT32 target holds.
constexpr int64_t FAT_FILE_LIMIT = 0xFFFFFFFFLL;

struct TRecoveryOptions {
    std::string OutputFolder;  // must be given: an empty folder is refused
    bool KeepFolders = true;   // false: every file lands in the output folder itself
    // Also the named data streams, where the target keeps them (else they
    // are counted in StreamsSkipped and named in StreamsNotSaved).
    bool SaveStreams = false;
    // With SaveStreams, on a target that does not keep streams but takes ":"
    // in a name: each stream written as a file "name:stream" beside its file.
    bool StreamsAsFiles = false;
    // Threads that create, write and close small files while the next ones
    // are read (0: every file is written by the walk's own thread).
    int Writers = 4;
};

struct TRecoveryLinks {
    // Lets the message loop run (Stop, painting); called after every file.
    std::function<void()> ProcessMessages;
    // A file `name` exists in `folder`; `proposal` is the first free numbered
    // name. The answer, and for rrRename the user's name in newName.
    // Unset: every collision takes the numbered name.
    std::function<TRenameResult(const std::string& name, const std::string& folder, const std::string& proposal,
                                std::string& newName)>
        FileExists;
    // The file about to be written.
    std::function<void(int64_t fileNumber)> FileStarted;
    // A file's name holds characters the target refuses (rules: the
    // target's): correct it in place (naOk) or leave the file out. Unset:
    // the rejected characters become "_".
    std::function<TNameAnswer(bool isFolder, std::string& name, TNameRules rules)> CheckName;
};

struct TRecoveryCount {
    int64_t Files = 0;
    int64_t Bytes = 0;
    bool LargerThanFAT = false;  // some file is over FAT_FILE_LIMIT
    bool Stopped = false;
};

// Why a file whose own records are damaged (owDamaged) is not whole.
inline constexpr const char* kDamagedRecords =
    "its file system records are damaged: its size or data places may be wrong";

struct TRecoveryNote {
    int64_t FileNumber = -1;
    std::string Path;    // where the file went (or would have gone)
    std::string Reason;  // empty for a file written whole
};

struct TRecoveryResult {
    int64_t FilesWritten = 0;  // files written whole (their named streams apart)
    int64_t BytesWritten = 0;  // of the files written whole
    int64_t StreamsWritten = 0;  // named data streams of those files written whole
    int64_t StreamBytes = 0;     // of those streams
    int64_t Skipped = 0;  // left out by the user
    int64_t StreamsSkipped = 0;  // named streams the target cannot keep
    std::vector<TRecoveryNote> StreamsNotSaved;  // each of them: "path:stream"
    // Written but not whole: unreadable parts as zeros, a source that ended
    // early, a size beyond what the file system maps, damaged records.
    std::vector<TRecoveryNote> Incomplete;
    // Written as asked, but the catalog says their data places now belong to
    // other files: never counted as recovered whole.
    std::vector<TRecoveryNote> Overwritten;
    int64_t OtherBytes = 0;  // of the incomplete and overwritten files
    // Not written (nothing of them is left): every file of the selection that
    // was neither written nor skipped by the user, once the run began and up
    // to a stop: a file that did not fit, one the target refused, the files
    // after a failure that ended the run, the one a stop cut short.
    std::vector<TRecoveryNote> Failed;
    bool Stopped = false;
    // What ended the writing before its end (a target gone or read-only, no
    // folder); a full target does not: the files that still fit are written.
    std::string Error;
    bool Succeeded() const
    {
        return Error.empty() && !Stopped && Failed.empty() && Incomplete.empty() && Overwritten.empty();
    }
};

class TRecoveryWalk {
public:
    TRecoveryWalk(const TRecoveryMasterLink& link, TRecoveryOptions options, TRecoveryLinks links = {});
    ~TRecoveryWalk();
    TRecoveryWalk(const TRecoveryWalk&) = delete;
    TRecoveryWalk& operator=(const TRecoveryWalk&) = delete;

    // The counting pass: what the saving pass would write.
    TRecoveryCount Count(const TSelectedFiles& selection, const TFileFilter& filter);
    // The saving pass. The answers of the file-exists dialog that end in
    // "all" hold for the whole run.
    TRecoveryResult Save(const TSelectedFiles& selection, const TFileFilter& filter);
    // While the saving pass waits on a question (its Stop): held, no further
    // file of those read already is written until it is let go.
    void HoldWriting(bool held);

private:
    struct TState;
    // Calls visit(fileNumber, folders) for each file that passes the filter;
    // false when the walk was ended (visit returned false, or a stop).
    bool Walk(const TSelectedFiles& selection, const TFileFilter& filter, bool saving,
              const std::function<bool(int64_t, const std::vector<std::string>&)>& visit);
    bool Continue();
    bool SaveFile(int64_t fileNumber, const std::vector<std::string>& folders, TRecoveryResult& result);
    bool SaveStreams(int64_t fileNumber, const std::string& written, TRecoveryResult& result);
    // Counts a file that was written: whole, incomplete or overwritten.
    void Written(int64_t fileNumber, const std::string& path, const TSaveReport& report, TRecoveryResult& result);
    // Takes in the files the writers finished.
    void TakeWritten(bool wait, TRecoveryResult& result);
    // A file that was not written: named, and a failure of the target itself ends the writing.
    void NotWritten(int64_t fileNumber, const std::string& path, const TSaveReport& report, TRecoveryResult& result);

    const TRecoveryMasterLink& link_;
    TRecoveryOptions options_;
    TRecoveryLinks links_;
    std::unique_ptr<TState> state_;
};
