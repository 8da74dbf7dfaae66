// The file writer of the recovery: a catalog file (or one of its streams)
// read in pieces through ReadFileData and written to a new file, with its
// modification and access times (Linux cannot set a creation time).
//
// The writer only ever writes inside its output folder, whatever the names
// that come from disk, and never replaces an existing file unless its caller
// says so. A failed create or write (no permission, disk full) is reported,
// never taken for success; the incomplete file is removed.
#pragma once

#include <time.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/e_uFiles.h"

// Bytes asked of ReadFileData per call.
constexpr int64_t SAVE_PIECE_SIZE = 131072;

enum TSaveError : uint8_t {
    seNone,
    seOutsideFolder,  // the name would leave the output folder
    seExists,         // a file of that name exists and may not be replaced
    seCreate,         // the file or its folder could not be made
    seWrite,          // writing or closing failed (disk full, I/O error)
    seStopped,        // IsRecovering was cleared
    seSkipped,        // the user left the file out (Cancel at the beginning-of-file question)
};

struct TSaveReport {
    TSaveError Error = seNone;
    int SystemError = 0;  // errno of the call that failed
    std::string Reason;   // short text for a log
    std::string FileName;  // the last file written (after shortening)
    int64_t BytesWritten = 0;
    int32_t FilesWritten = 0;
    bool Short = false;  // the reader gave fewer bytes than the size
    // Bytes written as zeros because the source could not be read, and the
    // file offset of the first of them (-1: none). A file with any is incomplete.
    int64_t UnreadableBytes = 0;
    int64_t FirstUnreadable = -1;
    // The size went past what the file system maps (beyond the volume and the
    // file's last data): only MappedBytes, its mapped part, were written.
    bool SizeBeyondMap = false;
    int64_t MappedBytes = 0;
    // Bytes of holes (sparse or unallocated runs) left as holes in the file.
    int64_t HoleBytes = 0;
    // The catalog says the file's data places belong to something else now.
    TOverwriteState Overwritten = owNone;
    // Handed to the session's writers: the outcome comes through TakeFinished.
    bool Queued = false;
    // A carved file whose end the carver could not confirm: its copy may
    // hold bytes of something else, or lack its own.
    bool EndUnconfirmed = false;
    bool Incomplete() const { return Short || UnreadableBytes > 0 || SizeBeyondMap || EndUnconfirmed; }
};

// The file did not fit (no space or quota left, larger than the target
// takes): nothing of it is left, and a smaller file may still fit.
bool TargetFull(const TSaveReport& report);

// What one recovery keeps between its files: the output folders it opened,
// held open so that the next file into the same folder is one openat (a
// recovery writes thousands of files into a few folders), and, when asked
// for, writer threads that create, write and close small files while the
// caller reads the next ones. Shared by the copies of one TSaveOptions.
//
// A folder is opened below the output folder one name at a time, without
// following a link; one removed while it is held is opened again.
class TSaveSession {
public:
    // writers: threads for the files that fit in one piece (0: the caller
    // writes every file itself). run: a recovery of many files, so the
    // readers' caches are kept until the session ends, not dropped after
    // every file.
    explicit TSaveSession(int writers = 0, bool run = false);
    ~TSaveSession();  // waits for every queued file
    TSaveSession(const TSaveSession&) = delete;
    TSaveSession& operator=(const TSaveSession&) = delete;

    // A file the writers took: the tag its caller gave (TSaveOptions::Tag)
    // and its report, Error set when it failed. A file never tried because
    // an earlier one failed to be created or written (other than for want of
    // room, see TargetFull) comes back with seStopped.
    struct TFinished {
        int64_t Tag = -1;
        TSaveReport Report;
    };
    // The files finished since the last call; wait: once every queued file is done.
    std::vector<TFinished> TakeFinished(bool wait);
    bool HasWriters() const;
    // Held, the writers start no further file (the one under way ends) until
    // let go; the session's end lets them go.
    void Hold(bool held);

    // The writer's own: folders, queues, threads.
    struct TState;
    TState& State() const { return *state_; }

private:
    std::unique_ptr<TState> state_;
};

struct TSaveOptions {
    // Every file written lies inside this folder; empty: the folder of the name given.
    std::string OutputFolder;
    // Replace an existing file of the same name.
    bool CanReplace = false;
    std::shared_ptr<TSaveSession> Session = std::make_shared<TSaveSession>();
    // Given back with a file the session's writers finish.
    int64_t Tag = -1;
};


// Where the writer meets the FAT reader and the progress dialog.
struct TFileWriterLinks {
    // The "Beginning of file" dialog: may set the file's FirstCluster to the
    // chosen candidate; its answer 14 (yes to all) saves every candidate, 2
    // (Cancel) writes nothing for the file.
    std::function<int(TFile& file, bool dontShowSensitive, bool canChangePreview)> ShowChangeFirstClusterForm;
    // Position (0..1) of the progress dialog while a stream is written.
    std::function<void(double position)> OnStreamProgress;
};
extern TFileWriterLinks FileWriterLinks;

// The dialog's answer that saves every candidate first cluster.
constexpr int SAVE_ALL_CANDIDATES = 14;
constexpr int SAVE_CANCELLED = 2;

// Writes `size` bytes (-1: the entry's aSize) of stream adsNumber (ADS_UNNAMED:
// the file's data) to fileName, creating its folder. True when every copy was
// written and closed; a reader that delivers fewer bytes gives a shorter file
// and still succeeds (report->Short), unless it delivers none of a non-empty
// file: then no file is left and the answer is False.
// The holes the reader's fragments name are left as holes (not written as
// zeros). A size beyond the volume and beyond the file's last mapped data is
// damage: the file is written up to that data (report->SizeBeyondMap). With a session that
// has writers, the data of a file that fits in one piece is read here and
// written by a writer (report->Queued): its outcome comes through
// TakeFinished. A stop (IsRecovering cleared) before the file's last byte
// removes the file (seStopped); one after it leaves the whole file. Never throws.
bool SaveFileToDisk(const TFile& file, const std::string& fileName, int32_t adsNumber, int64_t size,
                    const TSaveOptions& options = {}, TSaveReport* report = nullptr);
// The bytes of a file's (or stream's) `size` that a recovery takes: less
// than size only when the size goes past the volume and past the file's last
// mapped data (a damaged size field).
int64_t RecoverableSize(const TFile& file, int32_t adsNumber, int64_t size);
// Writes each named data stream of the file to fileName + ":" + its name
// (characters the target rejects in the stream's name become "_"). The file's
// own data is not written here. True when every stream was written.
bool SaveFileStreamsToDisk(const TFile& file, const std::string& fileName, const TSaveOptions& options = {},
                           TSaveReport* report = nullptr);
// A local date-time as a UTC time for utimensat.
timespec DateTimeToFileTime(TDateTime value);
