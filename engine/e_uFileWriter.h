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

#include "engine/e_uFiles.h"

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

// The last output folder the writer checked, kept open: the next file into
// the same folder skips the walk over its path (a recovery writes thousands
// of files into a few folders). Shared by the copies of one TSaveOptions.
class TVerifiedFolder {
public:
    TVerifiedFolder() = default;
    TVerifiedFolder(const TVerifiedFolder&) = delete;
    TVerifiedFolder& operator=(const TVerifiedFolder&) = delete;
    ~TVerifiedFolder() { Forget(); }
    // The open folder when `folder` under `root` is the one checked last and
    // still names the same directory; -1 otherwise.
    int Find(const std::string& root, const std::string& folder) const;
    // Takes over fd, the open folder `folder` under `root`, whose path with
    // every link resolved is realFolder.
    void Keep(const std::string& root, const std::string& folder, const std::string& realFolder, int fd);
    void Forget();
    const std::string& RealFolder() const { return realFolder_; }

private:
    std::string root_;
    std::string folder_;
    std::string realFolder_;
    int fd_ = -1;
    uint64_t device_ = 0;
    uint64_t inode_ = 0;
};

struct TSaveOptions {
    // Every file written lies inside this folder; empty: the folder of the name given.
    std::string OutputFolder;
    // Replace an existing file of the same name.
    bool CanReplace = false;
    std::shared_ptr<TVerifiedFolder> Checked = std::make_shared<TVerifiedFolder>();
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
    bool Incomplete() const { return Short || UnreadableBytes > 0; }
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
// file: then no file is left and the answer is False. Never throws.
bool SaveFileToDisk(const TFile& file, const std::string& fileName, int32_t adsNumber, int64_t size,
                    const TSaveOptions& options = {}, TSaveReport* report = nullptr);
// Writes each named data stream of the file to fileName + ":" + its name
// (characters the target rejects in the stream's name become "_"). The file's
// own data is not written here. True when every stream was written.
bool SaveFileStreamsToDisk(const TFile& file, const std::string& fileName, const TSaveOptions& options = {},
                           TSaveReport* report = nullptr);
// A local date-time as a UTC time for utimensat.
timespec DateTimeToFileTime(TDateTime value);
